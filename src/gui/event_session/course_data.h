#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <vector>

#include <nlohmann/json.hpp>

#include "models/rider.h"

namespace vyx::gui::event_session
{

// The obstacle layout keys of a protocol setup that travel with a course.
inline constexpr const char* COURSE_LAYOUT_KEYS[] = {
    "jump_count", "combinations", "triple", "quadruple", "jump_off_jumps", "second_phase_first_jump"};

// One course card as its field texts, unchanged (empty, or with a decimal comma, as typed). The protocol
// window receives and returns it as a key/value record.
struct CourseDataValues
{
    std::string speed;
    std::string length;
    // On a Table C card this field holds the time limit.
    std::string time_allowed;
    std::string time_limit;
    std::string ideal_time;
    bool is_table_c = false;
    // Empty: the card's default of 25.
    std::string qualification_percent;

    nlohmann::json to_json() const;
    // A missing key, or a record that is no key/value record, gives empty text.
    static CourseDataValues from_json(const nlohmann::json& record);
    bool operator==(const CourseDataValues&) const = default;
};

// Both cards as the flat protocol-setup keys ("course_…", "jump_off_course_…", the qualification percent
// of the base card and the rule engine's result mode).
struct CourseDataState
{
    struct Course
    {
        std::string speed;
        std::string length;
        std::string time_allowed;
        std::string time_limit;
        std::string ideal_time;
        bool is_table_c = false;
        bool operator==(const Course&) const = default;
    };
    Course course;
    Course jump_off_course;
    std::string qualification_percent;
    std::string result_mode;

    nlohmann::json to_json() const;
    // Whether one of the speeds, lengths, times allowed or ideal times is not blank.
    bool has_values() const;
    bool operator==(const CourseDataState&) const = default;
};

// A number in a course field's text: a decimal comma is accepted, any other text is no value.
std::optional<double> course_number(std::string_view text);

// (event id, or "local"; the height in cm) from the first "<2 or 3 digits> cm" of a class name that no
// digit precedes; nothing without such a height.
std::optional<std::pair<std::string, int>> class_height_key(const std::string& class_name,
                                                            const std::string& event_id);

// Whether one of the base or second course's speed, length, time allowed or ideal time holds a text.
bool course_data_snapshot_has_values(const nlohmann::json& state);

// Copies of the layout keys the setup holds; nothing when it holds none or is no key/value record.
std::optional<nlohmann::json> protocol_course_layout_values(const nlohmann::json& setup);

// Whether a layout value says something: not absent, not empty text, not an empty list or record and
// not blank text.
bool course_layout_value_present(const nlohmann::json& value);

// Trimmed labels without empty ones and repeats, first occurrence kept.
std::vector<std::string> unique_protocol_labels(const std::vector<std::string>& labels);

// The obstacle labels of the base course and of the jump-off or second phase: the setup's own lists,
// else what the riders' protocol rows hold (and for the base course, "1" to the setup's jump count).
std::pair<std::vector<std::string>, std::vector<std::string>>
protocol_layout_labels(const nlohmann::json& setup, const models::RiderList& riders);

} // namespace vyx::gui::event_session
