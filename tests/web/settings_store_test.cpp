/*
 * Runs the settings table and the audit log against each database backend that the fixture offers.
 * Values are written through a Session and read back either with the typed readers or as raw
 * records, which shows what is really stored. Both kinds of write belong to the caller's
 * transaction and last only if the caller commits. Times come from the fixture's clock, so stamps
 * can be compared exactly.
 */
#include "web/platform/settings_store.h"

#include <gtest/gtest.h>

#include "web/platform/audit_log.h"
#include "web/platform/record_store.h"
#include "web/platform/tables.h"
#include "web_database_fixture.h"

namespace vyx::web
{
namespace
{

using namespace std::chrono_literals;

class SettingsStore : public test::WebDatabaseTest
{};

TEST_P(SettingsStore, BooleanReadingOfStoredValues)
{
    Session s = db->session();
    // Surrounding spaces and letter case don't matter. Only 1, true, yes and on are shown to count
    // as true: "y" reads as false here, although the environment settings accept it.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},      {" Yes ", true}, {"1", true},  {"ON", true},       {"true", true},
        {"false", false}, {"0", false},    {"y", false}, {"enabled", false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string key = "flag" + std::to_string(i);
        set_setting_text(s, key, cases[i].first);
        // The default never matters for a present key.
        EXPECT_EQ(setting_bool(s, key, true), cases[i].second) << '"' << cases[i].first << '"';
        EXPECT_EQ(setting_bool(s, key, false), cases[i].second) << '"' << cases[i].first << '"';
    }
    // For an absent key the default applies, and it is true when the caller gives none.
    EXPECT_TRUE(setting_bool(s, "absent"));
    EXPECT_FALSE(setting_bool(s, "absent", false));
}

TEST_P(SettingsStore, TextValuesAndDefaults)
{
    Session s = db->session();
    EXPECT_EQ(setting_text(s, "absent"), "");
    EXPECT_EQ(setting_text(s, "absent", "fallback"), "fallback");
    // Writing nullopt still stores a row, so the key is present and reads as empty text; the
    // fallback below isn't used.
    set_setting_text(s, "none", std::nullopt);
    EXPECT_EQ(setting_text(s, "none", "fallback"), "");
    set_setting_text(s, "name", "Első");
    s.commit();

    clock.advance(5min);
    set_setting_text(s, "name", "Második");
    s.commit();
    const Record row = find(s, tables::SYSTEM_SETTINGS, std::string("name")).value();
    EXPECT_EQ(row.text("value"), "Második");
    EXPECT_EQ(row.time("updated_at"), clock.now_utc());
    // Two rows, "none" and "name": the second write of "name" updated its row, and reading
    // "absent" created nothing.
    EXPECT_EQ(count(s, tables::SYSTEM_SETTINGS), 2);
}

TEST_P(SettingsStore, WritesAreKeptOnlyWithTheCallersCommit)
{
    {
        // This session ends at the closing brace without a commit, so the setting and the audit
        // row are both dropped.
        Session s = db->session();
        set_setting_text(s, "uncommitted", "x");
        audit_event(s, "settings.updated", "system");
    }
    Session s = db->session();
    EXPECT_EQ(setting_text(s, "uncommitted", "absent"), "absent");
    EXPECT_EQ(count(s, tables::ADMIN_AUDIT_LOG), 0);
}

TEST_P(SettingsStore, AuditDetailIsCompactSortedAndKeepsTimeStampsAsText)
{
    Session s = db->session();
    // The extra 1500 ms gives the stamp a fraction, which the stored text shows with six digits:
    // 10:00:01.500000.
    const common::UtcTime stamp = clock.now_utc() + 1500ms;
    common::Json detail = common::Json::object();
    detail["zeta"] = 1;
    detail["alpha"] = "Ünnep";
    detail["when"] = timestamp_text(stamp);
    // Keys are given out of order at both levels, so the expected text proves that nested objects
    // are sorted too.
    detail["nested"] = {{"b", true}, {"a", nullptr}};
    const std::int64_t id = audit_event(s, "live_event.deleted", "event", std::string("42"), detail);
    audit_event(s, "system.checked", "system");
    s.commit();

    const Record row = find(s, tables::ADMIN_AUDIT_LOG, id).value();
    EXPECT_EQ(row.text("action"), "live_event.deleted");
    EXPECT_EQ(row.text("entity_type"), "event");
    EXPECT_EQ(row.text("entity_id"), "42");
    EXPECT_EQ(row.text("detail_json"), "{\"alpha\":\"Ünnep\",\"nested\":{\"a\":null,\"b\":true},"
                                       "\"when\":\"2026-05-01 10:00:01.500000+00:00\",\"zeta\":1}");
    // The row's own time is the clock's, not the later stamp carried in the detail.
    EXPECT_EQ(row.time("created_at"), clock.now_utc());

    const auto plain = select(s, tables::ADMIN_AUDIT_LOG, {{"action", std::string("system.checked")}});
    ASSERT_EQ(plain.size(), 1u);
    // An event logged without an entity id or detail reads back as empty text and an empty JSON
    // object.
    EXPECT_EQ(plain[0].text("entity_id"), "");
    EXPECT_EQ(plain[0].text("detail_json"), "{}");
}

INSTANTIATE_TEST_SUITE_P(Backends, SettingsStore, testing::ValuesIn(test::backends()), test::backend_name);

} // namespace
} // namespace vyx::web
