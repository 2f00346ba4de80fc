/*
 * Serves the venue server's HTTP interface: live states, LED wall, payments, files, settings,
 * protocol locks and the static pages. One route table pairs each pattern with an access level, a
 * handler and an optional check on the request head, and install registers it with the router. A
 * request passes check_head before its body is read, then serve, which works out the caller's
 * identity again, runs the handler and turns exceptions into answers. Handlers hold little state
 * of their own and work through the server and its database. Database connections belong to
 * threads and are closed when the thread ends.
 */
#include "net/venue/kavro_handler.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <utility>

#include "common/clock.h"
#include "common/crypto.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "http/kavro_lan.h"
#include "http/router.h"
#include "http/static_files.h"
#include "net/venue/billing_settings_package.h"
#include "net/venue/json_values.h"
#include "net/venue/kavro_http_server.h"
#include "net/venue/led_wall_status.h"
#include "net/venue/led_wall_store.h"

namespace vyx::net::venue
{
namespace
{

using http::Request;
using http::Response;

// These texts reach the caller in the error member of the answer document.
constexpr const char* NOT_FOUND = "Nincs ilyen vegpont.";
constexpr const char* KEY_MISSING = "Hianyzo vagy hibas helyszini kulcs.";
constexpr const char* OFFICE_REQUIRED = "Irodai jogosultsag szukseges.";
constexpr const char* TOWER_REQUIRED = "Torony jogosultsag szukseges.";
constexpr const char* PROTOCOL_REQUIRED = "Jegyzokonyv jogosultsag szukseges.";
constexpr const char* SERVER_REQUIRED = "Kozponti szerver jogosultsag szukseges.";
constexpr const char* LED_WALL_REQUIRED = "LED-fal vezerlesi jogosultsag szukseges.";
constexpr const char* UPLOAD_REQUIRED = "Fajlfeltoltesi jogosultsag szukseges.";
constexpr const char* FILE_NOT_FOUND = "A fajl nem talalhato.";
constexpr const char* INVALID_FILE_PATH = "Ervenytelen fajlutvonal.";
constexpr const char* FILE_TOO_LARGE = "A fajl tul nagy.";
constexpr const char* FILE_LOCKED =
    "A jegyzokonyv- es eredmenyfajlokat jelenleg egy masik gep kezeli. A fajl nem lett felulirva.";
constexpr const char* LIVE_LOCKED =
    "Ezt a jegyzokonyvet jelenleg egy masik gep hasznalja. A kuldott adatok nem lettek elmentve.";
constexpr const char* NO_ACTIVE = "Nincs aktiv verseny a szerveren.";
constexpr const char* NOT_FRESH = "A szerveren nincs frissen megnyitott verseny.";
constexpr const char* NOT_AN_OBJECT = "A keres torzse nem JSON objektum.";
constexpr const char* NOT_JSON = "A keres torzse nem olvashato JSON.";
// An age of exactly 30 seconds still counts as active, since get_active refuses only what is
// older.
constexpr double ACTIVE_MAX_AGE_SECONDS = 30.0;
// A longer challenge is not an error: health is answered as usual, without the proof.
constexpr std::size_t MAX_CHALLENGE_BYTES = 256;
constexpr std::uint64_t FILE_BLOCK_BYTES = 1024 * 1024;

// A fixed set of up to three role names that can be built at compile time. Unused slots are null.
struct RoleSet
{
    std::array<const char*, 3> roles;
    bool contains(const std::string& role) const
    {
        // The null test comes first, because comparing a string with a null pointer is undefined.
        return std::any_of(roles.begin(), roles.end(), [&](const char* r) { return r && role == r; });
    }
};
constexpr RoleSet PAYMENT_WRITE_ROLES{{"office", "server", nullptr}};
constexpr RoleSet LIVE_WRITE_ROLES{{"tower", "server", nullptr}};
constexpr RoleSet PROTOCOL_LOCK_ROLES{{"tower", "office", "server"}};
constexpr RoleSet FILE_WRITE_ROLES{{"tower", "office", "server"}};
constexpr RoleSet LED_WALL_WRITE_ROLES{{"tower", "office", "server"}};
// The shared billing settings package owns its role set.
constexpr RoleSet BILLING_ROLES{venue::BILLING_SYNC_ROLES};
constexpr RoleSet SERVER_ROLE{{"server", nullptr, nullptr}};

// Pairs the public name in the URL with a path below the resource root. A requested name is only
// compared with these names and never becomes part of a path itself.
struct BuiltinAsset
{
    const char* name;
    const char* file;
};
constexpr std::array<BuiltinAsset, 6> LED_WALL_BUILTIN_ASSETS = {{
    {"vyx-kavro-manager-emblem.png", "assets/branding/vyx-kavro-manager-emblem.png"},
    {"vyx-kavro-manager-wide.png", "assets/branding/vyx-kavro-manager-wide.png"},
    {"vyx-startup-dark-logo.png", "assets/branding/vyx-startup-dark-logo.png"},
    {"vyx-startup-transparent-logo.png", "assets/branding/vyx-startup-transparent-logo.png"},
    {"vyx-web-logo.png", "web_mvp/vyx_web/static/vyx-web-logo.png"},
    {"vyx-web-bg.png", "web_mvp/vyx_web/static/vyx-web-bg.png"},
}};

// A document that is no JSON; the routes that name a 400 answer it so.
class BadDocument : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

Response reply(const Json& document, int status = 200)
{
    // Every document answer is marked no-store, so a browser or proxy does not show an old state
    // to a page that polls.
    Response response(status, common::compact_json_text(document), "application/json; charset=utf-8");
    response.header("Cache-Control", "no-store");
    return response;
}

// The members of extra are added beside the error text, as the refused live write does with the
// lock. An extra member named error would replace the text.
Response error(int status, std::string_view text, Json extra = Json::object())
{
    Json document{{"error", std::string(text)}};
    for (auto& [key, value] : extra.items())
        document[key] = value;
    return reply(document, status);
}

// The request document as any JSON value: an empty object without a body. One nested too deep throws
// common::JsonTooDeep, which every route answers with 400.
Json any_body(const Request& request)
{
    const std::string text = request.body_text();
    if (text.empty())
        return Json::object();
    try {
        return common::parse_request_json(text);
    } catch (const Json::exception& failure) {
        // The JSON library's own text is for the log; the caller is told in the server's words.
        std::fprintf(stderr, "Hibas JSON keres: %s\n", failure.what());
        throw BadDocument(NOT_JSON);
    }
}

// The request document, which must be an object.
Json body(const Request& request)
{
    Json parsed = any_body(request);
    if (!parsed.is_object())
        throw BadDocument(NOT_AN_OBJECT);
    return parsed;
}

std::string text_field(const Json& document, const char* key)
{
    return json_text(member_or_null(document, key));
}

// A missing member and an explicit null both give the fallback. A value of another type than
// expected is passed on as it is, for the called method to judge.
Json collection_field(const Json& document, const char* key, Json fallback)
{
    Json value = member_or_null(document, key);
    return value.is_null() ? fallback : value;
}

// parse_qs drops empty values, so "?event_id=" names no event.
std::optional<std::string> query_value(const Request& request, std::string_view name)
{
    auto value = request.query_param(name);
    if (value && value->empty())
        return std::nullopt;
    return value;
}

// The display priority of a result row: 2 for rows outside the competition, 1 for second starts.
int display_priority(const Json& row)
{
    // Both texts are folded before comparing, so case does not matter. The status is trimmed as
    // well, the category is not.
    const std::string category = common::fold_text(json_text(member_or_null(row, "category")));
    const std::string status = common::fold_text(common::trim(json_text(member_or_null(row, "status"))));
    if (category == "vk" || status == "vk")
        return 2;
    // Accepts a 2, an optional dot, blanks or tabs, then start, as long as no word character
    // follows. Once folded, "2. start" and "2start (b)" give 1, while "2. starter" gives 0.
    std::size_t at = 0;
    if (category.empty() || category[at] != '2')
        return 0;
    ++at;
    if (at < category.size() && category[at] == '.')
        ++at;
    while (at < category.size() && (category[at] == ' ' || category[at] == '\t'))
        ++at;
    // The position is at most the text's length, so a text that ends early compares as different
    // instead of throwing.
    if (category.compare(at, 5, "start") != 0)
        return 0;
    at += 5;
    if (at == category.size())
        return 1;
    // The cast is needed because isalnum is undefined for negative char values. Bytes from 0x80
    // belong to UTF-8 letters outside ASCII and count as part of a word.
    const auto next = static_cast<unsigned char>(category[at]);
    const bool word = std::isalnum(next) || next == '_' || next >= 0x80;
    return word ? 0 : 1;
}

// Whole numbers are taken as they are and finite fractions are cut, so 3.7 gives 3. Anything else,
// a rank sent as text included, gives none, which sort_live_results places behind the ranked rows
// of the same priority.
std::optional<long long> rank_of(const Json& row)
{
    const Json rank = member_or_null(row, "rank");
    if (rank.is_number_integer())
        return rank.get<long long>();
    if (rank.is_number_float() && std::isfinite(rank.get<double>()))
        return static_cast<long long>(rank.get<double>());
    return std::nullopt;
}

double start_order_of(const Json& row)
{
    // A missing or unreadable start order counts as 0, so such a row comes ahead of positive start
    // orders among otherwise equal rows.
    return decimal_number(member_or_null(row, "start_order")).value_or(0.0);
}

// Reads a text that consists of digits alone. A sign, a blank, a trailing letter as in "12a", or a
// value beyond 64 bits gives none.
std::optional<std::uint64_t> digits(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Content-Length as a whole number; 0 when it is no number.
long long content_length(const Request& request)
{
    const std::string text = common::trim(request.header("Content-Length").value_or(""));
    // A signed type on purpose of the checks that follow: "-5" comes back as -5, and
    // upload_refusal refuses a size below 0.
    long long value = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || failure != std::errc() || end != text.data() + text.size())
        return 0;
    return value;
}

// Logs the reason and returns a response that tells the server to close the connection instead of
// sending an answer.
Response drop_connection(const KavroHandler& handler, const std::string& what)
{
    handler.log_error(what);
    Response response;
    response.set_drop_connection();
    return response;
}

// The settlement and reservation routes answer a document, input or type fault with 400.
template <typename Answer>
Response payment_answer(const Answer& answer)
{
    // Runs the route's whole work, reading the body included, so that these faults become a 400.
    // Whatever is not caught here goes on to serve.
    try {
        return answer();
    } catch (const BadDocument& failure) {
        return error(400, failure.what());
    } catch (const UserError& failure) {
        return error(400, failure.what());
    } catch (const std::invalid_argument& failure) {
        return error(400, failure.what());
    } catch (const Json::type_error& failure) {
        return error(400, failure.what());
    }
}

// Closes the connection thread's database connection when that thread ends.
struct ConnectionCloser
{
    // Held weakly, so an idle thread does not keep the database alive. If the database is already
    // gone when the thread ends, there is nothing left to close.
    std::weak_ptr<KavroDatabase> database;
    ~ConnectionCloser()
    {
        if (auto db = database.lock())
            db->close_thread_connection();
    }
};

// Shared by the access log and the error log of all handlers in the process, so that lines written
// by different threads do not mix.
std::mutex g_log_mutex;

} // namespace

namespace
{

// The answer forms of a live payload, each written once per stored version: as stored, and for the
// pages with the results in display order, whole or without the protocol rows and start list.
constexpr std::size_t WHOLE_FORM = 0;
// A form number identifies the kept text when live_form_kept and keep_live_form are called. Pair
// each number with its own writer, or a poll is answered with a text of another form.
constexpr std::size_t DISPLAY_FORM = 1;
constexpr std::size_t TRIMMED_FORM = 2;

std::string json_text_of(const Json& document)
{
    return common::compact_json_text(document);
}

std::string whole_form(const Json& payload)
{
    return json_text_of(payload);
}

std::string display_form(const Json& payload)
{
    // Sorted on a copy, because the payload passed in is const and the order must not reach the
    // stored document.
    Json sorted = payload;
    sort_live_results(sorted);
    return json_text_of(sorted);
}

std::string trimmed_form(const Json& payload)
{
    Json trimmed = payload;
    // Erasing by key throws on a value that is no object, hence the test. Such a payload is
    // written as it is, since the sort leaves it alone too.
    if (trimmed.is_object()) {
        trimmed.erase("protocol_rows");
        trimmed.erase("startlist");
    }
    sort_live_results(trimmed);
    return json_text_of(trimmed);
}

// An envelope with a null payload and the payload's text put in its place: what writing the whole
// document would give. Inside a JSON string every quote is escaped, so the first "payload":null is the
// envelope's own member.
Response envelope_reply(const Json& envelope, std::shared_ptr<const std::string> payload_text)
{
    // Precondition: the envelope has a top-level payload member that is null, as the result of the
    // search is used without a test.
    std::string text = json_text_of(envelope);
    constexpr std::string_view HOLE = "\"payload\":null";
    const auto end = text.find(HOLE) + HOLE.size();
    std::string after = text.substr(end);
    // Cuts off the four letters of null. From {"a":1,"payload":null,"version":3} the front part
    // becomes {"a":1,"payload": and the rest ,"version":3} so the payload text fits exactly
    // between them.
    text.resize(end - 4);
    // The payload text is shared with every other answer of this version: written, not copied.
    Response response(200, {}, "application/json; charset=utf-8");
    response.set_spliced_body(std::move(text), std::move(payload_text), std::move(after));
    response.header("Cache-Control", "no-store");
    return response;
}

// The live envelope around the shared payload text, written member by member in the key order the
// whole document would have: the polls ask for it many times a second.
Response live_reply(const LiveAnswer& answer, bool with_event_id)
{
    using namespace std::string_view_literals;
    // Times and ids are plain printable ASCII as a rule, which JSON writes as it is.
    const auto append_text = [](std::string& out, std::string_view text) {
        // A quote, a backslash, a control character, DEL or a byte from 0x80 sends the text
        // through the JSON library, which does the escaping. The plain case only needs quotes put
        // around it.
        const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\';
        });
        if (plain)
            out.append(1, '"').append(text).append(1, '"');
        else
            out.append(json_text_of(Json(std::string(text))));
    };
    const auto append_text_or_null = [&](std::string& out, const std::optional<std::string>& text) {
        if (text)
            append_text(out, *text);
        else
            out.append("null"sv);
    };
    const LiveStateEnvelope& state = answer.state;
    std::string before = "{";
    // The event id is wanted when the poll named no event, as the caller cannot know otherwise
    // whose state it got. When the database has none either, null is written.
    if (with_event_id) {
        before.append("\"event_id\":"sv);
        append_text_or_null(before, answer.event_id);
        before.push_back(',');
    }
    before.append("\"payload\":"sv);
    std::string after;
    after.reserve(128);
    // The members stand in alphabetical order, payload included. A new member has to be put at its
    // place in that order to keep the text equal to what the library would write.
    after.append(",\"server_time\":"sv);
    append_text(after, state.server_time);
    after.append(",\"updated_at\":"sv);
    append_text_or_null(after, state.updated_at);
    after.append(",\"updated_by\":"sv);
    append_text_or_null(after, state.updated_by);
    after.append(",\"version\":"sv).append(std::to_string(state.version)).push_back('}');
    Response response(200, {}, "application/json; charset=utf-8");
    // The payload text is shared with the answer and not copied. The two short parts belong to
    // this response alone.
    response.set_spliced_body(std::move(before), answer.payload_text, std::move(after));
    response.header("Cache-Control", "no-store");
    return response;
}

