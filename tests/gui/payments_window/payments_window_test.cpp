/*
 * Opens the payments dialog through the harness and checks its start-up, closing, placement on the
 * screen, layout and selection keys. Work is queued on the event loop or on background tasks, so a
 * test looks at the window right after opening to see the interim state and calls settle() to see
 * the final one. The harness counts the charges downloads, which tells loaded cache or prefetched
 * data apart from downloaded data. Closing is judged by the window's state together with the
 * activity log, which the fixture redirects into the test's own directory.
 */
#include "gui/payments_window/payments_window.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <QMessageBox>
#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "app/activity_log.h"
#include "app/background_task_dispatcher.h"
#include "excel/charges_workbook.h"
#include "gui/checkout/payment_checkout_tree.h"
#include "gui/payments_window/accounting_workspace.h"
#include "gui/payments_window/payment_downloader.h"
#include "payments_window_harness.h"

namespace vyx::gui::payments_window
{
namespace
{

namespace fs = std::filesystem;
using vyx::test::PaymentsWindowHarness;

// Picks the closing entries out of the current activity log by their action text; an empty result
// means that no closing was recorded.
std::vector<app::ActivityEntry> closing_entries()
{
    std::vector<app::ActivityEntry> found;
    for (const app::ActivityEntry& entry : app::read_activities()) {
        if (entry.action == "Fizetési ablak bezárva")
            found.push_back(entry);
    }
    return found;
}

class PaymentsWindowTest : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        // Both the log and its fallback are placed under the temporary directory, so the entries
        // counted later come from this test alone.
        app::set_activity_log_paths(
            app::ActivityLogPaths{data_dir() / "logs" / "activity-log.jsonl", root() / "fallback.jsonl"});
        harness = std::make_unique<PaymentsWindowHarness>(root().path());
        // What a download returns; it writes no cache, so a test that needs one creates it itself.
        harness->serve_charges(vyx::test::two_riders());
    }
    // The harness goes while the log still points into the temporary directory; the paths are
    // reset before that directory is torn down.
    void TearDown() override
    {
        harness.reset();
        app::set_activity_log_paths(std::nullopt);
        TempDataDirTest::TearDown();
    }

    std::unique_ptr<PaymentsWindowHarness> harness;
};

// The start-up path follows from what the window is given and finds.
struct StartUpCase
{
    const char* name;
    std::optional<std::string> event_id;
    bool cache;
    bool initial_refresh;
    // May contain {cache}, which the loop replaces with the path of the cached workbook.
    const char* status;
    int downloads;
    std::size_t rows;
    // Also tells whether the case has a usable event: the loop checks the disabled state of the
    // window where this is false.
    bool refresh_timer;
};

TEST_F(PaymentsWindowTest, StartUpPathsFollowTheEventTheCacheAndTheRefreshFlag)
{
    // The last case has a cache and asks for a refresh, yet has to end like the case without an
    // id: no rows, no download and no timers.
    const StartUpCase cases[] = {
        {"prefetch still running, no cache", "555", false, false, "A fizetési adatok előtöltése folyamatban…",
         0, 0, true},
        {"cache, no initial refresh", "555", true, false,
         "Mentett adatok betöltve: 2 sor | automatikus frissítés: 120 mp", 0, 2, true},
        {"no cache, initial refresh", "555", false, true,
         // The download's prize synchronisation adds its tally.
         "Betöltve: {cache} | 2 sor | automatikus frissítés: 120 mp | Nyeremények: 0 tétel, 0 Ft", 1, 2,
         true},
        {"no event id", std::nullopt, false, true, "Ehhez a versenyhez még nincs mentett fizetési link.", 0,
         0, false},
        {"an event id that is no id", std::string("../555"), true, true,
         "Ehhez a versenyhez még nincs mentett fizetési link.", 0, 0, false},
    };
    // The venue server answers, so the loads' synchronisations leave the status line to the start-up.
    harness->start_venue_server();
    for (const StartUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share one data directory. Without this, the cache written for the second case
        // would still be there for the third, which expects none.
        fs::remove_all(data_dir() / "events");
        if (c.cache)
            harness->write_cache(vyx::test::two_riders());
        // The counter runs on through the loop, so each case compares the difference and not the
        // total.
        const int before = harness->charges_downloads();
        auto window = harness->open(c.event_id, std::nullopt, c.initial_refresh);
        PaymentsWindowHarness::settle(*window);
        // Built from the same data directory the window uses. Texts without the placeholder pass
        // through the replacement unchanged.
        const QString cache =
            QString::fromStdString((data_dir() / "events/555/payments_cache/charges.xlsx").string());
        EXPECT_EQ(window->status_label->text(),
                  QString::fromUtf8(c.status).replace(QStringLiteral("{cache}"), cache));
        EXPECT_EQ(harness->charges_downloads() - before, c.downloads);
        EXPECT_EQ(window->payment_rows().size(), c.rows);
        EXPECT_EQ(window->refresh_timer().isActive(), c.refresh_timer);
        // The prize timer depends on the event id alone, so it runs even where neither a cache nor
        // a download gave rows.
        EXPECT_EQ(window->prize_sync_timer.isActive(), c.event_id == std::optional<std::string>("555"));
        // Without a usable event there is nothing to poll or open: the address stays empty, the
        // header shows the general title and online payment cannot be switched on.
        if (!c.refresh_timer) {
            EXPECT_FALSE(window->server_poll_timer.isActive());
            EXPECT_TRUE(window->url_input->text().isEmpty());
            EXPECT_EQ(window->header_meta_label->text(), QStringLiteral("VYX Kavro Manager"));
            EXPECT_FALSE(window->online_payments_checkbox->isEnabled());
        }
    }
}

