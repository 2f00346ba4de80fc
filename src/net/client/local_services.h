#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/service_versions.h"
#include "common/errors.h"

namespace vyx::http
{
class HttpClient;
}

namespace vyx::net::client
{

using app::KAVRO_SERVICE_VERSION;
using app::WEB_SERVICE_VERSION;

inline constexpr int DEFAULT_KAVRO_PORT = 8765;
// The local public web's port when VYX_PUBLIC_WEB_PORT does not name one.
inline constexpr int DEFAULT_PUBLIC_WEB_PORT = 8000;
// A service log of at least this size is rotated before the next start.
inline constexpr std::uint64_t SERVICE_LOG_LIMIT = 8'388'608;
inline constexpr const char* KAVRO_LOG_NAME = "kavro-server";
inline constexpr const char* WEB_LOG_NAME = "public-web";
inline constexpr const char* WEB_API_TITLE = "VYX Kavro Manager Web API";

// A start or stop that can't be done safely; the text is for the operator.
class LocalServiceError : public UserError
{
public:
    using UserError::UserError;
};

// What the children receive through their environment only (never a command line, never a log); the
// caller reads them from app::SecretStore. Empty values are not set, so the child inherits the desktop's.
struct LocalServiceSecrets
{
    // Venue server: VYX_VENUE_KEY.
    std::string venue_key;
    // Venue server: VYX_CLOUD_SYNC_TOKEN, the organiser credential its replication sends to the public web.
    std::string cloud_sync_token;
    // Local public web: VYX_ADMIN_TOKEN.
    std::string admin_token;
    // Local public web: VYX_LOCAL_WEB, the server desktop's local-copy switch.
    bool local_web = true;
};

// Which of the current local services answer.
struct LocalServicesState
{
    bool kavro = false;
    bool web = false;
};

// Who listens on a TCP port of this machine. Behind an interface so that the port-based stop can use
// netstat on Windows and /proc here.
class ListenerLookup
{
public:
    virtual ~ListenerLookup() = default;
    // The process listening on the port (any local address); no value when none is found.
    virtual std::optional<int> listener_pid(int port) = 0;
    // The file name (last component) of the process's program; empty when it can't be read.
    virtual std::string program_name(int pid) = 0;
};

// /proc/net/tcp and tcp6 LISTEN sockets mapped to a process through /proc/<pid>/fd.
std::unique_ptr<ListenerLookup> platform_listener_lookup();

// The inodes of the LISTEN sockets on the port in a /proc/net/tcp or tcp6 text.
std::vector<unsigned long> listening_socket_inodes(std::string_view proc_net_tcp, int port);
// The process id of the first "TCP ... :<port> ... LISTENING <pid>" line of "netstat -ano -p tcp".
std::optional<int> netstat_listener_pid(std::string_view netstat_output, int port);

// Renames a log of at least maximum_bytes to "<name>.1" (dropping an older ".1"); true when rotated.
bool rotate_service_log(const std::filesystem::path& path, std::uint64_t maximum_bytes = SERVICE_LOG_LIMIT);

// A number with the Hungarian adjectival suffix the operator texts use ("8765-ös", "8000-es").
std::string hungarian_number_adjective(int number);

// Where and how the children run; every empty field takes the desktop's default.
struct LocalServiceOptions
{
    // The program started in its service modes: empty is this program.
    std::filesystem::path executable;
    // Venue server's working folder: empty is the resource folder.
    std::filesystem::path kavro_working_dir;
    // Public web's working folder: empty is web_mvp in the resource folder.
    std::filesystem::path web_working_dir;
    // Where the ".out.log" and ".err.log" files go: empty is logs in the application data folder.
    std::filesystem::path logs_dir;
    // The venue server's listening address; every machine of the venue reaches it there.
    std::string kavro_host = "0.0.0.0";
    // 0: VYX_PUBLIC_WEB_PORT when it names a port, else 8000; both for starting and probing.
    int web_port = 0;
    // Null: platform_listener_lookup().
    std::shared_ptr<ListenerLookup> listeners;
};

// Starts, recognises and stops the server desktop's venue server and local public web, children of this
// same program. Probes go to 127.0.0.1. Every operation blocks for at most a few seconds and may run on any
// thread; the list of owned children is guarded by one lock. Raises LocalServiceError with the operator's
// text.
class LocalServiceManager
{
public:
    explicit LocalServiceManager(LocalServiceOptions options = {});
    // Terminates the owned children, as the process's exit does.
    ~LocalServiceManager();
    LocalServiceManager(const LocalServiceManager&) = delete;
    LocalServiceManager& operator=(const LocalServiceManager&) = delete;

