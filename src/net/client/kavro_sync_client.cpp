/*
 * Talks to the venue server over HTTP: each call builds a request with the client's identity
 * headers, sends it and turns the answer into JSON or file bytes. Calls through request_json and
 * download_file repeat a failed GET with growing pauses, while writes are sent once. Versioned
 * writes go through write_once, which hands a conflict answer back as a document instead of
 * throwing. Other failures surface as SyncError, with the server's own text where it gave one. The
 * clients share one connection pool, and validate_shared_server_session chains several calls to
 * decide whether a server is usable.
 */
#include "net/client/kavro_sync_client.h"

#include <charconv>
#include <cmath>

#include "common/crypto.h"
#include "common/json.h"
#include "common/text.h"
#include "http/client.h"
#include "http/request.h"
#include "http/response.h"

namespace vyx::net::client
{
namespace
{

using Json = nlohmann::json;

constexpr const char* NOT_JSON = "A központi szerver válasza nem értelmezhető JSON.";
constexpr const char* INCOMPATIBLE = "A kiválasztott cím nem kompatibilis VYX központi szerver.";
constexpr const char* NO_ACTIVE_EVENT = "A szerveren nincs teljes, friss aktív versenyadat. A szervergépen "
                                        "előbb válaszd ki a versenyt és a versenyszámot.";
constexpr const char* PAYMENTS_UNREADABLE = "A központi fizetési adatbázis nem olvasható.";
constexpr const char* FILES_UNREADABLE = "A központi fájladatbázis nem olvasható.";
// Takes the place of the event id in file paths, so wall media use the same upload methods as
// event files.
constexpr const char* LED_WALL_EVENT = "_led-wall";
// Wall media reach 512 MiB; every other answer is far smaller.
constexpr std::uint64_t MAX_ANSWER_BYTES = 576ULL * 1024 * 1024;

// A status without a known phrase gives "Error", so the message built from it never ends in an
// empty reason.
std::string reason_phrase(int status)
{
    const std::string_view reason = http::status_reason(status);
    return reason.empty() ? std::string("Error") : std::string(reason);
}

// The server's "error" text, else the status and its reason phrase.
std::string error_text(const http::ClientResponse& response)
{
    if (auto document = common::parse_json(response.body);
        document && document->is_object() && document->contains("error") && (*document)["error"].is_string())
        return (*document)["error"].get<std::string>();
    return "HTTP Error " + std::to_string(response.status) + ": " + reason_phrase(response.status);
}

// Reads the file version from the answer, with 0 for an empty, malformed or overflowing value. The
// whole text must be a number: "12" gives 12, while "12a" gives 0 because parsing stops before the
// a.
long long version_header(const http::ClientResponse& response)
{
    const std::string text = common::trim(response.headers.value("X-Kavro-File-Version"));
    long long value = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || failure != std::errc() || end != text.data() + text.size())
        return 0;
    return value;
}

// Gives an id as text whichever way it was sent: the number 42 and the string " 42 " both become
// "42". A missing key, another type or a document that isn't an object gives an empty string,
// which the caller treats as absent.
std::string trimmed_text(const Json& document, const char* key)
{
    if (!document.is_object() || !document.contains(key))
        return {};
    const Json& value = document[key];
    if (value.is_string())
        return common::trim(value.get<std::string>());
    if (value.is_number())
        return common::dumps(value);
    return {};
}

// The connections to venue servers, kept between the short-lived clients of every task: the desktop asks
// its venue server several times a second, and a handshake for each would cost both sides more than the
// answers. Never destroyed, since a pool thread's request may outlive the process's static objects.
const std::shared_ptr<http::ConnectionPool>& venue_connections()
{
    static const auto* pool =
        new std::shared_ptr<http::ConnectionPool>(std::make_shared<http::ConnectionPool>());
    return *pool;
}

} // namespace

std::string encode_segment(const std::string& text)
{
    return http::percent_encode(text);
}

// Splits the relative path at both kinds of slash and encodes each part by itself, so the
// separators stay separators. "a\b/c" and "a/b/c" give the same address. Empty parts are kept:
// "a//b" has an empty middle segment.
std::string event_file_path(const std::string& event_id, const std::string& area,
                            const std::string& relative_path)
{
    std::string path = "/api/events/" + encode_segment(event_id) + "/files/" + encode_segment(area) + "/";
    std::string segment;
    // The path already ends in a slash, so the first segment must not add another.
    bool first = true;
    auto flush = [&] {
        if (!first)
            path += "/";
        path += encode_segment(segment);
        segment.clear();
        first = false;
    };
    for (char c : relative_path) {
        if (c == '/' || c == '\\')
            flush();
        else
            segment.push_back(c);
    }
    // No separator follows the last segment, so it is written here; without this the file name
    // would be lost.
    flush();
    return path;
}

