/*
 * Supplies the start-up event list twice: at once from a JSON cache, then from a background fetch
 * that by default rewrites that cache. start() runs the fetch on a detached thread, which hands
 * its result to the GUI thread through the application's event queue, where the loaded signal is
 * emitted. Reading the cache turns errors into an empty list, while writing it throws, and start()
 * turns an exception from the fetch into the error text. The display functions format single items
 * and need ISO dates.
 */
#include "gui/startup/startup_events.h"

#include <stdexcept>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <pthread.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include "app/crash_log.h"
#include "app/paths.h"
#include "app/tls_context.h"
#include "common/files.h"
#include "common/text.h"
#include "portal/event_sources.h"

namespace vyx::gui::startup
{
namespace
{

portal::Date parsed_date(const std::string& text)
{
    const auto date = portal::parse_iso_date(text);
    if (!date)
        throw std::invalid_argument("not an ISO date: " + text);
    return *date;
}

std::string local_now_text()
{
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

} // namespace

std::string event_period_text(const std::string& start_date, const std::string& end_date)
{
    const auto start = parsed_date(start_date);
    const auto end = parsed_date(end_date);
    const std::string first =
        fmt::format("{:04d}.{:02d}.{:02d}.", static_cast<int>(start.year()),
                    static_cast<unsigned>(start.month()), static_cast<unsigned>(start.day()));
    if (start == end)
        return first;
    // The end is printed without its year even when that differs: 2026-12-30 to 2027-01-02 ends in
    // "01.02.".
    return first + fmt::format("\u2013{:02d}.{:02d}.", static_cast<unsigned>(end.month()),
                               static_cast<unsigned>(end.day()));
}

std::string event_catalog_display(const EventCatalogItem& item, bool include_source)
{
    const std::string venue = common::trim(item.venue);
    const std::string suffix = venue.empty() ? std::string() : " \u2014 " + venue;
    const std::string details =
        fmt::format("{}  \u2022  {}  \u2022  {}{}  [ID: {}]", item.running ? "ZAJLIK" : "HAMAROSAN",
                    event_period_text(item.start_date, item.end_date), item.name, suffix, item.id);
    if (!include_source)
        return details;
    const std::string label = item.source_short_label.empty() ? portal::event_source(item.source).short_label
                                                              : item.source_short_label;
    return label + "  \u2022  " + details;
}

std::filesystem::path startup_events_cache_path()
{
    return app::app_data_dir() / "cache" / "startup-events.json";
}

EventList load_cached_selectable_events(std::optional<portal::Date> today, int days)
{
    EventList events;
    try {
        const auto document = common::read_json_or_empty(startup_events_cache_path());
        if (!document.is_object())
            return events;
        // value() returns a copy, which this const reference keeps alive to the end of the scope.
        const auto& stored = document.value("events", nlohmann::json::array());
        if (!stored.is_array())
            return events;
        const auto first_day = std::chrono::sys_days(today.value_or(portal::local_today()));
        const auto last_day = first_day + std::chrono::days(days);
        for (const auto& entry : stored) {
            if (!entry.is_object())
                continue;
            const auto start = portal::parse_iso_date(entry.value("start_date", std::string()));
            const auto end = portal::parse_iso_date(entry.value("end_date", std::string()));
            // ok() filters out impossible dates such as 30 February, which sys_days would count on
            // into March.
            if (!start || !end || !start->ok() || !end->ok())
                continue;
            // An event that touches the window at either edge stays. With today as 2026-05-01 and
            // 14 days, the last day is 05-15: an event ending on 05-01 or starting on 05-15 is
            // kept, one ending on 04-30 or starting on 05-16 is dropped.
            if (std::chrono::sys_days(*end) < first_day || std::chrono::sys_days(*start) > last_day)
                continue;
            events.push_back(entry.get<EventCatalogItem>());
        }
    } catch (const std::exception&) {
        // A cache we cannot read is no cache: the dialog still opens.
        events.clear();
    }
    return events;
}

void save_cached_selectable_events(const EventList& events)
{
    nlohmann::ordered_json document;
    document["updated_at"] = local_now_text();
    document["events"] = nlohmann::ordered_json::array();
    // Each item goes through text to get from nlohmann::json to the ordered type, which keeps
    // updated_at ahead of events in the file.
    for (const auto& item : events)
        document["events"].push_back(nlohmann::ordered_json::parse(nlohmann::json(item).dump()));
    const auto path = startup_events_cache_path();
    std::filesystem::create_directories(path.parent_path());
    common::write_json_atomic(path, document, common::DumpOptions{.spaced = true, .indent = 2});
}

// Without a fetch passed in, the loader uses fetch_and_cache(); an injected one takes over the
// cache write as well.
EventCatalogLoader::EventCatalogLoader(QObject* parent, Fetch fetch)
    : QObject(parent), m_fetch(fetch ? std::move(fetch) : Fetch(&EventCatalogLoader::fetch_and_cache))
{}

EventList EventCatalogLoader::fetch_and_cache(int days)
{
    portal::CatalogRequest request;
    request.days = days;
    request.ca_file = app::public_ca_bundle_path();
    EventList events = portal::fetch_selectable_events(request);
    // The cache is written only after the fetch has returned, so a failed download leaves the
    // earlier cache in place.
    save_cached_selectable_events(events);
    return events;
}

void EventCatalogLoader::start(int days)
{
    QPointer<EventCatalogLoader> self(this);
    // The thread gets copies of the fetch and the day count, so it need not read the loader's
    // members while it runs. Linux refuses thread names longer than 15 characters, so the name is
    // cut to "startup-event-c".
    std::thread([self, fetch = m_fetch, days] {
        ::pthread_setname_np(::pthread_self(), std::string(EVENT_CATALOG_THREAD_NAME).substr(0, 15).c_str());
        EventList events;
        QString error;
        try {
            events = fetch(days);
        } catch (const std::exception& failure) {
            events.clear();
            error = QString::fromStdString(failure.what());
        } catch (...) {
            events.clear();
            error = QStringLiteral("Ismeretlen hiba.");
        }
        // Without an application there is no GUI thread to deliver to, and the result is dropped.
        auto* application = QCoreApplication::instance();
        if (application == nullptr)
            return;
        // The pointer is read on the GUI thread only, so a loader deleted meanwhile drops the result.
        QMetaObject::invokeMethod(
            application,
            [self, events = std::move(events), error] {
                if (self)
                    emit self->loaded(events, error);
            },
            Qt::QueuedConnection);
    }).detach();
}

} // namespace vyx::gui::startup
