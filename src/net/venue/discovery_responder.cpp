/*
 * Runs a UDP service that answers a discovery request with a JSON reply naming the service, its
 * port and the local IPv4 addresses. Starting binds the socket, builds the reply and hands both to
 * a serving thread through a shared State, which the owner and the thread each hold. The thread
 * loops over receiving, comparing, charging the sender's budget and replying. Closing raises the
 * stop flag, takes the descriptor out of the State, shuts it down and waits a bounded time for the
 * thread's finished mark. Because the State is shared, a thread that outlasts this wait still has
 * valid memory to work with.
 */
#include "net/venue/discovery_responder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace vyx::net::venue
{

// Everything the serving thread touches lives here rather than in the responder, so the responder
// can be destroyed while a detached thread is still finishing. The port and reply are written
// before the thread starts and not changed afterwards, so they are read without the mutex.
struct KavroDiscoveryResponder::State
{
    // Checked once per loop turn, so the thread notices it after the current receive returns, not
    // in the middle of one.
    std::atomic<bool> stop{false};
    // Holds -1 until the socket is bound and again once close() has taken the descriptor; the
    // serving loop ends when it reads a negative value.
    std::atomic<int> fd{-1};
    std::string reply;
    // Guards finished alone, paired with the condition variable below; the flag and descriptor
    // above are atomic and need no lock.
    std::mutex mutex;
    std::condition_variable finished_changed;
    // Set by the thread as its last act, whichever way its loop ended, which makes a following
    // join() short.
    bool finished = false;
    std::thread thread;
    // The port in host byte order as the kernel reports it after binding, which differs from the
    // requested one when that was 0.
    std::uint16_t port = 0;
};

namespace
{

// Lets a request match even with a line end or padding around it. For "\r\n hello \n" the first
// kept index is 3 and the last is 7, so 5 characters are copied. Text made up of blanks alone, or
// no text, gives an empty string.
std::string trim_ascii(const std::string& text)
{
    const char* blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    // The search from the end can't fail here, because a non-blank character was already found
    // from the front.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// How many answers each sender gets: a desktop asks on every broadcast address at once, so a few in a
// burst, then a couple a second. A sender's address can be forged, so without the bound the answers
// (larger than the request) would flood whoever the forger names.
class AnswerBudget
{
public:
    // Token bucket: each answer costs one token, and tokens grow back with the time passed since
    // the sender was last seen. Eight requests at the same instant are answered and the ninth is
    // refused; half a second later one more token has grown back. Returns false when no answer may
    // be sent. The time must come from a steady clock, since a step backwards would take tokens
    // away.
    bool take(std::uint32_t sender, std::chrono::steady_clock::time_point now)
    {
        auto found = m_senders.find(sender);
        if (found == m_senders.end()) {
            // The sweep over all entries is put off until the table is full, so an ordinary
            // request costs one lookup.
            if (m_senders.size() >= MAX_SENDERS)
                forget_rested(now);
            // If every remembered sender is still recovering, a new one is turned away and not
            // stored. This caps the memory, while senders already in the table go on being served
            // from their own buckets.
            if (m_senders.size() >= MAX_SENDERS)
                return false;
            // A new sender starts with a full bucket stamped now, so the refill below adds nothing
            // and its first request leaves 7 tokens.
            found = m_senders.emplace(sender, Bucket{BURST, now}).first;
        }
        auto& bucket = found->second;
        // The cap at BURST keeps a long silence from saving up more than one burst: after an hour
        // the balance is still 8.
        bucket.tokens = std::min(BURST, bucket.tokens + seconds(now - bucket.at) * PER_SECOND);
        // The stamp moves on even when the request is refused, because the elapsed time has
        // already been turned into tokens and would otherwise count twice. From an empty bucket, a
        // request after 0.25 s finds 0.5 tokens and fails, but the half is kept, so another 0.25 s
        // later the balance is 1 and that request is answered.
        bucket.at = now;
        if (bucket.tokens < 1.0)
            return false;
        bucket.tokens -= 1.0;
        return true;
    }

private:
    struct Bucket
    {
        // The balance as it stood at the time below, not the present one; a reader must add the
        // refill since then, as take() and forget_rested() both do. It is fractional so that
        // partial refills aren't lost.
        double tokens;
        std::chrono::steady_clock::time_point at;
    };

    // Also the ceiling of the bucket. With the rate below, an empty bucket is full again after 8 /
    // 2 = 4 seconds.
    static constexpr double BURST = 8.0;
    static constexpr double PER_SECOND = 2.0;
    static constexpr std::size_t MAX_SENDERS = 4096;

    static double seconds(std::chrono::steady_clock::duration span)
    {
        return std::chrono::duration<double>(span).count();
    }

    // A sender whose budget has filled up again is as good as new, so it needs no entry.
    void forget_rested(std::chrono::steady_clock::time_point now)
    {
        // Works out the refill without the cap, so "at least BURST" means full. An entry with 3
        // tokens last seen 2.5 s ago counts 3 + 5 = 8 and goes; one seen 2 s ago counts 7 and
        // stays. Dropping a full entry loses nothing, since the sender would come back with the
        // same 8 tokens.
        std::erase_if(m_senders, [&](const auto& entry) {
            return entry.second.tokens + seconds(now - entry.second.at) * PER_SECOND >= BURST;
        });
    }

    std::unordered_map<std::uint32_t, Bucket> m_senders;
};

// Body of the serving thread. It takes the State by shared pointer and uses nothing of the
// responder object itself, which may already be gone.
void serve(const std::shared_ptr<KavroDiscoveryResponder::State>& state)
{
    ::pthread_setname_np(::pthread_self(), "kavro-discovery");
    // Local to this thread, so it needs no lock, and each start() begins with fresh budgets.
    AnswerBudget budget;
    // A longer datagram is cut to this size by the receive and the rest is dropped, so the
    // comparison below sees its first 2048 bytes.
    char buffer[2048];
    while (!state->stop.load()) {
        // Read again on every turn, so that a descriptor taken by close() isn't used for a new
        // receive.
        const int fd = state->fd.load();
        if (fd < 0)
            break;
        sockaddr_in sender{};
        // Goes in as the capacity of the address and comes out as its real length, so it has to be
        // reset before each receive.
        socklen_t sender_size = sizeof sender;
        const auto received =
            ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &sender_size);
        if (received < 0) {
            // A receive timeout shows up as EAGAIN or EWOULDBLOCK and a signal as EINTR. Both go
            // back to the loop condition, which is how an idle thread gets to see the stop flag.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            // Any other error ends the loop instead of spinning on a socket that keeps failing;
            // the finished mark below is still set.
            break;
        }
        // Built with an explicit length because the datagram has no terminating zero. Anything
        // other than the request is dropped silently and before the budget is charged, so stray
        // traffic doesn't use up a sender's answers.
        if (trim_ascii(std::string(buffer, static_cast<std::size_t>(received))) != DISCOVERY_REQUEST)
            continue;
        // The key is the address without the port, so several sockets on one host share a budget.
        if (!budget.take(ntohl(sender.sin_addr.s_addr), std::chrono::steady_clock::now()))
            continue;
        // A failed send only loses this answer.
        ::sendto(fd, state->reply.data(), state->reply.size(), 0, reinterpret_cast<sockaddr*>(&sender),
                 sender_size);
    }
    // The flag changes under the mutex so that close() can't test it, miss this notification and
    // then sleep for its full time limit.
    std::lock_guard lock(state->mutex);
    state->finished = true;
    state->finished_changed.notify_all();
}

} // namespace

// Stores the settings and nothing more; no socket or thread exists until start().
KavroDiscoveryResponder::KavroDiscoveryResponder(std::uint16_t kavro_port, std::uint16_t discovery_port,
                                                 std::string bind_address)
    : m_kavro_port(kavro_port), m_discovery_port(discovery_port), m_bind_address(std::move(bind_address))
{}

KavroDiscoveryResponder::~KavroDiscoveryResponder()
{
    // Does nothing after an explicit close(), and otherwise may take as long as the bounded wait
    // there.
    close();
}

void KavroDiscoveryResponder::start()
{
    // A second start while a state is held changes nothing. After close() the pointer is empty
    // again, so the responder can be started anew with a new State.
    if (m_state)
        return;
    auto state = std::make_shared<State>();
    // The close-on-exec flag keeps a program launched by this process from inheriting the socket
    // and holding the port.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "discovery socket");
    // Lets the bind succeed next to another socket on the same port that has set this option too.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_discovery_port);
    // Takes a numeric dotted address; a host name or an empty string fails. That failure doesn't
    // set errno, hence the fixed EINVAL in the exception.
    if (::inet_pton(AF_INET, m_bind_address.c_str(), &address.sin_addr) != 1) {
        ::close(fd);
        throw std::system_error(EINVAL, std::generic_category(), "discovery address " + m_bind_address);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Saved first, because closing the descriptor may overwrite errno and the exception would
        // then report the wrong cause.
        const int code = errno;
        ::close(fd);
        throw std::system_error(code, std::generic_category(),
                                "discovery bind " + m_bind_address + ":" + std::to_string(m_discovery_port));
    }
    // A quiet receive returns every 250 ms, so the stop flag is noticed well inside the 600 ms
    // that close() waits. Raising this value beyond that wait would weaken the link between the
    // two.
    timeval timeout{0, 250000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Asks the kernel for the real port, which matters when port 0 was requested and the system
    // picked one.
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
    state->port = ntohs(bound.sin_port);
    state->fd = fd;
    // Built once, so a change of network address isn't announced until the responder is closed and
    // started again.
    state->reply = nlohmann::json{{"service", DISCOVERY_SERVICE},
                                  {"port", m_kavro_port},
                                  {"addresses", local_ipv4_addresses()}}
                       .dump();
    // The copy of the pointer captured here keeps the State alive for as long as the thread runs.
    // The thread comes after the descriptor and reply are in place, since it reads both without a
    // lock.
    state->thread = std::thread([state] { serve(state); });
    // Published last, so an exception from any earlier step leaves the responder in its stopped
    // state.
    m_state = std::move(state);
}

void KavroDiscoveryResponder::close()
{
    if (!m_state)
        return;
    // Emptying the member first makes a repeated close() return at once, and from here port() and
    // reply() give their stopped values.
    auto state = std::move(m_state);
    state->stop = true;
    // Swapping in -1 and taking the old number in one step leaves this call as the holder of the
    // descriptor that is closed at the end.
    const int fd = state->fd.exchange(-1);
    // Shut down first: the serving thread may be inside recvfrom or sendto on it. The number is given
    // back once that thread has ended, or a descriptor opened meanwhile could get it and its answer.
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
    std::unique_lock lock(state->mutex);
    // The predicate covers a thread that finished before the wait began, which then costs no time,
    // and also wake-ups without a cause. The result tells whether a join would be short.
    const bool ended = state->finished_changed.wait_for(lock, std::chrono::milliseconds(600),
                                                        [&] { return state->finished; });
    lock.unlock();
    // One of the two has to happen, because destroying a std::thread that is still joinable
    // terminates the process. A detached thread goes on with its own reference to the State.
    if (ended)
        state->thread.join();
    else
        state->thread.detach();
    if (fd >= 0)
        ::close(fd);
}

std::uint16_t KavroDiscoveryResponder::port() const
{
    // Gives 0 before start() and after close().
    return m_state ? m_state->port : 0;
}

std::string KavroDiscoveryResponder::reply() const
{
    // Returns a copy, empty while the responder is stopped.
    return m_state ? m_state->reply : std::string();
}

} // namespace vyx::net::venue
