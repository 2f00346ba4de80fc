// The photocell bar: the clock buttons, mode, gates, the stand-by clock (PÓT START / PÓT STOP), the
// measurement log, the status buttons and the end of the competition.
#include "gui/protocol/protocol_widget.h"

#include <algorithm>
#include <vector>

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/activity_log.h"
#include "gui/protocol/protocol_owner.h"
#include "gui/protocol/protocol_table.h"
#include "gui/protocol/protocol_values.h"
#include "gui/screens/photocell_indicator.h"
#include "gui/screens/photocell_log_dialog.h"
#include "gui/screens/photocell_panel.h"
#include "hardware/gate_timing.h"
#include "models/rider_status.h"

namespace vyx::gui::protocol
{
namespace
{

// About thirty refreshes a second, enough for hundredths to look like a running clock. It is also
// the interval the timer is created with; pace_photocell_status later switches between this and
// the idle value.
constexpr int STATUS_REFRESH_MS = 33;
// With no photocell reporting and no clock running, a look now and then notices one that comes online.
constexpr int STATUS_IDLE_REFRESH_MS = 1000;
// Upper bound, in seconds, for the value a stand-by clock may begin with: a requested 4000 becomes
// 3600 and a negative value becomes 0. It limits the starting value and does not stop a clock that
// runs past it.
constexpr double LONGEST_FALLBACK_SECONDS = 3600.0;

// A button whose text carries a running figure: its size is measured once per shape of the text (the
// text with every digit as 0), so that a figure changing at the clock's rate costs no new measuring
// while the bar is laid out again.
class FigureButton : public QPushButton
{
public:
    using QPushButton::QPushButton;

    QSize sizeHint() const override
    {
        return measured(m_hint, [this] { return QPushButton::sizeHint(); });
    }
    QSize minimumSizeHint() const override
    {
        return measured(m_minimum, [this] { return QPushButton::minimumSizeHint(); });
    }

protected:
    // Assigning an empty Measured leaves an invalid QSize, which measured() takes as "nothing
    // stored". Both slots are emptied before the base class handles the event, so a size asked for
    // during that handling is already a new one.
    void changeEvent(QEvent* event) override
    {
        // Anything but the text may change the size: measure again.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            m_hint = {};
            m_minimum = {};
        }
        QPushButton::changeEvent(event);
    }

private:
    struct Measured
    {
        QString shape;
        QSize size;
    };
    // Looks the size up by the shape of the current text and calls measure only on a miss. "12.34"
    // and "98.70" both become "00.00" and share one size, while going from "9.99" to "10.00"
    // changes the shape and measures again.
    template <typename Measure>
    QSize measured(Measured& slot, Measure measure) const
    {
        QString shape = text();
        for (QChar& c : shape) {
            if (c.isDigit())
                c = QLatin1Char('0');
        }
        // The validity test is needed beside the shape: an unused slot holds a null string, which
        // compares equal to the shape of an empty text, and would otherwise hand out an invalid
        // size.
        if (slot.size.isValid() && slot.shape == shape)
            return slot.size;
        slot = Measured{std::move(shape), measure()};
        return slot.size;
    }
    // Mutable because Qt declares the two hint methods const. There is one slot for each, since
    // the hint and the minimum of the same text can differ.
    mutable Measured m_hint;
    mutable Measured m_minimum;
};

// The selectors match on object names and on the "role" property, so build_photocell_status_bar
// must give the buttons exactly these names and roles. The mode and gate buttons also get a sheet
// of their own, which in Qt takes precedence over one inherited from the bar.
const char* const BAR_STYLE = R"(
QFrame#ProtocolPhotocellBar { background: #03101e; border: 1px solid #176b91; border-radius: 10px; }
QFrame#ProtocolPhotocellBar QPushButton, QFrame#ProtocolPhotocellBar QToolButton {
    background: #09253d; color: #dff5ff; border: 1px solid #286987; border-radius: 7px;
    min-height: 30px; padding: 3px 10px; font-weight: 700;
}
QFrame#ProtocolPhotocellBar QPushButton:hover, QFrame#ProtocolPhotocellBar QToolButton:hover {
    background: #0c4a6b; border-color: #38bdf8;
}
QFrame#ProtocolPhotocellBar QPushButton:pressed, QFrame#ProtocolPhotocellBar QToolButton:pressed {
    background: #06334c;
}
QFrame#ProtocolPhotocellBar QPushButton#ProtocolStartButton {
    background: #18864b; color: white; font-weight: 800; border: 1px solid #4ade80; border-radius: 7px;
    padding: 3px 14px;
}
QFrame#ProtocolPhotocellBar QPushButton#ProtocolStartButton:hover { background: #20a35d; }
QFrame#ProtocolPhotocellBar QPushButton#ProtocolStartButton:pressed { background: #0f6336; }
QFrame#ProtocolPhotocellBar QPushButton#ProtocolPauseButton {
    background: #b45309; color: white; font-weight: 800; border: 1px solid #fbbf24; padding: 3px 9px;
}
QFrame#ProtocolPhotocellBar QPushButton#ProtocolPauseButton:hover { background: #b85a0c; }
QFrame#ProtocolPhotocellBar QPushButton#ProtocolPauseButton:pressed { background: #92400e; }
QFrame#ProtocolPhotocellBar QPushButton#ProtocolStopButton {
    background: #c93434; color: white; font-weight: 800; border: 1px solid #fb7185; padding: 3px 14px;
}
QFrame#ProtocolPhotocellBar QPushButton#ProtocolStopButton:hover { background: #e04444; }
QFrame#ProtocolPhotocellBar QPushButton#ProtocolStopButton:pressed { background: #982525; }
QLabel#ProtocolFallbackHint {
    color: #79a8bf; font-size: 11px; font-weight: 600; padding-left: 3px; background: transparent; border: none;
}
QFrame#ProtocolPhotocellBar QPushButton[role="fallback"] {
    min-height: 24px; background: #123b52; color: #dff5ff; border: 1px solid #2d7899; border-radius: 5px;
    padding: 1px 9px; font-size: 11px; font-weight: 800;
}
QFrame#ProtocolPhotocellBar QPushButton[role="fallback"]:hover { background: #185875; border-color: #6dd5ff; }
QFrame#ProtocolPhotocellBar QPushButton[role="fallback"]:pressed { background: #0a2a3d; }
QFrame#ProtocolPhotocellBar QPushButton[role="fallback"]:disabled { color: #58768a; border-color: #1d4055; }
QFrame#ProtocolPhotocellBar QPushButton[role="status"] {
    background: #334155; color: white; font-weight: 800; border: 1px solid #64748b; border-radius: 6px;
    padding: 2px 10px;
}
QFrame#ProtocolPhotocellBar QPushButton[role="status"]:hover { background: #475569; }
QFrame#ProtocolPhotocellBar QPushButton[role="status"]:pressed { background: #1e293b; }
QFrame#ProtocolPhotocellBar QPushButton#ProtocolCompetitionEndButton {
    background: #c93434; color: white; font-weight: 800; border: 1px solid #fb7185; border-radius: 6px;
    padding: 2px 12px;
}
QFrame#ProtocolPhotocellBar QPushButton#ProtocolCompetitionEndButton:hover { background: #e04444; }
QFrame#ProtocolPhotocellBar QPushButton#ProtocolCompetitionEndButton:pressed { background: #982525; }
QFrame#ProtocolPhotocellBar QPushButton#ProtocolCompetitionEndButton:disabled {
    background: #5b2a2a; color: #c9a3a3; border-color: #7f3b3b;
}
)";

