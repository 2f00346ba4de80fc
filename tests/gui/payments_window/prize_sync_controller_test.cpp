/*
 * Tests how a payments window runs its prize sync and what it does with the result: start lists,
 * result classes, extra rows, status text and warning boxes. The first fixture swaps the sync's
 * worker for one that returns `next`, so a test fills `next`, starts a sync and lets the window
 * settle before it looks. An atomic gate can hold that worker back while a test acts during a
 * running sync. The second fixture leaves opening the window to its test, because the warnings
 * checked there arise while the window opens. The last test formats warnings without a window.
 */
#include "gui/payments_window/prize_sync_controller.h"

#include <atomic>
#include <fstream>
#include <chrono>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>

#include <gtest/gtest.h>

#include "../../support/excel_fixtures.h"
#include "../../support/gui/payments_window_harness.h"
#include "../../support/pdf/tiny_pdf.h"
#include "../../support/temp_dir.h"
#include "app/activity_log.h"
#include "app/background_task_dispatcher.h"
#include "gui/look/prompter.h"
#include "gui/look/screenshot.h"
#include "gui/payments_window/payment_downloader.h"
#include "payments/payment_book.h"

namespace vyx::gui::payments_window
{
namespace
{

using nlohmann::json;
using vyx::test::PaymentsWindowHarness;

// Licence, horse and reason are fixed, so two calls with the same arguments give equal JSON. The
// once-only checks rely on that to repeat a warning.
json warning(const std::string& id, const std::string& title, const std::string& rider)
{
    return {
        {"competition_id", id},
        {"competition_title", title},
        {"file", "competition-" + id + ".results.pdf"},
        {"kind", "stale_rider_horse_pair"},
        {"rider_name", rider},
        {"license_no", "L-1"},
        {"horse_name", "Szellő"},
        {"horse_no", "H-1"},
        {"reason", "A startlistában szereplő lovas–ló pár nem található együtt a hivatalos eredményben."}};
}

// The worker runs off the GUI thread, hence the atomic gate and counter. `next` is a plain object
// that the worker reads, so a test may change it only while no sync is running.
class PrizeSync : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        app::set_activity_log_paths(
            app::ActivityLogPaths{data_dir() / "logs" / "activity-log.jsonl", root() / "fallback.jsonl"});
        harness = std::make_unique<PaymentsWindowHarness>(root().path());
        harness->serve_charges(vyx::test::two_riders());
        window = harness->open();
        // The tests start every prize sync themselves.
        window->prize_sync_timer.stop();
        // The task answers the next result, or waits while the gate is shut.
        window->prize_sync().worker = [this](const std::string&, const json&) {
            ++runs;
            // Polling here keeps the sync running while the GUI thread goes on processing events.
            // The gate must open again, or the task never returns.
            while (gate_shut)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return next;
        };
        PaymentsWindowHarness::settle(*window);
    }
    void TearDown() override
    {
        // The gate opens first, so that a worker still waiting on it can end. The window goes
        // before the harness that opened it and whose prompter it uses.
        gate_shut = false;
        window.reset();
        harness.reset();
        app::set_activity_log_paths(std::nullopt);
        TempDataDirTest::TearDown();
    }

    // Returns once the window has settled, so callers can read the outcome straight away.
    void run_prize_sync()
    {
        window->start_prize_sync();
        PaymentsWindowHarness::settle(*window);
    }

    // There is no deadline: a condition that never comes true hangs the test. Events are processed
    // on each pass because the end of a sync reaches the window through the event loop.
    template <typename Condition>
    void wait_until(Condition condition)
    {
        while (!condition())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }

    // Declared before the window, so that reverse destruction order also drops the window first.
    std::unique_ptr<PaymentsWindowHarness> harness;
    std::unique_ptr<PaymentsWindow> window;
    std::atomic<bool> gate_shut{false};
    std::atomic<int> runs{0};
    payments::PrizeSyncResult next;
};

