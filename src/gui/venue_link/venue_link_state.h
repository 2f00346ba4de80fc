#pragma once

#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include <QString>

#include "app/background_task_dispatcher.h"
#include "gui/venue_link/live_publish_queue.h"

namespace vyx::gui::venue_link
{

// What the venue link keeps between the window's calls and its own: the connections the dashboard shows,
// the class whose protocol lock this machine holds, the live publication's queue and last signature, the
// web change requests seen and dismissed, and the charges downloaded ahead. The window owns one; the
// link's services read and write it through their host.
struct VenueLinkState
{
    // Connection state.
    bool server_connection_checked = false;
    bool server_connection_ok = false;
    QString server_connection_detail = QStringLiteral("ellenőrzés folyamatban");
    bool online_connection_ok = false;
    bool payments_connection_ok = false;
    QString payments_connection_detail = QStringLiteral("nincs beállítva");
    QString public_web_state = QStringLiteral("checking");
    QString public_web_detail = QStringLiteral("a webes közvetítés ellenőrzése folyamatban");

    // Protocol collaboration.
    QString protocol_lock_competition_id;
    QString last_live_publish_signature;
    // When the live state goes out next, and when a document was last handed over.
    LivePublishQueue live_publish_queue;
    // Monotonic seconds of the last public schedule publication; 0 lifts its throttle.
    double last_public_schedule_sync_started_at = 0.0;
    std::set<QString> last_pending_web_request_ids;
    std::set<QString> dismissed_web_request_ids;
    // Charges downloaded ahead for the payments window, and the download while it runs.
    std::optional<nlohmann::json> prefetched_payment;
    std::optional<app::BackgroundTaskHandle> payment_prefetch_thread;
};

} // namespace vyx::gui::venue_link
