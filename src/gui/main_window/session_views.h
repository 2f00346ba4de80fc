#pragma once

#include <memory>

#include "gui/event_session/event_session.h"

namespace vyx::gui::main_window
{

// What the window shows and reads for each part of the event session; the parts themselves are the
// session's. The window makes them as it builds the session and its dashboard.
struct SessionViews
{
    // What the round shows.
    std::unique_ptr<event_session::RoundView> round_view;
    // What the event's files, the course memory, result deletion and schedule advice read and show.
    std::unique_ptr<event_session::EventFilesView> event_files_view;
    std::unique_ptr<event_session::CourseMemoryView> course_keeper_view;
    // What a change of the cards does, and where the cards' fields are read and written.
    std::unique_ptr<event_session::CourseChangesView> course_changes_view;
    std::unique_ptr<event_session::CourseCardsView> course_cards_view;
    // What the session shows.
    std::unique_ptr<event_session::SessionView> session_view;
    std::unique_ptr<event_session::ResultDeletionView> result_deletion_view;
    std::unique_ptr<event_session::ScheduleAdvisorView> schedule_advisor_view;
    // What the photocell gates do with the window's panel.
    std::unique_ptr<event_session::GatesView> gates_view;
    // What the jump-off reads and does.
    std::unique_ptr<event_session::JumpOffView> jump_off_view;
    // What the protocol session does.
    std::unique_ptr<event_session::ProtocolSessionView> protocol_session_view;
    // What the dashboard's lists show.
    std::unique_ptr<event_session::DashboardListsView> dashboard_lists_view;
};

} // namespace vyx::gui::main_window
