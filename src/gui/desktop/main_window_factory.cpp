#include <memory>

#include <QTimer>

#include "gui/checkout/operator_profile_dialog.h"
#include "gui/desktop/network_service_controls.h"
#include "gui/desktop/startup_context.h"
#include "gui/led/led_wall_dialog.h"
#include "gui/look/prompter.h"
#include "gui/look/url_opener.h"
#include "gui/displays/championship_session.h"
#include "gui/displays/championship_spotlight.h"
#include "gui/displays/led_wall_automation.h"
#include "gui/displays/scoreboard_driver.h"
#include "gui/main_window/main_window.h"
#include "gui/venue_link/live_mirroring.h"
#include "gui/venue_link/live_publishing.h"
#include "gui/venue_link/protocol_lock_client.h"
#include "gui/venue_link/public_publishing.h"
#include "gui/venue_link/server_health.h"
#include "gui/venue_link/web_change_requests.h"
#include "gui/payments_window/closed_window_publisher.h"
#include "gui/payments_window/payments_window.h"
#include "gui/startup/event_selection_dialog.h"
#include "net/client/kavro_sync_client.h"
#include "payments/closed_window_publication.h"
#include "payments/payment_download.h"
#include "payments/public_startlists.h"
#include "portal/event_catalog.h"

namespace vyx::gui::desktop
{
namespace
{

// The start-up's local service manager as the main window asks it.
class LocalServicesAdapter final : public main_window::LocalServices
{
public:
    explicit LocalServicesAdapter(desktop::LocalServices* services) : m_services(services) {}

