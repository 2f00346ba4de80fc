// Start-list loading on the session alone: a recording view stands where the window's cards, lists and
// boxes would be, and the competition's files are real.
#include <gtest/gtest.h>

#include "../../support/excel_fixtures.h"
#include "../../support/temp_dir.h"
#include "app/background_task_dispatcher.h"
#include "app/settings_store.h"
#include "common/clock.h"
#include "gui/event_session/event_session.h"
#include "gui/look/scripted_prompter.h"
#include "portal/prize_sync.h"
#include "session_parts.h"

namespace vyx::gui::event_session
{
namespace
{

namespace fs = std::filesystem;
using json = nlohmann::json;
using V = excel::test::FixtureValue;

// What the window would do for a load, in the order the session asked.
class LoadRecordingView final : public SessionView
{
public:
    // Takes the session's round, so the view can be built only after the session.
    explicit LoadRecordingView(const JudgeRound& round) : m_round(round) {}

    // One list for all callbacks. The order of a load is part of what is tested, so each callback
    // leaves its own text here.
    std::vector<QString> log;
    void note(const QString& text) { log.push_back(text); }

    void show_status(const QString& text) override { note(QStringLiteral("status: ") + text); }
    void enable_online_excel() override { note(QStringLiteral("excel box enabled")); }
    void clear_course_data_fields() override { note(QStringLiteral("cards cleared")); }
    void show_course_speed(int speed) override { note(QStringLiteral("speed: %1").arg(speed)); }
    void show_startlist_event_name(const QString& name) override
    {
        note(QStringLiteral("card name: ") + name);
    }
    void show_schedule_event_name(const QString& name) override
    {
        note(QStringLiteral("header name: ") + name);
    }
    void apply_rule(const QString& code) override { note(QStringLiteral("rule: ") + code); }
    void show_competition_info(const QString& rule_text) override
    {
        note(QStringLiteral("info: ") + rule_text);
    }
    void enable_live_statuses(bool enabled) override
    {
        note(QStringLiteral("live statuses: %1").arg(enabled));
    }
    // Logs the number of riders in the round at the moment of the call. "rows: 2" therefore proves
    // that the list was filled by then, and an early call would read "rows: 0".
    void show_startlist_rows() override
    {
        note(QStringLiteral("rows: %1").arg(m_round.competition().startlist.size()));
    }
    // Fixed at true, so the loads in these tests go on as with a box that could be ticked.
    bool tick_online_excel() override
    {
        note(QStringLiteral("excel box ticked"));
        return true;
    }
    void show_rider_counts() override { note(QStringLiteral("counts")); }
    void update_current_rider() override { note(QStringLiteral("current rider")); }
    void select_current_startlist_row() override { note(QStringLiteral("row selected")); }
    void show_loaded_competition(const std::pair<QString, QString>& key) override
    {
        note(QStringLiteral("lists: ") + key.first + QStringLiteral("/") + key.second);
    }
    void stop_automatic_export() override { note(QStringLiteral("export stopped")); }
    void publish_live_state_anew() override { note(QStringLiteral("live published anew")); }
    // Hands back the round's own riders, so results set on them in a test are the ones the session
    // works with.
    models::RiderList result_riders() override { return m_round.competition().startlist; }

private:
    const JudgeRound& m_round;
};

// Event 77 with competition 501 and a two-row start list on disk. Both tests load the same file
// and record through load_startlist_file(), so the second can show what a repeated load keeps.
class SessionStartlistLoad : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
        session = std::make_unique<EventSession>(common::SystemClock::instance(), prompter, tasks, *settings);
        session->set_data_dir(data_dir());
        // The view refers to the session's round and has to be created after it. It is set before
        // the parts are built over the session.
        view = std::make_unique<LoadRecordingView>(session->round());
        session->set_view(view.get());
        parts = std::make_unique<test::SessionParts>(*session, prompter);
        session->current_event_id = QStringLiteral("77");
        // The online list holds the very record that the tests pass to the load, so both describe
        // competition 501 in the same way.
        session->online_competitions = json::array({record});

