#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/router.h"
#include "http/websocket.h"
#include "web/platform/realtime_message.h"

namespace vyx::web
{

// The process-wide register of the browsers' WebSocket connections, by event, and the one place
// through which every notice is sent. A send only queues the frame on the session (bounded), so a
// slow or dead browser never holds up the publisher or the others: it is dropped when its queue is
// full or its connection fails, and leaves the register.
class RealtimeHub
{
public:
    // Whether an event id names a stored event; connections for other ids are closed at once so that
    // ids from outside can't grow the register. Without it every id is taken.
    using EventExists = std::function<bool(const std::string& event_id)>;

    explicit RealtimeHub(EventExists event_exists = {});

    // Adds an open session to the event's set; false (and the session is closed) for an unknown event.
    bool connect(const std::string& event_id, const std::shared_ptr<http::WebSocketSession>& session);
    // Removing a session that is not there is no error.
    void disconnect(const std::string& event_id, const http::WebSocketSession& session);

    // Sends the payload as one compact JSON text frame to every session of the event present when the
    // call began; sessions that refuse it are removed. Never fails; returns how many took it.
    std::size_t publish(const std::string& event_id, const nlohmann::ordered_json& payload);
    std::size_t publish(const std::string& event_id, const nlohmann::json& payload);
    std::size_t publish(const std::string& event_id, const RealtimeMessage& message);

    std::size_t listener_count(const std::string& event_id) const;
    std::size_t event_count() const;

    // The route "/ws/events/{event_id}": connects on open, ignores the browser's frames, disconnects
    // on close.
    http::WebSocketHandler websocket_handler(std::size_t max_queued_messages = 64);

private:
    std::size_t send_text(const std::string& event_id, const std::string& text);

    // One event's sessions side by side, so that a publish to thousands walks arrays rather than a
    // tree; a session's place is found by its id for its removal, which moves the last one into it.
    struct Listeners
    {
        std::vector<std::uint64_t> ids;
        std::vector<std::weak_ptr<http::WebSocketSession>> sessions;
        // The sessions' addresses, only for asking the cache ahead of locking them (never followed).
        std::vector<const void*> addresses;
        std::unordered_map<std::uint64_t, std::size_t> places;

        void put(const std::shared_ptr<http::WebSocketSession>& session);
        void erase(std::uint64_t id);
        bool empty() const { return ids.empty(); }
        std::size_t size() const { return ids.size(); }
    };

    EventExists m_event_exists;
    mutable std::mutex m_mutex;
    std::map<std::string, Listeners> m_clients;
};

} // namespace vyx::web
