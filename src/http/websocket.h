#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/request.h"

namespace vyx::http
{

// One text message as the bytes of a whole unmasked frame, as a server sends it: made once and shared
// by every session it goes to, so that a notice to thousands of listeners is neither copied nor framed
// again for each.
class TextFrame
{
public:
    explicit TextFrame(std::string_view text);
    // Header and payload, ready for the socket.
    std::string_view bytes() const { return m_bytes; }
    std::string_view text() const { return std::string_view(m_bytes).substr(m_header); }

private:
    std::string m_bytes;
    std::size_t m_header = 0;
};

using SharedFrame = std::shared_ptr<const TextFrame>;

// One accepted WebSocket connection. send() never blocks: messages wait in a bounded queue, and a
// session whose queue is full is dropped (closed) instead of being waited for.
class WebSocketSession
{
public:
    virtual ~WebSocketSession() = default;

    // Queues one text frame; false when the session is closed or has just been dropped for a full queue.
    virtual bool send(std::string text) = 0;

    // The halves of send() for sending one frame to many sessions (send_to_each): queue() takes the
    // frame and says whether the writer must be started; start_writer() starts it, and is called only
    // from a job that post_to_io() runs, on the thread of the session's own io context.
    // The defaults suit a session without io context of its own: queue() is send().
    virtual bool queue(const SharedFrame& frame, bool& start_writer)
    {
        start_writer = false;
        return send(std::string(frame->text()));
    }
    virtual void start_writer() {}
    // Runs job on a thread of the session's io context; the address names that context.
    virtual void post_to_io(std::function<void()> job) { job(); }
    virtual const void* io_context_id() const { return this; }
    // Asks the cache for what queue() and io_context_id() read, a few sessions ahead of the calls: a
    // publisher walking thousands of sessions then waits for memory once per few of them, not once per
    // session. Only a hint; it changes nothing.
    virtual void prefetch_queue() const {}
    // Closes with a normal close frame after the queued messages.
    virtual void close() = 0;
    virtual bool is_open() const = 0;
    virtual std::size_t queued() const = 0;

    // The upgrade request (path parameters, headers, peer); its body is empty.
    const Request& request() const { return m_request; }
    std::uint64_t id() const { return m_id; }

protected:
    explicit WebSocketSession(Request request);

private:
    Request m_request;
    std::uint64_t m_id;
};

// Asks the cache, for writing, for the reference counts of a session made by make_shared (as the
// server makes them), which sit just before it: a walk over thousands of sessions that copies or locks
// their pointers then waits for memory once per few of them. Only a hint; the address is not followed.
inline void prefetch_session_counts(const void* session)
{
    __builtin_prefetch(static_cast<const char*>(session) - 16, 1);
}

// Queues text on every session and starts their writers with one hand-off per io context instead of
// one per session, so that a publisher to thousands of listeners does not queue on the io threads'
// locks once for each. Gives, per session, whether it took the text.
std::vector<bool> send_to_each(const std::vector<std::shared_ptr<WebSocketSession>>& sessions,
                               const std::string& text);

// A set of sessions that receive the same messages (one event's browsers, say). Thread-safe.
class WebSocketGroup
{
public:
    void add(const std::shared_ptr<WebSocketSession>& session);
    // Removing a session that is not there is no error.
    void remove(const WebSocketSession& session);
    // Queues text on every open session and forgets closed or dropped ones; returns how many took it.
    std::size_t broadcast(const std::string& text);
    std::size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::uint64_t, std::weak_ptr<WebSocketSession>> m_sessions;
};

} // namespace vyx::http
