/*
 * Edits the stored settings of the customer display with a live preview. The constructor builds
 * the widgets, fills them from the settings store and takes a snapshot before connecting the
 * change signals. From then on each change writes the full set of values and emits settings_saved,
 * so the store is already modified while the dialog is open. Saving writes the values once more
 * and closes; cancelling writes the snapshot back. The item data of the combo boxes and the names
 * in m_checks are what gets stored, not the visible labels.
 */
#include "gui/checkout/customer_display_settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/settings_store.h"
#include "gui/checkout/payment_customer_display.h"

namespace vyx::gui::checkout
{
namespace
{

// Puts the common prefix and a slash before a name; reading and writing both go through here, so
// the names used in this file stay without a prefix.
QString key(const QString& name)
{
    return QStringLiteral("%1/%2").arg(QLatin1String(CUSTOMER_DISPLAY_SETTINGS_PREFIX), name);
}

// One on/off setting. A row in one of the tables below is enough to have it shown, loaded,
// previewed, saved and restored, because those steps all run over m_checks.
struct CheckSpec
{
    // Setting name without the prefix; also the key in current_values, so it must not repeat one
    // of the names used there.
    const char* key;
    // UTF-8 text, decoded with fromUtf8 when the box is made.
    const char* label;
    // State passed on as the fallback when the setting is read.
    bool fallback;
};

const CheckSpec DISPLAY_CHECKS[] = {
    {"fullscreen", "Teljes képernyős megjelenítés", true},
    {"auto_show", "Programindításkor automatikusan jelenjen meg, ha van második monitor", true},
    {"keep_on_top", "Mindig a többi ablak fölött maradjon", true},
};
// The order here is the order on screen. Unlike the rest of this group, mask_tax falls back to
// off.
const CheckSpec PERSON_CHECKS[] = {
    {"show_rider", "Lovas neve", true},
    {"show_horse", "Ló neve", true},
    {"show_billing", "Számlázási név és cím", true},
    {"show_tax", "Adószám", true},
    {"mask_tax", "Adószám részleges kitakarása", false},
    {"show_contact", "Kapcsolattartó, telefon és e-mail", true},
    {"show_method", "Fizetési mód", true},
};
const CheckSpec ITEM_CHECKS[] = {
    {"show_items", "Tételes lista", true},
    {"show_breakdown", "Költségek, nyeremény és beszámítás külön sorban", true},
};
const CheckSpec LOOK_CHECKS[] = {
    {"show_logo", "VYX embléma megjelenítése", true},
    {"compact_items", "Kompakt tételsorok több adat megjelenítéséhez", false},
};

// The first rule for all child widgets contains the dialog's object name, which makes it stronger
// than a bare QLabel#name rule. The title and subtitle therefore repeat the dialog prefix; without
// it their colour and font size would lose to the general ones.
const QString STYLE = QStringLiteral(
    "QDialog#customerDisplaySettings { background: #020d19; }"
    " QDialog#customerDisplaySettings, QDialog#customerDisplaySettings QWidget { color: #eef8ff;"
    " font-family: 'Segoe UI'; font-size: 14px; }"
    " QDialog#customerDisplaySettings QFrame#customerDisplaySettingsHeader { background: "
    "qlineargradient(x1:0, y1:0, x2:1, y2:0,"
    " stop:0 #08243c, stop:1 #051827); border: 1px solid #168bc1; border-radius: 12px; }"
    " QDialog#customerDisplaySettings QLabel#customerDisplaySettingsTitle { color: #43c9ff; font-size: 22px; "
    "font-weight: 800; }"
    " QDialog#customerDisplaySettings QLabel#customerDisplaySettingsSubtitle { color: #a8cfe2; font-size: "
    "13px; }"
    " QTabWidget::pane { border: 1px solid #168bc1; border-radius: 8px; background: #061c30; }"
    " QTabBar::tab { min-width: 120px; min-height: 38px; background: #061c30; border: 1px solid #168bc1;"
    " padding: 0 12px; }"
    " QTabBar::tab:selected { background: #087ead; color: #ffffff; }"
    " QGroupBox { border: 1px solid #168bc1; border-radius: 8px; margin-top: 14px; padding-top: 10px; }"
    " QGroupBox::title { color: #54d1ff; subcontrol-origin: margin; left: 10px; }"
    " QComboBox, QSpinBox { min-height: 38px; background: #041526; border: 1px solid #168bc1;"
    " border-radius: 6px; padding: 0 8px; }"
    " QComboBox QAbstractItemView { background: #041526; }"
    " QPushButton { background: #0b2a42; border: 1px solid #168bc1; border-radius: 8px; padding: 0 16px; }"
    " QDialog#customerDisplaySettings QPushButton#customerDisplaySettingsSave { background: #087ead; border: "
    "1px solid #43c9ff;"
    " font-weight: 700; }");

// The slider starts without a parent and gets one when its row's layout is added to the form.
QSlider* make_slider(int minimum, int maximum)
{
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(minimum, maximum);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(10);
    return slider;
}

// Reads through text, so a number and its string form both work: " 120 " gives 120, while an
// empty, fractional or too large text gives nothing and lets the caller use its fallback.
std::optional<int> whole(const QVariant& value)
{
    bool ok = false;
    const int number = value.toString().trimmed().toInt(&ok);
    return ok ? std::optional<int>(number) : std::nullopt;
}

} // namespace

// The order of the steps matters. load looks up the stored monitor in the list that reload_screens
// fills, the snapshot needs the loaded widgets, and the preview is connected last so that loading
// does not write settings back or emit settings_saved.
CustomerDisplaySettingsDialog::CustomerDisplaySettingsDialog(app::SettingsStore& settings,
                                                             const look::ScreenProvider& screens,
                                                             QWidget* parent)
    : QDialog(parent), m_settings(settings), m_screens(screens)
{
    setObjectName(QStringLiteral("customerDisplaySettings"));
    setWindowTitle(QStringLiteral("Ügyfélkijelző részletes beállításai"));
    setMinimumSize(680, 590);
    resize(760, 660);
    build();
    reload_screens();
    load();
    // Read from the widgets and not from the store, so a setting that was never stored is captured
    // with its fallback. This is what reject writes back.
    m_initial_values = current_values();
    connect_preview();
    setStyleSheet(STYLE);
}

void CustomerDisplaySettingsDialog::build()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(18, 18, 18, 18);
    root->setSpacing(14);

