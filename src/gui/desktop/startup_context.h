#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

class QWidget;

namespace vyx::app
{
class SecretStore;
class SettingsStore;
} // namespace vyx::app

namespace vyx::gui::look
{
class Prompter;
}

namespace vyx::gui::desktop
{

// Whether the local venue server and the local public web are the current ones.
struct LocalServicesState
{
    bool kavro = false;
    bool web = false;
};

// The local service manager as the desktop start-up uses it; tests and builds without it give others.
struct LocalServices
{
    // Starts the venue server and the local public web unless the current ones run; throws on failure.
    std::function<void()> ensure;
    // Stops this program's local services; false when one did not stop.
    std::function<bool()> stop;
    std::function<LocalServicesState()> state;
};

// The local service manager on the given venue server port, with the secrets it hands its children.
LocalServices system_local_services(int kavro_port, app::SecretStore& secrets);

// What the first window is built from.
struct StartupContext
{
    // The chosen event: an EventCatalogItem as JSON, or {id, source, event_url} of a manual entry.
    nlohmann::json startup_event = nlohmann::json::object();
    app::SettingsStore* settings = nullptr;
    app::SecretStore* secrets = nullptr;
    look::Prompter* prompter = nullptr;
    LocalServices* local_services = nullptr;
    // The ordinary quit of the application.
    std::function<void()> quit;
};

// The window the start-up sequence shows and the one operation it calls at quit.
struct DesktopWindow
{
    std::unique_ptr<QWidget> window;
    std::function<bool()> shutdown_led_display;
};

// Builds the desktop's main window for the chosen event. The one place that names the window class.
DesktopWindow make_main_window(const StartupContext& context);

} // namespace vyx::gui::desktop
