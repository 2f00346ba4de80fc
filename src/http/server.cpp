#include "http/server_session.h"

#include <sys/resource.h>

namespace vyx::http
{

// Runs blocking handlers. One queue per thread so that posting and waking do not all meet on one lock
// (a shared queue lost two thirds of its throughput at eight threads). A job goes to an idle thread when
// there is one, and a thread that runs dry takes waiting jobs from the others, so a long handler does
// not hold up the jobs queued behind it.
class WorkerPool
{
public:
    explicit WorkerPool(std::size_t threads) : m_workers(std::max<std::size_t>(1, threads))
    {
        for (auto& worker : m_workers)
            worker.thread = std::thread([this, &worker] { run(worker); });
    }
    ~WorkerPool() { join(); }

    void post(std::function<void()> job)
    {
        const auto count = m_workers.size();
        const auto first = m_next++ % count;
        Worker* target = &m_workers[first];
        for (std::size_t i = 0; i < count; ++i) {
            auto& candidate = m_workers[(first + i) % count];
            if (!candidate.busy.load(std::memory_order_relaxed)) {
                target = &candidate;
                break;
            }
        }
        {
            std::lock_guard lock(target->mutex);
            target->jobs.push_back(std::move(job));
        }
        target->ready.notify_one();
    }

    // Runs what is queued, then ends the threads.
    void join()
    {
        for (auto& worker : m_workers) {
            {
                std::lock_guard lock(worker.mutex);
                worker.stopping = true;
            }
            worker.ready.notify_one();
        }
        for (auto& worker : m_workers) {
            if (worker.thread.joinable())
                worker.thread.join();
        }
    }

private:
    struct Worker
    {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::function<void()>> jobs;
        std::atomic<bool> busy{false};
        bool stopping = false;
        std::thread thread;
    };

    bool steal(Worker& self, std::function<void()>& job)
    {
        for (auto& other : m_workers) {
            if (&other == &self)
                continue;
            std::unique_lock lock(other.mutex, std::try_to_lock);
            if (lock.owns_lock() && !other.jobs.empty()) {
                job = std::move(other.jobs.back());
                other.jobs.pop_back();
                return true;
            }
        }
        return false;
    }

    void run(Worker& worker)
    {
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock lock(worker.mutex);
                if (worker.jobs.empty()) {
                    lock.unlock();
                    if (!steal(worker, job)) {
                        lock.lock();
                        worker.busy.store(false, std::memory_order_relaxed);
                        worker.ready.wait(lock, [&] { return worker.stopping || !worker.jobs.empty(); });
                        if (worker.jobs.empty())
                            return;
                    }
                }
                if (!job) {
                    job = std::move(worker.jobs.front());
                    worker.jobs.pop_front();
                }
                worker.busy.store(true, std::memory_order_relaxed);
            }
            job();
        }
    }

    std::vector<Worker> m_workers;
    std::atomic<std::size_t> m_next{0};
};

Server::Impl::Impl(const Router& router, ServerOptions options)
    : m_router(router), m_options(std::move(options))
{}

Server::Impl::~Impl() = default;

void post_to_workers(Server::Impl& server, std::function<void()> job)
{
    server.m_workers->post(std::move(job));
}

void Server::Impl::start()
{
    std::lock_guard lock(m_mutex);
    if (m_started)
        throw std::logic_error("server already started");
    if (m_options.tls) {
        m_tls.emplace(asio::ssl::context::tls_server);
        m_tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                           asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                           asio::ssl::context::no_tlsv1_1);
        m_tls->use_certificate_chain_file(m_options.tls->certificate_chain_file.string());
        m_tls->use_private_key_file(m_options.tls->private_key_file.string(), asio::ssl::context::pem);
    }
    try {
        const auto address = asio::ip::make_address(m_options.host);
        tcp::endpoint endpoint(address, m_options.port);
        m_acceptor.emplace(m_accept_strand);
        m_acceptor->open(endpoint.protocol());
        if (m_options.reuse_address)
            m_acceptor->set_option(asio::socket_base::reuse_address(true));
        m_acceptor->bind(endpoint);
        m_acceptor->listen(asio::socket_base::max_listen_connections);
    } catch (const boost::system::system_error& error) {
        m_acceptor.reset();
        const auto& code = error.code();
        throw std::system_error(code.value(), std::system_category(),
                                "listen on " + m_options.host + ":" + std::to_string(m_options.port) + ": " +
                                    code.message());
    }
    m_port = m_acceptor->local_endpoint().port();
    m_started = true;
    size_caps();
    m_accept_pause.emplace(m_accept_strand);
    m_work.emplace(m_ioc.get_executor());
    // Both modes share the io threads for socket work; thread per connection adds a thread of each
    // connection's own for its handlers. The accepting context has a thread of its own.
    const std::size_t threads = std::max<std::size_t>(1, m_options.io_threads);
    for (std::size_t i = 0; i < threads; ++i) {
        m_connection_contexts.push_back(std::make_unique<asio::io_context>(1));
        m_connection_work.emplace_back(m_connection_contexts.back()->get_executor());
        // The reactor (and its descriptors) is made now, not at the first accept, which may come
        // when descriptors have run out.
        asio::steady_timer warm_up(*m_connection_contexts.back());
    }
    do_accept();
    if (m_options.mode == RunMode::async_pool)
        m_workers = std::make_unique<WorkerPool>(m_options.worker_threads);
    m_threads.emplace_back([this] { m_ioc.run(); });
    for (auto& context : m_connection_contexts)
        m_threads.emplace_back([&context = *context] { context.run(); });
    m_sweeper = std::thread([this] { sweep(); });
}

