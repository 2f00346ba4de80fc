// The course cards of the dashboard: their state as protocol-setup keys and the memory per class height.
#include <QLabel>
#include <QLineEdit>

#include "gui/look/prompter.h"
#include "gui/event_session/course_data.h"
#include "gui/main_window/course_data_editor.h"
#include "gui/main_window/main_window.h"
#include "gui/protocol/protocol_widget.h"
#include "gui/screens/course_data_widget.h"
#include "gui/screens/photocell_panel.h"
#include "gui/screens/unit_line_edit.h"

namespace vyx::gui::main_window
{

namespace
{

QLineEdit* course_field(screens::CourseDataWidget* card, const std::string& key)
{
    if (!card)
        return nullptr;
    if (key == "speed")
        return card->speed_input();
    if (key == "length")
        return card->length_input();
    if (key == "time_allowed")
        return card->time_allowed_input();
    if (key == "time_limit")
        return card->time_limit_input();
    if (key == "ideal_time")
        return card->ideal_time_input();
    return nullptr;
}

std::string value_text(const nlohmann::json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return std::to_string(value.get<long long>());
    if (value.is_number()) {
        QString text = QString::number(value.get<double>(), 'g', 12);
        return text.toStdString();
    }
    return {};
}

} // namespace

event_session::CourseDataValues MainWindow::course_data_values(const screens::CourseDataWidget* card)
{
    event_session::CourseDataValues values;
    if (!card)
        return values;
    const auto text = [](const QLineEdit* field) {
        return field ? field->text().toStdString() : std::string();
    };
    values.speed = text(card->speed_input());
    values.length = text(card->length_input());
    values.time_allowed = text(card->time_allowed_input());
    values.time_limit = text(card->time_limit_input());
    values.ideal_time = text(card->ideal_time_input());
    values.is_table_c = card->is_table_c();
    values.qualification_percent = text(card->qualification_percent_input());
    return values;
}

event_session::CourseDataState MainWindow::course_data_state() const
{
    const auto course_of = [](const event_session::CourseDataValues& values) {
        return event_session::CourseDataState::Course{values.speed,        values.length,
                                                      values.time_allowed, values.time_limit,
                                                      values.ideal_time,   values.is_table_c};
    };
    const event_session::CourseDataValues base = course_data_values(course_data_widget);
    event_session::CourseDataState state;
    state.course = course_of(base);
    state.jump_off_course = course_of(course_data_values(jump_off_course_data_widget));
    state.qualification_percent = base.qualification_percent;
    state.result_mode = std::string(rule_engine.mode());
    return state;
}

void MainWindow::restore_course_data(const nlohmann::json& setup, bool clear_missing)
{
    if (!setup.is_object())
        return;
    const auto apply = [&](QLineEdit* field, const std::string& key) {
        const auto found = setup.find(key);
        const std::string text = found == setup.end() ? std::string() : value_text(*found);
        if (field && (!text.empty() || clear_missing))
            field->setText(QString::fromStdString(text));
    };
    const std::pair<const char*, screens::CourseDataWidget*> cards[] = {
        {"course_", course_data_widget}, {"jump_off_course_", jump_off_course_data_widget}};
    for (const auto& [prefix, card] : cards) {
        if (!card)
            continue;
        // Time limits and ideal times follow from the card's own recalculation.
        for (const char* key : {"speed", "length", "time_allowed"})
            apply(course_field(card, key), std::string(prefix) + key);
        card->recalculate();
    }
    if (course_data_widget)
        apply(course_data_widget->qualification_percent_input(), "qualification_percent");
    session().round().course.last_course_data_state = course_data_state();
}

void MainWindow::refresh_active_protocol_course_data()
{
    if (session().round().protocol)
        session().round().protocol->update_course_data(
            course_data_values(course_data_widget).to_json(),
            course_data_values(jump_off_course_data_widget).to_json());
}

bool MainWindow::default_secondary_course_speed()
{
    const std::string_view mode = rule_engine.mode();
    if (!course_data_widget || !jump_off_course_data_widget ||
        (mode != "faults_time_jump_off" && mode != "style_jump_off" && mode != "two_phase" &&
         mode != "two_phase_continuous"))
        return false;
    const QString base = course_data_widget->speed_input()->text().trimmed();
    if (base.isEmpty() || !jump_off_course_data_widget->speed_input()->text().trimmed().isEmpty())
        return false;
    jump_off_course_data_widget->speed_input()->setText(base);
    jump_off_course_data_widget->recalculate();
    return true;
}

void MainWindow::open_course_data_settings()
{
    if (active_course_data_dialog && active_course_data_dialog->isVisible()) {
        active_course_data_dialog->showNormal();
        active_course_data_dialog->raise();
        active_course_data_dialog->activateWindow();
        return;
    }
    auto* editor = new CourseDataEditor(this, {course_data_widget, jump_off_course_data_widget},
                                        [this] { course_changes().course_data_changed(); });
    active_course_data_dialog = editor;
    editor->show();
}

void MainWindow::clear_course_data_fields()
{
    for (screens::CourseDataWidget* card : {course_data_widget, jump_off_course_data_widget}) {
        if (!card)
            continue;
        for (const char* key : event_session::COURSE_TEXT_KEYS)
            if (QLineEdit* field = course_field(card, key))
                field->clear();
        if (QLineEdit* field = card->qualification_percent_input())
            field->clear();
    }
}

} // namespace vyx::gui::main_window
