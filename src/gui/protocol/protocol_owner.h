#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <QString>

#include "common/clock.h"
#include "hardware/lora_protocol.h"
#include "models/competition.h"
#include "models/rider.h"
#include "net/client/sync_config.h"
#include "timer/live_timer.h"

namespace vyx::app
{
class BackgroundTaskDispatcher;
}

namespace vyx::gui::screens
{
class PhotocellPanel;
}

namespace vyx::gui::protocol
{

// The owner's fields that the protocol window reads and writes while it is open.
struct ProtocolOwnerState
{
    // The bell countdown.
    bool countdown_active = false;
    bool countdown_stopped = false;
    double countdown_remaining = 0.0;
    bool timer_paused = false;
    // The open event, the selected competition (the selector's current data) and its start-list file.
    QString current_event_id;
    QString current_competition_id;
    QString imported_file;
    // The owner's ProtocolSetup with its own additions.
    nlohmann::json protocol_setup_cache = nlohmann::json::object();
    // The gate event that started the clock.
    std::optional<hardware::GateEvent> hardware_start_event;
    // The jump-off's scheduling.
    bool jump_off_schedule_prompted = false;
    QString jump_off_start_time_text;
    bool jump_off_start_confirmed = false;
    // Local protocol edits and publication.
    long long protocol_edit_revision = 0;
    long long protocol_edit_ack_revision = 0;
    bool protocol_sync_dirty = false;
    long long protocol_snapshot_version = 0;
    QString protocol_snapshot_competition_id;
    bool protocol_lock_acquired = false;
    bool applying_remote_protocol = false;
    // What the displays hold while a rider passes into the second phase.
    std::optional<double> two_phase_display_hold_time;
    double two_phase_display_hold_until = 0.0;
};

// What the protocol window uses of its owner, the main window: its clock and competition, its
// timing, display and saving operations, and its shared state. Tests use a fake.
class ProtocolOwner
{
public:
    virtual ~ProtocolOwner() = default;

    virtual models::Competition& competition() = 0;
    virtual timer::LiveTimer& live_timer() = 0;
    virtual ProtocolOwnerState& protocol_state() = 0;
    // The text of the owner's clock.
    virtual QString timer_label_text() const = 0;
    // Collaboration runs only with an owner that has network settings.
    virtual bool has_network_config() const = 0;
    // The clock that stamps the protocol's edits and gives every instant of its timing.
    virtual const common::Clock& clock() const { return common::SystemClock::instance(); }
    // The open event and the selected competition, worked out at each use; empty when there is none.
    virtual QString current_event_id() { return protocol_state().current_event_id; }
    virtual QString selected_competition_id() { return protocol_state().current_competition_id; }
    // Whether the competition already has a result published on the internet; such results are
    // never deleted in bulk, since the public web would take the deletion over the official result.
    virtual bool competition_has_published_result(const QString& competition_id)
    {
        (void)competition_id;
        return false;
    }

    // Timing.
    virtual void stop_and_save_result() = 0;
    virtual void start_timer() = 0;
    virtual bool pause_timer() = 0;
    virtual void reset_timer(bool clear_result = false) = 0;
    virtual void ring_bell() = 0;
    virtual void cancel_countdown(bool ready) = 0;
    virtual bool confirm_jump_off_start() = 0;
    virtual double metric_elapsed_seconds(const models::Rider& rider, double seconds) = 0;
    // The owner's delayed protocol save.
    virtual void start_protocol_save_timer() = 0;

    // Current rider and views.
    virtual void set_display_rider(const models::RiderPtr& rider) = 0;
    virtual void update_current_rider() = 0;
    virtual void select_current_startlist_row() = 0;
    virtual void focus_ranked_rider_in_results(const models::RiderPtr& rider) = 0;
    virtual void refresh_results() = 0;

    // Gates: the owner's photocell panel (null when it has none).
    virtual screens::PhotocellPanel* photocell_panel() = 0;
    virtual QString current_protocol_competition_id() = 0;

    // Roster edits by hand.
    virtual void record_manual_protocol_row_deletion(const models::RiderPtr& rider) = 0;
    virtual void notify_manual_protocol_roster_change() = 0;

    // The venue network; the dispatcher runs the window's requests (null: the window works alone).
    virtual app::BackgroundTaskDispatcher* dispatcher() = 0;
    virtual net::client::SyncConfig live_network_config() = 0;
    virtual void remember_remote_live_state(const nlohmann::json& payload) = 0;

    // The small LED scoreboard.
    virtual void show_led_rider_name(const models::RiderPtr& rider) = 0;
    virtual void finish_led_result(const models::RiderPtr& rider, std::optional<double> elapsed) = 0;
    // None when the owner cannot tell (the window then waits 5,000 ms).
    virtual std::optional<int> led_result_cycle_remaining_ms(const models::RiderPtr& rider) = 0;
    virtual void schedule_delayed_rider_name(const models::RiderPtr& rider, int delay_ms) = 0;

    // Builds the championship second round (the owner then calls activate_second_round_startlist);
    // false when this machine cannot build it.
    virtual bool prepare_championship_second_round(bool confirm) = 0;
};

} // namespace vyx::gui::protocol
