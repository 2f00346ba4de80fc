/*
 * Exercises the exchange of finance data between local JSON files and central records, working in
 * a temporary folder. It pins the content hash, the queue of pending uploads, the merge of central
 * records into payments/settlements.json and payments/cash_drawer.json, and the turning of a
 * replica answer into records of the shape the merge takes. The merge tests share a fixture and
 * one pattern: seed the local files, merge a list of central records, read the files back. One of
 * them forks a second process, to show that the merge respects the settlement lock across
 * processes.
 */
#include "billing/finance_cloud_sync.h"
#include "billing/settlement_items.h"

#include <fstream>
#include <unistd.h>
#include <sys/wait.h>
#include <future>

#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "common/crypto.h"

namespace vyx::billing
{
namespace
{

using common::Json;

TEST(FinanceHash, OneTextPerContent)
{
    // Neither key order nor the number's type counts: 5000.0 hashes like 5000.
    EXPECT_EQ(canonical_hash(Json{{"b", 5000}, {"a", "ő"}}), canonical_hash(Json{{"a", "ő"}, {"b", 5000.0}}));
    // Pins the hashed text itself: compact, keys in order, "ő" as raw UTF-8 and not as an escape.
    // Any change to this form changes the hash of unchanged content.
    EXPECT_EQ(canonical_hash(Json{{"a", "ő"}, {"b", 5000}}), common::sha256_hex("{\"a\":\"ő\",\"b\":5000}"));
    // Only whole floats fold into integers; a fraction stays part of the content.
    EXPECT_NE(canonical_hash(Json{{"b", 5000.5}}), canonical_hash(Json{{"b", 5000}}));
    // Null and an empty object count as the same content.
    EXPECT_EQ(canonical_hash(Json()), canonical_hash(Json::object()));
    // The folding reaches into nested arrays too: both lists are hashed as [1,2].
    EXPECT_EQ(canonical_hash(Json{{"list", {1.0, 2}}}), canonical_hash(Json{{"list", {1, 2.0}}}));
}

TEST(FinanceQueue, MetaRecordQueuedOnceAndBadStateReadsEmpty)
{
    vyx::test::TempDir dir;
    const Json empty{{"settlements", Json::array()}};
    // The snapshot holds no rows and no settlements, yet one record is queued: the one for the
    // settlement maps.
    const Json first = enqueue_snapshot(dir.path(), Json::array(), empty, Json::object());
    ASSERT_EQ(first["pending"].size(), 1u);
    EXPECT_EQ(first["pending"][0]["collection"], "settlement_meta");
    // The input has neither map, so both are filled in as empty objects.
    EXPECT_EQ(first["pending"][0]["payload"],
              (Json{{"item_transfers", Json::object()}, {"item_notes", Json::object()}}));
    // Queueing the same snapshot again leaves one pending entry, not two.
    EXPECT_EQ(enqueue_snapshot(dir.path(), Json::array(), empty, Json::object())["pending"].size(), 1u);

    // The array is cut off and does not parse. The temporary stream closes at the end of the
    // statement, so the text is on disk before the next read.
    std::ofstream(finance_state_path(dir.path())) << "[1, 2";
    // A damaged state file gives the full default state and no exception: cursor 0, nothing known,
    // nothing pending.
    EXPECT_EQ(read_finance_state(dir.path()),
              (Json{{"version", 1}, {"cursor", 0}, {"known", Json::object()}, {"pending", Json::array()}}));
    EXPECT_EQ(read_json_file(dir.path() / "missing.json", Json{{"x", 1}}), (Json{{"x", 1}}));
}

// Googletest builds a new fixture for each test, so every merge starts from an empty folder and
// sees just the files its own test wrote.
class FinanceMerge : public testing::Test
{
protected:
    // Replaces the whole file. The folder is made first because an ofstream does not create
    // directories.
    void write(const std::string& name, const Json& value)
    {
        std::filesystem::create_directories(dir.path() / "payments");
        std::ofstream(dir.path() / "payments" / name) << value.dump();
    }
    // A file that does not exist reads as null here.
    Json read(const std::string& name) const
    {
        return read_json_file(dir.path() / "payments" / name, Json());
    }
    // The revision is 3 in every record, so no merge outcome here depends on a difference in it;
    // the version test below varies tower_version inside the payload instead.
    static Json record(const std::string& collection, const std::string& id, Json payload,
                       bool deleted = false)
    {
        return Json{{"collection", collection},
                    {"record_id", id},
                    {"payload", std::move(payload)},
                    {"revision", 3},
                    {"deleted", deleted}};
    }

