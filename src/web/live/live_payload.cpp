#include "web/live/live_payload.h"

#include "common/json.h"
#include "common/text.h"
#include "web/platform/value.h"

namespace vyx::web::live
{

bool terminal_status(std::string_view status)
{
    const auto folded = common::fold_text(status);
    return folded == "el" || folded == "vk" || folded == "wd" || folded == "dns" || folded == "ret" ||
           folded == "finished";
}

std::optional<common::UtcTime> utc_datetime(std::string_view text)
{
    const auto trimmed = common::trim(text);
    if (trimmed.empty())
        return std::nullopt;
    if (auto parsed = common::parse_iso(trimmed))
        return parsed;
    return parse_db_time(trimmed);
}

std::optional<common::UtcTime> utc_datetime(const OrderedJson& value)
{
    if (!value.is_string())
        return std::nullopt;
    return utc_datetime(value.get_ref<const std::string&>());
}

std::string live_time_text(common::UtcTime time)
{
    return common::utc_iso(time);
}

std::string text_of(const OrderedJson& value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return value.get<std::string>();
    return common::dumps(value);
}

std::string text_at(const OrderedJson& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto found = object.find(key);
    return found == object.end() ? std::string() : text_of(*found);
}

bool truthy(const OrderedJson& payload, const char* key)
{
    if (!payload.is_object())
        return false;
    const auto found = payload.find(key);
    if (found == payload.end() || found->is_null())
        return false;
    if (found->is_boolean())
        return found->get<bool>();
    if (found->is_number())
        return found->get<double>() != 0.0;
    if (found->is_string()) {
        const auto folded = common::fold_text(found->get_ref<const std::string&>());
        return folded == "1" || folded == "true" || folded == "yes" || folded == "on";
    }
    return !found->empty();
}

OrderedJson saved_live_payload(const Record& state, const Record& competition)
{
    const auto text = state.text("payload_json");
    if (!common::trim(text).empty()) {
        try {
            auto parsed = OrderedJson::parse(text);
            if (parsed.is_object() && !parsed.empty())
                return parsed;
        } catch (const std::exception&) {
        }
    }
    OrderedJson payload = OrderedJson::object();
    payload["competition"] = competition.text("name");
    payload["time_seconds"] = state.real("elapsed_seconds");
    payload["timer_running"] = state.boolean("timer_running");
    payload["faults"] = state.real("faults");
    payload["timer_status"] = state.text("message");
    payload["result_mode"] = competition.text("result_mode");
    payload["upcoming"] = OrderedJson::array();
    payload["results"] = OrderedJson::array();
    return payload;
}

std::string live_activity_signature(const OrderedJson& payload)
{
    if (!payload.is_object())
        return common::canonical_dumps(payload);
    OrderedJson copy = payload;
    copy.erase("_activity_at");
    copy.erase("time_seconds");
    copy.erase("time_display");
    return common::canonical_dumps(copy);
}

std::optional<common::UtcTime> live_activity_at(const OrderedJson& payload,
                                                const std::optional<common::UtcTime>& fallback)
{
    if (payload.is_object()) {
        const auto found = payload.find("_activity_at");
        if (found != payload.end()) {
            if (auto stamp = utc_datetime(*found))
                return stamp;
        }
    }
    return fallback;
}

} // namespace vyx::web::live