// Brings the arguments into a usable range: a time-out that isn't positive becomes 4 s, at least
// one attempt is made and a negative delay becomes 0.
KavroSyncClient::KavroSyncClient(SyncConfig config, double timeout, int get_attempts, double retry_delay,
                                 Sleeper& sleeper)
    : m_config(std::move(config)), m_timeout(timeout > 0 ? timeout : 4.0),
      m_get_attempts(std::max(1, get_attempts)), m_retry_delay(std::max(0.0, retry_delay)), m_sleeper(sleeper)
{
    http::ClientOptions options;
    // Rounded up, so a tiny positive time-out such as 0.0004 s becomes 1 ms and not 0. The same
    // limit holds for connecting and for the whole exchange.
    const auto limit = std::chrono::milliseconds(static_cast<long long>(std::ceil(m_timeout * 1000.0)));
    options.connect_timeout = limit;
    options.total_timeout = limit;
    options.max_response_bytes = MAX_ANSWER_BYTES;
    options.connections = venue_connections();
    m_http = std::make_unique<http::HttpClient>(options);
}

// Defined here, where HttpClient is a complete type, which deleting the object behind m_http
// needs.
KavroSyncClient::~KavroSyncClient() = default;

http::ClientRequest KavroSyncClient::make_request(const std::string& method, const std::string& path) const
{
    http::ClientRequest request;
    request.method = method;
    request.url = m_config.normalized_url() + path;
    request.headers.set("X-Kavro-Client", m_config.client_id);
    request.headers.set("X-Kavro-Role", m_config.role);
    // Without a configured key the header is left out instead of being sent empty.
    if (!m_config.venue_key.empty())
        request.headers.set("X-Kavro-Key", m_config.venue_key);
    // Error statuses must come back as responses: the callers read the error text, and write_once
    // the conflict document, from the body.
    request.throw_on_error_status = false;
    return request;
}

http::ClientResponse KavroSyncClient::send(const http::ClientRequest& request)
{
    return m_http->send(request);
}

// The pause grows with the attempt number: a delay of 0.15 s gives 0.15 s after the first attempt
// and 0.30 s after the second.
void KavroSyncClient::wait_after(int attempt)
{
    m_sleeper.sleep(m_retry_delay * attempt);
}

// Sends one JSON request and returns the parsed answer; a null body means that none is sent. A
// transport failure or an answer that isn't JSON uses up an attempt, and the last such failure
// becomes the SyncError.
Json KavroSyncClient::request_json(const std::string& method, const std::string& path, const Json* body)
{
    auto request = make_request(method, path);
    request.headers.set("Accept", "application/json");
    request.headers.set("Content-Type", "application/json; charset=utf-8");
    if (body)
        request.body = common::dumps(*body);
    // Only a GET can be repeated without risk of doing something twice; a POST or DELETE whose
    // answer was lost may already have been carried out.
    const int attempts = method == "GET" ? m_get_attempts : 1;
    for (int attempt = 1;; ++attempt) {
        const bool last = attempt >= attempts;
        std::string failure;
        try {
            const auto response = send(request);
            // Error statuses are answers, never retried.
            if (response.status >= 400)
                throw SyncError(error_text(response));
            if (auto document = common::parse_json(response.body))
                return *document;
            failure = NOT_JSON;
        } catch (const http::HttpError& error) {
            failure = error.what();
        }
        // Checked before the pause, so three attempts wait twice and the final failure is reported
        // at once.
        if (last)
            throw SyncError(failure);
        wait_after(attempt);
    }
}

// Sends a write a single time, since after a transport error it is unknown whether the server
// applied it. A 409 with a JSON body is returned like a success, so callers must tell the two
// apart by the document's content.
Json KavroSyncClient::write_once(http::ClientRequest request)
{
    http::ClientResponse response;
    try {
        response = send(request);
    } catch (const http::HttpError& error) {
        throw SyncError(error.what());
    }
    auto document = common::parse_json(response.body);
    // A conflict carries the server's current state, which the caller merges with.
    if (response.status == 409 && document)
        return std::move(*document);
    // Comes before the JSON check, so an error page that isn't JSON is reported by its status and
    // not as an unreadable answer. A 409 without a JSON body ends here too.
    if (response.status >= 400)
        throw SyncError(error_text(response));
    if (!document)
        throw SyncError(NOT_JSON);
    return std::move(*document);
}

