/*
 * Checks how payment items and settlements become company report records, and how those records
 * turn into totals, short texts, CSV and HTML. report_records joins settlements to items by item
 * id and gives each record a company and a status; the other functions take the finished records.
 * Some tests run that whole path, while others fill a record by hand to try one function alone.
 * Costs are negative item amounts and prizes positive ones, and the expected Hungarian texts are
 * compared literally, so a wording change in the report has to be repeated here.
 */
#include "billing/company_report.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "billing/billing_companies.h"
#include "map_settings.h"

namespace vyx::billing
{
namespace
{

using common::Json;

// The rider is derived from the source key, so source "r" gives "Lovas r", the name expected
// wherever a settlement has no billing name. Without a quantity the item counts as one piece.
PaymentItem item(const std::string& id, const std::string& kind, double amount, const std::string& source,
                 const std::string& label = {}, std::optional<double> quantity = std::nullopt)
{
    PaymentItem out;
    out.id = id;
    out.kind = kind;
    out.amount = amount;
    out.source_key = source;
    out.label = label;
    out.rider = "Lovas " + source;
    out.quantity = quantity;
    return out;
}

// Builds the company block stored in a settlement. Its id becomes the record's company_id and so
// decides which section the record falls in.
Json issuer(const std::string& id, const std::string& name, const std::string& tax_number)
{
    return {{"id", id}, {"role", "taxable"}, {"name", name}, {"tax_number", tax_number}};
}

// A settlement without an issuer and an item without a settlement carry different company names
// but the same id, "legacy". Sections are formed by id, so the page shows one heading, with the
// name of the first record.
TEST(CompanyReport, LegacySettlementsAndUnroutedItemsShareOneSection)
{
    const std::vector<PaymentItem> items = {item("r1|start|1", "start", -3000, "r1"),
                                            item("r2|start|1", "start", -4000, "r2")};
    const std::vector<Json> settlements = {
        {{"item_ids", Json::array({"r1|start|1"})}, {"paid", true}, {"organizer_claim", 3000}}};
    const auto records = report_records(nullptr, items, settlements);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].company_id, "legacy");
    EXPECT_EQ(records[0].company, "Korábbi / cég nélkül rögzített");
    EXPECT_EQ(records[0].status, "settled");
    EXPECT_EQ(records[1].company_id, "legacy");
    EXPECT_EQ(records[1].company, "Cég nélkül / még nem rögzített");
    EXPECT_EQ(records[1].status, "unresolved");

    const std::string html = report_html(records, "Tavaszi Kupa");
    std::size_t headings = 0;
    // Restarting one character after each hit counts all headings and ends at npos.
    for (auto at = html.find("<h2>"); at != std::string::npos; at = html.find("<h2>", at + 1))
        ++headings;
    EXPECT_EQ(headings, 1u);
    EXPECT_NE(html.find("<h2>Korábbi / cég nélkül rögzített</h2>"), std::string::npos);
    EXPECT_NE(html.find("Tavaszi Kupa"), std::string::npos);
}

// With two companies switched on, an unsettled item goes to the company that matches its VAT
// treatment, and items are grouped by source row within each company.
TEST(CompanyReport, UnsettledItemsAreRoutedToTheirCompanyInTwoCompanyMode)
{
    test::MapSettings settings;
    settings.values[std::string(ENABLED_KEY)] = "true";
    settings.values[std::string(PROFILES_KEY)] =
        R"({"exempt": {"name": "Lovas Egyesület", "tax_number": "11111111-1-11"},
            "taxable": {"name": "Pálya Kft.", "tax_number": "22222222-2-22"}})";
    // Entry fees default to TAM (exempt); box fees to 27 % (taxable).
    const std::vector<PaymentItem> items = {item("r1|entry|1", "entry", -5000, "r1"),
                                            item("r1|box|1", "box", -20000, "r1", "Állandó box"),
                                            item("r2|box|1", "box", -20000, "r2", "Állandó box")};
    const auto records = report_records(&settings, items, {});
    ASSERT_EQ(records.size(), 3u);
    // The id comes from the part of the tax number before its first hyphen: "11111111-1-11" gives
    // "11111111".
    EXPECT_EQ(records[0].company_id, "11111111");
    EXPECT_EQ(records[0].company, "Lovas Egyesület");
    EXPECT_EQ(records[0].tax_number, "11111111-1-11");
    // The row r1 is split between both companies, and its box is not merged with that of r2
    // although the company is the same. Three items therefore give three records.
    EXPECT_EQ(records[1].company_id, "22222222");
    EXPECT_EQ(records[1].items.size(), 1u);
    EXPECT_EQ(records[2].company_id, "22222222");
    EXPECT_EQ(records[2].items.front().source_key, "r2");

    // Without settings nothing is routed.
    const auto plain = report_records(nullptr, items, {});
    // With no company to separate them, both items of r1 fall into one record and r2 has its own.
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0].company_id, "legacy");
    EXPECT_EQ(plain[0].items.size(), 2u);
}

