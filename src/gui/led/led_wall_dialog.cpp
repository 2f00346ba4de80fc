/*
 * Builds the editor window for the large LED wall and fills it from the venue server. The
 * constructor assembles three panels, connects the property widgets and then submits a job that
 * reads the server's state. A good answer goes to apply_server_state, which replaces layers,
 * programs and automation rules before the canvas is rebuilt; a failure goes to
 * server_state_failed, which falls back to default programs and no layers. Canvas pictures take a
 * similar path: asset_pixmap answers from a cache or submits a fetch, and asset_fetched stores the
 * result and repaints. Job callbacks hold a QPointer to the dialog, so an answer that arrives
 * after it is gone is dropped.
 */
#include "gui/led/led_wall_dialog.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/background_task_dispatcher.h"
#include "common/clock.h"
#include "gui/led/wall_graphics_view.h"
#include "gui/led/wall_layer_fields.h"
#include "gui/look/prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/look/theme.h"
#include "gui/look/url_opener.h"
#include "http/client.h"
#include "led/wall_editor.h"

namespace vyx::gui::led
{

using nlohmann::json;
namespace wall = vyx::led;

namespace
{

// The label has no parent yet and gets one from the layout it is added to, so callers must place
// it. The arguments fill the style in order: pixels 18 and weight 750 give "font-size: 18px;
// font-weight: 750;".
QLabel* heading(const QString& text, int pixels, int weight)
{
    auto* label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("font-size: %1px; font-weight: %2;").arg(pixels).arg(weight));
    return label;
}

// A null variant leaves the button in the theme's ordinary look.
QPushButton* button(const QString& text, const char* variant = nullptr)
{
    auto* result = new QPushButton(text);
    if (variant)
        look::set_variant(result, QString::fromLatin1(variant));
    return result;
}

// Packs widgets side by side into one widget, because a form row or a column takes a single widget
// per place. The zero margins keep the row's edges in line with its neighbours.
QWidget* row_of(std::initializer_list<QWidget*> widgets)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* widget : widgets)
        layout->addWidget(widget);
    return row;
}

// A new spin box holds 0, and setRange pulls that into the range: spin(7, 120) starts at 7,
// spin(0, 99) at 0.
QSpinBox* spin(int minimum, int maximum)
{
    auto* result = new QSpinBox;
    result->setRange(minimum, maximum);
    return result;
}

// The venue server's own origin as a URL; a configured address without scheme is plain http.
QUrl server_origin(const net::client::SyncConfig& config)
{
    QString base = QString::fromStdString(config.normalized_url());
    // Without a scheme QUrl would read the host in "host:8080" as the scheme, and same_origin
    // would then compare the wrong parts.
    if (!base.contains(QStringLiteral("://")))
        base.prepend(QStringLiteral("http://"));
    return QUrl(base);
}

// Compares scheme, host and port, the first two without regard to case. asset_pixmap uses the
// answer to decide whether a request may carry the venue key.
bool same_origin(const QUrl& a, const QUrl& b)
{
    const auto default_port = [](const QUrl& url) {
        return url.scheme().toLower() == QLatin1String("https") ? 443 : 80;
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(default_port(a)) == b.port(default_port(b));
}

// The width a line edit needs to show sample whole: its frame, the style sheet's padding and the edit's own
// margins (2 px a side and the cursor) included.
int width_for_text(QLineEdit* edit, const QString& sample)
{
    // Applies the style sheet first; otherwise the font and padding measured below could still be
    // those of the unstyled widget.
    edit->ensurePolished();
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
    const QMargins margins = edit->textMargins();
    // The 6 is two pixels on either side plus two for the cursor. A sample 60 pixels wide with no
    // text margins asks for 66, to which the style then adds frame and padding.
    const QSize text(edit->fontMetrics().horizontalAdvance(sample) + margins.left() + margins.right() + 6,
                     edit->fontMetrics().height());
    return edit->style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, edit).width();
}

} // namespace