        excel::test::StartlistFixture fixture;
        // The third and fifth columns, licence and horse number, matter most later: together they
        // form the keys of the prize file, such as "L-1001|H-77".
        fixture.rows = {
            {std::string("10:00"), 1.0, std::string("L-1001"), std::string("Kovács Ödön"),
             std::string("H-77"), std::string("Szellő"), std::string("Tatai LK"), std::string(""), 0.0},
            {std::string("10:02"), 2.0, std::string("L-2002"), std::string("Szűcs Erzsébet"),
             std::string("H-88"), std::string("Főnix"), std::string("Tatai LK"), std::string(""), 0.0}};
        // The path carries both ids: the event is a folder under events and the competition is
        // part of the file name.
        startlist = data_dir() / "events" / "77" / "startlists" / "competition-501.xlsx";
        // Makes all missing parent folders at once, as nothing has created the event's folders in
        // the fresh data directory yet.
        fs::create_directories(startlist.parent_path());
        excel::test::write_startlist_fixture(startlist, fixture);
    }

    void TearDown() override
    {
        // The parts stand on the session, so they are released before the dispatcher is closed and
        // the directory goes.
        parts.reset();
        tasks.close();
        TempDataDirTest::TearDown();
    }

    // Gives a rider a finished round. The total equals the jumping faults, so the round carries no
    // time faults, and 4 stands for jumping alone.
    static void finish(models::Rider& rider, double faults, double time)
    {
        rider.status = "FINISHED";
        rider.total_faults = faults;
        rider.jumping_faults = faults;
        rider.time = time;
    }

    // The prize schedule is keyed by rank as text: "1" pays 20000 and "2" pays 10000. The second
    // test counts on these sums.
    const json record = {{"id", "501"},      {"title", "A1 110 cm"},
                         {"state", 0},       {"event_name", "Tavaszi díjugrató verseny"},
                         {"venue", "Kavró"}, {"prize_schedule", {{"1", 20000}, {"2", 10000}}}};
    look::ScriptedPrompter prompter;
    app::BackgroundTaskDispatcher tasks;
    std::unique_ptr<app::SettingsStore> settings;
    std::unique_ptr<EventSession> session;
    std::unique_ptr<LoadRecordingView> view;
    std::unique_ptr<test::SessionParts> parts;
    fs::path startlist;
};