    auto* header = new QFrame(this);
    header->setObjectName(QStringLiteral("customerDisplaySettingsHeader"));
    auto* header_column = new QVBoxLayout(header);
    header_column->setContentsMargins(18, 14, 18, 14);
    auto* title = new QLabel(QStringLiteral("Ügyfélkijelző"), header);
    title->setObjectName(QStringLiteral("customerDisplaySettingsTitle"));
    auto* subtitle = new QLabel(QStringLiteral("A fizető fél monitorján megjelenő élő összesítő beállításai. "
                                               "Minden módosítás azonnal megjelenik az ügyfélmonitoron."),
                                header);
    subtitle->setObjectName(QStringLiteral("customerDisplaySettingsSubtitle"));
    subtitle->setWordWrap(true);
    header_column->addWidget(title);
    header_column->addWidget(subtitle);
    root->addWidget(header);

    // Makes the box and registers it in m_checks; placing it is left to the caller, since some
    // tabs use a form and others a column. The fallback travels as a property of the box, because
    // load no longer sees the CheckSpec.
    const auto add_check = [this](QWidget* parent, const CheckSpec& spec) {
        auto* box = new QCheckBox(QString::fromUtf8(spec.label), parent);
        box->setProperty("fallback", spec.fallback);
        m_checks.append({QLatin1String(spec.key), box});
        return box;
    };

