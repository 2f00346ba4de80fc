/*
 * Checks the rules by which one desk takes over the live state sent by another: how old the state
 * is, whether its clock may be adopted, whether its version and competition fit, and whether its
 * protocol rows and current row apply. The rules are called as plain functions on JSON envelopes,
 * with no window or server, mostly from tables of cases. The version, writer and times sit on the
 * envelope itself, while the competition, clock and rows sit in its payload.
 */
#include "gui/protocol/collaboration_rules.h"

#include <gtest/gtest.h>

namespace vyx::gui::protocol
{
namespace
{

using nlohmann::json;

// The age comes from the two time stamps in the envelope, so the cases do not depend on the
// machine's clock.
json clock_state(double seconds, const char* updated_at, const char* server_time, const char* writer = "B")
{
    return {{"version", 7},
            {"updated_by", writer},
            {"updated_at", updated_at},
            {"server_time", server_time},
            {"payload", {{"competition_id", "12"}, {"time_seconds", seconds}, {"timer_running", true}}}};
}

// The expected clock is 42 plus the age. An age of 3.5 gives 45.5, 20 is cut to 15 and gives 57,
// and a future or unreadable time counts as 0. In the offset case 12:00 at +02:00 is 10:00 UTC,
// and the server time without a zone is read as UTC, so the age is 2.
TEST(RemoteLiveState, RunningClockIsAdvancedByTheStatesAge)
{
    struct Case
    {
        const char* name;
        const char* updated_at;
        const char* server_time;
        double age;
        double elapsed;
    };
    const std::vector<Case> cases = {
        {"3.5 s ago", "2026-05-01T10:00:00.000Z", "2026-05-01T10:00:03.500Z", 3.5, 45.5},
        {"20 s ago is clamped", "2026-05-01T10:00:00Z", "2026-05-01T10:00:20Z", 15.0, 57.0},
        {"written in the future", "2026-05-01T10:00:05Z", "2026-05-01T10:00:00Z", 0.0, 42.0},
        {"offsets compared as instants", "2026-05-01T12:00:00+02:00", "2026-05-01T10:00:02", 2.0, 44.0},
        {"unreadable", "tegnap", "2026-05-01T10:00:02Z", 0.0, 42.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json envelope = clock_state(42.0, c.updated_at, c.server_time);
        EXPECT_DOUBLE_EQ(remote_state_age(envelope), c.age);
        const auto update = remote_clock_update(envelope, false, "");
        ASSERT_TRUE(update.has_value());
        EXPECT_DOUBLE_EQ(update->elapsed, c.elapsed);
        EXPECT_TRUE(update->running);
        EXPECT_EQ(update->timer_owner, "B");
    }
    EXPECT_DOUBLE_EQ(remote_state_age(json::object()), 0.0);
}

// A running local clock listens to its owner or to a state without a writer, while an idle one
// takes any writer as its new owner. A stop clears the owner, and a countdown is never adopted.
TEST(RemoteLiveState, ClockFollowsOnlyItsOwner)
{
    struct Case
    {
        const char* name;
        bool local_active;
        const char* timer_owner;
        const char* writer;
        bool running;
        bool countdown;
        bool adopted;
        const char* owner_after;
    };
    const std::vector<Case> cases = {
        {"foreign writer while running", true, "A", "B", true, false, false, ""},
        {"owner's own state", true, "A", "A", true, false, true, "A"},
        {"owner stopped: owner cleared", true, "A", "A", false, false, true, ""},
        {"idle clock follows anyone", false, "A", "B", true, false, true, "B"},
        {"unknown writer", true, "A", "", true, false, true, "A"},
        {"countdown leaves the clock", false, "", "B", true, true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both times are equal, so the age is 0 and only ownership decides the result.
        json envelope = clock_state(10.0, "2026-05-01T10:00:00Z", "2026-05-01T10:00:00Z", c.writer);
        envelope["payload"]["timer_running"] = c.running;
        envelope["payload"]["countdown"] = c.countdown;
        const auto update = remote_clock_update(envelope, c.local_active, c.timer_owner);
        // Stops here on a mismatch. When no update is expected, the remaining fields, including
        // owner_after, are not looked at.
        ASSERT_EQ(update.has_value(), c.adopted);
        if (update) {
            EXPECT_EQ(update->timer_owner, c.owner_after);
            EXPECT_EQ(update->running, c.running);
        }
    }
}

TEST(RemoteLiveState, VersionsCompetitionAndRows)
{
    struct Case
    {
        const char* name;
        json envelope;
        LiveStateVerdict verdict;
    };
    // The id is a number here and the text "12" in the call below; the two must still count as the
    // same competition.
    const json payload = {{"competition_id", 12}};
    const std::vector<Case> cases = {
        {"same version is stale", {{"version", 5}, {"payload", payload}}, LiveStateVerdict::Stale},
        {"older version is stale", {{"version", 4}, {"payload", payload}}, LiveStateVerdict::Stale},
        {"no version is stale", {{"payload", payload}}, LiveStateVerdict::Stale},
        {"other competition",
         {{"version", 6}, {"payload", {{"competition_id", "13"}}}},
         LiveStateVerdict::OtherCompetition},
        {"newer, numeric id", {{"version", 6}, {"payload", payload}}, LiveStateVerdict::Fresh},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Version 5 is the last one known, so only 6 gets as far as the competition check; a
        // missing version counts as stale.
        EXPECT_EQ(classify_live_state(c.envelope, 5, "12"), c.verdict);
    }

    const json without_protocol_version = {
        {"version", 9}, {"updated_by", "B"}, {"payload", {{"protocol_rows", json::array()}}}};
    // Without a protocol version of its own, the part takes the state's version, 9, as its marker
    // and reports 0 for the protocol version.
    RemoteProtocolPart part = read_remote_protocol_part(without_protocol_version);
    EXPECT_EQ(part.marker, 9);
    EXPECT_EQ(part.protocol_version, 0);
    EXPECT_EQ(part.writer, "B");

    struct RowCase
    {
        const char* name;
        long long marker;
        const char* writer;
        bool unacknowledged;
        bool rows_are_list;
        bool applied;
    };
    for (const RowCase& c :
         {RowCase{"newer rows of another machine", 4, "B", false, true, true},
          RowCase{"not newer", 3, "B", false, true, false}, RowCase{"own rows", 4, "C", false, true, false},
          RowCase{"local edit not acknowledged", 4, "B", true, true, false},
          RowCase{"no rows", 4, "B", false, false, false}}) {
        SCOPED_TRACE(c.name);
        RemoteProtocolPart rows;
        rows.marker = c.marker;
        rows.writer = c.writer;
        rows.rows_are_list = c.rows_are_list;
        // The local side is at marker 3 and is writer C. Rows apply only if they are newer, come
        // from another writer, are a list, and no local edit awaits acknowledgement; each refused
        // case breaks one of these.
        EXPECT_EQ(remote_rows_apply(rows, 3, "C", c.unacknowledged), c.applied);
    }
}

// With three rows the valid indices are 0 to 2, so 3 is already outside. Text, fractions and null
// are refused rather than converted, and a missing field gives no row either.
TEST(RemoteLiveState, CurrentRowMustLieInTheStartList)
{
    struct Case
    {
        json value;
        std::optional<std::size_t> row;
    };
    for (const Case& c : {Case{2, 2}, Case{0, 0}, Case{3, std::nullopt}, Case{-1, std::nullopt},
                          Case{"1", std::nullopt}, Case{1.5, std::nullopt}, Case{nullptr, std::nullopt}}) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(remote_current_row({{"current_protocol_row", c.value}}, 3), c.row);
    }
    EXPECT_EQ(remote_current_row(json::object(), 3), std::nullopt);
}

} // namespace
} // namespace vyx::gui::protocol
