/*
 * Checks how payment items are turned into a settlement record and how that record is added to a
 * shared JSON file. The record tests work in memory on the sums, names and key order. The file
 * tests put a known text on disk, append a record and read the file back, because other programs
 * may have changed it in the meantime. An append either adds to what is there, reports an item as
 * already assigned, or throws and leaves the text as it was.
 */
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "common/errors.h"
#include "payments/quick_settlement.h"

namespace vyx::payments
{
namespace
{

namespace fs = std::filesystem;

// The sign of the amount tells who owes whom: negative is owed to the organizer, positive, such as
// a prize, to the competitor.
billing::PaymentItem item(std::string id, std::string kind, double amount, std::string rider = "Kovács Anna")
{
    billing::PaymentItem entry;
    entry.id = std::move(id);
    entry.kind = std::move(kind);
    entry.amount = amount;
    entry.rider = std::move(rider);
    return entry;
}

// Filled by position, with the note padded by blanks on purpose so that the record has to trim it.
QuickSettlementInput input(std::string method)
{
    return {"0123456789abcdef0123456789abcdef",
            std::move(method),
            " kp a pultnál ",
            "2026-05-01T14:32",
            "Anna",
            "IRODA-1"};
}

std::string text_of(const fs::path& file)
{
    // Binary mode here and in write keeps line ends untouched, which the byte-for-byte comparison
    // depends on.
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// The claims are 10000 + 2000 = 12000 against 4000. The smaller one is set off, so the competitor
// pays 12000 - 4000 = 8000 and the organizer nothing.
TEST(QuickSettlementRecord, CashCompensationOffsetsThePrizes)
{
    const std::vector<billing::PaymentItem> items = {item("a|box", "box", -10000),
                                                     item("a|prize", "prize", 4000),
                                                     item("b|box", "box", -2000, " Szabó Péter ")};
    const auto cash = quick_settlement_record(items, input("Készpénz"));
    // The rider with two items is named once, and blanks around the other name are trimmed.
    EXPECT_EQ(cash["billing_name"], "Kovács Anna, Szabó Péter");
    EXPECT_EQ(cash["organizer_claim"], 12000.0);
    EXPECT_EQ(cash["competitor_claim"], 4000.0);
    EXPECT_EQ(cash["setoff_amount"], 4000.0);
    EXPECT_EQ(cash["competitor_pays"], 8000.0);
    EXPECT_EQ(cash["organizer_pays"], 0.0);
    EXPECT_EQ(cash["cash_compensation"], true);
    EXPECT_EQ(cash["paid"], true);
    EXPECT_EQ(cash["note"], "kp a pultnál");
    EXPECT_EQ(cash["item_ids"], nlohmann::ordered_json({"a|box", "a|prize", "b|box"}));
    // The ordered JSON type keeps the keys as inserted, so the first and last key can be checked.
    EXPECT_EQ(cash.begin().key(), "id");
    EXPECT_EQ(std::prev(cash.end()).key(), "machine");

    EXPECT_EQ(quick_settlement_record(items, input("Átutalás"))["cash_compensation"], false);
    // The other direction: 1000 is set off against 4000 and the organizer pays the remaining 3000.
    const auto prizes_above = quick_settlement_record(
        {item("a|box", "box", -1000), item("a|prize", "prize", 4000)}, input("Készpénz"));
    EXPECT_EQ(prizes_above["competitor_pays"], 0.0);
    EXPECT_EQ(prizes_above["organizer_pays"], 3000.0);
    EXPECT_EQ(quick_settlement_record({item("x", "box", -1, "  ")}, input("Készpénz"))["billing_name"],
              "Helyszíni fizetés");
}

// A settlement holds its items even while unpaid. A release frees them although the paid flag
// stays, and so does a reversal, stored as a date rather than a flag. An entry that is no object
// is skipped.
TEST(QuickSettlementRecord, OnlyReleasedOrReversedSettlementsFreeTheirItems)
{
    const std::vector<common::Json> settlements = {
        {{"item_ids", {"draft"}}},
        {{"item_ids", {"paid"}}, {"paid", true}},
        {{"item_ids", {"released"}}, {"paid", true}, {"assignment_released", true}},
        {{"item_ids", {"reversed"}}, {"payment_reversed", "2026-05-01"}},
        "not a record",
    };
    EXPECT_EQ(assigned_item_ids(settlements), (std::set<std::string>{"draft", "paid"}));
}

class QuickSettlementFile : public vyx::test::TempDataDirTest
{
protected:
    fs::path file() { return root().path() / "payments" / "settlements.json"; }
    nlohmann::ordered_json record(const char* id)
    {
        return quick_settlement_record({item(id, "box", -10000)}, input("Készpénz"));
    }
};

TEST_F(QuickSettlementFile, AppendsAndKeepsWhatOthersWroteMeanwhile)
{
    // Stands for a file another desk has already written, with keys the append does not handle
    // itself; they have to survive the rewrite.
    write(file(), R"({"version": 1, "settlements": [{"id": "other", "item_ids": ["b|box"], "paid": true}],)"
                  R"( "item_notes": {"a|box": "két bála"}, "custom": 7})");
    // The last argument maps item ids to transfer targets and ends up under item_transfers, a key
    // the file did not have before.
    ASSERT_EQ(append_quick_settlement(file(), record("a|box"), {{"a|box", "102|"}}),
              QuickSettlementWrite::appended);
    const auto written = common::Json::parse(text_of(file()));
    ASSERT_EQ(written["settlements"].size(), 2u);
    EXPECT_EQ(written["settlements"][0]["id"], "other");
    EXPECT_EQ(written["settlements"][1]["item_ids"][0], "a|box");
    EXPECT_EQ(written["item_notes"]["a|box"], "két bála");
    EXPECT_EQ(written["custom"], 7);
    EXPECT_EQ(written["item_transfers"], common::Json({{"a|box", "102|"}}));

    ASSERT_EQ(append_quick_settlement(root().path() / "fresh" / "settlements.json", record("a|box"), {}),
              QuickSettlementWrite::appended)
        << "a missing file and folder are made";
}

TEST_F(QuickSettlementFile, NothingIsWrittenOverAnAssignedItemOrAnUnreadableFile)
{
    // An item taken by another settlement is an ordinary outcome and comes back as a return value.
    // Text that does not parse, or parses to something other than an object, is refused with an
    // exception.
    const struct
    {
        const char* name;
        std::string text;
        bool throws;
    } cases[] = {
        {"assigned meanwhile", R"({"settlements": [{"id": "desk-2", "item_ids": ["a|box"]}]})", false},
        {"garbage", "{\"settlements\": [ nem json", true},
        {"not an object", "[1, 2]", true},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        write(file(), entry.text);
        if (entry.throws) {
            // Caught by hand because the message shown to the user is checked too; without an
            // exception the failure line is reached.
            try {
                append_quick_settlement(file(), record("a|box"), {});
                ADD_FAILURE() << "no refusal";
            } catch (const UserError& error) {
                EXPECT_STREQ(error.what(), "az elszámolások fájlja nem olvasható.");
            }
        } else {
            EXPECT_EQ(append_quick_settlement(file(), record("a|box"), {}),
                      QuickSettlementWrite::already_assigned);
        }
        EXPECT_EQ(text_of(file()), entry.text) << "byte-identical";
    }
}

TEST_F(QuickSettlementFile, AFolderThatCannotBeMadeRefuses)
{
    // A file where the payments folder should be: no write can succeed, whoever runs the test.
    write(root().path() / "blocked", "");
    EXPECT_THROW(append_quick_settlement(root().path() / "blocked" / "settlements.json", record("a|box"), {}),
                 UserError);
    EXPECT_EQ(text_of(root().path() / "blocked"), "");
}

} // namespace
} // namespace vyx::payments
