#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "common/errors.h"
#include "net/venue/kavro_database.h"

namespace vyx::net::venue
{

// A wall document that fails validation; the venue server answers it with 400.
class LedWallError : public UserError
{
public:
    using UserError::UserError;
};

inline constexpr long long LED_WALL_MIN_SIZE = 64;
inline constexpr long long LED_WALL_MAX_SIZE = 2048;
inline constexpr std::size_t LED_WALL_MAX_LAYERS = 64;

// The wall document before any write: live mode, 512 x 256, black, no layers.
Json default_led_wall_payload();

// The stored wall state {payload, version, updated_at, updated_by, server_time}; never fails for want
// of data (no row: the default payload at version 0; an unreadable payload: the default, same version).
Json get_led_wall(KavroDatabase& database);

// put_led_wall: the state after the write, or with conflict the stored state that was not replaced.
struct LedWallWriteResult
{
    Json state;
    bool conflict = false;
};

inline constexpr const char* LED_WALL_CONFLICT = "A LED-fal allapota kozben megvaltozott.";
inline constexpr const char* LED_WALL_SETTINGS_INVALID = "A LED-fal beallitasai ervenytelenek.";

// Validates and stores a new wall document (LedWallError for a refused one), queues its replication
// right after the write and answers get_led_wall(). With a base_version (not null) the write happens
// only while the stored version is still that one, so an editor and the automation never overwrite
// each other's change unseen; otherwise nothing is written and the answer is a conflict.
LedWallWriteResult put_led_wall(KavroDatabase& database, const Json& payload, const std::string& client_id,
                                const Json& base_version = Json());

// Stores the current document again with a new reload_request_id, so every wall page reloads.
Json request_led_wall_reload(KavroDatabase& database, const std::string& client_id);

// The stored state (without server_time) parsed once per row: polls compare the row with the last one
// read and share its parsed document while it stays.
class LedWallStateCache
{
public:
    std::shared_ptr<const Json> stored(KavroDatabase& database);

private:
    std::mutex m_lock;
    long long m_version = -1;
    std::string m_text;
    std::string m_updated_at;
    std::string m_updated_by;
    std::shared_ptr<const Json> m_state;
};

// A live state envelope whose payload lacks protocol_rows and startlist; no object gives {}.
Json led_wall_live_state(const Json& state);

// The short answer for an older wall page that polls again with the version it already shows.
Json unchanged_led_wall_state(const Json& state, const std::string& now);

} // namespace vyx::net::venue
