/*
 * Starts, recognises and stops the two local background services, the Kavro server and the public
 * web, which are this same executable run with other arguments. HTTP probes tell whether a port is
 * served by the current version, an outdated one or something else, and a listener lookup built on
 * /proc supplies the process behind it. A start first clears an outdated service off the port,
 * then spawns the child and records it in m_children, which m_children_mutex guards. A stop tries
 * the recorded child first and falls back to the process found by its port. The free functions at
 * the end forward to one manager shared by the process.
 */
#include "net/client/local_services.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/paths.h"
#include "common/json.h"
#include "common/text.h"
#include "http/client.h"

extern char** environ;

namespace vyx::net::client
{

namespace
{

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* KAVRO_SERVICE_ID = "vyx-kavro-server";
constexpr const char* WEB_SERVICE_ID = "vyx-kavro-web";
// Enough of the display page to find the marker texts that is_vyx_kavro_service looks for, without
// reading the whole page.
constexpr std::uint64_t DISPLAY_PROBE_BYTES = 65'536;
// This and JSON_TIMEOUT are in seconds; get_text and healthy turn them into whole milliseconds, so
// 0.35 becomes 350 ms.
constexpr double HEALTH_TIMEOUT = 0.35;
constexpr double JSON_TIMEOUT = 0.5;
constexpr auto PORT_STOP_WAIT = 5s;
constexpr auto PORT_STOP_POLL = 100ms;

// Reads until end of file instead of asking for the size first, because files under /proc report a
// size of 0. A file that cannot be opened gives an empty string, which the table parsers treat as
// no lines.
std::string read_whole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs of blanks count as one separator, so no empty field arises and the column indexes hold for
// padded tables. "\r" is a blank too: otherwise the last field of a CRLF line, the PID in netstat
// output, would carry it and parse_int would refuse the field.
std::vector<std::string> split_blanks(std::string_view line)
{
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > start)
            fields.emplace_back(line.substr(start, i - start));
    }
    return fields;
}

// Calls f for each line without its "\n". Text that ends in "\n" gives one more, empty line at the
// end, so the callbacks must cope with lines that have no fields. There is no early exit: a return
// inside f ends only that line.
template <typename F>
void for_each_line(std::string_view text, F&& f)
{
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        f(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
}

// Accepts plain decimal digits only, with no sign or blank. The limit of nine digits keeps the
// largest value, 999999999, inside a 32-bit int, so the loop cannot overflow.
std::optional<int> parse_int(std::string_view text)
{
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Keeps the well-formed UTF-8 sequences of a text and drops every byte that starts none.
std::string drop_undecodable(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // The leading bits of the first byte give the length of the sequence: 0xC5 starts with
        // 110, so "ő" (C5 91) is two bytes long. A continuation byte gives 0 and is dropped.
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x6  ? 2
                                   : (lead >> 4) == 0xE  ? 3
                                   : (lead >> 3) == 0x1E ? 4
                                                         : 0;
        // The bounds check comes before substr so that a character cut off at the end of a partly
        // read page is dropped, not taken as a shorter one.
        if (length != 0 && i + length <= bytes.size() && common::is_valid_utf8(bytes.substr(i, length))) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            ++i;
        }
    }
    return out;
}

// A positive explicit port wins and is taken as it is. Otherwise the environment value counts only
// if it is a whole number from 1 to 65535; "8080x", "0" or "70000" fall through to the default.
int configured_web_port(int explicit_port)
{
    if (explicit_port > 0)
        return explicit_port;
    if (const char* text = std::getenv("VYX_PUBLIC_WEB_PORT")) {
        const auto port = parse_int(common::trim(text));
        if (port && *port > 0 && *port <= 65535)
            return *port;
    }
    return DEFAULT_PUBLIC_WEB_PORT;
}

fs::path own_executable()
{
    std::error_code error;
    auto path = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path("vyx-kavro-manager") : path;
}

