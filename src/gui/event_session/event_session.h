#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QObject>
#include <QString>

#include "app/background_task_dispatcher.h"
#include "common/clock.h"
#include "gui/event_session/course_card_fields.h"
#include "gui/event_session/course_changes.h"
#include "gui/event_session/course_memory_keeper.h"
#include "gui/event_session/event_files.h"
#include "gui/event_session/course_data.h"
#include "gui/event_session/dashboard_lists.h"
#include "gui/event_session/event_import.h"
#include "gui/event_session/judge_round.h"
#include "gui/event_session/network_selection.h"
#include "gui/event_session/result_deletion.h"
#include "gui/event_session/schedule_advisor.h"
#include "gui/event_session/jump_off.h"
#include "gui/event_session/photocell_gates.h"
#include "gui/event_session/protocol_session.h"
#include "gui/event_session/startlist_parse_cache.h"
#include "gui/event_session/startup_context.h"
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

class CourseMemoryKeeper;
class EventFiles;
class ScheduleAdvisor;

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

    // Start-list loading and the open protocol's roster refresh.
    // The automatic workbook export's box is enabled again for the next competition.
    virtual void enable_online_excel() {}
    // The course cards: emptied, their speed set, the protocol setup's course restored, and read.
    virtual void clear_course_data_fields() {}
    virtual void show_course_speed(int speed) { (void)speed; }
    virtual void restore_course_data(const nlohmann::json& setup) { (void)setup; }
    virtual CourseDataState course_data_state() { return {}; }
    // The start list's event name on the event card and the header; the schedule's on the header.
    virtual void show_startlist_event_name(const QString& name) { (void)name; }
    virtual void show_schedule_event_name(const QString& name) { (void)name; }
    // The rule the start list names becomes the active one, its selector following without a signal.
    virtual void apply_rule(const QString& code) { (void)code; }
    // The competition's summary line with its rule.
    virtual void show_competition_info(const QString& rule_text) { (void)rule_text; }
    // The official result entries handed to publishing; true when they changed, and the payments follow.
    virtual bool remember_result_entries(const portal::PortalCompetition& schedule,
                                         const models::RiderList& riders, bool complete)
    {
        (void)schedule;
        (void)riders;
        (void)complete;
        return false;
    }

    // Event opening and the start-up context.
    // The window is closing: no new attempt starts.
    virtual bool closing() { return false; }
    // The event choice may be asked for (the load button), or not while one runs.
    virtual void enable_event_choice(bool enabled) { (void)enabled; }
    // A role change was applied: the role badge, the result deletion's permissions and the venue server's
    // connection state follow it.
    virtual void network_role_applied(const std::string& role, const std::string& address)
    {
        (void)role;
        (void)address;
    }
    // A new event opens: the connection states and the last live publication of the previous one are
    // forgotten.
    virtual void event_connection_reset() {}
    // The text of the competition the selector shows.
    virtual QString selected_competition_label() { return {}; }
    virtual void refresh_payments_after_results() {}
    // The start-list view: its live statuses, its rows, the loaded competition's counts and current rider.
    virtual void enable_live_statuses(bool enabled) { (void)enabled; }
    virtual void show_startlist_rows() {}
    virtual void show_rider_counts() {}
    virtual void update_current_rider() {}
    virtual void select_current_startlist_row() {}
    virtual void refresh_results() {}
    // The automatic export's box ticked without its signal; gives whether exports follow it.
    virtual bool tick_online_excel() { return true; }
    // The lists show the competition of the key (event, competition): one new to them starts its result
    // tracking afresh and fits its columns on the next turn; the results are refreshed in between.
    virtual void show_loaded_competition(const std::pair<QString, QString>& key) { (void)key; }
    // The automatic export waiting on its timer is dropped; the protocol's save waits on its timer.
    virtual void stop_automatic_export() {}
    virtual void schedule_protocol_save() {}
    // The rows the results view shows: the official ones where the portal has them.
    virtual models::RiderList result_riders() { return {}; }
    // The live state goes out again in full, or with the next publication.
    virtual void publish_live_state_anew() {}
    virtual void queue_live_publish() {}
    // The selector's entry of the competition shows its refreshed schedule.
    virtual void relabel_competition(const QString& competition_id, const portal::PortalCompetition& schedule)
    {
        (void)competition_id;
        (void)schedule;
    }
    // The waiting roster is tried again 250 ms later, once the judge's cell editor may have closed.
    virtual void retry_protocol_merge_later() {}
    // The payments follow a roster change: an open payments window downloads again (true), else the
    // charges downloaded ahead are dropped and downloaded again unless a download runs.
    virtual bool reload_payments_window() { return false; }
    virtual void drop_prefetched_payments() {}
    virtual bool payment_prefetch_running() { return false; }
    // The event's charges are downloaded ahead for the payments window.
    virtual void prefetch_payments(const std::string& event_id) { (void)event_id; }
    // The public start lists: published, the throttle lifted beforehand for a roster edited by hand.
    virtual void publish_public_startlists(bool allow_during_protocol) { (void)allow_during_protocol; }
    virtual void lift_public_schedule_throttle() {}
};

