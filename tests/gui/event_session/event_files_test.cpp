// The competition's files on their own, without a main window: the named result workbook, the write-back
// into the loaded workbook, the protocol document with its workbook, and the file synchronisation with the
// real venue server.
#include <algorithm>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTest>

#include "app/background_task_dispatcher.h"
#include "app/paths.h"
#include "common/clock.h"
#include "competition/protocol_document.h"
#include "excel/result_workbook.h"
#include "excel/startlist_reader.h"
#include "excel_fixtures.h"
#include "gui/event_session/event_files.h"
#include "gui/event_session/judge_round.h"
#include "gui/look/scripted_prompter.h"
#include "net/client/kavro_sync_client.h"
#include "temp_dir.h"
#include "venue_server.h"

namespace vyx::gui::event_session
{
namespace
{

using nlohmann::json;
namespace fs = std::filesystem;
using V = excel::test::FixtureValue;

// The window as the files see it: the open event and class, the "Online Excel" box, and every status
// text and timer start recorded.
class RecordingFilesView final : public EventFilesView
{
public:
    // The view reads the riders from the round through a reference, so the round has to outlive
    // it. The fixture declares round before view, which gives that order.
    explicit RecordingFilesView(JudgeRound& round) : m_round(round) {}

    std::optional<QString> event_id() const override { return event; }
    QString class_name() const override { return QStringLiteral("110 cm Nyitott"); }
    models::RiderList result_riders() const override { return m_round.competition().startlist; }
    CourseDataState course_data_state() const override
    {
        CourseDataState state;
        // The common-save test looks for this value again in the stored protocol document, as the
        // sign that the course was saved with the results.
        state.course.speed = "350";
        return state;
    }
    net::client::SyncConfig network_config() const override { return config; }
    bool online_excel_checked() const override { return online_excel; }
    void set_status(const QString& text) override { statuses.push_back(text); }
    // The delay is only recorded and no timer runs, so nothing starts later by itself; each test
    // calls the next step when it wants it.
    void start_auto_export_timer(int delay_ms) override { auto_export_starts.push_back(delay_ms); }
    void start_file_sync_timer(int delay_ms) override { file_sync_starts.push_back(delay_ms); }

    std::optional<QString> event = QStringLiteral("77");
    net::client::SyncConfig config;
    bool online_excel = false;
    std::vector<QString> statuses;
    std::vector<int> auto_export_starts;
    std::vector<int> file_sync_starts;

private:
    JudgeRound& m_round;
};

// One competition's start list loaded into a round, and its files over a recording view. The result
// writer runs the real export unless a file is made to fail.
class EventFilesTest : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        excel::test::StartlistFixture fixture;
        fixture.rows = {{std::string("10:00"), 1.0, std::string("L-1"), std::string("Kovács Ödön"),
                         std::string("H-1"), std::string("Szellő"), std::string("Tatai LK"), std::string(""),
                         0.0}};
        loaded = data_dir() / "events" / "77" / "startlists" / "competition-501.xlsx";
        fs::create_directories(loaded.parent_path());
        excel::test::write_startlist_fixture(loaded, fixture);
        round.competition().load_startlist(excel::read_startlist_and_info(loaded).first);
        round.state().imported_file = QString::fromStdString(loaded.string());
        round.state().current_competition_id = QStringLiteral("501");
        // The result is put on the rider in memory, after the start list has been read. A time of
        // 60.25 found later in a result workbook was therefore written by the export.
        auto& rider = *round.competition().startlist.at(0);
        rider.status = "FINISHED";
        rider.time = 60.25;
    }

    // Each call builds a new EventFiles, which does not know what an earlier one wrote. The
    // failure test relies on this to start every case afresh.
    EventFiles& files(ProtocolWorkbookWriter protocol_writer = {})
    {
        m_files = std::make_unique<EventFiles>(
            view, round, tasks, clock, data_dir(),
            [this](const fs::path& from, const fs::path& to, const models::RiderList& rows,
                   const rules::RuleEngine* engine, bool jump_off) {
                {
                    std::lock_guard lock(mutex);
                    // The target is noted before a failure is thrown, so written() counts
                    // attempts, failed ones included. The inner block releases the lock before the
                    // export, so the mutex is not held while the workbook is written.
                    targets.push_back(to);
                    if (to == failing) {
                        // The two exceptions lead to different status texts: permission denied is
                        // reported as a file that is probably open, the other error with its own
                        // message.
                        if (permission_denied)
                            throw fs::filesystem_error("open", to,
                                                       std::make_error_code(std::errc::permission_denied));
                        throw std::runtime_error("a lemez megtelt");
                    }
                }
                excel::export_results(from, to, rows, engine, jump_off);
            },
            std::move(protocol_writer));
        m_files->configure_named_excel_outputs(loaded);
        return *m_files;
    }