// The tag of a stored live state: its version with the time it was written, so that a state written
// anew after its event was reset never passes for the one a poller holds.
std::string live_entity_tag(const LiveStateEnvelope& state)
{
    // Version 12 written at time T gives the tag "12@T", quotes included. A state without a time
    // has nothing after the @ sign.
    return "\"" + std::to_string(state.version) + "@" + state.updated_at.value_or(std::string()) + "\"";
}

// An event's live state for a poller: 304 without a body while the state is still the one its
// If-None-Match names, else the whole envelope with its tag.
Response tagged_live_reply(const Request& request, const LiveAnswer& answer)
{
    const std::string tag = live_entity_tag(answer.state);
    // Compared as one exact text. A list of tags, a weak tag or an asterisk does not match, and
    // the caller then simply gets the whole state.
    if (const auto held = request.header("If-None-Match"); held && common::trim(*held) == tag) {
        Response unchanged(304);
        unchanged.header("ETag", tag);
        unchanged.header("Cache-Control", "no-store");
        return unchanged;
    }
    Response response = live_reply(answer, false);
    response.header("ETag", tag);
    return response;
}

} // namespace

// Splits the path before decoding, so an escaped slash cannot create a piece.
// "/api/events/e1/files/results/a%2Fb" gives the event e1 and the pieces files, results and "a/b".
// Empty pieces are dropped, so doubled slashes count as one.
std::optional<EventRoute> event_route(const std::string& raw_path)
{
    std::vector<std::string> raw;
    std::size_t start = 0;
    while (start <= raw_path.size()) {
        const auto slash = raw_path.find('/', start);
        const auto piece =
            raw_path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!piece.empty())
            raw.push_back(piece);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    // Four pieces are the least an event path can have: api, events, the event and one more. A
    // path that names just the event is therefore no event route.
    if (raw.size() < 4 || raw[0] != "api" || raw[1] != "events")
        return std::nullopt;
    EventRoute route;
    for (std::size_t i = 2; i < raw.size(); ++i) {
        // A malformed escape stays as it was sent, as unquote leaves it.
        std::string decoded = http::percent_decode(raw[i]).value_or(raw[i]);
        if (i == 2)
            route.event_id = std::move(decoded);
        else
            route.pieces.push_back(std::move(decoded));
    }
    return route;
}

