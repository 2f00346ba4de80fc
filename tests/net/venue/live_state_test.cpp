/*
 * Exercises the live state of a venue store through put_live, get_live, live_answer and
 * refresh_active_live, on real database files and with a clock the tests set by hand. A test
 * writes a payload, then compares what the store answers from memory with what the tables hold,
 * often by asking a second KavroDatabase opened on the same file. Three numbers recur: the row
 * version, raised by each write, and the protocol and course snapshot versions, raised when rows
 * or course data change on a matching base. The first tests cover merging and conflicts, the
 * middle ones cover answers kept in memory, and the later ones cover threads, stored text and
 * failing commits. Threaded tests collect results per writer and check them after the threads have
 * joined.
 */
#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "../../support/child_process.h"
#include "failing_log.h"
#include "store_fixture.h"

namespace vyx::net::venue::test
{
namespace
{

using namespace std::chrono_literals;

Json rows(int faults)
{
    // The faults of the first row are the one value that varies, so rows(4) and rows(8) have the
    // same shape and differ in a single number. That is enough to count as a changed protocol,
    // while two calls with the same argument compare equal.
    return Json::array({{{"row", 0}, {"values", {{"rider", "Kovács Anna"}, {"faults", faults}}}},
                        {{"row", 1}, {"values", {{"rider", "Nagy Béla"}, {"faults", 0}}}}});
}

Json live(const std::string& competition, Json extra = Json::object())
{
    // The extra members are merged over these two, so a test can replace the rider as well as add
    // members. No base version is put in by default; a test that needs one for the protocol or the
    // course passes it itself.
    Json payload = {{"competition_id", competition}, {"current_rider", "Kovács Anna"}};
    payload.update(extra);
    return payload;
}

// Holds what the threaded tests share. Both static helpers work on data the test owns, so a result
// list must outlive whatever versions_of returned for it.
class LiveStateTest : public StoreTest
{
protected:
    // Runs writer(0 .. count - 1) on threads of their own, all at once.
    template <typename Writer>
    static void run_writers(int count, Writer writer)
    {
        // std::thread copies the writer for each thread. The lambdas passed in capture by
        // reference, so the copies still work on the test's own variables, and a writer has to
        // keep to its own slot or use atomics.
        std::vector<std::thread> threads;
        for (int index = 0; index < count; ++index)
            threads.emplace_back(writer, index);
        // Returns once the last thread has ended. The caller may therefore read the collected
        // results without a lock, and references captured by the writer stay valid for as long as
        // a thread uses them.
        for (auto& thread : threads)
            thread.join();
    }

    // The row versions the writes got, sorted, and the write that got the newest.
    static std::pair<std::vector<long long>, const LiveWriteResult*>
    versions_of(const std::vector<std::vector<LiveWriteResult>>& results)
    {
        // Conflicting writes count here too, because they also store a row version. Lists holding
        // versions {2, 3} and {1} give {1, 2, 3}, with the pointer at the result of version 3.
        std::vector<long long> versions;
        const LiveWriteResult* newest = nullptr;
        for (const auto& list : results) {
            for (const auto& result : list) {
                versions.push_back(result.state.version);
                if (!newest || result.state.version > newest->state.version)
                    newest = &result;
            }
        }
        std::sort(versions.begin(), versions.end());
        // The pointer refers into the caller's lists and is null when they hold no result at all.
        // Growing or destroying those lists afterwards would leave it dangling.
        return {std::move(versions), newest};
    }

    long long protocol_audits()
    {
        // Counts over all events, so a test that writes several events must expect the sum of
        // their protocol changes.
        return count("SELECT COUNT(*) AS n FROM audit_log WHERE area = 'protocol'");
    }
};

TEST_F(LiveStateTest, AnEventWithoutLiveStateAnswersTheEmptyEnvelope)
{
    // An event nobody has written is answered, not refused: version 0, null stamps and an empty
    // object. Version 0 is thereby free to mean that no row exists, since the first write gets 1.
    const Json envelope = db->get_live("812");
    EXPECT_EQ(envelope, (Json{{"payload", Json::object()},
                              {"version", 0},
                              {"updated_at", nullptr},
                              {"updated_by", nullptr},
                              {"server_time", "2026-05-01T10:00:00.000+00:00"}}));
    // The same holds for the newest event while the store is empty: the event id is null and the
    // version 0.
    const Json active = db->get_active_live();
    EXPECT_TRUE(active["event_id"].is_null());
    EXPECT_EQ(active["version"], 0);
}

TEST_F(LiveStateTest, TimesAreWrittenToTheMillisecondInUtcWithTheOffset)
{
    // Day, month and year ends, a leap day, milliseconds cut rather than rounded, a time before 1970,
    // and the last second the clock can hold (its nanoseconds end in 2262).
    const std::vector<std::pair<common::UtcTime, std::string>> cases = {
        {common::UtcTime{1777629600s + 123456789ns}, "2026-05-01T10:00:00.123+00:00"},
        {common::UtcTime{1798761599s + 999999999ns}, "2026-12-31T23:59:59.999+00:00"},
        {common::UtcTime{1709164800s + 7ms}, "2024-02-29T00:00:00.007+00:00"},
        {common::UtcTime{0s}, "1970-01-01T00:00:00.000+00:00"},
        {common::UtcTime{-1s}, common::utc_iso(common::UtcTime{-1s})},
        {std::chrono::floor<std::chrono::seconds>(common::UtcTime::max()), "2262-04-11T23:47:16.000+00:00"},
    };
    // The last case is the largest 64-bit count of nanoseconds, 9223372036854775807, cut to
    // 9223372036 seconds before it is written. A conversion that multiplies or rounds up on its
    // way would overflow there.
    for (const auto& [time, text] : cases) {
        clock.set_utc(time);
        EXPECT_EQ(db->utc_now(), text);
        // The store's own clock text and the shared formatter have to agree, because stamps from
        // both are compared as text.
        EXPECT_EQ(db->utc_now(), common::utc_iso(time));
    }
}

TEST_F(LiveStateTest, FirstWriteWithRowsStartsTheProtocolAtVersionOne)
{
    // Base 0 says that the writer has seen no protocol yet, which matches an event without a row.
    // Row version and protocol version both start at 1 here, but they count different things and
    // drift apart later.
    auto result = db->put_live("812", live("c1", {{"protocol_rows", rows(4)}, {"protocol_base_version", 0}}),
                               "tower-1");
    EXPECT_FALSE(result.conflict);
    const Json& stored = result.state.payload;
    EXPECT_EQ(result.state.version, 1);
    EXPECT_EQ(stored["protocol_snapshot_version"], 1);
    EXPECT_EQ(stored["protocol_updated_by"], "tower-1");
    // The base version belongs to the request alone. It serves the comparison with the stored
    // version and is taken out before the payload is stored.
    EXPECT_FALSE(stored.contains("protocol_base_version"));
    EXPECT_EQ(result.state.updated_by, "tower-1");

    // A protocol change leaves one audit entry, keyed by the competition. It holds the competition
    // and the rows, not the whole payload, so the rider and the snapshot members are absent from
    // it.
    auto audit = db->audit_entries("812", "protocol");
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0].item_key, "c1");
    EXPECT_EQ(audit[0].version, 1);
    EXPECT_EQ(audit[0].changed_by, "tower-1");
    EXPECT_EQ(audit[0].payload, (Json{{"competition_id", "c1"}, {"protocol_rows", rows(4)}}));
}

TEST_F(LiveStateTest, ChangedRowsOnTheCurrentBaseRaiseTheProtocolVersion)
{
    db->put_live("812", live("c1", {{"protocol_rows", rows(4)}}), "tower-1");
    // The first write left the protocol at version 1 and this one names base 1, so the changed
    // rows are accepted and the version goes to 2.
    auto result = db->put_live("812", live("c1", {{"protocol_rows", rows(8)}, {"protocol_base_version", 1}}),
                               "tower-1");
    EXPECT_FALSE(result.conflict);
    EXPECT_EQ(result.state.payload["protocol_snapshot_version"], 2);
    EXPECT_EQ(result.state.payload["protocol_rows"], rows(8));
    EXPECT_EQ(protocol_audits(), 2);
}