// Signal 0 delivers nothing and only checks the target. EPERM still means that the process exists,
// just under a user this one may not signal.
bool process_alive(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Finds the process behind a port in two steps, since the kernel's TCP tables name a socket's
// inode but not its process: first the inodes listening on the port, then the process that holds a
// descriptor to one of them.
class ProcListenerLookup final : public ListenerLookup
{
public:
    // Returns the first process found holding such a socket. An empty result covers both a port
    // nobody listens on and a socket whose holder could not be found, for instance because its fd
    // directory is not readable.
    std::optional<int> listener_pid(int port) override
    {
        std::vector<unsigned long> inodes;
        // A server bound to an IPv6 address, including one that takes IPv4 as well, is listed only
        // in the tcp6 table, so both are read.
        for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            const auto found = listening_socket_inodes(read_whole(table), port);
            inodes.insert(inodes.end(), found.begin(), found.end());
        }
        if (inodes.empty())
            return std::nullopt;
        std::vector<std::string> targets;
        // A descriptor of a socket is a symbolic link whose text is "socket:[inode]", so the
        // targets are built in that form and compared as whole strings.
        for (const auto inode : inodes)
            targets.push_back("socket:[" + std::to_string(inode) + "]");
        std::error_code error;
        for (fs::directory_iterator process("/proc", error), end; !error && process != end;
             process.increment(error)) {
            // Only the numeric entries of /proc are processes; names such as "self" or "net" fail
            // to parse and are skipped.
            const auto pid = parse_int(process->path().filename().string());
            if (!pid)
                continue;
            std::error_code fd_error;
            for (fs::directory_iterator fd(process->path() / "fd", fd_error), fd_end;
                 !fd_error && fd != fd_end; fd.increment(fd_error)) {
                // A descriptor may be closed between the listing and this read. That error has its
                // own variable so that it skips one link and does not end either loop.
                std::error_code link_error;
                const auto link = fs::read_symlink(fd->path(), link_error).string();
                if (link_error)
                    continue;
                for (const auto& target : targets)
                    if (link == target)
                        return *pid;
            }
        }
        return std::nullopt;
    }

    // Gives the file name of the running executable, or an empty string when the link cannot be
    // read. stop_by_port compares it with its own executable's name, so an unreadable process does
    // not match.
    std::string program_name(int pid) override
    {
        std::error_code error;
        auto name = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).filename().string();
        if (error)
            return {};
        // A program replaced on disk (an update) still runs under its old name.
        constexpr std::string_view deleted = " (deleted)";
        if (name.size() > deleted.size() && name.ends_with(deleted))
            name.resize(name.size() - deleted.size());
        return name;
    }
};

http::ClientOptions probe_options()
{
    http::ClientOptions options;
    options.connect_timeout = 500ms;
    options.total_timeout = 1s;
    options.max_response_bytes = 16ULL * 1024 * 1024;
    return options;
}

std::string service_port_text(int port)
{
    return hungarian_number_adjective(port);
}

} // namespace

// Parses the text of /proc/net/tcp or tcp6. Field 1 is the local address, field 3 the state (0A is
// LISTEN) and field 9 the inode; the heading line drops out because its field 3 is not "0A".
// Several sockets can listen on one port at different addresses, hence a list.
std::vector<unsigned long> listening_socket_inodes(std::string_view proc_net_tcp, int port)
{
    std::vector<unsigned long> inodes;
    for_each_line(proc_net_tcp, [&](std::string_view line) {
        const auto fields = split_blanks(line);
        if (fields.size() < 10 || fields[3] != "0A")
            return;
        const auto colon = fields[1].rfind(':');
        if (colon == std::string::npos)
            return;
        char* end = nullptr;
        // The port is the hexadecimal number after the colon: "0100007F:1F90" gives 0x1F90, which
        // is 8080. The end pointer rejects a field with no digits there.
        const auto local_port = std::strtoul(fields[1].c_str() + colon + 1, &end, 16);
        if (end == fields[1].c_str() + colon + 1 || static_cast<int>(local_port) != port)
            return;
        const auto inode = std::strtoul(fields[9].c_str(), &end, 10);
        if (*end == '\0' && inode != 0)
            inodes.push_back(inode);
    });
    return inodes;
}

