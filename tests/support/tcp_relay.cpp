/*
 * Passes TCP connections from a loopback port on to an upstream loopback port and disturbs them on
 * demand. One acceptor thread takes clients in and gives each a Link with a thread running pump,
 * which carries the bytes both ways. The setters mostly just store atomics that pump reads again
 * on each pass; m_mutex guards the list of links and the refusal text and hook. Outages and
 * orderly closes are told by counters, which a link compares with the value it began with.
 * Finished links are joined by reap, from the acceptor while it is idle and from the destructor.
 */
#include "tcp_relay.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vyx::test
{
namespace
{

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer into a
// false result instead of a SIGPIPE that would end the process.
bool write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Closing with a zero linger sends a reset, as a dropped link or a restarted peer does.
void reset(int fd)
{
    if (fd < 0)
        return;
    linger option{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    ::close(fd);
}

} // namespace

TcpRelay::TcpRelay(std::uint16_t upstream_port) : m_upstream(upstream_port)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Port 0 lets the system choose a free port, which getsockname then tells.
    sockaddr_in address = loopback(0);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 64) != 0)
        throw std::runtime_error("the relay cannot listen on loopback");
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, because the thread uses m_listener at once.
    m_acceptor = std::thread([this] { accept_loop(); });
}

TcpRelay::~TcpRelay()
{
    // The order matters: with the acceptor joined no new link can appear, so reap(true) then meets
    // all of them, and their pumps end on m_stop. The listener is closed last, as the acceptor
    // polls it.
    m_stop = true;
    if (m_acceptor.joinable())
        m_acceptor.join();
    reap(true);
    ::close(m_listener);
}

void TcpRelay::set_down(bool down)
{
    // A counter and not just the flag, so that a link also notices an outage that began and ended
    // between two of its passes.
    if (down)
        ++m_down_generation;
    m_down = down;
}