// The order matters: the panels create the widgets that the later steps use, the property signals
// are connected only after the starting values are in place, and the server's state is requested
// last, when everything it fills exists.
LedWallDialog::LedWallDialog(LedWallDialogDeps deps, QWidget* parent)
    : QDialog(parent), config(deps.config), competitions(deps.competitions), m_deps(std::move(deps))
{
    client = std::make_unique<net::client::KavroSyncClient>(config, 30.0);
    // Several editors may share one dispatcher; each keeps its own keys, never those of a closed one
    // whose job is still running.
    static std::atomic<long long> editors{0};
    // The counter is atomic and raised before use, so the first editor gets "led-wall-editor-1:"
    // and the next one "led-wall-editor-2:".
    m_job_prefix = "led-wall-editor-" + std::to_string(++editors) + ":";

    setWindowTitle(QStringLiteral("Nagy LED-fal – vizuális vezérlés"));
    resize(1280, 760);
    setMinimumSize(760, 500);
    look::apply_modern_dialog_style(this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 14, 16, 14);
    outer->setSpacing(10);

    auto* head = new QHBoxLayout;
    head->addWidget(heading(QStringLiteral("Nagy LED-fal műsorvezérlés"), 24, 800));
    head->addStretch(1);
    status = new QLabel(QStringLiteral("Betöltés…"));
    status->setStyleSheet(QStringLiteral("color: #9fd3ff; font-weight: 700;"));
    head->addWidget(status);
    outer->addLayout(head);

    auto* toolbar = new QHBoxLayout;
    settings_button = button(QStringLiteral("⚙ Beállítások és vezérlő"), look::VARIANT_GHOST);
    schedule_button = button(QStringLiteral("⏱ Programozási idő"), look::VARIANT_PRIMARY);
    preview_button = button(QStringLiteral("Aktuális kijelző megnyitása ↗"), look::VARIANT_GHOST);
    toolbar->addWidget(settings_button);
    toolbar->addWidget(schedule_button);
    toolbar->addWidget(preview_button);
    toolbar->addStretch(1);
    outer->addLayout(toolbar);
    connect(preview_button, &QPushButton::clicked, this, [this] { open_online_preview(); });
    connect(schedule_button, &QPushButton::clicked, this, [this] { open_schedule_editor(); });
    connect(settings_button, &QPushButton::clicked, this, [this] { open_settings(); });

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(build_layer_panel());
    splitter->addWidget(build_canvas_panel());
    splitter->addWidget(build_property_panel());
    splitter->setSizes({260, 720, 350});
    // Index 1 is the canvas panel. It alone has a stretch factor, so it takes the extra width when
    // the window grows while the side panels keep theirs.
    splitter->setStretchFactor(1, 1);
    outer->addWidget(splitter, 1);

    auto* bottom = new QHBoxLayout;
    live_button = button(QStringLiteral("Élő versenykijelzés"), look::VARIANT_GHOST);
    black_button = button(QStringLiteral("Fekete képernyő"), look::VARIANT_DANGER);
    publish_button = button(QStringLiteral("Küldés a nagy LED-falra"), look::VARIANT_PRIMARY);
    close_button = button(QStringLiteral("Bezárás"));
    bottom->addWidget(live_button);
    bottom->addWidget(black_button);
    bottom->addStretch(1);
    bottom->addWidget(publish_button);
    bottom->addWidget(close_button);
    outer->addLayout(bottom);
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
    // The three sending buttons share publish_mode and differ only in the mode name they pass.
    connect(live_button, &QPushButton::clicked, this, [this] { publish_mode(QStringLiteral("live")); });
    connect(black_button, &QPushButton::clicked, this, [this] { publish_mode(QStringLiteral("black")); });
    connect(publish_button, &QPushButton::clicked, this, [this] { publish_mode(QStringLiteral("custom")); });

    // The colour texts are short but show whole even when the panels are at their narrowest (capital
    // digits are the widest a user types).
    for (QLineEdit* edit : {color_edit, outline_color_edit, background_edit})
        edit->setMinimumWidth(width_for_text(edit, QStringLiteral("#DDDDDD")));
    // This colour may carry transparency, so its sample has eight digits where the other fields
    // need six.
    layer_background_edit->setMinimumWidth(
        width_for_text(layer_background_edit, QStringLiteral("#DDDDDDDD")));
    // build_canvas_panel capped this field at 100 pixels, which a wide font can exceed. A minimum
    // of 112 raises the cap to 112; a minimum of 84 leaves it at 100.
    background_edit->setMaximumWidth(std::max(100, background_edit->minimumWidth()));

    connect_property_signals();
    set_properties_enabled(false);
    load_server_state();
}

// Shuts down in steps while the members still exist: first the dialog's own jobs, then the signals
// of its children, then the canvas items.
LedWallDialog::~LedWallDialog()
{
    // Only a dispatcher made by jobs() is closed here. One passed in through the deps may serve
    // other windows and stays open; the QPointer in the callbacks covers its late answers.
    if (m_own_jobs)
        m_own_jobs->close();
    // The items and the widgets' handlers refer back to the dialog; they stop before its state goes.
    for (QObject* child : findChildren<QObject*>())
        child->blockSignals(true);
    // The scene is a child of the dialog, so its signals are blocked by now. Clearing it here
    // deletes the items before the members they refer to.
    if (scene)
        scene->clear();
}

