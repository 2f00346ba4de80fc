/*
 * Keeps events supplied with official start lists and charges, and persists the results of WarmApp
 * events, in two background loops. Each loop selects the eligible events in a short session, then
 * handles them one by one, so that a failure is logged and the next event still gets its turn.
 * Start lists and charges are downloaded before the writing session is opened; the event is then
 * read again, and the data is stored and committed only if it still qualifies. Subscribers of the
 * event are told only after that commit. Both loops share the same timing helper, which subtracts
 * a cycle's own running time from the pause after it.
 */
#include "web/warmapp/official_worker.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "common/safe_names.h"
#include "common/text.h"
#include "web/championship/championship_config.h"
#include "web/competitions/startlist_upsert.h"
#include "web/live/live_contexts.h"
#include "web/live/live_memory.h"
#include "web/official/official_payments.h"
#include "web/official/official_portal.h"
#include "web/official/official_startlists.h"
#include "web/platform/record_store.h"
#include "web/platform/web_app.h"

namespace vyx::web::warmapp
{
namespace
{

using common::Json;

// The pointer must not be null, since rethrow_exception requires a real exception; the callers
// pass current_exception() from inside a catch block.
std::string what_of(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown failure";
    }
}

// Accepts a missing event and answers false. The refresh methods rely on this when the event has
// disappeared during the download.
bool qualifies(const std::optional<Record>& event, common::UtcTime now)
{
    return event && event->boolean("is_public") && event->boolean("live_enabled") &&
           live::live_event_window_open(event, now);
}

bool warmapp_portal_event(const Record& event)
{
    return live::event_live_source(event) == "warmapp" && event.text("event_source") == "dijugratas";
}

// Unreadable or non-array content becomes an empty array, so callers can iterate the result
// without a check.
Json items_of(const Record& row)
{
    try {
        auto items = row.json("items_json");
        return items.is_array() ? items : Json::array();
    } catch (...) {
        return Json::array();
    }
}

// Rounds each item before adding: 2.5 and 3.5 become 2 and 4, total 6. Items without a numeric
// amount add nothing.
double items_total(const Json& items)
{
    double total = 0;
    for (const auto& item : items) {
        if (!item.is_object() || !item.contains("amount"))
            continue;
        const auto& amount = item["amount"];
        // Whole forints, halves to the even neighbour (the default rounding mode).
        if (amount.is_number())
            total += std::nearbyint(amount.get<double>());
    }
    return total;
}

// Decides which items belong to the official import. An item without the official source still
// counts when its kind is box, entry or start; upsert_official_payments keeps the others when an
// official row disappears.
bool official_item(const Json& item)
{
    if (!item.is_object())
        return false;
    if (item.value("source", std::string()) == OFFICIAL_PAYMENT_SOURCE)
        return true;
    const auto kind = item.value("kind", std::string());
    return kind == "box" || kind == "entry" || kind == "start";
}

// A value that is not a string is given as its JSON text, so the number 123 becomes "123"; null
// and a missing key become empty.
std::string text_field(const Json& row, const char* key)
{
    if (!row.is_object() || !row.contains(key) || row[key].is_null())
        return {};
    return row[key].is_string() ? row[key].get<std::string>() : row[key].dump();
}

void log_to_stderr(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
}

} // namespace

bool official_startlist_fallback_enabled(const char* value)
{
    if (!value)
        return true;
    const auto text = common::fold_text(value);
    return !(text == "0" || text == "no" || text == "off" || text == "false");
}

std::vector<std::string> official_event_ids(Session& session, common::UtcTime now)
{
    auto events = select(session, "events", {{"is_public", Value{true}}, {"live_enabled", Value{true}}});
    // Events without a start time go last. Two of them compare as equal, which keeps the ordering
    // valid and leaves them in the order the query gave.
    std::stable_sort(events.begin(), events.end(), [](const Record& a, const Record& b) {
        const auto sa = a.optional_time("starts_at"), sb = b.optional_time("starts_at");
        if (sa.has_value() != sb.has_value())
            return sa.has_value();
        return sa && *sa > *sb;
    });
    std::vector<std::string> ids;
    for (const auto& event : events) {
        const auto id = event.text("id");
        if (common::is_digits_id(id) && live::event_access_window_open(event, now))
            ids.push_back(id);
    }
    return ids;
}

