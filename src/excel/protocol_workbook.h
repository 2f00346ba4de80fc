#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "models/cell_value.h"
#include "models/rider.h"

namespace vyx::excel
{

inline constexpr const char* PROTOCOL_SHEET = "Jegyzőkönyv";

// Writes the judging-protocol workbook of one competition (sheet "Jegyzőkönyv") through
// "<target>.tmp" beside it. `setup` is the protocol setup merged with the course data
// (result_mode, jump_labels, jump_off_labels, course_*, jump_off_course_*, qualification_percent).
void export_protocol_excel(const std::filesystem::path& output_file, const models::RiderList& riders,
                           const std::string& class_name, const std::string& rule_text,
                           const nlohmann::json& setup);

// The course data line of the base course (prefix "course") or of the jump-off ("jump_off_course").
std::string protocol_course_data_text(const nlohmann::json& setup, const std::string& prefix);

// An obstacle cell as the protocol workbook shows it: "-" for clear, faults as a number, an
// empty cell empty, a marker the parser refuses unchanged.
nlohmann::json protocol_fault_value(const models::CellValue& value, const std::string& mode);

// Whether a rider's base (or jump-off) result cells carry anything entered.
bool has_protocol_result(const models::Rider& rider, bool secondary);

} // namespace vyx::excel