// Made once: the bar compares them with the buttons' sheets at every status refresh.
const QString& mode_style(bool automatic)
{
    static const auto made = [](const char* colour) {
        return QStringLiteral(
                   "QPushButton { background: #07324b; border: 1px solid #176b91; border-radius: 6px; "
                   "padding: 3px 7px; font-weight: 800; color: %1; } "
                   "QPushButton:hover { background: #0a496b; border-color: #38bdf8; } "
                   "QPushButton:pressed { background: #05253a; }")
            .arg(QLatin1String(colour));
    };
    static const QString automatic_style = made("#6ee7a0");
    static const QString manual_style = made("#9ac9e3");
    return automatic ? automatic_style : manual_style;
}

struct GateColours
{
    const char* background;
    const char* border;
    const char* hover;
};

QString gate_style(const GateColours& colours)
{
    return QStringLiteral("QToolButton { background: %1; color: #ffffff; border: 2px solid %2; "
                          "border-radius: 7px; padding: 5px 10px; font-weight: 900; } "
                          "QToolButton:hover { background: %3; }")
        .arg(QLatin1String(colours.background), QLatin1String(colours.border), QLatin1String(colours.hover));
}

// Made once, like the mode button's sheets.
const QString& gate_style(bool armed, bool online)
{
    // Armed is tested before online, so an armed gate keeps the armed colours even when it does
    // not report. The offline colours appear just for a gate that is neither armed nor online; the
    // lamp icon carries the connection state separately.
    static const QString armed_style = gate_style({"#137333", "#86efac", "#16a34a"});
    static const QString online_style = gate_style({"#09253d", "#286987", "#0c4a6b"});
    static const QString offline_style = gate_style({"#9b2c2c", "#fb7185", "#b93747"});
    return armed ? armed_style : online ? online_style : offline_style;
}

// QString::number ignores the locale, so the separator is a point: 12.346 gives "12.35".
// fix_figure_button_size counts on this form, with three characters for the point and the two
// decimals.
QString seconds_text(double seconds)
{
    return QString::number(seconds, 'f', 2);
}

// Setting a text makes the button update its geometry and repaint, so the refresh, which may run
// every 33 ms, compares first. It is a template because QPushButton and QToolButton are both used.
template <typename Widget>
void set_text_if_changed(Widget* widget, const QString& text)
{
    if (widget->text() != text) {
        widget->setText(text);
    }
}

// The button keeps one size for every text of forms with a figure of this many characters, its digits
// drawn as eights (the widest): a new figure then repaints the button and lays nothing out, since a widget
// of a fixed size asks its layout for nothing when its text changes.
void fix_figure_button_size(QPushButton* button, const std::vector<QString>& forms, int figure_chars)
{
    // Three of the characters are the point and two decimals, the rest whole digits: 5 characters
    // ("12.34") give "88.88" and 6 give "888.88". At least one whole digit is kept for smaller
    // counts.
    const QString widest = QString(std::max(1, figure_chars - 3), QLatin1Char('8')) + QStringLiteral(".88");
    const QString shown = button->text();
    // The style sheet's font and padding count in sizeHint only after the button is polished. Each
    // form is then set as the real text to be measured, the largest width and height are kept, and
    // the text shown before is put back.
    button->ensurePolished();
    QSize size;
    for (const QString& form : forms) {
        button->setText(form.arg(widest));
        size = size.expandedTo(button->sizeHint());
    }
    button->setText(shown);
    button->setFixedSize(size);
}

