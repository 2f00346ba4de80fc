#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QString>

#include "gui/displays/display_services.h"
#include "gui/venue_link/venue_link_services.h"
#include "models/competition.h"
#include "models/rider.h"

namespace vyx::gui::main_window
{

class MainWindow;

// The displays' and the venue link's interfaces live with them; the window's code still names them from here.
using displays::ChampionshipControls;
using displays::ChampionshipSession;
using displays::led_start_position_in;
using displays::LedWallAutomation;
using displays::ScoreboardDriver;
using venue_link::LiveMirroring;
using venue_link::LivePublishing;
using venue_link::ProtocolLockClient;
using venue_link::PublicPublishing;
using venue_link::ServerHealth;
using venue_link::WebChangeRequests;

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

    // What the venue link's services reach of the window; made by attach_all.
    std::shared_ptr<venue_link::VenueLinkHost> venue_link_host;

    // Every null member replaced by its default.
    void fill_defaults();
    void attach_all(MainWindow& window);
};

} // namespace vyx::gui::main_window
