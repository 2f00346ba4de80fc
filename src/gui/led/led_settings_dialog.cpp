/*
 * Lets the user edit the LED settings, see a preview and try things out on the controller. The
 * tabs are built from the loaded settings, and current_settings() reads the widgets back, so
 * previews, sending and saving work with edits not yet saved. Actions on the controller run
 * through run_sdk_action(), which gets the connection from sdk() and turns exceptions into
 * messages. The search for a controller is the exception: it runs in its own thread and answers by
 * signals. Closing goes through done(), which stops a running test and lets go of the search.
 */
#include "gui/led/led_settings_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSize>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "app/settings_store.h"
#include "gui/led/led_preview.h"
#include "gui/look/prompter.h"
#include "gui/look/theme.h"
#include "led/render_led_frame.h"

namespace vyx::gui::led
{

namespace
{

const char* GREEN = "color:#15803d;font-weight:700;";
const char* RED = "color:#b91c1c;font-weight:700;";
const char* AMBER = "color:#d97706;font-weight:700;";
const QString TITLE = QStringLiteral("LED kijelző");

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// The object name gives the widget a handle for lookup by findChild() or a style sheet; several
// callers pass an empty one.
QCheckBox* check_box(const QString& text, bool value, const char* name)
{
    auto* box = new QCheckBox(text);
    box->setChecked(value);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

QDoubleSpinBox* seconds_box(double minimum, double maximum, double value, const char* name, int decimals = 2)
{
    auto* box = new QDoubleSpinBox;
    // Range and decimals must be set before the value, because a spin box clamps and rounds what
    // it is given. With Qt's default upper limit of 99.99, a stored 600 seconds would become
    // 99.99.
    box->setRange(minimum, maximum);
    box->setDecimals(decimals);
    box->setSuffix(QStringLiteral(" mp"));
    box->setValue(value);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

QSpinBox* spin_box(int minimum, int maximum, int value, const char* name)
{
    auto* box = new QSpinBox;
    // The range comes first here too: Qt's default maximum of 99 would cut port 6101 down to 99. A
    // stored value outside the range is clamped to its nearer end.
    box->setRange(minimum, maximum);
    box->setValue(value);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

QLabel* note(const QString& text, const char* name = "")
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

QPushButton* button(const QString& text, const char* name)
{
    auto* b = new QPushButton(text);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

} // namespace

// The settings are loaded in the initialiser list because the tab builders called in the body fill
// their widgets from m_loaded. The tabs are added in a fixed order that save() relies on: it jumps
// to index 0 to show the connection fields.
LedSettingsDialog::LedSettingsDialog(app::SettingsStore& store, look::Prompter& prompter,
                                     vyx::led::HuiduControllerFactory factory, LedDiscoveryFunction discover,
                                     QWidget* parent)
    : QDialog(parent), m_store(store), m_prompter(prompter), m_factory(std::move(factory)),
      m_discover(std::move(discover)), m_loaded(vyx::led::LedSettings::load(store)),
      m_preview_frame(vyx::led::build_time_frame(127.21))
{
    setWindowTitle(QStringLiteral("LED kijelző beállítások és teszt"));
    setMinimumSize(720, 620);
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget;
    m_tabs->setObjectName(QStringLiteral("LedTabs"));
    layout->addWidget(m_tabs, 1);
    m_tabs->addTab(build_connection_tab(), QStringLiteral("Kapcsolat"));
    m_tabs->addTab(build_panels_tab(), QStringLiteral("Panelek"));
    m_tabs->addTab(build_display_tab(), QStringLiteral("Megjelenítés"));
    m_tabs->addTab(build_idle_tab(), QStringLiteral("Üresjárat"));
    m_tabs->addTab(build_protocol_tab(), QStringLiteral("Jegyzőkönyv"));
    m_tabs->addTab(build_test_tab(), QStringLiteral("Teszt"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Save)->setText(QStringLiteral("Mentés"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Mégse"));
    // Save leads to save() and not straight to accept(), so a bad address or a failed write can
    // keep the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &LedSettingsDialog::save);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Comes after the tabs are built, because it calls current_settings(), which reads widgets
    // from every tab but the last.
    refresh_dimensions();
    show_time_preview();
    look::apply_modern_dialog_style(this);
}

LedSettingsDialog::~LedSettingsDialog()
{
    // A search still blocked in a probe must not be destroyed while it runs.
    if (m_discovery) {
        LedDiscoveryThread* thread = m_discovery;
        thread->requestInterruption();
        if (!thread->wait(1000)) {
            // The thread is a child of the dialog, and Qt aborts the program when a running
            // QThread is destroyed. Cutting the signals and the parent link lets it outlive the
            // dialog; its own link from finished to deleteLater has the thread as receiver, so it
            // stays and frees the object.
            disconnect(thread, nullptr, this, nullptr);
            thread->setParent(nullptr);
        }
    }
}

QWidget* LedSettingsDialog::build_connection_tab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    m_enabled =
        check_box(QStringLiteral("A program vezérelje a LED kijelzőt"), m_loaded.enabled, "LedEnabled");
    form->addRow(m_enabled);
    m_controller = new QComboBox;
    m_controller->setObjectName(QStringLiteral("LedController"));
    m_controller->addItem(QStringLiteral("Huidu HD-E62 (LAN, Gen6)"), QStringLiteral("HD-E62"));
    // findData() gives -1 for a controller name that is not in the list; the first entry is chosen
    // then instead of an empty box.
    m_controller->setCurrentIndex(std::max(0, m_controller->findData(qs(m_loaded.controller))));
    form->addRow(QStringLiteral("Vezérlőkártya:"), m_controller);
    m_host = new QLineEdit(qs(m_loaded.host));
    m_host->setObjectName(QStringLiteral("LedHost"));
    // Just a hint inside the empty field: it is not used as a value, and validate_target() still
    // refuses an empty host.
    m_host->setPlaceholderText(QString::fromLatin1(vyx::led::LedSettings::DEFAULT_HOST));
    form->addRow(QStringLiteral("IP-cím:"), m_host);
    m_port = spin_box(1, 65535, m_loaded.port, "LedPort");
    form->addRow(QStringLiteral("TCP-port:"), m_port);
    layout->addLayout(form);

    layout->addWidget(
        note(QStringLiteral("A valós idejű kijelzéshez HD-E62 vezérlő és legalább V4.16 firmware "
                            "szükséges. Az alapértelmezett Huidu-port: 6101.")));
    // Looked up for information only. A missing library changes the text shown here but disables
    // nothing in the dialog.
    const auto library = vyx::led::find_huidu_sdk();
    layout->addWidget(
        note(library ? QStringLiteral("Gen6 SDK: ") + QString::fromStdU16String(library->u16string())
                     : QStringLiteral("Gen6 SDK: nem található (HDSDK.dll)"),
             "LedLibrary"));
    // Filled by the connection test and by the search, while results of the other controller
    // actions go to the label on the test tab.
    m_connection_status = note(QStringLiteral("Kapcsolat még nincs ellenőrizve."), "LedConnectionStatus");
    layout->addWidget(m_connection_status);
    auto* row = new QHBoxLayout;
    m_search_button = button(QStringLiteral("Kijelző keresése"), "LedSearchButton");
    auto* test = button(QStringLiteral("Kapcsolat tesztelése"), "LedTestConnectionButton");
    connect(m_search_button, &QPushButton::clicked, this, &LedSettingsDialog::search_display);
    connect(test, &QPushButton::clicked, this, &LedSettingsDialog::test_connection);
    row->addWidget(m_search_button);
    row->addWidget(test);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);
    return page;
}

QWidget* LedSettingsDialog::build_panels_tab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    m_panel_type = new QComboBox;
    // The panel's pixel size travels as the entry's data, and current_settings() reads it from
    // there; a new panel type needs its own QSize, as the text is never parsed.
    m_panel_type->addItem(QStringLiteral("P10 piros, 32×16 pixel, 320×160 mm, 1/4 scan, HUB12"),
                          QSize(32, 16));
    form->addRow(QStringLiteral("Panel típusa:"), m_panel_type);
    m_panels_x = spin_box(1, 64, m_loaded.panels_x, "LedPanelsX");
    form->addRow(QStringLiteral("Panelek egymás mellett:"), m_panels_x);
    m_panels_y = spin_box(1, 8, m_loaded.panels_y, "LedPanelsY");
    form->addRow(QStringLiteral("Panelsorok egymás alatt:"), m_panels_y);
    layout->addLayout(form);
    m_dimensions = note({}, "LedDimensions");
    layout->addWidget(m_dimensions);
    layout->addWidget(
        note(QStringLiteral("A panelbeállítás a teljes kijelző fizikai elrendezése. A HUB12 kábelezés "
                            "sorrendjét és a 1/4 scan típust "
                            "először a Huidu HDPlayer programban kell a vezérlőkártyára menteni.")));
    layout->addStretch(1);
    // Connected after the spin boxes got their values and not before: the slot reads widgets of
    // tabs that do not exist yet at this point.
    connect(m_panels_x, &QSpinBox::valueChanged, this, &LedSettingsDialog::refresh_dimensions);
    connect(m_panels_y, &QSpinBox::valueChanged, this, &LedSettingsDialog::refresh_dimensions);
    return page;
}

QWidget* LedSettingsDialog::build_display_tab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    m_refresh_ms = spin_box(50, 2000, m_loaded.refresh_ms, "LedRefresh");
    // The suffix is display only; value() still returns plain milliseconds.
    m_refresh_ms->setSuffix(QStringLiteral(" ms"));
    m_refresh_ms->setSingleStep(50);
    form->addRow(QStringLiteral("Képfrissítés:"), m_refresh_ms);
    m_switch_seconds = seconds_box(0.25, 30.0, m_loaded.switch_seconds, "LedSwitchSeconds");
    form->addRow(QStringLiteral("Idő / eredmény váltása:"), m_switch_seconds);
    // Zero is accepted here, unlike for the switching time above, which starts at 0.25 seconds.
    m_result_window_seconds = seconds_box(0.0, 600.0, m_loaded.result_window_seconds, "LedResultWindow", 1);
    form->addRow(QStringLiteral("Eredmény kijelzési ideje:"), m_result_window_seconds);
    auto* brightness_row = new QHBoxLayout;
    m_brightness = new QSlider(Qt::Horizontal);
    m_brightness->setObjectName(QStringLiteral("LedBrightness"));
    m_brightness->setRange(1, 100);
    m_brightness->setValue(m_loaded.brightness);
    auto* brightness_label = new QLabel(QStringLiteral("%1%").arg(m_brightness->value()));
    // The label is the context object of the connection, so the lambda is disconnected when the
    // label is destroyed and can never write to a dead pointer.
    connect(m_brightness, &QSlider::valueChanged, brightness_label,
            [brightness_label](int value) { brightness_label->setText(QStringLiteral("%1%").arg(value)); });
    brightness_row->addWidget(m_brightness, 1);
    brightness_row->addWidget(brightness_label);
    form->addRow(QStringLiteral("Fényerő:"), brightness_row);
    layout->addLayout(form);
    auto* send = button(QStringLiteral("Fényerő elküldése most"), "LedSendBrightness");
    // Sends the slider's value at once and apart from saving: cancelling the dialog afterwards
    // does not take back what the controller was told.
    connect(send, &QPushButton::clicked, this, &LedSettingsDialog::send_brightness);
    layout->addWidget(send, 0, Qt::AlignLeft);
    layout->addWidget(note(QStringLiteral(
        "Verseny közben az idő középre igazítva jelenik meg. A cél után az idő és a balra igazított „HP:” / "
        "jobbra igazított hibapont váltakozik. Új lovas indításakor ismét az aktuális idő látható.")));
    layout->addStretch(1);
    return page;
}

// Covers what is shown while no protocol is open. The boxes are independent: turning off the
// cycling or the custom text does not grey out the fields that belong to it, and their values are
// saved all the same.
QWidget* LedSettingsDialog::build_idle_tab()
{
    const auto& s = m_loaded;
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* idle = new QGroupBox(QStringLiteral("Kijelzés, amikor nincs megnyitva jegyzőkönyv"));
    auto* idle_form = new QFormLayout(idle);
    m_idle_show_title = check_box(QStringLiteral("VYX Kavro Manager alapfelirat"), s.idle_show_title, "");
    m_idle_show_next_start =
        check_box(QStringLiteral("Következő versenyszám kezdési ideje"), s.idle_show_next_start, "");
    m_idle_show_next_countdown = check_box(QStringLiteral("Visszaszámlálás a következő versenyszámig"),
                                           s.idle_show_next_countdown, "");
    m_idle_show_clock = check_box(QStringLiteral("Aktuális pontos idő"), s.idle_show_clock, "");
    m_idle_cycle_enabled =
        check_box(QStringLiteral("A bekapcsolt tartalmak váltakozzanak"), s.idle_cycle_enabled, "");
    m_idle_switch_seconds = seconds_box(0.0, 120.0, s.idle_switch_seconds, "");
    // The order in this list is the order of the rows on the page.
    for (QCheckBox* box : {m_idle_show_title, m_idle_show_next_start, m_idle_show_next_countdown,
                           m_idle_show_clock, m_idle_cycle_enabled})
        idle_form->addRow(box);
    idle_form->addRow(QStringLiteral("Váltás gyakorisága:"), m_idle_switch_seconds);
    layout->addWidget(idle);

    auto* custom = new QGroupBox(QStringLiteral("Egyedi szöveg"));
    auto* custom_form = new QFormLayout(custom);
    m_custom_text_enabled =
        check_box(QStringLiteral("Egyedi szöveg megjelenítése"), s.custom_text_enabled, "");
    m_custom_text = new QLineEdit(qs(s.custom_text));
    m_custom_text->setPlaceholderText(QStringLiteral("Például: Eredményhirdetés 16:30-kor"));
    m_custom_text_scroll = check_box(QStringLiteral("Futó szöveg, ha nem fér ki"), s.custom_text_scroll, "");
    custom_form->addRow(m_custom_text_enabled);
    custom_form->addRow(QStringLiteral("Szöveg:"), m_custom_text);
    custom_form->addRow(m_custom_text_scroll);
    layout->addWidget(custom);
    layout->addWidget(
        note(QStringLiteral("A program a bekapcsolt elemeket váltogatja. Kikapcsolt váltakozásnál az "
                            "első elérhető tartalom marad a kijelzőn.")));
    layout->addStretch(1);
    return page;
}

QWidget* LedSettingsDialog::build_protocol_tab()
{
    const auto& s = m_loaded;
    // The three groups together are taller than the dialog's minimum size, hence the scroll area.
    // With the widget resizable, the content follows the width of the tab and need only be
    // scrolled when it does not fit.
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("LedProtocolScroll"));
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("LedProtocolContent"));
    auto* layout = new QVBoxLayout(content);

    auto* timing = new QGroupBox(QStringLiteral("Időmérés közben"));
    auto* timing_form = new QFormLayout(timing);
    m_show_rider_name = check_box(QStringLiteral("Aktuális lovas neve"), s.show_rider_name, "");
    m_show_start_order = check_box(QStringLiteral("Induló sorszáma"), s.show_start_order, "");
    m_show_countdown = check_box(QStringLiteral("45 mp-es visszaszámlálás"), s.show_countdown, "");
    m_show_running_time = check_box(QStringLiteral("Futó pályaidő"), s.show_running_time, "");
    // This tooltip explains what the box alone does not tell: with the running time off, the
    // rider's name or start number stays on the display.
    m_show_running_time->setToolTip(
        QStringLiteral("Kikapcsolva futás közben a lovas neve vagy az induló sorszáma marad a kijelzőn."));
    m_show_progressive_score =
        check_box(QStringLiteral("Pontgyűjtő aktuális összpontja"), s.show_progressive_score, "");
    m_progressive_overlay_seconds = seconds_box(0.0, 30.0, s.progressive_overlay_seconds, "");
    for (QCheckBox* box : {m_show_rider_name, m_show_start_order, m_show_countdown, m_show_running_time,
                           m_show_progressive_score})
        timing_form->addRow(box);
    timing_form->addRow(QStringLiteral("Összpont felvillanási ideje:"), m_progressive_overlay_seconds);
    layout->addWidget(timing);

    auto* results = new QGroupBox(QStringLiteral("Időmérés utáni eredmények"));
    auto* results_form = new QFormLayout(results);
    m_show_result_time = check_box(QStringLiteral("Idő"), s.show_result_time, "");
    m_show_faults = check_box(QStringLiteral("Hibapont"), s.show_faults, "");
    m_show_place = check_box(QStringLiteral("Helyezés"), s.show_place, "");
    m_show_ideal_delta = check_box(QStringLiteral("Ideális idő eltérése"), s.show_ideal_delta, "");
    m_show_style_score = check_box(QStringLiteral("Összes stílus pont"), s.show_style_score, "");
    m_show_table_c_penalty =
        check_box(QStringLiteral("C szabály szerinti büntetés"), s.show_table_c_penalty, "");
    m_blink_first_place =
        check_box(QStringLiteral("Az aktuális lovas első helyezése villogjon"), s.blink_first_place, "");
    m_initial_result_seconds = seconds_box(0.0, 60.0, s.initial_result_seconds, "");
    for (QCheckBox* box : {m_show_result_time, m_show_faults, m_show_place, m_show_ideal_delta,
                           m_show_style_score, m_show_table_c_penalty, m_blink_first_place})
        results_form->addRow(box);
    results_form->addRow(QStringLiteral("Megállított idő első kijelzése:"), m_initial_result_seconds);
    layout->addWidget(results);

    auto* final_group = new QGroupBox(QStringLiteral("Versenyszám végi automatikus kijelzés"));
    auto* final_form = new QFormLayout(final_group);
    m_final_showcase_enabled =
        check_box(QStringLiteral("Helyezettek futó szövege"), s.final_showcase_enabled, "");
    m_show_jump_off_course = check_box(QStringLiteral("Összevetés pályája"), s.show_jump_off_course, "");
    m_show_jump_off_riders =
        check_box(QStringLiteral("Összevetés lovasai (futó szöveg)"), s.show_jump_off_riders, "");
    m_final_showcase_delay_seconds = seconds_box(0.0, 3600.0, s.final_showcase_delay_seconds, "");
    m_final_showcase_blank_seconds = seconds_box(0.0, 300.0, s.final_showcase_blank_seconds, "");
    // Despite the name, the count is free between 1 and 20.
    m_top_six_count = spin_box(1, 20, s.top_six_count, "");
    for (QCheckBox* box : {m_final_showcase_enabled, m_show_jump_off_course, m_show_jump_off_riders})
        final_form->addRow(box);
    final_form->addRow(QStringLiteral("Eredmények mutatása előtte:"), m_final_showcase_delay_seconds);
    final_form->addRow(QStringLiteral("Sötét szünet:"), m_final_showcase_blank_seconds);
    final_form->addRow(QStringLiteral("Kijelzett helyezettek:"), m_top_six_count);
    layout->addWidget(final_group);
    layout->addStretch(1);
    // Set once the content has its layout and groups; Qt requires the layout to be in place before
    // setWidget(), or the content would not show. The scroll area takes ownership of it.
    scroll->setWidget(content);
    return scroll;
}

// Builds the preview, the sample values behind it and the buttons that address the controller. The
// sample values are not part of the settings: current_settings() leaves them out, so they are lost
// on closing.
QWidget* LedSettingsDialog::build_test_tab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    // From here on m_preview is set, which is what refresh_dimensions() checks before it redraws.
    m_preview = new LedPreview;
    m_preview->setObjectName(QStringLiteral("LedPreview"));
    layout->addWidget(m_preview, 1);

