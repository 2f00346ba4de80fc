/*
 * Draws a strip with the timer buttons, the mode switch, a countdown label and one summary button
 * per photocell gate, and keeps arming, roles and jump numbers in hidden controls that serve as
 * the state itself. A gate's status JSON is stored, decoded by read_gate_status and drawn by
 * update_gate_status; refresh_gate replays the stored status through the same path after a change
 * of arming, role or monitoring. Changes of mode, role and automation values go to the settings
 * first and are then announced by signals, while the timer buttons only emit requests. The
 * controls must be built, then loaded, and only then connected.
 */
#include "gui/screens/photocell_panel.h"

#include <algorithm>
#include <cmath>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/settings_store.h"
#include "gui/screens/compact_combo_box.h"
#include "gui/screens/photocell_indicator.h"
#include "gui/screens/photocell_roles.h"
#include "gui/screens/photocell_settings_dialog.h"
#include "hardware/gate_figures.h"

namespace vyx::gui::screens
{

namespace
{

// Names under which the values persist; renaming one makes load_settings fall back to its default
// for existing users.
const char* const KEY_MODE = "photocell/mode";
const char* const KEY_START_ON_BELL = "photocell/start_on_bell";
const char* const KEY_SPLIT_AFTER = "photocell/split_after_jump";
const char* const KEY_SPLIT_ARM = "photocell/split_arm_before";
const char* const KEY_FINISH_AFTER = "photocell/finish_after_jump";
const char* const KEY_FINISH_ARM = "photocell/finish_arm_before";
const char* const KEY_BATTERY_FACTOR = "photocell/battery_voltage_factor";
// Dynamic property on a summary button that remembers which lamp its icon shows, so that
// update_gate_status can tell whether the icon has to change.
const char* const INDICATOR_PROPERTY = "photocellIndicator";

const QString INITIAL_LAYOUT_TEXT = QStringLiteral("Jegyzőkönyv alapján: még nincs megadott ugrásszám.");

// The selectors match the object names given in the constructor and build_row, so renaming a
// widget there silently drops its rules here.
const QString PANEL_STYLESHEET = QStringLiteral(R"(
QFrame#PhotocellPanel { background: #ffffff; border: 1px solid #e2e5e9; border-radius: 11px; }
QFrame#PhotocellPanel QFrame { border: none; }
QComboBox#PhotocellModeCombo { min-height: 16px; max-height: 16px; padding: 0 5px; margin: 0; border-radius: 5px; }
QComboBox#PhotocellModeCombo::drop-down { width: 18px; border: none; }
QFrame#PhotocellPanel QPushButton { padding: 2px 8px; border-radius: 6px; }
QPushButton#BellButton { background: #2563eb; border: 1px solid #2563eb; color: #ffffff; font-weight: 650; }
QPushButton#BellButton:hover { background: #1d4ed8; }
QPushButton#PhotocellStart { background: #ffffff; color: #166534; font-weight: 650; border: 1px solid #86efac; }
QPushButton#PhotocellStop { background: #ffffff; color: #b91c1c; font-weight: 650; border: 1px solid #fca5a5; }
QPushButton#PhotocellReset, QPushButton#PhotocellSettings { background: transparent; border: none; color: #4b5563; }
QLabel#PhotocellCountdown { background: #eff6ff; color: #1d4ed8; border: 1px solid #bfdbfe; font-weight: 700;
    border-radius: 10px; padding: 4px 9px; }
QToolButton#GateSummary { background: #ffffff; color: #374151; border: 1px solid #d1d5db; border-radius: 7px;
    padding: 6px 9px; font-size: 11px; font-family: "Consolas", "Cascadia Mono", monospace; text-align: left; }
QToolButton#GateSummary:checked { background: #eff6ff; color: #1d4ed8; border: 1px solid #93c5fd; }
)");

// Gates count from 1 and the sequence from 0: gate 1 takes entry 0. Numbers outside 1 to
// PHOTOCELL_GATE_COUNT are clamped to the nearest gate, which keeps the index in range.
QString default_role(int gate)
{
    return QLatin1String(ROLE_SEQUENCE[std::clamp(gate, 1, PHOTOCELL_GATE_COUNT) - 1]);
}

