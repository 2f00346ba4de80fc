#pragma once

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

// Validates and stores a new wall document (LedWallError for a refused one), queues its replication
// right after the write and answers get_led_wall().
Json put_led_wall(KavroDatabase& database, const Json& payload, const std::string& client_id);

// Stores the current document again with a new reload_request_id, so every wall page reloads.
Json request_led_wall_reload(KavroDatabase& database, const std::string& client_id);

// A live state envelope whose payload lacks protocol_rows and startlist; no object gives {}.
Json led_wall_live_state(const Json& state);

// The short answer for an older wall page that polls again with the version it already shows.
Json unchanged_led_wall_state(const Json& state, const std::string& now);

} // namespace vyx::net::venue
