/*
 * Checks the queue that carries local writes to the public web: how an operation gets its id, how
 * a row is stored, and how its state changes until the web takes or refuses it. The id tests
 * compare digests alone, without a store. The others write through the fixture's store or
 * enqueue_operation, then drive a LocalFirstQueue by hand and read the result back through its
 * answers or plain SQL. Store, queue and tests share one clock that moves when a test moves it, so
 * back-offs and ages can be compared to the second. The usual path is a write, pending, then one
 * of acknowledge, fail, hold or conflict, and pending again.
 */
#include "net/venue/cloud_outbox.h"

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace vyx::net::venue::test
{
namespace
{

using namespace std::chrono_literals;

// Equal to the payload that clear_payments queues for the scope and writer named here, so the
// reset test below can work out the expected id from it. Changing either value breaks that test
// and the literal digest.
const Json RESET_PAYLOAD = {{"scope", "payments"}, {"updated_by", "office-1"}};

TEST(OperationId, IsTheDigestOfTheJoinedFieldsAndTheSpacedSortedPayload)
{
    // sha256("s1|812|event_reset|payments|0|" + sha256("{\"scope\": \"payments\", \"updated_by\":
    // \"office-1\"}"))
    EXPECT_EQ(operation_id("s1", "812", "event_reset", "payments", 0, RESET_PAYLOAD),
              "c7e9b451d4a72a889510c9840096cfbe7a60a3912d2410b11a1abf182e7273af");
    // Non-ASCII text as itself, then the content bytes after the payload text.
    const Json payload = {{"b", "Elszámolás"}, {"a", {1, 2.5}}};
    // The content begins with a zero byte, so a digest that read it as a terminated string would
    // miss the three letters behind it.
    const Blob content = {0x00, 0x01, 'x', 'y', 'z'};
    EXPECT_EQ(operation_id("s1", "812", "event_file", "event-data/a.json", 3, payload, content),
              "9b08ea9e1b11889a20021378b82d9aa2d1a89417bd96b48807cd349a0c61fd01");
}

// Three routes must end in the same digest: from the Json value, from its spaced text, and from
// the compact text spaced afterwards. If they parted, one and the same write would get two ids
// depending on which route queued it.
TEST(OperationId, TheSpacedTextMadeFromTheCompactOneIsWhatDumpsWrites)
{
    // Separators inside strings, escapes before quotes, empty containers, numbers and nesting.
    const std::vector<Json> values = {
        Json::object(),
        Json::array(),
        Json{{"a", ",:"}, {"b", "\\\",:"}, {"c", Json::array({Json::object(), Json::array(), nullptr})}},
        Json{{"név", "Elszámolás: 1, 2"}, {"x", {{"y", {1.5, -2, 1e-05, true, false}}}}, {"z", "\\"}},
        Json{{"q", "\"{\\\"a\\\": 1}\""}, {"t", "tab\there, line\nnext: \u0001"}},
        // Past the digest's buffer, in one string and in many small members.
        Json{{"long", std::string(100000, ',')}, {"rows", Json(std::vector<int>(30000, 7))}},
    };
    for (const Json& value : values) {
        SCOPED_TRACE(common::dumps(value));
        const std::string spaced = common::dumps(value, {.spaced = true, .sort_keys = true});
        // The compact text is spaced without parsing it again, so a comma or colon counts as a
        // separator only outside strings. In {"a":",:"} the colon after the key gets a space and
        // the two characters in the value stay as they are.
        EXPECT_EQ(spaced_json_text(common::dumps(value)), spaced);
        EXPECT_EQ(operation_id_from_text("s1", "812", "live_state", "c1", 7, spaced),
                  operation_id("s1", "812", "live_state", "c1", 7, value));
        // A live state's digest, made without writing the texts out.
        const std::string at = "2026-05-01T10:00:00.123+00:00";
        // The writer's name holds a comma, a colon and quotes, so it needs the same escaping in
        // the direct digest as in the written text. The expected side builds the whole text first
        // and digests that.
        EXPECT_EQ(live_outbox_digest(common::dumps(value), at, "tower, 1: \"A\""),
                  operation_payload_digest(
                      spaced_json_text(live_outbox_text(common::dumps(value), at, "tower, 1: \"A\""))));
    }
}

// The id stands for the exact write. Two different writes sharing an id could not be told apart
// when an acknowledgement names it, so a one-letter change, a version step and changed or absent
// content are each tried against the same base.
TEST(OperationId, ChangesWithAnyCharacterOfPayloadVersionOrContent)
{
    const Json payload = {{"payload", {{"note", "abc"}}}, {"updated_by", "office"}};
    const Blob content = {'a', 'b', 'c'};
    const std::string base = operation_id("s1", "812", "payment_row", "r1", 4, payload, content);
    EXPECT_EQ(base, operation_id("s1", "812", "payment_row", "r1", 4, payload, content));
    // One letter deep inside the payload differs, with the length unchanged, so neither the size
    // nor the outer keys could give the change away.
    Json changed = payload;
    changed["payload"]["note"] = "abd";
    EXPECT_NE(base, operation_id("s1", "812", "payment_row", "r1", 4, changed, content));
    EXPECT_NE(base, operation_id("s1", "812", "payment_row", "r1", 5, payload, content));
    EXPECT_NE(base, operation_id("s1", "812", "payment_row", "r1", 4, payload, Blob{'a', 'b', 'd'}));
    EXPECT_NE(base, operation_id("s1", "812", "payment_row", "r1", 4, payload));
}

using OutboxTest = StoreTest;

// The id is made from the spaced text while the row keeps the compact one. Both describe the same
// payload, and the test pins the two forms side by side.
TEST_F(OutboxTest, EnqueueStoresACompactPendingRowAndAnswersItsId)
{
    const std::string id = enqueue_operation(db->connection(), "s1", "812", "event_reset", "payments", 0,
                                             RESET_PAYLOAD, {}, clock);
    EXPECT_EQ(id, operation_id("s1", "812", "event_reset", "payments", 0, RESET_PAYLOAD));
    auto statement = db->connection().prepare("SELECT * FROM cloud_outbox");
    ASSERT_TRUE(statement.step());
    EXPECT_EQ(statement.text("payload"), R"({"scope":"payments","updated_by":"office-1"})");
    EXPECT_EQ(statement.text("state"), "pending");
    EXPECT_EQ(statement.integer("attempts"), 0);
    // Zero lies before any time the clock gives, so a fresh row is due at once without a case of
    // its own.
    EXPECT_EQ(statement.real("next_attempt_at"), 0.0);
    EXPECT_TRUE(statement.is_null("content"));
    EXPECT_EQ(statement.text("created_at"), "2026-05-01T10:00:00.000+00:00");
}

// A live state replaces the waiting row of the same competition, so a slow link never builds up a
// line of outdated states.
TEST_F(OutboxTest, QueuingThreeLiveStatesLeavesOnlyTheLast)
{
    for (int seq = 1; seq <= 3; ++seq)
        db->put_live("812", Json{{"competition_id", "c1"}, {"seq", seq}}, "tower");
    auto rows = outbox();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["entity_type"], "live_state");
    EXPECT_EQ(rows[0]["entity_key"], "c1");
    // The version is counted by put_live, the seq by the test. Both begin at 1 and rise by one per
    // write, so here they agree on 3.
    EXPECT_EQ(rows[0]["entity_version"], 3);
    EXPECT_EQ(rows[0]["payload"]["payload"]["seq"], 3);
    EXPECT_EQ(rows[0]["state"], "pending");
}

// A reset makes the event's queued writes pointless, whether they wait or were already sent.
// Conflicts stay because they record a refusal, and rows of another event are not touched even
// with the same entity key.
TEST_F(OutboxTest, EventResetDropsPendingAndSentRowsOfTheEventButKeepsConflicts)
{
    LocalFirstQueue queue(*db);
    auto& connection = db->connection();
    const std::string sent = db->enqueue_cloud(connection, "812", "payment_row", "r1", 1, {{"n", 1}});
    const std::string refused = db->enqueue_cloud(connection, "812", "payment_row", "r2", 1, {{"n", 2}});
    db->enqueue_cloud(connection, "812", "live_state", "c1", 1, {{"n", 3}});
    const std::string other_event = db->enqueue_cloud(connection, "900", "payment_row", "r1", 1, {{"n", 4}});
    queue.acknowledge({sent});
    // The operation is put together by hand here from the fields that name it. Elsewhere conflict
    // gets a row straight from pending.
    queue.conflict(Json{{"operation_id", refused},
                        {"event_id", "812"},
                        {"entity_type", "payment_row"},
                        {"entity_key", "r2"},
                        {"entity_version", 1}},
                   7, "remote is newer");

    db->clear_payments("812", "office-1");

    std::map<std::string, std::string> states;
    for (const auto& row : outbox())
        states[row["operation_id"]] = row["state"];
    const std::string reset = operation_id("s1", "812", "event_reset", "payments", 0, RESET_PAYLOAD);
    // The live state of c1 is gone along with the sent r1, although the reset's scope is payments.
    // The reset's own row must survive the cleanup it causes, or the web would never hear of it.
    EXPECT_EQ(states, (std::map<std::string, std::string>{
                          {refused, "conflict"}, {other_event, "pending"}, {reset, "pending"}}));
}

// After a conflict the row leaves the pending ones for good, so no back-off brings it up again. It
// is counted under conflicts and no longer under pending.
TEST_F(OutboxTest, ARefusedOperationIsCountedAndNeverPushedAgain)
{
    LocalFirstQueue queue(*db);
    db->sync_payments("812", Json::array({{{"row_key", "r1"}, {"payload", {{"a", 1}}}, {"base_version", 0}}}),
                      "office");
    auto due = queue.pending();
    ASSERT_EQ(due.size(), 1u);
    // The 6000 characters are longer than both places that keep them: the conflict's detail is cut
    // to 5000 and the row's last error to 2000.
    queue.conflict(due[0], 5, std::string(6000, 'x'));

    EXPECT_TRUE(queue.pending().empty());
    const auto status = queue.status();
    EXPECT_EQ(status.conflicts, 1);
    EXPECT_EQ(status.pending, 0);
    EXPECT_EQ(column("SELECT length(detail) AS value FROM cloud_conflicts"),
              std::vector<std::string>{"5000"});
    // Reads as remote version, local version and key: the web's 5 is what the caller passed in,
    // the local 1 comes from the refused row.
    EXPECT_EQ(column("SELECT remote_version || '/' || local_version || '/' || entity_key AS value "
                     "FROM cloud_conflicts"),
              std::vector<std::string>{"5/1/r1"});
    EXPECT_EQ(column("SELECT length(last_error) AS value FROM cloud_outbox"),
              std::vector<std::string>{"2000"});

    // A later change of the entity queues beside the refused one.
    db->sync_payments("812", Json::array({{{"row_key", "r1"}, {"payload", {{"a", 2}}}, {"base_version", 1}}}),
                      "office");
    ASSERT_EQ(queue.pending().size(), 1u);
    // The refusal did not undo the local write, so the entity stands at version 1 and a change
    // based on 1 becomes version 2.
    EXPECT_EQ(queue.pending()[0]["entity_version"], 2);
    EXPECT_EQ(outbox().size(), 2u);
}

// The wait doubles with the number of failures and stops at 256 s: failure 1 gives 2, failure 3
// gives 8, failure 8 gives 256, and failures 9 and 10 stay there.
TEST_F(OutboxTest, FailedDeliveriesBackOffUpToTwoHundredFiftySixSeconds)
{
    LocalFirstQueue queue(*db);
    const std::string id = db->enqueue_cloud(db->connection(), "812", "payment_row", "r1", 1, {{"n", 1}});
    const std::vector<double> delays = {2, 4, 8, 16, 32, 64, 128, 256, 256, 256};
    for (std::size_t attempt = 0; attempt < delays.size(); ++attempt) {
        // Taken before the failure is recorded. The clock stands still between the two, so the
        // difference below is exactly the delay.
        const double now = epoch_seconds(clock.now_utc());
        queue.fail(id, std::string(2500, 'e'));
        auto statement = db->connection().prepare(
            "SELECT attempts, next_attempt_at, length(last_error) AS error_length FROM cloud_outbox");
        ASSERT_TRUE(statement.step());
        EXPECT_EQ(statement.integer("attempts"), static_cast<long long>(attempt + 1));
        EXPECT_DOUBLE_EQ(statement.real("next_attempt_at") - now, delays[attempt]) << attempt;
        EXPECT_EQ(statement.integer("error_length"), 2000);
        EXPECT_TRUE(queue.pending(20, now + delays[attempt] - 0.5).empty());
        // The boundary belongs to the due side: half a second earlier nothing comes, at the very
        // second of next_attempt_at the row does.
        EXPECT_EQ(queue.pending(20, now + delays[attempt]).size(), 1u);
        // The clock moves one second and not the whole delay, so most failures hit a row that
        // still waits. The new delay counts from the failure, not from the end of the wait before
        // it.
        clock.advance(1s);
    }
    EXPECT_EQ(retry_delay_seconds(0), 1.0);
}

// Replacing a waiting row must change its contents but not its standing. Otherwise an entity
// written often would keep moving to the back, or shake off its back-off with every write.
TEST_F(OutboxTest, ANewerStateKeepsThePlaceAndTheHoldOfTheRowItReplaces)
{
    LocalFirstQueue queue(*db);
    auto& connection = db->connection();
    // The second between writes gives each row its own creation time, which makes the expected
    // order unambiguous.
    const auto queue_row = [&](const char* key, long long version) {
        db->enqueue_cloud(connection, "812", "payment_row", key, version, {{"v", version}});
        clock.advance(1s);
    };
    queue_row("r1", 1);
    queue_row("r2", 1);
    queue_row("r3", 1);
    // r1 written again while it waits: it stays ahead of r2 and r3, instead of going behind them.
    queue_row("r1", 2);
    std::vector<std::string> order;
    for (const Json& row : queue.pending())
        order.push_back(row["entity_key"].get<std::string>() + "/" + row["entity_version"].dump());
    EXPECT_EQ(order, (std::vector<std::string>{"r1/2", "r2/1", "r3/1"}));

    // r2 refused alone twice, r3 waiting only because the web was away.
    const auto id_of = [&](const char* key) {
        // Asking 1000 s ahead is beyond the longest back-off of 256 s, so rows that still wait are
        // found too. The id has to be looked up anew since it changes with each version.
        for (const Json& row : queue.pending(20, epoch_seconds(clock.now_utc()) + 1000))
            if (row["entity_key"] == key)
                return row["operation_id"].get<std::string>();
        return std::string();
    };
    // Hold and fail both count an attempt and set a back-off. A hold also marks the entity as
    // refused on its own account, which decides below who is released when the web returns.
    queue.hold({id_of("r2")}, "Internal Server Error");
    queue.hold({id_of("r2")}, "Internal Server Error");
    queue.fail(id_of("r3"), "offline");
    const double now = epoch_seconds(clock.now_utc());
    // A newer state of r2 keeps the second failure's back-off of 4 s.
    queue_row("r2", 2);
    EXPECT_EQ(count("SELECT attempts AS n FROM cloud_outbox WHERE entity_key = 'r2'"), 2);
    // Adding 0.5 before the cast rounds to the nearest whole second, so a tiny error in the stored
    // fraction cannot turn 4 into 3.
    EXPECT_EQ(count("SELECT CAST(next_attempt_at - " + std::to_string(now) +
                    " + 0.5 AS INTEGER) AS n FROM cloud_outbox WHERE entity_key = 'r2'"),
              4);
    // The web's return makes r3 due at once, never r2; the status names r2 with the web's error.
    EXPECT_EQ(queue.release_waiting(), 1);
    order.clear();
    for (const Json& row : queue.pending())
        order.push_back(row["entity_key"].get<std::string>() + (row.value("held", false) ? "*" : ""));
    EXPECT_EQ(order, (std::vector<std::string>{"r1", "r3"}));
    Json status = queue.status();
    ASSERT_EQ(status["held"].size(), 1u) << status.dump();
    EXPECT_EQ(status["held"][0]["entity_key"], "r2");
    EXPECT_EQ(status["held"][0]["event_id"], "812");
    EXPECT_EQ(status["held"][0]["error"], "Internal Server Error");
    EXPECT_EQ(status["held"][0]["attempts"], 2);
    // Once due it goes out marked as held; taken by the web, the hold ends.
    clock.advance(5s);
    const auto due = queue.pending(20);
    // The 5 s are longer than the 4 s of r2, and it comes back in its old place between r1 and r3,
    // hence index 1.
    ASSERT_EQ(due.size(), 3u);
    EXPECT_TRUE(due[1]["held"].get<bool>()) << due[1].dump();
    queue.acknowledge({due[1]["operation_id"]});
    EXPECT_FALSE(Json(queue.status()).contains("held"));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM cloud_held"), 0);
}

// The row in hand names a state that is no longer in the table. The failure must still reach the
// entity, or a fast writer would never be held back and the web would be asked on every pass.
TEST_F(OutboxTest, AFailureCountsAgainstTheEntityWhicheverWriteItsRowHoldsNow)
{
    // The web answers on a push whose state a newer write has replaced meanwhile, as it does for an
    // entity written five times a second.
    struct Case
    {
        const char* name;
        bool hold;
    };
    for (const Case& c : {Case{"refused alone", true}, Case{"failed with the push", false}}) {
        SCOPED_TRACE(c.name);
        // The store is let go before its directory is deleted, and SetUp then builds an empty one.
        // The clock is not turned back, which does no harm since times are compared against a now
        // taken in each round.
        db.reset();
        std::filesystem::remove_all(dir / "server");
        SetUp();
        LocalFirstQueue queue(*db);
        db->put_live("812", Json{{"competition_id", "c1"}, {"seq", 1}}, "tower");
        const std::vector<Json> pushed = queue.pending(20);
        ASSERT_EQ(pushed.size(), 1u);
        // Replaces the row while the copy in pushed still carries the id and version of seq 1.
        db->put_live("812", Json{{"competition_id", "c1"}, {"seq", 2}}, "tower");
        const double now = epoch_seconds(clock.now_utc());
        if (c.hold)
            queue.hold(std::vector<const Json*>{&pushed[0]}, "Internal Server Error");
        else
            queue.fail(std::vector<const Json*>{&pushed[0]}, "offline");
        // The entity waits on its back-off, through the next write too.
        db->put_live("812", Json{{"competition_id", "c1"}, {"seq", 3}}, "tower");
        EXPECT_EQ(count("SELECT attempts AS n FROM cloud_outbox WHERE state = 'pending'"), 1);
        EXPECT_EQ(count("SELECT CAST(next_attempt_at - " + std::to_string(now) +
                        " + 0.5 AS INTEGER) AS n FROM cloud_outbox WHERE state = 'pending'"),
                  2);
        EXPECT_TRUE(queue.pending(20).empty());
        const Json status = queue.status();
        EXPECT_EQ(status.contains("held"), c.hold) << status.dump();
        if (c.hold) {
            EXPECT_EQ(status["held"][0]["event_id"], "812");
            EXPECT_EQ(status["held"][0]["attempts"], 1);
        }
        // Due again, it goes out with its newest state.
        clock.advance(3s);
        const auto due = queue.pending(20);
        ASSERT_EQ(due.size(), 1u);
        EXPECT_EQ(due[0]["payload"]["payload"]["seq"], 3);
        // The mark travels with the row after a hold but not after a plain failure, so the caller
        // can tell which rows need to go alone.
        EXPECT_EQ(due[0].value("held", false), c.hold);
        if (!c.hold)
            continue;
        // Taken by the web after a newer write replaced it: the hold ends, and the newer state goes out
        // at once instead of waiting the hold's back-off.
        queue.hold(std::vector<const Json*>{&due[0]}, "Internal Server Error");
        db->put_live("812", Json{{"competition_id", "c1"}, {"seq", 4}}, "tower");
        // The id belongs to the state with seq 3, while the waiting row now has the id of seq 4.
        // The whole row is therefore passed to taken as well, and after both calls the entity is
        // free of its hold.
        queue.acknowledge({due[0]["operation_id"]});
        queue.taken(std::vector<const Json*>{&due[0]});
        EXPECT_FALSE(Json(queue.status()).contains("held"));
        const auto newest = queue.pending(20);
        ASSERT_EQ(newest.size(), 1u);
        EXPECT_EQ(newest[0]["payload"]["payload"]["seq"], 4);
        EXPECT_FALSE(newest[0].value("held", false));
    }
}

// Two wishes compete for the 20 places of a pass: the state written just now must go, and the old
// ones must not starve behind it.
TEST_F(OutboxTest, ALiveStateWrittenNowGoesOutBesideABacklogOfOtherEventsStatesThatStillDrains)
{
    LocalFirstQueue queue(*db);
    // 50 events' states waiting from before, then one event written before every pass.
    for (int i = 0; i < 50; ++i) {
        db->put_live(std::to_string(900 + i), Json{{"competition_id", "c1"}, {"seq", i}}, "tower");
        clock.advance(1ms);
    }
    std::set<std::string> delivered;
    int passes = 0;
    while (delivered.size() < 50) {
        // Ends the loop with a message if some states are never given out, as the while condition
        // alone would then run forever.
        ASSERT_LT(passes, 10) << "the backlog does not drain";
        db->put_live("812", Json{{"competition_id", "c1"}, {"seq", passes}}, "tower");
        clock.advance(1ms);
        const auto rows = queue.pending_up_to(1024 * 1024, 20);
        // The 51 are the 50 old states and the one written now. Pass 0 has 51 waiting and gives
        // 20, pass 1 has 32 and gives 20, pass 2 has 13 and gives them all.
        ASSERT_EQ(rows.size(), std::min<std::size_t>(20, 51 - delivered.size()));
        std::vector<std::string> ids;
        bool written_now = false;
        for (const Json& row : rows) {
            ids.push_back(row["operation_id"]);
            if (row["event_id"] == "812")
                written_now = row["payload"]["payload"]["seq"] == passes;
            else
                EXPECT_TRUE(delivered.insert(row["event_id"]).second) << row["event_id"];
        }
        EXPECT_TRUE(written_now) << "pass " << passes;
        // The states waiting longest go in every pass.
        EXPECT_TRUE(delivered.count(std::to_string(900 + 10 * passes))) << "pass " << passes;
        queue.acknowledge(ids);
        ++passes;
    }
    // 19 of the backlog a pass beside the state written now: the pass's whole pace.
    EXPECT_EQ(passes, 3);
}

// The live state was written last of all, yet takes the first place. The remaining 19 places go to
// the payment rows in their own order, r0 to r18.
TEST_F(OutboxTest, LiveStatesGoOutBeforeABacklogOfOtherRows)
{
    LocalFirstQueue queue(*db);
    for (int i = 0; i < 30; ++i) {
        db->enqueue_cloud(db->connection(), "812", "payment_row", "r" + std::to_string(i), 1, {{"i", i}});
        clock.advance(1ms);
    }
    db->put_live("812", Json{{"competition_id", "c1"}, {"seq", 1}}, "tower");
    const auto rows = queue.pending_up_to(1024 * 1024, 20);
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows[0]["entity_type"], "live_state");
    EXPECT_EQ(rows[1]["entity_key"], "r0");
    EXPECT_EQ(rows[19]["entity_key"], "r18");
}

