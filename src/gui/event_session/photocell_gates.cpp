// Photocell gates: the receiver's signals, the panel's arming and role choices, the monitoring modes and
// every beam turned into a start, split or finish of the competition clock.
#include "gui/event_session/photocell_gates.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QTimer>

#include "app/activity_log.h"
#include "app/settings_store.h"
#include "gui/event_session/course_data.h"
#include "gui/event_session/judge_round.h"
#include "gui/protocol/protocol_widget.h"
#include "gui/screens/photocell_panel.h"
#include "hardware/gate_timing.h"
#include "hardware/lora_gateway.h"
#include "timer/live_timer.h"

namespace vyx::gui::event_session
{

namespace
{

constexpr const char* PHOTOCELL = "Fotocella";

std::string gate_text(int node_id)
{
    return std::to_string(node_id);
}

std::string seconds_text(double seconds, int decimals)
{
    return QString::number(seconds, 'f', decimals).toStdString();
}

// Seconds on the radio clocks from the clock's start beam to this one; negative when they cannot tell
// (a radio running time is always positive).
double radio_seconds(const std::optional<hardware::GateEvent>& start_event, const hardware::GateEvent& event)
{
    // Callers test for a value above 0.0, so a missing start event and an unusable pair of events
    // both lead them to the local clock.
    return start_event ? hardware::hardware_event_elapsed(*start_event, event).value_or(-1.0) : -1.0;
}

QString settings_key(int node_id, const char* suffix)
{
    // Gate 2 with the suffix "roles" gives "lora/gate_2_roles".
    return QStringLiteral("lora/gate_%1_%2").arg(node_id).arg(QLatin1String(suffix));
}

} // namespace

PhotocellGates::PhotocellGates(JudgeRound& round, app::SettingsStore& settings, QObject* parent)
    : QObject(parent), m_round(round), m_settings(settings)
{}

PhotocellGates::~PhotocellGates() = default;

void PhotocellGates::set_view(GatesView* view)
{
    m_view = view;
}

void PhotocellGates::attach_receiver(hardware::LoRaGateway& receiver)
{
    // The receiver is kept without ownership and called again at each change of the monitoring
    // mode, so it must still exist then. The connections below have this object as their context
    // and end with it.
    m_receiver = &receiver;
    QObject::connect(&receiver, &hardware::LoRaGateway::connection_changed, this,
                     [this](bool connected, const std::string& detail) {
                         connection_changed(connected, QString::fromStdString(detail));
                     });
    QObject::connect(&receiver, &hardware::LoRaGateway::gate_updated, this,
                     [this](int gate, const hardware::GateStatus& status) { gate_updated(gate, status); });
    QObject::connect(&receiver, &hardware::LoRaGateway::event_received, this,
                     [this](const hardware::GateEvent& event) { gate_event(event); });
}

void PhotocellGates::set_gate_enabled(int node_id, bool enabled)
{
    m_settings.set_value(settings_key(node_id, "enabled"), enabled);
    update_gate_status(node_id);
    app::log_activity(PHOTOCELL, gate_text(node_id) + (enabled ? ". kapu élesítve" : ". kapu inaktiválva"));
}

void PhotocellGates::set_gate_role(int node_id)
{
    // The panel has already made the choice; it is read back here and stored in both forms, the
    // full text such as "start+finish" and the first role such as "start". Without a panel nothing
    // is written.
    const auto roles = view().gate_roles(node_id);
    if (!roles)
        return;
    m_settings.set_value(settings_key(node_id, "roles"), roles->first);
    m_settings.set_value(settings_key(node_id, "role"), roles->second);
    update_gate_status(node_id);
}

void PhotocellGates::automation_changed()
{
    const bool automatic = view().automatic_mode();
    // Only the switch into automatic mode disarms the gates. The switch back to manual leaves the
    // arming as it is.
    if (automatic)
        view().disarm_all();
    app::log_activity(PHOTOCELL, automatic ? "Automata mód" : "Kézi mód");
}

void PhotocellGates::disarm_after_beam(int node_id)
{
    // In manual mode the operator arms the gate again, so the disarming is stored as theirs.
    view().disarm_gate(node_id, view().automatic_mode());
}

void PhotocellGates::set_test_monitoring(bool active)
{
    // The two modes are kept apart, so ending a gate test during a competition does not stop the
    // watching: refresh_monitoring() switches it off only when both are off.
    m_test_monitoring = active;
    refresh_monitoring();
}

void PhotocellGates::set_competition_monitoring(bool active)
{
    m_competition_monitoring = active;
    refresh_monitoring();
}

void PhotocellGates::refresh_monitoring()
{
    const bool active = m_competition_monitoring || m_test_monitoring;
    view().show_monitoring(active);
    if (m_receiver)
        m_receiver->set_monitoring_active(active);
    app::log_activity(PHOTOCELL, active ? "Aktív sugárfigyelés" : "Takarékos mód – sugárfigyelés szünetel");
}

void PhotocellGates::connection_changed(bool connected, const QString& detail)
{
    lora_connected = connected;
    QStringList armed;
    // With gates 1 and 3 armed the line ends in "1, 3", with none armed in "nincs". The list is
    // built when the connection changes, not when a gate is armed.
    for (int gate = 1; gate <= screens::PHOTOCELL_GATE_COUNT; ++gate)
        if (view().gate_armed(gate))
            armed << QString::number(gate);
    const QString state = connected ? QStringLiteral("csatlakozva (%1)").arg(detail) : detail;
    view().show_status(
        QStringLiteral("LoRa vevő: %1   Éles fotocellák: %2")
            .arg(state, armed.isEmpty() ? QStringLiteral("nincs") : armed.join(QStringLiteral(", "))));
    view().refresh_overview();
}

void PhotocellGates::gate_updated(int node_id, const hardware::GateStatus& status)
{
    // The new status replaces the old one whole, so the mark that mark_gate_rearmed() sets lasts
    // only until the gate's next report.
    gate_states[node_id] = nlohmann::json(status);
    update_gate_status(node_id);
}

void PhotocellGates::update_gate_status(int node_id)
{
    const auto found = gate_states.find(node_id);
    // A gate that has not reported yet is shown with an empty object.
    view().show_gate_status(node_id, found != gate_states.end() ? found->second : nlohmann::json::object());
    view().refresh_overview();
}

void PhotocellGates::mark_gate_rearmed(int node_id)
{
    const auto found = gate_states.find(node_id);
    // The gate may have gone offline during the delay after its beam; then its last status stays
    // untouched. Only the shown status changes here, not the operator's arming, which gate_event()
    // asks of the view.
    if (found == gate_states.end() || !found->second.is_object() ||
        found->second.value("online", false) != true)
        return;
    found->second["armed"] = true;
    update_gate_status(node_id);
}

void PhotocellGates::sync_protocol_layout(const nlohmann::json& setup, const models::RiderList& riders,
                                          const QString& scope)
{
    // An empty setup means the loaded competition's, which lets on_protocol_progress() ask for a
    // new layout with nothing but a scope.
    const nlohmann::json& used =
        setup.is_object() && !setup.empty() ? setup : m_round.state().protocol_setup_cache;
    const auto [base, secondary] =
        protocol_layout_labels(used, riders.empty() ? m_round.competition().startlist : riders);
    const auto to_list = [](const std::vector<std::string>& labels) {
        QStringList list;
        for (const std::string& label : labels)
            list.push_back(QString::fromStdString(label));
        return list;
    };
    // The rule's mode is the fallback; a non-empty "mode" text in the setup takes its place.
    QString mode = QString::fromStdString(std::string(m_round.rule_engine().mode()));
    if (used.is_object())
        if (const auto found = used.find("mode");
            found != used.end() && found->is_string() && !found->get<std::string>().empty())
            mode = QString::fromStdString(found->get<std::string>());
    view().apply_protocol_layout(mode, to_list(base), to_list(secondary), scope);
}

// Takes one beam through the numbered steps and leaves at the first that settles it. The order
// matters: the journal gets even ignored packets, and the arming is checked before the role is
// acted on. A role that is not "monitor", "start" or "split" reaches the last step and counts as
// the finish.
void PhotocellGates::gate_event(const hardware::GateEvent& event)
{
    const int gate = static_cast<int>(event.node_id);
    const std::string n = gate_text(gate);
    protocol::ProtocolWidget* dialog = m_round.protocol;
    // Read once at the top, so the journal entry and the decision in step 6 rest on the same
    // arming state.
    const bool gate_active = view().gate_armed(gate);
    const models::RiderPtr rider = m_round.competition().current_rider();
    timer::LiveTimer* live_timer = &m_round.live_timer();

    // 1. Every packet goes to the journal as it came, with what the window knew at that moment.
    {
        std::vector<std::string> passed(m_round.photocell_roles_passed.size());
        std::transform(m_round.photocell_roles_passed.begin(), m_round.photocell_roles_passed.end(),
                       passed.begin(), [](const QString& role) { return role.toStdString(); });
        std::sort(passed.begin(), passed.end());
        nlohmann::json metadata = {{"event", nlohmann::json(event)},
                                   {"competition_monitoring", m_competition_monitoring},
                                   {"gate_active", gate_active},
                                   {"timer_running", live_timer->running},
                                   {"competition_id", view().protocol_competition_id().toStdString()},
                                   {"roles_passed", passed}};
        // The rider's data appears only when there is a current rider; otherwise the key is
        // absent.
        if (rider)
            metadata["rider"] = {{"order", rider->order},
                                 {"license_no", rider->license_no},
                                 {"rider_name", rider->rider_name},
                                 {"horse_no", rider->horse_no},
                                 {"horse_name", rider->horse_name}};
        app::log_activity("Fotocella nyers esemény", n + ". kapu eseménycsomagja", "", "info", "", metadata);
    }

    // 2. Outside a competition the beam is only a test or nothing.
    if (!m_competition_monitoring) {
        app::log_activity(PHOTOCELL, n + (m_test_monitoring
                                              ? ". kapu eseménye – teszt rendben"
                                              : ". kapu eseménye – takarékos módban figyelmen kívül hagyva"));
        return;
    }

    // 3. The gate shows armed again a moment after its beam.
    QTimer::singleShot(REARM_DELAY_MS, this, [this, gate] { mark_gate_rearmed(gate); });

    // 4.-5. What this crossing means in the round.
    const bool role_timer_running = live_timer->running || (dialog && dialog->photocell_fallback_running());
    // The view is told that a clock runs even when only the protocol's stand-by clock does, so it
    // can still answer with a split or finish while the round's own clock stands.
    QStringList passed_roles(m_round.photocell_roles_passed.begin(), m_round.photocell_roles_passed.end());
    const QString role = view().next_role(gate, passed_roles, role_timer_running);

    // 6. A gate the operator did not arm may still feed the protocol's stand-by clock.
    if (!gate_active) {
        // The round's clock, the passed roles and the arming stay as they are; only the protocol
        // hears of the beam.
        if (dialog)
            dialog->handle_inactive_photocell_event(role.toStdString(), event);
        app::log_activity(PHOTOCELL, n + ". kapu eseménye figyelmen kívül hagyva");
        return;
    }

    // 7.
    if (role == QLatin1String("monitor")) {
        app::log_activity(PHOTOCELL, n + ". kapu eseménye (megfigyelés)");
        return;
    }

    // 8. Start: the clock counts from the beam break, not from the packet's arrival.
    if (role == QLatin1String("start")) {
        // Every refusal in this step returns before the role is recorded and the gate disarmed, so
        // a later beam can still start the round.
        if (!rider) {
            app::log_activity(PHOTOCELL, n + ". START jel, de nincs aktuális lovas");
            return;
        }
        // A second start beam must not restart a running clock, as the time already run would be
        // lost.
        if (live_timer->running) {
            app::log_activity(PHOTOCELL, n + ". ismételt START jel figyelmen kívül hagyva");
            return;
        }
        // After a pause the clock goes on from the time already run, otherwise from zero. The
        // value is read before start_timer() because the clock's reading may change there.
        const double carried = m_round.state().timer_paused ? live_timer->elapsed() : 0.0;
        if (!m_round.start_timer()) {
            app::log_activity(PHOTOCELL, n + ". START jel megszakítva a versenyindításnál");
            return;
        }
        const std::optional<double> delay = hardware::event_transport_delay(event);
        // The packet arrives some time after the beam broke, and that delay is added to the clock.
        // With 12.5 s carried over a pause and a delay of 0.08 s the clock goes on from 12.58 s.
        // Without a known delay it keeps the start that start_timer() gave it.
        if (delay) {
            live_timer->elapsed_before_start = carried + *delay;
            emit live_timer->time_changed(live_timer->elapsed());
        }
        // The kept copy carries the paused time but not the delay: later beams are compared with
        // this one on the radio clocks, where the packet's travel time plays no part.
        hardware::GateEvent started = event;
        started.elapsed_before_start = carried;
        m_round.state().hardware_start_event = started;
        m_round.photocell_roles_passed.insert(QStringLiteral("start"));
        disarm_after_beam(gate);
        std::string action = n + ". kapu: START";
        if (delay && *delay != 0.0)
            action += " (" + seconds_text(*delay, 3) + " s korrekció)";
        app::log_activity(PHOTOCELL, action);
        return;
    }

    // 9. Split.
    if (role == QLatin1String("split")) {
        // The gate is armed here, yet the stand-by clock gets the split as well, so that it keeps
        // pace with the round.
        if (role_timer_running && dialog)
            dialog->handle_inactive_photocell_event("split", event);
        // Set only in the two-phase modes, when the current rider has a row in the open protocol.
        // The split then also ends the first phase and hands that row over to the second one.
        std::optional<int> hand_over_row;
        if (rider && dialog && (dialog->mode() == "two_phase" || dialog->mode() == "two_phase_continuous")) {
            const models::RiderList& rows = dialog->riders();
            const auto found = std::find(rows.begin(), rows.end(), rider);
            if (found != rows.end())
                hand_over_row = static_cast<int>(found - rows.begin());
        }
        // With a row to hand over, the split is accepted even while the clock stands, and then has
        // no time. Otherwise a split without a running clock is dropped, and the gate stays armed.
        if (!live_timer->running && !hand_over_row) {
            app::log_activity(PHOTOCELL, n + ". köztes jel, de az óra nem fut");
            return;
        }
        std::optional<double> split;
        if (live_timer->running) {
            const double radio = radio_seconds(m_round.state().hardware_start_event, event);
            // The radio time is preferred because it does not depend on when the packets arrived;
            // the local clock stands in when the radio clocks cannot tell.
            split = radio > 0.0 ? radio : live_timer->elapsed();
        }
        // A split without a time leaves the rider's earlier intermediate time in place.
        if (split && rider)
            rider->intermediate_time = *split;
        view().show_split(split ? QStringLiteral("KÖZTES %1").arg(*split, 0, 'f', 2)
                                : QStringLiteral("KÖZTES –"));
        m_round.photocell_roles_passed.insert(QStringLiteral("split"));
        disarm_after_beam(gate);
        app::log_activity(PHOTOCELL, split ? n + ". kapu: köztes idő " + seconds_text(*split, 2) + " s"
                                           : n + ". kapu: köztes jel első fázisidő nélkül");
        // The split is already recorded and the gate disarmed, so a refused hand-over costs only
        // the second phase's start and is logged.
        if (hand_over_row && !dialog->transition_to_second_phase(*hand_over_row, true))
            app::log_activity(PHOTOCELL, "A köztes jel rögzült, de a második fázis nem indult el");
        return;
    }

    // 10. Finish.
    if (!live_timer->running) {
        // The round has nothing to stop, so the finish goes to the stand-by clock alone. The role
        // is not recorded and the gate stays armed.
        if (dialog)
            dialog->handle_inactive_photocell_event("finish", event);
        app::log_activity(PHOTOCELL, n + ". cél jel, de az óra nem fut");
        return;
    }
    // Read before the clock is stopped or set, as the comparison below needs the local time at the
    // packet's arrival.
    double local = live_timer->elapsed();
    const double radio = radio_seconds(m_round.state().hardware_start_event, event);
    // A tenth of the local time, but at least 2 s: 15 s gives 2 s, 60 s gives 6 s. The floor holds
    // up to 20 s.
    const double tolerance = std::max(2.0, 0.1 * local);
    if ((event.flags & hardware::FLAG_REPLAYED) != 0 && radio > 0.0) {
        // A buffered finish arrives late: only the radio clocks know when the beam broke.
        live_timer->synchronize(radio, false);
        // From here on the radio time is the result, so the comparison below finds no difference.
        local = radio;
    } else {
        // A finish that comes at once, or one without a usable radio time, keeps the local clock's
        // reading.
        live_timer->stop();
    }
    // This only writes to the journal. The radio time is not taken over for a live finish, whether
    // it lies within the tolerance or not.
    if (radio > 0.0 && std::abs(radio - local) > tolerance)
        app::log_activity(PHOTOCELL, "Hibás időkorrekció elutasítva: rádió " + seconds_text(radio, 3) +
                                         " s, helyi óra " + seconds_text(local, 3) + " s");
    if (dialog)
        dialog->capture_photocell_fallback_finish(local);
    m_round.photocell_roles_passed.insert(QStringLiteral("finish"));
    disarm_after_beam(gate);
    app::log_activity(PHOTOCELL, n + ". kapu: CÉL");
    // Comes after the role is recorded and the gate disarmed, so the save sees the finished state.
    // The protocol is read anew from the round afterwards instead of through the pointer taken at
    // the top.
    m_round.stop_and_save_result();
    // The round's own save may have reset the stand-by clock's boundary; it takes the finish again.
    if (m_round.protocol)
        m_round.protocol->capture_photocell_fallback_finish(local);
}

} // namespace vyx::gui::event_session