    auto* data = new QGroupBox(QStringLiteral("Tesztadatok"));
    auto* data_form = new QFormLayout(data);
    m_test_time = new QDoubleSpinBox;
    // Negative times are allowed, so their look can be tried too. The range has to precede the
    // value, as 127.21 is above the default maximum.
    m_test_time->setRange(-9999.99, 9999.99);
    m_test_time->setDecimals(2);
    m_test_time->setValue(127.21);
    m_test_time->setObjectName(QStringLiteral("LedTestTime"));
    m_test_faults = new QDoubleSpinBox;
    m_test_faults->setRange(0, 9999);
    m_test_faults->setDecimals(2);
    m_test_faults->setValue(8);
    m_test_faults->setObjectName(QStringLiteral("LedTestFaults"));
    m_test_order = spin_box(1, 9999, 23, "LedTestOrder");
    data_form->addRow(QStringLiteral("Idő:"), m_test_time);
    data_form->addRow(QStringLiteral("Hibapont:"), m_test_faults);
    data_form->addRow(QStringLiteral("Induló sorszáma:"), m_test_order);
    layout->addWidget(data);
    // Connected after the values are set, so building the tab triggers no preview. Later, editing
    // one of the three fields also switches the preview to that kind of frame: changing the faults
    // replaces a time on show with the faults.
    connect(m_test_time, &QDoubleSpinBox::valueChanged, this, &LedSettingsDialog::show_time_preview);
    connect(m_test_faults, &QDoubleSpinBox::valueChanged, this, &LedSettingsDialog::show_faults_preview);
    connect(m_test_order, &QSpinBox::valueChanged, this, &LedSettingsDialog::show_order_preview);