Json KavroSyncClient::health()
{
    return request_json("GET", "/api/health");
}

Json KavroSyncClient::active_live()
{
    return request_json("GET", "/api/active");
}

Json KavroSyncClient::refresh_active_live(const std::string& event_id, const std::string& competition_id)
{
    const Json body{{"competition_id", competition_id}};
    return request_json("POST", "/api/events/" + encode_segment(event_id) + "/active-heartbeat", &body);
}

Json KavroSyncClient::live_state(const std::string& event_id)
{
    return request_json("GET", "/api/events/" + event_id + "/live");
}

// Asks for the live state only if it differs from the one the caller holds under held_tag; an
// empty tag fetches it whole. It sends once, without the retries of live_state, and leaves the
// next try to the caller.
TaggedLiveState KavroSyncClient::live_state_since(const std::string& event_id, const std::string& held_tag)
{
    auto request = make_request("GET", "/api/events/" + event_id + "/live");
    request.headers.set("Accept", "application/json");
    if (!held_tag.empty())
        request.headers.set("If-None-Match", held_tag);
    http::ClientResponse response;
    try {
        response = send(request);
    } catch (const http::HttpError& error) {
        throw SyncError(error.what());
    }
    TaggedLiveState state;
    state.tag = response.headers.value("ETag");
    // A 304 has no body, so it must return before the parsing below, which would reject it as
    // invalid JSON. The envelope isn't filled, and the caller goes on with the state it has.
    if (response.status == 304) {
        state.unchanged = true;
        // If the answer names no tag, the held one is still valid and goes back, so the caller can
        // store state.tag in either case.
        if (state.tag.empty())
            state.tag = held_tag;
        return state;
    }
    if (response.status >= 400)
        throw SyncError(error_text(response));
    auto document = common::parse_json(response.body);
    if (!document)
        throw SyncError(NOT_JSON);
    state.envelope = std::move(*document);
    return state;
}

// A 409 comes back as the server's document, not as an exception, so a normal return doesn't prove
// that the payload was stored.
Json KavroSyncClient::publish_live_state(const std::string& event_id, const Json& payload)
{
    auto request = make_request("PUT", "/api/events/" + event_id + "/live");
    request.headers.set("Accept", "application/json");
    request.headers.set("Content-Type", "application/json; charset=utf-8");
    // The whole document is written where it stands, not copied into the request's object first.
    request.body = common::dumps_with_members(Json::object(), {{"payload", &payload}});
    return write_once(std::move(request));
}

Json KavroSyncClient::presence(const std::string& event_id, const std::string& area,
                               const std::string& competition_id)
{
    const Json body{{"area", area}, {"competition_id", competition_id}};
    return request_json("POST", "/api/events/" + encode_segment(event_id) + "/presence", &body);
}

// Goes through request_json, so a refusal, 409 included, is thrown as SyncError with the server's
// text. The request isn't repeated after a lost answer.
Json KavroSyncClient::acquire_protocol_lock(const std::string& event_id, const std::string& competition_id)
{
    const Json body{{"competition_id", competition_id}};
    return request_json("POST", "/api/events/" + encode_segment(event_id) + "/protocol-lock", &body);
}

Json KavroSyncClient::release_protocol_lock(const std::string& event_id, const std::string& competition_id)
{
    const Json body{{"competition_id", competition_id}};
    return request_json("DELETE", "/api/events/" + encode_segment(event_id) + "/protocol-lock", &body);
}

Json KavroSyncClient::file_manifest(const std::string& event_id)
{
    return request_json("GET", "/api/events/" + encode_segment(event_id) + "/files");
}

// Fetches a file with its own retry loop, because the answer is raw bytes and not JSON. The
// content is accepted when its hash matches the announced one; a mismatch counts as a failed
// attempt, while an error status throws at once.
DownloadedFile KavroSyncClient::download_file(const std::string& event_id, const std::string& area,
                                              const std::string& relative_path)
{
    const auto request = make_request("GET", event_file_path(event_id, area, relative_path));
    for (int attempt = 1;; ++attempt) {
        const bool last = attempt >= m_get_attempts;
        std::string failure;
        try {
            auto response = send(request);
            if (response.status >= 400)
                throw SyncError(error_text(response));
            const auto announced = response.headers.get("X-Kavro-File-Sha256");
            const std::string computed = common::sha256_hex(response.body);
            // The announced hash may be in upper case, so it is lowered before comparing. Without
            // the header the content is accepted unchecked, and sha256 stays empty to show it.
            if (!announced || common::ascii_lower(*announced) == computed) {
                DownloadedFile file;
                file.version = version_header(response);
                file.sha256 = announced ? common::ascii_lower(*announced) : std::string();
                // The body is moved, not copied, since it can be hundreds of megabytes; it must
                // come after the hash has been computed.
                file.content = std::move(response.body);
                return file;
            }
            // The file was replaced while it was read; a new read gets one whole version.
            std::string shown = relative_path;
            std::replace(shown.begin(), shown.end(), '\\', '/');
            failure = "A központi fájl letöltés közben megváltozott: " + area + "/" + shown;
        } catch (const http::HttpError& error) {
            failure = error.what();
        }
        if (last)
            throw SyncError(failure);
        wait_after(attempt);
    }
}