// Filters official_event_ids, so the result is a subset in the same order; run_cycle relies on
// that when it looks for each id in this list.
std::vector<std::string> warmapp_official_event_ids(Session& session, common::UtcTime now)
{
    std::vector<std::string> ids;
    for (const auto& id : official_event_ids(session, now)) {
        const auto event = find(session, "events", Value{id});
        if (event && warmapp_portal_event(*event))
            ids.push_back(id);
    }
    return ids;
}

bool event_server_online(App& app, Session& session, const std::string& event_id, common::UtcTime now)
{
    // A fresh entry in memory settles the question. A stale or missing one does not mean offline
    // yet, because the table may hold a newer update.
    if (const auto entry = live::live_memory(app).desktop_entry(event_id)) {
        if (live::fresh_live_update(entry->updated_at, now))
            return true;
    }
    const auto rows =
        session.query("SELECT s.updated_at FROM live_states s JOIN competitions c ON c.id = s.competition_id "
                      "WHERE c.event_id = :p0 ORDER BY s.updated_at DESC",
                      {Value{event_id}}, {ColumnKind::timestamp});
    // Rows come newest first, so the first readable time decides alone; older rows could only be
    // staler.
    for (const auto& row : rows) {
        if (const auto* at = std::get_if<common::UtcTime>(&row[0]))
            return live::fresh_live_update(*at, now);
    }
    return false;
}

std::set<std::int64_t> payment_locked_invoice_ids(Session& session, const std::string& event_id)
{
    std::set<std::int64_t> ids;
    for (const auto& payment : select(session, "simplepay_transactions", {{"event_id", Value{event_id}}})) {
        const auto status = payment.text("status");
        if (status != "INIT" && status != "FINISHED")
            continue;
        try {
            const auto list = payment.json("invoice_ids_json");
            if (!list.is_array())
                continue;
            // Ids are gathered aside and merged only when the whole list is readable: [4, 5] locks
            // both rows, while [4, "5"] locks neither.
            std::set<std::int64_t> these;
            bool readable = true;
            for (const auto& id : list) {
                if (id.is_number_integer())
                    these.insert(id.get<std::int64_t>());
                else
                    readable = false;
            }
            if (readable)
                ids.insert(these.begin(), these.end());
        } catch (...) {
            // A list that cannot be read locks nothing.
        }
    }
    return ids;
}

std::vector<std::string> championship_payment_row_keys(Session& session, const std::string& event_id)
{
    std::vector<std::string> keys;
    for (const auto& entry : championship::payment_entries(session, event_id)) {
        // A pair without a horse number gives no key.
        const auto horse = common::trim(entry.text("horse_no"));
        if (!horse.empty())
            keys.push_back(common::trim(entry.text("license_no")) + "|" + horse);
    }
    return keys;
}

