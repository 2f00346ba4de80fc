// Clearing one rider's result before it rides again.
#include "competition/rider_reset.h"

#include <gtest/gtest.h>

namespace vyx::competition
{
namespace
{

// Each field is first given a non-zero, true or non-empty value, so a check for the cleared state
// cannot pass merely because the field was never filled.
TEST(RiderReset, ResettingAResultKeepsDecisionsNotesAndIdentity)
{
    models::Rider rider;
    rider.license_no = "L-1";
    rider.order = 3;
    rider.time = 61.0;
    rider.measured_time = 61.0;
    rider.jumping_faults = 4.0;
    rider.total_faults = 5.0;
    rider.style_score = 72.5;
    rider.table_c_refusals = 2;
    rider.jump_off_time = 40.0;
    rider.jump_off_total_faults = 8.0;
    rider.status = "EL";
    rider.jump_off_status = "FINISHED";
    rider.protocol_faults["3"] = "4";
    rider.protocol_time_faults_override = 1.0;
    rider.exam_result = "passed";
    rider.elimination_reason = "bukás";
    rider.rank = 1;
    rider.protocol_result_mismatch = true;
    rider.time_limit_decision = "continue";
    rider.jump_off_time_limit_decision = "exclude";
    rider.style_refusals = 1;
    rider.protocol_notes = "jegyzet";
    rider.published_result_found = true;

    reset_rider_result(rider);

    // An optional such as time or rank counts as true even when it holds 0.0, so the reset has to
    // empty it, not zero it.
    EXPECT_FALSE(rider.time || rider.measured_time || rider.style_score || rider.jump_off_time ||
                 rider.protocol_time_faults_override || rider.rank);
    // The sum starts at 4.0 + 5.0 + 8.0 = 17.0. One comparison covers three fields because faults
    // left behind here would be positive and could not cancel out.
    EXPECT_EQ(rider.jumping_faults + rider.total_faults + rider.jump_off_total_faults, 0.0);
    EXPECT_EQ(rider.table_c_refusals, 0);
    EXPECT_EQ(rider.status, "NOT_STARTED");
    EXPECT_EQ(rider.jump_off_status, "NOT_STARTED");
    EXPECT_TRUE(rider.protocol_faults.empty());
    EXPECT_TRUE(rider.exam_result.empty() && rider.elimination_reason.empty());
    EXPECT_FALSE(rider.protocol_result_mismatch);
    // What stays.
    EXPECT_EQ(rider.time_limit_decision, "continue");
    EXPECT_EQ(rider.jump_off_time_limit_decision, "exclude");
    // Unlike table_c_refusals, which goes back to 0, this count survives, so the two refusal
    // counters must not be treated alike.
    EXPECT_EQ(rider.style_refusals, 1);
    EXPECT_EQ(rider.protocol_notes, "jegyzet");
    EXPECT_EQ(rider.license_no, "L-1");
    EXPECT_EQ(rider.order, 3);
    // Stays true although protocol_result_mismatch, set alongside it, is cleared.
    EXPECT_TRUE(rider.published_result_found);
}

} // namespace
} // namespace vyx::competition
