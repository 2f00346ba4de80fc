#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "web/platform/record.h"

namespace vyx::web::live
{

using OrderedJson = nlohmann::ordered_json;

// Start statuses after which a start has its final result: "el", "vk", "wd", "dns", "ret", "finished".
bool terminal_status(std::string_view status);

// A time stamp of the live documents: an ISO 8601 text (no zone reads as UTC) or nothing.
std::optional<common::UtcTime> utc_datetime(const OrderedJson& value);
std::optional<common::UtcTime> utc_datetime(std::string_view text);
inline std::optional<common::UtcTime> utc_datetime(const std::string& text)
{
    return utc_datetime(std::string_view(text));
}

// ISO 8601 with the "+00:00" offset, as the live documents carry their times.
std::string live_time_text(common::UtcTime time);

// The stored payload of a live state, or a minimal one from its plain columns when it is empty or
// unreadable.
OrderedJson saved_live_payload(const Record& state, const Record& competition);

// The payload without the running clock (_activity_at, time_seconds, time_display), sorted: two
// payloads with equal signatures differ only in the clock.
std::string live_activity_signature(const OrderedJson& payload);
// Whether the two payloads have equal signatures, found without copying or writing either out.
bool same_live_activity(const OrderedJson& a, const OrderedJson& b);

// The payload's _activity_at, else the fallback.
std::optional<common::UtcTime>
live_activity_at(const OrderedJson& payload, const std::optional<common::UtcTime>& fallback = std::nullopt);

// A value of a payload as a truth value the way the desktop sends it (true, 1, "true", ...).
bool truthy(const OrderedJson& payload, const char* key);
// A value as text: strings as they are, numbers written out, null and missing as "".
std::string text_of(const OrderedJson& value);
std::string text_at(const OrderedJson& object, const char* key);

// The in-memory live record of one event, replaced whole by each intake and never changed in place.
struct DesktopLiveEntry
{
    std::string event_id;
    std::string event_name;
    std::int64_t competition_id = 0;
    std::string competition;
    common::UtcTime updated_at{};
    std::shared_ptr<const OrderedJson> payload;
};

} // namespace vyx::web::live
