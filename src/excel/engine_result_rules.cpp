/*
 * Connects the workbook code's ResultRules interface to the competition ranking and exam
 * functions. Mode, sort key and tie key come from the rule engine; without one, riders are sorted
 * by category, then faults and time. The engine is held by a plain pointer that is never deleted
 * here, so it must outlive this object.
 */
#include "excel/engine_result_rules.h"

#include <limits>

#include "competition/categories.h"
#include "competition/exam_results.h"
#include "competition/ranking.h"

namespace vyx::excel
{

namespace
{

// Faults, then time with a missing time last.
rules::ResultSortKey faults_and_time(const models::Rider& rider)
{
    // Infinity puts a rider with 4 faults and no time behind one with 4 faults in 75.3 seconds,
    // but still ahead of 8 faults.
    return {rider.total_faults, rider.time.value_or(std::numeric_limits<double>::infinity())};
}

} // namespace

std::string EngineResultRules::mode() const
{
    return m_engine != nullptr ? std::string(m_engine->mode()) : std::string(models::MODE_FAULTS_TIME);
}

void EngineResultRules::assign_result_ranks(const models::RiderList& started, bool jump_off_active) const
{
    if (m_engine != nullptr) {
        const models::RiderList sorted =
            competition::sort_by_category_and_result(started, *m_engine, jump_off_active);
        competition::assign_category_ranks(sorted, competition::tie_key_of(*m_engine, jump_off_active),
                                           competition::sort_key_of(*m_engine, jump_off_active));
        return;
    }
    // Only this copy of the list is reordered; the caller's order stays as it was.
    models::RiderList sorted = started;
    std::stable_sort(sorted.begin(), sorted.end(), [](const models::RiderPtr& a, const models::RiderPtr& b) {
        const auto category_a = competition::category_sort_key(*a);
        const auto category_b = competition::category_sort_key(*b);
        if (category_a != category_b)
            return category_a < category_b;
        return faults_and_time(*a) < faults_and_time(*b);
    });
    // Ranking gets the same key the list was sorted by. The jump-off flag plays no part in this
    // branch.
    competition::assign_category_ranks(sorted, {}, faults_and_time);
}

bool EngineResultRules::is_rev_practical_exam(const models::Rider& rider) const
{
    return competition::is_rev_practical_exam(rider);
}

std::string EngineResultRules::normalize_exam_result(const nlohmann::json& value) const
{
    if (value.is_boolean())
        return competition::normalize_exam_result(value.get<bool>());
    if (value.is_string())
        return competition::normalize_exam_result(std::string_view(value.get_ref<const std::string&>()));
    // Null, numbers, arrays and objects carry no exam result and give empty text.
    return {};
}

std::string EngineResultRules::exam_result_label(const std::string& exam_result) const
{
    return competition::exam_result_label(std::string_view(exam_result));
}

} // namespace vyx::excel
