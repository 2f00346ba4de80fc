/*
 * Checks how stored settlement records decide which items are assigned or paid, how item notes are
 * saved into the settlements document, and how payment rows and checkout items become transfer
 * targets and decorated entries. The record and row tests work on values in memory. The note tests
 * share a fixture with a temporary folder and look at both the raw bytes and the parsed JSON,
 * because what must survive on disk matters as much as what is added.
 */
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "common/errors.h"
#include "common/files.h"
#include "payment_test_rows.h"
#include "payments/checkout_settlements.h"

namespace vyx::payments
{
namespace
{

using common::Json;
using test::charge;

// Binary mode keeps the bytes exactly as stored, so a comparison also notices changed line
// endings. A file that cannot be opened gives an empty string rather than an error.
std::string file_text(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const std::filesystem::path& file, const std::string& text)
{
    // An output stream does not create missing folders, and the settlements file sits in a
    // subfolder of the temporary one.
    std::filesystem::create_directories(file.parent_path());
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // caller reads it.
    std::ofstream(file, std::ios::binary) << text;
}

TEST(CheckoutSettlements, OnlyActiveSettlementsAssignAndPay)
{
    struct Case
    {
        const char* name;
        Json settlement;
        bool active;
        bool paid;
    };
    // The flags are read by truthiness, not by type: 1 counts as paid, while 0, an empty string
    // and null leave a reversal or release unset. A date text in payment_reversed is enough to
    // make the settlement inactive.
    const Case cases[] = {
        {"paid", {{"paid", true}}, true, true},
        {"assigned, not paid", {{"paid", false}}, true, false},
        {"released", {{"paid", true}, {"assignment_released", true}}, false, false},
        {"reversed", {{"paid", true}, {"payment_reversed", "2026-05-01T10:00:00"}}, false, false},
        {"false, zero and empty are not set",
         {{"paid", 1}, {"payment_reversed", 0}, {"assignment_released", ""}},
         true,
         true},
        {"null reads as missing", {{"paid", true}, {"payment_reversed", nullptr}}, true, true},
        {"not a record", Json::array({1, 2}), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(settlement_is_active(c.settlement), c.active);
        // With the second argument true a settlement must be paid as well as active, which is why
        // the assigned but unpaid case gives true above and false here.
        EXPECT_EQ(settlement_is_active(c.settlement, true), c.paid);
    }
}

TEST(CheckoutSettlements, PaidItemsAndTheirDatesFollowTheLaterSettlement)
{
    // Item b is in two paid settlements and takes its date from the second, where paid_at supplies
    // it; a has only saved_at to go by. The reversed c and the unpaid d drop out, e stays paid
    // with an empty date, and the bare string is skipped without an error.
    const std::vector<Json> settlements = {
        {{"paid", true}, {"item_ids", {"a", "b"}}, {"saved_at", "2026-05-01T10:00:00"}},
        {{"paid", true}, {"item_ids", {"b"}}, {"paid_at", "2026-05-02T09:00:00"}},
        {{"paid", true}, {"payment_reversed", true}, {"item_ids", {"c"}}, {"saved_at", "x"}},
        {{"paid", false}, {"item_ids", {"d"}}},
        {{"paid", true}, {"item_ids", {"e"}}},
        "garbage",
    };
    EXPECT_EQ(paid_item_ids(settlements), (std::set<std::string>{"a", "b", "e"}));
    EXPECT_EQ(paid_item_dates(settlements),
              (std::map<std::string, std::string>{
                  {"a", "2026-05-01T10:00:00"}, {"b", "2026-05-02T09:00:00"}, {"e", ""}}));
}

class ItemNotes : public testing::Test
{
protected:
    vyx::test::TempDir folder;
    // Initialised from folder, so it has to be declared after it.
    std::filesystem::path file = folder / "payments/settlements.json";
    const std::map<std::string, std::string> transfers = {{"101|H1|box", "101|"}};
};

TEST_F(ItemNotes, AMissingFileGetsTheDefaults)
{
    save_item_note(file, "101|H1|box", "  a másik lóé  ", transfers);
    const Json saved = common::read_json_or_empty(file);
    EXPECT_EQ(saved, (Json{{"version", 1},
                           {"settlements", Json::array()},
                           {"item_transfers", {{"101|H1|box", "101|"}}},
                           {"item_notes", {{"101|H1|box", "a másik lóé"}}}}));
    EXPECT_NE(file_text(file).find("a másik lóé"), std::string::npos) << "non-ASCII kept";
}

TEST_F(ItemNotes, EveryOtherKeyIsWrittenBackAsRead)
{
    // The input has no version and no item_transfers; saving has to add both while leaving unknown
    // keys alone, at the top level and inside a settlement.
    write_text(file, R"({"settlements": [{"id": "s1", "paid": true, "future_field": {"x": 1}}],
                         "desk_layout": [3, 1], "item_notes": {"keep": "régi", "101|H1|box": "törlendő"}})");
    save_item_note(file, "101|H1|box", "   ", transfers);
    const Json saved = common::read_json_or_empty(file);
    EXPECT_EQ(saved["desk_layout"], Json::array({3, 1}));
    EXPECT_EQ(saved["settlements"][0]["future_field"], (Json{{"x", 1}}));
    EXPECT_EQ(saved["item_notes"], (Json{{"keep", "régi"}})) << "a blank note removes its key";
    EXPECT_EQ(saved["version"], 1);
    EXPECT_EQ(saved["item_transfers"], (Json{{"101|H1|box", "101|"}}));
}

TEST_F(ItemNotes, AnUnreadableFileIsNeverReplaced)
{
    // One text is cut off in the middle, the other is valid JSON whose root is an array. Both
    // count as unreadable.
    for (const std::string& garbage :
         {std::string("{\"settlements\": [{\"id\": \"s1\""), std::string("[1, 2]")}) {
        SCOPED_TRACE(garbage);
        write_text(file, garbage);
        EXPECT_THROW(save_item_note(file, "101|H1|box", "megjegyzés", transfers), UserError);
        EXPECT_EQ(file_text(file), garbage);
        // Reading does not throw as saving does: it reports the state through the flag, so callers
        // must check it before taking the empty settlements list at face value.
        const SettlementState state = read_settlement_state(file, transfers);
        EXPECT_TRUE(state.unreadable);
        EXPECT_EQ(state.document["settlements"], Json::array()) << "read as the defaults";
    }
}

TEST(CheckoutSettlements, TransferTargetsPerRiderAndHorse)
{
    std::vector<PaymentRow> rows = {PaymentRow(charge("101", "Kovács Anna", "H1", "Villám")),
                                    PaymentRow(charge("101", "KOVÁCS ANNA", "H2", "Szellő")),
                                    PaymentRow(charge("202", "Kovács Anna", "H3", "Csillag")),
                                    PaymentRow(charge("303", "Tóth Gergely", "", ""))};
    // The number in each target is the index of the row it came from. Riders are told apart by
    // licence, so 101 appears once despite the capitals, while the same name under 202 is
    // separate. The excluded key 101|H2 removes only that horse, and the row without a horse
    // yields just its rider.
    EXPECT_EQ(payment_transfer_targets(rows, {"101|H2"}),
              (std::vector<TransferTarget>{{"Kovács Anna [101]", 0, "rider"},
                                           {"Ló: Villám — Kovács Anna [H1]", 0, "horse"},
                                           {"Kovács Anna [202]", 2, "rider"},
                                           {"Ló: Csillag — Kovács Anna [H3]", 2, "horse"},
                                           {"Tóth Gergely [303]", 3, "rider"}}));
}

TEST(CheckoutSettlements, TheRiderOnlyRowIsFoundOrMadeOnce)
{
    std::vector<PaymentRow> rows = {PaymentRow(charge("101", "Kovács Anna", "H1", "Villám")),
                                    PaymentRow(charge("303", "Tóth Gergely", "", ""))};
    rows[0].payer = "Kovács Kft.";
    EXPECT_EQ(rider_extra_target(rows, 1), 1u) << "a row without a horse is its own";
    // No rider-only row exists for licence 101, so one is appended at index 2, taking over the
    // payer set above. Appending can reallocate the vector, so references to rows taken before the
    // call would dangle.
    const std::size_t made = rider_extra_target(rows, 0);
    ASSERT_EQ(made, 2u);
    EXPECT_EQ(rows[made].license_no, "101");
    EXPECT_EQ(rows[made].payer, "Kovács Kft.");
    EXPECT_TRUE(rows[made].local_only);
    EXPECT_EQ(rows[made].payment_key, std::optional<std::string>("101|"));
    EXPECT_EQ(rider_extra_target(rows, 0), 2u);
    EXPECT_EQ(rows.size(), 3u);
}

TEST(CheckoutSettlements, ExtraItemsCarryTheirAuditTooltip)
{
    billing::PaymentItem moved;
    moved.id = "101|H1|extra|Széna";
    moved.kind = "extra";
    moved.label = "Széna";
    moved.source_key = "202|H3";
    moved.original_source_key = "101|H1";
    billing::PaymentItem box;
    box.id = "101|H1|box";
    box.kind = "box";
    std::map<std::string, StateJson> audit;
    // Filed under the original source key with the label in capitals. The tooltip is still found,
    // so the lookup goes by where the item started, not by its present source 202|H3, and ignores
    // case.
    audit[extra_audit_key("101|H1", "SZÉNA")] =
        StateJson{{"operator", "Pál"}, {"timestamp", "2026-05-01T10:05:00"}};
    const auto items = decorate_checkout_items({moved, box}, Json{{"101|H1|box", " jegyzet "}}, true, audit);
    EXPECT_EQ(items[0].extra_audit_tooltip, "Felvitte: Pál\nIdőpont: 2026. 05. 01. 10:05");
    EXPECT_FALSE(items[0].box_fee_switchable);
    EXPECT_EQ(items[1].item_note, "jegyzet");
    EXPECT_TRUE(items[1].box_fee_switchable);
    // A null pointer means there is no record at all and gives one fixed sentence; an existing
    // record with missing parts gets a placeholder for each part.
    EXPECT_EQ(extra_audit_tooltip(nullptr), "A felvitel kezelője és időpontja nem áll rendelkezésre.");
    const StateJson bare = StateJson::object();
    EXPECT_EQ(extra_audit_tooltip(&bare), "Felvitte: Ismeretlen kezelő\nIdőpont: ismeretlen");
}

} // namespace
} // namespace vyx::payments