// Checks the event, the area and the path of a file and returns the path with forward slashes. The
// route needs at least files, an area and one path piece. The file reads, the uploads and the wall
// media exception in is_open all get their paths from here.
std::optional<FileRoute> valid_file_route(const std::string& event_id, const std::vector<std::string>& route)
{
    if (!valid_event_id(event_id) || route.size() < 3 || route[0] != "files" || !is_file_area(route[1]))
        return std::nullopt;
    std::string joined;
    for (std::size_t i = 2; i < route.size(); ++i) {
        if (i > 2)
            joined += '/';
        joined += route[i];
    }
    // Done before the parts are checked, so that "a\..\b" falls apart into a, .. and b and is
    // refused like its form with slashes.
    std::replace(joined.begin(), joined.end(), '\\', '/');
    // The two prefixes differ in size exactly when there is something beyond the first 500. A path
    // of 500 characters gives equal prefixes and passes; one of 501 does not.
    if (joined.empty() || utf8_prefix(joined, 501).size() > utf8_prefix(joined, 500).size())
        return std::nullopt;
    std::size_t start = 0;
    while (true) {
        const auto slash = joined.find('/', start);
        const std::string part =
            joined.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // An empty part means a leading, trailing or doubled slash. Dot parts could lead out of
        // the area's folder, and a zero byte would end the name early in calls that take C
        // strings.
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos)
            return std::nullopt;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return FileRoute{route[1], joined};
}

// Puts the result rows in display order: by priority, ranked before unranked, then by rank and
// start order. The keys are worked out once per row, since folding texts in each comparison would
// repeat that work many times. A payload without a results list stays unchanged.
void sort_live_results(Json& payload)
{
    if (!payload.is_object() || !payload.contains("results") || !payload["results"].is_array())
        return;
    Json& results = payload["results"];
    struct Keyed
    {
        int priority;
        bool unranked;
        long long rank;
        double start_order;
        std::size_t index;
    };
    std::vector<Keyed> keys;
    keys.reserve(results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Json& row = results[i];
        const auto rank = row.is_object() ? rank_of(row) : std::nullopt;
        // A row that is no object is kept and treated as an unranked row of priority 0 with start
        // order 0. The index leads back to the row once the keys are sorted.
        keys.push_back(Keyed{row.is_object() ? display_priority(row) : 0, !rank.has_value(), rank.value_or(0),
                             row.is_object() ? start_order_of(row) : 0.0, i});
    }
    // False sorts before true, so ranked rows come first within a priority. Of a priority 1 row
    // with rank 1, a priority 0 row without rank and a priority 0 row with rank 2, the last comes
    // first, then the unranked one, then the priority 1 row. Equal rows keep their stored order.
    std::stable_sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
        return std::tie(a.priority, a.unranked, a.rank, a.start_order) <
               std::tie(b.priority, b.unranked, b.rank, b.start_order);
    });
    // The rows are moved and not copied. Each index occurs once among the keys, so no row is taken
    // twice, and the old list is replaced after the loop has finished with it.
    Json sorted = Json::array();
    for (const auto& key : keys)
        sorted.push_back(std::move(results[key.index]));
    results = std::move(sorted);
}

// Answers a file in whole or the single range asked for, and passes the response a path, an offset
// and a length instead of loading the content. A missing file, a directory or a failed look gives
// 404.
Response reply_file(const Request& request, const std::filesystem::path& file)
{
    std::error_code failure;
    const auto status = std::filesystem::status(file, failure);
    if (failure || !std::filesystem::is_regular_file(status))
        return error(404, FILE_NOT_FOUND);
    const std::uint64_t size = std::filesystem::file_size(file, failure);
    if (failure)
        return error(404, FILE_NOT_FOUND);
    std::uint64_t start = 0;
    // The end is inclusive, as in the Range header. An empty file has no last byte, so it is
    // handled apart, here and in the length below.
    std::uint64_t end = size == 0 ? 0 : size - 1;
    bool partial = false;
    const std::string range = common::trim(request.header("Range").value_or(""));
    // An empty file skips the range handling, because size - 1 would wrap around to a huge number.
    if (size > 0 && range.rfind("bytes=", 0) == 0) {
        const std::string spec = range.substr(6);
        const auto dash = spec.find('-');
        if (dash != std::string::npos) {
            const std::string first = spec.substr(0, dash);
            const std::string second = spec.substr(dash + 1);
            const auto from = first.empty() ? std::optional<std::uint64_t>(0) : digits(first);
            // For 1000 bytes, "200-299" gives 100 bytes from 200, and "900-" runs to byte 999.
            // With several ranges, as in "0-1,5-6", the second text is no number, so the header is
            // ignored and the whole file goes out with 200.
            const auto to = second.empty() ? std::optional<std::uint64_t>(size - 1) : digits(second);
            if (from && to) {
                partial = true;
                // The start is limited first, because clamp requires a lower bound that is not
                // above the upper one. An end beyond the file is cut: "900-5000" of 1000 bytes
                // ends at 999.
                start = std::min(*from, size - 1);
                end = std::clamp(*to, start, size - 1);
            }
        }
    }
    const std::uint64_t length = size == 0 ? 0 : end - start + 1;
    Response response(partial ? 206 : 200);
    response.header("Content-Type", http::content_type_for(file));
    response.header("Accept-Ranges", "bytes");
    response.header("Cache-Control", "no-cache");
    if (partial)
        response.header("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
                                             std::to_string(size));
    response.set_file(file, start, length);
    return response;
}

namespace
{

bool served_method(const std::string& method)
{
    // GET, POST, PUT and DELETE are served; every other method (HEAD included) is unsupported.
    return method == "GET" || method == "POST" || method == "PUT" || method == "DELETE";
}

// Splits a pattern into its fixed pieces and captures. Empty pieces are left out, and the matcher
// relies on that when it reads the first character of a piece.
std::vector<std::string> pattern_pieces(std::string_view pattern)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start < pattern.size()) {
        auto slash = pattern.find('/', start);
        if (slash == std::string_view::npos)
            slash = pattern.size();
        if (slash > start)
            pieces.emplace_back(pattern.substr(start, slash - start));
        start = slash + 1;
    }
    return pieces;
}

// The venue's own path rules, which its desktops and pages rely on: a fixed path is compared as sent;
// a "/prefix/{name...}" path by its prefix, the name being the decoded last piece; an event path
// ("/api/events/{event}/...") piece by piece after event_route, where "{x}" takes one decoded piece and
// "{x...}" the remaining ones (at least one), "/"-joined.
http::PathMatcher venue_matcher(std::string_view pattern)
{
    constexpr std::string_view EVENT_PREFIX = "/api/events/{event}/";
    using Params = std::vector<std::pair<std::string, std::string>>;
    // Tested before the search for a brace, since event patterns contain braces too and would
    // otherwise be taken for prefix patterns.
    if (pattern.rfind(EVENT_PREFIX, 0) == 0) {
        // The pattern is split once, when the route is installed. A request then only splits its
        // own path.
        auto wanted = pattern_pieces(pattern.substr(EVENT_PREFIX.size()));
        return [wanted = std::move(wanted)](std::string_view raw, Params& params) {
            auto route = event_route(std::string(raw));
            if (!route)
                return false;
            const auto& pieces = route->pieces;
            // Params are filled while comparing, so they may already hold entries when a later
            // piece fails to match. They mean something only after true is returned.
            params.emplace_back("event", route->event_id);
            for (std::size_t i = 0; i < wanted.size(); ++i) {
                const std::string& piece = wanted[i];
                const bool capture = piece.front() == '{';
                const bool rest = capture && piece.ends_with("...}");
                // The path has fewer pieces than the pattern. This also makes a "{x...}" piece
                // require at least one piece of the path.
                if (i >= pieces.size())
                    return false;
                if (rest) {
                    std::string joined;
                    for (std::size_t j = i; j < pieces.size(); ++j)
                        joined += (j > i ? "/" : "") + pieces[j];
                    // Takes off the opening brace and the closing "...}": "{path...}" has 9
                    // characters, and 9 - 5 leaves the 4 of path.
                    params.emplace_back(piece.substr(1, piece.size() - 5), std::move(joined));
                    return true;
                }
                if (capture)
                    params.emplace_back(piece.substr(1, piece.size() - 2), pieces[i]);
                else if (pieces[i] != piece)
                    return false;
            }
            // Surplus pieces are no match either: "/api/events/e1/payments/x" does not reach the
            // route that ends in payments.
            return pieces.size() == wanted.size();
        };
    }
    if (const auto brace = pattern.find('{'); brace != std::string_view::npos) {
        std::string prefix(pattern.substr(0, brace));
        // The 5 stands for the opening brace and the closing "...}". In
        // "/static/led-assets/{name...}" the brace is at 19 and the length is 28, which leaves 4
        // characters: name.
        std::string name(pattern.substr(brace + 1, pattern.size() - brace - 5));
        return [prefix = std::move(prefix), name = std::move(name)](std::string_view raw, Params& params) {
            if (raw.rfind(prefix, 0) != 0)
                return false;
            // Just the last piece counts, and pieces between the prefix and it are ignored. The
            // prefix ends in a slash, so there is one to find. A malformed escape is kept as it
            // was sent.
            const std::string last(raw.substr(raw.find_last_of('/') + 1));
            params.emplace_back(name, http::percent_decode(last).value_or(last));
            return true;
        };
    }
    return [exact = std::string(pattern)](std::string_view raw, Params&) { return raw == exact; };
}

