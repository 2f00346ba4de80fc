/*
 * Holds the recorder's longer steps: filling the service slots, the lock calls that look at or
 * change the window, and the calls whose text is put together from riders, times and ids. They
 * leave their text through record, directly or by way of answer, before they give a result.
 * Results come from a script, a field the test sets, a fixed value or the real base class.
 */
#include "recording_main_window_services.h"

#include <algorithm>

#include "gui/main_window/main_window.h"

namespace vyx::test
{

// The slots share ownership of one object, so calls made through different interfaces land in one
// list in their true order.
gui::main_window::MainWindowServices
RecordingMainWindowServices::install(const std::shared_ptr<RecordingMainWindowServices>& fake)
{
    gui::main_window::MainWindowServices services;
    services.live = fake;
    services.protocol_lock = fake;
    services.mirroring = fake;
    services.health = fake;
    services.publishing = fake;
    services.web_requests = fake;
    services.scoreboard = fake;
    services.led_wall = fake;
    services.championship_session = fake;
    services.championship = fake;
    return services;
}

bool RecordingMainWindowServices::flush_protocol_live_state()
{
    // Read at the moment of the call, so a test can tell a flush made before the lock's release
    // from one made after it. Without an attached window it counts as no lock.
    const bool held = m_window && m_window->round().state().protocol_lock_acquired;
    return answer(held ? "flush_protocol_live_state (lock held)" : "flush_protocol_live_state (no lock)",
                  flush_answers);
}

// A scripted no leaves the window as it was. A yes also does to the window what a granted lock
// means: the flag is set and the lock is tied to the current competition. With no window attached
// it just answers yes.
bool RecordingMainWindowServices::acquire_protocol_lock()
{
    if (!answer("acquire_protocol_lock", lock_answers))
        return false;
    if (m_window) {
        m_window->round().state().protocol_lock_acquired = true;
        m_window->venue_link_state().protocol_lock_competition_id =
            m_window->current_protocol_competition_id();
    }
    return true;
}

// Gives "start_led_scene_transition(entering Anna)", or "start_led_scene_transition(leaving)"
// without a rider. The answer is no in both cases.
bool RecordingMainWindowServices::start_led_scene_transition(bool entering, const models::RiderPtr& rider)
{
    record(
        std::string(entering ? "start_led_scene_transition(entering" : "start_led_scene_transition(leaving") +
        (rider ? " " + rider->rider_name : std::string()) + ")");
    return false;
}

void RecordingMainWindowServices::show_led_progressive_score(const models::RiderPtr& rider)
{
    record("show_led_progressive_score" + (rider ? " " + rider->rider_name : std::string()));
}

// Takes the next answer off the script: with {false, true} the calls get no, yes and from then on
// yes. The call is recorded first, so an on_call handler can still add the answer to this very
// call.
bool RecordingMainWindowServices::answer(const std::string& call, std::deque<bool>& script)
{
    record(call);
    if (script.empty())
        return true;
    const bool yes = script.front();
    script.pop_front();
    return yes;
}

// Notes the lock's state but does not clear the window's flag.
void RecordingMainWindowServices::release_protocol_lock()
{
    const bool held = m_window && m_window->round().state().protocol_lock_acquired;
    record(held ? "release_protocol_lock (lock held)" : "release_protocol_lock (no lock)");
}

bool RecordingMainWindowServices::remember_result_entries(const nlohmann::json& schedule,
                                                          const models::RiderList& riders, bool authoritative)
{
    // value() throws on JSON that is not an object, so such a schedule gets a null id instead.
    const nlohmann::json id =
        schedule.is_object() ? schedule.value("id", nlohmann::json()) : nlohmann::json();
    // A text id is written without quotes and any other as JSON, so a missing one reads "null".
    // Twelve riders for "555" give "remember_result_entries 555 12", with " (authoritative)" added
    // when that is set.
    record("remember_result_entries " + (id.is_string() ? id.get<std::string>() : id.dump()) + " " +
           std::to_string(riders.size()) + (authoritative ? " (authoritative)" : ""));
    return result_entries_changed;
}

namespace
{

// Takes a raw pointer because one caller has no RiderPtr to pass.
std::string rider_text(const models::Rider* rider)
{
    return rider ? rider->rider_name : std::string("(none)");
}

// Two fixed decimals keep the recorded text predictable: 61.5 becomes "61.50". It serves for
// faults as well as for times.
std::string seconds_text(std::optional<double> seconds)
{
    return seconds ? QString::number(*seconds, 'f', 2).toStdString() : std::string("(none)");
}

} // namespace

void RecordingMainWindowServices::show_led_rider_name(const models::RiderPtr& rider)
{
    record("show_led_rider_name " + rider_text(rider.get()));
}

void RecordingMainWindowServices::finish_led_result(const models::RiderPtr& rider,
                                                    std::optional<double> elapsed)
{
    record("finish_led_result " + rider_text(rider.get()) + " " + seconds_text(elapsed));
}

std::string RecordingMainWindowServices::bell_countdown_rider_name(const models::RiderPtr& rider)
{
    record("bell_countdown_rider_name " + rider_text(rider.get()));
    // The base class gives the real answer; without the qualified name this function would call
    // itself.
    return ScoreboardDriver::bell_countdown_rider_name(rider);
}

std::optional<int> RecordingMainWindowServices::led_start_position_for(const models::RiderPtr& rider)
{
    record("led_start_position_for " + rider_text(rider.get()));
    return ScoreboardDriver::led_start_position_for(rider);
}

bool RecordingMainWindowServices::release_held_championship_results_for_rider(const models::RiderPtr& rider)
{
    record("release_held_championship_results_for_rider " + rider_text(rider.get()));
    // Recorded and then really carried out by the base class, unlike most of the wall's calls
    // here.
    return LedWallAutomation::release_held_championship_results_for_rider(rider);
}

std::optional<double> RecordingMainWindowServices::championship_final_live_faults(const models::Rider* rider,
                                                                                  double live_faults)
{
    record("championship_final_live_faults " + rider_text(rider) + " " + seconds_text(live_faults));
    // The set total is given whatever the rider and the live faults are.
    return championship_total;
}

int RecordingMainWindowServices::count(const std::string& call) const
{
    // Compares the whole text, arguments included: "flush_protocol_live_state" does not match
    // "flush_protocol_live_state (lock held)".
    return static_cast<int>(std::count(m_calls.begin(), m_calls.end(), call));
}

} // namespace vyx::test
