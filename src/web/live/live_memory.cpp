/*
 * Keeps two separate maps from event id to live document, one of desktop entries and one of
 * WarmApp JSON, each behind its own mutex. A method takes one lock for a single map operation and
 * the readers hand back copies, so no caller holds a reference into a map and the two locks are
 * never nested. live_memory fetches the instance from the App by name.
 */
#include "web/live/live_memory.h"

#include "web/platform/web_app.h"

namespace vyx::web::live
{

void LiveMemory::put_desktop(DesktopLiveEntry entry)
{
    std::lock_guard lock(m_desktop_live_lock);
    // A separate copy serves as the key, so the stored entry keeps its own event_id.
    auto id = entry.event_id;
    m_desktop_live_payloads.insert_or_assign(std::move(id), std::move(entry));
}

void LiveMemory::remove_desktop(const std::string& event_id)
{
    std::lock_guard lock(m_desktop_live_lock);
    m_desktop_live_payloads.erase(event_id);
}

std::map<std::string, DesktopLiveEntry> LiveMemory::desktop_live_snapshot() const
{
    std::lock_guard lock(m_desktop_live_lock);
    return m_desktop_live_payloads;
}

std::optional<DesktopLiveEntry> LiveMemory::desktop_entry(const std::string& event_id) const
{
    std::lock_guard lock(m_desktop_live_lock);
    const auto found = m_desktop_live_payloads.find(event_id);
    if (found == m_desktop_live_payloads.end())
        return std::nullopt;
    return found->second;
}

void LiveMemory::put_warmapp(const std::string& event_id, const nlohmann::json& response)
{
    // Copied before locking, so a large document does not hold up readers.
    nlohmann::json copy = response;
    std::lock_guard lock(m_warmapp_live_lock);
    m_warmapp_live_payloads.insert_or_assign(event_id, std::move(copy));
}

void LiveMemory::remove_warmapp(const std::string& event_id)
{
    std::lock_guard lock(m_warmapp_live_lock);
    m_warmapp_live_payloads.erase(event_id);
}

std::optional<nlohmann::json> LiveMemory::warmapp_live_snapshot(const std::string& event_id) const
{
    std::lock_guard lock(m_warmapp_live_lock);
    const auto found = m_warmapp_live_payloads.find(event_id);
    if (found == m_warmapp_live_payloads.end())
        return std::nullopt;
    return found->second;
}

LiveMemory& live_memory(App& app)
{
    auto service = app.shared_service(
        "live_memory", [] { return std::static_pointer_cast<void>(std::make_shared<LiveMemory>()); });
    // The reference outlives the local pointer and relies on the App keeping its own share.
    return *static_cast<LiveMemory*>(service.get());
}

} // namespace vyx::web::live
