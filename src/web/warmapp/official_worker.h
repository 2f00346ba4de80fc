#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "http/client.h"
#include "web/platform/session.h"
#include "web/warmapp/warmapp_results.h"

namespace vyx::web
{
class App;
}

namespace vyx::web::warmapp
{

// VYX_OFFICIAL_STARTLIST_FALLBACK: "0", "no", "off" and "false" (trimmed, case-folded) switch the
// worker off; unset or anything else leaves it on.
bool official_startlist_fallback_enabled(const char* value);

// Public, live-enabled events with a numeric id inside their window, newest start first.
std::vector<std::string> official_event_ids(Session& session, common::UtcTime now);
// Those of them timed by WarmApp and imported from the federation portal.
std::vector<std::string> warmapp_official_event_ids(Session& session, common::UtcTime now);
// The event's desktop published a live update at most 45 s ago (memory first, then the table).
bool event_server_online(App& app, Session& session, const std::string& event_id, common::UtcTime now);

// Ids of payment rows under an INIT or FINISHED online checkout.
std::set<std::int64_t> payment_locked_invoice_ids(Session& session, const std::string& event_id);
// "licence|horse number" of every championship pair of the event.
std::vector<std::string> championship_payment_row_keys(Session& session, const std::string& event_id);
// Official charges into payment rows; paid and locked rows keep items and total. Does not commit.
int upsert_official_payments(Session& session, const std::string& event_id, const common::Json& rows);

// The seams of the downloads, so tests give packages without a portal.
struct OfficialSources
{
    std::function<common::Json(const std::string& event_id)> startlists;
    std::function<common::Json(Session& session, const std::string& event_id)> payments;
};
OfficialSources portal_sources(App& app);

// Waits for the duration unless stopped first; false when stopped.
bool wait_for_stop(std::stop_token stop, std::chrono::nanoseconds duration);
using Waiter = std::function<bool(std::stop_token, std::chrono::nanoseconds)>;

// The official-data worker and the WarmApp persistence loop, each cycle callable on its own. run()
// takes its delay and period from the settings and waits through the waiter, so tests see each wait.
class OfficialDataWorker
{
public:
    OfficialDataWorker(App& app, OfficialSources sources, Log log);
    // Number of start lists stored.
    int refresh_official_event(const std::string& event_id);
    // Number of payment rows touched.
    int refresh_warmapp_official_payments(const std::string& event_id);
    void run_cycle();
    void run(std::stop_token stop, const Waiter& wait = wait_for_stop);

private:
    App& m_app;
    OfficialSources m_sources;
    Log m_log;
};

class WarmAppPersistenceLoop
{
public:
    WarmAppPersistenceLoop(App& app, WarmAppLoadOptions load, Log log);
    void run_cycle();
    void run(std::stop_token stop, const Waiter& wait = wait_for_stop);

private:
    App& m_app;
    WarmAppLoadOptions m_load;
    Log m_log;
};

// Adds both loops to the application's background tasks; VYX_OFFICIAL_STARTLIST_FALLBACK is read here.
void register_warmapp_loops(App& app);
// The start-list refresh an administrator's save of a live WarmApp event asks for.
void refresh_configured_warmapp_event(App& app, const std::string& event_id);

} // namespace vyx::web::warmapp