TEST_F(LiveStateTest, ChangedRowsOnAnOlderBaseAreAConflictButTheRestIsStored)
{
    // The two writes bring the stored protocol to version 2 with edit revision 4, last written by
    // tower-1. The write under test then comes from a second place that still knows version 1.
    db->put_live("812", live("c1", {{"protocol_rows", rows(4)}, {"protocol_edit_revision", 3}}), "tower-1");
    db->put_live(
        "812",
        live("c1", {{"protocol_rows", rows(8)}, {"protocol_base_version", 1}, {"protocol_edit_revision", 4}}),
        "tower-1");

    // Base 1 against stored version 2, with rows that differ from the stored ones, makes the
    // conflict. The rider in the same payload is not part of the protocol and must get through.
    auto result = db->put_live("812",
                               live("c1", {{"protocol_rows", rows(12)},
                                           {"protocol_base_version", 1},
                                           {"protocol_edit_revision", 9},
                                           {"current_rider", "Nagy Béla"}}),
                               "tower-2");
    // The checks go through the Json form of the result, where the conflict members stand beside
    // the version and the payload.
    Json answer = result;
    EXPECT_EQ(answer["conflict"], true);
    EXPECT_EQ(answer["competition_id"], "c1");
    EXPECT_EQ(answer["protocol_snapshot_version"], 2);
    EXPECT_EQ(answer["error"], "A szerveren újabb jegyzőkönyv van. A helyi adatok biztonságban maradtak.");
    // A conflict still stores the rest of the payload, so the row version rises from 2 to 3 while
    // the protocol version stays at 2.
    EXPECT_EQ(answer["version"], 3);
    // The answer to a conflict leaves the protocol members out of its payload. The writer learns
    // the newer version number from the top level and does not get rows there that could replace
    // its local ones.
    for (const char* key :
         {"protocol_rows", "protocol_edit_revision", "protocol_snapshot_version", "protocol_updated_by"})
        EXPECT_FALSE(answer["payload"].contains(key)) << key;
    EXPECT_EQ(answer["payload"]["current_rider"], "Nagy Béla");

    // Reading the event again shows what was kept: rows, revision 4 and tower-1 from the second
    // write, with the rider from the third. Neither the refused rows nor revision 9 may leak in.
    const auto stored = db->get_live("812").payload;
    EXPECT_EQ(stored["protocol_rows"], rows(8));
    EXPECT_EQ(stored["protocol_snapshot_version"], 2);
    EXPECT_EQ(stored["protocol_updated_by"], "tower-1");
    EXPECT_EQ(stored["protocol_edit_revision"], 4);
    EXPECT_EQ(stored["current_rider"], "Nagy Béla");
    EXPECT_FALSE(stored.contains("protocol_base_version"));
    // The refused rows leave no audit entry, so the count stays at the two accepted changes.
    EXPECT_EQ(protocol_audits(), 2);
}

TEST_F(LiveStateTest, ResendingTheStoredRowsIsNoConflictWhateverTheBase)
{
    db->put_live("812", live("c1", {{"protocol_rows", rows(4)}}), "tower-1");
    db->put_live("812", live("c1", {{"protocol_rows", rows(8)}, {"protocol_base_version", 1}}), "tower-1");
    // The stored version is 2, so the bases lie behind it twice and far ahead of it once. Equal
    // rows are recognised before the base matters, which lets a client repeat a request whose
    // answer it lost.
    for (long long base : {0LL, 1LL, 99LL}) {
        auto result = db->put_live(
            "812", live("c1", {{"protocol_rows", rows(8)}, {"protocol_base_version", base}}), "tower-2");
        EXPECT_FALSE(result.conflict) << base;
        EXPECT_EQ(result.state.payload["protocol_snapshot_version"], 2) << base;
        // The version stays at 2 because nothing changed, yet the writer is recorded as the last
        // one to have sent the rows.
        EXPECT_EQ(result.state.payload["protocol_updated_by"], "tower-2") << base;
    }
    EXPECT_EQ(protocol_audits(), 2);
}

TEST_F(LiveStateTest, APayloadWithoutRowsKeepsTheStoredProtocol)
{
    db->put_live("812", live("c1", {{"protocol_rows", rows(4)}, {"protocol_edit_revision", 2}}), "tower-1");
    // An edit revision without rows is dropped: the stored 2 stays and the 7 is ignored. The
    // protocol members are kept as one group, so the revision keeps describing the rows stored
    // beside it.
    auto result = db->put_live("812", live("c1", {{"protocol_edit_revision", 7}}), "display");
    EXPECT_EQ(result.state.payload["protocol_rows"], rows(4));
    EXPECT_EQ(result.state.payload["protocol_snapshot_version"], 1);
    EXPECT_EQ(result.state.payload["protocol_edit_revision"], 2);
    EXPECT_EQ(result.state.payload["protocol_updated_by"], "tower-1");
}

TEST_F(LiveStateTest, ACompetitionChangeDropsTheOldProtocolAndCourse)
{
    // The two writes give c1 rows, course data and protocol version 2, so that there is something
    // to lose when the competition changes.
    db->put_live("812",
                 live("c1", {{"protocol_rows", rows(4)},
                             {"course_data", {{"time_allowed", 72}}},
                             {"protocol_base_version", 0}}),
                 "tower-1");
    db->put_live("812", live("c1", {{"protocol_rows", rows(8)}, {"protocol_base_version", 1}}), "tower-1");

    // Within one competition a payload without rows keeps the stored protocol. With another
    // competition id nothing is carried over, neither rows nor course data nor the snapshot
    // version.
    auto plain = db->put_live("812", live("c2"), "tower-1");
    EXPECT_FALSE(plain.state.payload.contains("protocol_rows"));
    EXPECT_FALSE(plain.state.payload.contains("course_data"));
    EXPECT_FALSE(plain.state.payload.contains("protocol_snapshot_version"));

    // Going back to c1 does not revive its former protocol: the rows sent here count as a first
    // write. This gives the next switch a stored protocol to drop.
    db->put_live("812", live("c1", {{"protocol_rows", rows(4)}}), "tower-1");
    // Base 5 matches nothing that is stored, but it is not compared across competitions. The rows
    // of c3 are accepted and their version starts again at 1.
    auto switched = db->put_live(
        "812", live("c3", {{"protocol_rows", rows(1)}, {"protocol_base_version", 5}}), "tower-1");
    EXPECT_FALSE(switched.conflict);
    EXPECT_EQ(switched.state.payload["protocol_snapshot_version"], 1);
    EXPECT_EQ(switched.state.payload["protocol_rows"], rows(1));
    // Four protocol changes have been audited by now, and the entry of c3 stands at index 0, so
    // the entries come newest first.
    EXPECT_EQ(db->audit_entries("812", "protocol")[0].item_key, "c3");
}

TEST_F(LiveStateTest, AStaleCourseWriteKeepsTheStoredCourseData)
{
    // The six fields that make up a course are set here, null included, because the later checks
    // compare them one by one at the top level too.
    const Json course = {{"time_allowed", 72},  {"time_limit", 144},    {"ideal_time", nullptr},
                         {"course_speed", 350}, {"course_length", 420}, {"qualification_percent", ""}};
    auto first = db->put_live("812", live("c1", {{"course_data", course}}), "office-1");
    EXPECT_EQ(first.state.payload["course_snapshot_version"], 1);

    Json newer = course;
    newer["time_allowed"] = 75;
    // Base 1 matches the stored version, so the new allowed time of 75 is accepted and the course
    // version becomes 2.
    auto second =
        db->put_live("812", live("c1", {{"course_data", newer}, {"course_base_version", 1}}), "office-1");
    EXPECT_EQ(second.state.payload["course_snapshot_version"], 2);

    Json stale = course;
    stale["time_allowed"] = 60;
    // Base 1 is now behind version 2. The same payload also sends two of the course fields at the
    // top level, which must not get round the comparison.
    auto result = db->put_live("812",
                               live("c1", {{"course_data", stale},
                                           {"course_base_version", 1},
                                           {"time_allowed", 60},
                                           {"course_length", 999}}),
                               "tower-1");
    // Stale course data raises no conflict, unlike stale rows. The stored course simply stays, so
    // a caller has to look at course_data or its version to see that its values were not taken.
    EXPECT_FALSE(result.conflict);
    const Json& stored = result.state.payload;
    EXPECT_EQ(stored["course_data"], newer);
    EXPECT_EQ(stored["course_snapshot_version"], 2);
    // The sender is recorded although its data was not taken. course_updated_by therefore names
    // who last sent course data, not who set the stored values.
    EXPECT_EQ(stored["course_updated_by"], "tower-1");
    EXPECT_FALSE(stored.contains("course_base_version"));
    // The top-level fields are filled from the stored course_data, whatever the payload said. The
    // 60 sent as time_allowed becomes 75 and the 999 sent as course_length becomes 420.
    for (const char* field : {"time_allowed", "time_limit", "ideal_time", "course_speed", "course_length",
                              "qualification_percent"})
        EXPECT_EQ(stored[field], newer[field]) << field;
}

TEST_F(LiveStateTest, APayloadWithoutCourseDataKeepsTheStoredOne)
{
    db->put_live("812", live("c1", {{"course_data", {{"time_allowed", 72}}}}), "office-1");
    // A top-level field without course_data does not change a stored course: 72 overrides the 10,
    // and version and writer stay as office-1 left them.
    auto result = db->put_live("812", live("c1", {{"time_allowed", 10}}), "tower-1");
    EXPECT_EQ(result.state.payload["course_data"], (Json{{"time_allowed", 72}}));
    EXPECT_EQ(result.state.payload["course_snapshot_version"], 1);
    EXPECT_EQ(result.state.payload["course_updated_by"], "office-1");
    EXPECT_EQ(result.state.payload["time_allowed"], 72);
    EXPECT_TRUE(result.state.payload["time_limit"].is_null());
}

