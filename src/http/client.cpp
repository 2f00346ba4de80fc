#include "http/client.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>

#include "common/crypto.h"
#include "common/json.h"
#include "http/transport_failure.h"

namespace vyx::http
{

namespace
{

void global_init()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer
{
    std::string body;
    std::string reason;
    Headers headers;
    std::FILE* file = nullptr;
    std::uint64_t received = 0;
    std::uint64_t cap = 0;
    bool over_cap = false;
    bool write_failed = false;
    // Receives the body piece by piece instead of body or file; false aborts the transfer.
    const std::function<bool(std::string_view, const Headers&)>* sink = nullptr;
    int status = 0; // of the latest status line, so an error answer's body never reaches the sink
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const auto n = size * count;
    transfer.received += n;
    if (transfer.received > transfer.cap) {
        transfer.over_cap = true;
        return 0; // aborts the transfer
    }
    if (transfer.sink && transfer.status < 400) {
        if (!(*transfer.sink)(std::string_view(data, n), transfer.headers)) {
            transfer.write_failed = true;
            return 0;
        }
    } else if (transfer.file) {
        if (std::fwrite(data, 1, n, transfer.file) != n) {
            transfer.write_failed = true;
            return 0;
        }
    } else {
        transfer.body.append(data, n);
    }
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const auto n = size * count;
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line (after a redirect or 100 Continue) starts a new header block.
        transfer.headers = Headers();
        transfer.reason.clear();
        if (line.size() > 12)
            transfer.status = std::atoi(std::string(line.substr(line.find(' ') + 1, 3)).c_str());
        // "HTTP/1.1 500 Internal Server Error": the reason is what follows the code.
        const auto code_start = line.find(' ');
        if (code_start != std::string_view::npos) {
            const auto reason_start = line.find(' ', code_start + 1);
            if (reason_start != std::string_view::npos) {
                auto reason = line.substr(reason_start + 1);
                while (!reason.empty() &&
                       (reason.back() == '\r' || reason.back() == '\n' || reason.back() == ' '))
                    reason.remove_suffix(1);
                transfer.reason = std::string(reason);
            }
        }
        return n;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
            value.remove_suffix(1);
        transfer.headers.add(line.substr(0, colon), value);
    }
    return n;
}

constexpr const char* SINK_REFUSED = "Az átvitel megszakadt: a fogadó oldal nem vette át az adatot.";

bool retryable_status(int status)
{
    return status == 502 || status == 503 || status == 504;
}

// host[:port] of an address as written, without any user part; the whole text when it has no scheme.
std::string host_of(const std::string& url)
{
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos)
        return url;
    const auto start = scheme_end + 3;
    auto authority = url.substr(start, url.find_first_of("/?#", start) - start);
    if (const auto at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    return authority;
}

TransportFailure failure_of(CURLcode code, long os_error, const Transfer& transfer)
{
    if (transfer.over_cap)
        return TransportFailure::TooLarge;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return TransportFailure::NameNotFound;
    case CURLE_COULDNT_CONNECT:
        return os_error == ECONNREFUSED ? TransportFailure::ConnectionRefused : TransportFailure::Unreachable;
    case CURLE_OPERATION_TIMEDOUT:
        return TransportFailure::TimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return TransportFailure::CertificateRefused;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
        return TransportFailure::SecureChannel;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WEIRD_SERVER_REPLY:
        return TransportFailure::ConnectionLost;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return TransportFailure::BadAddress;
    default:
        return transfer.write_failed && transfer.file ? TransportFailure::LocalFile : TransportFailure::Other;
    }
}

std::mutex& failure_log_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<TransportFailureLog>& failure_log_slot()
{
    static std::shared_ptr<TransportFailureLog> log;
    return log;
}

void log_transport_failure(const std::string& host, const std::string& technical)
{
    std::shared_ptr<TransportFailureLog> log;
    {
        const std::lock_guard lock(failure_log_mutex());
        log = failure_log_slot();
    }
    try {
        if (log)
            (*log)(host, technical);
    } catch (...) {
        // The log must never turn a failed request into another failure.
    }
}

} // namespace

