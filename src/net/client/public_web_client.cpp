/*
 * Carries calls to the public web's HTTP interface and downloads two kinds of PDF. The JSON
 * methods turn their arguments into a path and a body and end in json_call_text, which checks the
 * transport, adds the credentials, sends, repeats some reads and parses the answer. The two
 * download methods send by themselves but use the same request lock, TLS set-up and error type.
 * That lock is shared by the whole process, so clients on different threads take turns. Refusals,
 * connection failures, error statuses and answers of the wrong form reach the caller as
 * PublicWebError.
 */
#include "net/client/public_web_client.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <openssl/ssl.h>

#include "app/tls_context.h"
#include "common/json.h"
#include "common/text.h"
#include "common/timed_lock.h"
#include "http/client.h"
#include "http/kavro_lan.h"
#include "http/request.h"
#include "http/response.h"
#include "http/sync_credentials.h"

namespace vyx::net::client
{
namespace
{

using Json = nlohmann::json;

constexpr const char* NOT_JSON = "A webes szolgáltatás válasza nem értelmezhető JSON.";
constexpr const char* DOCUMENT_NOT_PDF = "A letöltött bizonylat nem érvényes PDF.";
constexpr const char* DOCUMENT_PATH_REFUSED = "A bizonylat címe nem a webes szolgáltatás oldalára mutat.";
constexpr const char* COURSE_MAP_NOT_OFFICIAL = "A weboldal nem hivatalos pályarajz-címet adott vissza.";
constexpr const char* COURSE_MAP_TOO_LARGE = "A webes pályarajz túl nagy.";
constexpr const char* COURSE_MAP_NOT_PDF = "A webes pályarajz nem érvényes PDF.";
constexpr const char* COURSE_MAP_AGENT = "VYX-Kavro-Manager/1.0";
// The base address is appended when this is thrown, which is why the text ends in a colon and a
// space.
constexpr const char* CREDENTIAL_TRANSPORT =
    "A hitelesítő adatok csak titkosított (https) vagy helyi hálózati kapcsolaton küldhetők: ";
// Counts sends, not repeats: the first try is included.
constexpr int GET_ATTEMPTS = 3;
constexpr double RETRY_STEP = 0.25;
// Lower bounds in seconds, not fixed values: a client with a longer time-out of its own keeps that
// one for downloads.
constexpr double DOCUMENT_MIN_TIMEOUT = 15.0;
constexpr double COURSE_MAP_MIN_TIMEOUT = 4.0;
// Answers of the administration interface are documents of a few MiB at most.
constexpr std::uint64_t MAX_ANSWER_BYTES = 64ULL * 1024 * 1024;

// Thrown only in bounded mode, when the wait for the request lock runs out; nothing has been sent
// by then in that attempt.
constexpr const char* LOCK_BUSY =
    "A webes szolgáltatás foglalt: a program egy másik kérése még nem ért véget.";

// Every request of the process, JSON calls and downloads alike, runs under it.
std::timed_mutex& request_lock()
{
    // A function-local static is created once, on first use, even when several threads arrive
    // together. All clients share it, so it limits the process and not one object.
    static std::timed_mutex lock;
    return lock;
}

// The process-wide lock for one request: waited for without end, or at most the request's time-out.
class RequestLock
{
public:
    // The lock is attached but not yet taken, because the mode decides how to take it. When the
    // bounded wait fails, the exception leaves nothing held, so there is nothing to release.
    RequestLock(bool bounded, std::chrono::milliseconds wait) : m_lock(request_lock(), std::defer_lock)
    {
        if (!bounded)
            m_lock.lock();
        else if (!common::try_lock_within(m_lock, wait))
            throw PublicWebError(LOCK_BUSY);
    }

private:
    // Its destructor releases the mutex at the end of the caller's block, also when a failed send
    // leaves that block by an exception.
    std::unique_lock<std::timed_mutex> m_lock;
};

// Text ids pass through here before they enter a path or a query value. Numeric ids are written
// with std::to_string and need no encoding.
std::string enc(const std::string& text)
{
    return http::percent_encode(text);
}

// The public web's "detail" (its text form when it is not a text), else the status and reason phrase.
std::string detail_text(const http::ClientResponse& response)
{
    // An answer that is not JSON, not an object or has no "detail" falls through to the status
    // line. {"detail": "Closed"} gives Closed, while a list or object under "detail" is shown as
    // JSON text.
    if (auto document = common::parse_json(response.body);
        document && document->is_object() && document->contains("detail")) {
        const Json& detail = (*document)["detail"];
        return detail.is_string() ? detail.get<std::string>() : common::dumps(detail);
    }
    return "HTTP Error " + std::to_string(response.status) + ": " +
           std::string(http::status_reason(response.status));
}

// Rounds up, so a small positive time-out does not become zero: 0.0004 s is 0.4 ms and gives 1 ms,
// while 2.0 s gives exactly 2000 ms.
std::chrono::milliseconds milliseconds_of(double seconds)
{
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000.0)));
}

