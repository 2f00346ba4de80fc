#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "gui/network/activity_log_window.h"
#include "net/client/sync_config.h"

namespace vyx::gui::network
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

} // namespace vyx::gui::network
