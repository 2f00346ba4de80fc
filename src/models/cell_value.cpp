/*
 * Converts a cell value, a long long or a string, to text and JSON, and reduces each JSON type to
 * one of those two.
 */
#include "models/cell_value.h"

#include <climits>
#include <cmath>

#include "common/json.h"

namespace vyx::models
{

std::string cell_text(const CellValue& value)
{
    if (const auto* number = std::get_if<long long>(&value)) {
        return std::to_string(*number);
    }
    return std::get<std::string>(value);
}

// The number 0 is not empty text, nor is a string of spaces.
bool cell_is_empty_text(const CellValue& value)
{
    const auto* text = std::get_if<std::string>(&value);
    return text != nullptr && text->empty();
}

nlohmann::json cell_to_json(const CellValue& value)
{
    if (const auto* number = std::get_if<long long>(&value)) {
        return *number;
    }
    return std::get<std::string>(value);
}

CellValue cell_from_json(const nlohmann::json& value)
{
    if (value.is_number_integer()) {
        // A larger unsigned value would turn negative as long long, so its digits are kept as
        // text.
        if (value.is_number_unsigned() &&
            value.get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX)) {
            return common::dumps(value);
        }
        return value.get<long long>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // 12.0 becomes the number 12, while 12.5 stays text; below 9.0e15 a double holds whole
        // numbers exactly.
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 9.0e15) {
            return static_cast<long long>(number);
        }
        return common::dumps(value);
    }
    if (value.is_string()) {
        return value.get<std::string>();
    }
    // Comes back from cell_to_json as "", not null.
    if (value.is_null()) {
        return std::string();
    }
    return common::dumps(value);
}

} // namespace vyx::models
