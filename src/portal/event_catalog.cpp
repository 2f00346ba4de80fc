/*
 * Lists the running and coming events of the portals and keeps a folder with a cached class list
 * for each event. A fetch reads a session key from the source's start page, sends it with the live
 * and upcoming list requests, and turns each XML answer into items merged by id. The fetch over
 * all sources repeats this per source and reports failures only when nothing was listed. The cache
 * half saves the classes as JSON, reads them back or rebuilds them from stored workbooks, and
 * lends their agenda fields to a newly loaded list.
 */
#include "portal/event_catalog.h"

#include <ctime>
#include <map>
#include <system_error>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "common/errors.h"
#include "common/files.h"
#include "common/json.h"
#include "common/safe_names.h"
#include "common/text.h"
#include "competition/local_time.h"
#include "http/client.h"
#include "portal/event_sources.h"
#include "portal/portal_request.h"

namespace vyx::portal
{

namespace fs = std::filesystem;
using nlohmann::json;

// The keys written here are the ones from_json reads back, so both must change together.
void to_json(json& out, const EventCatalogItem& item)
{
    out = json{{"id", item.id},
               {"name", item.name},
               {"venue", item.venue},
               {"start_date", item.start_date},
               {"end_date", item.end_date},
               {"running", item.running},
               {"source", item.source},
               {"source_label", item.source_label},
               {"source_short_label", item.source_short_label},
               {"event_url", item.event_url}};
}

// The item is reset first, so a missing or non-text field ends up empty and keeps nothing from an
// earlier use of the object.
void from_json(const json& in, EventCatalogItem& item)
{
    item = EventCatalogItem{};
    auto text = [&](const char* key) {
        const auto found = in.find(key);
        return found != in.end() && found->is_string() ? found->get<std::string>() : std::string{};
    };
    item.id = text("id");
    item.name = text("name");
    item.venue = text("venue");
    item.start_date = text("start_date");
    item.end_date = text("end_date");
    item.running = in.value("running", false);
    item.source = text("source");
    item.source_label = text("source_label");
    item.source_short_label = text("source_short_label");
    item.event_url = text("event_url");
}

Date local_today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the two offsets.
    return Date{std::chrono::year(local.tm_year + 1900),
                std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                std::chrono::day(static_cast<unsigned>(local.tm_mday))};
}

std::string format_date(Date date)
{
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

// Reads fixed positions, so "2025-05-01T09:30" gives 2025-05-01, while "2025-5-1" is refused. What
// follows the "T" or blank is not checked.
std::optional<Date> parse_iso_date(std::string_view text)
{
    // Answers nothing when a position is past the end or holds no digit, so a short text needs no
    // length check of its own.
    auto digits = [&](std::size_t from, std::size_t count) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (i >= text.size() || text[i] < '0' || text[i] > '9')
                return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto year = digits(0, 4);
    const auto month = digits(5, 2);
    const auto day = digits(8, 2);
    // The digit checks come first: a readable day proves that the text has at least ten
    // characters, so positions 4 and 7 exist.
    if (!year || !month || !day || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    // A date-time goes on with "T" or a blank and its time.
    if (text.size() > 10 && text[10] != 'T' && text[10] != ' ')
        return std::nullopt;
    const Date date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                    std::chrono::day(static_cast<unsigned>(*day))};
    // Refuses days the calendar does not have, such as 2025-02-30.
    if (!date.ok())
        return std::nullopt;
    return date;
}

namespace
{

// Drops a namespace prefix, so "a:Id" and "Id" are the same field whatever prefix the answer uses.
std::string local_name(const char* name)
{
    std::string_view view(name);
    if (const auto colon = view.rfind(':'); colon != std::string_view::npos)
        view.remove_prefix(colon + 1);
    return std::string(view);
}

// The result is a view into the argument and must not outlive it.
std::string_view without_bom(std::string_view text)
{
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    return text;
}

// Searches the whole tree depth first, so EventInfo elements are found at whatever depth the
// answer nests them.
void visit_event_infos(const pugi::xml_node& node, const std::function<void(const pugi::xml_node&)>& visit)
{
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        if (local_name(child.name()) == "EventInfo")
            visit(child);
        visit_event_infos(child, visit);
    }
}

// Start dates are compared as text, which follows the calendar because format_date pads them to
// YYYY-MM-DD. The source counts only when by_source is set; folded names break the remaining ties.
bool catalogue_less(const EventCatalogItem& a, const EventCatalogItem& b, bool by_source)
{
    if (a.start_date != b.start_date)
        return a.start_date < b.start_date;
    if (by_source && a.source != b.source)
        return a.source < b.source;
    return common::fold_text(a.name) < common::fold_text(b.name);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i ? std::string(separator) : std::string{}) + parts[i];
    return out;
}

