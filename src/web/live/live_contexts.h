#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "web/live/live_memory.h"
#include "web/platform/record.h"
#include "web/platform/session.h"

namespace vyx::web::live
{

using Json = nlohmann::json;

inline constexpr std::chrono::seconds SERVER_ONLINE_MAX_AGE{45};
inline constexpr std::chrono::hours PUBLIC_DATA_MAX_AGE{72};
inline constexpr std::chrono::minutes LIVE_INACTIVITY_LIMIT{30};
inline constexpr const char* LOCAL_TIMEZONE = "Europe/Budapest";

// The summary of one event's live state.
struct LiveContext
{
    std::string event_id;
    std::string event_name;
    std::string event_venue;
    std::optional<std::int64_t> competition_id;
    std::string competition_external_id;
    std::string competition;
    common::UtcTime updated_at{};
    bool server_online = false;
    bool protocol_session_active = false;
    std::string current_rider;
    std::string current_horse;
    bool timer_running = false;
    std::string live_source = "desktop";

    Json to_json() const;
};

// Time windows; a time that is missing or in the future is inside neither.
bool fresh_live_update(const std::optional<common::UtcTime>& time, common::UtcTime now);
bool public_live_data_available(const std::optional<common::UtcTime>& time, common::UtcTime now);

bool event_access_window_open(const std::optional<Record>& event, common::UtcTime now);
bool live_event_window_open(const std::optional<Record>& event, common::UtcTime now);
bool payment_event_window_open(const std::optional<Record>& event, common::UtcTime now);

// The event's live source ("desktop" when empty).
std::string event_live_source(const Record& event);

// Published official results in place of the provisional ones, except while the judges still work.
Json authoritative_live_payload(Session& session, const std::optional<Record>& competition, Json payload);

// The planned start of a competition from a start-list time text ("8:30", "08:30:00" after a blank).
std::optional<common::UtcTime>
competition_planned_start(const Record& competition, const std::string& planned_time, common::UtcTime now);

struct NextCompetition
{
    std::optional<common::UtcTime> start;
    std::string name;
    bool delayed = false;
};
NextCompetition next_competition_context(Session& session, const std::string& event_id, common::UtcTime now,
                                         std::optional<std::int64_t> current_competition_id = std::nullopt);

bool live_timing_data_available(Session& session, const Json& response);
bool live_competition_completed(Session& session, const Json& response);
// Adds live_active, live_activity_at, inactive_reason and the next-competition keys.
void decorate_live_availability(Session& session, Json& response, common::UtcTime now);

LiveContext live_context(const Record& event, const std::optional<Record>& competition,
                         common::UtcTime updated_at, const Json& payload, common::UtcTime now);
LiveContext offline_event_context(Session& session, const Record& event, common::UtcTime now);
std::optional<LiveContext> warmapp_event_context(const LiveMemory& memory, const std::optional<Record>& event,
                                                 common::UtcTime now);
std::optional<LiveContext> desktop_event_context(Session& session, const std::string& event_id,
                                                 const DesktopLiveEntry& entry, common::UtcTime now);

// Every event live now, newest first.
std::vector<LiveContext> active_event_contexts(Session& session, const LiveMemory& memory,
                                               common::UtcTime now);
// The requested event's context (or the newest when none is asked for); HTTP 404 otherwise.
LiveContext selected_active_context(Session& session, const LiveMemory& memory,
                                    const std::optional<std::string>& event_id, common::UtcTime now);

} // namespace vyx::web::live
