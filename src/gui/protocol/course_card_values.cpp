/*
 * Carries a course card's contents to and from JSON. Field texts are stored as typed, not as
 * numbers, so a half-filled card survives the round trip.
 */
#include "gui/protocol/course_card_values.h"

#include <QLineEdit>
#include <QSignalBlocker>

#include "gui/protocol/protocol_values.h"
#include "gui/screens/course_data_widget.h"
#include "gui/screens/unit_line_edit.h"

namespace vyx::gui::protocol
{

nlohmann::json course_widget_values(const screens::CourseDataWidget& card)
{
    return {
        {"speed", card.speed_input()->text().toStdString()},
        {"length", card.length_input()->text().toStdString()},
        {"time_allowed", card.time_allowed_input()->text().toStdString()},
        {"time_limit", card.time_limit_input()->text().toStdString()},
        {"ideal_time", card.ideal_time_input()->text().toStdString()},
        {"is_table_c", card.is_table_c()},
        {"qualification_percent", card.qualification_percent_input()->text().toStdString()},
    };
}

// The time limit and the table C flag are read out by course_widget_values but not written back
// here; recalculate runs last, once the fields it works from are in place.
void set_course_widget_values(screens::CourseDataWidget& card, const nlohmann::json& values)
{
    // Anything but an object, such as null, is treated as an empty record.
    const nlohmann::json record = values.is_object() ? values : nlohmann::json::object();
    // Must come before the new texts, so an older edit cannot act on them later.
    card.clear_pending_edit();
    const std::pair<const char*, QLineEdit*> fields[] = {
        {"speed", card.speed_input()},
        {"length", card.length_input()},
        {"time_allowed", card.time_allowed_input()},
        {"ideal_time", card.ideal_time_input()},
        {"qualification_percent", card.qualification_percent_input()},
    };
    for (const auto& [key, field] : fields) {
        field->setText(json_text(record, key));
    }
    card.recalculate(nullptr);
}

} // namespace vyx::gui::protocol