// A zero or negative timeout becomes 8 seconds; 2.5 seconds becomes 2500 ms.
std::chrono::milliseconds timeout_of(const CatalogRequest& request)
{
    const double seconds = request.timeout_seconds > 0 ? request.timeout_seconds : 8.0;
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
}

} // namespace

// Reads each EventInfo into a field map, drops the events that are cancelled, of another
// discipline, undated or outside the window, and builds items from the rest. An event needs a
// digits-only id because it later names a folder and goes into the event's URL.
std::vector<EventCatalogItem> parse_event_catalog(std::string_view xml_text, std::optional<Date> today,
                                                  int days,
                                                  const std::optional<std::set<std::string>>& disciplines,
                                                  std::string_view source)
{
    const EventSource source_entry = event_source(source);
    const Date first_day = today.value_or(local_today());
    // A negative number of days counts as 0, which leaves a window of today alone. With 14 days,
    // 2025-05-01 gives 2025-05-15 as the last day, itself included.
    const Date last_day{std::chrono::sys_days(first_day) + std::chrono::days(std::max(days, 0))};
    const std::set<std::string> accepted = disciplines.value_or(
        std::set<std::string>(source_entry.disciplines.begin(), source_entry.disciplines.end()));

    std::vector<EventCatalogItem> items;
    pugi::xml_document document;
    const std::string_view text = without_bom(xml_text);
    if (!document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8))
        return items;
    visit_event_infos(document, [&](const pugi::xml_node& event) {
        // Asking the map for an absent element gives an empty text, which the checks below rely
        // on. When an element is repeated, the last one counts.
        std::map<std::string, std::string> fields;
        for (pugi::xml_node child = event.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_element)
                fields[local_name(child.name())] = common::trim(child.text().get());
        }
        const std::string id = fields["Id"];
        if (!common::is_digits_id(id) || common::ascii_lower(fields["Cancelled"]) == "true")
            return;
        if (!accepted.empty() && !accepted.contains(fields["Discipline"]))
            return;
        const auto start = parse_iso_date(fields["StartDate"]);
        if (!start)
            return;
        // A missing or unreadable end date makes it a one-day event on its start date.
        const std::string end_text = fields["EndDate"].empty() ? fields["StartDate"] : fields["EndDate"];
        const Date end = parse_iso_date(end_text).value_or(*start);
        // Keeps every event that overlaps the window, not only those starting in it: with today at
        // 2025-05-01, one from 2025-04-29 to 2025-05-02 stays and is marked running.
        if (std::chrono::sys_days(end) < std::chrono::sys_days(first_day) ||
            std::chrono::sys_days(*start) > std::chrono::sys_days(last_day))
            return;
        EventCatalogItem item;
        item.id = id;
        item.name = fields["Name"].empty() ? "Verseny " + id : fields["Name"];
        item.venue = !fields["Venue"].empty() ? fields["Venue"] : fields["City"];
        item.start_date = format_date(*start);
        item.end_date = format_date(end);
        item.running = std::chrono::sys_days(*start) <= std::chrono::sys_days(first_day) &&
                       std::chrono::sys_days(end) >= std::chrono::sys_days(first_day);
        item.source = source_entry.key;
        item.source_label = source_entry.label;
        item.source_short_label = source_entry.short_label;
        item.event_url = event_url_for_source(source_entry.key, id);
        items.push_back(std::move(item));
    });
    return items;
}