std::string transport_failure_text(TransportFailure failure, const std::string& host)
{
    switch (failure) {
    case TransportFailure::NameNotFound:
        return "A kiszolgáló neve nem található (" + host +
               "). Ellenőrizd a címet és a hálózati kapcsolatot.";
    case TransportFailure::ConnectionRefused:
        return "A kiszolgáló elutasította a kapcsolatot (" + host +
               "): a szolgáltatás nem fut, vagy más porton figyel.";
    case TransportFailure::Unreachable:
        return "A kiszolgáló nem érhető el (" + host + "). Ellenőrizd a hálózati kapcsolatot.";
    case TransportFailure::TimedOut:
        return "A kiszolgáló nem válaszolt időben (" + host + ").";
    case TransportFailure::CertificateRefused:
        return "A kiszolgáló tanúsítványa nem fogadható el (" + host +
               "), ezért a biztonságos kapcsolat nem jött létre.";
    case TransportFailure::SecureChannel:
        return "A titkosított kapcsolat nem jött létre a kiszolgálóval (" + host + ").";
    case TransportFailure::ConnectionLost:
        return "A kapcsolat megszakadt, mielőtt a kiszolgáló válasza megérkezett (" + host + ").";
    case TransportFailure::TooLarge:
        return "A kiszolgáló válasza nagyobb a megengedettnél (" + host + ").";
    case TransportFailure::BadAddress:
        return "Érvénytelen kiszolgálócím: " + host + ".";
    case TransportFailure::LocalFile:
        return "A helyi fájl nem írható vagy nem olvasható az átvitel közben (" + host + ").";
    case TransportFailure::Other:
        break;
    }
    return "Hálózati hiba a kiszolgálóval (" + host + ").";
}

void set_transport_failure_log(TransportFailureLog log)
{
    const std::lock_guard lock(failure_log_mutex());
    failure_log_slot() = log ? std::make_shared<TransportFailureLog>(std::move(log)) : nullptr;
}

class ConnectionPool::Impl
{
public:
    Impl(std::size_t max_idle, std::chrono::seconds max_idle_age)
        : m_max_idle(max_idle), m_max_idle_age(max_idle_age)
    {
        global_init();
    }
    ~Impl()
    {
        for (CURL* handle : m_idle)
            curl_easy_cleanup(handle);
    }

    // The handle used last, whose connection is the likeliest to be still open; a new one when none waits.
    CURL* take()
    {
        {
            const std::lock_guard lock(m_mutex);
            if (!m_idle.empty()) {
                CURL* handle = m_idle.back();
                m_idle.pop_back();
                return handle;
            }
        }
        return curl_easy_init();
    }

    void give_back(CURL* handle)
    {
        // Nothing of the request stays behind: not the client's share (the client may end before the
        // handle's next use), not its options; the handle's open connections do.
        curl_easy_setopt(handle, CURLOPT_SHARE, nullptr);
        curl_easy_reset(handle);
        {
            const std::lock_guard lock(m_mutex);
            if (m_idle.size() < m_max_idle) {
                m_idle.push_back(handle);
                return;
            }
        }
        curl_easy_cleanup(handle);
    }

    std::size_t idle() const
    {
        const std::lock_guard lock(m_mutex);
        return m_idle.size();
    }

    std::chrono::seconds max_idle_age() const { return m_max_idle_age; }

private:
    const std::size_t m_max_idle;
    const std::chrono::seconds m_max_idle_age;
    mutable std::mutex m_mutex;
    std::vector<CURL*> m_idle;
};

ConnectionPool::ConnectionPool(std::size_t max_idle, std::chrono::seconds max_idle_age)
    : m_impl(std::make_unique<Impl>(max_idle, max_idle_age))
{}

ConnectionPool::~ConnectionPool() = default;

std::size_t ConnectionPool::idle() const
{
    return m_impl->idle();
}