// Works in two passes. The first writes every incoming row onto the stored row with the same key,
// creating it if needed; the second withdraws official items from stored rows that are no longer
// in the export. The result counts the writes and removals, so a key that comes twice counts
// twice. The caller must commit.
int upsert_official_payments(Session& session, const std::string& event_id, const Json& rows)
{
    std::map<std::string, Record> stored;
    // emplace keeps the first row of a key, so a further stored row with the same key stays out of
    // both passes.
    for (auto& row : select(session, "rider_invoices", {{"event_id", Value{event_id}}}))
        stored.emplace(row.text("row_key"), std::move(row));
    const auto locked = payment_locked_invoice_ids(session, event_id);
    // A row is frozen once it is paid or part of a checkout. Its items and total must stay as they
    // are, since they are what was paid or is being paid.
    auto frozen = [&](const Record& row) {
        return row.boolean("paid") || locked.count(row.integer("id")) > 0;
    };
    int count = 0;
    std::set<std::string> incoming;
    for (const auto& row : rows.is_array() ? rows : Json::array()) {
        const auto key = common::trim(text_field(row, "row_key"));
        // Also drops entries that are not objects, as text_field gives an empty string for them.
        if (key.empty())
            continue;
        incoming.insert(key);
        auto found = stored.find(key);
        if (found == stored.end()) {
            // The new row goes into the map too, so a later incoming row with the same key updates
            // it instead of inserting a second one.
            Record created("rider_invoices");
            created.set("event_id", event_id).set("row_key", key).set("license_no", "").set("rider_name", "");
            created.set_json("items_json", Json::array());
            found = stored.emplace(key, insert(session, std::move(created))).first;
        }
        auto& target = found->second;
        target.set("license_no", text_field(row, "license_no"))
            .set("rider_name", text_field(row, "rider_name"))
            .set("payer", text_field(row, "payer"))
            .set("horse_name", text_field(row, "horse_name"));
        // A missing or non-integer year leaves the stored one in place, unlike the text fields
        // above, which are overwritten even with an empty string.
        if (row.contains("birth_year") && row["birth_year"].is_number_integer())
            target.set("birth_year", row["birth_year"].get<std::int64_t>());
        // Names and payer are refreshed on a frozen row as well; only the items and the total are
        // held back.
        if (!frozen(target)) {
            const auto merged =
                merge_official_payment_items(items_of(target), row.value("items", Json::array()));
            target.set_json("items_json", merged);
            target.set("total_huf", Value{items_total(merged)});
        }
        update(session, target);
        ++count;
    }
    // If rows is empty or not an array, nothing is incoming and every stored row that is not
    // frozen goes through this pass.
    for (auto& [key, row] : stored) {
        if (incoming.count(key) || frozen(row))
            continue;
        Json kept = Json::array();
        for (const auto& item : items_of(row))
            if (!official_item(item))
                kept.push_back(item);
        // A row holding an official entry of 5000 and another item of 1200 stays with the 1200
        // alone and a total of 1200. A row left without items is removed.
        if (kept.empty()) {
            remove(session, "rider_invoices", row.value("id"));
        } else {
            row.set_json("items_json", kept);
            row.set("total_huf", Value{items_total(kept)});
            update(session, row);
        }
        ++count;
    }
    return count;
}

// The callbacks hold a reference to the application, so it must outlive them. The payments
// callback closes the session it is given, so the caller must not go on using that session.
OfficialSources portal_sources(App& app)
{
    OfficialSources sources;
    sources.startlists = [&app](const std::string& event_id) {
        return fetch_official_startlists(official_portal(app.settings()), event_id);
    };
    sources.payments = [&app](Session& session, const std::string& event_id) {
        const auto key = official_charges_program_key(app.settings(), session);
        // The export downloads outside any transaction.
        session.close();
        return fetch_official_payments(official_portal(app.settings()), event_id, key);
    };
    return sources;
}

// An empty log function is replaced by one that writes to standard error, so m_log can be called
// without a check.
OfficialDataWorker::OfficialDataWorker(App& app, OfficialSources sources, Log log)
    : m_app(app), m_sources(std::move(sources)), m_log(log ? std::move(log) : Log(log_to_stderr))
{}

int OfficialDataWorker::refresh_official_event(const std::string& event_id)
{
    // The download runs outside any transaction; what it brings is stored only if the event still
    // qualifies once read again.
    auto packages = m_sources.startlists(event_id);
    auto session = m_app.database().session();
    const auto now = session.clock().now_utc();
    const auto event = find(session, "events", Value{event_id});
    if (!qualifies(event, now))
        return 0;
    // While the desktop is online, only two sorts of package pass: those whose results are
    // complete, and those with a catalogue entry count of exactly 0, which are marked catalog_only
    // for the upsert. Other packages are dropped, so they cannot overwrite what the desktop
    // manages.
    if (event_server_online(m_app, session, event_id, now)) {
        // The running desktop is the authority for its competitions.
        Json kept = Json::array();
        for (auto package : packages.is_array() ? packages : Json::array()) {
            if (package.value("results_complete", false) == true) {
                kept.push_back(std::move(package));
            } else if (package.contains("catalog_entry_count") &&
                       package["catalog_entry_count"].is_number() &&
                       package["catalog_entry_count"].get<double>() == 0) {
                package["catalog_only"] = true;
                kept.push_back(std::move(package));
            }
        }
        packages = std::move(kept);
        if (packages.empty())
            return 0;
    }
    const int stored = upsert_event_startlists(session, event_id, packages);
    session.commit();
    return stored;
}

