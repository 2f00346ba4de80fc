/*
 * Exchanges JSON over HTTP with a web service that stores a venue's changes and hands back
 * commands. The constructor judges the address once and keeps any refusal as text; it does not
 * throw for it. All four public calls end in request_text, which throws that refusal before
 * anything is sent, adds the credentials, sends, and turns transport errors, statuses from 400 up
 * and unreadable answers into CloudReplicaError. The sync worker relies on the status in that
 * error to choose between splitting a push, recording a conflict and failing the pass.
 */
#include "net/venue/cloud_replica_client.h"

#include <cmath>

#include <openssl/ssl.h>

#include "app/tls_context.h"
#include "common/json.h"
#include "common/text.h"
#include "http/client.h"
#include "http/kavro_lan.h"
#include "http/request.h"
#include "http/response.h"
#include "http/sync_credentials.h"

namespace vyx::net::venue
{
namespace
{

using Json = nlohmann::json;

constexpr const char* NOT_JSON = "A webes szolgáltatás válasza nem értelmezhető JSON.";
constexpr const char* INSECURE_ADDRESS =
    "A felhőszinkron címe csak https lehet; titkosítatlan http csak erre a gépre (127.0.0.1) mutathat.";
// A push carries up to 20 operations with files of up to 64 MiB each as Base64; answers are small.
constexpr std::uint64_t MAX_ANSWER_BYTES = 16ULL * 1024 * 1024;
// A push is judged by its progress: a 20 MiB file over a slow uplink takes far longer than the
// time-out, yet moves all the while.
constexpr long LOW_SPEED_BYTES = 1024;
// Sets how much a body stretches the total limit: 1 MiB adds 64 s, so with the 8 s default such a
// push may take 72 s.
constexpr double SLOWEST_PUSH_BYTES_PER_SECOND = 16.0 * 1024;

// The host of an absolute http(s) address; brackets of an IPv6 literal removed.
std::string host_of(const std::string& url, std::size_t scheme_length)
{
    const std::string rest = url.substr(scheme_length);
    std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string::npos)
        return {};
    // Must come before the cut at the colon, since the literal holds colons itself: "[::1]:8080"
    // gives "::1". A missing closing bracket gives an empty host.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        return close == std::string::npos ? std::string() : authority.substr(1, close - 1);
    }
    return common::ascii_lower(authority.substr(0, authority.find(':')));
}

std::string error_text(const http::ClientResponse& response)
{
    // A "detail" that is not a string is passed on as its JSON text, so structured reasons are
    // kept. The worker stores this text as the reason of a conflict.
    if (auto document = common::parse_json(response.body);
        document && document->is_object() && document->contains("detail")) {
        const Json& detail = (*document)["detail"];
        return detail.is_string() ? detail.get<std::string>() : common::dumps(detail);
    }
    return "HTTP Error " + std::to_string(response.status) + ": " +
           std::string(http::status_reason(response.status));
}

} // namespace

CloudReplicaClient::CloudReplicaClient(const std::string& base_url, std::string token, double timeout)
    : m_token(std::move(token)), m_timeout(timeout > 0 ? timeout : 8.0)
{
    m_base_url = common::trim(base_url);
    while (!m_base_url.empty() && m_base_url.back() == '/')
        m_base_url.pop_back();
    const std::string lowered = common::ascii_lower(m_base_url.substr(0, 8));
    if (lowered.rfind("https://", 0) == 0) {
        // Stays false for loopback http, and the worker then leaves billing secrets sealed.
        m_secure = !host_of(m_base_url, 8).empty();
        if (!m_secure)
            m_refusal = INSECURE_ADDRESS;
    } else if (lowered.rfind("http://", 0) == 0) {
        // The credential travels in clear over http: only to a public web on this very machine.
        const std::string host = host_of(m_base_url, 7);
        if (host != "localhost" && !http::is_loopback_address(host))
            m_refusal = INSECURE_ADDRESS;
    } else {
        m_refusal = INSECURE_ADDRESS;
    }
    http::ClientOptions options;
    // Rounded up, so that a tiny positive time-out such as 0.0004 s becomes 1 ms and not 0.
    const auto limit = std::chrono::milliseconds(static_cast<long long>(std::ceil(m_timeout * 1000.0)));
    options.connect_timeout = limit;
    options.total_timeout = limit;
    options.max_response_bytes = MAX_ANSWER_BYTES;
    // Every pass speaks to the same web twice or more: one kept connection instead of a handshake each.
    options.keep_connections = true;
    options.tls_setup = [](void* context) { return app::add_public_trust(static_cast<SSL_CTX*>(context)); };
    m_http = std::make_unique<http::HttpClient>(std::move(options));
}

