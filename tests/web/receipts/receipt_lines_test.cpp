/*
 * Checks how stored rider invoices become the lines of a receipt, and which company then issues
 * them. receipt_items turns the JSON items of the invoices into DocumentLines,
 * apply_foreign_invoice_vat rewrites their VAT codes for a company abroad, and
 * issuer_configuration picks the agent key and prefixes by those codes. The tests run on values in
 * memory, with no database or network. Lines are compared as one text, so a change of name, order
 * or grouping fails a case.
 */
#include "web/receipts/receipt_lines.h"

#include <gtest/gtest.h>

#include "web/platform/tables.h"

namespace vyx::web::receipts
{
namespace
{

// The items go in as one JSON array under items_json, the field that receipt_items parses.
Record invoice(const std::string& rider, const std::string& horse, const std::vector<nlohmann::json>& items)
{
    Record record(tables::RIDER_INVOICES);
    record.set("rider_name", rider).set("horse_name", horse).set_json("items_json", nlohmann::json(items));
    return record;
}

// The amount is JSON and not a number, so that a case can also pass a text such as "3000".
nlohmann::json item(const std::string& kind, const nlohmann::json& amount, const std::string& label = "",
                    const std::string& vat = "")
{
    nlohmann::json out = {{"kind", kind}, {"amount", amount}};
    // An empty label or VAT rate leaves the key out, so the cases without one test a missing key,
    // not an empty text.
    if (!label.empty())
        out["label"] = label;
    if (!vat.empty())
        out["vat_rate"] = vat;
    return out;
}

// name, gross, quantity, vat, note of each line.
std::string describe(const std::vector<DocumentLine>& lines)
{
    std::string out;
    for (const auto& line : lines) {
        // The cast drops a fraction and a missing quantity prints as x0. An item of 1501.5 that
        // prints as 1502 was therefore rounded before it got here.
        out += line.name + " " + std::to_string(static_cast<long long>(line.gross)) + " x" +
               std::to_string(static_cast<int>(line.quantity.value_or(0))) + " " + line.vat_rate + " [" +
               line.note + "]; ";
    }
    return out;
}

TEST(ReceiptLines, AllocateToThePaidSumAndGroupEqualLines)
{
    // A key is the kind and the label joined by a bar, and the asterisk stands for the other
    // labels of that kind. An item with an empty kind is looked up under extra, which is how
    // Parkolás gets TAM.
    const auto vat_defaults =
        nlohmann::json{{"start|*", "5"}, {"start|Startdíj", "18"}, {"extra|Parkolás", "TAM"}};
    struct Case
    {
        std::string name;
        std::vector<Record> invoices;
        // Without a total the cost items keep their full amounts; with one they are filled in
        // order until it is used up.
        std::optional<std::int64_t> total;
        std::string lines;
    };
    // The first case spends 6000 in item order: 5000 covers the entry fee, the remaining 1000 part
    // of the 3000 box fee, and nothing is left for the facility item. In the cut case 7000 splits
    // into 5000 and 2000, and the part line is not merged with the whole one. In the label case
    // the three lines have the same name and gross but stay apart, because their VAT codes differ.
    const Case cases[] = {
        {"the 2000 line is left out of a 6000 payment",
         {invoice(
             "Kiss Anna", "Csillag",
             {item("entry", 5000, "", "27"), item("box", 3000, "", "27"), item("facility", 2000, "", "27")})},
         6000,
         "Nevezési díj 5000 x1 27 [Kiss Anna / Csillag]; Boxdíj 1000 x1 27 [Kiss Anna / Csillag]; "},
        {"a paid amount above the cost lines gives no lines",
         {invoice("Kiss Anna", "Csillag", {item("entry", 5000, "", "27")})},
         5001,
         ""},
        {"nothing to cover gives no lines", {invoice("Kiss Anna", "Csillag", {item("entry", 5000)})}, 0, ""},
        {"two start fees of two horses become one line with both notes",
         {invoice("Kiss Anna", "Csillag", {item("start", 5000, "", "27")}),
          invoice("Kiss Anna", "Villám", {item("start", 5000, "", "27")})},
         std::nullopt,
         "Startdíj 10000 x2 27 [Kiss Anna / Csillag, Kiss Anna / Villám]; "},
        {"a cut line stays apart from its equal neighbour",
         {invoice("Kiss Anna", "", {item("start", 5000, "", "27"), item("start", 5000, "", "27")})},
         7000,
         "Startdíj 5000 x1 27 [Kiss Anna]; Startdíj 2000 x1 27 [Kiss Anna]; "},
        {"prizes, zero and unreadable amounts are skipped; halves go to the even forint",
         {invoice("", "Csillag",
                  {item("prize", -8000), item("box", 0), item("box", "3000"), item(" BOX ", 1500.5, "", "27"),
                   item("entry", 1501.5, "", "27")})},
         std::nullopt,
         "Boxdíj 1500 x1 27 [Csillag]; Nevezési díj 1502 x1 27 [Csillag]; "},
        {"a label default beats the kind's asterisk default; an own VAT code beats both",
         {invoice("B", "",
                  {item("start", 1000, "Startdíj"), item("start", 1000, "Startdíj NB"),
                   item("start", 1000, "Startdíj", "27")})},
         std::nullopt,
         "Startdíj 1000 x1 18 [B]; Startdíj 1000 x1 5 [B]; Startdíj 1000 x1 27 [B]; "},
        {"other kinds keep their label, 'Tétel' without one, 27 % without a default",
         {invoice("B", "", {item("", 700, "Parkolás"), item("stable", 300), item("x", 200, "  Szalma  ")})},
         std::nullopt,
         "Parkolás 700 x1 TAM [B]; Tétel 300 x1 27 [B]; Szalma 200 x1 27 [B]; "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(receipt_items(c.invoices, vat_defaults, c.total)), c.lines);
    }
    Record unreadable(tables::RIDER_INVOICES);
    // Broken JSON in a stored row has to give no lines, not an exception.
    unreadable.set("items_json", "{nem json");
    EXPECT_TRUE(receipt_items({unreadable}, vat_defaults).empty());
}

// The country comes from the prefix of the tax number, in either letter case, and CHE is shortened
// to CH. A HU prefix, a plain domestic number and an empty one give no country, region or code,
// and the lines then keep their own rates.
TEST(ReceiptLines, ForeignCompanyBuyersGetTheReverseChargeCode)
{
    // The second line is exempt at home, which shows that the foreign code replaces TAM as well as
    // 27.
    const std::vector<DocumentLine> lines = {DocumentLine{"Startdíj", 1000, 1.0, "27", "", ""},
                                             DocumentLine{"Boxdíj", 500, 1.0, "TAM", "", ""}};
    struct Case
    {
        std::string tax_number;
        std::string country;
        std::string region;
        std::string code;
    };
    const Case cases[] = {
        {"DE 123.456.789", "DE", "eu", "EUT"},   {"el094259216", "EL", "eu", "EUT"},
        {"GR-094259216", "GR", "eu", "EUT"},     {"CHE-123.456.789", "CH", "non_eu", "EUKT"},
        {"GB123456789", "GB", "non_eu", "EUKT"}, {"HU 12345678", "", "", ""},
        {"12345678-1-42", "", "", ""},           {"", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tax_number);
        EXPECT_EQ(foreign_company_tax_region(c.tax_number), std::make_pair(c.country, c.region));
        // The input lines are const and shared by the cases; the new codes are found in the
        // returned copies.
        const auto [copies, code] = apply_foreign_invoice_vat(lines, c.tax_number);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(copies[0].vat_rate, c.code.empty() ? "27" : c.code);
        EXPECT_EQ(copies[1].vat_rate, c.code.empty() ? "TAM" : c.code);
    }
}

TEST(ReceiptLines, TwoCompaniesIssueOnlyLinesOfOneCompany)
{
    // With two_companies off, the configuration's own key is used and no profile is needed.
    ReceiptConfiguration single;
    single.agent_key = "single-key";
    single.prefix = "VNYUG";
    EXPECT_EQ(issuer_configuration(single, {DocumentLine{"a", 1, 1.0, "TAM", "", ""}}).agent_key,
              "single-key");

    ReceiptConfiguration two;
    two.two_companies = true;
    // The values are agent key, tax number, name, receipt prefix and invoice prefix, in this
    // order. The map key comes back as the role of issuer_company.
    two.company_profiles["exempt"] =
        CompanyProfile{"exempt-key", "12345678-1-42", "Mentes Kft.", "MNY", "MSZ"};
    two.company_profiles["taxable"] =
        CompanyProfile{"taxable-key", "87654321-2-13", "Adózó Kft.", "ANY", "ASZ"};
    // The code is in lower case on purpose: tam has to select the exempt company just as TAM
    // would.
    const DocumentLine exempt{"Startdíj", 1000, 1.0, "tam", "", ""};
    const DocumentLine taxable{"Boxdíj", 1000, 1.0, "27", "", ""};

    auto chosen = issuer_configuration(two, {exempt, exempt});
    EXPECT_EQ(chosen.agent_key, "exempt-key");
    EXPECT_EQ(chosen.prefix, "MNY");
    EXPECT_EQ(chosen.invoice_prefix, "MSZ");
    ASSERT_TRUE(chosen.issuer_company);
    // The id is the part of the tax number before the first hyphen, here 12345678 from
    // 12345678-1-42.
    EXPECT_EQ(chosen.issuer_company->to_json(), (nlohmann::json{{"id", "12345678"},
                                                                {"name", "Mentes Kft."},
                                                                {"tax_number", "12345678-1-42"},
                                                                {"role", "exempt"}}));
    EXPECT_EQ(issuer_configuration(two, {taxable}).issuer_company->role, "taxable");

    // Only ReceiptIssueError is turned into text; another exception would leave the lambda and
    // fail the test.
    auto error_of = [](const ReceiptConfiguration& configuration, const std::vector<DocumentLine>& lines) {
        try {
            issuer_configuration(configuration, lines);
        } catch (const ReceiptIssueError& error) {
            return std::string(error.what());
        }
        return std::string("(no error)");
    };
    const std::string mixed = error_of(two, {exempt, taxable});
    EXPECT_EQ(mixed,
              "A kijelölés két rendező céghez tartozik. Az online bizonylathoz cégenként külön fizetés "
              "szükséges; a vegyes tételeket a versenyiroda tudja külön elszámolni.");
    // Both agent keys end in -key, so this one search shows that neither got into the error text.
    EXPECT_EQ(mixed.find("-key"), std::string::npos);
    // This changes the shared configuration, so it must come after the checks that need a complete
    // taxable profile.
    two.company_profiles["taxable"].agent_key.clear();
    EXPECT_EQ(error_of(two, {taxable}), "A kiválasztott cég számlázási API-kulcsa hiányzik.");
}

} // namespace
} // namespace vyx::web::receipts
