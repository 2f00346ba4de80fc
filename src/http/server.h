#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/router.h"

namespace vyx::http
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
    // HTTP connections beyond this are answered 503 and closed.
    std::size_t max_connections = 1024;
    // Open WebSocket sessions count apart, against their own cap (an upgrade beyond it is answered 503).
    std::size_t max_websocket_sessions = 32768;
    // Open WebSocket sessions of one client address (0: no cap of its own); one more is answered 503.
    std::size_t max_websocket_sessions_per_address = 0;
    // The client an upgrade request counts for against that cap (behind a reverse proxy the forwarded
    // client, not the proxy); the TCP peer's address when unset.
    std::function<std::string(const Request&)> websocket_client;
    // Both caps shrink at start when the open-file limit can't hold them beside what the process
    // needs for itself.
    // Paths (GET or HEAD, no body) still answered while the HTTP cap is full, on up to
    // reserved_connections extra connections that each get one request and a short head time.
    std::vector<std::string> reserved_paths;
    std::size_t reserved_connections = 32;
    std::chrono::milliseconds reserved_head_timeout{std::chrono::seconds(2)};
    std::size_t max_header_bytes = 16 * 1024;
    // Wait for the next request on a kept-alive connection (and for the first one).
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
    // Silence allowed while reading one request's body or writing one answer.
    std::chrono::milliseconds read_timeout{std::chrono::seconds(60)};
    // A body must arrive at least this fast over each body_rate_window, so a client that dribbles a
    // byte now and then does not hold its connection; a slower one is cut.
    std::size_t min_body_bytes_per_second = 1024;
    std::chrono::milliseconds body_rate_window{std::chrono::seconds(10)};
    // The whole body within read_timeout plus its declared length at the minimum rate.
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
    // HTTP connections and WebSocket sessions together.
    std::size_t open_connections() const;
    std::size_t open_websocket_sessions() const;

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// Raises the soft open-file limit to the hard one (servers call it at start); returns the soft limit
// now in force.
std::uint64_t raise_open_file_limit();

} // namespace vyx::http
