#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "web/live/live_payload.h"

namespace vyx::web
{
class App;
}

namespace vyx::web::live
{

// The process's live documents: the desktops' entries by event (desktop_live_payloads under
// desktop_live_lock) and the WarmApp snapshots by event (warmapp_live_payloads under
// warmapp_live_lock). Readers get copies; WarmApp documents go in and out as deep copies since
// callers add keys to what they receive.
class LiveMemory
{
public:
    // Replaces the event's entry whole.
    void put_desktop(DesktopLiveEntry entry);
    void remove_desktop(const std::string& event_id);
    // desktop_live_snapshot: a copy of the map (payloads are shared, never changed in place).
    std::map<std::string, DesktopLiveEntry> desktop_live_snapshot() const;
    std::optional<DesktopLiveEntry> desktop_entry(const std::string& event_id) const;

    // refresh_warmapp_live_snapshot stores here; warmapp_live_snapshot reads.
    void put_warmapp(const std::string& event_id, const nlohmann::json& response);
    void remove_warmapp(const std::string& event_id);
    std::optional<nlohmann::json> warmapp_live_snapshot(const std::string& event_id) const;

private:
    mutable std::recursive_mutex m_desktop_live_lock;
    std::map<std::string, DesktopLiveEntry> m_desktop_live_payloads;
    mutable std::recursive_mutex m_warmapp_live_lock;
    std::map<std::string, nlohmann::json> m_warmapp_live_payloads;
};

// The application's one LiveMemory.
LiveMemory& live_memory(App& app);

} // namespace vyx::web::live
