#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "competition/championship_final.h"
#include "net/client/sync_config.h"

namespace vyx::net::client
{
class PublicWebClient;
}

namespace vyx::gui::displays
{

// The championship reads of the spotlight and the final-day controls, through the public web client.
class WebChampionshipSource final : public competition::ChampionshipSource
{
public:
    explicit WebChampionshipSource(net::client::PublicWebClient& client) : m_client(client) {}

    nlohmann::json championships() override;
    nlohmann::json championship_standings(const std::string& championship_id) override;

private:
    net::client::PublicWebClient& m_client;
};

// A client of the configuration's public web with its sync token. One made for the GUI thread
// (gui_thread true) waits for the process-wide request lock only within its own time-out, so that a
// background publication cannot stretch the window's stall past it.
std::unique_ptr<net::client::PublicWebClient>
championship_web_client(const net::client::SyncConfig& config, double timeout_seconds, bool gui_thread);

} // namespace vyx::gui::displays