// The program's verified TLS context: its root bundle plus whatever it was told to trust besides.
http::ClientOptions client_options(double timeout, std::uint64_t max_bytes)
{
    http::ClientOptions options;
    // Connecting has no allowance of its own: both limits get the same value, so a slow connect
    // uses up time from the total.
    options.connect_timeout = milliseconds_of(timeout);
    options.total_timeout = milliseconds_of(timeout);
    options.max_response_bytes = max_bytes;
    // The transport hands its TLS context over as an untyped pointer, hence the cast back to
    // OpenSSL's type.
    options.tls_setup = [](void* context) { return app::add_public_trust(static_cast<SSL_CTX*>(context)); };
    return options;
}

// Tests only the first four bytes, so it tells a PDF from an HTML or JSON answer but not a whole
// PDF from a damaged one. A body shorter than four bytes gives false.
bool starts_with_pdf(const std::string& body)
{
    return body.rfind("%PDF", 0) == 0;
}

// The host of an https address (lower case), empty when the address is not https or names a user.
std::string https_host(const std::string& url)
{
    // The scheme is compared without regard to case, and substr from position 0 is valid for an
    // address shorter than the scheme.
    const std::string scheme = "https://";
    if (common::ascii_lower(url.substr(0, scheme.size())) != scheme)
        return {};
    const std::string rest = url.substr(scheme.size());
    const std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    // With a user part, a backslash or a space in it, the host read here could differ from the one
    // the transport connects to, so such an address counts as having no host.
    if (authority.empty() || authority.find_first_of("@\\ ") != std::string::npos)
        return {};
    std::string host = authority;
    // Bracketed IPv6 literals give no host, so the first colon found below can only begin a port.
    if (host.front() == '[')
        return {};
    if (const auto colon = host.find(':'); colon != std::string::npos)
        host = host.substr(0, colon);
    return common::ascii_lower(host);
}

// Loopback, the private IPv4 ranges and link-local addresses, IPv6 unique-local and link-local.
bool local_network_address(const std::string& host)
{
    // The name is compared exactly, so the caller must pass the host in lower case and without
    // brackets or port.
    if (host == "localhost" || http::is_loopback_address(host))
        return true;
    in_addr v4{};
    // inet_pton returns 1 only for a complete numeric address and never asks a name server. A host
    // name therefore fails here and in the IPv6 test.
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        // The shifts below need the first octet in the highest byte, so the address is brought
        // into host byte order.
        const std::uint32_t address = ntohl(v4.s_addr);
        const auto in = [address](std::uint32_t a, std::uint32_t b, int bits) {
            return (address >> (32 - bits)) == (((a << 24) | (b << 16)) >> (32 - bits));
        };
        return in(10, 0, 8) || in(172, 16, 12) || in(192, 168, 16) || in(169, 254, 16);
    }
    in6_addr v6{};
    // The first mask ignores the lowest bit and so takes first bytes fc and fd (fc00::/7). The
    // second wants fe followed by a byte from 80 to bf (fe80::/10).
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return (v6.s6_addr[0] & 0xfe) == 0xfc || (v6.s6_addr[0] == 0xfe && (v6.s6_addr[1] & 0xc0) == 0x80);
    // Names other than localhost end here, even if they would resolve to a private address:
    // without a lookup the answer depends on the text alone.
    return false;
}

} // namespace