// Sends base_version in the same header from which download_file reads a version, so the number
// from a download can be passed back here. A conflict is returned as the server's document.
Json KavroSyncClient::upload_file(const std::string& event_id, const std::string& area,
                                  const std::string& relative_path, const std::string& content,
                                  long long base_version)
{
    auto request = make_request("PUT", event_file_path(event_id, area, relative_path));
    request.headers.set("Content-Type", "application/octet-stream");
    request.headers.set("X-Kavro-File-Version", std::to_string(base_version));
    request.body = content;
    return write_once(std::move(request));
}

Json KavroSyncClient::upload_led_wall_media(const std::string& filename, const std::string& content,
                                            long long base_version)
{
    return upload_file(LED_WALL_EVENT, "led-media", filename, content, base_version);
}

// Works like upload_file, but the request names the file instead of holding its bytes, so the
// caller needn't load it into memory. The source must stay in place until the call returns.
Json KavroSyncClient::upload_local_file(const std::string& event_id, const std::string& area,
                                        const std::string& relative_path, const std::filesystem::path& source,
                                        long long base_version)
{
    auto request = make_request("PUT", event_file_path(event_id, area, relative_path));
    request.headers.set("Content-Type", "application/octet-stream");
    request.headers.set("X-Kavro-File-Version", std::to_string(base_version));
    request.body_file = source;
    // An unreadable file fails in the client before anything is sent.
    std::error_code error;
    // On an error file_size returns the largest possible number, so 0 is passed on in its place
    // and the time-out isn't computed from it.
    const auto size = std::filesystem::file_size(source, error);
    const auto base = std::chrono::milliseconds(static_cast<long long>(std::ceil(m_timeout * 1000.0)));
    // Replaces the client's fixed limit for this request with one worked out from the file's size,
    // as a limit meant for short answers could cut off a large upload.
    request.total_timeout = http::transfer_timeout(base, error ? 0 : size);
    return write_once(std::move(request));
}

Json KavroSyncClient::upload_led_wall_media_file(const std::string& filename,
                                                 const std::filesystem::path& source, long long base_version)
{
    return upload_local_file(LED_WALL_EVENT, "led-media", filename, source, base_version);
}

Json KavroSyncClient::payment_rows(const std::string& event_id)
{
    return request_json("GET", "/api/events/" + event_id + "/payments");
}

// Sent once, like the other payment POSTs below. After a transport failure the caller can't tell
// whether the server applied the changes.
Json KavroSyncClient::sync_payment_rows(const std::string& event_id, const Json& changes)
{
    const Json body{{"changes", changes}};
    return request_json("POST", "/api/events/" + event_id + "/payments/sync", &body);
}

Json KavroSyncClient::apply_extra_operations(const std::string& event_id, const Json& operations)
{
    const Json body{{"operations", operations}};
    return request_json("POST", "/api/events/" + event_id + "/payments/extras", &body);
}

Json KavroSyncClient::commit_settlement(const std::string& event_id, const Json& settlement,
                                        const std::string& reservation_id)
{
    const Json body{{"settlement", settlement}, {"reservation_id", reservation_id}};
    return request_json("POST", "/api/events/" + event_id + "/payments/settlements/commit", &body);
}

Json KavroSyncClient::audit_entries(const std::string& event_id, const std::string& area, int limit)
{
    // The area is encoded so that an & or = in it can't start another query parameter.
    return request_json("GET", "/api/events/" + event_id + "/audit?area=" + encode_segment(area) +
                                   "&limit=" + std::to_string(limit));
}

Json KavroSyncClient::billing_settings()
{
    return request_json("GET", "/api/settings/billing");
}

