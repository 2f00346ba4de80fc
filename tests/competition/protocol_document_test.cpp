/*
 * Exercises ProtocolStore on a real temporary directory: where a document lives, how riders and
 * setup are saved and put back into a fresh list, and how recovery snapshots are pruned. Most
 * tests save one rider list and load into a second one that stands for a new download, so whatever
 * reappears must have come from disk. Results are filed under rider keys, which is why several
 * tests assign online keys before they save. Other tests leave damaged files behind or kill a
 * writing process, to hold the rule that an incomplete write never replaces the document.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "../support/temp_dir.h"
#include "common/clock.h"
#include "common/crypto.h"
#include "common/json.h"
#include "competition/protocol_document.h"
#include "competition/protocol_roster.h"

namespace vyx::competition
{
namespace
{

namespace fs = std::filesystem;
using models::make_rider;
using models::RiderList;
using models::RiderPtr;

RiderPtr official(const std::string& licence, const std::string& horse_no,
                  const std::string& name = "Kovács Éva")
{
    return make_rider(1, licence, name, horse_no, "Villám", "Club", "Open");
}

// The riders carry neither results nor online keys, like rows fresh from a download; a test that
// needs keys must assign them.
RiderList downloaded(std::initializer_list<std::pair<const char*, const char*>> rows)
{
    RiderList riders;
    for (const auto& [licence, horse] : rows) {
        riders.push_back(official(licence, horse));
    }
    return riders;
}

// Repeats the store's own formula, the first 10 hex digits of the SHA-1 of the canonical path, so
// a change there must be mirrored here. weakly_canonical also accepts paths that do not exist,
// which the Downloads examples rely on.
std::string local_id(const fs::path& path)
{
    return common::sha1_hex(fs::weakly_canonical(path).string()).substr(0, 10);
}

class ProtocolDocumentTest : public testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(data_dir());
        fs::create_directories(startlist.parent_path());
        // The content is no workbook: protocol state hangs on the path of the start list, not on
        // what the file holds.
        test::write_text_file(startlist, "xlsx");
    }

    fs::path data_dir() const { return root.path() / "data"; }

    // Members are constructed in this order. root must come first because store and startlist
    // build their paths from it, and clock must exist before the store that receives it.
    test::TempDir root;
    common::FakeClock clock;
    ProtocolStore store{root.path() / "data", clock};
    fs::path startlist = root.path() / "data" / "events" / "812" / "startlist.xlsx";
};

TEST_F(ProtocolDocumentTest, DocumentLocations)
{
    const fs::path protocols = data_dir() / "protocols";
    // The event number becomes the subfolder, and the file name keeps its extension before the
    // suffix.
    EXPECT_EQ(store.state_path(startlist), protocols / "812" / "startlist.xlsx.vyx-protocol.json");
    // The events folder is recognised regardless of case.
    EXPECT_EQ(store.state_path(data_dir() / "Events" / "77" / "a.xlsx"),
              protocols / "77" / "a.xlsx.vyx-protocol.json");
    // A result file in the upload folder is filed by its event number too, so it shares the folder
    // of the start list but has its own document.
    const fs::path upload = root.path() / "output" / "eredmenyek_feltolteshez" / "812" / "eredmeny.xlsx";
    EXPECT_EQ(store.state_path(upload), protocols / "812" / "eredmeny.xlsx.vyx-protocol.json");

    const fs::path downloads = root.path() / "home" / "Downloads" / "startlist.xlsx";
    const fs::path elsewhere = root.path() / "home" / "Other" / "startlist.xlsx";
    // Files outside an event folder share "local", so the path hash in front keeps two files of
    // the same name apart.
    EXPECT_EQ(store.state_path(downloads),
              protocols / "local" / (local_id(downloads) + "-startlist.xlsx.vyx-protocol.json"));
    EXPECT_NE(store.state_path(downloads), store.state_path(elsewhere));
    EXPECT_EQ(local_id(downloads).size(), 10u);

    // An ordinary folder that happens to be called events/2024 is not an event folder.
    const fs::path user_events = root.path() / "home" / "events" / "2024" / "startlist.xlsx";
    EXPECT_EQ(store.state_path(user_events).parent_path(), protocols / "local");

    // The legacy place is right beside the start list, with the same suffix.
    EXPECT_EQ(ProtocolStore::legacy_state_path(downloads),
              root.path() / "home" / "Downloads" / "startlist.xlsx.vyx-protocol.json");
}

TEST_F(ProtocolDocumentTest, SaveWritesTheDocumentOnlyWhenItChanges)
{
    RiderList riders = downloaded({{"1", "A"}, {"2", "B"}});
    // The first row gets the key 1|a|1, under which its results are looked up further down.
    assign_online_roster_keys(riders);
    riders[0]->time = 61.2;
    riders[0]->status = "FINISHED";
    const nlohmann::json setup = {{"result_mode", "faults_time"}, {"course", {{"length", 420}}}};

    // The result has three states: true for written, false for unchanged, and empty when there is
    // no start list path.
    EXPECT_EQ(store.save_protocol_state(startlist, riders, setup), std::optional<bool>(true));
    const fs::path path = store.state_path(startlist);
    const auto written = fs::last_write_time(path);
    // Gives a needless rewrite a visibly later modification time; without the pause both writes
    // might carry the same one and the check would pass wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(store.save_protocol_state(startlist, riders, setup), std::optional<bool>(false));
    EXPECT_EQ(fs::last_write_time(path), written);
    EXPECT_EQ(store.save_protocol_state({}, riders, setup), std::nullopt);

    const std::string text = test::read_text_file(path);
    // "course" comes before "result_mode" although setup lists them the other way round, because a
    // plain nlohmann::json object sorts its members. The top level keeps its fixed order.
    EXPECT_TRUE(text.starts_with("{\n  \"version\": 3,\n  \"setup\": {\n    \"course\": {"));
    EXPECT_NE(text.back(), '\n');
    // Accented letters are stored as they are, not as escapes.
    EXPECT_NE(text.find("\"rider_name\": \"Kovács Éva\""), std::string::npos);
    // ordered_json keeps the member order of the file; plain json would sort the names and hide a
    // wrong order.
    const auto document = nlohmann::ordered_json::parse(text);
    std::vector<std::string> members;
    for (const auto& [key, value] : document.items()) {
        members.push_back(key);
    }
    EXPECT_EQ(members, (std::vector<std::string>{"version", "setup", "roster", "riders"}));
    ASSERT_EQ(document["roster"].size(), 2u);
    EXPECT_EQ(document["roster"][0].begin().key(), "order");
    EXPECT_EQ(document["roster"][0].size(), ROSTER_FIELDS.size());
    const auto& results = document["riders"]["online:1|a|1"];
    // The rider has just two results, yet the entry holds the full set of result fields, empty
    // ones included.
    EXPECT_EQ(results.size(), RESULT_FIELDS.size());
    EXPECT_EQ(results.begin().key(), "time");
    EXPECT_EQ(results["time"], 61.2);

    riders[1]->protocol_notes = "javítva";
    EXPECT_EQ(store.save_protocol_state(startlist, riders, setup), std::optional<bool>(true));
}

TEST_F(ProtocolDocumentTest, LoadPutsResultsAndManualRowsBack)
{
    RiderList riders = downloaded({{"1", "A"}, {"2", "B"}, {"3", "C"}});
    assign_online_roster_keys(riders);
    riders[1]->total_faults = 4;
    riders[1]->time = 70.5;
    riders[1]->status = "FINISHED";
    riders[1]->protocol_faults = {{"3", 4LL}};
    // Shares licence, horse and category with riders[1]. Having no online key, it is filed under a
    // key that ends in "second", so the two results do not collide.
    auto extra = make_rider(4, "2", "Kovács Éva", "B", "Villám", "Club", "Open"); // unkeyed second start
    extra->second_start = true;
    extra->time = 80.0;
    riders.push_back(extra);
    auto manual = make_rider(5, "9", "Hand Added", "H9", "Horse", "", "Open");
    manual->manual_roster_added = true;
    manual->rank = 1;
    riders.push_back(manual);
    const nlohmann::json setup = {{"manual_deleted_roster_keys", {"3|c|1"}}};
    ASSERT_TRUE(store.save_protocol_state(startlist, riders, setup).value());
    // Saving is not read-only for the riders: it marks the unkeyed second start as a manual row on
    // the caller's own object.
    EXPECT_TRUE(extra->manual_roster_added);

    // These riders have no keys yet, so the load has to assign them before it can match the stored
    // "online:" entries.
    RiderList fresh = downloaded({{"1", "A"}, {"2", "B"}, {"3", "C"}});
    const ProtocolLoadResult loaded = store.load_protocol_state(startlist, fresh);
    ASSERT_TRUE(loaded.setup.has_value());
    EXPECT_EQ(*loaded.setup, setup);
    ASSERT_EQ(fresh.size(), 4u); // the deleted official row is gone, the two manual rows are back
    EXPECT_EQ(fresh[0]->license_no, "1");
    EXPECT_EQ(fresh[1]->license_no, "2");
    EXPECT_EQ(fresh[1]->time, 70.5);
    EXPECT_EQ(fresh[1]->protocol_faults, riders[1]->protocol_faults);
    EXPECT_TRUE(fresh[2]->second_start);
    EXPECT_TRUE(fresh[2]->manual_roster_added);
    EXPECT_EQ(fresh[2]->time, 80.0);
    EXPECT_EQ(fresh[3]->rider_name, "Hand Added");
    EXPECT_EQ(fresh[3]->rank, 1);
    // Built with order 5, but the list is renumbered once the deleted row is gone.
    EXPECT_EQ(fresh[3]->order, 4);
    // Four riders matched a stored result entry, including rider 1 whose values are empty, and two
    // manual rows were added. A manual row therefore counts twice.
    EXPECT_EQ(loaded.restored, 4 + 2);
}

TEST_F(ProtocolDocumentTest, OlderDocumentsRestoreByLegacyKeys)
{
    // An older writer keyed results by licence and horse number, or by licence, horse and category.
    const std::string legacy_text = R"({
  "version": 2,
  "setup": {"mode": "progressive_score"},
  "riders": {
    "1|A": {"total_faults": 7, "time": 50.0, "status": "FINISHED"},
    "2|B|open": {"progressive_score": 33, "status": "FINISHED"},
    "3|OLD": {"total_faults": "", "status": "RET"}
  }
})";
    const fs::path legacy = ProtocolStore::legacy_state_path(startlist);
    test::write_text_file(legacy, legacy_text);

    // Each row matches in a different way: "1|A" by two parts, "2|B|open" by three, and "3|OLD" by
    // licence alone, because its horse number is no longer in the list.
    RiderList fresh = downloaded({{"1", "A"}, {"2", "B"}, {"3", "NEW"}});
    const ProtocolLoadResult loaded = store.load_protocol_state(startlist, fresh);
    EXPECT_EQ(loaded.restored, 3);
    EXPECT_EQ(fresh[0]->total_faults, 7);
    EXPECT_EQ(fresh[0]->progressive_score, 7.0); // taken from the total faults
    EXPECT_EQ(fresh[1]->progressive_score, 33.0);
    EXPECT_EQ(fresh[2]->status, "RET"); // unique licence, horse changed
    // The stored total is empty text, which counts as zero faults, and the score follows it.
    EXPECT_EQ(fresh[2]->progressive_score, 0.0);

    // Moved into place as read, the legacy file is gone.
    EXPECT_FALSE(fs::exists(legacy));
    const auto moved = nlohmann::ordered_json::parse(test::read_text_file(store.state_path(startlist)));
    // The load moves the document without upgrading it, so it still says version 2.
    EXPECT_EQ(moved, nlohmann::ordered_json::parse(legacy_text));
    EXPECT_EQ(moved.begin().key(), "version");

    // With a document in place, a legacy file is deleted unread.
    test::write_text_file(legacy, "{\"version\": 2, \"riders\": {\"1|A\": {\"time\": 1.0}}}");
    RiderList again = downloaded({{"1", "A"}});
    store.load_protocol_state(startlist, again);
    EXPECT_FALSE(fs::exists(legacy));
    // 50.0 comes from the document in place; 1.0 would mean the legacy file had been read.
    EXPECT_EQ(again[0]->time, 50.0);
}

TEST_F(ProtocolDocumentTest, SharedLicenceDoesNotTakeAnotherStartsResults)
{
    test::write_text_file(ProtocolStore::legacy_state_path(startlist),
                          R"({"riders": {"1|OLD": {"status": "EL"}}})");
    // Both starts have licence 1 and neither has horse OLD, so matching by licence alone would be
    // a guess between them, and nothing is restored.
    RiderList fresh = downloaded({{"1", "A"}, {"1", "B"}});
    EXPECT_EQ(store.load_protocol_state(startlist, fresh).restored, 0);
    EXPECT_EQ(fresh[0]->status, "NOT_STARTED");
}

TEST_F(ProtocolDocumentTest, Version3RestoresOnlyRowsWithWork)
{
    RiderList riders = downloaded({{"1", "A"}, {"2", "B"}, {"3", "C"}});
    assign_online_roster_keys(riders);
    // A rank alone counts as work, so row 3 outlives its absence from the next download. Row 2 has
    // nothing saved and does not come back.
    riders[2]->rank = 2;
    ASSERT_TRUE(store.save_protocol_state(startlist, riders, nullptr).value());

    RiderList fresh = downloaded({{"1", "A"}});
    const ProtocolLoadResult loaded = store.load_protocol_state(startlist, fresh);
    // A setup saved as null reads back as absent, not as a JSON null.
    EXPECT_FALSE(loaded.setup.has_value());
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ(fresh[1]->license_no, "3");
    // The row was official and is missing from the new list, so it returns marked as removed.
    EXPECT_TRUE(fresh[1]->online_roster_removed);
    EXPECT_EQ(fresh[1]->rank, 2);
}

TEST_F(ProtocolDocumentTest, UnreadableDocumentsAreNeitherUsedNorLost)
{
    const fs::path path = store.state_path(startlist);
    fs::create_directories(path.parent_path());
    test::write_text_file(path, "{\"version\": 3, \"riders\": {");

    RiderList fresh = downloaded({{"1", "A"}});
    const ProtocolLoadResult loaded = store.load_protocol_state(startlist, fresh);
    EXPECT_EQ(loaded.restored, 0);
    EXPECT_FALSE(loaded.setup.has_value());
    // The load leaves the list as it was and does not even assign online keys.
    EXPECT_TRUE(fresh[0]->online_roster_key.empty());

    // After this save a valid document must be in place while the damaged bytes survive once,
    // under a name of their own in the same folder.
    ASSERT_TRUE(store.save_protocol_state(startlist, fresh, nullptr).value());
    int kept_aside = 0;
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
        if (entry.path().filename().string().starts_with("startlist.xlsx.vyx-protocol.json.unreadable-")) {
            EXPECT_EQ(test::read_text_file(entry.path()), "{\"version\": 3, \"riders\": {");
            ++kept_aside;
        }
    }
    EXPECT_EQ(kept_aside, 1);

    RiderList none;
    // A start list that does not exist gives an empty result, not an exception.
    EXPECT_EQ(store.load_protocol_state(root.path() / "nowhere" / "x.xlsx", none).restored, 0);
}

TEST_F(ProtocolDocumentTest, InterruptedWriteLeavesThePreviousDocument)
{
    RiderList riders = downloaded({{"1", "A"}});
    assign_online_roster_keys(riders);
    riders[0]->time = 42.0;
    ASSERT_TRUE(store.save_protocol_state(startlist, riders, nullptr).value());
    const fs::path path = store.state_path(startlist);
    const std::string before = test::read_text_file(path);

    // What a crash after the temporary write and before the move leaves behind.
    test::write_text_file(fs::path(path.string() + ".tmp"), "{\"version\": 3, \"ros");
    // A second pattern for temporary names, with a leading dot. Neither leftover may be taken for
    // the document by the load, or make the next save believe that something changed.
    test::write_text_file(path.parent_path() / ("." + path.filename().string() + ".tmp-1-0"), "{\"vers");

    EXPECT_EQ(test::read_text_file(path), before);
    RiderList fresh = downloaded({{"1", "A"}});
    EXPECT_EQ(store.load_protocol_state(startlist, fresh).restored, 1);
    EXPECT_EQ(fresh[0]->time, 42.0);
    // False shows that the reloaded rider encodes to the very text on disk, so the round trip
    // loses nothing.
    EXPECT_EQ(store.save_protocol_state(startlist, fresh, nullptr), std::optional<bool>(false));
}

TEST_F(ProtocolDocumentTest, KilledWriterNeverLeavesHalfADocument)
{
    RiderList small = downloaded({{"1", "A"}});
    RiderList large;
    for (int index = 0; index < 400; ++index) {
        large.push_back(official(std::to_string(index), "H" + std::to_string(index)));
        // The notes alone come to 400 * 200 = 80000 characters, which makes the write long enough
        // for a kill to land inside it.
        large.back()->protocol_notes = std::string(200, 'x');
    }
    const nlohmann::json setup = nullptr;
    // Lets the small document be compared as exact text; the large one is recognised by its 400
    // roster rows.
    const std::string small_text = encode_protocol_document(build_protocol_document(small, setup));
    const fs::path path = store.state_path(startlist);

    for (int round = 0; round < 4; ++round) {
        // Makes sure that a document exists before the child starts, even if the kill comes before
        // its first write completes. The value may be false when the previous round already left
        // the small document, so just its presence is checked.
        ASSERT_TRUE(store.save_protocol_state(startlist, small, setup).has_value());
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child must never get back into the test runner, so its loop has no end and the
        // signal is its one way out.
        if (child == 0) {
            // Alternates between two documents until it is killed mid-write.
            for (int turn = 0;; ++turn) {
                store.save_protocol_state(startlist, turn % 2 == 0 ? large : small, setup);
            }
        }
        // Waits 5, 12, 19 and 26 ms in turn, so the kill falls at different points of the write.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
        ::kill(child, SIGKILL);
        // Waiting for the child both reaps it and guarantees that nothing is still writing when
        // the file is read.
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        const std::string text = test::read_text_file(path);
        // With exceptions turned off, a half-written text comes back as a discarded value that the
        // assertion can report with its round.
        const auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << "round " << round;
        EXPECT_TRUE(text == small_text || parsed["roster"].size() == large.size()) << "round " << round;
        RiderList fresh = downloaded({{"1", "A"}});
        EXPECT_GE(store.load_protocol_state(startlist, fresh).restored, 1);
    }
}

TEST_F(ProtocolDocumentTest, RecoverySnapshotsKeepTheNewestFifty)
{
    RiderList riders = downloaded({{"1", "A"}});
    riders[0]->time = 61.0;
    const fs::path other_startlist = startlist.parent_path() / "other.xlsx";
    // Taken first and thus the oldest in the folder: pruning across start lists would delete this
    // one before any other.
    const auto other =
        store.save_protocol_recovery_snapshot(other_startlist, riders, nullptr, "before-lock-handoff");
    ASSERT_TRUE(other.has_value());

    std::vector<fs::path> written;
    // One more than the number kept, so exactly the first snapshot has to go.
    for (int index = 0; index < 51; ++index) {
        // Moves the fake time on by 1.5 s, which makes it certain which snapshot is oldest without
        // any real waiting.
        clock.advance(std::chrono::milliseconds(1500));
        const auto path = store.save_protocol_recovery_snapshot(
            startlist, riders, {{"mode", "x"}}, index == 0 ? "" : "before-server-v" + std::to_string(index));
        ASSERT_TRUE(path.has_value());
        written.push_back(*path);
    }
    const fs::path folder = store.state_path(startlist).parent_path() / "recovery";
    EXPECT_EQ(written[0].parent_path(), folder);
    EXPECT_FALSE(fs::exists(written[0]));
    EXPECT_TRUE(fs::exists(written[1]));
    EXPECT_TRUE(fs::exists(written[50]));
    EXPECT_TRUE(fs::exists(*other));
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // Counts by the hash of the start list, because the snapshot of the other list lies in the
        // same folder.
        count += entry.path().filename().string().starts_with(local_id(startlist) + "-") ? 1 : 0;
    }
    EXPECT_EQ(count, 50);

    const std::string name = written[50].filename().string();
    EXPECT_TRUE(name.starts_with(local_id(startlist) + "-"));
    EXPECT_TRUE(name.ends_with("-before-server-v50.json"));
    const auto snapshot = nlohmann::ordered_json::parse(test::read_text_file(written[50]));
    std::vector<std::string> members;
    for (const auto& [key, value] : snapshot.items()) {
        members.push_back(key);
    }
    EXPECT_EQ(members,
              (std::vector<std::string>{"version", "saved_at", "reason", "source", "setup", "riders"}));
    EXPECT_EQ(snapshot["version"], 1);
    EXPECT_EQ(snapshot["reason"], "before-server-v50");
    EXPECT_EQ(snapshot["source"], fs::weakly_canonical(startlist).string());
    // No online keys were assigned here, so the entry uses the four-part key of licence, horse,
    // category and start.
    EXPECT_EQ(snapshot["riders"].begin().key(), "1|A|open|normal");
    EXPECT_EQ(snapshot["riders"]["1|A|open|normal"]["time"], 61.0);
    EXPECT_EQ(nlohmann::ordered_json::parse(test::read_text_file(written[1]))["reason"], "before-server-v1");
}

TEST_F(ProtocolDocumentTest, SnapshotReasonDefaultsAndStaysInsideTheFolder)
{
    RiderList riders = downloaded({{"1", "A"}});
    const auto plain = store.save_protocol_recovery_snapshot(startlist, riders, nullptr);
    ASSERT_TRUE(plain.has_value());
    EXPECT_TRUE(plain->filename().string().ends_with("-remote.json"));
    const auto odd =
        store.save_protocol_recovery_snapshot(startlist, riders, nullptr, "before-server-v../../x");
    ASSERT_TRUE(odd.has_value());
    // The slashes and dots in the reason must not steer the file out of the recovery folder, while
    // the text stored inside keeps them unchanged.
    EXPECT_EQ(odd->parent_path(), plain->parent_path());
    EXPECT_EQ(nlohmann::json::parse(test::read_text_file(*odd))["reason"], "before-server-v../../x");
    EXPECT_EQ(store.save_protocol_recovery_snapshot({}, riders, nullptr), std::nullopt);
}

} // namespace
} // namespace vyx::competition