// The address the caller says it connected to (its Host), when that is this server: one of the
// machine's own addresses (or "localhost") and the port it listens on. A proof is given for nothing else.
std::optional<std::pair<std::string, std::uint16_t>> own_address_reached(const Request& request,
                                                                         std::uint16_t listening)
{
    // Splits the Host header by hand into host and port, and gives up on any form it does not
    // know, in which case health carries no proof.
    const std::string authority = common::trim(request.header("Host").value_or(""));
    std::string host = authority;
    std::string port_text;
    // An IPv6 address stands in brackets because it contains colons itself: "[::1]:8080" gives the
    // host ::1 and the port 8080. After the closing bracket a port or nothing may follow.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':')
                return std::nullopt;
            port_text = authority.substr(close + 2);
        }
    } else if (const auto colon = authority.find(':'); colon != std::string::npos) {
        host = authority.substr(0, colon);
        port_text = authority.substr(colon + 1);
    }
    // A Host without a port means the HTTP default, which matches here only if the server really
    // listens on 80.
    std::uint16_t port = 80;
    if (!port_text.empty()) {
        // At most five digits are let through, so the conversion cannot overflow or throw, and the
        // range is tested afterwards: 65535 passes, 65536 does not.
        if (port_text.size() > 5 ||
            !std::all_of(port_text.begin(), port_text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        const auto value = std::stoul(port_text);
        if (value == 0 || value > 65535)
            return std::nullopt;
        port = static_cast<std::uint16_t>(value);
    }
    host = common::ascii_lower(host);
    if (host.empty() || port != listening || (host != "localhost" && !http::is_own_machine_address(host)))
        return std::nullopt;
    return std::pair{host, port};
}

// The file route of a matched "files/{area}/{path...}" event path; none when it is no valid one.
std::optional<FileRoute> file_route_of(const Request& request)
{
    // The path parameter is already joined, as in "a/b", and is handed over as one element.
    // valid_file_route splits the joined text again, so it checks the same parts as for a list of
    // pieces.
    return valid_file_route(request.param("event"), {"files", request.param("area"), request.param("path")});
}

} // namespace

// Without a resource root the page paths stay empty instead of pointing below the working
// directory. The installed routes capture this handler and a reference to the server's database,
// so the server must outlive the handler, and the handler must stay at its address.
KavroHandler::KavroHandler(KavroHTTPServer& server)
    : m_server(server),
      m_display(server.options().resource_root.empty()
                    ? std::filesystem::path()
                    : server.options().resource_root / "web_mvp" / "vyx_web" / "static" / "display.html"),
      m_wall_page(server.options().resource_root.empty()
                      ? std::filesystem::path()
                      : server.options().resource_root / "web_mvp" / "vyx_web" / "static" / "ledwall.html"),
      m_router(std::make_unique<http::Router>())
{
    install(*m_router);
}

KavroHandler::~KavroHandler() = default;