TEST_F(PaymentsWindowTest, TheCacheShownFirstIsRefreshedInTheBackground)
{
    // One cached row against two served ones, so the row count tells which source is on show.
    harness->write_cache({{"101", "Kovács Anna", "H1", "Villám"}});
    auto window = harness->open();
    EXPECT_EQ(window->status_label->text(), QStringLiteral("Mentett fizetési adatok azonnali betöltése…"));
    // Lets the queued cache load run without waiting for the download, which is still expected to
    // be running two lines on.
    QCoreApplication::processEvents();
    EXPECT_EQ(window->payment_rows().size(), 1u) << "the cache is shown while the download runs";
    EXPECT_TRUE(window->dispatcher().is_running(PaymentDownloader::TASK_KEY));
    PaymentsWindowHarness::settle(*window);
    EXPECT_EQ(harness->charges_downloads(), 1);
    EXPECT_EQ(window->payment_rows().size(), 2u);
}

TEST_F(PaymentsWindowTest, AHandedOverPrefetchLoadsTheRowsWithoutADownload)
{
    // No cache and no refresh: the window waits for data from outside and stays empty even after
    // settling.
    auto window = harness->open(std::string("555"), std::nullopt, false);
    // Collects the signal's values in order, so the comparison below also catches a repeated or a
    // false report.
    std::vector<bool> online;
    QObject::connect(window.get(), &PaymentsWindow::online_status_changed,
                     [&online](bool value) { online.push_back(value); });
    PaymentsWindowHarness::settle(*window);
    EXPECT_TRUE(window->payment_rows().empty());

    const fs::path file = root() / "prefetched.xlsx";
    vyx::test::write_charges_workbook(file, vyx::test::two_riders());
    // The rows are handed over already parsed; the path given with them appears in the status
    // line.
    window->accept_prefetched_data(file.string(), excel::read_charges_file(file));
    EXPECT_EQ(window->payment_rows().size(), 2u);
    EXPECT_EQ(window->status_label->text(),
              QStringLiteral("Betöltve: %1 | 2 sor | automatikus frissítés: 120 mp")
                  .arg(QString::fromStdString(file.string())));
    EXPECT_EQ(online, std::vector<bool>{true});
    EXPECT_EQ(window->online_badge->property("syncState").toString(), QStringLiteral("pending"));
    // Zero downloads proves that the two rows came from the handed-over workbook.
    EXPECT_EQ(harness->charges_downloads(), 0);
}

TEST_F(PaymentsWindowTest, PrefetchedChargesGivenAtOpeningAreLoadedWithoutADownload)
{
    harness->start_venue_server(); // its synchronisation succeeds and leaves the load's status
    const fs::path file = root() / "prefetched.xlsx";
    vyx::test::write_charges_workbook(file, vyx::test::two_riders());
    auto window =
        harness->open(std::string("555"), PrefetchedCharges{file.string(), excel::read_charges_file(file)});
    // Read before settle(): the data is already given, but its loading is put off until the event
    // loop runs.
    EXPECT_EQ(window->status_label->text(), QStringLiteral("Fizetési adatok betöltése…"));
    PaymentsWindowHarness::settle(*window);
    EXPECT_EQ(window->payment_rows().size(), 2u);
    EXPECT_EQ(harness->charges_downloads(), 0);
    EXPECT_TRUE(window->status_label->text().startsWith(QStringLiteral("Betöltve: ")));
}