void Server::Impl::sweep()
{
    using namespace std::chrono;
    const auto shortest = std::min(m_options.idle_timeout, m_options.read_timeout);
    const auto period = std::clamp<milliseconds>(shortest / 4, milliseconds(10), milliseconds(1000));
    std::unique_lock lock(m_mutex);
    while (!m_stopped) {
        // Every closed connection notifies m_changed; the sweep still runs only once per period, not
        // over every connection at each close.
        m_changed.wait_until(lock, steady_clock::now() + period, [this] { return m_stopped; });
        if (m_stopped)
            break;
        const auto now = steady_clock::now();
        std::vector<std::shared_ptr<Connection>> expired;
        // Every reference taken here is dropped only after the lock is released: the last one may end a
        // session, whose release takes m_mutex again.
        std::vector<std::shared_ptr<Connection>> held;
        held.reserve(m_connections.size());
        for (auto& [id, weak] : m_connections) {
            auto connection = weak.lock();
            if (!connection)
                continue;
            if (connection->take_expired(now))
                expired.push_back(connection);
            held.push_back(std::move(connection));
        }
        lock.unlock();
        for (auto& connection : expired)
            connection->force_close();
        expired.clear();
        held.clear();
        lock.lock();
    }
}

// The caps as the open-file limit allows: every connection holds a descriptor, and the process keeps
// some for its database, files and pipes. When the limit can't hold both caps they share it, so that
// neither kind of connection can take the descriptors the other needs. Called under m_mutex.
void Server::Impl::size_caps()
{
    constexpr std::uint64_t OWN_USE = 128;
    std::uint64_t budget = std::numeric_limits<std::uint64_t>::max();
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        budget = limit.rlim_cur > 2 * OWN_USE ? limit.rlim_cur - OWN_USE : limit.rlim_cur / 2;
    std::uint64_t http = m_options.max_connections;
    std::uint64_t websockets = m_options.max_websocket_sessions;
    std::uint64_t reserved = m_options.reserved_paths.empty() ? 0 : m_options.reserved_connections;
    // Reserved connections may briefly number twice their cap while the oldest are being cut.
    if (http + websockets + 2 * reserved > budget) {
        reserved = std::min<std::uint64_t>(reserved, budget / 32);
        http = std::min<std::uint64_t>(http, (budget - 2 * reserved) / 2);
        websockets = std::min<std::uint64_t>(websockets, budget - 2 * reserved - http);
    }
    m_http_cap = static_cast<std::size_t>(http);
    m_websocket_cap = static_cast<std::size_t>(websockets);
    m_reserved_cap = static_cast<std::size_t>(reserved);
}

void Server::Impl::do_accept()
{
    auto& context = *m_connection_contexts[m_next_context++ % m_connection_contexts.size()];
    // One thread runs each connection context, so its handlers never overlap: a strand would only
    // add a lock and a type-erased hop to every completion.
    m_acceptor->async_accept(
        context, [this](beast::error_code ec, tcp::socket socket) { on_accept(ec, std::move(socket)); });
}

void Server::Impl::on_accept(beast::error_code ec, tcp::socket socket)
{
    if (ec == asio::error::operation_aborted || !m_acceptor->is_open())
        return;
    if (ec) {
        // Out of descriptors (or kernel memory) the same accept would fail again at once: wait a
        // little instead of spinning; an aborted handshake is just the next one's turn.
        if (ec == asio::error::connection_aborted)
            return do_accept();
        return pause_accepting();
    }
    std::shared_ptr<Connection> evicted;
    try {
        if (auto token = admit(evicted))
            launch(std::move(socket), std::move(*token));
        else
            refuse(socket);
        if (evicted)
            evicted->force_close();
    } catch (const std::exception& error) {
        // Whatever a new connection fails on (memory, threads) ends that connection, never the server.
        report(std::string("accept: ") + error.what());
        beast::error_code ignored;
        socket.close(ignored);
    }
    do_accept();
}

