/*
 * Exercises a competition's cursor, run status and jump-off mode through rider records that the
 * test's own list, the startlist and the jump-off list share by pointer. Tests built on the
 * fixture load three riders, drive the competition, then compare both its fields and the riders,
 * so equality between list entries means "same record", not "same values". In jump-off mode the
 * current rider is looked up in the jump-off list with a separate index, while the main index
 * keeps its place. The copy tests near the end check that a copied competition gets new records
 * but the same sharing among them.
 */
#include "models/competition.h"

#include <gtest/gtest.h>

namespace vyx::models
{
namespace
{

// Each call builds new records with untouched statuses; the status setter test relies on this to
// start every case from "NOT_STARTED".
RiderList three_riders()
{
    return {make_rider(1, "L1", "Kiss Anna", "H1", "Csillag", "SE", ""),
            make_rider(2, "L2", "Nagy Béla", "H2", "Villám", "SE", ""),
            make_rider(3, "L3", "Tóth Cili", "H3", "Szellő", "SE", "")};
}

// The riders list and the competition's startlist hold the same records, so a test can change a
// rider through one and look at it through the other.
class CompetitionTest : public testing::Test
{
protected:
    // GoogleTest runs this before each test on a new fixture object, so statuses and times set by
    // one test don't reach the next.
    void SetUp() override
    {
        riders = three_riders();
        competition.load_startlist(riders);
    }

