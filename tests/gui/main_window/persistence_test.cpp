/*
 * Saves start lists, results and protocols through a real main window and checks when its
 * workbooks are written, with what content, and what the operator is told. The fixture injects two
 * writers that run on workers: one records its targets and then writes real result workbooks, the
 * other just records protocol requests. Flags shared under one mutex can hold a writer before it
 * finishes or make it fail, so a test can act while a write is under way. A typical test loads a
 * competition, saves, waits for the workers and then compares counts, targets, status text or the
 * file read back. Holds must be released before waiting for completion, and teardown waits for
 * running writers before the fixture goes.
 */
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <functional>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include "../../support/excel_fixtures.h"
#include "competition/protocol_document.h"
#include "excel/result_workbook.h"
#include "excel/startlist_reader.h"
#include "gui/main_window/main_window.h"
#include "main_window_fixture.h"
#include "temp_dir.h"

namespace vyx::gui::main_window
{
namespace
{

using nlohmann::json;
namespace fs = std::filesystem;
using V = excel::test::FixtureValue;

// The loaded competition's named result workbook through the window's save, with the operator's own
// workbook as the template (as after an offline load), and every write counted.
class NamedResultSave : public vyx::test::MainWindowFixture
{
protected:
    // Serves both as the session's current event and as the directory name under events/ where the
    // start list is put, so the two agree.
    static constexpr const char* EVENT = "77";

    // The result workbooks' writer runs on a worker too: it records each write and may be held.
    void write_result_workbook(const fs::path& from, const fs::path& to, const models::RiderList& rows,
                               const rules::RuleEngine* engine, bool jump_off)
    {
        // Has to be a unique_lock: the wait below gives the mutex up while the writer is held,
        // which lets the test thread read the counters in the meantime.
        std::unique_lock lock(export_mutex);
        ++running_exports;
        // Counted and recorded before the failure checks, so a refused write shows up in writes
        // and targets as well. A test with two refused saves and one good one therefore expects 3.
        ++writes;
        targets.push_back(to);
        // Passes straight through when nothing is held. The mutex is taken again on return and
        // kept during the export below, so a test thread asking for the counters then waits until
        // the file is finished.
        export_released.wait(lock, [this] { return !hold_results; });
        try {
            // The kind of exception decides the message: permission denied is reported as a
            // workbook open elsewhere or locked, while the runtime_error below is reported as a
            // save error with its own text.
            if (to == locked_file || locked)
                throw fs::filesystem_error("open", to, std::make_error_code(std::errc::permission_denied));
            if (to == broken_file)
                throw std::runtime_error("a lemez megtelt");
            // The real export runs here, so tests can read the file back rather than trust the
            // recorded arguments.
            excel::export_results(from, to, rows, engine, jump_off);
        } catch (...) {
            // The count has to fall on the failing path too, or TearDown would wait for this
            // writer forever. The rethrow passes the failure on to the caller.
            --running_exports;
            export_released.notify_all();
            throw;
        }
        --running_exports;
        export_released.notify_all();
    }

    static std::vector<std::vector<V>> one_rider()
    {
        return {{std::string("10:00"), 1.0, std::string("L-1"), std::string("Kovács Ödön"),
                 std::string("H-1"), std::string("Szellő"), std::string("Tatai LK"), std::string(""), 0.0}};
    }