    auto* previews = new QHBoxLayout;
    // A table of caption, object name and slot keeps the four buttons uniform. The captions hold
    // accented letters, so they are decoded as UTF-8, while the names are plain Latin-1.
    struct Action
    {
        const char* text;
        const char* name;
        void (LedSettingsDialog::*slot)();
    };
    for (const Action& a : {Action{"Idő próba", "LedTimePreview", &LedSettingsDialog::show_time_preview},
                            Action{"HP próba", "LedFaultsPreview", &LedSettingsDialog::show_faults_preview},
                            Action{"Induló próba", "LedOrderPreview", &LedSettingsDialog::show_order_preview},
                            Action{"Előnézet küldése", "LedSendPreview", &LedSettingsDialog::send_preview}}) {
        auto* b = button(QString::fromUtf8(a.text), a.name);
        connect(b, &QPushButton::clicked, this, a.slot);
        previews->addWidget(b);
    }
    layout->addLayout(previews);

    auto* grid = new QGridLayout;
    // The style number serves twice: it is handed to the controller's screen test and it ends the
    // button's object name, as in LedHardwareTest5. Row and column place the button in a two by
    // two grid, above the stop button that spans both columns.
    struct Pattern
    {
        const char* text;
        int style;
        int row, column;
    };
    for (const Pattern& p :
         {Pattern{"Minden LED világít", 0, 0, 0}, Pattern{"Függőleges vonalteszt", 5, 0, 1},
          Pattern{"Vízszintes vonalteszt", 4, 1, 0}, Pattern{"Átlós vonalteszt", 6, 1, 1}}) {
        auto* b = button(QString::fromUtf8(p.text), "");
        b->setObjectName(QStringLiteral("LedHardwareTest%1").arg(p.style));
        // Copied out of the loop variable, since the lambda runs long after the table entry is
        // gone.
        const int style = p.style;
        connect(b, &QPushButton::clicked, this, [this, style] { send_hardware_test(style); });
        grid->addWidget(b, p.row, p.column);
    }
    auto* stop = button(QStringLiteral("Teszt leállítása és kijelző törlése"), "LedStopAndClear");
    connect(stop, &QPushButton::clicked, this, &LedSettingsDialog::stop_and_clear);
    grid->addWidget(stop, 2, 0, 1, 2);
    layout->addLayout(grid);
    m_test_status = note(QStringLiteral("A hardverteszt még nem futott."), "LedTestStatus");
    layout->addWidget(m_test_status);
    return page;
}

// Collects the state of the widgets into a new settings record without touching m_loaded or the
// store. It may be called only when all tabs except the test tab are built. A setting added to a
// tab must be added here as well, or its edits are neither previewed nor saved.
vyx::led::LedSettings LedSettingsDialog::current_settings() const
{
    vyx::led::LedSettings s;
    s.enabled = m_enabled->isChecked();
    s.controller = m_controller->currentData().toString().toStdString();
    // Trimmed in the same way as in validate_target(), so the host that is saved is the one that
    // was checked.
    s.host = m_host->text().trimmed().toStdString();
    s.port = m_port->value();
    const QSize panel = m_panel_type->currentData().toSize();
    s.panel_width = panel.width();
    s.panel_height = panel.height();
    s.panels_x = m_panels_x->value();
    s.panels_y = m_panels_y->value();
    s.refresh_ms = m_refresh_ms->value();
    s.brightness = m_brightness->value();
    s.switch_seconds = m_switch_seconds->value();
    s.result_window_seconds = m_result_window_seconds->value();
    s.show_start_order = m_show_start_order->isChecked();
    s.idle_show_title = m_idle_show_title->isChecked();
    s.idle_show_next_start = m_idle_show_next_start->isChecked();
    s.idle_show_next_countdown = m_idle_show_next_countdown->isChecked();
    s.idle_show_clock = m_idle_show_clock->isChecked();
    s.idle_cycle_enabled = m_idle_cycle_enabled->isChecked();
    s.idle_switch_seconds = m_idle_switch_seconds->value();
    s.custom_text_enabled = m_custom_text_enabled->isChecked();
    s.custom_text = m_custom_text->text().trimmed().toStdString();
    s.custom_text_scroll = m_custom_text_scroll->isChecked();
    s.show_rider_name = m_show_rider_name->isChecked();
    s.show_countdown = m_show_countdown->isChecked();
    s.show_running_time = m_show_running_time->isChecked();
    s.show_result_time = m_show_result_time->isChecked();
    s.show_faults = m_show_faults->isChecked();
    s.show_place = m_show_place->isChecked();
    s.show_ideal_delta = m_show_ideal_delta->isChecked();
    s.show_style_score = m_show_style_score->isChecked();
    s.show_progressive_score = m_show_progressive_score->isChecked();
    s.show_table_c_penalty = m_show_table_c_penalty->isChecked();
    s.blink_first_place = m_blink_first_place->isChecked();
    s.initial_result_seconds = m_initial_result_seconds->value();
    s.progressive_overlay_seconds = m_progressive_overlay_seconds->value();
    s.final_showcase_enabled = m_final_showcase_enabled->isChecked();
    s.show_jump_off_course = m_show_jump_off_course->isChecked();
    s.show_jump_off_riders = m_show_jump_off_riders->isChecked();
    s.final_showcase_delay_seconds = m_final_showcase_delay_seconds->value();
    s.final_showcase_blank_seconds = m_final_showcase_blank_seconds->value();
    s.top_six_count = m_top_six_count->value();
    return s;
}

// Runs whenever a panel count changes. The frame last shown is rendered again for the new size, so
// the preview keeps its content while the board grows or shrinks.
void LedSettingsDialog::refresh_dimensions()
{
    const auto s = current_settings();
    m_dimensions->setText(QStringLiteral("Összesen %1 panel • %2×%3 pixel • %4×%5 mm")
                              .arg(s.panel_count())
                              .arg(s.width())
                              .arg(s.height())
                              .arg(s.physical_width_mm())
                              .arg(s.physical_height_mm()));
    // The preview may not exist yet if this is called before the test tab is built.
    if (m_preview)
        update_preview(m_preview_frame);
}

void LedSettingsDialog::update_preview(const vyx::led::LedFrame& frame)
{
    // Remembered for two later users: refresh_dimensions() redraws it in a new size, and
    // send_preview() sends it. The argument may be m_preview_frame itself, in which case this
    // assignment changes nothing.
    m_preview_frame = frame;
    const auto s = current_settings();
    m_preview->set_bitmap(vyx::led::render_led_frame(frame, s.width(), s.height(), false), s.panels_x,
                          s.panels_y);
}

void LedSettingsDialog::show_time_preview()
{
    // Falls back to the constructor's starting value while the time field does not exist.
    update_preview(vyx::led::build_time_frame(m_test_time ? m_test_time->value() : 127.21, std::nullopt, 2));
}

void LedSettingsDialog::show_faults_preview()
{
    vyx::led::LedFrame frame;
    frame.kind = vyx::led::LedFrameKind::FAULTS;
    frame.faults = m_test_faults->value();
    update_preview(frame);
}

void LedSettingsDialog::show_order_preview()
{
    vyx::led::LedFrame frame;
    frame.kind = vyx::led::LedFrameKind::START_ORDER;
    frame.start_order = m_test_order->value();
    // The preview is a still picture, so a fixed point of the scrolling stands in for the
    // movement.
    frame.scroll_progress = 0.5;
    update_preview(frame);
}

// Returns host and port or throws with a message meant for the user; run_sdk_action() and save()
// show it. Spaces around the host are dropped, so " led-wall " passes as "led-wall", but "led
// wall" is refused. The port needs no check, since its spin box keeps it between 1 and 65535.
std::pair<std::string, int> LedSettingsDialog::validate_target() const
{
    const QString host = m_host->text().trimmed();
    if (host.isEmpty())
        throw LedTargetError("Add meg a vezérlőkártya IP-címét.");
    // Qt reads some spaced texts as addresses; a controller's address never holds white space.
    if (std::any_of(host.begin(), host.end(), [](QChar c) { return c.isSpace(); }))
        throw LedTargetError("Az IP-cím vagy hálózati név hibás.");
    return {host.toStdString(), m_port->value()};
}

// Creates the controller on first use and keeps it as long as host and port stay the same;
// changing the port from 6101 to 6102 makes a new one. The reference is valid only until the
// target changes or a search finds a controller, so callers should use it at once and not store
// it.
vyx::led::HuiduController& LedSettingsDialog::sdk()
{
    const auto target = validate_target();
    if (!m_sdk || m_sdk_target != target) {
        // Both members are emptied before the factory runs. If it throws, no old controller is
        // left paired with a target, and the next call tries again. The old controller is also
        // gone before its successor is created.
        m_sdk.reset();
        m_sdk_target.reset();
        m_sdk = m_factory(target.first, target.second);
        m_sdk_target = target;
    }
    return *m_sdk;
}

// Runs one action on the controller and reports the outcome on the test tab, with a message box
// added on failure. The action runs on the GUI thread and has finished when this returns, so it
// may capture locals of the caller by reference, but the window does not react meanwhile; hence
// the wait cursor.
bool LedSettingsDialog::run_sdk_action(const QString& description,
                                       const std::function<void(vyx::led::HuiduController&)>& action)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::optional<QString> failure;
    try {
        // sdk() is called inside the try block, so a refused address or a failed creation is
        // reported like a failure of the action itself.
        action(sdk());
    } catch (const std::exception& e) {
        // SDK failures, file errors and a bad address alike.
        failure = QString::fromUtf8(e.what());
    }
    // The failure is stored first and shown only after this line; otherwise the message box would
    // open under the wait cursor.
    QApplication::restoreOverrideCursor();
    if (failure) {
        const QString text = description + QStringLiteral(" sikertelen: ") + *failure;
        m_test_status->setText(text);
        m_prompter.warning(this, TITLE, text);
        return false;
    }
    m_test_status->setText(description + QStringLiteral(": rendben."));
    return true;
}

