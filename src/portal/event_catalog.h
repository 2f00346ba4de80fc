#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "portal/competition_tree.h"

namespace vyx::portal
{

// One running or coming event of a portal, as the event choosers list it.
struct EventCatalogItem
{
    std::string id;
    std::string name;
    std::string venue;
    std::string start_date; // YYYY-MM-DD
    std::string end_date;
    bool running = false;
    std::string source;
    std::string source_label;
    std::string source_short_label;
    std::string event_url;
};

void to_json(nlohmann::json& out, const EventCatalogItem& item);
void from_json(const nlohmann::json& in, EventCatalogItem& item);

using Date = std::chrono::year_month_day;

// The machine's local date.
Date local_today();
// "2025-05-01"; the date of an ISO date or date-time text, or nothing.
std::string format_date(Date date);
std::optional<Date> parse_iso_date(std::string_view text);

// The events of one catalogue answer inside the window today .. today + days. Disciplines: the given
// set, else the source's; an empty set accepts all. Unreadable XML gives an empty list.
std::vector<EventCatalogItem>
parse_event_catalog(std::string_view xml_text, std::optional<Date> today = {}, int days = 14,
                    const std::optional<std::set<std::string>>& disciplines = {},
                    std::string_view source = "dijugratas");

struct CatalogRequest
{
    std::optional<Date> today;
    int days = 14;
    // Per request, in seconds.
    double timeout_seconds = 8.0;
    // One source key only; all sources when empty.
    std::optional<std::string> source;
    // The program's trusted roots (app::public_ca_bundle_path() on the desktop).
    std::filesystem::path ca_file;
};

// The events of one source, merged from its live and upcoming lists, sorted by start date and name.
std::vector<EventCatalogItem> fetch_selectable_events_from_source(std::string_view source,
                                                                  const CatalogRequest& request);

// Every source in order, merged by (source, id) and sorted by start date, source and name. Fails with
// "A hivatalos versenylisták nem tölthetők be: ..." only when nothing was listed and a source failed.
std::vector<EventCatalogItem> fetch_selectable_events(const CatalogRequest& request = {});

// <application data folder>/events/<event id>, created. The id must be digits (vyx::UserError else).
std::filesystem::path event_storage_dir(const std::filesystem::path& data_dir, std::string_view event_id);
std::filesystem::path event_catalog_cache_path(const std::filesystem::path& data_dir,
                                               std::string_view event_id);

// Writes competition-catalog.json through competition-catalog.json.tmp; returns its path.
std::filesystem::path save_cached_event_catalog(const std::filesystem::path& data_dir,
                                                std::string_view event_id,
                                                const PortalCompetitionList& competitions);

// The cached classes, else classes rebuilt from the cached start-list workbooks; never fails on a bad file.
PortalCompetitionList load_cached_event_catalog(const std::filesystem::path& data_dir,
                                                std::string_view event_id);

// Agenda fields the schedule fallback copies from the cache.
inline const std::vector<std::string> SCHEDULE_CACHE_FIELDS = {
    "start_time", "end_time", "gap_after_minutes", "height_cm", "next_height_cm", "course_build_after"};

// Copies the cached agenda fields into the classes (same id, same day or no day); returns how many.
int restore_cached_schedule(PortalCompetitionList& competitions,
                            const PortalCompetitionList& cached_competitions);

} // namespace vyx::portal