    // Builds the window with both recording writers, loads the competition and leaves one finished
    // result of 60.25 that has not been saved yet. The order matters: the event id is set before
    // the load, and the load's own writes end before the result is set and the counters go back to
    // zero. The first save in a test thus has something new to write and counts as write 1.
    MainWindow& loaded(std::vector<std::vector<V>> rows = one_rider(),
                       const std::string& competition_id = "501")
    {
        MainWindowDeps d = deps();
        d.result_workbook_writer = [this](const fs::path& from, const fs::path& to,
                                          const models::RiderList& rows, const rules::RuleEngine* engine,
                                          bool jump_off) {
            write_result_workbook(from, to, rows, engine, jump_off);
        };
        // The protocol workbook's writer runs on a worker: it records what it got and may be held.
        d.protocol_workbook_writer = [this](const event_session::ProtocolExcelExportRequest& request) {
            std::unique_lock lock(export_mutex);
            ++running_exports;
            // Recorded before the wait, so export_count() rises as soon as an export starts, even
            // while it is held.
            exports.push_back(request);
            export_released.wait(lock, [this] { return !hold_exports; });
            // Copied while the mutex is held, because the throw comes after the unlock, when the
            // member may no longer be read.
            const bool fail = fail_exports;
            --running_exports;
            // The fixture may go as soon as this is told: nothing of it is touched afterwards.
            export_released.notify_all();
            lock.unlock();
            if (fail)
                throw std::runtime_error("a lemez megtelt");
        };
        MainWindow& w = build(std::nullopt, std::move(d));
        w.session().current_event_id = QString::fromLatin1(EVENT);
        load_competition(w, std::move(rows), competition_id);
        // Writes started by loading must end here; otherwise they could land after the reset below
        // and be counted against the test.
        EXPECT_TRUE(wait_for_result_workbooks(w));
        auto& rider = *w.competition.startlist.at(0);
        rider.status = "FINISHED";
        rider.time = 60.25;
        std::lock_guard lock(export_mutex);
        writes = 0;
        targets.clear();
        return w;
    }

    // A competition's start list loaded into the window as from the portal's cache.
    void load_competition(MainWindow& w, std::vector<std::vector<V>> rows, const std::string& competition_id)
    {
        // The id goes into the title, the class name and the file name, for example
        // competition-501.xlsx, so different ids give a test separate workbooks.
        const json competition = {
            {"id", competition_id}, {"title", "A1 110 cm " + competition_id}, {"state", 0}};
        w.session().online_competitions = json::array({competition});
        excel::test::StartlistFixture fixture;
        fixture.class_name = "110 cm " + competition_id;
        fixture.rows = std::move(rows);
        const fs::path file =
            data_dir() / "events" / EVENT / "startlists" / ("competition-" + competition_id + ".xlsx");
        fs::create_directories(file.parent_path());
        excel::test::write_startlist_fixture(file, fixture);
        w.session().load_startlist_file(file, competition, true);
        // Makes the fixture file the loaded workbook, which is the target of the online write-back
        // and the file from which the protocol document's path is derived.
        w.session().round().state().imported_file = QString::fromStdString(file.string());
    }

    // What a saved result workbook shows, read back into copies of a start list without results.
    static models::RiderList shown_in(const fs::path& file, const models::RiderList& startlist,
                                      const rules::RuleEngine& engine)
    {
        // Works on deep copies with status, time and rank cleared, so a value found afterwards
        // came from the file. Without the clearing, a workbook holding no result would seem to
        // show the window's own.
        models::RiderList riders = models::deep_copy_riders(startlist);
        for (const auto& rider : riders) {
            rider->status = "NOT_STARTED";
            rider->time.reset();
            rider->rank.reset();
        }
        excel::read_existing_results(file, riders, &engine);
        return riders;
    }
    static models::RiderList shown_in(const fs::path& file, const MainWindow& w)
    {
        return shown_in(file, w.competition.startlist, w.rule_engine);
    }

    // Blocks result writes that reach their wait from now on. A test has to call release_exports()
    // before it waits for the workbooks, since a held writer cannot finish.
    void hold_result_writes()
    {
        std::lock_guard lock(export_mutex);
        hold_results = true;
    }

    // The counter is shared by both writers, so this is also true during a protocol export. It
    // turns true before a held writer blocks, which lets tests wait for the moment a write is
    // under way.
    bool result_writer_running()
    {
        std::lock_guard lock(export_mutex);
        return running_exports > 0;
    }

    // Returns a copy taken under the mutex, so the caller can compare it while a worker is still
    // adding targets.
    std::vector<fs::path> written_targets()
    {
        std::lock_guard lock(export_mutex);
        return targets;
    }

