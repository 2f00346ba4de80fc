#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "hardware/lora_gateway.h"

class QLockFile;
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

namespace vyx::gui::startup
{
class EventSelectionDialog;
}

namespace vyx::gui::desktop
{

struct LocalServices;
struct StartupContext;
struct DesktopWindow;

inline constexpr int CRASH_UPLOAD_INTERVAL_MS = 300000;
inline constexpr int TOOLKIT_THREAD_WAIT_MS = 60000;
inline constexpr int KAVRO_PORT = 8765;
inline constexpr const char* STARTUP_SERVICES_THREAD_NAME = "startup-services";
// Where the server machine keeps the local public web's administrator token.
inline constexpr const char* LOCAL_WEB_ADMIN_TOKEN_SECRET = "network/local_web_admin_token";

// What the sequence talks through; every empty member is the running system's. Tests script them.
struct DesktopStartupHooks
{
    // Runs the event and role dialog modally and returns its result (QDialog::exec by default).
    std::function<int(startup::EventSelectionDialog&)> run_dialog;
    std::function<std::unique_ptr<look::Prompter>()> make_prompter;
    std::function<std::unique_ptr<app::SettingsStore>()> make_settings;
    std::function<std::unique_ptr<app::SecretStore>()> make_secrets;
    std::function<LocalServices(app::SecretStore&)> make_local_services;
    std::function<DesktopWindow(const StartupContext&)> make_main_window;
    // The photocell receiver's outside world for the main window (its port search); null: the real one.
    std::function<hardware::LoRaGatewayParts()> make_gateway_parts;
    // Whether a venue server address points back to this machine (the client check never uses one).
    std::function<bool(const std::string& url)> server_url_is_local;
    // Called once the main window is shown.
    std::function<void(QWidget&)> on_main_window_shown;
    // Whether this run counts as the installed program, which uploads its crash reports; unset: the build's
    // own answer.
    std::optional<bool> packaged_build;
};

// The desktop's whole life: crash log, application, instance lock, diagnostics, the event and role loop,
// local services or the client check, the main window and its event loop, then the hard exit. Never
// returns normally; returns only the second instance's 0.
int run_desktop(int argc, char** argv, DesktopStartupHooks hooks = {});

// Releases the lock (failures ignored), flushes the crash log and ends the process at once: no exit
// handlers, no joined worker thread.
[[noreturn]] void exit_without_waiting_for_workers(int exit_code, QLockFile* instance_lock);

// A new random secret of 32 bytes as base64url text.
std::string new_random_secret();

// The secret under `key`, made and stored on first use.
std::string secret_made_on_first_use(app::SecretStore& secrets, const std::string& key);

} // namespace vyx::gui::desktop
