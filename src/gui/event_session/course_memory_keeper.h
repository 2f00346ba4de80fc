#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <QString>

#include "gui/event_session/course_data.h"
#include "net/client/sync_config.h"

class QWidget;

namespace vyx::gui::look
{
class Prompter;
}

namespace vyx::gui::event_session
{

class CourseCardFields;
class JudgeRound;

// What the course memory reads of the open event and what follows its change of the course cards. Every
// member has a silent default, so the memory runs in a test without any of them.
class CourseMemoryView
{
public:
    virtual ~CourseMemoryView() = default;

    // The open event and competition.
    virtual std::optional<QString> event_id() const { return std::nullopt; }
    virtual QString class_name() const { return {}; }
    // The class id that locks, mirrors and lookups use.
    virtual QString protocol_competition_id() const { return {}; }
    // The machine's network settings for the public web.
    virtual net::client::SyncConfig network_config() const { return {}; }
    // Parent of the copy question.
    virtual QWidget* dialog_parent() const { return nullptr; }

    // After a change of either card: the setup, the results and the publication follow the new course.
    virtual void course_data_changed() {}
};

// The course cards' memory over the day: the course kept per class height and brought back, the previous
// competition's course offered to one without a course, the clearing of a competition's course, and the
// official course map read through the public web into a competition that has none.
class CourseMemoryKeeper
{
public:
    // Empty hosts: the federation portals'.
    CourseMemoryKeeper(CourseMemoryView& view, JudgeRound& round, CourseCardFields& cards,
                       look::Prompter& prompter, std::vector<std::string> course_map_hosts = {});

    // The outgoing competition's course and layout, kept when another competition's file comes in.
    void remember_previous_competition_course_data(const std::filesystem::path& incoming_file);
    // Offers the previous competition's course to a competition without one; true when copied.
    bool prompt_copy_previous_competition_course_data();
    // Empties this competition's course and marks it cleared; the height memory keeps its course.
    void clear_current_competition_course_data();
    bool current_competition_course_data_has_values() const;
    void remember_course_data_for_height();
    void restore_course_data_for_height();

    // The official course map of the open competition through the public web ({url, competition_id,
    // data}); nothing when none is published or its text gives no course. Raises on failure.
    std::optional<nlohmann::json> fetch_online_course_map_data();
    // Fills a competition that has no course of its own from its official course map; true when imported.
    bool import_online_course_map_data();

private:
    std::optional<std::pair<std::string, int>> height_key() const;

    CourseMemoryView& m_view;
    JudgeRound& m_round;
    CourseCardFields& m_cards;
    look::Prompter& m_prompter;
    std::vector<std::string> m_course_map_hosts;
};

} // namespace vyx::gui::event_session
