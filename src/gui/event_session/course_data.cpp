/*
 * Converts course values between field texts, key/value records and numbers, and reads the
 * obstacle layout and labels from a protocol setup. One card travels as CourseDataValues with
 * plain keys, while CourseDataState joins both cards under prefixed keys. Field texts stay as
 * typed, and course_number is where such a text is read as a number. Nothing is remembered between
 * calls, and input that is no key/value record gives empty text, false or nothing.
 */
#include "gui/event_session/course_data.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <regex>

#include "common/text.h"

namespace vyx::gui::event_session
{

namespace
{

// A number is not converted: a speed of 350 gives empty text, "350" as a string gives "350".
std::string text_at(const nlohmann::json& record, const char* key)
{
    if (!record.is_object())
        return {};
    const auto found = record.find(key);
    if (found == record.end() || !found->is_string())
        return {};
    return found->get<std::string>();
}

bool blank(const std::string& text)
{
    return common::trim(text).empty();
}

void write_course(nlohmann::json& out, const std::string& prefix, const CourseDataState::Course& course)
{
    out[prefix + "speed"] = course.speed;
    out[prefix + "length"] = course.length;
    out[prefix + "time_allowed"] = course.time_allowed;
    out[prefix + "time_limit"] = course.time_limit;
    out[prefix + "ideal_time"] = course.ideal_time;
    out[prefix + "is_table_c"] = course.is_table_c;
}

} // namespace

nlohmann::json CourseDataValues::to_json() const
{
    return {{"speed", speed},
            {"length", length},
            {"time_allowed", time_allowed},
            {"time_limit", time_limit},
            {"ideal_time", ideal_time},
            {"is_table_c", is_table_c},
            {"qualification_percent", qualification_percent}};
}

CourseDataValues CourseDataValues::from_json(const nlohmann::json& record)
{
    CourseDataValues values;
    values.speed = text_at(record, "speed");
    values.length = text_at(record, "length");
    values.time_allowed = text_at(record, "time_allowed");
    values.time_limit = text_at(record, "time_limit");
    values.ideal_time = text_at(record, "ideal_time");
    values.qualification_percent = text_at(record, "qualification_percent");
    if (record.is_object()) {
        const auto flag = record.find("is_table_c");
        // The type is checked before get, which throws for a value that is no boolean. The text
        // "true" or the number 1 therefore counts as false.
        values.is_table_c = flag != record.end() && flag->is_boolean() && flag->get<bool>();
    }
    return values;
}

nlohmann::json CourseDataState::to_json() const
{
    nlohmann::json out = nlohmann::json::object();
    write_course(out, "course_", course);
    write_course(out, "jump_off_course_", jump_off_course);
    out["qualification_percent"] = qualification_percent;
    out["result_mode"] = result_mode;
    return out;
}

bool CourseDataState::has_values() const
{
    // A time limit, the percent, the result mode and the Table C flag do not count, so a state
    // holding only those has no values.
    for (const Course* c : {&course, &jump_off_course})
        if (!blank(c->speed) || !blank(c->length) || !blank(c->time_allowed) || !blank(c->ideal_time))
            return true;
    return false;
}

// "+62,5" becomes "+62.5" and gives 62.5. "1,234.5" becomes "1.234.5", which is not read to its
// end and gives nothing.
std::optional<double> course_number(std::string_view text)
{
    std::string normal = common::trim(std::string(text));
    for (char& c : normal)
        if (c == ',')
            c = '.';
    if (normal.empty())
        return std::nullopt;
    // std::from_chars accepts a leading minus but no plus, so the plus is stepped over. It also
    // ignores the locale, which is why the decimal sign must be a point by now.
    const char* begin = normal.data();
    if (*begin == '+')
        ++begin;
    double value = 0.0;
    const auto [end, error] = std::from_chars(begin, normal.data() + normal.size(), value);
    // Requiring the end of the text rejects "62 s", and the finite check rejects "inf" and "nan",
    // which from_chars reads as numbers.
    if (error != std::errc() || end != normal.data() + normal.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::pair<std::string, int>> class_height_key(const std::string& class_name,
                                                            const std::string& event_id)
{
    // std::regex has no look-behind: the digit run is taken whole and its start checked by hand.
    static const std::regex HEIGHT(R"((\d+)\s*cm\b)", std::regex::icase);
    for (auto it = std::sregex_iterator(class_name.begin(), class_name.end(), HEIGHT);
         it != std::sregex_iterator(); ++it) {
        const std::string digits = (*it)[1].str();
        // A run of another length is passed over and the search goes on: "5 cm, 120 CM" gives 120.
        // "1100 cm" gives nothing, because the run is matched whole and not from its second digit.
        // At most three digits reach stoi, so it cannot overflow.
        if (digits.size() < 2 || digits.size() > 3)
            continue;
        return std::make_pair(event_id.empty() ? std::string("local") : event_id, std::stoi(digits));
    }
    return std::nullopt;
}

// Looks at the same eight values as CourseDataState::has_values, but in the flat record, where a
// value may also be a number.
bool course_data_snapshot_has_values(const nlohmann::json& state)
{
    if (!state.is_object())
        return false;
    for (const char* key : {"course_speed", "course_length", "course_time_allowed", "course_ideal_time",
                            "jump_off_course_speed", "jump_off_course_length", "jump_off_course_time_allowed",
                            "jump_off_course_ideal_time"}) {
        const auto found = state.find(key);
        if (found == state.end())
            continue;
        // Any number counts as a value, 0 included, while a string must hold more than blanks.
        if (found->is_string() ? !blank(found->get<std::string>()) : found->is_number())
            return true;
    }
    return false;
}

std::optional<nlohmann::json> protocol_course_layout_values(const nlohmann::json& setup)
{
    if (!setup.is_object())
        return std::nullopt;
    nlohmann::json layout = nlohmann::json::object();
    // A key that is present is copied even when its value is null; course_layout_value_present
    // tells whether it says anything.
    for (const char* key : COURSE_LAYOUT_KEYS)
        if (const auto found = setup.find(key); found != setup.end())
            layout[key] = *found;
    if (layout.empty())
        return std::nullopt;
    return layout;
}

bool course_layout_value_present(const nlohmann::json& value)
{
    if (value.is_null())
        return false;
    if (value.is_string())
        return !blank(value.get<std::string>());
    if (value.is_array() || value.is_object())
        return !value.empty();
    // Numbers and booleans are left here, and they count as present even when 0 or false.
    return true;
}

namespace
{

std::vector<std::string> label_list(const nlohmann::json& setup, const char* key)
{
    std::vector<std::string> labels;
    if (!setup.is_object())
        return labels;
    const auto found = setup.find(key);
    if (found == setup.end() || !found->is_array())
        return labels;
    // Null items are dropped and other values become JSON text: [1, "2a", null, 2.5] gives "1",
    // "2a", "2.5".
    for (const auto& item : *found) {
        if (item.is_string())
            labels.push_back(item.get<std::string>());
        else if (item.is_number_integer())
            labels.push_back(std::to_string(item.get<long long>()));
        else if (!item.is_null())
            labels.push_back(item.dump());
    }
    return labels;
}

// A whole number stored as a fraction is accepted: 12.0 gives 12, while 12.5 and the text "12"
// give nothing.
std::optional<long long> whole_count(const nlohmann::json& value)
{
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isfinite(number) && std::floor(number) == number)
            return static_cast<long long>(number);
    }
    return std::nullopt;
}

} // namespace

std::vector<std::string> unique_protocol_labels(const std::vector<std::string>& labels)
{
    std::vector<std::string> unique;
    for (const std::string& label : labels) {
        std::string text = common::trim(label);
        // Compares the trimmed texts, so " 1", "2", "1" gives "1", "2". The linear search keeps
        // the order of first occurrence, which a sorted set would lose.
        if (!text.empty() && std::find(unique.begin(), unique.end(), text) == unique.end())
            unique.push_back(std::move(text));
    }
    return unique;
}

std::pair<std::vector<std::string>, std::vector<std::string>>
protocol_layout_labels(const nlohmann::json& setup, const models::RiderList& riders)
{
    std::vector<std::string> base = label_list(setup, "jump_labels");
    // Each source is tried only while the list is still empty, so the setup's own labels are never
    // mixed with those of the riders.
    if (base.empty()) {
        for (const auto& rider : riders) {
            if (!rider)
                continue;
            base.insert(base.end(), rider->protocol_jump_labels.begin(), rider->protocol_jump_labels.end());
            // Labels are gathered over all riders, and the labels of their faults are added too.
            // The many repeats are removed at the end.
            for (const auto& [label, value] : rider->protocol_faults)
                base.push_back(label);
        }
    }
    // The key is checked first because operator[] on a const record requires it to exist. A count
    // of 3 gives "1", "2", "3"; zero or less gives no labels.
    if (base.empty() && setup.is_object() && setup.contains("jump_count")) {
        if (const auto count = whole_count(setup["jump_count"]))
            for (long long number = 1; number <= *count; ++number)
                base.push_back(std::to_string(number));
    }
    // The second course has no fallback to a count: without a list or riders' faults its labels
    // stay empty.
    std::vector<std::string> secondary = label_list(setup, "jump_off_labels");
    if (secondary.empty())
        for (const auto& rider : riders)
            if (rider)
                for (const auto& [label, value] : rider->protocol_jump_off_faults)
                    secondary.push_back(label);
    return {unique_protocol_labels(base), unique_protocol_labels(secondary)};
}

} // namespace vyx::gui::event_session
