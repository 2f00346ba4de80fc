/*
 * Runs the worker that carries the local outbox to the public web and brings the web's commands
 * back, against a fake web and a real database file. Most tests queue rows, call run_once for one
 * whole pass, and compare the outbox, the status and what the web received. Failures leave
 * run_once as exceptions, and record_failure must then be called to count them against the rows,
 * which is the caller's part in these tests. Back-offs follow a clock the tests move by hand,
 * while the tests with a running worker or server poll against real time. The last tests start the
 * whole venue server from environment variables and look for secrets in its files.
 */
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/temp_dir.h"
#include "common/clock.h"
#include "common/crypto.h"
#include "common/files.h"
#include "common/json.h"
#include "fake_public_web.h"
#include "net/venue/billing_settings_package.h"
#include "net/venue/cloud_replica_client.h"
#include "net/venue/cloud_sync_worker.h"
#include "net/venue/kavro_database.h"
#include "net/venue/secret_sealer.h"
#include "net/venue/venue_server_main.h"

namespace vyx::net::venue
{
namespace
{

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* TOKEN = "organiser-credential-7c1e";
constexpr const char* VENUE_KEY = "worker-test-venue-key";
// This text and the next are searched for byte by byte in database files, requests and
// acknowledgements. They have to be unlike anything else stored there, or a match would prove
// nothing.
constexpr const char* AGENT_KEY = "AGENT-CLEAR-51d9";
constexpr const char* NAV_PASSWORD = "NAV-CLEAR-a2f0";

Json billing_package(const std::string& agent_key, const std::string& password)
{
    return Json{{"szamlazz_hu/agent_key", agent_key},
                {"nav_online/technical_login", "navuser"},
                {"nav_online/technical_password", password}};
}

// A file that cannot be opened reads as empty text. Binary mode keeps the bytes as they are on
// disk, which the search for a secret relies on.
std::string file_text(const std::filesystem::path& path)
{
    std::ifstream input(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
}

// Whether the text is anywhere in the database file or its write-ahead log.
bool database_holds(const std::filesystem::path& database, const std::string& text)
{
    // In write-ahead mode SQLite puts new pages into the log first, so a text may stand there and
    // not yet in the main file. A missing log reads as empty and counts as not holding it.
    for (const auto& path : {database, std::filesystem::path(database.string() + "-wal")}) {
        if (file_text(path).find(text) != std::string::npos)
            return true;
    }
    return false;
}

// A store over a clock the test moves, the venue key's sealer and the fake public web.
class CloudSyncWorkerTest : public testing::Test
{
protected:
    // The source id is set in the environment before SetUp opens the store. The sealer is shared,
    // so store and worker seal and open with the same key.
    CloudSyncWorkerTest()
        : source_env("VYX_CLOUD_SOURCE_ID", "venue-source-1"),
          sealer(std::make_shared<SecretSealer>(VENUE_KEY)), web(TOKEN)
    {}

    void SetUp() override
    {
        web.start();
        db = std::make_shared<KavroDatabase>(dir / "server" / "kavro.db", std::nullopt, clock, sealer);
        // The worker is created but not started, so nothing happens between a test's steps until
        // it calls run_once. The 2.0 is the interval of the worker's own loop and plays no part in
        // such calls.
        worker = CloudSyncWorker::create(db, web.url(), TOKEN, db->source_id(), 2.0, sealer);
    }

    std::string outbox_state(const std::string& entity_type, const std::string& entity_key)
    {
        // The newest row comes first because an entity can have a refused row and a later one
        // beside it. A text in place of a missing row keeps a failed comparison readable.
        auto statement = db->connection().prepare(
            "SELECT state FROM cloud_outbox WHERE entity_type = ? AND entity_key = ? ORDER BY rowid DESC");
        statement.bind_all(entity_type, entity_key);
        return statement.step() ? statement.text("state") : std::string("(none)");
    }

    // Gives the latest conflict of the key, or a null Json if there is none, which cannot equal an
    // expected object.
    Json conflict_of(const std::string& entity_key)
    {
        auto statement = db->connection().prepare(
            "SELECT remote_version, detail FROM cloud_conflicts WHERE entity_key = ? ORDER BY id DESC");
        statement.bind_all(entity_key);
        if (!statement.step())
            return Json();
        return Json{{"remote_version", statement.integer("remote_version")},
                    {"detail", statement.text("detail")}};
    }

    void enqueue(const std::string& event_id, const std::string& key, long long version, const Json& payload)
    {
        auto& connection = db->connection();
        // The row is committed before the helper returns, so the pass that follows finds it as a
        // finished write.
        WriteTransaction transaction(connection);
        db->enqueue_cloud(connection, event_id, "payment_row", key, version, payload);
        transaction.commit();
    }

    // Members are destroyed in reverse order, so the worker goes before the store, and the store
    // before the web, the clock it reads and the directory its file lies in. Keep that order when
    // adding members.
    vyx::test::ScopedEnv source_env;
    vyx::test::TempDir dir;
    common::FakeClock clock;
    std::shared_ptr<const SecretSealer> sealer;
    vyx::test::FakePublicWeb web;
    std::shared_ptr<KavroDatabase> db;
    std::shared_ptr<CloudSyncWorker> worker;
};

// A refusal for version is an answer and not a failure: the pass ends as synced, and the refused
// row becomes a conflict that carries the web's version.
TEST_F(CloudSyncWorkerTest, AcceptedOperationsAreSentAndAnOlderVersionBecomesTheWebsConflict)
{
    enqueue("812", "row-1", 2, {{"amount", 5000}});
    ReplicationStatus status = worker->run_once();
    EXPECT_EQ(status.state, "synced");
    EXPECT_EQ(status.sent, 1);
    EXPECT_EQ(outbox_state("payment_row", "row-1"), "sent");
    EXPECT_EQ(web.replica(db->source_id(), "812").at({"payment_row", "row-1"})["entity_version"], 2);

    // The web already has version 2 of this row, so version 1 is the older one and must not
    // overwrite it.
    enqueue("812", "row-1", 1, {{"amount", 4000}});
    status = worker->run_once();
    EXPECT_EQ(status.state, "synced");
    EXPECT_EQ(outbox_state("payment_row", "row-1"), "conflict");
    EXPECT_EQ(conflict_of("row-1"),
              (Json{{"remote_version", 2}, {"detail", "A VPS-en már újabb toronyverzió található."}}));
    EXPECT_EQ(status.conflicts, 1);
    // No command was queued at the web, so the cursor has not moved from its first value.
    EXPECT_EQ(db->cloud_sync_status().last_command_id, "0");
    EXPECT_EQ(web.refused_credentials(), 0);
}

// One bad operation must not block the healthy ones that share its push. The worker cannot tell
// from such a refusal which one it was, so it splits the push until the answer concerns a single
// operation.
TEST_F(CloudSyncWorkerTest, APushRefusedAsAWholeIsNarrowedToTheOneOperation)
{
    struct Case
    {
        const char* name;
        bool big_file;
        const char* detail;
    };
    for (const Case& c : {Case{"file over the web's limit", true, "A fájl túl nagy."},
                          Case{"event of another venue server", false,
                               "A verseny már egy másik toronyszerverhez tartozik."}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Lies below the 2000 bytes of the file in the first case, so it is the web that refuses
        // it and not the worker's own limit.
        web.set_max_content_bytes(1000);
        enqueue("812", "before", 1, {{"n", 1}});
        if (c.big_file) {
            db->put_file("812", "event-data", "big.xlsx", Blob(2000, 'x'), 0, "office-1");
        } else {
            web.bind_event_elsewhere("900");
            enqueue("900", "elsewhere", 1, {{"n", 2}});
        }
        enqueue("812", "after", 1, {{"n", 3}});
        // The web keeps the bodies of all pushes, so the count is taken as a difference to cover
        // this pass alone.
        const std::size_t pushes_before = web.push_bodies().size();

        EXPECT_EQ(worker->run_once().state, "synced");
        const std::string refused_key = c.big_file ? "event-data/big.xlsx" : "elsewhere";
        // The conflict is recorded with remote version 0, unlike a version conflict, which names
        // the version the web has. The web's own sentence is kept as the detail.
        EXPECT_EQ(conflict_of(refused_key), (Json{{"remote_version", 0}, {"detail", c.detail}}));
        EXPECT_EQ(outbox_state("payment_row", "before"), "sent");
        EXPECT_EQ(outbox_state("payment_row", "after"), "sent");
        // The whole push, then halves until the refused one stands alone: [before], [refused, after],
        // [refused], [after].
        EXPECT_EQ(web.push_bodies().size() - pushes_before, 5u);
    }
}

// The status shown to the venue must speak plainly, so library messages are sorted into a few
// fixed sentences. An HTTP status decides where there is one; status 0 means no answer came, and
// then the message separates a timeout from a missing link.
TEST(ReplicationFailureText, NamesTheFailureInTheVenuesWordsWithoutTheLibrarysText)
{
    struct Case
    {
        const char* name;
        // A function that throws, instead of a stored exception, so that each case raises its own
        // type and the handler below catches it through the base class.
        std::function<void()> raise;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"the web's own failure", [] { throw CloudReplicaError("Internal Server Error", 500); },
         "A webes szolgaltatas belso hibaval utasitotta el a valtozast (HTTP 500)."},
        {"a status line", [] { throw CloudReplicaError("HTTP Error 500: Internal Server Error", 500); },
         "A webes szolgaltatas belso hibaval utasitotta el a valtozast (HTTP 500)."},
        {"a web whose database is read-only",
         [] {
             // The message speaks of a database, but the failure is the web's and not the venue's
             // own. The 503 has to win, or staff would look at the wrong machine.
             throw CloudReplicaError(
                 "sqlite3_statement_backend::loadOne: attempt to write a readonly database", 503);
         },
         "A webes szolgaltatas most nem tudja tarolni a valtozasokat (HTTP 503)."},
        {"another organiser's venue",
         [] { throw CloudReplicaError("A toronyszerver nem ehhez tartozik.", 403); },
         "A webes szolgaltatas nem fogadta el a hitelesitest (HTTP 403)."},
        {"no link", [] { throw CloudReplicaError("Couldn't connect to server", 0); },
         "A webes szolgaltatas nem erheto el."},
        {"no answer in time",
         [] { throw CloudReplicaError("Operation timed out after 8001 milliseconds", 0); },
         "A webes szolgaltatas nem valaszolt idoben."},
        {"the venue's disk", [] { throw SqliteError(10, "Cannot commit transaction. disk I/O error"); },
         "A szerver lemeze irasi hibat jelzett, a valtozas nem lett mentve."},
        {"another failure of the venue's database",
         [] { throw SqliteError(1, "no such table: cloud_outbox"); }, "A szerver adatbazisa hibat jelzett."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.raise();
        } catch (const std::exception& failure) {
            // The argument is known here only as std::exception, so the choice between the web's
            // and the database's failures depends on the type that was really thrown.
            EXPECT_EQ(replication_failure_text(failure), c.text);
        }
    }
}

// A server error on a lone operation is ambiguous: the web may be down, or it may fail on this one
// event. An empty push settles it, and the two halves of the test take one answer each.
TEST_F(CloudSyncWorkerTest, AnEventTheWebFailsOnAloneIsHeldWhileTheWebTakesAnEmptyPush)
{
    // Nothing else to deliver: the web that takes an empty push is up, and refuses only this event.
    web.fail_on_event("900");
    enqueue("900", "failing", 1, {{"n", 1}});
    const ReplicationStatus status = worker->run_once();
    EXPECT_EQ(status.state, "synced");
    ASSERT_EQ(status.held.size(), 1u);
    EXPECT_EQ(status.held[0].event_id, "900");
    // A web that refuses every push fails the pass, and holds nothing.
    web.set_outage(500);
    enqueue("901", "failing", 1, {{"n", 2}});
    // Now the empty push fails too, so the error leaves run_once and event 901 is not blamed. The
    // held list still has the one entry from before.
    EXPECT_THROW(worker->run_once(), CloudReplicaError);
    EXPECT_EQ(db->cloud_sync_status().held.size(), 1u);
}

// Event 900 sits between two healthy rows in the same push, so it has to be separated first.
// Afterwards it is marked as held, and later passes keep it apart from the start without splitting
// again.
TEST_F(CloudSyncWorkerTest, AnEventTheWebFailsOnIsHeldAndTravelsAloneAfterwards)
{
    web.fail_on_event("900");
    enqueue("812", "before", 1, {{"n", 1}});
    enqueue("900", "failing", 1, {{"n", 2}});
    enqueue("812", "after", 1, {{"n", 3}});
    const ReplicationStatus status = worker->run_once();
    EXPECT_EQ(status.state, "synced");
    EXPECT_EQ(outbox_state("payment_row", "before"), "sent");
    EXPECT_EQ(outbox_state("payment_row", "after"), "sent");
    EXPECT_EQ(outbox_state("payment_row", "failing"), "pending");
    ASSERT_EQ(status.held.size(), 1u);
    EXPECT_EQ(status.held[0].event_id, "900");
    EXPECT_EQ(status.held[0].error,
              "A webes szolgaltatas belso hibaval utasitotta el a valtozast (HTTP 500).");
    // The splitting asked the web about this row more than once, but the whole pass counts as one
    // attempt, which gives a back-off of 2 s.
    EXPECT_EQ(status.held[0].attempts, 1);
    // A newer state of it waits on the same back-off, and healthy rows go without it.
    enqueue("900", "failing", 2, {{"n", 4}});
    enqueue("812", "later", 1, {{"n", 5}});
    const std::size_t pushes_before = web.push_bodies().size();
    worker->run_once();
    EXPECT_EQ(outbox_state("payment_row", "later"), "sent");
    // A single push shows that the waiting row was left out. Had it been included, the refusal and
    // the splitting would have added more.
    EXPECT_EQ(web.push_bodies().size() - pushes_before, 1u);
    // Due again, it goes alone, and the web's refusal grows its wait.
    clock.advance(std::chrono::seconds(3));
    worker->run_once();
    // The second push of the difference is the held row alone, again without halves. Its refusal
    // raises the attempts from 1 to 2.
    EXPECT_EQ(web.push_bodies().size() - pushes_before, 2u);
    EXPECT_EQ(db->cloud_sync_status().held.at(0).attempts, 2);
}

// The cursor says how far commands are dealt with and moves after the web has confirmed the
// acknowledgement. A command may therefore arrive twice, and the worker must answer the second
// time without applying it again.
TEST_F(CloudSyncWorkerTest, CommandsAreAppliedOnceAndTheCursorMovesOnlyAfterTheirAcknowledgement)
{
    // These six fill the ids 1 to 6, so that the two commands of interest get 7 and 8. The cursor
    // is set to 6 below, so they are not fetched.
    for (int i = 1; i <= 6; ++i)
        web.queue_command(db->source_id(), "812", "payments.sync", {{"changes", Json::array()}});
    const long long seven = web.queue_command(db->source_id(), "_settings", "settings.billing",
                                              {{"settings", billing_package(AGENT_KEY, NAV_PASSWORD)}});
    const long long eight = web.queue_command(db->source_id(), "812", "event-file.put",
                                              {{"area", "event-data"},
                                               {"path", "nevezes.xlsx"},
                                               {"content_base64", common::base64_encode("PK-remote")}});
    ASSERT_EQ(seven, 7);
    ASSERT_EQ(eight, 8);
    LocalFirstQueue(*db).set_meta("last_command_id", "6");
    web.fail_next_ack(8);

    // Command 7 goes through completely. Command 8 is applied, but its acknowledgement fails, so
    // the pass ends with an error and the cursor stays at 7.
    EXPECT_THROW(worker->run_once(), CloudReplicaError);
    EXPECT_EQ(db->cloud_sync_status().last_command_id, "7");

    const ReplicationStatus status = worker->run_once();
    EXPECT_EQ(status.state, "synced");
    EXPECT_EQ(status.last_command_id, "8");

    const auto acks = web.acknowledgements();
    // The web notes the failed acknowledgement as well: one for 7 and two for 8. Both for 8 carry
    // the same result, so the answer was kept and not worked out anew.
    ASSERT_EQ(acks.size(), 3u);
    EXPECT_EQ(acks[0]["id"], 7);
    EXPECT_EQ(acks[0]["status"], "applied");
    EXPECT_EQ(acks[1]["id"], 8);
    EXPECT_EQ(acks[2]["id"], 8);
    EXPECT_EQ(acks[2]["status"], "applied");
    EXPECT_EQ(acks[2]["result"], acks[1]["result"]);
    // Applied once: one version of the file, one of the settings.
    EXPECT_EQ(db->file_record("812", "event-data", "nevezes.xlsx")->version, 1);
    const SharedBillingSettings settings = db->billing_settings();
    EXPECT_EQ(settings.version, 1);
    EXPECT_TRUE(SecretSealer::is_sealed(settings.settings["szamlazz_hu/agent_key"].get<std::string>()));
    // The acknowledgement of a settings command must not send the clear key back to the web.
    EXPECT_FALSE(acks[0].dump().find(AGENT_KEY) != std::string::npos);
    // Connections are closed before the files are read, so the search sees them as they stay on
    // disk.
    db->close_all();
    EXPECT_FALSE(database_holds(db->path(), AGENT_KEY));
    EXPECT_FALSE(database_holds(db->path(), NAV_PASSWORD));
}

// The name speaks of the oldest operation; the outbox here holds just that one. The wait starts at
// 2 s, doubles with each recorded failure and stays at 256 from the eighth on.
TEST_F(CloudSyncWorkerTest, FailuresHoldTheOldestOperationBackTwoToTwoHundredFiftySixSeconds)
{
    enqueue("812", "oldest", 1, {{"n", 1}});
    web.set_outage(503);
    // This failure is thrown but not recorded. The next one is passed to record_failure, which is
    // why the row stands at one attempt and not two when the loop begins.
    EXPECT_THROW(worker->run_once(), CloudReplicaError);
    try {
        worker->run_once();
    } catch (const std::exception& failure) {
        worker->record_failure(failure.what());
    }
    ReplicationStatus status = db->cloud_sync_status();
    EXPECT_EQ(status.state, "offline");
    EXPECT_EQ(status.last_error, "A szolgáltatás átmenetileg nem érhető el.");

    const std::vector<double> expected = {2, 4, 8, 16, 32, 64, 128, 256, 256, 256};
    for (std::size_t failure = 1; failure <= expected.size(); ++failure) {
        SCOPED_TRACE(failure);
        // The first failure was recorded above, so the loop starts by checking it and records from
        // the second on.
        if (failure > 1)
            worker->record_failure("offline");
        auto statement = db->connection().prepare(
            "SELECT attempts, next_attempt_at FROM cloud_outbox WHERE entity_key = 'oldest'");
        ASSERT_TRUE(statement.step());
        EXPECT_EQ(statement.integer("attempts"), static_cast<long long>(failure));
        const double now = epoch_seconds(clock.now_utc());
        EXPECT_DOUBLE_EQ(statement.real("next_attempt_at") - now, expected[failure - 1]);
        // The clock moves over the full delay, so the row is due again when the next failure is
        // recorded.
        clock.advance(std::chrono::seconds(static_cast<long long>(expected[failure - 1])));
    }
}

// Sending a file the web is known to refuse would waste the line on every try. It gets a state of
// its own, neither sent nor conflict, and the other rows go out as usual.
TEST_F(CloudSyncWorkerTest, AFileLargerThanTheWebTakesIsTakenOutOfReplication)
{
    // The limit is lowered so the test stays small on disk.
    worker->set_max_content_bytes(4096);
    // One byte over the limit, while the next file is exactly at it. The limit itself is still
    // allowed.
    db->put_file("812", "event-data", "video.mp4", Blob(4097, 'v'), 0, "office-1");
    db->put_file("812", "event-data", "exact.mp4", Blob(4096, 'e'), 0, "office-1");
    enqueue("812", "row-1", 1, {{"n", 1}});
    EXPECT_EQ(worker->run_once().state, "synced");
    EXPECT_EQ(outbox_state("event_file", "event-data/video.mp4"), "not_replicable");
    EXPECT_EQ(outbox_state("event_file", "event-data/exact.mp4"), "sent");
    EXPECT_EQ(outbox_state("payment_row", "row-1"), "sent");
    EXPECT_TRUE(LocalFirstQueue(*db).pending(20).empty());
}

// A lock passes once the other writer is done, so trying again helps. Any other database error
// would come back the same, and repeating it would merely delay the report.
TEST_F(CloudSyncWorkerTest, OnlyALockedDatabaseIsTriedAgain)
{
    int calls = 0;
    const int answer = worker->retry_database_operation([&] {
        // Fails on calls 1 and 2 and lets call 3 answer. The word stands in capitals here and in
        // small letters below, and both must be taken for a lock.
        if (++calls < 3)
            throw SqliteError(5, "database is LOCKED");
        return 42;
    });
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(calls, 3);

    calls = 0;
    // The second argument limits the calls and not the repeats: with 2 the operation runs twice,
    // and the second error reaches the caller.
    EXPECT_THROW(worker->retry_database_operation(
                     [&] {
                         ++calls;
                         throw SqliteError(5, "database is locked");
                     },
                     2),
                 SqliteError);
    EXPECT_EQ(calls, 2);

    calls = 0;
    EXPECT_THROW(worker->retry_database_operation([&] {
        ++calls;
        throw SqliteError(19, "UNIQUE constraint failed");
    }),
                 SqliteError);
    EXPECT_EQ(calls, 1);
}

// A failure belongs to the rows that were in the failed push. If rows that merely waited were
// charged too, a long outage would drive everything to the longest delay.
TEST_F(CloudSyncWorkerTest, AFailedPushCountsAgainstWhatItCarriedAndTheWebsReturnSendsItInOnePass)
{
    for (const char* key : {"r1", "r2", "r3"})
        enqueue("812", key, 1, {{"row", key}});
    web.set_outage(503);
    // The push fails, then a pass with nothing due fails at the web as well.
    for (int pass = 0; pass < 2; ++pass) {
        try {
            worker->run_once();
            ADD_FAILURE() << "the pass went through";
        } catch (const CloudReplicaError& failure) {
            worker->record_failure(failure.what());
        }
    }
    auto attempts =
        db->connection().prepare("SELECT attempts AS value FROM cloud_outbox ORDER BY entity_key");
    for (const char* key : {"r1", "r2", "r3"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(attempts.step());
        EXPECT_EQ(attempts.integer("value"), 1);
    }

    web.set_outage(0);
    // The clock has still not moved, so the rows are in the middle of their back-off. They go out
    // because the worker releases waiting rows once it sees the web answer, and sends them within
    // the same pass.
    const ReplicationStatus status = worker->run_once();
    EXPECT_EQ(status.state, "synced");
    EXPECT_EQ(status.pending, 0);
    EXPECT_EQ(status.sent, 3);
    EXPECT_EQ(web.replica(db->source_id(), "812").size(), 3u);
}

// A live state is written many times a second in a race, so the outbox row of the current state
// merely points at the live row and its payload is fetched at push time. Rows that have no live
// row to point at must bring their payload with them.
TEST_F(CloudSyncWorkerTest, LiveStatesGoOutOnceAsTheirLiveRowAndRowsQueuedBeforeWithTheirOwnPayload)
{
    // A row queued by an earlier build carries its payload.
    const Json earlier{{"payload", {{"competition_id", "c0"}, {"clock", 40}}},
                       {"updated_at", "2026-05-01T09:00:00.000+00:00"},
                       {"updated_by", "tower-old"}};
    {
        auto& connection = db->connection();
        WriteTransaction transaction(connection);
        db->enqueue_cloud(connection, "700", entity::LIVE_STATE, "c0", 4, earlier);
        transaction.commit();
    }
    const auto live = [](const std::string& competition, int clock_value) {
        return Json{{"competition_id", competition}, {"clock", clock_value}};
    };
    // Three writes of one competition leave one waiting row at version 3, and that last state is
    // the one expected at the web.
    for (int clock_value : {1, 2, 3}) {
        db->put_live("812", live("c1", clock_value), "tower-1");
        clock.advance(1s);
    }
    // The next competition starts while the last state of the one before still waits.
    db->put_live("900", live("c5", 7), "tower-2");
    // Read now because the next write makes c6 the current state of event 900, after which
    // get_live no longer gives c5.
    const LiveStateEnvelope last_of_c5 = db->get_live("900");
    clock.advance(1s);
    db->put_live("900", live("c6", 8), "tower-2");

    // One stored copy per write: the waiting rows of the current states hold none of it.
    std::map<std::string, std::string> stored;
    auto rows = db->connection().prepare("SELECT entity_key, payload FROM cloud_outbox WHERE entity_type = "
                                         "'live_state' AND state = 'pending'");
    while (rows.step())
        stored[rows.text("entity_key")] = rows.text("payload");
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored["c1"], "");
    EXPECT_EQ(stored["c6"], "");
    EXPECT_EQ(Json::parse(stored["c0"]), earlier);
    // When c6 took over the event's live row, the waiting c5 row had nothing left to point at. Its
    // payload was therefore copied into the outbox, or the last state of that competition would be
    // lost.
    EXPECT_EQ(Json::parse(stored["c5"])["payload"], last_of_c5.payload);

    EXPECT_EQ(worker->run_once().pending, 0);
    std::map<std::string, std::vector<Json>> sent;
    // All pushes are gathered, so an operation sent twice would show up as a second entry under
    // its key.
    for (const std::string& text : web.push_bodies()) {
        const Json body = Json::parse(text);
        for (const Json& operation : body["operations"])
            sent[operation["entity_key"].get<std::string>()].push_back(operation);
    }
    const auto state_of = [](const LiveStateEnvelope& envelope) {
        return Json{{"payload", envelope.payload},
                    {"updated_at", *envelope.updated_at},
                    {"updated_by", *envelope.updated_by}};
    };
    struct Expected
    {
        const char* key;
        long long version;
        Json payload;
    };
    // The versions of live states run per event, not per competition: c5 was the first write of
    // event 900 and c6 the second. The three writes of event 812 give c1 version 3.
    const std::vector<Expected> expected = {{"c0", 4, earlier},
                                            {"c1", 3, state_of(db->get_live("812"))},
                                            {"c5", 1, state_of(last_of_c5)},
                                            {"c6", 2, state_of(db->get_live("900"))}};
    for (const Expected& want : expected) {
        SCOPED_TRACE(want.key);
        ASSERT_EQ(sent[want.key].size(), 1u);
        EXPECT_EQ(sent[want.key][0]["entity_version"], want.version);
        EXPECT_EQ(sent[want.key][0]["payload"], want.payload);
    }
    EXPECT_EQ(sent.size(), expected.size());
}

// At rest the desktop writes its unchanged state every 5 s to keep its lease: the web gets it again only
// 30 s after the last delivery, also when no write follows, while a change or another writer goes at once.
TEST_F(CloudSyncWorkerTest, AnUnchangedLiveStateGoesAgainOnlyThirtySecondsAfterItsLastDelivery)
{
    const Json resting{{"competition_id", "c1"}, {"current_rider", "Kovács Anna"}, {"timer_running", false}};
    Json changed = resting;
    changed["current_rider"] = "Szabó Bence";
    struct Step
    {
        int at;              // seconds from the first write
        const Json* written; // none: the desktop wrote nothing this time
        const char* writer;
        bool delivered; // the pass pushes the live state
    };
    // Deliveries fall at 0, 30, 37, 44 and 74. At 25 too little time has passed and at 30 it is
    // enough; 37 brings another rider and 44 another writer, so both go at once. From 44 the next
    // repeat is due at 74, so 73 is still quiet, and 79 lies 5 s after that.
    const std::vector<Step> steps = {
        {0, &resting, "tower-1", true},   {5, &resting, "tower-1", false},  {10, &resting, "tower-1", false},
        {25, &resting, "tower-1", false}, {30, &resting, "tower-1", true},  {35, &resting, "tower-1", false},
        {37, &changed, "tower-1", true},  {42, &changed, "tower-1", false}, {44, &changed, "tower-2", true},
        {49, &changed, "tower-2", false}, {73, nullptr, "", false},         {74, nullptr, "", true},
        {79, &changed, "tower-2", false},
    };
    EXPECT_EQ(worker->run_once().state, "synced"); // registers the source
    const auto start = clock.now_utc();
    // Every write raises the version, also one that changes nothing. Two counters are needed
    // because the web stays at the version of the last delivery while the local one runs on.
    long long written_version = 0;
    long long delivered_version = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("at " + std::to_string(step.at) + " s");
        // Set from the fixed start and not advanced step by step, so the seconds in the table can
        // be read as they stand.
        clock.set_utc(start + std::chrono::seconds(step.at));
        if (step.written)
            written_version = db->put_live("812", *step.written, step.writer).state.version;
        const std::size_t pushes = web.push_bodies().size();
        const ReplicationStatus status = worker->run_once();
        // A pass without a delivery must push nothing at all, not even an empty body. The source
        // was registered before the first step for this reason.
        EXPECT_EQ(web.push_bodies().size() - pushes, step.delivered ? 1u : 0u);
        // What stands aside is no write waiting for a slow web.
        EXPECT_EQ(status.state, "synced");
        EXPECT_EQ(status.pending, 0);
        EXPECT_FALSE(status.oldest_waiting_seconds.has_value());
        if (step.delivered)
            delivered_version = written_version;
        const auto replica = web.replica(db->source_id(), "812");
        ASSERT_TRUE(replica.count({"live_state", "c1"}));
        // At 74 nothing new is written, so the version from 49 is what arrives. That shows the
        // state kept back was the newest one.
        EXPECT_EQ(replica.at({"live_state", "c1"})["entity_version"], delivered_version);
    }
    const auto replica = web.replica(db->source_id(), "812");
    EXPECT_EQ(replica.at({"live_state", "c1"})["payload"]["payload"]["current_rider"], "Szabó Bence");
    EXPECT_EQ(replica.at({"live_state", "c1"})["payload"]["updated_by"], "tower-2");
}

// The web forgets an event's states with its reset: the same state written after it goes at once.
TEST_F(CloudSyncWorkerTest, AfterAnEventResetTheUnchangedLiveStateGoesAtOnce)
{
    const Json resting{{"competition_id", "c1"}, {"current_rider", "Kovács Anna"}};
    db->put_live("812", resting, "tower-1");
    worker->run_once();
    ASSERT_TRUE(web.replica(db->source_id(), "812").count({"live_state", "c1"}));
    clock.advance(5s);
    db->factory_reset_event("812", "office-1");
    worker->run_once();
    ASSERT_FALSE(web.replica(db->source_id(), "812").count({"live_state", "c1"}));
    clock.advance(5s);
    // Written 10 s after the first delivery with the same content and writer. Without the reset
    // between them this write would be kept back.
    db->put_live("812", resting, "tower-1");
    EXPECT_EQ(worker->run_once().pending, 0);
    const auto replica = web.replica(db->source_id(), "812");
    ASSERT_TRUE(replica.count({"live_state", "c1"}));
    EXPECT_EQ(replica.at({"live_state", "c1"})["payload"]["payload"]["current_rider"], "Kovács Anna");
}

// The web has to know the source before there is anything to deliver, so the first pass sends a
// push with an empty list of operations.
TEST_F(CloudSyncWorkerTest, AFreshVenueRegistersItsSourceOnItsFirstPass)
{
    EXPECT_EQ(worker->run_once().state, "synced");
    ASSERT_EQ(web.push_bodies().size(), 1u);
    const Json body = Json::parse(web.push_bodies().front());
    EXPECT_EQ(body["source_id"], db->source_id());
    EXPECT_EQ(body["operations"], Json::array());
    // Registered once: later empty passes push nothing.
    worker->run_once();
    EXPECT_EQ(web.push_bodies().size(), 1u);
}

// The push's text is put together from each operation's own text: it must read as the document it
// stands for, written the one way the system writes JSON.
TEST_F(CloudSyncWorkerTest, APushReadsAsTheWholeDocumentOfItsOperations)
{
    // The values are picked to upset text put together by hand: a string that looks like the
    // member "payload" with braces and a backslash, a nested member of that name, and a key that
    // sorts after it.
    const std::vector<Json> payloads = {
        Json::object(),
        {{"rider", "Őri Éva"}, {"time", 61.25}, {"rows", {{{"z", nullptr}, {"a", Json::array()}}, 3}}},
        {{"note", "\"payload\":null, \\ }"}, {"zz_after_payload", true}, {"nested", {{"payload", {1, 2}}}}},
    };
    for (std::size_t i = 0; i < payloads.size(); ++i)
        enqueue("812", "row-" + std::to_string(i), static_cast<long long>(i + 1), payloads[i]);
    ASSERT_EQ(worker->run_once().state, "synced");
    ASSERT_FALSE(web.push_bodies().empty());
    const std::string text = web.push_bodies().back();
    const Json body = Json::parse(text);
    // Parsing and writing again gives the same characters, so key order, separators and escapes
    // match the common writer. Valid JSON alone would not prove that.
    EXPECT_EQ(common::dumps(body), text);
    EXPECT_EQ(body["source_id"], db->source_id());
    ASSERT_EQ(body["operations"].size(), payloads.size());
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        const Json& operation = body["operations"][i];
        EXPECT_EQ(operation["entity_key"], "row-" + std::to_string(i));
        EXPECT_EQ(operation["entity_version"], i + 1);
        EXPECT_EQ(operation["payload"], payloads[i]) << i;
        // An operation without content sends an empty text here, whereas the row given by the
        // outbox leaves the member out.
        EXPECT_EQ(operation["content_base64"], "");
    }
}

// A large file takes long to send, so it waits until the small operations are through and shares
// its push with nothing. One that failed would then cost no other row its turn.
TEST_F(CloudSyncWorkerTest, AFileOverOneMebibyteTravelsAloneAfterTheSmallOperations)
{
    enqueue("812", "before", 1, {{"n", 1}});
    // One byte over the size that still travels in company; the next file has exactly that size
    // and stays with the small rows.
    db->put_file("812", "event-data", "video.mp4", Blob(LARGE_FILE_BYTES + 1, 'v'), 0, "office-1");
    db->put_file("812", "event-data", "small.xlsx", Blob(LARGE_FILE_BYTES, 's'), 0, "office-1");
    enqueue("812", "after", 1, {{"n", 2}});
    EXPECT_EQ(worker->run_once().pending, 0);

    std::vector<std::vector<std::string>> pushes;
    for (const std::string& text : web.push_bodies()) {
        std::vector<std::string> keys;
        const Json body = Json::parse(text);
        for (const Json& operation : body["operations"])
            keys.push_back(operation["entity_key"]);
        pushes.push_back(keys);
    }
    // The video was queued second, yet goes last. The others keep their order, and a single pass
    // makes both pushes.
    const std::vector<std::vector<std::string>> expected = {{"before", "event-data/small.xlsx", "after"},
                                                            {"event-data/video.mp4"}};
    EXPECT_EQ(pushes, expected);
}

TEST_F(CloudSyncWorkerTest, ARowQueuedWhileTheWorkerIsIdleWakesIt)
{
    // An interval far longer than the test may take: only the wake can bring the row over.
    worker = CloudSyncWorker::create(db, web.url(), TOKEN, db->source_id(), 3600.0, sealer);
    worker->start();
    // The push with which the source registers marks that the first pass has begun. Waiting for it
    // means the live state is queued after that pass started, so the worker's own start cannot
    // explain the delivery.
    const auto settled = std::chrono::steady_clock::now() + 60s;
    while (web.push_bodies().empty() && std::chrono::steady_clock::now() < settled)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(web.push_bodies().size(), 1u);
    db->put_live("812", Json{{"competition_id", "c1"}, {"current_rider", "Kovács Anna"}}, "tower-1");
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The worker runs on its own thread, so the test looks again every 20 ms. The generous
    // deadline lets a slow machine pass and still ends a hang.
    while (!web.replica(db->source_id(), "812").count({"live_state", "c1"}) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(web.replica(db->source_id(), "812").count({"live_state", "c1"}));
    // Stopping only asks the thread to end; join_for then waits up to ten seconds and tells
    // whether it did, though the interval is an hour.
    worker->stop();
    EXPECT_TRUE(worker->join_for(10));
}

// Every request carries the credential, so plain http is allowed to the local machine alone, where
// it crosses no network.
TEST(CloudReplicaClient, PlainHttpGoesOnlyToThisMachine)
{
    struct Case
    {
        const char* url;
        bool refused;
    };
    // A host outside this machine, another scheme and a user name in the address are refused. The
    // two local ones pass the check and fail later for want of a listener on that port.
    for (const Case& c : {Case{"http://192.0.2.10:8000", true}, Case{"http://kavro.example", true},
                          Case{"ftp://127.0.0.1", true}, Case{"https://user@192.0.2.10", true},
                          Case{"http://127.0.0.1:1", false}, Case{"http://localhost:1", false}}) {
        SCOPED_TRACE(c.url);
        // Creating the client does not throw for a refused address. The refusal comes with the
        // first request, which is why that stands inside the try.
        CloudReplicaClient client(c.url, TOKEN, 1.0);
        try {
            client.commands("s", 0);
            ADD_FAILURE() << "no failure";
        } catch (const CloudReplicaError& error) {
            // Both groups end in the same exception type, so the wording has to tell a refusal by
            // rule from a connection that failed.
            const bool refused = std::string(error.what()).find("csak https") != std::string::npos;
            EXPECT_EQ(refused, c.refused) << error.what();
        }
    }
}

// The venue server process starts the worker from its environment and stops it on close.
class VenueServerReplication : public vyx::test::TempDataDirTest
{};

TEST_F(VenueServerReplication, WritesArriveAtThePublicWebWithTheSecretsOpenOnlyInTheRequest)
{
    vyx::test::FakePublicWeb web(TOKEN);
    web.start();
    vyx::test::TempDir folder;
    // The variables must be set before the server is created, since it reads them then. Each goes
    // back when its object leaves the scope.
    vyx::test::ScopedEnv url("VYX_CLOUD_SYNC_URL", web.url());
    vyx::test::ScopedEnv token("VYX_CLOUD_SYNC_TOKEN", TOKEN);
    vyx::test::ScopedEnv key("VYX_VENUE_KEY", VENUE_KEY);
    // Port 0 lets the system pick a free one, so test runs beside each other do not collide.
    auto server = create_server("127.0.0.1", 0, folder / "kavro.db");
    ASSERT_NE(server->cloud_sync_worker(), nullptr);
    auto& database = server->database();
    database.put_live("812", Json{{"competition_id", "c1"}, {"current_rider", "Kovács Anna"}}, "tower-1");
    database.put_file("812", "event-data", "nevezes.xlsx", Blob{'P', 'K', 3, 4}, 0, "office-1");
    database.put_billing_settings(billing_package(AGENT_KEY, NAV_PASSWORD), 0, "office-1");

    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Three writes of different kinds are expected: a live state, a file and the billing settings.
    // They may arrive in one push or in several, so operations are counted and not pushes.
    while (web.accepted_operations().size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(web.accepted_operations().size(), 3u);
    // Both secrets must stand open in the same request, because the web needs them readable and
    // the worker unseals the package just for sending. The files on disk are checked for the
    // opposite below.
    bool clear_in_request = false;
    for (const std::string& body : web.push_bodies())
        clear_in_request = clear_in_request || (body.find(AGENT_KEY) != std::string::npos &&
                                                body.find(NAV_PASSWORD) != std::string::npos);
    EXPECT_TRUE(clear_in_request);
    const auto files = web.replica(database.source_id(), "812");
    // The content is the four bytes P, K, 3 and 4, and must come through unchanged, control bytes
    // included.
    EXPECT_EQ(files.at({"event_file", "event-data/nevezes.xlsx"})["content_base64"],
              common::base64_encode(std::string("PK\x03\x04")));
    ASSERT_TRUE(files.count({"live_state", "c1"}));
    EXPECT_NE(files.at({"live_state", "c1"})["payload"].dump().find("Kovács Anna"), std::string::npos);

    // Copied while the server is still open, since the database belongs to it and the path is
    // needed after closing.
    const std::filesystem::path path = database.path();
    server->server_close();
    EXPECT_FALSE(database_holds(path, AGENT_KEY));
    EXPECT_FALSE(database_holds(path, NAV_PASSWORD));
}

TEST_F(VenueServerReplication, WithoutTheSyncAddressNoWorkerRunsAndTheStateIsDisabled)
{
    vyx::test::TempDir folder;
    // An address of blanks alone counts as none, so a variable left empty in a settings file does
    // not start a worker with nowhere to go.
    vyx::test::ScopedEnv url("VYX_CLOUD_SYNC_URL", "   ");
    vyx::test::ScopedEnv key("VYX_VENUE_KEY", VENUE_KEY);
    auto server = create_server("127.0.0.1", 0, folder / "kavro.db");
    EXPECT_EQ(server->cloud_sync_worker(), nullptr);
    // With no worker to set a state, the store reports its first value. Local work goes on without
    // the web.
    EXPECT_EQ(server->database().cloud_sync_status().state, "disabled");
}

} // namespace
} // namespace vyx::net::venue