    // The release comes first: a test that stopped at a failed assertion may have left a writer
    // held, and the wait for zero running writers would then never end.
    void TearDown() override
    {
        release_exports();
        // A writer still on a worker touches this fixture's members: it ends before they go.
        {
            std::unique_lock lock(export_mutex);
            export_released.wait(lock, [this] { return running_exports == 0; });
        }
        MainWindowFixture::TearDown();
    }

    void release_exports()
    {
        {
            std::lock_guard lock(export_mutex);
            hold_exports = false;
            hold_results = false;
        }
        // Held writers of both kinds and TearDown wait on the same condition variable with
        // different predicates, so all of them have to be woken.
        export_released.notify_all();
    }

    // Counts exports that have started, not finished ones. Tests that need the end also wait until
    // the protocol_excel_save task is no longer running.
    std::size_t export_count()
    {
        std::lock_guard lock(export_mutex);
        return exports.size();
    }

    std::mutex export_mutex;
    // Signals two things: that the hold flags were cleared and that a writer has ended.
    std::condition_variable export_released;
    std::vector<event_session::ProtocolExcelExportRequest> exports;
    bool hold_exports = false;
    bool fail_exports = false;
    // Writers of either kind that have begun and not yet ended. TearDown relies on it reaching
    // zero, so each way out of a writer has to lower it.
    int running_exports = 0;

