#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QString>

#include "gui/displays/display_services.h"
#include "models/competition.h"
#include "models/rider.h"

namespace vyx::gui::main_window
{

class MainWindow;

// The displays' interfaces live with the displays; the window's code still names them from here.
using displays::ChampionshipControls;
using displays::ChampionshipSession;
using displays::led_start_position_in;
using displays::LedWallAutomation;
using displays::ScoreboardDriver;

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

    // The protocol session's hold on publishing.
    // Waits (event loop running) for a publication's venue-server write; false when it did not end.
    virtual bool drain_live_publish() { return true; }
};

// The protocol lock on the venue server.
class ProtocolLockClient : public WindowService
{
public:
    void attach(MainWindow& window) override { m_window = &window; }
    // Writes the protocol state to the venue server once; blocks for at most its time-out. False when the
    // write failed.
    virtual bool flush_protocol_live_state() { return true; }
    // Releases the lock; always leaves the window's lock fields cleared.
    virtual void release_protocol_lock();
    // Takes the competition's lock; without an open event it succeeds without asking. False after it has
    // shown its own message.
    virtual bool acquire_protocol_lock();
    // The venue server's last protocol rows of the competition replace the local ones (after a recovery
    // snapshot); false when they could not be read.
    virtual bool restore_authoritative_protocol_from_server() { return true; }

protected:
    MainWindow* m_window = nullptr;
};

// Mirroring of another machine's live state.
class LiveMirroring : public WindowService
{
public:
    virtual void poll_server_observer_live_state() {}
    // Keeps a live state another machine's protocol published.
    virtual void remember_remote_live_state(const nlohmann::json& /*payload*/) {}
    // Mirrors a venue-server envelope into this window; true when it mirrored anything.
    virtual bool apply_server_observer_live_state(const nlohmann::json& /*envelope*/) { return false; }
    // Takes a newer course snapshot of this class from an envelope; true when it adopted one.
    virtual bool apply_remote_course_data(const nlohmann::json& /*envelope*/) { return false; }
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

// The outward half as the window holds it; a null member gets the default.
struct MainWindowServices
{
    std::shared_ptr<LivePublishing> live;
    std::shared_ptr<ProtocolLockClient> protocol_lock;
    std::shared_ptr<LiveMirroring> mirroring;
    std::shared_ptr<ServerHealth> health;
    std::shared_ptr<PublicPublishing> publishing;
    std::shared_ptr<WebChangeRequests> web_requests;
    std::shared_ptr<displays::ScoreboardDriver> scoreboard;
    std::shared_ptr<displays::LedWallAutomation> led_wall;
    std::shared_ptr<displays::ChampionshipSession> championship_session;
    std::shared_ptr<displays::ChampionshipControls> championship;
    // The window as the displays' host, made when they are attached.
    std::shared_ptr<displays::DisplaysHost> displays_host;

    // Every null member replaced by its default.
    void fill_defaults();
    void attach_all(MainWindow& window);
};

} // namespace vyx::gui::main_window
