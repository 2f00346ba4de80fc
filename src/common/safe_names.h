#pragma once

#include <string>
#include <string_view>

namespace vyx::common
{

// Ids that become path parts: one or more ASCII digits.
bool is_digits_id(std::string_view text);

// A single path component: not empty, not "." or "..", no "/" or "\\", no NUL, no ":" drive part.
bool is_single_component(std::string_view name);

// Throw vyx::UserError with the given Hungarian message when the check fails.
void require_digits_id(std::string_view text, const std::string& message);
void require_single_component(std::string_view name, const std::string& message);

// A file name made from free text (titles): separators and characters that no file system takes
// become "_", surrounding blanks and dots go; empty gives the fallback.
std::string safe_file_name(std::string_view text, std::string_view fallback = "file");

// Competition workbook names: the text before the first "|"; < > : " / \ | ? * and control characters
// become "_"; white space runs collapse to one blank and the ends are trimmed; trailing dots and blanks
// go; "versenyszam" when nothing is left.
std::string safe_competition_filename(std::string_view value);

// Document and media names: every run of characters other than ASCII letters, digits, ".", "_" and "-"
// becomes one "-", then the characters in strip go from both ends; the fallback when nothing remains.
std::string safe_ascii_name(std::string_view text, std::string_view fallback, std::string_view strip = "-.");

} // namespace vyx::common
