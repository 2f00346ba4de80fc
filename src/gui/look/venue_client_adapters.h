#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/settings_store.h"
#include "gui/look/activity_log_window.h"
#include "net/client/event_factory_reset.h"
#include "net/client/sync_config.h"

namespace vyx::gui::look
{

// The journal window's audit rows, read from the venue server by a client made for each load.
class KavroAuditSource final : public AuditSource
{
public:
    explicit KavroAuditSource(net::client::SyncConfig config, double timeout = 4.0);
    // The "entries" list of the server's answer; throws SyncError.
    nlohmann::json audit_entries(const std::string& event_id, const std::string& area, int limit) override;

private:
    net::client::SyncConfig m_config;
    double m_timeout;
};

// The desktop's settings store as the event factory reset removes an event's settings from it.
class SettingsStoreEventSettings final : public net::client::EventSettingsStore
{
public:
    explicit SettingsStoreEventSettings(app::SettingsStore& store) : m_store(store) {}
    void remove_group(const std::string& group) override;
    bool sync() override;

private:
    app::SettingsStore& m_store;
};

} // namespace vyx::gui::look
