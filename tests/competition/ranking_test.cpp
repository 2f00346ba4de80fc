/*
 * Checks how riders of one competition are sorted and given places within their category. Each
 * test builds riders with start(), mostly puts them in order through one of the two sort
 * functions, then lets assign_category_ranks write the places into the shared rider objects. The
 * list order matters: places are counted along it, and the optional tie key and overall sort key
 * change which riders share a place. The expected strings from ranks() therefore check list order
 * and places together.
 */
#include "competition/ranking.h"

#include <gtest/gtest.h>

#include "rules/rule_profiles.h"

namespace vyx::competition
{
namespace
{

using models::RiderPtr;

// Riders built here have no licence or horse, so these tests can depend only on order, category,
// status, faults and time. The time is optional because a rider who never started has none.
RiderPtr start(const char* name, int order, const char* category, double total, std::optional<double> time,
               const char* status = "FINISHED")
{
    RiderPtr rider = models::make_rider(order, "", name, "", "", "", category);
    rider->status = status;
    rider->total_faults = total;
    rider->time = time;
    return rider;
}

// "name=rank" for every rider in list order, "-" for no rank.
std::string ranks(const RiderList& riders)
{
    std::string out;
    for (const RiderPtr& rider : riders) {
        out += (out.empty() ? "" : " ") + rider->rider_name + "=" +
               (rider->rank ? std::to_string(*rider->rank) : std::string("-"));
    }
    return out;
}

rules::RuleEngine faults_time_engine()
{
    // The lookup by at() throws if the profile is missing, so a renamed rule fails the test at
    // once and cannot run on a default profile.
    return rules::RuleEngine(std::string("238.2.1"), rules::RULE_PROFILES.at("238.2.1"));
}

TEST(CategoryRanks, TiedRidersSharePlacesWithinTheirCategory)
{
    const rules::RuleEngine engine = faults_time_engine();
    const RiderList riders = sort_by_result(
        {
            start("A", 1, "Nyitott", 0, 70.0),
            start("B", 2, "Nyitott", 0, 70.0),
            start("C", 3, "Nyitott", 4, 65.0),
            start("D", 4, "Amatőr", 0, 80.0),
            start("E", 5, "amatőr ", 0, 80.0),
            start("F", 6, "Nyitott", 4, 66.0),
        },
        engine);
    // With the tie key, equal results share a place and the next place skips: A and B are both 1,
    // so C is 3. "amatőr " joins "Amatőr", because case and outer spaces do not split a category,
    // so D and E share the first place there.
    assign_category_ranks(riders, tie_key_of(engine));
    EXPECT_EQ(ranks(riders), "A=1 B=1 D=1 E=1 C=3 F=4");

    // Without a tie key each rider takes the next number in its category, so B becomes 2 and E
    // becomes 2 although their results equal those before them. The second call overwrites the
    // places of the first.
    assign_category_ranks(riders);
    EXPECT_EQ(ranks(riders), "A=1 B=2 D=1 E=2 C=3 F=4");
}

TEST(CategoryRanks, ClearRoundsSharePlaceOneBeforeTheJumpOff)
{
    const rules::RuleEngine engine(std::string("238.2.2"), rules::RULE_PROFILES.at("238.2.2"));
    const RiderList riders = sort_by_result(
        {
            start("A", 1, "", 4, 60.0),
            start("B", 2, "", 0, 75.0),
            start("C", 3, "", 0, 70.0),
            start("D", 4, "", 0, 72.0),
            start("E", 5, "", 8, 58.0),
        },
        engine);
    // The three clear riders share place 1 despite times of 70, 72 and 75, and they stay in start
    // order, not time order. The next place counts all of them, so A with 4 faults is 4.
    assign_category_ranks(riders, tie_key_of(engine), sort_key_of(engine));
    EXPECT_EQ(ranks(riders), "B=1 C=1 D=1 A=4 E=5");
}

TEST(CategoryRanks, UnrankedStartsAndExamRiders)
{
    const rules::RuleEngine engine = faults_time_engine();
    RiderPtr ranked_before = start("E", 5, "Nyitott", 0, 60.0, "EL");
    // A place left over from earlier has to be cleared for an eliminated rider, otherwise the old
    // 1 would still show in the result.
    ranked_before->rank = 1;
    RiderPtr flagged_second = start("S", 6, "Nyitott", 0, 61.0);
    // The flag alone takes away the place. This rider is in the open category with a clear round,
    // so nothing else would keep S out.
    flagged_second->second_start = true;
    RiderPtr exam_passed = start("P", 7, "REV gyakorlati vizsga", 8, 90.0);
    exam_passed->exam_result = "Megfelelt";
    RiderPtr exam_failed = start("Q", 8, "REV gyakorlati vizsga", 0, 62.0);
    exam_failed->exam_result = "Nem felelt meg";
    RiderPtr exam_other = start("R", 9, "REV gyakorlati vizsga", 0, 62.5);
    // The list is written by hand and not sorted, with the unplaced riders mostly ahead of A. If
    // any of them moved the open counter, A would not be 1. An exam rider is placed only after
    // passing, so P gets 1 in spite of 8 faults, while R without an outcome gets none.
    const RiderList riders = {
        start("V", 1, " VK ", 0, 55.0),
        start("W", 2, "Nyitott", 0, 56.0, "VK"),
        ranked_before,
        flagged_second,
        start("U", 10, "2 Start", 0, 63.0),
        exam_failed,
        exam_other,
        start("A", 3, "Nyitott", 0, 64.0),
        start("R", 11, "REV felkészítő", 0, 65.0),
        start("B", 4, "Nyitott", 4, 60.0),
        start("N", 12, "Nyitott", 0, std::nullopt, "NOT_STARTED"),
        exam_passed,
    };
    assign_category_ranks(riders, tie_key_of(engine), sort_key_of(engine));
    // The exam riders move no counter: "REV felkészítő" is a category of its own and B is second.
    EXPECT_EQ(ranks(riders), "V=- W=- E=- S=- U=- Q=- R=- A=1 R=1 B=2 N=- P=1");
}

TEST(CategoryRanks, WholeFieldCategoriesTakeTheirPlaceInTheField)
{
    const rules::RuleEngine engine = faults_time_engine();
    const RiderList riders = sort_by_category_and_result(
        {
            start("A", 1, "Nyitott", 0, 70.0),
            start("B", 2, "I. osztályú", 0, 68.0),
            start("C", 3, "Nyitott", 4, 60.0),
            start("D", 4, "I. osztályú", 4, 59.0),
            start("E", 5, "Nyitott", 0, 71.0),
            start("F", 6, "2. Start", 0, 70.0),
            start("G", 7, "I. osztályú", 0, 70.0),
        },
        engine);
    // Sorting orders the riders but gives no places, so each one still shows "-".
    EXPECT_EQ(ranks(riders), "A=- E=- C=- B=- G=- D=- F=-");
    // The third argument lets riders of "I. osztályú" and "2. Start" be placed against the whole
    // field, although the list is split into category blocks. D is 6 because B, A, G, F and E are
    // better.
    assign_category_ranks(riders, tie_key_of(engine), sort_key_of(engine));
    // Whole field: B 68, A 70 = G 70 = F 70, E 71, D 4/59, C 4/60. The open riders keep their own places.
    EXPECT_EQ(ranks(riders), "A=1 E=2 C=3 B=1 G=2 D=6 F=2");

    // Without an overall key the whole field keeps the given order.
    assign_category_ranks(riders, tie_key_of(engine));
    // Here a rider's position in the list decides: B stands fourth and gets 4 although its 68
    // seconds is the best clear round. G and F tie at 70 but are not neighbours, so they get 5 and
    // 7.
    EXPECT_EQ(ranks(riders), "A=1 E=2 C=3 B=4 G=5 D=6 F=7");
}

TEST(ResultSorting, CategoryBlocksFirstThenResults)
{
    const rules::RuleEngine engine = faults_time_engine();
    const RiderList riders = sort_by_category_and_result(
        {
            start("A", 1, "VK", 0, 50.0, "VK"),
            start("B", 2, "Nyitott", 4, 60.0),
            start("C", 3, "I. osztályú", 0, 70.0),
            start("D", 4, "Nyitott", 0, 80.0),
            start("E", 5, "Nyitott", 0, std::nullopt, "EL"),
        },
        engine);
    std::string names;
    for (const RiderPtr& rider : riders) {
        names += rider->rider_name;
    }
    // The open block comes first, with D clear, B on 4 faults and the eliminated E last. C follows
    // in its own category, and A comes at the end even though its 50 seconds is the fastest time.
    EXPECT_EQ(names, "DBECA");
}

} // namespace
} // namespace vyx::competition