bool credential_transport_allowed(const std::string& url)
{
    // An https address passes wherever it points, as long as a host can be read from it. What
    // follows is for plain http, which passes only towards the local network.
    if (!https_host(url).empty())
        return true;
    const std::string scheme = "http://";
    if (common::ascii_lower(url.substr(0, scheme.size())) != scheme)
        return false;
    const std::string rest = url.substr(scheme.size());
    const std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find_first_of("@\\ ") != std::string::npos)
        return false;
    std::string host;
    // An IPv6 literal has colons of its own, so the brackets mark its end and not the first colon:
    // "[fd00::1]:8000" gives "fd00::1". Without the closing bracket the address is refused.
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos)
            return false;
        host = authority.substr(1, close - 1);
    } else {
        // With no colon, find gives npos and substr keeps the whole authority, so a missing port
        // needs no case of its own.
        host = authority.substr(0, authority.find(':'));
    }
    return local_network_address(common::ascii_lower(host));
}

namespace
{

// Brings a sync cursor of uncertain type to a whole number. Whole numbers pass unchanged, a finite
// fraction loses its decimals (3.9 gives 3), and null, booleans, lists and objects give 0.
Json whole_or_zero(const Json& value)
{
    if (value.is_number_integer() || value.is_number_unsigned())
        return value;
    if (value.is_number_float() && std::isfinite(value.get<double>()))
        return static_cast<long long>(value.get<double>());
    if (value.is_string()) {
        const std::string text = common::trim(value.get<std::string>());
        try {
            std::size_t used = 0;
            const long long number = std::stoll(text, &used);
            // stoll stops at the first character it can't use, so the count must cover the whole
            // text: "42" gives 42, but "42a" uses two of three characters and ends as 0. Empty
            // text and numbers out of range throw, and end as 0 too.
            if (used == text.size())
                return number;
        } catch (const std::exception&) {
        }
    }
    return 0;
}

} // namespace

std::vector<std::string> default_course_map_hosts()
{
    // Hosts are compared whole, with no rule for subdomains, so the www form of a name needs its
    // own entry.
    return {"dijugratas.hu", "www.dijugratas.hu", "utanpotlas.hu", "www.utanpotlas.hu"};
}

// A zero, negative or NaN time-out becomes 2 seconds, because NaN also fails the comparison with
// 0.
PublicWebClient::PublicWebClient(const std::string& base_url, std::string token, double timeout,
                                 Sleeper& sleeper, std::vector<std::string> course_map_hosts)
    : m_token(std::move(token)), m_timeout(timeout > 0 ? timeout : 2.0), m_sleeper(sleeper)
{
    m_base_url = common::trim(base_url);
    // Request paths begin with a slash, so trailing ones are removed here to avoid a double slash
    // after joining.
    while (!m_base_url.empty() && m_base_url.back() == '/')
        m_base_url.pop_back();
    // Stored in the form https_host returns, lower case, because the later search compares
    // exactly.
    for (auto& host : course_map_hosts)
        m_course_map_hosts.push_back(common::ascii_lower(common::trim(host)));
}

PublicWebClient::~PublicWebClient() = default;

void PublicWebClient::refuse_unsafe_credential_transport() const
{
    // Without a token there is no credential to protect, so plain http to any host is let through.
    // The test runs at request time: a client with a refused address can be built, and its first
    // call fails.
    if (!m_token.empty() && !credential_transport_allowed(m_base_url))
        throw PublicWebError(CREDENTIAL_TRANSPORT + m_base_url);
}

http::ClientRequest PublicWebClient::make_request(const std::string& method, const std::string& url,
                                                  double timeout) const
{
    http::ClientRequest request;
    request.method = method;
    request.url = url;
    request.total_timeout = milliseconds_of(timeout);
    // Error statuses must come back as ordinary responses: the callers read "detail" from the
    // body, and json_call_text chooses by status whether to repeat.
    request.throw_on_error_status = false;
    return request;
}

// The body is borrowed only for the call, as it is turned into text before sending. A null pointer
// means no body, which differs from a pointer to a JSON null: that one is sent as the text null.
Json PublicWebClient::json_call(const std::string& method, const std::string& path, const Json* body)
{
    return json_call_text(method, path, body ? std::optional(common::dumps(*body)) : std::nullopt);
}

