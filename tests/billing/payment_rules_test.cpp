#include <gtest/gtest.h>

#include "billing/facility_fees.h"
#include "billing/payment_reconciliation.h"
#include "billing/payment_summary.h"

namespace vyx::billing
{
namespace
{

ChargeRow row_with_fees(std::string licence, std::string horse_no,
                        std::vector<std::pair<std::string, double>> fees)
{
    ChargeRow row;
    row.license_no = std::move(licence);
    row.horse_no = std::move(horse_no);
    row.horse_name = "Csillag";
    for (auto& [label, amount] : fees)
        row.entry_fees.set(label, amount);
    return row;
}

TEST(DayTexts, KeysAndDisplayForms)
{
    struct Case
    {
        std::string text, key, display, normalized;
    };
    const std::vector<Case> cases = {
        {"2025. június 14.", "20250614", "2025.06.14", ""},
        {"2025-6-4 10:00", "20250604", "2025.06.04", ""},
        {"Nevezési díj 2025.06.14", "20250614", "2025.06.14", "2025-06-14"},
        {"2025-02-30", "20250230", "2025.02.30", ""},
        {"", "", "", ""},
        {"nincs dátum", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(date_key(c.text), c.key) << c.text;
        EXPECT_EQ(display_date(c.text), c.display) << c.text;
        EXPECT_EQ(normalized_day(c.text), c.normalized) << c.text;
    }
}

TEST(FacilityDays, CountsFeeDaysAndOverrides)
{
    auto undated = row_with_fees("A1", "1", {{"Nevezés", 5000}, {"Nevezés pótnevezés", 2000}});
    EXPECT_EQ(facility_day_count(undated), 2);
    auto mixed =
        row_with_fees("A1", "1", {{"Nevezés 2025.06.14", 5000}, {"Nevezés", 2000}, {"X 2025.06.15", 0}});
    EXPECT_EQ(facility_day_count(mixed), 1);

    mixed.facility_days_override = "-3";
    EXPECT_EQ(effective_facility_day_count(mixed), 0);
    mixed.facility_days_override = "sok";
    EXPECT_EQ(effective_facility_day_count(mixed), 1);
}

TEST(FacilityDays, EachHorseDayChargedOnce)
{
    std::vector<ChargeRow> rows = {
        row_with_fees("B2", "77", {{"Nev 2025.06.15", 1}, {"Nev 2025.06.16", 1}}),
        row_with_fees("A1", "77", {{"Nev 2025.06.14", 1}, {"Nev 2025.06.15", 1}}),
    };
    prepare_facility_assessments(rows);
    EXPECT_EQ(assessed_facility_day_count(rows[1]), 2); // A1 first by licence
    EXPECT_EQ(assessed_facility_day_count(rows[0]), 1);

    prepare_facility_assessments(rows, false);
    EXPECT_EQ(assessed_facility_day_count(rows[0], false), 0);
    EXPECT_EQ(assessed_facility_day_count(rows[1], false), 0);

    // An override is served first and its days count as charged.
    rows[0].facility_days_override = "1";
    prepare_facility_assessments(rows);
    EXPECT_EQ(assessed_facility_day_count(rows[0]), 1);
    EXPECT_EQ(assessed_facility_day_count(rows[1]), 1); // only 06-14 left

    // A box on any row frees the horse of facility days.
    rows[1].stable_fee = 10000;
    prepare_facility_assessments(rows);
    EXPECT_EQ(assessed_facility_day_count(rows[0]), 0);
    EXPECT_EQ(assessed_facility_day_count(rows[1]), 0);
}

TEST(FacilityDays, RowWithoutHorse)
{
    std::vector<ChargeRow> rows = {row_with_fees("A1", "", {{"Nev 2025.06.14", 1}})};
    rows[0].horse_name = "Nincs ló";
    EXPECT_FALSE(horse_key(rows[0]));
    prepare_facility_assessments(rows);
    EXPECT_EQ(assessed_facility_day_count(rows[0]), 0);

    ChargeRow named;
    named.horse_name = " Csillag ";
    ChargeRow numbered;
    numbered.horse_no = "csillag";
    EXPECT_NE(horse_key(named), horse_key(numbered));
}

TEST(ClassNames, NumbersAndOfficialNames)
{
    EXPECT_EQ(class_number("12. Kategória"), ClassNumber{12LL});
    EXPECT_EQ(class_number("12a) Kategória"), ClassNumber{std::string("12a")});
    EXPECT_EQ(class_number("012.) X"), ClassNumber{12LL});
    EXPECT_EQ(class_number("07."), class_number("7."));
    EXPECT_FALSE(class_number("12 X"));
    EXPECT_NE(class_number("12a)"), class_number("12."));
    EXPECT_EQ(official_class_name("5.) Amatőr 110 cm (32)"), "5. Amatőr 110 cm");
}

TEST(MoneyTexts, HalvesToEvenAndSigns)
{
    EXPECT_EQ(money(1234567.5), "1 234 568");
    EXPECT_EQ(money(2.5), "2");
    EXPECT_EQ(money(3.5), "4");
    EXPECT_EQ(money(-1500), "-1 500");
    EXPECT_EQ(money(999), "999");
    EXPECT_EQ(signed_money(-0.4), "\u2212 0");
    EXPECT_EQ(signed_money(0), "0");
    EXPECT_EQ(signed_money(-1500), "\u2212 1 500");
    EXPECT_EQ(positive_money(-1500), "1 500");
}

ResultEntry entry(std::string licence, std::string horse, std::string category = {}, double fee = 0)
{
    ResultEntry e;
    e.license_no = std::move(licence);
    e.horse_no = std::move(horse);
    e.rider_name = "Lovas " + e.license_no;
    e.category = std::move(category);
    e.start_fee = fee;
    return e;
}

TEST(Reconciliation, SecondStartLostLabelAndAddedRow)
{
    std::vector<ChargeRow> rows(2);
    rows[0].license_no = "L1";
    rows[0].horse_no = "H1";
    rows[0].starts.set("5.) Kétfordulós", 3000);
    rows[1].license_no = "L2";
    rows[1].horse_no = "H2";
    rows[1].starts.set("5.) Kétfordulós", 3000);
    rows[1].starts.set("5.) Kétfordulós 2.start", 3000);

    ResultClass result;
    result.title = "5.) Kétfordulós";
    result.day = "2025.06.14";
    result.entries = {entry("L1", "H1"), entry("L1", "H1", "2. start"), entry("L3", "H3")};

    const auto stats = reconcile_payment_rows(rows, {result});
    ReconciliationStats expected;
    expected.classes = 1;
    expected.starts = 3;
    expected.duplicates = 1;
    expected.removed = 1; // one count for L2 however many labels it lost
    expected.rows_added = 1;
    EXPECT_EQ(stats, expected);

    ASSERT_EQ(rows.size(), 3u);
    ASSERT_EQ(rows[0].starts.size(), 2u);
    EXPECT_EQ(rows[0].starts.entries()[0].first, "5.) Kétfordulós");
    EXPECT_EQ(rows[0].starts.entries()[1].first, "5.) Kétfordulós 2.start");
    EXPECT_EQ(*rows[0].start_counts.find("5.) Kétfordulós 2.start"), 1);
    EXPECT_EQ(*rows[0].start_dates.find("5.) Kétfordulós"), "2025.06.14");
    EXPECT_TRUE(rows[1].starts.empty());
    EXPECT_EQ(rows[2].license_no, "L3");
    EXPECT_EQ(*rows[2].starts.find("5.) Kétfordulós"), 3000); // the typical fee
}

TEST(Reconciliation, EntryFeesPerHorseAndDay)
{
    std::vector<ChargeRow> rows(3);
    rows[0].license_no = "L1";
    rows[0].horse_no = "H1";
    rows[0].starts.set("1.) REV gyakorlati vizsga", 0);
    rows[0].entry_fees.set("Nevezés 2025.06.14", 5000);
    rows[1].license_no = "L2";
    rows[1].horse_no = "H2";
    rows[1].starts.set("2.) 110 cm", 4000);
    rows[1].entry_fees.set("Nevezés 2025.06.14", 5000);
    rows[1].entry_fees.set("Pót 20250614", 5000);
    rows[2].license_no = "L3";
    rows[2].horse_no = "H3";
    rows[2].starts.set("2.) 110 cm", 4000);

    ResultClass rev;
    rev.title = "1.) REV gyakorlati vizsga";
    rev.day = "2025-06-14";
    rev.entries = {entry("L1", "H1")};
    ResultClass jumping;
    jumping.title = "2.) 110 cm";
    jumping.day = "2025-06-14";
    jumping.entries = {entry("L2", "H2"), entry("L3", "H3")};

    const auto stats = reconcile_payment_rows(rows, {rev, jumping});
    EXPECT_TRUE(rows[0].entry_fees.empty()); // a REV-only day pays no entry fee
    EXPECT_EQ(rows[1].entry_fees.size(), 1u);
    EXPECT_TRUE(rows[1].entry_fees.find("Nevezés 2025.06.14"));
    EXPECT_EQ(*rows[2].entry_fees.find("Nevezés 2025.06.14"), 5000);
    EXPECT_EQ(stats.entry_fees_removed, 2);
    EXPECT_EQ(stats.entry_fees_added, 1);
}

TEST(StartCounts, OfficialCountsReplaceWorkbookCounts)
{
    StartSummary summary;
    summary.starts_by_class.set("3.) 100 cm", {2, 6000});
    summary.starts_by_class.set("3.) 100 cm 2.start", {1, 3000});
    summary.starts_by_class.set("Egyéb", {4, 100});
    OfficialCompetition three;
    three.title = "3.) 100 cm";
    three.starts = 7;
    OfficialCompetition four;
    four.title = "4.) 120 cm (12)";
    four.entries = 5;
    const auto result = apply_official_start_counts(summary, {three, four});
    ASSERT_EQ(result.starts_by_class.size(), 3u);
    EXPECT_EQ(result.starts_by_class.find("3.) 100 cm")->count, 7);
    EXPECT_EQ(result.starts_by_class.find("3.) 100 cm")->total, 9000);
    EXPECT_EQ(result.starts_by_class.find("4. 120 cm")->count, 5);
    EXPECT_EQ(result.start_count, 16);
    EXPECT_EQ(apply_official_start_counts(summary, {}).start_count, 0);
}

} // namespace
} // namespace vyx::billing
