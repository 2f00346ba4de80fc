#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <QString>

#include "common/clock.h"
#include "gui/event_session/event_files.h"
#include "gui/event_session/event_import.h"
#include "gui/event_session/network_selection.h"
#include "gui/event_session/startup_context.h"
#include "gui/look/dialog_runner.h"
#include "gui/look/screen_provider.h"
#include "gui/look/url_opener.h"
#include "gui/main_window/main_window_services.h"
#include "gui/network/network_settings_dialog.h"
#include "hardware/lora_gateway.h"
#include "led/huidu_sdk.h"
#include "led/led_settings.h"
#include "led/scoreboard_sender.h"
#include "net/client/event_factory_reset.h"
#include "net/client/sync_config.h"
#include "portal/event_catalog.h"

class QDialog;
class QWidget;

namespace vyx::app
{
class BackgroundExecutor;
class SecretStore;
class SettingsStore;
} // namespace vyx::app

namespace vyx::net::client
{
class KavroSyncClient;
}

namespace vyx::gui::look
{
class Prompter;
}

namespace vyx::gui::payments_window
{
class PaymentsOwner;
}

namespace vyx::gui::main_window
{

// The start-up's roads to an event and the network settings, as the window's code names them.
using event_session::EventCatalogFetch;
using event_session::EventChoice;
using event_session::EventChooser;
using event_session::LocalServices;
using event_session::LocalServicesState;
using event_session::network_config;
using event_session::perform_startup_context;
using event_session::PUBLIC_WEB_TOKEN_SECRET;
using event_session::saved_network_role;
using event_session::StartupContext;
using event_session::StartupContextJob;

// What the payments window is built from.
struct PaymentsWindowRequest
{
    QWidget* parent = nullptr;
    QString event_id;
    // The charges downloaded ahead of the opening; nothing when none arrived.
    std::optional<nlohmann::json> prefetched;
    portal::PortalCompetitionList competitions = nlohmann::json::array();
    // The official result classes of the event's competitions.
    nlohmann::json result_classes = nlohmann::json::array();
    bool startlist_online = false;
    // False while a charges download still runs: that download hands its data to the open window.
    bool initial_refresh = true;
    // To be connected to the window's online state signal.
    std::function<void(bool online)> online_status_changed;
    // The window's view of the main window: event context and the kept customer display.
    payments_window::PaymentsOwner* owner = nullptr;
};

// Builders of the windows that other parts of the desktop bring; a null one disables its entry.
using PaymentsWindowFactory = std::function<std::unique_ptr<QDialog>(const PaymentsWindowRequest&)>;
// What the wall editor is built from: the window over which it runs, the machine's network settings and
// the event's competitions.
struct LedWallWindowRequest
{
    QWidget* parent = nullptr;
    net::client::SyncConfig config;
    portal::PortalCompetitionList competitions = nlohmann::json::array();
};
using LedWallWindowFactory = std::function<std::unique_ptr<QDialog>(const LedWallWindowRequest&)>;
// The client lives while the dialog runs.
using OperatorProfileFactory = std::function<std::unique_ptr<QDialog>(
    app::SettingsStore& settings, QWidget* parent, net::client::KavroSyncClient& client)>;

using event_session::EventImportJob;

// The small scoreboard's connection for the saved settings.
using ScoreboardSenderFactory =
    std::function<std::unique_ptr<vyx::led::ScoreboardSender>(const vyx::led::LedSettings& settings)>;

// What the window receives besides the start-up event.
struct MainWindowDeps
{
    app::SettingsStore* settings = nullptr; // required
    app::SecretStore* secrets = nullptr;
    look::Prompter* prompter = nullptr;            // null: the real dialogs
    const look::ScreenProvider* screens = nullptr; // null: the application's screens
    const common::Clock* clock = nullptr;          // null: the system clock
    hardware::LoRaGatewayParts gateway_parts;      // empty parts: the real receiver search
    std::optional<vyx::led::HuiduControllerFactory> led_controller_factory; // none: the vendor library
    look::DialogRunner dialog_runner;                                       // null: QDialog::exec
    MainWindowServices services;                                            // null members: the defaults
    std::shared_ptr<LocalServices> local_services;                          // null: nothing to start or stop
    EventChooser event_chooser; // null: "Nincs kiválasztott verseny."
    // The catalogue fetch (worker thread); null: both portals' 14-day catalogue, also kept for the next
    // start.
    EventCatalogFetch fetch_events;
    StartupContextJob startup_context_job;       // null: perform_startup_context
    std::filesystem::path designer_form;         // empty: assets/designer/event_card.ui of the resource root
    std::filesystem::path data_dir;              // empty: the application data folder
    app::BackgroundExecutor* executor = nullptr; // null: the process's pools
    std::string update_service_url;              // empty: the release service
    look::UrlOpener* url_opener = nullptr;       // null: the desktop's default handler
    network::LocalServiceControls network_services; // the network settings' service buttons; empty: none
    PaymentsWindowFactory payments_window;
    LedWallWindowFactory led_wall_window;
    OperatorProfileFactory operator_profile;
    EventImportJob event_import;              // null: perform_event_import over portal_transport
    portal::PortalTransport portal_transport; // the federation portal's TLS settings
    event_session::ResultWorkbookWriter result_workbook_writer;     // null: excel::export_results
    event_session::ProtocolWorkbookWriter protocol_workbook_writer; // null: excel::export_protocol_excel

    // The event reset's removal of the event's local folders; null: every place of the event under the
    // working folder, the user's home and the program's folders.
    std::function<net::client::LocalResetResult(const std::string& event_id)> event_local_reset;
    // The hosts an official course map may come from; empty: the federation portals'.
    std::vector<std::string> course_map_hosts;

    // The small scoreboard's sender; null: the Huidu sender over led_controller_factory.
    ScoreboardSenderFactory led_sender_factory;
};

} // namespace vyx::gui::main_window
