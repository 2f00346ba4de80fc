/*
 * Brings one event into the database through a chain of loaders: the desktop bridge, then the web
 * read, then the desktop's cached data. Each loader fills the same bundle of competitions and
 * start lists, tied together by the competition id, so the steps after loading don't depend on the
 * source, apart from the final push. Completeness is checked before anything is written. The event
 * row and its start lists are then stored and committed together, and only after that may the
 * public web be contacted.
 */
#include "web/events_admin/championship_import.h"

#include <algorithm>
#include <set>

#include "common/text.h"
#include "portal/competition_tree.h"
#include "web/events_admin/desktop_event_bridge.h"
#include "web/events_admin/event_views.h"
#include "web/events_admin/finance_access.h"
#include "web/events_admin/official_startlists.h"
#include "web/competitions/startlist_upsert.h"
#include "web/platform/record_store.h"
#include "web/platform/web_app.h"

namespace vyx::web
{

namespace
{

using nlohmann::json;

constexpr const char* NO_DESKTOP = "A program asztali portálimportja ezen a kiszolgálón nem érhető el.";

// Missing and null values become an empty text, which callers treat as "not given". Non-string
// values are dumped, so an id stored as the number 17 and one stored as "17" give the same text
// and match when ids are compared.
std::string text_of(const json& record, const char* key)
{
    const auto found = record.find(key);
    if (found == record.end() || found->is_null())
        return {};
    return common::trim(found->is_string() ? found->get<std::string>() : found->dump());
}

// A missing key counts as 0, so a competition without a "starts" value is treated as having no
// entries.
long long whole_of(const json& record, const char* key)
{
    const auto found = record.find(key);
    return found == record.end() ? 0 : portal::json_whole_number(*found);
}

// A competition's "id" equals the "competition_external_id" of its start list; the completeness
// check and the filling of gaps both rely on this pairing.
struct ImportData
{
    std::string imported_id;
    json competitions = json::array();
    json startlists = json::array();
    std::string source;
};

// The web import: one competition per official start list that names its competition.
ImportData web_import(const Settings& settings, const std::string& event_id)
{
    ImportData data;
    data.imported_id = event_id;
    data.source = SOURCE_WEB_IMPORT;
    const auto packages = fetch_official_startlists(settings, event_id, false);
    for (const auto& package : packages) {
        const auto id = text_of(package, "competition_external_id");
        // Without an id the list could not be paired with a competition, so it is left out of both
        // arrays.
        if (id.empty())
            continue;
        const auto title = text_of(package, "competition");
        const auto rows = package.value("startlist", json::array());
        auto venue = text_of(package, "venue");
        if (venue.empty())
            venue = text_of(package, "location");
        // The competition records are derived from the lists themselves, so both counts are the
        // number of rows: a list of 12 rows gives starts 12 and entries 12.
        data.competitions.push_back({{"id", id},
                                     {"title", title.empty() ? id : title},
                                     {"day", text_of(package, "day")},
                                     {"starts", rows.size()},
                                     {"entries", rows.size()},
                                     {"event_name", text_of(package, "event_name")},
                                     {"venue", venue}});
        data.startlists.push_back(package);
    }
    // Throwing here, instead of returning an empty bundle, is what sends the caller on to the
    // cached data.
    if (data.competitions.empty())
        throw std::runtime_error("A szövetségi portál nem adott vissza versenyszámokat.");
    return data;
}

ImportData desktop_import(DesktopEventBridge& desktop, const std::string& event_id)
{
    ImportData data;
    data.source = SOURCE_DESKTOP_IMPORT;
    const auto url = desktop.event_url(event_id);
    auto fetched = desktop.fetch_event(url);
    // The id comes from the fetched event, not from the argument, so that the caller can compare
    // it with the requested one.
    data.imported_id = fetched.event_id;
    data.competitions = std::move(fetched.competitions);
    desktop.sync_event_prizes(url, 0);
    // Must follow the fetch, because the lists are built from workbooks saved in the event folder.
    // An exception in any step abandons the whole desktop import and the web read is tried.
    data.startlists = desktop.build_cached_public_startlists(data.imported_id, data.competitions);
    return data;
}

std::string starts_at_text(const Record& event)
{
    const auto time = iso_or_null(event.optional_time("starts_at"));
    return time.is_null() ? std::string{} : time.get<std::string>();
}

} // namespace

nlohmann::ordered_json import_championship_event(Session& session, const Settings& settings,
                                                 DesktopEventBridge* desktop, const std::string& raw_event_id,
                                                 const SyncIdentity& caller)
{
    const auto event_id = common::trim(raw_event_id);
    // Surrounding spaces are already trimmed, so " 123 " passes as 123, while "12a", "12 3" and an
    // empty text are refused before any lookup or download.
    if (event_id.empty() ||
        !std::all_of(event_id.begin(), event_id.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
        throw HttpError(400, "A szövetségi portál versenyazonosítója csak szám lehet.");
    // Another organiser's event is refused before anything is fetched for it; the fetch holds no
    // transaction open.
    {
        auto known = find(session, "events", Value{event_id});
        require_event_owner(session, known, caller, UnownedEvent::pass);
        session.rollback();
    }

    ImportData data;
    // Stands as the desktop part of the final error text when there is no bridge; a failed desktop
    // import replaces it with its own message.
    std::string online_error = NO_DESKTOP;
    bool loaded = false;
    if (desktop) {
        try {
            data = desktop_import(*desktop, event_id);
            loaded = true;
        } catch (const std::exception& error) {
            online_error = error.what();
        }
    }
    if (!loaded) {
        try {
            data = web_import(settings, event_id);
            loaded = true;
        } catch (const std::exception& web_error) {
            // Starts the cached attempt from an empty bundle; the requested id is set by hand
            // because no loader reports one here.
            data = ImportData{};
            data.imported_id = event_id;
            data.source = SOURCE_CACHED;
            if (desktop) {
                try {
                    data.competitions = desktop->load_cached_event_catalog(event_id);
                    if (!data.competitions.empty())
                        data.startlists =
                            desktop->build_cached_public_startlists(event_id, data.competitions);
                } catch (const std::exception&) {
                    // Emptying the catalogue makes the check below answer with the 502, which
                    // carries the desktop and web errors; the cache's own error is dropped.
                    data.competitions = json::array();
                }
            }
            if (data.competitions.empty() || data.startlists.empty())
                throw HttpError(502,
                                "A verseny sem a szövetségi portálról, sem a program helyi adataiból nem "
                                "tölthető be: " +
                                    online_error + "; webes import: " + web_error.what());
        }
    }
    // Only the desktop import can differ here, since the web and cached paths take over the
    // requested id.
    if (data.imported_id != event_id)
        throw HttpError(409, "A letöltött versenyazonosító nem egyezik.");

    std::set<std::string> downloaded;
    for (const auto& package : data.startlists) {
        const auto id = text_of(package, "competition_external_id");
        if (!id.empty())
            downloaded.insert(id);
    }
    std::set<std::string> expected;
    for (const auto& competition : data.competitions) {
        const auto id = text_of(competition, "id");
        if (!id.empty() && whole_of(competition, "starts") > 0)
            expected.insert(id);
    }
    // Both sets are sorted, as std::includes requires. With competitions 11 and 12 having starts
    // and only 11 downloaded, the import stops with "(1/2)" and nothing has been stored. A
    // competition with 0 starts is not expected, so its missing list is no obstacle.
    if (!std::includes(downloaded.begin(), downloaded.end(), expected.begin(), expected.end()))
        throw HttpError(502, "Nem sikerült minden startlistát letölteni (" +
                                 std::to_string(downloaded.size()) + "/" + std::to_string(expected.size()) +
                                 ").");

    // Counted before the empty lists are appended: 5 downloaded lists and 2 competitions without
    // entries report 5, though 7 are stored.
    const auto downloaded_count = data.startlists.size();
    for (const auto& competition : data.competitions) {
        const auto id = text_of(competition, "id");
        // After the check above, a competition still without a list has no starts, so an empty
        // list is a true picture of it.
        if (id.empty() || downloaded.count(id))
            continue;
        auto title = text_of(competition, "title");
        if (title.empty())
            title = text_of(competition, "name");
        if (title.empty())
            title = id;
        const auto mode = text_of(competition, "result_mode");
        data.startlists.push_back({{"competition_external_id", id},
                                   {"competition", title},
                                   {"day", text_of(competition, "day")},
                                   {"adjudication", text_of(competition, "adjudication")},
                                   {"result_mode", mode.empty() ? std::string("faults_time") : mode},
                                   {"startlist", json::array()}});
        // Keeps a competition id that occurs twice in the catalogue from getting a second empty
        // list.
        downloaded.insert(id);
    }

    // Read again because the first lookup's transaction ended before the download, and the event
    // may have been created or changed meanwhile.
    auto existing = find(session, "events", Value{event_id});
    require_event_owner(session, existing, caller, UnownedEvent::claim);
    Record event = existing ? *existing : Record("events");
    // An empty catalogue gives an empty object, so the name falls back to the id, such as "Verseny
    // 123".
    const json first = data.competitions.empty() ? json::object() : data.competitions.front();
    const auto event_name = text_of(first, "event_name");
    event.set("name", event_name.empty() ? "Verseny " + event_id : event_name);
    event.set("venue", text_of(first, "venue"));
    if (existing) {
        update(session, event);
    } else {
        // Set for new events only; an update leaves the stored information and visibility as they
        // are.
        event.set("id", event_id).set("information", "").set("is_public", Value{false});
        if (caller.source == "organiser")
            event.set("owner_license_id", caller.license_id);
        event = insert(session, std::move(event));
    }
    const int applied = upsert_event_startlists(session, event_id, data.startlists);
    // Committed before the push, so a failure on the public web cannot undo the local import.
    session.commit();

    bool public_sync = false;
    std::string warning;
    if (desktop && data.source != SOURCE_WEB_IMPORT) {
        const auto starts_at = starts_at_text(event);
        // The pushed copy is marked public whatever the local flag says, and an unset start time
        // is sent as null, not as an empty text.
        const json pushed = {{"id", event_id},
                             {"name", event.text("name")},
                             {"venue", event.text("venue")},
                             {"information", event.text("information")},
                             {"is_public", true},
                             {"starts_at", starts_at.empty() ? json(nullptr) : json(starts_at)}};
        try {
            desktop->push_event(event_id, pushed, data.startlists);
            public_sync = true;
        } catch (const std::exception& error) {
            // The local import has already succeeded, so a failed push is reported as a warning in
            // the answer.
            warning = error.what();
        }
    }

    const auto stored = find(session, "events", Value{event_id});
    nlohmann::ordered_json out;
    out["event"] = admin_live_event_payload(session, stored ? *stored : event);
    out["competitions"] = applied;
    out["startlists"] = downloaded_count;
    out["source"] = data.source;
    out["public_sync"] = public_sync;
    out["public_sync_warning"] = warning;
    return out;
}

} // namespace vyx::web
