/*
 * Tolerant readers turn loosely typed live-state JSON into text, whole numbers or a payload
 * reference. The class check and the deleted-row transfer rest on them, so a wrong type ends as an
 * empty value or an untouched setup.
 */
#include "gui/venue_link/live_state_fields.h"

#include <set>
#include <vector>

#include "common/text.h"

namespace vyx::gui::venue_link
{

std::string live_text(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto found = object.find(key);
    if (found == object.end())
        return {};
    // The number 12 gives "12"; a boolean, null, array or object gives empty text.
    if (found->is_string())
        return found->get<std::string>();
    return found->is_number() ? found->dump() : std::string();
}

long long live_integer(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        return 0;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number())
        return 0;
    // A fraction is cut toward zero: 3.9 gives 3.
    return found->is_number_integer() ? found->get<long long>()
                                      : static_cast<long long>(found->get<double>());
}

const nlohmann::json& live_payload_of(const nlohmann::json& envelope)
{
    // The fallback is static because a reference is returned. A found payload lives inside the
    // envelope, which must outlive its use.
    static const nlohmann::json empty = nlohmann::json::object();
    if (!envelope.is_object())
        return empty;
    const auto found = envelope.find("payload");
    return found != envelope.end() && found->is_object() ? *found : empty;
}

bool live_state_of_class(const nlohmann::json& payload, const QString& competition_id,
                         const QString& class_name)
{
    const QString stored_id = QString::fromStdString(live_text(payload, "competition_id"));
    // A differing id does not decide against the class; the names are still compared.
    if (!stored_id.isEmpty() && stored_id == competition_id)
        return true;
    const std::string name = common::trim(live_text(payload, "competition"));
    return !name.empty() && name == common::trim(class_name.toStdString());
}

void adopt_deleted_roster_keys(const nlohmann::json& payload, nlohmann::json& setup)
{
    // Without a list the setup keeps its own; an empty list clears it.
    if (!payload.is_object() || !payload.contains("manual_deleted_roster_keys") ||
        !payload["manual_deleted_roster_keys"].is_array())
        return;
    // The set sorts and removes duplicates: [" b ", "a", 5, "b"] becomes ["a", "b"].
    std::set<std::string> keys;
    for (const auto& item : payload["manual_deleted_roster_keys"]) {
        if (!item.is_string())
            continue;
        const std::string key = common::trim(item.get<std::string>());
        if (!key.empty())
            keys.insert(key);
    }
    if (!setup.is_object())
        setup = nlohmann::json::object();
    setup["manual_deleted_roster_keys"] = std::vector<std::string>(keys.begin(), keys.end());
}

} // namespace vyx::gui::venue_link
