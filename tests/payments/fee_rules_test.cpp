/*
 * Checks the fee rules on small hand-made rows: facility days shared out per horse, box VAT, gross
 * from net, the detected box fee, the row total, and the box options read from a notice. Rows come
 * from charge, row_of adds an override where a case needs one, and facility_settings supplies the
 * rates. Facility fees depend on an order of calls: build_payment_items has to run over the rows
 * first, because that build decides which row of a horse carries the days, and facility_fee then
 * reads the outcome row by row.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "billing/facility_fees.h"
#include "payment_test_rows.h"
#include "payments/fee_rules.h"
#include "payments/item_transfers.h"

namespace vyx::payments
{
namespace
{

using test::charge;

// Two entries on different dates, which is where the two facility days of the cases come from. At
// 1,000 net a day with 27 they cost 2 × 1,000 × 1.27 = 2,540.
const std::vector<std::pair<std::string, double>> TWO_DAYS = {{"2026.05.01 nevezés", 5000},
                                                              {"2026.05.02 nevezés", 5000}};

FeeSettings facility_settings(double net, std::string code = "27", bool automatic = true)
{
    // Starts from the defaults so that a case differs from them only in the three facility fields
    // set here.
    FeeSettings settings = FeeSettings::defaults();
    settings.facility_fee_net = net;
    settings.facility_vat_rate = std::move(code);
    settings.facility_fee_automatic_without_box = automatic;
    return settings;
}

// The facility fee of every row after the one allocation an item build runs.
std::vector<double> facility_fees(std::vector<PaymentRow> rows, const FeeSettings& settings)
{
    ItemOptions options;
    // The lambda holds settings by reference, which is fine because options is used only inside
    // this call.
    options.facility_fee = [&](const PaymentRow& row) { return facility_fee(row, settings); };
    options.facility_automatic_without_box = settings.facility_fee_automatic_without_box;
    // The returned items are dropped: the call is made for the allocation it leaves in rows, which
    // the loop below then prices. As rows is a by-value parameter, the case table is not changed.
    build_payment_items(rows, options);
    std::vector<double> by_row;
    for (const auto& row : rows)
        by_row.push_back(facility_fee(row, settings));
    return by_row;
}

// The override is a day count held as text, such as "2". With nullopt the row has no override, and
// its days follow from the dates of its entries if the automatic fee is on.
PaymentRow row_of(excel::ChargeRow charge_row, std::optional<std::string> override_days = std::nullopt)
{
    PaymentRow row(std::move(charge_row));
    row.facility_days_override = std::move(override_days);
    return row;
}

TEST(FeeRules, FacilityDaysAreChargedOncePerHorse)
{
    struct Case
    {
        const char* name;
        std::vector<PaymentRow> rows;
        FeeSettings settings;
        // Expected gross fees, one for each row and in the order of rows.
        std::vector<double> fees;
    };
    // Order of precedence for one horse: a box fee on one of its rows makes the fee 0 for all of
    // them, even against an override; otherwise a row with an override pays; otherwise the lower
    // licence does. In the first case B2 stands first in the list but A1 still pays 2 × 1,270, so
    // list order does not decide. With the automatic fee off, a row pays only through an override.
    const Case cases[] = {
        {"two riders on one horse: the lower licence pays",
         {row_of(charge("B2", "Bíró Bence", "H1", "Villám", 0, TWO_DAYS)),
          row_of(charge("A1", "Antal Anna", "H1", "Villám", 0, TWO_DAYS))},
         facility_settings(1000),
         {0, 2540}},
        {"an override puts its row first",
         {row_of(charge("A1", "Antal Anna", "H1", "Villám", 0, TWO_DAYS)),
          row_of(charge("B2", "Bíró Bence", "H1", "Villám", 0, TWO_DAYS), "2")},
         facility_settings(1000),
         {0, 2540}},
        {"a box on one rider row frees every row of the horse",
         {row_of(charge("A1", "Antal Anna", "H1", "Villám", 15000, TWO_DAYS)),
          row_of(charge("B2", "Bíró Bence", "H1", "Villám", 0, TWO_DAYS))},
         facility_settings(1000),
         {0, 0}},
        {"a booked box beats an override",
         {row_of(charge("A1", "Antal Anna", "H1", "Villám", 15000, TWO_DAYS), "3")},
         facility_settings(1000),
         {0}},
        {"a row without a horse",
         {row_of(charge("A1", "Antal Anna", "", "nincs ló", 0, TWO_DAYS))},
         facility_settings(1000),
         {0}},
        {"automatic off and no override",
         {row_of(charge("A1", "Antal Anna", "H1", "Villám", 0, TWO_DAYS))},
         facility_settings(1000, "27", false),
         {0}},
        {"automatic off, two override days at net 1,000 with 27",
         {row_of(charge("A1", "Antal Anna", "H1", "Villám"), "2")},
         facility_settings(1000, "27", false),
         {2540}},
        {"an empty stored code reads as 27",
         {row_of(charge("A1", "Antal Anna", "H1", "Villám"), "1")},
         facility_settings(1000, ""),
         {1270}},
        {"a facility code of 18",
         {row_of(charge("A1", "Antal Anna", "H1", "Villám"), "1")},
         facility_settings(1000, "18"),
         {1180}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fees = facility_fees(c.rows, c.settings);
        // Stops here on a length mismatch, so that the index below stays inside both vectors.
        ASSERT_EQ(fees.size(), c.fees.size());
        for (std::size_t i = 0; i < fees.size(); ++i)
            EXPECT_NEAR(fees[i], c.fees[i], 1e-6) << "row " << i;
    }
}

TEST(FeeRules, TheItemBuildPricesTheAllocatedDays)
{
    // Before the allocation's days reached the getter, both rows were priced with their own days.
    std::vector<PaymentRow> rows = {row_of(charge("B2", "Bíró Bence", "H1", "Villám", 0, TWO_DAYS)),
                                    row_of(charge("A1", "Antal Anna", "H1", "Villám", 0, TWO_DAYS))};
    const FeeSettings settings = facility_settings(1000);
    ItemOptions options;
    options.facility_fee = [&](const PaymentRow& row) { return facility_fee(row, settings); };
    double charged = 0.0;
    for (const auto& item : build_payment_items(rows, options))
        if (item.kind == "facility")
            charged += -item.amount;
    // Two days charged once for the horse give 2,540; a fee on both riders' rows would add up to
    // 5,080.
    EXPECT_NEAR(charged, 2540, 1e-6);
}

TEST(FeeRules, BoxFeeAndVat)
{
    struct Case
    {
        const char* name;
        bool configured;
        bool enabled;
        double gross;
    };
    // The stored switch counts only once the setting is marked as configured. Until then a stored
    // false is ignored and 10,000 becomes 12,700.
    const Case cases[] = {
        {"not configured yet: VAT whatever is stored", false, false, 12700},
        {"configured on", true, true, 12700},
        {"configured off, as for the box code 18", true, false, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeeSettings settings = FeeSettings::defaults();
        settings.box_vat_configured = c.configured;
        settings.box_vat_enabled = c.enabled;
        EXPECT_NEAR(box_fee(charge("A1", "Antal Anna", "H1", "Villám", 10000), settings), c.gross, 1e-6);
    }
}

TEST(FeeRules, GrossFromNetReadsOnlyNumericCodes)
{
    struct Case
    {
        std::optional<double> net;
        const char* code;
        double gross;
    };
    // A numeric code is a percentage, decimals included: 1,000 with "25.5" gives 1,255. Letter
    // codes and the empty code add nothing, and a missing net amount gives 0. The facility fee
    // differs here, since it takes an empty code as 27.
    const Case cases[] = {{1000, "27", 1270},     {1000, "25.5", 1255},  {1000, "5", 1050},
                          {1000, "0", 1000},      {1000, "18", 1180},    {1000, "TAM", 1000},
                          {1000, "AAM", 1000},    {1000, "F.AFA", 1000}, {1000, "", 1000},
                          {std::nullopt, "27", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_NEAR(gross_amount(c.net, c.code), c.gross, 1e-9);
    }
    // The last two arguments are the row's box fee and its days. Part days are cut off, so 2.9
    // counts as 2 and 0.5 as none, and even a box fee of 0.01 removes the facility fee.
    EXPECT_DOUBLE_EQ(applicable_facility_fee(1000, "27", 0, 2.9), 2540);
    EXPECT_DOUBLE_EQ(applicable_facility_fee(1000, "27", 0, 0.5), 0);
    EXPECT_DOUBLE_EQ(applicable_facility_fee(1000, "27", 0.01, 2), 0);
}

TEST(FeeRules, DetectedBoxFeeIsTheMostCommonToTheCent)
{
    const auto rows = [](std::vector<double> fees) {
        std::vector<PaymentRow> out;
        for (const double fee : fees)
            out.emplace_back(charge("A1", "Antal Anna", "H1", "Villám", fee));
        return out;
    };
    // Fees are compared after rounding to the cent: 15000.004 counts as 15,000, which makes two
    // against a single 18,000.
    EXPECT_DOUBLE_EQ(detected_box_net_fee(rows({15000, 15000.004, 18000})), 15000);
    EXPECT_DOUBLE_EQ(detected_box_net_fee(rows({18000, 15000, 0, -5})), 18000) << "a tie goes to the first";
    EXPECT_DOUBLE_EQ(detected_box_net_fee(rows({0, 0})), 0);
}

TEST(FeeRules, ChargeTotal)
{
    FeeSettings settings = facility_settings(1000);
    PaymentRow row(charge("A1", "Antal Anna", "H1", "Villám", 10000, TWO_DAYS, {{"1.) 100 cm", 3000}}));
    row.extras.set("Széna", 2500);
    row.prizes.set("1. hely", 20000);
    // Box 10,000 with 27 % is 12,700, then come two entries of 5,000, a start of 3,000 and an
    // extra of 2,500. The prize of 20,000 is no part of the total.
    EXPECT_NEAR(charge_total(row, settings), 12700 + 10000 + 3000 + 2500, 1e-6) << "a box frees the facility";
    // A manual total replaces the whole sum; nothing is added to it.
    row.manual_total = 1234.5;
    EXPECT_DOUBLE_EQ(charge_total(row, settings), 1234.5);
}

TEST(FeeRules, BoxOptionsAndHorseNames)
{
    // The option priced 0 is left out and the rest are ordered by label regardless of case, which
    // is why "kőbox" precedes "Mobil box".
    const char* notice = "Mobil box\n30000\nkőbox\n45000\nÁlló box\n0";
    const auto with_vat = settlement_box_fee_options(notice, true);
    ASSERT_EQ(with_vat.size(), 2u);
    EXPECT_EQ(with_vat[0].label, "kőbox");
    EXPECT_NEAR(with_vat[0].gross, 57150, 1e-6);
    EXPECT_EQ(with_vat[1].label, "Mobil box");
    EXPECT_DOUBLE_EQ(settlement_box_fee_options(notice, false)[1].gross, 30000);
    // Matching uses the net amount, to the cent, although the option's gross is 38,100 here. The
    // result points into with_vat, so that vector has to outlive it.
    EXPECT_EQ(matching_box_fee_option(with_vat, 30000.004), &with_vat[1]);
    EXPECT_EQ(matching_box_fee_option(with_vat, 30000.006), nullptr);

    // Names are trimmed before they are compared, so " villám " and "villám" give one entry; the
    // row without a horse gives none.
    std::vector<PaymentRow> rows = {
        PaymentRow(charge("1", "A", "H1", " villám ")), PaymentRow(charge("2", "B", "H2", "Bársony")),
        PaymentRow(charge("3", "C", "", "")), PaymentRow(charge("4", "D", "H1", "villám"))};
    EXPECT_EQ(known_horse_names(rows), (std::vector<std::string>{"Bársony", "villám"}));
}

} // namespace
} // namespace vyx::payments