// Builds the route table. An entry holds the method, the pattern, the access level and the
// handler, and may add a check that runs on the head alone and a flag for large uploads. Handlers
// get the identity already worked out, with the claimed role lowered where it was not proved.
std::vector<KavroHandler::Route> KavroHandler::routes() const
{
    using A = RouteAccess;
    using W = const KavroIdentity&;
    KavroDatabase& db = m_server.database();
    // The role set is captured by reference, here and in with_role, so it must live as long as the
    // routes do. The constants above meet that; a temporary would not.
    const auto role_check = [](const RoleSet& roles, const char* refusal) -> RouteCheck {
        return [&roles, refusal](const Request&, W who) -> std::optional<Response> {
            if (!roles.contains(who.role))
                return error(403, refusal);
            return std::nullopt;
        };
    };
    // The role a route needs, checked on the whole request (a route that checks it on the head too gets
    // the same answer, as the lease or a direct call may never have seen a head).
    const auto with_role = [](const RoleSet& roles, const char* refusal,
                              RouteHandler handler) -> RouteHandler {
        return [&roles, refusal, handler = std::move(handler)](const Request& request, W who) {
            if (!roles.contains(who.role))
                return error(403, refusal);
            return handler(request, who);
        };
    };
    // Serves the display page or the wall page through the object that holds it. A page that
    // cannot be loaded is answered with 500 and the reason, caught here because serve would drop
    // the connection for a failed read.
    const auto page = [this](bool display) -> RouteHandler {
        return [this, display](const Request&, W) {
            std::string html;
            try {
                html = display ? m_display.current_display_html() : m_wall_page.current_html();
            } catch (const std::exception& failure) {
                return error(500, failure.what());
            }
            Response response(200, std::move(html), "text/html; charset=utf-8");
            response.header("Cache-Control", "no-store");
            return response;
        };
    };

    return {
        // Reads.
        {"GET", "/api/health", A::OPEN,
         [this, &db](const Request& request, W) {
             // Open to callers without the key, so a desktop can ask before it has decided to
             // trust the server with it.
             Json health{{"ok", true},
                         {"service", "vyx-kavro-server"},
                         {"service_version", KAVRO_SERVICE_VERSION},
                         {"server_id", db.source_id()},
                         {"protocol_lock", true},
                         {"local_first", Json(db.cloud_sync_status())},
                         {"server_time", common::utc_now(m_server.clock())}};
             // A desktop proves this server holds the venue key before it sends the key here.
             const auto challenge = request.header(http::KAVRO_CHALLENGE_HEADER);
             const std::string& key = m_server.options().venue_key;
             const auto reached = own_address_reached(request, m_server.port());
             // Leaves the proof out, without any error, when the challenge is missing, empty or
             // too long, when no key is configured, or when Host does not name this server. Host
             // and port are part of the signed message, so a proof obtained for one address does
             // not fit another.
             if (challenge && !challenge->empty() && challenge->size() <= MAX_CHALLENGE_BYTES &&
                 !key.empty() && reached)
                 health["key_proof"] = common::hmac_sha256_hex(
                     key, http::key_proof_message(*challenge, reached->first, reached->second));
             return reply(health);
         }},
        {"GET", "/api/cloud-sync/status", A::KEY,
         [&db](const Request&, W) { return reply(Json(db.cloud_sync_status())); }},
        {"GET", "/api/live", A::OPEN, [this](const Request& request, W) { return get_live(request); }},
        {"GET", "/api/led-wall", A::OPEN,
         [this](const Request& request, W) { return get_led_wall(request); }},
        {"GET", "/api/led-wall/assets", A::KEY, [this](const Request&, W) { return get_led_wall_assets(); }},
        {"GET", "/api/active", A::KEY, [this](const Request&, W) { return get_active(); }},
        {"GET", "/api/operators", A::KEY,
         with_role(PAYMENT_WRITE_ROLES, OFFICE_REQUIRED,
                   [&db](const Request&, W) {
                       return reply(Json{{"profiles", db.operator_profiles()}});
                   })},
        {"GET", "/api/settings/billing", A::KEY,
         with_role(BILLING_ROLES, OFFICE_REQUIRED,
                   [&db](const Request&, W) { return reply(Json(db.billing_settings())); })},
        {"GET", "/display", A::OPEN, page(true)},
        {"GET", "/led-fal", A::OPEN, page(false)},
        {"GET", "/ledwall", A::OPEN, page(false)},
        {"GET", "/static/vyx-web-logo.png", A::OPEN,
         [this](const Request&, W) {
             return image("web_mvp/vyx_web/static/vyx-web-logo.png", "public, max-age=3600",
                          "A logó nem található.");
         }},
        {"GET", "/static/vyx-favicon.png", A::OPEN,
         [this](const Request&, W) {
             return image("web_mvp/vyx_web/static/vyx-favicon.png", "public, max-age=86400",
                          "A lapikon nem található.");
         }},
        {"GET", "/static/led-assets/{name...}", A::OPEN,
         [this](const Request& request, W) {
             const std::string name = request.param("name");
             for (const auto& asset : LED_WALL_BUILTIN_ASSETS) {
                 if (name == asset.name)
                     return reply_file(request, m_server.options().resource_root / asset.file);
             }
             return error(404, "A media nem talalhato.");
         }},
        {"GET", "/api/events/{event}/files", A::KEY,
         [&db](const Request& request, W) {
             return reply(Json{{"files", db.file_manifest(request.param("event"))}});
         }},
        {"GET", "/api/events/{event}/files/{area}/{path...}", A::WALL_MEDIA,
         [this](const Request& request, W) {
             // An invalid path gets the same 404 as an unknown route.
             auto file = file_route_of(request);
             return file ? get_event_file(request.param("event"), *file, request) : error(404, NOT_FOUND);
         }},
        {"GET", "/api/events/{event}/payments", A::KEY,
         [&db](const Request& request, W) {
             return reply(Json{{"rows", db.payment_rows(request.param("event"))}});
         }},
        {"GET", "/api/events/{event}/audit", A::KEY,
         with_role(PAYMENT_WRITE_ROLES, OFFICE_REQUIRED,
                   [&db](const Request& request, W) {
                       const std::string area = query_value(request, "area").value_or("");
                       std::optional<long long> limit;
                       // A missing or empty limit means 2000 entries. A text such as "12x" throws,
                       // and as this is a read, serve then drops the connection instead of sending
                       // an error document.
                       if (auto text = query_value(request, "limit")) {
                           long long value = 0;
                           auto [end, failure] =
                               std::from_chars(text->data(), text->data() + text->size(), value);
                           if (failure != std::errc() || end != text->data() + text->size())
                               throw std::invalid_argument("invalid audit limit: " + *text);
                           limit = value;
                       }
                       return reply(Json{{"entries", db.audit_entries(request.param("event"), area,
                                                                      limit.value_or(2000))}});
                   })},
        {"GET", "/api/events/{event}/live", A::KEY,
         [&db](const Request& request, W) {
             // Gives the payload as stored, without display order, and supports If-None-Match, so
             // a poller that already holds the state gets a 304. The open /api/live route sends no
             // tag.
             return tagged_live_reply(request,
                                      db.live_answer(request.param("event"), WHOLE_FORM, whole_form));
         }},

        // Writes.
        {"POST", "/api/led-wall/reload", A::KEY,
         with_role(
             LED_WALL_WRITE_ROLES, LED_WALL_REQUIRED,
             [&db](const Request&, W who) { return reply(request_led_wall_reload(db, who.client_id)); })},
        {"POST", "/api/led-wall/heartbeat", A::OPEN,
         [this](const Request& request, W who) {
             // Has its own catch so that every failure is a 400 here, where serve would answer
             // 500.
             try {
                 const Json document = body(request);
                 std::string client = text_field(document, "client_id");
                 // The wall page sends no headers, so its id comes from the document. The header's
                 // id, or its default, is the fallback.
                 if (client.empty())
                     client = who.client_id;
                 return reply(m_server.led_wall_heartbeat(
                     collection_field(document, "version", 0), collection_field(document, "mode", ""), client,
                     member_or_null(document, "canvas_width"), member_or_null(document, "canvas_height"),
                     member_or_null(document, "screen_width"), member_or_null(document, "screen_height"),
                     member_or_null(document, "render_fps"), member_or_null(document, "page_version"),
                     request.peer_address()));
             } catch (const std::exception& failure) {
                 return error(400, failure.what());
             }
         }},
        {"POST", "/api/operators", A::KEY,
         with_role(PAYMENT_WRITE_ROLES, OFFICE_REQUIRED,
                   [&db](const Request& request, W who) {
                       const Json document = body(request);
                       return reply(Json{{"profiles", db.save_operator_profile(text_field(document, "name"),
                                                                               who.client_id)}});
                   })},
        {"POST", "/api/events/{event}/protocol-lock", A::KEY,
         with_role(PROTOCOL_LOCK_ROLES, PROTOCOL_REQUIRED,
                   [this](const Request& request, W who) {
                       const Json document = body(request);
                       return reply(m_server.acquire_protocol_lock(request.param("event"),
                                                                   text_field(document, "competition_id"),
                                                                   who.client_id, who.role));
                   })},
        {"POST", "/api/events/{event}/presence", A::KEY,
         [this](const Request& request, W who) {
             const Json document = body(request);
             return reply(m_server.heartbeat(request.param("event"), who.client_id, who.role,
                                             text_field(document, "area"),
                                             text_field(document, "competition_id")));
         }},
        {"POST", "/api/events/{event}/active-heartbeat", A::KEY,
         with_role(SERVER_ROLE, SERVER_REQUIRED,
                   [&db](const Request& request, W who) {
                       const Json document = body(request);
                       return reply(Json(db.refresh_active_live(
                           request.param("event"), text_field(document, "competition_id"), who.client_id)));
                   })},
        {"POST", "/api/events/{event}/payments/sync", A::KEY,
         with_role(PAYMENT_WRITE_ROLES, OFFICE_REQUIRED,
                   [&db](const Request& request, W who) {
                       const Json document = body(request);
                       return reply(Json(db.sync_payments(
                           request.param("event"), collection_field(document, "changes", Json::array()),
                           who.client_id)));
                   }),
         role_check(PAYMENT_WRITE_ROLES, OFFICE_REQUIRED)},
        {"POST", "/api/events/{event}/payments/extras", A::KEY,
         with_role(PAYMENT_WRITE_ROLES, OFFICE_REQUIRED,
                   [&db](const Request& request, W who) {
                       const Json document = body(request);
                       return reply(Json(db.apply_extra_operations(
                           request.param("event"), collection_field(document, "operations", Json::array()),
                           who.client_id)));
                   })},
        {"POST", "/api/events/{event}/payments/settlements/commit", A::KEY,
         with_role(PAYMENT_WRITE_ROLES, OFFICE_REQUIRED,
                   [&db](const Request& request, W who) {
                       // The wrapper takes in the reading of the body too, so a malformed document
                       // and a refused settlement are answered in the same way.
                       return payment_answer([&] {
                           const Json document = body(request);
                           return reply(Json(db.commit_accounting_settlement(
                               request.param("event"),
                               collection_field(document, "settlement", Json::object()), who.client_id,
                               collection_field(document, "reservation_id", ""))));
                       });
                   })},
        {"POST", "/api/events/{event}/payments/items/reserve", A::KEY,
         with_role(PAYMENT_WRITE_ROLES, OFFICE_REQUIRED,
                   [&db](const Request& request, W who) {
                       return payment_answer([&] {
                           const Json document = body(request);
                           return reply(Json(db.reserve_payment_items(
                               request.param("event"), collection_field(document, "reservation_id", ""),
                               collection_field(document, "item_ids", Json::array()), who.client_id,
                               member_or_null(document, "expires_at"),
                               collection_field(document, "metadata", Json::object()))));
                       });
                   })},
        {"PUT", "/api/led-wall", A::KEY,
         with_role(LED_WALL_WRITE_ROLES, LED_WALL_REQUIRED,
                   [&db](const Request& request, W who) {
                       try {
                           const Json document = any_body(request);
                           // A body that is no object is no wall document, not a server failure.
                           if (!document.is_object())
                               return error(400, LED_WALL_SETTINGS_INVALID);
                           // Two forms are accepted: an object with payload and perhaps
                           // base_version, or the bare payload itself. The bare form cannot carry
                           // a base version, so null is passed for it.
                           const Json payload = document.contains("payload") ? document["payload"] : document;
                           const auto result = put_led_wall(db, payload, who.client_id,
                                                            document.contains("payload")
                                                                ? member_or_null(document, "base_version")
                                                                : Json());
                           if (!result.conflict)
                               return reply(result.state);
                           // A conflict returns the stored state along with the error, so the
                           // caller can show or merge it without asking again.
                           Json answer = result.state;
                           answer["conflict"] = true;
                           answer["error"] = LED_WALL_CONFLICT;
                           return reply(answer, 409);
                       } catch (const BadDocument& failure) {
                           return error(400, failure.what());
                       } catch (const LedWallError& failure) {
                           return error(400, failure.what());
                       }
                   })},
        {"PUT", "/api/settings/billing", A::KEY,
         with_role(BILLING_ROLES, OFFICE_REQUIRED,
                   [&db](const Request& request, W who) {
                       try {
                           const Json document = body(request);
                           // Without a base_version 0 is passed, which put_billing_settings takes
                           // as a write without a version check.
                           const auto result = db.put_billing_settings(
                               collection_field(document, "settings", Json::object()),
                               collection_field(document, "base_version", 0), who.client_id);
                           // The document has the same form in both cases. On 409 it holds the
                           // settings and version that are stored, not the ones sent.
                           return reply(Json(result), result.conflict ? 409 : 200);
                       } catch (const BadDocument& failure) {
                           return error(400, failure.what());
                       } catch (const UserError& failure) {
                           return error(400, failure.what());
                       }
                   })},
        {"PUT", "/api/events/{event}/files/{area}/{path...}", A::KEY,
         [this](const Request& request, W who) {
             auto file = file_route_of(request);
             return file ? put_event_file(request, who, request.param("event"), *file)
                         : error(404, NOT_FOUND);
         },
         [this](const Request& head, W who) -> std::optional<Response> {
             // The same route check and refusal as for the whole request, but on the head: a wrong
             // role, a locked file or an announced size over the limit is answered before the
             // upload starts. The flag after it selects the larger body limit and the spill to a
             // file.
             auto file = file_route_of(head);
             return file ? upload_refusal(head, who, head.param("event"), *file) : error(404, NOT_FOUND);
         },
         true},
        {"PUT", "/api/events/{event}/live", A::KEY,
         [this](const Request& request, W who) { return put_live(request, who, request.param("event")); },
         role_check(LIVE_WRITE_ROLES, TOWER_REQUIRED)},
        {"DELETE", "/api/operators", A::KEY,
         with_role(
             PAYMENT_WRITE_ROLES, OFFICE_REQUIRED,
             [&db](const Request& request, W) {
                 const Json document = body(request);
                 return reply(Json{{"profiles", db.delete_operator_profile(text_field(document, "name"))}});
             })},
        {"DELETE", "/api/events/{event}/protocol-lock", A::KEY,
         with_role(PROTOCOL_LOCK_ROLES, PROTOCOL_REQUIRED,
                   [this](const Request& request, W who) {
                       const Json document = body(request);
                       return reply(m_server.release_protocol_lock(
                           request.param("event"), text_field(document, "competition_id"), who.client_id));
                   })},
        {"DELETE", "/api/events/{event}/payments", A::KEY,
         with_role(PAYMENT_WRITE_ROLES, OFFICE_REQUIRED,
                   [&db](const Request& request, W who) {
                       return reply(Json(db.clear_payments(request.param("event"), who.client_id)));
                   })},
        {"DELETE", "/api/events/{event}/factory-reset", A::KEY,
         with_role(SERVER_ROLE, SERVER_REQUIRED,
                   [this](const Request& request, W who) {
                       return reply(
                           Json(m_server.factory_reset_event(request.param("event"), who.client_id)));
                   })},
    };
}