    bool hold_results = false;
    int writes = 0;
    // Refuses writes to any target, while locked_file and broken_file below each pick out a single
    // workbook and leave the others writable.
    bool locked = false;
    std::vector<fs::path> targets;
    fs::path locked_file;
    fs::path broken_file;
};

TEST_F(NamedResultSave, AnUnchangedWorkbookIsWrittenOnlyWhenItsFileChangedOrWentAway)
{
    MainWindow& w = loaded();
    const fs::path workbook = w.session().files().named_result_excel_file;
    w.session().files().save_named_result_excel_now();
    w.session().files().save_named_result_excel_now();
    ASSERT_TRUE(wait_for_result_workbooks(w));
    EXPECT_EQ(writes, 1) << "saving twice without a change writes once";

    // The result is unchanged here, so just the file's timestamp can cause the write. Three
    // seconds is more than coarse file systems round away.
    fs::last_write_time(workbook, fs::last_write_time(workbook) + std::chrono::seconds(3));
    w.session().files().save_named_result_excel_now();
    ASSERT_TRUE(wait_for_result_workbooks(w));
    EXPECT_EQ(writes, 2) << "a workbook touched in a spreadsheet program is written again";

    // Again nothing changed in the results; the missing file alone must cause the third write.
    fs::remove(workbook);
    w.session().files().save_named_result_excel_now();
    ASSERT_TRUE(wait_for_result_workbooks(w));
    EXPECT_EQ(writes, 3);
    EXPECT_TRUE(fs::exists(workbook)) << "a deleted workbook is written again";

    w.competition.startlist[0]->time = 60.5;
    w.session().files().save_named_result_excel_now();
    w.session().files().save_named_result_excel_now();
    ASSERT_TRUE(wait_for_result_workbooks(w));
    EXPECT_EQ(writes, 4) << "a changed result is written once";
}

TEST_F(NamedResultSave, ALockedWorkbookIsReportedAtEverySaveAndWrittenOnceItIsFree)
{
    MainWindow& w = loaded();
    locked = true;
    for (int save = 0; save < 2; ++save) {
        // Clearing the text first proves that the second save reports the lock anew, instead of
        // the first message still standing.
        w.set_status(QString());
        w.session().files().save_named_result_excel_now();
        ASSERT_TRUE(wait_for_result_workbooks(w));
        EXPECT_EQ(w.status_label->text(),
                  QStringLiteral("Eredmény Excel nem menthető, valószínűleg meg van nyitva: %1")
                      .arg(QString::fromStdString(
                          w.session().files().named_result_excel_file.filename().string())));
    }
    EXPECT_EQ(writes, 2) << "a failed write is not remembered";
    locked = false;
    // With the lock gone, the first save writes and the second finds nothing new: two refused
    // writes plus one good one make 3.
    w.session().files().save_named_result_excel_now();
    w.session().files().save_named_result_excel_now();
    ASSERT_TRUE(wait_for_result_workbooks(w));
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(excel::read_existing_results(w.session().files().named_result_excel_file,
                                           w.competition.startlist, &w.rule_engine),
              1)
        << "the result reached the workbook";
}

TEST_F(NamedResultSave, OnlineExcelWritesTheResultsBackIntoTheLoadedWorkbookOnceWhenChecked)
{
    MainWindow& w = loaded();
    const fs::path loaded_file = w.session().round().state().imported_file.toStdString();
    const fs::path named = w.session().files().named_result_excel_file;
    ASSERT_TRUE(w.online_excel_checkbox->isChecked());
    w.session().files().save_online_excel_now();
    w.session().files().save_online_excel_now();
    ASSERT_TRUE(wait_for_result_workbooks(w));
    EXPECT_EQ(targets, (std::vector<fs::path>{named, loaded_file})) << "each workbook once";
    EXPECT_EQ(w.status_label->text(),
              "Online Excel: mentve   ESP32: --   LoRa: --   LED fal: --   Mobil: --");
    // The riders are read from the workbook itself, so the one result found below comes from the
    // file and not from the window's riders.
    auto [fresh, info] = excel::read_startlist_and_info(loaded_file);
    EXPECT_EQ(excel::read_existing_results(loaded_file, fresh, &w.rule_engine), 1)
        << "the result is in the operator's own workbook";

    // A locked loaded workbook is reported; the named workbook is still written.
    locked_file = loaded_file;
    targets.clear();
    // A new time makes both workbooks out of date, so both are attempted. The failure of the
    // second must not keep the named one from being written.
    w.competition.startlist[0]->time = 61.0;
    w.session().files().save_online_excel_now();
    ASSERT_TRUE(wait_for_result_workbooks(w));
    EXPECT_EQ(targets, (std::vector<fs::path>{named, loaded_file}));
    EXPECT_EQ(w.status_label->text(),
              "Online Excel: nem menthető, a fájl valószínűleg meg van nyitva vagy zárolt");

    // Unchecked: a pending write-back is cancelled and saves leave the loaded workbook alone.
    locked_file.clear();
    // No events are processed between this call and the checks, so the timer cannot run out in
    // between; it becomes inactive because the box is unchecked.
    w.session().files().schedule_auto_excel_export(1200);
    ASSERT_TRUE(w.timers.auto_excel_export_timer->isActive());
    w.online_excel_checkbox->setChecked(false);
    EXPECT_FALSE(w.timers.auto_excel_export_timer->isActive());
    targets.clear();
    w.competition.startlist[0]->time = 62.0;
    w.session().files().save_online_excel_now();
    ASSERT_TRUE(wait_for_result_workbooks(w));
    EXPECT_EQ(targets, (std::vector<fs::path>{named}));
    // Checked again: the write-back catches up at once.
    w.online_excel_checkbox->setChecked(true);
    // The list was not cleared after the previous save, so it still begins with the named
    // workbook. Checking the box adds just the loaded one, as the named workbook already shows
    // 62.0.
    ASSERT_TRUE(wait_for_result_workbooks(w));
    EXPECT_EQ(targets, (std::vector<fs::path>{named, loaded_file}));
}

TEST_F(NamedResultSave, AfterAnOnlineLoadTheNamedWorkbookIsTheLoadedOneAndIsWrittenOnce)
{
    MainWindow& w = loaded();
    // Both roles now point to one path. Two writes would mean the workbook was treated as two
    // separate targets.
    w.session().round().state().imported_file =
        QString::fromStdString(w.session().files().named_result_excel_file.string());
    w.session().files().save_online_excel_now();
    w.session().files().save_online_excel_now();
    ASSERT_TRUE(wait_for_result_workbooks(w));
    EXPECT_EQ(targets, (std::vector<fs::path>{w.session().files().named_result_excel_file}));
}

TEST_F(NamedResultSave, ASaveReturnsBeforeItsWorkbookIsWrittenAndTheFileThenShowsTheResult)
{
    MainWindow& w = loaded();
    const fs::path workbook = w.session().files().named_result_excel_file;
    hold_result_writes();
    w.session().files().save_named_result_excel_now();
    // Getting here already shows that the save did not write on the calling thread, which would
    // have been stuck in the held writer. Waiting this way also keeps the window's events running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return result_writer_running(); }, 30000));
    // The workbook may exist from loading, so the check is that it shows no time yet, not that it
    // is absent.
    EXPECT_FALSE(fs::exists(workbook) && shown_in(workbook, w)[0]->time)
        << "the save came back while its workbook is still being written";
    release_exports();
    ASSERT_TRUE(wait_for_result_workbooks(w));
    const models::RiderList shown = shown_in(workbook, w);
    EXPECT_EQ(shown[0]->status, "FINISHED");
    EXPECT_EQ(shown[0]->time, 60.25);

    w.session().files().save_named_result_excel_now();
    ASSERT_TRUE(wait_for_result_workbooks(w));
    EXPECT_EQ(writes, 1) << "the written content is remembered";
}

TEST_F(NamedResultSave, SavesDuringARunningWriteWriteOnlyTheNewestContentAfterIt)
{
    struct Case
    {
        const char* name;
        bool online_excel;
        // Which workbook each write went to, in order: 'n' named, 'l' loaded.
        std::string writes;
        std::string competition_id; // a workbook of its own
    };
    // In the second case the named write is held first. The waiting write-back then goes out once
    // with 63.0, followed by one more named write with 63.0, which gives "nln". The times 61.0 and
    // 62.0 cause no writes of their own.
    const Case cases[] = {
        {"the named workbook", false, "nn", "601"},
        {"the named workbook and the write-back", true, "nln", "602"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& w = loaded(one_rider(), c.competition_id);
        w.online_excel_checkbox->setChecked(c.online_excel);
        ASSERT_TRUE(wait_for_result_workbooks(w));
        const fs::path named = w.session().files().named_result_excel_file;
        const fs::path loaded_file = w.session().round().state().imported_file.toStdString();
        hold_result_writes();
        {
            // The lock ends with this block; keeping it through the save would stop the writer
            // from ever starting.
            std::lock_guard lock(export_mutex);
            targets.clear();
        }
        w.session().files().save_online_excel_now();
        ASSERT_TRUE(QTest::qWaitFor([&] { return result_writer_running(); }, 30000));
        for (const double time : {61.0, 62.0, 63.0}) {
            w.competition.startlist[0]->time = time;
            w.session().files().save_online_excel_now();
        }
        // Also clears the hold for the next case, whose loading waits for its own result
        // workbooks.
        release_exports();
        ASSERT_TRUE(wait_for_result_workbooks(w));
        std::vector<fs::path> expected;
        for (const char target : c.writes)
            expected.push_back(target == 'n' ? named : loaded_file);
        EXPECT_EQ(written_targets(), expected);
        EXPECT_EQ(shown_in(named, w)[0]->time, 63.0);
        if (c.online_excel) {
            EXPECT_EQ(shown_in(loaded_file, w)[0]->time, 63.0);
        }

        w.session().files().save_online_excel_now();
        ASSERT_TRUE(wait_for_result_workbooks(w));
        EXPECT_EQ(written_targets().size(), expected.size()) << "the newest content is remembered";
    }
}

TEST_F(NamedResultSave, ACompetitionLoadedDuringAWriteLeavesTheOldWorkbooksWithTheOldResults)
{
    MainWindow& w = loaded();
    const fs::path old_named = w.session().files().named_result_excel_file;
    const fs::path old_loaded = w.session().round().state().imported_file.toStdString();
    hold_result_writes();
    w.session().files().save_online_excel_now();
    ASSERT_TRUE(QTest::qWaitFor([&] { return result_writer_running(); }, 30000));
    // The old competition's last result still waits for the save timer when the operator switches.
    w.competition.startlist[0]->time = 64.0;
    w.timers.protocol_save_timer->start();
    // Has to hand over the pending 64.0 before the switch. The earlier write is still held, so
    // this content must wait behind it and reach the old files after the new competition is
    // loaded.
    w.session().flush_competition_persistence();
    // Taken before the load replaces the window's riders, because the old workbooks can be checked
    // only against the old riders and rules.
    const models::RiderList old_riders = models::deep_copy_riders(w.competition.startlist);
    const rules::RuleEngine old_engine = w.rule_engine;
    load_competition(
        w,
        {{std::string("11:00"), 1.0, std::string("L-9"), std::string("Új Lovas"), std::string("H-9"),
          std::string("Villám"), std::string("Kavró LK"), std::string(""), 0.0}},
        "502");
    ASSERT_NE(w.session().files().named_result_excel_file, old_named);
    // Released after the switch on purpose: the old competition's writes now finish while the
    // window already shows the new one.
    release_exports();
    ASSERT_TRUE(wait_for_result_workbooks(w));

    for (const fs::path& file : {old_named, old_loaded}) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_EQ(shown_in(file, old_riders, old_engine)[0]->time, 64.0)
            << "the old competition's last result";
        EXPECT_EQ(excel::read_existing_results(file, models::deep_copy_riders(w.competition.startlist),
                                               &w.rule_engine),
                  0)
            << "no rider of the new competition";
    }
    // The finished old writes must not put a status, time or rank on the new rider, who has the
    // same position in the list.
    const models::Rider& fresh = *w.competition.startlist.at(0);
    EXPECT_EQ(fresh.license_no, "L-9");
    EXPECT_EQ(fresh.status, "NOT_STARTED");
    EXPECT_FALSE(fresh.time);
    EXPECT_FALSE(fresh.rank);
    // The new competition has no results yet, so its workbook need not exist. If it does, none of
    // the old riders may have a result in it.
    if (fs::exists(w.session().files().named_result_excel_file)) {
        EXPECT_EQ(excel::read_existing_results(w.session().files().named_result_excel_file,
                                               models::deep_copy_riders(old_riders), &old_engine),
                  0)
            << "the new competition's workbook holds nothing of the old one";
    }
}

TEST_F(NamedResultSave, AFailedWriteShowsWhyAndIsTriedAgainAtTheNextSave)
{
    struct Case
    {
        const char* name;
        bool named;
        bool locked;
        QString status;             // "%1" stands for the named workbook's file name
        std::string competition_id; // workbooks of its own
    };
    const Case cases[] = {
        {"the named workbook open in another program", true, true,
         QStringLiteral("Eredmény Excel nem menthető, valószínűleg meg van nyitva: %1"), "611"},
        {"the named workbook on a full disk", true, false,
         QStringLiteral("Eredmény Excel mentési hiba: a lemez megtelt"), "612"},
        {"the loaded workbook locked", false, true,
         QStringLiteral("Online Excel: nem menthető, a fájl valószínűleg meg van nyitva vagy zárolt"), "613"},
        {"the loaded workbook on a full disk", false, false,
         QStringLiteral("Online Excel: mentési hiba - a lemez megtelt"), "614"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& w = loaded(one_rider(), c.competition_id);
        w.session().files().auto_excel_export_enabled = true;
        const fs::path target = c.named ? w.session().files().named_result_excel_file
                                        : fs::path(w.session().round().state().imported_file.toStdString());
        (c.locked ? locked_file : broken_file) = target;
        // Saves to just the workbook under test, so the recorded targets are exactly the failed
        // attempt and the retry.
        const auto save = [&] {
            if (c.named)
                w.session().files().save_named_result_excel_now();
            else
                w.session().files().auto_export_results_to_loaded_excel();
            return wait_for_result_workbooks(w);
        };
        ASSERT_TRUE(save());
        // Works on a copy because replace changes the string in place and the case is const. Texts
        // without the placeholder stay as they are.
        EXPECT_EQ(w.status_label->text(),
                  QString(c.status).replace(QStringLiteral("%1"),
                                            QString::fromStdString(target.filename().string())));
        locked_file.clear();
        broken_file.clear();
        ASSERT_TRUE(save());
        EXPECT_EQ(written_targets(), (std::vector<fs::path>{target, target})) << "nothing was remembered";
        EXPECT_EQ(shown_in(target, w)[0]->time, 60.25);
    }
}

TEST_F(NamedResultSave, ASaveRanksTheLiveRidersAsTheirWorkbookShowsThem)
{
    const auto row = [](double order, const std::string& licence) {
        return std::vector<V>{std::string("10:00"), order,           licence,
                              "Lovas " + licence,   "H-" + licence,  std::string("Ló"),
                              std::string("Klub"),  std::string(""), 0.0};
    };
    MainWindow& w = loaded({row(1, "L-1"), row(2, "L-2"), row(3, "L-3"), row(4, "L-4")});
    auto& riders = w.competition.startlist;
    riders[0]->jumping_faults = 4.0;
    riders[0]->total_faults = 4.0;
    riders[0]->rank = 1; // stale: two clear rounds come after it
    for (const auto& [index, time] : {std::pair{1, 70.0}, std::pair{2, 75.0}}) {
        riders[index]->status = "FINISHED";
        riders[index]->time = time;
    }
    riders[3]->rank = 2; // has not started
    w.session().files().save_named_result_excel_now();
    // The two clear rounds come first by time, 70.0 before 75.0, and the round with 4 faults is
    // third despite its faster 60.25. The rider who has not started loses the old rank 2.
    const std::vector<std::optional<int>> expected = {3, 1, 2, std::nullopt};
    // Checked before waiting for the worker: the live riders are ranked within the save call
    // itself.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(riders[i]->rank, expected[i]) << riders[i]->license_no << ", at once";
    ASSERT_TRUE(wait_for_result_workbooks(w));
    const models::RiderList shown = shown_in(w.session().files().named_result_excel_file, w);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(riders[i]->rank, expected[i]) << riders[i]->license_no;
        EXPECT_EQ(shown[i]->rank, expected[i]) << riders[i]->license_no << " in the workbook";
    }
    w.session().files().save_named_result_excel_now();
    ASSERT_TRUE(wait_for_result_workbooks(w));
    // Had the record kept the ranks from before the save, the unchanged second save would look
    // like a change and write again.
    EXPECT_EQ(writes, 1) << "the record is of the ranks the workbook shows";
}

TEST_F(NamedResultSave, TheProtocolDocumentAndWorkbookAreWrittenOnlyWhenTheyChange)
{
    MainWindow& w = loaded();
    w.session().files().save_protocol_state_now();
    ASSERT_TRUE(QTest::qWaitFor([&] { return export_count() == 1; }, 30000));
    const fs::path document = competition::ProtocolStore(data_dir())
                                  .state_path(w.session().round().state().imported_file.toStdString());
    ASSERT_TRUE(fs::exists(document));
    // Set back an hour, so that a rewrite would show clearly in the timestamp whatever its
    // resolution.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(document, old_time);
    // Let the export's callbacks record it.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !w.background_tasks->is_running("protocol_excel_save"); }, 30000));

    w.session().files().save_protocol_state_now();
    // An export that must not happen gives nothing to wait for, so the event loop runs briefly to
    // let a wrongly started one appear.
    QTest::qWait(50);
    EXPECT_EQ(export_count(), 1u) << "the workbook is not exported again";
    EXPECT_EQ(fs::last_write_time(document), old_time) << "the document is not written again";
    {
        std::lock_guard lock(export_mutex);
        EXPECT_EQ(exports[0].path, w.session().files().protocol_excel_file);
        // Compares the pointers, not the contents: later edits in the window must not reach a
        // request that a worker is using.
        EXPECT_NE(exports[0].riders[0], w.competition.startlist[0]) << "the worker gets copies";
        EXPECT_EQ(exports[0].riders[0]->time, 60.25);
    }

    w.competition.startlist[0]->time = 59.0;
    w.session().files().save_protocol_state_now();
    ASSERT_TRUE(QTest::qWaitFor([&] { return export_count() == 2; }, 30000));
    EXPECT_NE(fs::last_write_time(document), old_time);
}

TEST_F(NamedResultSave, ExportsAskedDuringARunningOneWriteOnlyTheNewestAfterIt)
{
    MainWindow& w = loaded();
    hold_exports = true;
    w.session().files().save_protocol_state_now();
    ASSERT_TRUE(QTest::qWaitFor([&] { return export_count() == 1; }, 30000));
    // None of these saves may start a second export while the first is held. They leave one
    // pending request, whose content is replaced until 63.0 remains.
    for (const double time : {61.0, 62.0, 63.0}) {
        w.competition.startlist[0]->time = time;
        w.session().files().save_protocol_state_now();
    }
    ASSERT_TRUE(w.session().files().protocol_excel_export_pending);
    release_exports();
    ASSERT_TRUE(QTest::qWaitFor([&] { return export_count() == 2; }, 30000));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !w.background_tasks->is_running("protocol_excel_save"); }, 30000));
    // Leaves time for a surplus third export to show itself before the count is checked.
    QTest::qWait(50);
    std::lock_guard lock(export_mutex);
    ASSERT_EQ(exports.size(), 2u) << "the running export and the newest request";
    EXPECT_EQ(exports[1].riders[0]->time, 63.0);
    EXPECT_FALSE(w.session().files().protocol_excel_export_pending);
}