// A status key read as a flag: a true boolean or a non-zero number.
bool flag_of(const nlohmann::json& status, const char* key)
{
    if (!status.is_object()) {
        return false;
    }
    const auto found = status.find(key);
    if (found == status.end()) {
        return false;
    }
    if (found->is_boolean()) {
        return found->get<bool>();
    }
    if (found->is_number()) {
        return found->get<double>() != 0.0;
    }
    // Text counts as set only when it is exactly "true" or "1"; "TRUE", "yes" and the empty string
    // all read as false.
    if (found->is_string()) {
        const std::string text = found->get<std::string>();
        return text == "true" || text == "1";
    }
    return false;
}

// A status key as a finite number. A missing key, null, text, a boolean or an infinite value gives
// nothing, so callers can tell "not reported" from a real 0.
std::optional<double> number_of(const nlohmann::json& status, const char* key)
{
    if (!status.is_object()) {
        return std::nullopt;
    }
    const auto found = status.find(key);
    if (found == status.end() || !found->is_number()) {
        return std::nullopt;
    }
    const double value = found->get<double>();
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

QString gate_text(int gate)
{
    return QString::number(gate);
}

} // namespace

// Decodes one gate's status without touching the panel. Absent keys are no error: an empty object
// gives a reading that is offline, closed, unarmed and unsynced, with no signal figures.
GateReading read_gate_status(const nlohmann::json& status, double battery_voltage_factor)
{
    GateReading reading;
    reading.online = flag_of(status, "online");
    reading.sensor_open = flag_of(status, "sensor_open");
    reading.armed = flag_of(status, "armed");
    reading.time_synced = flag_of(status, "time_synced");
    reading.battery_direct_mv = flag_of(status, "battery_direct_mv");
    // The key is tested first because operator[] on a const JSON object requires the key to exist.
    // Without it a null value goes on to the battery calculation.
    const nlohmann::json millivolts =
        status.is_object() && status.contains("battery_mv") ? status["battery_mv"] : nlohmann::json();
    // The configured factor applies only when the gate does not flag its millivolts as direct;
    // flagged values go in with 1.0. battery_direct_mv therefore has to be read before this.
    reading.battery_percent = hardware::battery_percent(
        millivolts, hardware::BatteryScale{reading.battery_direct_mv ? 1.0 : battery_voltage_factor,
                                           PHOTOCELL_EMPTY_VOLTAGE, PHOTOCELL_FULL_VOLTAGE});
    reading.rssi = number_of(status, "rssi");
    reading.snr = number_of(status, "snr");
    return reading;
}

