/*
 * Sets up a payments window with a local portal, its own settings and secrets, and an optional
 * venue server. Charges rows become a workbook that is either served by the portal or placed in
 * the cache folder, and the window is then opened on dependencies that point into the harness.
 * Window work is asynchronous, so tests call settle() before they look at results. The last
 * functions read settlements back, from the venue server or from the window's state file.
 */
#include "payments_window_harness.h"

#include <algorithm>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "../excel_fixtures.h"
#include "../temp_dir.h"
#include "app/background_task_dispatcher.h"
#include "common/files.h"
#include "common/json.h"
#include "gui/startup/network_config.h"
#include "net/client/kavro_sync_client.h"
#include "excel/xlsx_cell.h"
#include "net/client/sync_config.h"
#include "portal/event_sources.h"

namespace vyx::test
{

namespace fs = std::filesystem;

// Lays out five fixed columns, one column for each distinct start label in order of first
// appearance, and the total last. Riders with starts A, B and then B, C give A, B, C in columns 6
// to 8 and the total in column 9.
void write_charges_workbook(const fs::path& file, const std::vector<ChargesFixtureRow>& rows)
{
    // The cache path is several folders deep and may not exist yet; libxlsxwriter does not create
    // folders.
    fs::create_directories(file.parent_path());
    excel::test::FixtureBook book(file);
    std::vector<std::string> headings = {"Igszám", "Lovas neve", "Startszám", "Ló neve", "Boxdíj"};
    const std::size_t first_start = headings.size();
    for (const ChargesFixtureRow& row : rows)
        for (const auto& [label, fee] : row.starts)
            if (std::find(headings.begin() + static_cast<std::ptrdiff_t>(first_start), headings.end(),
                          label) == headings.end())
                headings.push_back(label);
    headings.push_back("Összesen");
    for (std::size_t c = 0; c < headings.size(); ++c)
        book.set("Fizetés", excel::cell_ref(1, static_cast<int>(c) + 1), headings[c]);
    int r = 2;
    for (const ChargesFixtureRow& row : rows) {
        book.set("Fizetés", excel::cell_ref(r, 1), row.licence);
        book.set("Fizetés", excel::cell_ref(r, 2), row.rider);
        book.set("Fizetés", excel::cell_ref(r, 3), row.horse_no);
        book.set("Fizetés", excel::cell_ref(r, 4), row.horse);
        book.set("Fizetés", excel::cell_ref(r, 5), row.box_fee);
        double total = row.box_fee;
        for (const auto& [label, fee] : row.starts) {
            // The position found is zero-based, hence the + 1 for the cell reference. Labels a
            // rider has no start for are left as blank cells.
            const auto column = std::find(headings.begin(), headings.end(), label) - headings.begin();
            book.set("Fizetés", excel::cell_ref(r, static_cast<int>(column) + 1), fee);
            // The total is a plain number, not a formula: a box fee of 50 with starts of 30 and 40
            // writes 120.
            total += fee;
        }
        book.set("Fizetés", excel::cell_ref(r, static_cast<int>(headings.size())), total);
        ++r;
    }
    // libxlsxwriter writes the package on closing, and serve_charges() reads the file straight
    // afterwards.
    book.close();
}

std::vector<ChargesFixtureRow> two_riders()
{
    return {{"101", "Kovács Anna", "H1", "Villám"}, {"102", "Szabó Péter", "H2", "Szellő"}};
}

PaymentsWindowHarness::PaymentsWindowHarness(const fs::path& folder_path)
    : folder(folder_path), settings(folder_path / "settings.ini"),
      screens({gui::look::ScreenInfo{QStringLiteral("main"), QRect(0, 0, 1600, 1000), QRect(0, 0, 1600, 1000),
                                     1.0, true}})
{
    portal.start();
    // The endpoints are set for the whole process, not for this object, so two harnesses alive
    // together would overwrite each other's.
    portal::configure_portal_endpoints({portal.base_url(), "https://ifi.portal.test/", portal.origin()});
    transport.ca_file = portal.ca_file();
    // Must be the same key that serve_charges() registers the workbook under.
    secrets.write(portal::SECRET_CHARGES_PROGRAM_KEY, PROGRAM_KEY);
    // Nothing the window synchronises with may leave this machine: both peers default to a closed
    // loopback port until a test starts its own.
    settings.set_value(QStringLiteral("network/server_url"), QString::fromUtf8(CLOSED_URL));
    settings.set_value(QStringLiteral("network/public_web_url"), QString::fromUtf8(CLOSED_URL));
}

PaymentsWindowHarness::~PaymentsWindowHarness()
{
    // Puts the default endpoints back so that the next test does not inherit this portal's
    // address.
    portal::configure_portal_endpoints({});
}

void PaymentsWindowHarness::serve_charges(const std::vector<ChargesFixtureRow>& rows)
{
    const fs::path file = folder / "served.xlsx";
    write_charges_workbook(file, rows);
    // The dereference relies on the workbook having just been written. A later call overwrites the
    // file and hands the portal the new bytes.
    portal.set_charges(PROGRAM_KEY, *common::read_file(file));
}

fs::path PaymentsWindowHarness::write_cache(const std::vector<ChargesFixtureRow>& rows,
                                            const std::string& event_id)
{
    // Event "77" gives data/events/77/payments_cache/charges.xlsx under the harness folder.
    const fs::path file = folder / "data" / "events" / event_id / "payments_cache" / "charges.xlsx";
    write_charges_workbook(file, rows);
    return file;
}

int PaymentsWindowHarness::charges_downloads() const
{
    return portal.hits("event/EventChargesXls");
}

VenueServer& PaymentsWindowHarness::start_venue_server()
{
    // A second call builds the new server before the old one is destroyed, and references returned
    // earlier then dangle.
    venue = std::make_unique<VenueServer>(folder / "venue");
    settings.set_value(QStringLiteral("network/server_url"), QString::fromStdString(venue->url()));
    secrets.write(net::client::VENUE_KEY_SECRET, VENUE_KEY);
    return *venue;
}

gui::payments_window::PaymentsWindowDeps PaymentsWindowHarness::deps()
{
    gui::payments_window::PaymentsWindowDeps deps;
    // The window gets pointers to harness members, so the harness must outlive any window opened
    // from it.
    deps.settings = &settings;
    deps.secrets = &secrets;
    deps.prompter = &prompter;
    deps.screens = &screens;
    // No dialog is shown; 0 equals QDialog::Rejected, so the caller sees a dismissed dialog.
    deps.dialog_runner = [](QDialog&) { return 0; };
    deps.portal_transport = transport;
    return deps;
}

std::unique_ptr<gui::payments_window::PaymentsWindow>
PaymentsWindowHarness::open(std::optional<std::string> event_id,
                            std::optional<gui::payments_window::PrefetchedCharges> prefetched,
                            bool initial_refresh)
{
    return std::make_unique<gui::payments_window::PaymentsWindow>(
        deps(), &owner, nullptr, std::move(event_id), std::move(prefetched), competitions,
        nlohmann::json::array(), false, initial_refresh);
}

void PaymentsWindowHarness::settle(gui::payments_window::PaymentsWindow& window)
{
    // The next-turn work first, then whatever it submitted, then its results' own next turns.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::processEvents();
        while (window.dispatcher().active_count() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QCoreApplication::processEvents();
    }
}

nlohmann::json PaymentsWindowHarness::venue_settlements()
{
    // A new client on each call picks up the current settings, so start_venue_server() has to come
    // first; until then the address is the closed port.
    net::client::KavroSyncClient client(gui::startup::network_config(settings, &secrets));
    return client.sync_payment_rows(EVENT_ID, nlohmann::json::array())
        .value("settlements", nlohmann::json::array());
}

nlohmann::json PaymentsWindowHarness::venue_settlement(const std::string& id)
{
    for (const nlohmann::json& held : venue_settlements()) {
        if (held.value("id", "") == id)
            return held;
    }
    // A null value means that no settlement has this id, which a test can check with is_null().
    return nlohmann::json();
}

nlohmann::json PaymentsWindowHarness::stored_settlements(const gui::payments_window::PaymentsWindow& window)
{
    // Text that does not parse is treated as an empty object and so yields an empty list.
    return common::parse_json(read_text_file(window.settlements_state_file()))
        .value_or(nlohmann::json::object())
        .value("settlements", nlohmann::json::array());
}

} // namespace vyx::test
