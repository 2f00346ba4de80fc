#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/headers.h"

namespace vyx::http
{

// Every failure of the client: a transport failure has status 0 and the transport's message, an
// answer with status 400 or above carries its status and body.
class HttpError : public std::runtime_error
{
public:
    HttpError(int status, std::string message, std::string body = {}, Headers headers = {})
        : std::runtime_error(std::move(message)), m_status(status), m_body(std::move(body)),
          m_headers(std::move(headers))
    {}

    int status() const { return m_status; }
    const std::string& body() const { return m_body; }
    const Headers& headers() const { return m_headers; }
    bool is_transport() const { return m_status == 0; }
    bool timed_out() const { return m_timed_out; }
    void set_timed_out(bool value) { m_timed_out = value; }
    // The answer passed the client's max_response_bytes and was cut off.
    bool too_large() const { return m_too_large; }
    void set_too_large(bool value) { m_too_large = value; }
    // The transport's own words of a transport failure (libcurl's, in English), for callers that tell
    // failure kinds apart by them; never shown to the operator.
    const std::string& technical() const { return m_technical; }
    void set_technical(std::string value) { m_technical = std::move(value); }

private:
    int m_status;
    std::string m_body;
    Headers m_headers;
    bool m_timed_out = false;
    bool m_too_large = false;
    std::string m_technical;
};

// Idle request handles kept with the connections they hold open, so that repeated requests to one host
// skip the TCP and TLS handshakes. A request takes a handle of its own and gives it back when it ends,
// so a connection is never used by two threads at once. A kept TLS connection is not set up again:
// clients that share a pool must share their trust settings.
class ConnectionPool
{
public:
    // At most max_idle handles are kept; a connection idle for longer than max_idle_age is not reused
    // (shorter than a server's own idle time, so the client gives up a connection before the server
    // closes it).
    explicit ConnectionPool(std::size_t max_idle = 8,
                            std::chrono::seconds max_idle_age = std::chrono::seconds(30));
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // Handles waiting for their next request.
    std::size_t idle() const;

    class Impl;
    Impl& impl() const { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

struct ClientOptions
{
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
    std::chrono::milliseconds total_timeout{std::chrono::seconds(60)};
    // Trusted roots (PEM bundle). Empty or missing: the system's default roots. Verification is always on.
    std::filesystem::path ca_file;
    // Called with each connection's OpenSSL SSL_CTX before the handshake (to add trusted roots; with
    // no ca_file it must bring every root); returning false aborts the request.
    std::function<bool(void* ssl_context)> tls_setup;
    // Keeps cookies between the requests of this client (in memory).
    bool cookie_jar = false;
    // Keeps connections open between the requests of this client, so that repeated requests to one
    // host skip the TCP and TLS handshakes (and the loading of the trusted roots that comes with each).
    bool keep_connections = false;
    // Keeps connections in this pool, shared with the other clients made with it (keep_connections
    // without a pool: a pool of this client's own).
    std::shared_ptr<ConnectionPool> connections;
    std::string user_agent = "vyx-kavro-manager";
    // Cap of a body read into memory.
    std::uint64_t max_response_bytes = 256ULL * 1024 * 1024;
};

struct MultipartField
{
    std::string name;
    std::string value;          // content when file is empty
    std::filesystem::path file; // streamed from disk when set
    std::string filename;       // sent as the part's file name when set (or the file's name)
    std::string content_type;
};

struct ClientRequest
{
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    // When set, the body is this file, read piece by piece as it goes out (body is ignored), so a large
    // upload is never whole in memory; the file's size is sent as the Content-Length.
    std::filesystem::path body_file;
    // When not empty the body is multipart/form-data of these fields (body is ignored).
    std::vector<MultipartField> multipart;
    std::optional<std::chrono::milliseconds> total_timeout;
    // When set, the transfer fails once it moves fewer than low_speed_bytes a second for low_speed_time:
    // a large body over a slow link is judged by its progress, not by one total.
    long low_speed_bytes = 0;
    std::chrono::seconds low_speed_time{0};
    // Extra attempts after a transport failure or a 502/503/504 answer; none unless asked for.
    int retries = 0;
    std::chrono::milliseconds retry_delay{500};
    // false: answers of 400 and above are returned instead of thrown.
    bool throw_on_error_status = true;
    // Follows redirects (at most 10) and answers the last one.
    bool follow_redirects = false;
};

// The slowest transfer a sized body is given time for: 1 MiB a second.
inline constexpr std::uint64_t SLOWEST_TRANSFER_BYTES_PER_SECOND = 1024 * 1024;

// The total time-out of a request that sends bytes: base, plus the time the bytes take at
// bytes_per_second, so a large body is not cut off by the time-out meant for small requests.
std::chrono::milliseconds
transfer_timeout(std::chrono::milliseconds base, std::uint64_t bytes,
                 std::uint64_t bytes_per_second = SLOWEST_TRANSFER_BYTES_PER_SECOND);

struct ClientResponse
{
    int status = 0;
    // The status line's reason phrase as sent (empty over HTTP/2 or when the server sent none).
    std::string reason;
    Headers headers;
    std::string body;
    // Parses the body as JSON; throws HttpError (with status and body) when it is no JSON.
    nlohmann::json json() const;
};

// Blocking HTTP(S) client on libcurl: one call per request with explicit connect and total time-outs.
// Safe to use from several threads at once (cookies are shared under locks; a kept connection serves one
// request at a time).
class HttpClient
{
public:
    explicit HttpClient(ClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    ClientResponse send(const ClientRequest& request);
    ClientResponse get(const std::string& url, const Headers& headers = {});
    ClientResponse post_json(const std::string& url, const nlohmann::json& body, const Headers& headers = {});

    // Streams the answer body to target (through a temporary file beside it, moved over it at the end);
    // more than max_bytes aborts the transfer and throws HttpError. Returns the answer without body.
    ClientResponse download(const ClientRequest& request, const std::filesystem::path& target,
                            std::uint64_t max_bytes);

    // Hands the answer body to sink piece by piece as it arrives, with the answer's headers; sink returning
    // false or more than max_bytes aborts the transfer and throws HttpError. Returns the answer without body.
    ClientResponse stream(const ClientRequest& request,
                          const std::function<bool(std::string_view chunk, const Headers& headers)>& sink,
                          std::uint64_t max_bytes);

    const ClientOptions& options() const { return m_options; }

    // The in-memory cookie store of a client made with cookie_jar: import adds cookies given as
    // Netscape cookie-file lines (comments and blank lines skipped), export gives every cookie held,
    // session cookies included, as such lines.
    void import_cookies(const std::vector<std::string>& netscape_lines);
    std::vector<std::string> export_cookies();

    class Impl;

private:
    ClientOptions m_options;
    std::unique_ptr<Impl> m_impl;
};

} // namespace vyx::http