std::optional<int> netstat_listener_pid(std::string_view netstat_output, int port)
{
    const std::string port_end = ":" + std::to_string(port);
    std::optional<int> result;
    bool found = false;
    for_each_line(netstat_output, [&](std::string_view line) {
        if (found)
            return;
        const auto fields = split_blanks(line);
        if (fields.size() < 5 || common::ascii_lower(fields[0]) != "tcp" || !fields[1].ends_with(port_end) ||
            common::ascii_lower(fields[3]) != "listening")
            return;
        found = true;
        result = parse_int(fields[4]);
    });
    return result;
}

std::unique_ptr<ListenerLookup> platform_listener_lookup()
{
    return std::make_unique<ProcListenerLookup>();
}

// Keeps one older generation: a log of at least maximum_bytes becomes "<name>.1" and replaces the
// one before. Returns true only when the file was moved; a missing log or a failed removal leaves
// things as they are. start() calls it before opening the logs, since a descriptor already open
// would follow the renamed file.
bool rotate_service_log(const fs::path& path, std::uint64_t maximum_bytes)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error || size < maximum_bytes)
        return false;
    fs::path previous = path;
    previous += ".1";
    fs::remove(previous, error);
    if (error)
        return false;
    fs::rename(path, previous, error);
    return !error;
}

std::string hungarian_number_adjective(int number)
{
    // The suffix follows the last spoken word of the number: "öt" (5) gives "ötös", "ezer" gives "ezres".
    static constexpr const char* units[10] = {"", "es", "es", "as", "es", "ös", "os", "es", "as", "es"};
    static constexpr const char* tens[10] = {"", "es", "as", "as", "es", "es", "as", "es", "as", "es"};
    // The last digit that is not zero picks the table: 8765 ends in 5 and gives "8765-ös", 8080
    // has tens digit 8 and gives "8080-as", 8000 reaches the thousands and gives "8000-es". The
    // sign stays in the printed number but plays no part in the choice.
    const int value = number < 0 ? -number : number;
    const char* suffix = "s";
    if (value % 10 != 0)
        suffix = units[value % 10];
    else if (value / 10 % 10 != 0)
        suffix = tens[value / 10 % 10];
    else if (value / 100 % 10 != 0)
        suffix = "as";
    else if (value / 1000 % 1000 != 0)
        suffix = "es";
    return std::to_string(number) + "-" + suffix;
}

// One spawned service: its process, the two log descriptors held by this side and the log name,
// which doubles as the key stop_owned_service searches by. It has no destructor of its own, so
// whoever drops a Child must call close_logs first.
struct LocalServiceManager::Child
{
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
    std::string log_name;
    bool reaped = false;

    // Also collects the exit status, so the first call after the process has ended removes its
    // zombie. From then on reaped answers alone: the system may give the freed PID to an unrelated
    // process, which must be neither asked about nor signalled.
    bool running()
    {
        if (reaped)
            return false;
        int status = 0;
        const pid_t result = ::waitpid(pid, &status, WNOHANG);
        if (result == 0)
            return true;
        // ECHILD means there is no such child left to wait for, so it counts as ended too. Any
        // other waitpid error falls through to the signal 0 check.
        if (result == pid || (result < 0 && errno == ECHILD))
            reaped = true;
        return !reaped && process_alive(pid);
    }