// Defined here because the header only forward-declares HttpClient, and unique_ptr needs the full
// type to delete it.
CloudReplicaClient::~CloudReplicaClient() = default;

Json CloudReplicaClient::request(const std::string& method, const std::string& path, const Json* body,
                                 bool sized)
{
    return request_text(method, path, body ? std::optional(common::dumps(*body)) : std::nullopt, sized);
}

Json CloudReplicaClient::request_text(const std::string& method, const std::string& path,
                                      std::optional<std::string> body_text, bool sized)
{
    // Thrown with status 0, so the worker handles it like an unreachable web and does not split
    // the push.
    if (!m_refusal.empty())
        throw CloudReplicaError(m_refusal);
    http::ClientRequest request;
    request.method = method;
    request.url = m_base_url + path;
    // Error answers must come back as responses, because error_text reads the reason from their
    // body.
    request.throw_on_error_status = false;
    request.headers.set("Accept", "application/json");
    request.headers.set("Content-Type", "application/json");
    http::set_sync_credentials(request.headers, m_token);
    if (body_text)
        request.body = std::move(*body_text);
    // Reads the size of request.body, so the body has to be in place by now. These limits replace
    // the client-wide total, which unsized requests keep.
    if (sized) {
        request.low_speed_bytes = LOW_SPEED_BYTES;
        request.low_speed_time = std::chrono::seconds(static_cast<long long>(std::ceil(m_timeout)));
        const double seconds =
            m_timeout + static_cast<double>(request.body.size()) / SLOWEST_PUSH_BYTES_PER_SECOND;
        request.total_timeout =
            std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000.0)));
    }
    http::ClientResponse response;
    try {
        response = m_http->send(request);
    } catch (const http::HttpError& error) {
        throw CloudReplicaError(error.what());
    }
    if (response.status >= 400)
        throw CloudReplicaError(error_text(response), response.status);
    auto document = common::parse_json(response.body);
    // Keeps the answer's own status, for example 200: the web was reached, so this must not look
    // like the 0 of a transport failure.
    if (!document)
        throw CloudReplicaError(NOT_JSON, response.status);
    return std::move(*document);
}

Json CloudReplicaClient::push(const std::string& source_id, const Json& operations)
{
    // Anything but an array is sent as an empty list. The worker pushes an empty list on purpose,
    // to register its source.
    const Json body{{"source_id", source_id},
                    {"operations", operations.is_array() ? operations : Json::array()}};
    return request("POST", "/api/admin/sync/local-first/operations", &body, true);
}

Json CloudReplicaClient::push(const std::string& source_id,
                              const std::vector<const std::string*>& operation_texts)
{
    // What writing {"operations": [...], "source_id": ...} gives (keys in order), the operations'
    // texts joined as they are: a live state's operation holds a whole start list.
    std::size_t size = 64 + source_id.size();
    // One extra byte per text for its comma; the fixed 64 cover the 32 characters of keys and
    // punctuation. Escapes in source_id may exceed the estimate, which costs only a reallocation.
    for (const std::string* text : operation_texts)
        size += text->size() + 1;
    std::string body;
    body.reserve(size);
    body.append("{\"operations\":[");
    for (std::size_t i = 0; i < operation_texts.size(); ++i) {
        if (i > 0)
            body.push_back(',');
        // The texts go in unchecked: each pointer must be non-null and each text one complete JSON
        // value, or the whole body is malformed.
        body.append(*operation_texts[i]);
    }
    // The id goes through dumps to get its quotes and escapes.
    body.append("],\"source_id\":").append(common::dumps(Json(source_id))).push_back('}');
    return request_text("POST", "/api/admin/sync/local-first/operations", std::move(body), true);
}

Json CloudReplicaClient::commands(const std::string& source_id, long long after_id)
{
    // The worker passes the last command id it acknowledged as after_id. The source id is encoded
    // so that characters such as "&" cannot break the query.
    return request("GET",
                   "/api/admin/sync/local-first/commands?source_id=" + http::percent_encode(source_id) +
                       "&after_id=" + std::to_string(after_id),
                   nullptr);
}

Json CloudReplicaClient::acknowledge_command(const std::string& source_id, long long command_id,
                                             const std::string& status, const Json& result)
{
    const Json body{{"source_id", source_id},
                    {"status", status},
                    {"result", result.is_object() ? result : Json::object()}};
    // The worker ignores the returned document but needs the throw on failure: it moves its last
    // command id forward only once this call has returned.
    return request("POST", "/api/admin/sync/local-first/commands/" + std::to_string(command_id) + "/ack",
                   &body);
}

} // namespace vyx::net::venue
