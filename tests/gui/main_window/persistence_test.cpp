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
#include "gui/main_window/persistence.h"
#include "main_window_fixture.h"
#include "temp_dir.h"

namespace vyx::gui::main_window
{
namespace
{

using nlohmann::json;
namespace fs = std::filesystem;
using V = excel::test::FixtureValue;

models::RiderList two_riders()
{
    auto first = models::make_rider(1, "L-1", "Kovács Ödön", "H-1", "Szellő", "Tatai LK", "Ifjúsági");
    first->status = "FINISHED";
    first->time = 61.5;
    first->total_faults = 4.0;
    first->protocol_faults["3"] = 4LL;
    auto second = models::make_rider(2, "L-2", "Szűcs Erzsébet", "H-2", "Főnix", "Tatai LK", "");
    return {first, second};
}

TEST(PersistenceSignature, EveryShownValueChangesItAndNothingElseDoes)
{
    struct Input
    {
        std::string purpose = "results";
        std::string mode = "faults_time";
        bool jump_off = false;
        std::string class_name = "3.) 110 cm Döntő";
        std::optional<json> setup;
        models::RiderList riders = two_riders();
    };
    const auto signature = [](const Input& in) {
        return persistence_signature(in.purpose, in.mode, in.jump_off, in.class_name, in.setup, in.riders);
    };
    const std::string base = signature(Input{});
    ASSERT_EQ(base.size(), 64u);
    EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(signature(Input{}), base) << "the same content gives the same signature";

    using Change = std::function<void(Input&)>;
    struct Case
    {
        const char* name;
        Change change;
        bool differs;
    };
    const Case cases[] = {
        {"purpose", [](Input& in) { in.purpose = "loaded-results"; }, true},
        {"result mode", [](Input& in) { in.mode = "faults_time_jump_off"; }, true},
        {"jump-off running", [](Input& in) { in.jump_off = true; }, true},
        {"class name", [](Input& in) { in.class_name = "3.) 110 cm Donto"; }, true},
        {"a setup",
         [](Input& in) {
             in.setup = json{{"course_speed", "350"}};
         },
         true},
        {"an empty setup is still a setup", [](Input& in) { in.setup = json::object(); }, true},
        {"a time", [](Input& in) { in.riders[0]->time = 61.51; }, true},
        {"a status", [](Input& in) { in.riders[1]->status = "WD"; }, true},
        {"a protocol cell", [](Input& in) { in.riders[0]->protocol_faults["3"] = 0LL; }, true},
        {"a rank", [](Input& in) { in.riders[0]->rank = 1; }, true},
        {"a category", [](Input& in) { in.riders[1]->category = "Nyitott"; }, true},
        {"a horse number", [](Input& in) { in.riders[1]->horse_no = "H-3"; }, true},
        {"the order of the rows", [](Input& in) { std::swap(in.riders[0], in.riders[1]); }, true},
        {"a rider's name, shown from the template", [](Input& in) { in.riders[0]->rider_name = "Kovács Ö."; },
         false},
        {"a club", [](Input& in) { in.riders[1]->club = "Kavró LK"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Input in;
        c.change(in);
        EXPECT_EQ(signature(in) != base, c.differs);
    }
}

TEST(PersistenceRecords, AWriteIsCurrentUntilItsContentOrItsFileChanges)
{
    vyx::test::TempDir dir;
    const fs::path file = dir.path() / "a_result.xlsx";
    const auto write = [&](const std::string& text) { std::ofstream(file, std::ios::binary) << text; };
    write("one");
    PersistenceRecords records;
    EXPECT_FALSE(records.is_current(file, "s1")) << "never written";
    records.remember(file, "s1");
    EXPECT_TRUE(records.is_current(file, "s1"));
    EXPECT_TRUE(records.is_current(dir.path() / "." / "a_result.xlsx", "s1"))
        << "one record per resolved path";
    EXPECT_FALSE(records.is_current(file, "s2")) << "other content";

    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(2));
    EXPECT_FALSE(records.is_current(file, "s1")) << "saved from a spreadsheet program";
    records.remember(file, "s1");
    EXPECT_TRUE(records.is_current(file, "s1"));
    const auto time = fs::last_write_time(file);
    write("longer text");
    fs::last_write_time(file, time);
    EXPECT_FALSE(records.is_current(file, "s1")) << "replaced within the same second";
    records.remember(file, "s1");
    fs::remove(file);
    EXPECT_FALSE(records.is_current(file, "s1")) << "deleted";
}

// The loaded competition's named result workbook through the window's save, with the operator's own
// workbook as the template (as after an offline load), and every write counted.
class NamedResultSave : public vyx::test::MainWindowFixture
{
protected:
    static constexpr const char* EVENT = "77";

    MainWindow& loaded()
    {
        MainWindowDeps d = deps();
        d.result_workbook_writer = [this](const fs::path& from, const fs::path& to,
                                          const models::RiderList& rows, const rules::RuleEngine* engine,
                                          bool jump_off) {
            ++writes;
            targets.push_back(to);
            if (to == locked_file)
                throw fs::filesystem_error("open", to, std::make_error_code(std::errc::permission_denied));
            if (locked)
                throw fs::filesystem_error("open", to, std::make_error_code(std::errc::permission_denied));
            excel::export_results(from, to, rows, engine, jump_off);
        };
        // The protocol workbook's writer runs on a worker: it records what it got and may be held.
        d.protocol_workbook_writer = [this](const ProtocolExcelExportRequest& request) {
            std::unique_lock lock(export_mutex);
            ++running_exports;
            exports.push_back(request);
            export_released.wait(lock, [this] { return !hold_exports; });
            const bool fail = fail_exports;
            --running_exports;
            // The fixture may go as soon as this is told: nothing of it is touched afterwards.
            export_released.notify_all();
            lock.unlock();
            if (fail)
                throw std::runtime_error("a lemez megtelt");
        };
        MainWindow& w = build(std::nullopt, std::move(d));
        w.current_event_id = QString::fromLatin1(EVENT);
        const json competition = {{"id", "501"}, {"title", "A1 110 cm"}, {"state", 0}};
        w.online_competitions = json::array({competition});
        excel::test::StartlistFixture fixture;
        fixture.rows = {{std::string("10:00"), 1.0, std::string("L-1"), std::string("Kovács Ödön"),
                         std::string("H-1"), std::string("Szellő"), std::string("Tatai LK"), std::string(""),
                         0.0}};
        const fs::path file = data_dir() / "events" / EVENT / "startlists" / "competition-501.xlsx";
        fs::create_directories(file.parent_path());
        excel::test::write_startlist_fixture(file, fixture);
        w.load_startlist_file(file, competition, true);
        w.round().state().imported_file = QString::fromStdString(file.string());
        auto& rider = *w.competition.startlist.at(0);
        rider.status = "FINISHED";
        rider.time = 60.25;
        writes = 0;
        targets.clear();
        return w;
    }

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
        }
        export_released.notify_all();
    }

