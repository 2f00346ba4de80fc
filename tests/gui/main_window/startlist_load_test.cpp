/*
 * Drives the main window's start-list loading through real workbooks in the fixture's folders and
 * checks session state, output files, journal entries and the status line. Most tests build the
 * window with open(), write a workbook with startlist(), and call load_startlist_file() with the
 * matching competition record. Earlier results are prepared either by changing riders with
 * finish() and saving, or by writing an older workbook or protocol state before the load. The
 * prize tests add a second thread that holds the prize lock during the call under test. The last
 * test leaves loading aside and runs the central file sync against a server that does not answer.
 */
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QTimer>

#include "../../support/excel_fixtures.h"
#include "app/paths.h"
#include "competition/protocol_document.h"
#include "excel/result_workbook.h"
#include "excel/startlist_reader.h"
#include "gui/main_window/main_window.h"
#include "main_window_fixture.h"
#include "portal/prize_sync.h"
#include "rules/rule_profiles.h"
#include "tiny_pdf.h"

namespace vyx::gui::main_window
{
namespace
{

using nlohmann::json;
namespace fs = std::filesystem;
using V = excel::test::FixtureValue;

// Builds one start-list row in the fixture's column order. Licence and horse number matter beyond
// display: the prize lines are later looked up by the two joined, as in "L-1001|H-77".
std::vector<V> entry(double order, const std::string& license, const std::string& name,
                     const std::string& horse_no, const std::string& horse)
{
    return {std::string("10:00"),    order,           license, name, horse_no, horse,
            std::string("Tatai LK"), std::string(""), 0.0};
}

class StartlistLoad : public vyx::test::MainWindowFixture
{
protected:
    // Serves both as the session's event id and as the folder name under startlists and results,
    // so the helpers and the window have to agree on it.
    static constexpr const char* EVENT = "77";

    // The title is deliberately not the class name written in the workbook: "A1 110 cm" here still
    // gives files named after "110 cm Nyitott". The tests of finished competitions pass state 4.
    json competition_record(const std::string& id, const std::string& title, int state = 0) const
    {
        // The prize schedule is keyed by rank as text, so first place earns 20000 and second place
        // 10000.
        return {{"id", id},         {"title", title},
                {"state", state},   {"event_name", "Tavaszi díjugrató verseny"},
                {"venue", "Kavró"}, {"prize_schedule", {{"1", 20000}, {"2", 10000}}}};
    }

    // The window with an open event and the given competitions; nothing loaded yet.
    MainWindow& open(const json& competitions)
    {
        // The window has to exist before its session can be filled. Event and competitions are set
        // directly, without going through event selection.
        MainWindow& w = build();
        w.session().current_event_id = QString::fromLatin1(EVENT);
        w.session().online_competitions = competitions;
        return w;
    }

    // Writes the start list where the window expects it and returns its path. An empty rows
    // argument means the two default riders, so this helper cannot produce a start list without
    // riders.
    fs::path startlist(const std::string& id, const std::string& class_name = "110 cm Nyitott",
                       std::vector<std::vector<V>> rows = {})
    {
        excel::test::StartlistFixture fixture;
        fixture.class_name = class_name;
        fixture.rows =
            rows.empty() ? std::vector<std::vector<V>>{entry(1, "L-1001", "Kovács Ödön", "H-77", "Szellő"),
                                                       entry(2, "L-2002", "Szűcs Erzsébet", "H-88", "Főnix")}
                         : std::move(rows);
        // The competition id is carried by the file name, while the class name stands inside the
        // workbook.
        const fs::path file = data_dir() / "events" / EVENT / "startlists" / ("competition-" + id + ".xlsx");
        fs::create_directories(file.parent_path());
        excel::test::write_startlist_fixture(file, fixture);
        return file;
    }

    // Lies under the output folder, not the data folder, so a test that starts over has to clear
    // both places.
    fs::path results_folder() const { return output_dir() / "eredmenyek_feltolteshez" / EVENT; }