// The start page has to be fetched first, because both list requests carry the key found on it. A
// failure there ends the call, while a failed list is only noted.
std::vector<EventCatalogItem> fetch_selectable_events_from_source(std::string_view source,
                                                                  const CatalogRequest& request)
{
    const EventSource entry = event_source(source);
    const auto timeout = timeout_of(request);
    http::ClientOptions options;
    options.ca_file = request.ca_file;
    options.connect_timeout = timeout;
    options.total_timeout = timeout;
    options.cookie_jar = true;
    options.user_agent = "Mozilla/5.0";
    // One client with cookie_jar on serves the start page and both list requests.
    http::HttpClient client(options);

    http::ClientRequest start;
    start.url = entry.base_url;
    const std::string page = decode_utf8_replacing(send_portal_request(client, start).body);
    const auto key = find_session_key(page);
    if (!key)
        throw UserError("A " + entry.label + " munkamenetkulcsa nem található.");

    // Fixed once, so both lists use the same window even if midnight passes between them.
    const Date today = request.today.value_or(local_today());
    std::vector<EventCatalogItem> merged;
    std::vector<std::string> failures;
    // An event in both lists keeps its place from the live list but takes the data of the upcoming
    // one, which is read second.
    for (const char* path : {"Event/GetLiveEvents", "Event/GetUpcomingEvents"}) {
        http::ClientRequest list;
        list.method = "POST";
        list.url = entry.base_url + path;
        list.headers.set("X-Requested-With", "XMLHttpRequest");
        list.headers.set("progKey", *key);
        list.headers.set("Content-Type", "application/x-www-form-urlencoded");
        list.body = "page=1&rows=200&disciplines=" + std::to_string(entry.discipline_mask);
        try {
            const auto answer = send_portal_request(client, list);
            // Copied within this statement because without_bom returns only a view of its
            // argument.
            const std::string text(without_bom(decode_utf8_replacing(answer.body)));
            for (auto& item : parse_event_catalog(text, today, request.days, std::nullopt, entry.key)) {
                auto found = std::find_if(merged.begin(), merged.end(),
                                          [&](const EventCatalogItem& known) { return known.id == item.id; });
                if (found != merged.end())
                    *found = std::move(item);
                else
                    merged.push_back(std::move(item));
            }
        } catch (const UserError& error) {
            // One failed list leaves the events of the other usable. Only UserError is caught
            // here; other exceptions leave the function.
            failures.emplace_back(error.what());
        }
    }
    // Two lists that were read but held no fitting event are a valid empty result, not an error.
    if (merged.empty() && !failures.empty())
        throw UserError("A " + entry.label + " versenylistája nem tölthető be: " + join(failures, "; "));
    // The stable sort keeps the merge order of events with equal date and folded name.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const auto& a, const auto& b) { return catalogue_less(a, b, false); });
    return merged;
}

