#include "http/websocket.h"

#include <unordered_map>

namespace vyx::http
{

namespace
{

std::atomic<std::uint64_t> g_next_session_id{1};

} // namespace

WebSocketSession::WebSocketSession(Request request) : m_request(std::move(request)), m_id(g_next_session_id++)
{}

std::vector<bool> send_to_each(const std::vector<std::shared_ptr<WebSocketSession>>& sessions,
                               const std::string& text)
{
    std::vector<bool> taken(sessions.size(), false);
    std::unordered_map<const void*, std::vector<std::shared_ptr<WebSocketSession>>> writers;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        if (!sessions[i])
            continue;
        bool start = false;
        try {
            taken[i] = sessions[i]->queue(text, start);
        } catch (...) {
            // A session that fails to take the text is one that did not take it.
            taken[i] = false;
        }
        if (start)
            writers[sessions[i]->io_context_id()].push_back(sessions[i]);
    }
    for (auto& [context, group] : writers) {
        auto first = group.front();
        first->post_to_io([group = std::move(group)] {
            for (const auto& session : group)
                session->start_writer();
        });
    }
    return taken;
}

void WebSocketGroup::add(const std::shared_ptr<WebSocketSession>& session)
{
    std::lock_guard lock(m_mutex);
    m_sessions[session->id()] = session;
}

void WebSocketGroup::remove(const WebSocketSession& session)
{
    std::lock_guard lock(m_mutex);
    m_sessions.erase(session.id());
}

std::size_t WebSocketGroup::broadcast(const std::string& text)
{
    // Snapshot first so a session's own callbacks may touch the group while we send.
    std::vector<std::shared_ptr<WebSocketSession>> targets;
    // Closed sessions are let go only after the lock: the last reference may end a session whose
    // callbacks use this group.
    std::vector<std::shared_ptr<WebSocketSession>> closed;
    {
        std::lock_guard lock(m_mutex);
        targets.reserve(m_sessions.size());
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            auto session = it->second.lock();
            if (session && session->is_open()) {
                targets.push_back(std::move(session));
                ++it;
            } else {
                if (session)
                    closed.push_back(std::move(session));
                it = m_sessions.erase(it);
            }
        }
    }
    closed.clear();
    std::size_t delivered = 0;
    std::vector<std::uint64_t> dead;
    for (const auto& session : targets) {
        if (session->send(text))
            ++delivered;
        else
            dead.push_back(session->id());
    }
    if (!dead.empty()) {
        std::lock_guard lock(m_mutex);
        for (auto id : dead)
            m_sessions.erase(id);
    }
    return delivered;
}

std::size_t WebSocketGroup::size() const
{
    std::lock_guard lock(m_mutex);
    return m_sessions.size();
}

} // namespace vyx::http