    std::size_t export_count()
    {
        std::lock_guard lock(export_mutex);
        return exports.size();
    }

    std::mutex export_mutex;
    std::condition_variable export_released;
    std::vector<ProtocolExcelExportRequest> exports;
    bool hold_exports = false;
    bool fail_exports = false;
    int running_exports = 0;

    int writes = 0;
    bool locked = false;
    std::vector<fs::path> targets;
    fs::path locked_file;
};

TEST_F(NamedResultSave, AnUnchangedWorkbookIsWrittenOnlyWhenItsFileChangedOrWentAway)
{
    MainWindow& w = loaded();
    const fs::path workbook = w.named_result_excel_file;
    w.save_named_result_excel_now();
    w.save_named_result_excel_now();
    EXPECT_EQ(writes, 1) << "saving twice without a change writes once";

    fs::last_write_time(workbook, fs::last_write_time(workbook) + std::chrono::seconds(3));
    w.save_named_result_excel_now();
    EXPECT_EQ(writes, 2) << "a workbook touched in a spreadsheet program is written again";

    fs::remove(workbook);
    w.save_named_result_excel_now();
    EXPECT_EQ(writes, 3);
    EXPECT_TRUE(fs::exists(workbook)) << "a deleted workbook is written again";

    w.competition.startlist[0]->time = 60.5;
    w.save_named_result_excel_now();
    w.save_named_result_excel_now();
    EXPECT_EQ(writes, 4) << "a changed result is written once";
}

TEST_F(NamedResultSave, ALockedWorkbookIsReportedAtEverySaveAndWrittenOnceItIsFree)
{
    MainWindow& w = loaded();
    locked = true;
    for (int save = 0; save < 2; ++save) {
        w.set_status(QString());
        w.save_named_result_excel_now();
        EXPECT_EQ(w.status_label->text(),
                  QStringLiteral("Eredmény Excel nem menthető, valószínűleg meg van nyitva: %1")
                      .arg(QString::fromStdString(w.named_result_excel_file.filename().string())));
    }
    EXPECT_EQ(writes, 2) << "a failed write is not remembered";
    locked = false;
    w.save_named_result_excel_now();
    w.save_named_result_excel_now();
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(
        excel::read_existing_results(w.named_result_excel_file, w.competition.startlist, &w.rule_engine), 1)
        << "the result reached the workbook";
}

TEST_F(NamedResultSave, OnlineExcelWritesTheResultsBackIntoTheLoadedWorkbookOnceWhenChecked)
{
    MainWindow& w = loaded();
    const fs::path loaded_file = w.round().state().imported_file.toStdString();
    const fs::path named = w.named_result_excel_file;
    ASSERT_TRUE(w.online_excel_checkbox->isChecked());
    w.save_online_excel_now();
    w.save_online_excel_now();
    EXPECT_EQ(targets, (std::vector<fs::path>{named, loaded_file})) << "each workbook once";
    EXPECT_EQ(w.status_label->text(),
              "Online Excel: mentve   ESP32: --   LoRa: --   LED fal: --   Mobil: --");
    auto [fresh, info] = excel::read_startlist_and_info(loaded_file);
    EXPECT_EQ(excel::read_existing_results(loaded_file, fresh, &w.rule_engine), 1)
        << "the result is in the operator's own workbook";

    // A locked loaded workbook is reported; the named workbook is still written.
    locked_file = loaded_file;
    targets.clear();
    w.competition.startlist[0]->time = 61.0;
    w.save_online_excel_now();
    EXPECT_EQ(targets, (std::vector<fs::path>{named, loaded_file}));
    EXPECT_EQ(w.status_label->text(),
              "Online Excel: nem menthető, a fájl valószínűleg meg van nyitva vagy zárolt");

    // Unchecked: a pending write-back is cancelled and saves leave the loaded workbook alone.
    locked_file.clear();
    w.schedule_auto_excel_export(1200);
    ASSERT_TRUE(w.auto_excel_export_timer->isActive());
    w.online_excel_checkbox->setChecked(false);
    EXPECT_FALSE(w.auto_excel_export_timer->isActive());
    targets.clear();
    w.competition.startlist[0]->time = 62.0;
    w.save_online_excel_now();
    EXPECT_EQ(targets, (std::vector<fs::path>{named}));
    // Checked again: the write-back catches up at once.
    w.online_excel_checkbox->setChecked(true);
    EXPECT_EQ(targets, (std::vector<fs::path>{named, loaded_file}));
}

TEST_F(NamedResultSave, AfterAnOnlineLoadTheNamedWorkbookIsTheLoadedOneAndIsWrittenOnce)
{
    MainWindow& w = loaded();
    w.round().state().imported_file = QString::fromStdString(w.named_result_excel_file.string());
    w.save_online_excel_now();
    w.save_online_excel_now();
    EXPECT_EQ(targets, (std::vector<fs::path>{w.named_result_excel_file}));
}

TEST_F(NamedResultSave, TheProtocolDocumentAndWorkbookAreWrittenOnlyWhenTheyChange)
{
    MainWindow& w = loaded();
    w.save_protocol_state_now();
    ASSERT_TRUE(QTest::qWaitFor([&] { return export_count() == 1; }, 30000));
    const fs::path document =
        competition::ProtocolStore(data_dir()).state_path(w.round().state().imported_file.toStdString());
    ASSERT_TRUE(fs::exists(document));
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(document, old_time);
    // Let the export's callbacks record it.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !w.background_tasks->is_running("protocol_excel_save"); }, 30000));

    w.save_protocol_state_now();
    QTest::qWait(50);
    EXPECT_EQ(export_count(), 1u) << "the workbook is not exported again";
    EXPECT_EQ(fs::last_write_time(document), old_time) << "the document is not written again";
    {
        std::lock_guard lock(export_mutex);
        EXPECT_EQ(exports[0].path, w.protocol_excel_file);
        EXPECT_NE(exports[0].riders[0], w.competition.startlist[0]) << "the worker gets copies";
        EXPECT_EQ(exports[0].riders[0]->time, 60.25);
    }

    w.competition.startlist[0]->time = 59.0;
    w.save_protocol_state_now();
    ASSERT_TRUE(QTest::qWaitFor([&] { return export_count() == 2; }, 30000));
    EXPECT_NE(fs::last_write_time(document), old_time);
}

TEST_F(NamedResultSave, ExportsAskedDuringARunningOneWriteOnlyTheNewestAfterIt)
{
    MainWindow& w = loaded();
    hold_exports = true;
    w.save_protocol_state_now();
    ASSERT_TRUE(QTest::qWaitFor([&] { return export_count() == 1; }, 30000));
    for (const double time : {61.0, 62.0, 63.0}) {
        w.competition.startlist[0]->time = time;
        w.save_protocol_state_now();
    }
    ASSERT_TRUE(w.protocol_excel_export_pending);
    release_exports();
    ASSERT_TRUE(QTest::qWaitFor([&] { return export_count() == 2; }, 30000));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !w.background_tasks->is_running("protocol_excel_save"); }, 30000));
    QTest::qWait(50);
    std::lock_guard lock(export_mutex);
    ASSERT_EQ(exports.size(), 2u) << "the running export and the newest request";
    EXPECT_EQ(exports[1].riders[0]->time, 63.0);
    EXPECT_FALSE(w.protocol_excel_export_pending);
}