TEST_F(OutboxTest, PendingGivesDueRowsOldestFirstWithContentInBase64)
{
    LocalFirstQueue queue(*db);
    for (int i = 0; i < 105; ++i) {
        // The first file alone has content; the others are queued with none, so both shapes of a
        // row can be compared below.
        db->enqueue_cloud(db->connection(), "812", "event_file", "event-data/f" + std::to_string(i), 1,
                          {{"i", i}}, i == 0 ? std::optional<Blob>(Blob{'h', 'i'}) : std::nullopt);
        clock.advance(1ms);
    }
    // The limit is kept between 1 and 100: a request for 0 still gives one row, and a request for
    // 1000 gives 100 of the 105.
    EXPECT_EQ(queue.pending(0).size(), 1u);
    EXPECT_EQ(queue.pending(1000).size(), 100u);
    auto rows = queue.pending(3);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["entity_key"], "event-data/f0");
    EXPECT_EQ(rows[0]["content_base64"], "aGk=");
    EXPECT_EQ(rows[0]["payload"], (Json{{"i", 0}}));
    // The raw bytes are not handed out, as JSON has no type for them. A row without content lacks
    // the base64 member altogether instead of holding an empty one.
    EXPECT_FALSE(rows[0].contains("content"));
    EXPECT_FALSE(rows[1].contains("content_base64"));
    EXPECT_EQ(rows[2]["entity_key"], "event-data/f2");
}