class HttpClient::Impl
{
public:
    explicit Impl(const ClientOptions& options)
        : m_pool(options.connections        ? options.connections
                 : options.keep_connections ? std::make_shared<ConnectionPool>()
                                            : nullptr)
    {
        global_init();
        m_share = curl_share_init();
        curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &Impl::lock);
        curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
        curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        // Connections are kept in the pool's handles, never in the share: libcurl's shared connection
        // cache is not safe between threads.
    }
    ~Impl() { curl_share_cleanup(m_share); }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user)
    {
        static_cast<Impl*>(user)->m_locks[static_cast<std::size_t>(data) % LOCKS].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user)
    {
        static_cast<Impl*>(user)->m_locks[static_cast<std::size_t>(data) % LOCKS].unlock();
    }

    ConnectionPool::Impl* pool() const { return m_pool ? &m_pool->impl() : nullptr; }

    static constexpr std::size_t LOCKS = 16;
    std::shared_ptr<ConnectionPool> m_pool;
    CURLSH* m_share = nullptr;
    std::array<std::mutex, LOCKS> m_locks;
};

nlohmann::json ClientResponse::json() const
{
    auto parsed = common::parse_json(body);
    if (!parsed)
        throw HttpError(status, "answer is no JSON", body, headers);
    return *parsed;
}

HttpClient::HttpClient(ClientOptions options)
    : m_options(std::move(options)), m_impl(std::make_unique<Impl>(m_options))
{}

HttpClient::~HttpClient() = default;

namespace
{

std::size_t read_body_file(char* buffer, std::size_t size, std::size_t count, void* user)
{
    std::FILE* file = static_cast<std::FILE*>(user);
    const std::size_t read = std::fread(buffer, 1, size * count, file);
    return read == 0 && std::ferror(file) ? CURL_READFUNC_ABORT : read;
}

// libcurl rewinds the body when it has to send it again on a new connection.
int seek_body_file(void* user, curl_off_t offset, int origin)
{
    return fseeko(static_cast<std::FILE*>(user), static_cast<off_t>(offset), origin) == 0
               ? CURL_SEEKFUNC_OK
               : CURL_SEEKFUNC_FAIL;
}

CURLcode on_ssl_context(CURL*, void* ssl_context, void* user)
{
    const auto& setup = *static_cast<const std::function<bool(void*)>*>(user);
    return setup(ssl_context) ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

// A request's easy handle: from the pool and back to it with its connections, else its own.
class RequestHandle
{
public:
    explicit RequestHandle(ConnectionPool::Impl* pool)
        : m_pool(pool), m_handle(pool ? pool->take() : curl_easy_init())
    {
        if (!m_handle)
            throw HttpError(0, "curl_easy_init failed");
    }
    ~RequestHandle()
    {
        if (m_pool)
            m_pool->give_back(m_handle);
        else
            curl_easy_cleanup(m_handle);
    }
    RequestHandle(const RequestHandle&) = delete;
    RequestHandle& operator=(const RequestHandle&) = delete;

    CURL* get() const { return m_handle; }

private:
    ConnectionPool::Impl* m_pool;
    CURL* m_handle;
};

ClientResponse perform_once(const ClientOptions& options, CURLSH* share, ConnectionPool::Impl* pool,
                            const ClientRequest& request, Transfer& transfer)
{
    const RequestHandle curl(pool);
    CURL* h = curl.get();
    char error_text[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SHARE, share);
    if (pool)
        curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(pool->max_idle_age().count()));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(request.total_timeout.value_or(options.total_timeout).count()));
    if (request.low_speed_bytes > 0 && request.low_speed_time.count() > 0) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));
    }
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // A bundle that is missing falls back to the system's roots; verification stays on either way.
    std::error_code ca_error;
    if (!options.ca_file.empty() && std::filesystem::is_regular_file(options.ca_file, ca_error))
        curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
    if (options.tls_setup) {
        // The setup brings the roots; without a bundle of its own libcurl loads none.
        if (options.ca_file.empty()) {
            curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
            curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
        }
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &options.tls_setup);
    }
    if (options.cookie_jar)
        curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
    if (request.follow_redirects) {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    }
    curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(nullptr, &curl_slist_free_all);
    bool has_expect = false;
    for (const auto& [name, value] : request.headers.fields()) {
        if (iequals(name, "Expect"))
            has_expect = true;
        const std::string line = name + ": " + value;
        header_list.reset(curl_slist_append(header_list.release(), line.c_str()));
    }
    // No 100-continue round trip unless the caller wants one.
    if (!has_expect)
        header_list.reset(curl_slist_append(header_list.release(), "Expect:"));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

    std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(nullptr, &curl_mime_free);
    std::unique_ptr<std::FILE, decltype(&std::fclose)> body_file(nullptr, &std::fclose);
    if (!request.body_file.empty()) {
        body_file.reset(std::fopen(request.body_file.c_str(), "rb"));
        struct stat info
        {};
        if (!body_file || fstat(fileno(body_file.get()), &info) != 0 || !S_ISREG(info.st_mode))
            throw HttpError(0, "A feltöltendő fájl nem olvasható: " + request.body_file.string());
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, &read_body_file);
        curl_easy_setopt(h, CURLOPT_READDATA, body_file.get());
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &seek_body_file);
        curl_easy_setopt(h, CURLOPT_SEEKDATA, body_file.get());
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(info.st_size));
        if (request.method != "PUT")
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (!request.multipart.empty()) {
        mime.reset(curl_mime_init(h));
        for (const auto& field : request.multipart) {
            curl_mimepart* part = curl_mime_addpart(mime.get());
            curl_mime_name(part, field.name.c_str());
            if (!field.file.empty()) {
                if (curl_mime_filedata(part, field.file.c_str()) != CURLE_OK)
                    throw HttpError(0, "A feltöltendő fájl nem olvasható: " + field.file.string());
                curl_mime_filename(part, field.filename.empty() ? field.file.filename().c_str()
                                                                : field.filename.c_str());
            } else {
                curl_mime_data(part, field.value.data(), field.value.size());
                if (!field.filename.empty())
                    curl_mime_filename(part, field.filename.c_str());
            }
            if (!field.content_type.empty())
                curl_mime_type(part, field.content_type.c_str());
        }
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST,
                         request.method == "POST" ? nullptr : request.method.c_str());
    } else if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        long os_error = 0;
        curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_error);
        const TransportFailure failure = failure_of(code, os_error, transfer);
        const std::string host = host_of(request.url);
        std::string technical = error_text[0] ? error_text : curl_easy_strerror(code);
        if (transfer.over_cap)
            technical = "answer larger than " + std::to_string(transfer.cap) + " bytes";
        technical += " (curl " + std::to_string(static_cast<int>(code)) + ")";
        log_transport_failure(host, technical);
        // A receiver that refused the body ended the transfer here, not the network.
        HttpError error(0, transfer.write_failed && transfer.sink != nullptr
                               ? std::string(SINK_REFUSED)
                               : transport_failure_text(failure, host));
        error.set_timed_out(code == CURLE_OPERATION_TIMEDOUT);
        error.set_too_large(transfer.over_cap);
        error.set_technical(std::move(technical));
        throw error;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    ClientResponse response;
    response.status = static_cast<int>(status);
    response.reason = std::move(transfer.reason);
    response.headers = std::move(transfer.headers);
    response.body = std::move(transfer.body);
    return response;
}

