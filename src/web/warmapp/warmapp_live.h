#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "http/client.h"

namespace vyx::web::warmapp
{

// WarmApp keeps one public status record per event; this module reads it and turns it into a live
// payload of the system. It owns no table.

inline constexpr double CACHE_SECONDS = 0.35;
inline constexpr double STALE_CACHE_SECONDS = 14400.0;
inline constexpr long long DAY_MILLISECONDS = 86'400'000;
inline constexpr std::chrono::milliseconds WARMAPP_DEFAULT_TIMEOUT{4000};

struct WarmAppStatusSnapshot
{
    common::Json status = common::Json::object();
    common::UtcTime fetched_at{};
    bool fetch_failed = false;
};

// Event id -> (monotonic time taken just before the fetch began, snapshot). Entries are replaced by
// each successful fetch and never removed; the request itself runs outside the mutex.
class WarmAppStatusCache
{
public:
    struct Entry
    {
        common::MonotonicTime at;
        WarmAppStatusSnapshot snapshot;
    };
    std::optional<Entry> find(const std::string& event_id) const;
    void put(const std::string& event_id, Entry entry);

    static WarmAppStatusCache& process();

private:
    mutable std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
};

struct WarmAppLoadOptions
{
    const common::Clock* clock = nullptr; // none: the system clock
    WarmAppStatusCache* cache = nullptr;  // none: the process-wide cache
    http::HttpClient* client = nullptr;   // none: a shared client of the module
};

// The event's status as a copy the caller may change. Fails (vyx::UserError) on a malformed id before
// any request, and on a failed fetch without a cached copy of at most 4 hours; a cached copy served
// after a failed fetch has fetch_failed set.
WarmAppStatusSnapshot load_warmapp_status(std::string_view event_id, std::string_view base_url,
                                          std::chrono::milliseconds timeout = WARMAPP_DEFAULT_TIMEOUT,
                                          const WarmAppLoadOptions& options = {});

// False only when the record names another (non-empty) event id.
bool warmapp_status_matches_event(const common::Json& status, std::string_view event_id);

// The live payload built from the record alone; now is the server's current time.
common::Json warmapp_live_payload(const common::Json& status, common::UtcTime now);

// Ranks the payload's rows when a provisional row is among them and the mode ranks by faults,
// time or score; writes them back into payload["results"] and returns them.
common::Json rank_provisional_warmapp_results(common::Json& payload, std::string_view result_mode);

// Readers of WarmApp's loosely typed values, also used by the persistence.
std::optional<double> warmapp_number(const common::Json& value);
bool warmapp_truth(const common::Json& value);
std::optional<double> warmapp_timestamp_ms(const common::Json& value);
std::optional<double> warmapp_clock_ms(const common::Json& value);
std::optional<long long> warmapp_integer(const common::Json& value);
// Milliseconds since Europe/Budapest midnight of an epoch time in milliseconds.
double warmapp_local_clock_of_epoch(double epoch_ms);

} // namespace vyx::web::warmapp