TEST_F(PaymentsWindowTest, EscapeEndsTheWindowWithoutAJournalEntry)
{
    auto window = harness->open(std::string("555"), std::nullopt, false);
    window->show();
    PaymentsWindowHarness::settle(*window);
    // Escape goes through the dialog's rejection and not through the close button, hence the
    // Rejected result and the missing log entry.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->result(), QDialog::Rejected);
    EXPECT_TRUE(window->closing());
    // Ending the window has to stop its timer and close its dispatcher, so no new work starts for
    // a dialog that is gone.
    EXPECT_FALSE(window->refresh_timer().isActive());
    EXPECT_TRUE(window->dispatcher().is_closed());
    EXPECT_TRUE(closing_entries().empty());
}

TEST_F(PaymentsWindowTest, TheCloseButtonJournalsTheClosingWithTheTasksStillRunning)
{
    auto window = harness->open(std::string("555"), std::nullopt, false);
    window->show();
    PaymentsWindowHarness::settle(*window);
    // Holds the task in its loop until the test lets it go, so it is certain to be running at the
    // click.
    std::atomic<bool> release{false};
    ASSERT_TRUE(window->dispatcher().submit("prize_sync", [&release] {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }));
    // Closing must not wait for the task: release is set after the click, so a close that waited
    // would not return.
    window->close_button->click();
    release = true;
    EXPECT_FALSE(window->isVisible());
    const auto entries = closing_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].category, "Fizetés");
    // Told in words in the journal; the diagnostic context keeps the record.
    EXPECT_EQ(entries[0].details, "Verseny: 555 · 0 fizetési sor · még futott: nyereményszinkron");
    // The task reads release by reference, so it has to end before that local variable is
    // destroyed.
    window->dispatcher().wait_for_all(10.0);
}

TEST_F(PaymentsWindowTest, ClosingWhileABillingTaskRunsIsRefused)
{
    auto window = harness->open(std::string("555"), std::nullopt, false);
    window->show();
    PaymentsWindowHarness::settle(*window);
    // A dispatcher separate from the window's own; the window learns of it through the accounting
    // workspace.
    app::BackgroundTaskDispatcher billing;
    std::atomic<bool> release{false};
    ASSERT_TRUE(billing.submit("issue", [&release] {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }));
    window->accounting_workspace()->set_billing_tasks(&billing);

    // The refusal leaves the window open and usable, explains itself in the status line and brings
    // the billing page to the front.
    window->close_button->click();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->closing());
    EXPECT_EQ(window->status_label->text(),
              QStringLiteral("A számlázási művelet folyamatban van; várd meg a befejezését."));
    EXPECT_EQ(window->accounting_workspace()->current, QStringLiteral("billing"));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible()) << "Escape is refused the same way";
    // Neither refused attempt may leave a closing entry, or the journal would tell of a closing
    // that did not happen.
    EXPECT_TRUE(closing_entries().empty());

    release = true;
    // The second click comes after the task has ended; while it still ran, the close would be
    // refused again.
    billing.wait_for_all(10.0);
    window->close_button->click();
    EXPECT_FALSE(window->isVisible());
    const auto entries = closing_entries();
    ASSERT_EQ(entries.size(), 1u);
    // The finished billing task is not reported, so the entry says that no background task was
    // running.
    EXPECT_EQ(entries[0].details, "Verseny: 555 · 0 fizetési sor · nem futott háttérfeladat");
}

TEST_F(PaymentsWindowTest, ASecondOpeningReusesTheOwnersCustomerDisplay)
{
    checkout::PaymentCustomerDisplay* first = nullptr;
    {
        // Plays the main window. It is declared before the payments windows and so outlives them
        // within this block.
        QWidget parent;
        auto window = std::make_unique<PaymentsWindow>(harness->deps(), &harness->owner, &parent);
        first = window->customer_display;
        ASSERT_NE(first, nullptr);
        // The first window is destroyed before the second is built, so the display can be shared
        // only if it does not belong to the window.
        window.reset();
        auto second = std::make_unique<PaymentsWindow>(harness->deps(), &harness->owner, &parent);
        EXPECT_EQ(second->customer_display, first);
        // Two windows, one display: the owner was asked to keep one just once.
        EXPECT_EQ(harness->owner.kept, 1);
        EXPECT_EQ(first->parent(), &parent) << "the display stays with the main window";
    }
    // Leaving the block destroyed the parent and its child display with it; the owner's pointer
    // must have noticed, so first is not used from here on.
    EXPECT_TRUE(harness->owner.display.isNull());
}