    // Polls every 20 ms and returns true once the child has ended, false at the limit. The steady
    // clock keeps the limit unaffected by changes to the system time.
    bool wait_for_end(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (running()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // Asks with SIGTERM first and uses SIGKILL only after 3 s, so one stubborn child can block the
    // caller for about 5 s. The second wait is what reaps the killed process.
    void terminate()
    {
        if (running()) {
            ::kill(pid, SIGTERM);
            if (!wait_for_end(3s)) {
                ::kill(pid, SIGKILL);
                wait_for_end(2s);
            }
        }
    }

    void close_logs()
    {
        if (out_fd >= 0)
            ::close(out_fd);
        if (err_fd >= 0)
            ::close(err_fd);
        // Setting both to -1 makes a second call harmless; without it the same numbers could by
        // then belong to other open files.
        out_fd = err_fd = -1;
    }
};

// The later initialisers read m_options, and members are initialised in the order of their
// declaration, so m_options has to stay declared ahead of them. A lookup given in the options
// replaces the /proc one.
LocalServiceManager::LocalServiceManager(LocalServiceOptions options)
    : m_options(std::move(options)),
      m_executable(m_options.executable.empty() ? own_executable() : m_options.executable),
      m_web_port(configured_web_port(m_options.web_port)),
      m_listeners(m_options.listeners ? m_options.listeners : std::shared_ptr(platform_listener_lookup())),
      m_http(std::make_unique<http::HttpClient>(probe_options()))
{}

LocalServiceManager::~LocalServiceManager()
{
    stop_owned_services();
}

std::string LocalServiceManager::kavro_health_url(int port) const
{
    return "http://127.0.0.1:" + std::to_string(port) + "/api/health";
}

std::string LocalServiceManager::web_url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_web_port) + path;
}

