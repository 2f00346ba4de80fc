/*
 * Fetches one event from the portal and builds a JSON array with one package for each competition
 * in its tree. The order is fixed: the start page yields a session key, the key opens the tree,
 * and each competition then passes through its workbook, result list and prize list, later steps
 * replacing the rows of earlier ones. One client carries the whole fetch. Helpers that throw end
 * it, while the two published_ helpers swallow failures and leave the rows as they were. The
 * refresh cache, shared between fetches under a mutex, decides when a result list is downloaded
 * again.
 */
#include "web/official/official_startlists.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/errors.h"
#include "common/text.h"

namespace vyx::web
{
namespace
{

using http::ClientRequest;
using http::HttpClient;

constexpr const char* USER_AGENT = "Mozilla/5.0";

// Plain concatenation, so base has to end in a slash and path has to start without one. Names and
// values pass through form_encode here; callers hand them over raw.
std::string url_with_query(const std::string& base, const std::string& path,
                           const std::vector<std::pair<std::string, std::string>>& query)
{
    return base + path + "?" + form_encode(query);
}

// A GET of one portal document with the browser's agent and the portal as referer.
ClientRequest document_request(const OfficialPortal& portal, std::string url,
                               std::chrono::milliseconds timeout)
{
    ClientRequest request;
    request.url = std::move(url);
    request.headers.set("User-Agent", USER_AGENT);
    request.headers.set("Referer", portal.base_url);
    request.total_timeout = timeout;
    return request;
}

// A request whose failure ends the fetch: transport and HTTP failures become the portal's text.
http::ClientResponse send_or_fail(const OfficialPortal& portal, HttpClient& client,
                                  const ClientRequest& request)
{
    // Only HttpError is translated, using the transport message or the HTTP status; other
    // exceptions pass through unchanged.
    try {
        return client.send(request);
    } catch (const http::HttpError& error) {
        if (error.is_transport())
            throw UserError(fmt::format("A {} nem érhető el: {}", portal_host(portal), error.what()));
        throw UserError(
            fmt::format("A {} hibával válaszolt (HTTP {}).", portal_host(portal), error.status()));
    }
}

// Has to run before the other requests: the tree sends the key as a header and the document URLs
// carry it as a parameter. Without a key nothing further can be asked for, so its absence throws.
std::string session_key(const OfficialPortal& portal, HttpClient& client, std::chrono::milliseconds timeout)
{
    ClientRequest request;
    request.url = portal.base_url;
    request.headers.set("User-Agent", USER_AGENT);
    request.total_timeout = timeout;
    const auto page = decode_portal_text(send_or_fail(portal, client, request).body);
    const auto key = find_portal_session_key(page);
    if (!key)
        throw UserError(fmt::format("A {} munkamenetkulcsa nem található.", portal_host(portal)));
    return *key;
}

// The event id travels as a form body and the key as the progKey header, unlike the document
// requests, which put both in the URL. Text that does not parse becomes a UserError, so a broken
// tree ends the fetch with a portal message and not a JSON exception.
nlohmann::json competition_tree(const OfficialPortal& portal, HttpClient& client, const std::string& event_id,
                                const std::string& key, std::chrono::milliseconds timeout)
{
    ClientRequest request;
    request.method = "POST";
    request.url = portal.base_url + "Event/CompetitionTree";
    request.body = form_encode({{"eventId", event_id}});
    request.headers.set("User-Agent", USER_AGENT);
    request.headers.set("X-Requested-With", "XMLHttpRequest");
    request.headers.set("Content-Type", "application/x-www-form-urlencoded");
    request.headers.set("progKey", key);
    request.total_timeout = timeout;
    const std::string text = decode_portal_text(send_or_fail(portal, client, request).body);
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        throw UserError(fmt::format("A {} versenyszámfája nem olvasható JSON.", portal_host(portal)));
    }
}

// The published results laid over the start list, or nothing when the list fails or holds none.
std::optional<nlohmann::json> published_results(const OfficialPortal& portal, HttpClient& client,
                                                const std::string& event_id,
                                                const PortalCompetition& competition, const std::string& key,
                                                const nlohmann::json& startlist, const std::string& mode,
                                                std::chrono::milliseconds timeout)
{
    // Calls client.send directly: HTTP failures, PDF errors and unreadable numbers all land in the
    // same catch, so one bad list cannot stop the remaining competitions.
    try {
        const auto answer = client.send(document_request(
            portal,
            url_with_query(
                portal.base_url, "Event/ResultPdf",
                {{"eventId", event_id}, {"competitionId", competition.id}, {"rtype", ""}, {"progKey", key}}),
            timeout));
        // A reply can succeed over HTTP and still not be a PDF, so its leading bytes are checked
        // before text is extracted.
        if (!has_signature(answer.body, "%PDF"))
            return std::nullopt;
        // For a finished competition the overlay returns the published rows alone, so start-list
        // riders absent from the text drop out. In other states the start rows are kept.
        nlohmann::json rows = apply_official_result_text(startlist, pdf_bytes_text(portal.pdf, answer.body),
                                                         mode, competition.state == PORTAL_STATE_FINISHED);
        // A list in which no row has one of these four statuses counts as unpublished. The caller
        // then stores no cache entry, so the next fetch asks again. value() throws when a row's
        // status is not a string, and the catch below treats that as a failed list.
        const bool any_result = std::any_of(rows.begin(), rows.end(), [](const nlohmann::json& row) {
            const std::string status = row.value("status", "");
            return status == "el" || status == "vk" || status == "ret" || status == "finished";
        });
        if (!any_result)
            return std::nullopt;
        return rows;
    } catch (const std::exception&) {
        // A result list that cannot be had leaves the competition on its start list.
        return std::nullopt;
    }
}

// (start list, prizes complete) after the prize list; the start list unchanged when it fails.
std::pair<nlohmann::json, bool> published_prizes(const OfficialPortal& portal, HttpClient& client,
                                                 const std::string& event_id,
                                                 const PortalCompetition& competition, const std::string& key,
                                                 const nlohmann::json& startlist,
                                                 std::chrono::milliseconds timeout)
{
    try {
        // The rows passed in may already hold results. Every failure path returns exactly those
        // rows, so results survive a prize list that cannot be read.
        const auto answer = client.send(
            document_request(portal, official_prize_pdf_url(portal, event_id, competition.id, key), timeout));
        if (!has_signature(answer.body, "%PDF"))
            return {startlist, false};
        return apply_official_prize_text(startlist, pdf_bytes_text(portal.pdf, answer.body));
    } catch (const std::exception&) {
        return {startlist, false};
    }
}

} // namespace