TEST_F(LiveStateTest, TopLevelCourseFieldsCreateCourseDataOnlyWhenOneIsSet)
{
    // Course fields are present but none of them counts as set. No course_data is built and no
    // course version begins, so an untouched form does not create a course.
    auto empty = db->put_live("812", live("c1", {{"time_allowed", nullptr}, {"time_limit", ""}}), "tower-1");
    EXPECT_FALSE(empty.state.payload.contains("course_data"));
    EXPECT_FALSE(empty.state.payload.contains("course_snapshot_version"));

    // One set field, 61.5, is enough. The object is built with its six fields, where one that was
    // not sent becomes null and one that was sent keeps the value it had.
    auto built = db->put_live("812", live("c1", {{"time_allowed", 61.5}, {"time_limit", ""}}), "tower-1");
    EXPECT_EQ(built.state.payload["course_data"], (Json{{"time_allowed", 61.5},
                                                        {"time_limit", ""},
                                                        {"ideal_time", nullptr},
                                                        {"course_speed", nullptr},
                                                        {"course_length", nullptr},
                                                        {"qualification_percent", nullptr}}));
    EXPECT_EQ(built.state.payload["course_snapshot_version"], 1);
    EXPECT_EQ(built.state.payload["course_updated_by"], "tower-1");
}

TEST_F(LiveStateTest, RefreshRenewsOnlyTheTimeOfTheOpenCompetition)
{
    // The two seconds between the writes make 900 the newer event, so the later refresh of 812 has
    // something to overtake.
    db->put_live("812", live("c1"), "server-pc");
    clock.advance(2s);
    db->put_live("900", live("c9"), "tower-2");
    EXPECT_EQ(db->get_active_live().event_id, "900");

    // A refresh does not create a row. For an unknown event it says so and returns the empty state
    // with version 0.
    Json missing = db->refresh_active_live("777", "c1", "server-pc");
    EXPECT_EQ(missing["refreshed"], false);
    EXPECT_EQ(missing["reason"], "missing");
    EXPECT_EQ(missing["state"]["version"], 0);
    // A refresh has to name the competition that is open. Otherwise nothing is renewed, and the
    // current state comes back with its version of 1.
    for (const std::string competition : {"", "c2"}) {
        Json mismatch = db->refresh_active_live("812", competition, "server-pc");
        EXPECT_EQ(mismatch["reason"], "competition_mismatch") << competition;
        EXPECT_EQ(mismatch["state"]["version"], 1);
    }

    clock.advance(3s);
    // The queue is compared before and after, because a refresh changes the stamps of the row but
    // must not queue another operation.
    const auto outbox_before = outbox();
    // The clock stands 2 s + 3 s after the start, hence the time of 10:00:05. The version stays at
    // 1, so a version alone does not show that a row was refreshed.
    Json refreshed = db->refresh_active_live("812", "c1", "");
    EXPECT_EQ(refreshed["refreshed"], true);
    EXPECT_EQ(refreshed["version"], 1);
    EXPECT_EQ(refreshed["updated_at"], "2026-05-01T10:00:05.000+00:00");
    EXPECT_EQ(refreshed["updated_by"], "server");
    EXPECT_EQ(outbox(), outbox_before);
    // The newest event is chosen by its update time, so the refresh puts 812 ahead of 900 without
    // a new payload.
    Json active = db->get_active_live();
    EXPECT_EQ(active["event_id"], "812");
    EXPECT_EQ(active["payload"]["competition_id"], "c1");
}

TEST_F(LiveStateTest, ThePayloadIsQueuedUnderItsCompetitionOrLive)
{
    // Without a competition id the queue entry falls back to the fixed key "live".
    db->put_live("812", Json{{"current_rider", "Kovács Anna"}}, "tower-1");
    // A payload that is not an object is accepted but stored as an empty object, so readers can
    // rely on finding an object.
    db->put_live("900", Json::array({1, 2}), "tower-1");
    db->put_live("901", live("c5"), "tower-1");
    auto rows = outbox();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["entity_key"], "live");
    EXPECT_EQ(rows[0]["payload"], (Json{{"payload", {{"current_rider", "Kovács Anna"}}},
                                        {"updated_at", "2026-05-01T10:00:00.000+00:00"},
                                        {"updated_by", "tower-1"}}));
    EXPECT_EQ(rows[1]["entity_key"], "live");
    EXPECT_EQ(rows[1]["payload"]["payload"], Json::object());
    EXPECT_EQ(rows[2]["entity_key"], "c5");
    // The column holds compact text with non-ASCII letters written as they are. Tests that look
    // for text in this column depend on that form.
    EXPECT_EQ(column("SELECT payload AS value FROM live_state WHERE event_id = '812'"),
              std::vector<std::string>{R"({"current_rider":"Kovács Anna"})"});
}

// Everything of an envelope but the time of the answer.
Json without_server_time(Json envelope)
{
    // The time of the answer comes from the clock, not from the row, so two answers about the same
    // row may differ in it. The envelope is taken by value and the caller's own copy stays whole.
    envelope.erase("server_time");
    return envelope;
}

TEST_F(LiveStateTest, AStoredRowNestedPastTheRequestLimitReadsAsEmptyAndIsWrittenOver)
{
    // An ordinary write creates the row first, since the UPDATE below needs one to change and the
    // store then has a parsed state it must not go on using.
    db->put_live("E9", live("c1", {{"protocol_rows", rows(1)}}), "t1");
    // No request can store this; a row edited by hand can, and the merge walks rows by recursion.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The statement goes past put_live, so neither the version nor the time of the row changes
    // with the text.
    db->connection()
        .prepare("UPDATE live_state SET payload = ? WHERE event_id = 'E9'")
        .bind_all("{\"competition_id\":\"c1\",\"protocol_rows\":" + deep + "}")
        .run();
    EXPECT_EQ(db->get_live("E9").payload, Json::object());
    // The unreadable row counts as an empty state in the merge, so the new rows are accepted
    // without a base and replace the deep text.
    const auto written = db->put_live("E9", live("c1", {{"protocol_rows", rows(2)}}), "t1");
    EXPECT_EQ(written.state.payload["protocol_rows"], rows(2));
    EXPECT_EQ(db->get_live("E9").payload["protocol_rows"], rows(2));
}

TEST_F(LiveStateTest, AWriteThroughAnotherConnectionIsNeverAnsweredFromAnOlderParse)
{
    // Opens a second store on the same file. It keeps its own parsed states, so neither store
    // learns of the other's writes except through the database.
    KavroDatabase other(dir / "server" / "kavro.db", std::nullopt, clock);
    struct Case
    {
        const char* name;
        std::function<void(const std::string& event)> change;
    };
    const std::vector<Case> cases = {
        {"put",
         [&](const std::string& event) {
             other.put_live(event, live("c1", {{"clock", 9}}), "t2");
         }},
        {"refresh", [&](const std::string& event) { other.refresh_active_live(event, "c1", "server-2"); }},
        {"wipe", [&](const std::string& event) { other.factory_reset_event(event, "server-2"); }},
        // Same version, time and writer as before the wipe: only the stored text tells them apart.
        {"wipe and rewrite",
         [&](const std::string& event) {
             // Both steps run before the clock moves. The new row thus gets version 1, the same
             // time and the same writer as the row it replaces.
             other.factory_reset_event(event, "server-2");
             other.put_live(event, live("c1", {{"protocol_rows", rows(7)}}), "t1");
         }},
    };
    int index = 0;
    for (const Case& current : cases) {
        SCOPED_TRACE(current.name);
        const std::string event = std::to_string(700 + index++);
        // The reads after this write make the store keep a parsed state, both of the event and of
        // the newest one. Without them the change below would have nothing stale to expose.
        db->put_live(event, live("c1", {{"protocol_rows", rows(1)}}), "t1");
        const Json before = db->get_live(event);
        ASSERT_EQ(before["version"], 1);
        db->get_active_live();

        current.change(event);
        // The clock moves only after the change. Moving it earlier would give the rewritten row
        // another time and make it easy to tell from the old one.
        clock.advance(1ms);
        EXPECT_EQ(without_server_time(db->get_live(event)), without_server_time(other.get_live(event)));
        EXPECT_EQ(without_server_time(db->get_active_live()), without_server_time(other.get_active_live()));

        // The next write merges against the other connection's result, not against the older parse.
        const Json after = other.get_live(event);
        // Null stands for no rows, which is the case after a wipe. For the other changes it is the
        // rows the second store sees.
        const Json expected_rows = after["payload"].value("protocol_rows", Json());
        const long long stored_version = after["version"];
        auto written = db->put_live(event, live("c1"), "t3");
        // The number follows from the row as it is, not from the one this store wrote. After a
        // wipe it is 0 + 1 = 1, after the other store's put it is 2 + 1 = 3.
        EXPECT_EQ(written.state.version, stored_version + 1);
        EXPECT_EQ(written.state.payload.value("protocol_rows", Json()), expected_rows);
        EXPECT_EQ(without_server_time(other.get_live(event)), without_server_time(db->get_live(event)));
    }
}

std::string written_as_stored(const Json& payload)
{
    // Given to live_answer as the function that turns a payload into text. The tests parse the
    // text again before comparing it, so its exact layout does not matter to them.
    return payload.dump();
}

