#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/http/router.h"

namespace vyx::net::http
{

enum class RunMode
{
    // Every connection has its own thread that runs its handlers one after another (venue server).
    thread_per_connection,
    // io_threads serve every connection; blocking handlers run on worker_threads (public web).
    async_pool
};

struct TlsOptions
{
    std::filesystem::path certificate_chain_file; // PEM
    std::filesystem::path private_key_file;       // PEM
};

struct ServerOptions
{
    std::string host = "127.0.0.1";
    // 0 picks a free port; Server::port() tells which.
    std::uint16_t port = 0;
    RunMode mode = RunMode::async_pool;
    std::size_t io_threads = 4;
    std::size_t worker_threads = 8;
    // Connections beyond this are answered 503 and closed.
    std::size_t max_connections = 1024;
    std::size_t max_header_bytes = 16 * 1024;
    // Wait for the next request on a kept-alive connection (and for the first one).
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
    // Reading one request's header and body, and writing one answer.
    std::chrono::milliseconds read_timeout{std::chrono::seconds(60)};
    // stop() lets requests in progress end for at most this long.
    std::chrono::milliseconds stop_grace{std::chrono::seconds(5)};
    bool reuse_address = true;
    // Folder for spilled request bodies; the system temp folder when empty.
    std::filesystem::path temp_dir;
    // Called once per answer (access logs): peer, method, target, status.
    std::function<void(const Request&, int status)> on_answer;
    // Called for failures that end a connection without an answer.
    std::function<void(const std::string& what)> on_error;
    std::optional<TlsOptions> tls;
};

// An HTTP/1.1 server over one router. The router must outlive the server and stay unchanged while it runs.
class Server
{
public:
    Server(const Router& router, ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds, listens and starts serving on background threads; throws std::system_error when the
    // address can't be bound.
    void start();
    // Stops accepting, closes idle connections, lets answers in progress end (within stop_grace),
    // closes WebSocket sessions and joins every thread. Safe to call twice.
    void stop();
    // Blocks until stop() is called from another thread (or a signal handler through request_stop()).
    void wait();
    // Asks wait() to return and stop; usable from any thread.
    void request_stop();

    std::uint16_t port() const;
    const ServerOptions& options() const;
    std::size_t open_connections() const;

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace vyx::net::http