// Fetches a body as text; every failure becomes an empty optional, so callers need no handler.
// With max_bytes 0 the whole body is returned, otherwise at most its first max_bytes bytes.
std::optional<std::string> LocalServiceManager::get_text(const std::string& url, double timeout_seconds,
                                                         std::uint64_t max_bytes)
{
    http::ClientRequest request;
    request.url = url;
    request.total_timeout = std::chrono::milliseconds(static_cast<long long>(timeout_seconds * 1000));
    try {
        if (max_bytes == 0)
            return m_http->send(request).body;
        std::string body;
        try {
            m_http->stream(
                request,
                [&](std::string_view chunk, const http::Headers&) {
                    // The sink takes only what still fits and returns false once the limit is
                    // reached. The limit given to stream is one byte higher, so that a body of
                    // exactly max_bytes does not exceed it.
                    body.append(chunk.substr(0, max_bytes - body.size()));
                    return body.size() < max_bytes;
                },
                max_bytes + 1);
        } catch (const http::HttpError& error) {
            // The sink ending the transfer after the first bytes still gave what is needed.
            if (error.status() != 0 || body.empty())
                throw;
        }
        return body;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Only a 200 within the time limit counts. Error statuses are kept from throwing so that they
// arrive here as a plain status; refused connections and time-outs land in the handler.
bool LocalServiceManager::healthy(const std::string& url)
{
    http::ClientRequest request;
    request.url = url;
    request.throw_on_error_status = false;
    request.total_timeout = std::chrono::milliseconds(static_cast<long long>(HEALTH_TIMEOUT * 1000));
    try {
        return m_http->send(request).status == 200;
    } catch (const std::exception&) {
        return false;
    }
}

namespace
{

std::optional<common::Json> decoded(const std::optional<std::string>& body)
{
    if (!body)
        return std::nullopt;
    return common::parse_json(*body);
}

// Strict about the type: a missing key, the number 1 or the text "true" all give false, so a
// foreign service's loosely similar answer does not pass.
bool is_true(const common::Json& document, const char* key)
{
    const auto it = document.find(key);
    return it != document.end() && it->is_boolean() && it->get<bool>();
}

bool text_is(const common::Json& document, const char* key, std::string_view expected)
{
    const auto it = document.find(key);
    return it != document.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

} // namespace

// Recognises the web service of whatever version by the title in its API description.
// local_web_running is the narrower check that also asks for this version.
bool LocalServiceManager::is_vyx_web_service()
{
    const auto api = decoded(get_text(web_url("/openapi.json"), JSON_TIMEOUT));
    if (!api || !api->is_object())
        return false;
    const auto info = api->find("info");
    return info != api->end() && info->is_object() && text_is(*info, "title", WEB_API_TITLE);
}

// The loose check: a VYX Kavro server of any version. local_kavro_running also demands the current
// version and the protocol lock, and a server that passes here but fails there is the outdated one
// start_local_kavro_service replaces.
bool LocalServiceManager::is_vyx_kavro_service(int port)
{
    const auto health = decoded(get_text(kavro_health_url(port), JSON_TIMEOUT));
    if (!health || !health->is_object() || !is_true(*health, "ok"))
        return false;
    if (text_is(*health, "service", KAVRO_SERVICE_ID))
        return true;
    // Older venue servers of this program lack the service id; their display page tells them apart.
    const auto page =
        get_text("http://127.0.0.1:" + std::to_string(port) + "/display", JSON_TIMEOUT, DISPLAY_PROBE_BYTES);
    if (!page)
        return false;
    // The page was cut at a byte count, possibly inside a character, and may hold invalid bytes;
    // the cleaned text is what gets searched.
    const auto text = drop_undecodable(*page);
    return text.find("VYX Kavro Manager") != std::string::npos ||
           text.find("<title>Kavro kijelző</title>") != std::string::npos;
}

bool LocalServiceManager::local_kavro_running(int port)
{
    const auto health = decoded(get_text(kavro_health_url(port), JSON_TIMEOUT));
    if (!health || !health->is_object())
        return false;
    return is_true(*health, "ok") && text_is(*health, "service", KAVRO_SERVICE_ID) &&
           text_is(*health, "service_version", KAVRO_SERVICE_VERSION) && is_true(*health, "protocol_lock");
}

bool LocalServiceManager::local_web_running()
{
    const auto health = decoded(get_text(web_url("/api/health"), JSON_TIMEOUT));
    return health && health->is_object() && text_is(*health, "service", WEB_SERVICE_ID) &&
           text_is(*health, "service_version", WEB_SERVICE_VERSION);
}

LocalServicesState LocalServiceManager::local_services_state(int kavro_port)
{
    return {.kavro = local_kavro_running(kavro_port), .web = local_web_running()};
}

bool LocalServiceManager::local_services_running(int kavro_port)
{
    const auto state = local_services_state(kavro_port);
    return state.kavro && state.web;
}

// Sends SIGTERM to the process listening on the port, after the service has been recognised by its
// answers and the process by its program name. not_stopped covers an unrecognised service, no
// listener found, this very process, and a service still up at the deadline; foreign also hands
// the PID to the caller when listener is given. Unlike Child::terminate it never goes on to
// SIGKILL.
LocalServiceManager::PortStop LocalServiceManager::stop_by_port(int port, bool kavro, int* listener)
{
    if (!(kavro ? is_vyx_kavro_service(port) : is_vyx_web_service()))
        return PortStop::not_stopped;
    const auto pid = m_listeners->listener_pid(port);
    if (!pid || *pid == static_cast<int>(::getpid()))
        return PortStop::not_stopped;
    // A page can be imitated: only a process running this program is ever stopped by its port.
    if (m_listeners->program_name(*pid) != m_executable.filename().string()) {
        if (listener)
            *listener = *pid;
        return PortStop::foreign;
    }
    ::kill(*pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + PORT_STOP_WAIT;
    while (true) {
        // For Kavro the answers must cease and the listener must be gone too, because
        // start_local_kavro_service refuses a port that still has one. For the web a health
        // request without a 200 is enough.
        const bool stopped = kavro ? !is_vyx_kavro_service(port) && !m_listeners->listener_pid(port)
                                   : !healthy(web_url("/api/health"));
        if (stopped)
            return PortStop::stopped;
        // Tested after the check, so a service that ends during the last pause is still seen as
        // stopped. The probes take time as well, so the whole wait can run somewhat past 5 s.
        if (std::chrono::steady_clock::now() >= deadline)
            return PortStop::not_stopped;
        std::this_thread::sleep_for(PORT_STOP_POLL);
    }
}

// Returns false when the current version already runs and true once a new process has been
// spawned; it does not wait for the server to answer. A port that cannot be freed ends in
// LocalServiceError.
bool LocalServiceManager::start_local_kavro_service(const LocalServiceSecrets& secrets, int port)
{
    if (local_kavro_running(port))
        return false;
    const auto port_in_use = [&](int pid) {
        return LocalServiceError("A " + service_port_text(port) +
                                 " portot már használja egy másik folyamat (PID: " + std::to_string(pid) +
                                 "). Új Kavro szerver nem indul.");
    };
    if (is_vyx_kavro_service(port)) {
        int foreign_pid = 0;
        switch (stop_by_port(port, true, &foreign_pid)) {
        case PortStop::stopped:
            break;
        case PortStop::foreign:
            throw port_in_use(foreign_pid);
        case PortStop::not_stopped:
            throw LocalServiceError("Egy elavult VYX Kavro szerver fut, de nem sikerült leállítani. Indítsd "
                                    "újra a szervergépet.");
        }
    }
    // Catches whatever still holds the port, including a program that gave no recognisable answer
    // above, so that no second server is spawned onto a taken port.
    if (const auto pid = m_listeners->listener_pid(port))
        throw port_in_use(*pid);
    // An empty secret adds no entry, so the child then keeps any value of that name it inherits
    // from this process.
    std::vector<std::pair<std::string, std::string>> env;
    if (!secrets.venue_key.empty())
        env.emplace_back("VYX_VENUE_KEY", secrets.venue_key);
    if (!secrets.cloud_sync_token.empty())
        env.emplace_back("VYX_CLOUD_SYNC_TOKEN", secrets.cloud_sync_token);
    const auto cwd = m_options.kavro_working_dir.empty() ? app::resource_root() : m_options.kavro_working_dir;
    start({"--kavro-server", "--host", m_options.kavro_host, "--port", std::to_string(port)}, cwd,
          KAVRO_LOG_NAME, env);
    return true;
}

// As for the Kavro server, false means already running and true means spawned. What the port
// answers decides the rest: JSON from an outdated VYX web leads to a stop, JSON from anything else
// to an error, and no JSON but a listening process to an error with its PID.
bool LocalServiceManager::start_local_web_service(const LocalServiceSecrets& secrets)
{
    if (local_web_running())
        return false;
    const std::string port_text = service_port_text(m_web_port);
    const auto unidentified = [&](int pid) {
        return LocalServiceError(
            "A " + port_text +
            " portot már használja egy nem azonosítható folyamat (PID: " + std::to_string(pid) + ").");
    };
    if (decoded(get_text(web_url("/api/health"), JSON_TIMEOUT))) {
        if (!is_vyx_web_service())
            throw LocalServiceError(
                "A " + port_text +
                " porton egy másik webszolgáltatás fut. A VYX web biztonságosan nem indítható el.");
        int foreign_pid = 0;
        switch (stop_by_port(m_web_port, false, &foreign_pid)) {
        case PortStop::stopped:
            break;
        case PortStop::foreign:
            throw unidentified(foreign_pid);
        case PortStop::not_stopped:
            throw LocalServiceError(
                "A " + port_text +
                " porton egy elavult VYX webszolgáltatás fut, de nem sikerült leállítani.");
        }
    } else if (const auto pid = m_listeners->listener_pid(m_web_port)) {
        throw unidentified(*pid);
    }
    // The port has no command-line argument here; it travels in the same variable that
    // configured_web_port reads. start() puts this value in place of an inherited one, so a port
    // set in the options reaches the child.
    std::vector<std::pair<std::string, std::string>> env{{"VYX_PUBLIC_WEB_PORT", std::to_string(m_web_port)}};
    if (!secrets.admin_token.empty())
        env.emplace_back("VYX_ADMIN_TOKEN", secrets.admin_token);
    if (secrets.local_web) {
        env.emplace_back("VYX_LOCAL_WEB", "1");
        // The local web's championship import pushes the event on to the public host as this organiser.
        if (!secrets.cloud_sync_token.empty())
            env.emplace_back("VYX_CLOUD_SYNC_TOKEN", secrets.cloud_sync_token);
    }
    const auto cwd =
        m_options.web_working_dir.empty() ? app::resource_root() / "web_mvp" : m_options.web_working_dir;
    start({"--public-web"}, cwd, WEB_LOG_NAME, env);
    return true;
}

// The result is always true; failure shows only as an exception. If the Kavro start throws, the
// web start is not reached.
bool LocalServiceManager::ensure_local_services(const LocalServiceSecrets& secrets, int kavro_port)
{
    if (!local_kavro_running(kavro_port))
        start_local_kavro_service(secrets, kavro_port);
    start_local_web_service(secrets);
    return true;
}

// The own child comes first because it can be killed if it ignores SIGTERM, and is reaped. Only
// when none is running is the port's process looked up, for instance one started by an earlier run
// of the program.
bool LocalServiceManager::stop_local_kavro_service(int port)
{
    if (stop_owned_service(KAVRO_LOG_NAME))
        return true;
    return stop_by_port(port, true) == PortStop::stopped;
}

bool LocalServiceManager::stop_local_web_service()
{
    if (stop_owned_service(WEB_LOG_NAME))
        return true;
    return is_vyx_web_service() && stop_by_port(m_web_port, false) == PortStop::stopped;
}

// A service that is not found counts as stopped. The two results are computed separately, so a
// Kavro server that refuses to stop does not keep the web from being stopped.
bool LocalServiceManager::stop_local_services(int kavro_port)
{
    const bool kavro_noted = is_vyx_kavro_service(kavro_port);
    const bool web_noted = local_web_running() || is_vyx_web_service();
    const bool kavro_stopped = !kavro_noted || stop_local_kavro_service(kavro_port);
    const bool web_stopped = !web_noted || stop_local_web_service();
    return kavro_stopped && web_stopped;
}

// Spawns this executable with the given arguments, appending its output to <log_name>.out.log and
// <log_name>.err.log. The child is recorded only after the spawn succeeded; on failure its
// descriptors are closed and an exception leaves. log_name must be the one the matching stop
// method passes to stop_owned_service.
void LocalServiceManager::start(const std::vector<std::string>& arguments, const fs::path& cwd,
                                const std::string& log_name,
                                const std::vector<std::pair<std::string, std::string>>& env)
{
    const fs::path logs = m_options.logs_dir.empty() ? app::logs_dir() : m_options.logs_dir;
    fs::create_directories(logs);
    const fs::path out_path = logs / (log_name + ".out.log");
    const fs::path err_path = logs / (log_name + ".err.log");
    rotate_service_log(out_path);
    rotate_service_log(err_path);

    {
        // A child that ended on its own (killed, crashed) is waited for here, before its successor
        // starts, so that it does not stay behind as a zombie.
        std::lock_guard lock(m_children_mutex);
        std::erase_if(m_children, [](const std::unique_ptr<Child>& ended) {
            if (ended->running())
                return false;
            ended->close_logs();
            return true;
        });
    }

    auto child = std::make_unique<Child>();
    child->log_name = log_name;
    // O_CLOEXEC keeps these descriptors out of other programs started by this process; the dup2
    // actions below give the child its own copies as standard output and error, which stay open.
    // O_APPEND preserves what earlier runs wrote.
    child->out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    child->err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (child->out_fd < 0 || child->err_fd < 0) {
        const int error = errno;
        child->close_logs();
        throw fs::filesystem_error("A szolgáltatás naplója nem nyitható meg", out_path,
                                   std::error_code(error, std::system_category()));
    }

    // The desktop's environment, with the secrets added only here.
    std::vector<std::string> entries;
    // An inherited variable that env also sets is left out, so the child sees each such name once.
    // With both present, which value counts would depend on the order of the entries.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [key, value] : env)
            replaced = replaced || name == key;
        if (!replaced)
            entries.emplace_back(text);
    }
    for (const auto& [key, value] : env)
        entries.push_back(key + "=" + value);
    // The arrays hold pointers into the strings of entries and argv_text, so they are filled only
    // after those vectors are complete, and the vectors must not change until posix_spawn returns.
    // Both arrays need the closing null pointer.
    std::vector<char*> envp;
    for (auto& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_text{m_executable.string()};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argv_text)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, child->out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, child->err_fd, STDERR_FILENO);
    // The working directory changes only in the child. The logs were already opened by this
    // process, so a relative logs_dir is resolved against the desktop's directory, not against
    // cwd.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so a signal meant for the desktop's terminal does not end the services;
    // a clean signal state, since the caller may be a worker thread that blocks signals.
    sigset_t no_signals;
    sigemptyset(&no_signals);
    // Signals ignored by the parent stay ignored across exec, so the listed ones are put back to
    // their default action; with SIGTERM ignored, for example, terminate() would have to wait and
    // kill.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD})
        sigaddset(&defaults, signal_number);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int result = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself and need not set errno, so the message is made
    // from result.
    if (result != 0) {
        child->close_logs();
        throw LocalServiceError("A helyi szolgáltatás nem indítható el (" + log_name +
                                "): " + std::strerror(result));
    }
    child->pid = pid;
    std::lock_guard lock(m_children_mutex);
    m_children.push_back(std::move(child));
}

// Returns false when no running child has this name; a child that has already ended is passed over
// and left for the next start() to clear. The lock is held while the child ends, so start() and
// owned_pids() on other threads may wait for several seconds.
bool LocalServiceManager::stop_owned_service(const std::string& log_name)
{
    std::lock_guard lock(m_children_mutex);
    for (auto it = m_children.begin(); it != m_children.end(); ++it) {
        if ((*it)->log_name != log_name || !(*it)->running())
            continue;
        (*it)->terminate();
        (*it)->close_logs();
        m_children.erase(it);
        return true;
    }
    return false;
}

// Ends the children one after the other, so the waits add up: two that ignore SIGTERM take about
// twice the limit of one. With an empty list it does nothing, so repeated calls do no harm.
void LocalServiceManager::stop_owned_services()
{
    std::lock_guard lock(m_children_mutex);
    for (auto& child : m_children) {
        child->terminate();
        child->close_logs();
    }
    m_children.clear();
}

// Lists the children on record without checking them; one that ended on its own stays in the list
// until the next start() clears it.
std::vector<int> LocalServiceManager::owned_pids()
{
    std::lock_guard lock(m_children_mutex);
    std::vector<int> pids;
    for (const auto& child : m_children)
        pids.push_back(child->pid);
    return pids;
}

LocalServiceManager& local_service_manager()
{
    // Never destroyed: the exit handler below is the one place that ends the owned children.
    static LocalServiceManager* manager = [] {
        auto* created = new LocalServiceManager();
        // Registered inside the static's initialiser, so it happens once, with the first use of
        // the manager. The handler calls local_service_manager() again, which by then returns the
        // finished object.
        std::atexit([] { local_service_manager().stop_owned_services(); });
        return created;
    }();
    return *manager;
}

// This and the functions below act on the shared manager, so a service started through one of them
// is an owned child for the others and is ended at normal program exit.
bool ensure_local_services(const LocalServiceSecrets& secrets, int kavro_port)
{
    return local_service_manager().ensure_local_services(secrets, kavro_port);
}
bool stop_local_services(int kavro_port)
{
    return local_service_manager().stop_local_services(kavro_port);
}
bool start_local_kavro_service(const LocalServiceSecrets& secrets, int port)
{
    return local_service_manager().start_local_kavro_service(secrets, port);
}
bool stop_local_kavro_service(int port)
{
    return local_service_manager().stop_local_kavro_service(port);
}
bool start_local_web_service(const LocalServiceSecrets& secrets)
{
    return local_service_manager().start_local_web_service(secrets);
}
bool stop_local_web_service()
{
    return local_service_manager().stop_local_web_service();
}
bool local_kavro_running(int port)
{
    return local_service_manager().local_kavro_running(port);
}
bool local_web_running()
{
    return local_service_manager().local_web_running();
}
LocalServicesState local_services_state(int kavro_port)
{
    return local_service_manager().local_services_state(kavro_port);
}
bool local_services_running(int kavro_port)
{
    return local_service_manager().local_services_running(kavro_port);
}
void stop_owned_services()
{
    local_service_manager().stop_owned_services();
}

} // namespace vyx::net::client
