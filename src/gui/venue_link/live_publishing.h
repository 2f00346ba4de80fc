#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/background_task_dispatcher.h"
#include "gui/venue_link/live_payload.h"
#include "gui/venue_link/venue_link_services.h"
#include "net/client/sync_config.h"

namespace vyx::gui::venue_link
{

// What one publication reached: the venue server's answer that counts (`local`), the public web's
// (`public_answer`), and per target ("local", "public") the error text.
struct LivePublishResult
{
    std::optional<nlohmann::json> local;
    std::optional<nlohmann::json> public_answer;
    std::map<std::string, std::string> errors;
    bool local_sent_protocol = false;
    bool local_sent_course = false;
    bool public_skipped = false;
    bool relayed_authoritative = false;
};

// A result written as JSON (the protocol lock client's final save builds one): `local`, `public`,
// `errors`, and the four flags; a missing or null member is left at its default.
LivePublishResult live_publish_result_from_json(const nlohmann::json& value);

// The envelope with its document's rider lists (start list, results, protocol rows) set to null.
void drop_rider_lists(nlohmann::json& envelope);

// Set by the job once its venue-server part is over; the drain waits on it.
using LivePublishEvent = std::shared_ptr<std::atomic<bool>>;

// Everything one publication needs, copied on the GUI thread.
struct LivePublishParams
{
    // The raised configuration (an office or display machine with an open protocol writes as tower).
    net::client::SyncConfig config;
    std::string event_id;
    nlohmann::json payload = nlohmann::json::object();
    // A document still to be written out: when set, it becomes `payload` on the job thread.
    std::shared_ptr<const LivePayloadDraft> draft;
    std::string event_name;
    std::string event_venue;
    std::string event_information;
    std::string external_id = "live";
    bool renew_lease = false;
    std::string lease_competition_id;
    bool public_allowed = false;
    LivePublishEvent local_finished;
};

// The public web's body for a forwarded document, written as the whole body would be.
std::string desktop_live_body_text(const LivePublishParams& params, const nlohmann::json& forwarded);

// One publication on the job thread: the venue server (observer relay, lease renewal, write), then the
// public web. Touches only its parameters and its own HTTP clients.
class LivePublishWorker
{
public:
    explicit LivePublishWorker(LivePublishParams params) : m_params(std::move(params)) {}
    // The result, or one error text when nothing was reached.
    struct Outcome
    {
        std::optional<LivePublishResult> result;
        std::string error;
    };
    Outcome run();

private:
    LivePublishParams m_params;
};

// The job body: the worker's result; throws vyx::UserError with its error text otherwise.
LivePublishResult perform_live_publish(LivePublishParams params);

// The signature of a document (live_payload_signature): while the clock runs its figures count by the
// whole second, so that a running clock changes it once a second.
std::string live_publish_signature(const LivePayload& payload);

// The signature (live_publish_signature) of the document this machine would build to equal a stored
// one: left out are the members only the venue server writes (the protocol's and the course's versions
// and writers) and the protocol rows and the course while this machine has none of them unsent, since
// its own document then carries neither.
std::string remembered_live_signature(const nlohmann::json& stored, bool protocol_unsent, bool course_unsent);

// 5 s while a protocol session is open (it keeps the venue server's protocol lease alive), else 15 s.
double unchanged_live_publish_interval(bool protocol_session_active);

// The window's live publishing loop: decides when a document goes out, runs one `live_publish` job at a
// time on the interactive pool with one pending document, and handles the answers.
class WindowLivePublishing : public LivePublishing
{
public:
    void attach(VenueLinkHost& host) override { m_host = &host; }

    void publish_live_state() override { publish(nullptr); }
    // A ready document is sent instead of building one.
    void publish(std::shared_ptr<const LivePayloadDraft> ready);
    std::optional<nlohmann::json> live_state_payload() override;
    bool drain_live_publish() override { return drain(6.0); }
    // Waits (delivering completions and GUI events) until the job in flight has finished its venue-server
    // part; at least 0.1 s.
    bool drain(double timeout_seconds);

    // The job's callbacks (GUI thread). The protocol lock client's final save calls
    // live_publish_succeeded with a result it builds itself.
    void live_publish_succeeded(const LivePublishResult& result);
    void live_publish_failed(const std::string& error);
    void live_publish_finished();

    bool job_in_flight() const { return m_job.has_value(); }
    bool pending() const { return m_pending; }
    // The course snapshot version this machine last saw echoed or observed on the venue server.
    long long last_course_observer_version = 0;

private:
    double now() const;

    VenueLinkHost* m_host = nullptr;
    std::optional<app::BackgroundTaskHandle> m_job;
    bool m_pending = false;
    std::shared_ptr<const LivePayloadDraft> m_pending_payload;
    LivePublishEvent m_local_finished;
    std::optional<double> m_last_payload_error_at;
    // The rows of earlier documents, for the rows that did not change.
    LivePayloadCache m_rows;
};

} // namespace vyx::gui::venue_link
