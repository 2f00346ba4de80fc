/*
 * Runs the store's handling of event files, operator names and event wipes against a real SQLite
 * database and real folders. An upload goes in through put() with the version its sender believes
 * is current, and target() gives the path on disk where the bytes should lie, so a test can
 * compare the answer, the tables and the folder. Some tests change the disk or a table behind the
 * store and then look at what the next call makes of it. Steps within a test build on one another,
 * since a later base version is one that an earlier call produced.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/crypto.h"
#include "common/errors.h"
#include "store_fixture.h"

namespace vyx::net::venue::test
{
namespace
{

using namespace std::chrono_literals;

// Copies the characters without a terminator, so the stored size is the text's length: "v1" makes
// 2 bytes.
Blob bytes(const std::string& text)
{
    return Blob(text.begin(), text.end());
}

class EventFilesTest : public StoreTest
{
protected:
    // The base is the version the sender last saw, with 0 for a path that holds no file yet.
    FileWriteResult put(const std::string& content, long long base, const std::string& path = "r/list.xlsx")
    {
        return db->put_file("812", "results", path, bytes(content), base, "tower-1");
    }

    // Keeps just the last component of the path and puts it under a fixed "r" folder, so it is
    // right for paths of the form "r/name" and for no deeper ones.
    std::filesystem::path target(const std::string& path = "r/list.xlsx")
    {
        return dir / "server" / "files" / "812" / "results" / "r" / std::filesystem::path(path).filename();
    }
};

TEST_F(EventFilesTest, AnUploadStoresVersionsAndRefusesAStaleBase)
{
    auto first = put("v1", 0);
    ASSERT_FALSE(first.conflict);
    ASSERT_TRUE(first.file);
    EXPECT_EQ(first.file->version, 1);
    EXPECT_EQ(first.file->sha256, common::sha256_hex("v1"));
    EXPECT_EQ(first.file->size, 2);
    EXPECT_EQ(vyx::test::read_text_file(target()), "v1");

    // Base 1 equals the stored version, so the upload is taken and the version goes from 1 to 2.
    auto second = put("v2", 1);
    ASSERT_FALSE(second.conflict);
    EXPECT_EQ(second.file->version, 2);
    auto audit = db->audit_entries("812", "files:results");
    ASSERT_EQ(audit.size(), 2u);
    // The newest entry comes first: index 0 holds the upload of "v2", index 1 that of "v1".
    EXPECT_EQ(audit[0].item_key, "r/list.xlsx");
    EXPECT_EQ(audit[0].payload, (Json{{"sha256", common::sha256_hex("v2")}, {"size", 2}}));
    // The outbox row keeps no copy of the bytes: the push reads the stored file.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM cloud_outbox WHERE entity_type = 'event_file' AND "
                    "entity_key = 'results/r/list.xlsx' AND entity_version = 2 AND content IS NULL"),
              1);
    {
        LocalFirstQueue queue(*db);
        const auto due = queue.pending(20);
        // Two uploads leave one row to push, the one for version 2, because a newer version takes
        // the place of the older row.
        ASSERT_EQ(due.size(), 1u);
        EXPECT_EQ(due[0]["content_base64"], common::base64_encode(std::string_view("v2")));
        // The id follows from the source, event, entity, version, payload and bytes alone, so it
        // can be computed again here and must match.
        EXPECT_EQ(due[0]["operation_id"], operation_id("s1", "812", "event_file", "results/r/list.xlsx", 2,
                                                       due[0]["payload"], Blob{'v', '2'}));
    }

    // Version 2 is stored by now, so base 1 is out of date. The answer then carries the stored
    // record, not the refused one, and neither disk nor table changes.
    auto stale = put("v3", 1);
    EXPECT_TRUE(stale.conflict);
    EXPECT_EQ(stale.file->version, 2);
    EXPECT_EQ(vyx::test::read_text_file(target()), "v2");
    EXPECT_EQ(db->file_record("812", "results", "r/list.xlsx")->sha256, common::sha256_hex("v2"));
    // Counts the entries of the target's folder; a leftover from the refused upload would make it
    // more than 1.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target().parent_path()), {}), 1)
        << "no temporary file stays behind";
}

TEST_F(EventFilesTest, AFileRowWhoseVersionTheStoreNoLongerHoldsIsSuperseded)
{
    ASSERT_FALSE(put("v1", 0).conflict);
    // The stored file changed behind the row (by hand): what the row stood for is gone.
    {
        // Truncating replaces the bytes without touching the table, so the recorded hash no longer
        // fits the file.
        std::ofstream out(target(), std::ios::binary | std::ios::trunc);
        out << "kezzel";
    }
    LocalFirstQueue queue(*db);
    EXPECT_TRUE(queue.pending(20).empty());
    // Reading the queue removed the row; it was not merely left out of the answer.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM cloud_outbox WHERE entity_type = 'event_file'"), 0);
    // The next version's row carries the file as stored.
    ASSERT_FALSE(put("v2", 1).conflict);
    // Base 1 was still right, because the file's own record kept version 1 while the bytes on disk
    // changed.
    const auto due = queue.pending(20);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0]["entity_version"], 2);
    EXPECT_EQ(due[0]["content_base64"], common::base64_encode(std::string_view("v2")));
}

TEST_F(EventFilesTest, TheStoredContentAgainRestoresAVanishedFile)
{
    ASSERT_EQ(put("v1", 0).file->version, 1);
    std::filesystem::remove(target());
    // Base 7 matches no version, yet there is no conflict: content equal to the recorded hash is
    // accepted whatever the base. The bytes are written back, the version stays 1 and no second
    // audit entry appears.
    auto again = put("v1", 7);
    EXPECT_FALSE(again.conflict);
    EXPECT_EQ(again.file->version, 1);
    EXPECT_EQ(vyx::test::read_text_file(target()), "v1");
    EXPECT_EQ(db->audit_entries("812", "files:results").size(), 1u);
}

TEST_F(EventFilesTest, AFirstUploadOnAHigherBaseConflictsWithoutMetadata)
{
    // With no record stored, base 2 cannot match, and there is no stored record to hand back, so
    // the file member is null.
    auto refused = put("v1", 2);
    EXPECT_TRUE(refused.conflict);
    EXPECT_FALSE(refused.file);
    EXPECT_EQ(Json(refused), (Json{{"file", nullptr}, {"conflict", true}}));
    EXPECT_FALSE(std::filesystem::exists(target()));
    // The refusal left nothing behind, so a fresh upload with base 0 still starts at version 1.
    EXPECT_EQ(put("v1", 0).file->version, 1);
}

TEST_F(EventFilesTest, TheManifestForgetsFilesDeletedByHand)
{
    put("a", 0, "r/a.xlsx");
    put("b", 0, "r/b.xlsx");
    db->put_file("812", "event-data", "office/x.json", bytes("{}"), 0, "office-1");
    std::filesystem::remove(target("r/a.xlsx"));

    auto files = db->file_manifest("812");
    // Three files were stored and one was removed from disk. The two left are ordered by area,
    // "event-data" before "results".
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].area, "event-data");
    EXPECT_EQ(files[1].path, "r/b.xlsx");
    // The record is gone as well, which is why base 0 is accepted for this path in the next step.
    EXPECT_FALSE(db->file_record("812", "results", "r/a.xlsx"));
    EXPECT_EQ(put("a", 0, "r/a.xlsx").file->version, 1) << "the path starts again";
}

TEST_F(EventFilesTest, PathsFromOutsideStayInsideTheStore)
{
    // Covers parent steps, an empty component, a single dot, an empty path, backslashes used as
    // separators and a drive-like prefix.
    for (const char* path : {"../x", "r/../../x", "r//x", "./x", "", "a\\..\\b", "c:evil"})
        EXPECT_FALSE(valid_relative_path(path)) << path;
    // The result is the normalised path, with backslashes turned into slashes, so callers have to
    // go on with the result and not with their input.
    EXPECT_EQ(valid_relative_path("r\\list.xlsx"), "r/list.xlsx");
    // 150 characters in all, so a Windows office keeps it under its own folder.
    const std::string part(73, 'a');
    // 73 + 1 + 73 + 3 characters.
    const std::string longest = part + "/" + part + "/aa";
    ASSERT_EQ(longest.size(), 150u);
    EXPECT_TRUE(valid_relative_path(longest));
    EXPECT_FALSE(valid_relative_path(longest + "a"));
    EXPECT_FALSE(valid_relative_path(std::string(201, 'a')));
    // Counted as Windows counts: a character outside the first plane takes two.
    EXPECT_TRUE(valid_relative_path(std::string(148, 'a') + "\xF0\x9F\x90\xB4"));
    // The character is four bytes in UTF-8 but two UTF-16 units: 148 + 2 = 150 still fits, 149 + 2
    // = 151 does not.
    EXPECT_FALSE(valid_relative_path(std::string(149, 'a') + "\xF0\x9F\x90\xB4"));
    for (const char* event : {"81/2", "81 2", "", "81%2F2", "..\\x", "..", "."})
        EXPECT_FALSE(valid_event_id(event)) << event;
    EXPECT_TRUE(valid_event_id("_led-wall"));
    EXPECT_TRUE(valid_event_id(std::string(100, '9')));
    EXPECT_FALSE(valid_event_id(std::string(101, '9')));
    // put_file checks the path, the event and the area itself and throws, so nothing is written
    // for a caller that did not check them first.
    EXPECT_THROW(db->put_file("812", "results", "../../escape", bytes("x"), 0, "t"), std::invalid_argument);
    EXPECT_THROW(db->put_file("..", "results", "x", bytes("x"), 0, "t"), std::invalid_argument);
    EXPECT_THROW(db->put_file("812", "secrets", "x", bytes("x"), 0, "t"), std::invalid_argument);
    // Names travel in JSON, so one that is not UTF-8 is refused too, and a record of one is forgotten.
    EXPECT_FALSE(valid_relative_path("\xff\xfe.txt"));
    EXPECT_TRUE(valid_relative_path("r/\xc3\xa1.txt"));
    EXPECT_THROW(db->put_file("812", "results", "\xff\xfe.txt", bytes("x"), 0, "t"), std::invalid_argument);
    put("a", 0, "r/a.xlsx");
    // Set directly in the table, since put_file refuses such a name and could not create the
    // record.
    db->connection()
        .prepare("UPDATE event_files SET relative_path = ? WHERE relative_path = 'r/a.xlsx'")
        .bind_all(std::string("r/\xff.xlsx"))
        .run();
    EXPECT_TRUE(db->file_manifest("812").empty());
}

TEST_F(StoreTest, OperatorNamesAreUniqueWithoutRegardToCase)
{
    // Blanks at the ends are dropped and inner runs become one, giving "kiss anna".
    db->save_operator_profile("  kiss   anna ", "office-1");
    clock.advance(1min);
    // Finds the existing profile without regard to case: the first spelling and creation time
    // stay, while the update time and the updater change.
    auto profiles = db->save_operator_profile("KISS ANNA", "office-2");
    db->save_operator_profile("Bodnár Éva", "office-1");
    profiles = db->operator_profiles();
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[0].name, "Bodnár Éva");
    EXPECT_EQ(profiles[1].name, "kiss anna");
    EXPECT_EQ(profiles[1].created_at, "2026-05-01T10:00:00.000+00:00");
    EXPECT_EQ(profiles[1].updated_at, "2026-05-01T10:01:00.000+00:00");
    EXPECT_EQ(profiles[1].updated_by, "office-2");

    // The name is cleaned the same way before the lookup. The call answers the profiles that
    // remain, and an unknown name is no error.
    EXPECT_EQ(db->delete_operator_profile(" Kiss  Anna").size(), 1u);
    EXPECT_EQ(db->delete_operator_profile("senki").size(), 1u);
    try {
        db->save_operator_profile(" \t ", "office-1");
        ADD_FAILURE();
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "A kezelo neve hianyzik.");
    }
    EXPECT_TRUE(outbox().empty()) << "operators are not replicated";
}

TEST_F(StoreTest, AWipeRemovesTheEventAndKeepsTheVenueWideData)
{
    db->sync_payments("812",
                      Json::array({{{"row_key", "r1"}, {"payload", {{"paid", false}}}, {"base_version", 0}}}),
                      "office-1");
    db->reserve_payment_items("812", "res", Json::array({"i1"}), "web");
    db->put_file("812", "results", "a.xlsx", Blob{1, 2, 3}, 0, "tower-1");
    db->put_live("812", Json{{"competition_id", "c1"}}, "tower-1");
    // The same row key under another event, to show that the wipe goes by event and not by key.
    db->sync_payments("900",
                      Json::array({{{"row_key", "r1"}, {"payload", Json::object()}, {"base_version", 0}}}),
                      "office-1");
    db->save_operator_profile("Kiss Anna", "office-1");

    // The blanks around the id are trimmed, so event "812" is the one wiped.
    auto result = db->factory_reset_event(" 812 ", "server-1");
    EXPECT_EQ(Json(result), (Json{{"event_id", "812"},
                                  {"cleared",
                                   {{"payment_rows", 1},
                                    {"applied_extra_operations", 0},
                                    {"accounting_settlements", 0},
                                    {"payment_item_claims", 1},
                                    {"live_state", 1},
                                    {"event_files", 1}}},
                                  {"file_storage_removed", true},
                                  {"file_storage_error", ""}}));
    EXPECT_FALSE(std::filesystem::exists(dir / "server" / "files" / "812"));
    EXPECT_EQ(db->payment_rows("900").size(), 1u);
    EXPECT_EQ(db->operator_profiles().size(), 1u);
    // Compared as raw text, so the order of the counts matters and not just their values.
    EXPECT_EQ(
        column("SELECT payload AS value FROM audit_log WHERE item_key = '__factory_reset__'"),
        std::vector<std::string>{"{\"payment_rows\":1,\"applied_extra_operations\":0,"
                                 "\"accounting_settlements\":0,\"payment_item_claims\":1,\"live_state\":1,"
                                 "\"event_files\":1}"});
    // The outbox rows of the earlier writes are gone with the event; the reset itself is what is
    // left to push.
    EXPECT_EQ(column("SELECT entity_type AS value FROM cloud_outbox WHERE event_id = '812'"),
              std::vector<std::string>{"event_reset"});

    // An event that never had files has no folder: nothing to remove is no failure.
    auto empty = db->factory_reset_event("777", "server-1");
    EXPECT_TRUE(empty.file_storage_removed);
    EXPECT_EQ(empty.file_storage_error, "");
    // A plain file where the event's folder would be goes as well.
    std::filesystem::create_directories(dir / "server" / "files");
    // The temporary stream closes at the end of the statement, so the file exists before the reset
    // runs.
    std::ofstream(dir / "server" / "files" / "778") << "x";
    auto stray = db->factory_reset_event("778", "server-1");
    EXPECT_TRUE(stray.file_storage_removed);
    EXPECT_EQ(stray.file_storage_error, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "server" / "files" / "778"));
    for (const auto& [table, n] : empty.cleared)
        EXPECT_EQ(n, 0) << table;

    for (const std::string& bad :
         std::vector<std::string>{"81/2", "", "../812", "..", std::string(101, '1')}) {
        try {
            db->factory_reset_event(bad, "server-1");
            ADD_FAILURE() << bad;
        } catch (const UserError& error) {
            EXPECT_STREQ(error.what(), "Ervenytelen versenyazonosito.");
        }
    }
}

} // namespace
} // namespace vyx::net::venue::test
