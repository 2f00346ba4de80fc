#include "gui/main_window/main_window_services.h"

#include "gui/main_window/main_window.h"

namespace vyx::gui::main_window
{

void ProtocolLockClient::release_protocol_lock()
{
    // Without a lock component there is no lock to give back; the fields are cleared all the same.
}

void MainWindowServices::fill_defaults()
{
    if (!live)
        live = std::make_shared<LivePublishing>();
    if (!protocol_lock)
        protocol_lock = std::make_shared<ProtocolLockClient>();
    if (!mirroring)
        mirroring = std::make_shared<LiveMirroring>();
    if (!health)
        health = std::make_shared<ServerHealth>();
    if (!publishing)
        publishing = std::make_shared<PublicPublishing>();
    if (!web_requests)
        web_requests = std::make_shared<WebChangeRequests>();
    if (!scoreboard)
        scoreboard = std::make_shared<ScoreboardDriver>();
    if (!led_wall)
        led_wall = std::make_shared<LedWallAutomation>();
}

void MainWindowServices::attach_all(MainWindow& window)
{
    fill_defaults();
    live->attach(window);
    protocol_lock->attach(window);
    mirroring->attach(window);
    health->attach(window);
    publishing->attach(window);
    web_requests->attach(window);
    scoreboard->attach(window);
    led_wall->attach(window);
}

} // namespace vyx::gui::main_window
