#pragma once

#include <memory>
#include <string>

#include <QMainWindow>

#include "gui/desktop/startup_context.h"

class QAction;
class QCloseEvent;
class QLabel;
class QPushButton;
class QTimer;

namespace vyx::app
{
class BackgroundTaskDispatcher;
}

namespace vyx::gui::startup
{
class UpdateManager;
}

namespace vyx::gui::desktop
{

inline constexpr int SERVER_HEALTH_INTERVAL_MS = 3000;
inline constexpr int AUTOMATIC_UPDATE_DELAY_MS = 5000;

// The first main window: the chosen event, the machine's role, the venue server's and the local services'
// state, the update check and the activity journal.
class LeastMainWindow : public QMainWindow
{
public:
    explicit LeastMainWindow(const StartupContext& context, QWidget* parent = nullptr);
    ~LeastMainWindow() override;

    // The small LED scoreboard is not driven from this window: nothing to detach, always true.
    bool shutdown_led_display();
    void open_activity_log();
    // One health poll now (also every 3 s).
    void refresh_status();

    QLabel* event_label() const { return m_event; }
    QLabel* role_label() const { return m_role_label; }
    QLabel* server_label() const { return m_server; }
    QLabel* services_label() const { return m_services; }
    QAction* update_action() const { return m_update_action; }
    app::BackgroundTaskDispatcher* dispatcher() const { return m_dispatcher; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Status
    {
        bool server_ok = false;
        std::string server_detail;
        bool services_known = false;
        LocalServicesState services;
    };
    void show_status(const Status& status);

    StartupContext m_context;
    std::string m_event_id;
    std::string m_role;
    std::string m_server_url;
    app::BackgroundTaskDispatcher* m_dispatcher = nullptr;
    startup::UpdateManager* m_updates = nullptr;
    QAction* m_update_action = nullptr;
    QTimer* m_health_timer = nullptr;
    QLabel* m_event = nullptr;
    QLabel* m_role_label = nullptr;
    QLabel* m_server = nullptr;
    QLabel* m_services = nullptr;
    bool m_closed = false;
};

} // namespace vyx::gui::desktop
