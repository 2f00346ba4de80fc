/*
 * Records the operations asked of the protocol owner and gives back answers that the test has set.
 * Each override defined here first appends a text entry to the shared call list, its name followed
 * by arguments in readable form, so the list keeps the order of the calls. The timer operations
 * also drive the live timer and the protocol state, so code that reads either one afterwards sees
 * the change. Tests check the entries directly or count them by name.
 */
#include "fake_protocol_owner.h"

#include "models/rider_status.h"

namespace vyx::test
{

// The initialisers lean on the declaration order in the class: the clock exists before the timer,
// the folder before the settings store, and the store before the panel.
FakeProtocolOwner::FakeProtocolOwner()
    : timer(fake_clock), settings(std::make_unique<app::SettingsStore>(folder / "settings.ini")),
      panel(std::make_unique<gui::screens::PhotocellPanel>(*settings))
{}

FakeProtocolOwner::~FakeProtocolOwner() = default;

int FakeProtocolOwner::count(const std::string& name) const
{
    int total = 0;
    for (const std::string& call : calls) {
        // Without a blank, find gives npos and substr keeps the whole entry. "reset_timer keep"
        // counts for "reset_timer", while a mere prefix such as "reset" matches nothing.
        total += call.substr(0, call.find(' ')) == name ? 1 : 0;
    }
    return total;
}

std::string FakeProtocolOwner::who(const models::RiderPtr& rider)
{
    // Riders appear in the log by start order, so order 3 reads "3"; a null pointer is logged as
    // "none".
    return rider != nullptr ? std::to_string(rider->order) : std::string("none");
}

void FakeProtocolOwner::stop_and_save_result()
{
    log("stop_and_save_result");
    // The stop precedes both elapsed() reads below, so the saved time is the stopped reading.
    timer.stop();
    state.timer_paused = false;
    state.hardware_start_event.reset();
    // The round's result as the owner saves it: the stopped reading, finished.
    if (const models::RiderPtr rider = competition_state.current_rider(); rider != nullptr) {
        // An active jump-off fills only the jump-off fields and leaves the first round's time and
        // status as they were.
        if (competition_state.jump_off_active) {
            rider->jump_off_time = timer.elapsed();
            rider->jump_off_status = std::string(models::STATUS_FINISHED);
        } else {
            rider->time = timer.elapsed();
            rider->status = std::string(models::STATUS_FINISHED);
        }
    }
}

void FakeProtocolOwner::start_timer()
{
    log("start_timer");
    state.timer_paused = false;
    timer.start();
}

bool FakeProtocolOwner::pause_timer()
{
    log("pause_timer");
    // With pause_answer false the request is logged, but the timer and the paused flag stay
    // untouched.
    if (pause_answer) {
        timer.stop();
        state.timer_paused = true;
    }
    return pause_answer;
}

void FakeProtocolOwner::reset_timer(bool clear_result)
{
    // clear_result reaches only the log; a time already saved on the rider is kept either way.
    log(std::string("reset_timer ") + (clear_result ? "clear" : "keep"));
    state.countdown_active = false;
    state.countdown_stopped = false;
    state.timer_paused = false;
    timer.reset();
}

void FakeProtocolOwner::ring_bell()
{
    log("ring_bell");
}

void FakeProtocolOwner::cancel_countdown(bool ready)
{
    log(std::string("cancel_countdown ") + (ready ? "ready" : "not_ready"));
    state.countdown_active = false;
}

bool FakeProtocolOwner::confirm_jump_off_start()
{
    log("confirm_jump_off_start");
    // A refusal is stored too, so it overwrites an earlier confirmation.
    state.jump_off_start_confirmed = confirm_jump_off_answer;
    return confirm_jump_off_answer;
}

double FakeProtocolOwner::metric_elapsed_seconds(const models::Rider& rider, double seconds)
{
    log("metric_elapsed_seconds " + std::to_string(rider.order));
    return seconds;
}

void FakeProtocolOwner::start_protocol_save_timer()
{
    log("start_protocol_save_timer");
}

void FakeProtocolOwner::set_display_rider(const models::RiderPtr& rider)
{
    log("set_display_rider " + who(rider));
}

void FakeProtocolOwner::update_current_rider()
{
    log("update_current_rider");
}

void FakeProtocolOwner::select_current_startlist_row()
{
    log("select_current_startlist_row");
}

void FakeProtocolOwner::focus_ranked_rider_in_results(const models::RiderPtr& rider)
{
    log("focus_ranked_rider_in_results " + who(rider));
}

void FakeProtocolOwner::refresh_results()
{
    log("refresh_results");
}

QString FakeProtocolOwner::current_protocol_competition_id()
{
    log("current_protocol_competition_id");
    return state.current_competition_id;
}

void FakeProtocolOwner::record_manual_protocol_row_deletion(const models::RiderPtr& rider)
{
    log("record_manual_protocol_row_deletion " + who(rider));
}

void FakeProtocolOwner::notify_manual_protocol_roster_change()
{
    log("notify_manual_protocol_roster_change");
}

net::client::SyncConfig FakeProtocolOwner::live_network_config()
{
    log("live_network_config");
    return sync_config;
}

void FakeProtocolOwner::remember_remote_live_state(const nlohmann::json& payload)
{
    log("remember_remote_live_state " + payload.dump());
}

void FakeProtocolOwner::show_led_rider_name(const models::RiderPtr& rider)
{
    log("show_led_rider_name " + who(rider));
}

void FakeProtocolOwner::finish_led_result(const models::RiderPtr& rider, std::optional<double> elapsed)
{
    // std::to_string writes six decimals: rider 3 with 45.5 seconds logs "finish_led_result 3
    // 45.500000".
    log("finish_led_result " + who(rider) + " " + (elapsed.has_value() ? std::to_string(*elapsed) : "none"));
}

std::optional<int> FakeProtocolOwner::led_result_cycle_remaining_ms(const models::RiderPtr& rider)
{
    log("led_result_cycle_remaining_ms " + who(rider));
    return led_remaining_ms;
}

void FakeProtocolOwner::schedule_delayed_rider_name(const models::RiderPtr& rider, int delay_ms)
{
    log("schedule_delayed_rider_name " + who(rider) + " " + std::to_string(delay_ms));
}

bool FakeProtocolOwner::competition_has_published_result(const QString& competition_id)
{
    log("competition_has_published_result " + competition_id.toStdString());
    return published_result;
}

bool FakeProtocolOwner::prepare_championship_second_round(bool confirm)
{
    log(std::string("prepare_championship_second_round ") + (confirm ? "confirm" : "silent"));
    return second_round_available;
}

} // namespace vyx::test
