/*
 * Polls the venue server for the open event's live state and decides how much of the answer this
 * window takes over. A tick runs the request on the pool, or in place when there is none, and
 * hands the observation to server_observer_live_state_received, which either mirrors the whole
 * state or takes the course alone. Version counters kept per event refuse a document already
 * applied, and the tag in m_held spares fetching an unchanged one. The applying_remote_protocol
 * flag is up while a state is written into the window, and both poll and receipt turn back when
 * they find it set.
 */
#include "gui/venue_link/live_mirroring.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>

#include "app/background_task_dispatcher.h"
#include "common/json.h"
#include "competition/protocol_roster.h"
#include "gui/venue_link/live_publishing.h"
#include "gui/venue_link/live_state_fields.h"
#include "gui/event_session/judge_round.h"
#include "gui/venue_link/venue_link_host.h"
#include "gui/startup/network_config.h"
#include "gui/protocol/collaboration_rules.h"
#include "gui/protocol/protocol_widget.h"
#include "net/client/kavro_sync_client.h"
#include "timer/live_timer.h"

namespace vyx::gui::venue_link
{
namespace
{

using nlohmann::json;

// Gives empty text when no event is open, which the poll and the receipt take as nothing to do.
std::string open_event_id(VenueLinkHost& window)
{
    return window.current_event_id() ? window.current_event_id()->toStdString() : std::string();
}

// A whole document is freed on a pool thread: freeing it costs the GUI thread milliseconds at 200
// riders. Should the key be busy, it goes here after all.
void release_off_gui_thread(app::BackgroundTaskDispatcher* tasks, json document)
{
    // Without a pool, or with nothing inside, the document is simply freed with the parameter.
    if (!tasks || document.empty())
        return;
    // A shared holder lets the callback be copied without copying the document. Assigning null
    // frees the contents inside the task, whichever thread drops the last reference.
    auto held = std::make_shared<json>(std::move(document));
    tasks->submit(
        "live_document_release", [held] { *held = nullptr; }, false, {}, {}, {}, false);
}

// Set while a remote state is applied; cleared however the application ends.
class ApplyingRemote
{
public:
    explicit ApplyingRemote(protocol::ProtocolOwnerState& state) : m_state(state)
    {
        // The flag is a switch and not a count, so guards must not be nested: the inner one's end
        // would clear it under the outer one. apply_remote_course_data therefore needs its caller
        // to hold the guard.
        m_state.applying_remote_protocol = true;
    }
    ~ApplyingRemote() { m_state.applying_remote_protocol = false; }
    ApplyingRemote(const ApplyingRemote&) = delete;
    ApplyingRemote& operator=(const ApplyingRemote&) = delete;

private:
    protocol::ProtocolOwnerState& m_state;
};

} // namespace

ServerObservation perform_server_observer_poll(const net::client::SyncConfig& config,
                                               const std::string& event_id, const std::string& held_tag)
{
    net::client::KavroSyncClient client(config, VenueLiveMirroring::POLL_TIMEOUT);
    net::client::TaggedLiveState state = client.live_state_since(event_id, held_tag);
    // The role is the one the request was made with, so the receipt chooses its path by it even if
    // the settings have changed since.
    ServerObservation observation{event_id, config.role, std::move(state.envelope), std::move(state.tag),
                                  state.unchanged};
    return observation;
}

// Joined into one text, such as "server|idle|7|Class A|42|course-sent". When a part changes, the
// held tag is no longer offered and the next poll asks for the whole state, so a state refused
// while the start list was empty can be taken in once it has rows.
std::string VenueLiveMirroring::observation_context(const std::string& role) const
{
    VenueLinkHost& window = *m_host;
    const event_session::JudgeRound& round = window.round();
    std::string context = role;
    context += round.session_active ? "|session|" : "|idle|";
    context += window.current_protocol_competition_id().toStdString();
    context += '|';
    context += window.current_class_name().toStdString();
    context += '|';
    context += std::to_string(window.round().competition().startlist.size());
    context += round.course.course_sync_dirty ? "|course-unsent" : "|course-sent";
    return context;
}

// Looks up without inserting: an event not seen yet gives zeros and the map stays as it is.
VenueLiveMirroring::ObserverVersions VenueLiveMirroring::observer_versions(const std::string& event_id) const
{
    const auto found = m_versions.find(event_id);
    return found == m_versions.end() ? ObserverVersions{} : found->second;
}

// Inserts zeros on the first use for the open event. A map does not move its entries, so the
// reference held by apply_server_observer_live_state stays good while apply_remote_course_data
// takes its own.
VenueLiveMirroring::ObserverVersions& VenueLiveMirroring::versions()
{
    return m_versions[open_event_id(*m_host)];
}

void VenueLiveMirroring::poll_server_observer_live_state()
{
    if (!m_host)
        return;
    VenueLinkHost& window = *m_host;
    const std::string event_id = open_event_id(window);
    if (event_id.empty() || window.round().state().applying_remote_protocol)
        return;
    const net::client::SyncConfig config = window.network_config();
    // A state already taken in under the same context is asked for by its tag: unchanged, it costs
    // an answer without a document.
    const std::string held_tag =
        m_held.event_id == event_id && m_held.context == observation_context(config.role) ? m_held.tag
                                                                                          : std::string();
    // In place, only the request stands inside the try: an error while the state is applied is not
    // mistaken for a missed look.
    if (!window.background_tasks()) {
        std::optional<ServerObservation> observation;
        try {
            observation = perform_server_observer_poll(config, event_id, held_tag);
        } catch (const std::exception&) {
            // A missed look: the next tick asks again.
        }
        if (observation)
            server_observer_live_state_received(*observation);
        return;
    }
    // A poll still running keeps the key busy, so the next tick is refused and polls never overlap.
    window.background_tasks()->submit(
        "server_observer_poll",
        [config, event_id, held_tag] { return perform_server_observer_poll(config, event_id, held_tag); },
        false, app::SuccessCallback<ServerObservation>([this](ServerObservation observation) {
            // The receipt only reads the observation, so the envelope can be moved out to the
            // release task afterwards.
            server_observer_live_state_received(observation);
            if (m_host)
                release_off_gui_thread(m_host->background_tasks(), std::move(observation.envelope));
        }),
        {}, {}, false);
}

void VenueLiveMirroring::server_observer_live_state_received(const ServerObservation& observation)
{
    if (!m_host)
        return;
    VenueLinkHost& window = *m_host;
    // Another event may have been opened while the request ran. versions() goes by the event open
    // now, so a late answer would be counted under the wrong one.
    if (observation.event_id != open_event_id(window) || observation.event_id.empty() ||
        window.round().state().applying_remote_protocol)
        return;
    if (observation.unchanged) {
        window.observe_unchanged_schedule_advisor_state();
        return;
    }
    // Noted before anything is applied: a state refused further down is not asked for in full
    // again while its tag and this context hold.
    m_held = HeldState{observation.event_id, observation_context(observation.role), observation.tag};
    // The schedule advisor reads the stored document itself.
    window.observe_schedule_advisor_state(live_payload_of(observation.envelope));
    if (observation.role == "server" && !window.round().session_active) {
        apply_server_observer_live_state(observation.envelope);
        return;
    }
    // Raised here because the course method sets no guard; the mirroring path above raises its own
    // after its checks.
    ApplyingRemote applying(window.round().state());
    apply_remote_course_data(observation.envelope);
}

// Returns true once a state has been taken in and false when it was refused. The saved role is
// read again, so a direct call without an observation is held to the same rule.
bool VenueLiveMirroring::apply_server_observer_live_state(const json& envelope)
{
    if (!m_host)
        return false;
    VenueLinkHost& window = *m_host;
    if (startup::saved_network_role(window.event_settings()) != "server" || window.round().session_active ||
        open_event_id(window).empty() || window.round().competition().startlist.empty())
        return false;
    ObserverVersions& seen = versions();
    const long long version = live_integer(envelope, "version");
    // With 12 seen, an 11 or a 12 is dropped and a 13 goes on.
    if (version <= seen.live)
        return false;
    const json& payload = live_payload_of(envelope);
    // Refused before seen.live moves, so a document of another class does not use up its version
    // and can still be applied once that class is open.
    if (!live_state_of_class(payload, window.current_protocol_competition_id(), window.current_class_name()))
        return false;
    seen.live = version;

    protocol::ProtocolOwnerState& state = window.round().state();
    adopt_deleted_roster_keys(payload, state.protocol_setup_cache);
    const long long protocol_version = live_integer(payload, "protocol_snapshot_version");
    // Rows have a version of their own: when the live version goes from 40 to 41 and the protocol
    // version stays at 8, the clock and the current row move but the start list is left alone.
    const bool rows_changed = payload.contains("protocol_rows") && payload["protocol_rows"].is_array() &&
                              protocol_version > seen.protocol;
    {
        ApplyingRemote applying(state);
        // The result is ignored: an unchanged course is refused there, and the rest of the state
        // still has to be mirrored.
        apply_remote_course_data(envelope);
        models::Competition& competition = window.round().competition();
        if (rows_changed) {
            competition::apply_protocol_rows(competition.startlist, payload["protocol_rows"]);
            seen.protocol = protocol_version;
            state.protocol_snapshot_version = protocol_version;
            state.protocol_snapshot_competition_id =
                QString::fromStdString(live_text(payload, "competition_id"));
            const long long revision = live_integer(payload, "protocol_edit_revision");
            // The larger revision wins, so a local 9 against a remote 7 stays 9. With both
            // counters raised and the flag cleared, the mirrored rows do not count as local edits
            // waiting to be sent.
            state.protocol_edit_revision = std::max(state.protocol_edit_revision, revision);
            state.protocol_edit_ack_revision = std::max(state.protocol_edit_ack_revision, revision);
            state.protocol_sync_dirty = false;
        }
        // The size is taken after the rows above were applied. Without a usable row the cursor
        // stays where it was.
        if (const auto row = protocol::remote_current_row(payload, competition.startlist.size()))
            competition.current_index = *row;
        // A countdown is not mirrored; the live timer and the paused flag are then left as they
        // are.
        if (payload.value("countdown", false) != true) {
            const auto seconds = payload.find("time_seconds");
            double elapsed = seconds != payload.end() && seconds->is_number() ? seconds->get<double>() : 0.0;
            const bool running = payload.value("timer_running", false) == true;
            window.round().state().timer_paused = payload.value("timer_paused", false) == true;
            // The state was stored a while ago: a running clock has gone on since.
            if (running)
                elapsed += std::clamp(protocol::remote_state_age(envelope), 0.0, MAX_AGE_CORRECTION);
            // Stored at 31.2 and running, with an age of 2.5, the clock starts from 33.7; an age
            // of 60 adds only 15 and a negative one nothing. A standing clock takes the stored
            // figure.
            window.round().live_timer().synchronize(elapsed, running);
        }
        if (rows_changed)
            window.show_mirrored_rows();
        window.show_mirrored_round();
        // Comes last because the signature takes in the two unsent flags, which the steps above
        // may have cleared.
        remember_remote_live_state(payload);
    }
    return true;
}

bool VenueLiveMirroring::apply_remote_course_data(const json& envelope)
{
    if (!m_host)
        return false;
    VenueLinkHost& window = *m_host;
    const json& payload = live_payload_of(envelope);
    const QString competition_id = window.current_protocol_competition_id();
    if (!live_state_of_class(payload, competition_id, window.current_class_name()))
        return false;
    // Local course changes not yet sent go first; a remote course would overwrite them.
    if (window.round().course.course_sync_dirty || !payload.contains("course_data") ||
        !payload["course_data"].is_object())
        return false;
    ObserverVersions& seen = versions();
    // The course this machine's own publication had confirmed is not newer either.
    long long known = seen.course;
    // The own version counts only for the class it was noted under. With 4 seen and 6 confirmed
    // here, a remote 6 is refused and a 7 accepted.
    if (window.round().course.course_snapshot_competition_id == competition_id)
        known = std::max(known, window.round().course.course_snapshot_version);
    const long long version = live_integer(payload, "course_snapshot_version");
    if (version <= known)
        return false;

    window.restore_mirrored_course(payload["course_data"]);
    window.round().course.course_snapshot_version = version;
    window.round().course.course_snapshot_competition_id = competition_id;
    seen.course = version;
    // Cleared after the restore, so that nothing flagged while the course was being filled in
    // counts as a local change.
    window.round().course.course_sync_dirty = false;

    window.course_adopted();
    // The old signature described the former course; emptied, it matches no new one.
    window.venue_link_state().last_live_publish_signature.clear();
    return true;
}

void VenueLiveMirroring::remember_remote_live_state(const json& payload)
{
    if (!m_host)
        return;
    VenueLinkHost& window = *m_host;
    // The signature this machine's own document of the same content would have.
    const QString signature = QString::fromStdString(remembered_live_signature(
        payload, window.round().state().protocol_sync_dirty, window.round().course.course_sync_dirty));
    // The document last sent or remembered, come back: its unchanged interval runs on from then, so
    // the resend that keeps the lease alive goes out on time.
    if (signature == window.venue_link_state().last_live_publish_signature)
        return;
    // Signature and start time move together: what was last sent or taken in, and since when on
    // the monotonic clock.
    window.venue_link_state().last_live_publish_signature = signature;
    window.venue_link_state().live_publish_queue.last_started_at =
        std::chrono::duration<double>(window.clock().monotonic().time_since_epoch()).count();
}

} // namespace vyx::gui::venue_link