    vyx::test::TempDir dir;
};

TEST_F(FinanceMerge, CentralRecordsMeetLocalFiles)
{
    write("settlements.json",
          Json{{"version", 1},
               {"settlements",
                {{{"id", "PAID"}, {"paid", true}},
                 {{"id", "OPEN"}, {"paid", false}},
                 {{"id", "REL"}, {"payment_reversed", true}, {"assignment_released", true}}}},
               {"item_transfers", Json::object()},
               {"item_notes", {{"a", "y"}, {"b", "z"}}}});
    // The first three records meet a local settlement of the same id and each ends differently.
    // The deletion of PAID is ignored because it is paid, the deletion of OPEN is carried out, and
    // the plain paid copy of REL does not undo the local reversal and release.
    const Json result = merge_cloud_records(
        dir.path(),
        Json::array({record("settlements", "PAID", {}, true), record("settlements", "OPEN", {}, true),
                     record("settlements", "REL", {{"id", "REL"}, {"paid", true}}),
                     record("settlements", "NEW", {{"id", "NEW"}, {"paid", false}}),
                     record("cash_entries", "C1", {{"id", "C1"}, {"amount", 500}}),
                     record("cash_entries", "C9", {}, true), record("payment_rows", "R1", {{"paid", true}}),
                     record("settlement_meta", "state", {{"item_notes", {{"a", "x"}}}})}));
    EXPECT_TRUE(result["changed"]);
    const Json settlements = read("settlements.json");
    // Kept settlements hold their places and the new one goes to the end.
    EXPECT_EQ(settlements["settlements"],
              (Json::array({{{"id", "PAID"}, {"paid", true}},
                            {{"id", "REL"}, {"payment_reversed", true}, {"assignment_released", true}},
                            {{"id", "NEW"}, {"paid", false}}})));
    // Notes are merged key by key: the central "x" replaces "y" under a, while b, which the
    // central record does not mention, survives.
    EXPECT_EQ(settlements["item_notes"], (Json{{"a", "x"}, {"b", "z"}}));
    // There was no cash file before, so the merge creates it. Deleting C9, which was never there,
    // leaves no trace.
    EXPECT_EQ(read("cash_drawer.json"),
              (Json{{"version", 1}, {"entries", {{{"id", "C1"}, {"amount", 500}}}}}));
    EXPECT_EQ(result["cash_entries"].size(), 1u);
    // No file of this name may stay beside the finished one.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "payments" / "settlements.json.cloud-download"));
}

TEST_F(FinanceMerge, AnUnreadableFileIsNeverRewritten)
{
    // Read as empty, the merge would write back only the central records and every local one would go.
    struct Case
    {
        const char* broken;
        const char* refusal;
    };
    for (const Case& c : {Case{"settlements.json", SETTLEMENTS_UNREADABLE},
                          Case{"cash_drawer.json", CASH_LEDGER_UNREADABLE}}) {
        SCOPED_TRACE(c.broken);
        // Both files are written anew in each round, so the damage of the first round does not
        // reach the second.
        write("settlements.json", Json{{"version", 1}, {"settlements", {{{"id", "LOCAL"}, {"paid", true}}}}});
        write("cash_drawer.json", Json{{"version", 1}, {"entries", {{{"id", "C0"}, {"amount", 100}}}}});
        // Cut off in the middle of "true", as a half-written file would be.
        const std::string garbage = "{\"settlements\": [{\"id\": \"LOCAL\", \"paid\": tr";
        std::ofstream(dir.path() / "payments" / c.broken, std::ios::trunc) << garbage;
        const auto other =
            std::string(c.broken) == "settlements.json" ? "cash_drawer.json" : "settlements.json";
        const Json untouched = read(other);
        try {
            // One record for each file, so the merge has something to write to both, whichever is
            // broken.
            merge_cloud_records(dir.path(),
                                Json::array({record("settlements", "NEW", {{"id", "NEW"}, {"paid", true}}),
                                             record("cash_entries", "C1", {{"id", "C1"}, {"amount", 500}})}));
            ADD_FAILURE() << "merged into an unreadable file";
        } catch (const UnreadableStateFile& error) {
            EXPECT_STREQ(error.what(), c.refusal);
        }
        // Compared as raw text, since the content cannot be parsed.
        EXPECT_EQ(vyx::test::read_text_file(dir.path() / "payments" / c.broken), garbage) << "byte-identical";
        // The intact file must not change either. A merge that wrote it first and then met the
        // broken one would fail here.
        EXPECT_EQ(read(other), untouched);
    }
}

// A synchronisation answer fetched before the desk's invoice was confirmed carries the older copy.
TEST_F(FinanceMerge, AnOlderVenueVersionDoesNotTakeBackANewerSettlement)
{
    // The local copy is at version 2 and has an invoice number; the incoming one is at version 1
    // and has none. Taking it would lose the number.
    const Json newer = {{"id", "S"}, {"paid", true}, {"invoice_number", "E-1"}, {"tower_version", 2}};
    write("settlements.json", Json{{"version", 1}, {"settlements", {newer}}});
    merge_cloud_records(
        dir.path(),
        Json::array({record("settlements", "S", {{"id", "S"}, {"paid", true}, {"tower_version", 1}})}));
    EXPECT_EQ(read("settlements.json")["settlements"], Json::array({newer}));
    // The same version while the desk's change waits for its confirmation.
    const Json waiting = {{"id", "S"},
                          {"paid", true},
                          {"receipt_number", "N-1"},
                          {"tower_version", 2},
                          {"tower_status", "pending"}};
    write("settlements.json", Json{{"version", 1}, {"settlements", {waiting}}});
    merge_cloud_records(
        dir.path(),
        Json::array({record("settlements", "S", {{"id", "S"}, {"paid", true}, {"tower_version", 2}})}));
    // With equal versions the pending local copy wins, so its receipt number survives.
    EXPECT_EQ(read("settlements.json")["settlements"], Json::array({waiting}));
    const Json later = {{"id", "S"}, {"paid", false}, {"tower_version", 3}};
    merge_cloud_records(dir.path(), Json::array({record("settlements", "S", later)}));
    // Version 3 beats 2 even over a pending change and even though it turns paid back to false.
    // The record is replaced whole: receipt number and pending status are gone.
    EXPECT_EQ(read("settlements.json")["settlements"], Json::array({later}));
}

// A desk of another process is saving a settlement: the merge waits for it and keeps what it wrote.
TEST_F(FinanceMerge, WaitsForAnotherProcessHoldingTheSettlementLock)
{
    write("settlements.json", Json{{"version", 1}, {"settlements", Json::array()}});
    // Two pipes order the steps: the child reports on "held" that it has the lock, and waits on
    // "go" before it writes and lets the lock go.
    int held[2];
    int go[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(go), 0);
    // The fork comes before std::async starts a thread, because a forked child keeps only the
    // thread that called fork.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(held[0]);
        ::close(go[1]);
        {
            // The inner block ends the lock's life before _exit, which runs no destructors. For
            // the same reason the child does not run the fixture's clean-up on the folder the
            // parent still uses.
            SettlementStateLock lock(dir.path() / "payments" / "settlements.json");
            const char ready = 'x';
            char next = 0;
            if (::write(held[1], &ready, 1) != 1 || ::read(go[0], &next, 1) != 1)
                ::_exit(2);
            write("settlements.json",
                  Json{{"version", 1}, {"settlements", {{{"id", "DESK"}, {"paid", true}}}}});
        }
        ::_exit(0);
    }
    ::close(held[1]);
    ::close(go[0]);
    char ready = 0;
    // Blocks until the child owns the lock. The parent has closed its own write end, so if the
    // child dies early this returns 0 and fails instead of hanging.
    ASSERT_EQ(::read(held[0], &ready, 1), 1);
    ::close(held[0]);