TEST_F(LiveStateTest, AKeptAnswerIsNeverServedPastAWriteOnThisOrAnotherConnection)
{
    KavroDatabase other(dir / "server" / "kavro.db", std::nullopt, clock);
    struct Case
    {
        const char* name;
        std::function<void(KavroDatabase& store, const std::string& event)> change;
    };
    const std::vector<Case> changes = {
        {"put",
         [](KavroDatabase& store, const std::string& event) {
             store.put_live(event, live("c1", {{"clock", 9}}), "t2");
         }},
        {"refresh", [](KavroDatabase& store,
                       const std::string& event) { store.refresh_active_live(event, "c1", "server-2"); }},
        {"wipe", [](KavroDatabase& store,
                    const std::string& event) { store.factory_reset_event(event, "server-2"); }},
        // The same version and writer as before the wipe: only the stored text tells them apart.
        {"wipe and rewrite",
         [](KavroDatabase& store, const std::string& event) {
             store.factory_reset_event(event, "server-2");
             store.put_live(event, live("c1", {{"protocol_rows", rows(7)}}), "t1");
         }},
    };
    int index = 0;
    // The same changes run once through the store that keeps the answer and once through the
    // second one, so a store that only watched its own writes would fail in the second half.
    for (KavroDatabase* writer : {db.get(), &other}) {
        for (const Case& current : changes) {
            SCOPED_TRACE(std::string(current.name) + (writer == &other ? " on another connection" : ""));
            const std::string event = std::to_string(800 + index++);
            db->put_live(event, live("c1", {{"protocol_rows", rows(1)}}), "t1");
            // The second answer is the kept one.
            db->live_answer(event, 0, written_as_stored);
            ASSERT_EQ(db->live_answer(event, 0, written_as_stored).state.version, 1);

            // Time moves before the change here, so the stamps differ as well. The answer must
            // then carry the new time and writer even where the version did not move, as after a
            // refresh.
            clock.advance(1s);
            current.change(*writer, event);
            const LiveAnswer answer = db->live_answer(event, 0, written_as_stored);
            // The expected state is read through the second store, because the store under test
            // could repeat the same stale state in both places.
            const LiveStateEnvelope stored = other.get_live(event);
            EXPECT_EQ(Json::parse(*answer.payload_text), stored.payload);
            EXPECT_EQ(answer.state.version, stored.version);
            EXPECT_EQ(answer.state.updated_at, stored.updated_at);
            EXPECT_EQ(answer.state.updated_by, stored.updated_by);
        }
    }
}

TEST_F(LiveStateTest, AKeptAnswerOutlivesOtherCommitsButNeverAWriteOfTheLiveRowByAnyone)
{
    const auto path = dir / "server" / "kavro.db";
    KavroDatabase other(path, std::nullopt, clock);
    // A bare connection to the same file, without the store's code around it, for changes the
    // store is not told about in any way.
    SqliteConnection raw(path);
    // Lets a statement wait up to five seconds for a lock held by another connection instead of
    // failing at once.
    raw.exec("PRAGMA busy_timeout=5000;");
    // Another process on the same file.
    const auto program = [&](const std::string& sql) {
        // The program runs to its end before the test goes on, so its commit is in the file by the
        // time the next answer is asked for.
        const auto result =
            vyx::test::run_program("/usr/bin/sqlite3", {"-cmd", ".timeout 5000", path.string(), sql});
        ASSERT_EQ(result.exit_code, 0) << result.output;
    };
    // Commits to the file without touching a live table. This separates the question of whether
    // the database changed from the question of whether a live row did.
    const auto audit_entry = [](const std::string& event) {
        return "INSERT INTO audit_log VALUES (NULL, '" + event + "', 'protocol', 'c9', 1, '{}', " +
               "'2026-05-01T10:00:00.000+00:00', 'tool');";
    };
    struct Case
    {
        const char* name;
        std::function<void(const std::string& event)> change;
        // Whether the answer after the change has to read the row again.
        bool reads_row;
    };
    const std::vector<Case> cases = {
        {"another program's commit of another table",
         [&](const std::string& event) { program(audit_entry(event)); }, false},
        {"a commit of another table through another connection",
         [&](const std::string& event) { raw.exec(audit_entry(event)); }, false},
        // Moves this process's count of live writes and commits, yet no live row changes.
        {"a reset of another event here",
         [&](const std::string&) { db->factory_reset_event("999", "server"); }, false},
        // The group that wrote the row knows the count it left: the answer after it reads nothing.
        {"a write here",
         [&](const std::string& event) {
             // The store wrote this row itself and can keep the result, so the next answer needs
             // no read although the state is new.
             db->put_live(event, live("c1", {{"clock", 9}}), "t2");
         },
         false},
        {"a write by another store",
         [&](const std::string& event) {
             other.put_live(event, live("c1", {{"clock", 9}}), "t2");
         },
         true},
        // Version, time and writer stay: only the stored text tells the rows apart.
        {"the payload rewritten by another program",
         [&](const std::string& event) {
             // Changes the payload column and leaves the version, time and writer columns alone,
             // so comparing stamps would miss it.
             program("UPDATE live_state SET payload = json_set(payload, '$.current_rider', 'Tóth Cili') "
                     "WHERE event_id = '" +
                     event + "';");
         },
         true},
        {"the protocol rows rewritten through another connection",
         [&](const std::string& event) {
             // The protocol members lie in a table of their own. The row in live_state stays
             // exactly as it was, so a check of that table alone would miss this change.
             raw.exec("UPDATE live_state_protocol SET members = replace(members, 'Nagy', 'Kiss') "
                      "WHERE event_id = '" +
                      event + "';");
         },
         true},
        {"a reset of the event by another store",
         [&](const std::string& event) { other.factory_reset_event(event, "server-2"); }, true},
        {"the row deleted by another program",
         [&](const std::string& event) {
             // Removes the main row and leaves the protocol members behind in their own table. The
             // event must read as one without a state all the same.
             program("DELETE FROM live_state WHERE event_id = '" + event + "';");
         },
         true},
    };
    int index = 0;
    for (const Case& current : cases) {
        // The answer after the change, then a write after it, each on an event of its own.
        for (const bool reading : {true, false}) {
            SCOPED_TRACE(std::string(current.name) + (reading ? ", then a read" : ", then a write"));
            // Nine cases with two variants give the events 900 to 917. The event 999 that one case
            // resets lies outside them, so it has no row in this test.
            const std::string event = std::to_string(900 + index++);
            db->put_live(event, live("c1", {{"protocol_rows", rows(1)}}), "t1");
            db->live_answer(event, 0, written_as_stored);
            // A copy of the newest payload is held for comparison, and the call also makes the
            // store keep it.
            const Json newest = *db->active_live_payload();
            // A commit elsewhere first: the kept answer then stands on the live tables' count alone.
            program(audit_entry(event));
            // The count is taken after the foreign commit, so the three checks below prove that
            // this commit alone makes neither kind of answer read a row.
            std::uint64_t reads = db->live_row_reads();
            ASSERT_EQ(db->live_answer(event, 0, written_as_stored).state.version, 1);
            ASSERT_EQ(*db->active_live_payload(), newest);
            ASSERT_EQ(db->live_row_reads(), reads);

            clock.advance(1s);
            current.change(event);
            const LiveStateEnvelope stored = other.get_live(event);
            // Taken again after the change and after the reference read, so the comparison below
            // covers the next call on the store and nothing before it.
            reads = db->live_row_reads();
            if (reading) {
                const LiveAnswer answer = db->live_answer(event, 0, written_as_stored);
                // Checked in both directions: a needed read must happen, and an unneeded one must
                // not. An answer that read the row each time would be correct but fail here.
                EXPECT_EQ(db->live_row_reads() > reads, current.reads_row);
                EXPECT_EQ(Json::parse(*answer.payload_text), stored.payload);
                EXPECT_EQ(answer.state.version, stored.version);
                EXPECT_EQ(answer.state.updated_at, stored.updated_at);
                EXPECT_EQ(answer.state.updated_by, stored.updated_by);
                // And the answer after that one, now kept again.
                EXPECT_EQ(*db->live_answer(event, 0, written_as_stored).payload_text, *answer.payload_text);
                // After a deletion or a reset the newest event may be a different one, so the
                // second store is asked which payload is newest now.
                EXPECT_EQ(*db->active_live_payload(), other.get_active_live().state.payload);
                continue;
            }
            // The write merges against the row as the change left it.
            const auto written = db->put_live(event, live("c1"), "t3");
            // A write uses the same kept state as an answer does. It reads the row again in the
            // cases where an answer would have to, and merges from memory in the others.
            EXPECT_EQ(db->live_row_reads() > reads, current.reads_row);
            // A deleted or reset event has version 0 in the reference, so this write starts it
            // again at 1.
            EXPECT_EQ(written.state.version, stored.version + 1);
            EXPECT_EQ(written.state.payload.value("protocol_rows", Json()),
                      stored.payload.value("protocol_rows", Json()));
            EXPECT_EQ(without_server_time(db->get_live(event)), without_server_time(other.get_live(event)));
            // The write has to replace the kept answer too, or the display would go on with the
            // state before it.
            const LiveAnswer answer = db->live_answer(event, 0, written_as_stored);
            EXPECT_EQ(Json::parse(*answer.payload_text), written.state.payload);
            EXPECT_EQ(answer.state.version, written.state.version);
        }
    }
}

