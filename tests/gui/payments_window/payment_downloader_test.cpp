/*
 * Runs the payment downloader against a local fake portal and checks what it loads, stores and
 * reports. The portal serves a generated workbook, a background dispatcher does the download, and
 * the results arrive through the Qt event loop, so each test starts a request and then waits by
 * processing events. Hooks record status texts, online changes and finished downloads. The boolean
 * passed to download_from_url() marks a silent, automatic request, and much of the checking is
 * about how such a request differs from one made by the operator.
 */
#include "gui/payments_window/payment_downloader.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "../../support/excel_fixtures.h"
#include "../../support/temp_dir.h"
#include "app/background_task_dispatcher.h"
#include "app/settings_store.h"
#include "common/files.h"
#include "excel/xlsx_cell.h"
#include "fake_portal.h"
#include "gui/look/scripted_prompter.h"
#include "payments/payment_book.h"
#include "portal/event_sources.h"

namespace vyx::gui::payments_window
{
namespace
{

namespace fs = std::filesystem;

// The workbook is registered at the portal under this key and the tests build their addresses with
// it, so both sides have to use the same value.
const std::string KEY = "0123456789ABCDEF0123456789ABCDEF";

// Builds a sheet with one heading row and two riders, then returns the file's bytes. The inner
// block ends the book's life before the file is read. Rows and columns count from 1, so r = 0
// fills sheet row 2 with licence 101 and horse "H0".
std::string charges_workbook(const fs::path& file)
{
    {
        excel::test::FixtureBook book(file);
        const std::vector<std::string> headings = {"Igszám",  "Lovas neve", "Startszám",
                                                   "Ló neve", "Boxdíj",     "Összesen"};
        for (std::size_t c = 0; c < headings.size(); ++c)
            book.set("Fizetés", excel::cell_ref(1, static_cast<int>(c) + 1), headings[c]);
        for (int r = 0; r < 2; ++r) {
            book.set("Fizetés", excel::cell_ref(r + 2, 1), std::to_string(101 + r));
            book.set("Fizetés", excel::cell_ref(r + 2, 2), "Lovas " + std::to_string(r));
            book.set("Fizetés", excel::cell_ref(r + 2, 3), "H" + std::to_string(r));
            book.set("Fizetés", excel::cell_ref(r + 2, 4), "Ló " + std::to_string(r));
            book.set("Fizetés", excel::cell_ref(r + 2, 5), 10000.0);
            book.set("Fizetés", excel::cell_ref(r + 2, 6), 10000.0);
        }
        book.close();
    }
    return *common::read_file(file);
}

class Downloader : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        portal.start();
        // The portal must be running by now, because its address is what the endpoints are set to.
        // The setting lies outside the fixture, which is why TearDown sets it back to an empty
        // one.
        portal::configure_portal_endpoints({portal.base_url(), "https://ifi.portal.test/", portal.origin()});
        transport.ca_file = portal.ca_file();
        portal.set_charges(KEY, charges_workbook(root() / "source.xlsx"));
        settings = std::make_unique<app::SettingsStore>(root() / "settings.ini");
        book.hooks().status = [this](const std::string& text) { statuses.push_back(text); };
        downloader =
            std::make_unique<PaymentDownloader>(book, dispatcher, *settings, prompter, nullptr, transport);
        downloader->hooks.online_status_changed = [this](bool online) { online_changes.push_back(online); };
        downloader->hooks.finished = [this] { ++finished; };
        downloader->hooks.prize_sync_running = [this] { return prize_sync; };
    }
    void TearDown() override
    {
        // The downloader goes first, as it was built on the dispatcher, the book, the settings and
        // the prompter.
        downloader.reset();
        dispatcher.close();
        portal::configure_portal_endpoints({});
        TempDataDirTest::TearDown();
    }