void TcpRelay::close_open_connections()
{
    unsigned closing = 0;
    {
        std::lock_guard lock(m_mutex);
        // Links taken in before this carry the old value and end; later ones get the new value and
        // stay. With the counter at 3, links marked 3 close and the next client is marked 4. The
        // lock is the one under which accept_loop marks and lists a link, so none falls between.
        closing = m_close_generation++;
    }
    // Each link notices within its 50 ms poll; wait for those that were open, so the caller's next
    // request meets a closed connection.
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (std::all_of(m_links.begin(), m_links.end(), [&](const Link& link) {
                    return link.close_generation != closing || link.done.load();
                }))
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int TcpRelay::accepted() const
{
    return m_accepted;
}

void TcpRelay::set_answer_delay(std::chrono::milliseconds delay)
{
    m_answer_delay_ms = delay.count();
}

void TcpRelay::set_upload_rate(std::size_t bytes_per_second)
{
    m_rate = bytes_per_second;
}

void TcpRelay::stall_after(std::size_t bytes)
{
    // The old release is cleared before the new limit is stored, so a pump that sees the new limit
    // does not take it for released already.
    m_stall_released = false;
    m_stall_after = bytes;
}

void TcpRelay::release_stall()
{
    m_stall_released = true;
}

int TcpRelay::stalled() const
{
    return m_stalled;
}

std::size_t TcpRelay::largest_upload() const
{
    return m_largest_upload;
}

std::size_t TcpRelay::downloaded() const
{
    return m_downloaded;
}

void TcpRelay::refuse_pushes_carrying(const std::string& text)
{
    std::lock_guard lock(m_mutex);
    m_refused_text = text;
    // Lets pump test for the refusing mode without taking the lock.
    m_refusing = !text.empty();
}

int TcpRelay::refused_pushes() const
{
    return m_refused_pushes;
}

void TcpRelay::before_refusal(std::function<void()> hook)
{
    std::lock_guard lock(m_mutex);
    m_before_refusal = std::move(hook);
}

bool TcpRelay::relay_requests(Link& link, std::string& buffer, bool flush)
{
    std::string refused;
    std::function<void()> before_refusal;
    {
        // Copies are used so that the lock is not held during network writes or the hook, which
        // may therefore call the relay's own setters.
        std::lock_guard lock(m_mutex);
        refused = m_refused_text;
        before_refusal = m_before_refusal;
    }
    // With nothing to refuse, or on a flush, the bytes go on as they are, a half-received request
    // included.
    if (flush || refused.empty()) {
        const bool sent = write_all(link.upstream, buffer.data(), buffer.size());
        buffer.clear();
        return sent;
    }
    for (;;) {
        const std::size_t head_end = buffer.find("\r\n\r\n");
        // An incomplete head or body stays in the buffer until a later call brings the rest.
        if (head_end == std::string::npos)
            return true;
        std::string head = buffer.substr(0, head_end);
        // Header names may come in any case, so they are searched in a lowercase copy.
        std::string folded = head;
        std::transform(folded.begin(), folded.end(), folded.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // A request without the header counts as having no body. The 17 below is the length of the
        // searched text, its CRLF included; a head of 120 bytes with a length of 30 makes a
        // request of 120 + 4 + 30 = 154 bytes.
        std::size_t length = 0;
        if (const auto at = folded.find("\r\ncontent-length:"); at != std::string::npos)
            length = std::stoul(folded.substr(at + 17));
        const std::size_t total = head_end + 4 + length;
        if (buffer.size() < total)
            return true;
        const std::string request = buffer.substr(0, total);
        buffer.erase(0, total);
        const bool push =
            head.rfind("POST ", 0) == 0 &&
            head.substr(0, head.find("\r\n")).find("/local-first/operations") != std::string::npos;
        // The search starts at the end of the head, so a match in the request line or the headers
        // does not count.
        if (push && request.find(refused, head_end) != std::string::npos) {
            ++m_refused_pushes;
            if (before_refusal)
                before_refusal();
            const std::string body = R"({"detail":"Internal Server Error"})";
            const std::string answer =
                "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\n"
                "Content-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body;
            if (!write_all(link.client, answer.data(), answer.size()))
                return false;
            // The connection stays usable, and a further request already in the buffer is handled
            // next.
            continue;
        }
        if (!write_all(link.upstream, request.data(), request.size()))
            return false;
    }
}

void TcpRelay::accept_loop()
{
    while (!m_stop) {
        pollfd listening{m_listener, POLLIN, 0};
        // The short wait lets the loop notice m_stop, and its idle passes are where ended links
        // are cleared away.
        if (::poll(&listening, 1, 50) <= 0) {
            reap(false);
            continue;
        }
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        ++m_accepted;
        if (m_down) {
            reset(client);
            continue;
        }
        const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(m_upstream);
        if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (upstream >= 0)
                ::close(upstream);
            reset(client);
            continue;
        }
        // Held until the thread is stored, so that neither reap nor close_open_connections sees a
        // half-filled link. The pump keeps a reference to the link, which is valid because list
        // nodes do not move.
        std::lock_guard lock(m_mutex);
        Link& link = m_links.emplace_back();
        link.client = client;
        link.upstream = upstream;
        link.close_generation = m_close_generation;
        link.thread = std::thread([this, &link] { pump(link); });
    }
}

void TcpRelay::pump(Link& link)
{
    using Steady = std::chrono::steady_clock;
    const unsigned generation = m_down_generation;
    std::string buffer(64 * 1024, '\0');
    std::string requests;
    std::size_t uploaded = 0;
    bool counted_stall = false;
    bool by_outage = false;
    // When the request now waiting for its answer came, for the late-answer mode.
    Steady::time_point asked{};
    bool asking = false;
    while (!m_stop) {
        if (m_down_generation != generation) {
            by_outage = true;
            break;
        }
        if (m_close_generation != link.close_generation)
            break;
        const std::size_t limit = m_stall_after;
        const bool stall = limit > 0 && uploaded >= limit && !m_stall_released;
        // Counted only when the state changes, so m_stalled is a number of connections and not of
        // passes.
        if (stall != counted_stall) {
            m_stalled += stall ? 1 : -1;
            counted_stall = stall;
        }
        // While stalled the client's data is not asked for and stays in the socket, but answers
        // still flow back.
        pollfd fds[2] = {{link.client, static_cast<short>(stall ? 0 : POLLIN), 0},
                         {link.upstream, POLLIN, 0}};
        if (::poll(fds, 2, 50) < 0)
            break;
        // When refusing was switched off with part of a request held back, that part must go out
        // before newer bytes take the direct path.
        if (!requests.empty() && !m_refusing && !relay_requests(link, requests, true))
            break;
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && (m_refusing || !requests.empty())) {
            // Read a request at a time, to answer a refused push in the upstream's place.
            const ssize_t got = ::recv(link.client, buffer.data(), buffer.size(), 0);
            if (got <= 0)
                break;
            requests.append(buffer.data(), static_cast<std::size_t>(got));
            if (!asking) {
                asked = Steady::now();
                asking = true;
            }
            if (!relay_requests(link, requests, false))
                break;
        } else if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            // A limited link moves at most a twentieth of a second's worth at a time: at 1000
            // bytes a second it reads up to 50 bytes, then sleeps until 50 ms after the start. The
            // minimum of 1 keeps rates under 20 from asking for nothing.
            const std::size_t rate = m_rate;
            std::size_t want = buffer.size();
            if (rate > 0)
                want = std::min(want, std::max<std::size_t>(1, rate / 20));
            // Cut so that the count stops exactly at the limit: with 90000 of 100000 bytes sent,
            // at most 10000 more are read.
            if (limit > 0 && uploaded < limit && !m_stall_released)
                want = std::min(want, limit - uploaded);
            const auto started = Steady::now();
            const ssize_t got = ::recv(link.client, buffer.data(), want, 0);
            if (got <= 0 || !write_all(link.upstream, buffer.data(), static_cast<std::size_t>(got)))
                break;
            if (!asking) {
                asked = started;
                asking = true;
            }
            uploaded += static_cast<std::size_t>(got);
            std::size_t largest = m_largest_upload;
            // Several links raise the maximum at once. A failed exchange reloads largest, and the
            // loop ends once this link's count is stored or a larger one is there.
            while (uploaded > largest && !m_largest_upload.compare_exchange_weak(largest, uploaded)) {
            }
            if (rate > 0) {
                // Each piece takes the time the rate gives it.
                std::this_thread::sleep_until(
                    started +
                    std::chrono::duration<double>(static_cast<double>(got) / static_cast<double>(rate)));
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            // The first bytes of an answer wait out the delay from its request, the stop and an outage
            // cutting the wait short.
            const long long delay = m_answer_delay_ms;
            // With a delay of 200 ms, an answer ready 50 ms after its request waits 150 ms more,
            // and one ready after 300 ms goes at once. Clearing asking afterwards lets the rest of
            // the answer pass without waiting.
            if (delay > 0 && asking) {
                const auto due = asked + std::chrono::milliseconds(delay);
                while (Steady::now() < due && !m_stop && m_down_generation == generation)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            asking = false;
            const ssize_t got = ::recv(link.upstream, buffer.data(), buffer.size(), 0);
            if (got <= 0 || !write_all(link.client, buffer.data(), static_cast<std::size_t>(got)))
                break;
            m_downloaded += static_cast<std::size_t>(got);
        }
    }
    // A link that ends while held still takes itself out of the count.
    if (counted_stall)
        --m_stalled;
    if (by_outage) {
        reset(link.client);
        reset(link.upstream);
    } else {
        ::close(link.client);
        ::close(link.upstream);
    }
    // Set after the sockets are closed, since close_open_connections returns on the strength of
    // it.
    link.done = true;
}

void TcpRelay::reap(bool all)
{
    // Links are moved out under the lock but joined without it, because a pump may itself need the
    // lock in relay_requests before it can end. Splicing keeps each Link at its address, so the
    // pump's reference stays good.
    std::list<Link> finished;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_links.begin(); it != m_links.end();) {
            // Taken before the splice, after which the iterator would lead on through the other
            // list.
            auto next = std::next(it);
            if (all || it->done)
                finished.splice(finished.end(), m_links, it);
            it = next;
        }
    }
    for (Link& link : finished) {
        if (link.thread.joinable())
            link.thread.join();
    }
}

} // namespace vyx::test
