/*
 * Checks how saved settlements mark payment rows as paid, partly paid or open again. Three keys
 * tie the data together: a row's payment key equals an item's source key, and a settlement lists
 * the ids of the items it covers. The helpers build those pieces, and apply() runs the function on
 * its own copy of the rows and returns the changed copy.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "payments/settlement_rows.h"

namespace vyx::payments
{
namespace
{

using Json = common::Json;

billing::PaymentItem item(std::string row, std::string kind, double amount)
{
    billing::PaymentItem entry;
    // The id, such as "A|box", has to be built before the next lines move both strings away.
    entry.id = row + "|" + kind;
    entry.source_key = std::move(row);
    entry.kind = std::move(kind);
    entry.amount = amount;
    return entry;
}

Json paid(std::vector<std::string> ids, std::string buyer, std::string method, std::string saved_at = "")
{
    return {{"item_ids", ids},
            {"paid", true},
            {"billing_name", buyer},
            {"payment_method", method},
            {"saved_at", saved_at}};
}

PaymentRow row(std::string key)
{
    PaymentRow entry;
    entry.payment_key = std::move(key);
    return entry;
}

std::vector<PaymentRow> apply(std::vector<PaymentRow> rows, const std::vector<billing::PaymentItem>& items,
                              const std::vector<Json>& settlements)
{
    // The callback dereferences the payment key, so a row must have one; the row() helper sets it.
    apply_settlements_to_rows(rows, items, settlements, [](const PaymentRow& r) { return *r.payment_key; });
    return rows;
}

// The two settlements together cover both items, so the row is fully paid with 10000 + 3000 =
// 13000. Different methods give a mixed one, the buyers are listed together, the later saving time
// is kept, and the invoice number loses its outer blanks.
TEST(SettlementsOnRows, TwoSettlementsOfDifferentMethodsPayTheRowMixed)
{
    Json card = paid({"A|start"}, "Szabó Péter", "Bankkártya", "2026-05-02T09:00");
    card["invoice_number"] = " E-2026-7 ";
    const auto rows = apply({row("A")}, {item("A", "box", -10000), item("A", "start", -3000)},
                            {paid({"A|box"}, "Kovács Anna", "Készpénz", "2026-05-01T10:00"), card});
    EXPECT_TRUE(rows[0].paid);
    EXPECT_FALSE(rows[0].partially_paid);
    EXPECT_EQ(rows[0].payment_method, "Vegyes");
    EXPECT_EQ(rows[0].payment_note, "Elszámolás: Kovács Anna, Szabó Péter");
    EXPECT_EQ(rows[0].paid_at, "2026-05-02T09:00");
    EXPECT_EQ(rows[0].checkout_billing_document_label, "Számla: E-2026-7");
    EXPECT_DOUBLE_EQ(rows[0].settled_cost_total, 13000);
    EXPECT_TRUE(rows[0].payment_modified);
}

// Row A has 5000 of its 15000 settled, so it is partly paid. Row P has a prize and no cost:
// nothing was owed, so it counts as neither paid nor partly paid, and its net is -4000. Row Q has
// its 2000 prize settled and its 8000 cost open, which counts as partly paid with a negative
// amount.
TEST(SettlementsOnRows, PartlyCoveredAndPrizeOnlyRows)
{
    Json receipt = paid({"P|prize"}, "Tóth Gergely", "Készpénz");
    receipt["receipt_number"] = "NY-12";
    const auto rows = apply(
        {row("A"), row("P"), row("Q")},
        {item("A", "box", -10000), item("A", "entry", -5000), item("P", "prize", 4000),
         item("Q", "box", -8000), item("Q", "prize", 2000)},
        {paid({"A|entry"}, "Kovács Anna", "Készpénz"), receipt, paid({"Q|prize"}, "Nagy Éva", "Átutalás")});
    EXPECT_FALSE(rows[0].paid);
    EXPECT_TRUE(rows[0].partially_paid);
    EXPECT_EQ(rows[0].payment_note, "Részben elszámolva: Kovács Anna | 5 000 Ft");

    EXPECT_FALSE(rows[1].paid) << "a prize alone pays nothing";
    EXPECT_FALSE(rows[1].partially_paid);
    EXPECT_EQ(rows[1].checkout_billing_document_label, "Nyugta: NY-12");
    EXPECT_DOUBLE_EQ(rows[1].settlement_net, -4000);

    EXPECT_TRUE(rows[2].partially_paid) << "a settled prize with unsettled costs";
    EXPECT_EQ(rows[2].payment_note, "Részben elszámolva: Nagy Éva | -2 000 Ft");
}

TEST(SettlementsOnRows, AReversalClearsOnlyTheSettlementsOwnNote)
{
    PaymentRow settled = row("A");
    settled.paid = true;
    settled.payment_method = "Készpénz";
    // This is the form of note a settlement writes, so the reversal may take the note back
    // together with the paid mark and the method.
    settled.payment_note = "Elszámolás: Kovács Anna";
    // This row is covered by the same reversed settlement, but its note is of another form, so the
    // payment must survive.
    PaymentRow by_hand = row("B");
    by_hand.paid = true;
    by_hand.payment_note = "Átutalás 05.01.";
    Json reversed = paid({"A|box", "B|box"}, "Kovács Anna", "Készpénz");
    reversed["payment_reversed"] = true;
    const auto rows =
        apply({settled, by_hand}, {item("A", "box", -10000), item("B", "box", -10000)}, {reversed});
    EXPECT_FALSE(rows[0].paid);
    EXPECT_EQ(rows[0].payment_method, "");
    EXPECT_EQ(rows[0].payment_note, "");
    EXPECT_TRUE(rows[1].paid) << "a payment entered on the row stays";
    EXPECT_EQ(rows[1].payment_note, "Átutalás 05.01.");
    // The row is not even flagged as modified, so a reversal leaves no trace on it.
    EXPECT_FALSE(rows[1].payment_modified);
}

} // namespace
} // namespace vyx::payments
