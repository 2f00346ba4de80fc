#include "gui/event_session/event_session.h"

#include "app/background_task_dispatcher.h"

namespace vyx::gui::event_session
{

EventSession::EventSession(const common::Clock& clock, look::Prompter& prompter,
                           app::BackgroundTaskDispatcher& tasks, QObject* parent)
    : QObject(parent), m_clock(clock), m_prompter(prompter), m_tasks(tasks),
      m_round(std::make_unique<JudgeRound>(clock, prompter))
{}

EventSession::~EventSession() = default;

void EventSession::set_view(SessionView* view)
{
    m_view = view;
}

} // namespace vyx::gui::event_session
