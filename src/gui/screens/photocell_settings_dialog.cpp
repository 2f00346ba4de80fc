/*
 * Builds the photocell settings window, which copies the panel's mode, roles and arming positions
 * into its own controls and writes them back on saving. Small free functions compute the arming
 * hints, the gate test lines and the window placement from plain arguments, so they work without a
 * dialog. Control changes run the refresh methods, which rewrite the descriptions and hints or
 * enable the automation group. Gate status flows the other way: it is read from the panel whenever
 * the test lines are refreshed. Cancelling closes the window without touching the panel's
 * controls.
 */
#include "gui/screens/photocell_settings_dialog.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/look/screen_provider.h"
#include "gui/look/theme.h"
#include "gui/screens/compact_combo_box.h"
#include "gui/screens/photocell_panel.h"
#include "gui/screens/photocell_roles.h"

namespace vyx::gui::screens
{

namespace
{

QLabel* wrapped(const QString& text, QWidget* parent, const QString& style = {})
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    if (!style.isEmpty()) {
        label->setStyleSheet(style);
    }
    return label;
}

// Values outside 0 to the maximum are clamped by the box itself. With not_set_text, the minimum 0
// is displayed as "nincs", matching the hint that treats position 0 as switched off.
QSpinBox* spin(int maximum, QWidget* parent, bool not_set_text)
{
    auto* created = new QSpinBox(parent);
    created->setRange(0, maximum);
    if (not_set_text) {
        created->setSpecialValueText(QStringLiteral("nincs"));
    }
    return created;
}

} // namespace

// The arming jump is the position less the lead, but never before the first jump. Position 12 with
// lead 2 names jump 10; position 3 with lead 15 would give -12 and so names jump 1.
QString arming_hint(const QString& name, int position, int lead)
{
    if (position == 0) {
        return name + QStringLiteral(": kikapcsolva");
    }
    return name + QStringLiteral(": a ") + QString::number(std::max(1, position - lead)) +
           QStringLiteral(". ugrás beírásakor lesz éles");
}

// Combines the decoded reading with the raw battery figure to build one line. A gate counts as in
// order only when it is online and its beam is unbroken, so an offline gate is red even though its
// sensor_open may be false.
GateTestLine gate_test_line(int gate, const nlohmann::json& status, const QString& role_label,
                            double battery_voltage_factor)
{
    const GateReading reading = read_gate_status(status, battery_voltage_factor);
    GateTestLine line;
    line.in_order = reading.online && !reading.sensor_open;
    QString detail = QStringLiteral("NINCS VISSZAJELZÉS");
    if (line.in_order) {
        detail = QStringLiteral("SUGÁR RENDBEN");
    } else if (reading.online) {
        detail = QStringLiteral("SUGÁR MEGSZAKADT");
    }
    long long millivolts = 0;
    // Status can be an empty or non-object value for a gate that has not reported, so the type is
    // checked before the key is read. Without a numeric figure millivolts stays 0, which shows as
    // "AKKU --".
    if (status.is_object() && status.contains("battery_mv") && status["battery_mv"].is_number()) {
        millivolts = static_cast<long long>(status["battery_mv"].get<double>());
    }
    // A gate that reports pack millivolts directly is not scaled. Otherwise the factor converts
    // first: 6000 mV with factor 3.03 is 18180 mV, shown as "18,2 V".
    const double volts =
        static_cast<double>(millivolts) * (reading.battery_direct_mv ? 1.0 : battery_voltage_factor) / 1000.0;
    // An offline gate shows no voltage even if its last status still carries one. QString::number
    // writes a decimal point whatever the locale, hence the swap to a comma.
    const QString battery =
        reading.online && volts > 0.0
            ? QStringLiteral("AKKU ") +
                  QString::number(volts, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(',')) +
                  QStringLiteral(" V")
            : QStringLiteral("AKKU --");
    line.text = (line.in_order ? QStringLiteral("🟢") : QStringLiteral("🔴")) + QStringLiteral("  ") +
                QString::number(gate) + QStringLiteral(". fotocella · ") + role_label +
                QStringLiteral(" · ") + detail + QStringLiteral(" · ") + battery;
    line.style =
        QStringLiteral("padding: 6px 9px; border-radius: 6px; font-weight: 800; ") +
        (line.in_order ? QStringLiteral("background:#123d2a;color:#a7f3c7;border:1px solid #2d7a51;")
                       : QStringLiteral("background:#4a1f28;color:#fecdd3;border:1px solid #b9475c;"));
    return line;
}

