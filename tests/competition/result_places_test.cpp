/*
 * Checks place_results, which turns a rider list and a rule engine into the ordered list with
 * places and two flags about the kind of list. Riders are built so that one quality number decides
 * their standing in whichever mode is used. The places are written into the shared rider objects,
 * so a test can also look at riders that were dropped from the returned list.
 */
#include "competition/result_places.h"

#include <gtest/gtest.h>

#include "models/rule_profile.h"

namespace vyx::competition
{
namespace
{

using models::RiderPtr;

// Only the mode is set and the rest of the profile keeps its defaults, so results here do not
// depend on the table of real rules.
rules::RuleEngine engine_for(std::string_view mode)
{
    models::RuleProfile profile;
    profile.mode = std::string(mode);
    return rules::RuleEngine(std::string("test"), profile);
}

// A finished result of quality q (0 best) in every mode's figures at once: riders of equal q tie.
RiderPtr finished(const char* name, int order, const char* category, int q)
{
    RiderPtr rider = models::make_rider(order, "L" + std::to_string(order), name, "", "", "", category);
    rider->status = "FINISHED";
    rider->total_faults = 4.0 * q;
    rider->time = 70.0 + q;
    rider->ideal_time_delta = 1.0 * q;
    rider->adjusted_time = 70.0 + q;
    // Points and style marks fall as q grows because higher is better there, while faults and
    // times rise. With q = 2 a rider has 8 faults, 72 seconds, 28 points and a style mark of 6.
    rider->progressive_score = 30.0 - q;
    rider->style_score = 8.0 - q;
    rider->style_total_score = 8.0 - q;
    rider->jump_off_status = "FINISHED";
    rider->jump_off_time = 40.0 + q;
    return rider;
}

// Changes the rider it is given and returns the same pointer, so it can wrap finished() inside a
// list.
RiderPtr with_status(RiderPtr rider, const char* status)
{
    rider->status = status;
    return rider;
}

// "name=place" in list order, "-" for no place.
std::string places(const RiderList& riders)
{
    std::string out;
    for (const RiderPtr& rider : riders) {
        out += (out.empty() ? "" : " ") + rider->rider_name + "=" +
               (rider->rank ? std::to_string(*rider->rank) : std::string("-"));
    }
    return out;
}

TEST(ResultPlaces, SharedPlacesPerCategoryInEveryMode)
{
    for (std::string_view mode :
         {models::MODE_FAULTS_TIME, models::MODE_FAULTS_TIME_JUMP_OFF, models::MODE_TIME_ALLOWED_ONLY,
          models::MODE_IDEAL_TIME, models::MODE_TABLE_C, models::MODE_PROGRESSIVE_SCORE,
          models::MODE_TWO_PHASE, models::MODE_TWO_PHASE_CONTINUOUS, models::MODE_TWO_ROUND,
          models::MODE_WINNING_ROUND, models::MODE_STYLE_COMPETITION, models::MODE_STYLE_JUMP_OFF}) {
        SCOPED_TRACE(std::string(mode));
        const rules::RuleEngine engine = engine_for(mode);
        RiderPtr waiting = with_status(finished("W", 7, "Nyitott", 0), "NOT_STARTED");
        // An old place on a rider who has not started must be cleared, although the rider does not
        // appear in the returned list.
        waiting->rank = 7;
        RiderPtr running = with_status(finished("R", 8, "Nyitott", 0), "RUNNING");
        const RiderList riders = {
            finished("D", 1, "Amatőr", 3),
            with_status(finished("E", 2, "Nyitott", 0), "EL"),
            finished("C", 3, "Nyitott", 2),
            finished("A", 4, "Nyitott", 0),
            finished("B", 5, "nyitott ", 0),
            waiting,
            running,
        };
        const PlacedResults placed = place_results(riders, engine);
        // The input is out of order on purpose. A and B tie across "Nyitott" and "nyitott ", so C
        // is 3. E is listed after the placed riders of its category, and D starts again at 1. W
        // and R have the best quality but are left out.
        EXPECT_EQ(places(placed.riders), "A=1 B=1 C=3 E=- D=1");
        EXPECT_FALSE(waiting->rank.has_value());
        EXPECT_FALSE(placed.published_compact);
        EXPECT_FALSE(placed.rev_only);
    }
}

TEST(ResultPlaces, CategoriesFollowTheBlockOrder)
{
    const RiderList riders = {
        finished("other", 1, "Amatőr", 0),   finished("vk", 2, "VK", 0),
        finished("second", 3, "2 start", 0), finished("first", 4, "I. osztályú", 0),
        finished("rev", 5, "REV", 0),        finished("open", 6, "Nyitott", 0),
    };
    const PlacedResults placed = place_results(riders, engine_for(models::MODE_FAULTS_TIME));
    // All six results are equal, so only the category decides the order. The second start and the
    // VK rider are listed without a place.
    EXPECT_EQ(places(placed.riders), "open=1 rev=1 first=1 second=- vk=- other=1");
}

TEST(ResultPlaces, IncompleteResultsAreListedWithoutAPlace)
{
    RiderList riders = {finished("A", 1, "", 1), finished("B", 2, "", 0)};
    // B has the better first round, but two-phase results need the second phase as well. B is
    // therefore listed without a place, and A still gets 1.
    riders[1]->jump_off_time.reset();
    riders[1]->jump_off_status = "NOT_STARTED";
    const PlacedResults placed = place_results(riders, engine_for(models::MODE_TWO_PHASE));
    EXPECT_EQ(places(placed.riders), "B=- A=1");

    // The style mode needs the style total but not the jump-off, so the roles swap: B is now
    // placed and A loses the 1 from the call before.
    riders[0]->style_total_score.reset();
    EXPECT_EQ(places(place_results(riders, engine_for(models::MODE_STYLE_COMPETITION)).riders), "B=1 A=-");
}

TEST(ResultPlaces, CompactPublishedResultKeepsThePublishedPlaces)
{
    RiderList riders = {finished("A", 3, "", 0), finished("B", 1, "", 5), finished("C", 2, "", 5),
                        finished("D", 0, "", 9)};
    // The published places contradict the figures: A has quality 0 but place 2, while B has 5 and
    // place 1. Working the places out again would turn them round.
    riders[0]->rank = 2;
    riders[1]->rank = 1;
    riders[2]->rank.reset();
    riders[3]->rank.reset();
    // The flag on this one rider is enough to make the whole list count as a compact published
    // result.
    riders[1]->published_result_compact = true;
    const PlacedResults placed = place_results(riders, engine_for(models::MODE_FAULTS_TIME));
    EXPECT_TRUE(placed.published_compact);
    // Without a place by start order, a missing order last.
    EXPECT_EQ(places(placed.riders), "B=1 A=2 C=- D=-");
}

TEST(ResultPlaces, RevExamRidersByStartOrderPlacedByTheirOutcome)
{
    // The start orders 9, 2 and 0 disagree with the input order, and 0 stands for no order, so
    // "none" goes last. The figures play no part: "late" gets 1 for passing, and "early" gets no
    // place.
    RiderList riders = {finished("late", 9, "REV gyakorlat", 0), finished("early", 2, "REV gyakorlat", 5),
                        finished("none", 0, "REV gyakorlat", 0)};
    riders[0]->exam_result = "Megfelelt";
    riders[1]->exam_result = "Nem felelt meg";
    const PlacedResults placed = place_results(riders, engine_for(models::MODE_FAULTS_TIME));
    EXPECT_TRUE(placed.rev_only);
    EXPECT_EQ(places(placed.riders), "early=- late=1 none=-");

    // One rider outside the exam is enough to clear the flag, and an empty list does not count as
    // an exam list either.
    riders.push_back(finished("open", 1, "Nyitott", 0));
    EXPECT_FALSE(place_results(riders, engine_for(models::MODE_FAULTS_TIME)).rev_only);
    EXPECT_FALSE(place_results({}, engine_for(models::MODE_FAULTS_TIME)).rev_only);
}

} // namespace
} // namespace vyx::competition
