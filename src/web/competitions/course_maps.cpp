/*
 * Decides whether a competition has a course-map PDF on the official portal that belongs to the
 * event's date, and hands out its address if so. Both routes go through competition_course_map,
 * which reads the competition and its event in a short database session and then calls
 * available_course_map_url. That function checks the ids and the source, looks in a process-wide
 * cache, and otherwise has the document downloaded and searched for the date. A failed download or
 * check travels back as the empty string, which one route reports as unavailable and the other
 * shows as a 404 page.
 */
#include "web/competitions/course_maps.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <regex>
#include <tuple>

#include "common/json.h"
#include "common/safe_names.h"
#include "common/text.h"
#include "http/client.h"
#include "http/response.h"
#include "web/championship/championship_config.h"
#include "web/competitions/lru_cache.h"
#include "web/live/names.h"
#include "web/platform/record_store.h"
#include "web/platform/request_model.h"

namespace vyx::web
{

namespace http = vyx::http;
using nlohmann::json;

namespace
{

// 5 MiB (5 * 1024 * 1024). The limit is given to the client and the received body is measured
// against it again.
constexpr std::uint64_t MAX_COURSE_MAP_BYTES = 5242880;
constexpr std::chrono::milliseconds COURSE_MAP_TIMEOUT{2500};

// Indexed by month minus one and compared with ascii_folded text, so the names must stay lower
// case and without accents. They are pasted into a regular expression unescaped, so they may hold
// plain letters only.
const char* const MONTHS[] = {"januar", "februar",   "marcius",    "aprilis", "majus",    "junius",
                              "julius", "augusztus", "szeptember", "oktober", "november", "december"};

// The parts of a portal address that depend on the event source; youth selects which base address
// is used.
struct Source
{
    const char* discipline_path;
    int discipline_id;
    bool youth;
};

// An empty source counts as "dijugratas". An unknown one gives nothing, and then no request is
// made.
std::optional<Source> source_of(const std::string& event_source)
{
    const auto folded = common::fold_text(common::trim(event_source));
    if (folded.empty() || folded == "dijugratas")
        return Source{"ShowJumping", 0, false};
    if (folded == "utanpotlas")
        return Source{"Szlv", 11, true};
    return std::nullopt;
}

struct IsoDate
{
    int year, month, day;
};

// Only the start of the text is matched, so "2025-05-17T10:00" reads as 2025, 5, 17. The month
// check also keeps the later index into MONTHS within its twelve names.
std::optional<IsoDate> read_iso_date(std::string_view text)
{
    static const std::regex FORM(R"(^\s*(\d{4})-(\d{2})-(\d{2}))");
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(text.begin(), text.end(), match, FORM))
        return std::nullopt;
    const IsoDate date{std::stoi(match[1].str()), std::stoi(match[2].str()), std::stoi(match[3].str())};
    if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31)
        return std::nullopt;
    return date;
}

