#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vyx::common
{

// The one CSV dialect the program writes for spreadsheets: ";" between fields, a field quoted only when
// it holds the separator, a double quote or a line break (inner quotes doubled), every line ended by
// CR LF, the whole text after a UTF-8 byte-order mark.
inline constexpr char CSV_SEPARATOR = ';';
inline constexpr std::string_view CSV_BOM = "\xEF\xBB\xBF";

std::string csv_field(std::string_view value);
std::string csv_line(const std::vector<std::string>& fields);
std::string csv_document(const std::vector<std::vector<std::string>>& rows);

// A text cell that a spreadsheet would take for a formula ("=", "+", "-", "@", tab, CR first) gets a
// leading apostrophe. Only for texts from outside: amounts the program formats are passed as they are.
std::string csv_text_cell(std::string_view value);

} // namespace vyx::common
