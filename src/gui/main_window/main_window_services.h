#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "models/rider.h"

namespace vyx::gui::main_window
{

class MainWindow;

// What the window's own half calls of its outward half (live publishing, venue server, public web,
// small scoreboard, LED wall), one small interface per concern. The defaults do nothing and give the
// answers the window relies on; the outward components replace them one by one.
class WindowService
{
public:
    virtual ~WindowService() = default;
    // Called once the window is built far enough for the component to reach it.
    virtual void attach(MainWindow&) {}
};

// The live state loop.
class LivePublishing : public WindowService
{
public:
    virtual void publish_live_state() {}
    // This machine's live state record; nothing where it cannot be built.
    virtual std::optional<nlohmann::json> live_state_payload() { return std::nullopt; }
};

// The protocol lock on the venue server.
class ProtocolLockClient : public WindowService
{
public:
    // The final protocol state before the lock is given up; blocks for at most its time-out.
    virtual void flush_protocol_live_state() {}
    // Releases the lock; always leaves the window's lock fields cleared.
    virtual void release_protocol_lock();
};

// Mirroring of another machine's live state.
class LiveMirroring : public WindowService
{
public:
    virtual void poll_server_observer_live_state() {}
};

// Venue server health, rendezvous, the start-up billing settings and the connection badges.
class ServerHealth : public WindowService
{
public:
    virtual void poll_server_health() {}
    virtual void publish_server_rendezvous() {}
    virtual void start_billing_settings_sync() {}
    // Writes the connection badges (the window then refreshes its system rows).
    virtual void update_online_badge() {}
};

// Public schedule, start lists, payment snapshot and the charges prefetch.
class PublicPublishing : public WindowService
{
public:
    virtual void schedule_public_event_startlists(bool /*allow_during_protocol*/) {}
    virtual void schedule_public_payment_snapshot() {}
    virtual void prefetch_payments(const std::string& /*event_id*/) {}
    // Keeps the competition's result entries for the public start lists; true when they changed.
    virtual bool remember_result_entries(const nlohmann::json& /*schedule*/,
                                         const models::RiderList& /*riders*/, bool /*authoritative*/)
    {
        return false;
    }
    virtual void refresh_payments_after_results() {}
};

// Change requests from the public web.
class WebChangeRequests : public WindowService
{
public:
    virtual void poll_web_change_requests() {}
};

// The small scoreboard's redraw.
class ScoreboardDriver : public WindowService
{
public:
    virtual void refresh_led_display() {}
    // Forgets the frame sent last, so that the next redraw sends again.
    virtual void forget_last_frame() {}
};

// Timed programmes of the LED wall.
class LedWallAutomation : public WindowService
{
public:
    virtual void evaluate_led_wall_time_schedule() {}
    // Puts the wall on the live programme for the protocol's competition; false when that failed.
    virtual bool activate_led_wall_live_for_protocol() { return true; }
};

// The outward half as the window holds it; a null member gets the default.
struct MainWindowServices
{
    std::shared_ptr<LivePublishing> live;
    std::shared_ptr<ProtocolLockClient> protocol_lock;
    std::shared_ptr<LiveMirroring> mirroring;
    std::shared_ptr<ServerHealth> health;
    std::shared_ptr<PublicPublishing> publishing;
    std::shared_ptr<WebChangeRequests> web_requests;
    std::shared_ptr<ScoreboardDriver> scoreboard;
    std::shared_ptr<LedWallAutomation> led_wall;

    // Every null member replaced by its default.
    void fill_defaults();
    void attach_all(MainWindow& window);
};

} // namespace vyx::gui::main_window
