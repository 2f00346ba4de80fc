/*
 * Checks how single payment items are moved from the row they were charged on to another row. A
 * move is kept in the item_transfers map of the home row, under the item's id;
 * collect_item_transfers gathers these maps, and build_payment_items uses the result to place the
 * items under their targets. The fixture fills only the first row and leaves the other two as
 * targets.
 */
#include "payments/item_transfers.h"

#include <gtest/gtest.h>

#include "payment_test_rows.h"

namespace vyx::payments
{
namespace
{

using test::charge;

class ItemTransfers : public testing::Test
{
protected:
    void SetUp() override
    {
        rows = keyed_rows({charge("1", "Anna", "H1", "Szellő", 10000.0, {{"2025.05.02 nevezés", 5000.0}},
                                  {{"1.) 100 cm", 4000.0}}),
                           charge("2", "Béla", "H2", "Bogár"), charge("3", "Cili", "H3", "Csillag")});
        rows[0].extras.set("Széna", 1500.0);
        rows[0].prizes.set("Díj (1. hely)", 20000.0);
        // A fixed fee gives the build a facility item to move without any fee settings.
        options.facility_fee = [](const PaymentRow&) { return std::optional<double>(2000.0); };
    }

    bool move(const std::string& id, const std::string& target)
    {
        return record_item_transfer(rows, options, id, target);
    }

    std::vector<PaymentRow> rows;
    ItemOptions options;
    // An id is the home row's key, "1|H1", followed by the kind and the label. It stays the same
    // after a move, so it leads back to the home row.
    const std::string extra = "1|H1|extra|Széna";
};

TEST_F(ItemTransfers, MovesAreRecordedOnTheHomeRow)
{
    struct Step
    {
        const char* what;
        std::string target;
        bool changed;
        std::optional<std::string> recorded; // on the home row
    };
    // The steps share the same rows, and each starts from what the one before left, so their order
    // matters. An unknown target is refused and keeps the recorded one; the home key or an empty
    // target removes the record.
    const std::vector<Step> steps = {
        {"to B", "2|H2", true, "2|H2"},
        {"to B again", "2|H2", false, "2|H2"},
        {"then to C", "3|H3", true, "3|H3"},
        {"to a row that does not exist", "9|H9", false, "3|H3"},
        {"home by its own key", "1|H1", true, std::nullopt},
        {"home again with an empty target", "", false, std::nullopt},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(move(extra, step.target), step.changed);
        // find gives a null pointer when nothing is recorded, which the next line turns into
        // nullopt for the comparison.
        const std::string* recorded = rows[0].item_transfers.find(extra);
        EXPECT_EQ(recorded ? std::optional<std::string>(*recorded) : std::nullopt, step.recorded);
        EXPECT_TRUE(rows[1].item_transfers.empty());
        EXPECT_TRUE(rows[2].item_transfers.empty());
    }
    EXPECT_TRUE(rows[0].payment_modified);
    EXPECT_FALSE(move("1|H1|extra|Nincs ilyen", "2|H2"));
}

TEST_F(ItemTransfers, MovedItemsStandUnderTheTargetWithTheirIdKept)
{
    ASSERT_TRUE(move(extra, "2|H2"));
    ASSERT_TRUE(move("1|H1|box|box", "3|H3"));
    const auto items = build_payment_items(rows, options, collect_item_transfers(rows));
    std::map<std::string, billing::PaymentItem> by_id;
    for (const auto& item : items)
        by_id[item.id] = item;
    // Needed before the lookups below, as operator[] would insert an empty item for a missing id.
    ASSERT_TRUE(by_id.contains(extra));
    EXPECT_EQ(by_id[extra].source_key, "2|H2");
    EXPECT_EQ(by_id[extra].rider, "Béla");
    EXPECT_EQ(by_id[extra].original_source_key, "1|H1");
    EXPECT_TRUE(by_id[extra].transferred);
    EXPECT_EQ(by_id["1|H1|box|box"].source_key, "3|H3");
    EXPECT_EQ(by_id["1|H1|facility|facility"].source_key, "1|H1");

    // Moving the already moved item (given as it stands) onward still records on its home row.
    ASSERT_TRUE(record_item_transfer(rows, options, extra, "3|H3", by_id[extra]));
    // The item passed in already stands under "2|H2", yet the new target replaces the old one in
    // the first row.
    EXPECT_EQ(*rows[0].item_transfers.find(extra), "3|H3");
}

TEST_F(ItemTransfers, TheSettlementsFileHandsOverOnlyExtraPrizeAndFacilityItems)
{
    // Only the extra, prize and facility entries are taken over. The box, start and entry lines
    // are passed over, and so is the extra of "7|H7", for which there is no row.
    const std::map<std::string, std::string> file = {
        {"1|H1|box|box", "2|H2"},
        {"1|H1|start|1.) 100 cm", "2|H2"},
        {"1|H1|entry|2025.05.02 nevezés", "2|H2"},
        {extra, "3|H3"},
        {"1|H1|prize|Díj (1. hely)", "3|H3"},
        {"1|H1|facility|facility", "2|H2"},
        {"7|H7|extra|Széna", "2|H2"},
    };
    ASSERT_TRUE(record_imported_transfers(rows, options, file));
    std::map<std::string, std::string> recorded(rows[0].item_transfers.begin(), rows[0].item_transfers.end());
    EXPECT_EQ(recorded, (std::map<std::string, std::string>{{extra, "3|H3"},
                                                            {"1|H1|prize|Díj (1. hely)", "3|H3"},
                                                            {"1|H1|facility|facility", "2|H2"}}));
    EXPECT_TRUE(rows[0].payment_modified);
    // A second import of the same file changes nothing, and the return value says so.
    EXPECT_FALSE(record_imported_transfers(rows, options, file)) << "already recorded";
    EXPECT_EQ(collect_item_transfers(rows), recorded);
}

} // namespace
} // namespace vyx::payments
