/*
 * Reads typed values from a loosely filled JSON record. find settles whether a key holds anything,
 * and each reader then tests the kind before converting, so a wrong kind ends in the fallback and
 * not in an exception.
 */
#include "gui/led/wall_layer_fields.h"

#include <cmath>

#include "common/rounding.h"

namespace vyx::gui::led
{

namespace
{

// The pointer leads into the record and is valid only while the record lives unchanged.
const nlohmann::json* find(const nlohmann::json& record, const char* key)
{
    if (!record.is_object())
        return nullptr;
    const auto found = record.find(key);
    if (found == record.end() || found->is_null())
        return nullptr;
    return &*found;
}

} // namespace

QString field_text(const nlohmann::json& record, const char* key, const QString& fallback)
{
    const nlohmann::json* value = find(record, key);
    if (!value)
        return fallback;
    if (value->is_string())
        return QString::fromStdString(value->get<std::string>());
    // Tested before the general number case, because six significant digits would turn 1234567
    // into "1.23457e+06".
    if (value->is_number_integer())
        return QString::number(value->get<long long>());
    if (value->is_number())
        return QString::number(value->get<double>());
    return fallback;
}

double field_number(const nlohmann::json& record, const char* key, double fallback)
{
    const nlohmann::json* value = find(record, key);
    if (!value)
        return fallback;
    if (value->is_number())
        return value->get<double>();
    if (value->is_boolean())
        return value->get<bool>() ? 1 : 0;
    if (value->is_string()) {
        bool ok = false;
        const double number = QString::fromStdString(value->get<std::string>()).trimmed().toDouble(&ok);
        if (ok && std::isfinite(number))
            return number;
    }
    return fallback;
}

int field_int(const nlohmann::json& record, const char* key, int fallback)
{
    const double number = field_number(record, key, fallback);
    // The limit lies below the largest int, so the cast cannot overflow; 3e9 gives the fallback,
    // 2.5 rounds to 2.
    if (!std::isfinite(number) || std::abs(number) > 2e9)
        return fallback;
    return static_cast<int>(common::round_half_even(number));
}

bool field_bool(const nlohmann::json& record, const char* key, bool fallback)
{
    const nlohmann::json* value = find(record, key);
    if (!value)
        return fallback;
    if (value->is_boolean())
        return value->get<bool>();
    if (value->is_number())
        return value->get<double>() != 0;
    return fallback;
}

// False and 0 count as set.
bool field_set(const nlohmann::json& record, const char* key)
{
    const nlohmann::json* value = find(record, key);
    return value && !(value->is_string() && value->get<std::string>().empty());
}

} // namespace vyx::gui::led
