#pragma once

// Plain sockets to 127.0.0.1 for hostile traffic, and the real server programs to aim it at. Every read
// waits a bounded time, so a server that stops answering fails a test instead of hanging it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../support/child_process.h"
#include "../support/venue_server.h"
#include "../support/web/real_public_web.h"

namespace vyx::hostile
{

using namespace std::chrono_literals;

// This process holds thousands of sockets at once.
inline std::uint64_t raise_own_file_limit()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

// One client socket; closed when the object goes.
class Socket
{
public:
    Socket() = default;
    explicit Socket(int fd) : m_fd(fd) {}
    Socket(Socket&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Socket& operator=(Socket&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~Socket() { close(); }

    // A blocking connection whose reads and writes give up after ten seconds; an invalid socket when
    // the connection can't be made.
    // source: the loopback address to connect from (host byte order).
    static Socket connect(std::uint16_t port, std::uint32_t source = INADDR_LOOPBACK)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return Socket();
        Socket socket(fd);
        timeval wait{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (source != INADDR_LOOPBACK) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(source);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
                return Socket();
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return Socket();
        return socket;
    }

    bool valid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    bool send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const auto n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // The status of one answer, its head and a Content-Length body read; nullopt when the connection
    // ends or stays silent first.
    std::optional<int> read_status()
    {
        std::string data;
        std::size_t head_end = std::string::npos;
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
            if (!read_more(data))
                return std::nullopt;
        }
        static const std::regex status_line(R"(^HTTP/1\.1 (\d{3}) )");
        std::smatch match;
        if (!std::regex_search(data, match, status_line))
            return std::nullopt;
        static const std::regex length_field(R"(\r\n[Cc]ontent-[Ll]ength: *(\d+))");
        std::smatch length;
        const auto head = data.substr(0, head_end);
        if (std::regex_search(head, length, length_field)) {
            const auto want = head_end + 4 + std::stoul(length[1].str());
            while (data.size() < want) {
                if (!read_more(data))
                    return std::nullopt;
            }
        }
        return std::stoi(match[1].str());
    }

    // Whether the server ends the connection within the wait (bytes it still sends are discarded).
    bool closed_by_server(std::chrono::milliseconds wait)
    {
        const auto until = std::chrono::steady_clock::now() + wait;
        char buffer[4096];
        while (std::chrono::steady_clock::now() < until) {
            pollfd entry{m_fd, POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0)
                continue;
            const auto n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                return true;
        }
        return false;
    }

    // Ends the connection with a reset instead of a close.
    void reset()
    {
        linger abort{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close();
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
    }

private:
    bool read_more(std::string& data)
    {
        char buffer[4096];
        const auto n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        data.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int m_fd = -1;
};

inline std::string get(std::string_view path)
{
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

// One GET on a fresh connection; the status, or nullopt when no answer came.
inline std::optional<int> get_status(std::uint16_t port, std::string_view path)
{
    auto socket = Socket::connect(port);
    if (!socket.valid() || !socket.send(get(path)))
        return std::nullopt;
    return socket.read_status();
}

// Asks for health until it answers 200, a bounded number of times.
inline bool health_answers(std::uint16_t port, int attempts = 100)
{
    for (int i = 0; i < attempts; ++i) {
        if (get_status(port, "/api/health") == 200)
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// A client WebSocket frame (masked, with a zero mask so the payload goes as it is).
inline std::string client_frame(std::string_view payload, unsigned char opcode = 0x1, bool masked = true)
{
    std::string frame;
    frame += static_cast<char>(0x80 | opcode);
    const unsigned char mask_bit = masked ? 0x80 : 0x00;
    if (payload.size() < 126) {
        frame += static_cast<char>(mask_bit | payload.size());
    } else if (payload.size() < 65536) {
        frame += static_cast<char>(mask_bit | 126);
        frame += static_cast<char>((payload.size() >> 8) & 0xff);
        frame += static_cast<char>(payload.size() & 0xff);
    } else {
        frame += static_cast<char>(mask_bit | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += static_cast<char>((payload.size() >> shift) & 0xff);
    }
    if (masked)
        frame += std::string(4, '\0');
    frame += payload;
    return frame;
}

// Connects and upgrades; an invalid socket unless the server answered 101.
inline Socket websocket(std::uint16_t port, std::string_view path)
{
    // The web holds at most 64 listeners per client address: a crowd comes from many loopback
    // addresses (127.2.x.y), 32 listeners each.
    static std::atomic<std::uint32_t> opened{0};
    const std::uint32_t group = opened++ / 32;
    auto socket = Socket::connect(port, (127u << 24) | (2u << 16) | (group & 0xffffu));
    if (!socket.valid())
        return socket;
    const std::string request =
        "GET " + std::string(path) +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!socket.send(request) || socket.read_status() != 101)
        return Socket();
    return socket;
}

inline std::size_t entries(const std::filesystem::path& folder)
{
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

enum class Program
{
    venue,
    web
};

inline const char* program_name(Program program)
{
    return program == Program::venue ? "venue server" : "public web";
}

// Limits set in the child before the program starts.
struct ChildLimits
{
    // Soft open-file limit; 0 leaves the inherited one.
    std::uint64_t soft_files = 0;
    // The hard limit too, so the program can't raise the soft one.
    bool hard_too = false;
};

// One of the real server programs on 127.0.0.1, started through the shared fixtures, with its descriptor
// limits set before it runs.
class ServerProcess
{
public:
    ServerProcess(Program program, const std::filesystem::path& folder, ChildLimits limits = {},
                  test::EnvChanges env = {})
        : m_program(program)
    {
        std::vector<std::string> launcher;
        if (limits.soft_files > 0) {
            const auto limit = std::to_string(limits.soft_files);
            launcher = {"/usr/bin/prlimit", limits.hard_too ? "--nofile=" + limit : "--nofile=" + limit + ":",
                        "--"};
        }
        if (program == Program::venue) {
            env["VYX_VENUE_KEY"] = "hostile-test-key";
            m_venue =
                std::make_unique<test::VenueServer>(folder, "127.0.0.1", 0, "127.0.0.1:0", env, launcher);
            m_child = &m_venue->child();
            if (!m_child->running())
                return;
            m_port = m_venue->port();
        } else {
            env["VYX_ADMIN_TOKEN"] = "hostile-admin-of-thirty-two-characters";
            env["VYX_PUBLIC_WEB_PORT"] = "0";
            m_web = std::make_unique<test::RealPublicWeb>(folder, "sqlite", env,
                                                          test::RealPublicWeb::Start::later);
            m_web->launcher = launcher;
            m_web->start();
            m_child = m_web->child.get();
            if (!m_child->running())
                return;
            m_port = m_web->port;
        }
        if (!health_answers(m_port)) {
            ADD_FAILURE() << program_name(program) << " does not answer health";
            return;
        }
        // Idle after a little concurrent use: database pools and caches open what they keep open.
        std::vector<std::thread> warm;
        for (int t = 0; t < 8; ++t) {
            warm.emplace_back([this] {
                for (int i = 0; i < 20; ++i)
                    get_status(m_port, "/api/health");
            });
        }
        for (auto& thread : warm)
            thread.join();
        m_idle_files = open_files();
        m_idle_threads = threads();
    }

    static std::string database_url(const std::filesystem::path& folder)
    {
        return test::RealPublicWeb::sqlite_url(folder);
    }

    bool started() const { return m_port != 0; }
    std::uint16_t port() const { return m_port; }
    pid_t pid() const { return m_child->pid(); }
    bool alive() const { return m_child->running(); }
    std::size_t open_files() const { return entries("/proc/" + std::to_string(pid()) + "/fd"); }
    std::size_t threads() const { return entries("/proc/" + std::to_string(pid()) + "/task"); }
    std::size_t idle_files() const { return m_idle_files; }
    std::size_t idle_threads() const { return m_idle_threads; }
    std::string output() const { return m_child->output(); }

    // Waits (bounded) until descriptors and threads are back near the idle count; true when they are.
    bool settles(std::chrono::milliseconds wait = 20s) const
    {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until) {
            if (open_files() <= m_idle_files + 8 && threads() <= m_idle_threads + 4)
                return true;
            if (std::chrono::steady_clock::now() + 100ms >= until)
                describe_files();
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // What the open descriptors are, when they do not settle.
    void describe_files() const
    {
        const std::filesystem::path folder = "/proc/" + std::to_string(pid()) + "/fd";
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            std::fprintf(stderr, "  fd %s -> %s\n", it->path().filename().c_str(),
                         std::filesystem::read_symlink(it->path(), error).c_str());
        }
    }

    // SIGTERM; the exit code, or 128 + 9 when it had to be killed after the grace (the watchdog).
    int terminate(double* seconds = nullptr)
    {
        const auto begin = std::chrono::steady_clock::now();
        const int code = m_child->stop(SIGTERM, 20s);
        if (seconds)
            *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        return code;
    }

private:
    Program m_program;
    std::unique_ptr<test::VenueServer> m_venue;
    std::unique_ptr<test::RealPublicWeb> m_web;
    test::ChildProcess* m_child = nullptr;
    std::uint16_t m_port = 0;
    std::size_t m_idle_files = 0;
    std::size_t m_idle_threads = 0;
};

} // namespace vyx::hostile