std::optional<ResultRefreshCache::Entry> ResultRefreshCache::find(const std::string& event_id,
                                                                  const std::string& competition_id) const
{
    // The entry is returned by value, so the caller can use it after the lock is released. The
    // lock covers this call alone, not a find followed by a put.
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find({event_id, competition_id});
    if (found == m_entries.end())
        return std::nullopt;
    return found->second;
}

void ResultRefreshCache::put(const std::string& event_id, const std::string& competition_id, Entry entry)
{
    std::lock_guard lock(m_mutex);
    // Replaces an earlier entry of the same pair, which restarts its refresh period.
    m_entries[{event_id, competition_id}] = entry;
}

ResultRefreshCache& ResultRefreshCache::process()
{
    // A function-local static is built on first use, and the language makes that initialization
    // thread-safe.
    static ResultRefreshCache cache;
    return cache;
}

std::string checked_official_event_id(const OfficialPortal& portal, std::string_view event_id,
                                      std::size_t max_digits)
{
    const std::string id = common::trim(event_id);
    // Compares against ASCII digits, so signs, inner spaces and other characters are refused;
    // surrounding whitespace was trimmed first.
    const bool digits =
        !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || (max_digits > 0 && id.size() > max_digits))
        throw UserError(fmt::format("A {} versenyazonosítója csak szám lehet.", portal_host(portal)));
    return id;
}

std::string official_prize_pdf_url(const OfficialPortal& portal, std::string_view event_id,
                                   std::string_view competition_id, std::string_view prog_key)
{
    return url_with_query(portal.base_url, "Event/ResultpPdf",
                          {{"progKey", common::trim(prog_key)},
                           {"eventId", common::trim(event_id)},
                           {"competitionId", common::trim(competition_id)}});
}