TEST_F(LiveStateTest, TheNewestEventsKeptAnswerFollowsEveryWriteThatChangesWhichEventIsNewest)
{
    KavroDatabase other(dir / "server" / "kavro.db", std::nullopt, clock);
    struct Case
    {
        const char* name;
        // Changes the store so that `older` or nothing is the newest event; false: nothing is.
        std::function<void(KavroDatabase& store, const std::string& older, const std::string& newest)> change;
    };
    const std::vector<Case> changes = {
        {"a write to another event",
         [](KavroDatabase& store, const std::string& older, const std::string&) {
             store.put_live(older, live("c1", {{"clock", 9}}), "t2");
         }},
        {"the other event refreshed",
         [](KavroDatabase& store, const std::string& older, const std::string&) {
             store.refresh_active_live(older, "c1", "server-2");
         }},
        {"the newest event reset",
         [](KavroDatabase& store, const std::string&, const std::string& newest) {
             store.factory_reset_event(newest, "server-2");
         }},
        // The same version, writer and event as before: only the stored text tells them apart.
        {"the newest event wiped and written again",
         [](KavroDatabase& store, const std::string&, const std::string& newest) {
             store.factory_reset_event(newest, "server-2");
             store.put_live(newest, live("c1", {{"protocol_rows", rows(7)}}), "t1");
         }},
    };
    // Compares an answer with what the second store reads as the newest state, including the event
    // id. Two events may have the same version and writer, so the id and the payload are what
    // distinguish them.
    const auto expect_newest = [&](const LiveAnswer& answer) {
        const ActiveLiveState stored = other.get_active_live();
        EXPECT_EQ(answer.event_id, stored.event_id);
        EXPECT_EQ(Json::parse(*answer.payload_text), stored.state.payload);
        EXPECT_EQ(answer.state.version, stored.state.version);
        EXPECT_EQ(answer.state.updated_at, stored.state.updated_at);
        EXPECT_EQ(answer.state.updated_by, stored.state.updated_by);
    };
    std::vector<std::string> events;
    for (KavroDatabase* writer : {db.get(), &other}) {
        for (const Case& current : changes) {
            SCOPED_TRACE(std::string(current.name) + (writer == &other ? " on another connection" : ""));
            // The list grows by two per case, so the first pair is 900 and 901 and the next 902
            // and 903. A case cannot meet rows that an earlier one left under its own ids.
            const std::string older = std::to_string(900 + events.size());
            const std::string newest = std::to_string(901 + events.size());
            events.insert(events.end(), {older, newest});
            db->put_live(older, live("c1", {{"protocol_rows", rows(1)}}), "t1");
            // The second between the two writes settles which event is newest. With equal times
            // the order would not be certain.
            clock.advance(1s);
            db->put_live(newest, live("c1", {{"protocol_rows", rows(2)}}), "t1");
            // Passing no event id asks for the newest event. This first call finds it and makes
            // the store keep its answer.
            ASSERT_EQ(db->live_answer(std::nullopt, 0, written_as_stored).event_id, newest);
            // From here the display's poll answers from memory.
            EXPECT_TRUE(db->live_form_kept(std::nullopt, 0));
            expect_newest(db->live_answer(std::nullopt, 0, written_as_stored));

            // A write or refresh of the older event now gets a later time than the newest one has,
            // which is what moves it to the front.
            clock.advance(1s);
            current.change(*writer, older, newest);
            expect_newest(db->live_answer(std::nullopt, 0, written_as_stored));
            // The answer after the change is kept in turn.
            expect_newest(db->live_answer(std::nullopt, 0, written_as_stored));
        }
    }
    // With every event wiped there is no newest one any more.
    db->live_answer(std::nullopt, 0, written_as_stored);
    // The resets go through the second store, so the kept answer has to be given up on account of
    // the database, not of a call made here.
    for (const std::string& event : events)
        other.factory_reset_event(event, "server-2");
    const LiveAnswer none = db->live_answer(std::nullopt, 0, written_as_stored);
    // The answer without any event has the same form as the others, with no id, an empty object
    // and version 0, so a display need not treat it as an error.
    EXPECT_FALSE(none.event_id.has_value());
    EXPECT_EQ(Json::parse(*none.payload_text), Json::object());
    EXPECT_EQ(none.state.version, 0);
}

TEST_F(LiveStateTest, ConcurrentWritersOnTwoConnectionsEachMergeAgainstTheOthersResult)
{
    KavroDatabase other(dir / "server" / "kavro.db", std::nullopt, clock);
    constexpr int WRITES = 25;
    // Each writer adds its own key, then raises the protocol on the version it saw: none may be lost.
    auto writer = [&](KavroDatabase& store, const std::string& name) {
        long long base = 0;
        // The counter moves on only after an accepted write. A refused one is tried again with the
        // same number, so both writers finish with exactly 25 accepted changes.
        for (int i = 0; i < WRITES;) {
            Json payload = live("c1", {{"protocol_rows", Json::array({{{"by", name}, {"n", i}}})},
                                       {"protocol_base_version", base},
                                       {"writer", name}});
            auto result = store.put_live("812", payload, name);
            // After a conflict the payload has no protocol members, so the current version is
            // taken from the result itself. Using it as the next base is what lets the retry
            // succeed.
            base = result.conflict ? result.protocol_snapshot_version
                                   : result.state.payload["protocol_snapshot_version"].get<long long>();
            if (!result.conflict)
                ++i;
        }
        // The store has a connection per thread, and the thread that used it closes it before it
        // ends.
        store.close_thread_connection();
    };
    // std::thread copies its arguments, and the writer takes a reference to the store, so the
    // store is wrapped in std::ref.
    std::thread first(writer, std::ref(*db), "t1");
    std::thread second(writer, std::ref(other), "t2");
    first.join();
    second.join();

    const Json stored = db->get_live("812");
    const long long versions = stored["version"];
    // Every write made a row version; every accepted row change raised the protocol by one, once.
    EXPECT_GE(versions, 2 * WRITES);
    // Conflicts also raise the row version, so that one has just a lower bound of 50. The protocol
    // version rises with accepted changes alone and must be exactly 2 * 25 = 50.
    EXPECT_EQ(stored["payload"]["protocol_snapshot_version"], 2 * WRITES);
    EXPECT_EQ(protocol_audits(), 2 * WRITES);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT version) AS n FROM audit_log WHERE area = 'protocol'"),
              2 * WRITES);
    // Later writes of the same competition replace the waiting entry, so one operation is left. It
    // must carry the last row version together with the payload of that version.
    auto queued = outbox();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0]["entity_version"], versions);
    EXPECT_EQ(queued[0]["payload"]["payload"], stored["payload"]);
}

TEST_F(LiveStateTest, ConcurrentWritersOnOneStoreEachGetTheirOwnConsecutiveVersion)
{
    constexpr int WRITERS = 8;
    constexpr int WRITES = 20;
    // Sized before the threads start, so a thread appends to its own inner list and the outer
    // vector does not move.
    std::vector<std::vector<LiveWriteResult>> results(WRITERS);
    // Half the writers raise the protocol on the version they saw, half write plain states; writes that
    // share a commit must still merge one after the other.
    auto writer = [&](int index) {
        const std::string name = "t" + std::to_string(index);
        long long base = 0;
        for (int i = 0; i < WRITES;) {
            Json extra = {{"writer", name}, {"n", i}};
            // Even numbers send rows with a base and can run into a conflict. Odd numbers send no
            // rows, so they cannot conflict, but their writes must keep the protocol stored by the
            // others.
            if (index % 2 == 0) {
                extra["protocol_rows"] = Json::array({{{"by", name}, {"n", i}}});
                extra["protocol_base_version"] = base;
            }
            auto result = db->put_live("812", live("c1", extra), name);
            base = result.conflict ? result.protocol_snapshot_version
                                   : result.state.payload.value("protocol_snapshot_version", 0LL);
            if (!result.conflict)
                ++i;
            // Conflicts are recorded too, since they take a row version of their own and would
            // otherwise show up as gaps. The move comes last because the base and the conflict
            // flag are read from the result before it.
            results[index].push_back(std::move(result));
        }
        db->close_thread_connection();
    };
    run_writers(WRITERS, writer);
    const auto [versions, newest] = versions_of(results);
    // Every write is one row version of its own, with none skipped.
    for (std::size_t i = 0; i < versions.size(); ++i)
        ASSERT_EQ(versions[i], static_cast<long long>(i + 1));

    const Json stored = db->get_live("812");
    EXPECT_EQ(stored["version"], versions.back());
    // A refused writer tries again and so writes once more afterwards. The very last write is
    // therefore an accepted one, and its payload can be compared with the stored one.
    ASSERT_FALSE(newest->conflict);
    EXPECT_EQ(stored["payload"], newest->state.payload);
    // Every accepted row change raised the protocol by one, once.
    constexpr int PROTOCOL_WRITES = WRITERS / 2 * WRITES;
    // Four of the eight writers send rows, 20 accepted times each, which makes 80. A change lost
    // or counted twice in a shared commit would move this number.
    EXPECT_EQ(stored["payload"]["protocol_snapshot_version"], PROTOCOL_WRITES);
    EXPECT_EQ(protocol_audits(), PROTOCOL_WRITES);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT version) AS n FROM audit_log WHERE area = 'protocol'"),
              PROTOCOL_WRITES);
    auto queued = outbox();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0]["entity_version"], versions.back());
    EXPECT_EQ(queued[0]["payload"]["payload"], stored["payload"]);
    // A merge kept from before the commit's turn still gets the id of the version it was written as.
    EXPECT_EQ(queued[0]["operation_id"],
              operation_id("s1", "812", "live_state", "c1", versions.back(), queued[0]["payload"]));
    // The stored text has to be the same bytes as a fresh dump of the payload, even though it was
    // put together while writers competed.
    EXPECT_EQ(stored_live_text("812"), common::dumps(stored["payload"]));
}