int OfficialDataWorker::refresh_warmapp_official_payments(const std::string& event_id)
{
    // The first session serves only to prepare the download and ends with this block; storing
    // needs a second one with a fresh time and a fresh look at the event.
    Json rows;
    {
        auto session = m_app.database().session();
        rows = m_sources.payments(session, event_id);
    }
    auto session = m_app.database().session();
    const auto now = session.clock().now_utc();
    const auto event = find(session, "events", Value{event_id});
    // qualifies must come first: it rejects a missing event, so the dereference after it is valid.
    if (!qualifies(event, now) || !warmapp_portal_event(*event))
        return 0;
    // Must run before the upsert, which stores the items and computes the totals from the rows as
    // they are then.
    limit_championship_entry_fees(rows, championship_payment_row_keys(session, event_id));
    const int touched = upsert_official_payments(session, event_id, rows);
    session.commit();
    return touched;
}

void OfficialDataWorker::run_cycle()
{
    std::vector<std::string> ids;
    std::vector<std::string> warmapp_ids;
    // One session and one time for both lists, so they describe the same moment. If this fails,
    // the cycle ends here and the next one tries again.
    try {
        auto session = m_app.database().session();
        const auto now = session.clock().now_utc();
        ids = official_event_ids(session, now);
        warmapp_ids = warmapp_official_event_ids(session, now);
    } catch (...) {
        m_log("A hivatalos lista-frissítés előkészítése sikertelen: " + what_of(std::current_exception()));
        return;
    }
    const auto host = portal_host(official_portal(m_app.settings()));
    for (const auto& id : ids) {
        try {
            // The refresh has committed by the time it returns, so a subscriber who reloads on
            // this message finds the new lists. Nothing is published when nothing was stored.
            if (const int stored = refresh_official_event(id); stored > 0)
                m_app.hub().publish(
                    id,
                    Json{{"type", "startlists"}, {"updated", stored}, {"source", OFFICIAL_PAYMENT_SOURCE}});
        } catch (...) {
            m_log("A " + host + " hivatalos lista-frissítése sikertelen: " + id + ": " +
                  what_of(std::current_exception()));
        }
        if (std::find(warmapp_ids.begin(), warmapp_ids.end(), id) == warmapp_ids.end())
            continue;
        // Has its own try block, so charges are still refreshed when the start lists of the same
        // event have failed.
        try {
            if (const int touched = refresh_warmapp_official_payments(id); touched > 0)
                m_app.hub().publish(
                    id,
                    Json{{"type", "payments"}, {"updated", touched}, {"source", OFFICIAL_PAYMENT_SOURCE}});
        } catch (...) {
            m_log("A WarmApp-verseny " + host + " fizetési frissítése sikertelen: " + id + ": " +
                  what_of(std::current_exception()));
        }
    }
}

bool wait_for_stop(std::stop_token stop, std::chrono::nanoseconds duration)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is always false, so a spurious wake-up cannot end the wait; only the elapsed
    // time or the stop token does. Nobody else knows the local mutex and condition, because the
    // token itself wakes the wait.
    wake.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

namespace
{

// Negative settings count as zero, and fractions are kept: 0.5 becomes 500,000,000 ns.
std::chrono::nanoseconds seconds_setting(double seconds)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(std::max(0.0, seconds)));
}

