/*
 * Pins down how prize money is shared and how a prize line is named. The tests pass prize_amount a
 * JSON schedule, keyed by place or by category and then place, with riders that carry little more
 * than rank, category and status. A ranked list passed along makes tied riders pool the places
 * they cover. The naming test is separate and deals with text alone.
 */
#include "competition/prizes.h"

#include <gtest/gtest.h>

namespace vyx::competition
{
namespace
{

using Json = nlohmann::json;
using models::RiderList;
using models::RiderPtr;

// An empty optional stands for a rider without a rank, which earns nothing.
RiderPtr placed(std::optional<int> rank, const char* category = "Nyitott", const char* status = "FINISHED")
{
    RiderPtr rider = models::make_rider(1, "", "", "", "", "", category);
    rider->rank = rank;
    rider->status = status;
    return rider;
}

const Json THREE_PLACES = {{"1", 100000}, {"2", 50000}, {"3", 30000}};

TEST(PrizeAmount, TiedRidersShareThePlacesTheyCover)
{
    const RiderPtr first = placed(1);
    const RiderPtr second_a = placed(2);
    const RiderPtr second_b = placed(2);
    const RiderList ranked = {first, second_a, second_b};
    EXPECT_EQ(prize_amount(THREE_PLACES, *first, ranked), 100000.0);
    // Two riders on 2 cover places 2 and 3, so each gets (50000 + 30000) / 2 = 40000.
    EXPECT_EQ(prize_amount(THREE_PLACES, *second_a, ranked), 40000.0);
    EXPECT_EQ(prize_amount(THREE_PLACES, *second_b, ranked), 40000.0);
    // Without the list a rider is alone on its place.
    EXPECT_EQ(prize_amount(THREE_PLACES, *second_a), 50000.0);
}

TEST(PrizeAmount, TieOnTheLastPaidPlaceSharesItWithUnpaidPlaces)
{
    const RiderPtr third_a = placed(3);
    const RiderPtr third_b = placed(3);
    const RiderList ranked = {placed(1), placed(2), third_a, third_b};
    // The tie covers places 3 and 4. Place 4 has no amount and adds zero, which leaves 30000 / 2 =
    // 15000.
    EXPECT_EQ(prize_amount(THREE_PLACES, *third_a, ranked), 15000.0);
    EXPECT_EQ(prize_amount(THREE_PLACES, *third_b, ranked), 15000.0);
    EXPECT_EQ(prize_amount(THREE_PLACES, *placed(4), ranked), 0.0);
    // Three riders on 1: a real number, not rounded.
    const RiderList three_first = {placed(1), placed(1), placed(1)};
    EXPECT_DOUBLE_EQ(prize_amount(THREE_PLACES, *three_first[0], three_first), 180000.0 / 3.0);
}

TEST(PrizeAmount, TiesCountOnlyWithinTheRidersCategory)
{
    const RiderPtr open = placed(2, "Nyitott");
    // The second rider's category differs just in case and outer blanks, so it joins the tie; the
    // third does not. Counting all three would give 80000 / 3.
    const RiderList ranked = {open, placed(2, " NYITOTT "), placed(2, "I. osztályú")};
    EXPECT_EQ(prize_amount(THREE_PLACES, *open, ranked), 40000.0);
}

TEST(PrizeAmount, NoPrizeOutOfCompetitionOrWithoutRank)
{
    EXPECT_EQ(prize_amount(THREE_PLACES, *placed(1, "vk")), 0.0);
    EXPECT_EQ(prize_amount(THREE_PLACES, *placed(1, "Nyitott", "VK")), 0.0);
    EXPECT_EQ(prize_amount(THREE_PLACES, *placed(std::nullopt)), 0.0);
}

TEST(PrizeAmount, AmountsAsTextAndMissingAmounts)
{
    // Numeric text counts as an amount; empty text, null and an absent place all pay 0.
    const Json schedule = {{"1", "75000"}, {"2", ""}, {"3", nullptr}, {"4", 12500.5}};
    EXPECT_EQ(prize_amount(schedule, *placed(1)), 75000.0);
    EXPECT_EQ(prize_amount(schedule, *placed(2)), 0.0);
    EXPECT_EQ(prize_amount(schedule, *placed(3)), 0.0);
    EXPECT_EQ(prize_amount(schedule, *placed(4)), 12500.5);
    EXPECT_EQ(prize_amount(schedule, *placed(5)), 0.0);
    EXPECT_EQ(prize_amount(Json::object(), *placed(1)), 0.0);
    EXPECT_EQ(prize_amount(Json(), *placed(1)), 0.0);
}

TEST(PrizeAmount, PerCategorySchedule)
{
    // Category keys match regardless of case and extra blanks.
    const Json schedule = {
        {" I.  Osztályú", {{"1", 80000}, {"2", 40000}}},
        {"Nyitott", {{"1", 20000}}},
    };
    EXPECT_EQ(prize_amount(schedule, *placed(1, "i. osztályú")), 80000.0);
    EXPECT_EQ(prize_amount(schedule, *placed(1, "Nyitott")), 20000.0);
    EXPECT_EQ(prize_amount(schedule, *placed(1, "Amatőr")), 0.0);
    EXPECT_EQ(prize_amount(schedule, *placed(1, "")), 0.0);
}

TEST(PrizeDetailName, NamesAPrizeLine)
{
    struct Case
    {
        const char* competition_id;
        const char* title;
        int rank;
        const char* name;
    };
    // A number followed by a dot at the start of the title, as in "12b.", suppresses the id
    // prefix; "5 Kétfordulós" has no dot and gets "77.)". A closing bracket is dropped when it
    // holds digits, so "(123)" goes and "(A1)" stays.
    const Case cases[] = {
        {"77", "Kétfordulós (123)", 3, "77.) Kétfordulós (3. hely)"},
        {"77", "5. Kétfordulós", 3, "5. Kétfordulós (3. hely)"},
        {"77", "  5.) Kétfordulós  (456)  ", 1, "5.) Kétfordulós (1. hely)"},
        {"77", "12b. Nyitott", 2, "12b. Nyitott (2. hely)"},
        {"77", "12 . Nyitott", 2, "12 . Nyitott (2. hely)"},
        {"77", "5 Kétfordulós", 1, "77.) 5 Kétfordulós (1. hely)"},
        {"77", "Díj (A1)", 1, "77.) Díj (A1) (1. hely)"},
        {"77", "", 1, "77.) (1. hely)"},
        {"", "Nyitott", 2, ".) Nyitott (2. hely)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prize_detail_name(c.competition_id, c.title, c.rank), c.name) << c.title;
    }
}

} // namespace
} // namespace vyx::competition