// A sync and a download do not overlap: whichever is asked for second has to wait for the first.
// Both directions are checked.
TEST_F(PrizeSync, ADownloadAskedDuringThePrizeSyncStartsAfterIt)
{
    // The remembered request has to keep its `silent` flag, so both values go through the same
    // steps.
    for (const bool silent : {true, false}) {
        const int downloads = harness->charges_downloads();
        gate_shut = true;
        window->start_prize_sync();
        // The download is put off only while a sync runs, so the sync must be seen running before
        // the download is asked for.
        wait_until([&] { return window->prize_sync().running(); });

        window->download_from_url(silent);
        EXPECT_EQ(window->status_label->text(),
                  QStringLiteral("A fizetési frissítés a nyereményadatok beolvasása után indul…"));
        EXPECT_FALSE(window->book().download_running()) << silent;

        gate_shut = false;
        // Nothing settles between this wait and the next check, so the download must already be
        // under way when the sync is seen to have ended.
        wait_until([&] { return !window->prize_sync().running(); });
        EXPECT_TRUE(window->book().download_running()) << "started by the end of the prize sync";
        EXPECT_EQ(window->book().refresh_silent(), silent);
        PaymentsWindowHarness::settle(*window);
        // The harness counts over the whole test, so each round compares with the count taken at
        // its own start.
        EXPECT_EQ(harness->charges_downloads(), downloads + 1) << silent;
        // Only once: the remembered request is gone.
        EXPECT_FALSE(window->book().take_pending_download());
    }
    // A prize sync asked for during a download waits for the download's own.
    const int before = runs;
    window->download_from_url(true);
    ASSERT_TRUE(window->book().download_running());
    window->start_prize_sync();
    EXPECT_FALSE(window->prize_sync().running());
    PaymentsWindowHarness::settle(*window);
    // Exactly one more run: the sync asked for during the download and the one that follows the
    // download do not add up to two.
    EXPECT_EQ(runs, before + 1) << "the finished download started it";
}

// One result is followed to each place it lands in: the rows, the start lists, the result classes
// of window and book, and the status label.
TEST_F(PrizeSync, TheResultGoesToTheWindowAndItsStatus)
{
    next.summary.count = 3;
    next.summary.total = 12500.0;
    next.startlists = {json{{"competition_external_id", "10"}, {"startlist", json::array()}}};
    payments::OfficialResultClass official;
    official.id = "10";
    official.title = "3.) 120 cm";
    official.day = "2026-05-02";
    official.authoritative = true;
    // This rider and horse are in neither of the two downloaded rows, so the entry has to add a
    // third.
    official.entries.push_back({"L-9", "Új Lovas", "H-9", "Új Ló", "", "", "FINISHED", 4000.0});
    next.result_classes = {official};
    ASSERT_EQ(window->payment_rows().size(), 2u);
    run_prize_sync();
    // The changed classes re-apply the downloaded rows: the pair only the result names gets a row.
    EXPECT_EQ(window->payment_rows().size(), 3u);

    EXPECT_EQ(window->public_startlists, json::array({next.startlists[0]}));
    ASSERT_EQ(window->result_classes.size(), 1u);
    EXPECT_EQ(window->result_classes[0]["id"], "10");
    ASSERT_EQ(window->book().result_classes.size(), 1u);
    // The synchronisation that follows on the next turn writes its own status.
    window->status_label->setText(QStringLiteral("Betöltve"));
    // Called directly on this thread, so the label can be read before another turn of the event
    // loop. The earlier text stays in front of the bar, and 3 items totalling 12500.0 become "3
    // tétel, 12 500 Ft".
    window->prize_sync().prize_sync_succeeded(next);
    EXPECT_EQ(window->status_label->text(), QStringLiteral("Betöltve | Nyeremények: 3 tétel, 12 500 Ft"));
    EXPECT_TRUE(harness->prompter.detailed_warnings().empty());
}