void LedSettingsDialog::set_connection_status(const QString& text, const char* style)
{
    m_connection_status->setText(text);
    m_connection_status->setStyleSheet(QString::fromLatin1(style));
}

void LedSettingsDialog::test_connection()
{
    if (run_sdk_action(QStringLiteral("Kapcsolatellenőrzés"), [](auto& sdk) { sdk.is_online(); }))
        set_connection_status(QStringLiteral("● A Huidu vezérlőkártya elérhető és válaszol."), GREEN);
    else
        set_connection_status(QStringLiteral("● A vezérlőkártya nem érhető el vagy nem válaszol."), RED);
}

// Starts the search and returns immediately. The host field is passed on as the preferred address
// without validation, as finding a usable address is the point, and it may be empty.
void LedSettingsDialog::search_display()
{
    // One search at a time: m_discovery stays set until on_search_finished() clears it.
    if (m_discovery)
        return;
    m_search_button->setEnabled(false);
    m_search_button->setText(QStringLiteral("Keresés folyamatban…"));
    set_connection_status(QStringLiteral("A kijelző keresése az aktív helyi hálózatokon…"), AMBER);
    auto* thread = new LedDiscoveryThread(m_host->text().trimmed(), m_port->value(), m_discover, this);
    m_discovery = thread;
    // The signals are emitted in the worker thread, but the dialog lives in the GUI thread, so Qt
    // queues them and the slots may touch widgets freely.
    connect(thread, &LedDiscoveryThread::found, this, &LedSettingsDialog::on_found);
    connect(thread, &LedDiscoveryThread::not_found, this, &LedSettingsDialog::on_not_found);
    // Connected before deleteLater so that m_discovery is cleared before the thread object is
    // deleted; queued calls arrive in this order.
    connect(thread, &QThread::finished, this, &LedSettingsDialog::on_search_finished);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

// Puts the address into the host field only; it reaches the store when the user saves. The current
// controller is dropped even if the address is unchanged, so the next action starts with a fresh
// one.
void LedSettingsDialog::on_found(const QString& address)
{
    m_host->setText(address);
    m_sdk.reset();
    m_sdk_target.reset();
    set_connection_status(
        QStringLiteral("● A Huidu kijelző megtalálva: %1. Mentés után ezt az IP-címet használja a program.")
            .arg(address),
        GREEN);
}

void LedSettingsDialog::on_not_found()
{
    set_connection_status(
        QStringLiteral("● Nem található válaszoló Huidu kijelző az aktív helyi hálózatokon."), RED);
}

// Follows every search that ends on its own, after its result slot if there was one, since an
// interrupted search emits neither result. done() calls it directly once it has cut the signals.
void LedSettingsDialog::on_search_finished()
{
    m_discovery = nullptr;
    m_search_button->setEnabled(true);
    m_search_button->setText(QStringLiteral("Kijelző keresése"));
}

void LedSettingsDialog::send_preview()
{
    const auto s = current_settings();
    // Rendered anew with the same frame, size and flag as in update_preview(), so the controller
    // gets the picture that is on the screen.
    const auto bitmap = vyx::led::render_led_frame(m_preview_frame, s.width(), s.height(), false);
    run_sdk_action(QStringLiteral("Előnézet elküldése"), [this, &bitmap](auto& sdk) {
        // A private folder: no fixed name in the shared temporary folder that another user could plant.
        if (!m_preview_folder || !m_preview_folder->isValid())
            m_preview_folder =
                std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vyx-led-XXXXXX"));
        // Thrown inside the action, so a folder that could not be created reaches the user as a
        // failed send with the system's reason.
        if (!m_preview_folder->isValid())
            throw std::runtime_error(m_preview_folder->errorString().toStdString());
        sdk.send_bitmap(bitmap, std::filesystem::path(m_preview_folder->path().toStdU16String()) /
                                    "vyx-led-preview.bmp");
    });
}

void LedSettingsDialog::send_hardware_test(int style)
{
    // The flag is raised only when the controller took the command; done() uses it to decide
    // whether there is a test to stop.
    if (run_sdk_action(QStringLiteral("Hardveres LED-teszt"), [style](auto& sdk) { sdk.test_screen(style); }))
        m_test_showing = true;
}

void LedSettingsDialog::stop_and_clear()
{
    // Two commands in one action: if either throws, the flag stays raised and done() tries once
    // more to stop the test.
    if (run_sdk_action(QStringLiteral("Teszt leállítása"), [](auto& sdk) {
            sdk.stop_test();
            sdk.clear_screen();
        }))
        m_test_showing = false;
}

void LedSettingsDialog::send_brightness()
{
    const int value = m_brightness->value();
    run_sdk_action(QStringLiteral("Fényerő beállítása"), [value](auto& sdk) { sdk.set_brightness(value); });
}

// Checks the address, writes the settings and closes, in that order. Either failure leaves the
// dialog open with all entries intact. The address is checked even if the display is switched off.
void LedSettingsDialog::save()
{
    try {
        validate_target();
    } catch (const LedTargetError& e) {
        m_prompter.warning(this, TITLE, QString::fromUtf8(e.what()));
        // Brings the connection tab forward, where the host field to be corrected is.
        m_tabs->setCurrentIndex(0);
        return;
    }
    if (!current_settings().save(m_store)) {
        m_prompter.warning(this, TITLE,
                           QStringLiteral("A beállítások nem menthetők: a beállítási fájl nem írható (%1).")
                               .arg(m_store.file_name()));
        return;
    }
    accept();
}

// QDialog leads both accept() and reject() through here, so saving, cancelling and the Escape key
// get the same cleanup.
void LedSettingsDialog::done(int result)
{
    if (m_test_showing && m_sdk) {
        try {
            // Uses the existing controller directly and not sdk(), which would check the address
            // again and might create a new connection during closing.
            m_sdk->stop_test();
        } catch (const std::exception&) {
            // Closing must not fail on the controller.
        }
        // Lowered even if stopping failed, so closing does not attempt it twice.
        m_test_showing = false;
    }
    if (m_discovery) {
        LedDiscoveryThread* thread = m_discovery;
        thread->requestInterruption();
        // Closing waits for a second at most. If the thread ends in that time, its queued finished
        // signal does the usual tidying.
        if (!thread->wait(1000)) {
            // Still blocked in a probe: let it finish on its own, unseen, and dispose of itself.
            disconnect(thread, nullptr, this, nullptr);
            thread->setParent(nullptr);
            m_discovery = nullptr;
            // The signals were cut above, so the button is restored by hand; otherwise it would
            // stay disabled if the dialog were shown again.
            on_search_finished();
        }
    }
    // Last, because the base class hides the dialog and emits its result signals; whoever listens
    // finds the test and the search already dealt with.
    QDialog::done(result);
}

} // namespace vyx::gui::led
