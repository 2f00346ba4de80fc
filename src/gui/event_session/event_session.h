#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include <QObject>
#include <QString>

#include "common/clock.h"
#include "gui/event_session/judge_round.h"
#include "models/rider.h"
#include "portal/competition_tree.h"
#include "portal/event_catalog.h"

class QWidget;

namespace vyx::app
{
class BackgroundTaskDispatcher;
}

namespace vyx::gui::look
{
class Prompter;
}

namespace vyx::gui::event_session
{

// What the window shows of the open event and what it does for it. Every member has a silent default,
// so a session runs in a test without a window.
class SessionView
{
public:
    virtual ~SessionView() = default;

    // Parent of the session's questions.
    virtual QWidget* dialog_parent() { return nullptr; }
};

// The open event as the venue works it: which event and competition are open and where they come from,
// what the portal and the venue server said of them, and the judge's round over the loaded start list.
// The main window builds its widgets around it and renders it through SessionView.
class EventSession : public QObject
{
public:
    EventSession(const common::Clock& clock, look::Prompter& prompter, app::BackgroundTaskDispatcher& tasks,
                 QObject* parent = nullptr);
    ~EventSession() override;

    // The view; null gives the silent one.
    void set_view(SessionView* view);

    // The judge's round of the open competition.
    JudgeRound& round() { return *m_round; }
    const JudgeRound& round() const { return *m_round; }
    app::BackgroundTaskDispatcher& background_tasks() const { return m_tasks; }
    look::Prompter& prompter() const { return m_prompter; }
    const common::Clock& clock() const { return m_clock; }

    // The event chosen at start-up, until it is opened; a server machine's first start waits for the
    // operator's choice.
    std::optional<portal::EventCatalogItem> startup_event;
    bool startup_event_selection_required = false;

    // The open event: its id (digits), portal address and source, and what the portal says of it.
    std::optional<QString> current_event_id;
    QString current_event_url;
    QString current_event_source = QStringLiteral("dijugratas");
    QString current_event_name;
    QString current_event_location;
    QString current_event_information;
    // The portal's answer for the open event has arrived.
    bool event_context_ready = false;
    portal::PortalCompetitionList online_competitions = nlohmann::json::array();
    // The competition an import was asked for, and the one the automatic refresh imports.
    std::optional<QString> pending_event_competition_id;
    std::optional<QString> event_refresh_competition_id;
    bool event_refresh_automatic = false;
    // The official start list last seen, keyed by (event, competition).
    std::optional<nlohmann::json> online_startlist_snapshot;
    std::optional<std::pair<QString, QString>> online_startlist_snapshot_key;
    // The venue server's active competition the start-up came to, shown once it is open.
    std::optional<nlohmann::json> startup_connection_notice;
    // What the loaded competition was built from, so that an unchanged import rebuilds nothing.
    std::optional<QString> loaded_online_event_id;
    std::optional<QString> loaded_online_competition_id;
    std::optional<QString> loaded_online_result_signature;
    std::optional<QString> loaded_competition_info_signature;
    // The official results: the portal's entries by competition and the published rows of the open one.
    std::map<QString, nlohmann::json> result_entries_by_competition;
    std::optional<models::RiderList> published_result_riders;
    bool published_result_complete = false;
    std::optional<int> last_online_result_count;
    QString current_class_name;

private:
    SessionView& view() { return m_view ? *m_view : m_silent; }

    const common::Clock& m_clock;
    look::Prompter& m_prompter;
    app::BackgroundTaskDispatcher& m_tasks;
    SessionView m_silent;
    SessionView* m_view = nullptr;
    std::unique_ptr<JudgeRound> m_round;
};

} // namespace vyx::gui::event_session
