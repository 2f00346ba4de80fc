#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "gui/venue_link/venue_link_services.h"

namespace vyx::gui::venue_link
{

// The venue server's protocol lease as the main window's protocol session uses it: taken when the
// session opens, the previous holder's rows adopted, the final rows written when it closes, then given
// back. Every call runs on the GUI thread and blocks it for at most its request time-outs.
class VenueProtocolLockClient final : public ProtocolLockClient
{
public:
    // Seconds per request.
    static constexpr double LOCK_TIMEOUT = 3.0;
    static constexpr double RELEASE_TIMEOUT = 2.0;
    static constexpr int FLUSH_ATTEMPTS = 3;

    // Told the outcome of a successful final save, shaped as a publication's result ({local, public,
    // errors, local_sent_protocol, local_sent_course, public_skipped, relayed_authoritative}), so that
    // the publishing acknowledges the rows as for any publication; empty: nobody is told.
    std::function<void(const nlohmann::json& result)> live_publish_succeeded;

    // Health (the server must keep leases), then the lease; false after its own message box.
    bool acquire_protocol_lock() override;
    // The venue server's stored rows of the leased competition replace the local ones after a recovery
    // snapshot; false (status line and journal) when the stored state cannot be read.
    bool restore_authoritative_protocol_from_server() override;
    // Up to three writes of the rows, each after renewing the lease; a conflict re-bases the rows on the
    // server's version. Then the public web, when this machine publishes there.
    bool flush_protocol_live_state() override;
    // A failed release is journalled and left to lapse; the fields are cleared in every case.
    void release_protocol_lock() override;
};

} // namespace vyx::gui::venue_link