// The first part pins every member a new store reports, including the state "disabled" that stands
// until something sets it, and the cursor "0" kept as text.
TEST_F(OutboxTest, StatusReportsCountsAndMetaValues)
{
    LocalFirstQueue queue(*db);
    Json status = db->cloud_sync_status();
    EXPECT_EQ(status, (Json{{"mode", "local-first"},
                            {"authority", "tower-local"},
                            {"cloud_role", "secondary-replica"},
                            {"state", "disabled"},
                            {"pending", 0},
                            {"sent", 0},
                            {"conflicts", 0},
                            {"last_success_at", ""},
                            {"last_error", ""},
                            {"last_command_id", "0"},
                            {"server_id", "s1"}}));

    const std::string a = db->enqueue_cloud(db->connection(), "812", "payment_row", "r1", 1, {});
    const std::string b = db->enqueue_cloud(db->connection(), "812", "payment_row", "r2", 1, {});
    queue.acknowledge({a});
    // Waiting on its back-off, the pending row leaves the state as the last pass set it.
    queue.fail(b, "offline");
    queue.set_meta("state", "synced");
    queue.set_meta("last_command_id", "41");
    status = db->cloud_sync_status();
    EXPECT_EQ(status["state"], "synced");
    EXPECT_EQ(status["pending"], 1);
    EXPECT_EQ(status["sent"], 1);
    EXPECT_EQ(status["last_command_id"], "41");
    EXPECT_EQ(queue.meta("missing", "fallback"), "fallback");
}