// Registers the table with the router and adds a fallback per served method. Each route gets the
// venue's matcher, a check on its head and a handler that runs through serve, so neither the key
// nor the error handling can be left out of a single route.
void KavroHandler::install(http::Router& router) const
{
    http::RouteOptions json_body;
    json_body.max_body_bytes = MAX_JSON_BODY_BYTES;
    http::RouteOptions upload = json_body;
    upload.max_body_bytes = MAX_LED_MEDIA_BYTES;
    // An upload above 8 MiB is kept in a file instead of in memory, so put_event_file has to deal
    // with both forms of body.
    upload.spill_to_file_bytes = 8ull * 1024 * 1024;
    // The key, role, lease and size of a request are checked on its head, so a caller that may not
    // write never gets its body read; the kit's own limit only stops bodies beyond the largest area limit.
    const auto add = [&](const std::string& method, const std::string& pattern, http::PathMatcher matcher,
                         RouteAccess access, RouteHandler handler, RouteCheck check, bool large) {
        http::RouteOptions options = large ? upload : json_body;
        options.matcher = std::move(matcher);
        // The access level and the check are captured by value, since the loop's route object is
        // gone by the time a request arrives.
        options.before_body = [this, access, check](const Request& head) {
            return check_head(head, access, check);
        };
        // Polls of a kept answer skip the hand-off to the pool and back.
        if (method == "GET" && pattern == "/api/live")
            options.blocks = [this](const Request& request) { return !live_answer_kept(request); };
        router.add(
            method, pattern,
            [this, access, handler = std::move(handler)](const Request& request) {
                return serve(request, access, handler);
            },
            std::move(options));
    };
    for (auto& route : routes())
        add(route.method, route.pattern, venue_matcher(route.pattern), route.access, std::move(route.handler),
            std::move(route.check), route.upload);
    // Every other path of a served method: the key first, then 404 (a PUT's before its body is read).
    const auto any_path = [](std::string_view, std::vector<std::pair<std::string, std::string>>&) {
        return true;
    };
    const RouteHandler unknown = [](const Request&, const KavroIdentity&) { return error(404, NOT_FOUND); };
    for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
        RouteCheck check;
        // Among the fallbacks PUT alone answers 404 on the head. The other methods have no head
        // check beyond the key and get their 404 from the handler.
        if (std::string_view(method) == "PUT")
            check = [](const Request&, const KavroIdentity&) -> std::optional<Response> {
                return error(404, NOT_FOUND);
            };
        add(method, "/{path...}", any_path, RouteAccess::KEY, unknown, check, false);
    }
    // The four served methods have a fallback that takes every path, so what ends up here is a
    // method the server does not know.
    router.on_not_found([](const Request&) { return error(501, "Unsupported method"); });
    router.on_payload_too_large([](const Request&) { return error(413, FILE_TOO_LARGE); });
    router.on_method_not_allowed(
        [](const Request&, const std::string&) { return error(501, "Unsupported method"); });
}

// Tells whether a route may be used without the key. Wall media are open for the wall's own event
// and the led-media area alone; the same route for a competition's event still asks for the key.
bool KavroHandler::is_open(RouteAccess access, const Request& request) const
{
    switch (access) {
    case RouteAccess::OPEN:
        return true;
    case RouteAccess::WALL_MEDIA: {
        // Wall media are loaded by the wall page, which sends no headers.
        if (request.param("event") != LED_WALL_FILES_EVENT)
            return false;
        const auto file = file_route_of(request);
        return file && file->area == "led-media";
    }
    case RouteAccess::KEY:
        break;
    }
    return false;
}

// Decides on the head whether the body is worth reading. The key comes first, so a caller without
// it learns nothing from the route's own check. No value means the request may go on.
std::optional<Response> KavroHandler::check_head(const Request& head, RouteAccess access,
                                                 const RouteCheck& check) const
{
    // Other methods get their 501 from the handler.
    if (!served_method(head.method()))
        return std::nullopt;
    const KavroIdentity who = identity(head);
    if (!who.authenticated && !is_open(access, head))
        return error(401, KEY_MISSING);
    return check ? check(head, who) : std::nullopt;
}

// Runs a handler within the common rules for identity, access and failures. Identity and key are
// tested here again because a direct call through handle does not depend on a head having been
// checked. A failed read drops the connection, whereas a failed write gets an answer the caller
// can show.
Response KavroHandler::serve(const Request& request, RouteAccess access, const RouteHandler& handler) const
{
    try {
        // A failure to open the connection here is only logged. The request still goes to its
        // handler, as many answers do not need the database.
        ensure_connection_closer();
    } catch (const std::exception& failure) {
        log_error(failure.what());
    }
    // A failing read answers by dropping the connection.
    try {
        const KavroIdentity who = identity(request);
        const std::string& method = request.method();
        if (!served_method(method))
            return error(501, "Unsupported method");
        if (!who.authenticated && !is_open(access, request))
            return error(401, KEY_MISSING);
        // Returned from outside the inner try, so an exception in a read reaches the outer catch.
        if (method == "GET")
            return handler(request, who);
        // Every write route answers a failure it does not name with 500 and the failure's text. What
        // the venue's own database refused, health names until a write is kept again.
        try {
            Response answer = handler(request, who);
            // Any successful write takes back an earlier store failure, so health stops naming it.
            if (answer.status() < 300)
                m_server.database().note_store_write(std::nullopt);
            return answer;
        } catch (const common::JsonTooDeep& failure) {
            // The order of these catches matters: the general one at the end would also take the
            // specific failures and turn this 400 into a 500.
            return error(400, failure.what());
        } catch (const SqliteError& failure) {
            // Just the codes that is_disk_failure names are remembered for health. Another
            // database error concerns this request alone and is answered without a note.
            if (is_disk_failure(failure.code()))
                m_server.database().note_store_write(failure.what());
            return error(500, failure.what());
        } catch (const std::exception& failure) {
            return error(500, failure.what());
        }
    } catch (const std::exception& failure) {
        return drop_connection(*this, failure.what());
    }
}

Response KavroHandler::handle(const Request& request) const
{
    // The router is given a copy of its own, since the caller's request is const.
    Request copy = request;
    return m_router->handle(copy);
}