// Runs the attempts; prepare() resets the transfer before each.
template <class Prepare>
ClientResponse perform(const ClientOptions& options, CURLSH* share, ConnectionPool::Impl* pool,
                       const ClientRequest& request, Transfer& transfer, Prepare prepare)
{
    for (int attempt = 0;; ++attempt) {
        const bool last = attempt >= request.retries;
        prepare();
        try {
            auto response = perform_once(options, share, pool, request, transfer);
            if (!last && retryable_status(response.status)) {
                std::this_thread::sleep_for(request.retry_delay);
                continue;
            }
            if (response.status >= 400 && request.throw_on_error_status)
                throw HttpError(response.status, "HTTP " + std::to_string(response.status), response.body,
                                response.headers);
            return response;
        } catch (const HttpError& error) {
            // An oversized answer is final: asking again would only fetch it again.
            if (last || !error.is_transport() || transfer.over_cap)
                throw;
            std::this_thread::sleep_for(request.retry_delay);
        }
    }
}

} // namespace

ClientResponse HttpClient::send(const ClientRequest& request)
{
    Transfer transfer;
    return perform(m_options, m_impl->m_share, m_impl->pool(), request, transfer, [&] {
        transfer = Transfer();
        transfer.cap = m_options.max_response_bytes;
    });
}