// The age is that of the write a row holds now, not of the row. Otherwise an entity written all
// the time would look ever older although its newest state is fresh.
TEST_F(OutboxTest, TheWebIsCalledSlowByTheAgeOfTheOldestWriteNotYetOnIt)
{
    LocalFirstQueue queue(*db);
    queue.set_meta("state", "syncing");
    EXPECT_FALSE(queue.status().oldest_waiting_seconds);
    db->put_live("812", Json{{"competition_id", "c1"}, {"seq", 1}}, "tower");
    clock.advance(30s);
    // Written again, the row keeps its place (created_at) but holds a write made now.
    db->put_live("812", Json{{"competition_id", "c1"}, {"seq", 2}}, "tower");
    clock.advance(4s);
    ReplicationStatus status = queue.status();
    // 34 s have passed since the first write and 4 s since the second, and 4 is reported. That is
    // not yet slow; seven seconds later, at 11, it is.
    EXPECT_EQ(status.oldest_waiting_seconds, 4.0);
    EXPECT_EQ(status.slow, "");
    clock.advance(7s);
    status = queue.status();
    EXPECT_EQ(status.oldest_waiting_seconds, 11.0);
    EXPECT_EQ(Json(status)["slow"],
              "A webes szolgaltatas lassan veszi at a valtozasokat: a legregebbi meg at nem "
              "vett valtozas 11 masodperce var.");
    EXPECT_EQ(Json(status)["oldest_waiting_seconds"], 11);
    // Not while the web cannot be reached: that is offline, not slow.
    queue.set_meta("state", "offline");
    EXPECT_EQ(queue.status().slow, "");
}

