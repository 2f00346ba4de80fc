#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "models/rider.h"

namespace vyx::competition
{

// Saved and shared protocol data keep the members in the order they were written.
using OrderedJson = nlohmann::ordered_json;

// The start-list fields of a saved or shared protocol row, in their order.
inline constexpr std::array<std::string_view, 18> ROSTER_FIELDS = {"order",
                                                                   "license_no",
                                                                   "rider_name",
                                                                   "horse_no",
                                                                   "horse_name",
                                                                   "horse_details",
                                                                   "club",
                                                                   "category",
                                                                   "trainer",
                                                                   "gender",
                                                                   "birth_year",
                                                                   "qualification_points",
                                                                   "start_fee",
                                                                   "planned_start_time",
                                                                   "second_start",
                                                                   "online_roster_key",
                                                                   "manual_roster_added",
                                                                   "online_roster_removed"};

// The result fields of a saved or shared protocol row, in their order.
inline constexpr std::array<std::string_view, 36> RESULT_FIELDS = {"time",
                                                                   "measured_time",
                                                                   "intermediate_time",
                                                                   "jumping_faults",
                                                                   "time_faults",
                                                                   "total_faults",
                                                                   "progressive_score",
                                                                   "ideal_time",
                                                                   "ideal_time_delta",
                                                                   "style_score",
                                                                   "style_deduction",
                                                                   "style_deduction_override",
                                                                   "style_total_score",
                                                                   "table_c_penalty_seconds",
                                                                   "adjusted_time",
                                                                   "jump_off_time",
                                                                   "jump_off_measured_time",
                                                                   "protocol_time_penalty_seconds",
                                                                   "protocol_jump_off_time_penalty_seconds",
                                                                   "jump_off_jumping_faults",
                                                                   "jump_off_time_faults",
                                                                   "jump_off_total_faults",
                                                                   "jump_off_status",
                                                                   "time_limit_decision",
                                                                   "jump_off_time_limit_decision",
                                                                   "protocol_faults",
                                                                   "protocol_jump_off_faults",
                                                                   "protocol_jump_labels",
                                                                   "protocol_notes",
                                                                   "protocol_time_faults_override",
                                                                   "protocol_total_faults_override",
                                                                   "protocol_jump_off_total_faults_override",
                                                                   "status",
                                                                   "rank",
                                                                   "exam_result",
                                                                   "elimination_reason"};

bool is_roster_field(std::string_view name);
bool is_result_field(std::string_view name);

// One roster or result field of a rider as JSON: absent values as null, cell maps as objects,
// jump labels as an array. An unknown name gives null.
OrderedJson rider_field_value(const models::Rider& rider, std::string_view name);

// Sets one roster or result field from a stored value. Values written by other versions or other
// machines are read leniently: null gives the field's default, a number in a text field becomes
// its text, a numeric text in a number field its number, and anything unreadable the default.
// False for a name that is neither a roster nor a result field.
bool set_rider_field(models::Rider& rider, std::string_view name, const OrderedJson& value);

// The roster fields (ordered) and the result fields (ordered) of a rider.
OrderedJson roster_values(const models::Rider& rider);
OrderedJson result_values(const models::Rider& rider);

// Every roster and result field present in the record is copied onto the rider; other keys are
// ignored.
void apply_field_values(models::Rider& rider, const OrderedJson& values);

// No value, empty text, any numeric zero (false included), "NOT_STARTED", an empty map or list.
bool is_empty_protocol_value(const OrderedJson& value);

// Any result field other than the jump labels holds a value that is not empty.
bool has_protocol_data(const OrderedJson& result_record);
bool has_protocol_data(const models::Rider& rider);

// A stored value as text, as the start list reads it: texts as they are, whole numbers without a
// fraction, null as empty text.
std::string value_text(const OrderedJson& value);

// Python's truth of a stored flag: false, 0, null, empty text, map or list are false; the texts
// "false" and "0" too.
bool value_truthy(const OrderedJson& value);

// A stored value as a whole number (a numeric text or a floating value is cut to its integer
// part); no value when it is none.
std::optional<long long> value_whole_number(const OrderedJson& value);

} // namespace vyx::competition