// Takes a body that is already serialised and sends it unchecked. path must begin with a slash, as
// it is joined directly to the base address.
Json PublicWebClient::json_call_text(const std::string& method, const std::string& path,
                                     std::optional<std::string> body_text)
{
    // Comes first, so a refused address fails before a request holding the token exists.
    refuse_unsafe_credential_transport();
    auto request = make_request(method, m_base_url + path, m_timeout);
    request.headers.set("Accept", "application/json");
    request.headers.set("Content-Type", "application/json; charset=utf-8");
    http::set_sync_credentials(request.headers, m_token);
    if (body_text)
        request.body = std::move(*body_text);
    http::HttpClient transport(client_options(m_timeout, MAX_ANSWER_BYTES));
    // Only GET is repeated. A gateway error does not tell whether the web already carried out a
    // POST, PUT, PATCH or DELETE, and a second send could apply it twice.
    const int attempts = method == "GET" ? GET_ATTEMPTS : 1;
    // Has no end condition because every pass returns, throws or continues, and continuing
    // requires attempt to be below attempts.
    for (int attempt = 1;; ++attempt) {
        http::ClientResponse response;
        {
            // Taken anew for each attempt. The wait for the lock comes on top of the request's own
            // limit, so a bounded GET at 2 s can last about 3 × (2 + 2) + 0.75 = 12.75 s.
            const RequestLock lock(m_bounded_lock_wait, milliseconds_of(m_timeout));
            try {
                response = transport.send(request);
            } catch (const http::HttpError& error) {
                // Connection failures and time-outs are final: the request may have reached the web.
                throw PublicWebError(error.what());
            }
            if (response.status < 400) {
                // Parsing is part of success: a status below 400 with an unreadable body is an
                // error that carries this status, and it is not tried again.
                if (auto document = common::parse_json(response.body))
                    return std::move(*document);
                throw PublicWebError(NOT_JSON, response.status);
            }
        }
        const bool retryable = response.status == 502 || response.status == 503 || response.status == 504;
        // A GET sleeps 0.25 s after the first failure and 0.5 s after the second; the third falls
        // through to the throw. Other methods have attempts equal to 1 and never get in here.
        if (retryable && attempt < attempts) {
            // The wait happens outside the lock, so other requests of the process go on meanwhile.
            m_sleeper.sleep(RETRY_STEP * attempt);
            continue;
        }
        throw PublicWebError(detail_text(response), response.status);
    }
}

Json PublicWebClient::request_json(const std::string& method, const std::string& path, const Json& body)
{
    // A JSON null stands for "no body" here, so the literal null can't be sent through this
    // method.
    return json_call(method, path, body.is_null() ? nullptr : &body);
}

Json PublicWebClient::health()
{
    // Takes the ordinary route, so the credential rule and the repeats apply to this probe as
    // well.
    return json_call("GET", "/api/health", nullptr);
}

Json PublicWebClient::publish_event_live(const std::string& event_id, const Json& payload)
{
    return json_call("PUT", "/api/admin/sync/events/" + enc(event_id) + "/live", &payload);
}

// Goes to the same address as publish_event_live, but for a caller that already holds the
// serialised text. Nothing here checks that it is valid JSON.
Json PublicWebClient::publish_event_live_text(const std::string& event_id, std::string body_text)
{
    return json_call_text("PUT", "/api/admin/sync/events/" + enc(event_id) + "/live", std::move(body_text));
}

Json PublicWebClient::publish_server_rendezvous(const std::string& server_name,
                                                const std::vector<std::string>& lan_urls,
                                                const std::string& app_version,
                                                const std::string& display_name)
{
    // The server's name serves as its id as well, so a changed name is sent as a changed id;
    // display_name travels separately.
    const Json body{{"server_id", server_name},
                    {"server_name", server_name},
                    {"display_name", display_name},
                    {"lan_urls", lan_urls},
                    {"app_version", app_version}};
    return json_call("PUT", "/api/admin/sync/server-rendezvous", &body);
}

Json PublicWebClient::server_rendezvous()
{
    return json_call("GET", "/api/admin/servers", nullptr);
}

Json PublicWebClient::event_online_payments(const std::string& event_id)
{
    return json_call("GET", "/api/admin/events/" + enc(event_id) + "/online-payments", nullptr);
}

Json PublicWebClient::set_event_online_payments(const std::string& event_id, bool enabled)
{
    const Json body{{"enabled", enabled}};
    return json_call("PUT", "/api/admin/events/" + enc(event_id) + "/online-payments", &body);
}

Json PublicWebClient::pending_change_requests(const std::string& event_id)
{
    return json_call("GET", "/api/admin/change-requests?status=pending&event_id=" + enc(event_id), nullptr);
}