// Builds the left column: the layer list with its buttons, the stored programs and the quick
// layouts. The returned panel has no parent until the splitter takes it.
QWidget* LedWallDialog::build_layer_panel()
{
    auto* panel = new QWidget;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->addWidget(heading(QStringLiteral("Rétegek"), 18, 750));
    layer_list = new QListWidget;
    // Sends the list's events through eventFilter, which makes the Delete key remove the selected
    // layer.
    layer_list->installEventFilter(this);
    connect(layer_list, &QListWidget::currentItemChanged, this, [this] { layer_selection_changed(); });
    layout->addWidget(layer_list, 1);

    auto* add = new QToolButton;
    add->setText(QStringLiteral("＋ Réteg hozzáadása"));
    // The button has no action of its own, so a click opens the menu at once.
    add->setPopupMode(QToolButton::InstantPopup);
    // setMenu does not take ownership, so the menu is made a child of the button to be deleted
    // with it.
    auto* menu = new QMenu(add);
    for (const wall::LayerType& type : wall::LAYER_LABELS) {
        const QString kind = QString::fromLatin1(type.type);
        // kind is captured by value because the action runs long after this pass of the loop has
        // ended.
        menu->addAction(QString::fromUtf8(type.label), this, [this, kind] { add_layer(kind); });
    }
    add->setMenu(menu);
    layout->addWidget(add);

    duplicate_button = button(QStringLiteral("Másolat"));
    remove_button = button(QStringLiteral("Törlés"));
    back_button = button(QStringLiteral("Hátrébb"));
    forward_button = button(QStringLiteral("Előrébb"));
    layout->addWidget(row_of({duplicate_button, remove_button}));
    layout->addWidget(row_of({back_button, forward_button}));
    connect(duplicate_button, &QPushButton::clicked, this, [this] { duplicate_selected(); });
    connect(remove_button, &QPushButton::clicked, this, [this] { remove_selected(); });
    // The sign carries the direction: -1 for further back, 1 for further forward.
    connect(back_button, &QPushButton::clicked, this, [this] { move_selected_layer(-1); });
    connect(forward_button, &QPushButton::clicked, this, [this] { move_selected_layer(1); });
    layout->addSpacing(8);

    layout->addWidget(heading(QStringLiteral("LED-programok"), 16, 750));
    program_combo = new QComboBox;
    layout->addWidget(program_combo);
    new_program_button = button(QStringLiteral("Új program"));
    load_program_button = button(QStringLiteral("Program betöltése"));
    layout->addWidget(row_of({new_program_button, load_program_button}));
    activate_program_button = button(QStringLiteral("Program aktiválása"), look::VARIANT_PRIMARY);
    layout->addWidget(activate_program_button);
    save_program_button = button(QStringLiteral("Mentés…"));
    delete_program_button = button(QStringLiteral("Törlés"));
    layout->addWidget(row_of({save_program_button, delete_program_button}));
    connect(new_program_button, &QPushButton::clicked, this, [this] { new_program(); });
    connect(load_program_button, &QPushButton::clicked, this, [this] { load_selected_program(); });
    connect(save_program_button, &QPushButton::clicked, this, [this] { save_program(); });
    connect(delete_program_button, &QPushButton::clicked, this, [this] { delete_program(); });
    connect(activate_program_button, &QPushButton::clicked, this, [this] { activate_selected_program(); });
    auto* hint = new QLabel(
        QStringLiteral("Az automatikus indítások a felső „Programozási idő” ablakban állíthatók."));
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #9fd3ff;"));
    layout->addWidget(hint);
    layout->addSpacing(8);
    layout->addWidget(new QLabel(QStringLiteral("Gyors elrendezés:")));
    template_combo = new QComboBox;
    template_combo->addItems(template_names());
    layout->addWidget(template_combo);
    load_template_button = button(QStringLiteral("Elrendezés betöltése"));
    layout->addWidget(load_template_button);
    connect(load_template_button, &QPushButton::clicked, this, [this] { apply_template(); });
    return panel;
}

// Builds the middle column: the background controls above, the scene and its view below. It needs
// canvas_width and canvas_height to be set already, since they give the scene its size.
QWidget* LedWallDialog::build_canvas_panel()
{
    auto* panel = new QWidget;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(8, 0, 8, 0);
    auto* header = new QHBoxLayout;
    canvas_label = heading(QStringLiteral("Vizuális vászon – 512 × 256 pixel"), 18, 750);
    header->addWidget(canvas_label);
    header->addStretch(1);
    background_edit = new QLineEdit(QStringLiteral("#000000"));
    background_edit->setMaximumWidth(100);
    // editingFinished comes on Enter or when the field loses focus, so a half-typed colour such as
    // "#12" is not applied at every keystroke.
    connect(background_edit, &QLineEdit::editingFinished, this, [this] { refresh_scene_background(); });
    header->addWidget(background_edit);
    auto* colour = button(QStringLiteral("Háttér"));
    auto* image = button(QStringLiteral("Háttérkép…"));
    connect(colour, &QPushButton::clicked, this, [this] { choose_canvas_color(); });
    connect(image, &QPushButton::clicked, this, [this] { choose_background(); });
    header->addWidget(colour);
    header->addWidget(image);
    layout->addLayout(header);

    // The scene starts at 0, 0 and measures one unit per wall pixel, so layer coordinates need no
    // conversion. With the dialog as its parent it is also found by the destructor's search for
    // children.
    scene = new QGraphicsScene(0, 0, canvas_width, canvas_height, this);
    view = new WallGraphicsView(scene, *this);
    view->setRenderHint(QPainter::Antialiasing, true);
    view->setRenderHint(QPainter::SmoothPixmapTransform, true);
    view->setBackgroundBrush(QColor(0x07, 0x12, 0x1f));
    view->setFrameShape(QFrame::StyledPanel);
    layout->addWidget(view, 1);
    auto* note = new QLabel(QStringLiteral(
        "A rétegek mozgathatók; a kijelölt réteg oldalát vagy sarkát megfogva grafikusan méretezheted."));
    note->setStyleSheet(QStringLiteral("color: #9fb3c8;"));
    note->setWordWrap(true);
    layout->addWidget(note);
    return panel;
}

