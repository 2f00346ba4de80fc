#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "http/client.h"
#include "web/official/official_portal.h"
#include "web/official/official_results.h"
#include "web/official/startlist_workbook.h"

namespace vyx::web
{

// The time-out of every single request of a fetch.
inline constexpr std::chrono::seconds OFFICIAL_DEFAULT_TIMEOUT{10};
// A result list whose published count stays the same is downloaded again only after this long.
inline constexpr std::chrono::seconds RESULT_FULL_REFRESH_SECONDS{300};

// (event id, portal competition id) -> (published result count, monotonic time of the last
// successful overlay). Entries are never removed.
class ResultRefreshCache
{
public:
    struct Entry
    {
        long long results = 0;
        common::MonotonicTime at;
    };
    std::optional<Entry> find(const std::string& event_id, const std::string& competition_id) const;
    void put(const std::string& event_id, const std::string& competition_id, Entry entry);

    // The process-wide cache the official-data worker fetches through.
    static ResultRefreshCache& process();

private:
    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, Entry> m_entries;
};

struct OfficialFetchOptions
{
    std::chrono::milliseconds timeout{OFFICIAL_DEFAULT_TIMEOUT};
    // An HTTP session that keeps cookies; none: a fresh one with an empty cookie store.
    http::HttpClient* opener = nullptr;
    // false: no result or prize list is requested and the refresh cache is not touched.
    bool include_results = true;
    const common::Clock* clock = nullptr; // none: the system clock
    ResultRefreshCache* cache = nullptr;  // none: the process-wide cache
    int current_year = 0;                 // bounds the workbooks' birth years; 0: this year
};

// One StartlistPackage per competition of the event's tree, in tree order. Failures of the start
// page, the tree and the workbooks end the fetch (vyx::UserError or the client's HttpError); a
// result or prize list that fails only leaves its competition without results or prizes.
nlohmann::json fetch_official_startlists(const OfficialPortal& portal, std::string_view event_id,
                                         const OfficialFetchOptions& options = {});

// The URL of a competition's prize list (Event/ResultpPdf).
std::string official_prize_pdf_url(const OfficialPortal& portal, std::string_view event_id,
                                   std::string_view competition_id, std::string_view prog_key);

// The event id trimmed; fails with "A <host> versenyazonosítója csak szám lehet." unless it is 1 to
// max_digits decimal digits (0: any number of them).
std::string checked_official_event_id(const OfficialPortal& portal, std::string_view event_id,
                                      std::size_t max_digits);

} // namespace vyx::web