    bool settled()
    {
        // Both conditions are needed: no job may be running at a moment when a request still
        // waits, and the pending list may be empty while the last job is still at work. qWaitFor
        // goes on handling Qt events meanwhile, so results handed back to this thread can arrive.
        // After 30 seconds without success it gives false.
        return QTest::qWaitFor(
            [&] {
                return !tasks.is_running(RESULT_EXCEL_JOB) && m_files->result_excel_export_pending.empty();
            },
            30000);
    }

    std::vector<fs::path> written()
    {
        std::lock_guard lock(mutex);
        return targets;
    }

    void TearDown() override
    {
        // The exports are finished first, while the fixture members and the data folder that the
        // writer uses are still there. The dispatcher is closed next, and only then are the files
        // destroyed. A test that never called files() has nothing to finish.
        if (m_files)
            m_files->finish_result_excel_exports();
        tasks.close();
        m_files.reset();
        TempDataDirTest::TearDown();
    }

    common::FakeClock clock;
    look::ScriptedPrompter prompter;
    JudgeRound round{clock, prompter};
    RecordingFilesView view{round};
    app::BackgroundTaskDispatcher tasks;
    fs::path loaded;
    std::mutex mutex;
    std::vector<fs::path> targets;
    fs::path failing;
    bool permission_denied = false;

private:
    std::unique_ptr<EventFiles> m_files;
};

TEST_F(EventFilesTest, TheNamedWorkbookIsWrittenOnceForItsContentInTheEventsResultFolder)
{
    EventFiles& f = files();
    EXPECT_EQ(f.named_result_excel_file, app::results_dir("77") / "110 cm Nyitott_result.xlsx");
    EXPECT_EQ(f.protocol_excel_file, app::protocols_dir("77") / "110 cm Nyitott_jegyzokonyv.xlsx");

    f.save_named_result_excel_now();
    ASSERT_TRUE(settled());
    // Nothing changed since the first save, so this one must end without calling the writer, and
    // the list compared below holds a single path.
    f.save_named_result_excel_now();
    ASSERT_TRUE(settled());
    EXPECT_EQ(written(), std::vector<fs::path>{f.named_result_excel_file})
        << "unchanged content is not written";
    models::RiderList shown = models::deep_copy_riders(round.competition().startlist);
    // The copy loses its time first, so the 60.25 below can come only from the workbook. The deep
    // copy keeps this reset away from the round's own rider.
    shown[0]->time.reset();
    excel::read_existing_results(f.named_result_excel_file, shown, &round.rule_engine());
    EXPECT_EQ(shown[0]->time, 60.25);

    round.competition().startlist[0]->time = 61.0;
    f.save_named_result_excel_now();
    ASSERT_TRUE(settled());
    EXPECT_EQ(written().size(), 2u) << "a changed result is written again";
    EXPECT_TRUE(view.statuses.empty());
}