TEST_F(LiveStateTest, ConcurrentWritersOfDifferentEventsEachKeepTheirEventsOwnVersions)
{
    constexpr int EVENTS = 12;
    constexpr int WRITES = 15;
    std::vector<std::vector<LiveWriteResult>> results(EVENTS);
    // Writes of many events share commits; each event's own versions still count up from one.
    auto writer = [&](int index) {
        const std::string event = "9" + std::to_string(index);
        const std::string name = "t" + std::to_string(index);
        long long base = 0;
        for (int i = 0; i < WRITES; ++i) {
            auto result = db->put_live(
                event,
                live("c" + std::to_string(index), {{"n", i},
                                                   {"protocol_rows", Json::array({{{"by", name}, {"n", i}}})},
                                                   {"protocol_base_version", base}}),
                name);
            // One thread writes an event, so its base cannot fall behind. A conflict here would
            // mean that states of different events got mixed in a shared commit.
            ASSERT_FALSE(result.conflict) << event << " " << i;
            base = result.state.payload.value("protocol_snapshot_version", 0LL);
            results[index].push_back(std::move(result));
        }
        db->close_thread_connection();
    };
    run_writers(EVENTS, writer);
    for (int index = 0; index < EVENTS; ++index) {
        SCOPED_TRACE("event " + std::to_string(index));
        const std::string event = "9" + std::to_string(index);
        for (int i = 0; i < WRITES; ++i) {
            // The result at position i has row version i + 1 and the same protocol version,
            // because each of these writes changes the rows.
            EXPECT_EQ(results[index][i].state.version, i + 1);
            EXPECT_EQ(results[index][i].state.payload["protocol_snapshot_version"], i + 1);
        }
        const Json stored = db->get_live(event);
        EXPECT_EQ(stored["version"], WRITES);
        EXPECT_EQ(stored["payload"]["n"], WRITES - 1);
        EXPECT_EQ(stored["payload"], results[index].back().state.payload);
    }
    // Twelve events with 15 changes leave 180 audit entries, while the queue keeps one operation
    // per event and so holds 12.
    EXPECT_EQ(protocol_audits(), EVENTS * WRITES);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM cloud_outbox WHERE entity_type = 'live_state'"), EVENTS);
}

TEST_F(LiveStateTest, OnlyTheRecentEventsStayParsedAndEveryEventIsStillAnsweredAndMergedFromItsRow)
{
    // Writers and polls of many more events than are kept, on threads of their own: what the store
    // keeps per event stays bounded, and an event no longer kept answers and merges from its row.
    constexpr int EVENTS = 4 * static_cast<int>(KEPT_LIVE_EVENTS);
    constexpr int THREADS = 8;
    const auto event_of = [](int n) { return "5" + std::to_string(n); };
    // Written before the threads start, because they poll this event and expect version 1 from
    // their first round on.
    db->put_live(event_of(0), live("c1", {{"protocol_rows", rows(0)}}), "t1");
    run_writers(THREADS, [&](int thread) {
        // The numbers are dealt out in steps of eight, so an event is written by one thread and
        // once. Thread 3 takes 3, 11, 19 and so on; thread 0 begins at 8 because event 0 is
        // written already.
        for (int n = thread == 0 ? THREADS : thread; n < EVENTS; n += THREADS) {
            const auto written = db->put_live(event_of(n), live("c1", {{"protocol_rows", rows(n)}}), "t1");
            ASSERT_EQ(written.state.version, 1);
            // A display shows the first event all along.
            ASSERT_EQ(db->live_answer(event_of(0), 0, written_as_stored).state.version, 1);
            // Reads an event of lower number, which may have been dropped from memory or not been
            // written yet. This brings reads of older events in between the writes.
            db->get_live(event_of(n / 2));
        }
        db->close_thread_connection();
    });
    // The limit has to hold right after the concurrent load, not just after some later tidying up.
    EXPECT_LE(db->kept_live_events(), KEPT_LIVE_EVENTS);

    KavroDatabase other(dir / "server" / "kavro.db", std::nullopt, clock);
    // Takes the event polled throughout, an early one, one from the middle and the last, so both
    // recently used and long unused events are likely to be among them.
    for (int n : {0, 1, EVENTS / 2, EVENTS - 1}) {
        SCOPED_TRACE(n);
        const std::string event = event_of(n);
        EXPECT_EQ(db->get_live(event).payload["protocol_rows"], rows(n));
        // A write without rows keeps the stored protocol, whether or not the event was still kept.
        const auto written = db->put_live(event, live("c1", {{"clock", n}}), "t2");
        // Each of these events has been written once before, so the result must be 2. A store that
        // took a dropped event for a new one would start again at 1 and lose the rows.
        EXPECT_EQ(written.state.version, 2);
        EXPECT_EQ(written.state.payload["protocol_rows"], rows(n));
        EXPECT_EQ(written.state.payload["clock"], n);
        const LiveAnswer answer = db->live_answer(event, 0, written_as_stored);
        EXPECT_EQ(Json::parse(*answer.payload_text), other.get_live(event).payload);
        EXPECT_EQ(answer.state.version, 2);
    }
    EXPECT_LE(db->kept_live_events(), KEPT_LIVE_EVENTS);
}

TEST_F(LiveStateTest, WritersThatGiveThePayloadAgainMergeAsIfItWereCopied)
{
    constexpr int WRITERS = 8;
    constexpr int WRITES = 20;
    std::vector<std::vector<LiveWriteResult>> results(WRITERS);
    // The plan takes the payload itself; a write whose row moved on before its turn asks for it
    // again and must still merge on the newest row, with the answer read from the shared payload.
    auto writer = [&](int index) {
        const std::string name = "t" + std::to_string(index);
        long long base = 0;
        for (int i = 0; i < WRITES;) {
            Json extra = {{"writer", name}, {"n", i}};
            if (index % 2 == 0) {
                extra["protocol_rows"] = Json::array({{{"by", name}, {"n", i}}});
                extra["protocol_base_version"] = base;
            }
            // The payload stays with the writer and a copy is handed over. The function passed
            // last gives the same content again if the store has used up its copy before the
            // write's turn comes.
            const Json payload = live("c1", extra);
            auto result = db->put_live("812", Json(payload), name, LiveAnswerCopy::shared_only,
                                       [&] { return payload; });
            ASSERT_NE(result.stored_payload, nullptr);
            if (result.conflict) {
                // A conflict still fills the payload of the result, without the protocol, even
                // though the caller asked for the shared payload alone.
                EXPECT_FALSE(result.state.payload.contains("protocol_rows"));
                base = result.protocol_snapshot_version;
            } else {
                EXPECT_TRUE(result.state.payload.empty()); // not copied: read from stored_payload
                // An accepted write has its version in the shared payload. Reading it from the
                // empty result would give base 0 and turn the next change into a conflict.
                base = result.stored_payload->value("protocol_snapshot_version", 0LL);
                ++i;
            }
            results[index].push_back(std::move(result));
        }
        db->close_thread_connection();
    };
    run_writers(WRITERS, writer);
    const auto [versions, newest] = versions_of(results);
    for (std::size_t i = 0; i < versions.size(); ++i)
        ASSERT_EQ(versions[i], static_cast<long long>(i + 1));
    const Json stored = db->get_live("812");
    EXPECT_EQ(stored["version"], versions.back());
    // The shared payload of the newest write must be the very state that was stored, even if that
    // write had to be merged a second time.
    EXPECT_EQ(stored["payload"], *newest->stored_payload);
    EXPECT_EQ(stored["payload"]["protocol_snapshot_version"], WRITERS / 2 * WRITES);
    EXPECT_EQ(protocol_audits(), WRITERS / 2 * WRITES);
}

TEST_F(LiveStateTest, AWriteThatCannotBePlannedFailsAloneWhileTheOthersShareTheirCommits)
{
    constexpr int WRITERS = 6;
    constexpr int WRITES = 15;
    std::atomic<int> refused{0};
    // Every third write of writer 0 carries a value JSON has no text for: it fails while planning,
    // beside writes that are queued or committing, and must leave no trace and hold no one up.
    auto writer = [&](int index) {
        const std::string event = "6" + std::to_string(index);
        for (int i = 0; i < WRITES; ++i) {
            Json extra = {{"n", i}};
            // Hits i = 1, 4, 7, 10 and 13, which is five of the fifteen writes. Neither the first
            // nor the last write of the writer is among them.
            if (index == 0 && i % 3 == 1)
                extra["blob"] = Json::binary({1, 2, 3});
            try {
                const auto result = db->put_live(event, live("c1", extra), "t" + std::to_string(index));
                // Other exceptions are not caught here, so a failure that spread from the refused
                // write to a neighbour's commit would not go unnoticed.
                EXPECT_EQ(result.state.payload["n"], i);
            } catch (const std::invalid_argument&) {
                ++refused;
            }
        }
        db->close_thread_connection();
    };
    run_writers(WRITERS, writer);
    EXPECT_EQ(refused.load(), WRITES / 3);
    for (int index = 0; index < WRITERS; ++index) {
        SCOPED_TRACE("writer " + std::to_string(index));
        const Json stored = db->get_live("6" + std::to_string(index));
        // A refused write uses up no version: writer 0 ends at 15 - 5 = 10 and the others at 15.
        EXPECT_EQ(stored["version"], index == 0 ? WRITES - WRITES / 3 : WRITES);
        // The last write has i = 14, which leaves 2 when divided by 3 and so is accepted for
        // writer 0 as well.
        EXPECT_EQ(stored["payload"]["n"], WRITES - 1);
        EXPECT_FALSE(stored["payload"].contains("blob"));
    }
}

