/*
 * Exercises the saved state of payment rows: reading amounts and fee settings, laying saved
 * entries over freshly loaded rows, bringing back rows that the workbook no longer has, and
 * writing everything out again. A row travels as a JSON object stored under its row key, and
 * reading it back marks the row as modified. Restoring comes before applying: the restore decides
 * which fees and which rider a vanished row keeps, and the later application must not undo that.
 * The last tests cover the text form of the rows and the names that become paths.
 */
#include "payments/payment_state.h"

#include <gtest/gtest.h>

#include "common/errors.h"
#include "payment_test_rows.h"

namespace vyx::payments
{
namespace
{

using Json = StateJson;
using test::charge;

TEST(PaymentState, ParseMoneyReadsFormattedAmounts)
{
    struct Case
    {
        Json value;
        double expected;
    };
    // Ordinary and no-break spaces are dropped along with the currency suffix, and a comma is the
    // decimal sign, so "1,5" is 1.5. Whatever does not read as one finite number gives 0 instead
    // of an error: "1.2.3", "inf", null and even the boolean true.
    const std::vector<Case> cases = {
        {"12 500 Ft", 12500.0},
        {"1,5", 1.5},
        {"12\u00a0500\u00a0Ft", 12500.0},
        {"-3 000 Ft", -3000.0},
        {"Ft", 0.0},
        {"abc", 0.0},
        {"", 0.0},
        {Json(), 0.0},
        {1500.0, 1500.0},
        {"1.2.3", 0.0},
        {"inf", 0.0},
        {true, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(parse_money(c.value), c.expected);
    }
}

TEST(PaymentState, OlderManualExtrasMoveTheRowsExtrasToTheirTotal)
{
    const Json legacy = {{"Kézzel módosított extra", "1 500 Ft"}};
    EXPECT_TRUE(is_legacy_manual_mapping(legacy));
    // A mapping that lists another item beside the manual entry is an ordinary list of extras, and
    // an empty mapping holds no total to carry over.
    EXPECT_FALSE(is_legacy_manual_mapping(Json{{"Kézzel módosított", 1}, {"Széna", 2}}));
    EXPECT_FALSE(is_legacy_manual_mapping(Json::object()));

    PaymentRow empty(charge("1", "A", "H1", "Ló"));
    // The row has no extras that could absorb the old total, so 1500 is kept as a single
    // correction entry.
    apply_saved_row(empty, Json{{"extras", legacy}});
    ASSERT_EQ(empty.extras.size(), 1u);
    EXPECT_EQ(empty.extras.entries()[0], (std::pair<std::string, double>{"Korrekció", 1500.0}));

    PaymentRow filled(charge("1", "A", "H1", "Ló"));
    // Here the old total lands on the extra the row already has: 1000 rises by 500 to 1500 and the
    // label stays, with no correction entry added.
    filled.extras.set("Széna", 1000.0);
    apply_saved_row(filled, Json{{"extras", legacy}});
    ASSERT_EQ(filled.extras.size(), 1u);
    EXPECT_EQ(*filled.extras.find("Széna"), 1500.0);

    // A difference under half a fillér changes nothing.
    excel::OrderedMap<double> close;
    // 1500 - 1499.996 is 0.004, below the 0.005 limit, so the stored value is not touched.
    close.set("Áram", 1499.996);
    adjust_mapping_total(close, 1500.0);
    EXPECT_EQ(*close.find("Áram"), 1499.996);
}

TEST(PaymentState, SettingsReadKeepsBoxVatOnUntilConfigured)
{
    FeeSettings settings = FeeSettings::defaults();
    // The false flag is ignored because the settings do not say that box VAT was configured. An
    // empty rate leaves the default of 27, while "2 000" is read as a formatted amount.
    read_settings(Json{{"box_vat_enabled", false}, {"facility_vat_rate", ""}, {"facility_fee_net", "2 000"}},
                  settings);
    EXPECT_TRUE(settings.box_vat_enabled);
    EXPECT_FALSE(settings.box_vat_configured);
    EXPECT_TRUE(settings.box_vat_on());
    EXPECT_EQ(settings.facility_vat_rate, "27");
    EXPECT_EQ(settings.facility_fee_net, 2000.0);
    EXPECT_EQ(settings.extra_prices.size(), 5u) << "no extra_prices keeps the catalogue";

    // With the configured flag present, the same false value takes effect. The given prices
    // replace the catalogue as a whole, and the VAT flags follow the priced items: "Széna" has no
    // flag and gets false, "Kis széna" has no price and is dropped.
    read_settings(Json{{"box_vat_enabled", false},
                       {"box_vat_configured", true},
                       {"extra_prices", {{"Széna", 1500}, {"Áram", 3000}}},
                       {"extra_vat", {{"Áram", true}, {"Kis széna", true}}}},
                  settings);
    EXPECT_FALSE(settings.box_vat_on());
    ASSERT_EQ(settings.extra_prices.size(), 2u);
    ASSERT_EQ(settings.extra_vat.size(), 2u);
    EXPECT_FALSE(*settings.extra_vat.find("Széna"));
    EXPECT_TRUE(*settings.extra_vat.find("Áram"));
    EXPECT_EQ(settings.extra_vat.find("Kis széna"), nullptr);
}

TEST(PaymentState, RestoreBringsBackVanishedRowsWithLocalData)
{
    // Each entry stands for one outcome. The first still has its row, the fourth holds nothing but
    // a stable fee and empty values, which do not count as local data, and the seventh is no
    // object. The second, third, fifth and sixth have to come back.
    const Json saved = Json::parse(R"({
        "1|H1": {"rider_name": "Megmaradt", "horse_no": "H1", "paid": true},
        "2|H2": {"rider_name": "Fizetett", "payer": "Cég", "horse_no": "H2", "horse_name": "Bogár",
                 "stable_fee": 12000, "entry_fees": {"2025.05.02": 5000}, "starts": {"1.) 100 cm": 4000},
                 "start_counts": {"1.) 100 cm": 2}, "start_dates": {"1.) 100 cm": "2025.05.02"},
                 "paid": true, "payment_method": "Készpénz"},
        "3|H3": {"rider_name": "Extrás", "horse_no": "H3", "stable_fee": 9000,
                 "entry_fees": {"2025.05.02": 5000}, "extras": {"Széna": 1500}},
        "4|H4": {"rider_name": "Semmi", "horse_no": "H4", "stable_fee": 9000, "extras": {},
                 "manual_total": null, "facility_days_override": null, "payment_method": ""},
        "5|H9": {"rider_name": "Régi lovas", "horse_no": "H9", "club": "Régi klub", "paid": true,
                 "stable_fee": 8000},
        "6|H7": {"rider_name": "Kettős", "horse_no": "H7", "source_deleted": true, "paid_at": "2025-05-02"},
        "7|H8": "nem objektum"
    })");
    // H9 now appears once under another licence, so the saved fifth entry can move to that rider.
    // H7 appears twice, which leaves no single row to move the sixth entry to.
    std::vector<PaymentRow> rows =
        keyed_rows({charge("1", "Megmaradt", "H1", "Ló"), charge("55", "Új lovas", "H9", "Villám"),
                    charge("60", "Egyik", "H7", "A"), charge("61", "Másik", "H7", "B")});
    rows[1].club = "Új klub";
    ASSERT_EQ(restore_local_only_rows(rows, saved), 4u);
    ASSERT_EQ(rows.size(), 8u);

    struct Expected
    {
        std::string key;
        std::string licence;
        std::string rider;
        std::string club;
        double stable_fee;
        std::size_t entry_fees;
        bool relocated;
    };
    // The paid entries keep their stable fee, 12000 and 8000, while the unpaid third one loses its
    // 9000 and its entry fee and returns for its extras alone. The moved row takes licence 55,
    // rider and club from the current row but keeps its old key "5|H9".
    const std::vector<Expected> expected = {
        {"2|H2", "2", "Fizetett", "", 12000.0, 1, false},
        {"3|H3", "3", "Extrás", "", 0.0, 0, false},
        {"5|H9", "55", "Új lovas", "Új klub", 8000.0, 0, true},
        {"6|H7", "6", "Kettős", "", 0.0, 0, false},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& e = expected[i];
        // Restored rows are appended behind the four existing ones in the order of the saved
        // entries, so the first of them has index 4.
        const PaymentRow& row = rows[4 + i];
        SCOPED_TRACE(e.key);
        EXPECT_EQ(row_key(row), e.key);
        EXPECT_EQ(row.license_no, e.licence);
        EXPECT_EQ(row.rider_name, e.rider);
        EXPECT_EQ(row.club, e.club);
        EXPECT_EQ(row.stable_fee, e.stable_fee);
        EXPECT_EQ(row.entry_fees.size(), e.entry_fees);
        EXPECT_EQ(row.source_relocated, e.relocated);
        EXPECT_TRUE(row.local_only);
        EXPECT_TRUE(row.source_deleted);
        // The saved rider name is kept apart, because a moved row shows the current rider in its
        // place.
        EXPECT_EQ(row.original_rider_name, e.rider == "Új lovas" ? "Régi lovas" : e.rider);
    }
    EXPECT_EQ(*rows[4].start_counts.find("1.) 100 cm"), 2);
    EXPECT_EQ(*rows[4].start_dates.find("1.) 100 cm"), "2025.05.02");
    EXPECT_EQ(*rows[5].extras.find("Széna"), 1500.0);

    // Laying the saved entries over the restored rows keeps the restore's fee and relocation.
    apply_saved_row(rows[5], saved["3|H3"]);
    EXPECT_EQ(rows[5].stable_fee, 0.0);
    // The same holds for a moved row: payment data is taken over, but the saved rider and club do
    // not replace the current ones.
    apply_saved_row(rows[6], saved["5|H9"]);
    EXPECT_EQ(rows[6].rider_name, "Új lovas");
    EXPECT_EQ(rows[6].club, "Új klub");
    EXPECT_TRUE(rows[6].paid);
}

TEST(PaymentState, SavedRowsRoundTripInTheFilesOrder)
{
    PaymentRow row(charge("1", "Kiss Anna", "H1", "Szellő", 12000.0, {{"2025.05.02", 5000.0}}));
    row.facility_days_override = "2";
    row.item_transfers.set("1|H1|extra|Széna", "2|H2");
    row.extras.set("Széna", 1500.0);
    row.paid = true;
    row.payment_method = "Készpénz";
    const auto saved = saved_row_json(row);
    std::vector<std::string> keys;
    // The order of the members is part of the file format checked here, so the keys are collected
    // as they are iterated and compared as a list, not as a set.
    for (const auto& [key, value] : saved.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"rider_name",
                                              "payer",
                                              "horse_no",
                                              "horse_name",
                                              "club",
                                              "stable_fee",
                                              "facility_days_override",
                                              "facility_fee_note",
                                              "item_transfers",
                                              "extras",
                                              "manual_total",
                                              "paid",
                                              "payment_method",
                                              "payment_note",
                                              "paid_at",
                                              "entry_fees",
                                              "starts",
                                              "start_dates",
                                              "start_counts",
                                              "source_deleted",
                                              "source_relocated",
                                              "original_rider_name"}));
    // The row holds the day count as text and the file holds it as a number. A manual total that
    // was never set is written as null, not left out.
    EXPECT_EQ(saved["facility_days_override"], 2);
    EXPECT_TRUE(saved["manual_total"].is_null());