void Server::Impl::pause_accepting()
{
    m_accept_pause->expires_after(std::chrono::milliseconds(100));
    m_accept_pause->async_wait([this](beast::error_code ec) {
        if (ec || !m_acceptor->is_open())
            return;
        do_accept();
    });
}

void Server::Impl::refuse(tcp::socket& socket)
{
    // Over the cap or stopping: a short refusal written at once, then the socket goes.
    {
        static const std::string busy = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; "
                                        "charset=utf-8\r\nContent-Length: 31\r\nConnection: close\r\n\r\n"
                                        "{\"error\":\"Service Unavailable\"}";
        beast::error_code ignored;
        socket.non_blocking(true, ignored);
        asio::write(socket, asio::buffer(busy), ignored);
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }
}

void Server::Impl::launch(tcp::socket socket, Token token)
{
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    if (m_tls)
        return launch_tls(*this, std::move(socket), std::move(token));
    auto session =
        std::make_shared<HttpSession<PlainStream>>(*this, PlainStream(std::move(socket)), std::move(token));
    session->start();
}

void Server::Impl::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_started || m_stopped)
            return;
        m_stopping = true;
        m_stopping_flag = true;
    }
    // Shared with the handler rather than borrowed from this frame: the handler may still be inside
    // set_value when the wait below returns and the frame is gone.
    auto closed = std::make_shared<std::promise<void>>();
    auto acceptor_closed = closed->get_future();
    asio::post(m_accept_strand, [this, closed] {
        beast::error_code ignored;
        m_acceptor->close(ignored);
        m_accept_pause->cancel();
        closed->set_value();
    });
    acceptor_closed.wait();

    auto each_connection = [this](auto action) {
        std::vector<std::shared_ptr<Connection>> live;
        {
            std::lock_guard lock(m_mutex);
            for (auto& [id, weak] : m_connections) {
                if (auto connection = weak.lock())
                    live.push_back(std::move(connection));
            }
        }
        for (auto& connection : live)
            action(*connection);
    };
    each_connection([](Connection& c) { c.drain(); });
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, m_options.stop_grace, [this] { return m_active == 0; });
    }
    // Whatever is still open after the grace period is cut; handlers still running finish on their own.
    while (true) {
        each_connection([](Connection& c) { c.force_close(); });
        std::unique_lock lock(m_mutex);
        if (m_changed.wait_for(lock, std::chrono::milliseconds(200), [this] { return m_active == 0; }))
            break;
    }
    // Connection threads end once their connections have gone; they post to the io threads.
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_lanes == 0; });
    }
    m_work.reset();
    m_connection_work.clear();
    m_ioc.stop();
    for (auto& context : m_connection_contexts)
        context->stop();
    for (auto& thread : m_threads)
        thread.join();
    m_threads.clear();
    if (m_workers) {
        m_workers->join();
        m_workers.reset();
    }
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_stop_requested = true;
        m_changed.notify_all();
    }
    if (m_sweeper.joinable())
        m_sweeper.join();
}

Server::Server(const Router& router, ServerOptions options)
    : m_impl(std::make_unique<Impl>(router, std::move(options)))
{}

Server::~Server()
{
    stop();
}

void Server::start()
{
    m_impl->start();
}

void Server::stop()
{
    m_impl->stop();
}

void Server::request_stop()
{
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_stop_requested = true;
    m_impl->m_changed.notify_all();
}

void Server::wait()
{
    {
        std::unique_lock lock(m_impl->m_mutex);
        m_impl->m_changed.wait(lock, [this] { return m_impl->m_stop_requested; });
    }
    stop();
}

std::uint16_t Server::port() const
{
    return m_impl->m_port;
}

const ServerOptions& Server::options() const
{
    return m_impl->m_options;
}

std::size_t Server::open_connections() const
{
    std::lock_guard lock(m_impl->m_mutex);
    return m_impl->m_active;
}

std::size_t Server::open_websocket_sessions() const
{
    std::lock_guard lock(m_impl->m_mutex);
    return m_impl->m_websockets;
}

std::uint64_t raise_open_file_limit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max() : limit.rlim_cur;
}

} // namespace vyx::http