TEST_F(EventFilesTest, AFailedWorkbookWriteIsReportedAndTriedAgainAtTheNextSave)
{
    struct Case
    {
        const char* name;
        bool named;
        bool permission_denied;
        QString status;
    };
    const Case cases[] = {
        {"named, open in a spreadsheet program", true, true,
         QStringLiteral(
             "Eredmény Excel nem menthető, valószínűleg meg van nyitva: 110 cm Nyitott_result.xlsx")},
        {"named, another error", true, false, QStringLiteral("Eredmény Excel mentési hiba: a lemez megtelt")},
        {"loaded, open in a spreadsheet program", false, true,
         QStringLiteral("Online Excel: nem menthető, a fájl valószínűleg meg van nyitva vagy zárolt")},
        {"loaded, another error", false, false,
         QStringLiteral("Online Excel: mentési hiba - a lemez megtelt")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view.statuses.clear();
        view.online_excel = !c.named;
        {
            std::lock_guard lock(mutex);
            targets.clear();
        }
        EventFiles& f = files();
        const fs::path target = c.named ? f.named_result_excel_file : loaded;
        // Each case saves three times. The first save fails and is noted as one target, the second
        // succeeds and makes two, and the third finds the content already written, so the count
        // stays at two. If the failure were remembered as a write, the second save would be
        // skipped and the count would stay at one.
        failing = target;
        permission_denied = c.permission_denied;
        const auto save = [&] {
            if (c.named) {
                f.save_named_result_excel_now();
            } else {
                f.auto_excel_export_enabled = true;
                f.auto_export_results_to_loaded_excel();
            }
            ASSERT_TRUE(settled());
        };
        save();
        EXPECT_EQ(view.statuses, std::vector<QString>{c.status});

        failing.clear();
        save();
        EXPECT_EQ(written(), (std::vector<fs::path>{target, target}))
            << "nothing was remembered of the failure";
        save();
        EXPECT_EQ(written().size(), 2u) << "the successful write is remembered";
        if (!c.named) {
            EXPECT_EQ(
                view.statuses.back(),
                QStringLiteral("Online Excel: mentve   ESP32: --   LoRa: --   LED fal: --   Mobil: --"));
        }
    }
}

TEST_F(EventFilesTest, TheCommonSaveWritesTheProtocolDocumentAndWorkbookAndTheWriteBackWithOnlineExcel)
{
    std::vector<ProtocolExcelExportRequest> exports;
    bool fail_protocol = true;
    // The request is recorded before the throw, so a failed attempt counts too: 1 after the first
    // save, 2 after the retry, and still 2 after the third save with nothing changed.
    EventFiles& f = files([&](const ProtocolExcelExportRequest& request) {
        std::lock_guard lock(mutex);
        exports.push_back(request);
        if (fail_protocol)
            throw std::runtime_error("a lemez megtelt");
        std::ofstream(request.path) << "protocol";
    });
    const auto protocol_writes = [&] {
        std::lock_guard lock(mutex);
        return exports.size();
    };
    view.online_excel = true;
    f.save_online_excel_now();
    ASSERT_TRUE(settled());
    // settled() watches only the result workbook job. The protocol workbook is written under a job
    // name of its own and needs its own wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tasks.is_running("protocol_excel_save"); }, 30000));

    // The document keeps the course with the results: a fresh read of the start list gets both back.
    models::RiderList reread = excel::read_startlist_and_info(loaded).first;
    // A new store reads the document from disk into riders read anew from the start list, so
    // nothing can come from the round in memory. The fixture has one rider, hence 1 restored.
    const competition::ProtocolLoadResult restored =
        competition::ProtocolStore(data_dir(), clock).load_protocol_state(loaded, reread);
    EXPECT_EQ(restored.restored, 1);
    ASSERT_TRUE(restored.setup);
    EXPECT_EQ(restored.setup->value("course_speed", ""), "350") << restored.setup->dump();
    ASSERT_EQ(protocol_writes(), 1u);
    EXPECT_EQ(exports[0].path, f.protocol_excel_file);
    EXPECT_EQ(exports[0].class_name, "110 cm Nyitott");
    // The message is searched for instead of comparing the whole list, because the write-back
    // reports its own status during the same save.
    EXPECT_NE(std::find(view.statuses.begin(), view.statuses.end(),
                        QStringLiteral("Jegyzőkönyv Excel-mentési hiba: a lemez megtelt")),
              view.statuses.end());
    // The named workbook is written before the loaded one, and the failing protocol workbook holds
    // neither of them back.
    EXPECT_EQ(written(), (std::vector<fs::path>{f.named_result_excel_file, loaded}));
    EXPECT_EQ(view.file_sync_starts.front(), 1200);

    fail_protocol = false;
    f.save_online_excel_now();
    ASSERT_TRUE(settled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tasks.is_running("protocol_excel_save"); }, 30000));
    EXPECT_EQ(protocol_writes(), 2u) << "the failed protocol workbook is tried again";
    f.save_online_excel_now();
    ASSERT_TRUE(settled());
    EXPECT_EQ(protocol_writes(), 2u);
    EXPECT_EQ(written().size(), 2u) << "neither result workbook changed";
}

TEST_F(EventFilesTest, TheFileSynchronisationTakesTheWorkbookToTheVenueServerAndRetriesWhenItIsDown)
{
    vyx::test::TempDir venue_folder;
    // The pointer lets the test stop the server halfway by resetting it, while the view's settings
    // keep its address.
    auto server = std::make_unique<vyx::test::VenueServer>(venue_folder.path());
    view.config.server_url = server->url();
    view.config.venue_key = vyx::test::VENUE_KEY;
    EventFiles& f = files();
    f.save_named_result_excel_now();
    ASSERT_TRUE(settled());

    const auto run_once = [&] {
        // The delays are cleared so that each check sees the timers of one run. The thread member
        // is empty again once the run is over, which is what the wait looks for.
        view.file_sync_starts.clear();
        f.start_central_file_sync();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.central_file_sync_thread.has_value(); }, 30000));
    };
    run_once();
    EXPECT_EQ(view.file_sync_starts, std::vector<int>{5000});
    bool listed = false;
    const json manifest = net::client::KavroSyncClient(view.config).file_manifest("77");
    for (const auto& entry : manifest["files"])
        listed |= entry["area"] == "results" && entry["path"] == "110 cm Nyitott_result.xlsx";
    EXPECT_TRUE(listed) << manifest.dump();

    server.reset();
    run_once();
    // One status in all means that the first, successful run reported nothing.
    ASSERT_EQ(view.statuses.size(), 1u);
    EXPECT_TRUE(view.statuses[0].startsWith(QStringLiteral("Központi fájlszinkron hiba: ")))
        << view.statuses[0].toStdString();
    // After the failure a delay of 10 seconds is asked for first, then the 5 seconds that also
    // follow a successful run.
    EXPECT_EQ(view.file_sync_starts, (std::vector<int>{10000, 5000}));

    view.event.reset();
    view.file_sync_starts.clear();
    f.start_central_file_sync();
    f.schedule_central_file_sync();
    EXPECT_FALSE(f.central_file_sync_thread) << "nothing to synchronise without an event";
    EXPECT_TRUE(view.file_sync_starts.empty());
}

} // namespace
} // namespace vyx::gui::event_session