// Settlement records come first, in the order given, and records for the remaining items follow.
// The box of r1 is unsettled, but another item of that row was paid, which makes it "partial" and
// not "unresolved".
TEST(CompanyReport, ARemainingItemOfAPaidRowIsPartial)
{
    const std::vector<PaymentItem> items = {item("r1|start|1", "start", -3000, "r1"),
                                            item("r1|box|1", "box", -20000, "r1", "Box"),
                                            item("r2|start|1", "start", -3000, "r2")};
    const std::vector<Json> settlements = {
        {{"item_ids", Json::array({"r1|start|1"})},
         {"paid", true},
         {"issuer_company", issuer("22222222", "Kft.", "")}},
        // An unpaid settlement assigns its items but does not make their row paid.
        {{"item_ids", Json::array({"r2|start|1"})}, {"paid", false}}};
    const auto records = report_records(nullptr, items, settlements);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].company_id, "22222222");
    EXPECT_EQ(records[0].status, "settled");
    EXPECT_EQ(records[1].status, "unresolved");
    EXPECT_EQ(records[2].items.front().id, "r1|box|1");
    EXPECT_EQ(records[2].status, "partial");
}

// A settlement that was released or reversed stays in the report as a record, while its items
// appear again as open ones. Two settlements and two freed items make four records.
TEST(CompanyReport, ReleasedAndReversedSettlementsFreeTheirItems)
{
    const std::vector<PaymentItem> items = {item("r1|start|1", "start", -3000, "r1"),
                                            item("r2|start|1", "start", -3000, "r2")};
    const std::vector<Json> settlements = {
        {{"item_ids", Json::array({"r1|start|1"})}, {"paid", true}, {"assignment_released", true}},
        {{"item_ids", Json::array({"r2|start|1"})}, {"paid", true}, {"payment_reversed", true}}};
    const auto records = report_records(nullptr, items, settlements);
    ASSERT_EQ(records.size(), 4u);
    for (int i : {0, 1}) {
        EXPECT_EQ(records[i].status, "unresolved");
        // The stored status and the shown text differ here: both groups are "unresolved", but only
        // the inactive settlements read as reversed.
        EXPECT_EQ(record_status(records[i]), "Visszafordítva");
    }
    // Inactive settlements make no row paid, so the freed items are not partial.
    EXPECT_EQ(records[2].status, "unresolved");
    EXPECT_EQ(record_status(records[2]), "Rendezetlen");
    EXPECT_EQ(records[3].status, "unresolved");
}