Json PublicWebClient::local_first_replica(const std::string& source_id, const std::string& event_id,
                                          bool include_content)
{
    std::string path = "/api/admin/local-first/replica/" + enc(source_id) + "/events/" + enc(event_id);
    // The parameter is left out when content is not wanted, rather than sent as false.
    if (include_content)
        path += "?include_content=true";
    return json_call("GET", path, nullptr);
}

Json PublicWebClient::queue_local_first_command(const std::string& source_id, const std::string& event_id,
                                                const std::string& kind, const Json& payload,
                                                const std::string& request_id)
{
    // A payload that is not an object is replaced by an empty one without an error. request_id is
    // passed on as given; none is made up here.
    const Json body{{"request_id", request_id},
                    {"source_id", source_id},
                    {"event_id", event_id},
                    {"kind", kind},
                    {"payload", payload.is_object() ? payload : Json::object()}};
    return json_call("POST", "/api/admin/local-first/commands", &body);
}

Json PublicWebClient::local_first_command_status(const std::string& command_id)
{
    return json_call("GET", "/api/admin/local-first/commands/" + enc(command_id), nullptr);
}

Json PublicWebClient::users()
{
    return json_call("GET", "/api/admin/users", nullptr);
}

Json PublicWebClient::user_workspace(long long account_id)
{
    return json_call("GET", "/api/admin/users/" + std::to_string(account_id) + "/workspace", nullptr);
}

Json PublicWebClient::update_user(long long account_id, const std::string& role, const std::string& status)
{
    // Both fields are sent every time, so a caller changing one must also pass the value the other
    // should have.
    const Json body{{"role", role}, {"status", status}};
    return json_call("PATCH", "/api/admin/users/" + std::to_string(account_id), &body);
}

Json PublicWebClient::add_user_rider_link(long long account_id, const std::string& rider_name,
                                          const std::string& license_no)
{
    const Json body{{"rider_name", rider_name}, {"license_no", license_no}};
    return json_call("POST", "/api/admin/users/" + std::to_string(account_id) + "/links", &body);
}

Json PublicWebClient::delete_user_rider_link(long long account_id, long long link_id)
{
    // Sent once only; after a gateway error the caller can't tell from the exception whether the
    // link is gone.
    return json_call("DELETE",
                     "/api/admin/users/" + std::to_string(account_id) + "/links/" + std::to_string(link_id),
                     nullptr);
}

Json PublicWebClient::decide_user_claim(long long account_id, long long claim_id, const std::string& status)
{
    const Json body{{"status", status}};
    return json_call("PATCH",
                     "/api/admin/users/" + std::to_string(account_id) + "/claims/" + std::to_string(claim_id),
                     &body);
}

Json PublicWebClient::send_user_message(long long account_id, const std::string& message)
{
    const Json body{{"message", message}};
    return json_call("POST", "/api/admin/users/" + std::to_string(account_id) + "/messages", &body);
}

Json PublicWebClient::publish_invoices(const std::string& event_id, const Json& invoices,
                                       const Json& startlists, const std::optional<Json>& extra_catalog,
                                       std::optional<bool> web_compensation_enabled,
                                       std::optional<bool> operator_extras_enabled,
                                       const std::string& server_id)
{
    // Anything but an array becomes an empty array. Passing null therefore sends an empty list and
    // does not leave the key out.
    Json body{{"server_id", server_id},
              {"invoices", invoices.is_array() ? invoices : Json::array()},
              {"startlists", startlists.is_array() ? startlists : Json::array()}};
    // Without a catalogue the key stays out, so the web keeps the one it has.
    if (extra_catalog)
        body["extra_catalog"] = *extra_catalog;
    // Three states: no value leaves the key out, while true and false are both sent. An explicit
    // false must not be confused with "not given", so the test is on the optional and not on its
    // content.
    if (web_compensation_enabled)
        body["web_compensation_enabled"] = *web_compensation_enabled;
    if (operator_extras_enabled)
        body["operator_extras_enabled"] = *operator_extras_enabled;
    return json_call("PUT", "/api/admin/events/" + enc(event_id) + "/invoices", &body);
}

Json PublicWebClient::factory_reset_payments(const std::string& event_id)
{
    // Made explicitly as an object, because a default-constructed Json is null and would be sent
    // as null instead of {}.
    const Json body = Json::object();
    return json_call("POST", "/api/admin/events/" + enc(event_id) + "/factory-reset-payments", &body);
}

