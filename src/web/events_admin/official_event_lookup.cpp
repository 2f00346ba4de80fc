/*
 * Builds one event's metadata from several portal replies, each step filling or replacing what the
 * earlier ones gave. The root page comes first, because it holds the key that the later XHR calls
 * send. The competition tree then gives a first name and the competitions, the event page a venue,
 * and the two catalogues a better name, venue and dates. Competition days fill missing dates, and
 * a start-list workbook is the last source of a name. An HTTP failure on the root page or the tree
 * ends the lookup, while on the later requests it is passed over.
 */
#include "web/events_admin/official_event_lookup.h"

#include <algorithm>
#include <fstream>
#include <cstdio>
#include <regex>

#include <unistd.h>

#include <pugixml.hpp>

#include "common/text.h"
#include "excel/xlsx_reader.h"
#include "http/client.h"
#include "http/request.h"
#include "portal/competition_tree.h"
#include "portal/event_download.h"
#include "portal/portal_request.h"
#include "web/platform/settings.h"

namespace vyx::web
{

namespace http = vyx::http;

namespace
{

// Bounds the connect and also each whole request, so a lookup of several requests can last several
// times as long.
constexpr auto REQUEST_TIMEOUT = std::chrono::seconds(8);

// Compares with '0' to '9' directly, so the locale plays no part and an empty text fails. Ids that
// pass can be joined to a query string without escaping.
bool digits_only(const std::string& text, std::size_t max_length)
{
    return !text.empty() && text.size() <= max_length &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// Request paths such as "Event/EntryXls" are appended directly to the base, so the slash must be
// there; an empty base becomes "/".
std::string with_slash(std::string base)
{
    if (base.empty() || base.back() != '/')
        base.push_back('/');
    return base;
}

// The search from position 0 tests the prefix alone, so the same three bytes further on stay in
// the text.
std::string without_bom(std::string text)
{
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);
    return text;
}

// One lookup: one client, so one cookie store, for every request.
class PortalLookup
{
public:
    explicit PortalLookup(const Settings& settings)
        : m_base(with_slash(settings.official_base_url)), m_client([&] {
              http::ClientOptions options;
              options.connect_timeout = REQUEST_TIMEOUT;
              options.total_timeout = REQUEST_TIMEOUT;
              options.cookie_jar = true;
              options.user_agent = "Mozilla/5.0";
              options.ca_file = settings.tls_ca_file;
              // 32 MiB, that is 33,554,432 bytes, for one response.
              options.max_response_bytes = 32ULL * 1024 * 1024;
              return options;
          }())
    {}

    const std::string& base() const { return m_base; }
    // Until this is called, XHR requests carry an empty progKey header, so the key has to be set
    // before the first post_form.
    void set_key(std::string key) { m_key = std::move(key); }

    std::string get(const std::string& path, bool xhr, bool referer = false)
    {
        http::ClientRequest request;
        request.url = m_base + path;
        decorate(request, xhr, referer);
        return m_client.send(request).body;
    }

    // Form posts go out as XHR requests with the session key and without a Referer.
    std::string post_form(const std::string& path,
                          const std::vector<std::pair<std::string, std::string>>& form)
    {
        http::ClientRequest request;
        request.method = "POST";
        request.url = m_base + path;
        request.body = portal::form_encode(form);
        request.headers.set("Content-Type", "application/x-www-form-urlencoded");
        decorate(request, true, false);
        return m_client.send(request).body;
    }

private:
    void decorate(http::ClientRequest& request, bool xhr, bool referer) const
    {
        request.headers.set("User-Agent", "Mozilla/5.0");
        request.total_timeout = REQUEST_TIMEOUT;
        request.follow_redirects = true;
        if (xhr) {
            request.headers.set("X-Requested-With", "XMLHttpRequest");
            request.headers.set("progKey", m_key);
        }
        if (referer)
            request.headers.set("Referer", m_base);
    }

