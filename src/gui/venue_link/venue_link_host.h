#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include <QString>

#include "app/background_task_dispatcher.h"
#include "gui/event_session/course_data.h"
#include "gui/venue_link/live_payload.h"
#include "gui/venue_link/live_publish_queue.h"
#include "gui/venue_link/venue_link_state.h"
#include "net/client/sync_config.h"
#include "portal/competition_tree.h"

class QLabel;
class QPushButton;
class QWidget;

namespace vyx::app
{
class SecretStore;
class SettingsStore;
} // namespace vyx::app

namespace vyx::common
{
class Clock;
}

namespace vyx::gui::look
{
class Prompter;
}

namespace vyx::gui::event_session
{
class JudgeRound;
}

namespace vyx::gui::venue_link
{

class LiveMirroring;
class LivePublishing;
class ServerHealth;

// What the venue link needs of the window and of the open event. The window implements it; the link's
// services reach nothing of the window but this. State the window's own code also reads or resets (the
// connection verdicts, the published signature, the payments' prefetch) stays with the window and is
// reached here by reference.
class VenueLinkHost
{
public:
    virtual ~VenueLinkHost() = default;

    // The machine: its settings, secrets, clock, background jobs and network configuration.
    virtual app::SettingsStore& event_settings() = 0;
    // Null when the machine has no protected store.
    virtual app::SecretStore* secret_store() = 0;
    virtual const common::Clock& clock() = 0;
    // Null once the window no longer runs jobs.
    virtual app::BackgroundTaskDispatcher* background_tasks() = 0;
    virtual net::client::SyncConfig network_config() = 0;
    // The configuration a publication writes with: the role raised to "tower" while a protocol session is
    // open on an office or display machine.
    virtual net::client::SyncConfig live_network_config() = 0;
    // Starts what of the server machine's local services does not run (safe on a worker thread); null
    // when there is nothing to start.
    virtual std::function<void()> local_services_starter() = 0;
    // True once the window is closing: nothing new is started.
    virtual bool closing() = 0;

    // The window as the parent of messages, the context of delayed calls and what a new web request
    // raises; its prompter asks and tells.
    virtual QWidget* window() = 0;
    virtual look::Prompter& prompter() = 0;
    virtual void set_status(const QString& text) = 0;
    virtual QString status_text() = 0;

    // The open event and class.
    virtual const std::optional<QString>& current_event_id() = 0;
    // The event's context (competitions, start list) has been loaded.
    virtual bool event_context_ready() = 0;
    virtual QString current_event_name() = 0;
    virtual QString current_event_location() = 0;
    virtual QString current_event_information() = 0;
    virtual QString current_event_url() = 0;
    virtual QString current_event_source() = 0;
    virtual QString current_class_name() = 0;
    virtual const std::optional<QString>& pending_event_competition_id() = 0;
    // The selector's competition; empty without a selected entry.
    virtual QString selected_competition_id() = 0;
    // The class id that locks, mirrors and lookups use.
    virtual QString current_protocol_competition_id() = 0;
    // The event's competitions; a publication's answer updates their publication states.
    virtual portal::PortalCompetitionList& online_competitions() = 0;
    // The judge's round: the competition, its clock, the protocol session and the course's snapshots.
    virtual event_session::JudgeRound& round() = 0;
    // The window's state as the live state builder's input, and the course cards' state.
    virtual LivePayloadInput live_payload_input() = 0;
    virtual event_session::CourseDataState course_data_state() = 0;

    // The link's other services, as the window holds them.
    virtual LivePublishing& live() = 0;
    virtual LiveMirroring& mirroring() = 0;
    virtual ServerHealth& health() = 0;

    // What the link keeps between the window's calls: the connections the window and its dashboard show,
    // the live state's bookkeeping (the queue of publications with the time of the last hand-over, the
    // signature of the document handed over last, which the window clears to force the next publication,
    // and the competition whose protocol lock is held), the charges fetched ahead for the payments window
    // with their download, and the change requests pending and dismissed.
    virtual VenueLinkState& venue_link_state() = 0;
    // The badges' labels; null before the dashboard is built.
    virtual QLabel* event_online_badge() = 0;
    virtual QLabel* header_online_badge() = 0;
    virtual QLabel* cloud_sync_badge() = 0;
    // The badges (through ServerHealth) and the dashboard's system rows drawn again.
    virtual void update_online_badge() = 0;

    // Mirroring another machine's state into the dashboard.
    // Every stored live state seen, and the stored state unchanged since the last one.
    virtual void observe_schedule_advisor_state(const nlohmann::json& payload) = 0;
    virtual void observe_unchanged_schedule_advisor_state() = 0;
    // The mirrored rows replaced the start list: the rider counts and the start-list view follow.
    virtual void show_mirrored_rows() = 0;
    // The mirrored current row and clock: the selection, the results and the current rider follow.
    virtual void show_mirrored_round() = 0;
    // A newer course snapshot: the cards and the open protocol take it; then (course_adopted) the height
    // memory, the finished results, the dashboard and the protocol document follow.
    virtual void restore_mirrored_course(const nlohmann::json& course_data) = 0;
    virtual void course_adopted() = 0;
    // Rows adopted from the venue server: the results follow and the protocol document is saved.
    virtual void protocol_rows_adopted() = 0;

    // The public web: the payments window while shown (null otherwise) and the results kept per
    // competition.
    virtual QWidget* active_payments_window() = 0;
    virtual bool& pending_payment_refresh() = 0;
    virtual std::map<QString, nlohmann::json>& result_entries_by_competition() = 0;

    // The public web's change requests: the floating notice (null before the dashboard is built) with its
    // motion.
    virtual QPushButton* web_request_button() = 0;
    virtual void animate_web_request_notice() = 0;
    virtual void position_web_request_notice() = 0;
};

} // namespace vyx::gui::venue_link
