#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "hardware/lora_gateway.h"
#include "net/client/local_services.h"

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

using net::client::LocalServicesState;

// The local service manager as the desktop start-up uses it; tests and builds without it give others.
struct LocalServices
{
    // Starts the venue server and the local public web unless the current ones run; throws on failure.
    std::function<void()> ensure;
    // Stops this program's local services; false when one did not stop.
    std::function<bool()> stop;
    std::function<LocalServicesState()> state;
};

// The manager on the given venue server port. The venue key and the local web's administrator token are
// made on first use and kept in the secret store; they and the organiser credential reach the children
// through their environment only.
LocalServices
system_local_services(int kavro_port, app::SecretStore& secrets,
                      net::client::LocalServiceManager& manager = net::client::local_service_manager());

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
    // The photocell receiver's parts; null: the real receiver search.
    std::function<hardware::LoRaGatewayParts()> gateway_parts;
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