TEST_F(LiveStateTest, TheQueuedOperationIdIsDerivedFromTheQueuedPayload)
{
    // The note contains a comma, a colon and quotes, so text built by looking for separators,
    // without respecting strings, would come out different.
    db->put_live("812", live("c1", {{"protocol_rows", rows(2)}, {"note", "a, b: \"c\""}}), "tower-1");
    const auto rows = outbox();
    ASSERT_EQ(rows.size(), 1u);
    // The id is worked out again from the payload as it was queued, so it stands for the content
    // that is sent, not for the request that came in.
    EXPECT_EQ(rows[0]["operation_id"], operation_id("s1", "812", "live_state", "c1", 1, rows[0]["payload"]));
    EXPECT_EQ(stored_live_text("812"), common::dumps(rows[0]["payload"]["payload"]));
}

TEST_F(LiveStateTest, AKeptProtocolIsStoredAndAnsweredAsTheWholeMergedPayloadIsWritten)
{
    // The kept protocol members go into the stored text in their keys' places among the writer's own
    // members, whatever those keys are; a row stored by another hand is read, never copied as text.
    struct Case
    {
        const char* name;
        Json first;
        Json second;
        std::string hand_written;
    };
    // In key order protocol_a stands before the kept members, protocol_f and protocol_s fall
    // between them and zz comes after. The small numbers also check that both ways of writing them
    // give the same digits.
    const Json around = {{"protocol_a", 1}, {"protocol_f", {{"x", 0.1}}}, {"protocol_s", "ő"}, {"zz", 1e-05}};
    // The cases with numbers turn on the difference between equal values and equal text. The Json
    // comparison takes 4 and 4.0 as equal, likewise 0.0 and -0.0, and -1 and the largest unsigned
    // number after its conversion to signed. Their texts differ, so stored text may not be reused
    // on the strength of that comparison.
    const std::vector<Case> cases = {
        {"keys between the kept ones",
         live("c1", {{"protocol_rows", rows(4)}, {"protocol_edit_revision", 2}}), live("c1", around), ""},
        {"escaped and non-ASCII keys", live("c1", {{"protocol_rows", rows(4)}}),
         live("c1", {{"a\"b", "q"}, {"protocol_q\\", 2}, {"Ő", 3}, {"protocol_rows\n", 4}}), ""},
        {"a stale protocol write", live("c1", {{"protocol_rows", rows(4)}}),
         live("c1", {{"protocol_rows", rows(9)}, {"protocol_base_version", 7}, {"protocol_b", true}}), ""},
        {"only kept members", live("c1", {{"protocol_rows", rows(4)}}), Json{{"competition_id", "c1"}}, ""},
        {"a hand-written row", live("c1"), live("c1", around),
         "{\"competition_id\": \"c1\", \"protocol_rows\": [1, 2.50], \"protocol_updated_by\": \"t\"}"},
        // Rows sent again as stored keep their stored text; only the very same values may.
        {"the rows sent again as stored", live("c1", {{"protocol_rows", rows(4)}}),
         live("c1", {{"protocol_rows", rows(4)}, {"clock", 3}}), ""},
        {"the rows again with a number of another kind", live("c1", {{"protocol_rows", Json::array({4, 0})}}),
         live("c1", {{"protocol_rows", Json::array({4.0, 0})}}), ""},
        // Read from a text a whole number is unsigned, set by hand signed: both are written alike.
        {"the rows again with whole numbers of either sign kind",
         live("c1", {{"protocol_rows", Json::array({4, -1})}}),
         live("c1", {{"protocol_rows", Json::array({std::uint64_t{4}, -1})}}), ""},
        {"the rows again with an unsigned number past the signed range",
         live("c1", {{"protocol_rows", Json::array({-1})}}),
         live("c1", {{"protocol_rows", Json::array({std::numeric_limits<std::uint64_t>::max()})}}), ""},
        {"the rows again with a negative zero", live("c1", {{"protocol_rows", Json::array({0.0})}}),
         live("c1", {{"protocol_rows", Json::array({-0.0})}}), ""},
        {"the rows again over a hand-written row", live("c1"),
         live("c1", {{"protocol_rows", Json::array({1, 2.5})}}),
         "{\"competition_id\": \"c1\", \"protocol_rows\": [1, 2.50], \"protocol_updated_by\": \"t\"}"},
    };
    int index = 0;
    for (const Case& current : cases) {
        SCOPED_TRACE(current.name);
        const std::string event = std::to_string(900 + index++);
        db->put_live(event, current.first, "t1");
        // A text given by hand replaces the row after the first write. Its spacing and its 2.50
        // are not what the store would write, so copying it would show in the comparison below.
        if (!current.hand_written.empty())
            db->connection()
                .prepare("UPDATE live_state SET payload = ? WHERE event_id = ?")
                .bind_all(current.hand_written, event)
                .run();
        // Twice: the second write keeps what the first one kept.
        for (int round = 0; round < 2; ++round) {
            const auto written = db->put_live(event, current.second, "t2");
            ASSERT_TRUE(written.stored_payload);
            const Json& stored = *written.stored_payload;
            // After a conflict the answer leaves the protocol out.
            if (!written.conflict) {
                EXPECT_EQ(stored, written.state.payload);
            }
            // This holds for the conflict case too: the shared payload is the full stored state,
            // while the answer to the writer lacks the protocol.
            EXPECT_TRUE(stored.contains("protocol_rows"));
            EXPECT_EQ(stored_live_text(event), common::dumps(stored));
            // The finished text is not handed over with every write. Where it is, it has to match
            // the compact form of the payload exactly.
            if (written.stored_text) {
                EXPECT_EQ(*written.stored_text, common::compact_json_text(stored));
            }
        }
    }
}

TEST_F(LiveStateTest, TheProtocolStoredApartIsPartOfTheStateForEveryReader)
{
    // The protocol members are stored apart from the rest of a live state. Every reader finds them in
    // the state again, a row stored whole before is taken apart by its next write, and members left
    // by a wipe or beside a row removed by hand never come back.
    struct Case
    {
        const char* name;
        std::function<void(const std::string& event)> before;
        Json write;
        Json protocol; // null: the state has none
    };
    // Carries the snapshot version itself because one case stores it directly, where no merge
    // would add it.
    const Json whole = live("c1", {{"protocol_rows", rows(3)}, {"protocol_snapshot_version", 1}});
    const std::vector<Case> cases = {
        {"a row stored whole",
         [&](const std::string& event) {
             // Puts the protocol members into the payload column with the rest, which is the form
             // that the next put_live has to take apart.
             db->connection()
                 .prepare("INSERT INTO live_state VALUES (?, ?, 1, '2026-05-01T09:00:00.000+00:00', 't0')")
                 .bind_all(event, common::dumps(whole))
                 .run();
             EXPECT_EQ(db->get_live(event).payload, whole);
         },
         live("c1", {{"clock", 1}}), rows(3)},
        {"kept apart", [&](const std::string& event) { db->put_live(event, whole, "t1"); },
         live("c1", {{"clock", 1}}), rows(3)},
        {"a new protocol", [&](const std::string& event) { db->put_live(event, whole, "t1"); },
         live("c1", {{"protocol_rows", rows(5)}, {"protocol_base_version", 1}}), rows(5)},
        {"after a wipe",
         [&](const std::string& event) {
             db->put_live(event, whole, "t1");
             // The wipe must remove the members stored apart as well. The write that follows has
             // no rows, so any left behind would turn up in its result.
             db->factory_reset_event(event, "server-1");
         },
         live("c1", {{"clock", 1}}), nullptr},
        {"beside a row removed by hand",
         [&](const std::string& event) {
             db->put_live(event, whole, "t1");
             // Deletes from live_state alone, so the protocol members stay without a row they
             // belong to.
             db->connection().prepare("DELETE FROM live_state WHERE event_id = ?").bind_all(event).run();
             EXPECT_EQ(db->get_live(event).payload, Json::object());
         },
         live("c1", {{"clock", 1}}), nullptr},
    };
    int index = 0;
    for (const Case& current : cases) {
        SCOPED_TRACE(current.name);
        const std::string event = std::to_string(950 + index++);
        current.before(event);
        const auto written = db->put_live(event, current.write, "t2");
        const Json payload = db->get_live(event).payload;
        EXPECT_EQ(payload, written.state.payload);
        // Two cases expect no protocol, the wiped event and the one whose row was deleted. The
        // others must show the given rows after the write.
        if (current.protocol.is_null()) {
            EXPECT_FALSE(payload.contains("protocol_rows"));
        } else {
            EXPECT_EQ(payload["protocol_rows"], current.protocol);
            EXPECT_EQ(payload.value("clock", Json()), current.write.value("clock", Json()));
            // Looks at the column itself, since a read joins both parts again. The name
            // protocol_rows must no longer occur in the payload text, also for the row that was
            // stored whole.
            EXPECT_EQ(count("SELECT COUNT(*) AS n FROM live_state WHERE event_id = '" + event +
                            "' AND instr(payload, 'protocol_rows') = 0"),
                      1);
        }
        // As a store opened afresh reads it, and as the worker sends it to the web.
        KavroDatabase other(dir / "server" / "kavro.db", std::nullopt, clock);
        EXPECT_EQ(other.get_live(event).payload, payload);
        EXPECT_EQ(stored_live_text(event), common::dumps(payload));
        // Reads the queue as the sender does. The entry refers to the live state, so the protocol
        // has to be joined in here too, or the web would get a state without rows.
        const auto queued = LocalFirstQueue(*db).pending(100);
        const auto row = std::find_if(queued.begin(), queued.end(), [&](const Json& one) {
            return one["event_id"] == event && one["entity_type"] == "live_state";
        });
        ASSERT_NE(row, queued.end());
        EXPECT_EQ((*row)["payload"]["payload"], payload);
    }
}

