/*
 * Feeds flat text, as taken from a published result or prize list, into the two apply functions
 * and checks the start-list rows they return. A published row reads as rank, points, rider with
 * licence, horse with number, category and then figures whose meaning depends on the mode. Licence
 * and horse number tie a row to its start, so the texts must use the same ones as the start list.
 * Results are returned as new rows, and text without a usable row gives the start list back
 * unchanged.
 */
#include "web/official/official_results.h"

#include <gtest/gtest.h>

#include "official_fixtures.h"

namespace vyx::web
{
namespace
{

using test::start_row;

// The base start list of these tests. Cases refer to its rows by index, so L1 must stay row 0 and
// L2 row 1.
nlohmann::json two_riders()
{
    return nlohmann::json::array({start_row(1, "L1", "Kovács Éva", "H1", "Bella", "Nyitott"),
                                  start_row(2, "L2", "Nagy Ödön", "H2", "Szellő", "Junior")});
}

TEST(OfficialResultText, TableCTakesThePenaltyOutOfThePublishedTime)
{
    // The published time already includes three seconds for every full four faults: 8 faults give
    // 65.4 - 6 = 59.4 and 12 give 65.4 - 9 = 56.4. With 3 faults nothing is taken off.
    const struct
    {
        const char* tail;
        double time;
        double faults;
    } cases[] = {
        {"65,40 8,00", 59.4, 8.0},
        {"65,40 12,00", 56.4, 12.0},
        {"65,40 3,00", 65.4, 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        const auto rows = apply_official_result_text(
            two_riders(), std::string("1 0 Kovács Éva (L1) Bella (H1) Nyitott ") + c.tail, "table_c");
        EXPECT_EQ(rows[0]["status"], "finished");
        // The published time survives here, while time_seconds holds the time without the penalty.
        EXPECT_DOUBLE_EQ(rows[0]["adjusted_time"].get<double>(), 65.4);
        EXPECT_DOUBLE_EQ(rows[0]["faults"].get<double>(), c.faults);
        // A subtraction produced this value, so it is compared with a tolerance.
        EXPECT_NEAR(rows[0]["time_seconds"].get<double>(), c.time, 1e-9);
        EXPECT_EQ(rows[0]["rank"], 1);
        // L2 does not appear in the text and keeps its start-list state.
        EXPECT_EQ(rows[1]["status"], "not_started");
    }
}

TEST(OfficialResultText, APairPublishedUnderTwoCategoriesGivesTwoRows)
{
    // The third entry repeats the first pair under "2. Start". That leading "2." belongs to the
    // category and must not be taken for the rank of another row, and the "-" in the points place
    // means no points.
    const std::string text = "Eredménylista 1 0 Kovács Éva (L1) Bella (H1) Nyitott 0,00 61,20 "
                             "2 1,5 Nagy Ödön (L2) Szellő (H2) Junior 4,00 70,00 "
                             "1 - Kovács Éva (L1) Bella (H1) 2. Start 0,00 60,00";
    const auto rows = apply_official_result_text(two_riders(), text);
    // Two starts become three rows: the repeated pair is appended and start_order runs on to 3.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["category"], "Nyitott");
    EXPECT_DOUBLE_EQ(rows[0]["time_seconds"].get<double>(), 61.2);
    EXPECT_EQ(rows[1]["rank"], 2);
    EXPECT_DOUBLE_EQ(rows[1]["qualification_points"].get<double>(), 1.5);
    EXPECT_DOUBLE_EQ(rows[1]["faults"].get<double>(), 4.0);
    EXPECT_EQ(rows[2]["license_no"], "L1");
    EXPECT_EQ(rows[2]["category"], "2. Start");
    EXPECT_TRUE(rows[2]["qualification_points"].is_null());
    EXPECT_DOUBLE_EQ(rows[2]["time_seconds"].get<double>(), 60.0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rows[i]["start_order"], i + 1);
}

TEST(OfficialResultText, ACompleteListHoldsOnlyThePublishedRowsInTextOrder)
{
    auto startlist = two_riders();
    startlist.push_back(start_row(3, "L3", "Tóth Ábel", "H3", "Dió", "Nyitott"));
    const std::string text = "1 0 Nagy Ödön (L2) Szellő (H2) Junior 0,00 58,00 "
                             "2 0 Kovács Éva (L1) Bella (H1) Nyitott 4,00 61,00";
    // With the last argument true the text decides which rows exist and in what order. L3 is not
    // published and drops out, and L2 becomes start 1 although it started second.
    const auto rows = apply_official_result_text(startlist, text, "faults_time", true);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["license_no"], "L2");
    EXPECT_EQ(rows[0]["start_order"], 1);
    EXPECT_EQ(rows[1]["license_no"], "L1");
    EXPECT_EQ(rows[1]["start_order"], 2);
}

TEST(OfficialResultText, ReadsStatusesExamsAndModes)
{
    auto startlist = two_riders();
    startlist.push_back(start_row(3, "L5", "Kiss Anna", "H5", "Dió", "REV gyakorlati vizsga"));
    // The figures change meaning with mode and status. Faults normally precede the time, but
    // progressive and out-of-competition rows give the time first, and for the latter the 4,00 is
    // not counted as faults. In the championship case the heading in the text, not the mode, makes
    // the last two figures the jump-off; the 10,00 before them is a total.
    const struct
    {
        const char* name;
        std::string text;
        const char* mode;
        // Index into the returned rows. The start list has three, so index 3 is an appended row.
        std::size_t row;
        nlohmann::json expected; // the fields that must hold
    } cases[] = {
        {"eliminated",
         "KIZÁRVA 0 0 Kovács Éva (L1) Bella (H1) Nyitott",
         "faults_time",
         0,
         {{"status", "el"}, {"rank", nullptr}, {"qualification_points", 0.0}, {"time_seconds", nullptr}}},
        {"retired",
         "Feladta 0 0 Kovács Éva (L1) Bella (H1) Nyitott",
         "faults_time",
         0,
         {{"status", "ret"}, {"rank", nullptr}}},
        // Published under another category than its start: appended behind the start list.
        {"out of competition by category",
         "3 0 Nagy Ödön (L2) Szellő (H2) VK 71,50 4,00",
         "faults_time",
         3,
         {{"status", "vk"}, {"rank", nullptr}, {"category", "VK"}, {"time_seconds", 71.5}, {"faults", 0.0}}},
        {"out of competition by words",
         "3 0 Nagy Ödön (L2) Szellő (H2) Junior Versenye n kivul 71,50 4,00",
         "faults_time",
         1,
         {{"status", "vk"}, {"time_seconds", 71.5}}},
        {"exam passed",
         "1 - Kiss Anna (L5) Dió (H5) REV gyakorlati vizsga Megfelelt",
         "faults_time",
         2,
         {{"status", "finished"}, {"exam_result", "Megfelelt"}, {"rank", 1}, {"faults", nullptr}}},
        {"exam failed",
         "1 - Kiss Anna (L5) Dió (H5) REV gyakorlati vizsga NEM  FELELT MEG",
         "faults_time",
         2,
         {{"status", "finished"}, {"exam_result", "Nem felelt meg"}, {"rank", nullptr}}},
        {"two rounds",
         "1 0 Kovács Éva (L1) Bella (H1) Nyitott 0,00 61,20 4,00 40,10",
         "two_round",
         0,
         {{"faults", 0.0}, {"time_seconds", 61.2}, {"jump_off_faults", 4.0}, {"jump_off_time", 40.1}}},
        {"style",
         "1 0 Kovács Éva (L1) Bella (H1) Nyitott 0,00 61,20 8,50 0,50 8,00",
         "style_competition",
         0,
         {{"style_score", 8.5}, {"style_deduction", 0.5}, {"style_total", 8.0}}},
        {"ideal time",
         "1 0 Kovács Éva (L1) Bella (H1) Nyitott 0,00 61,20 1,20",
         "ideal_time",
         0,
         {{"ideal_delta", 1.2}}},
        {"progressive",
         "1 0 Kovács Éva (L1) Bella (H1) Nyitott 55,00 23,00",
         "progressive_score",
         0,
         {{"time_seconds", 55.0}, {"faults", 23.0}}},
        {"page footer cut",
         "1 0 Kovács Éva (L1) Bella (H1) Nyitott 0,00 61,20 3 | 9,99 9,99",
         "two_round",
         0,
         {{"faults", 0.0}, {"time_seconds", 61.2}, {"jump_off_faults", nullptr}}},
        {"championship single round",
         "Országos Bajnokság egyfordulós Hiba Idő Össz pont Összevetés (1. nap) "
         "1 0 Kovács Éva (L1) Bella (H1) Nyitott 0,00 61,20 10,00 0,00 40,50",
         "faults_time",
         0,
         {{"faults", 0.0}, {"time_seconds", 61.2}, {"jump_off_faults", 0.0}, {"jump_off_time", 40.5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is const, and reading an absent key from const JSON is undefined behaviour.
        // An expected null therefore means that the field is present and null.
        const auto rows = apply_official_result_text(startlist, c.text, c.mode);
        // Stops the test before a row past the end would be indexed.
        ASSERT_GT(rows.size(), c.row);
        for (const auto& [key, value] : c.expected.items()) {
            SCOPED_TRACE(key);
            // Decimals get a tolerance; whole numbers, texts and null must match exactly.
            if (value.is_number_float())
                EXPECT_NEAR(rows[c.row][key].get<double>(), value.get<double>(), 1e-9);
            else
                EXPECT_EQ(rows[c.row][key], value);
        }
    }
}

TEST(OfficialResultText, LeavesTheStartListAloneWithoutPublishedRows)
{
    const auto startlist = two_riders();
    // A single figure is too little for faults and time, so the row does not count as a result.
    EXPECT_EQ(apply_official_result_text(startlist, "1 0 Kovács Éva (L1) Bella (H1) Nyitott 61,20"),
              startlist);
    // This text has no rank or points in front, and L9 is not in the start list.
    EXPECT_EQ(apply_official_result_text(startlist, "Kovács Éva (L9) Bella (H1) 0,00 61,20"), startlist);
    EXPECT_EQ(apply_official_result_text(startlist, ""), startlist);
}

TEST(OfficialResultText, AnUnreadablePointsTokenFailsTheList)
{
    // A points token that is neither a number nor "-" raises an error for the whole list instead
    // of skipping the row.
    EXPECT_THROW(
        apply_official_result_text(two_riders(), "1 1.2.3 Kovács Éva (L1) Bella (H1) Nyitott 0,00 61,20"),
        std::runtime_error);
}

TEST(OfficialPrizeText, AwardsPrizesOnlyFromAValidList)
{
    // Spaces, dots and no-break spaces all group digits, and the closing total is not awarded to a
    // rider. A text without amounts is a complete list with zero prizes, while one bad or repeated
    // pair voids the list and no row gets a prize.
    const struct
    {
        const char* name;
        std::string text;
        bool complete;
        nlohmann::json prizes; // per row, null: no prize key
    } cases[] = {
        {"two awards and a total",
         "1 5 Kovács Éva (L1) Bella (H1) 100 000 HUF 2 3 Nagy Ödön (L2) Szellő (H2) "
         "50.000 HUF Összesen: 150 000 HUF",
         true,
         {100000, 50000}},
        {"no-break space groups",
         "1 5 Kovács Éva (L1) Bella (H1) 1\u00a0250\u00a0000 huf",
         true,
         {1250000, 0}},
        {"no amount at all", "Díjazás nincs", true, {0, 0}},
        {"a lone small amount", "Nevezési díj 500 HUF", false, {nullptr, nullptr}},
        {"a pair outside the start list",
         "1 5 Kiss Anna (L9) Dió (H9) 100 000 HUF",
         false,
         {nullptr, nullptr}},
        {"a pair awarded twice",
         "1 5 Kovács Éva (L1) Bella (H1) 100 000 HUF 2 5 Kovács Éva (L1) Bella (H1) 90 000 HUF",
         false,
         {nullptr, nullptr}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [rows, complete] = apply_official_prize_text(two_riders(), c.text);
        EXPECT_EQ(complete, c.complete);
        // A missing prize_huf reads as null here, which keeps "no prize known" apart from a prize
        // of 0.
        for (std::size_t i = 0; i < 2; ++i)
            EXPECT_EQ(rows[i].value("prize_huf", nlohmann::json()), c.prizes[i]);
    }
}

} // namespace
} // namespace vyx::web