Json PublicWebClient::test_nav_connection(const Json& payload)
{
    return json_call("POST", "/api/admin/sync/nav-test", &payload);
}

Json PublicWebClient::send_rider_email(const Json& payload)
{
    return json_call("POST", "/api/admin/rider-emails/send", &payload);
}

Json PublicWebClient::publish_billing_settings(const Json& settings)
{
    const Json body{{"settings", settings}};
    return json_call("PUT", "/api/admin/sync/billing-settings", &body);
}

Json PublicWebClient::sync_finance(const std::string& event_id, const std::string& client_id,
                                   const Json& cursor, const Json& operations)
{
    const std::string client = common::trim(client_id);
    // A blank client id is sent as "desktop". The cursor is made whole, so " 17 " goes out as 17
    // and null as 0, and operations that are not an array go out as an empty list.
    const Json body{{"client_id", client.empty() ? std::string("desktop") : client},
                    {"cursor", whole_or_zero(cursor)},
                    {"operations", operations.is_array() ? operations : Json::array()}};
    return json_call("POST", "/api/admin/sync/events/" + enc(event_id) + "/finance", &body);
}

Json PublicWebClient::pending_extra_operations(const std::string& event_id)
{
    return json_call("GET", "/api/admin/events/" + enc(event_id) + "/extra-operations", nullptr);
}

Json PublicWebClient::acknowledge_extra_operations(const std::string& event_id,
                                                   const std::vector<std::string>& operation_ids)
{
    const Json body{{"operation_ids", operation_ids}};
    return json_call("POST", "/api/admin/events/" + enc(event_id) + "/extra-operations/ack", &body);
}

Json PublicWebClient::publish_startlists(const std::string& event_id, const Json& startlists)
{
    // The array itself is the whole body, with no object around it. Keep the form with the equals
    // sign: nlohmann's brace initialisation can wrap a value in a further array.
    const Json body = startlists.is_array() ? startlists : Json::array();
    return json_call("PUT", "/api/admin/events/" + enc(event_id) + "/startlists", &body);
}

Json PublicWebClient::event_competitions(const std::string& event_id)
{
    // This path lies outside the admin part, yet json_call_text handles the credentials as for the
    // others, so the transport rule holds here too.
    return json_call("GET", "/api/events/" + enc(event_id) + "/competitions", nullptr);
}

Json PublicWebClient::competition_course_map(long long competition_id)
{
    return json_call("GET", "/api/competitions/" + std::to_string(competition_id) + "/course-map", nullptr);
}

Json PublicWebClient::competition_results(long long competition_id)
{
    return json_call("GET", "/api/competitions/" + std::to_string(competition_id) + "/results", nullptr);
}

Json PublicWebClient::publish_rider_demographics(const std::string& event_id, const Json& riders)
{
    const Json body = riders.is_array() ? riders : Json::array();
    return json_call("PUT", "/api/admin/events/" + enc(event_id) + "/rider-demographics", &body);
}

Json PublicWebClient::publish_crash_report(const Json& report)
{
    return json_call("POST", "/api/admin/sync/crash-reports", &report);
}

Json PublicWebClient::developer_messages()
{
    return json_call("GET", "/api/support/messages", nullptr);
}

Json PublicWebClient::send_developer_message(const std::string& message)
{
    const Json body{{"message", message}};
    return json_call("POST", "/api/support/messages", &body);
}

Json PublicWebClient::championships()
{
    return json_call("GET", "/api/admin/sync/championships", nullptr);
}

Json PublicWebClient::championship(const std::string& championship_id)
{
    return json_call("GET", "/api/admin/sync/championships/" + enc(championship_id), nullptr);
}

Json PublicWebClient::set_championship_activation(const std::string& championship_id, bool enabled)
{
    const Json body{{"enabled", enabled}};
    return json_call("PATCH", "/api/admin/sync/championships/" + enc(championship_id) + "/activation", &body);
}

Json PublicWebClient::championship_tie_breaks(const std::string& championship_id)
{
    return json_call("GET", "/api/admin/sync/championships/" + enc(championship_id) + "/tie-breaks", nullptr);
}

Json PublicWebClient::create_championship_tie_break(const std::string& championship_id, const Json& payload)
{
    return json_call("POST", "/api/admin/sync/championships/" + enc(championship_id) + "/tie-breaks",
                     &payload);
}