TEST_F(LiveStateTest, AStateLeftForAnotherCompetitionOrNewStampsTakesItsProtocolAlong)
{
    // What waits for the web refers to the live row; before that row changes under it, it takes the
    // state it stood for, protocol members stored apart included.
    struct Case
    {
        const char* name;
        std::function<void(const std::string& event)> change;
    };
    const std::vector<Case> cases = {
        {"another competition", [&](const std::string& event) { db->put_live(event, live("c2"), "t1"); }},
        {"new stamps", [&](const std::string& event) { db->refresh_active_live(event, "c1", "server-1"); }},
    };
    int index = 0;
    for (const Case& current : cases) {
        SCOPED_TRACE(current.name);
        const std::string event = std::to_string(970 + index++);
        // Keeps the full state of version 1 as the store answered it, as the measure for what must
        // still be waiting afterwards.
        const Json payload =
            db->put_live(event, live("c1", {{"protocol_rows", rows(3)}}), "t1").state.payload;
        // Gives the refresh a time that differs from the first write, so the row really gets new
        // stamps.
        clock.advance(std::chrono::seconds(1));
        current.change(event);
        const auto queued = outbox();
        // Searches by competition and version, because after the switch to c2 the queue may hold
        // an entry of the same event for the new competition.
        const auto row = std::find_if(queued.begin(), queued.end(), [&](const Json& one) {
            return one["event_id"] == event && one["entity_key"] == "c1" && one["entity_version"] == 1;
        });
        ASSERT_NE(row, queued.end());
        EXPECT_EQ((*row)["payload"]["payload"], payload);
        // After the refresh the live row names server-1 as its writer. The waiting operation must
        // still name t1, as it describes the state before.
        EXPECT_EQ((*row)["payload"]["updated_by"], "t1");
    }
}

TEST_F(LiveStateTest, APayloadAWriteReplacedIsWholeForEveryoneStillReadingIt)
{
    // Writes that keep the protocol take it from the payload they replace; a reader holding that
    // payload, or reading the row as it was, still finds it whole.
    db->put_live("812", live("c1", {{"protocol_rows", rows(4)}, {"protocol_edit_revision", 3}}), "t1");
    // The result is held across the write below, as a slow reader would do. The copy beside it is
    // independent and shows whether the held payload was changed.
    const auto held = db->active_live_payload();
    const Json before = *held;
    db->put_live("812", live("c1", {{"clock", 1}}), "t1");
    EXPECT_EQ(*held, before);

    std::atomic<bool> writing{true};
    // Counted instead of checked in place, so one wrong payload does not flood the output from
    // three threads.
    std::atomic<int> torn{0};
    std::thread writer([&] {
        for (int publish = 0; publish < 300; ++publish)
            db->put_live("812", live("c1", {{"clock", publish}}), "t1");
        writing = false;
    });
    // The helper is used for readers here. Number 0 reads the shared payload of the newest event,
    // the other two ask for the event by id, so both ways are tried while 300 writes go on.
    run_writers(3, [&](int reader) {
        while (writing) {
            const Json payload = reader == 0 ? *db->active_live_payload() : db->get_live("812").payload;
            // Rows and edit revision are checked together. A payload whose protocol had been moved
            // out, or joined in part, would lack one of them or show another value.
            if (payload.value("protocol_rows", Json()) != rows(4) ||
                payload.value("protocol_edit_revision", 0) != 3)
                ++torn;
        }
    });
    writer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(db->get_live("812").payload["protocol_rows"], rows(4));
}

TEST_F(LiveStateTest, AWriteIsAnsweredOnlyOnceItsGroupsCommitIsOnDiskAndAFailedFlushFailsTheWholeGroup)
{
    constexpr int WRITERS = 8;
    constexpr int WRITES = 40;
    // Set up before the writers start and kept until the checks are done. Its static flag
    // flush_fails is shared by all threads, so switching it on affects commits of any of them.
    const FailingLog disk;
    std::atomic<int> refused{0};
    std::vector<std::vector<long long>> accepted(WRITERS);
    // Each writer has an event of its own; the writes of all of them share commits. Half way through,
    // the log's flush fails for a while.
    auto writer = [&](int index) {
        const std::string event = "7" + std::to_string(index);
        // A read-only connection for each thread, apart from the store. It can see a row only once
        // it is committed, so it cannot be misled by states the store holds in memory.
        sqlite3* other = nullptr;
        ASSERT_EQ(
            sqlite3_open_v2((dir / "server" / "kavro.db").c_str(), &other, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
        // It may meet the writers' commits while it reads the schema.
        sqlite3_busy_timeout(other, 10000);
        sqlite3_stmt* read = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(other, "SELECT version FROM live_state WHERE event_id = ?", -1, &read,
                                     nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(other);
        for (int i = 0; i < WRITES; ++i) {
            // Until the first writer's own write is refused, every commit fails on its flush.
            if (index == 0 && i == WRITES / 2)
                FailingLog::flush_fails = true;
            try {
                const auto result = db->put_live(event, live("c1", {{"n", i}}), "t" + std::to_string(index));
                // Reached only if put_live returned normally, so this list holds exactly the
                // versions that the store confirmed.
                accepted[index].push_back(result.state.version);
                // Answered means committed: a connection of its own sees the row at once.
                sqlite3_bind_text(read, 1, event.c_str(), -1, SQLITE_TRANSIENT);
                ASSERT_EQ(sqlite3_step(read), SQLITE_ROW) << event << " " << i;
                EXPECT_EQ(sqlite3_column_int64(read, 0), result.state.version) << event << " " << i;
                // Ends the read and makes the statement ready for the next round. Without it the
                // old read would stay open, and the next bind would be refused.
                sqlite3_reset(read);
            } catch (const SqliteError&) {
                // Refused writes are not repeated. The writer goes on with the next number, so
                // accepted and refused writes together have to make up the total.
                ++refused;
                // Writer 0 switches the failure on and ends it after its own write was refused.
                // Other writers may be refused in the meantime, but cannot end it too early.
                if (index == 0)
                    FailingLog::flush_fails = false;
            }
        }
        // The statement goes first, because sqlite3_close refuses to close a connection that still
        // has one.
        sqlite3_finalize(read);
        sqlite3_close(other);
        db->close_thread_connection();
    };
    run_writers(WRITERS, writer);
    // Makes sure that the failure really took place; otherwise the checks below would pass without
    // having tested anything.
    EXPECT_GT(FailingLog::failed.load(), 0);
    EXPECT_GT(refused.load(), 0);
    // A refused write left nothing: the accepted ones of each event count up from one, and the
    // stored row and its queued operation are the last accepted one.
    for (int index = 0; index < WRITERS; ++index) {
        SCOPED_TRACE("writer " + std::to_string(index));
        const std::string event = "7" + std::to_string(index);
        // A refused write gives its number back: if 20 were accepted and three then fail, the next
        // accepted one is 21.
        for (std::size_t i = 0; i < accepted[index].size(); ++i)
            ASSERT_EQ(accepted[index][i], static_cast<long long>(i + 1));
        const Json stored = db->get_live(event);
        EXPECT_EQ(stored["version"], static_cast<long long>(accepted[index].size()));
        // The queued operation belongs to the same commit as the row, so it must carry the version
        // of the last accepted write and not one from a refused group.
        EXPECT_EQ(count("SELECT COUNT(*) AS n FROM cloud_outbox WHERE event_id = '" + event +
                        "' AND entity_version = " + std::to_string(accepted[index].size())),
                  1);
    }
    // Eight writers with 40 writes make 320, and each of them was either accepted or refused with
    // an SqliteError.
    EXPECT_EQ(
        refused.load() +
            [&] {
                int n = 0;
                for (const auto& list : accepted)
                    n += static_cast<int>(list.size());
                return n;
            }(),
        WRITERS * WRITES);
}

} // namespace
} // namespace vyx::net::venue::test
