/*
 * Reads and writes single rows of system_settings by key. Each call looks the row up through the
 * caller's session and nothing is cached here.
 */
#include "web/platform/settings_store.h"

#include "common/text.h"
#include "web/platform/record_store.h"
#include "web/platform/tables.h"

namespace vyx::web
{

bool setting_bool(Session& session, const std::string& key, bool default_value)
{
    const auto row = find(session, tables::SYSTEM_SETTINGS, key);
    if (!row) {
        return default_value;
    }
    // A NULL value counts as empty text and so as false; " Yes " is trimmed and lowered to "yes"
    // and gives true.
    const std::string text = common::ascii_lower(common::trim(row->optional_text("value").value_or("")));
    return text == "1" || text == "on" || text == "yes" || text == "true";
}

std::string setting_text(Session& session, const std::string& key, const std::string& default_value)
{
    const auto row = find(session, tables::SYSTEM_SETTINGS, key);
    if (!row) {
        return default_value;
    }
    return row->optional_text("value").value_or("");
}

void set_setting_text(Session& session, const std::string& key, const std::optional<std::string>& value)
{
    // The lookup decides between update and insert: key is the table's primary key, so inserting a
    // present key again would collide.
    auto row = find(session, tables::SYSTEM_SETTINGS, key);
    if (row) {
        row->set("value", value.value_or(""));
        update(session, *row);
        return;
    }
    Record record(tables::SYSTEM_SETTINGS);
    record.set("key", key).set("value", value.value_or(""));
    insert(session, std::move(record));
}

} // namespace vyx::web