    RiderList riders;
    Competition competition;
};

// Needs no fixture, as its list is empty. With no row to stand on, a status setter still changes
// the run status, and moves must leave the index at 0 instead of stepping past either end.
TEST(CompetitionEmpty, HasNoCurrentRiderAndIgnoresMoves)
{
    Competition competition;
    competition.load_startlist({});
    EXPECT_EQ(competition.current_rider(), nullptr);

    // Sets a status that a real move would turn back into "WAITING"; finding "EL" afterwards
    // proves neither call moved.
    competition.eliminate();
    EXPECT_EQ(competition.status, "EL");
    competition.next_rider();
    competition.previous_rider();
    EXPECT_EQ(competition.current_index, 0u);
    // No move happened, so the run status stays.
    EXPECT_EQ(competition.status, "EL");
}

// A real move returns the run to "WAITING", a blocked one leaves it alone. With three rows, next
// from row 0 gives row 1 and "WAITING", while next from row 2 stays at row 2 with "EL".
TEST_F(CompetitionTest, MovesResetTheRunOnlyWhenTheCursorMoves)
{
    struct Step
    {
        const char* name;
        // A pointer to member lets both directions share one loop body.
        void (Competition::*move)();
        std::size_t start;
        std::size_t expected_index;
        const char* expected_status;
    };
    const Step steps[] = {
        {"next from the first row", &Competition::next_rider, 0, 1, "WAITING"},
        {"next on the last row", &Competition::next_rider, 2, 2, "EL"},
        {"previous from the last row", &Competition::previous_rider, 2, 1, "WAITING"},
        {"previous on the first row", &Competition::previous_rider, 0, 0, "EL"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Writing the index directly frees each case from where the previous one ended. The
        // elimination has to come before the move, or there would be no status for the move to
        // reset.
        competition.current_index = step.start;
        competition.eliminate();
        (competition.*step.move)();
        EXPECT_EQ(competition.current_index, step.expected_index);
        EXPECT_EQ(competition.status, step.expected_status);
        EXPECT_EQ(competition.current_rider(), riders[step.expected_index]);
    }
}

// Loading must undo everything a running jump-off leaves behind, so the test first enters jump-off
// mode and sets the run to "RET".
TEST_F(CompetitionTest, LoadStartlistKeepsTheGivenRecordsAndLeavesJumpOffMode)
{
    competition.start_jump_off({riders[1]});
    competition.next_rider();
    competition.retire();

    RiderList other = three_riders();
    competition.load_startlist(other);
    // Compares pointers entry by entry: the competition must keep the given records, not copies of
    // them.
    EXPECT_EQ(competition.startlist, other);
    EXPECT_EQ(competition.current_index, 0u);
    EXPECT_FALSE(competition.jump_off_active);
    EXPECT_TRUE(competition.jump_off_startlist.empty());
    EXPECT_EQ(competition.jump_off_index, 0u);
    EXPECT_EQ(competition.status, "WAITING");
    EXPECT_EQ(competition.current_rider(), other[0]);
}

// If an empty list switched the mode on, the lookup would go to a list without rows and give null
// instead of the rider on main row 2.
TEST_F(CompetitionTest, EmptyJumpOffLeavesJumpOffModeOff)
{
    competition.current_index = 2;
    const RiderList jump_off = competition.start_jump_off({});
    EXPECT_TRUE(jump_off.empty());
    EXPECT_FALSE(competition.jump_off_active);
    EXPECT_EQ(competition.current_rider(), riders[2]);
}

// Starting a jump-off clears the time, the three fault values and the status of the listed riders.
// Measured time, protocol entries, overrides, the time limit decision and the main round's time
// must survive.
TEST_F(CompetitionTest, JumpOffResetsOnlyTheJumpOffResultOfTheQualified)
{
    // A reference into the shared record, so the checks below see what start_jump_off wrote
    // through its own pointer.
    Rider& rider = *riders[2];
    rider.jump_off_time = 41.0;
    rider.jump_off_jumping_faults = 4.0;
    rider.jump_off_time_faults = 1.0;
    rider.jump_off_total_faults = 5.0;
    rider.jump_off_status = "EL";
    rider.jump_off_measured_time = 41.0;
    rider.protocol_jump_off_faults = {{"1", 4LL}};
    rider.protocol_jump_off_time_penalty_seconds = 6.0;
    rider.jump_off_time_limit_decision = "continue";
    rider.protocol_jump_off_total_faults_override = 8.0;
    rider.time = 60.0;
    riders[0]->jump_off_time = 50.0;
    // Makes the run "EL", so that "WAITING" below can be put down to the start of the jump-off.
    competition.eliminate();

    const RiderList jump_off = competition.start_jump_off({riders[2], riders[1]});
    // The jump-off runs in the order given, here row 2 before row 1, not in startlist order.
    ASSERT_EQ(jump_off, (RiderList{riders[2], riders[1]}));
    EXPECT_EQ(competition.jump_off_startlist, jump_off);
    EXPECT_TRUE(competition.jump_off_active);
    EXPECT_EQ(competition.jump_off_index, 0u);
    EXPECT_EQ(competition.status, "WAITING");
    EXPECT_EQ(competition.current_rider(), riders[2]);

    EXPECT_FALSE(rider.jump_off_time.has_value());
    EXPECT_EQ(rider.jump_off_jumping_faults, 0.0);
    EXPECT_EQ(rider.jump_off_time_faults, 0.0);
    EXPECT_EQ(rider.jump_off_total_faults, 0.0);
    EXPECT_EQ(rider.jump_off_status, "NOT_STARTED");
    EXPECT_EQ(rider.jump_off_measured_time, 41.0);
    EXPECT_EQ(rider.protocol_jump_off_faults.size(), 1u);
    EXPECT_EQ(rider.protocol_jump_off_time_penalty_seconds, 6.0);
    EXPECT_EQ(rider.jump_off_time_limit_decision, "continue");
    EXPECT_EQ(rider.protocol_jump_off_total_faults_override, 8.0);
    EXPECT_EQ(rider.time, 60.0);
    // A rider who did not qualify keeps everything.
    EXPECT_EQ(riders[0]->jump_off_time, 50.0);
}

// Both moves act on the jump-off index: 0 to 1, then blocked at the last of two rows. The main
// index stays 0 throughout, ready for the return to the main list.
TEST_F(CompetitionTest, JumpOffCursorMovesWithinTheJumpOffList)
{
    competition.start_jump_off({riders[2], riders[0]});
    competition.next_rider();
    EXPECT_EQ(competition.jump_off_index, 1u);
    EXPECT_EQ(competition.current_index, 0u);
    EXPECT_EQ(competition.current_rider(), riders[0]);
    competition.next_rider();
    EXPECT_EQ(competition.jump_off_index, 1u);
    competition.previous_rider();
    EXPECT_EQ(competition.current_rider(), riders[2]);
}

TEST_F(CompetitionTest, RecordInBothListsShowsAJumpOffTimeSetThroughEither)
{
    competition.start_jump_off({riders[1]});
    competition.jump_off_startlist[0]->jump_off_time = 38.42;
    EXPECT_EQ(competition.startlist[1]->jump_off_time, 38.42);

    competition.startlist[1]->jump_off_time = 39.0;
    EXPECT_EQ(competition.current_rider()->jump_off_time, 39.0);
}

// Even during a jump-off the setters write the rider's main status, which is why jump_off_status
// must still read "NOT_STARTED".
TEST_F(CompetitionTest, StatusSettersSetTheRiderStatusNeverTheJumpOffStatus)
{
    struct Case
    {
        void (Competition::*setter)();
        const char* status;
    };
    const Case cases[] = {
        {&Competition::eliminate, "EL"},
        {&Competition::retire, "RET"},
        {&Competition::withdraw, "WD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // The previous case left its status on the old records, and loading also ends its
        // jump-off.
        riders = three_riders();
        competition.load_startlist(riders);
        // Moves the main index to 1. The jump-off list then has the same rider at its row 1, so
        // both cursors end on riders[1] and a changed index would show.
        competition.next_rider();
        competition.start_jump_off({riders[2], riders[1]});
        competition.next_rider();

        (competition.*c.setter)();
        EXPECT_EQ(competition.status, c.status);
        EXPECT_EQ(riders[1]->status, c.status);
        EXPECT_EQ(riders[1]->jump_off_status, "NOT_STARTED");
        EXPECT_EQ(riders[2]->status, "NOT_STARTED");
        EXPECT_EQ(competition.jump_off_index, 1u);
        EXPECT_EQ(competition.current_index, 1u);

        // Resets the run alone; the status already given to the rider stays on the record.
        competition.reset_current_result();
        EXPECT_EQ(competition.status, "WAITING");
        EXPECT_EQ(riders[1]->status, c.status);
    }
}

TEST_F(CompetitionTest, CursorOutsideItsListGivesNoCurrentRider)
{
    // Row 3 is one past the last of three rows. The withdrawal still reaches the run status
    // although there is no rider to mark.
    competition.current_index = 3;
    EXPECT_EQ(competition.current_rider(), nullptr);
    competition.withdraw();
    EXPECT_EQ(competition.status, "WD");

    competition.current_index = 0;
    // Forces the mode on while the jump-off list is empty: the lookup must give null and not fall
    // back to main row 0.
    competition.jump_off_active = true;
    EXPECT_EQ(competition.current_rider(), nullptr);
}

TEST_F(CompetitionTest, SetRuleStoresCodeAndProfileOnly)
{
    // Leaves the cursor and status away from their defaults, so a reset hidden in set_rule would
    // show.
    competition.next_rider();
    competition.eliminate();
    RuleProfile profile;
    profile.name = "Hiba-idő";
    profile.mode = "faults_time";
    competition.set_rule("238.2.1", profile);
    EXPECT_EQ(competition.rule_code, "238.2.1");
    EXPECT_EQ(competition.rule_profile, profile);
    EXPECT_EQ(competition.status, "EL");
    EXPECT_EQ(competition.current_index, 1u);

    competition.set_rule(std::nullopt, std::nullopt);
    EXPECT_FALSE(competition.rule_code.has_value());
    EXPECT_FALSE(competition.rule_profile.has_value());
}

// Two lists with five entries refer to three records. The copy must hold three new records too,
// with its jump-off entries pointing into its own startlist.
TEST_F(CompetitionTest, DeepCopyCarriesEveryFieldAndKeepsSharingInsideTheCopy)
{
    RuleProfile profile;
    profile.mode = "faults_time_jump_off";
    competition.set_rule("238.2.2", profile);
    riders[1]->protocol_faults = {{"1", std::string("4x")}};
    riders[1]->championship_standing_row = nlohmann::json{{"rank", 2}};
    competition.start_jump_off({riders[2], riders[1]});
    competition.next_rider();
    competition.eliminate();

    const Competition copy = competition;
    EXPECT_EQ(copy.current_index, competition.current_index);
    EXPECT_EQ(copy.jump_off_index, 1u);
    EXPECT_TRUE(copy.jump_off_active);
    EXPECT_EQ(copy.status, "EL");
    EXPECT_EQ(copy.rule_code, "238.2.2");
    EXPECT_EQ(copy.rule_profile, profile);
    ASSERT_EQ(copy.startlist.size(), 3u);
    ASSERT_EQ(copy.jump_off_startlist.size(), 2u);
    for (std::size_t i = 0; i < riders.size(); ++i) {
        SCOPED_TRACE(i);
        // Different pointer, equal JSON: a new record with the same field values.
        EXPECT_NE(copy.startlist[i], riders[i]);
        EXPECT_EQ(nlohmann::json(*copy.startlist[i]), nlohmann::json(*riders[i]));
    }
    EXPECT_EQ(copy.jump_off_startlist[0], copy.startlist[2]);
    EXPECT_EQ(copy.jump_off_startlist[1], copy.startlist[1]);

    // The copy is const, but the records behind its pointers can still be written. The change must
    // show in the copy's other list and not in the source.
    copy.jump_off_startlist[1]->jump_off_time = 33.0;
    EXPECT_EQ(copy.startlist[1]->jump_off_time, 33.0);
    EXPECT_FALSE(riders[1]->jump_off_time.has_value());

    // Assignment is a separate operation from copy construction, so the sharing is checked for it
    // as well.
    Competition assigned;
    assigned = competition;
    EXPECT_EQ(assigned.jump_off_startlist[0], assigned.startlist[2]);
    EXPECT_NE(assigned.startlist[2], riders[2]);
}

// The result keeps three positions but two distinct records: positions 0 and 2 came from the same
// rider and must share one copy.
TEST(DeepCopyRiders, CopiesARecordListedTwiceOnce)
{
    const RiderList riders = three_riders();
    const RiderList copies = deep_copy_riders({riders[0], riders[1], riders[0]});
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(copies[0], copies[2]);
    EXPECT_NE(copies[0], riders[0]);
    EXPECT_EQ(copies[1]->rider_name, "Nagy Béla");
}

} // namespace
} // namespace vyx::models