    auto* tabs = new QTabWidget(this);
    auto* display_tab = new QWidget;
    auto* display_form = new QFormLayout(display_tab);
    m_screen = new QComboBox(display_tab);
    m_orientation = new QComboBox(display_tab);
    // load selects these two rows by position, 0 for portrait and 1 for landscape, so their order
    // is fixed. The second argument is the value that gets stored.
    m_orientation->addItem(QStringLiteral("Álló"), QStringLiteral("portrait"));
    m_orientation->addItem(QStringLiteral("Fekvő"), QStringLiteral("landscape"));
    m_rotation = new QComboBox(display_tab);
    // Angles are kept as integers, negative to the left. A value without a row, such as 45, is not
    // found in load and ends at row 0, so the unrotated entry has to stay first.
    m_rotation->addItem(QStringLiteral("0°"), 0);
    m_rotation->addItem(QStringLiteral("90° balra"), -90);
    m_rotation->addItem(QStringLiteral("90° jobbra"), 90);
    m_rotation->addItem(QStringLiteral("180°"), 180);
    display_form->addRow(QStringLiteral("Célmonitor"), m_screen);
    display_form->addRow(QStringLiteral("Kijelzés tájolása"), m_orientation);
    display_form->addRow(QStringLiteral("Kép további forgatása"), m_rotation);
    for (const auto& spec : DISPLAY_CHECKS)
        display_form->addRow(add_check(display_tab, spec));
    tabs->addTab(display_tab, QStringLiteral("Kijelző"));

    auto* content_tab = new QWidget;
    auto* content_column = new QVBoxLayout(content_tab);
    auto* person = new QGroupBox(QStringLiteral("Személy és számlázási adatok"), content_tab);
    auto* person_column = new QVBoxLayout(person);
    for (const auto& spec : PERSON_CHECKS)
        person_column->addWidget(add_check(person, spec));
    auto* items = new QGroupBox(QStringLiteral("Tételek és összegek"), content_tab);
    auto* items_form = new QFormLayout(items);
    for (const auto& spec : ITEM_CHECKS)
        items_form->addRow(add_check(items, spec));
    m_max_items = new QSpinBox(items);
    // Also limits what load can set: a stored 200 shows as 50 and a stored 1 as 3.
    m_max_items->setRange(3, 50);
    m_max_items->setSuffix(QStringLiteral(" tétel"));
    items_form->addRow(QStringLiteral("Egyszerre látható maximum"), m_max_items);
    content_column->addWidget(person);
    content_column->addWidget(items);
    content_column->addStretch(1);
    tabs->addTab(content_tab, QStringLiteral("Tartalom"));

