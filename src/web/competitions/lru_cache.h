#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace vyx::web
{

// A bounded map shared by request threads: a hit makes its entry the most recent, and a new entry
// beyond the capacity pushes out the least recently used one.
template <typename Key, typename Value>
class LruCache
{
public:
    explicit LruCache(std::size_t capacity) : m_capacity(capacity) {}

    std::optional<Value> get(const Key& key)
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_index.find(key);
        if (found == m_index.end())
            return std::nullopt;
        m_order.splice(m_order.begin(), m_order, found->second);
        return found->second->second;
    }

    void put(const Key& key, Value value)
    {
        std::lock_guard lock(m_mutex);
        if (const auto found = m_index.find(key); found != m_index.end()) {
            found->second->second = std::move(value);
            m_order.splice(m_order.begin(), m_order, found->second);
            return;
        }
        m_order.emplace_front(key, std::move(value));
        m_index.emplace(key, m_order.begin());
        while (m_order.size() > m_capacity) {
            m_index.erase(m_order.back().first);
            m_order.pop_back();
        }
    }

    std::size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_order.size();
    }

private:
    using Item = std::pair<Key, Value>;
    std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::list<Item> m_order;
    std::map<Key, typename std::list<Item>::iterator> m_index;
};

} // namespace vyx::web