// Setting a style sheet makes Qt parse it and restyle the widget even when it is the same text,
// which is too much work for each tick of the status timer.
template <typename Widget>
void set_style_if_changed(Widget* widget, const QString& style)
{
    if (widget->styleSheet() != style) {
        widget->setStyleSheet(style);
    }
}

} // namespace

// ---- the bar ----

void ProtocolWidget::build_photocell_status_bar(QWidget* surface)
{
    // Both members remember what the previous buttons displayed. The new buttons start blank, and
    // a remembered value equal to the current one would make the refresh skip them.
    m_protocol_gate_lamps.clear();
    m_fallback_figures_shown.reset();
    m_photocell_bar = new QFrame(surface);
    m_photocell_bar->setObjectName(QStringLiteral("ProtocolPhotocellBar"));
    m_photocell_bar->setStyleSheet(QString::fromUtf8(BAR_STYLE));
    auto* rows = new QVBoxLayout(m_photocell_bar);
    rows->setContentsMargins(9, 5, 9, 5);
    rows->setSpacing(3);

    auto* first = new QHBoxLayout();
    first->setSpacing(7);
    // The buttons are children of the bar, which deletes them. Auto-default is turned off so that
    // Enter, pressed in a dialog holding this widget, does not trigger one of the clock buttons.
    const auto button = [this](const QString& text, const char* name, bool figure = false) {
        auto* made =
            figure ? new FigureButton(text, m_photocell_bar) : new QPushButton(text, m_photocell_bar);
        made->setObjectName(QLatin1String(name));
        made->setAutoDefault(false);
        made->setDefault(false);
        return made;
    };
    // Wraps the action in run_with_table_focus and stores a copy of it in the connection, so the
    // lambda passed in may go out of scope. The settings and log buttons, which open windows, are
    // connected without it; the gates call restore_table_focus themselves.
    const auto through_focus = [this](QPushButton* target, auto action) {
        connect(target, &QPushButton::clicked, this,
                [this, action] { run_with_table_focus([action] { action(); }); });
    };
    m_bell_button = button(QStringLiteral("🔔 CSENGŐ"), "ProtocolBellButton");
    m_start_button = button(QStringLiteral("▶  START"), "ProtocolStartButton");
    m_pause_button = button(QStringLiteral("⏸"), "ProtocolPauseButton");
    m_pause_button->setToolTip(
        QStringLiteral("Pillanat állj – az idő megállítása eredmény és helyezés nélkül"));
    m_pause_button->setAccessibleName(QStringLiteral("Pillanat állj"));
    m_stop_button = button(QStringLiteral("■  STOP"), "ProtocolStopButton");
    m_reset_button = button(QStringLiteral("↺  NULLÁZ"), "ProtocolResetButton");
    m_protocol_photocell_mode = button(QStringLiteral("✋  KÉZI"), "ProtocolPhotocellMode");
    m_protocol_photocell_mode->setMinimumWidth(72);
    m_protocol_photocell_mode->setCursor(Qt::PointingHandCursor);
    m_protocol_photocell_mode->setToolTip(
        QStringLiteral("Kattints a KÉZI / AUTOMATA üzemmód közötti váltáshoz"));
    m_protocol_settings_button = button(QStringLiteral("⚙"), "ProtocolPhotocellSettingsButton");
    m_protocol_settings_button->setFixedWidth(44);
    m_protocol_settings_button->setToolTip(QStringLiteral("Fotocella beállítások"));
    m_protocol_settings_button->setAccessibleName(QStringLiteral("Fotocella beállítások"));
    through_focus(m_bell_button, [this] { ring_protocol_bell(); });
    through_focus(m_start_button, [this] { start_shared_timer(); });
    through_focus(m_pause_button, [this] { pause_shared_timer(); });
    through_focus(m_stop_button, [this] { stop_shared_timer(); });
    through_focus(m_reset_button, [this] { reset_protocol_photocell(); });
    through_focus(m_protocol_photocell_mode, [this] { toggle_protocol_photocell_mode(); });
    // The panel is looked up at the click and not kept, so the bar can be built before there is a
    // panel; a press without one does nothing.
    connect(m_protocol_settings_button, &QPushButton::clicked, this, [this] {
        if (screens::PhotocellPanel* panel = m_owner != nullptr ? m_owner->photocell_panel() : nullptr) {
            panel->open_settings(this);
        }
    });
    for (QPushButton* each : {m_bell_button, m_start_button, m_pause_button, m_stop_button, m_reset_button,
                              m_protocol_photocell_mode, m_protocol_settings_button}) {
        first->addWidget(each);
    }
    first->addStretch(1);
    // Gates are numbered from 1 up to and including the count, and the same number is the key in
    // the button and lamp maps and in the panel's calls. The lambda takes it by value because the
    // loop variable is gone when a click arrives.
    for (int gate = 1; gate <= screens::PHOTOCELL_GATE_COUNT; ++gate) {
        auto* gate_button = new QToolButton(m_photocell_bar);
        gate_button->setObjectName(QStringLiteral("ProtocolGateButton%1").arg(gate));
        gate_button->setCheckable(true);
        gate_button->setMinimumWidth(150);
        gate_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        gate_button->setIconSize(QSize(14, 14));
        // clicked, unlike toggled, is not emitted by setChecked, so the refresh can correct the
        // checked state without sending the gate command again.
        connect(gate_button, &QToolButton::clicked, this,
                [this, gate](bool checked) { toggle_protocol_gate(gate, checked); });
        m_protocol_gate_buttons[gate] = gate_button;
        first->addWidget(gate_button);
    }
    rows->addLayout(first);

    auto* second = new QHBoxLayout();
    second->setContentsMargins(0, 0, 0, 0);
    second->setSpacing(5);
    auto* hint = new QLabel(QStringLiteral("Pótlás, ha a fotocella nem élesedett:"), m_photocell_bar);
    hint->setObjectName(QStringLiteral("ProtocolFallbackHint"));
    second->addWidget(hint);
    m_photocell_fallback_start_button =
        button(QStringLiteral("▶  PÓT START"), "ProtocolFallbackStartButton", true);
    m_photocell_fallback_start_button->setToolTip(
        QStringLiteral("Kézi START-pótlás: a gombon látható indulási értékkel indítja az időt"));
    m_photocell_log_button = button(QStringLiteral("MÉRÉSI NAPLÓ"), "ProtocolPhotocellLogButton");
    m_photocell_log_button->setToolTip(
        QStringLiteral("A fotocellák teljes mérési és feldolgozási történetének megnyitása"));
    m_photocell_log_button->setAccessibleName(QStringLiteral("Fotocella mérési napló"));
    m_photocell_fallback_stop_button =
        button(QStringLiteral("■  PÓT STOP"), "ProtocolFallbackStopButton", true);
    m_photocell_fallback_stop_button->setToolTip(
        QStringLiteral("Kézi STOP-pótlás: a gombon látható megállási értéket írja ki"));
    for (QPushButton* each :
         {m_photocell_fallback_start_button, m_photocell_log_button, m_photocell_fallback_stop_button}) {
        // The bar's sheet selects these buttons by this property. It is set before the bar is
        // polished further down, so the rule already applies when sizes are measured.
        each->setProperty("role", QStringLiteral("fallback"));
        second->addWidget(each);
    }
    through_focus(m_photocell_fallback_start_button, [this] { start_photocell_fallback(); });
    through_focus(m_photocell_fallback_stop_button, [this] { stop_photocell_fallback(); });
    connect(m_photocell_log_button, &QPushButton::clicked, this, &ProtocolWidget::open_photocell_log);
    second->addStretch(1);

    m_el_button = button(QStringLiteral("KIZÁRVA"), "ProtocolElButton");
    m_ret_button = button(QStringLiteral("FELADTA"), "ProtocolRetButton");
    m_wd_button = button(QStringLiteral("VISSZALÉPETT"), "ProtocolWdButton");
    struct Status
    {
        QPushButton* button;
        const char* code;
        const char* label;
        const char* tooltip;
    };
    const Status statuses[] = {
        {m_el_button, "EL", "Kizárva", "A kijelölt lovas kizárása"},
        {m_ret_button, "RET", "Feladta", "A kijelölt lovas feladásának rögzítése"},
        {m_wd_button, "WD", "Visszalépett", "A kijelölt lovas visszalépésének rögzítése"}};
    for (const Status& status : statuses) {
        status.button->setProperty("role", QStringLiteral("status"));
        status.button->setToolTip(QString::fromUtf8(status.tooltip));
        status.button->setAccessibleName(QString::fromUtf8(status.label));
        second->addWidget(status.button);
        // The handler outlives the local table, so it captures its own QString copies of the code
        // and label and holds no pointer to a Status entry.
        const QString code = QString::fromUtf8(status.code);
        const QString label = QString::fromUtf8(status.label);
        connect(status.button, &QPushButton::clicked, this, [this, code, label] {
            run_with_table_focus([this, code, label] { mark_status(code, label); });
        });
    }
    m_competition_end_button = button(QStringLiteral("VERSENY VÉGE"), "ProtocolCompetitionEndButton");
    m_competition_end_button->setToolTip(QStringLiteral(
        "A verseny lezárása mindkét kijelzőn; kitöltött alappályánál a befejezési és összevetési kérdések "
        "megnyitása"));
    m_competition_end_button->setAccessibleName(QStringLiteral("Verseny vége"));
    // The callback is looked at here, when the bar is built; this function does not follow one set
    // later.
    m_competition_end_button->setEnabled(static_cast<bool>(m_competition_end_callback));
    through_focus(m_competition_end_button, [this] { end_competition(); });
    second->addWidget(m_competition_end_button);
    rows->addLayout(second);

    // START, pause and STOP share the widest natural width.
    m_photocell_bar->ensurePolished();
    int widest = 0;
    for (QPushButton* each : {m_start_button, m_pause_button, m_stop_button}) {
        // Without polishing, the width would be that of the default font and padding, and the
        // fixed width could cut the bold text of the styled buttons.
        each->ensurePolished();
        widest = std::max(widest, each->sizeHint().width());
    }
    for (QPushButton* each : {m_start_button, m_pause_button, m_stop_button}) {
        each->setFixedWidth(widest);
    }

    // The timer is created and connected here but not started by this function. The precise type
    // keeps the 33 ms rhythm even; a coarse timer may shift its ticks by a few percent.
    m_photocell_status_timer = new QTimer(this);
    m_photocell_status_timer->setTimerType(Qt::PreciseTimer);
    m_photocell_status_timer->setInterval(STATUS_REFRESH_MS);
    connect(m_photocell_status_timer, &QTimer::timeout, this, &ProtocolWidget::refresh_photocell_status);
    // The surface must already have a vertical box layout: the cast is not checked, and a missing
    // layout would be dereferenced.
    static_cast<QVBoxLayout*>(surface->layout())->addWidget(m_photocell_bar);
}

