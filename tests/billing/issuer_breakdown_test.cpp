/*
 * Checks the HTML and text summaries that divide payment items between two issuing companies and
 * tell the desk what amount to record where. Settings kept in memory switch the split on and give
 * one exempt and one taxable profile; each test passes items to the summary functions and looks
 * for fragments of the returned text. Charges are negative amounts and prizes positive, while the
 * texts show charges without the sign.
 */
#include <gtest/gtest.h>

#include "billing/billing_companies.h"
#include "billing/issuer_breakdown.h"
#include "map_settings.h"

namespace vyx::billing
{
namespace
{

// The id is built before kind and label are moved from; after the moves they could no longer be
// read. Items with the same kind and label get the same id.
PaymentItem item(std::string kind, std::string label, double amount, std::string rider = "Kiss Anna",
                 std::string horse = "Csillag")
{
    PaymentItem out;
    out.id = "r|" + kind + "|" + label;
    out.kind = std::move(kind);
    out.label = std::move(label);
    out.amount = amount;
    out.rider = std::move(rider);
    out.horse = std::move(horse);
    return out;
}

// The search goes on one character after each hit, so overlapping matches would count too.
std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class IssuerBreakdown : public testing::Test
{
protected:
    // The angle brackets in the exempt company's name let the tests see whether names are escaped.
    void SetUp() override
    {
        settings.values = {{std::string(ENABLED_KEY), "true"},
                           {std::string(PROFILES_KEY),
                            R"({"exempt": {"name": "Lovas <Egylet>", "tax_number": "11111111-1-11"},
                                "taxable": {"name": "Áfás Kft.", "tax_number": "22222222-2-22"}})"}};
    }
    test::MapSettings settings;
};

TEST_F(IssuerBreakdown, CardsPerCompanyInRoleOrder)
{
    // Without items there is only the prompt to select some.
    EXPECT_EQ(company_breakdown_html(settings, {}), "Jelölj ki tételeket a pénztárgépes bontáshoz.");
    const std::vector<PaymentItem> items = {item("box", "Boxdíj", -12700), item("entry", "Nev", -10000)};
    const std::string html = company_breakdown_html(settings, items);
    // Each company card carries this width, so its count is the number of cards.
    EXPECT_EQ(count_of(html, "width=\"50%\""), 2u);
    // The exempt company comes first although the 27 % box fee is first in the list: cards follow
    // the role, not the items.
    EXPECT_LT(html.find("Lovas &lt;Egylet&gt;"), html.find("Áfás Kft."));
    EXPECT_EQ(html.find("<Egylet>"), std::string::npos);
    EXPECT_NE(html.find("27 %: 12 700 Ft"), std::string::npos);
    // No settlement was passed, so the legacy note must be absent.
    EXPECT_EQ(html.find("Korábbi, cég nélkül"), std::string::npos);

    // A legacy settlement: the note, split by today's settings.
    const std::string legacy =
        company_breakdown_html(settings, items, common::Json{{"payment_method", "Átutalás"}});
    // Position 0: the note stands before the cards.
    EXPECT_EQ(legacy.find("<b>Korábbi, cég nélkül rögzített elszámolás"), 0u);
    EXPECT_NE(legacy.find("Átutalással rendezendő:"), std::string::npos);
    EXPECT_EQ(count_of(legacy, "width=\"50%\""), 2u);

    // A frozen issuer takes every item.
    IssuerSnapshot frozen;
    // The snapshot has a role of the current settings but its own name and tax number, which must
    // win over "Áfás Kft.".
    frozen.role = "taxable";
    frozen.name = "Régi Kft.";
    frozen.tax_number = "33333333-3-33";
    const std::string one =
        company_breakdown_html(settings, items, common::Json{{"issuer_company", to_json(frozen)}});
    // One card, where the same two items gave two above.
    EXPECT_EQ(count_of(one, "width=\"50%\""), 1u);
    EXPECT_NE(one.find("<b>Régi Kft.</b> · 33333333-3-33"), std::string::npos);
    EXPECT_EQ(one.find("Korábbi"), std::string::npos);
}

TEST_F(IssuerBreakdown, PrizeSetOffLine)
{
    // 10 000 to pay less a prize of 4 000 leaves 6 000; the charge itself is still shown in full.
    std::string html =
        company_breakdown_html(settings, {item("entry", "Nev", -10000), item("prize", "Díj", 4000)});
    EXPECT_NE(html.find("10 000 Ft</span>"), std::string::npos);
    EXPECT_NE(html.find("Nyeremény külön: 4 000 Ft · Beszámítás után fizetendő: 6 000 Ft"),
              std::string::npos);
    // A prize above the charge gives a negative result, 1 000 - 4 000 = -3 000, which is not cut
    // to zero.
    html = company_breakdown_html(settings, {item("entry", "Nev", -1000), item("prize", "Díj", 4000)});
    EXPECT_NE(html.find("Beszámítás után fizetendő: -3 000 Ft"), std::string::npos);
}

TEST_F(IssuerBreakdown, QuantitiesAndExternalLines)
{
    // The labels differ only in the case of "nap" and the items in their rider, yet they form one
    // row. The days in the label are the quantity: 3 + 3 = 6, and 12 000 / 6 gives the unit price
    // of 2 000.
    const std::vector<PaymentItem> facility = {
        item("facility", "Létesítményhasználati díj (3 nap)", -6000),
        item("facility", "Létesítményhasználati díj (3 NAP)", -6000, "Nagy Béla")};
    const std::string lines = external_invoice_summary(settings, facility);
    EXPECT_EQ(count_of(lines, "<tr><td>"), 1u);
    EXPECT_NE(lines.find("<b>6 db</b>"), std::string::npos);
    EXPECT_NE(lines.find("2 000 Ft"), std::string::npos);

    // The same label at two prices: the invoice lines stay apart, since one line has one unit
    // price, while the compact summary adds them up to 2 500.
    const std::vector<PaymentItem> extras = {item("extra", "Áram <220V>", -1000),
                                             item("extra", "Áram <220V>", -1500)};
    EXPECT_EQ(count_of(external_invoice_summary(settings, extras), "<tr><td>"), 2u);
    EXPECT_EQ(compact_item_summary(extras), "<b>Áram &lt;220V&gt;</b>: 2 db · 2 500 Ft");
    auto half = extras[0];
    // The quantity is printed with a decimal comma and does not multiply the amount, which already
    // covers the whole item.
    half.quantity = 1.5;
    EXPECT_EQ(compact_item_summary({half}), "<b>Áram &lt;220V&gt;</b>: 1,5 db · 1 000 Ft");
    // A prize is no invoice line, so nothing is left to list.
    EXPECT_EQ(external_invoice_summary(settings, {item("prize", "Díj", 5)}), "");
}

TEST_F(IssuerBreakdown, DetailedGuideChecksVat)
{
    const std::string html =
        company_breakdown_html(settings, {item("box", "Boxdíj", -12700), item("entry", "Nev", -5000)}, {},
                               true, "invoice", "SimplePay online");
    EXPECT_EQ(html.find("<h3>Külső számlázási útmutató</h3>"), 0u);
    // One such full-width block for each of the two companies.
    EXPECT_EQ(count_of(html, "width=\"100%\" bgcolor=\"#e5f3fa\""), 2u);
    EXPECT_NE(html.find("Külső számlára (online fizetés):"), std::string::npos);
    // 12 700 at 27 %: net 10 000, VAT 2 700; TAM keeps the gross.
    EXPECT_NE(html.find("27 %</td><td align=\"right\">10 000 Ft</td><td align=\"right\">2 700 Ft"),
              std::string::npos);
    EXPECT_NE(html.find("TAM</td><td align=\"right\">5 000 Ft</td><td align=\"right\">0 Ft"),
              std::string::npos);
    EXPECT_NE(html.find("Kiss Anna · Csillag"), std::string::npos);
}

TEST(AmountCaptions, ByDocumentKindAndMethod)
{
    struct Case
    {
        const char *kind, *method, *caption;
    };
    // The kind is trimmed and its case ignored, as " Receipt " shows. For a receipt or an invoice
    // the method only refines the wording; an unknown kind such as "other" gets the general
    // document caption with the method in lower case; an empty kind or "none" leaves the caption
    // to the method alone.
    for (const Case& c : std::vector<Case>{
             {"receipt", "Készpénz", "Pénztárgépbe / nyugtára:"},
             {" Receipt ", "Nyugta", "Külső nyugtára:"},
             {"receipt", "Bankkártya", "Külső nyugtára (bankkártya):"},
             {"invoice", "SimplePay online", "Külső számlára (online fizetés):"},
             {"invoice", "", "Külső számlára:"},
             {"other", "Csekk", "Külső bizonylatra (csekk):"},
             {"", "Bankkártya", "Bankkártyával rendezendő:"},
             {"none", "Pénztárgép", "Pénztárgépbe rögzítendő:"},
             {"", "Egyéb", "Rögzítendő összeg:"},
         })
        EXPECT_EQ(company_amount_caption(c.kind, c.method), c.caption) << c.kind << "/" << c.method;
}

} // namespace
} // namespace vyx::billing
