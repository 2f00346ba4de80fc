/*
 * Runs a settlement store against a JSON file that another writer may have changed since it was
 * loaded, and looks at what both hold after a write. The parameterized suite takes each table row
 * through one sequence: load, edit, replace the file, write, check. The single tests after it
 * cover the tidying done at load, a file that can't be parsed, a write that fails and is repeated,
 * and the text layout of the output. Each test has its own temporary folder, so no state passes
 * between them.
 */
#include "gui/settlement/settlement_store.h"

#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "common/clock.h"
#include "common/errors.h"

namespace vyx::gui::settlement
{
namespace
{

using common::Json;
using vyx::test::read_text_file;
using vyx::test::TempDir;
using vyx::test::write_text_file;

// Keeps the order and any duplicates of the list, so comparing the result also pins where each
// record stands and that none is there twice.
std::vector<std::string> ids(const Json& list)
{
    std::vector<std::string> result;
    for (const Json& record : list)
        result.push_back(SettlementStore::record_id(record));
    return result;
}

// The explicit Json(...) selects the overload above; passing the vector on as it is would call
// this function again without end.
std::vector<std::string> ids(const std::vector<Json>& list)
{
    return ids(Json(list));
}

// One write of the desk: the file as it was loaded, what the desk changed, what another writer left on
// disk meanwhile, and what the file and the desk hold afterwards.
struct WriteCase
{
    // Doubles as the gtest case name, so it must be unique in the table and hold no spaces or
    // punctuation.
    const char* name;
    const char* loaded; // nullptr: no file at load
    // Runs after the load and before `meanwhile` reaches the disk, so it sees just what the desk
    // loaded.
    std::function<void(SettlementStore&)> edit;
    const char* meanwhile; // nullptr: the disk as loaded
    // Gets the store as well, because write() can add records and notes from the disk to the
    // desk's own members.
    std::function<void(const Json& file, const SettlementStore& store)> check;
};

// gtest finds this by argument-dependent lookup and prints the name in failures instead of the raw
// bytes of the struct.
void PrintTo(const WriteCase& sample, std::ostream* out)
{
    *out << sample.name;
}

class SettlementStoreWrite : public testing::TestWithParam<WriteCase>
{};

TEST_P(SettlementStoreWrite, MergesWithTheDisk)
{
    const WriteCase& sample = GetParam();
    TempDir folder;
    // When `loaded` is null nothing has made these folders yet, so write() has to create them
    // along with the file.
    const std::filesystem::path file = folder / "555/payments/settlements.json";
    if (sample.loaded)
        write_text_file(file, sample.loaded);
    SettlementStore store(file);
    // load() returns the records, which the caller must assign, but fills item_transfers and
    // item_notes in the store by itself.
    store.settlements = store.load();
    sample.edit(store);
    // Has to come after the edit and before write(): the merge is only tested if the disk differs
    // from what the desk loaded.
    if (sample.meanwhile)
        write_text_file(file, sample.meanwhile);
    store.write();
    const Json written = Json::parse(read_text_file(file));
    EXPECT_EQ(written.value("version", 0), 1);
    sample.check(written, store);
}

const WriteCase WRITE_CASES[] = {
    {"ADeletedIdIsNotWrittenBack", R"({"settlements": [{"id": "a"}, {"id": "b"}]})",
     [](SettlementStore& store) {
         store.settlements.pop_back();
         // Taking "b" off the list isn't enough. The file still has it, and a disk record the desk
         // lacks is otherwise taken for another writer's and added.
         store.deleted_ids.insert("b");
     },
     nullptr,
     [](const Json& file, const SettlementStore&) {
         EXPECT_EQ(ids(file["settlements"]), (std::vector<std::string>{"a"}));
     }},
    {"AQuickSettlementSavedMeanwhileComesLast", R"({"settlements": [{"id": "a"}]})",
     [](SettlementStore& store) {
         store.settlements.push_back(Json{{"id", "mine"}, {"paid", true}});
     },
     R"({"settlements": [{"id": "a"}, {"id": "quick", "paid": true, "billing_name": "Helyszíni fizetés"}]})",
     [](const Json& file, const SettlementStore& store) {
         // The desk's records come first in their own order, then those found only on disk: a,
         // mine, then quick.
         EXPECT_EQ(ids(file["settlements"]), (std::vector<std::string>{"a", "mine", "quick"}));
         EXPECT_EQ(ids(store.settlements), (std::vector<std::string>{"a", "mine", "quick"}))
             << "the desk's own list takes it too";
     }},
    {"TheDesksRecordWinsWhole", R"({"settlements": [{"id": 7, "note": "régi"}]})",
     [](SettlementStore& store) {
         store.settlements[0] = Json{{"id", 7}, {"note", "új"}};
     },
     R"({"settlements": [{"id": "7", "note": "régi", "tower_status": "confirmed"}]})",
     [](const Json& file, const SettlementStore&) {
         ASSERT_EQ(file["settlements"].size(), 1u) << "numeric and text ids are one id";
         // Records are not merged field by field: the desk's version replaces the disk's, so the
         // tower_status added meanwhile is gone.
         EXPECT_EQ(file["settlements"][0], (Json{{"id", 7}, {"note", "új"}}));
     }},
    {"ADiskRecordWithoutIdIsDropped", R"({"settlements": []})", [](SettlementStore&) {},
     R"({"settlements": [{"billing_name": "Névtelen"}, {"id": ""}, {"id": "b"}]})",
     [](const Json& file, const SettlementStore&) {
         // Without an id a disk record can't be matched with the desk's, so of the three just "b"
         // is taken over.
         EXPECT_EQ(ids(file["settlements"]), (std::vector<std::string>{"b"}));
     }},
    {"AMissingFileIsCreated", nullptr,
     [](SettlementStore& store) {
         store.settlements.push_back(Json{{"id", "a"}});
     },
     nullptr,
     [](const Json& file, const SettlementStore&) {
         EXPECT_EQ(ids(file["settlements"]), (std::vector<std::string>{"a"}));
         // Empty maps are still written, as {} and not as null or a missing key.
         EXPECT_EQ(file["item_transfers"], Json::object());
         EXPECT_EQ(file["item_notes"], Json::object());
     }},
    {"ACheckoutNoteAndAnUnknownKeyAreKept",
     R"({"version": 1, "settlements": [], "item_notes": {"x": "régi"}, "item_transfers": {}})",
     [](SettlementStore& store) {
         store.item_notes["x"] = "saját";
         store.item_transfers["t"] = "row-2";
     },
     R"({"version": 1, "settlements": [], "item_notes": {"x": "régi", "checkout": "pénztári"},
         "item_transfers": {"other": "row-9"}, "cash_audit": {"by": "pénztár"}})",
     [](const Json& file, const SettlementStore& store) {
         // For "x" both sides have a value and the desk's wins; "checkout" appeared after the
         // load, so it is added.
         EXPECT_EQ(file["item_notes"], (Json{{"x", "saját"}, {"checkout", "pénztári"}}));
         EXPECT_EQ(file["item_transfers"], (Json{{"t", "row-2"}, {"other", "row-9"}}));
         EXPECT_EQ(file["cash_audit"], (Json{{"by", "pénztár"}}));
         EXPECT_EQ(store.item_notes.at("checkout"), "pénztári");
     }},
    {"ANoteRemovedHereIsNotRevived",
     R"({"settlements": [], "item_notes": {"gone": "régi", "kept": "marad"}})",
     [](SettlementStore& store) { store.item_notes.erase("gone"); }, nullptr,
     [](const Json& file, const SettlementStore&) {
         // "gone" is on disk here just as "checkout" was above. The difference is that the desk
         // had loaded it, so its absence now counts as a removal.
         EXPECT_EQ(file["item_notes"], (Json{{"kept", "marad"}}));
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, SettlementStoreWrite, testing::ValuesIn(WRITE_CASES),
                         [](const testing::TestParamInfo<WriteCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(SettlementStore, LoadDropsEmptyTargetsAndBlankNotesAndMarksUnpaid)
{
    TempDir folder;
    const std::filesystem::path file = folder / "settlements.json";
    write_text_file(file, R"({"settlements": [{"id": "a"}, {"id": "b", "paid": true}, 5],
        "item_transfers": {"i1": "", "i2": "row-2", "i3": 12},
        "item_notes": {"i1": "   ", "i2": "  megjegyzés  "}})");
    SettlementStore store(file);
    const std::vector<Json> records = store.load();
    // The bare 5 is not an object and is left out without failing the load.
    ASSERT_EQ(ids(records), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(records[0]["paid"], false);
    EXPECT_EQ(records[1]["paid"], true);
    // i1 goes because its target is empty, and the number 12 becomes the text "12".
    EXPECT_EQ(store.item_transfers, (SettlementStore::Map{{"i2", "row-2"}, {"i3", "12"}}));
    EXPECT_EQ(store.item_notes, (SettlementStore::Map{{"i2", "megjegyzés"}}));
}

TEST(SettlementStore, AGarbageFileIsSetAsideAtTheNextWrite)
{
    // The set-aside name contains a local time, so the zone is pinned; tzset() makes the C library
    // read TZ again.
    vyx::test::ScopedEnv zone("TZ", "UTC");
    tzset();
    TempDir folder;
    const std::filesystem::path file = folder / "settlements.json";
    write_text_file(file, "{\"settlements\": [");
    common::FakeClock clock;
    SettlementStore store(file, &clock);
    // Set before load() so that a failed load can be seen to leave it alone.
    store.item_notes["kept"] = "a memóriából";
    EXPECT_TRUE(store.load().empty());
    EXPECT_EQ(store.item_notes.at("kept"), "a memóriából") << "a failed load leaves the maps";
    store.settlements.push_back(Json{{"id", "a"}});
    store.write();
    EXPECT_EQ(read_text_file(folder / "settlements.json.unreadable-20260501-100000"), "{\"settlements\": [");
    EXPECT_EQ(ids(Json::parse(read_text_file(file))["settlements"]), (std::vector<std::string>{"a"}));
}

TEST(SettlementStore, AFailedWriteRaisesAndKeepsTheChangeForTheNextWrite)
{
    TempDir folder;
    // A plain file where the event's payments folder belongs: the folder cannot be made.
    write_text_file(folder / "payments", "nem mappa");
    const std::filesystem::path file = folder / "payments/settlements.json";
    SettlementStore store(file);
    store.settlements = store.load();
    store.settlements.push_back(Json{{"id", "new"}});
    try {
        store.write();
        FAIL() << "the write should fail";
    } catch (const UserError& error) {
        // rfind with position 0 is a prefix test; the reason after the colon is left open.
        EXPECT_EQ(std::string(error.what()).rfind("Az elszámolások mentése nem sikerült: ", 0), 0u)
            << error.what();
    }
    EXPECT_EQ(ids(store.settlements), (std::vector<std::string>{"new"}));
    // With the obstacle gone the same store writes again, without a new edit or load.
    std::filesystem::remove(folder / "payments");
    store.write();
    EXPECT_EQ(ids(Json::parse(read_text_file(file))["settlements"]), (std::vector<std::string>{"new"}));
}

TEST(SettlementStore, TheFileIsIndentedByTwoWithItsKeysInOrder)
{
    TempDir folder;
    const std::filesystem::path file = folder / "settlements.json";
    SettlementStore store(file);
    store.settlements.push_back(Json{{"id", "a"}, {"billing_name", "Kovács Éva"}});
    store.write();
    const std::string text = read_text_file(file);
    EXPECT_EQ(text.rfind("{\n  \"version\": 1,\n  \"settlements\": [\n", 0), 0u) << text;
    EXPECT_NE(text.find("Kovács Éva"), std::string::npos) << "non-ASCII is written as it is";
    EXPECT_LT(text.find("\"item_transfers\""), text.find("\"item_notes\""));
}

} // namespace
} // namespace vyx::gui::settlement