    // Starts the venue server unless the current one runs, then the public web; does not wait for them.
    bool ensure_local_services(const LocalServiceSecrets& secrets, int kavro_port = DEFAULT_KAVRO_PORT);
    // Stops both when they are this program's; true when both are down or were not this program's.
    bool stop_local_services(int kavro_port = DEFAULT_KAVRO_PORT);
    // True when a process was started, false when the current venue server already ran.
    bool start_local_kavro_service(const LocalServiceSecrets& secrets, int port = DEFAULT_KAVRO_PORT);
    bool stop_local_kavro_service(int port = DEFAULT_KAVRO_PORT);
    // True when a process was started, false when the current public web already ran.
    bool start_local_web_service(const LocalServiceSecrets& secrets);
    bool stop_local_web_service();
    bool local_kavro_running(int port = DEFAULT_KAVRO_PORT);
    bool local_web_running();
    LocalServicesState local_services_state(int kavro_port = DEFAULT_KAVRO_PORT);
    bool local_services_running(int kavro_port = DEFAULT_KAVRO_PORT);
    // Terminates every owned child, closes its logs and empties the list.
    void stop_owned_services();

    int web_port() const { return m_web_port; }
    const std::filesystem::path& executable() const { return m_executable; }
    // Process ids of the owned children still listed (start order).
    std::vector<int> owned_pids();

private:
    struct Child;
    enum class PortStop
    {
        stopped,
        not_stopped,
        foreign, // a listener that is not this program: never stopped, reported with its pid
    };

    bool healthy(const std::string& url);
    std::optional<std::string> get_text(const std::string& url, double timeout_seconds,
                                        std::uint64_t max_bytes = 0);
    bool is_vyx_web_service();
    bool is_vyx_kavro_service(int port);
    PortStop stop_by_port(int port, bool kavro, int* listener = nullptr);
    void start(const std::vector<std::string>& arguments, const std::filesystem::path& cwd,
               const std::string& log_name, const std::vector<std::pair<std::string, std::string>>& env);
    bool stop_owned_service(const std::string& log_name);
    std::string kavro_health_url(int port) const;
    std::string web_url(const std::string& path) const;

    LocalServiceOptions m_options;
    std::filesystem::path m_executable;
    int m_web_port;
    std::shared_ptr<ListenerLookup> m_listeners;
    std::unique_ptr<http::HttpClient> m_http;
    std::mutex m_children_mutex;
    std::vector<std::unique_ptr<Child>> m_children;
};

// The desktop process's manager (this program, the desktop's folders); created on first use, and its
// owned children are terminated when the process ends through the ordinary exit path.
LocalServiceManager& local_service_manager();

// The operations of the desktop process's manager.
bool ensure_local_services(const LocalServiceSecrets& secrets, int kavro_port = DEFAULT_KAVRO_PORT);
bool stop_local_services(int kavro_port = DEFAULT_KAVRO_PORT);
bool start_local_kavro_service(const LocalServiceSecrets& secrets, int port = DEFAULT_KAVRO_PORT);
bool stop_local_kavro_service(int port = DEFAULT_KAVRO_PORT);
bool start_local_web_service(const LocalServiceSecrets& secrets);
bool stop_local_web_service();
bool local_kavro_running(int port = DEFAULT_KAVRO_PORT);
bool local_web_running();
LocalServicesState local_services_state(int kavro_port = DEFAULT_KAVRO_PORT);
bool local_services_running(int kavro_port = DEFAULT_KAVRO_PORT);
void stop_owned_services();

} // namespace vyx::net::client