// One load has to fill the round, the session's names and ids and the file paths, and then lead
// the window through its steps in a fixed order.
TEST_F(SessionStartlistLoad, ALoadBuildsTheCompetitionAndTheWindowFollowsInItsOrder)
{
    session->load_startlist_file(startlist, record, true);

    // The file is named after the class name that the session holds, checked below, and not after
    // the record's title "A1 110 cm". The folder above it is the event id.
    const fs::path result = output_dir() / "eredmenyek_feltolteshez" / "77" / "110 cm Nyitott_result.xlsx";
    EXPECT_EQ(session->round().state().imported_file.toStdString(), result.string());
    EXPECT_EQ(session->round().state().current_competition_id, QStringLiteral("501"));
    EXPECT_EQ(parts->files.named_result_excel_file, result);
    // The protocol workbook has to exist on disk after the load. For the result workbook only the
    // path is checked.
    EXPECT_TRUE(fs::exists(parts->files.protocol_excel_file));
    EXPECT_EQ(session->current_class_name, QStringLiteral("110 cm Nyitott"));
    EXPECT_EQ(session->current_event_name, QStringLiteral("Tavaszi díjugrató verseny"));
    EXPECT_EQ(session->current_event_location, QStringLiteral("Kavró"));
    EXPECT_EQ(session->loaded_online_competition_id, QStringLiteral("501"));
    EXPECT_TRUE(session->event_context_ready);
    // An ASSERT, since the next line indexes the list.
    ASSERT_EQ(session->round().competition().startlist.size(), 2u);
    // The test assigns no key itself, so the load must have done it. Later roster refreshes
    // recognise the rows by it.
    EXPECT_FALSE(session->round().competition().startlist[0]->online_roster_key.empty());

    // The rows are in the competition before the lists show them; the live state goes out last.
    const std::vector<QString> expected = {QStringLiteral("cards cleared"),
                                           QStringLiteral("excel box enabled"),
                                           QStringLiteral("speed: 350"),
                                           QStringLiteral("card name: Tavaszi díjugrató verseny"),
                                           QStringLiteral("header name: Tavaszi díjugrató verseny"),
                                           QStringLiteral("rule: 238.2.1"),
                                           QStringLiteral("speed: 350"),
                                           QStringLiteral("info: 238.2.1 - Hiba-idő"),
                                           QStringLiteral("live statuses: 1"),
                                           QStringLiteral("rows: 2"),
                                           QStringLiteral("excel box ticked"),
                                           QStringLiteral("counts"),
                                           QStringLiteral("current rider"),
                                           QStringLiteral("row selected"),
                                           QStringLiteral("lists: 77/501"),
                                           QStringLiteral("export stopped"),
                                           QStringLiteral("live published anew")};
    // The whole log is compared, so an extra, missing or moved call fails. The speed appears
    // twice, once before and once after the rule is applied, and both entries are expected.
    EXPECT_EQ(view->log, expected);
}

// Results must survive a repeated load of the same start list. They are written to the result
// workbook, the list is loaded afresh, and the results come back together with the prizes worked
// out from them.
TEST_F(SessionStartlistLoad, ASecondLoadBringsTheResultsBackAndWritesThePrizeLines)
{
    session->load_startlist_file(startlist, record, true);
    // Set on the riders in the round directly, as if both had ridden: no faults in 60.0 s against
    // 4 faults in 58.0 s.
    finish(*session->round().competition().startlist[0], 0, 60.0);
    finish(*session->round().competition().startlist[1], 4, 58.0);
    // The results have to be in the file before the list is loaded again. Saving starts the export
    // and the next call brings it to its end, so the second load does not read a half-finished
    // state.
    parts->files.save_named_result_excel_now();
    parts->files.finish_result_excel_exports();
    // The first load's entries go, so the positions counted from the end below belong to the
    // second load.
    view->log.clear();

    session->load_startlist_file(startlist, record, true);

    ASSERT_EQ(session->round().competition().startlist.size(), 2u);
    // The start list file itself holds no results, so the status and the time can only have been
    // brought back by the load.
    EXPECT_EQ(session->round().competition().startlist[0]->status, "FINISHED");
    EXPECT_EQ(session->round().competition().startlist[0]->time, 60.0);
    EXPECT_EQ(view->log.back(), QStringLiteral("live published anew"));
    // The entry just before the last. The 2 in the text counts the riders brought back, here both
    // of them.
    EXPECT_EQ(view->log[view->log.size() - 2],
              QStringLiteral("status: Excel import: 2 korábbi eredmény visszatöltve"));
    // The prizes are kept per event, in a file in the event's own storage folder.
    const json prizes = portal::read_prize_cache(portal::event_storage_dir(data_dir(), "77") / "prizes.json");
    // Faults count before time: 0 faults in 60.0 s beats 4 faults in 58.0 s, so the slower rider
    // is first and gets the 20000 of rank "1".
    EXPECT_DOUBLE_EQ(prizes["L-1001|H-77"]["total"].get<double>(), 20000.0);
    // The details are keyed by competition id, so one rider and horse can hold prizes from several
    // competitions, with the total beside them.
    EXPECT_EQ(prizes["L-2002|H-88"]["details"]["501"]["rank"], 2);
}

} // namespace
} // namespace vyx::gui::event_session