// The full refresh, used after each action that changes a gate, the mode or the stand-by clock. It
// returns at once when the bar has not been built, so those actions may run without it. The pace
// is set last, from the state the action left behind.
void ProtocolWidget::refresh_protocol_photocell_bar()
{
    if (m_photocell_bar == nullptr) {
        return;
    }
    refresh_photocell_mode();
    refresh_gate_buttons();
    refresh_fallback_buttons();
    // While the clock runs its own tick refreshes the time cell; a reading between two ticks would only
    // run the owner's light refresh once more.
    if (m_owner == nullptr || !m_owner->live_timer().running) {
        refresh_current_rider_time_cell();
    }
    pace_photocell_status();
}

void ProtocolWidget::refresh_photocell_status()
{
    if (m_photocell_bar == nullptr) {
        return;
    }
    // When the shared clock runs alone, the tick limits itself to the mode and the gates. With no
    // shared clock, or with the stand-by clock running, the figures on the two fallback buttons
    // and the time cell have to be renewed from here too.
    if (m_owner == nullptr || !m_owner->live_timer().running || m_fallback.running()) {
        refresh_protocol_photocell_bar();
    } else {
        refresh_photocell_mode();
        refresh_gate_buttons();
    }
    pace_photocell_status();
}

// Chooses the fast interval while either clock runs or some gate is online, otherwise the slow
// one. With clocks stopped and the gates offline the timer fires once a second, so a gate that
// comes online is noticed within about a second and the fast rate returns.
void ProtocolWidget::pace_photocell_status()
{
    if (m_photocell_status_timer == nullptr) {
        return;
    }
    bool busy = m_fallback.running() || (m_owner != nullptr && m_owner->live_timer().running);
    // The gates are read just when no clock runs, since a running clock already decides the pace.
    if (const screens::PhotocellPanel* panel = m_owner != nullptr ? m_owner->photocell_panel() : nullptr;
        panel != nullptr && !busy) {
        for (const auto& [gate, status] : panel->gate_states()) {
            busy = busy || screens::read_gate_status(status, panel->battery_voltage_factor()).online;
        }
    }
    const int interval = busy ? STATUS_REFRESH_MS : STATUS_IDLE_REFRESH_MS;
    // Setting the interval of an active QTimer registers it anew and starts its wait over, so it
    // is done on a real change and not at each call.
    if (m_photocell_status_timer->interval() != interval) {
        m_photocell_status_timer->setInterval(interval);
    }
}

