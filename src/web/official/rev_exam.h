#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vyx::web
{

// The two outcome labels of a REV practical examination.
inline constexpr const char* EXAM_PASSED = "Megfelelt";
inline constexpr const char* EXAM_FAILED = "Nem felelt meg";

// True when a category name names a REV practical examination ("REV gyakorlati vizsga", "rev_gyakorlat").
bool is_rev_practical_exam(std::string_view category);

// The outcome label of a published outcome (a truth value or a text); empty when none can be read.
std::string exam_result(const nlohmann::json& value);
std::string exam_result(std::string_view text);

} // namespace vyx::web
