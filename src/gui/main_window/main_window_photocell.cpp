// Photocell gates: the receiver's signals, the panel's arming and role choices, the monitoring modes and
// every beam turned into a start, split or finish of the competition clock.
#include <algorithm>
#include <cmath>
#include <vector>

#include <QLabel>
#include <QStringList>
#include <QTimer>

#include "app/activity_log.h"
#include "app/settings_store.h"
#include "gui/main_window/main_window.h"
#include "gui/protocol/protocol_widget.h"
#include "gui/screens/photocell_panel.h"
#include "hardware/gate_timing.h"
#include "timer/live_timer.h"

namespace vyx::gui::main_window
{

namespace
{

// Each beam report is turned into a start, split or finish of the running round, or is merely
// logged. Gateway and panel signals are wired to handlers here: panel choices go to the event
// settings, status reports to a per-gate JSON record behind the labels, and beam events to
// on_gate_event. That handler asks the panel which role the gate plays next, given the roles
// already passed and whether a clock runs, then works on the live timer, the round state and the
// open protocol. Beams count only while competition monitoring is on, and a used gate is disarmed
// afterwards.
constexpr const char* PHOTOCELL = "Fotocella";
constexpr int REARM_DELAY_MS = 800;

std::string gate_text(int node_id)
{
    return std::to_string(node_id);
}

std::string seconds_text(double seconds, int decimals)
{
    // Always a decimal point and a fixed number of digits, whatever the system language: 1.5 with
    // three decimals gives 1.500.
    return QString::number(seconds, 'f', decimals).toStdString();
}

// Seconds on the radio clocks from the clock's start beam to this one; negative when they cannot tell
// (a radio running time is always positive).
double radio_seconds(const std::optional<hardware::GateEvent>& start_event, const hardware::GateEvent& event)
{
    // A missing start event and an elapsed time the radio clocks cannot supply both give -1, so
    // callers need just the one test for a value above zero before falling back to the local
    // clock.
    return start_event ? hardware::hardware_event_elapsed(*start_event, event).value_or(-1.0) : -1.0;
}

QString settings_key(int node_id, const char* suffix)
{
    // Gate 3 with the suffix roles gives lora/gate_3_roles. Stored settings are found by this
    // text, so changing it would orphan them.
    return QStringLiteral("lora/gate_%1_%2").arg(node_id).arg(QLatin1String(suffix));
}

} // namespace

// To be called once per window: connecting the same lambdas again would handle each beam twice.
// The window is the context object, so the connections end with it. The gateway is wired first and
// works without a panel.
void MainWindow::connect_photocell_signals()
{
    QObject::connect(lora_gateway, &hardware::LoRaGateway::connection_changed, this,
                     [this](bool connected, const std::string& detail) {
                         on_lora_connection_changed(connected, QString::fromStdString(detail));
                     });
    QObject::connect(lora_gateway, &hardware::LoRaGateway::gate_updated, this,
                     [this](int gate, const hardware::GateStatus& status) { on_gate_updated(gate, status); });
    QObject::connect(lora_gateway, &hardware::LoRaGateway::event_received, this,
                     [this](const hardware::GateEvent& event) { on_gate_event(event); });
    if (!photocell_panel)
        return;
    QObject::connect(photocell_panel, &screens::PhotocellPanel::activation_changed, this,
                     [this](int gate, bool armed) { set_gate_enabled(gate, armed); });
    QObject::connect(photocell_panel, &screens::PhotocellPanel::role_changed, this,
                     [this](int gate) { set_gate_role(gate); });
    QObject::connect(photocell_panel, &screens::PhotocellPanel::automation_changed, this,
                     [this] { on_photocell_automation_changed(); });
    QObject::connect(photocell_panel, &screens::PhotocellPanel::test_monitoring_changed, this,
                     [this](bool active) { set_photocell_test_monitoring(active); });
}

void MainWindow::set_gate_enabled(int node_id, bool enabled)
{
    event_settings.set_value(settings_key(node_id, "enabled"), enabled);
    update_gate_status_label(node_id);
    app::log_activity(PHOTOCELL, gate_text(node_id) + (enabled ? ". kapu élesítve" : ". kapu inaktiválva"));
}

void MainWindow::set_gate_role(int node_id)
{
    if (!photocell_panel)
        return;
    // The panel's two forms of the choice are stored under separate keys, roles and role, and have
    // to be written together to stay in step.
    event_settings.set_value(settings_key(node_id, "roles"), photocell_panel->role_value_for_gate(node_id));
    event_settings.set_value(settings_key(node_id, "role"), photocell_panel->role_for_gate(node_id));
    update_gate_status_label(node_id);
}

void MainWindow::on_photocell_automation_changed()
{
    const bool automatic = photocell_panel && photocell_panel->automatic_mode();
    // Entering automatic mode clears what was armed by hand. Going back to manual leaves the gates
    // as they are.
    if (automatic)
        photocell_panel->deactivate_all();
    app::log_activity(PHOTOCELL, automatic ? "Automata mód" : "Kézi mód");
}

void MainWindow::disarm_gate_after_event(int node_id)
{
    if (!photocell_panel)
        return;
    // In manual mode the operator arms the gate again, so the disarming is stored as theirs.
    const bool automatic = photocell_panel->automatic_mode();
    photocell_panel->set_gate_active(node_id, false, automatic);
}

void MainWindow::set_photocell_test_monitoring(bool active)
{
    photocell_test_monitoring = active;
    refresh_photocell_monitoring();
}

void MainWindow::set_photocell_competition_monitoring(bool active)
{
    photocell_competition_monitoring = active;
    refresh_photocell_monitoring();
}

void MainWindow::refresh_photocell_monitoring()
{
    // Test and competition monitoring are separate wishes for the same beams, so one being
    // switched off must not silence the other: ending a test during a round leaves the gates
    // watched. Panel and gateway get the same combined value.
    const bool active = photocell_competition_monitoring || photocell_test_monitoring;
    if (photocell_panel)
        photocell_panel->set_monitoring_active(active);
    if (lora_gateway)
        lora_gateway->set_monitoring_active(active);
    app::log_activity(PHOTOCELL, active ? "Aktív sugárfigyelés" : "Takarékos mód – sugárfigyelés szünetel");
}

void MainWindow::on_lora_connection_changed(bool connected, const QString& detail)
{
    lora_connected = connected;
    QStringList armed;
    // Gates are numbered from 1 up to and including the count. With no panel the list stays empty
    // and the status says nincs.
    for (int gate = 1; gate <= screens::PHOTOCELL_GATE_COUNT; ++gate)
        if (photocell_panel && photocell_panel->is_gate_active(gate))
            armed << QString::number(gate);
    const QString state = connected ? QStringLiteral("csatlakozva (%1)").arg(detail) : detail;
    // Both texts are filled in by one call, so a percent sign inside the receiver's detail is not
    // taken for a placeholder.
    set_status(QStringLiteral("LoRa vevő: %1   Éles fotocellák: %2")
                   .arg(state, armed.isEmpty() ? QStringLiteral("nincs") : armed.join(QStringLiteral(", "))));
    update_system_overview();
}

void MainWindow::on_gate_updated(int node_id, const hardware::GateStatus& status)
{
    // The whole record is replaced and kept, so the label can be redrawn later without waiting for
    // another report.
    gate_states[node_id] = nlohmann::json(status);
    update_gate_status_label(node_id);
}

void MainWindow::update_gate_status_label(int node_id)
{
    if (photocell_panel) {
        // A gate that has not reported yet is shown from an empty object, and looking it up this
        // way adds no entry for it.
        const auto found = gate_states.find(node_id);
        photocell_panel->update_gate_status(node_id, found != gate_states.end() ? found->second
                                                                                : nlohmann::json::object());
    }
    update_system_overview();
}

void MainWindow::mark_gate_rearmed(int node_id)
{
    // Only a gate last reported online is marked; an unknown or offline one is left alone. This
    // changes the displayed record, not whether the gate is active in the panel.
    const auto found = gate_states.find(node_id);
    if (found == gate_states.end() || !found->second.is_object() ||
        found->second.value("online", false) != true)
        return;
    found->second["armed"] = true;
    update_gate_status_label(node_id);
}

// The steps run in a fixed order and most end the handling with a return, so a later step can rely
// on the earlier checks: past step 7 the gate is active and has a role in the round.
void MainWindow::on_gate_event(const hardware::GateEvent& event)
{
    const int gate = static_cast<int>(event.node_id);
    const std::string n = gate_text(gate);
    protocol::ProtocolWidget* dialog = session().round().protocol;
    const bool gate_active = photocell_panel && photocell_panel->is_gate_active(gate);
    const models::RiderPtr rider = competition.current_rider();

    // 1. Every packet goes to the journal as it came, with what the window knew at that moment.
    {
        // Copied and sorted, so the journal entry reads the same for the same set of roles
        // whatever order the container yields.
        std::vector<std::string> passed(session().round().photocell_roles_passed.size());
        std::transform(session().round().photocell_roles_passed.begin(),
                       session().round().photocell_roles_passed.end(), passed.begin(),
                       [](const QString& role) { return role.toStdString(); });
        std::sort(passed.begin(), passed.end());
        nlohmann::json metadata = {{"event", nlohmann::json(event)},
                                   {"competition_monitoring", photocell_competition_monitoring},
                                   {"gate_active", gate_active},
                                   {"timer_running", live_timer->running},
                                   {"competition_id", current_protocol_competition_id().toStdString()},
                                   {"roles_passed", passed}};
        if (rider)
            metadata["rider"] = {{"order", rider->order},
                                 {"license_no", rider->license_no},
                                 {"rider_name", rider->rider_name},
                                 {"horse_no", rider->horse_no},
                                 {"horse_name", rider->horse_name}};
        app::log_activity("Fotocella nyers esemény", n + ". kapu eseménycsomagja", "", "info", "", metadata);
    }

    // 2. Outside a competition the beam is only a test or nothing.
    if (!photocell_competition_monitoring) {
        app::log_activity(PHOTOCELL, n + (photocell_test_monitoring
                                              ? ". kapu eseménye – teszt rendben"
                                              : ". kapu eseménye – takarékos módban figyelmen kívül hagyva"));
        return;
    }

    // 3. The gate shows armed again a moment after its beam.
    QTimer::singleShot(REARM_DELAY_MS, this, [this, gate] { mark_gate_rearmed(gate); });

    // 4.-5. What this crossing means in the round.
    const bool role_timer_running = live_timer->running || (dialog && dialog->photocell_fallback_running());
    // The roles already passed let a gate with several roles move on from one crossing to the
    // next, which is why a role is recorded only after its signal has been accepted.
    QStringList passed_roles(session().round().photocell_roles_passed.begin(),
                             session().round().photocell_roles_passed.end());
    const QString role = photocell_panel
                             ? photocell_panel->next_role_for_gate(gate, passed_roles, role_timer_running)
                             : QStringLiteral("monitor");

    // 6. A gate the operator did not arm may still feed the protocol's stand-by clock.
    if (!gate_active) {
        // The role is worked out before this check because the protocol needs it even for a gate
        // that is not armed.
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
        if (!rider) {
            app::log_activity(PHOTOCELL, n + ". START jel, de nincs aktuális lovas");
            return;
        }
        // Checked before anything is changed, so a second break of the start beam cannot restart
        // or shift a running clock.
        if (live_timer->running) {
            app::log_activity(PHOTOCELL, n + ". ismételt START jel figyelmen kívül hagyva");
            return;
        }
        // Read before start_timer, which may change both the pause flag and the elapsed time. A
        // paused round continues from its time, a new one from zero.
        const double carried = session().round().state().timer_paused ? live_timer->elapsed() : 0.0;
        if (!start_timer()) {
            app::log_activity(PHOTOCELL, n + ". START jel megszakítva a versenyindításnál");
            return;
        }
        const std::optional<double> delay = hardware::event_transport_delay(event);
        if (delay) {
            // The clock was started when the packet arrived, so the travel time is added to what
            // it already held: 12.40 s carried and a delay of 0.35 s make it count from 12.75 s.
            live_timer->elapsed_before_start = carried + *delay;
            // Shows the corrected time at once instead of at the next tick.
            emit live_timer->time_changed(live_timer->elapsed());
        }
        hardware::GateEvent started = event;
        // Carried time only, without the delay: radio times are measured from the beam itself, so
        // the packet's travel has no part in them.
        started.elapsed_before_start = carried;
        session().round().state().hardware_start_event = started;
        // Reached only when the clock has really started. A start refused above leaves the role
        // open for the next beam and the gate armed.
        session().round().photocell_roles_passed.insert(QStringLiteral("start"));
        disarm_gate_after_event(gate);
        std::string action = n + ". kapu: START";
        if (delay && *delay != 0.0)
            action += " (" + seconds_text(*delay, 3) + " s korrekció)";
        app::log_activity(PHOTOCELL, action);
        return;
    }

    // 9. Split.
    if (role == QLatin1String("split")) {
        // Done before the checks below, so the stand-by clock gets its split even when the main
        // clock is stopped and the signal is otherwise turned away.
        if (role_timer_running && dialog)
            dialog->handle_inactive_photocell_event("split", event);
        // Set only in the two-phase modes and only when the current rider is in the protocol's
        // list; the search compares pointers, so it must be the same rider object and not an equal
        // copy.
        std::optional<int> hand_over_row;
        if (rider && dialog && (dialog->mode() == "two_phase" || dialog->mode() == "two_phase_continuous")) {
            const models::RiderList& rows = dialog->riders();
            const auto found = std::find(rows.begin(), rows.end(), rider);
            if (found != rows.end())
                hand_over_row = static_cast<int>(found - rows.begin());
        }
        // Either a running clock or a possible hand-over is enough to go on. A hand-over without a
        // running clock records the crossing but no split time.
        if (!live_timer->running && !hand_over_row) {
            app::log_activity(PHOTOCELL, n + ". köztes jel, de az óra nem fut");
            return;
        }
        std::optional<double> split;
        if (live_timer->running) {
            const double radio = radio_seconds(session().round().state().hardware_start_event, event);
            // The radio time is preferred because it is free of the packet's delay: radio 31.42
            // against a local 31.60 gives 31.42, while -1 gives 31.60.
            split = radio > 0.0 ? radio : live_timer->elapsed();
        }
        // Without a measured split the rider's earlier intermediate time is left untouched.
        if (split && rider)
            rider->intermediate_time = *split;
        if (photocell_panel)
            photocell_panel->set_countdown(split ? QStringLiteral("KÖZTES %1").arg(*split, 0, 'f', 2)
                                                 : QStringLiteral("KÖZTES –"));
        session().round().photocell_roles_passed.insert(QStringLiteral("split"));
        disarm_gate_after_event(gate);
        app::log_activity(PHOTOCELL, split ? n + ". kapu: köztes idő " + seconds_text(*split, 2) + " s"
                                           : n + ". kapu: köztes jel első fázisidő nélkül");
        // Comes last, with the split already stored on the rider and the gate disarmed. A row is
        // set only when a protocol is open, so dialog needs no check here.
        if (hand_over_row && !dialog->transition_to_second_phase(*hand_over_row, true))
            app::log_activity(PHOTOCELL, "A köztes jel rögzült, de a második fázis nem indult el");
        return;
    }

    // 10. Finish.
    if (!live_timer->running) {
        if (dialog)
            dialog->handle_inactive_photocell_event("finish", event);
        app::log_activity(PHOTOCELL, n + ". cél jel, de az óra nem fut");
        return;
    }
    // Read before the comparison and the stop, so the time handed to the protocol is the one at
    // which this event was handled.
    double local = live_timer->elapsed();
    const double radio = radio_seconds(session().round().state().hardware_start_event, event);
    // Two seconds or a tenth of the time, whichever is larger: 2 s for a 10 s ride, 4 s for a 40 s
    // one.
    const double tolerance = std::max(2.0, 0.1 * local);
    if ((event.flags & hardware::FLAG_REPLAYED) != 0 && radio > 0.0) {
        // A buffered finish arrives late: only the radio clocks know when the beam broke.
        live_timer->synchronize(radio, false);
        // Local now equals radio, so the comparison below finds no difference for a replayed
        // finish.
        local = radio;
    } else {
        // A live finish keeps the window's own clock. The radio time is not applied on this
        // branch; it only decides whether a large deviation is written to the journal.
        live_timer->stop();
    }
    if (radio > 0.0 && std::abs(radio - local) > tolerance)
        app::log_activity(PHOTOCELL, "Hibás időkorrekció elutasítva: rádió " + seconds_text(radio, 3) +
                                         " s, helyi óra " + seconds_text(local, 3) + " s");
    if (dialog)
        dialog->capture_photocell_fallback_finish(local);
    // Role and gate are settled before the save, which may already prepare the round's next state.
    session().round().photocell_roles_passed.insert(QStringLiteral("finish"));
    disarm_gate_after_event(gate);
    app::log_activity(PHOTOCELL, n + ". kapu: CÉL");
    // The save may close or replace the protocol, so the dialog pointer from the top is not used
    // after it and the protocol is fetched again.
    stop_and_save_result();
    // The round's own save may have reset the stand-by clock's boundary; it takes the finish again.
    if (session().round().protocol)
        session().round().protocol->capture_photocell_fallback_finish(local);
}

} // namespace vyx::gui::main_window
