#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "portal/event_catalog.h"

namespace vyx::gui::startup
{

using portal::EventCatalogItem;
using EventList = std::vector<EventCatalogItem>;

inline constexpr int STARTUP_EVENT_DAYS = 14;
inline constexpr const char* EVENT_CATALOG_THREAD_NAME = "startup-event-catalog";

// "ZAJLIK  •  2026.05.01.–05.03.  •  Name — Venue  [ID: 19824]", with the source's short label in front
// when include_source. Throws std::invalid_argument when a date does not parse.
std::string event_catalog_display(const EventCatalogItem& item, bool include_source = true);

// The period part alone: "2026.05.01." or "2026.12.30.–01.02.".
std::string event_period_text(const std::string& start_date, const std::string& end_date);

// cache/startup-events.json in the application data folder.
std::filesystem::path startup_events_cache_path();

// The cached events still selectable on `today` (ended no earlier than today, starting at the latest
// today + days); never touches the network and never fails.
EventList load_cached_selectable_events(std::optional<portal::Date> today = {},
                                        int days = STARTUP_EVENT_DAYS);

// Writes the cache atomically (the previous cache stays when the write fails); file errors reach the caller.
void save_cached_selectable_events(const EventList& events);

// The fresh catalogue, loaded on its own thread; `loaded` arrives on the GUI thread, once per start.
class EventCatalogLoader : public QObject
{
    Q_OBJECT

public:
    // The fetch and the cache write; the default reads both portals (8 s per request) and writes the cache.
    using Fetch = std::function<EventList(int days)>;

    explicit EventCatalogLoader(QObject* parent = nullptr, Fetch fetch = {});

    // Starts one load and returns at once.
    void start(int days = STARTUP_EVENT_DAYS);

    static EventList fetch_and_cache(int days);

signals:
    // An empty error on success; on failure the list is empty.
    void loaded(const vyx::gui::startup::EventList& events, const QString& error);

private:
    Fetch m_fetch;
};

} // namespace vyx::gui::startup