// Builds the right column, a form with the widgets for all layer types, inside a scroll area
// because it is taller than a small window. No property signal is connected yet, so ranges and
// starting values set here do not count as edits.
QWidget* LedWallDialog::build_property_panel()
{
    auto* scroll = new QScrollArea;
    scroll->setMinimumWidth(330);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: #071a2b; border: 1px solid #285f80; }"));
    auto* container = new QWidget;
    // The style below selects by this name, so its background and text colour rule targets the
    // container and not every widget inside it.
    container->setObjectName(QStringLiteral("LedWallProperties"));
    container->setMinimumWidth(300);
    container->setStyleSheet(QStringLiteral("#LedWallProperties { background: #071a2b; color: #eef6ff; }"));
    auto* form = new QFormLayout(container);
    form->setContentsMargins(10, 0, 4, 8);

    kind_label = heading(QStringLiteral("Nincs kijelölt réteg"), 16, 750);
    form->addRow(kind_label);
    name_edit = new QLineEdit;
    form->addRow(QStringLiteral("Név:"), name_edit);
    visible_check = new QCheckBox(QStringLiteral("Megjelenítés"));
    form->addRow(visible_check);
    // Position may run from 0 to the canvas edge itself, while width and height start at 1, so a
    // layer cannot be given a size of zero here.
    x_spin = spin(0, canvas_width);
    y_spin = spin(0, canvas_height);
    width_spin = spin(1, canvas_width);
    height_spin = spin(1, canvas_height);
    z_spin = spin(0, 99);
    opacity_spin = spin(0, 100);
    form->addRow(QStringLiteral("X:"), x_spin);
    form->addRow(QStringLiteral("Y:"), y_spin);
    form->addRow(QStringLiteral("Szélesség:"), width_spin);
    form->addRow(QStringLiteral("Magasság:"), height_spin);
    form->addRow(QStringLiteral("Rétegsorrend:"), z_spin);
    form->addRow(QStringLiteral("Átlátszatlanság %:"), opacity_spin);
    text_edit = new QPlainTextEdit;
    text_edit->setMaximumHeight(90);
    form->addRow(QStringLiteral("Tartalom / sablon:"), text_edit);
    font_size_spin = spin(7, 120);
    form->addRow(QStringLiteral("Betűméret:"), font_size_spin);
    auto_font_check = new QCheckBox(QStringLiteral("Automatikus nagy betű"));
    form->addRow(auto_font_check);
    font_combo = new QComboBox;
    // The user may type a family that is not listed, which is why connect_property_signals also
    // listens to the edited text.
    font_combo->setEditable(true);
    font_combo->addItems({QStringLiteral("Arial"), QStringLiteral("Arial Black"), QStringLiteral("Segoe UI"),
                          QStringLiteral("Calibri"), QStringLiteral("Verdana"), QStringLiteral("Tahoma"),
                          QStringLiteral("Times New Roman"), QStringLiteral("Courier New"),
                          QStringLiteral("Impact")});
    form->addRow(QStringLiteral("Betűtípus:"), font_combo);
    outline_width_spin = spin(0, 10);
    form->addRow(QStringLiteral("Körvonal vastagsága:"), outline_width_spin);

    // Creates one colour field with its picker button and stores the field in the member passed by
    // reference. alpha is handed on to the picker; only the layer background sets it.
    const auto colour_row = [this, form](const QString& label, QLineEdit*& edit, bool alpha) {
        edit = new QLineEdit;
        auto* pick = new QPushButton(QStringLiteral("…"));
        pick->setMaximumWidth(34);
        // The click handler outlives this call, so it captures a copy of the pointer and not the
        // reference parameter.
        QLineEdit* target = edit;
        connect(pick, &QPushButton::clicked, this,
                [this, target, alpha] { choose_layer_color(target, alpha); });
        form->addRow(label, row_of({edit, pick}));
    };
    colour_row(QStringLiteral("Szövegszín:"), color_edit, false);
    colour_row(QStringLiteral("Körvonal színe:"), outline_color_edit, false);
    colour_row(QStringLiteral("Rétegháttér:"), layer_background_edit, true);

    align_combo = new QComboBox;
    // The user sees the Hungarian label, while the item's data holds the language-neutral key. The
    // scroll directions below work the same way.
    align_combo->addItem(QStringLiteral("Balra"), QStringLiteral("left"));
    align_combo->addItem(QStringLiteral("Középre"), QStringLiteral("center"));
    align_combo->addItem(QStringLiteral("Jobbra"), QStringLiteral("right"));
    form->addRow(QStringLiteral("Igazítás:"), align_combo);
    scroll_combo = new QComboBox;
    scroll_combo->addItem(QStringLiteral("Balra"), QStringLiteral("left"));
    scroll_combo->addItem(QStringLiteral("Jobbra"), QStringLiteral("right"));
    scroll_combo->addItem(QStringLiteral("Felfelé"), QStringLiteral("up"));
    scroll_combo->addItem(QStringLiteral("Lefelé"), QStringLiteral("down"));
    form->addRow(QStringLiteral("Görgetés:"), scroll_combo);
    speed_spin = spin(5, 300);
    form->addRow(QStringLiteral("Sebesség px/mp:"), speed_spin);
    // The same limits, 1 to 120 seconds, that apply_server_state enforces on the stored duration.
    category_duration_spin = spin(1, 120);
    category_duration_spin->setToolTip(
        QStringLiteral("Ennyi ideig görög egy kategória, mielőtt a következőre vált."));
    form->addRow(QStringLiteral("Kategóriaváltás mp:"), category_duration_spin);
    target_edit = new QDateTimeEdit;
    target_edit->setCalendarPopup(true);
    target_edit->setDisplayFormat(QStringLiteral("yyyy.MM.dd. HH:mm:ss"));
    // 3,600,000 ms is one hour, so an editor opened at 14:20 proposes 15:20. The time comes from
    // clock(), so a supplied clock governs it too.
    target_edit->setDateTime(QDateTime::fromMSecsSinceEpoch(now_ms() + 3'600'000));
    form->addRow(QStringLiteral("Cél-/kezdési idő:"), target_edit);
    next_start_check =
        new QCheckBox(QStringLiteral("A következő versenyszám kezdési idejét használja automatikusan"));
    form->addRow(next_start_check);
    source_edit = new QLineEdit;
    source_edit->setPlaceholderText(QStringLiteral("YouTube URL vagy feltöltött média címe"));
    // The field sits under its caption, so that its placeholder has the panel's whole width.
    form->addRow(new QLabel(QStringLiteral("Forrás:")));
    form->addRow(source_edit);
    media_button = new QPushButton(QStringLiteral("Logó/kép mappából…"));
    media_button->setToolTip(QStringLiteral("Saját mappából logó, kép vagy videó kiválasztása"));
    library_button = new QPushButton(QStringLiteral("Céges logók / médiatár…"));
    connect(media_button, &QPushButton::clicked, this, [this] { choose_media(); });
    connect(library_button, &QPushButton::clicked, this, [this] { choose_media_from_library(); });
    form->addRow(row_of({media_button, library_button}));
    loop_check = new QCheckBox(QStringLiteral("Ismétlés"));
    muted_check = new QCheckBox(QStringLiteral("Némítva"));
    form->addRow(QStringLiteral("Videó:"), row_of({loop_check, muted_check}));
    championship_combo = new QComboBox;
    refresh_championships_button = new QPushButton(QStringLiteral("Bajnokságok frissítése"));
    form->addRow(QStringLiteral("Bajnokság:"), championship_combo);
    form->addRow(refresh_championships_button);
    connect(refresh_championships_button, &QPushButton::clicked, this, [this] { refresh_championships(); });
    auto* help = new QLabel(QStringLiteral(
        "Szövegsablonok: {time}, {date}, {countdown}, {competition}, {adjudication}, {jump_off_obstacles}. "
        "A kezdési idő és visszaszámlálás rétegnél a célidő kézzel megadható, vagy automatikusan átvehető a "
        "következő versenyszámból. A bajnoksági réteg a kiválasztott bajnokság aktuális állását "
        "pillanatképként "
        "küldi ki."));
    help->setWordWrap(true);
    help->setMaximumWidth(310);
    form->addRow(help);

    // The scroll area takes ownership of the container. This comes after the form layout is set,
    // because Qt does not show a scrolled widget whose layout is added later.
    scroll->setWidget(container);
    return scroll;
}

