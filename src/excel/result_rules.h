#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/rider.h"

namespace vyx::excel
{

// What the result workbooks need of a competition's rules and ranking. The competition core
// supplies it from its RuleEngine and ranking helpers; without an engine it works in mode
// `faults_time` and ranks by faults and time.
class ResultRules
{
public:
    virtual ~ResultRules() = default;

    // The active result mode ("faults_time", "table_c", ...).
    virtual std::string mode() const = 0;
    // Writes `rank` on the started riders, given in start-list order: they are ordered by
    // category block and result sort key and placed per category with the engine's tie key.
    virtual void assign_result_ranks(const models::RiderList& started, bool jump_off_active) const = 0;
    virtual bool is_rev_practical_exam(const models::Rider& rider) const = 0;
    // "passed", "failed" or empty text for a cell value (a text or a truth value).
    virtual std::string normalize_exam_result(const nlohmann::json& value) const = 0;
    // "Megfelelt", "Nem felelt meg" or empty text.
    virtual std::string exam_result_label(const std::string& exam_result) const = 0;
};

} // namespace vyx::excel