    auto* look_tab = new QWidget;
    auto* look_form = new QFormLayout(look_tab);
    m_theme = new QComboBox(look_tab);
    // The first row doubles as the choice for an unknown theme name.
    m_theme->addItem(QStringLiteral("VYX kék"), QStringLiteral("blue"));
    m_theme->addItem(QStringLiteral("Sötét kontrasztos"), QStringLiteral("contrast"));
    m_theme->addItem(QStringLiteral("Világos"), QStringLiteral("light"));
    look_form->addRow(QStringLiteral("Színvilág"), m_theme);
    // Takes the member pointers by reference and fills them, so m_font_scale and the others are
    // valid only after their row was made. The new layout is returned for the form to take over.
    const auto slider_row = [&](QSlider*& slider, QLabel*& label, int minimum, int maximum) {
        auto* row = new QHBoxLayout;
        slider = make_slider(minimum, maximum);
        label = new QLabel(look_tab);
        label->setMinimumWidth(48);
        row->addWidget(slider, 1);
        row->addWidget(label);
        // The label is the context object of this connection, so the lambda is not called once the
        // label is gone. This runs during load too, as it is separate from the preview
        // connections.
        connect(slider, &QSlider::valueChanged, label,
                [label](int value) { label->setText(QStringLiteral("%1%").arg(value)); });
        return row;
    };
    look_form->addRow(QStringLiteral("Betűméret"), slider_row(m_font_scale, m_font_label, 80, 150));
    look_form->addRow(QStringLiteral("Teljes kijelző mérete"),
                      slider_row(m_display_scale, m_display_label, 60, 140));
    m_display_scale->setToolTip(
        QStringLiteral("A teljes ügyfélkijelző tartalmát együtt kicsinyíti vagy nagyítja."));
    for (const auto& spec : LOOK_CHECKS)
        look_form->addRow(add_check(look_tab, spec));
    tabs->addTab(look_tab, QStringLiteral("Megjelenés"));
    root->addWidget(tabs, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_save = new QPushButton(QStringLiteral("Beállítások mentése"), this);
    m_save->setObjectName(QStringLiteral("customerDisplaySettingsSave"));
    m_save->setMinimumSize(190, 42);
    // Enter triggers saving.
    m_save->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Mégse"), this);
    m_cancel->setObjectName(QStringLiteral("customerDisplaySettingsCancel"));
    m_cancel->setMinimumSize(100, 42);
    buttons->addWidget(m_save);
    buttons->addWidget(m_cancel);
    root->addLayout(buttons);
    connect(m_save, &QPushButton::clicked, this, &CustomerDisplaySettingsDialog::save);
    connect(m_cancel, &QPushButton::clicked, this, &CustomerDisplaySettingsDialog::reject);
}

void CustomerDisplaySettingsDialog::reload_screens()
{
    // Clearing and refilling would change the current index and, once the preview is connected,
    // write half-built choices to the store. The blocker covers this whole method.
    const QSignalBlocker blocker(m_screen);
    // Remembered before the list is cleared, so a refresh keeps the chosen monitor if it is still
    // there.
    const QString current = m_screen->currentData().toString();
    m_screen->clear();
    // Row 0 carries no screen name and stands for the automatic choice.
    m_screen->addItem(QStringLiteral("Automatikus (második monitor)"), QString());
    int n = 1;
    for (const auto& screen : m_screens.screens()) {
        // The visible text looks like "1. HDMI-1 – 1920 × 1080", but the name alone is the data.
        // If two screens share a name, the lookup finds the first of them.
        m_screen->addItem(QStringLiteral("%1. %2 – %3 × %4")
                              .arg(n++)
                              .arg(screen.name)
                              .arg(screen.geometry.width())
                              .arg(screen.geometry.height()),
                          screen.name);
    }
    // findData answers -1 for a screen that has gone, and max turns that into the automatic row.
    m_screen->setCurrentIndex(std::max(0, m_screen->findData(current)));
}

// Moves the stored settings into the widgets, with a usable choice for each missing or unknown
// value. It expects build and reload_screens to have run.
void CustomerDisplaySettingsDialog::load()
{
    const QString screen_name = m_settings.text(key(QStringLiteral("screen_name"))).trimmed();
    const int screen_index = screen_name.isEmpty() ? 0 : m_screen->findData(screen_name);
    m_screen->setCurrentIndex(std::max(0, screen_index));
    for (const auto& [name, box] : m_checks)
        box->setChecked(customer_display_flag(m_settings, key(name), box->property("fallback").toBool()));

    const QString orientation = m_settings.text(key(QStringLiteral("orientation"))).trimmed();
    // A stored "portrait" or "landscape" decides by itself. With any other text the portrait_hint
    // flag is asked, which falls back to portrait. This dialog reads the hint but does not write
    // it.
    const bool portrait = orientation == QStringLiteral("portrait") ||
                          (orientation != QStringLiteral("landscape") &&
                           customer_display_flag(m_settings, key(QStringLiteral("portrait_hint")), true));
    m_orientation->setCurrentIndex(portrait ? 0 : 1);
    m_rotation->setCurrentIndex(std::max(0, m_rotation->findData(customer_display_rotation(m_settings))));
    const QString theme = m_settings.text(key(QStringLiteral("theme")), QStringLiteral("blue")).trimmed();
    m_theme->setCurrentIndex(std::max(0, m_theme->findData(theme)));
    // Supplies the fallback just for values that are no whole number; out-of-range numbers are
    // limited by the widget, so a font_scale of 200 becomes 150.
    const auto number = [this](const char* name, int fallback) {
        return whole(m_settings.value(key(QLatin1String(name)))).value_or(fallback);
    };
    m_font_scale->setValue(number("font_scale", 100));
    m_display_scale->setValue(number("display_scale", 100));
    m_max_items->setValue(number("max_items", 50));
    // Set by hand because a slider emits valueChanged only on a real change. Its range already put
    // it at 80, so a stored 80 would otherwise leave the label empty.
    m_font_label->setText(QStringLiteral("%1%").arg(m_font_scale->value()));
    m_display_label->setText(QStringLiteral("%1%").arg(m_display_scale->value()));
}

// Has to run once and after load. The signals carry an index, a state or a number, which
// live_change ignores, since it reads all widgets again.
void CustomerDisplaySettingsDialog::connect_preview()
{
    for (QComboBox* box : {m_screen, m_orientation, m_rotation, m_theme})
        connect(box, &QComboBox::currentIndexChanged, this, &CustomerDisplaySettingsDialog::live_change);
    for (const auto& [name, box] : m_checks)
        connect(box, &QCheckBox::toggled, this, &CustomerDisplaySettingsDialog::live_change);
    for (QSlider* slider : {m_font_scale, m_display_scale})
        connect(slider, &QSlider::valueChanged, this, &CustomerDisplaySettingsDialog::live_change);
    connect(m_max_items, &QSpinBox::valueChanged, this, &CustomerDisplaySettingsDialog::live_change);
}

// Looks a box up by its setting name without the prefix and returns null for an unknown name. The
// box still belongs to the dialog.
QCheckBox* CustomerDisplaySettingsDialog::check_box(const QString& name) const
{
    for (const auto& [key_name, box] : m_checks)
        if (key_name == name)
            return box;
    return nullptr;
}

// The complete state of the form under the names used in the store. It serves the snapshot, the
// preview and the final save alike, so a new widget has to be added here as well as in load and
// connect_preview.
QVariantMap CustomerDisplaySettingsDialog::current_values() const
{
    QVariantMap values;
    values.insert(QStringLiteral("screen_name"), m_screen->currentData().toString());
    values.insert(QStringLiteral("orientation"), m_orientation->currentData().toString());
    values.insert(QStringLiteral("rotation_offset"), m_rotation->currentData().toInt());
    values.insert(QStringLiteral("theme"), m_theme->currentData().toString());
    values.insert(QStringLiteral("font_scale"), m_font_scale->value());
    values.insert(QStringLiteral("display_scale"), m_display_scale->value());
    values.insert(QStringLiteral("max_items"), m_max_items->value());
    for (const auto& [name, box] : m_checks)
        values.insert(name, box->isChecked());
    return values;
}

// Preview and cancel both write through here with the same set of keys, so restoring the snapshot
// covers everything a preview may have changed. The sync follows once after the last key.
void CustomerDisplaySettingsDialog::write_values(const QVariantMap& values)
{
    for (auto it = values.begin(); it != values.end(); ++it)
        m_settings.set_value(key(it.key()), it.value());
    m_settings.sync();
}

// The values are written before the signal, so a receiver that reads the settings again finds the
// new ones. While a slider is dragged this runs for each step it reports.
void CustomerDisplaySettingsDialog::live_change()
{
    write_values(current_values());
    emit settings_saved();
}

// Writes even if nothing was touched, which stores the shown fallbacks explicitly. The signal goes
// out before accept closes the dialog.
void CustomerDisplaySettingsDialog::save()
{
    write_values(current_values());
    emit settings_saved();
    accept();
}

// Overrides QDialog's virtual method, so Escape and the window's close button restore the snapshot
// just like the cancel button. The signal lets the display return to the old values.
void CustomerDisplaySettingsDialog::reject()
{
    write_values(m_initial_values);
    emit settings_saved();
    // The class name is required here; a plain reject() would call this method again without end.
    QDialog::reject();
}

} // namespace vyx::gui::checkout