// What the opening needs besides the view; each empty member stands for the real one.
struct EventOpening
{
    StartupContextJob startup_context_job;         // empty: perform_startup_context
    EventCatalogFetch fetch_events;                // empty: both portals' 14-day catalogue, also kept
    EventChooser event_chooser;                    // empty: "Nincs kiválasztott verseny."
    std::shared_ptr<LocalServices> local_services; // null: nothing to start or stop
};

// What the event's parts show and read on the window, one view each.
struct SessionPartViews
{
    EventFilesView& files;
    CourseMemoryView& course_memory;
    ResultDeletionView& result_deletion;
    ScheduleAdvisorView& schedule_advisor;
    CourseChangesView& course_changes;
};

// What the event's parts are built with besides their views; each empty member stands for the real one.
struct SessionPartOptions
{
    std::filesystem::path data_dir;
    ResultWorkbookWriter result_workbook_writer;
    ProtocolWorkbookWriter protocol_workbook_writer;
    std::vector<std::string> course_map_hosts;
    EventLocalReset event_local_reset;
};

// An import that arrived while the protocol was open, waiting to be merged into the protocol's rows.
struct PendingProtocolRefresh
{
    QString event_id;
    QString competition_id;
    // The fresh official start list with its online roster keys.
    models::RiderList incoming;
    excel::StartlistInfo competition_info;
    nlohmann::json snapshot = nlohmann::json::object();
    // The previous start list's snapshot of the same competition, when there was one.
    std::optional<nlohmann::json> previous;
    QString refreshed_at;
    std::optional<models::RiderList> published_riders;
    bool official_result_complete = false;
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

    // The event's parts over the round, built once in this order: the competition's files, the course
    // memory, result deletion (over the files), schedule advice and the course changes (over the memory).
    void build_parts(const SessionPartViews& views, SessionPartOptions options);
    EventFiles& files() { return *m_files; }
    const EventFiles& files() const { return *m_files; }
    CourseMemoryKeeper& course_keeper() { return *m_course_keeper; }
    ResultDeletion& result_deletion() { return *m_result_deletion; }
    const ResultDeletion& result_deletion() const { return *m_result_deletion; }
    ScheduleAdvisor& schedule_advisor() { return *m_schedule_advisor; }
    // What follows a change of the course cards, typed on the dashboard or sent by the protocol window.
    CourseChanges& course_changes() { return *m_course_changes; }
    // The course cards' texts as protocol-setup keys.
    CourseCardFields& course_fields() { return *m_course_fields; }
    const CourseCardFields& course_fields() const { return *m_course_fields; }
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
    // The class id that locks, mirrors and lookups use: the selected competition, else the pending one,
    // else the class name.
    QString current_protocol_competition_id() const;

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