// Without an owner or a panel the button shows the manual mode.
void ProtocolWidget::refresh_photocell_mode()
{
    const screens::PhotocellPanel* panel = m_owner != nullptr ? m_owner->photocell_panel() : nullptr;
    const bool automatic = panel != nullptr && panel->automatic_mode();
    set_text_if_changed(m_protocol_photocell_mode,
                        automatic ? QStringLiteral("⚡  AUTOMATA") : QStringLiteral("✋  KÉZI"));
    set_style_if_changed(m_protocol_photocell_mode, mode_style(automatic));
}

void ProtocolWidget::refresh_gate_buttons()
{
    const screens::PhotocellPanel* panel = m_owner != nullptr ? m_owner->photocell_panel() : nullptr;
    for (const auto& [gate, gate_button] : m_protocol_gate_buttons) {
        // setChecked below emits toggled; the blocker keeps a mere display update from reaching
        // anything connected to the button.
        const QSignalBlocker blocker(gate_button);
        QString text;
        bool summarised = false;
        bool armed = false;
        screens::GateReading reading;
        bool monitoring = false;
        if (panel != nullptr) {
            // value() gives null for a gate without a summary. The flag records that a summary was
            // found, so a summary with an empty text is shown as it is and not replaced by the
            // numbered default.
            if (const QToolButton* summary = panel->gate_summary_labels().value(gate); summary != nullptr) {
                text = summary->text();
                summarised = true;
            }
            armed = panel->is_gate_active(gate);
            reading = screens::read_gate_status(panel->gate_state(gate), panel->battery_voltage_factor());
            monitoring = panel->monitoring_active();
        }
        if (!summarised) {
            text = QStringLiteral("%1. kapu").arg(gate);
        }
        set_text_if_changed(gate_button, text);
        // Qt flips a checkable button by itself on a click. Taking the state from the panel puts
        // it back when the panel did not accept the change, or when there is no panel.
        if (gate_button->isChecked() != armed) {
            gate_button->setChecked(armed);
        }
        if (!gate_button->isEnabled()) {
            gate_button->setEnabled(true);
        }
        const QString lamp =
            screens::photocell_indicator_state(monitoring, reading.online, reading.sensor_open);
        // The entry is created empty at the first look and then holds the lamp last drawn. The
        // icon is made again only when the lamp differs, not at each refresh.
        if (QString& shown = m_protocol_gate_lamps[gate]; shown != lamp) {
            shown = lamp;
            gate_button->setProperty("photocellIndicator", lamp);
            gate_button->setIcon(screens::photocell_indicator_icon(lamp, 14));
        }
        set_style_if_changed(gate_button, gate_style(armed, reading.online));
    }
}