std::optional<Response> KavroHandler::before_body(const Request& head) const
{
    Request copy = head;
    const auto found = m_router->match(copy.method(), copy.raw_path());
    // A method without any route is let through here and gets its 501 when the request is handled.
    if (!found.route)
        return std::nullopt;
    return m_router->before_body(copy, found);
}

// Works out who is calling from the headers. The client id is a claim, cut to 100 and used for
// records and locks. The role is a claim too and holds only together with the key: office without
// the key becomes display, and so does server with the right key from another machine.
KavroIdentity KavroHandler::identity(const Request& request) const
{
    KavroIdentity who;
    who.client_id = utf8_prefix(request.header("X-Kavro-Client").value_or("unknown"), 100);
    who.role = request.header("X-Kavro-Role").value_or("display");
    const std::string& key = m_server.options().venue_key;
    const auto sent = request.header(VENUE_KEY_HEADER);
    // An empty configured key authenticates nobody, even if the caller sends an empty one. The
    // comparison takes the same time wherever the texts differ, so the time does not reveal how
    // much of a guess was right.
    who.authenticated = !key.empty() && sent && common::constant_time_equals(*sent, key);
    // A claimed role counts only for a machine that proved it belongs to the venue; the server role only
    // for the server desktop, which runs on this machine.
    if (!who.authenticated || (who.role == "server" && !http::is_own_machine_address(request.peer_address())))
        who.role = "display";
    return who;
}

// Makes sure that this thread's database connection is closed when the thread ends. Called at the
// start of every request; after the first one on a thread it has little left to do.
void KavroHandler::ensure_connection_closer() const
{
    // The database's own thread-local table of connections must outlive the closer, so it is made
    // (by opening this thread's connection) before the closer is.
    const auto& database = m_server.database_handle();
    database->connection();
    // Thread-local objects are destroyed in the reverse order of their creation, so the closer,
    // made second, runs while the table of connections still exists.
    thread_local ConnectionCloser closer;
    // A thread may come to serve a different database than before, so the closer is pointed at the
    // current one.
    if (closer.database.lock() != database)
        closer.database = database;
}

namespace
{

// The answer form a live poll asks for.
bool trimmed_live(const Request& request, bool with_event_id)
{
    // The ledwall view is trimmed in any case. Otherwise a poll that names an event gets
    // everything, and one that does not is trimmed unless it asks for view=full. Both callers
    // decide through this function, so the form looked up as kept is the one then sent.
    const std::string view = query_value(request, "view").value_or("");
    return view == "ledwall" || (!with_event_id && view != "full");
}

} // namespace

// Answers the open live poll with the rows in display order. The envelope carries the event id
// just when the caller did not name an event.
Response KavroHandler::get_live(const Request& request) const
{
    const auto event_id = query_value(request, "event_id");
    const bool trim = trimmed_live(request, event_id.has_value());
    return live_reply(m_server.database().live_answer(event_id, trim ? TRIMMED_FORM : DISPLAY_FORM,
                                                      trim ? trimmed_form : display_form),
                      !event_id);
}

// Tells the router whether get_live can answer from a text that is already written, in which case
// the request need not go to the pool. It must choose the event and the form exactly as get_live
// does, or a poll counted as quick would have to build its answer after all. A request with a body
// never counts as quick.
bool KavroHandler::live_answer_kept(const Request& request) const
{
    if (request.method() != "GET" || !request.body().empty() || request.body_file())
        return false;
    const auto event_id = query_value(request, "event_id");
    return m_server.database().live_form_kept(
        event_id, trimmed_live(request, event_id.has_value()) ? TRIMMED_FORM : DISPLAY_FORM);
}

// Returns the live state that is active now, or 404 when there is none, when its time cannot be
// read, or when it is too old. A state written 12.5 seconds ago is returned with age_seconds 12.5;
// after 30.5 seconds it is refused.
Response KavroHandler::get_active() const
{
    Json state = Json(m_server.database().get_active_live());
    const Json updated_at = member_or_null(state, "updated_at");
    if (member_or_null(state, "event_id").is_null() || updated_at.is_null() || json_text(updated_at).empty())
        return error(404, NO_ACTIVE);
    const auto written = common::parse_iso(json_text(updated_at));
    if (!written)
        return error(404, NOT_FRESH);
    const double age = std::chrono::duration<double>(m_server.clock().now_utc() - *written).count();
    if (age > ACTIVE_MAX_AGE_SECONDS)
        return error(404, NOT_FRESH);
    // A time slightly ahead of this clock would give a negative age, which is reported as 0.
    state["age_seconds"] = std::max(0.0, age);
    return reply(state);
}

// Tries the cheap answers before building the status: one for a page that reports through the
// heartbeat which version it shows, one for a page that names the version in its query. Any doubt
// leads to the full status.
Response KavroHandler::get_led_wall(const Request& request) const
{
    const std::string frame = common::ascii_lower(query_value(request, "frame_scroll").value_or(""));
    const bool frame_scroll = frame == "1" || frame == "yes" || frame == "true";
    // Most polls already show the current state: their answer needs only the version, which is
    // computed without building the status.
    const auto [version, stored] = m_server.led_wall_status_version(frame_scroll);
    // Empty when the version cannot be read as an exact number. Neither short answer is given
    // then.
    const auto exact = led_wall_version_value(version);
    const auto asked = query_value(request, "version");
    const std::string now = common::utc_now(m_server.clock());
    // A poll with ts but without version does not say what it shows, so the last heartbeat is
    // consulted. It counts only if it came from the same address and reported exactly the current
    // version.
    if (query_value(request, "ts") && !asked) {
        const Json viewer = m_server.led_wall_viewer();
        if (exact && viewer.is_object() &&
            json_text(member_or_null(viewer, "remote_address")) == request.peer_address() &&
            led_wall_version_value(member_or_null(viewer, "version")) == exact) {
            // The answer is built from the stored payload and the version alone, so the full
            // status is not needed.
            Json state = Json{{"payload", member_or_null(*stored, "payload")}, {"version", version}};
            return reply(unchanged_led_wall_state(state, now));
        }
    }
    // The page echoes the version as it received it, a number or a digit text; both read the same.
    if (asked && exact && led_wall_version_text(*asked) == exact)
        return reply(Json{{"unchanged", true}, {"version", version}, {"server_time", now}});
    return reply(m_server.led_wall_status(frame_scroll));
}

// Lists the built-in images first, then the media uploaded for the wall, both in the same form
// with a source the page can load.
Response KavroHandler::get_led_wall_assets() const
{
    Json assets = Json::array();
    for (const auto& asset : LED_WALL_BUILTIN_ASSETS) {
        const auto file = m_server.options().resource_root / asset.file;
        // The error code form keeps a missing file from throwing. Such an image is left out of the
        // list and the others still appear.
        std::error_code failure;
        if (m_server.options().resource_root.empty() || !std::filesystem::is_regular_file(file, failure))
            continue;
        assets.push_back(Json{{"name", asset.name},
                              {"kind", "builtin"},
                              {"size", std::filesystem::file_size(file, failure)},
                              {"source", std::string("/static/led-assets/") + asset.name}});
    }
    // Uploaded media are stored as files of the wall's own event, whose other areas are skipped.
    for (const auto& file : m_server.database().file_manifest(LED_WALL_FILES_EVENT)) {
        if (file.area != "led-media")
            continue;
        assets.push_back(Json{{"name", file.path},
                              {"kind", "uploaded"},
                              {"size", file.size},
                              {"source", "/api/events/_led-wall/files/led-media/" + file.path}});
    }
    return reply(Json{{"assets", std::move(assets)}});
}

// Checks the name, looks the file up in the database and only then goes to the disk, so a file
// without a record is answered with 404 even if it lies in the folder. The version and hash
// headers come from the record, not from the content that was read.
Response KavroHandler::get_event_file(const std::string& event_id, const FileRoute& file,
                                      const Request& request) const
{
    if (!common::is_valid_utf8(file.relative_path))
        return error(400, INVALID_FILE_PATH);
    if (const auto refusal = file_name_refusal(file.relative_path); !refusal.empty())
        return error(400, refusal);
    KavroDatabase& db = m_server.database();
    const auto record = db.file_record(event_id, file.area, file.relative_path);
    if (!record)
        return error(404, FILE_NOT_FOUND);
    const auto target = db.file_target(event_id, file.area, file.relative_path);
    // Wall media go through reply_file, which supports ranges and gives the browser a content
    // type. Files of other areas are read whole and sent as plain bytes.
    if (file.area == "led-media") {
        Response response = reply_file(request, target);
        // reply_file may answer 404 when the file is gone from the disk, and an error document
        // must not carry the file's version. Both 200 and 206 pass this test.
        if (response.status() < 300) {
            response.header("X-Kavro-File-Version", std::to_string(record->version));
            response.header("X-Kavro-File-Sha256", record->sha256);
        }
        return response;
    }
    std::string content;
    try {
        std::ifstream in(target, std::ios::binary);
        // The record exists, so a file that cannot be opened is a server failure and gets 500, not
        // 404.
        if (!in)
            throw std::runtime_error("A fajl nem olvashato: " + file.relative_path);
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad())
            throw std::runtime_error("A fajl nem olvashato: " + file.relative_path);
    } catch (const std::exception& failure) {
        return error(500, failure.what());
    }
    Response response(200, std::move(content), "application/octet-stream");
    response.header("Cache-Control", "no-store");
    response.header("X-Kavro-File-Version", std::to_string(record->version));
    response.header("X-Kavro-File-Sha256", record->sha256);
    return response;
}

