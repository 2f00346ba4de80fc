#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vyx::gui::protocol
{

// Decisions of the protocol window over another machine's live state; no window, no network.

// Seconds from the envelope's updated_at to its server_time, clamped to 0 .. 15; 0 when either is
// missing or unreadable. A time without an offset is UTC.
double remote_state_age(const nlohmann::json& envelope);

enum class LiveStateVerdict
{
    Stale,            // version not above the last one seen
    OtherCompetition, // not recorded either
    Fresh,
};
LiveStateVerdict classify_live_state(const nlohmann::json& envelope, long long last_remote_live_version,
                                     const std::string& competition_id);

// The protocol part of a live state.
struct RemoteProtocolPart
{
    bool rows_are_list = false;
    long long protocol_version = 0;
    // The protocol version, or the live version when that is 0.
    long long marker = 0;
    std::string writer;
    long long revision = 0;
};
RemoteProtocolPart read_remote_protocol_part(const nlohmann::json& envelope);

// Rows replace the grid only when they are newer than the grid's and nothing local is unacknowledged.
bool remote_rows_apply(const RemoteProtocolPart& part, long long last_remote_protocol_version,
                       const std::string& own_client_id, bool unacknowledged_local_edits);

// The start-list index of the current rider; none when missing, not an integer or out of range.
std::optional<std::size_t> remote_current_row(const nlohmann::json& payload, std::size_t rider_count);

// What the owner's clock takes over from a live state.
struct RemoteClockUpdate
{
    double elapsed = 0.0;
    bool running = false;
    bool paused = false;
    // The timer owner afterwards.
    std::string timer_owner;
};
// None when the clock is left alone: a countdown is on, or the state is another machine's than the one
// this machine's running or paused clock follows.
std::optional<RemoteClockUpdate> remote_clock_update(const nlohmann::json& envelope, bool local_clock_active,
                                                     const std::string& timer_owner);

} // namespace vyx::gui::protocol