// The first show fits the window to its workspace or maximises it on a small screen.
TEST_F(PaymentsWindowTest, TheFirstShowFitsTheWorkspaceOrMaximises)
{
    struct Case
    {
        const char* name;
        QRect screen;
        bool maximised;
    };
    // The first screen is too small for the workspace, the second has ample room in both
    // directions.
    const Case cases[] = {
        {"smaller than the workspace", QRect(0, 0, 1024, 700), true},
        {"room for the workspace", QRect(0, 0, 3000, 2200), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The screen is set before the window opens, since the choice is made at the first show.
        // The usable area equals the full screen here, with no taskbar taken off.
        harness->screens.set_screens(
            {look::ScreenInfo{QStringLiteral("main"), c.screen, c.screen, 1.0, true}});
        auto window = harness->open(std::nullopt);
        window->show();
        PaymentsWindowHarness::settle(*window);
        EXPECT_EQ(window->isMaximized(), c.maximised);
        if (!c.maximised) {
            EXPECT_GE(window->width(), PaymentsWindow::WORKSPACE_MIN_WIDTH);
            const QPoint offset = window->frameGeometry().center() - c.screen.center();
            // A few pixels are allowed, as halving odd sizes and the window frame can shift the
            // centre slightly.
            EXPECT_LE(offset.manhattanLength(), 4) << "centred on the screen";
        }
        window->close();
    }
}

TEST_F(PaymentsWindowTest, KeepingOnScreenShrinksAndMovesTheFrameInside)
{
    auto window = harness->open(std::nullopt);
    window->show();
    PaymentsWindowHarness::settle(*window);
    window->showNormal();
    // Puts the window well outside: its right edge would be at 1400 + 1500 - 1 = 2899 and its
    // bottom at 900 + 900 - 1 = 1799.
    window->setGeometry(1400, 900, 1500, 900);
    window->keep_window_on_screen();
    // The frame is measured, not the client area, so the title bar and borders have to fit too.
    // QRect's right() is left + width - 1, which makes 1599 and 999 the last pixels of a 1600 by
    // 1000 area.
    const QRect frame = window->frameGeometry();
    EXPECT_GE(frame.left(), 0);
    EXPECT_GE(frame.top(), 0);
    EXPECT_LE(frame.right(), 1599);
    EXPECT_LE(frame.bottom(), 999);
}

// The window's light label colour must not land on the message box's default light background.
TEST_F(PaymentsWindowTest, AMessageOverTheWindowIsReadable)
{
    auto window = harness->open(std::nullopt);
    window->show();
    PaymentsWindowHarness::settle(*window);
    // The box is a child of the payments window and so inherits its style sheet, which is what
    // this test is about.
    QMessageBox box(QMessageBox::Information, QStringLiteral("Számlázás"),
                    QStringLiteral("Előbb tölts be fizetési adatokat."), QMessageBox::Ok, window.get());
    box.show();
    PaymentsWindowHarness::settle(*window);
    const QImage picture = box.grab().toImage();
    // A pixel near the corner, away from the text and the icon, stands for the background as it
    // was really painted.
    const QColor background = picture.pixelColor(2, 2);
    // Qt gives the text label of a message box this object name; if it were not found, the
    // assertion below stops the test before the null pointer is used.
    const auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    const QColor text = label->palette().color(label->foregroundRole());
    // Lightness runs from 0 to 255. The absolute difference accepts light text on dark as well as
    // dark on light; 200 on 240 gives 40 and fails.
    EXPECT_GT(std::abs(text.lightness() - background.lightness()), 100)
        << "text " << text.name().toStdString() << " on " << background.name().toStdString();
}

TEST_F(PaymentsWindowTest, ANarrowWindowScrollsTheCheckoutSideways)
{
    auto window = harness->open(std::nullopt);
    window->show();
    PaymentsWindowHarness::settle(*window);
    // The first show may have maximised the window, so it is restored before a size is set.
    window->showNormal();
    window->resize(900, 700);
    PaymentsWindowHarness::settle(*window);
    // A maximum above zero means that the content is wider than the view, so it scrolls instead of
    // being squeezed.
    EXPECT_GT(window->payment_workspace_scroll->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(window->payment_workspace_scroll->horizontalScrollBar()->singleStep(), 40);
    // The header and footer stay outside the scrolled checkout.
    EXPECT_FALSE(window->payment_workspace_scroll->isAncestorOf(window->header));
    EXPECT_FALSE(window->payment_workspace_scroll->isAncestorOf(window->footer));
    EXPECT_TRUE(window->footer->isVisible());
}

TEST_F(PaymentsWindowTest, ALongStatusDoesNotWidenTheWindow)
{
    auto window = harness->open(std::nullopt);
    window->show();
    PaymentsWindowHarness::settle(*window);
    window->showNormal();
    window->resize(1200, 700);
    PaymentsWindowHarness::settle(*window);
    // Both values are taken before the long text is set, so they serve as the reference for the
    // comparison.
    const int width = window->width();
    const int minimum = window->minimumSizeHint().width();
    window->status_label->setText(QString(3000, QLatin1Char('x')));
    PaymentsWindowHarness::settle(*window);
    EXPECT_EQ(window->width(), width);
    // The minimum is checked besides the width: a grown minimum would keep the user from narrowing
    // the window even if its present width had not changed.
    EXPECT_EQ(window->minimumSizeHint().width(), minimum);
}

TEST_F(PaymentsWindowTest, TheDocumentsMenuShowsAndHidesTheInvoiceRow)
{
    auto window = harness->open(std::nullopt);
    window->show();
    PaymentsWindowHarness::settle(*window);
    // The invoice row starts hidden, and the toggle has to work in both directions.
    EXPECT_FALSE(window->manual_invoice_panel->isVisible());
    window->manual_invoice_toggle->setChecked(true);
    EXPECT_TRUE(window->manual_invoice_panel->isVisible());
    window->manual_invoice_toggle->setChecked(false);
    EXPECT_FALSE(window->manual_invoice_panel->isVisible());
}

TEST_F(PaymentsWindowTest, UndoAndRedoKeysStepTheSelectionAndTheButtonsFollow)
{
    // The cache supplies the rows without a download, and the tree needs them to have items that
    // can be checked.
    harness->write_cache(vyx::test::two_riders());
    auto window = harness->open(std::string("555"), std::nullopt, false);
    window->show();
    PaymentsWindowHarness::settle(*window);
    const QStringList items = window->checkout_tree->visible_item_ids();
    ASSERT_FALSE(items.isEmpty());
    EXPECT_FALSE(window->undo_selection_button->isEnabled());
    // One checked item makes one undo step, which is why the button changes from disabled to
    // enabled.
    window->checkout_tree->set_item_checked(items.front(), true);
    EXPECT_TRUE(window->undo_selection_button->isEnabled());

    // The keys are sent to the tree itself, so this also shows that the shortcuts work while the
    // tree has the focus.
    window->checkout_tree->setFocus();
    QTest::keyClick(window->checkout_tree, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(window->checkout_tree->checked_item_ids().isEmpty());
    EXPECT_TRUE(window->redo_selection_button->isEnabled());
    QTest::keyClick(window->checkout_tree, Qt::Key_Y, Qt::ControlModifier);
    // Redo brings back exactly the same selection, and with no later step left its button is
    // disabled again.
    EXPECT_EQ(window->checkout_tree->checked_item_ids(), QStringList{items.front()});
    EXPECT_FALSE(window->redo_selection_button->isEnabled());
}

TEST_F(PaymentsWindowTest, TheMainWindowCanAskForASilentDownloadByName)
{
    // The main window holds the payments window as a plain widget and asks for the download by its name.
    auto window = harness->open(std::string("555"), std::nullopt, false);
    PaymentsWindowHarness::settle(*window);
    // Confirms that opening caused no download, so the one counted below comes from the call by
    // name.
    ASSERT_EQ(harness->charges_downloads(), 0);
    // Reduced to QWidget on purpose: the compiler then knows nothing of the method, and the lookup
    // goes through Qt's meta-object.
    QWidget* plain = window.get();
    // invokeMethod returns false when no invokable method matches the name and the bool argument.
    // Renaming the method or changing its parameter would still compile and be noticed here.
    ASSERT_TRUE(
        QMetaObject::invokeMethod(plain, "download_from_url", Qt::DirectConnection, Q_ARG(bool, true)));
    PaymentsWindowHarness::settle(*window);
    EXPECT_EQ(harness->charges_downloads(), 1);
    EXPECT_EQ(window->payment_rows().size(), 2u);
}

} // namespace
} // namespace vyx::gui::payments_window