// Prefers 520 by 720 with a 24 pixel allowance, then centres the result. An area of 1920 by 1040
// at the origin gives 520 by 720 at (700, 160); with a height of 600 the dialog becomes 576 high
// at top 12.
DialogPlacement fit_dialog_to_area(const QRect& available)
{
    int width = std::min(520, std::max(480, available.width() - 24));
    int height = std::min(720, std::max(420, available.height() - 24));
    // The lower bounds of 480 and 420 can exceed a very small area, so the size is cut again. An
    // area 400 high first yields 420 and then 400.
    width = std::min(width, available.width());
    height = std::min(height, available.height());
    // The minimum must not exceed the chosen size, or the later resize would be pushed back up
    // beyond the available area.
    const QSize minimum(std::min(480, width), std::min(420, height));
    // Offsets start from the area's own corner, which is not zero on a second monitor or beside a
    // docked taskbar.
    const int left = available.left() + std::max(0, available.width() - width) / 2;
    const int top = available.top() + std::max(0, available.height() - height) / 2;
    return {QRect(left, top, width, height), minimum};
}

// Builds the controls, fills them from the panel, and only then connects their change signals. The
// panel must outlive the dialog, because it is held by reference and read again on refresh, save
// and placement.
PhotocellSettingsDialog::PhotocellSettingsDialog(PhotocellPanel& panel, QWidget* parent)
    : QDialog(parent), m_panel(panel)
{
    setWindowTitle(QStringLiteral("Fotocella beállítások"));
    auto* outer = new QVBoxLayout(this);
    // The groups scroll while the button row is added to the outer layout, so saving and
    // cancelling stay reachable when the window is shorter than its content.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* layout = new QVBoxLayout(content);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    layout->addWidget(wrapped(
        QStringLiteral(
            "1. Válaszd ki az üzemmódot.  2. Rendeld hozzá a három fotocellát.  3. Automata módban add "
            "meg, melyik ugrás után van a köztes és a cél."),
        content,
        QStringLiteral("background: #0b3852; color: #dff5ff; font-weight: 600; padding: 9px; "
                       "border: 1px solid #2f789b; border-radius: 7px;")));

    auto* mode_group = new QGroupBox(QStringLiteral("1. Üzemmód"), content);
    auto* mode_form = new QFormLayout(mode_group);
    m_mode_combo = new CompactComboBox(false, mode_group);
    m_mode_combo->setMaximumWidth(430);
    m_mode_combo->addItem(QStringLiteral("Kézi – én kapcsolom, melyik fotocella legyen éles"),
                          QLatin1String(PHOTOCELL_MANUAL));
    m_mode_combo->addItem(QStringLiteral("Automata – a jegyzőkönyv kapcsolja a fotocellákat"),
                          QLatin1String(PHOTOCELL_AUTOMATIC));
    // findData returns -1 for an unknown value; the maximum turns that into index 0, the manual
    // mode.
    m_mode_combo->setCurrentIndex(std::max(0, m_mode_combo->findData(panel.mode_value())));
    mode_form->addRow(QStringLiteral("Működés:"), m_mode_combo);
    layout->addWidget(mode_group);

    auto* roles_group = new QGroupBox(QStringLiteral("2. Fotocellák helye a pályán"), content);
    auto* roles_grid = new QGridLayout(roles_group);
    roles_grid->addWidget(new QLabel(QStringLiteral("Fotocella"), roles_group), 0, 0);
    roles_grid->addWidget(new QLabel(QStringLiteral("Feladata"), roles_group), 0, 1);
    roles_grid->addWidget(new QLabel(QStringLiteral("Mit csinál?"), roles_group), 0, 2);
    // Row 0 holds the headings, so a gate's number is also its grid row. The same number keys the
    // combo and description maps, which refresh_descriptions relies on.
    for (int gate = 1; gate <= PHOTOCELL_GATE_COUNT; ++gate) {
        auto* combo = new QComboBox(roles_group);
        add_role_options(combo);
        // An unlisted role value falls back to the first option, START, rather than leaving the
        // selector empty.
        combo->setCurrentIndex(std::max(0, combo->findData(panel.role_value_for_gate(gate))));
        auto* description = wrapped(QString(), roles_group);
        m_role_combos[gate] = combo;
        m_role_descriptions[gate] = description;
        roles_grid->addWidget(new QLabel(QString::number(gate) + QStringLiteral(". fotocella"), roles_group),
                              gate, 0);
        roles_grid->addWidget(combo, gate, 1);
        roles_grid->addWidget(description, gate, 2);
    }
    roles_grid->setColumnStretch(2, 1);
    layout->addWidget(roles_group);

    m_automation_group = new QGroupBox(QStringLiteral("3. Automata kapcsolás"), content);
    auto* grid = new QGridLayout(m_automation_group);
    m_start_on_bell = new QCheckBox(QStringLiteral("A csengő megnyomásakor élesítse a START fotocellát"),
                                    m_automation_group);
    m_start_on_bell->setChecked(panel.start_on_bell()->isChecked());
    // The jump boxes can mean "not set" at 0, while a lead of 0 is a real value: arm at the
    // position itself. That is why only the jump boxes get the special text.
    m_split_jump = spin(30, m_automation_group, true);
    m_split_arm_before = spin(15, m_automation_group, false);
    m_finish_jump = spin(30, m_automation_group, true);
    m_finish_arm_before = spin(15, m_automation_group, false);
    // These ranges limit what is copied in: a panel position above 30 or a lead above 15 would be
    // shown, and later saved, as the limit.
    m_split_jump->setValue(panel.split_jump()->value());
    m_split_arm_before->setValue(panel.split_arm_before()->value());
    m_finish_jump->setValue(panel.finish_jump()->value());
    m_finish_arm_before->setValue(panel.finish_arm_before()->value());
    m_split_hint = wrapped(QString(), m_automation_group);
    m_finish_hint = wrapped(QString(), m_automation_group);
    const auto label = [this](const char* text) {
        return new QLabel(QString::fromUtf8(text), m_automation_group);
    };
    grid->addWidget(m_start_on_bell, 0, 0, 1, 3);
    grid->addWidget(label("A KÖZTES fotocella helye:"), 1, 0);
    grid->addWidget(m_split_jump, 1, 1);
    grid->addWidget(label(". ugrás után"), 1, 2);
    grid->addWidget(m_split_hint, 2, 0, 1, 3);
    grid->addWidget(label("A KÖZTES fotocella élesítése:"), 3, 0);
    grid->addWidget(m_split_arm_before, 3, 1);
    grid->addWidget(label("ugrással előtte"), 3, 2);
    grid->addWidget(label("A CÉL fotocella helye:"), 4, 0);
    grid->addWidget(m_finish_jump, 4, 1);
    grid->addWidget(label(". ugrás után"), 4, 2);
    grid->addWidget(label("A CÉL fotocella élesítése:"), 5, 0);
    grid->addWidget(m_finish_arm_before, 5, 1);
    grid->addWidget(label("ugrással előtte"), 5, 2);
    grid->addWidget(m_finish_hint, 6, 0, 1, 3);
    grid->addWidget(
        wrapped(
            QStringLiteral("A köztes és a cél fotocella élesítésének előretartása külön-külön állítható."),
            m_automation_group, QStringLiteral("color: #9ec5d8; font-style: italic;")),
        7, 0, 1, 3);
    // The note's text is taken once here; a protocol layout applied while the dialog is open does
    // not change it.
    m_layout_note =
        wrapped(panel.protocol_layout_text(), m_automation_group,
                QStringLiteral("background: #123d2a; color: #a7f3c7; font-weight: 700; padding: 7px; "
                               "border: 1px solid #2d7a51; border-radius: 6px;"));
    grid->addWidget(m_layout_note, 8, 0, 1, 3);
    layout->addWidget(m_automation_group);

    auto* test_group = new QGroupBox(QStringLiteral("4. Fotocella teszt"), content);
    auto* test_layout = new QVBoxLayout(test_group);
    test_layout->addWidget(wrapped(
        QStringLiteral(
            "Amíg ez az ablak nyitva van, a kapuk aktív tesztmódban vannak. A zöld jel sugár-rendben, a "
            "piros sugárszakadást vagy kapcsolati hibát jelent."),
        test_group));
    for (int gate = 1; gate <= PHOTOCELL_GATE_COUNT; ++gate) {
        auto* line = new QLabel(test_group);
        line->setMinimumHeight(34);
        m_test_labels[gate] = line;
        test_layout->addWidget(line);
    }
    layout->addWidget(test_group);
    layout->addStretch(1);

    auto* buttons = new QDialogButtonBox(this);
    m_save_button = buttons->addButton(QStringLiteral("BEÁLLÍTÁSOK MENTÉSE"), QDialogButtonBox::AcceptRole);
    m_cancel_button = buttons->addButton(QStringLiteral("MÉGSE"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &PhotocellSettingsDialog::accept);
    // Rejecting goes straight to the base class, so no apply step runs and the edited copy is
    // dropped.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);

    // The connections come after the initial values, so filling the controls does not run the
    // refresh slots while labels are still being created.
    for (QComboBox* combo : m_role_combos) {
        connect(combo, &QComboBox::currentIndexChanged, this, &PhotocellSettingsDialog::refresh_descriptions);
    }
    connect(m_mode_combo, &QComboBox::currentIndexChanged, this,
            &PhotocellSettingsDialog::refresh_automation_enabled);
    for (QSpinBox* box : {m_split_jump, m_split_arm_before, m_finish_jump, m_finish_arm_before}) {
        connect(box, &QSpinBox::valueChanged, this, &PhotocellSettingsDialog::refresh_hints);
    }
    // The slots have not run yet, so each is called once to bring descriptions, enabled state,
    // hints and test lines in step with the copied values.
    refresh_descriptions();
    refresh_automation_enabled();
    refresh_hints();
    refresh_test_status();
    look::apply_modern_dialog_style(this);
}