TEST_F(NamedResultSave, AFailedExportIsReportedAndTriedAgainAndNothingStartsWhileClosing)
{
    MainWindow& w = loaded();
    fail_exports = true;
    w.save_protocol_state_now();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w.status_label->text() == "Jegyzőkönyv Excel-mentési hiba: a lemez megtelt"; }, 30000));
    EXPECT_TRUE(journalled("Jegyzőkönyv háttérmentési hiba"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !w.background_tasks->is_running("protocol_excel_save"); }, 30000));
    fail_exports = false;
    w.save_protocol_state_now();
    ASSERT_TRUE(QTest::qWaitFor([&] { return export_count() == 2; }, 30000)) << "nothing was remembered";
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !w.background_tasks->is_running("protocol_excel_save"); }, 30000));

    w._closing = true;
    w.competition.startlist[0]->time = 70.0;
    w.save_protocol_state_now();
    QTest::qWait(50);
    EXPECT_EQ(export_count(), 2u);
    w._closing = false;
}

TEST_F(NamedResultSave, WithoutALoadedStartListNothingIsSaved)
{
    MainWindow& w = build(std::nullopt, [&] {
        MainWindowDeps d = deps();
        d.protocol_workbook_writer = [this](const ProtocolExcelExportRequest&) { ++writes; };
        return d;
    }());
    w.protocol_excel_file = data_dir() / "x_jegyzokonyv.xlsx";
    w.competition.load_startlist({models::make_rider(1, "L-1", "Lovas", "H-1", "Ló", "Klub", "")});
    w.save_protocol_state_now();
    QTest::qWait(50);
    EXPECT_EQ(writes, 0);
    EXPECT_FALSE(fs::exists(data_dir() / "protocols"));
}

} // namespace
} // namespace vyx::gui::main_window
