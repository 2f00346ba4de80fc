#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/http/request.h"

namespace vyx::net::http
{

// One accepted WebSocket connection. send() never blocks: messages wait in a bounded queue, and a
// session whose queue is full is dropped (closed) instead of being waited for.
class WebSocketSession
{
public:
    virtual ~WebSocketSession() = default;

    // Queues one text frame; false when the session is closed or has just been dropped for a full queue.
    virtual bool send(std::string text) = 0;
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

} // namespace vyx::net::http
