#pragma once

#include <nlohmann/json.hpp>

namespace vyx::gui::screens
{
class CourseDataWidget;
}

namespace vyx::gui::protocol
{

// One course card as its field texts under the keys speed, length, time_allowed, time_limit,
// ideal_time, qualification_percent, and its is_table_c flag.
nlohmann::json course_widget_values(const screens::CourseDataWidget& card);

// Writes speed, length, time allowed, ideal time and qualification percent into the card and
// completes the rest. An edit still waiting in the card's delay is dropped, and nothing is emitted.
void set_course_widget_values(screens::CourseDataWidget& card, const nlohmann::json& values);

} // namespace vyx::gui::protocol