// Queries the sources one after another, so each source's timeouts add to the total waiting time.
// A source that fails is skipped as long as another one lists something.
std::vector<EventCatalogItem> fetch_selectable_events(const CatalogRequest& request)
{
    std::vector<std::string> keys;
    if (request.source && !request.source->empty()) {
        keys.push_back(*request.source);
    } else {
        for (const auto& entry : event_sources())
            keys.push_back(entry.key);
    }
    std::vector<EventCatalogItem> merged;
    std::vector<std::string> failures;
    for (const auto& key : keys) {
        try {
            for (auto& item : fetch_selectable_events_from_source(key, request)) {
                // The source is compared as well as the id, so the same number at two portals
                // stays two events.
                auto found = std::find_if(merged.begin(), merged.end(), [&](const EventCatalogItem& known) {
                    return known.source == item.source && known.id == item.id;
                });
                if (found != merged.end())
                    *found = std::move(item);
                else
                    merged.push_back(std::move(item));
            }
        } catch (const std::exception& error) {
            // Catches every standard exception, wider than the single-source fetch, so that an
            // unexpected failure of one source does not lose the others.
            failures.emplace_back(error.what());
        }
    }
    if (merged.empty() && !failures.empty())
        throw UserError("A hivatalos versenylisták nem tölthetők be: " + join(failures, "; "));
    std::stable_sort(merged.begin(), merged.end(),
                     [](const auto& a, const auto& b) { return catalogue_less(a, b, true); });
    return merged;
}

fs::path event_storage_dir(const fs::path& data_dir, std::string_view event_id)
{
    // Checked before the path is built, so a refused id creates no folder and cannot lead outside
    // the events folder.
    common::require_digits_id(event_id, "Érvénytelen versenyazonosító: " + std::string(event_id));
    const fs::path folder = data_dir / "events" / std::string(event_id);
    fs::create_directories(folder);
    return folder;
}

// Asking for the path also creates the event's folder, through event_storage_dir.
fs::path event_catalog_cache_path(const fs::path& data_dir, std::string_view event_id)
{
    return event_storage_dir(data_dir, event_id) / "competition-catalog.json";
}

