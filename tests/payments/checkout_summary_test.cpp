/*
 * Checks the texts and sums shown at checkout: recognising settlement notes, choosing the
 * direction of payment, the line per category, the totals with VAT, the split between two
 * companies and the snapshot for the customer display. Nearly all the tests feed small lists of
 * items from one helper, where costs are negative and prizes positive. The expected values
 * therefore also pin down where that sign is turned round or dropped for display.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../billing/map_settings.h"
#include "billing/billing_companies.h"
#include "payments/checkout_summary.h"

namespace vyx::payments
{
namespace
{

CheckoutItem item(std::string kind, double amount, std::string rider = "Kovács Anna",
                  std::string horse = "Villám", std::string label = "tétel")
{
    CheckoutItem entry;
    // The id is put together before the strings are moved into the entry; afterwards the
    // parameters would no longer hold their text.
    entry.id = rider + "|" + horse + "|" + kind + "|" + label;
    entry.kind = std::move(kind);
    entry.amount = amount;
    entry.rider = std::move(rider);
    entry.horse = std::move(horse);
    entry.label = std::move(label);
    return entry;
}

TEST(SettlementPaymentNote, RecognisesTheNotesSettlementsWrite)
{
    // Notes arrive as JSON, so null and a number have to be answered with false. The wording is
    // matched without regard to case, accents or leading blanks, and also when accented letters
    // were replaced by U+FFFD, the bytes EF BF BD. Merely containing the word is not enough, as
    // the payment note ending in "nélkül" shows.
    const struct
    {
        common::Json note;
        bool settlement;
    } cases[] = {
        {"Részben elszámolva: 4 000 Ft", true},
        {"elszámolás: nyugta 12", true},
        {"  ELSZÁMOLÁS: ABC-1", true},
        {"Reszben elszamolva", true},
        {"R\xEF\xBF\xBDszben elsz\xEF\xBF\xBDmolva", true},
        {"Átutalás", false},
        {"Fizetve elszámolás nélkül", false},
        {"", false},
        {nullptr, false},
        {12, false},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(is_settlement_payment_note(entry.note), entry.settlement) << entry.note.dump();
}

TEST(CheckoutDirectionOfPayable, PayOutIsTestedBeforeBalance)
{
    // Without items the amount does not matter. Otherwise any negative payable pays out, even
    // -0.004, whereas 0.004 on the positive side still counts as balanced and 0.01 is paid in.
    const struct
    {
        std::size_t items;
        double payable;
        CheckoutDirection direction;
    } cases[] = {
        {0, 500.0, CheckoutDirection::none},      {0, -500.0, CheckoutDirection::none},
        {2, -2000.0, CheckoutDirection::pay_out}, {2, -0.004, CheckoutDirection::pay_out},
        {2, 0.0, CheckoutDirection::balanced},    {2, 0.004, CheckoutDirection::balanced},
        {1, 0.01, CheckoutDirection::pay_in},     {1, 12500.0, CheckoutDirection::pay_in},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(checkout_direction(entry.items, entry.payable), entry.direction)
            << entry.items << " items, payable " << entry.payable;
    EXPECT_EQ(checkout_direction_texts(CheckoutDirection::pay_out).button,
              "Kifizetés és nyeremény elszámolása");
    EXPECT_EQ(checkout_direction_texts(CheckoutDirection::balanced).title, "Beszámított tételek");
    EXPECT_EQ(checkout_direction_texts(CheckoutDirection::none).notice,
              "Jelölj ki egy vagy több elszámolandó tételt.");
}

TEST(CheckoutCategoryLine, AllFiveKindsAlwaysAndNoFacilityFees)
{
    // An empty selection still lists each category with zeros, so the line keeps its shape.
    EXPECT_EQ(checkout_category_summary({}),
              "Boxdíj: 0 db · 0 Ft  |  Nevezési díj: 0 db · 0 Ft  |  Startdíj: 0 db · "
              "0 Ft  |  Extra költség: 0 db · 0 Ft  |  Nyeremény: 0 db · 0 Ft");
    // The two boxes add up to 10000 + 12500 = 22 500, shown without the minus sign. The facility
    // item appears in no category.
    EXPECT_EQ(
        checkout_category_summary({item("box", -10000), item("box", -12500, "Szabó Péter"),
                                   item("facility", -3000), item("prize", 20000)}),
        "Boxdíj: 2 db · 22 500 Ft  |  Nevezési díj: 0 db · 0 Ft  |  Startdíj: 0 db · 0 Ft  |  Extra költség: "
        "0 db · 0 Ft  |  Nyeremény: 1 db · 20 000 Ft");
}

TEST(CheckoutTotalsOfItems, CostsCountNetOfTheirVatAndPrizesWhole)
{
    // The box falls under the wildcard rule: 12700 at 27% holds 2700 of VAT, leaving 10000 net.
    // The entry matches by its label and is exempt, so its 5000 is net already.
    const billing::VatDefaults vat = {{"box|*", "27"}, {"entry|Nevezés", "AAM"}};
    const auto totals = checkout_totals(
        {item("box", -12700), item("entry", -5000, "Kovács Anna", "Villám", "Nevezés"), item("prize", 20000)},
        vat);
    EXPECT_DOUBLE_EQ(totals.breakdown.organizer_claim, 17700);
    EXPECT_DOUBLE_EQ(totals.breakdown.competitor_claim, 20000);
    EXPECT_DOUBLE_EQ(totals.payable, -2300) << "the rider is paid out";
    // The prize is taken whole, so the net result is -5000 while the gross one is -2300.
    EXPECT_NEAR(totals.net_payable, 10000 + 5000 - 20000, 0.01);
}

TEST(CompanySplit, ExemptCompanyFirstWithItsNameOrTheRoleTitle)
{
    billing::test::MapSettings settings;
    settings.values[std::string(billing::ENABLED_KEY)] = "true";
    settings.values[std::string(billing::VAT_DEFAULTS_KEY)] = R"({"entry|*": "AAM", "box|*": "27"})";
    // The taxable name is only blanks, so its line falls back to the role title; the exempt
    // company has a usable name and is listed first.
    settings.values[std::string(billing::PROFILES_KEY)] =
        R"({"taxable": {"name": "  "}, "exempt": {"name": "Lovas Egyesület"}})";
    EXPECT_EQ(company_split_text(settings, {item("box", -8000), item("entry", -5000)}),
              "Külön rendezendő:\nLovas Egyesület: 5 000 Ft\nÁfás tételek cége: 8 000 Ft");
    // The prize of 2000 reduces the exempt company's 5000 to 3 000, and the other company is still
    // listed with 0 Ft.
    EXPECT_EQ(company_split_text(settings, {item("entry", -5000), item("prize", 2000)}),
              "Külön rendezendő:\nLovas Egyesület: 3 000 Ft\nÁfás tételek cége: 0 Ft")
        << "a prize counts against its company";
}

TEST(CustomerSnapshot, NamesRidersAndTheFirstThreeHorses)
{
    // A fixed text stands in for the wording of the day; none of the values checked below contains
    // it.
    const auto day = [](const common::Json&) { return std::string("Verseny egészére"); };
    const auto empty = customer_display_snapshot({}, "Készpénz", day);
    EXPECT_EQ(empty["stage"], "Válasszon lovast");
    EXPECT_EQ(empty["customer"], "");
    EXPECT_EQ(empty["subtitle"], "");
    EXPECT_TRUE(empty["items"].empty());

    // Blanks around the rider and horse must not make a second rider or horse, and the empty label
    // becomes "Tétel". The prize of 4000 is set off against costs of 10000, leaving 6000 to pay.
    const auto one = customer_display_snapshot(
        {item("box", -10000, " Kovács Anna ", "Villám", ""), item("prize", 4000, "Kovács Anna", " Villám ")},
        "Bankkártya", day);
    EXPECT_EQ(one["stage"], "Tételkiválasztás");
    EXPECT_EQ(one["customer"], "Kovács Anna");
    EXPECT_EQ(one["subtitle"], "Villám");
    EXPECT_EQ(one["items"][0]["label"], "Tétel");
    EXPECT_EQ(one["items"][0]["detail"], "Kovács Anna · Villám");
    EXPECT_EQ(one["costs"], 10000);
    EXPECT_EQ(one["prizes"], 4000);
    EXPECT_EQ(one["setoff"], 4000);
    EXPECT_EQ(one["payable"], 6000);
    EXPECT_EQ(one["payment_method"], "Bankkártya");

    // Horses are gathered by name across riders in order of first appearance: Szellő, Villám,
    // Csillag, Ráró. Three are named and the fourth becomes "+1 ló". The item without a horse adds
    // nothing to that count, and its detail is the rider alone, without a separator.
    const auto many = customer_display_snapshot(
        {item("box", -1, "A", "Szellő"), item("box", -1, "A", "Villám"), item("box", -1, "B", "Szellő"),
         item("box", -1, "B", "Csillag"), item("box", -1, "B", "Ráró"), item("box", -1, "B", "")},
        "", day);
    EXPECT_EQ(many["customer"], "2 kiválasztott lovas");
    EXPECT_EQ(many["subtitle"], "Szellő · Villám · Csillag · +1 ló");
    EXPECT_EQ(many["items"][5]["detail"], "B");
}

} // namespace
} // namespace vyx::payments
