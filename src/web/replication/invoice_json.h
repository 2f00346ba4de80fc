#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/json.h"
#include "common/rounding.h"
#include "web/platform/record.h"

namespace vyx::web::replication
{

// An amount as the desktops send it, a number or a text, rounded to whole forints; anything else is 0.
inline double amount_of(const nlohmann::json& value)
{
    std::optional<double> number;
    if (value.is_number())
        number = value.get<double>();
    else if (value.is_string())
        number = common::number_from_text(value.get<std::string>());
    return number ? common::round_half_even(*number) : 0.0;
}

// The stored items of a rider invoice row; an empty list when the column holds no list.
inline nlohmann::json items_of(const Record& row)
{
    auto items = nlohmann::json::parse(row.text("items_json"), nullptr, false);
    return items.is_array() ? items : nlohmann::json::array();
}

// A JSON object column of a row; an empty object when the column holds none.
inline nlohmann::json map_of(const Record& record, const char* column)
{
    auto map = nlohmann::json::parse(record.text(column), nullptr, false);
    return map.is_object() ? map : nlohmann::json::object();
}

} // namespace vyx::web::replication
