/*
 * Checks how a payment row gets its identity key and how a list of rows becomes a comparable
 * snapshot. The key joins the licence number to the horse number or, without one, to the
 * lower-cased horse name. A key already stored on the row wins over the computed one, so later
 * edits do not move the row. Snapshots are indexed by the same key, so rows that share it leave a
 * single value.
 */
#include "payments/payment_row.h"

#include <gtest/gtest.h>

#include "payment_test_rows.h"

namespace vyx::payments
{
namespace
{

using test::charge;

TEST(PaymentRowKey, IdentityFromLicenceAndHorse)
{
    struct Case
    {
        const char* name;
        excel::ChargeRow row;
        std::string expected;
    };
    // The rider's name never enters the key, and the separator stays even when both halves are
    // empty. Outer blanks are cut first, so " 123 " and " H-7 " give "123|H-7".
    const std::vector<Case> cases = {
        {"horse number", charge(" 123 ", "Kiss Anna", " H-7 ", "Szellő"), "123|H-7"},
        {"empty horse number", charge("123", "Kiss Anna", "", "  SZELLŐ Öreg "), "123|szellő öreg"},
        {"rider only", charge("123", "Kiss Anna", "", ""), "123|"},
        {"nothing at all", charge("", "", "", ""), "|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(payment_row_identity(c.row), c.expected);
        EXPECT_EQ(row_key(PaymentRow(c.row)), c.expected);
    }
}

TEST(PaymentRowKey, TheFrozenKeySurvivesEditsOfTheIdentityFields)
{
    auto rows = keyed_rows({charge("123", "Kiss Anna", "H-7", "Szellő")});
    ASSERT_EQ(rows[0].payment_key, "123|H-7");
    rows[0].horse_no = "H-8";
    rows[0].license_no = "999";
    EXPECT_EQ(row_key(rows[0]), "123|H-7");
    // An empty stored key counts as none: the key is computed again from the edited fields.
    rows[0].payment_key = "";
    EXPECT_EQ(row_key(rows[0]), "999|H-8");
}

TEST(PaymentRowKey, PlainJsonRowsTolerateMissingFields)
{
    EXPECT_EQ(payment_row_identity(common::Json::object()), "|");
    EXPECT_EQ(
        payment_row_identity(common::Json{{"license_no", "5"}, {"horse_name", "Bogár"}, {"horse_no", 7}}),
        "5|bogár");
    EXPECT_EQ(payment_row_identity(common::Json{{"payment_key", "k|1"}, {"license_no", "5"}}), "k|1");
    EXPECT_EQ(payment_row_identity(common::Json("nem objektum")), "|");
}

TEST(PaymentSnapshot, FourteenValuesSortedMapsAndCollapsedKeys)
{
    auto first = charge("1", "Első", "H1", "Ló", 1000.0, {{"b nap", 2.0}, {"a nap", 1.0}});
    auto same_key = charge("1", "Második", "H1", "Ló");
    same_key.age = "Ifjúsági";
    // Both rows have the key "1|H1"; the later one replaces the earlier.
    const auto snapshot = payment_snapshot(std::vector<excel::ChargeRow>{first, same_key});
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot.at("1|H1").rider_name, "Második");

    const auto stored = payment_snapshot(std::vector<excel::ChargeRow>{first}).at("1|H1").to_json();
    ASSERT_EQ(stored.size(), 14u);
    EXPECT_EQ(stored[8], common::Json::parse(R"([["a nap", 1.0], ["b nap", 2.0]])"));
    EXPECT_EQ(stored[7], 1000.0);

    // The map order of the workbook does not make two downloads differ; a value does.
    auto reordered = charge("1", "Első", "H1", "Ló", 1000.0, {{"a nap", 1.0}, {"b nap", 2.0}});
    EXPECT_EQ(payment_snapshot(std::vector<excel::ChargeRow>{first}),
              payment_snapshot(std::vector<excel::ChargeRow>{reordered}));
    reordered.medical = "2027.01.01";
    EXPECT_NE(payment_snapshot(std::vector<excel::ChargeRow>{first}),
              payment_snapshot(std::vector<excel::ChargeRow>{reordered}));
}

} // namespace
} // namespace vyx::payments
