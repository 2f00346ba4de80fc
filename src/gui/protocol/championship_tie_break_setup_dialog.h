#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <QDialog>

class QLineEdit;

namespace vyx::gui::look
{
class Prompter;
}

namespace vyx::gui::screens
{
class CourseDataWidget;
}

namespace vyx::gui::protocol
{

// "Bajnoki összevetés pályaadatai": the obstacles and course of the jump-off that breaks a tie in a
// championship's final standings.
class ChampionshipTieBreakSetupDialog : public QDialog
{
    Q_OBJECT

public:
    // initial_setup is a protocol setup record (its jump_off_jumps is read), initial_course a course
    // card's values; either may be empty.
    ChampionshipTieBreakSetupDialog(look::Prompter& prompter, QWidget* parent = nullptr,
                                    const nlohmann::json& initial_setup = nlohmann::json::object(),
                                    const nlohmann::json& initial_course = nlohmann::json::object());

    // OK: a course without obstacles warns and keeps the dialog open.
    void validate_and_accept();
    std::vector<std::string> jump_off_labels() const;
    // jump_off_jumps (trimmed), jump_off_labels and course.
    nlohmann::json values() const;

    QLineEdit* jumps_input() const { return m_jumps_input; }
    screens::CourseDataWidget* course_card() const { return m_course_card; }

private:
    look::Prompter& m_prompter;
    QLineEdit* m_jumps_input = nullptr;
    screens::CourseDataWidget* m_course_card = nullptr;
};

} // namespace vyx::gui::protocol