// Works out which clock each button speaks for, and whether they show the running or the resting
// texts. The stop figure follows the same choice as stop_photocell_fallback, so the button shows
// about what a press would hand over.
void ProtocolWidget::refresh_fallback_buttons()
{
    const double now = monotonic_now();
    const double fallback = m_fallback.reading(now);
    const bool fallback_running = m_fallback.running();
    const bool owner_running = m_owner != nullptr && m_owner->live_timer().running;
    const double owner_reading = m_owner != nullptr ? m_owner->live_timer().elapsed() : 0.0;
    // The shared clock counts as active here only while the stand-by clock has no start moment of
    // its own. When a beam freezes the display, that moment is set, so the buttons change to the
    // resting texts although the shared clock goes on.
    const bool official_active = owner_running && !m_fallback.started_at().has_value();
    // For example, with the shared clock at 41.20 and nothing frozen, the figure is 41.20. Once a
    // beam has frozen the display at 41.35 it stays 41.35, however far the shared clock runs.
    const double stop_figure = !m_fallback.frozen() && owner_running ? owner_reading : fallback;
    const bool active = fallback_running || official_active;
    const FallbackFigures figures{active, active && !fallback_running ? owner_reading : fallback,
                                  stop_figure};
    // Compares the raw values and the active flag before any text is formatted. The stored figures
    // are optional, so the first refresh after the bar is built differs from them and fills the
    // buttons.
    if (m_fallback_figures_shown != figures) {
        m_fallback_figures_shown = figures;
        static const std::vector<QString> START_FORMS = {QStringLiteral("▶  PÓT START  • indul: %1 mp"),
                                                         QStringLiteral("▶  PÓT START  • készen: %1 mp")};
        static const std::vector<QString> STOP_FORMS = {QStringLiteral("■  PÓT STOP  • megáll: %1 mp"),
                                                        QStringLiteral("■  PÓT STOP  • megállt: %1 mp")};
        const QString start_figure = seconds_text(figures.start);
        const QString stop_shown = seconds_text(stop_figure);
        // The longer of the two figures sizes both buttons. Passing from 9.99 to 10.00 takes the
        // count from 4 to 5 and fixes new sizes once; until the next change of length, new digits
        // only repaint.
        const auto chars = static_cast<int>(std::max(start_figure.size(), stop_shown.size()));
        if (chars != m_fallback_figure_chars) {
            m_fallback_figure_chars = chars;
            fix_figure_button_size(m_photocell_fallback_start_button, START_FORMS, chars);
            fix_figure_button_size(m_photocell_fallback_stop_button, STOP_FORMS, chars);
        }
        set_text_if_changed(m_photocell_fallback_start_button, START_FORMS[active ? 0 : 1].arg(start_figure));
        set_text_if_changed(m_photocell_fallback_stop_button, STOP_FORMS[active ? 0 : 1].arg(stop_shown));
    }
    // A value held after the clocks have stopped can still be handed over, so the button stays
    // usable for it. With nothing active and a value of zero there is nothing to write, and it is
    // disabled.
    const bool stop_enabled = active || m_fallback.value() > 0.0;
    if (m_photocell_fallback_stop_button->isEnabled() != stop_enabled) {
        m_photocell_fallback_stop_button->setEnabled(stop_enabled);
    }
}

// The result is true even when no panel was there to switch; it does not tell whether the mode
// changed.
bool ProtocolWidget::toggle_protocol_photocell_mode()
{
    if (screens::PhotocellPanel* panel = m_owner != nullptr ? m_owner->photocell_panel() : nullptr) {
        panel->toggle_mode();
    }
    refresh_protocol_photocell_bar();
    return true;
}

void ProtocolWidget::toggle_protocol_gate(int node_id, bool checked)
{
    if (screens::PhotocellPanel* panel = m_owner != nullptr ? m_owner->photocell_panel() : nullptr) {
        panel->set_gate_active(node_id, checked);
    }
    // Needed even without a panel: the click has already flipped the button, and the refresh sets
    // it back to the state the panel reports, or to unchecked.
    refresh_protocol_photocell_bar();
    restore_table_focus();
}

void ProtocolWidget::open_photocell_log()
{
    // The log is opened for the owner's competition id, or for the class name when that is empty.
    // The rider's name stays empty if no row is selected or the row lies beyond the riders, for
    // instance when the table has more rows than the list.
    QString competition = m_owner != nullptr ? m_owner->current_protocol_competition_id() : QString();
    if (competition.isEmpty()) {
        competition = m_class_name;
    }
    const int row = m_table != nullptr ? m_table->currentRow() : -1;
    const QString rider = row >= 0 && row < static_cast<int>(m_riders->size())
                              ? qtext((*m_riders)[static_cast<std::size_t>(row)]->rider_name)
                              : QString();
    screens::PhotocellLogDialog dialog(this, competition, rider);
    look::run_dialog(m_dialog_runner, dialog);
}

// ---- the stand-by clock ----

