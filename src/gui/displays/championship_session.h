#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/displays/display_services.h"
#include "models/rider.h"
#include "net/client/sync_config.h"

namespace vyx::net::client
{
class PublicWebClient;
}

namespace vyx::gui::displays
{

// The public web's time-outs of the final-day controls: the context's reads, and everything else.
inline constexpr double CHAMPIONSHIP_CONTEXT_TIMEOUT = 8.0;
inline constexpr double CHAMPIONSHIP_CONTROL_TIMEOUT = 10.0;
inline constexpr int CHAMPIONSHIP_TIE_RECHECK_MS = 1200;

// Makes the public web client of one call (configuration, time-out in seconds).
using ChampionshipClientFactory = std::function<std::unique_ptr<net::client::PublicWebClient>(
    const net::client::SyncConfig& config, double timeout_seconds)>;

// Whether the protocol window runs a championship jump-off whose every rider has a terminal jump-off status.
bool championship_jump_off_finished(const DisplaysHost& host);

// The championship final around the open protocol: its context from the public web, the second round
// in reverse standings order, the tie check and jump-off sessions, and the class's championship wall
// settings. Every public web call runs on the GUI thread within its time-out.
class WindowChampionshipSession : public ChampionshipSession
{
public:
    // A null factory: a client of the saved configuration that waits for the request lock only within
    // its time-out.
    explicit WindowChampionshipSession(ChampionshipClientFactory clients = {});

    void attach(DisplaysHost& host) override { m_host = &host; }

    std::optional<nlohmann::json> active_championship_final_context() override;
    nlohmann::json current_championship_led_context() override;
    // Null context: the one found when the protocol opened.
    nlohmann::json championship_led_wall_settings(const nlohmann::json& context) override;
    // Writes the class's three wall settings; always true.
    bool save_championship_led_wall_settings(const nlohmann::json& values);

    // False without a context that needs a second round or without an open protocol window; otherwise
    // true, whether or not a list was activated (the window already told the operator why not).
    bool prepare_championship_second_round(bool confirm) override;
    void maybe_prepare_championship_second_round() override;
    void maybe_confirm_competition_finished() override;
    void sync_active_championship_tie_break() override;
    int championship_tie_sync_delay_ms() override;
    // The protocol window's start question and end button (the wall's controls).
    bool confirm_competition_start_from_protocol(int row, int column) override;
    bool end_competition_from_protocol() override;

    // The second-round list the last preparation activated.
    const models::RiderList& second_round_riders() const { return m_second_round; }
    bool tie_sync_running() const { return m_tie_sync_running; }

private:
    std::unique_ptr<net::client::PublicWebClient> client(double timeout_seconds) const;
    models::RiderList
    activate_second_round(const std::vector<std::pair<models::RiderPtr, nlohmann::json>>& rows);
    // The steps of one tie synchronisation after the flag is set; throws on a public web failure.
    void run_tie_sync(nlohmann::json& context);
    // False when the operator's answers leave the jump-off for a later run.
    bool accept_jump_off(nlohmann::json& context, const nlohmann::json& tied);
    // Creates the missing sessions and sends every tied category's jump-off results.
    void sync_tie_break_sessions(const nlohmann::json& context, const nlohmann::json& tied,
                                 const nlohmann::json& sessions, net::client::PublicWebClient& web);

    DisplaysHost* m_host = nullptr;
    ChampionshipClientFactory m_clients;
    models::RiderList m_second_round;
    bool m_tie_sync_running = false;
    // Team key → the representative chosen when the jump-off was accepted, per category.
    nlohmann::json m_team_representatives = nlohmann::json::object();
};

} // namespace vyx::gui::displays
