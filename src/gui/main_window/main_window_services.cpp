#include "gui/main_window/main_window_services.h"

#include <algorithm>

#include <QTimer>

#include "competition/schedule_advice.h"
#include "gui/look/prompter.h"
#include "gui/main_window/displays_host.h"
#include "gui/main_window/main_window.h"
#include "gui/main_window/venue_link_host.h"

namespace vyx::gui::main_window
{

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
        scoreboard = std::make_shared<displays::ScoreboardDriver>();
    if (!led_wall)
        led_wall = std::make_shared<displays::LedWallAutomation>();
    if (!championship_session)
        championship_session = std::make_shared<displays::ChampionshipSession>();
    if (!championship)
        championship = std::make_shared<displays::ChampionshipControls>();
}

void MainWindowServices::attach_all(MainWindow& window)
{
    fill_defaults();
    venue_link_host = std::make_shared<WindowVenueLinkHost>(window);
    live->attach(*venue_link_host);
    protocol_lock->attach(*venue_link_host);
    mirroring->attach(*venue_link_host);
    health->attach(*venue_link_host);
    publishing->attach(*venue_link_host);
    web_requests->attach(*venue_link_host);
    displays_host = std::make_shared<WindowDisplaysHost>(window);
    scoreboard->attach(*displays_host);
    led_wall->attach(*displays_host);
    championship_session->attach(*displays_host);
    championship->attach(*displays_host);
}

} // namespace vyx::gui::main_window