// A wait longer than the longest delay cannot come from a back-off, so the clock must have been
// set back. Such a row counts as due, or an hour's correction would stop it for an hour.
TEST_F(OutboxTest, NoRowIsHeldLongerThanTheLongestDelayFromNow)
{
    struct Case
    {
        const char* name;
        int failures;
        std::chrono::seconds clock_step;
        bool due;
    };
    // One failure waits 2 s and eight wait 256 s. Stepping back an hour leaves 3602 s, which is
    // over 256 and so due; stepping back one second after eight failures leaves 257, also due;
    // with no step exactly 256 remain and the row waits.
    for (const Case& c : {Case{"clock stepped back an hour after one failure", 1, -3600s, true},
                          Case{"eight failures wait the longest delay", 8, 0s, false},
                          Case{"a second beyond the longest delay", 8, -1s, true},
                          Case{"the delay of one failure has passed", 1, 2s, true},
                          Case{"the delay of one failure still runs", 1, 1s, false}}) {
        SCOPED_TRACE(c.name);
        // A fresh store: a row written again would keep the back-off of the case before.
        db.reset();
        std::filesystem::remove_all(dir / "server");
        SetUp();
        const std::string id = enqueue_operation(db->connection(), "s1", "812", "payment_row", "r1", 1,
                                                 Json{{"n", 1}}, {}, clock);
        LocalFirstQueue queue(*db);
        for (int i = 0; i < c.failures; ++i)
            queue.fail(id, "offline");
        clock.advance(c.clock_step);
        EXPECT_EQ(queue.pending(20).size(), c.due ? 1u : 0u);
    }
}

