#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/clock.h"

namespace vyx::net::venue
{

using Json = nlohmann::json;

// Wall versions exactly: a derived version that combines scrolling and placeholders passes 2^63 once
// the stored version reaches 9,224, and 2^53 (what a browser holds exactly) from stored version 10.
__extension__ using LedWallVersion = unsigned __int128;

// The largest version an answer writes as a JSON number (2^53 - 1); larger ones are digit texts.
inline constexpr LedWallVersion LED_WALL_LARGEST_NUMBER_VERSION = (LedWallVersion(1) << 53) - 1;

// A version in either answer form: a non-negative JSON integer or a text of decimal digits; anything
// else (reals, signs, blanks, other text, values beyond 128 bits) is no version.
std::optional<LedWallVersion> led_wall_version_value(const Json& value);
std::optional<LedWallVersion> led_wall_version_text(const std::string& text);

// The answer form of a version: a JSON number up to 2^53 - 1, the text of its digits above.
Json led_wall_version_json(LedWallVersion version);
std::string led_wall_version_digits(LedWallVersion version);

// The transforms of the status answer. Each answers std::nullopt where it does not apply, which
// means "the state itself", so a poll to which none applies copies nothing.

// Live placeholders of custom layouts resolved from the active live payload, with a derived version
// T x 1,000,000 + suffix (the suffix follows the seven placeholder values).
std::optional<Json> resolve_led_wall_dynamic_layers(const Json& state, const Json& live_payload);
// The same on a state the caller already owns (a scrolled one); false where it does not apply.
bool resolve_led_wall_dynamic_layers_in_place(Json& state, const Json& live_payload);

// The first championship table of a custom layout as two moving copies positioned for now, with the
// derived version N x 1,000,000,000 + half-second frame + 1; still for the first 4 s after a write.
std::optional<Json> scroll_led_wall_championship(const Json& state, common::UtcTime now);

// The version the status answer (scrolled when frame_scroll, then resolved) has for a stored state, in
// its answer form, computed without building that answer: what a poll compares with.
Json led_wall_status_version(const Json& state, bool frame_scroll, common::UtcTime now,
                             const Json& live_payload);

} // namespace vyx::net::venue