    // The async policy is needed: a deferred task would not start until get, and wait_for would
    // report deferred instead of timeout.
    auto merged = std::async(std::launch::async, [&] {
        return merge_cloud_records(
            dir.path(), Json::array({record("settlements", "WEB", {{"id", "WEB"}, {"paid", false}})}));
    });
    EXPECT_EQ(merged.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the merge went on while another process held the lock";
    const char next = 'x';
    ASSERT_EQ(::write(go[1], &next, 1), 1);
    ::close(go[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit code 0 means that both pipe transfers in the child worked.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(merged.get()["changed"]);

    std::vector<std::string> ids;
    const Json stored = read("settlements.json");
    for (const auto& settlement : stored["settlements"])
        ids.push_back(settlement["id"].get<std::string>());
    // DESK was written while the merge was waiting. It is kept only if the merge reads the file
    // after it gets the lock; an earlier read would have stored WEB alone.
    EXPECT_EQ(ids, (std::vector<std::string>{"DESK", "WEB"}));
}

TEST_F(FinanceMerge, NothingChangedWritesNothing)
{
    // Neither record touches the two files: the settlement to delete is not there, and a payment
    // row is not stored in them.
    const Json result = merge_cloud_records(
        dir.path(),
        Json::array({record("settlements", "GONE", {}, true), record("payment_rows", "R1", {{"x", 1}})}));
    EXPECT_FALSE(result["changed"]);
    // Not even an empty file may appear.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "payments" / "settlements.json"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "payments" / "cash_drawer.json"));
}

TEST(FinanceReplica, EntitiesBecomeRecordsAndBadFilesAreSkipped)
{
    // The second settlement has no id and must be dropped without losing S1.
    const std::string settlements = common::base64_encode(
        Json{{"settlements", {{{"id", "S1"}}, {{"note", "no id"}}}}, {"item_notes", {{"a", "x"}}}}.dump());
    const std::string cash = common::base64_encode(Json{{"entries", {{{"id", "C1"}}}}}.dump());
    const Json replica{{"replica",
                        {{{"entity_type", "payment_row"},
                          {"entity_key", "R1"},
                          {"entity_version", 4},
                          {"payload", {{"payload", {{"paid", true}}}, {"updated_by", "iroda"}}}},
                         {{"entity_type", "accounting_settlement"},
                          {"entity_key", "K2"},
                          {"entity_version", 5},
                          {"payload", {{"settlement", {{"paid", true}}}}}},
                         {{"entity_type", "accounting_settlement"},
                          {"entity_key", "K3"},
                          {"payload", {{"settlement", Json::object()}}}},
                         {{"entity_type", "event_file"},
                          {"entity_key", "event-data\\payments\\settlements.json"},
                          {"entity_version", 6},
                          {"content_base64", settlements}},
                         {{"entity_type", "event_file"},
                          {"entity_key", "event-data/payments/cash_drawer.json"},
                          {"entity_version", 7},
                          {"content_base64", "!!!not base64"}},
                         {{"entity_type", "event_file"},
                          {"entity_key", "event-data/payments/cash_drawer.json"},
                          {"entity_version", 8},
                          {"content_base64", common::base64_encode("{not json")}},
                         {{"entity_type", "event_file"},
                          {"entity_key", "event-data/payments/cash_drawer.json"},
                          {"entity_version", 9},
                          {"content_base64", cash}},
                         {{"entity_type", "live_state"}, {"entity_key", "x"}}}}};
    const Json records = replica_finance_records(replica);
    // Eight entities give five records: R1, K2, then S1 and the maps from the settlements file,
    // then C1. The empty settlement K3, the two undecodable cash files and the live_state entity
    // are skipped, and none of them stops the ones after it.
    ASSERT_EQ(records.size(), 5u) << records.dump(1);
    // The inner payload is unwrapped, updated_by moves up beside it, and the entity version
    // becomes the revision.
    EXPECT_EQ(records[0], (Json{{"collection", "payment_rows"},
                                {"record_id", "R1"},
                                {"payload", {{"paid", true}}},
                                {"revision", 4},
                                {"deleted", false},
                                {"updated_by", "iroda"}}));
    EXPECT_EQ(records[1]["record_id"], "K2");
    EXPECT_EQ(records[1]["payload"]["tower_status"], "committed");
    // The entity version is stamped into the settlement as tower_version, the field the merge
    // compares to spot an older copy.
    EXPECT_EQ(records[1]["payload"]["tower_version"], 5);
    // This file's key is written with backslashes and is still recognised.
    EXPECT_EQ(records[2]["record_id"], "S1");
    EXPECT_EQ(records[3]["collection"], "settlement_meta");
    EXPECT_EQ(records[3]["payload"]["item_notes"], (Json{{"a", "x"}}));
    EXPECT_EQ(records[4]["record_id"], "C1");
    // Records from a file take the version of that file: 9 comes from the third cash file, the
    // only readable one.
    EXPECT_EQ(records[4]["revision"], 9);
    // The entity names no author, so this default is filled in.
    EXPECT_EQ(records[4]["updated_by"], "torony");
}

} // namespace
} // namespace vyx::billing