TEST_F(NamedResultSave, AFailedExportIsReportedAndTriedAgainAndNothingStartsWhileClosing)
{
    MainWindow& w = loaded();
    fail_exports = true;
    w.session().files().save_protocol_state_now();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w.status_label->text() == "Jegyzőkönyv Excel-mentési hiba: a lemez megtelt"; }, 30000));
    EXPECT_TRUE(journalled("Jegyzőkönyv háttérmentési hiba"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !w.background_tasks->is_running("protocol_excel_save"); }, 30000));
    fail_exports = false;
    // The result is the same as in the failed attempt, so a second export proves that the failure
    // was not recorded as saved.
    w.session().files().save_protocol_state_now();
    ASSERT_TRUE(QTest::qWaitFor([&] { return export_count() == 2; }, 30000)) << "nothing was remembered";
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !w.background_tasks->is_running("protocol_excel_save"); }, 30000));

    w._closing = true;
    // The changed time would normally call for an export, so the closing flag is what holds it
    // back.
    w.competition.startlist[0]->time = 70.0;
    w.session().files().save_protocol_state_now();
    QTest::qWait(50);
    EXPECT_EQ(export_count(), 2u);
    w._closing = false;
}

TEST_F(NamedResultSave, WithoutALoadedStartListNothingIsSaved)
{
    // This window gets a writer that just counts calls, and no start list file is loaded through
    // the session.
    MainWindow& w = build(std::nullopt, [&] {
        MainWindowDeps d = deps();
        d.protocol_workbook_writer = [this](const event_session::ProtocolExcelExportRequest&) { ++writes; };
        return d;
    }());
    // An output path and a rider are both present, so the save is not held back for lack of
    // either; what is missing is an imported file.
    w.session().files().protocol_excel_file = data_dir() / "x_jegyzokonyv.xlsx";
    w.competition.load_startlist({models::make_rider(1, "L-1", "Lovas", "H-1", "Ló", "Klub", "")});
    w.session().files().save_protocol_state_now();
    QTest::qWait(50);
    EXPECT_EQ(writes, 0);
    EXPECT_FALSE(fs::exists(data_dir() / "protocols"));
}

} // namespace
} // namespace vyx::gui::main_window