// The whole text goes to a temporary file in the same folder, which is then renamed over the
// target, so a failed write leaves the previous cache in place. Failures are thrown; fetch_event
// ignores them.
fs::path save_cached_event_catalog(const fs::path& data_dir, std::string_view event_id,
                                   const PortalCompetitionList& competitions)
{
    const fs::path target = event_catalog_cache_path(data_dir, event_id);
    const fs::path temporary = target.parent_path() / (target.filename().string() + ".tmp");
    // Ordered JSON keeps the keys in the order they are set here, with the version at the top of
    // the file.
    nlohmann::ordered_json cache;
    cache["version"] = 1;
    cache["event_id"] = std::string(event_id);
    const std::string saved_at = competition::format_local_iso(
        std::chrono::floor<std::chrono::seconds>(competition::current_local_time()));
    cache["saved_at"] = saved_at;
    // The records pass through text to change from plain to ordered JSON. A value that is not an
    // array is saved as an empty list.
    cache["competitions"] =
        nlohmann::ordered_json::parse(common::dumps(competitions.is_array() ? competitions : json::array()));
    const std::string text =
        common::dumps(cache, common::DumpOptions{.spaced = true, .ensure_ascii = false, .indent = 2});
    // Removes the temporary file on every way out. After a successful rename nothing is left to
    // remove and the error is ignored. It holds a reference, so temporary must be declared before
    // it.
    struct Remove
    {
        const fs::path& path;
        ~Remove()
        {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } remove{temporary};
    common::write_file_atomic(temporary, text);
    fs::rename(temporary, target);
    return target;
}

// Tries the JSON cache first and turns to the stored workbooks only when that gives no usable
// class. The rebuilt records carry just what a file name and the saved information text can tell.
PortalCompetitionList load_cached_event_catalog(const fs::path& data_dir, std::string_view event_id)
{
    PortalCompetitionList competitions = json::array();
    fs::path folder;
    try {
        folder = event_storage_dir(data_dir, event_id);
    } catch (const std::exception&) {
        // A refused id or a folder that cannot be created gives an empty list instead of an
        // exception.
        return competitions;
    }
    const fs::path cache_path = folder / "competition-catalog.json";
    std::error_code error;
    if (fs::exists(cache_path, error)) {
        const json cache = common::read_json_or_empty(cache_path);
        if (cache.is_object()) {
            const auto list = cache.find("competitions");
            if (list != cache.end() && list->is_array()) {
                for (const auto& entry : *list) {
                    if (!entry.is_object())
                        continue;
                    // Records without an id are dropped, since later steps find classes by it.
                    const auto id = entry.find("id");
                    if (id == entry.end() || id->is_null() ||
                        (id->is_string() && id->get<std::string>().empty()))
                        continue;
                    competitions.push_back(entry);
                }
            }
        }
        if (!competitions.empty())
            return competitions;
    }

    std::vector<std::string> names;
    // A missing startlists folder only sets the error code, which ends the loop before its first
    // round.
    for (fs::directory_iterator it(folder / "startlists", error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The prefix has 12 characters and the extension 5, so a name longer than 17 has at least
        // one character of id between them.
        if (name.size() > 17 && name.rfind("competition-", 0) == 0 && name.ends_with(".xlsx") &&
            it->is_regular_file(error))
            names.push_back(name);
    }
    // Directory order is not defined, so the names are sorted. They sort as text: class 10 comes
    // before class 9.
    std::sort(names.begin(), names.end());
    std::string information;
    if (const auto text = common::read_file(folder / "event-information.txt"))
        information = decode_utf8_replacing(*text);
    for (const auto& name : names) {
        // "competition-123.xlsx" has 20 characters; skipping 12 and leaving off 5 gives "123".
        const std::string cid = name.substr(12, name.size() - 12 - 5);
        // The empty start_time matters: restore_cached_schedule passes over such records, so a
        // rebuilt list never overwrites agenda fields.
        competitions.push_back(json{
            {"id", cid},
            {"state", 0},
            {"title", cid + ". versenyszám (helyi mentés)"},
            {"starts", 0},
            {"entries", 0},
            {"day", "Helyi startlisták"},
            {"start_time", ""},
            {"event_name", "Verseny " + std::string(event_id)},
            {"venue", ""},
            {"event_information", information},
            {"prize_schedule", json::object()},
        });
    }
    return competitions;
}

// Changes competitions in place and counts the classes restored, not the fields. Classes without a
// cached partner keep what they have.
int restore_cached_schedule(PortalCompetitionList& competitions,
                            const PortalCompetitionList& cached_competitions)
{
    auto id_of = [](const json& record) -> std::string {
        if (!record.is_object())
            return {};
        const auto id = record.find("id");
        if (id == record.end() || id->is_null())
            return {};
        // A numeric id is written out as text, so 12 in one list matches "12" in the other.
        return id->is_string() ? id->get<std::string>() : id->dump();
    };
    auto text_of = [](const json& record, const char* key) -> std::string {
        const auto found = record.find(key);
        if (found == record.end() || found->is_null())
            return {};
        return found->is_string() ? found->get<std::string>() : found->dump();
    };
    // Points into cached_competitions, which must stay unchanged during the call. Of records with
    // the same id, the last one counts.
    std::map<std::string, const json*> cached;
    if (cached_competitions.is_array()) {
        for (const auto& record : cached_competitions) {
            const std::string id = id_of(record);
            if (!id.empty())
                cached[id] = &record;
        }
    }
    int restored = 0;
    if (!competitions.is_array())
        return restored;
    for (auto& competition : competitions) {
        const auto found = cached.find(id_of(competition));
        if (found == cached.end())
            continue;
        const json& record = *found->second;
        // A record without a start time has no agenda to lend.
        if (text_of(record, "start_time").empty())
            continue;
        const std::string day = text_of(competition, "day");
        const std::string cached_day = text_of(record, "day");
        // Two known but different days mean that the class was moved, so its old times no longer
        // apply. If either day is missing, the id alone decides.
        if (!day.empty() && !cached_day.empty() && day != cached_day)
            continue;
        for (const auto& field : SCHEDULE_CACHE_FIELDS) {
            // A field the cached record lacks leaves the current value alone.
            if (record.contains(field))
                competition[field] = record[field];
        }
        ++restored;
    }
    return restored;
}

} // namespace vyx::portal