// Each case sums a single record. The expected figures stand for costs, prizes, received, paid out
// and uninvoiced, in that order.
TEST(CompanyReport, TotalsPerSettlement)
{
    struct Case
    {
        const char* name;
        Json settlement;
        std::vector<PaymentItem> items;
        CompanyReportTotals expected;
    };
    const std::vector<PaymentItem> mixed = {item("a", "start", -3000, "r"), item("b", "prize", 10000, "r")};
    // The base case is consistent in itself: 10000 in prizes less 3000 in costs leaves 7000 for
    // the organizer to pay, and the invoice number keeps the uninvoiced sum at zero.
    const Json paid = {{"paid", true},         {"organizer_claim", 3000}, {"competitor_claim", 10000},
                       {"competitor_pays", 0}, {"organizer_pays", 7000},  {"invoice_number", "VYX-1"}};
    // Copies the base settlement and overrides the named keys, so a case shows just what differs
    // from it and the base stays unchanged for the next one.
    auto with = [&](std::initializer_list<std::pair<const char*, Json>> changes) {
        Json out = paid;
        for (const auto& [key, value] : changes)
            out[key] = value;
        return out;
    };
    // An absent claim is summed from the items, as in 3000 + 1000 = 4000, but one present as an
    // empty string counts as zero. A cancelled invoice or receipt no longer counts as a document,
    // so the full cost of 3000 becomes uninvoiced. Reversal clears the money moved but keeps costs
    // and prizes, whereas release clears everything.
    const std::vector<Case> cases = {
        {"paid and invoiced", paid, mixed, {3000, 10000, 0, 7000, 0}},
        {"released adds nothing", with({{"assignment_released", true}}), mixed, {0, 0, 0, 0, 0}},
        {"reversed keeps costs and prizes",
         with({{"payment_reversed", true}}),
         mixed,
         {3000, 10000, 0, 0, 0}},
        {"invoice with storno has no document",
         with({{"storno_invoice_number", "VYX-2"}}),
         mixed,
         {3000, 10000, 0, 7000, 3000}},
        {"receipt with storno has no document",
         with({{"invoice_number", ""}, {"receipt_number", "NY-1"}, {"storno_receipt_number", "NY-2"}}),
         mixed,
         {3000, 10000, 0, 7000, 3000}},
        {"external document only counts",
         with({{"invoice_number", ""}, {"external_document_number", "K-77"}}),
         mixed,
         {3000, 10000, 0, 7000, 0}},
        {"claims absent: summed from items",
         Json{{"paid", true}, {"competitor_pays", 4000}, {"receipt_number", "NY-1"}},
         {item("a", "start", -3000, "r"), item("c", "box", -1000, "r"), item("b", "prize", 500, "r")},
         {4000, 500, 4000, 0, 0}},
        {"empty claim counts as zero",
         Json{{"paid", false}, {"organizer_claim", ""}},
         mixed,
         {0, 10000, 0, 0, 0}},
        {"unpaid: nothing received", with({{"paid", false}}), mixed, {3000, 10000, 0, 0, 0}},
        {"unsettled group always without document", Json::object(), mixed, {3000, 10000, 0, 0, 3000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CompanyReportRecord record;
        record.items = c.items;
        record.settlement = c.settlement;
        const auto sum = totals({record});
        EXPECT_DOUBLE_EQ(sum.costs, c.expected.costs);
        EXPECT_DOUBLE_EQ(sum.prizes, c.expected.prizes);
        EXPECT_DOUBLE_EQ(sum.received, c.expected.received);
        EXPECT_DOUBLE_EQ(sum.paid_out, c.expected.paid_out);
        EXPECT_DOUBLE_EQ(sum.uninvoiced, c.expected.uninvoiced);
    }
}

// Items are merged by shown name, in order of first appearance, adding up pieces and amounts.
// Three starts of 3000 give "3 db · 9 000 Ft" even with another item between them.
TEST(CompanyReport, CompactItemTexts)
{
    struct Case
    {
        const char* name;
        std::vector<PaymentItem> items;
        bool html;
        std::string expected;
    };
    // Amounts appear without their sign, so costs and prizes look alike. A box, extra or other
    // item shows its own label, while the label "x" of the facility item is ignored. Fractions use
    // a decimal comma, and 2500.5 rounds to the even 2500.
    const std::vector<Case> cases = {
        {"grouped by name",
         {item("1", "start", -3000, "r"), item("2", "extra", -2000, "r", "Alom"),
          item("3", "start", -3000, "r"), item("4", "start", -3000, "r")},
         false,
         "Startdíj · 3 db · 9 000 Ft bruttó; Alom · 1 db · 2 000 Ft bruttó"},
        {"decimal quantity",
         {item("1", "extra", -3000, "r", "Széna", 1.5)},
         false,
         "Széna · 1,5 db · 3 000 Ft bruttó"},
        {"large whole count",
         {item("1", "extra", -1, "r", "Forgács", 1500)},
         false,
         "Forgács · 1 500 db · 1 Ft bruttó"},
        {"kind names and labels",
         {item("1", "box", -20000, "r", "Állandó box"), item("2", "box", -5000, "r"),
          item("3", "facility", -1000, "r", "x"), item("4", "entry", -500, "r"),
          item("5", "prize", 7000, "r"), item("6", "other", -1, "r"), item("7", "other", -2, "r", "Saját")},
         false,
         "Állandó box · 1 db · 20 000 Ft bruttó; Boxdíj · 1 db · 5 000 Ft bruttó; Létesítményhasználati díj "
         "· 1 db "
         "· 1 000 Ft bruttó; Nevezési díj · 1 db · 500 Ft bruttó; Nyeremény · 1 db · 7 000 Ft bruttó; Egyéb "
         "tétel "
         "· 1 db · 1 Ft bruttó; Saját · 1 db · 2 Ft bruttó"},
        {"html escapes and breaks",
         {item("1", "extra", -100, "r", "<b>Zab & co</b>"), item("2", "start", -200, "r")},
         true,
         "&lt;b&gt;Zab &amp; co&lt;/b&gt; · 1 db · 100 Ft bruttó<br>Startdíj · 1 db · 200 Ft bruttó"},
        {"no items", {}, false, "Nincs tétel"},
        {"halves to even", {item("1", "start", -2500.5, "r")}, false, "Startdíj · 1 db · 2 500 Ft bruttó"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag changes two things together: names are escaped for HTML, and entries are parted
        // by a line break tag instead of a semicolon.
        EXPECT_EQ(compact_items(c.items, c.html), c.expected);
    }
}

// A cancellation number takes precedence over the document it cancels, and an invoice over a
// receipt. The customer is the billing name if there is one, otherwise the rider of the items.
TEST(CompanyReport, DocumentStatusAndCustomerTexts)
{
    struct Case
    {
        const char* name;
        Json settlement;
        std::string status;
        std::string document;
        std::string customer;
    };
    const std::vector<Case> cases = {
        {"nothing", Json::object(), "Rendezetlen", "Nincs", "Lovas r"},
        {"storno invoice",
         {{"invoice_number", "A-1"}, {"storno_invoice_number", "A-2"}},
         "Rendezetlen",
         "Sztornó: A-2",
         "Lovas r"},
        {"storno receipt",
         {{"receipt_number", "N-1"}, {"storno_receipt_number", "N-2"}},
         "Rendezetlen",
         "Sztornó: N-2",
         "Lovas r"},
        {"invoice before receipt",
         {{"invoice_number", "A-1"}, {"receipt_number", "N-1"}},
         "Rendezetlen",
         "A-1",
         "Lovas r"},
        {"external",
         {{"external_document_number", "K-1"}, {"billing_name", "Vevő Kft."}},
         "Rendezetlen",
         "K-1",
         "Vevő Kft."},
        {"released", {{"assignment_released", true}}, "Visszafordítva", "Nincs", "Lovas r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CompanyReportRecord record;
        record.items = {item("1", "start", -100, "r")};
        record.settlement = c.settlement;
        // Set by hand because these records do not pass through report_records. In the released
        // case the settlement's own flag overrides it in the shown text.
        record.status = "unresolved";
        EXPECT_EQ(record_status(record), c.status);
        EXPECT_EQ(record_document(record), c.document);
        EXPECT_EQ(record_customer(record), c.customer);
    }
}

// Compares the complete output, including the byte order mark, semicolon separators and CRLF line
// ends.
TEST(CompanyReport, CsvBytesWithAFormulaLikeRider)
{
    PaymentItem start = item("r1|start|1", "start", -3000, "r1");
    start.rider = "=1+1";
    // Contains both the separator and quotes, so the field has to be wrapped in quotes with the
    // inner ones doubled.
    PaymentItem extra = item("r2|extra|1", "extra", -1500, "r2", "Alom; \"prémium\"");
    extra.rider = "Kiss Anna";
    // The second settlement names an item that is not in the list. Its record is kept, with the
    // text for no items, its claim of -500 and the billing name as customer.
    const std::vector<Json> settlements = {
        {{"item_ids", Json::array({"r1|start|1"})},
         {"paid", true},
         {"payment_method", "Készpénz"},
         {"saved_at", "2026-05-01 10:00"},
         {"receipt_number", "NYGTA-1"},
         {"issuer_company", issuer("22222222", "Pálya Kft.", "22222222-2-22")}},
        {{"item_ids", Json::array({"r9|start|1"})},
         {"paid", true},
         {"organizer_claim", -500},
         {"billing_name", "+36 1 555"}}};
    const auto records = report_records(nullptr, {start, extra}, settlements);
    // A customer beginning with "=" or "+" gets a leading apostrophe, which keeps a spreadsheet
    // from running it as a formula; the amount "-500 Ft" gets none. The byte order mark is a
    // literal of its own because a hex escape would otherwise take in the following "C".
    const std::string expected =
        "\xEF\xBB\xBF"
        "Cég;Cég adószáma;Vevő / lovas;Időpont;Tételek (bruttó);Bruttó költség;Bruttó nyeremény;"
        "Állapot / fizetés;Bizonylat\r\n"
        "Pálya Kft.;22222222-2-22;'=1+1;2026-05-01 10:00;Startdíj · 1 db · 3 000 Ft bruttó;3 000 Ft;0 Ft;"
        "Rendezett · Készpénz;NYGTA-1\r\n"
        "Korábbi / cég nélkül rögzített;;'+36 1 555;;Nincs tétel;-500 Ft;0 Ft;Rendezett;Nincs\r\n"
        "Cég nélkül / még nem rögzített;;Kiss Anna;;\"Alom; \"\"prémium\"\" · 1 db · 1 500 Ft bruttó\";"
        "1 500 Ft;0 Ft;Rendezetlen;Nincs\r\n";
    EXPECT_EQ(report_csv(records), expected);
}

TEST(CompanyReport, HtmlHeadSectionsAndEmptyFilter)
{
    // The page prints the time in the local zone, so the zone is set before rendering to make the
    // expected 10:00 hold on any machine.
    setenv("TZ", "UTC", 1);
    tzset();
    const common::UtcTime now{std::chrono::seconds(1777629600)}; // 2026-05-01T10:00:00Z
    // The settlement has no items but still yields a record. The company name contains angle
    // brackets to show that headings are escaped.
    const std::vector<Json> settlements = {
        {{"item_ids", Json::array()},
         {"paid", true},
         {"organizer_claim", 3000},
         {"competitor_pays", 3000},
         {"issuer_company", issuer("22222222", "Pálya <Kft.>", "22222222-2-22")}}};
    const auto records = report_records(nullptr, {}, settlements);
    const std::string screen = report_html(records, "", false, now);
    EXPECT_NE(screen.find("VYX KAVRO MANAGER · PÉNZÜGY"), std::string::npos);
    // An empty event title is replaced by this default text.
    EXPECT_NE(screen.find("Aktuális verseny"), std::string::npos);
    EXPECT_NE(screen.find("Adatállapot: 2026. 05. 01. 10:00 · minden megjelenített összeg bruttó"),
              std::string::npos);
    EXPECT_NE(screen.find("<h2>Pálya &lt;Kft.&gt; · 22222222-2-22</h2>"), std::string::npos);
    EXPECT_NE(screen.find("BEÉRKEZETT (BRUTTÓ)</span><br><span class=\"card-value positive\">3 000 Ft"),
              std::string::npos);
    // The third argument selects the print form, and the logo may appear in that form alone.
    EXPECT_EQ(screen.find(PRINT_LOGO_RESOURCE), std::string::npos);
    EXPECT_NE(report_html(records, "", true, now).find(PRINT_LOGO_RESOURCE), std::string::npos);

    // With no records the page is still produced, with a notice in place of the sections. The
    // title comes from the caller and must appear escaped, never as a working tag.
    const std::string empty = report_html({}, "<script>", false, now);
    EXPECT_NE(empty.find("A kiválasztott szűrésben nincs megjeleníthető tétel."), std::string::npos);
    EXPECT_NE(empty.find("&lt;script&gt;"), std::string::npos);
    EXPECT_EQ(empty.find("<script>"), std::string::npos);
}

} // namespace
} // namespace vyx::billing