    void ensure_local_services() override
    {
        if (m_services && m_services->ensure)
            m_services->ensure();
    }
    bool stop_local_services() override { return !m_services || !m_services->stop || m_services->stop(); }
    std::optional<main_window::LocalServicesState> state() override
    {
        if (!m_services || !m_services->state)
            return std::nullopt;
        const LocalServicesState state = m_services->state();
        return main_window::LocalServicesState{state.kavro, state.web};
    }

private:
    desktop::LocalServices* m_services;
};

// The charges the main window fetched ahead, as {"file_name": <workbook path>}; a workbook that cannot be
// read counts as none, and the window downloads by itself.
std::optional<payments_window::PrefetchedCharges>
prefetched_charges(const std::optional<nlohmann::json>& value)
{
    if (!value || !value->is_object() || !value->contains("file_name") || !(*value)["file_name"].is_string())
        return std::nullopt;
    const std::string file_name = (*value)["file_name"].get<std::string>();
    try {
        return payments_window::PrefetchedCharges{file_name, excel::read_charges_file(file_name)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

DesktopWindow make_main_window(const StartupContext& context)
{
    main_window::MainWindowDeps deps;
    deps.settings = context.settings;
    deps.secrets = context.secrets;
    deps.prompter = context.prompter;
    deps.local_services = std::make_shared<LocalServicesAdapter>(context.local_services);
    if (context.gateway_parts)
        deps.gateway_parts = context.gateway_parts();
    // The live state loop.
    deps.services.live = std::make_shared<venue_link::WindowLivePublishing>();
    if (context.secrets)
        deps.network_services = network_service_controls(*context.secrets);
    deps.event_chooser =
        [settings = context.settings, prompter = context.prompter, secrets = context.secrets](
            QWidget* parent, const std::vector<portal::EventCatalogItem>& events, const QString& previous_id,
            const QString& error) -> std::optional<main_window::EventChoice> {
        startup::EventSelectionDialog dialog(events, previous_id, error, parent,
                                             startup::EventSelectionDeps{settings, prompter, secrets});
        dialog.setWindowModality(Qt::ApplicationModal);
        QTimer::singleShot(0, &dialog, [&dialog] {
            dialog.raise();
            dialog.activateWindow();
        });
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        const nlohmann::json chosen = dialog.selected_event();
        if (!chosen.is_object() || chosen.value("id", std::string()).empty())
            return std::nullopt;
        main_window::EventChoice choice;
        choice.event = chosen.get<portal::EventCatalogItem>();
        choice.network_mode = dialog.selected_network_mode().toStdString();
        choice.server_url = dialog.selected_server_url().toStdString();
        return choice;
    };
    deps.led_wall_window = [settings = context.settings, prompter = context.prompter](
                               const main_window::LedWallWindowRequest& request) -> std::unique_ptr<QDialog> {
        led::LedWallDialogDeps wall;
        wall.config = request.config;
        wall.settings = settings;
        wall.competitions = request.competitions;
        wall.prompter = prompter;
        return std::make_unique<led::LedWallDialog>(std::move(wall), request.parent);
    };
    deps.payments_window =
        [settings = context.settings, secrets = context.secrets, prompter = context.prompter,
         transport = deps.portal_transport](
            const main_window::PaymentsWindowRequest& request) -> std::unique_ptr<QDialog> {
        // Issued invoices, receipts and export folders open with the desktop's default handler; it
        // holds no state, so one lives as long as the process and outlasts every window.
        static look::DesktopUrlOpener desktop_opener;
        payments_window::PaymentsWindowDeps window;
        window.settings = settings;
        window.secrets = secrets;
        window.prompter = prompter;
        window.url_opener = &desktop_opener;
        window.portal_transport = transport;
        std::optional<std::string> event_id;
        if (!request.event_id.isEmpty())
            event_id = request.event_id.toStdString();
        auto dialog = std::make_unique<payments_window::PaymentsWindow>(
            std::move(window), request.owner, request.parent, std::move(event_id),
            prefetched_charges(request.prefetched), request.competitions, request.result_classes,
            request.startlist_online, request.initial_refresh);
        if (request.online_status_changed)
            QObject::connect(dialog.get(), &payments_window::PaymentsWindow::online_status_changed,
                             dialog.get(), request.online_status_changed);
        return dialog;
    };
    deps.operator_profile = [prompter = context.prompter](app::SettingsStore& settings, QWidget* parent,
                                                          net::client::KavroSyncClient& client) {
        static look::WidgetPrompter real_dialogs;
        return std::unique_ptr<QDialog>(std::make_unique<checkout::OperatorProfileDialog>(
            settings, prompter ? *prompter : real_dialogs, nullptr, client.config(), parent,
            client.timeout()));
    };

    // The protocol lease on the venue server and the mirroring of its live state.
    auto protocol_lock = std::make_shared<venue_link::VenueProtocolLockClient>();
    // The final save's answer is handled like a publication's.
    if (auto live = std::dynamic_pointer_cast<venue_link::WindowLivePublishing>(deps.services.live)) {
        protocol_lock->live_publish_succeeded = [publishing =
                                                     std::weak_ptr(live)](const nlohmann::json& result) {
            if (const auto owner = publishing.lock())
                owner->live_publish_succeeded(venue_link::live_publish_result_from_json(result));
        };
    }
    deps.services.protocol_lock = protocol_lock;
    deps.services.mirroring = std::make_shared<venue_link::VenueLiveMirroring>();

    // The venue server's health, the search for its new address, the local services' restart, the
    // rendezvous announcement and the start-up exchange of the shared billing settings.
    deps.services.health = std::make_shared<venue_link::VenueServerHealth>();

    // The public web's change requests and the public schedule; the start-list packages and the payment
    // rows are the payments side's to give (without them no schedule goes out).
    deps.services.web_requests = std::make_shared<venue_link::WindowWebChangeRequests>();
    venue_link::PublicPublishingDeps publishing;
    publishing.portal_transport = deps.portal_transport;
    publishing.dialog_runner = deps.dialog_runner;
    publishing.download_charges = [transport = deps.portal_transport](const std::string& url,
                                                                      const std::string& event_id) {
        return payments::perform_payment_download(url, payments::payment_download_dir(event_id), transport);
    };
    publishing.hand_to_payments_window = [](QWidget* window, const std::string& file_name,
                                            const std::vector<excel::ChargeRow>& rows) {
        if (auto* payments = qobject_cast<payments_window::PaymentsWindow*>(window))
            payments->accept_prefetched_data(file_name, rows);
    };
    // The public start lists from the event's cached workbooks, result lists and audited prizes.
    publishing.build_startlists = [](const std::string& event_id,
                                     const portal::PortalCompetitionList& classes) {
        nlohmann::json out = nlohmann::json::array();
        for (auto& package : payments::build_cached_public_startlists(event_id, classes))
            out.push_back(std::move(package));
        return out;
    };
    // The payment rows and the riders' birth years while the payments window is closed.
    if (context.settings)
        publishing.publish_payment_snapshot = payments_window::closed_window_payment_publisher(
            *context.settings, context.secrets, deps.portal_transport);
    publishing.payment_demographics = [](const std::vector<excel::ChargeRow>& rows) {
        return payments::public_payment_demographics(rows);
    };
    deps.services.publishing = std::make_shared<venue_link::WindowPublicPublishing>(std::move(publishing));

    // The championship final of the open protocol and the spotlight of finished championship results.
    deps.services.championship_session = std::make_shared<displays::WindowChampionshipSession>();
    deps.services.championship = std::make_shared<displays::WindowChampionshipControls>();

    // The LED wall: the automation rules, the protocol's views and the held championship table.
    deps.services.led_wall = std::make_shared<displays::WindowLedWallAutomation>();
    // The small scoreboard's driver.
    deps.services.scoreboard = std::make_shared<displays::WindowScoreboardDriver>();

    std::optional<portal::EventCatalogItem> event;
    if (context.startup_event.is_object() && !context.startup_event.empty())
        event = context.startup_event.get<portal::EventCatalogItem>();
    auto window = std::make_unique<main_window::MainWindow>(std::move(event), std::move(deps));
    auto* raw = window.get();
    return {std::move(window), [raw] { return raw->shutdown_led_display(); }};
}

} // namespace vyx::gui::desktop