// Reads the dialog's own selectors, so the text follows unsaved choices.
void PhotocellSettingsDialog::refresh_descriptions()
{
    for (auto it = m_role_combos.cbegin(); it != m_role_combos.cend(); ++it) {
        m_role_descriptions[it.key()]->setText(
            role_value_description(normalized_role_value(it.value()->currentData().toString())));
    }
}

void PhotocellSettingsDialog::refresh_hints()
{
    m_split_hint->setText(
        arming_hint(QStringLiteral("Köztes"), m_split_jump->value(), m_split_arm_before->value()));
    m_finish_hint->setText(
        arming_hint(QStringLiteral("Cél"), m_finish_jump->value(), m_finish_arm_before->value()));
}

// Disabling the group only blocks editing. Its values stay in the boxes and are still written to
// the panel on saving, even in manual mode.
void PhotocellSettingsDialog::refresh_automation_enabled()
{
    m_automation_group->setEnabled(m_mode_combo->currentData().toString() ==
                                   QLatin1String(PHOTOCELL_AUTOMATIC));
}

// The role label comes from the panel, not from this dialog's selectors, so a role changed here
// appears in the test line only after it has been saved and the line refreshed. The dialog does
// not poll; someone must call this when a status changes.
void PhotocellSettingsDialog::refresh_test_status()
{
    for (int gate = 1; gate <= PHOTOCELL_GATE_COUNT; ++gate) {
        const GateTestLine line =
            gate_test_line(gate, m_panel.gate_state(gate), m_panel.role_label_for_gate(gate),
                           m_panel.battery_voltage_factor());
        m_test_labels[gate]->setText(line.text);
        m_test_labels[gate]->setStyleSheet(line.style);
    }
}