// Sends changes of any layer property to property_changed, whichever widget they come from. It
// must run once, after the property panel is built: a second call would make each edit arrive
// twice.
void LedWallDialog::connect_property_signals()
{
    const auto changed = [this] { property_changed(); };
    for (QLineEdit* edit : {name_edit, color_edit, outline_color_edit, layer_background_edit, source_edit})
        connect(edit, &QLineEdit::textChanged, this, changed);
    for (QCheckBox* check : {visible_check, auto_font_check, next_start_check, loop_check, muted_check})
        connect(check, &QCheckBox::toggled, this, changed);
    for (QSpinBox* box : {x_spin, y_spin, width_spin, height_spin, z_spin, opacity_spin, font_size_spin,
                          outline_width_spin, speed_spin, category_duration_spin})
        connect(box, &QSpinBox::valueChanged, this, changed);
    for (QComboBox* box : {font_combo, align_combo, scroll_combo, championship_combo})
        connect(box, &QComboBox::currentIndexChanged, this, changed);
    // Typing a font name need not change the index, so the index signal alone would miss it.
    connect(font_combo, &QComboBox::editTextChanged, this, changed);
    connect(text_edit, &QPlainTextEdit::textChanged, this, changed);
    connect(target_edit, &QDateTimeEdit::dateTimeChanged, this, changed);
}

// Lists the same widgets that connect_property_signals listens to. A new layer property has to be
// added in both places. The media, library and championship refresh buttons are left out, as they
// hold no value.
QList<QWidget*> LedWallDialog::property_controls() const
{
    return {name_edit,
            visible_check,
            x_spin,
            y_spin,
            width_spin,
            height_spin,
            z_spin,
            opacity_spin,
            text_edit,
            font_size_spin,
            auto_font_check,
            font_combo,
            outline_width_spin,
            color_edit,
            outline_color_edit,
            layer_background_edit,
            align_combo,
            scroll_combo,
            speed_spin,
            category_duration_spin,
            target_edit,
            next_start_check,
            source_edit,
            loop_check,
            muted_check,
            championship_combo};
}

void LedWallDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Fits the window on the first show only; when it is hidden and shown again, the size and
    // place the user chose are kept.
    if (!m_fitted) {
        m_fitted = true;
        fit_to_available_screen();
    }
}

// Acts only on Delete pressed in the layer list, so the key keeps its usual meaning in the text
// fields. Returning true stops the list from handling the key as well.
bool LedWallDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == layer_list && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        remove_selected();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Submits the read and returns at once; the answer comes back through one of the two callbacks,
// and both of them end the busy state.
void LedWallDialog::load_server_state()
{
    set_busy(true);
    status->setText(QStringLiteral("Betöltés…"));
    // The callbacks test this pointer instead of capturing this, because the dialog may be deleted
    // while the job runs.
    QPointer<LedWallDialog> self(this);
    // The job gets a copy of the configuration and builds its own client, so it shares neither the
    // client member nor any other state with the dialog.
    const auto handle = jobs().submit(
        job_key("state"),
        [config = config] {
            net::client::KavroSyncClient reader(config, 30.0);
            return reader.led_wall_state();
        },
        true, std::function<void(json)>([self](json state) {
            if (self)
                self->apply_server_state(state);
        }),
        [self](const std::string& message) {
            if (self)
                self->server_state_failed(QString::fromStdString(message));
        },
        {}, false);
    // Without a handle no job was accepted and no callback will come, so the buttons are released
    // here.
    if (!handle)
        set_busy(false);
}

