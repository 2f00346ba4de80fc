#pragma once

#include <map>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace vyx::models
{

// One protocol cell: a whole number of faults or a text (a marker, a status word, or empty).
using CellValue = std::variant<long long, std::string>;

// Protocol cells of one round, by obstacle label.
using ProtocolCells = std::map<std::string, CellValue>;

// The cell as text: numbers in decimal, texts as they stand.
std::string cell_text(const CellValue& value);

// True for a cell holding empty text (a number is never empty).
bool cell_is_empty_text(const CellValue& value);

// JSON: a number or a string. Reading, a whole floating value becomes a number, any other
// floating value or a flag becomes its text, and null becomes empty text.
nlohmann::json cell_to_json(const CellValue& value);
CellValue cell_from_json(const nlohmann::json& value);

} // namespace vyx::models
