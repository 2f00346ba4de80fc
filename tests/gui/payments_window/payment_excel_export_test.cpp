/*
 * Exercises the automatic Excel export of the payments window: a burst of saves collapses into one
 * export, a failed write is reported and made good by the next change, and closing writes what is
 * still pending. The fixture opens a real window, puts a counting probe around its exporter and
 * feeds it rows from a small charges workbook. A timer delays the export, a background task runs
 * it, and its result comes back through the event loop, so the tests pump that loop instead of
 * sleeping. Loading the rows already costs one export.
 */
#include "gui/payments_window/payment_excel_export.h"

#include <linux/fs.h>
#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include <QCoreApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "app/activity_log.h"
#include "app/background_task_dispatcher.h"
#include "excel/charges_workbook.h"
#include "excel/xlsx_reader.h"
#include "payments_window_harness.h"

namespace vyx::gui::payments_window
{
namespace
{

namespace fs = std::filesystem;
using vyx::test::PaymentsWindowHarness;

// Wraps the real exporter: counts the exports, keeps the notes each one saw and can hold one back.
struct ExportProbe
{
    // Guards the fields below, which the exporting worker and the test thread share. The tests
    // touch hold and first_notes directly only while no export is running.
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    bool hold = false;
    bool held = false;
    std::vector<std::string> first_notes;

    // The real exporter is moved into the returned function, but the probe is captured by pointer,
    // so it has to outlive the window that keeps the result.
    PaymentExcelExporter wrap(PaymentExcelExporter real)
    {
        return [this, real = std::move(real)](const fs::path& target, const std::string& event,
                                              const std::vector<excel::PaymentWorkbookRow>& rows,
                                              const std::vector<nlohmann::json>& settlements) {
            {
                std::unique_lock lock(mutex);
                ++calls;
                // An export without rows records an empty note, so first_notes keeps one entry per
                // counted call.
                first_notes.push_back(rows.empty() ? std::string() : rows.front().payment_note);
                // Copied from hold, so is_held() turns true only for an export that is about to
                // block.
                held = hold;
                changed.notify_all();
                // The wait gives up the mutex while it blocks, which lets the test call count(),
                // is_held() and release(). With hold false it returns at once.
                changed.wait(lock, [this] { return !hold; });
                held = false;
            }
            // Runs after the lock is dropped and the call is counted: count() tells of exports
            // started, not finished, and one that throws here is counted too.
            real(target, event, rows, settlements);
        };
    }
    int count()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
    bool is_held()
    {
        std::lock_guard lock(mutex);
        return held;
    }
    void release()
    {
        std::lock_guard lock(mutex);
        hold = false;
        changed.notify_all();
    }
};

// Runs the event loop, delivering the window's task results, until the condition holds.
template <typename Condition>
bool pump_until(Condition condition, int limit_ms = 10000)
{
    // The condition is tested before the first pass, so one that already holds returns true
    // without handling a single event. A timeout gives false, for the caller to assert on.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return true;
}

// Runs the event loop for a while: long enough for any export still armed to start.
void pump_for(int ms)
{
    // The condition cannot come true, so this runs to the limit and the false result is expected.
    pump_until([] { return false; }, ms);
}

// Root ignores permission bits, so the folder is made immutable; skipped where the file system cannot.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const fs::path& folder)
    {
        // The descriptor stays open for the object's life, because lift() needs it to clear the
        // flag again.
        m_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (m_fd >= 0 && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
            // The flag is added to those just read, as the set call replaces the whole set. An
            // immutable folder refuses new, renamed and deleted entries.
            flags |= FS_IMMUTABLE_FL;
            m_active = ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
    }
    ~ReadOnlyFolder() { lift(); }
    bool active() const { return m_active; }
    void lift()
    {
        // Clears only a flag this object set. Afterwards m_active is false and m_fd is -1, so the
        // destructor may call this again after an explicit lift().
        if (m_active) {
            int flags = 0;
            ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags);
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
            m_active = false;
        }
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    bool m_active = false;
};

std::string first_payment_note(const fs::path& workbook)
{
    // The "Fizetések" sheet: a heading row, then one row per payment row; the note is the last column.
    excel::XlsxWorkbook book(workbook);
    const excel::XlsxSheet* sheet = book.sheet("Fizetések");
    // Row 2 is the first one under the heading. A missing sheet gives a readable text that fails
    // the comparison instead of a null dereference.
    return sheet ? excel::text_value(sheet->value(2, 17)) : std::string("(no sheet)");
}

class PaymentExcelExportTest : public vyx::test::TempDataDirTest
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
        // Comes first: a test that stopped early may have left an export blocked in the probe, and
        // it must be able to finish before the window goes.
        probe.release();
        window.reset();
        harness.reset();
        app::set_activity_log_paths(std::nullopt);
        TempDataDirTest::TearDown();
    }

    // A window whose rows come from a handed-over workbook, with the probe around its exporter; the
    // load's own export is waited for.
    void open(std::optional<std::string> event_id = std::string(PaymentsWindowHarness::EVENT_ID))
    {
        window = harness->open(std::move(event_id), std::nullopt, false);
        // Has to happen before the data is handed over, or the export started by the load would go
        // uncounted.
        window->payment_excel_exporter = probe.wrap(window->payment_excel_exporter);
        const fs::path file = root() / "charges.xlsx";
        vyx::test::write_charges_workbook(file, vyx::test::two_riders());
        window->accept_prefetched_data(file.string(), excel::read_charges_file(file));
        // Leaves every test with a count of 1 and nothing pending. A failure here ends open()
        // alone, not the test that called it.
        ASSERT_TRUE(pump_until([this] { return probe.count() == 1 && idle(); }));
    }
    bool idle() const
    {
        // Both halves are needed: a save may have armed the timer with no task running yet, or the
        // timer may have fired with the task still at work.
        return !window->dispatcher().is_running(PaymentsWindow::PAYMENT_EXCEL_TASK_KEY) &&
               !window->payment_excel_timer.isActive();
    }
    // A changed row saved the way every edit saves it.
    void edit_first_row(const std::string& note)
    {
        window->payment_rows()[0].payment_note = note;
        ASSERT_EQ(window->book().save_payment_state(), std::optional<bool>(true));
    }