// First delay, then cycles every period less the cycle's own time, until stopped.
void run_periodic(std::stop_token stop, const common::Clock& clock, double first_seconds,
                  double period_seconds, const Waiter& wait, const std::function<void()>& cycle)
{
    if (!wait(stop, seconds_setting(first_seconds)))
        return;
    const auto period = seconds_setting(period_seconds);
    while (!stop.stop_requested()) {
        const auto started = clock.monotonic();
        cycle();
        const auto spent = clock.monotonic() - started;
        // With a period of 60 s, a cycle of 12 s is followed by a wait of 48 s. One of 75 s is
        // followed by a wait of zero, so the next starts at once and missed periods are not made
        // up. The waiter is called even for zero, which lets it report a stop.
        const auto rest = std::max(std::chrono::nanoseconds(0), period - spent);
        if (!wait(stop, rest))
            return;
    }
}

} // namespace

void OfficialDataWorker::run(std::stop_token stop, const Waiter& wait)
{
    // The session is needed only for its clock. It is closed before the loop, which may run as
    // long as the application, but the object stays in scope until the loop ends.
    auto session = m_app.database().session();
    const auto& clock = session.clock();
    session.close();
    run_periodic(stop, clock, m_app.settings().official_data_first_delay_seconds,
                 m_app.settings().official_data_period_seconds, wait, [this] { run_cycle(); });
}

WarmAppPersistenceLoop::WarmAppPersistenceLoop(App& app, WarmAppLoadOptions load, Log log)
    : m_app(app), m_load(load), m_log(log ? std::move(log) : Log(log_to_stderr))
{}

void WarmAppPersistenceLoop::run_cycle()
{
    std::vector<std::string> ids;
    try {
        auto session = m_app.database().session();
        ids = warmapp_official_event_ids(session, session.clock().now_utc());
    } catch (...) {
        m_log("A WarmApp eredménymentés előkészítése sikertelen: " + what_of(std::current_exception()));
        return;
    }
    // Built once per cycle and shared by all its events; the context carries the database itself,
    // not an open session.
    const WarmAppContext context{m_app.settings(), m_log, m_load, &m_app.database()};
    for (const auto& id : ids) {
        try {
            persist_configured_warmapp_event(m_app, id, context);
        } catch (...) {
            m_log("A WarmApp élő eredményének megőrzése sikertelen: " + id + ": " +
                  what_of(std::current_exception()));
        }
    }
}

void WarmAppPersistenceLoop::run(std::stop_token stop, const Waiter& wait)
{
    auto session = m_app.database().session();
    const auto& clock = session.clock();
    session.close();
    run_periodic(stop, clock, m_app.settings().warmapp_persistence_first_delay_seconds,
                 m_app.settings().warmapp_persistence_period_seconds, wait, [this] { run_cycle(); });
}

void register_warmapp_loops(App& app)
{
    // The variable governs only the official-data loop; the persistence loop below is added in
    // either case.
    if (official_startlist_fallback_enabled(std::getenv("VYX_OFFICIAL_STARTLIST_FALLBACK"))) {
        app.add_background_task("official-data", [&app](std::stop_token stop) {
            // The worker is created inside the task and lives as long as its run() call, so the
            // this pointer captured there stays valid.
            OfficialDataWorker(app, portal_sources(app), {}).run(stop);
        });
    }
    app.add_background_task("warmapp-persistence",
                            [&app](std::stop_token stop) { WarmAppPersistenceLoop(app, {}, {}).run(stop); });
}

// Lets no refresh failure reach the caller: it is logged to standard error instead. The number of
// stored lists is dropped and no message is published here, unlike in run_cycle.
void refresh_configured_warmapp_event(App& app, const std::string& event_id)
{
    try {
        OfficialDataWorker(app, portal_sources(app), {}).refresh_official_event(event_id);
    } catch (...) {
        log_to_stderr("A WarmApp-verseny hivatalos startlistájának frissítése sikertelen: " + event_id +
                      ": " + what_of(std::current_exception()));
    }
}

} // namespace vyx::web::warmapp
