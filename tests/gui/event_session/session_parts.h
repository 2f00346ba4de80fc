#pragma once

#include "gui/event_session/course_memory_keeper.h"
#include "gui/event_session/event_files.h"
#include "gui/event_session/event_session.h"
#include "gui/event_session/schedule_advisor.h"

namespace vyx::gui::event_session::test
{

// The files view of a window whose results view shows the round's start list.
class RoundFilesView final : public EventFilesView
{
public:
    explicit RoundFilesView(const JudgeRound& round) : m_round(round) {}
    models::RiderList result_riders() const override { return m_round.competition().startlist; }

private:
    const JudgeRound& m_round;
};

// The parts the window builds over a session's round, with silent views but for the files', and handed
// to the session.
struct SessionParts
{
    SessionParts(EventSession& session, look::Prompter& prompter)
        : files_view(session.round()),
          files(files_view, session.round(), session.background_tasks(), session.clock(), session.data_dir()),
          course_keeper(course_view, session.round(), prompter),
          advisor(advisor_view, session.round(), session.clock())
    {
        session.set_parts(files, course_keeper, advisor);
    }
    ~SessionParts() { files.finish_result_excel_exports(); }

    RoundFilesView files_view;
    EventFiles files;
    CourseMemoryView course_view;
    CourseMemoryKeeper course_keeper;
    ScheduleAdvisorView advisor_view;
    ScheduleAdvisor advisor;
};

} // namespace vyx::gui::event_session::test
