#pragma once

#include "excel/result_rules.h"
#include "rules/rule_engine.h"

namespace vyx::excel
{

// The workbooks' view of a competition's RuleEngine and the competition core's ranking. Without
// an engine the mode is `faults_time` and riders are ranked by faults and time, with no tie key.
class EngineResultRules final : public ResultRules
{
public:
    explicit EngineResultRules(const rules::RuleEngine* engine = nullptr) : m_engine(engine) {}

    std::string mode() const override;
    void assign_result_ranks(const models::RiderList& started, bool jump_off_active) const override;
    bool is_rev_practical_exam(const models::Rider& rider) const override;
    std::string normalize_exam_result(const nlohmann::json& value) const override;
    std::string exam_result_label(const std::string& exam_result) const override;

private:
    const rules::RuleEngine* m_engine;
};

} // namespace vyx::excel
