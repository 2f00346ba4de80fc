/*
 * Sends the live state to the venue server and the public web, one background job at a time, and
 * folds the answer back into the window. WindowLivePublishing::publish makes a draft, drops it
 * when the same signature went out recently, and submits perform_live_publish, which writes the
 * document out and lets LivePublishWorker::run talk first to the venue server and then to the web.
 * The callbacks take over versions, course and acknowledgements, and live_publish_finished starts
 * the publication left waiting. A draft that arrives while a job runs replaces the one waiting.
 */
#include "gui/venue_link/live_publishing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QTimer>

#include "app/activity_log.h"
#include "common/errors.h"
#include "common/json.h"
#include "common/text.h"
#include "gui/event_session/judge_round.h"
#include "gui/venue_link/venue_link_host.h"
#include "gui/protocol/protocol_widget.h"
#include "net/client/kavro_sync_client.h"
#include "net/client/public_web_client.h"

namespace vyx::gui::venue_link
{
namespace
{

using nlohmann::json;

// Lenient reader: a non-object, a missing key and null all give empty text, and a value that is no
// string gives its JSON text, so the number 7 becomes "7".
std::string text_of(const json& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return {};
    return found->is_string() ? found->get<std::string>() : found->dump();
}

// Anything but a number counts as 0, which the callers take as "no version"; a fraction is cut
// toward zero, so 3.9 gives 3.
long long integer_of(const json& object, const char* key)
{
    if (!object.is_object())
        return 0;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number())
        return 0;
    return found->is_number_float() ? static_cast<long long>(found->get<double>()) : found->get<long long>();
}

// Only a JSON true counts; 1 or "true" reads as false.
bool flag_of(const json& object, const char* key)
{
    if (!object.is_object())
        return false;
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

// The document an envelope carries; null when it carries none.
const json& document_of(const json& envelope)
{
    // The result is a reference into the envelope or to this static null, so the envelope must
    // outlive it.
    static const json none;
    if (!envelope.is_object())
        return none;
    const auto found = envelope.find("payload");
    return found != envelope.end() && found->is_object() ? *found : none;
}

// An empty payload object does not count as a document here, although document_of returns it.
bool has_document(const json& envelope)
{
    const json& document = document_of(envelope);
    return document.is_object() && !document.empty();
}

bool live_role(const std::string& role)
{
    return role == "tower" || role == "server";
}

// The badge's web state after a publication that reached or failed at the public web.
void set_public_web_state(VenueLinkHost& window, const std::optional<json>& answer, const std::string& error)
{
    if (answer && answer->is_object()) {
        window.venue_link_state().public_web_state = QStringLiteral("online");
        window.venue_link_state().public_web_detail = QStringLiteral("élő közvetítés aktív");
    } else {
        window.venue_link_state().public_web_state = QStringLiteral("error");
        window.venue_link_state().public_web_detail = error.empty()
                                                          ? QStringLiteral("a webes közvetítés nem érhető el")
                                                          : QString::fromStdString(error);
    }
    window.health().update_online_badge();
}

// What this machine's course is now, as the venue server stores it.
json current_course_data(VenueLinkHost& window)
{
    // live_publish_succeeded compares this object with the stored course_data, so an absent figure
    // has to be written as null: a left-out key would make the two differ and send the course
    // again.
    const LivePayloadInput in = window.live_payload_input();
    json course = window.course_data_state().to_json();
    const auto number = [](const std::optional<double>& value) {
        return value ? json(*value) : json(nullptr);
    };
    course["time_allowed"] = number(in.time_allowed);
    course["time_limit"] = number(in.time_limit);
    course["ideal_time"] = number(in.ideal_time);
    course["course_speed"] = number(in.course_speed);
    course["course_length"] = number(in.course_length);
    course["qualification_percent"] = in.qualification_percent;
    return course;
}

} // namespace

// The document and its start list are written where they stand rather than copied into the body.
std::string desktop_live_body_text(const LivePublishParams& params, const json& forwarded)
{
    static const json NO_STARTLIST = json::array();
    json head = json::object();
    head["event_name"] = params.event_name;
    head["event_venue"] = params.event_venue;
    head["event_information"] = params.event_information;
    head["competition"] = text_of(forwarded, "competition");
    const std::string id = text_of(forwarded, "competition_id");
    head["competition_external_id"] = id.empty() ? params.external_id : id;
    const auto startlist = forwarded.is_object() ? forwarded.find("startlist") : forwarded.end();
    // The pointer refers either to the list inside the forwarded document or to the static empty
    // array, so both targets are still alive when the text is written.
    const json* list = startlist != forwarded.end() && startlist->is_array() ? &*startlist : &NO_STARTLIST;
    return common::dumps_with_members(head, {{"payload", &forwarded}, {"startlist", list}});
}

LivePublishResult live_publish_result_from_json(const json& value)
{
    LivePublishResult result;
    if (!value.is_object())
        return result;
    // A null answer is treated like a missing one, so a target that was not reached stays without
    // a value.
    const auto answer = [&](const char* key) -> std::optional<json> {
        const auto found = value.find(key);
        if (found == value.end() || found->is_null())
            return std::nullopt;
        return *found;
    };
    result.local = answer("local");
    result.public_answer = answer("public");
    if (const auto errors = value.find("errors"); errors != value.end() && errors->is_object()) {
        for (const auto& [target, text] : errors->items()) {
            if (text.is_string())
                result.errors[target] = text.get<std::string>();
        }
    }
    const auto flag = [&](const char* key) {
        const auto found = value.find(key);
        return found != value.end() && found->is_boolean() && found->get<bool>();
    };
    result.local_sent_protocol = flag("local_sent_protocol");
    result.local_sent_course = flag("local_sent_course");
    result.public_skipped = flag("public_skipped");
    result.relayed_authoritative = flag("relayed_authoritative");
    return result;
}

std::string live_publish_signature(const LivePayload& payload)
{
    return live_payload_signature(payload);
}

// Works out which signature a stored document would have, leaving out what should not count as a
// difference. Versions and authors are dropped in every case; the protocol rows with their edit
// revision, and the course, stay only while this machine still has them unsent. With
// protocol_unsent false and course_unsent true, protocol_rows is dropped and course_data kept.
std::string remembered_live_signature(const json& stored, bool protocol_unsent, bool course_unsent)
{
    LivePayload copy = LivePayload::object();
    // Anything but an object gives the signature of an empty document.
    if (!stored.is_object())
        return live_publish_signature(copy);
    const auto left_out = [&](const std::string& key) {
        if (key == "protocol_snapshot_version" || key == "protocol_updated_by" ||
            key == "course_snapshot_version" || key == "course_updated_by")
            return true;
        if (key == "protocol_rows" || key == "protocol_edit_revision")
            return !protocol_unsent;
        return key == "course_data" && !course_unsent;
    };
    // Member by member, so that the rows left out are never copied.
    for (const auto& [key, value] : stored.items()) {
        if (!left_out(key))
            copy[key] = value;
    }
    return live_publish_signature(copy);
}

// Seconds that must pass before an unchanged document is sent again. Six seconds after the last
// send, the same signature goes out during a protocol session but is held back outside one, until
// 15 seconds have passed.
double unchanged_live_publish_interval(bool protocol_session_active)
{
    return protocol_session_active ? 5.0 : 15.0;
}

// Runs the venue server step, then the web step. What the first step learns decides which document
// the web gets (forwarded) and whether it gets one at all (forwarding). Failures are collected per
// target rather than thrown, so one target can fail while the other succeeds.
LivePublishWorker::Outcome LivePublishWorker::run()
{
    const LivePublishParams& p = m_params;
    const json& document = p.payload;
    LivePublishResult result;
    result.local_sent_protocol = document.contains("protocol_rows");
    result.local_sent_course = document.contains("course_data");
    // What the web gets: this document, or the venue server's answer to it read in place; another
    // machine's state (the observer's and the conflict's rarer ways) is copied.
    const json* forwarded = &document;
    json forwarded_copy;
    const auto forward_copy = [&](const json& other) {
        forwarded_copy = other;
        forwarded = &forwarded_copy;
    };
    bool forwarding = true;
    const std::string& role = p.config.role;

    // Without a server address this step is skipped and the web gets this machine's own document.
    if (live_role(role) && !common::trim(p.config.server_url).empty()) {
        net::client::KavroSyncClient client(p.config, 2.0);
        try {
            // A server without a protocol session of its own is an observer: it reads the stored
            // state before writing, so that another machine's document of the same class is
            // relayed instead of overwritten.
            const bool observer = role == "server" && !flag_of(document, "protocol_session_active");
            const std::string competition_id = text_of(document, "competition_id");
            if (observer) {
                const json stored = client.live_state(p.event_id);
                result.local = stored;
                // Both flags stay false even when the document is published below, so the window
                // acknowledges no protocol edits and takes the course from the answer.
                result.local_sent_protocol = false;
                result.local_sent_course = false;
                if (has_document(stored) &&
                    text_of(document_of(stored), "competition_id") == competition_id) {
                    // Another machine's document of this class is the authority: forward it, keep it alive.
                    forward_copy(document_of(stored));
                    result.relayed_authoritative = true;
                    json beat = client.refresh_active_live(p.event_id, competition_id);
                    // The refresh may bring a newer document; when it brings none, the copy made
                    // from the first read is still what the web gets.
                    if (has_document(beat))
                        forward_copy(document_of(beat));
                    result.local = std::move(beat);
                } else {
                    json answer = client.publish_live_state(p.event_id, document);
                    // The write was refused, so the state read beforehand is relayed in its place.
                    if (flag_of(answer, "conflict") || flag_of(answer, "protocol_write_blocked")) {
                        result.local = stored;
                        forward_copy(document_of(stored));
                        result.relayed_authoritative = true;
                    } else {
                        // Tested before the move, because the answer is empty afterwards; the
                        // pointer is then taken from result.local, where the document now lives.
                        const bool answered = has_document(answer);
                        result.local = std::move(answer);
                        if (answered)
                            forwarded = &document_of(*result.local);
                    }
                }
            } else {
                if (p.renew_lease) {
                    // The lease needs a non-empty name: the lock's own class comes first, then the
                    // document's, then the external id, and "live" as the last resort.
                    std::string lease_id = p.lease_competition_id;
                    if (lease_id.empty())
                        lease_id = competition_id;
                    if (lease_id.empty())
                        lease_id = p.external_id;
                    if (lease_id.empty())
                        lease_id = "live";
                    const json lock = client.acquire_protocol_lock(p.event_id, lease_id);
                    // A refused lease ends the server step before anything is written. The throw
                    // lands in the handler below, which records it under "local" and, on a server,
                    // still tries to read the stored state.
                    if (!flag_of(lock, "granted")) {
                        std::string owner = text_of(lock, "owner_client_id");
                        if (owner.empty())
                            owner = "másik gép";
                        throw UserError("A jegyzőkönyvet jelenleg másik gép használja (" + owner + ").");
                    }
                }
                json answer = client.publish_live_state(p.event_id, document);
                // Refused rows do not count as sent, so the window keeps its edits marked as
                // unsent.
                if (flag_of(answer, "protocol_write_blocked"))
                    result.local_sent_protocol = false;
                const bool conflict = flag_of(answer, "conflict");
                // After a conflict a tower sends nothing to the web. A server reads the stored
                // state again and forwards that, which turns forwarding back on.
                forwarding = !conflict;
                const bool answered = has_document(answer);
                result.local = std::move(answer);
                if (answered)
                    forwarded = &document_of(*result.local);
                if (role == "server" && conflict) {
                    json again = client.live_state(p.event_id);
                    if (!document_of(again).is_object())
                        throw UserError("A helyi szerver nem adott vissza élő állapotot.");
                    result.local = std::move(again);
                    forwarded = &document_of(*result.local);
                    result.relayed_authoritative = true;
                    forwarding = true;
                }
            }
        } catch (const std::exception& first) {
            // Nothing of the dropped answer is forwarded (forwarding stops unless the state is read again).
            forwarded = &document;
            // The forwarded pointer may refer into result.local, so it is set back to the document
            // before the answer is destroyed.
            result.local.reset();
            result.errors["local"] = first.what();
            forwarding = false;
            if (role == "server") {
                try {
                    json again = client.live_state(p.event_id);
                    if (has_document(again)) {
                        result.local = std::move(again);
                        forwarded = &document_of(*result.local);
                        // The stored state could be read after all, so the first failure is
                        // withdrawn and the publication counts as a relay.
                        result.errors.erase("local");
                        result.relayed_authoritative = true;
                        forwarding = true;
                    }
                } catch (const std::exception& second) {
                    // Both reasons are kept: the failure of the publication itself and the one of
                    // the second read.
                    result.errors["local"] =
                        std::string(first.what()) + "; hiteles állapot olvasása: " + second.what();
                }
            }
        }
    }
    // Set before the web step, and also when the server step failed or was skipped, so that drain
    // does not have to wait for the web.
    if (p.local_finished)
        p.local_finished->store(true);

    if (p.public_allowed && live_role(role) && forwarding) {
        try {
            net::client::PublicWebClient web(
                net::client::public_web_url(p.config.server_url, p.config.public_url),
                p.config.public_admin_token, 2.0);
            result.public_answer =
                web.publish_event_live_text(p.event_id, desktop_live_body_text(p, *forwarded));
        } catch (const std::exception& failure) {
            result.errors["public"] = failure.what();
        }
    } else if (live_role(role)) {
        // Reached when the web was not allowed or nothing may be forwarded; other roles leave the
        // flag false, since they have no web step to skip.
        result.public_skipped = true;
    }

    // One answer is enough for a result, which then still carries the other target's error. With
    // no answer and no error, nothing was attempted, and that is a result too.
    if (result.local || result.public_answer || result.errors.empty())
        return {std::move(result), {}};
    std::string joined;
    for (const char* target : {"local", "public"}) {
        const auto found = result.errors.find(target);
        if (found == result.errors.end())
            continue;
        if (!joined.empty())
            joined += "; ";
        // Two failures read like "local: timeout; public: refused". live_publish_failed looks for
        // the "public:" prefix, so the form must stay.
        joined += std::string(target) + ": " + found->second;
    }
    return {std::nullopt, joined};
}

// Empties the lists in place; a list the payload does not have is not added.
void drop_rider_lists(json& envelope)
{
    if (!envelope.is_object())
        return;
    const auto payload = envelope.find("payload");
    if (payload == envelope.end() || !payload->is_object())
        return;
    // The members stay, as null, so that what asks whether the answer held them still learns it.
    for (const char* list : {"startlist", "results", "protocol_rows"}) {
        if (const auto found = payload->find(list); found != payload->end())
            *found = nullptr;
    }
}

// Body of the background job. With a draft the payload is written from it; without one the payload
// given in the parameters is sent as it is. A result may hold the error of one target, and an
// exception means that no target answered.
LivePublishResult perform_live_publish(LivePublishParams params)
{
    if (params.draft) {
        // Written out here, so that the GUI thread neither copies nor frees the whole document.
        params.payload = params.draft->json_document();
        params.draft.reset();
    }
    LivePublishWorker::Outcome outcome = LivePublishWorker(std::move(params)).run();
    if (outcome.result) {
        // Of the answer to a document this machine wrote, the window reads the versions, flags and
        // course, never the rider lists: those are freed here, on the job's thread, since freeing the
        // whole document on the GUI thread after every send costs it several milliseconds at 200
        // riders. A relayed document is mirrored whole, so it stays.
        if (outcome.result->local && !outcome.result->relayed_authoritative)
            drop_rider_lists(*outcome.result->local);
        return std::move(*outcome.result);
    }
    if (!outcome.error.empty())
        throw UserError(outcome.error);
    throw UserError("Az élő adatküldés eredmény nélkül fejeződött be.");
}

// Seconds on the window's monotonic clock. It uses m_host unchecked, so callers test that first.
double WindowLivePublishing::now() const
{
    return std::chrono::duration<double>(m_host->clock().monotonic().time_since_epoch()).count();
}

// Builds the current state at once, sharing the row cache with publish. A missing window and a
// failed build both give no value, and the failure is not logged.
std::optional<nlohmann::json> WindowLivePublishing::live_state_payload()
{
    if (!m_host)
        return std::nullopt;
    try {
        LivePayloadInput input = m_host->live_payload_input();
        input.cache = &m_rows;
        return nlohmann::json(build_live_payload(input));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Sends the given draft, or builds one when it is null. The steps are ordered by cost: the
// window's state is checked first, then the signature, then whether a job is running, and the
// parameters are collected last.
void WindowLivePublishing::publish(std::shared_ptr<const LivePayloadDraft> ready)
{
    if (!m_host)
        return;
    VenueLinkHost& w = *m_host;
    // Nothing goes out without an event, before its context is ready, or while a remote protocol
    // is being applied to this window.
    if (!w.current_event_id() || w.current_event_id()->isEmpty() || !w.event_context_ready() ||
        w.round().state().applying_remote_protocol)
        return;

    // A document stays a draft here: a skipped call costs its signature, and the job writes it out.
    std::shared_ptr<const LivePayloadDraft> draft = std::move(ready);
    if (!draft) {
        try {
            LivePayloadInput input = w.live_payload_input();
            input.cache = &m_rows;
            draft = std::make_shared<const LivePayloadDraft>(draft_live_payload(input));
        } catch (const std::exception& failure) {
            const double at = now();
            // A failing build can repeat on each call, so the log takes one entry per five
            // seconds: failures at 10, 12 and 15.5 seconds are logged at 10 and 15.5. The status
            // line is set each time.
            if (!m_last_payload_error_at || at - *m_last_payload_error_at >= 5.0) {
                app::log_error("Élő állapot", "Az élő közvetítés állapota nem állítható össze",
                               failure.what());
                m_last_payload_error_at = at;
            }
            w.set_status(QStringLiteral("Az élő állapot frissítése átmenetileg sikertelen."));
            return;
        }
    }

    const QString signature = QString::fromStdString(draft->signature());
    const net::client::SyncConfig config = w.live_network_config();
    const bool public_allowed = live_role(w.network_config().role);
    const double at = now();
    // The same signature is skipped until the interval is over; a changed one goes on at once.
    if (signature == w.venue_link_state().last_live_publish_signature &&
        at - w.venue_link_state().live_publish_queue.last_started_at <
            unchanged_live_publish_interval(w.round().session_active))
        return;
    // A single job runs at a time, and the newest draft replaces the one waiting. Its signature is
    // not recorded yet, so the later call does not take it for already sent.
    if (m_job) {
        m_pending = true;
        m_pending_payload = std::move(draft);
        return;
    }

    m_pending = false;
    m_pending_payload.reset();
    // Recorded before the job has succeeded, so equal requests made meanwhile are skipped. Whoever
    // needs an immediate resend must clear the signature, as live_publish_succeeded does.
    w.venue_link_state().last_live_publish_signature = signature;
    w.venue_link_state().live_publish_queue.last_started_at = at;

    LivePublishParams params;
    params.config = config;
    params.event_id = w.current_event_id()->toStdString();
    params.draft = std::move(draft);
    params.event_name = w.current_event_name().toStdString();
    params.event_venue = w.current_event_location().toStdString();
    params.event_information = w.current_event_information().toStdString();
    if (w.pending_event_competition_id() && !w.pending_event_competition_id()->isEmpty())
        params.external_id = w.pending_event_competition_id()->toStdString();
    else if (!w.current_class_name().isEmpty())
        params.external_id = w.current_class_name().toStdString();
    // The lease is renewed only by a machine that runs a session and already holds the lock.
    params.renew_lease = w.round().session_active && w.round().state().protocol_lock_acquired;
    params.lease_competition_id = w.venue_link_state().protocol_lock_competition_id.toStdString();
    params.public_allowed = public_allowed;
    // Each job gets its own flag, shared with the window so that drain can watch it.
    params.local_finished = std::make_shared<std::atomic<bool>>(false);
    m_local_finished = params.local_finished;

    // live_publish_finished sends what live_publish_succeeded leaves in m_pending, so it has to
    // run after it.
    m_job = w.background_tasks()->submit(
        "live_publish", [params = std::move(params)] { return perform_live_publish(params); }, true,
        app::SuccessCallback<LivePublishResult>(
            [this](LivePublishResult result) { live_publish_succeeded(result); }),
        [this](const std::string& error) { live_publish_failed(error); },
        [this] { live_publish_finished(); });
}

// Drops the waiting publication and waits until the running job is done with the venue server, not
// with the web. It gives true when no job runs or that step ended in time, whether it succeeded or
// not, and false on timeout. The wait lasts at least 0.1 seconds, even for a zero or negative
// timeout.
bool WindowLivePublishing::drain(double timeout_seconds)
{
    m_pending = false;
    m_pending_payload.reset();
    if (!m_job)
        return true;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(std::max(0.1, timeout_seconds)));
    // Held by value, because the callbacks run inside the loop may start another job and replace
    // m_local_finished.
    const LivePublishEvent event = m_local_finished;
    while (!(event && event->load()) && std::chrono::steady_clock::now() < deadline) {
        // Completions and events are handled here because this loop blocks the thread that would
        // otherwise deliver them.
        if (m_host && m_host->background_tasks())
            m_host->background_tasks()->process_completions();
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return event && event->load();
}

// Applies a result in a fixed order: errors and the web badge, then a relayed state, then a
// conflict, then the course, and the protocol acknowledgement last. The conflict and a differing
// course return early, so nothing after them is marked as accepted.
void WindowLivePublishing::live_publish_succeeded(const LivePublishResult& result)
{
    if (!m_host)
        return;
    VenueLinkHost& w = *m_host;
    const std::string event_id = w.current_event_id().value_or(QString()).toStdString();
    for (const auto& [target, label] :
         {std::pair<const char*, const char*>{"local", "központi szerver"}, {"public", "nyilvános web"}}) {
        const auto found = result.errors.find(target);
        if (found == result.errors.end())
            continue;
        const std::string text = "Élő adatküldési hiba (" + std::string(label) + "): " + found->second;
        w.set_status(QString::fromStdString(text));
        app::log_activity("Hálózat", text, event_id);
    }
    const auto public_error = result.errors.find("public");
    // A skipped web step has neither answer nor error and leaves the badge as it was.
    if (result.public_answer || public_error != result.errors.end())
        set_public_web_state(w, result.public_answer,
                             public_error != result.errors.end() ? public_error->second : std::string());
    if (result.relayed_authoritative && result.local)
        w.mirroring().apply_server_observer_live_state(*result.local);
    if (!result.local)
        return;
    const json& local = *result.local;
    protocol::ProtocolOwnerState& state = w.round().state();

    if (flag_of(local, "conflict")) {
        const long long version = integer_of(local, "protocol_snapshot_version");
        // Taking over the server's version lets the retry start from it: with an answer of 12, the
        // next document is based on 12. Version 0 gives nothing to start from, so there is no
        // retry and the local data stay.
        if (version != 0) {
            state.protocol_snapshot_version = version;
            const std::string id = text_of(local, "competition_id");
            state.protocol_snapshot_competition_id =
                id.empty() ? w.selected_competition_id() : QString::fromStdString(id);
            // Without this, the retry of an unchanged document would be held back by the repeat
            // interval.
            w.venue_link_state().last_live_publish_signature.clear();
            m_pending = true;
            w.set_status(QStringLiteral("Jegyzőkönyv-verzió frissítve, helyi módosítás újraküldése…"));
        } else {
            w.set_status(QStringLiteral(
                "Jegyzőkönyv-ütközés: a helyi adatok megmaradtak, a szerver nem írta felül őket."));
        }
        return;
    }

    const json& stored = document_of(local);
    const long long course_version = integer_of(stored, "course_snapshot_version");
    if (course_version != 0) {
        // A course this machine did not send is taken from the server; for one it did send, only
        // the version and class are taken over.
        if (!result.local_sent_course) {
            w.mirroring().apply_remote_course_data(local);
        } else {
            w.round().course.course_snapshot_version = course_version;
            w.round().course.course_snapshot_competition_id =
                QString::fromStdString(text_of(stored, "competition_id"));
            last_course_observer_version = std::max(last_course_observer_version, course_version);
        }
    }
    if (result.local_sent_course && course_version != 0) {
        const auto found = stored.find("course_data");
        // Compared with the course as it is now, not as it was sent, so an edit made while the job
        // ran also leads to another send.
        if (found == stored.end() || *found != current_course_data(w)) {
            // The venue server kept another course: send this one again at once.
            w.round().course.course_sync_dirty = true;
            w.venue_link_state().last_live_publish_signature.clear();
            m_pending = true;
            return;
        }
        w.round().course.course_sync_dirty = false;
    }
    if (result.local_sent_protocol) {
        const long long revision = integer_of(stored, "protocol_edit_revision");
        const long long protocol_version = integer_of(stored, "protocol_snapshot_version");
        const long long version = integer_of(local, "version");
        // The acknowledged revision never goes back: with 7 acknowledged, an answer carrying 5
        // leaves 7.
        state.protocol_edit_ack_revision = std::max(state.protocol_edit_ack_revision, revision);
        if (protocol_version != 0) {
            state.protocol_snapshot_version = protocol_version;
            state.protocol_snapshot_competition_id =
                QString::fromStdString(text_of(stored, "competition_id"));
        }
        // The rows are settled only when the answer covers the latest edit. If revision 8 was sent
        // and the judge has since made edit 9, 8 is below 9 and the protocol stays dirty.
        if (stored.contains("protocol_rows") && revision >= state.protocol_edit_revision)
            state.protocol_sync_dirty = false;
        if (w.round().protocol)
            w.round().protocol->acknowledge_local_publish(revision, version, protocol_version);
    }
}

// No target answered. The recorded signature is kept, so an unchanged document is tried again only
// after the repeat interval.
void WindowLivePublishing::live_publish_failed(const std::string& error)
{
    if (!m_host)
        return;
    VenueLinkHost& w = *m_host;
    const std::string text = "Élő kijelző-küldési hiba: " + error;
    w.set_status(QString::fromStdString(text));
    if (QString::fromStdString(error).contains(QStringLiteral("public:"), Qt::CaseInsensitive))
        set_public_web_state(w, std::nullopt, error);
    app::log_activity("Hálózat", text, w.current_event_id().value_or(QString()).toStdString());
}

void WindowLivePublishing::live_publish_finished()
{
    // Covers a job that ended before reaching its own store, for example when writing out the
    // draft threw, so that drain stops waiting.
    if (m_local_finished)
        m_local_finished->store(true);
    // Must come before the next publish, which would otherwise see a running job and merely queue
    // its draft again.
    m_job.reset();
    if (!m_host)
        return;
    if (m_pending) {
        m_pending = false;
        // May be null, when a retry was asked for without a waiting draft; publish then builds a
        // new one.
        std::shared_ptr<const LivePayloadDraft> document = std::exchange(m_pending_payload, nullptr);
        // Deferred to the next turn of the event loop and tied to the window, so the call is
        // dropped if the window is destroyed first.
        QTimer::singleShot(0, m_host->window(), [this, document = std::move(document)]() mutable {
            publish(std::move(document));
        });
    }
}

} // namespace vyx::gui::venue_link