nlohmann::json fetch_official_startlists(const OfficialPortal& portal, std::string_view event_id_text,
                                         const OfficialFetchOptions& options)
{
    const std::string event_id = checked_official_event_id(portal, event_id_text, 12);
    // own_client keeps a fresh session alive until the function returns; client is a plain pointer
    // and never owns the caller's opener.
    std::unique_ptr<HttpClient> own_client;
    HttpClient* client = options.opener;
    if (!client) {
        own_client = new_portal_session(portal);
        client = own_client.get();
    }
    const common::Clock& clock = options.clock ? *options.clock : common::SystemClock::instance();
    ResultRefreshCache& cache = options.cache ? *options.cache : ResultRefreshCache::process();
    const auto timeout = options.timeout;
    const std::string host = portal_host(portal);

    const std::string key = session_key(portal, *client, timeout);
    const auto competitions = competition_list(competition_tree(portal, *client, event_id, key, timeout));

    nlohmann::json packages = nlohmann::json::array();
    for (const PortalCompetition& competition : competitions) {
        OfficialStartlistWorkbook workbook;
        workbook.competition = competition.title;
        // With neither entries nor starts no workbook is requested: the rows stay at their default
        // and the title comes from the tree.
        if (competition.entries != 0 || competition.starts != 0) {
            const auto answer =
                send_or_fail(portal, *client,
                             document_request(portal,
                                              url_with_query(portal.base_url, "Event/EntryXls",
                                                             {{"eventId", event_id},
                                                              {"competitionId", competition.id},
                                                              {"progKey", key}}),
                                              timeout));
            // XLSX files are ZIP archives, which begin with "PK". Unlike a bad result or prize
            // list, a bad workbook ends the fetch.
            if (!has_signature(answer.body, "PK"))
                throw UserError(fmt::format("A {} nem XLSX-startlistát adott vissza.", host));
            workbook = parse_startlist_workbook(answer.body, host, options.current_year);
        }
        const std::string mode = result_mode(workbook.adjudication);
        nlohmann::json startlist = std::move(workbook.startlist);
        bool results_complete = false;
        bool prizes_complete = false;

        if (options.include_results && !startlist.empty() && competition.results != 0) {
            // A download is due with no entry, a changed count or an entry at least 300 seconds
            // old. With 12 results cached at second 100, a fetch at 350 skips the list if the
            // count is still 12, asks at once if it is 13, and asks in either case from second
            // 400. When skipped, the package keeps the plain start rows and results_complete stays
            // false.
            const auto cached = cache.find(event_id, competition.id);
            const bool due = !cached || cached->results != competition.results ||
                             clock.monotonic() - cached->at >= RESULT_FULL_REFRESH_SECONDS;
            if (due)
                if (auto rows = published_results(portal, *client, event_id, competition, key, startlist,
                                                  mode, timeout)) {
                    // The cache is written only after a successful overlay, so a failed attempt
                    // does not postpone the next one.
                    startlist = std::move(*rows);
                    results_complete = competition.state == PORTAL_STATE_FINISHED;
                    cache.put(event_id, competition.id, {competition.results, clock.monotonic()});
                }
        }
        // The refresh cache does not throttle prize lists: each fetch that meets these conditions
        // asks again. This comes after the result step so that prizes are laid over the rows it
        // produced.
        if (options.include_results && !startlist.empty() &&
            (competition.state == PORTAL_STATE_FINISHED || competition.results != 0))
            std::tie(startlist, prizes_complete) =
                published_prizes(portal, *client, event_id, competition, key, startlist, timeout);

        // The catalog count takes the larger figure, so 18 entries and 20 starts give 20. The
        // workbook's competition name wins over the tree's title unless it is empty.
        nlohmann::json package = nlohmann::json::object();
        package["competition_external_id"] = competition.id;
        package["catalog_entry_count"] = std::max(competition.entries, competition.starts);
        package["event_name"] = workbook.event_name;
        package["competition"] = workbook.competition.empty() ? competition.title : workbook.competition;
        package["day"] = competition.day;
        package["kavro"] = competition.court;
        package["adjudication"] = workbook.adjudication;
        package["result_mode"] = mode;
        package["results_complete"] = results_complete;
        package["prizes_complete"] = prizes_complete;
        package["startlist"] = std::move(startlist);
        packages.push_back(std::move(package));
    }
    return packages;
}

} // namespace vyx::web
