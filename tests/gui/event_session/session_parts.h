#pragma once

#include "gui/event_session/course_memory_keeper.h"
#include "gui/event_session/event_files.h"
#include "gui/event_session/event_session.h"
#include "gui/event_session/result_deletion.h"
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

// The session's parts built with silent views but for the files', which outlive them here; the parts
// themselves are the session's.
struct SessionParts
{
    SessionParts(EventSession& session, look::Prompter& prompter)
        : files_view(session.round()), files(build(session)), course_keeper(session.course_keeper()),
          advisor(session.schedule_advisor())
    {
        (void)prompter;
    }
    ~SessionParts() { files.finish_result_excel_exports(); }

    RoundFilesView files_view;
    CourseMemoryView course_view;
    ResultDeletionView deletion_view;
    ScheduleAdvisorView advisor_view;
    CourseChangesView changes_view;
    EventFiles& files;
    CourseMemoryKeeper& course_keeper;
    ScheduleAdvisor& advisor;

private:
    EventFiles& build(EventSession& session)
    {
        SessionPartOptions options;
        options.data_dir = session.data_dir();
        session.build_parts({files_view, course_view, deletion_view, advisor_view, changes_view},
                            std::move(options));
        return session.files();
    }
};

} // namespace vyx::gui::event_session::test
