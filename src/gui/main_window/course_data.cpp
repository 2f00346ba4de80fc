/*
 * Two stateless helpers for course data: one turns a class name and event id into a key by fence
 * height, the other tells whether a saved course state holds anything worth using.
 */
#include "gui/main_window/course_data.h"

#include <regex>

#include "common/text.h"

namespace vyx::gui::main_window
{

std::optional<std::pair<std::string, int>> class_height_key(const std::string& class_name,
                                                            const std::string& event_id)
{
    // std::regex has no look-behind: the digit run is taken whole and its start checked by hand.
    static const std::regex HEIGHT(R"((\d+)\s*cm\b)", std::regex::icase);
    for (auto it = std::sregex_iterator(class_name.begin(), class_name.end(), HEIGHT);
         it != std::sregex_iterator(); ++it) {
        const std::string digits = (*it)[1].str();
        // The greedy match takes a digit run from its start, so "1100 cm" yields four digits and
        // is skipped whole, not read as 100. The search then goes on: "5 cm, 110 cm" gives 110. At
        // most three digits also keep std::stoi within range.
        if (digits.size() < 2 || digits.size() > 3)
            continue;
        return std::make_pair(event_id.empty() ? std::string("local") : event_id, std::stoi(digits));
    }
    return std::nullopt;
}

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
        // A text counts unless it is blank after trimming. A number counts whatever its value, 0
        // included; null and other types do not count.
        if (found->is_string() ? !common::trim(found->get<std::string>()).empty() : found->is_number())
            return true;
    }
    return false;
}

} // namespace vyx::gui::main_window