// Takes over the server's answer field by field, with a default for what is absent or of the wrong
// type. An exception from any step inside the try ends in server_state_failed, which replaces
// whatever had been loaded up to then.
void LedWallDialog::apply_server_state(const json& answer)
{
    set_busy(false);
    try {
        const json state = wall::editable_led_wall_state(answer);
        last_state = state;
        // A missing or malformed payload becomes an empty object, so the lookups below find
        // nothing and use their defaults.
        const json payload = state.is_object() && state.contains("payload") && state["payload"].is_object()
                                 ? state["payload"]
                                 : json::object();
        const json layout =
            payload.contains("layout") && payload["layout"].is_object() ? payload["layout"] : json::object();

        int duration = field_int(payload, "result_category_duration_seconds", 6);
        // A stored 0 counts as not set and becomes 6. Other values are clamped: 200 becomes 120
        // and -5 becomes 1.
        if (duration == 0)
            duration = 6;
        result_category_duration_seconds = std::clamp(duration, 1, 120);
        const auto podium = payload.find("show_live_podium");
        // Only an explicit false turns the podium off; a missing or non-boolean value leaves it
        // on.
        show_live_podium = !(podium != payload.end() && podium->is_boolean() && !podium->get<bool>());

        QString background = field_text(layout, "background");
        background_edit->setText(background.isEmpty() ? QStringLiteral("#000000") : background);
        background_image = field_text(layout, "background_image");
        // Forgets a picture chosen from disk, since background_preview_pixmap would otherwise
        // prefer it to the server's background.
        background_local_path.clear();
        const QString fit = field_text(layout, "background_fit");
        background_fit = fit.isEmpty() ? QStringLiteral("cover") : fit;

        layers.clear();
        const json stored_layers = layout.value("layers", json::array());
        // Anything other than an array counts as no layers, and entries that are not objects are
        // skipped, so one bad entry does not cost the rest.
        for (const json& layer : stored_layers.is_array() ? stored_layers : json::array()) {
            if (!layer.is_object())
                continue;
            // Publishing puts the background layer in itself.
            if (field_text(layer, "id") == QLatin1String(wall::BACKGROUND_LAYER_ID))
                continue;
            // The layer is copied, so later edits do not reach the state kept in last_state.
            auto copy = std::make_shared<json>(layer);
            // Published championship layers are pictures marked with what they were made from.
            if (field_text(layer, "editor_type") == QLatin1String("championship"))
                (*copy)["type"] = "championship";
            layers.push_back(std::move(copy));
        }

        // An empty list is treated like a missing one, so the user starts from the default
        // programs and not from an empty box.
        const json stored_programs = payload.value("programs", json());
        programs = stored_programs.is_array() && !stored_programs.empty() ? stored_programs
                                                                          : wall::default_programs(clock());
        protocol_start_program_id = field_text(payload, "protocol_start_program_id");
        after_protocol_program_id = field_text(payload, "after_protocol_program_id");
        const json rules = payload.value("automation_rules", json());
        automation_rules = rules.is_array() ? rules : json::array();
        // With no rules stored, the two single program ids are turned into rules. If only the
        // start id is set, one rule with the trigger "protocol_open" results. Once any rule
        // exists, the ids add nothing.
        if (automation_rules.empty()) {
            // The rules made here are enabled, apply to every category through "*", have no fixed
            // start time and use priority 50.
            const auto migrated = [](const char* id, const char* trigger, const QString& program) {
                return json{{"id", id},
                            {"enabled", true},
                            {"trigger", trigger},
                            {"competition_id", "*"},
                            {"competition_name", "Minden kategória"},
                            {"program_id", program.toStdString()},
                            {"at_epoch_ms", nullptr},
                            {"duration_minutes", 0},
                            {"priority", 50},
                            {"override_active", true}};
            };
            if (!protocol_start_program_id.isEmpty())
                automation_rules.push_back(
                    migrated("migrated-protocol-open", "protocol_open", protocol_start_program_id));
            if (!after_protocol_program_id.isEmpty())
                automation_rules.push_back(
                    migrated("migrated-protocol-close", "protocol_close", after_protocol_program_id));
        }
        // Has to be set before populate_programs, which marks the active program and may select
        // it. The rules must be ready by then too, because they are counted into the labels.
        active_program_id = field_text(payload, "active_program_id");
        populate_programs();

        int width = field_int(layout, "width", 0);
        int height = field_int(layout, "height", 0);
        // Each side falls back on its own: a stored width of 1024 without a height gives 1024 by
        // WALL_HEIGHT. The size is set before the scene is rebuilt so that the layers are placed
        // on the right canvas.
        set_canvas_size(width ? width : wall::WALL_WIDTH, height ? height : wall::WALL_HEIGHT, false);
        rebuild_scene();
        status->setText(QStringLiteral("Kapcsolódva • állapotverzió: %1")
                            .arg(field_text(state, "version", QStringLiteral("0"))));
    } catch (const std::exception& error) {
        server_state_failed(QString::fromUtf8(error.what()));
    }
}

// Reached when the job fails and when an answer cannot be processed. The warning comes last, so
// the window behind it already shows the fallback content.
void LedWallDialog::server_state_failed(const QString& message)
{
    set_busy(false);
    layers.clear();
    programs = wall::default_programs(clock());
    populate_programs();
    rebuild_scene();
    status->setText(QStringLiteral("A szerver állapota nem olvasható"));
    prompter().warning(this, QStringLiteral("Nagy LED-fal"), message);
}

// Blocks the listed buttons while a server operation is under way; selecting and editing layers is
// not switched off here. A null button pointer is skipped.
void LedWallDialog::set_busy(bool value)
{
    m_busy = value;
    for (QPushButton* action : {publish_button, save_program_button, activate_program_button, live_button,
                                black_button, schedule_button, settings_button}) {
        if (action)
            action->setEnabled(!value);
    }
}