// A warning once shown is remembered across syncs, and both the count per competition and the
// details cover only the new ones.
TEST_F(PrizeSync, EachWarningShowsOnceAndCountsPerCompetition)
{
    const json first = warning("10", "3.) 120 cm", "Kiss Anna");
    const json second = warning("10", "3.) 120 cm", "Nagy Béla");
    // The empty title makes the box name this competition by its id, 11.
    const json other = warning("11", "", "Tóth Cili");
    struct Round
    {
        std::vector<json> warnings;
        QString informative_start; // empty: no box
        int details;
    };
    // Round one shows two new warnings of competition 10. In round two `first` is already known,
    // so just competition 11 is listed, with a count of 1. Round three repeats known warnings in
    // another order and opens no box.
    const std::vector<Round> rounds = {
        {{first, second}, QStringLiteral("• 3.) 120 cm: 2 problémás adat\n\nA bizonytalan új adatokat"), 2},
        {{first, other}, QStringLiteral("• 11: 1 problémás adat\n\n"), 1},
        {{second, first}, {}, 0},
    };
    std::size_t boxes = 0;
    for (const auto& round : rounds) {
        next.result_warnings = round.warnings;
        run_prize_sync();
        const auto& shown = harness->prompter.detailed_warnings();
        if (round.informative_start.isEmpty()) {
            EXPECT_EQ(shown.size(), boxes) << "nothing new";
            continue;
        }
        // One box per round, however many warnings are new: the first round has two warnings and
        // still adds a single box.
        ASSERT_EQ(shown.size(), ++boxes);
        EXPECT_EQ(shown.back().title, QStringLiteral("Hivatalos eredmény adatprobléma"));
        EXPECT_EQ(shown.back().text,
                  QStringLiteral("Az elszámolási ablak megnyílt, de néhány adatot nem lehetett "
                                 "biztonságosan beolvasni."));
        EXPECT_TRUE(shown.back().informative.startsWith(round.informative_start))
            << shown.back().informative.toStdString();
        // Warnings in the details are separated by a blank line, so the number of pieces is the
        // number of new warnings. This holds only while no single warning text contains a blank
        // line.
        EXPECT_EQ(shown.back().detailed.split(QStringLiteral("\n\n")).size(), round.details);
    }
}

TEST_F(PrizeSync, Screenshot)
{
    if (qEnvironmentVariableIsEmpty("VYX_SCREENSHOT_DIR"))
        GTEST_SKIP() << "VYX_SCREENSHOT_DIR is not set";
    next.result_warnings = {warning("10", "3.) 120 cm", "Kiss Anna"),
                            warning("10", "3.) 120 cm", "Nagy Béla")};
    run_prize_sync();
    ASSERT_EQ(harness->prompter.detailed_warnings().size(), 1u);
    const auto& shown = harness->prompter.detailed_warnings().front();
    // The box has no parent, so the unique_ptr is its sole owner. It is shown, not executed, so no
    // modal loop holds up the test.
    std::unique_ptr<QMessageBox> box(
        look::make_detailed_warning_box(nullptr, shown.title, shown.text, shown.informative, shown.detailed));
    box->show();
    // The details open, as the operator sees them after the details button.
    for (QAbstractButton* button : box->buttons())
        if (box->buttonRole(button) == QMessageBox::ActionRole)
            button->click();
    // Events run before the resize so that the opened details count towards the size, and again
    // after it so that the picture shows the final layout.
    QCoreApplication::processEvents();
    box->adjustSize();
    QCoreApplication::processEvents();
    EXPECT_TRUE(look::save_screenshot(*box, QStringLiteral("official-result-warning")));
}

// Does not open a window in SetUp: the files on disk have to be there before the constructor runs.
class OpeningWarnings : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        app::set_activity_log_paths(
            app::ActivityLogPaths{data_dir() / "logs" / "activity-log.jsonl", root() / "fallback.jsonl"});
        harness = std::make_unique<PaymentsWindowHarness>(root().path());
    }
    void TearDown() override
    {
        harness.reset();
        app::set_activity_log_paths(std::nullopt);
        TempDataDirTest::TearDown();
    }
    std::unique_ptr<PaymentsWindowHarness> harness;
};

