#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include <QObject>
#include <QPointer>

#include "app/self_update.h"
#include "common/clock.h"

class QAction;
class QProgressDialog;
class QWidget;

namespace vyx::app
{
class BackgroundTaskDispatcher;
class SettingsStore;
} // namespace vyx::app

namespace vyx::gui::look
{
class Prompter;
}

namespace vyx::gui::startup
{

// What the manager needs besides its parent; tests give doubles.
struct UpdateManagerDeps
{
    app::SettingsStore* settings = nullptr;
    look::Prompter* prompter = nullptr;
    // The window's dispatcher; null: the manager makes and owns one.
    app::BackgroundTaskDispatcher* dispatcher = nullptr;
    // Null: the system's (elevated on Windows).
    app::InstallerLauncher* launcher = nullptr;
    // The ordinary quit of the application.
    std::function<void()> quit;
    std::string base_url = app::UPDATE_SERVICE_URL;
    std::string current_version = app::APP_VERSION;
    const common::Clock* clock = nullptr;
};

// The update check (by itself at most every six hours, or on demand), the question, the download with its
// progress dialog and the installer start. Every box goes through the prompter.
class UpdateManager : public QObject
{
public:
    UpdateManager(QWidget* parent, QAction* action, UpdateManagerDeps deps);
    ~UpdateManager() override;

    void automatic_check();
    void check(bool manual = true);
    void close();

    bool busy() const { return m_busy; }
    QProgressDialog* progress_dialog() const { return m_progress; }

private:
    void set_busy(bool busy);
    void on_check_failed(bool manual, const std::string& message);
    void on_check_done(bool manual, const nlohmann::json& manifest);
    void start_download(const nlohmann::json& manifest);
    void on_progress(std::uint64_t received, std::uint64_t total);
    void on_download_failed(const std::string& message);
    void on_download_done(const std::string& path);
    void close_progress();

    QWidget* m_parent;
    QPointer<QAction> m_action;
    UpdateManagerDeps m_deps;
    app::BackgroundTaskDispatcher* m_dispatcher;
    std::unique_ptr<app::BackgroundTaskDispatcher> m_own_dispatcher;
    std::unique_ptr<app::InstallerLauncher> m_own_launcher;
    bool m_busy = false;
    bool m_closing = false;
    QProgressDialog* m_progress = nullptr;
};

} // namespace vyx::gui::startup
