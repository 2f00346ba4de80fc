#pragma once

#include <string>

#include <QString>

#include <nlohmann/json.hpp>

namespace vyx::gui::led
{

// Reads of a layer record that other writers may have filled loosely: a missing or null key, or one of
// another kind, gives the fallback; numbers written as text are read.
QString field_text(const nlohmann::json& record, const char* key, const QString& fallback = {});
double field_number(const nlohmann::json& record, const char* key, double fallback);
int field_int(const nlohmann::json& record, const char* key, int fallback);
bool field_bool(const nlohmann::json& record, const char* key, bool fallback);
// Whether the key is there with a value other than null or "".
bool field_set(const nlohmann::json& record, const char* key);

} // namespace vyx::gui::led
