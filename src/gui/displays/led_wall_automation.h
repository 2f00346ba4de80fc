#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "gui/displays/championship_session.h"
#include "gui/displays/display_services.h"
#include "models/rider.h"
#include "net/client/sync_config.h"

namespace vyx::net::client
{
class KavroSyncClient;
}

namespace vyx::gui::displays
{

// The venue server's time-outs of the wall: an operator's or protocol's switch, and the 5-second
// evaluation of the timed rules, which must not stall the window when the server is slow.
inline constexpr double LED_WALL_CONTROL_TIMEOUT = 4.0;
inline constexpr double LED_WALL_SCHEDULE_TIMEOUT = 0.8;
// A write that met another writer's change reads and decides once more, then gives up.
inline constexpr int LED_WALL_WRITE_ATTEMPTS = 2;

inline constexpr const char* FIXED_CHAMPIONSHIP_LAYER_ID = "__vyx-fixed-championship__";

// A rule field read as a whole number: a number (its whole part) or a text of digits with an optional
// sign; missing, null or a blank text count 0. Anything else (a decimal with a comma) raises UserError.
long long led_wall_whole_number(const nlohmann::json& value);

// The enabled rule of the trigger for the class: an exact match (class id, or the trimmed, case-folded
// class name) before a "*" one, then the higher priority, then the earlier in the list. Raises where a
// matching rule's priority cannot be read.
std::optional<nlohmann::json> choose_led_wall_rule(const nlohmann::json& payload, const std::string& trigger,
                                                   const std::string& class_id,
                                                   const std::string& class_name);

// The due "datetime" rule at now (its index in automation_rules): the latest due time, then the highest
// priority, then the earliest in the list; none when nothing is due.
std::optional<std::size_t> due_led_wall_rule(const nlohmann::json& payload, long long now_ms);

struct LedWallProgramResult
{
    bool configured = false; // a program id was given
    bool activated = false;  // the payload now shows it
    std::string program_name;
};

// Puts the rule's program (else the fallback's) into the payload in memory; a null rule stands for none.
LedWallProgramResult apply_led_wall_automation_payload(nlohmann::json& payload, const nlohmann::json& rule,
                                                       const std::string& fallback_program_id,
                                                       long long now_ms);

// The wall's views written over a payload: the live competition, and a 512 x 256 table of one layer.
void set_led_wall_live_view(nlohmann::json& payload);
void set_led_wall_table_view(nlohmann::json& payload, nlohmann::json layer);

// Makes the venue server client of one call (configuration, time-out in seconds).
using LedWallClientFactory = std::function<std::unique_ptr<net::client::KavroSyncClient>(
    const net::client::SyncConfig& config, double timeout_seconds)>;

// The wall during a protocol session and the timed rules of every machine: each switch reads the stored
// document, changes it and writes it back on the version it read, all on the GUI thread within the
// time-outs above. Failures are journalled, never shown from here.
class WindowLedWallAutomation : public LedWallAutomation
{
public:
    // Null factories: clients of the window's configuration; the public web one waits for the request
    // lock only within its time-out.
    explicit WindowLedWallAutomation(LedWallClientFactory venue = {}, ChampionshipClientFactory web = {});

    void attach(DisplaysHost& host) override { m_host = &host; }

    void evaluate_led_wall_time_schedule() override;
    bool activate_led_wall_live_for_protocol() override;
    bool confirm_active_protocol_competition_start() override;
    bool release_held_championship_results_for_rider(const models::RiderPtr& rider) override;
    bool activate_led_wall_program_for_protocol_start() override;
    bool activate_led_wall_program_after_protocol() override;
    bool set_led_wall_final_results_visible(bool visible) override;
    bool reload_large_led_wall() override;
    bool set_led_wall_championship_fixed_visible(bool visible,
                                                 const nlohmann::json* context = nullptr) override;
    bool hold_finished_championship_results(const nlohmann::json& standings) override;
    bool championship_results_held() const override { return m_hold.has_value(); }

    // The confirmed results as one animated table; false when there is nothing to show or it failed.
    bool activate_led_wall_final_results();
    // The fixed standings: given ones (else the public web's) of the given context (else the protocol's).
    bool set_championship_fixed_visible(bool visible, const nlohmann::json* standings,
                                        const nlohmann::json* context);
    // Live while a protocol session is open (the role raised), else the saved configuration.
    net::client::SyncConfig led_wall_control_config() const;

private:
    std::unique_ptr<net::client::KavroSyncClient> venue_client(const net::client::SyncConfig& config,
                                                               double timeout) const;
    bool activate_protocol_rule(bool opening);
    long long now_ms() const;
    std::string event_id() const;

    struct Hold
    {
        std::string competition_id;
        // The rider record current when the hold began; compared by identity, not by its fields.
        models::RiderPtr rider;
    };

    DisplaysHost* m_host = nullptr;
    LedWallClientFactory m_venue;
    ChampionshipClientFactory m_web;
    bool m_busy = false;
    std::optional<Hold> m_hold;
};

// The protocol window's start question at a cell (true: the competition started) and its end button.
bool confirm_competition_start_from_protocol(DisplaysHost& host, int row, int column);
bool end_competition_from_protocol(DisplaysHost& host);

} // namespace vyx::gui::displays
