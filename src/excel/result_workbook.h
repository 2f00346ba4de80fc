#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "excel/result_rules.h"
#include "models/rider.h"
#include "rules/rule_engine.h"

namespace vyx::excel
{

inline constexpr const char* NEW_RESULT_SHEET = "Eredménylista";

// Writes the ranked results into the result sheet of a copy of `source_file` saved as
// `output_file` (the same path is allowed). The start list and the sheet's own layout stay; the
// workbook is written to a temporary file beside the target and moved over it, so a failed save
// never destroys the loaded start list. Assigns `rank` to the riders.
void export_results(const std::filesystem::path& source_file, const std::filesystem::path& output_file,
                    const models::RiderList& riders, const ResultRules& rules, bool jump_off_active = false);

// The same with the competition's RuleEngine; without one (nullptr) the mode is `faults_time` and
// riders are ranked by faults and time.
void export_results(const std::filesystem::path& source_file, const std::filesystem::path& output_file,
                    const models::RiderList& riders, const rules::RuleEngine* rule_engine,
                    bool jump_off_active = false);

// (combined faults, phase-two time) of a two-phase rider as the federation wants it uploaded.
std::pair<std::optional<double>, std::optional<double>> two_phase_upload_result(const models::Rider& rider);

// The started riders (FINISHED, EL, RET, WD, DNS, VK) ranked, in start order: numeric orders
// first, then the others by their case-folded text. Clears `rank` on every rider first.
models::RiderList get_result_rows(const models::RiderList& riders, const ResultRules& rules,
                                  bool jump_off_active);

// Orders start-order texts: numbers ascending first, then texts case-folded ("2" < "10" < "R1").
bool start_order_less(const std::string& a, const std::string& b);

} // namespace vyx::excel
