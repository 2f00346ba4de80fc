#include "gui/main_window/main_window_services.h"

#include <algorithm>

#include <QTimer>

#include "competition/schedule_advice.h"
#include "gui/look/prompter.h"
#include "gui/main_window/displays_host.h"
#include "gui/main_window/main_window.h"

namespace vyx::gui::main_window
{

void ProtocolLockClient::release_protocol_lock()
{
    // Without a lock component there is no lock to give back; the fields are cleared all the same.
}

bool ProtocolLockClient::acquire_protocol_lock()
{
    if (!m_window)
        return false;
    if (!m_window->current_event_id || m_window->current_event_id->isEmpty()) {
        m_window->round().state().protocol_lock_acquired = false;
        m_window->protocol_lock_competition_id.clear();
        return true;
    }
    // An open event shares its protocol through the venue server; without a lock component no lock can be
    // had, and opening without one could overwrite another machine's results.
    m_window->prompter.critical(m_window, QStringLiteral("Jegyzőkönyv nem nyitható meg"),
                                QStringLiteral("A központi szerver nem érhető el."));
    return false;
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
    live->attach(window);
    protocol_lock->attach(window);
    mirroring->attach(window);
    health->attach(window);
    publishing->attach(window);
    web_requests->attach(window);
    displays_host = std::make_shared<WindowDisplaysHost>(window);
    scoreboard->attach(*displays_host);
    led_wall->attach(*displays_host);
    championship_session->attach(*displays_host);
    championship->attach(*displays_host);
}

} // namespace vyx::gui::main_window