TEST_F(OpeningWarnings, TheCachedResultClassesJoinTheHandedOnesAndTheirWarningsShowOnce)
{
    using V = std::vector<excel::test::FixtureValue>;
    const auto startlists = data_dir() / "events/555/startlists";
    std::filesystem::create_directories(startlists);
    excel::test::StartlistFixture fixture;
    fixture.rows = {V{std::string("10:00"), 1.0, std::string("L-1001"), std::string("Kovács Ödön"),
                      std::string("H-77"), std::string("Szellő"), std::string("Győri LK"), std::string(""),
                      4000.0}};
    excel::test::write_startlist_fixture(startlists / "competition-7.xlsx", fixture);
    excel::test::write_startlist_fixture(startlists / "competition-8.xlsx", fixture);
    // The text begins like a PDF but has no readable body, so competition 7 must yield a read
    // error and no result class.
    std::ofstream(startlists / "competition-7.results.pdf") << "%PDF-1.4 broken";
    // The result line carries the same licence and horse numbers as the start list row, L-1001 and
    // H-77, so competition 8 gets one entry and no warning.
    vyx::test::write_tiny_pdf(
        startlists / "competition-8.results.pdf",
        {{"Eredmény Hely Pont Lovas Ló Hiba Idő", "1 0 Kovács Ödön (L-1001) Szellő (H-77) 0,00 60,00"}});
    const json competitions = json::array({{{"id", "7"}, {"title", "7.) 100 cm"}, {"state", 4}},
                                           {{"id", "8"}, {"title", "8.) 110 cm"}, {"state", 4}}});
    // The second handed class has no id and must not appear among the window's classes.
    const json handed = json::array(
        {{{"id", "3"}, {"title", "3.) 90 cm"}, {"entries", json::array()}}, {{"title", "azonosító nélkül"}}});
    // A local window is destroyed at the end of the test body, before TearDown drops the harness
    // it was built from.
    PaymentsWindow window(harness->deps(), &harness->owner, nullptr, std::string("555"), std::nullopt,
                          competitions, handed, false, false);
    // The worker is not replaced in this fixture, so the timer is stopped before the window gets
    // to process events.
    window.prize_sync_timer.stop();

    std::vector<std::string> ids;
    for (const auto& item : window.result_classes)
        ids.push_back(item["id"]);
    // The handed class comes first and the cached one after it. Competition 7 is absent because
    // its result could not be read.
    EXPECT_EQ(ids, (std::vector<std::string>{"3", "8"}));
    ASSERT_EQ(window.result_classes[1]["entries"].size(), 1u);
    ASSERT_EQ(window.official_result_warnings.size(), 1u);
    EXPECT_EQ(window.official_result_warnings[0]["kind"], "result_read_error");

    // The warning is already stored when the constructor returns, and its box is looked for once
    // the window has settled.
    PaymentsWindowHarness::settle(window);
    const auto& shown = harness->prompter.detailed_warnings();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].informative.startsWith(QStringLiteral("• 7.) 100 cm: 1 problémás adat")));
    EXPECT_TRUE(shown[0].detailed.contains(QStringLiteral("Probléma: A hivatalos eredmény nem olvasható: ")));
    // The same warning from a later prize sync is not shown again.
    window.prize_sync().show_official_result_warnings(window.official_result_warnings);
    EXPECT_EQ(harness->prompter.detailed_warnings().size(), 1u);
}

TEST(OfficialResultWarningText, HeadingRiderLineAndProblem)
{
    struct Case
    {
        json warning;
        std::string text;
    };
    // The first case trims the spaces and puts the id in brackets after the title. The second
    // lacks an id, which shows as "?", and has no rider or horse, so that line is left out. The
    // third has a numeric id, which stands in for the title, and no reason, so a general text is
    // used. In the fourth a single horse number is enough for the rider line, with "-" for each
    // missing part.
    const std::vector<Case> cases = {
        {warning(" 10 ", " 3.) 120 cm ", " Kiss Anna "),
         "Versenyszám: 3.) 120 cm [belső azonosító: 10]\n  Adat: Kiss Anna (L-1) / Szellő (H-1)\n  Probléma: "
         "A startlistában szereplő lovas–ló pár nem található együtt a hivatalos eredményben."},
        {{{"competition_title", "Döntő"}, {"reason", "Hiba."}},
         "Versenyszám: Döntő [belső azonosító: ?]\n  Probléma: Hiba."},
        {{{"competition_id", 12}, {"kind", "result_read_error"}},
         "Versenyszám: 12\n  Probléma: Ismeretlen adatfeldolgozási hiba."},
        {{{"competition_id", "12"}, {"horse_no", "H-9"}, {"reason", "x"}},
         "Versenyszám: 12\n  Adat: - (-) / - (H-9)\n  Probléma: x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(official_result_warning_text(c.warning), c.text) << c.warning.dump();
}

} // namespace
} // namespace vyx::gui::payments_window