    // The results come back through the dispatcher's timer.
    void wait_for_download()
    {
        // Sleeps until an event arrives instead of spinning, and ends when the dispatcher no
        // longer lists the task.
        while (dispatcher.is_running(PaymentDownloader::TASK_KEY))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    vyx::test::FakePortal portal;
    portal::PortalTransport transport;
    std::unique_ptr<app::SettingsStore> settings;
    app::BackgroundTaskDispatcher dispatcher;
    look::ScriptedPrompter prompter;
    payments::PaymentBook book;
    std::unique_ptr<PaymentDownloader> downloader;
    std::vector<std::string> statuses;
    std::vector<bool> online_changes;
    int finished = 0;
    bool prize_sync = false;
};

TEST_F(Downloader, ADownloadLoadsTheRowsAndRemembersTheAddress)
{
    // No address has been set yet, so the request ends in a hint to the operator and no download
    // starts.
    downloader->download_from_url(false);
    EXPECT_EQ(prompter.calls_of(look::PromptKind::Information).size(), 1u);
    EXPECT_EQ(prompter.calls_of(look::PromptKind::Information)[0].text,
              QStringLiteral("Adj meg egy Excel letöltési linket."));
    downloader->download_from_url(true);
    EXPECT_EQ(prompter.calls().size(), 1u) << "a silent request without a link says nothing";

    const std::string url = portal::payment_url_for_event("555", std::nullopt, KEY);
    downloader->set_address(url);
    downloader->download_from_url(false);
    // The timer already runs while the first download is under way. Its 120000 ms are the 120
    // seconds named in the status text further down.
    EXPECT_TRUE(downloader->refresh_timer().isActive());
    EXPECT_EQ(downloader->refresh_timer().interval(), 120000);
    downloader->download_from_url(true); // dropped while the first one runs
    wait_for_download();

    EXPECT_EQ(book.event_id(), "555");
    EXPECT_EQ(book.rows.size(), 2u);
    EXPECT_EQ(online_changes, std::vector<bool>{true});
    EXPECT_EQ(finished, 1);
    // One hit for two requests proves that the second was dropped, not queued.
    EXPECT_EQ(portal.hits("event/EventChargesXls"), 1);
    EXPECT_EQ(settings->text(QStringLiteral("event/555/payments/url")).toStdString(), url);
    // With start position 0, rfind can match at the beginning only, which makes this a test for a
    // prefix.
    EXPECT_EQ(statuses.back().rfind("Betöltve: ", 0), 0u) << statuses.back();
    EXPECT_TRUE(fs::exists(data_dir() / "events/555/payments_cache/charges.xlsx"));

    // A refresh requested during the prize synchronisation starts when that ends.
    prize_sync = true;
    // The request is remembered instead of run, so no task exists until start_pending_download()
    // is called.
    downloader->download_from_url(true);
    EXPECT_FALSE(dispatcher.is_running(PaymentDownloader::TASK_KEY));
    prize_sync = false;
    downloader->start_pending_download();
    wait_for_download();
    EXPECT_EQ(portal.hits("event/EventChargesXls"), 2);
    // The portal served the same workbook again, so the download counts as successful but reports
    // no change.
    EXPECT_EQ(statuses.back(), "Frissítve: nincs változás | 2 sor | automatikus frissítés: 120 mp");

    // With rows loaded a failed request keeps them and shows no box.
    portal.set_mode("event/EventChargesXls", vyx::test::FakePortal::Mode::html_instead);
    downloader->download_from_url(false);
    wait_for_download();
    // One entry per download: two successes, then the failure.
    EXPECT_EQ(online_changes, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(book.rows.size(), 2u);
    EXPECT_TRUE(prompter.calls_of(look::PromptKind::Warning).empty());
}

TEST_F(Downloader, AFailureWithoutRowsOrCacheIsReportedToTheOperator)
{
    portal.set_mode("event/EventChargesXls", vyx::test::FakePortal::Mode::html_instead);
    downloader->set_address(portal::payment_url_for_event("555", std::nullopt, KEY));
    // The silent request fails first: the error appears in the status text and no box opens. The
    // same failure on the operator's request below gives exactly one warning.
    downloader->download_from_url(true);
    wait_for_download();
    EXPECT_TRUE(prompter.calls_of(look::PromptKind::Warning).empty());
    EXPECT_EQ(statuses.back().rfind("Automatikus frissítési hiba: A megadott link nem Excel-fájlt", 0), 0u)
        << statuses.back();

    downloader->download_from_url(false);
    wait_for_download();
    const auto warnings = prompter.calls_of(look::PromptKind::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, QStringLiteral("Letöltés"));
    EXPECT_TRUE(
        warnings[0].text.startsWith(QStringLiteral("Nem sikerült letölteni a fájlt:\nA megadott link")));
    // Both failures report the offline state and both call finished, so a caller waiting for the
    // end is told in either case.
    EXPECT_EQ(online_changes, (std::vector<bool>{false, false}));
    EXPECT_EQ(finished, 2);
}

} // namespace
} // namespace vyx::gui::payments_window