void PhotocellSettingsDialog::accept()
{
    // The panel is updated before the base class closes the dialog, so code that runs on
    // acceptance already finds the new settings.
    apply_to_panel();
    QDialog::accept();
}

// Writes through the panel's own widgets, so their usual change signals fire for values that
// differ. The panel must hold a role selector for every gate from 1 to 3, as the pointer is used
// unchecked.
void PhotocellSettingsDialog::apply_to_panel()
{
    for (int gate = 1; gate <= PHOTOCELL_GATE_COUNT; ++gate) {
        QComboBox* target = m_panel.gate_roles()[gate];
        const int index =
            target->findData(normalized_role_value(m_role_combos[gate]->currentData().toString()));
        // A value the panel's selector does not list leaves that gate's role as it was.
        if (index >= 0) {
            target->setCurrentIndex(index);
        }
    }
    m_panel.start_on_bell()->setChecked(m_start_on_bell->isChecked());
    m_panel.split_jump()->setValue(m_split_jump->value());
    m_panel.split_arm_before()->setValue(m_split_arm_before->value());
    m_panel.finish_jump()->setValue(m_finish_jump->value());
    m_panel.finish_arm_before()->setValue(m_finish_arm_before->value());
    // The mode is set last, so whatever reacts to a mode change finds the new roles and positions
    // already in place.
    const int mode = m_panel.mode_combo()->findData(m_mode_combo->currentData());
    if (mode >= 0) {
        m_panel.mode_combo()->setCurrentIndex(mode);
    }
}

void PhotocellSettingsDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The zero delay runs the fitting from the event loop, after the show event has been handled.
    // Passing this as context drops the call if the dialog is destroyed first.
    QTimer::singleShot(0, this, &PhotocellSettingsDialog::fit_to_available_screen);
}

// Uses the panel's screen provider when there is one and Qt's own screen otherwise. If neither
// yields an area, size and position are left alone.
void PhotocellSettingsDialog::fit_to_available_screen()
{
    std::optional<QRect> area;
    // The parent may be a widget nested inside a window, so its top-level window is used to locate
    // the screen.
    QWidget* anchor = parentWidget() ? parentWidget()->window() : this;
    if (const look::ScreenProvider* screens = m_panel.screen_provider()) {
        // The screen under the window that opened the dialog, else the primary one.
        const QPoint centre = anchor->mapToGlobal(anchor->rect().center());
        for (const look::ScreenInfo& info : screens->screens()) {
            // The match uses the full screen geometry, so a centre lying over a taskbar still
            // finds its screen; the size then comes from the available part.
            if (info.geometry.contains(centre)) {
                area = info.available_geometry;
                break;
            }
        }
        if (!area) {
            if (const auto primary = screens->primary()) {
                area = primary->available_geometry;
            }
        }
    } else if (QScreen* screen = this->screen() ? this->screen() : anchor->screen()) {
        area = screen->availableGeometry();
    }
    if (!area) {
        return;
    }
    const DialogPlacement placement = fit_dialog_to_area(*area);
    // Set before resizing, because a resize cannot go below the current minimum size.
    setMinimumSize(placement.minimum);
    resize(placement.geometry.size());
    move(placement.geometry.topLeft());
}

} // namespace vyx::gui::screens
