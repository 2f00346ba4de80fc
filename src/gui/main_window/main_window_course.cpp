// The course cards of the dashboard: their state as protocol-setup keys and the memory per class height.
#include <QLabel>
#include <QLineEdit>

#include "gui/main_window/course_data.h"
#include "gui/main_window/course_data_editor.h"
#include "gui/main_window/main_window.h"
#include "gui/screens/course_data_widget.h"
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

nlohmann::json MainWindow::course_data_state() const
{
    nlohmann::json state = nlohmann::json::object();
    const std::pair<const char*, screens::CourseDataWidget*> cards[] = {
        {"course_", course_data_widget}, {"jump_off_course_", jump_off_course_data_widget}};
    for (const auto& [prefix, card] : cards) {
        if (!card)
            continue;
        for (const char* key : COURSE_TEXT_KEYS)
            if (QLineEdit* field = course_field(card, key))
                state[std::string(prefix) + key] = field->text().trimmed().toStdString();
        state[std::string(prefix) + "is_table_c"] = card->is_table_c();
    }
    if (course_data_widget)
        state["qualification_percent"] = course_data_widget->get_qualification_percent();
    state["result_mode"] = std::string(rule_engine.mode());
    return state;
}

void MainWindow::restore_course_data(const nlohmann::json& setup, bool clear_missing)
{
    if (!setup.is_object())
        return;
    const std::pair<const char*, screens::CourseDataWidget*> cards[] = {
        {"course_", course_data_widget}, {"jump_off_course_", jump_off_course_data_widget}};
    for (const auto& [prefix, card] : cards) {
        if (!card)
            continue;
        // Time limits and ideal times follow from the card's own recalculation.
        for (const char* key : {"speed", "length", "time_allowed"}) {
            QLineEdit* field = course_field(card, key);
            const auto found = setup.find(std::string(prefix) + key);
            const std::string text = found == setup.end() ? std::string() : value_text(*found);
            if (!field || (text.empty() && !clear_missing))
                continue;
            field->setText(QString::fromStdString(text));
        }
    }
    for (screens::CourseDataWidget* card : {course_data_widget, jump_off_course_data_widget})
        if (card)
            card->recalculate();
    if (course_data_widget && course_data_widget->qualification_percent_input() &&
        setup.contains("qualification_percent") && !setup["qualification_percent"].is_null())
        course_data_widget->qualification_percent_input()->setText(
            QString::fromStdString(value_text(setup["qualification_percent"])));
    last_course_data_state = course_data_state();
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

void MainWindow::course_data_changed()
{
    default_secondary_course_speed();
    const nlohmann::json state = course_data_state();
    nlohmann::json setup = protocol_owner_state.protocol_setup_cache.is_object()
                               ? protocol_owner_state.protocol_setup_cache
                               : nlohmann::json::object();
    for (const auto& [key, value] : state.items())
        setup[key] = value;
    if (setup.contains("course_data_cleared") && course_data_snapshot_has_values(state))
        setup.erase("course_data_cleared");
    protocol_owner_state.protocol_setup_cache = setup;
    // Enter in a field or an echo of the same course from the protocol changes nothing: the judges'
    // overrides stay.
    const bool changed = last_course_data_state != state;
    last_course_data_state = state;
    if (changed) {
        for (const auto& rider : competition.startlist) {
            if (!rider)
                continue;
            rider->protocol_time_faults_override.reset();
            rider->protocol_total_faults_override.reset();
            rider->protocol_jump_off_total_faults_override.reset();
        }
    }
    remember_course_data_for_height();
    if (changed) {
        recalculate_finished_results();
        sync_protocol_results_to_main();
        update_current_rider();
        refresh_results();
    }
    if (timer_allowed_label) {
        const auto allowed = course_data_widget ? course_data_widget->get_time_allowed() : std::nullopt;
        timer_allowed_label->setText(
            allowed ? QStringLiteral("Alapidő: %1 mp").arg(QString::number(*allowed, 'g', 6))
                    : QStringLiteral("Alapidő: – mp"));
    }
    update_system_overview();
    course_sync_dirty = true;
    last_live_publish_signature.clear();
    services.live->publish_live_state();
    save_online_excel_now();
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
                                        [this] { course_data_changed(); });
    active_course_data_dialog = editor;
    editor->show();
}

void MainWindow::clear_course_data_fields()
{
    for (screens::CourseDataWidget* card : {course_data_widget, jump_off_course_data_widget})
        for (const char* key : COURSE_TEXT_KEYS)
            if (QLineEdit* field = course_field(card, key))
                field->clear();
}

void MainWindow::remember_course_data_for_height()
{
    const auto key = class_height_key(current_class_name.toStdString(),
                                      current_event_id.value_or(QString()).toStdString());
    if (key)
        course_data_by_height[*key] = course_data_state();
}

void MainWindow::restore_course_data_for_height()
{
    const auto key = class_height_key(current_class_name.toStdString(),
                                      current_event_id.value_or(QString()).toStdString());
    if (!key)
        return;
    if (const auto found = course_data_by_height.find(*key); found != course_data_by_height.end())
        restore_course_data(found->second, false);
}

void MainWindow::remember_previous_competition_course_data(const std::filesystem::path&)
{
    // The course carried over into the next competition comes with the course map.
}

void MainWindow::sync_photocell_protocol_layout(const nlohmann::json&, const models::RiderList&)
{
    // The photocell panel keeps its layout until the protocol session lays out its gates.
}

} // namespace vyx::gui::main_window
