#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "web/platform/record.h"
#include "web/platform/session.h"
#include "web/platform/settings.h"
#include "web/warmapp/warmapp_live.h"

namespace vyx::web
{
class App;
}

namespace vyx::web::warmapp
{

using Log = std::function<void(const std::string&)>;

// The competition WarmApp times: by external id, else by folded name.
std::optional<Record> warmapp_competition(Session& session, const std::string& event_id,
                                          const common::Json& payload);
// Fills upcoming, start_position, start_total and the current start's blanks from the start list.
void warmapp_upcoming(Session& session, const Record& competition, common::Json& payload);
// Writes WarmApp's final results into the entries (never over an official one, never a dns);
// commits when something changed and answers the number of entries changed.
int persist_warmapp_results(Session& session, const Record& competition, const common::Json& payload);

// (database engine, event id, competition id) -> (monotonic time, markers); used for 2 s, emptied at 128.
class MarkerCache
{
public:
    const std::vector<nlohmann::ordered_json>& markers(Session& session, const Record& competition,
                                                       const void* engine);
    static MarkerCache& process();
    std::size_t size() const;

private:
    using Key = std::tuple<const void*, std::string, std::int64_t>;
    mutable std::recursive_mutex m_lock;
    std::map<Key, std::pair<common::MonotonicTime, std::vector<nlohmann::ordered_json>>> m_entries;
};
const std::vector<nlohmann::ordered_json>&
warmapp_carried_markers(Session& session, const Record& competition, const void* engine = nullptr);

// A final's first round: WarmApp's running totals less the carried points.
void normalize_warmapp_championship_carried_points(Session& session, const Settings& settings,
                                                   const Record& competition, common::Json& payload,
                                                   const void* engine = nullptr);
// The jump-off rows of a final judged as an embedded jump-off, as their own ranking.
common::Json warmapp_embedded_jump_off(const common::Json& payload, const common::Json& source_faults);

struct WarmAppContext
{
    const Settings& settings;
    Log log;
    WarmAppLoadOptions load;
    const void* engine = nullptr; // the marker cache's engine identity
};

// The event's WarmApp LiveResponse, or nothing (logged) when it has none now. Writes entries and
// round states; database and computation failures reach the caller.
std::optional<common::Json> warmapp_event_live_result(Session& session, const std::string& event_id,
                                                      common::UtcTime now, const WarmAppContext& context);

// Stores (or removes) the event's snapshot and drops its cached live answers.
std::optional<common::Json> refresh_warmapp_live_snapshot(App& app, Session& session,
                                                          const std::string& event_id,
                                                          const WarmAppContext& context);
// One event in its own unit of work; answers the payload's result rows.
int persist_configured_warmapp_event(App& app, const std::string& event_id, const WarmAppContext& context);

} // namespace vyx::web::warmapp