// Here the base version travels in the JSON body, unlike the file uploads, which use a header. A
// 409 returns the server's document.
Json KavroSyncClient::publish_billing_settings(const Json& settings, long long base_version)
{
    auto request = make_request("PUT", "/api/settings/billing");
    request.headers.set("Accept", "application/json");
    request.headers.set("Content-Type", "application/json; charset=utf-8");
    request.body = common::dumps(Json{{"settings", settings}, {"base_version", base_version}});
    return write_once(std::move(request));
}

Json KavroSyncClient::operator_profiles()
{
    return request_json("GET", "/api/operators");
}

Json KavroSyncClient::save_operator_profile(const std::string& name)
{
    const Json body{{"name", name}};
    return request_json("POST", "/api/operators", &body);
}

// The name goes in the body, so it needs no encoding for the path.
Json KavroSyncClient::delete_operator_profile(const std::string& name)
{
    const Json body{{"name", name}};
    return request_json("DELETE", "/api/operators", &body);
}

// Returns the server's answer without judging it; validate_authoritative_reset checks whether
// every required table was cleared. A single attempt is made.
Json KavroSyncClient::factory_reset_event(const std::string& event_id)
{
    return request_json("DELETE", "/api/events/" + encode_segment(event_id) + "/factory-reset");
}

Json KavroSyncClient::led_wall_state()
{
    return request_json("GET", "/api/led-wall");
}

Json KavroSyncClient::led_wall_assets()
{
    return request_json("GET", "/api/led-wall/assets");
}

Json KavroSyncClient::publish_led_wall_state(const Json& payload, const Json& base_version)
{
    // A null base_version leaves the member out, which keeps "no known version" distinct from
    // version 0.
    Json body{{"payload", payload}};
    if (!base_version.is_null())
        body["base_version"] = base_version;
    auto request = make_request("PUT", "/api/led-wall");
    request.headers.set("Accept", "application/json");
    request.headers.set("Content-Type", "application/json; charset=utf-8");
    request.body = common::dumps(body);
    return write_once(std::move(request));
}

Json KavroSyncClient::request_led_wall_reload()
{
    // An empty object is sent instead of no body, so the request matches its JSON content type.
    const Json body = Json::object();
    return request_json("POST", "/api/led-wall/reload", &body);
}

// Checks a server in steps, each relying on the one before: the right service, a complete active
// event, then readable payments and files for that event. The first failing step throws its own
// message and the later requests aren't sent.
Json validate_shared_server_session(const SyncConfig& config, Sleeper& sleeper)
{
    // Each GET gets up to three attempts, with pauses of 0.15 s and 0.30 s between them.
    KavroSyncClient client(config, 4.0, 3, 0.15, sleeper);
    Json health = client.health();
    // Only a real JSON true counts; 1 or "true" fails the check.
    const auto is_true = [](const Json& document, const char* key) {
        return document.is_object() && document.contains(key) && document[key].is_boolean() &&
               document[key].get<bool>();
    };
    // The object test must precede value(), which throws on anything that isn't an object.
    if (!is_true(health, "ok") || !health.is_object() ||
        health.value("service", Json()) != "vyx-kavro-server" || !is_true(health, "protocol_lock"))
        throw SyncError(INCOMPATIBLE);
    Json active = client.active_live();
    const std::string event_id = trimmed_text(active, "event_id");
    // A missing payload becomes null, for which trimmed_text returns an empty id, so it ends in
    // the same error as an incomplete event.
    const Json payload = active.is_object() ? active.value("payload", Json()) : Json();
    const std::string competition_id = trimmed_text(payload, "competition_id");
    if (event_id.empty() || competition_id.empty() || !payload.is_object() ||
        !payload.contains("startlist") || !payload["startlist"].is_array())
        throw SyncError(NO_ACTIVE_EVENT);
    const Json rows = client.payment_rows(event_id);
    // Rows must be an object, while files below must be an array. Empty ones pass, so an event
    // without payments is valid and gets a payment_row_count of 0.
    if (!rows.is_object() || !rows.contains("rows") || !rows["rows"].is_object())
        throw SyncError(PAYMENTS_UNREADABLE);
    const Json files = client.file_manifest(event_id);
    if (!files.is_object() || !files.contains("files") || !files["files"].is_array())
        throw SyncError(FILES_UNREADABLE);
    // Health and active state are returned whole, but rows and files only as counts, so a caller
    // that needs their content must request it again.
    return Json{{"health", health},
                {"active", active},
                {"event_id", event_id},
                {"competition_id", competition_id},
                {"file_count", files["files"].size()},
                {"payment_row_count", rows["rows"].size()}};
}

} // namespace vyx::net::client