std::chrono::milliseconds transfer_timeout(std::chrono::milliseconds base, std::uint64_t bytes,
                                           std::uint64_t bytes_per_second)
{
    if (bytes_per_second == 0)
        return base;
    // Whole milliseconds, rounded up, so a body never gets less than its time.
    const std::uint64_t extra_ms = (bytes * 1000 + bytes_per_second - 1) / bytes_per_second;
    return base + std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(extra_ms));
}

ClientResponse HttpClient::get(const std::string& url, const Headers& headers)
{
    ClientRequest request;
    request.url = url;
    request.headers = headers;
    return send(request);
}

ClientResponse HttpClient::post_json(const std::string& url, const nlohmann::json& body,
                                     const Headers& headers)
{
    ClientRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = headers;
    if (!request.headers.contains("Content-Type"))
        request.headers.set("Content-Type", "application/json");
    request.body = common::dumps(body);
    return send(request);
}

namespace
{

// An easy handle attached to the client's shared cookie store, for reading and writing it.
std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> cookie_handle(CURLSH* share)
{
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        throw HttpError(0, "curl_easy_init failed");
    curl_easy_setopt(curl.get(), CURLOPT_SHARE, share);
    curl_easy_setopt(curl.get(), CURLOPT_COOKIEFILE, "");
    return curl;
}

} // namespace

void HttpClient::import_cookies(const std::vector<std::string>& netscape_lines)
{
    auto curl = cookie_handle(m_impl->m_share);
    for (const auto& line : netscape_lines) {
        const bool http_only = line.rfind("#HttpOnly_", 0) == 0;
        if (line.empty() || (line.front() == '#' && !http_only))
            continue;
        curl_easy_setopt(curl.get(), CURLOPT_COOKIELIST, line.c_str());
    }
}

std::vector<std::string> HttpClient::export_cookies()
{
    auto curl = cookie_handle(m_impl->m_share);
    curl_slist* list = nullptr;
    std::vector<std::string> lines;
    if (curl_easy_getinfo(curl.get(), CURLINFO_COOKIELIST, &list) == CURLE_OK) {
        for (curl_slist* item = list; item; item = item->next)
            lines.emplace_back(item->data);
    }
    curl_slist_free_all(list);
    return lines;
}

ClientResponse HttpClient::download(const ClientRequest& request, const std::filesystem::path& target,
                                    std::uint64_t max_bytes)
{
    const auto partial =
        target.parent_path() / (target.filename().string() + "." + common::random_hex(6) + ".part");
    Transfer transfer;
    struct FileCloser
    {
        Transfer& transfer;
        std::filesystem::path path;
        bool keep = false;
        ~FileCloser()
        {
            if (transfer.file)
                std::fclose(transfer.file);
            if (!keep) {
                std::error_code ignored;
                std::filesystem::remove(path, ignored);
            }
        }
    } closer{transfer, partial};
    auto response = perform(m_options, m_impl->m_share, m_impl->pool(), request, transfer, [&] {
        if (transfer.file)
            std::fclose(transfer.file);
        transfer = Transfer();
        transfer.cap = max_bytes;
        transfer.file = std::fopen(partial.c_str(), "wb");
        if (!transfer.file)
            throw HttpError(0, "A letöltött fájl nem írható: " + partial.string());
    });
    const bool flushed = std::fflush(transfer.file) == 0 && ::fsync(fileno(transfer.file)) == 0;
    std::fclose(transfer.file);
    transfer.file = nullptr;
    if (!flushed || transfer.write_failed)
        throw HttpError(0, "A letöltött fájl nem írható: " + partial.string());
    std::filesystem::rename(partial, target);
    closer.keep = true;
    return response;
}

ClientResponse HttpClient::stream(const ClientRequest& request,
                                  const std::function<bool(std::string_view, const Headers&)>& sink,
                                  std::uint64_t max_bytes)
{
    Transfer transfer;
    auto response = perform(m_options, m_impl->m_share, m_impl->pool(), request, transfer, [&] {
        transfer = Transfer();
        transfer.cap = max_bytes;
        transfer.sink = &sink;
    });
    if (transfer.write_failed)
        throw HttpError(0, SINK_REFUSED);
    return response;
}

} // namespace vyx::http