Json PublicWebClient::update_championship_tie_break(const std::string& championship_id, long long session_id,
                                                    const Json& payload)
{
    return json_call("PUT",
                     "/api/admin/sync/championships/" + enc(championship_id) + "/tie-breaks/" +
                         std::to_string(session_id),
                     &payload);
}

// The path is joined straight to the base address, so its leading slash is what ends the host:
// text such as ".other" or "@other" would otherwise change where the request goes. There is one
// attempt, with no repeat on gateway errors.
std::string PublicWebClient::download_document(const std::string& path)
{
    // The credential goes with it, so only a path of the web's own site is fetched.
    if (path.empty() || path.front() != '/' || path.rfind("//", 0) == 0 ||
        path.find('\\') != std::string::npos)
        throw PublicWebError(DOCUMENT_PATH_REFUSED);
    refuse_unsafe_credential_transport();
    // A client at 2 s gets 15 s here, one at 40 s keeps 40 s. The same value limits the bounded
    // wait for the lock.
    const double timeout = std::max(DOCUMENT_MIN_TIMEOUT, m_timeout);
    auto request = make_request("GET", m_base_url + path, timeout);
    request.headers.set("Accept", "application/pdf");
    http::set_sync_credentials(request.headers, m_token);
    http::HttpClient transport(client_options(timeout, MAX_ANSWER_BYTES));
    http::ClientResponse response;
    {
        const RequestLock lock(m_bounded_lock_wait, milliseconds_of(timeout));
        try {
            response = transport.send(request);
        } catch (const http::HttpError& error) {
            throw PublicWebError(error.what());
        }
    }
    if (response.status >= 400)
        throw PublicWebError(detail_text(response), response.status);
    // A page sent with a success status, such as an HTML notice, is caught here. The Content-Type
    // is not consulted, unlike for course maps.
    if (!starts_with_pdf(response.body))
        throw PublicWebError(DOCUMENT_NOT_PDF, response.status);
    // The move is written out because a member of a local object is not moved automatically on
    // return; without it the whole document would be copied.
    return std::move(response.body);
}

std::string PublicWebClient::download_official_course_map(const std::string& url, std::uint64_t max_bytes)
{
    const std::string address = common::trim(url);
    const std::string host = https_host(address);
    // The whole host must equal a listed one, so a subdomain or a name that merely ends like one
    // is refused. An empty host covers addresses that are not https.
    if (host.empty() ||
        std::find(m_course_map_hosts.begin(), m_course_map_hosts.end(), host) == m_course_map_hosts.end())
        throw PublicWebError(COURSE_MAP_NOT_OFFICIAL);
    const double timeout = std::max(COURSE_MAP_MIN_TIMEOUT, m_timeout);
    // The request goes to the federation portal: no sync credentials.
    auto request = make_request("GET", address, timeout);
    request.headers.set("Accept", "application/pdf");
    request.headers.set("User-Agent", COURSE_MAP_AGENT);
    // One byte more than allowed is let in, so the size test below can tell a body at the limit
    // from one above it: with max_bytes 1000 the transport's limit is 1001.
    auto options = client_options(timeout, max_bytes + 1);
    options.user_agent = COURSE_MAP_AGENT;
    http::HttpClient transport(options);
    http::ClientResponse response;
    {
        const RequestLock lock(m_bounded_lock_wait, milliseconds_of(timeout));
        try {
            response = transport.send(request);
        } catch (const http::HttpError& error) {
            // The transport gives up on far larger bodies by itself; this turns its error into the
            // same text as the size test below.
            if (error.too_large())
                throw PublicWebError(COURSE_MAP_TOO_LARGE);
            throw PublicWebError(error.what());
        }
    }
    if (response.status >= 400)
        throw PublicWebError(detail_text(response), response.status);
    if (response.body.size() > max_bytes)
        throw PublicWebError(COURSE_MAP_TOO_LARGE, response.status);
    // Both signs are required: a type containing "pdf" in any letter case, and the PDF signature
    // at the start of the body. Searching within the header also accepts a type followed by
    // parameters.
    if (common::ascii_lower(response.headers.value("Content-Type")).find("pdf") == std::string::npos ||
        !starts_with_pdf(response.body))
        throw PublicWebError(COURSE_MAP_NOT_PDF, response.status);
    return std::move(response.body);
}

} // namespace vyx::net::client