// Decomposed, without anything outside ASCII, lower case: "Május" -> "majus".
std::string ascii_folded(std::string_view text)
{
    std::string out;
    for (const char c : common::nfkd(text)) {
        // The bytes of a separated accent are 0x80 or higher in UTF-8, so dropping them leaves the
        // base letter. The casts matter because char may be signed, and std::tolower is undefined
        // for negative values.
        if (static_cast<unsigned char>(c) < 0x80)
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

using CourseMapKey = std::tuple<std::string, std::string, int, std::string, std::string, std::int64_t>;

// Created on first use and then shared by all requests, with 512 as its capacity.
LruCache<CourseMapKey, std::string>& course_map_cache()
{
    static LruCache<CourseMapKey, std::string> cache(512);
    return cache;
}

// The ids go into the path unescaped, so the caller must have checked that they are digits. For
// event 123 and external id 7 in 2025 the default source gives a path ending in
// ShowJumping/Report/2025/0/123/reportp_123_7_.pdf.
std::string checked_course_map_url(const OfficialPortal& portal, const std::string& event_id,
                                   const std::string& external_id, int year,
                                   const std::string& event_date_iso, const Source& source)
{
    // An unreadable date could not be confirmed by any document, so it ends here before the
    // network is used.
    const auto date = read_iso_date(event_date_iso);
    if (!date)
        return {};
    std::string base = source.youth ? portal.youth_base_url : portal.base_url;
    if (!base.empty() && base.back() != '/')
        base += '/';
    const std::string url = base + "Content/PublicContent/" + source.discipline_path + "/Report/" +
                            std::to_string(year) + "/" + std::to_string(source.discipline_id) + "/" +
                            event_id + "/reportp_" + event_id + "_" + external_id + "_.pdf";
    try {
        http::ClientOptions options;
        options.ca_file = portal.ca_file;
        options.user_agent = "VYX-Kavro-Manager/0.17";
        options.connect_timeout = COURSE_MAP_TIMEOUT;
        options.total_timeout = COURSE_MAP_TIMEOUT;
        options.max_response_bytes = MAX_COURSE_MAP_BYTES;
        http::HttpClient client(options);
        http::ClientRequest request;
        request.url = url;
        request.total_timeout = COURSE_MAP_TIMEOUT;
        request.throw_on_error_status = false;
        const auto answer = client.send(request);
        // The media type is searched for in lower case, so "Application/PDF; charset=binary"
        // passes, while an HTML error page sent with status 200 does not.
        if (answer.status != 200 ||
            common::ascii_lower(answer.headers.value("Content-Type")).find("pdf") == std::string::npos ||
            answer.body.size() > MAX_COURSE_MAP_BYTES)
            return {};
        return course_map_mentions_event_date(portal.pdf, answer.body, event_date_iso) ? url : std::string();
    } catch (const std::exception&) {
        // A timeout or a failed connection looks the same to the caller as a missing document.
        return {};
    }
}

std::string unavailable_page()
{
    return "<!DOCTYPE html>\n<html lang=\"hu\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>Pályarajz nem érhető el</title>\n<style>\n"
           "body{margin:0;background:#031525;color:#eef8ff;font:16px system-ui,-apple-system,\"Segoe UI\","
           "Roboto,sans-serif;}\n"
           ".panel{max-width:38rem;margin:12vh auto 0;padding:2rem;border:1px solid #24506a;"
           "border-radius:16px;background:#092238;}\n"
           "a{color:#67d5ff;}\n</style>\n</head>\n<body>\n<main class=\"panel\">\n"
           "<h1>Pályarajz nem érhető el</h1>\n"
           "<p>Ehhez a versenyszámhoz nem található a verseny dátumával azonosított\n"
           "pályarajz. Másik verseny dokumentumát biztonsági okból nem nyitjuk meg.</p>\n"
           "<p><a href=\"javascript:history.back()\">Vissza a versenyprogramhoz</a></p>\n"
           "</main>\n</body>\n</html>\n";
}

std::int64_t competition_id_of(const http::Request& request)
{
    const auto text = request.param("competition_id");
    const auto number = common::number_from_text(text);
    if (!number || *number != static_cast<double>(static_cast<std::int64_t>(*number))) {
        json item = {{"type", "int_parsing"},
                     {"loc", json::array({"path", "competition_id"})},
                     {"msg", "Egész számot kell megadni."},
                     {"input", text}};
        throw RequestValidationError(json::array({item}));
    }
    return static_cast<std::int64_t>(*number);
}

// The checked course map of a competition of a public event, or the empty text.
std::string competition_course_map(App& app, std::int64_t competition_id)
{
    std::optional<common::UtcTime> scheduled;
    std::string event_id, external_id, event_source;
    {
        // The session lives only in this block. What the portal request needs is copied out first,
        // so no connection is held while the portal is being waited for.
        auto session = app.database().request_session();
        const auto competition = live::competition_or_404(session, competition_id);
        const auto event = find(session, "events", Value{competition.text("event_id")});
        // A non-public event gets the same answer as one that does not exist, so the reply does
        // not reveal it.
        if (!event || !event->boolean("is_public"))
            throw HttpError(404, "A verseny nem található");
        scheduled = competition.optional_time("scheduled_at");
        event_id = event->text("id");
        external_id = competition.text("external_id");
        event_source = event->text("event_source");
    }
    // Without a date nothing can show that a document belongs to this event.
    if (!scheduled)
        return {};
    // The same day text supplies the year in the address and the date looked for in the PDF.
    const auto day = championship::iso_time(*scheduled).substr(0, 10);
    const int year = std::stoi(day.substr(0, 4));
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Dividing the seconds by 300 gives a five-minute bucket: 1200 to 1499 yield 4, and 1500
    // yields 5. A map published later is therefore noticed once the next bucket begins.
    return available_course_map_url(official_portal(app.settings()), event_id, external_id, year, day,
                                    now / 300,
                                    event_source.empty() ? std::string("dijugratas") : event_source);
}

} // namespace

bool course_map_mentions_event_date(const PdfReading& reading, std::string_view pdf_bytes,
                                    std::string_view event_date)
{
    const auto date = read_iso_date(event_date);
    // The leading bytes are tested first, so a body that is no PDF does not reach the reader.
    if (!date || !pdf_bytes.starts_with("%PDF"))
        return false;
    const auto pages = pdf_first_page_texts(reading, pdf_bytes, 2);
    // A failed reading refuses the document, unlike a successful reading that finds no text, which
    // is accepted below.
    if (!pages)
        return false;
    std::string joined;
    for (std::size_t i = 0; i < pages->size(); ++i)
        joined += (i ? "\n" : "") + (*pages)[i];
    if (common::trim(joined).empty())
        return true;
    const auto text = ascii_folded(joined);
    const auto year = std::to_string(date->year);
    const auto day = std::to_string(date->day);
    const auto month = std::to_string(date->month);
    // For 2025-05-17 this finds "2025. majus 17". Up to eight non-digits may stand between the
    // parts, the day may have a leading zero, and the closing word boundary stops day 1 from
    // matching the start of 17.
    const std::regex named("\\b" + year + "\\D{0,8}" + MONTHS[date->month - 1] + "\\D{0,8}0?" + day + "\\b");
    // At least one separator is required, so "2025.05.17" and "2025. 5. 17." match but "20250517"
    // does not.
    const std::regex numeric("\\b" + year + "\\D{1,3}0?" + month + "\\D{1,3}0?" + day + "\\b");
    return std::regex_search(text, named) || std::regex_search(text, numeric);
}

std::string available_course_map_url(const OfficialPortal& portal, const std::string& event_id,
                                     const std::string& external_id, int year,
                                     const std::string& event_date_iso, std::int64_t cache_bucket,
                                     const std::string& event_source)
{
    const auto event = common::trim(event_id);
    const auto external = common::trim(external_id);
    const auto source = source_of(event_source);
    if (!common::is_digits_id(event) || !common::is_digits_id(external) || !source)
        return {};
    // The key holds the trimmed ids and the folded source, so requests differing only in
    // surrounding spaces share an answer. Because the bucket is part of the key, older answers
    // stop being found without being deleted.
    const CourseMapKey key{
        event, external, year, event_date_iso, common::fold_text(common::trim(event_source)), cache_bucket};
    // An empty string in the cache is a remembered refusal and is returned like any other answer;
    // only an empty optional means that the portal must be asked.
    if (auto cached = course_map_cache().get(key))
        return *cached;
    auto url = checked_course_map_url(portal, event, external, year, event_date_iso, *source);
    course_map_cache().put(key, url);
    return url;
}

void register_course_map_routes(App& app)
{
    app.get("/api/competitions/{competition_id}/course-map",
            [&app](const http::Request& request) {
                const auto url = competition_course_map(app, competition_id_of(request));
                return http::json_response(url.empty() ? json{{"available", false}, {"url", nullptr}}
                                                       : json{{"available", true}, {"url", url}});
            })
        .summary("Course Map");

    app.get("/api/competitions/{competition_id}/course-map/open",
            [&app](const http::Request& request) {
                const auto url = competition_course_map(app, competition_id_of(request));
                if (url.empty())
                    return http::html_response(unavailable_page(), 404);
                // Browsers do not keep a 302 by default, so opening the map again comes back to
                // this route and its check.
                http::Response moved(302);
                moved.header("Location", url);
                return moved;
            })
        .hidden();
}

} // namespace vyx::web
