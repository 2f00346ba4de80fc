/*
 * Checks how prices are read out of the free text of an event notice: extras on labelled lines,
 * box variants from the numbers below a label, and the basic box and facility fees. The tables
 * feed one notice per case to the reading functions and compare labels, prices and order. The last
 * test joins configured extras with the box variants of a notice into one catalogue.
 */
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "payments/notice_prices.h"

namespace vyx::payments
{
namespace
{

using Prices = std::vector<std::pair<std::string, double>>;

// Copies the map into a plain vector, so that a comparison covers the order of the entries as well
// as their prices.
Prices entries(const excel::OrderedMap<double>& map)
{
    return Prices(map.begin(), map.end());
}

TEST(NoticePrices, ExtraPricesTakeExplicitLinesFirstElseTheSecondPass)
{
    struct Case
    {
        const char* name;
        const char* notice;
        Prices prices;
    };
    // A line marked HUF is explicit, and a single one keeps the Ft lines from being read. Labels
    // are compared exactly: "széna" is a new entry beside "Széna", while a repeated "Széna"
    // changes the price and keeps the place of the first. Dots and blanks inside a number are
    // separators, so "12.000,-" reads as 12,000, but a bare 800 is not taken.
    const Case cases[] = {
        {"an explicit line wins and the other lines are not read",
         "Széna: 2 500 HUF\nÁram: 12000 Ft",
         {{"Széna", 2500}}},
        {"without explicit lines both are read",
         "Széna: 2 500 Ft\r\nÁram: 12000 Ft/nap",
         {{"Széna", 2500}, {"Áram", 12000}}},
        {"a bullet and a dash-and-parenthesis tail", "• Áram: 12.000,- (HUF)", {{"Áram", 12000}}},
        {"three digits without a separator are no extra price", "Szalma: 800 Ft", {}},
        {"the gross word leaves the label, never the amount", "Széna bruttó: 3 000 Ft", {{"Széna", 3000}}},
        {"excluded labels",
         "Vacsora: 5000 Ft\nNevezési díj: 5000 Ft\nLétesítményhasználati díj: 3000 Ft",
         {}},
        {"a bullet with the hyphen-and-slash form", "• Áram: 12 000,- /nap", {{"Áram", 12000}}},
        {"the trailing hyphen form", "Forgács: 2 500.-", {{"Forgács", 2500}}},
        {"a later line replaces only the price",
         "Széna: 2000 Ft\nÁram: 9000 Ft\nszéna: 2500 Ft",
         {{"Széna", 2000}, {"Áram", 9000}, {"széna", 2500}}},
        {"a repeated label keeps its place",
         "Széna: 2000 Ft\nÁram: 9000 Ft\nSzéna: 2500 Ft",
         {{"Széna", 2500}, {"Áram", 9000}}},
        {"a line without a price is passed over", "Széna: kérésre\nÁram: 4000 Ft", {{"Áram", 4000}}},
        {"an empty notice", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(entries(extra_prices_from_event_information(c.notice)), c.prices);
    }
}

TEST(NoticePrices, BoxVariantsComeFromTheNumbersBelowALabel)
{
    struct Case
    {
        const char* name;
        const char* notice;
        Prices variants;
    };
    // The scan below a label goes on past a price, so 57150 replaces 45000 until "Mobil box" ends
    // it. A grouped "40 000" stops the scan at once, and the 45000 after it is not used. In the
    // last case the blank lines use up the ten, which leaves the price out of reach.
    const Case cases[] = {
        {"the last kept number wins and the next label ends the scan",
         "Kőbox\n\n45000\n57150\nMobil box\n30000",
         {{"Kőbox", 57150}, {"Mobil box", 30000}}},
        {"a colon after the label is stripped", "Kőbox:\n40000", {{"Kőbox", 40000}}},
        {"bare words and the fee heading are no variants", "Boxok\n30000\nBoxdíj (kő)\n40000", {}},
        {"a grouped number ends the scan without a price", "Kőbox\n40 000\n45000", {}},
        {"small numbers are passed over", "Sátorbox\n12\n35000", {{"Sátorbox", 35000}}},
        {"punctuation in the label", "Box, igény szerint\n30000", {}},
        {"only ten lines are looked at", "Kőbox\n\n\n\n\n\n\n\n\n\n\n45000", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(entries(box_extra_prices_from_event_information(c.notice)), c.variants);
    }
}

TEST(NoticePrices, BasePricesAndTheirLines)
{
    struct Case
    {
        const char* name;
        const char* notice;
        BasePrices prices;
    };
    // In the expected pair nullopt means the notice says nothing about a fee, while 0 means it
    // states there is none. Box fees are kept net: 38,100 gross is 38,100 / 1.27 = 30,000, but a
    // net amount named on the line is taken as it stands.
    const Case cases[] = {
        {"three digits count as a box fee", "Boxdíj: 800 HUF", {800.0, std::nullopt}},
        {"a gross box fee is divided by 1.27", "Boxdíj: bruttó 38 100 Ft", {30000.0, std::nullopt}},
        {"no facility fee", "Létesítményhasználati díj: nincs", {std::nullopt, 0.0}},
        {"a daily facility fee", "Létesítményhasználati díj: 3 000 Ft/nap/ló", {std::nullopt, 3000.0}},
        {"the facility word without accents", "Letesitmenyhasznalati dij: 2 000 Ft", {std::nullopt, 2000.0}},
        {"a net amount is named", "Boxdíj nettó: 25 000, bruttó 31 750 Ft", {25000.0, std::nullopt}},
        {"the explicit HUF line wins over an earlier priced line",
         "Boxdíj: 20 000 Ft\nBoxdíj: 30 000 HUF",
         {30000.0, std::nullopt}},
        {"the box word inside a longer word does not count", "Kőboxdíjak: 20 000 Ft", {}},
        {"nothing recognisable", "Nevezés a helyszínen.", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BasePrices prices = base_prices_from_event_information(c.notice);
        // Both sides have to agree on whether there is a fee before the values are read; otherwise
        // the expected optional could be dereferenced while empty.
        ASSERT_EQ(prices.box_fee.has_value(), c.prices.box_fee.has_value());
        if (prices.box_fee) {
            // A tolerance is needed because a gross fee goes through the division by 1.27.
            EXPECT_NEAR(*prices.box_fee, *c.prices.box_fee, 1e-6);
        }
        EXPECT_EQ(prices.facility_fee, c.prices.facility_fee);
    }
}

TEST(NoticePrices, TheCatalogueKeepsConfiguredExtrasFirst)
{
    excel::OrderedMap<double> prices;
    prices.set("Kőbox", 40000);
    prices.set("Széna", 2000);
    prices.set("Ingyen", 0);
    prices.set("Fél", 0.5);    // gross 0.5 rounds to the even 0: left out
    prices.set("Másfél", 1.5); // 2
    excel::OrderedMap<bool> vat;
    vat.set("Kőbox", true);
    const std::map<std::string, std::string> codes = {{"Kőbox", "5"}};
    // "kőbox" differs from the configured "Kőbox" only in case, so the notice adds just "Mobil
    // box".
    const char* notice = "kőbox\n45000\nMobil box\n30000";

    // The VAT flag turns 40,000 into 50,800, and the stored code "5" is passed on beside it.
    // "Széna" has neither flag nor code, so it keeps 2,000 and gets "27". The variant from the
    // notice follows the box settings: 30,000 × 1.27 = 38,100 with "18".
    EXPECT_EQ(
        operator_extra_catalog(prices, vat, notice, true, codes, "18"),
        (std::vector<ExtraCatalogItem>{
            {"Kőbox", 50800, "5"}, {"Széna", 2000, "27"}, {"Másfél", 2, "27"}, {"Mobil box", 38100, "18"}}));
    // With box VAT off the notice price is used unchanged, and the code is "27" when no box code
    // is given.
    EXPECT_EQ(operator_extra_catalog({}, {}, "Sátorbox\n45000", false),
              (std::vector<ExtraCatalogItem>{{"Sátorbox", 45000, "27"}}));
}

} // namespace
} // namespace vyx::payments
