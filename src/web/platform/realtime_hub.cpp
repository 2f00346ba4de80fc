/*
 * Keeps the open sockets of each event and sends one serialized text to all of them. The publish
 * overloads differ only in how they get the text and end in send_text, which copies the event's
 * listeners under the mutex, sends without holding it, then takes it again to remove those that
 * did not take the frame. Removal goes by session id, so a session dropped there and later
 * disconnected is simply not found the second time. The handler's callbacks hold a pointer to the
 * hub, which must outlive them.
 */
#include "web/platform/realtime_hub.h"

#include <vector>

#include "common/json.h"

namespace vyx::web
{

namespace
{

// How many sessions ahead send_text asks for a session's reference counts.
constexpr std::size_t PREFETCH_AHEAD = 8;

} // namespace

void RealtimeHub::Listeners::put(const std::shared_ptr<http::WebSocketSession>& session)
{
    // ids.size() is the place a new session is about to get, so the three arrays must grow
    // together below. A known id keeps its place and only has its pointers replaced.
    const auto [place, added] = places.try_emplace(session->id(), ids.size());
    if (!added) {
        sessions[place->second] = session;
        addresses[place->second] = session.get();
        return;
    }
    ids.push_back(session->id());
    sessions.push_back(session);
    addresses.push_back(session.get());
}

void RealtimeHub::Listeners::erase(std::uint64_t id)
{
    const auto found = places.find(id);
    if (found == places.end())
        return;
    const std::size_t place = found->second;
    places.erase(found);
    // With ids {7, 8, 9}, erasing 7 moves 9 into place 0 and sets places[9] to 0. The last element
    // skips this, because writing places[ids[place]] would bring back the id just erased.
    if (place + 1 != ids.size()) {
        ids[place] = ids.back();
        sessions[place] = std::move(sessions.back());
        addresses[place] = addresses.back();
        places[ids[place]] = place;
    }
    ids.pop_back();
    sessions.pop_back();
    addresses.pop_back();
}

RealtimeHub::RealtimeHub(EventExists event_exists) : m_event_exists(std::move(event_exists)) {}

bool RealtimeHub::connect(const std::string& event_id, const std::shared_ptr<http::WebSocketSession>& session)
{
    // Asked before the mutex is taken, so a slow lookup does not hold up publishers.
    if (m_event_exists && !m_event_exists(event_id)) {
        session->close();
        return false;
    }
    std::lock_guard lock(m_mutex);
    m_clients[event_id].put(session);
    return true;
}

void RealtimeHub::disconnect(const std::string& event_id, const http::WebSocketSession& session)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_clients.find(event_id);
    if (found == m_clients.end())
        return;
    found->second.erase(session.id());
    // An event with no listeners leaves the map, so event_count counts only events that have some.
    if (found->second.empty())
        m_clients.erase(found);
}

std::size_t RealtimeHub::publish(const std::string& event_id, const nlohmann::ordered_json& payload)
{
    return send_text(event_id, common::dumps(payload));
}

std::size_t RealtimeHub::publish(const std::string& event_id, const nlohmann::json& payload)
{
    return send_text(event_id, common::dumps(payload));
}

std::size_t RealtimeHub::publish(const std::string& event_id, const RealtimeMessage& message)
{
    return send_text(event_id, message.text());
}

std::size_t RealtimeHub::send_text(const std::string& event_id, const std::string& text)
{
    // The ids are copied beside the sessions because an expired session locks to null and could
    // not be asked for its id afterwards.
    std::vector<std::uint64_t> ids;
    std::vector<std::shared_ptr<http::WebSocketSession>> sessions;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_clients.find(event_id);
        if (found == m_clients.end())
            return 0;
        const auto& listeners = found->second;
        ids = listeners.ids;
        sessions.reserve(listeners.size());
        for (std::size_t i = 0; i < listeners.size(); ++i) {
            // Each lock is an atomic operation, which waits for the memory before it: the counts it
            // changes are asked for a few sessions ahead.
            if (i + PREFETCH_AHEAD < listeners.size())
                http::prefetch_session_counts(listeners.addresses[i + PREFETCH_AHEAD]);
            // A null is pushed too, so that index i means the same listener in ids, sessions and
            // taken.
            sessions.push_back(listeners.sessions[i].lock());
        }
    }
    // If send_to_each throws, this all-false vector stays: nothing counts as delivered and every
    // copied listener is removed.
    std::vector<bool> taken(sessions.size(), false);
    try {
        taken = http::send_to_each(sessions, text);
    } catch (...) {
    }
    std::vector<std::uint64_t> dead;
    std::size_t delivered = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (taken[i]) {
            ++delivered;
        } else {
            dead.push_back(ids[i]);
        }
    }
    if (!dead.empty()) {
        std::lock_guard lock(m_mutex);
        // Looked up again, since the event may have lost its listeners or left the map while the
        // mutex was free.
        const auto found = m_clients.find(event_id);
        if (found != m_clients.end()) {
            for (auto id : dead)
                found->second.erase(id);
            if (found->second.empty())
                m_clients.erase(found);
        }
    }
    return delivered;
}

std::size_t RealtimeHub::listener_count(const std::string& event_id) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_clients.find(event_id);
    return found == m_clients.end() ? 0 : found->second.size();
}

std::size_t RealtimeHub::event_count() const
{
    std::lock_guard lock(m_mutex);
    return m_clients.size();
}

http::WebSocketHandler RealtimeHub::websocket_handler(std::size_t max_queued_messages)
{
    http::WebSocketHandler handler;
    handler.on_open = [this](const std::shared_ptr<http::WebSocketSession>& session) {
        // The result can be ignored, as connect has already closed a session it refuses.
        connect(session->request().param("event_id"), session);
    };
    handler.on_close = [this](const std::shared_ptr<http::WebSocketSession>& session) {
        disconnect(session->request().param("event_id"), *session);
    };
    handler.max_queued_messages = max_queued_messages;
    // Browsers only keep the socket open; what they send is read and ignored.
    handler.max_message_bytes = 4096;
    return handler;
}

} // namespace vyx::web
