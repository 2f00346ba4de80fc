#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "models/rider.h"

namespace vyx::gui::venue_link
{

class VenueLinkHost;

// What the window calls of its venue link (live publishing, the venue server, the public web), one small
// interface per concern. The defaults do nothing and give the answers the window relies on; the real
// components replace them one by one.
class VenueLinkService
{
public:
    virtual ~VenueLinkService() = default;
    // Called once the window is built far enough for the component to reach it.
    virtual void attach(VenueLinkHost&) {}
};

// The live state loop.
class LivePublishing : public VenueLinkService
{
public:
    virtual void publish_live_state() {}
    // This machine's live state record; nothing where it cannot be built.
    virtual std::optional<nlohmann::json> live_state_payload() { return std::nullopt; }

    // The protocol session's hold on publishing.
    // Waits (event loop running) for a publication's venue-server write; false when it did not end.
    virtual bool drain_live_publish() { return true; }
};

// The protocol lock on the venue server.
class ProtocolLockClient : public VenueLinkService
{
public:
    void attach(VenueLinkHost& host) override { m_host = &host; }
    // Writes the protocol state to the venue server once; blocks for at most its time-out. False when the
    // write failed.
    virtual bool flush_protocol_live_state() { return true; }
    // Releases the lock; always leaves the window's lock fields cleared.
    virtual void release_protocol_lock();
    // Takes the competition's lock; without an open event it succeeds without asking. False after it has
    // shown its own message.
    virtual bool acquire_protocol_lock();
    // The venue server's last protocol rows of the competition replace the local ones (after a recovery
    // snapshot); false when they could not be read.
    virtual bool restore_authoritative_protocol_from_server() { return true; }

protected:
    VenueLinkHost* m_host = nullptr;
};

// Mirroring of another machine's live state.
class LiveMirroring : public VenueLinkService
{
public:
    virtual void poll_server_observer_live_state() {}
    // Keeps a live state another machine's protocol published.
    virtual void remember_remote_live_state(const nlohmann::json& /*payload*/) {}
    // Mirrors a venue-server envelope into this window; true when it mirrored anything.
    virtual bool apply_server_observer_live_state(const nlohmann::json& /*envelope*/) { return false; }
    // Takes a newer course snapshot of this class from an envelope; true when it adopted one.
    virtual bool apply_remote_course_data(const nlohmann::json& /*envelope*/) { return false; }
};

// Venue server health, rendezvous, the start-up billing settings and the connection badges.
class ServerHealth : public VenueLinkService
{
public:
    virtual void poll_server_health() {}
    virtual void publish_server_rendezvous() {}
    virtual void start_billing_settings_sync() {}
    // Writes the connection badges (the window then refreshes its system rows).
    virtual void update_online_badge() {}
};

// Public schedule, start lists, payment snapshot and the charges prefetch.
class PublicPublishing : public VenueLinkService
{
public:
    virtual void schedule_public_event_startlists(bool /*allow_during_protocol*/) {}
    virtual void schedule_public_payment_snapshot() {}
    virtual void prefetch_payments(const std::string& /*event_id*/) {}
    // Keeps the competition's result entries for the public start lists; true when they changed.
    virtual bool remember_result_entries(const nlohmann::json& /*schedule*/,
                                         const models::RiderList& /*riders*/, bool /*authoritative*/)
    {
        return false;
    }
    virtual void refresh_payments_after_results() {}
};

// Change requests from the public web.
class WebChangeRequests : public VenueLinkService
{
public:
    virtual void poll_web_change_requests() {}
};

} // namespace vyx::gui::venue_link