Response KavroHandler::image(const std::filesystem::path& relative, const char* cache_control,
                             const char* missing) const
{
    const auto& root = m_server.options().resource_root;
    // Without a resource root nothing is read, and the answer is the same 404 as for a missing
    // image.
    auto bytes = root.empty() ? std::nullopt : common::read_file(root / relative);
    if (!bytes)
        return error(404, missing);
    Response response(200, std::move(*bytes), "image/png");
    response.header("Cache-Control", cache_control);
    return response;
}

// Decides whether a caller may store this file and returns the refusal, or no value if it may.
// Called on the head and again with the whole request, so it uses nothing but headers and the
// route. The order is role, name, lease, size, and the first failing test sets the status.
std::optional<Response> KavroHandler::upload_refusal(const Request& request, const KavroIdentity& who,
                                                     const std::string& event_id, const FileRoute& file) const
{
    if (!FILE_WRITE_ROLES.contains(who.role))
        return error(403, UPLOAD_REQUIRED);
    // A name that is not UTF-8 could be stored, but the manifest could never list it as itself.
    if (!common::is_valid_utf8(file.relative_path))
        return error(400, INVALID_FILE_PATH);
    // The refusal is a text for the caller; an empty one means the name is accepted.
    if (const auto refusal = file_name_refusal(file.relative_path); !refusal.empty())
        return error(400, refusal);
    // Results and protocols follow the protocol lock, because two machines writing them would
    // replace each other's work. The other areas are written without it.
    if ((file.area == "results" || file.area == "protocols") &&
        !m_server.protocol_owner_allowed(event_id, who.client_id))
        return error(423, FILE_LOCKED);
    // A missing or unreadable length counts as 0 and passes this test; the limit on the body
    // itself is set in install.
    const long long size = content_length(request);
    const auto limit =
        static_cast<long long>(file.area == "led-media" ? MAX_LED_MEDIA_BYTES : MAX_FILE_BYTES);
    if (size < 0 || size > limit)
        return error(413, FILE_TOO_LARGE);
    return std::nullopt;
}

// Stores an upload from the spilled file or from memory, whichever form the body has. On a version
// conflict the result is sent with 409.
Response KavroHandler::put_event_file(const Request& request, const KavroIdentity& who,
                                      const std::string& event_id, const FileRoute& file) const
{
    // Checked on the head already; again here, as the lease may have moved since.
    if (auto refusal = upload_refusal(request, who, event_id, file))
        return std::move(*refusal);
    // Without the header the base version is 0. The header is text, so it is read by the same rule
    // as version numbers in documents.
    const long long base = whole_number(Json(request.header("X-Kavro-File-Version").value_or("0")), 0);
    // A spilled body is stored from its file in chunks, never read back whole.
    if (request.body_file()) {
        const FileWriteResult result = m_server.database().put_file(
            event_id, file.area, file.relative_path, request.body_file()->path(), Json(base), who.client_id);
        return reply(Json(result), result.conflict ? 409 : 200);
    }
    const long long size = content_length(request);
    const std::string& text = request.body();
    // Takes no more than the announced length and no more than what arrived: with 10 announced and
    // 8 present, 8 bytes are stored. The size is not negative at this point, as upload_refusal has
    // already refused that.
    const Blob content(text.begin(), text.begin() + std::min<std::ptrdiff_t>(size, std::ssize(text)));
    const FileWriteResult result = m_server.database().put_file(event_id, file.area, file.relative_path,
                                                                content, Json(base), who.client_id);
    return reply(Json(result), result.conflict ? 409 : 200);
}

// Stores a live payload if the protocol lock allows it and answers with the state that is now
// stored. The payload is moved through all the steps, and the text written for this answer is kept
// for the readers of the same version.
Response KavroHandler::put_live(const Request& request, const KavroIdentity& who,
                                const std::string& event_id) const
{
    if (!LIVE_WRITE_ROLES.contains(who.role))
        return error(403, TOWER_REQUIRED);
    // Not const, because the payload is moved out of it. A body that is no object throws and is
    // answered with 500 by serve.
    Json document = body(request);
    // Live payloads are large and arrive several times a second: take the payload out, never copy it.
    Json payload = Json::object();
    // A missing or null payload is stored as an empty object.
    if (auto found = document.find("payload"); found != document.end() && !found->is_null())
        payload = std::move(*found);
    // Asked before the payload is moved away, since the check reads it.
    auto [allowed, lock] = m_server.live_write_allowed(event_id, payload, who.client_id);
    if (!allowed) {
        // The server's own desktop gets the stored state and a mark that its write was blocked,
        // with status 200, so it can go on showing the data. Other callers get 423 and the lock.
        // Nothing is written in either case.
        if (who.role == "server") {
            Json state = Json(m_server.database().get_live(event_id));
            state["protocol_write_blocked"] = true;
            state["lock"] = lock;
            return reply(state);
        }
        return error(423, LIVE_LOCKED, Json{{"lock", lock}});
    }
    // Should the row change before this write's turn, the payload is read from the body again
    // rather than copied up front for that case.
    const auto payload_again = [&request] {
        // Holds a reference to the request, so it may be called during put_live but must not be
        // kept beyond it.
        Json again = body(request);
        const auto found = again.find("payload");
        return found != again.end() && !found->is_null() ? std::move(*found) : Json::object();
    };
    // The payload is empty or unspecified after this call. The result refers to the stored
    // document by a shared pointer instead of holding a copy of it.
    LiveWriteResult result = m_server.database().put_live(event_id, std::move(payload), who.client_id,
                                                          LiveAnswerCopy::shared_only, payload_again);
    // The stored payload is written straight into the answer instead of being copied into it first
    // (after a conflict the answer's own copy, which lacks the protocol keys).
    Json written = std::exchange(result.state.payload, Json(nullptr));
    std::shared_ptr<const std::string> text;
    if (result.conflict) {
        text = std::make_shared<const std::string>(json_text_of(written));
    } else {
        // The text made while storing is reused if there is one. Otherwise it is written from the
        // stored document, so it agrees with what later readers get.
        text = result.stored_text ? std::move(result.stored_text)
                                  : std::make_shared<const std::string>(json_text_of(*result.stored_payload));
        // The readers of this version answer with the same text.
        m_server.database().keep_live_form(event_id, result.stored_payload, WHOLE_FORM, text);
    }
    // Done after the text has been kept, as keep_live_form still needs the pointer. The handler
    // then no longer holds on to the document while answering.
    result.stored_payload.reset();
    // The text was written above, so the copy is no longer needed. It is handed over instead of
    // being taken apart here, before the answer goes out.
    if (result.conflict)
        m_server.database().release_later(std::make_shared<const Json>(std::move(written)));
    return envelope_reply(Json(result), std::move(text));
}

// Writes an access line if the log is on. The paths that are polled all the time are left out
// while they succeed; a status from 400 up is logged for them as well.
void KavroHandler::log_message(const Request& request, int status) const
{
    if (!m_server.options().access_log)
        return;
    const std::string line = request.method() + " " + request.target() + " HTTP/1.1";
    if (status < 400) {
        for (const char* quiet : {"/api/health", "/api/live", "/api/led-wall"}) {
            if (line.find(quiet) != std::string::npos)
                return;
        }
        // These are compared with the end of the path and the protocol text. "GET
        // /api/events/e1/live HTTP/1.1" is left out, whereas the same path with a query behind it
        // is logged.
        for (const char* quiet : {"/live HTTP/", "/payments/sync HTTP/"}) {
            if (line.find(quiet) != std::string::npos)
                return;
        }
    }
    // The line is put together before the lock is taken and written in one call, so other threads
    // wait only for the output.
    const std::string text =
        request.peer_address() + " - \"" + line + "\" " + std::to_string(status) + " -\n";
    std::lock_guard lock(g_log_mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Writes to stderr whether or not the access log is on, and flushes at once so the line is not
// lost if the process ends.
void KavroHandler::log_error(const std::string& what) const
{
    std::lock_guard lock(g_log_mutex);
    std::fprintf(stderr, "%s\n", what.c_str());
    std::fflush(stderr);
}

} // namespace vyx::net::venue