// Puts the editor's own prefix before the name: "state" becomes "led-wall-editor-1:state" in the
// first editor, so two editors on one dispatcher do not share a key.
std::string LedWallDialog::job_key(const std::string& name) const
{
    return m_job_prefix + name;
}

// Rebuilds the program box from programs, automation_rules and active_program_id while keeping the
// user's selection where possible. Call it after any of the three has changed.
void LedWallDialog::populate_programs()
{
    // The earlier value is restored at the end instead of false, so a caller that had already set
    // the flag keeps it set.
    const bool was_loading = loading;
    loading = true;
    // Read before clear(), which would lose it.
    const QString current = program_combo->currentData().toString();
    program_combo->clear();
    for (const json& program : programs) {
        if (!program.is_object())
            continue;
        const QString id = field_text(program, "id");
        QString text = field_text(program, "name");
        if (text.isEmpty())
            text = QStringLiteral("Névtelen program");
        // The test for an empty id keeps programs without one from being marked active when no
        // program is active.
        if (!id.isEmpty() && id == active_program_id)
            text += QStringLiteral("  • aktív");
        int starts = 0;
        for (const json& rule : automation_rules) {
            const auto enabled = rule.is_object() ? rule.find("enabled") : rule.end();
            // A rule without a boolean "enabled" counts as on. With three rules for this program,
            // one of them set to false, the label ends in "2 automatika".
            const bool on = !(enabled != rule.end() && enabled->is_boolean() && !enabled->get<bool>());
            if (rule.is_object() && on && field_text(rule, "program_id") == id)
                ++starts;
        }
        if (starts > 0)
            text += QStringLiteral("  • %1 automatika").arg(starts);
        program_combo->addItem(text, id);
    }
    // The first fill has no selection yet, so the active program is chosen. Later fills keep what
    // the user had selected, even if another program is active.
    const QString wanted = current.isEmpty() ? active_program_id : current;
    const int index = program_combo->findData(wanted);
    // findData gives -1 when the wanted program no longer exists; the box then stays on its first
    // entry, which Qt selects when it is added to an empty box.
    if (index >= 0)
        program_combo->setCurrentIndex(index);
    loading = was_loading;
}

// Picks the screen under the dialog's centre, then the one under its parent's centre, then the
// primary one, and sizes and centres the window there.
void LedWallDialog::fit_to_available_screen()
{
    const QList<look::ScreenInfo> all = screens().screens();
    const auto containing = [&](const QPoint& point) -> std::optional<look::ScreenInfo> {
        for (const look::ScreenInfo& screen : all) {
            // The search uses the full geometry, so a centre lying over a task bar still finds its
            // screen. The sizes below use the available area, which leaves such bars out.
            if (screen.geometry.contains(point))
                return screen;
        }
        return std::nullopt;
    };
    std::optional<look::ScreenInfo> screen;
    if (isVisible())
        screen = containing(frameGeometry().center());
    if (!screen && parentWidget())
        screen = containing(parentWidget()->frameGeometry().center());
    if (!screen)
        screen = screens().primary();
    // With no screen known, the size set in the constructor stays.
    if (!screen)
        return;
    const QRect area = screen->available_geometry;
    // An area of 1920 by 1040 gives a minimum of 760 by 500 and a window of 1380 by 820. An area
    // of 800 by 480 gives a minimum of 760 by 464 and a window of 768 by 464.
    const int min_width = std::min(760, std::max(480, area.width() - 16));
    const int min_height = std::min(500, std::max(400, area.height() - 16));
    const int width = std::min(1380, std::max(min_width, area.width() - 32));
    const int height = std::min(820, std::max(min_height, area.height() - 32));
    // The minimum is set before resizing, because the constructor's 500 pixel minimum height would
    // otherwise stop the window from shrinking to 464.
    setMinimumSize(min_width, min_height);
    resize(width, height);
    // Centres by half of the space left over: 1920 wide with a 1380 window gives an offset of 270.
    // The lower bound of 0 keeps the top left corner on the screen when the window is larger than
    // the area.
    move(area.x() + std::max(0, (area.width() - width) / 2),
         area.y() + std::max(0, (area.height() - height) / 2));
}

void LedWallDialog::open_online_preview()
{
    QString base = QString::fromStdString(config.normalized_url());
    // Strips all trailing slashes, so the path appended below is joined by exactly one.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (!url_opener().open(QUrl(base + QStringLiteral("/ledwall?preview=1"))))
        prompter().warning(this, QStringLiteral("Aktuális kijelző"),
                           QStringLiteral("A böngésző nem nyitható meg."));
}

