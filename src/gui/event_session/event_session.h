#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QObject>
#include <QString>

#include "app/background_task_dispatcher.h"
#include "common/clock.h"
#include "gui/event_session/event_import.h"
#include "gui/event_session/judge_round.h"
#include "gui/event_session/protocol_session.h"
#include "gui/event_session/startlist_parse_cache.h"
#include "models/rider.h"
#include "portal/competition_tree.h"
#include "portal/event_catalog.h"

class QWidget;

namespace vyx::app
{
class SettingsStore;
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

    // The open event's name in the header.
    virtual void show_event_name(const QString& name) { (void)name; }
    // The competition selector refilled with the list, on the wanted competition when the list has it,
    // else on the first; gives the id of the competition it shows, nothing without one.
    virtual std::optional<QString> show_competitions(const portal::PortalCompetitionList& competitions,
                                                     const std::optional<QString>& wanted)
    {
        (void)competitions;
        (void)wanted;
        return std::nullopt;
    }
    // The event's summary and the selected competition's start and course build times.
    virtual void show_event_details(const portal::PortalCompetitionList& competitions,
                                    const std::optional<portal::PortalCompetition>& selected)
    {
        (void)competitions;
        (void)selected;
    }
    // Saves that wait on a timer are written now, before another competition replaces the rows.
    virtual void flush_pending_saves() {}
    // The status line's text.
    virtual void show_status(const QString& text) { (void)text; }
    // The machine's network settings the import synchronises the event's files with.
    virtual net::client::SyncConfig network_config() { return {}; }

    // An import began (the loading mark shown when asked) and ended; the manual import waits meanwhile.
    virtual void import_started(bool show_loading) { (void)show_loading; }
    virtual void import_ended() {}
    // Whether the portal answered the last import.
    virtual void set_portal_reached(bool reached) { (void)reached; }
    // The event's files could not be synchronised with the venue server before the import.
    virtual void file_sync_failed(const QString& error) { (void)error; }
    // The imported event's name and id in the header.
    virtual void show_imported_event_name(const QString& name) { (void)name; }
    virtual void show_event_id(const QString& event_id) { (void)event_id; }
    // The competition the selector shows now, whether a row of it is current, and that competition's
    // portal state (0: not started).
    virtual std::optional<QString> selected_competition_id() { return std::nullopt; }
    virtual bool competition_row_selected() { return false; }
    virtual int selected_competition_state() { return 0; }
    // The minute's automatic refresh of a competition not yet started runs, or stops.
    virtual void run_automatic_refresh(bool running) { (void)running; }
    // "Utoljára frissítve: ..." beside the selector.
    virtual void show_refresh_text(const QString& text) { (void)text; }
    // An import was applied: the window is kept on screen and the public start lists follow.
    virtual void import_applied() {}
    // An import that arrived while the protocol is open, to be merged into the protocol's rows.
    virtual void import_arrived_during_protocol(const std::string& event_id,
                                                const portal::PortalCompetitionList& competitions,
                                                const std::optional<std::string>& file_name)
    {
        (void)event_id;
        (void)competitions;
        (void)file_name;
    }
    // The start list becomes the loaded competition, merged with its earlier records.
    virtual void load_startlist(const std::filesystem::path& file, const portal::PortalCompetition& schedule,
                                bool online, const std::optional<ParsedStartlist>& parsed)
    {
        (void)file;
        (void)schedule;
        (void)online;
        (void)parsed;
    }
};

// The open event as the venue works it: which event and competition are open and where they come from,
// what the portal and the venue server said of them, and the judge's round over the loaded start list.
// The main window builds its widgets around it and renders it through SessionView.
class EventSession : public QObject
{
public:
    EventSession(const common::Clock& clock, look::Prompter& prompter, app::BackgroundTaskDispatcher& tasks,
                 app::SettingsStore& settings, QObject* parent = nullptr);
    ~EventSession() override;

    // The view; null gives the silent one.
    void set_view(SessionView* view);
    // The folder of the events' caches; empty: the application data folder.
    void set_data_dir(std::filesystem::path folder) { m_data_dir = std::move(folder); }
    // The import's work; null: perform_event_import over the transport.
    void set_import(EventImportJob job, portal::PortalTransport transport)
    {
        m_import_job = std::move(job);
        m_portal_transport = std::move(transport);
    }
    std::filesystem::path data_dir() const;

    // The judge's round of the open competition.
    JudgeRound& round() { return *m_round; }
    const JudgeRound& round() const { return *m_round; }
    // The protocol session over the round.
    ProtocolSession& protocol_session() { return *m_protocol_session; }
    const ProtocolSession& protocol_session() const { return *m_protocol_session; }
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
    // The loaded competition is the open event's, with its schedule: live publication waits for it.
    bool event_context_ready = false;
    portal::PortalCompetitionList online_competitions = nlohmann::json::array();
    // The competition to import once the running import ended; the competition the running import asked
    // for, and whether the automatic refresh started it.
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

    // The event cache: the open event's competitions and start lists as its last import left them in the
    // event folder, so that the event opens at once and without the portal.
    // Fills the selector from the cached catalogue and loads the selected competition; gives the selected
    // competition's id and whether its start list loaded.
    std::pair<std::optional<QString>, bool>
    load_cached_event_context(const std::optional<QString>& competition_id);
    // Loads the competition from its cached start list; false while the protocol is open, when it is already
    // the loaded one, or without a usable cache.
    bool load_cached_online_competition(const QString& competition_id);
    ParsedStartlist read_startlist_cached(const std::filesystem::path& file_name);
    // The competition's start list in the event folder; nothing without an open event or for an id that
    // is not a plain name.
    std::optional<std::filesystem::path> cached_startlist_path(const QString& competition_id) const;
    void flush_competition_persistence();
    StartlistParseCache startlist_parse_cache;

    // The event's import from its portal, one at a time with one pending competition, and its outcome.
    void start_event_request(const std::optional<QString>& competition_id, bool silent = false,
                             bool sync_files = true);
    void event_request_succeeded(const std::string& event_id,
                                 const portal::PortalCompetitionList& competitions,
                                 const std::optional<std::string>& file_name);
    void event_request_failed(const QString& error);
    void event_request_finished();
    // Start-list changes with their times, kept for 30 minutes, and the refresh label they feed.
    void record_event_changes(int count);
    void trim_event_change_log();
    void update_event_refresh_label(const std::optional<QString>& refreshed_at, std::optional<int> count);
    std::optional<app::BackgroundTaskHandle> event_refresh_thread;
    std::deque<std::pair<QDateTime, int>> event_change_log;

private:
    SessionView& view() { return m_view ? *m_view : m_silent; }

    const common::Clock& m_clock;
    look::Prompter& m_prompter;
    app::BackgroundTaskDispatcher& m_tasks;
    app::SettingsStore& m_settings;
    std::filesystem::path m_data_dir;
    EventImportJob m_import_job;
    portal::PortalTransport m_portal_transport;
    SessionView m_silent;
    SessionView* m_view = nullptr;
    std::unique_ptr<JudgeRound> m_round;
    std::unique_ptr<ProtocolSession> m_protocol_session;
};

} // namespace vyx::gui::event_session
