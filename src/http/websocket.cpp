#include "http/websocket.h"

#include <algorithm>
#include <unordered_map>

namespace vyx::http
{

namespace
{

std::atomic<std::uint64_t> g_next_session_id{1};

// Starts the writers of one io context's sessions a share per turn, so that the context's other work
// (an answer to the very request that published, say) waits for one share and not for thousands.
constexpr std::size_t WRITERS_PER_TURN = 128;

// How far ahead send_to_each asks for the sessions' memory: their first line twice as far, what
// queue() reads (behind that first line's table of functions) once as far.
constexpr std::size_t PREFETCH_AHEAD = 8;

void start_writers(std::shared_ptr<std::vector<std::shared_ptr<WebSocketSession>>> group, std::size_t from)
{
    const std::size_t until = std::min(group->size(), from + WRITERS_PER_TURN);
    for (std::size_t i = from; i < until; ++i)
        (*group)[i]->start_writer();
    if (until < group->size()) {
        auto& next = *(*group)[until];
        next.post_to_io(
            [group = std::move(group), until]() mutable { start_writers(std::move(group), until); });
    }
}

} // namespace

TextFrame::TextFrame(std::string_view text)
{
    // FIN and the text opcode, then the length in the shortest of its three forms; no mask.
    char head[10];
    std::size_t size = 0;
    head[size++] = static_cast<char>(0x81);
    const std::uint64_t length = text.size();
    if (length < 126) {
        head[size++] = static_cast<char>(length);
    } else if (length <= 0xffff) {
        head[size++] = static_cast<char>(126);
        head[size++] = static_cast<char>(length >> 8);
        head[size++] = static_cast<char>(length & 0xff);
    } else {
        head[size++] = static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            head[size++] = static_cast<char>((length >> shift) & 0xff);
    }
    m_header = size;
    m_bytes.reserve(size + text.size());
    m_bytes.append(head, size);
    m_bytes.append(text);
}

WebSocketSession::WebSocketSession(Request request) : m_request(std::move(request)), m_id(g_next_session_id++)
{}

std::vector<bool> send_to_each(const std::vector<std::shared_ptr<WebSocketSession>>& sessions,
                               const std::string& text)
{
    std::vector<bool> taken(sessions.size(), false);
    const auto frame = std::make_shared<const TextFrame>(text);
    std::unordered_map<const void*, std::vector<std::shared_ptr<WebSocketSession>>> writers;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        if (i + 2 * PREFETCH_AHEAD < sessions.size() && sessions[i + 2 * PREFETCH_AHEAD]) {
            const auto* ahead = sessions[i + 2 * PREFETCH_AHEAD].get();
            __builtin_prefetch(ahead);
            // The writers' list copies the pointer.
            prefetch_session_counts(ahead);
        }
        if (i + PREFETCH_AHEAD < sessions.size() && sessions[i + PREFETCH_AHEAD])
            sessions[i + PREFETCH_AHEAD]->prefetch_queue();
        if (!sessions[i])
            continue;
        bool start = false;
        try {
            taken[i] = sessions[i]->queue(frame, start);
        } catch (...) {
            // A session that fails to take the text is one that did not take it.
            taken[i] = false;
        }
        if (start)
            writers[sessions[i]->io_context_id()].push_back(sessions[i]);
    }
    for (auto& [context, group] : writers) {
        auto shared = std::make_shared<std::vector<std::shared_ptr<WebSocketSession>>>(std::move(group));
        auto& first = *shared->front();
        first.post_to_io([shared]() mutable { start_writers(std::move(shared), 0); });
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
    const auto taken = send_to_each(targets, text);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (taken[i])
            ++delivered;
        else
            dead.push_back(targets[i]->id());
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
