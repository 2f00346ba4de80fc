#include "recording_main_window_services.h"

#include <algorithm>

#include "gui/main_window/main_window.h"

namespace vyx::test
{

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
    return services;
}

bool RecordingMainWindowServices::flush_protocol_live_state()
{
    const bool held = m_window && m_window->protocol_owner_state.protocol_lock_acquired;
    return answer(held ? "flush_protocol_live_state (lock held)" : "flush_protocol_live_state (no lock)",
                  flush_answers);
}

bool RecordingMainWindowServices::acquire_protocol_lock()
{
    if (!answer("acquire_protocol_lock", lock_answers))
        return false;
    if (m_window) {
        m_window->protocol_owner_state.protocol_lock_acquired = true;
        m_window->protocol_lock_competition_id = m_window->current_protocol_competition_id();
    }
    return true;
}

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

bool RecordingMainWindowServices::answer(const std::string& call, std::deque<bool>& script)
{
    record(call);
    if (script.empty())
        return true;
    const bool yes = script.front();
    script.pop_front();
    return yes;
}

void RecordingMainWindowServices::release_protocol_lock()
{
    const bool held = m_window && m_window->protocol_owner_state.protocol_lock_acquired;
    record(held ? "release_protocol_lock (lock held)" : "release_protocol_lock (no lock)");
}

bool RecordingMainWindowServices::remember_result_entries(const nlohmann::json& schedule,
                                                          const models::RiderList& riders, bool authoritative)
{
    const nlohmann::json id =
        schedule.is_object() ? schedule.value("id", nlohmann::json()) : nlohmann::json();
    record("remember_result_entries " + (id.is_string() ? id.get<std::string>() : id.dump()) + " " +
           std::to_string(riders.size()) + (authoritative ? " (authoritative)" : ""));
    return result_entries_changed;
}

int RecordingMainWindowServices::count(const std::string& call) const
{
    return static_cast<int>(std::count(m_calls.begin(), m_calls.end(), call));
}

} // namespace vyx::test
