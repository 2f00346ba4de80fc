/*
 * Puts one rider back to the not-started state by walking lists of member addresses grouped by
 * type: optional values become empty, which keeps "no value" distinct from zero, and plain numbers
 * become 0.0.
 */
#include "competition/rider_reset.h"

#include <initializer_list>
#include <optional>

#include "models/rider_status.h"

namespace vyx::competition
{

void reset_rider_result(models::Rider& rider)
{
    // A field missing from these lists keeps its old value through a reset, so a new result field
    // has to be added to the list of its type.
    for (std::optional<double>* field :
         {&rider.time, &rider.measured_time, &rider.intermediate_time, &rider.progressive_score,
          &rider.ideal_time, &rider.ideal_time_delta, &rider.style_score, &rider.style_deduction_override,
          &rider.style_total_score, &rider.adjusted_time, &rider.jump_off_time, &rider.jump_off_measured_time,
          &rider.protocol_time_faults_override, &rider.protocol_total_faults_override,
          &rider.protocol_jump_off_total_faults_override})
        field->reset();
    rider.rank.reset();
    for (double* field :
         {&rider.jumping_faults, &rider.time_faults, &rider.total_faults, &rider.style_deduction,
          &rider.table_c_penalty_seconds, &rider.protocol_time_penalty_seconds,
          &rider.protocol_jump_off_time_penalty_seconds, &rider.jump_off_jumping_faults,
          &rider.jump_off_time_faults, &rider.jump_off_total_faults})
        *field = 0.0;
    rider.table_c_refusals = 0;
    rider.table_c_refusal_with_knock = 0;
    // The main round and the jump-off hold separate statuses, and both go back.
    rider.status = models::STATUS_NOT_STARTED;
    rider.jump_off_status = models::STATUS_NOT_STARTED;
    rider.protocol_faults.clear();
    rider.protocol_jump_off_faults.clear();
    rider.exam_result.clear();
    rider.elimination_reason.clear();
    // The mismatch mark goes together with the result it judged.
    rider.protocol_result_mismatch = false;
}

} // namespace vyx::competition
