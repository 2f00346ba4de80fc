/*
 * Checks the invoice rows built for publishing from payment rows, their items and the settlements.
 * Each test starts from event_rows, turns it into items with build_payment_items, passes both to
 * public_invoice_rows and looks up single items by kind. Rows and items must come from the same
 * event data, because item ids begin with the payment key of the row they arose in.
 */
#include "payments/public_invoice_rows.h"

#include <gtest/gtest.h>

#include "payment_test_rows.h"
#include "payments/item_transfers.h"

namespace vyx::payments
{
namespace
{

using Json = common::Json;
using nlohmann::ordered_json;

std::vector<PaymentRow> event_rows()
{
    std::vector<PaymentRow> rows;
    rows.emplace_back(test::charge("L1", "Kovács Anna", "7", "Villám", 10000, {{"Nevezési díj", 5000}},
                                   {{"1.) 100 cm", 3000}}));
    // Replaces the count of 1 set by the helper, so that a quantity can be told apart from the
    // default.
    rows.back().start_counts.set("1.) 100 cm", 2);
    rows.back().start_dates.set("1.) 100 cm", "2026.05.02");
    rows.back().prizes.set("1.) 100 cm", 800);
    rows.back().extras.set("Széna", 2000);
    rows.back().age = "3"; // no year here: the rider's other row gives it
    rows.back().paid = true;
    rows.back().payment_method = "Készpénz";
    // The same rider as above by licence, with the name spelled without the accent and with a
    // double space.
    rows.emplace_back(test::charge("L1", "Kovacs  Anna", "8", "Szellő"));
    rows.back().age = "14";
    rows.emplace_back(test::charge("L2", "Szabó Péter", "9", "Csillag", 0, {{"Nevezési díj", 4000}}));
    rows.back().age = "2009";
    // Item ids are built from this key, so it has to be set before build_payment_items runs; the
    // tests expect ids such as "L1|7|box|box".
    for (auto& row : rows)
        row.payment_key = row.license_no + "|" + row.horse_no;
    return rows;
}

// Returns the first item of the kind, or null if there is none. The pointer leads into the given
// row, so it is valid just as long as that row lives.
const ordered_json* item_of(const ordered_json& row, const std::string& kind)
{
    for (const auto& item : row["items"])
        if (item["kind"] == kind)
            return &item;
    return nullptr;
}

TEST(PublicInvoiceRows, ItemsArePricedLabelledAndCoded)
{
    auto rows = event_rows();
    const auto items = build_payment_items(rows, {});
    PublicInvoiceOptions options;
    options.box_vat_on = true;
    // The default is looked up by kind and plain label, without the VAT suffix that the published
    // label gets.
    options.vat_defaults = {{"box|Boxdíj", "5"}};
    options.current_year = 2026;
    const auto invoices = public_invoice_rows(rows, items, Json::array(), options);
    ASSERT_EQ(invoices.size(), 3u);

    const auto& anna = invoices[0];
    EXPECT_EQ(anna["row_key"], "L1|7");
    EXPECT_EQ(anna["paid"], true);
    EXPECT_EQ(anna["payment_method"], "Készpénz");
    // ordered_json keeps insertion order, so comparing the key list catches a moved key as well as
    // an absent one.
    const std::vector<std::string> keys = {"row_key",        "license_no",   "rider_name", "payer",
                                           "horse_name",     "birth_year",   "total_huf",  "paid",
                                           "payment_method", "payment_note", "paid_at",    "items"};
    std::vector<std::string> order;
    for (const auto& [key, value] : anna.items())
        order.push_back(key);
    EXPECT_EQ(order, keys);

    const auto* box = item_of(anna, "box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ((*box)["label"], "Boxdíj (27% ÁFA)");
    EXPECT_EQ((*box)["amount"], 10000);
    EXPECT_EQ((*box)["vat_rate"], "5");
    EXPECT_EQ((*box)["desktop_item_id"], "L1|7|box|box");
    const auto* prize = item_of(anna, "prize");
    ASSERT_NE(prize, nullptr);
    EXPECT_EQ((*prize)["label"], "Nyeremény: 1.) 100 cm");
    // A prize is money owed to the rider, so it enters with a minus sign and lowers the total.
    EXPECT_EQ((*prize)["amount"], -800);
    const auto* extra = item_of(anna, "extra");
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ((*extra)["label"], "Széna");
    EXPECT_EQ((*extra)["vat_rate"], "TAM");
    const auto* start = item_of(anna, "start");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ((*start)["label"], "Startdíj: 1.) 100 cm (2026.05.02)");
    EXPECT_EQ((*start)["competition"], "1.) 100 cm (2026.05.02)");
    EXPECT_EQ((*start)["quantity"], 2);
    // The start's 3000 is already the price of both starts: the quantity of 2 does not multiply
    // it, and the total is 19200.
    EXPECT_EQ(anna["total_huf"], 10000 + 5000 + 3000 + 2000 - 800);

    // Birth years: the other row of the same rider supplies one; a year stays a year.
    EXPECT_EQ(anna["birth_year"], 2012);
    // Age 14 in 2026 gives 2026 - 14 = 2012.
    EXPECT_EQ(invoices[1]["birth_year"], 2012);
    EXPECT_EQ(invoices[2]["birth_year"], 2009);
    // A stable fee of 0 produces no box item at all.
    EXPECT_EQ(item_of(invoices[2], "box"), nullptr);
}

TEST(PublicInvoiceRows, AMovedItemIsListedOnlyWhereItWent)
{
    auto rows = event_rows();
    // The map leads from an item id to the payment key of the row that takes the item over.
    const auto items =
        build_payment_items(rows, {}, {{"L1|7|start|1.) 100 cm", "L2|9"}, {"L1|7|extra|Széna", "L2|9"}});
    const auto invoices = public_invoice_rows(rows, items, Json::array(), {});
    EXPECT_EQ(item_of(invoices[0], "start"), nullptr);
    EXPECT_EQ(item_of(invoices[0], "extra"), nullptr);
    const auto* start = item_of(invoices[2], "start");
    ASSERT_NE(start, nullptr);
    // The id still names the original row after the move, so settlements that refer to it keep
    // matching.
    EXPECT_EQ((*start)["desktop_item_id"], "L1|7|start|1.) 100 cm");
    EXPECT_EQ((*start)["quantity"], 2); // the count of the row it came from
    EXPECT_EQ(invoices[2]["total_huf"], 4000 + 3000 + 2000);
}

TEST(PublicInvoiceRows, ABuyerOfAnySettlementIsNamedOnCostsOnly)
{
    auto rows = event_rows();
    const auto items = build_payment_items(rows, {});
    // Two settlements cover the box, and the later one is expected to name the buyer, even though
    // its payment was reversed. The text entry must be skipped without an error, and a blank name
    // with an empty tax number yields no buyer.
    const Json settlements = Json::array(
        {Json{{"item_ids", Json::array({"L1|7|box|box"})}, {"billing_name", "Régi Kft."}}, "not a settlement",
         Json{{"item_ids", Json::array({"L1|7|box|box", "L1|7|prize|1.) 100 cm"})},
              {"billing_name", " Lovas Kft. "},
              {"tax_number", "12345678-2-08"},
              {"invoice_number", "SZ-1"},
              {"payment_reversed", true}},
         Json{{"item_ids", Json::array({"L1|7|extra|Széna"})}, {"billing_name", " "}, {"tax_number", ""}}});
    const auto invoices = public_invoice_rows(rows, items, settlements, {});
    const auto* box = item_of(invoices[0], "box");
    ASSERT_NE(box, nullptr);
    // Converting to Json makes the comparison independent of key order.
    EXPECT_EQ(Json((*box)["cost_billing_party"]),
              (Json{{"name", "Lovas Kft."}, {"tax_number", "12345678-2-08"}, {"invoice_number", "SZ-1"}}));
    // The prize is in the same settlement as the box, but the buyer is attached to costs and not
    // to prizes.
    EXPECT_FALSE(item_of(invoices[0], "prize")->contains("cost_billing_party"));
    EXPECT_FALSE(item_of(invoices[0], "extra")->contains("cost_billing_party"));

    PublicInvoiceOptions closed;
    closed.billing_parties = false;
    // The rows are a temporary here, so the item has to be used within this same expression.
    EXPECT_FALSE(item_of(public_invoice_rows(rows, items, settlements, closed)[0], "box")
                     ->contains("cost_billing_party"));
}

TEST(PublicInvoiceRows, VatSuffixesFollowTheSwitches)
{
    auto rows = event_rows();
    const auto items = build_payment_items(rows, {});
    PublicInvoiceOptions options;
    options.box_vat_on = false;
    options.extra_labels_with_vat = {"Széna"};
    options.legacy_vat = "18";
    // The box falls back to legacy_vat as no default is given for it, while the entry fee stays
    // "TAM". The label suffix follows its own switches: off for the box, on for the extra named in
    // the set.
    const auto invoices = public_invoice_rows(rows, items, Json::array(), options);
    EXPECT_EQ((*item_of(invoices[0], "box"))["label"], "Boxdíj");
    EXPECT_EQ((*item_of(invoices[0], "box"))["vat_rate"], "18");
    EXPECT_EQ((*item_of(invoices[0], "extra"))["label"], "Széna (27% ÁFA)");
    EXPECT_EQ((*item_of(invoices[0], "entry"))["vat_rate"], "TAM");
}

} // namespace
} // namespace vyx::payments