bool ProtocolWidget::start_photocell_fallback(bool restart, double initial_elapsed,
                                              const std::optional<hardware::GateEvent>& start_event)
{
    // Three cases follow, chosen by the state read once below: a restart of a clock that is not
    // idle, a running clock handed to the shared one, and a start from idle or from a frozen
    // display. The later calls change the clock, so the state has to be read before them.
    const double initial = std::clamp(initial_elapsed, 0.0, LONGEST_FALLBACK_SECONDS);
    const PhotocellFallbackClock::State state = m_fallback.state();
    if (state != PhotocellFallbackClock::State::Idle && restart) {
        // A new start beam: the next horse starts from its own delay, nothing of the previous one.
        m_fallback.run_from(initial, monotonic_now());
        m_fallback.set_start_event(start_event);
        refresh_protocol_photocell_bar();
        return true;
    }
    if (state == PhotocellFallbackClock::State::Running && m_owner != nullptr) {
        // The judge hands the stand-by reading over to the shared clock.
        const double now = monotonic_now();
        // The same moment is used to read the clock and to run it on, so no time is lost between
        // the two. At 12.40, both the stand-by and the shared clock continue from 12.40.
        const double reading = m_fallback.reading(now);
        m_fallback.run_from(reading, now);
        m_owner->live_timer().synchronize(reading, true);
        m_owner->start_timer();
        // Later beams are timed against this event while the shared clock runs, as
        // handle_inactive_photocell_event does. Without a start event the one already in the
        // protocol state is left alone.
        if (m_fallback.start_event().has_value()) {
            m_owner->protocol_state().hardware_start_event = m_fallback.start_event();
        }
        touch();
        notify_result_changed(true);
        refresh_protocol_photocell_bar();
        return true;
    }
    // Idle, or a frozen display that the judge starts again: it runs from the value shown, still
    // measured against the start beam it came from.
    const bool frozen = state == PhotocellFallbackClock::State::Frozen;
    const double value = frozen ? m_fallback.value() : initial;
    const std::optional<hardware::GateEvent> event = frozen ? m_fallback.start_event() : start_event;
    // The waiting finish and the boundary are read before the rider is activated and the clock is
    // run, and written back afterwards, so they survive whatever those calls do to the clock.
    const std::optional<PendingFallbackFinish> pending = m_fallback.finish_event();
    const std::optional<FallbackBoundary> boundary = m_fallback.boundary();
    const int row =
        m_table != nullptr && m_table->currentRow() >= 0 ? m_table->currentRow() : m_last_active_cell.first;
    // If the rider cannot be activated, the function leaves before running the clock, so no time
    // counts without a rider. The row is the table's current one or, when none is selected, the
    // last active one.
    if (!activate_selected_rider_for_timing(row, true)) {
        return false;
    }
    m_fallback.run_from(value, monotonic_now());
    m_fallback.set_start_event(event);
    // A waiting finish can only be timed against a start event, so without one it is dropped. When
    // there is one, handle_inactive_photocell_event picks the finish up right after this call
    // returns.
    m_fallback.set_finish_event(event.has_value() ? pending : std::nullopt);
    m_fallback.set_boundary(frozen ? boundary : m_fallback.boundary());
    refresh_protocol_photocell_bar();
    return true;
}

// With commit_live the value goes on to stop_shared_timer as the result; without it, as for a beam
// that cannot be timed exactly, the display is merely frozen and the shared clock keeps running.
// False means there was nothing to stop.
bool ProtocolWidget::stop_photocell_fallback(bool commit_live)
{
    // Tried first because a press on a frozen split must lead into the second phase. The paths
    // below would end the ride with the split time as its result.
    if (commit_live && accept_two_phase_split_fallback()) {
        return true;
    }
    const bool owner_running = m_owner != nullptr && m_owner->live_timer().running;
    const double owner_reading = m_owner != nullptr ? m_owner->live_timer().elapsed() : 0.0;
    const double now = monotonic_now();
    // When both clocks run, the shared one gives the result. Its reading was taken once above, so
    // the stand-by clock settles on exactly the figure passed to stop_shared_timer.
    if (commit_live && owner_running && !m_fallback.frozen()) {
        m_fallback.settle(owner_reading);
        stop_shared_timer(owner_reading);
        refresh_protocol_photocell_bar();
        return true;
    }
    if (m_fallback.idle()) {
        if (!commit_live && owner_running) {
            m_fallback.freeze(owner_reading);
            // The start moment is set back by the time already run: at a monotonic 100.0 with 41.2
            // on the clock it is 58.8. Having one also makes the buttons show the frozen figure as
            // stopped while the shared clock continues.
            m_fallback.set_started_at(now - owner_reading);
            refresh_protocol_photocell_bar();
            return true;
        }
        // The clock is idle but still holds a figure. The shared clock is set to it before the
        // stop, so the press hands over the held value and not what the shared clock contained.
        if (commit_live && m_fallback.value() > 0.0 && m_owner != nullptr) {
            const double held = m_fallback.value();
            m_owner->live_timer().synchronize(held, true);
            m_fallback.settle(held);
            stop_shared_timer(held);
            refresh_protocol_photocell_bar();
            return true;
        }
        return false;
    }
    double value = 0.0;
    // A beam without exact timing takes the shared clock's reading while that runs, even over a
    // display frozen earlier, so the newest crossing counts.
    if (!commit_live && owner_running) {
        value = owner_reading;
    } else if (m_fallback.frozen()) {
        // A press hands over what is shown; a beam that cannot be timed keeps it too.
        value = m_fallback.value();
    } else {
        value = m_fallback.reading(now);
    }
    if (!commit_live) {
        m_fallback.freeze(value);
        refresh_protocol_photocell_bar();
        return true;
    }
    m_fallback.settle(value);
    stop_shared_timer(value);
    refresh_protocol_photocell_bar();
    return true;
}

// Keeps the role, the current rider and the moment of a crossing for
// accept_two_phase_split_fallback. A role other than split or finish clears the boundary, so an
// older split cannot be accepted afterwards.
void ProtocolWidget::remember_photocell_fallback_boundary(const std::string& role,
                                                          const std::optional<hardware::GateEvent>& event)
{
    if (role != "split" && role != "finish") {
        m_fallback.set_boundary(std::nullopt);
        return;
    }
    // The message arrives later than the beam was cut, so its known delay is taken off: received
    // at 200.00 with a delay of 0.12, the crossing is 199.88. An unknown delay counts as zero.
    double crossed = monotonic_now();
    if (event.has_value()) {
        crossed -= hardware::event_transport_delay(*event).value_or(0.0);
    }
    m_fallback.set_boundary(FallbackBoundary{
        role, m_owner != nullptr ? m_owner->competition().current_rider() : models::RiderPtr(), crossed});
}