    // The rider name differs on purpose, to show that the saved value replaces the loaded one.
    // Going through dumped text proves that nothing depends on the JSON object in memory.
    PaymentRow fresh(charge("1", "Más", "H1", "Szellő"));
    apply_saved_row(fresh, Json::parse(saved.dump()));
    EXPECT_EQ(fresh.rider_name, "Kiss Anna");
    EXPECT_EQ(fresh.facility_days_override, "2");
    EXPECT_EQ(*fresh.item_transfers.find("1|H1|extra|Széna"), "2|H2");
    EXPECT_EQ(fresh.stable_fee, 12000.0);
    EXPECT_TRUE(fresh.paid);
    EXPECT_TRUE(fresh.payment_modified);
}

// The rows' text written one row at a time is the text of their whole document at that depth: the
// state file is assembled from it.
TEST(PaymentState, RowsWrittenOneAtATimeAreTheirDocumentsText)
{
    // The quote and the line break in the name need escaping, which the row-by-row writer has to
    // do exactly as the document writer does.
    PaymentRow anna(charge("1", "Kiss \"Anna\"\nMária", "H1", "Szellő", 12000.5, {{"2025.05.02", 5000.0}}));
    anna.extras.set("Széna", 1500.0);
    anna.paid = true;
    // Has the same licence and horse number as the first row and therefore the same key, so it
    // takes part in the duplicate case below.
    PaymentRow later_anna(charge("1", "Kiss Anna", "H1", "Szellő"));
    // The sum is not exactly 0.3 in binary, so the two writers must agree on the digits of a
    // double as well.
    later_anna.extras.set("Áram", 0.1 + 0.2);
    PaymentRow unsaved(charge("2", "Nagy Béla", "H2", "Bogár"));
    PaymentRow rider_only(charge("3", "Tóth Cili", "", ""));
    rider_only.extras.set("Szállás\t", -2500.0);
    // Holds a control character and a byte that is not valid UTF-8; both writers have to treat
    // them alike.
    rider_only.payment_note = std::string("\x01 \xff vége");
    PaymentRow every_member(charge("4", "Fehér Dóra", "H4", "Villám", 30000.0, {{"2025.05.03", 7000.0}}));
    every_member.payment_modified = true;
    every_member.facility_days_override = "3";
    every_member.manual_total = 41000.25;
    every_member.item_transfers.set("box", "1|H1");
    every_member.starts.set("2025.05.03", 7000.0);
    every_member.start_dates.set("Kis kör", "2025-05-03");
    every_member.start_counts.set("Kis kör", 2);
    every_member.source_deleted = true;
    every_member.source_relocated = true;
    every_member.original_rider_name = "Fehér D.";
    PaymentRow unreadable_days(charge("5", "Vass Ede", "H5", "Zápor"));
    unreadable_days.payment_modified = true;
    // A day count that cannot be turned into a number must still give the same text in both
    // writers.
    unreadable_days.facility_days_override = "két nap";

    struct Case
    {
        const char* name;
        std::vector<PaymentRow> rows;
    };
    const Case cases[] = {
        {"no rows", {}},
        {"no saved rows", {unsaved}},
        {"one row", {anna}},
        {"a later row of a key takes the first one's place", {anna, unsaved, rider_only, later_anna}},
        {"every member, and days that are no number", {every_member, unreadable_days}},
    };
    const common::DumpOptions layouts[] = {
        {.spaced = true, .indent = 2}, {.spaced = false, .indent = 0}, {.spaced = true, .indent = 4}};
    for (const Case& c : cases) {
        for (const common::DumpOptions& options : layouts) {
            // Depth is the number of levels around the document; it shifts the indentation of the
            // lines after the first brace.
            for (std::size_t depth : {0, 1, 3}) {
                SCOPED_TRACE(std::string(c.name) + ", indent " + std::to_string(options.indent) + ", depth " +
                             std::to_string(depth));
                // The expected text: the whole document placed that deep, cut out of its holder.
                nlohmann::ordered_json holder = saved_rows_json(c.rows);
                // Each round wraps the document in an array with one element, so depth 3 puts
                // three brackets around it without adding a brace.
                for (std::size_t level = 0; level < depth; ++level)
                    holder = nlohmann::ordered_json::array({std::move(holder)});
                const std::string whole = common::dumps(holder, options);
                // Because the wrapping consists of square brackets, the first and the last brace
                // of the text belong to the rows' document, whatever braces lie between them.
                const std::size_t open = whole.find('{');
                const std::string expected = whole.substr(open, whole.rfind('}') - open + 1);
                // Starting with a character already in the buffer shows that the writer appends
                // and does not overwrite what the caller has assembled.
                std::string text = "»";
                append_saved_rows_text(text, c.rows, options, depth);
                EXPECT_EQ(text, "»" + expected);
            }
        }
    }
}

TEST(PaymentState, FileNamesAndEventIdsAreCheckedBeforeTheyBecomePaths)
{
    struct Case
    {
        std::string workbook;
        std::string expected;
    };
    // The last component is taken after either kind of slash, so a Windows path works on other
    // platforms too. An empty last component and ".." are no usable names and fall back to the
    // default.
    const std::vector<Case> cases = {
        {"/data/events/5/payments_cache/charges.xlsx", "charges.xlsx"},
        {"C:\\Users\\iroda\\fizetes.xlsx", "fizetes.xlsx"},
        {"", "charges.xlsx"},
        {"/data/..", "charges.xlsx"},
        {"..", "charges.xlsx"},
        {"a/", "charges.xlsx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.workbook);
        EXPECT_EQ(workbook_file_name(c.workbook), c.expected);
    }
    // An event id becomes a directory name. One that could climb out of its folder is refused with
    // an error, not replaced by a default as a workbook name is.
    EXPECT_THROW(state_file_path(std::string("../5"), "charges.xlsx"), UserError);
    EXPECT_THROW(settlements_file_path(std::string("5/../../x")), UserError);
}

} // namespace
} // namespace vyx::payments