    // Event opening: the start-up's three roads (the start-up dialog's event, the operator's choice, the
    // venue server's active competition, retried every 2 s), the role change of a choice with its
    // roll-back, and the opening itself.
    void set_opening(EventOpening opening);
    void load_startup_context();
    void prompt_for_event_id();
    bool apply_event_network_selection(const std::string& mode, const std::string& server_url);
    bool open_event(const QString& event_id, const std::optional<QString>& competition_id = std::nullopt,
                    const std::optional<QString>& event_source_key = std::nullopt);
    void startup_server_resolved(const QString& server_url);
    void startup_context_received(const nlohmann::json& active);
    void startup_context_unavailable(const QString& error);
    void retry_startup_context();
    void startup_context_finished();
    std::optional<app::BackgroundTaskHandle> startup_context_thread;
    // The selector's choice: remembered, loaded from the cache and imported.
    void online_competition_changed();
    // The minute's refresh of a competition not yet started (or of an open protocol); paused by local timing.
    void refresh_online_startlist();

    // Start-list loading: the start list meets every earlier record of the competition (results in it,
    // the result workbook under its current or older name, the protocol document, the official result)
    // and the competition's workbooks, prize lines and screens are rebuilt from the merge.
    void load_startlist_file(const std::filesystem::path& file_name,
                             const portal::PortalCompetition& schedule, bool online,
                             const std::optional<ParsedStartlist>& preloaded = std::nullopt);
    // Writes the competition's prize lines into the event's prize file; skipped while another thread
    // holds the prize lock.
    void save_competition_prizes(const portal::PortalCompetition& schedule);

    // The official roster merged into the open protocol: at once, or 250 ms after the judge's cell editor
    // closed; a newer import replaces the waiting one. Then the payments and the public start lists follow.
    void event_request_succeeded_during_protocol(const std::string& event_id,
                                                 const portal::PortalCompetitionList& competitions,
                                                 const std::optional<std::string>& file_name);
    void apply_pending_online_protocol_refresh();
    void refresh_online_dependents_after_roster_change();
    // The protocol window's roster edits by hand: a deleted official row never comes back.
    void record_manual_protocol_row_deletion(const models::RiderPtr& rider);
    void notify_manual_protocol_roster_change();
    std::optional<PendingProtocolRefresh> pending_online_protocol_refresh;
    // A charges download asked for while one ran; it follows when that one ends.
    bool pending_payment_refresh = false;
    // The photocell gates that time the round, and the round's jump-off.
    PhotocellGates& gates() { return *m_gates; }
    const PhotocellGates& gates() const { return *m_gates; }
    JumpOff& jump_off() { return *m_jump_off; }
    const JumpOff& jump_off() const { return *m_jump_off; }
    // The dashboard's lists and the rule over the loaded start list.
    DashboardLists& lists() { return m_lists; }
    const DashboardLists& lists() const { return m_lists; }

private:
    void run_event_selection_dialog(const std::vector<portal::EventCatalogItem>& events, const QString& error,
                                    const QString& previous_event_id);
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
    std::unique_ptr<EventFiles> m_files;
    std::unique_ptr<CourseMemoryKeeper> m_course_keeper;
    std::unique_ptr<ResultDeletion> m_result_deletion;
    std::unique_ptr<ScheduleAdvisor> m_schedule_advisor;
    std::unique_ptr<CourseChanges> m_course_changes;
    EventOpening m_opening;
    bool m_event_selection_open = false;
    // After the round, which the gates time and whose jump-off this is.
    std::unique_ptr<PhotocellGates> m_gates;
    std::unique_ptr<JumpOff> m_jump_off;
    std::unique_ptr<ProtocolSession> m_protocol_session;
    DashboardLists m_lists{*this};
    std::unique_ptr<CourseCardFields> m_course_fields;
};

} // namespace vyx::gui::event_session