// Turns a frozen split into the start of the second phase. It returns false when the conditions do
// not hold or the transition is refused, and stop_photocell_fallback then treats the press as an
// ordinary stop.
bool ProtocolWidget::accept_two_phase_split_fallback()
{
    const std::optional<FallbackBoundary> boundary = m_fallback.boundary();
    if (m_owner == nullptr || !boundary.has_value() || boundary->role != "split" || !m_fallback.frozen() ||
        !is_two_phase()) {
        return false;
    }
    const int row = row_of(boundary->rider.get());
    models::Competition& competition = m_owner->competition();
    // The split belongs to the rider who was current when it was captured. If another rider is
    // current now, the rider has no row, or a jump-off is under way, it must not start a second
    // phase.
    if (row < 0 || competition.current_rider() != boundary->rider || competition.jump_off_active) {
        return false;
    }
    // The second phase began at the beam, not at the press. A split at 199.88 accepted at 203.38
    // gives the new phase a head start of 3.50 seconds.
    const double head_start = std::max(0.0, monotonic_now() - boundary->captured_at);
    timer::LiveTimer& clock = m_owner->live_timer();
    // The synchronize call below overwrites the shared clock with the split time for the
    // transition. These three values let a refused transition be undone; the saved start moment
    // lets a running clock go on from its original start.
    const bool was_running = clock.running;
    const std::optional<double> was_started = clock.start_time;
    const double was_elapsed = clock.elapsed_before_start;
    clock.synchronize(m_fallback.value(), true);
    if (!transition_to_second_phase(row, false, head_start)) {
        clock.running = was_running;
        clock.start_time = was_started;
        clock.elapsed_before_start = was_elapsed;
        if (was_running) {
            clock.timer->start();
        } else {
            clock.timer->stop();
        }
        return false;
    }
    // Cleared only after the transition has succeeded, because the ordinary stop that follows a
    // refusal still needs the frozen value.
    m_fallback.clear();
    refresh_protocol_photocell_bar();
    app::log_activity("Fotocella", "PÓT STOP köztes idő elfogadva; második fázis folytatva " +
                                       seconds_text(head_start).toStdString() + " s-ról");
    return true;
}

// Freezes the display at an exactly measured time and remembers the crossing. It writes no result
// and leaves the shared clock alone; the figure waits for a press of the stop button, or for a new
// start.
bool ProtocolWidget::capture_photocell_fallback_finish(double elapsed, const std::string& role,
                                                       const std::optional<hardware::GateEvent>& event)
{
    const double value = std::max(0.0, elapsed);
    // This has to come before freeze, after which the clock is no longer idle. A clock that never
    // ran gets a start moment set back by the measured time, as in stop_photocell_fallback.
    if (m_fallback.idle()) {
        m_fallback.set_started_at(monotonic_now() - value);
    }
    m_fallback.freeze(value);
    remember_photocell_fallback_boundary(role, event);
    refresh_protocol_photocell_bar();
    return true;
}

// A start runs the stand-by clock, a split or finish freezes it. For a crossing, true means that
// it was timed exactly from two hardware events; false can also follow a display frozen at an
// approximate reading.
bool ProtocolWidget::handle_inactive_photocell_event(const std::string& role,
                                                     const hardware::GateEvent& event)
{
    // The event is stored in the clock and used after the clock has changed, so a copy is taken in
    // case the caller's reference points into that state.
    const hardware::GateEvent copy = event;
    if (role == "start") {
        m_fallback.set_boundary(std::nullopt);
        // The clock begins at the delay of the message and not at zero: a start received 0.08
        // seconds after the beam begins at 0.08. An unknown delay gives zero.
        const bool started =
            start_photocell_fallback(true, hardware::event_transport_delay(copy).value_or(0.0), copy);
        const std::optional<PendingFallbackFinish> pending = m_fallback.finish_event();
        // Cleared whether or not the start succeeded, so a waiting finish is tried against one
        // start and cannot end a later ride.
        m_fallback.set_finish_event(std::nullopt);
        if (started && pending.has_value() && m_fallback.start_event().has_value()) {
            // The finish's message came before its start's.
            if (const std::optional<double> exact =
                    hardware::hardware_event_elapsed(*m_fallback.start_event(), pending->event)) {
                // The exact time between the two events replaces the clock that has just started,
                // and the display is frozen at it. A stored finish without a role is treated as a
                // finish.
                capture_photocell_fallback_finish(*exact, pending->role.empty() ? "finish" : pending->role,
                                                  pending->event);
            }
        }
        return started;
    }
    if (role != "split" && role != "finish") {
        return false;
    }
    // The crossing is measured against the start of the clock in use: the shared clock's hardware
    // start while that clock runs and has one, otherwise the start beam of the stand-by clock.
    std::optional<hardware::GateEvent> reference;
    if (m_owner != nullptr && m_owner->live_timer().running &&
        m_owner->protocol_state().hardware_start_event.has_value()) {
        reference = m_owner->protocol_state().hardware_start_event;
    } else {
        reference = m_fallback.start_event();
    }
    const std::optional<double> exact =
        reference.has_value() ? hardware::hardware_event_elapsed(*reference, copy) : std::nullopt;
    if (exact.has_value()) {
        // An exact time makes an earlier finish without one obsolete; left in place, it would be
        // matched with the next start.
        m_fallback.set_finish_event(std::nullopt);
        capture_photocell_fallback_finish(*exact, role, copy);
        return true;
    }
    // Kept for a start message that may still come. Until then the display is frozen at the
    // clock's own reading, and the boundary is remembered only if there was something to freeze.
    m_fallback.set_finish_event(PendingFallbackFinish{copy, role});
    if (stop_photocell_fallback(false)) {
        remember_photocell_fallback_boundary(role, copy);
    }
    return false;
}

} // namespace vyx::gui::protocol