    // Gives total and jumping faults the same value, so no other kind of fault is part of the
    // result. Only the rider in memory changes; a later load sees it only after something has been
    // saved.
    static void finish(models::Rider& rider, double faults, double time)
    {
        rider.status = "FINISHED";
        rider.total_faults = faults;
        rider.jumping_faults = faults;
        rider.time = time;
    }

    // Keeps the journal's order and matches the action text exactly, so index 1 is the second
    // entry of that kind.
    std::vector<std::string> journal_details(const std::string& action) const
    {
        std::vector<std::string> details;
        for (const auto& item : journal())
            if (item.action == action)
                details.push_back(item.details);
        return details;
    }
};

TEST_F(StartlistLoad, ALoadedCompetitionsResultsComeBackAndLibreOfficeReadsThem)
{
    const json competitions = json::array({competition_record("501", "A1 110 cm")});
    MainWindow& w = open(competitions);
    const fs::path file = startlist("501");
    w.session().load_startlist_file(file, competitions[0], true);

    const fs::path result = results_folder() / "110 cm Nyitott_result.xlsx";
    // After a load the session works on the result workbook in the output folder, not on the start
    // list it was given.
    EXPECT_EQ(w.session().round().state().imported_file.toStdString(), result.string());
    EXPECT_EQ(w.session().files().named_result_excel_file, result);
    EXPECT_EQ(w.session().current_class_name, "110 cm Nyitott");
    EXPECT_EQ(w.session().current_event_location, "Kavró");
    EXPECT_TRUE(w.session().event_context_ready);
    ASSERT_EQ(w.competition.startlist.size(), 2u);
    EXPECT_EQ(w.competition.rule_code, "238.2.1");
    EXPECT_TRUE(fs::exists(w.session().files().protocol_excel_file));
    EXPECT_EQ(w.session().files().protocol_excel_file.filename(), "110 cm Nyitott_jegyzokonyv.xlsx");

    finish(*w.competition.startlist[0], 4, 61.37);
    finish(*w.competition.startlist[1], 0, 59.8);
    // Stores the results before the next load, which builds the rider list anew and would
    // otherwise have nothing to bring back.
    w.session().files().save_named_result_excel_now();

    // A second load starts the workbook again from the start list and fills it from the earlier one.
    w.session().load_startlist_file(file, competitions[0], true);
    EXPECT_EQ(w.status_label->text(), "Excel import: 2 korábbi eredmény visszatöltve");
    ASSERT_EQ(w.competition.startlist.size(), 2u);
    EXPECT_EQ(w.competition.startlist[0]->status, "FINISHED");
    EXPECT_EQ(w.competition.startlist[0]->time, 61.37);
    const auto loads = journal_details("Startlista betöltve");
    ASSERT_EQ(loads.size(), 2u);
    // rfind with position 0 is a starts-with check. The text after the last separator is left
    // open.
    EXPECT_EQ(loads[1].rfind("110 cm Nyitott | 2 induló | 2 visszatöltött eredmény | ", 0), 0u) << loads[1];

    // A load with nothing new still leaves the results in the workbook it started again from the start list.
    w.session().load_startlist_file(file, competitions[0], true);
    // The result workbook is written by a separate job, so reading it before that job ends could
    // show an earlier content.
    ASSERT_TRUE(wait_for_result_workbooks(w));
    {
        // The riders are read from the result workbook itself and then filled from it. The answer
        // 2 counts both finished riders, which shows that the results are in the file and not just
        // in memory.
        auto [fresh, info] = excel::read_startlist_and_info(result);
        EXPECT_EQ(excel::read_existing_results(result, fresh, &w.rule_engine), 2);
    }

    const auto sheets = vyx::test::libreoffice_csv(result);
    // The skip leaves the test at this point, so the checks that need no LibreOffice stand above
    // it.
    if (!sheets)
        GTEST_SKIP() << "LibreOffice is not installed; the workbook is not read back through it";
    const auto& sheet = sheets->at("Eredmény");
    // Rows in start order with their ranks.
    EXPECT_EQ(excel::test::csv_cell(sheet, "C13"), "Kovács Ödön");
    // Row 13 is the first starter, who has 4 faults and so ranks second. Row 14 has 0 faults and
    // ranks first, yet stays below, because rows follow the start order and not the rank.
    EXPECT_EQ(excel::test::csv_cell(sheet, "I13"), "2");
    EXPECT_EQ(excel::test::csv_cell(sheet, "K13"), "61.37");
    EXPECT_EQ(excel::test::csv_cell(sheet, "C14"), "Szűcs Erzsébet");
    EXPECT_EQ(excel::test::csv_cell(sheet, "I14"), "1");
    EXPECT_EQ(excel::test::csv_cell(sheet, "K14"), "59.8");
}

// A damaged result file must neither stop the load nor be lost: it is renamed within its folder
// with its bytes kept, and a new workbook takes its name.
TEST_F(StartlistLoad, AResultFileThatIsNoWorkbookIsSetAsideBesideAFreshOne)
{
    const json competitions = json::array({competition_record("501", "A1 110 cm")});
    MainWindow& w = open(competitions);
    const fs::path file = startlist("501");
    fs::create_directories(results_folder());
    const fs::path result = results_folder() / "110 cm Nyitott_result.xlsx";
    // The temporary stream closes at the end of the statement, so the whole text is on disk before
    // the load starts. It begins with the letters of a zip archive but holds none.
    std::ofstream(result) << "PK broken";

    w.session().load_startlist_file(file, competitions[0], true);

    std::vector<fs::path> set_aside;
    for (const auto& item : fs::directory_iterator(results_folder()))
        if (item.path().filename().string().find(".corrupt-") != std::string::npos)
            set_aside.push_back(item.path());
    ASSERT_EQ(set_aside.size(), 1u);
    EXPECT_EQ(set_aside[0].extension(), ".xlsx");
    // The marker goes between the stem and the extension, so the set-aside file still ends in
    // .xlsx.
    EXPECT_EQ(set_aside[0].filename().string().rfind("110 cm Nyitott_result.corrupt-", 0), 0u);
    EXPECT_EQ(common::read_file(set_aside[0]), "PK broken");
    // Nothing is waited for here, so a readable workbook has to stand under the original name by
    // the time the load returns.
    EXPECT_NO_THROW(excel::read_startlist_and_info(result));
    const auto logged = journal_details("Sérült eredményfájl félretéve");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind(set_aside[0].string() + " | ", 0), 0u) << logged[0];
    EXPECT_EQ(w.competition.startlist.size(), 2u);
}

TEST_F(StartlistLoad, TwoCompetitionsOfOneNameKeepTheirOwnFiles)
{
    // Both records are known before the first load. That is why the first competition's file
    // already carries its id, "(501)", and not only the second one's.
    const json competitions =
        json::array({competition_record("501", "3.) 110 cm"), competition_record("502", "3.) 110 cm")});
    MainWindow& w = open(competitions);
    const fs::path first = startlist("501", "3.) 110 cm");
    const fs::path second = startlist("502", "3.) 110 cm");

    w.session().load_startlist_file(first, competitions[0], true);
    finish(*w.competition.startlist[0], 0, 60.0);
    w.session().files().save_named_result_excel_now();
    // Kept as a copy, because the next load changes the session's field and the comparison below
    // needs the earlier path.
    const fs::path first_protocol = w.session().files().protocol_excel_file;
    w.session().load_startlist_file(second, competitions[1], true);

    EXPECT_EQ(w.session().files().named_result_excel_file.filename(), "3.) 110 cm (502)_result.xlsx");
    EXPECT_EQ(w.session().files().protocol_excel_file.filename(), "3.) 110 cm (502)_jegyzokonyv.xlsx");
    EXPECT_NE(first_protocol, w.session().files().protocol_excel_file);
    EXPECT_TRUE(fs::exists(results_folder() / "3.) 110 cm (501)_result.xlsx"));
    // The second competition does not inherit the first one's result.
    for (const auto& rider : w.competition.startlist)
        EXPECT_EQ(rider->status, "NOT_STARTED") << rider->rider_name;

    // Going back to the first competition brings its own result back, so loading the second one
    // neither overwrote nor cleared it.
    w.session().load_startlist_file(first, competitions[0], true);
    EXPECT_EQ(w.competition.startlist[0]->status, "FINISHED");
}

// Here the earlier results lie in a workbook named after the competition id, while the load writes
// to one named after the class. The load has to take over from the former without writing to it.
TEST_F(StartlistLoad, AnOlderResultWorkbookGivesResultsAndDocumentAndStaysUntouched)
{
    const json competitions = json::array({competition_record("501", "A1 110 cm")});
    MainWindow& w = open(competitions);
    const fs::path file = startlist("501");
    fs::create_directories(results_folder());
    const fs::path older = results_folder() / "competition-501-eredmeny.xlsx";
    {
        auto [riders, info] = excel::read_startlist_and_info(file);
        finish(*riders[1], 8, 70.5);
        const rules::RuleEngine engine("238.2.1", *rules::RULE_PROFILES.find("238.2.1"));
        excel::export_results(file, older, riders, &engine);
        // Set after the export, so the older workbook knows nothing of this elimination and only
        // the protocol state stored beside it does. Finding "EL" after the load proves that the
        // state was read as well as the workbook, which supplies the 70.5 of the second rider.
        riders[0]->status = "EL";
        const competition::ProtocolStore store(data_dir());
        store.save_protocol_state(older, riders, json{{"jump_labels", {"1", "2", "3"}}});
    }
    // Taken before the load, so the comparison afterwards covers every byte and not just the
    // cells.
    const auto bytes = common::read_file(older);

    w.session().load_startlist_file(file, competitions[0], true);

    EXPECT_EQ(common::read_file(older), bytes);
    ASSERT_EQ(w.competition.startlist.size(), 2u);
    EXPECT_EQ(w.competition.startlist[0]->status, "EL");
    EXPECT_EQ(w.competition.startlist[1]->status, "FINISHED");
    EXPECT_EQ(w.competition.startlist[1]->time, 70.5);
    EXPECT_EQ(w.session().round().state().protocol_setup_cache["jump_labels"], json({"1", "2", "3"}));
    // The document taken over counts as not yet sent, so it is left marked for synchronisation.
    EXPECT_TRUE(w.session().round().state().protocol_sync_dirty);
    const competition::ProtocolStore store(data_dir());
    // The protocol state is stored per workbook path. After the load there is one for the new
    // workbook too, not only for the older.
    EXPECT_TRUE(fs::exists(store.state_path(results_folder() / "110 cm Nyitott_result.xlsx")));
}

// The official list names two of the three starters. Nagy Anna is missing from it and has no data,
// and whether her row goes depends on the other rows: with no local data the list shrinks to 2,
// with one entered result all 3 stay.
TEST_F(StartlistLoad, AFinishedCompetitionsOfficialListDropsOnlyEmptyUnlistedRowsAndMarksDifferences)
{
    struct Case
    {
        const char* name;
        bool local_result;      // the listed rider already has a protocol time
        std::size_t rows_after; // the unlisted empty row goes only when no row has data
    };
    const Case cases[] = {{"empty protocol", false, 2}, {"protocol with data", true, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json competitions = json::array({competition_record("601", "B 120 cm", 4)});
        MainWindow& w = open(competitions);
        const fs::path file = startlist("601", "120 cm",
                                        {entry(1, "L-1001", "Kovács Ödön", "H-77", "Szellő"),
                                         entry(2, "L-2002", "Szűcs Erzsébet", "H-88", "Főnix"),
                                         entry(3, "L-3003", "Nagy Anna", "H-99", "Villám")});
        // The official list is found by its name beside the start list: competition-601.xlsx goes
        // with competition-601.results.pdf. The path is copied first because replace_extension
        // changes the object it is called on.
        vyx::test::write_tiny_pdf(fs::path(file).replace_extension(".results.pdf"),
                                  {{"Eredmény", "1 0 Szűcs Erzsébet (L-2002) Főnix (H-88) 0,00 61,00",
                                    "2 0 Kovács Ödön (L-1001) Szellő (H-77) 4,00 60,00"}});
        if (c.local_result) {
            auto [riders, info] = excel::read_startlist_and_info(file);
            // Index 1 is Szűcs Erzsébet. Her local 4 faults in 65.0 contradict the official 0
            // faults in 61.00, which is what the mismatch mark has to catch.
            finish(*riders[1], 4, 65.0);
            const competition::ProtocolStore store(data_dir());
            fs::create_directories(results_folder());
            // Only the protocol state is stored and no workbook is written under this path, so the
            // entered result can reach the load through the state alone.
            store.save_protocol_state(results_folder() / "120 cm_result.xlsx", riders, json::object());
        }

        w.session().load_startlist_file(file, competitions[0], true);

        // Counts the riders of the official list, so it is 2 in both cases, whatever happens to
        // the third row.
        EXPECT_EQ(w.session().last_online_result_count, 2);
        EXPECT_TRUE(w.session().published_result_complete);
        ASSERT_TRUE(w.session().published_result_riders);
        EXPECT_EQ(w.competition.startlist.size(), c.rows_after);
        // She keeps index 1 in both cases, since the start order is kept and the row that may go
        // comes after hers.
        const auto& szucs = w.competition.startlist[1];
        EXPECT_EQ(szucs->rider_name, "Szűcs Erzsébet");
        if (c.local_result) {
            // The entered result stays and is marked as differing from the official one.
            EXPECT_EQ(szucs->time, 65.0);
            EXPECT_TRUE(szucs->protocol_result_mismatch);
            EXPECT_EQ(w.competition.startlist[2]->rider_name, "Nagy Anna");
        } else {
            EXPECT_FALSE(szucs->protocol_result_mismatch);
        }
        // The entries are handed on once, after the rows were dropped: the recorded call ends in
        // "601 2 (authoritative)" in the first case and "601 3 (authoritative)" in the second.
        EXPECT_EQ(
            fake->count("remember_result_entries 601 " + std::to_string(c.rows_after) + " (authoritative)"),
            1);
        // The dashboard shows the complete official list.
        EXPECT_EQ(w.session().lists().main_startlist_riders().size(), 2u);
        // The window goes first, so that it no longer works on the folders being removed. Files
        // left from the first case would be found by the second load, and calls left in the
        // recorder would spoil its count of 1.
        window.reset();
        fs::remove_all(output_dir());
        fs::remove_all(data_dir() / "protocols");
        fake->clear();
    }
}

TEST_F(StartlistLoad, AnOlderWorkbookOfAFinishedCompetitionMeetsTheOfficialListAndStaysUntouched)
{
    struct Case
    {
        const char* name;
        bool older_result;      // the older workbook holds a result that differs from the official one
        std::size_t rows_after; // the unlisted empty row goes only when no row has data
    };
    const Case cases[] = {{"older workbook without results", false, 2},
                          {"older workbook with a differing result", true, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json competitions = json::array({competition_record("601", "B 120 cm", 4)});
        MainWindow& w = open(competitions);
        const fs::path file = startlist("601", "120 cm",
                                        {entry(1, "L-1001", "Kovács Ödön", "H-77", "Szellő"),
                                         entry(2, "L-2002", "Szűcs Erzsébet", "H-88", "Főnix"),
                                         entry(3, "L-3003", "Nagy Anna", "H-99", "Villám")});
        vyx::test::write_tiny_pdf(fs::path(file).replace_extension(".results.pdf"),
                                  {{"Eredmény", "1 0 Szűcs Erzsébet (L-2002) Főnix (H-88) 0,00 61,00",
                                    "2 0 Kovács Ödön (L-1001) Szellő (H-77) 4,00 60,00"}});
        fs::create_directories(results_folder());
        const fs::path older = results_folder() / "competition-601-eredmeny.xlsx";
        {
            auto [riders, info] = excel::read_startlist_and_info(file);
            // Without this step the workbook is still exported, only with no results in it, so
            // both cases have an older file to find.
            if (c.older_result)
                finish(*riders[1], 4, 65.0);
            const rules::RuleEngine engine("238.2.1", *rules::RULE_PROFILES.find("238.2.1"));
            excel::export_results(file, older, riders, &engine);
            const competition::ProtocolStore store(data_dir());
            // The jump labels are stored in both cases, so the load must take over the document
            // settings even when the older workbook has no result to give.
            store.save_protocol_state(older, riders, json{{"jump_labels", {"1", "2"}}});
        }
        const auto bytes = common::read_file(older);

        w.session().load_startlist_file(file, competitions[0], true);

        EXPECT_EQ(common::read_file(older), bytes);
        EXPECT_EQ(w.session().round().state().protocol_setup_cache["jump_labels"], json({"1", "2"}));
        EXPECT_TRUE(w.session().published_result_complete);
        // Fatal on purpose, as the lines below index into the list.
        ASSERT_EQ(w.competition.startlist.size(), c.rows_after);
        const auto& szucs = w.competition.startlist[1];
        EXPECT_EQ(szucs->rider_name, "Szűcs Erzsébet");
        if (c.older_result) {
            // The older result stays and is marked as differing from the official one.
            EXPECT_EQ(szucs->status, "FINISHED");
            EXPECT_EQ(szucs->time, 65.0);
            EXPECT_EQ(szucs->total_faults, 4.0);
            EXPECT_TRUE(szucs->protocol_result_mismatch);
            EXPECT_EQ(w.competition.startlist[2]->rider_name, "Nagy Anna");
        } else {
            EXPECT_FALSE(szucs->protocol_result_mismatch);
            // The size alone would not tell which row was dropped; this makes sure it was the
            // unlisted one.
            for (const auto& rider : w.competition.startlist)
                EXPECT_NE(rider->rider_name, "Nagy Anna");
        }
        window.reset();
        fs::remove_all(output_dir());
        fs::remove_all(data_dir() / "protocols");
        fake->clear();
    }
}

TEST_F(StartlistLoad, ChangedResultEntriesRefreshThePayments)
{
    const json competitions = json::array({competition_record("601", "B 120 cm", 4)});
    MainWindow& w = open(competitions);
    const fs::path file = startlist("601", "120 cm");
    vyx::test::write_tiny_pdf(fs::path(file).replace_extension(".results.pdf"),
                              {{"Eredmény", "1 0 Szűcs Erzsébet (L-2002) Főnix (H-88) 0,00 61,00"}});
    // Has to be set before the load, which is when the entries are passed on and the answer
    // decides about the payments.
    fake->result_entries_changed = true;
    w.session().load_startlist_file(file, competitions[0], true);
    EXPECT_EQ(fake->count("refresh_payments_after_results"), 1);
}

TEST_F(StartlistLoad, PrizeLinesAreWrittenUnlessAnotherThreadHoldsThePrizeLock)
{
    const json competitions = json::array({competition_record("501", "A1 110 cm")});
    MainWindow& w = open(competitions);
    // This load finds no results and leaves no prize file. The later check that the file is absent
    // relies on that.
    w.session().load_startlist_file(startlist("501"), competitions[0], true);
    finish(*w.competition.startlist[0], 0, 60.0);
    finish(*w.competition.startlist[1], 4, 58.0);
    const fs::path prizes = portal::event_storage_dir(data_dir(), EVENT) / "prizes.json";

    // One flag says that the lock is taken, the other that it may be given back. Both are atomic
    // because two threads use them without a mutex.
    std::atomic<bool> held{false}, release{false};
    // The lock is a local of the thread function and is freed when that function ends. Nothing
    // between here and join() may leave the test early: destroying a joinable std::thread
    // terminates the program, so fatal assertions stay outside this stretch.
    std::thread holder([&] {
        const auto lock = portal::prize_file_lock(data_dir());
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    // Without this wait the save could run before the other thread has the lock and would then
    // write the prizes.
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Must return while the lock is still held. If it waited for the lock the test would hang,
    // because release is set only on the next line.
    w.session().save_competition_prizes(competitions[0]);
    release = true;
    holder.join();
    EXPECT_FALSE(fs::exists(prizes));
    EXPECT_EQ(journal_details("Helyi pénzdíjfrissítés kihagyva, a hivatalos háttérfrissítés fut"),
              std::vector<std::string>{"501"});

    // The holder has been joined and its lock is free, so the same call now writes the file.
    w.session().save_competition_prizes(competitions[0]);
    const json written = portal::read_prize_cache(prizes);
    // Kovács has 0 faults in 60.0 and Szűcs 4 faults in 58.0. Faults decide before time, so he is
    // first with 20000 and she is second in spite of the faster round.
    EXPECT_DOUBLE_EQ(written["L-1001|H-77"]["total"].get<double>(), 20000.0);
    EXPECT_EQ(written["L-2002|H-88"]["details"]["501"]["rank"], 2);
}

TEST_F(StartlistLoad, ALoadUnderAHeldPrizeLockSkipsThePrizeLinesLogsAndStillLoads)
{
    const json competitions = json::array({competition_record("501", "A1 110 cm")});
    MainWindow& w = open(competitions);
    const fs::path file = startlist("501");
    w.session().load_startlist_file(file, competitions[0], true);
    finish(*w.competition.startlist[0], 0, 60.0);
    finish(*w.competition.startlist[1], 4, 58.0);
    // Saved so that the next load brings both results back and has prize lines to write. Saving by
    // itself creates no prize file, as the check below shows.
    w.session().files().save_named_result_excel_now();
    const fs::path prizes = portal::event_storage_dir(data_dir(), EVENT) / "prizes.json";
    ASSERT_FALSE(fs::exists(prizes));

    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        const auto lock = portal::prize_file_lock(data_dir());
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    w.session().load_startlist_file(file, competitions[0], true);
    release = true;
    holder.join();

    // The load itself went through with the earlier results; only the prize lines waited.
    EXPECT_EQ(journal_details("Startlista betöltve").size(), 2u);
    EXPECT_EQ(w.competition.startlist[0]->status, "FINISHED");
    EXPECT_FALSE(fs::exists(prizes));
    // Exactly one entry: the first load, made with the lock free, logged no skip.
    EXPECT_EQ(journal_details("Helyi pénzdíjfrissítés kihagyva, a hivatalos háttérfrissítés fut"),
              std::vector<std::string>{"501"});

    // The skipped lines are not lost for good, since the next load with a free lock writes them
    // from the restored results.
    w.session().load_startlist_file(file, competitions[0], true);
    ASSERT_TRUE(fs::exists(prizes));
    const json written = portal::read_prize_cache(prizes);
    EXPECT_DOUBLE_EQ(written["L-1001|H-77"]["total"].get<double>(), 20000.0);
}

TEST_F(StartlistLoad, AnUnreadableStartListStopsTheLoadAndIsLogged)
{
    const json competitions = json::array({competition_record("501", "A1 110 cm")});
    MainWindow& w = open(competitions);
    const fs::path file = data_dir() / "events" / EVENT / "startlists" / "competition-501.xlsx";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "not a workbook";
    // The failure is both passed to the caller and written to the journal, once, with the path of
    // the file in front.
    EXPECT_ANY_THROW(w.session().load_startlist_file(file, competitions[0], true));
    const auto logged = journal_details("Startlista nem tölthető be");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind(file.string() + " | ", 0), 0u);
    EXPECT_FALSE(w.session().event_context_ready);
    EXPECT_TRUE(w.competition.startlist.empty());
}

TEST_F(StartlistLoad, AVenueServerThatIsDownIsReportedAndTheNextRunWaitsFiveSeconds)
{
    // A loopback port nobody listens on.
    settings->set_value("network/server_url", QStringLiteral("http://127.0.0.1:9"));
    MainWindow& w = open(json::array());
    w.session().files().start_central_file_sync();
    // The sync runs on its own thread, and the optional becomes empty once it is over. qWaitFor
    // keeps the event loop running meanwhile; 20 seconds is only the upper limit.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !w.session().files().central_file_sync_thread.has_value(); }, 20000));
    EXPECT_TRUE(w.status_label->text().startsWith(QStringLiteral("Központi fájlszinkron hiba: ")))
        << w.status_label->text().toStdString();
    // A failed pass does not end the synchronisation: the timer is armed again with 5000 ms.
    EXPECT_TRUE(w.timers.central_file_sync_timer->isActive());
    EXPECT_EQ(w.timers.central_file_sync_timer->interval(), 5000);
}

} // namespace
} // namespace vyx::gui::main_window
