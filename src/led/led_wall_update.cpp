/*
 * Stores the shared wall document under a version guard and then checks whether a wall page shows
 * what was stored. A writer calls update_led_wall_state, whose change callback edits a freshly
 * read payload; the version from led_wall_write_base goes along with the write, so a competing
 * change comes back as a conflict and starts a new round. The version of the stored answer can
 * then be given to wait_for_viewer, which polls the state and lets viewer_confirms judge each one.
 * No state is kept here between calls: what the writers share is the document on the server.
 */
#include "led/led_wall_update.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include <chrono>
#include <cmath>

#include "common/clock.h"
#include "led/wall_editor.h"
#include "net/client/kavro_sync_client.h"
#include "net/client/sleeper.h"

namespace vyx::led
{

using nlohmann::json;

namespace
{

// A version in either answer form as its digits without leading zeros; none for 0, missing or no version.
std::optional<std::string> version_digits(const json& value)
{
    // Versions are compared as text, so 7, "7" and "007" all match and a digit string too long for
    // any integer type still works.
    std::string digits;
    if (value.is_number_unsigned())
        digits = std::to_string(value.get<std::uint64_t>());
    else if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        digits = std::to_string(value.get<std::int64_t>());
    else if (value.is_string())
        digits = value.get<std::string>();
    else
        return std::nullopt;
    // One character that isn't a digit, such as a sign or a blank, makes the whole string no
    // version.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const auto first = digits.find_first_not_of('0');
    if (first == std::string::npos)
        return std::nullopt;
    return digits.substr(first);
}

json member(const json& object, const char* key)
{
    // Anything but an object, and a missing key, both give null, so callers can test the result's
    // type without checking the parent first.
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found != object.end() ? *found : json();
}

int whole(const json& value)
{
    if (!value.is_number())
        return 0;
    const double number = value.get<double>();
    // NaN and infinity can't be cast to int; they count as 0, which viewer_confirms takes as a
    // size not reported.
    return std::isfinite(number) ? static_cast<int>(number) : 0;
}

} // namespace

json led_wall_write_base(const json& state)
{
    if (!state.is_object())
        return nullptr;
    const auto base = state.find("base_version");
    // A base_version that is present but null counts as absent and falls through to version.
    if (base != state.end() && !base->is_null())
        return *base;
    const auto version = state.find("version");
    return version != state.end() ? *version : json();
}

json keep_fired_marks(const json& written_rules, const json& stored_rules)
{
    if (!written_rules.is_array())
        return written_rules;
    json result = written_rules;
    for (json& rule : result) {
        if (!rule.is_object() || rule.value("trigger", json()) != "datetime")
            continue;
        // The writer's own mark is dropped first, so the stored rule alone decides whether this
        // one has fired.
        rule.erase("last_triggered_epoch_ms");
        for (const json& stored : stored_rules.is_array() ? stored_rules : json::array()) {
            // A missing field compares as null, so two rules without an id match when their
            // at_epoch_ms is equal.
            if (!stored.is_object() || stored.value("id", json()) != rule.value("id", json()) ||
                stored.value("at_epoch_ms", json()) != rule.value("at_epoch_ms", json()))
                continue;
            const auto mark = stored.find("last_triggered_epoch_ms");
            if (mark != stored.end() && !mark->is_null())
                rule["last_triggered_epoch_ms"] = *mark;
            // The first matching stored rule settles it, even when it carries no mark.
            break;
        }
    }
    return result;
}

json update_led_wall_state(net::client::KavroSyncClient& client, const LedWallChange& change, int attempts)
{
    std::string refusal = "A LED-fal allapota kozben megvaltozott.";
    // Zero or negative attempts still make one try.
    for (int attempt = 0; attempt < std::max(1, attempts); ++attempt) {
        const json state = editable_led_wall_state(client.led_wall_state());
        // A state without an object payload starts from an empty object, so change can set keys
        // straight away.
        json payload = state.is_object() && state.contains("payload") && state["payload"].is_object()
                           ? state["payload"]
                           : json::object();
        change(payload, state);
        json base = led_wall_write_base(state);
        // A server that has never stored a document answers version 0; only a stored one guards.
        const json answer = client.publish_led_wall_state(payload, base.is_null() ? json(0) : base);
        // Only an answer flagged as a conflict is tried again; any other, even one with an error
        // text, goes back to the caller as it is.
        if (!(answer.is_object() && answer.value("conflict", false)))
            return answer;
        if (answer.contains("error") && answer["error"].is_string())
            refusal = answer["error"].get<std::string>();
    }
    throw net::client::SyncError(refusal);
}

bool viewer_confirms(const json& state, const json& stored_version, int canvas_width, int canvas_height)
{
    const json viewer = member(state, "viewer");
    if (!viewer.is_object())
        return false;
    const auto stored = version_digits(stored_version);
    const auto shown = version_digits(member(viewer, "version"));
    if (!stored || !shown)
        return false;
    const auto base = version_digits(member(state, "base_version"));
    const auto current = version_digits(member(state, "version"));
    // With 12 stored and a state of base_version 12 and version 13, a page showing 13 confirms;
    // with base_version 11 it doesn't.
    const bool version = *shown == *stored || (base && current && *base == *stored && *shown == *current);
    const json age = member(viewer, "age_seconds");
    // A report without a numeric age counts as 99 s old and so as stale.
    const bool fresh = (age.is_number() ? age.get<double>() : 99.0) <= VIEWER_FRESH_SECONDS;
    const int width = whole(member(viewer, "canvas_width"));
    const int height = whole(member(viewer, "canvas_height"));
    const bool size = width == 0 || height == 0 || (width == canvas_width && height == canvas_height);
    return version && fresh && size;
}

std::optional<json> wait_for_viewer(net::client::KavroSyncClient& client, const json& stored_version,
                                    int canvas_width, int canvas_height, const common::Clock& clock,
                                    net::client::Sleeper& sleeper, double timeout)
{
    const auto deadline = clock.monotonic() + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                  std::chrono::duration<double>(timeout));
    // A timeout of zero or less returns none without a single read.
    while (clock.monotonic() < deadline) {
        try {
            const json state = client.led_wall_state();
            if (viewer_confirms(state, stored_version, canvas_width, canvas_height))
                return state["viewer"];
        } catch (const std::exception&) {
            // An unreadable answer ends only this try.
        }
        // The pause also follows a failed read, so errors don't turn the wait into a busy loop.
        sleeper.sleep(VIEWER_POLL_SECONDS);
    }
    return std::nullopt;
}

} // namespace vyx::led
