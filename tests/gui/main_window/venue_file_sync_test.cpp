/*
 * Runs the window's file synchronisation against a real venue server, first with the server up and
 * then with it gone. A start list is loaded, its result workbook is waited for, and one pass by
 * hand must bring it into the server's manifest. The timer's interval shows the state in between:
 * 1200 ms after a save, 5000 ms after a pass, whether it succeeded or not.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QTimer>

#include "../../support/excel_fixtures.h"
#include "../../support/venue_server.h"
#include "gui/main_window/main_window.h"
#include "main_window_fixture.h"
#include "net/client/kavro_sync_client.h"
#include "net/client/sync_config.h"

namespace vyx::gui::main_window
{
namespace
{

using nlohmann::json;
namespace fs = std::filesystem;
using V = excel::test::FixtureValue;

class VenueFileSync : public vyx::test::MainWindowFixture
{
protected:
    // One pass of the window's own synchronisation, started by hand rather than by its countdown.
    static void run_once(MainWindow& w)
    {
        // Stopped first so that the countdown cannot start a pass of its own beside this one.
        w.timers.central_file_sync_timer->stop();
        w.session().files().start_central_file_sync();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.session().files().central_file_sync_thread.has_value(); },
                                    30000));
    }

    vyx::test::TempDir venue_folder;
};

TEST_F(VenueFileSync, TheSavedWorkbookReachesTheVenueServerAndAServerThatIsDownIsReported)
{
    // Held by pointer so that the test can take the server down halfway through.
    auto server = std::make_unique<vyx::test::VenueServer>(venue_folder.path());
    settings->set_value("network/server_url", QString::fromStdString(server->url()));
    secrets.write(net::client::VENUE_KEY_SECRET, vyx::test::VENUE_KEY);
    MainWindow& w = build();
    w.session().current_event_id = QStringLiteral("77");

    excel::test::StartlistFixture fixture;
    fixture.rows = {{std::string("10:00"), 1.0, std::string("L-1001"), std::string("Kovács Ödön"),
                     std::string("H-77"), std::string("Szellő"), std::string("Győri LK"), std::string(""),
                     0.0}};
    const fs::path file = data_dir() / "events" / "77" / "startlists" / "competition-501.xlsx";
    fs::create_directories(file.parent_path());
    excel::test::write_startlist_fixture(file, fixture);
    w.session().load_startlist_file(file, json{{"id", "501"}, {"title", "A1 110 cm"}}, true);
    // Every save shortens the wait before the next synchronisation.
    EXPECT_TRUE(w.timers.central_file_sync_timer->isActive());
    EXPECT_EQ(w.timers.central_file_sync_timer->interval(), 1200);
    // The result workbook is written by a job of its own: the pass takes it once it stands.
    ASSERT_TRUE(wait_for_result_workbooks(w));

    run_once(w);
    EXPECT_EQ(w.timers.central_file_sync_timer->interval(), 5000);
    bool listed = false;
    // A separate client asks the server itself, so the check does not rest on what the window
    // believes it has sent.
    const json manifest = net::client::KavroSyncClient(w.network_config()).file_manifest("77");
    for (const auto& entry : manifest["files"])
        listed |= entry["area"] == "results" && entry["path"] == "110 cm Nyitott_result.xlsx";
    EXPECT_TRUE(listed) << manifest.dump();

    // The address stays in the settings, so the next pass still tries it and finds nobody there.
    server.reset();
    run_once(w);
    EXPECT_TRUE(w.status_label->text().startsWith(QStringLiteral("Központi fájlszinkron hiba: ")))
        << w.status_label->text().toStdString();
    EXPECT_TRUE(w.timers.central_file_sync_timer->isActive());
    EXPECT_EQ(w.timers.central_file_sync_timer->interval(), 5000);
}

} // namespace
} // namespace vyx::gui::main_window
