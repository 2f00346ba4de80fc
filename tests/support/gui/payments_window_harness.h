#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>

#include <nlohmann/json.hpp>

#include "app/secret_store.h"
#include "app/settings_store.h"
#include "../venue_server.h"
#include "fake_portal.h"
#include "gui/checkout/payment_customer_display.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/payments_window/payments_owner.h"
#include "gui/payments_window/payments_window.h"
#include "portal/portal_request.h"

namespace vyx::test
{

// One rider and horse of a charges workbook.
struct ChargesFixtureRow
{
    std::string licence;
    std::string rider;
    std::string horse_no;
    std::string horse;
    double box_fee = 10000.0;
    // Start fees by class heading ("1.) 100 cm"); every heading of any row becomes a column.
    std::vector<std::pair<std::string, double>> starts = {};
};

// The federation's charges workbook ("Fizetés" sheet) with the given rows.
void write_charges_workbook(const std::filesystem::path& file, const std::vector<ChargesFixtureRow>& rows);
// Two riders with a horse each.
std::vector<ChargesFixtureRow> two_riders();

// The main window as the payments window sees it; keeps the display like the main window does.
class FakePaymentsOwner final : public gui::payments_window::PaymentsOwner
{
public:
    std::string source = "dijugratas";
    std::string name = "Tavaszi Kupa";
    std::string information;
    QPointer<gui::checkout::PaymentCustomerDisplay> display;
    int kept = 0;

    std::string current_event_source() const override { return source; }
    std::string current_event_name() const override { return name; }
    std::string current_event_information() const override { return information; }
    gui::checkout::PaymentCustomerDisplay* payment_customer_display() const override
    {
        return display.data();
    }
    void keep_payment_customer_display(gui::checkout::PaymentCustomerDisplay* kept_display) override
    {
        display = kept_display;
        ++kept;
    }
};

// A payments window over a fixture event: the portal fake serves the charges workbook, an INI store, a
// protected store with the portal's program key, a scripted prompter and one 1,600 x 1,000 screen. Use
// it inside a test whose VYX_APP_DATA_DIR is a temporary folder (TempDataDirTest).
class PaymentsWindowHarness
{
public:
    static constexpr const char* EVENT_ID = "555";
    static constexpr const char* PROGRAM_KEY = "0123456789ABCDEF0123456789ABCDEF";
    // The venue server and public web address of a window until a test sets one: nothing listens.
    static constexpr const char* CLOSED_URL = "http://127.0.0.1:1";

    explicit PaymentsWindowHarness(const std::filesystem::path& folder);
    ~PaymentsWindowHarness();

    // The workbook the portal hands out for the program key.
    void serve_charges(const std::vector<ChargesFixtureRow>& rows);
    // A workbook in the event's cache folder, as an earlier download left it.
    std::filesystem::path write_cache(const std::vector<ChargesFixtureRow>& rows,
                                      const std::string& event_id = EVENT_ID);
    int charges_downloads() const;
    // The real venue server program (it must be built) as this machine's server, with its key stored.
    // The public web stays the closed address.
    VenueServer& start_venue_server();

    gui::payments_window::PaymentsWindowDeps deps();
    std::unique_ptr<gui::payments_window::PaymentsWindow>
    open(std::optional<std::string> event_id = std::string(EVENT_ID),
         std::optional<gui::payments_window::PrefetchedCharges> prefetched = std::nullopt,
         bool initial_refresh = true);

    // Runs the event loop until the window's tasks are done and the next-turn work has run.
    static void settle(gui::payments_window::PaymentsWindow& window);

    // The event's settlements as the venue server holds them (a synchronisation that sends nothing), and
    // one of them by id (null when the server holds none).
    nlohmann::json venue_settlements();
    nlohmann::json venue_settlement(const std::string& id);
    // The settlements in a window's own file.
    static nlohmann::json stored_settlements(const gui::payments_window::PaymentsWindow& window);

    std::filesystem::path folder;
    FakePortal portal;
    portal::PortalTransport transport;
    app::SettingsStore settings;
    app::MemorySecretStore secrets;
    gui::look::ScriptedPrompter prompter;
    gui::look::FixedScreenProvider screens;
    FakePaymentsOwner owner;
    std::unique_ptr<VenueServer> venue;
    // The portal's class list the main window hands to the windows it opens.
    nlohmann::json competitions = nlohmann::json::array();
};

} // namespace vyx::test
