#pragma once

#include <string>
#include <string_view>

#include "models/rider.h"

namespace vyx::competition
{

// Outcomes of a REV practical exam; an undetermined outcome is empty text.
inline constexpr std::string_view PASSED = "passed";
inline constexpr std::string_view FAILED = "failed";

// Labels shown for the outcomes.
inline constexpr std::string_view EXAM_PASSED_LABEL = "Megfelelt";
inline constexpr std::string_view EXAM_FAILED_LABEL = "Nem felelt meg";

// Accents removed (compatibility decomposition), case-folded, underscores and hyphens made
// blanks, white space collapsed and trimmed.
std::string exam_fold(std::string_view text);

// The category (of the rider, or the text itself) names a REV practical exam: the word "rev"
// with "gyakorlat", or with both "gyakorlati" and "vizsga".
bool is_rev_practical_exam(const models::Rider& rider);
bool is_rev_practical_exam(std::string_view category);

// "passed", "failed" or empty. A flag gives "passed" or "failed"; a text is read in Hungarian or
// English, the "failed" forms first so that "nem felelt meg" is no pass.
std::string normalize_exam_result(bool passed);
std::string normalize_exam_result(std::string_view value);
std::string normalize_exam_result(const char* value);

// "Megfelelt", "Nem felelt meg" or empty text.
std::string exam_result_label(bool passed);
std::string exam_result_label(std::string_view value);
std::string exam_result_label(const char* value);

} // namespace vyx::competition