    ExportProbe probe;
    std::unique_ptr<PaymentsWindowHarness> harness;
    std::unique_ptr<PaymentsWindow> window;
};

TEST_F(PaymentExcelExportTest, ABurstOfSavesGivesOneExportAndASaveDuringAnExportOneMoreWithTheNewerRows)
{
    open();
    for (int save = 0; save < 10; ++save)
        edit_first_row("mentés " + std::to_string(save));
    // The load was export 1, so ten saves bring the count to 2, not 11.
    ASSERT_TRUE(pump_until([this] { return probe.count() == 2 && idle(); }));
    // Gives a surplus export time to start, which would raise the count checked next.
    pump_for(600);
    EXPECT_EQ(probe.count(), 2) << "ten saves, one export";
    EXPECT_EQ(probe.first_notes.back(), "mentés 9");
    EXPECT_EQ(first_payment_note(window->payment_excel_path()), "mentés 9");

    // An export held on the worker; two saves meanwhile give one export after it.
    probe.hold = true;
    edit_first_row("tartva");
    ASSERT_TRUE(pump_until([this] { return probe.is_held(); }));
    edit_first_row("közben 1");
    edit_first_row("közben 2");
    pump_for(500);
    // The held export counts as the third, since the probe counts before it blocks. The two later
    // saves have not started a fourth.
    EXPECT_EQ(probe.count(), 3) << "the running export is waited for";
    probe.release();
    ASSERT_TRUE(pump_until([this] { return probe.count() == 4 && idle(); }));
    pump_for(600);
    EXPECT_EQ(probe.count(), 4);
    EXPECT_EQ(probe.first_notes.back(), "közben 2");
    EXPECT_EQ(first_payment_note(window->payment_excel_path()), "közben 2");
}

TEST_F(PaymentExcelExportTest, AFolderThatCannotBeWrittenAsksToCloseTheWorkbookAndTheNextChangeWrites)
{
    open();
    const fs::path workbook = window->payment_excel_path();
    ASSERT_TRUE(fs::exists(workbook));
    const std::string before = first_payment_note(workbook);
    {
        ReadOnlyFolder locked(workbook.parent_path());
        if (!locked.active())
            GTEST_SKIP() << "this file system cannot make the folder read-only for root";
        edit_first_row("zárolva");
        // The failing export reaches 2 as well, because it is counted before the write is tried.
        ASSERT_TRUE(pump_until([this] { return probe.count() == 2 && idle(); }));
        EXPECT_EQ(
            window->status_label->text(),
            QStringLiteral("A fizetési Excel nem frissíthető. Zárd be, ha meg van nyitva: fizetesek.xlsx"));
        const auto entries = app::read_activities();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back().action, "Fizetési Excel automatikus mentési hiba");
        // A search from the end limited to position 0 is a starts-with test; the reason after the
        // separator is left open.
        EXPECT_EQ(entries.back().details.rfind(workbook.string() + " | ", 0), 0u) << entries.back().details;
        EXPECT_EQ(first_payment_note(workbook), before) << "the former workbook stays";
        EXPECT_EQ(std::distance(fs::directory_iterator(workbook.parent_path()), fs::directory_iterator()), 1)
            << "no temporary left";
    }
    // The folder is writable again here, as the guard went out of scope with the block above.
    edit_first_row("feloldva");
    ASSERT_TRUE(pump_until([this] { return probe.count() == 3 && idle(); }));
    EXPECT_EQ(first_payment_note(workbook), "feloldva");
}

TEST_F(PaymentExcelExportTest, ClosingWithAStaleWorkbookWritesItBeforeTheWindowGoes)
{
    open();
    edit_first_row("bezáráskor");
    EXPECT_TRUE(window->payment_excel_save_dirty);
    // No events are handled between the save and this call, so the second export can come only
    // from closing, and it is complete when close() returns.
    window->close();
    EXPECT_EQ(probe.count(), 2);
    EXPECT_FALSE(window->payment_excel_save_dirty);
    EXPECT_EQ(first_payment_note(window->payment_excel_path()), "bezáráskor");
    pump_for(500);
    EXPECT_EQ(probe.count(), 2) << "no export starts once the window is closing";
}

TEST_F(PaymentExcelExportTest, WithoutAnEventTheWorkbookGoesToTheLocalFolderAndNothingWithoutRows)
{
    auto empty = harness->open(std::nullopt, std::nullopt, false);
    EXPECT_FALSE(empty->save_payment_excel()) << "no rows loaded";
    EXPECT_FALSE(empty->save_payment_excel_now());
    // The empty window is gone before the second one is opened from the same harness.
    empty.reset();

    open(std::nullopt);
    EXPECT_EQ(window->payment_excel_path(), output_dir() / "fizetesek" / "local" / "fizetesek.xlsx");
    EXPECT_TRUE(fs::exists(output_dir() / "fizetesek" / "local" / "fizetesek.xlsx"));
}

} // namespace
} // namespace vyx::gui::payments_window