TEST_F(OutboxTest, TheWebsReturnMakesEveryWaitingRowDue)
{
    LocalFirstQueue queue(*db);
    const std::string waiting =
        enqueue_operation(db->connection(), "s1", "812", "payment_row", "r1", 1, Json{{"n", 1}}, {}, clock);
    enqueue_operation(db->connection(), "s1", "812", "payment_row", "r2", 1, Json{{"n", 2}}, {}, clock);
    queue.fail(std::vector<std::string>{waiting}, "offline");
    queue.fail(std::vector<std::string>{waiting}, "offline");
    ASSERT_EQ(queue.pending(20).size(), 1u);
    // The answer is the number of rows whose wait was ended. The second row was due already and is
    // not counted, and a second call finds nothing left to release.
    EXPECT_EQ(queue.release_waiting(), 1);
    EXPECT_EQ(queue.pending(20).size(), 2u);
    EXPECT_EQ(queue.release_waiting(), 0);
}

// The stored state is what the last pass wrote and may be out of date by the time it is read. A
// due row turns "synced" into "syncing" on reading, while the stored value stays as it was.
TEST_F(OutboxTest, ASyncedStateReadsSyncingWhileARowIsDue)
{
    LocalFirstQueue queue(*db);
    queue.set_meta("state", "synced");
    EXPECT_EQ(queue.status().state, "synced");
    const std::string id =
        enqueue_operation(db->connection(), "s1", "812", "payment_row", "r1", 1, Json{{"n", 1}}, {}, clock);
    ReplicationStatus status = queue.status();
    EXPECT_EQ(status.state, "syncing");
    EXPECT_EQ(status.pending, 1);
    // Waiting on its back-off it is counted but not due.
    queue.fail(id, "offline");
    status = queue.status();
    EXPECT_EQ(status.state, "synced");
    EXPECT_EQ(status.pending, 1);
    queue.set_meta("state", "offline");
    clock.advance(5s);
    // After 5 s the row's 2 s back-off is over and it is due again, yet "offline" is reported as
    // stored. The correction applies to "synced" and must not hide a lost link.
    EXPECT_EQ(queue.status().state, "offline");
    queue.acknowledge({id});
    queue.set_meta("state", "synced");
    status = queue.status();
    EXPECT_EQ(status.state, "synced");
    EXPECT_EQ(status.pending, 0);
}

} // namespace
} // namespace vyx::net::venue::test