    std::string m_base;
    std::string m_key;
    http::HttpClient m_client;
};

// Turns "2024. 5. 3." into "2024-05-03"; text without three such number groups gives "". The zero
// padding makes text order equal to date order, which the later sort relies on.
std::string first_date(const std::string& day)
{
    static const std::regex date(R"((\d{4})\D+(\d{1,2})\D+(\d{1,2}))");
    std::smatch match;
    if (!std::regex_search(day, match, date))
        return {};
    // The longest result has ten characters and a terminator: four digits for the year, two each
    // for month and day, and two dashes.
    char out[16];
    std::snprintf(out, sizeof out, "%s-%02d-%02d", match[1].str().c_str(), std::stoi(match[2]),
                  std::stoi(match[3]));
    return out;
}

// The first EventInfo element with the id, any namespace, anywhere in the document.
pugi::xml_node find_event_info(const pugi::xml_node& node, const std::string& event_id)
{
    for (auto child : node.children()) {
        if (child.type() != pugi::node_element)
            continue;
        if (excel::xml_local_name(child.name()) == "EventInfo") {
            for (auto field : child.children()) {
                if (excel::xml_local_name(field.name()) == "Id" &&
                    common::trim(field.text().get()) == event_id)
                    return child;
            }
        }
        // Searches depth first: the whole subtree of a child is tried before its next sibling.
        if (auto found = find_event_info(child, event_id))
            return found;
    }
    return {};
}

// Looks at direct children alone and takes the first with that local name; a missing element and
// an empty one both give "".
std::string child_text(const pugi::xml_node& node, std::string_view name)
{
    for (auto field : node.children()) {
        if (excel::xml_local_name(field.name()) == name)
            return common::trim(field.text().get());
    }
    return {};
}

// Cell A2 of the sheet "Startlista": the event's name on a start-list workbook.
std::string workbook_event_name(const std::string& content)
{
    // mkstemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/vyx-lookup-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0)
        return {};
    ::close(fd);
    const std::filesystem::path file(pattern);
    std::string name;
    try {
        {
            // The inner block closes the stream, so the bytes are in the file before the workbook
            // reader opens it.
            std::ofstream out(file, std::ios::binary);
            out << content;
        }
        excel::XlsxWorkbook workbook(file);
        if (const auto* sheet = workbook.sheet("Startlista"))
            name = common::trim(sheet->value(2, 1).to_text());
    } catch (const std::exception&) {
        // A body that is no readable workbook counts as one without a name, and the caller tries
        // the next competition.
        name.clear();
    }
    std::error_code ignored;
    // The error_code overload does not throw for a failed removal, so the name already found is
    // still returned.
    std::filesystem::remove(file, ignored);
    return name;
}

} // namespace

nlohmann::ordered_json OfficialEventMetadata::to_json() const
{
    // The ordered JSON type keeps the keys in the order in which they are set here.
    nlohmann::ordered_json out;
    out["id"] = id;
    out["name"] = name;
    out["venue"] = venue;
    out["start_date"] = start_date;
    out["end_date"] = end_date;
    out["source"] = source;
    return out;
}

OfficialEventMetadata official_event_metadata(const Settings& settings, const std::string& event_id)
{
    // Checked before the client exists, so a malformed id causes no request.
    if (!digits_only(event_id, 12))
        throw InvalidEventId("A szövetségi portál versenyazonosítója csak szám lehet.");
    PortalLookup portal(settings);
    OfficialEventMetadata out;
    out.id = event_id;

    // The empty path fetches the base page itself, without XHR headers, as there is no key yet.
    // The text stays in a named variable because the match below points into it and is read again
    // for the workbook query.
    const auto root = portal::decode_utf8_replacing(portal.get("", false));
    // Captures the third argument of the call, upper-case hexadecimal digits in double quotes.
    static const std::regex key_call(R"(topsoft\.initialize\s*\([^,]*,[^,]*,\s*"([0-9A-F]+)\")");
    std::smatch key;
    if (!std::regex_search(root, key, key_call))
        throw std::runtime_error("A szövetségi portál munkamenetkulcsa nem található.");
    portal.set_key(key[1]);

    // Stays an empty array when the tree reply cannot be parsed; the date and workbook loops then
    // do nothing and the catalogues must give the name.
    nlohmann::json competitions = nlohmann::json::array();
    const auto tree =
        portal::parse_portal_json(portal.post_form("Event/CompetitionTree", {{"eventId", event_id}}));
    if (tree) {
        if (tree->is_object() && tree->contains("data") && (*tree)["data"].is_string())
            out.name = common::trim((*tree)["data"].get<std::string>());
        competitions = portal::competition_list(*tree);
    }

    try {
        out.venue = portal::event_venue(
            portal::decode_utf8_replacing(portal.get("Event/EventInfo?eventId=" + event_id, true)));
    } catch (const http::HttpError&) {
        // The venue stays empty; the catalogues may still name it.
    }

    // Both catalogues are read even after a hit, so where both list the event the values of the
    // second one stand.
    for (const char* catalogue : {"Event/GetLiveEvents", "Event/GetUpcomingEvents"}) {
        std::string xml;
        try {
            xml = without_bom(
                portal.post_form(catalogue, {{"page", "1"}, {"rows", "200"}, {"disciplines", "1"}}));
        } catch (const http::HttpError&) {
            continue;
        }
        pugi::xml_document document;
        if (!document.load_string(xml.c_str()))
            continue;
        const auto info = find_event_info(document, event_id);
        if (!info)
            continue;
        if (const auto name = child_text(info, "Name"); !name.empty())
            out.name = name;
        // The city stands in for a missing venue name. Either one replaces the venue read from the
        // event page, and if both are empty that venue is kept.
        auto venue = child_text(info, "VenueName");
        if (venue.empty())
            venue = child_text(info, "City");
        if (!venue.empty())
            out.venue = venue;
        const auto start = child_text(info, "StartDate");
        const auto end = child_text(info, "EndDate");
        // The first ten characters hold the day: "2024-05-03T08:00:00" becomes "2024-05-03".
        // Without an end date the event ends on its start day.
        out.start_date = start.substr(0, 10);
        out.end_date = (end.empty() ? start : end).substr(0, 10);
    }

    std::vector<std::string> dates;
    for (const auto& competition : competitions) {
        const auto date = first_date(competition.value("day", std::string{}));
        if (!date.empty())
            dates.push_back(date);
    }
    // Competition days fill in the dates the catalogues left empty and do not replace one that is
    // set.
    if (!dates.empty()) {
        std::sort(dates.begin(), dates.end());
        if (out.start_date.empty())
            out.start_date = dates.front();
        if (out.end_date.empty())
            out.end_date = dates.back();
    }

    // Runs while no name is known and stops at the first workbook that gives one, as each try
    // costs a download.
    for (const auto& competition : competitions) {
        if (!out.name.empty())
            break;
        // A competition with neither entries nor starts is skipped without a request.
        if (portal::json_whole_number(competition.value("entries", nlohmann::json(0))) == 0 &&
            portal::json_whole_number(competition.value("starts", nlohmann::json(0))) == 0)
            continue;
        try {
            const auto query = portal::form_encode({{"eventId", event_id},
                                                    {"competitionId", competition.value("id", std::string{})},
                                                    {"progKey", key[1].str()}});
            out.name = workbook_event_name(portal.get("Event/EntryXls?" + query, true, true));
        } catch (const http::HttpError&) {
        }
    }
    // Venue and dates may stay empty in the result, the name may not.
    if (out.name.empty())
        throw std::runtime_error("A verseny nem található a szövetségi portálon.");
    return out;
}

} // namespace vyx::web