// The order of the steps matters: the factor and the empty gate states come before the first
// refresh, the vertical layout before build_row and build_details add to it, and the stored values
// before the signals are connected.
PhotocellPanel::PhotocellPanel(app::SettingsStore& settings, QWidget* parent,
                               const look::ScreenProvider* screens)
    : QFrame(parent), m_settings(settings), m_screens(screens)
{
    m_battery_voltage_factor =
        m_settings.number(QLatin1String(KEY_BATTERY_FACTOR), DEFAULT_BATTERY_VOLTAGE_FACTOR);
    // An empty object stands for "nothing heard yet", so each gate is drawn as offline until its
    // first status arrives.
    for (int gate = 1; gate <= PHOTOCELL_GATE_COUNT; ++gate) {
        m_gate_states[gate] = nlohmann::json::object();
    }
    m_protocol_layout_text = INITIAL_LAYOUT_TEXT;
    setObjectName(QStringLiteral("PhotocellPanel"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(7, 2, 7, 2);
    layout->setSpacing(2);
    build_row();
    build_details();
    load_settings();
    // Connected only after loading, because automation_edited writes all five automation values at
    // once: the first loaded value would otherwise overwrite the stored ones that are still
    // waiting to be read.
    connect_controls();
    for (int gate = 1; gate <= PHOTOCELL_GATE_COUNT; ++gate) {
        refresh_gate(gate);
    }
    apply_style();
    // With automatic mode stored, this disarms the gates that load_settings has just ticked,
    // without emitting activation_changed.
    apply_mode();
}

PhotocellPanel::~PhotocellPanel() = default;

void PhotocellPanel::build_row()
{
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    const auto button = [this](const QString& text, const char* name) {
        auto* created = new QPushButton(text, this);
        // The object name is what the style sheet selects on, so it decides the button's colours.
        created->setObjectName(QLatin1String(name));
        created->setFixedHeight(24);
        return created;
    };
    m_bell = button(QStringLiteral("🔔 CSENGŐ"), "BellButton");
    m_bell->setToolTip(QStringLiteral("Csengő és a 45 másodperces visszaszámlálás indítása"));
    m_start = button(QStringLiteral("▶ START"), "PhotocellStart");
    m_pause = button(QStringLiteral("Ⅱ"), "PhotocellPause");
    m_pause->setToolTip(QStringLiteral(
        "Az idő ideiglenes megállítása eredmény és helyezés nélkül; a START ugyanonnan folytatja"));
    m_pause->setAccessibleName(QStringLiteral("Pillanat állj"));
    m_stop = button(QStringLiteral("■ STOP"), "PhotocellStop");
    m_reset = button(QStringLiteral("↺ NULLÁZ"), "PhotocellReset");
    for (QPushButton* created : {m_bell, m_start, m_pause, m_stop, m_reset}) {
        row->addWidget(created);
    }

    row->addWidget(new QLabel(QStringLiteral("Üzemmód:"), this));
    m_mode_combo = new CompactComboBox(true, this);
    m_mode_combo->setObjectName(QStringLiteral("PhotocellModeCombo"));
    // The order is fixed: load_settings and toggle_mode select by index, 0 for manual and 1 for
    // automatic, while mode_value reads the attached data.
    m_mode_combo->addItem(QStringLiteral("Kézi"), QLatin1String(PHOTOCELL_MANUAL));
    m_mode_combo->addItem(QStringLiteral("Automata"), QLatin1String(PHOTOCELL_AUTOMATIC));
    m_mode_combo->setFixedSize(100, 18);
    m_mode_combo->view()->setMaximumWidth(180);
    m_mode_combo->setToolTip(QStringLiteral("Kattints a Kézi / Automata üzemmód közötti váltáshoz"));
    row->addWidget(m_mode_combo);

    m_countdown = new QLabel(QStringLiteral("KÉSZ"), this);
    m_countdown->setObjectName(QStringLiteral("PhotocellCountdown"));
    m_countdown->setAlignment(Qt::AlignCenter);
    m_countdown->setMinimumWidth(72);
    m_countdown->setFixedHeight(24);
    row->addWidget(m_countdown);

    for (int gate = 1; gate <= PHOTOCELL_GATE_COUNT; ++gate) {
        auto* summary = new QToolButton(this);
        summary->setObjectName(QStringLiteral("GateSummary"));
        // A click flips the button by itself; the new state is passed on to the gate's checkbox,
        // which holds the arming, and the next refresh sets the button from that checkbox again.
        summary->setCheckable(true);
        summary->setMinimumWidth(220);
        summary->setFixedHeight(24);
        summary->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        summary->setIconSize(QSize(14, 14));
        m_gate_summary_labels[gate] = summary;
        row->addWidget(summary);
    }
    row->addStretch(1);
    m_settings_button = button(QStringLiteral("⚙ BEÁLLÍTÁSOK"), "PhotocellSettings");
    m_settings_button->setToolTip(QStringLiteral("Fotocellák szerepe és automatikus kapcsolás"));
    row->addWidget(m_settings_button);
    // The cast relies on the constructor having installed a QVBoxLayout on the panel before this
    // call.
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
}

void PhotocellPanel::build_details()
{
    // The state lives in these controls; the operator reaches them through the settings dialog.
    m_details = new QFrame(this);
    auto* grid = new QGridLayout(m_details);
    for (int gate = 1; gate <= PHOTOCELL_GATE_COUNT; ++gate) {
        auto* enabled = new QCheckBox(gate_text(gate) + QStringLiteral(". fotocella éles"), m_details);
        auto* roles = new QComboBox(m_details);
        add_role_options(roles);
        auto* status = new QLabel(m_details);
        m_gate_enabled[gate] = enabled;
        m_gate_roles[gate] = roles;
        m_gate_status_labels[gate] = status;
        grid->addWidget(enabled, gate - 1, 0);
        grid->addWidget(roles, gate - 1, 1);
        grid->addWidget(status, gate - 1, 2);
    }
    m_start_on_bell = new QCheckBox(QStringLiteral("Csengőre START élesítés"), m_details);
    // The spin boxes start at 0 and clamp what they are given: with a maximum of 30 a stored 40 is
    // loaded as 30.
    const auto spin = [this](int maximum) {
        auto* created = new QSpinBox(m_details);
        created->setRange(0, maximum);
        return created;
    };
    m_split_jump = spin(30);
    // The special text replaces the minimum, so a value of 0 is displayed as "nincs".
    m_split_jump->setSpecialValueText(QStringLiteral("nincs"));
    m_split_arm_before = spin(15);
    m_finish_jump = spin(30);
    m_finish_jump->setSpecialValueText(QStringLiteral("nincs"));
    m_finish_arm_before = spin(15);
    // The gates fill rows 0 to PHOTOCELL_GATE_COUNT - 1, so the fixed rows 3 and 4 are free for up
    // to three gates; a fourth would land in row 3 as well.
    grid->addWidget(m_start_on_bell, 3, 0);
    grid->addWidget(m_split_jump, 3, 1);
    grid->addWidget(m_split_arm_before, 3, 2);
    grid->addWidget(m_finish_jump, 4, 1);
    grid->addWidget(m_finish_arm_before, 4, 2);
    m_details->setVisible(false);
    layout()->addWidget(m_details);
}

// Fills the controls from the settings, with defaults for absent keys. It must run while the
// controls are still unconnected, so nothing is written back or announced.
void PhotocellPanel::load_settings()
{
    const QString mode = m_settings.text(QLatin1String(KEY_MODE), QLatin1String(PHOTOCELL_MANUAL));
    m_mode_combo->setCurrentIndex(mode == QLatin1String(PHOTOCELL_AUTOMATIC) ? 1 : 0);
    m_start_on_bell->setChecked(m_settings.flag(QLatin1String(KEY_START_ON_BELL), true));
    m_split_jump->setValue(m_settings.integer(QLatin1String(KEY_SPLIT_AFTER), 0));
    m_split_arm_before->setValue(m_settings.integer(QLatin1String(KEY_SPLIT_ARM), 2));
    m_finish_jump->setValue(m_settings.integer(QLatin1String(KEY_FINISH_AFTER), 12));
    m_finish_arm_before->setValue(m_settings.integer(QLatin1String(KEY_FINISH_ARM), 2));
    for (int gate = 1; gate <= PHOTOCELL_GATE_COUNT; ++gate) {
        const QString prefix = QStringLiteral("lora/gate_") + gate_text(gate);
        // Without a stored value only gate 1 starts ticked.
        m_gate_enabled[gate]->setChecked(m_settings.flag(prefix + QStringLiteral("_enabled"), gate == 1));
        const QString roles_key = prefix + QStringLiteral("_roles");
        const QString role_key = prefix + QStringLiteral("_role");
        // The "_roles" key wins over "_role", which can hold just a single role; when neither is
        // present, the gate gets its default from the role sequence.
        QString stored = default_role(gate);
        if (m_settings.contains(roles_key)) {
            stored = m_settings.text(roles_key);
        } else if (m_settings.contains(role_key)) {
            stored = m_settings.text(role_key);
        }
        const QString value = normalized_role_value(stored, default_role(gate));
        // findData gives -1 for a value the list doesn't offer; the max turns that into the first
        // entry instead of an empty selection.
        m_gate_roles[gate]->setCurrentIndex(std::max(0, m_gate_roles[gate]->findData(value)));
    }
}

void PhotocellPanel::connect_controls()
{
    connect(m_bell, &QPushButton::clicked, this, &PhotocellPanel::bell_requested);
    connect(m_start, &QPushButton::clicked, this, &PhotocellPanel::start_requested);
    connect(m_pause, &QPushButton::clicked, this, &PhotocellPanel::pause_requested);
    connect(m_stop, &QPushButton::clicked, this, &PhotocellPanel::stop_requested);
    connect(m_reset, &QPushButton::clicked, this, &PhotocellPanel::reset_requested);
    // The lambda drops the checked flag that clicked carries, since open_settings takes a parent
    // widget instead.
    connect(m_settings_button, &QPushButton::clicked, this, [this] { open_settings(); });
    connect(m_mode_combo, &QComboBox::currentIndexChanged, this, &PhotocellPanel::mode_selected);
    for (int gate = 1; gate <= PHOTOCELL_GATE_COUNT; ++gate) {
        connect(m_gate_enabled[gate], &QCheckBox::toggled, this,
                [this, gate](bool checked) { gate_toggled(gate, checked); });
        connect(m_gate_roles[gate], &QComboBox::currentIndexChanged, this,
                [this, gate] { role_selected(gate); });
        // Listens to clicked, which only user clicks and click() emit, so the setChecked in
        // update_gate_status doesn't come back here.
        connect(m_gate_summary_labels[gate], &QToolButton::clicked, this,
                [this, gate](bool checked) { set_gate_active(gate, checked); });
    }
    connect(m_start_on_bell, &QCheckBox::toggled, this, &PhotocellPanel::automation_edited);
    for (QSpinBox* spin : {m_split_jump, m_split_arm_before, m_finish_jump, m_finish_arm_before}) {
        connect(spin, &QSpinBox::valueChanged, this, &PhotocellPanel::automation_edited);
    }
}

// Gives START, pause and STOP one common width. Polishing comes first so that the size hints
// already include the padding and font weight of the style sheet; with hints of 90 for START and
// 84 for STOP, all three become 90 wide.
void PhotocellPanel::apply_style()
{
    setStyleSheet(PANEL_STYLESHEET);
    ensurePolished();
    for (QPushButton* button : {m_start, m_pause, m_stop}) {
        button->ensurePolished();
    }
    const int width = std::max(m_start->sizeHint().width(), m_stop->sizeHint().width());
    for (QPushButton* button : {m_start, m_pause, m_stop}) {
        button->setFixedWidth(width);
    }
}

// Entering automatic mode disarms all gates, marked as an automatic change so that
// activation_changed stays silent. Entering manual mode leaves the arming as it is and only
// redraws.
void PhotocellPanel::apply_mode()
{
    if (automatic_mode()) {
        for (int gate = 1; gate <= PHOTOCELL_GATE_COUNT; ++gate) {
            set_gate_active(gate, false, true);
        }
    }
    for (int gate = 1; gate <= PHOTOCELL_GATE_COUNT; ++gate) {
        refresh_gate(gate);
    }
}

bool PhotocellPanel::automatic_mode() const
{
    return mode_value() == QLatin1String(PHOTOCELL_AUTOMATIC);
}

QString PhotocellPanel::mode_value() const
{
    return m_mode_combo->currentData().toString();
}

// Changing the index runs mode_selected at once, so the new mode is already stored, applied and
// announced when this returns it.
QString PhotocellPanel::toggle_mode()
{
    m_mode_combo->setCurrentIndex(automatic_mode() ? 0 : 1);
    return mode_value();
}

// An unknown gate number counts as a monitor gate. The other role queries build on this one and so
// share that fallback.
QString PhotocellPanel::role_value_for_gate(int gate) const
{
    const auto found = m_gate_roles.find(gate);
    if (found == m_gate_roles.end()) {
        return QLatin1String(ROLE_MONITOR);
    }
    return normalized_role_value(found.value()->currentData().toString());
}

QStringList PhotocellPanel::roles_for_gate(int gate) const
{
    return roles_of_value(role_value_for_gate(gate));
}

// A gate can hold several roles; this gives the first of them, which is also what role_selected
// stores under "_role".
QString PhotocellPanel::role_for_gate(int gate) const
{
    const QStringList roles = roles_for_gate(gate);
    return roles.isEmpty() ? QLatin1String(ROLE_MONITOR) : roles.first();
}

QString PhotocellPanel::role_label_for_gate(int gate) const
{
    return role_value_label(role_value_for_gate(gate));
}

// The first role of the gate, in its own order, that has not been passed yet. Take a gate with
// start and a second role: while the timer runs it gives the second role even if start isn't in
// passed_roles, and once the second is passed too it gives monitor.
QString PhotocellPanel::next_role_for_gate(int gate, const QStringList& passed_roles,
                                           bool timer_running) const
{
    for (const QString& role : roles_for_gate(gate)) {
        if (timer_running && role == QLatin1String("start")) {
            continue;
        }
        if (!passed_roles.contains(role)) {
            return role;
        }
    }
    return QLatin1String(ROLE_MONITOR);
}

// When several gates share the role, the lowest gate number wins, because gates_for_role collects
// them in ascending order.
std::optional<int> PhotocellPanel::gate_for_role(const QString& role) const
{
    const QList<int> gates = gates_for_role(role);
    return gates.isEmpty() ? std::nullopt : std::optional<int>(gates.first());
}

QList<int> PhotocellPanel::gates_for_role(const QString& role) const
{
    QList<int> gates;
    for (int gate = 1; gate <= PHOTOCELL_GATE_COUNT; ++gate) {
        if (roles_for_gate(gate).contains(role)) {
            gates << gate;
        }
    }
    return gates;
}

bool PhotocellPanel::is_gate_active(int gate) const
{
    const auto found = m_gate_enabled.find(gate);
    return found != m_gate_enabled.end() && found.value()->isChecked();
}

// Arms or disarms through the checkbox. An unknown gate is ignored.
void PhotocellPanel::set_gate_active(int gate, bool active, bool automatic)
{
    const auto found = m_gate_enabled.find(gate);
    if (found == m_gate_enabled.end()) {
        return;
    }
    // setChecked delivers toggled before it returns, so gate_toggled sees the flag, which must be
    // down again afterwards or later changes by the operator would go unannounced.
    m_automatic_change = automatic;
    found.value()->setChecked(active);
    m_automatic_change = false;
    // Needed even when the checkbox already had this state: no toggled is emitted then, yet a
    // clicked summary button has flipped itself and must be set back in line.
    refresh_gate(gate);
}

// Runs when the arming really changes. The gate is redrawn first, so receivers of
// activation_changed find the panel up to date; automatic changes are not announced.
void PhotocellPanel::gate_toggled(int gate, bool checked)
{
    refresh_gate(gate);
    if (!m_automatic_change) {
        emit activation_changed(gate, checked);
    }
}

// Arms each gate that has the role among its roles and disarms the others; a role that no gate
// holds therefore disarms them all.
void PhotocellPanel::activate_only_role(const QString& role)
{
    for (int gate = 1; gate <= PHOTOCELL_GATE_COUNT; ++gate) {
        set_gate_active(gate, roles_for_gate(gate).contains(role), true);
    }
}

void PhotocellPanel::deactivate_all()
{
    for (int gate = 1; gate <= PHOTOCELL_GATE_COUNT; ++gate) {
        set_gate_active(gate, false, true);
    }
}

// Affects the lamp and the tooltip of each summary button; arming and the stored statuses stay as
// they are.
void PhotocellPanel::set_monitoring_active(bool active)
{
    m_monitoring_active = active;
    for (int gate = 1; gate <= PHOTOCELL_GATE_COUNT; ++gate) {
        refresh_gate(gate);
    }
}

// Returns a copy, so refresh_gate can hand it to update_gate_status, which overwrites the stored
// state while still reading its argument.
nlohmann::json PhotocellPanel::gate_state(int gate) const
{
    const auto found = m_gate_states.find(gate);
    return found == m_gate_states.end() ? nlohmann::json::object() : found->second;
}

void PhotocellPanel::refresh_gate(int gate)
{
    update_gate_status(gate, gate_state(gate));
}

void PhotocellPanel::update_gate_status(int gate, const hardware::GateStatus& status)
{
    update_gate_status(gate, nlohmann::json(status));
}

// Stores the status and redraws everything shown for the gate. The new status replaces the old one
// completely: keys it lacks are not carried over.
void PhotocellPanel::update_gate_status(int gate, const nlohmann::json& status)
{
    if (!m_gate_enabled.contains(gate)) {
        return;
    }
    m_gate_states[gate] = status.is_object() ? status : nlohmann::json::object();
    const GateReading reading = read_gate_status(m_gate_states[gate], m_battery_voltage_factor);
    // Armed here means the panel's own checkbox. The gate's reported armed flag is separate and
    // only selects the "JELRE VÁR" text.
    const bool armed = m_gate_enabled[gate]->isChecked();
    const QString role_label = role_label_for_gate(gate);
    const QString percent = reading.battery_percent ? QString::number(*reading.battery_percent) : QString();
    const QString battery =
        reading.battery_percent ? QStringLiteral("🔋") + percent + QStringLiteral("%") : QStringLiteral("🔋--");
    const QString signal = reading.online ? QString::fromStdString(hardware::signal_pictogram(reading.rssi))
                                          : QStringLiteral("····");
    // Arming takes precedence over the connection: an armed gate that is offline shows ● and ÉLES,
    // and its beam text alone tells that there is no feedback.
    const QString mark =
        armed ? QStringLiteral("●") : (reading.online ? QStringLiteral("○") : QStringLiteral("×"));
    const QString state = armed ? QStringLiteral("ÉLES")
                                : (reading.online ? QStringLiteral("KÉSZ") : QStringLiteral("OFFLINE"));
    QString beam = QStringLiteral("NINCS VISSZAJELZÉS");
    // A broken beam outranks the gate's armed flag, so "JELRE VÁR" appears only while the beam is
    // intact.
    if (reading.online) {
        beam = reading.sensor_open
                   ? QStringLiteral("SUGÁR MEGSZAKADT")
                   : (reading.armed ? QStringLiteral("JELRE VÁR") : QStringLiteral("SUGÁR OK"));
    }
    const QString sync = reading.time_synced ? QStringLiteral("⌁") : QStringLiteral("!");
    QLabel* status_label = m_gate_status_labels[gate];
    status_label->setText(mark + QLatin1Char(' ') + state + QStringLiteral(" · ") + beam +
                          QStringLiteral("   ") + battery + QStringLiteral("   ") + signal +
                          QLatin1Char(' ') + sync);
    const QString title = gate_text(gate) + QStringLiteral(". fotocella – ");
    if (reading.online) {
        status_label->setToolTip(
            title + role_label + QStringLiteral("\nAkkumulátor: kb. ") +
            (reading.battery_percent ? percent + QStringLiteral("%") : QStringLiteral("--")) +
            QStringLiteral("\nRSSI: ") + QString::number(reading.rssi.value_or(0.0), 'f', 0) +
            QStringLiteral(" dBm, SNR: ") + QString::number(reading.snr.value_or(0.0), 'f', 1) +
            QStringLiteral(" dB\nÁllapot: ") + beam +
            QStringLiteral("\nA JELRE VÁR azt jelenti, hogy éles és a vevő a sugár megszakítására vár."));
    } else {
        status_label->setToolTip(title + QStringLiteral("nincs kapcsolat"));
    }

    QToolButton* summary = m_gate_summary_labels[gate];
    {
        // The button merely mirrors the checkbox, so its own toggled signal is held back during
        // the update.
        const QSignalBlocker blocker(summary);
        summary->setChecked(armed);
        const QString lamp =
            photocell_indicator_state(m_monitoring_active, reading.online, reading.sensor_open);
        // Packets arrive often: the icon is replaced only when the lamp changes.
        if (summary->property(INDICATOR_PROPERTY).toString() != lamp) {
            summary->setIcon(photocell_indicator_icon(lamp));
            summary->setProperty(INDICATOR_PROPERTY, lamp);
        }
        summary->setText(gate_text(gate) + QLatin1Char(' ') + role_label + QStringLiteral("  ") + battery +
                         QLatin1Char(' ') + signal);
        summary->setToolTip(
            title + role_label + QLatin1Char('\n') + state + QStringLiteral(": ") + beam + QLatin1Char('\n') +
            (m_monitoring_active ? QStringLiteral("Aktív sugárfigyelés.")
                                 : QStringLiteral("Takarékos mód: a zöld/piros sugárfigyelés szünetel.")) +
            QStringLiteral("\nKattintás: élesítés / inaktiválás kézi módban."));
        const QString color = armed
                                  ? QStringLiteral("#137333")
                                  : (reading.online ? QStringLiteral("#405766") : QStringLiteral("#9b2c2c"));
        const QString style = QStringLiteral("font-weight: 800; color: ") + color + QLatin1Char(';');
        // Setting a style sheet makes Qt restyle the widget even if the text is the same, hence
        // the comparison. The widget's own sheet takes precedence over the panel's, so this colour
        // also applies while the button is checked.
        if (summary->styleSheet() != style) {
            summary->setStyleSheet(style);
        }
    }
    // Set only while open_settings is running; it lets the open dialog follow statuses as they
    // arrive.
    if (m_open_dialog) {
        m_open_dialog->refresh_test_status();
    }
}

void PhotocellPanel::set_countdown(const QString& text, bool active)
{
    m_countdown->setText(text.isEmpty() ? QStringLiteral("KÉSZ") : text);
    QPalette palette = m_countdown->palette();
    palette.setColor(QPalette::WindowText, active ? QColor(QStringLiteral("#ffe082")) : QColor(Qt::white));
    m_countdown->setPalette(palette);
}

// Takes the automation jump numbers from the fence labels of the protocol. Each setValue that
// changes a number triggers automation_edited, so it is stored and announced just like an edit by
// the operator.
void PhotocellPanel::apply_protocol_layout(const QString& mode, const QStringList& base_labels,
                                           const QStringList& secondary_labels, const QString& scope)
{
    // The highest jump number among the labels, whatever their order: 3, 7, 5 gives 7. Labels
    // without a number are skipped, and 0 means none had one.
    const auto last_number = [](const QStringList& labels) {
        int last = 0;
        for (const QString& label : labels) {
            if (const auto number = hardware::jump_number(label.toStdString())) {
                last = std::max(last, *number);
            }
        }
        return last;
    };
    const int base_last = last_number(base_labels);
    const int secondary_last = last_number(secondary_labels);
    // The two-phase modes are tested before the scope. With base labels up to 7 and secondary ones
    // up to 12, the split comes after jump 7 and the finish after 12; without secondary numbers
    // the finish falls back to 7.
    if (mode == QLatin1String("two_phase") || mode == QLatin1String("two_phase_continuous")) {
        if (base_last != 0) {
            m_split_jump->setValue(base_last);
        }
        const int finish = secondary_last != 0 ? secondary_last : base_last;
        if (finish != 0) {
            m_finish_jump->setValue(finish);
        }
        m_protocol_layout_text = QStringLiteral("Jegyzőkönyv alapján automatikus: KÖZTES az ") +
                                 QString::number(base_last) + QStringLiteral(". ugrás után, CÉL a ") +
                                 QString::number(finish) + QStringLiteral(". ugrás után.");
    } else if (scope == QLatin1String("jump_off") && secondary_last != 0) {
        // In a jump-off the secondary labels alone set the finish, and the split number stays
        // untouched. If they hold no number, the base labels decide in the next branch.
        m_finish_jump->setValue(secondary_last);
        m_protocol_layout_text = QStringLiteral("Összevetési jegyzőkönyv alapján: CÉL a ") +
                                 QString::number(secondary_last) + QStringLiteral(". ugrás után.");
    } else if (base_last != 0) {
        // Other protocols finish after the last base jump. When no label has a number, this branch
        // is skipped too, and both the values and the text keep their earlier state.
        m_finish_jump->setValue(base_last);
        m_protocol_layout_text = QStringLiteral("Jegyzőkönyv alapján automatikus: CÉL a ") +
                                 QString::number(base_last) + QStringLiteral(". ugrás után.");
    }
}

// Runs the settings dialog and returns when it is done. The pointer is set before test monitoring
// starts, so statuses arriving from then on reach the dialog, and cleared before the dialog is
// destroyed at the end of the scope.
void PhotocellPanel::open_settings(QWidget* parent)
{
    auto dialog = std::make_unique<PhotocellSettingsDialog>(*this, parent ? parent : window());
    m_open_dialog = dialog.get();
    emit test_monitoring_changed(true);
    try {
        look::run_dialog(m_dialog_runner, *dialog);
    } catch (...) {
        // The dialog failing must not leave the gates in test monitoring.
    }
    emit test_monitoring_changed(false);
    m_open_dialog = nullptr;
}

// Stores the full role value and, under "_role", its first role, before anything is announced, so
// receivers of the two signals can already read the new role from the settings or the panel.
void PhotocellPanel::role_selected(int gate)
{
    const QString prefix = QStringLiteral("lora/gate_") + gate_text(gate);
    m_settings.set_value(prefix + QStringLiteral("_roles"), role_value_for_gate(gate));
    m_settings.set_value(prefix + QStringLiteral("_role"), role_for_gate(gate));
    refresh_gate(gate);
    emit role_changed(gate);
    emit automation_changed();
}

// The mode is stored and applied before the signal, so receivers of automation_changed already
// find the gates disarmed when the mode is automatic.
void PhotocellPanel::mode_selected()
{
    m_settings.set_value(QLatin1String(KEY_MODE), mode_value());
    apply_mode();
    emit automation_changed();
}

// One slot serves all five controls and writes all of them on any change. Spin boxes report every
// keystroke by default: typing 12 stores and announces 1 first, then 12.
void PhotocellPanel::automation_edited()
{
    m_settings.set_value(QLatin1String(KEY_START_ON_BELL), m_start_on_bell->isChecked());
    m_settings.set_value(QLatin1String(KEY_SPLIT_AFTER), m_split_jump->value());
    m_settings.set_value(QLatin1String(KEY_SPLIT_ARM), m_split_arm_before->value());
    m_settings.set_value(QLatin1String(KEY_FINISH_AFTER), m_finish_jump->value());
    m_settings.set_value(QLatin1String(KEY_FINISH_ARM), m_finish_arm_before->value());
    emit automation_changed();
}

} // namespace vyx::gui::screens
