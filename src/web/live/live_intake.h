#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "web/accounts/admin_access.h"
#include "web/platform/event_models.h"
#include "web/live/live_payload.h"
#include "web/platform/record.h"
#include "web/platform/session.h"

namespace vyx::web::live
{

// Both live routes: the administrator token passes for any event; any other caller needs an organiser
// desktop identity and an existing event owned by that organiser. HTTP 403 otherwise.
void require_live_event_access(const std::optional<Record>& event, const SyncIdentity& identity);

// The request of the desktop intake: the validated body, whose payload and start list keep the order
// the desktop sent their keys in (the stored payload keeps that order).
struct DesktopLiveRequest
{
    DesktopLiveSync body;

    // Validates the body text (HTTP 422 on a broken body), reading it once.
    static DesktopLiveRequest parse(std::string_view body_text);
};

struct LiveIntakeResult
{
    std::string event_id;
    std::int64_t competition_id = 0;
    std::int64_t version = 0;
    // The payload changed in more than the running clock.
    bool meaningful = false;
    DesktopLiveEntry entry;
};

// The database half of sync_desktop_live: event, competition, entries, adjudication and the live
// state, in the session's transaction, committed at the end. A start order, second-round order,
// time_seconds or faults that does not read as a number refuses the request (HTTP 422 naming the
// field) before anything is committed. committed runs right after the commit, before the intake lets
// go of what it read, so that a publish from it goes out as early as it may.
LiveIntakeResult store_desktop_live(Session& session, const std::string& event_id,
                                    const DesktopLiveRequest& request, const SyncIdentity& identity,
                                    const std::function<void(const LiveIntakeResult&)>& committed = {});

// The database half of put_live: the plain columns of the competition's live state, committed.
// Gives (event id, new version).
std::pair<std::string, std::int64_t> store_plain_live(Session& session, std::int64_t competition_id,
                                                      const LiveIn& body, const SyncIdentity& identity);

// Takes the competition's row lock for the rest of the transaction (SELECT ... FOR UPDATE on
// PostgreSQL; on SQLite the write lock of the whole file, taken before the first read).
void lock_for_live_write(Session& session, std::optional<std::int64_t> competition_id);

} // namespace vyx::web::live
