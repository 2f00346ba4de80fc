#include "web/platform/realtime_hub.h"

#include <vector>

#include "common/json.h"

namespace vyx::web
{

RealtimeHub::RealtimeHub(EventExists event_exists) : m_event_exists(std::move(event_exists)) {}

bool RealtimeHub::connect(const std::string& event_id, const std::shared_ptr<http::WebSocketSession>& session)
{
    if (m_event_exists && !m_event_exists(event_id)) {
        session->close();
        return false;
    }
    std::lock_guard lock(m_mutex);
    m_clients[event_id][session->id()] = session;
    return true;
}

void RealtimeHub::disconnect(const std::string& event_id, const http::WebSocketSession& session)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_clients.find(event_id);
    if (found == m_clients.end())
        return;
    found->second.erase(session.id());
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
    std::vector<std::uint64_t> ids;
    std::vector<std::shared_ptr<http::WebSocketSession>> sessions;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_clients.find(event_id);
        if (found == m_clients.end())
            return 0;
        ids.reserve(found->second.size());
        sessions.reserve(found->second.size());
        for (const auto& [id, weak] : found->second) {
            ids.push_back(id);
            sessions.push_back(weak.lock());
        }
    }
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
