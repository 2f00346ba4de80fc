#pragma once

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

namespace vyx::common
{
class Clock;
}
namespace vyx::net::client
{
class KavroSyncClient;
class Sleeper;
} // namespace vyx::net::client

namespace vyx::led
{

// How many times a write that met another writer's change reads and changes again before it gives up.
inline constexpr int LED_WALL_UPDATE_ATTEMPTS = 5;

// The version a write of this state is based on: its base_version where the server derived the one it
// shows, else its version; null when it has neither.
nlohmann::json led_wall_write_base(const nlohmann::json& state);

// The automation rules a writer is about to store, each "datetime" rule given the last_triggered_epoch_ms
// of the stored rule with its id and at_epoch_ms, so a save never makes a rule that has fired fire again.
// A rule whose moment changed starts unfired; other triggers are written as they are.
nlohmann::json keep_fired_marks(const nlohmann::json& written_rules, const nlohmann::json& stored_rules);

// Changes the stored payload in place; it sees the state as read (editable form) beside it. An exception
// stops the update before anything is written.
using LedWallChange = std::function<void(nlohmann::json& payload, const nlohmann::json& state)>;

// The one read-change-write of every wall writer: reads the stored document in its editable form, lets
// change work on its payload and writes it guarded by the version it was read at. When another writer
// came in between, the document is read and changed again, up to attempts times; then the server's
// conflict text is raised as a SyncError. Answers the stored state.
nlohmann::json update_led_wall_state(net::client::KavroSyncClient& client, const LedWallChange& change,
                                     int attempts = LED_WALL_UPDATE_ATTEMPTS);

// How long a publish waits for the wall page to report the new version, and the pause between reads.
inline constexpr double VIEWER_WAIT_SECONDS = 3.2;
inline constexpr double VIEWER_POLL_SECONDS = 0.22;
// A wall page report older than this proves nothing.
inline constexpr double VIEWER_FRESH_SECONDS = 8.0;

// Whether the state's wall page shows the stored version at the editor's canvas size: its version is
// the stored one, or the server derived the shown version from it (base_version); the report is at most
// 8 s old; a report without canvas sizes fits any canvas.
bool viewer_confirms(const nlohmann::json& state, const nlohmann::json& stored_version, int canvas_width,
                     int canvas_height);

// Reads the wall state until its wall page confirms stored_version (its viewer) or timeout seconds of
// the clock have passed (none). A failed read ends only that try; a read under way at the deadline is
// finished, but no new one starts.
std::optional<nlohmann::json> wait_for_viewer(net::client::KavroSyncClient& client,
                                              const nlohmann::json& stored_version, int canvas_width,
                                              int canvas_height, const common::Clock& clock,
                                              net::client::Sleeper& sleeper,
                                              double timeout = VIEWER_WAIT_SECONDS);

} // namespace vyx::led