// Returns at once, with an empty pixmap for a picture that is not there yet. The fetch it starts
// ends in asset_fetched, whose repaint lets the canvas ask again and find the cached result.
QPixmap LedWallDialog::asset_pixmap(const QString& source)
{
    if (source.isEmpty())
        return {};
    // The cache also holds null pixmaps of failed fetches, so a picture that could not be loaded
    // is not requested again at every repaint.
    const auto cached = remote_pixmaps.find(source);
    if (cached != remote_pixmaps.end())
        return cached->second;
    // The picture arrives in a job and repaints the canvas; until then the item draws its frame.
    if (m_fetching.count(source))
        return {};
    const QUrl origin = server_origin(config);
    QString address = source;
    // A source that does not begin with "http" is a path on the venue server. The origin loses its
    // trailing slash, so that "/media/a.png" is not joined with two.
    if (!source.startsWith(QLatin1String("http")))
        address = origin.toString(QUrl::StripTrailingSlash) + source;
    http::ClientRequest request;
    request.url = address.toStdString();
    request.total_timeout = std::chrono::seconds(8);
    // Who we are and the venue key are the venue server's business only; other hosts get a plain request.
    if (same_origin(QUrl(address), origin)) {
        request.headers.set("X-Kavro-Client", config.client_id);
        request.headers.set("X-Kavro-Role", config.role);
        if (!config.venue_key.empty())
            request.headers.set("X-Kavro-Key", config.venue_key);
    }
    QPointer<LedWallDialog> self(this);
    const auto handle = jobs().submit(
        job_key("image:" + source.toStdString()),
        [request]() -> std::string {
            http::ClientOptions options;
            options.connect_timeout = std::chrono::seconds(8);
            options.total_timeout = std::chrono::seconds(8);
            http::HttpClient fetcher(options);
            return fetcher.send(request).body;
        },
        true, std::function<void(std::string)>([self, source](std::string bytes) {
            if (self)
                self->asset_fetched(source, bytes);
        }),
        [self, source](const std::string&) {
            if (self)
                self->asset_fetched(source, {});
        },
        {}, false);
    // Marking the source keeps further repaints from submitting it twice. If the job was refused,
    // no callback will come, so a null pixmap is cached in its place.
    if (handle)
        m_fetching.insert(source);
    else
        remote_pixmaps[source] = QPixmap();
    return {};
}

// Ends a fetch started by asset_pixmap, whether it succeeded or not.
void LedWallDialog::asset_fetched(const QString& source, const std::string& bytes)
{
    m_fetching.erase(source);
    QPixmap pixmap;
    // Empty bytes, or bytes that Qt cannot read as a picture, leave the pixmap null.
    if (!bytes.empty())
        pixmap.loadFromData(QByteArray::fromStdString(bytes));
    // Stored before the repaint below, which looks the picture up in this cache.
    remote_pixmaps[source] = pixmap;
    if (scene)
        scene->update();
    // The fetched picture may be the canvas background, so that is refreshed as well as the items.
    refresh_scene_background();
}

// Prefers a picture chosen from disk, as long as its file exists, and otherwise uses the server's
// background through asset_pixmap.
QPixmap LedWallDialog::background_preview_pixmap()
{
    if (!background_local_path.isEmpty() && QFileInfo::exists(background_local_path)) {
        // The file is read only when the path changes, so repeated calls cost no disk access.
        // Replacing the file under the same name does not change the preview.
        if (m_background_local_path != background_local_path) {
            m_background_local_path = background_local_path;
            m_background_local_pixmap = QPixmap(background_local_path);
        }
        return m_background_local_pixmap;
    }
    return asset_pixmap(background_image);
}

// Formats the layer's target time as local hours and minutes, or "--:--" when it is missing, not a
// number or not a valid date.
QString LedWallDialog::layer_time_text(const json& layer) const
{
    const auto target = layer.is_object() ? layer.find("target_epoch_ms") : layer.end();
    if (!layer.is_object() || target == layer.end() || !target->is_number())
        return QStringLiteral("--:--");
    // Reading it as a double accepts whole and fractional numbers alike. Millisecond times of
    // today are around 1.7e12, far below 2^53, so the conversion loses nothing.
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(target->get<double>()));
    if (!time.isValid())
        return QStringLiteral("--:--");
    return time.toLocalTime().toString(QStringLiteral("HH:mm"));
}

QString LedWallDialog::canvas_color_text() const
{
    // Gives an empty text as long as the field has not been created.
    return background_edit ? background_edit->text() : QString();
}

// Milliseconds since the Unix epoch in UTC, the unit that QDateTime::fromMSecsSinceEpoch expects.
long long LedWallDialog::now_ms() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock().now_utc().time_since_epoch())
        .count();
}

// A supplied prompter wins and must outlive the dialog. Otherwise one is made on first use and
// kept, so later calls return the same object. url_opener(), screens() and jobs() follow the same
// pattern.
look::Prompter& LedWallDialog::prompter() const
{
    if (m_deps.prompter)
        return *m_deps.prompter;
    if (!m_own_prompter)
        m_own_prompter = std::make_unique<look::WidgetPrompter>();
    return *m_own_prompter;
}

look::UrlOpener& LedWallDialog::url_opener() const
{
    if (m_deps.url_opener)
        return *m_deps.url_opener;
    if (!m_own_url_opener)
        m_own_url_opener = std::make_unique<look::DesktopUrlOpener>();
    return *m_own_url_opener;
}

const look::ScreenProvider& LedWallDialog::screens() const
{
    if (m_deps.screens)
        return *m_deps.screens;
    if (!m_own_screens)
        m_own_screens = std::make_unique<look::ApplicationScreenProvider>();
    return *m_own_screens;
}

// Unlike the other helpers this creates nothing: without a supplied clock it uses the process-wide
// system clock.
const common::Clock& LedWallDialog::clock() const
{
    return m_deps.clock ? *m_deps.clock : common::SystemClock::instance();
}

// The dispatcher made here belongs to this dialog, and the destructor closes it. Since the
// constructor already submits a job, a dialog without a supplied dispatcher creates its own right
// away.
app::BackgroundTaskDispatcher& LedWallDialog::jobs() const
{
    if (m_deps.dispatcher)
        return *m_deps.dispatcher;
    if (!m_own_jobs)
        m_own_jobs = std::make_unique<app::BackgroundTaskDispatcher>();
    return *m_own_jobs;
}

} // namespace vyx::gui::led
