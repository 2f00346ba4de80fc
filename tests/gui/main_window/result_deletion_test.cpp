#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "../../support/excel_fixtures.h"
#include "../../support/venue_server.h"
#include "../../support/web/real_public_web.h"
#include "fake_portal.h"
#include "gui/main_window/main_window.h"
#include "gui/event_session/network_selection.h"
#include "gui/screens/course_data_widget.h"
#include "gui/screens/unit_line_edit.h"
#include "main_window_fixture.h"
#include "net/client/event_factory_reset.h"
#include "net/client/sync_config.h"
#include "portal/event_sources.h"
#include "tiny_pdf.h"
#include "timer/live_timer.h"
#include "web/platform/database.h"
#include "web/platform/schema.h"
#include "web/platform/session.h"

namespace vyx::gui::main_window
{
namespace
{

using nlohmann::json;
namespace fs = std::filesystem;
using look::PromptKind;

// Compared letter by letter with the tooltips of buttons and actions alike. The refusal box words
// the same rule differently, so its text is spelled out in the test instead.
const QString DENIED_TOOLTIP =
    "Csak a Központi szerver szerepkörű gép törölhet versenyszám- vagy teljes versenyadatokat.";

models::RiderPtr finished_rider(const std::string& name, double time)
{
    // The caller gets a shared rider, so a list that copies the pointer sees the same changes as
    // the start list.
    auto rider = std::make_shared<models::Rider>();
    rider->rider_name = name;
    rider->status = "FINISHED";
    rider->time = time;
    rider->jumping_faults = 4.0;
    rider->total_faults = 4.0;
    return rider;
}

// The deletion controls and questions on a window whose event comes from its saved catalogue.
class ResultDeletion : public vyx::test::MainWindowFixture
{
protected:
    // Builds a window for the given role with the given competition selected and two finished
    // riders in it. The competition id may vary between tests, but the class name stays the same,
    // so prompts and journal entries show one name whichever id is chosen.
    MainWindow& loaded(const std::string& role, const std::string& competition_id)
    {
        // The role and the catalogue have to be in place before build(), as the start-up already
        // behaves differently on a server machine.
        settings->set_value("network/role", QString::fromStdString(role));
        write_catalog("4321");
        MainWindowDeps d = deps();
        // A server machine asks for its event at start; none is offered.
        d.fetch_events = [] { return std::vector<portal::EventCatalogItem>{}; };
        MainWindow& w = build(std::nullopt, std::move(d));
        w.session().current_event_id = QStringLiteral("4321");
        w.session().current_event_name = QStringLiteral("Tavaszi díjugrató verseny");
        w.session().online_competitions = portal::load_cached_event_catalog(data_dir(), "4321");
        // The list and the selected id must fit together: the id has to be one that the saved
        // catalogue holds, such as 501, 502 or 503.
        w.refill_competition_selector(w.session().online_competitions,
                                      QString::fromStdString(competition_id));
        w.session().current_class_name = QStringLiteral("A1 100 cm Hiba-idő");
        w.competition.startlist = {finished_rider("Kovács Ödön", 61.5),
                                   finished_rider("Szűcs Erzsébet", 58.0)};
        w.competition.jump_off_active = true;
        // The jump-off holds the second rider of the start list itself, not a copy, so clearing
        // must cope with one rider standing in both lists.
        w.competition.jump_off_startlist = {w.competition.startlist[1]};
        return w;
    }

    // Samples one value of each kind instead of comparing everything: list size, the first rider's
    // time, the second one's status and the jump-off flag. A cleared time is an empty optional,
    // which compares unequal to 61.5, so a wiped rider makes this false.
    static bool untouched(const MainWindow& w)
    {
        return w.competition.startlist.size() == 2 && w.competition.startlist[0]->time == 61.5 &&
               w.competition.startlist[1]->status == "FINISHED" && w.competition.jump_off_active;
    }

    // Gives the titles in the order of the prompts, so a comparison checks which boxes appeared,
    // how many and in what sequence.
    std::vector<QString> titles() const
    {
        std::vector<QString> out;
        for (const auto& call : prompter.calls())
            out.push_back(call.title);
        return out;
    }
};

TEST_F(ResultDeletion, OnlyTheServerMachineGetsTheControlsAndOthersAreRefused)
{
    // Each role gets a window of its own, since the role is set before the window is built. The
    // server comes last and is the one role for which the controls must be enabled.
    for (const std::string role : {"tower", "office", "display", "server"}) {
        SCOPED_TRACE(role);
        MainWindow& w = loaded(role, "501");
        const bool allowed = role == "server";
        EXPECT_EQ(w.session().result_deletion().can_delete_event_results(), allowed);
        // The same two deletions are reachable from several places, so header buttons, the control
        // panel's button and the menu actions must all agree with can_delete_event_results().
        std::vector<QWidget*> buttons = {w.header_clear_all_button, w.header_clear_event_button,
                                         w.control_buttons.at("clear_all_button")};
        for (QWidget* button : buttons) {
            EXPECT_EQ(button->isEnabled(), allowed);
            EXPECT_EQ(button->toolTip(), allowed ? QString() : DENIED_TOOLTIP);
        }
        for (QAction* action : {w.clear_results_action, w.clear_event_results_action}) {
            EXPECT_EQ(action->isEnabled(), allowed);
            // An action without a tooltip of its own shows its text.
            EXPECT_EQ(action->toolTip(), allowed ? action->text() : DENIED_TOOLTIP);
        }
        if (!allowed) {
            // Asked for anyway: the refusal and nothing else.
            w.session().result_deletion().clear_current_competition_results();
            w.session().result_deletion().clear_entire_event_results();
            // One refusal for each of the two calls. No answer was queued, so a confirmation
            // question here would show up as a different kind of prompt.
            ASSERT_EQ(prompter.calls().size(), 2u);
            for (const auto& call : prompter.calls()) {
                EXPECT_EQ(call.kind, PromptKind::Information);
                EXPECT_EQ(call.title, "A törlés nem engedélyezett");
                EXPECT_EQ(call.text,
                          "Versenyszám- vagy teljes versenyadatokat csak a Központi szerver szerepkörű gép "
                          "törölhet.");
            }
            EXPECT_TRUE(untouched(w));
        }
        // The window goes before the prompter is replaced. The new prompter starts without
        // recorded calls, which the count of two in the next round depends on.
        window.reset();
        prompter = gui::look::ScriptedPrompter();
    }
}

TEST_F(ResultDeletion, AnsweringNoToEitherQuestionDeletesNothing)
{
    // One row is one path through the two-step confirmation. The number of titles equals the
    // number of answers: {false} must end after one question, {true, false} after two.
    struct Case
    {
        const char* name;
        bool whole_event;
        std::vector<bool> answers;
        std::vector<QString> titles;
    };
    const std::vector<Case> cases = {
        {"competition, first No", false, {false}, {"Adott versenyszám eredményeinek törlése"}},
        {"competition, second No",
         false,
         {true, false},
         {"Adott versenyszám eredményeinek törlése",
          "Adott versenyszám eredményeinek törlése – végső megerősítés"}},
        {"event, first No", true, {false}, {"Egész verseny gyári visszaállítása"}},
        {"event, second No",
         true,
         {true, false},
         {"Egész verseny gyári visszaállítása", "Egész verseny gyári visszaállítása – végső megerősítés"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing listens here: a reset that went on would fail loudly.
        settings->set_value("network/server_url", "http://127.0.0.1:9");
        settings->set_value("network/public_web_url", "http://127.0.0.1:9");
        MainWindow& w = loaded("server", "501");
        // Answers are used up in the order they are queued, so {true, false} means Yes to the
        // first question and No to the final one.
        for (bool answer : c.answers)
            prompter.answer_question(answer);
        if (c.whole_event)
            w.session().result_deletion().clear_entire_event_results();
        else
            w.session().result_deletion().clear_current_competition_results();
        // Comparing the whole list also proves that a No to the first question keeps the second
        // from being asked.
        EXPECT_EQ(titles(), c.titles);
        EXPECT_TRUE(prompter.failures().isEmpty());
        EXPECT_TRUE(untouched(w));
        // A deletion that goes through writes a journal entry in this category, so its absence
        // shows that none was recorded as done.
        for (const auto& entry : journal())
            EXPECT_NE(entry.category, "Eredmények") << entry.action;
        window.reset();
        prompter = gui::look::ScriptedPrompter();
    }
}

TEST_F(ResultDeletion, ACompetitionWithAPublishedResultIsNeverCleared)
{
    // Two independent reasons for a refusal, each tested without the other: the state that the
    // portal's catalogue gives, and the number of official results read for the competition.
    struct Case
    {
        const char* name;
        std::string competition_id;
        std::optional<int> official_results;
    };
    // 503 is in state 4 on the portal; 502 has no published result of its own.
    const std::vector<Case> cases = {
        {"portal state 4 without any local result", "503", std::nullopt},
        {"official result list read", "502", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& w = loaded("server", c.competition_id);
        // With nullopt the refusal can rest only on the catalogue's state; with 3 it has to come
        // from the count, as 502 isn't published in the catalogue.
        w.session().last_online_result_count = c.official_results;
        w.session().result_deletion().clear_current_competition_results();
        // Exactly one prompt means that the refusal comes before the confirmation questions, so
        // the user is never asked about a deletion that can't happen.
        ASSERT_EQ(prompter.calls().size(), 1u);
        EXPECT_EQ(prompter.calls()[0].title, "Az eredmény már közzé van téve");
        EXPECT_EQ(prompter.calls()[0].text,
                  "Ehhez a versenyszámhoz már van interneten közzétett eredmény, ezért "
                  "a program nem engedi törölni.");
        EXPECT_TRUE(untouched(w));
        window.reset();
        prompter = gui::look::ScriptedPrompter();
    }
}

// Clearing splits the data in two. Times, faults, statuses, the jump-off and this competition's
// result entries go; riders, course data, official results and other competitions' entries stay.
TEST_F(ResultDeletion, ClearingACompetitionKeepsItsStartListCourseAndOfficialResults)
{
    MainWindow& w = loaded("server", "501");
    w.course_data_widget->speed_input()->setText("350");
    w.course_data_widget->length_input()->setText("420");
    w.session().published_result_riders = models::RiderList{finished_rider("Kovács Ödön", 60.0)};
    // Entries are set for a second competition too. If clearing emptied the whole map instead of
    // removing key 501, the check on 502 would fail.
    w.session().result_entries_by_competition["501"] = json::array({{"rider", "Kovács Ödön"}});
    w.session().result_entries_by_competition["502"] = json::array();
    prompter.answer_question(true);
    prompter.answer_question(true);
    w.session().result_deletion().clear_current_competition_results();

    ASSERT_EQ(prompter.calls().size(), 2u);
    EXPECT_EQ(prompter.calls()[0].text,
              "Biztosan törlöd a(z) „A1 100 cm Hiba-idő” minden eredményét?\n\n"
              "A startlista, a pályaadatok és az internetről visszatöltött hivatalos "
              "eredmények megmaradnak.");
    EXPECT_EQ(prompter.calls()[1].text, "Második, végső jóváhagyás szükséges.\n\nValóban törlöd az adott "
                                        "versenyszám összes idejét, hibapontját, státuszát és helyezését?");
    // The size is asserted first because the riders are then indexed; with a shorter list the
    // later checks would read past its end.
    ASSERT_EQ(w.competition.startlist.size(), 2u);
    for (const auto& rider : w.competition.startlist) {
        EXPECT_FALSE(rider->time.has_value());
        // Both an empty status and NOT_STARTED count as blank, so the test doesn't depend on which
        // of them the clearing writes.
        EXPECT_TRUE(rider->status.empty() || rider->status == "NOT_STARTED") << rider->status;
        EXPECT_EQ(rider->jumping_faults, 0.0);
    }
    EXPECT_EQ(w.competition.startlist[0]->rider_name, "Kovács Ödön");
    EXPECT_FALSE(w.competition.jump_off_active);
    EXPECT_TRUE(w.competition.jump_off_startlist.empty());
    EXPECT_EQ(w.course_data_widget->speed_input()->text(), "350");
    ASSERT_TRUE(w.session().published_result_riders.has_value());
    EXPECT_EQ(w.session().published_result_riders->size(), 1u);
    EXPECT_FALSE(w.session().result_entries_by_competition.contains("501"));
    EXPECT_TRUE(w.session().result_entries_by_competition.contains("502"));
    // Gathers every matching entry and compares the whole list, so a deletion logged twice fails
    // just like one that isn't logged.
    std::vector<std::string> cleared;
    for (const auto& entry : journal())
        if (entry.action == "Adott versenyszám eredményei törölve")
            cleared.push_back(entry.category + ": " + entry.details);
    EXPECT_EQ(cleared, std::vector<std::string>{"Eredmények: A1 100 cm Hiba-idő"});
}

// The whole event against the real public web, the real venue server and the portal's stand-in, with
// the event's local places under the test's folder.
class EventReset : public vyx::test::MainWindowFixture
{
protected:
    // Prepares what doesn't depend on the test: HOME, the portal with its documents, the role and
    // the venue key. Server addresses are left to the tests, which must set them before calling
    // opened().
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        // The reset also deletes under the home folder, so HOME has to point into the test's
        // folder before a window exists. Otherwise the user's own files would be in reach.
        home = std::make_unique<vyx::test::ScopedEnv>("HOME", (root().path() / "home").string());
        portal.start();
        portal::configure_portal_endpoints({portal.base_url(), "https://ifi.portal.test/", portal.origin()});
        event_url = portal::event_url_for_source("dijugratas", "555");
        // Competition 7 already has results in state 4, while 8 has two entries and no results.
        // The tests open 8, whose name matches the start list and the agenda served below.
        portal.set_competition_tree(
            R"([{"data": "Tavaszi Kupa", "children": [{"data": "Péntek", "attr": {"id": "day1"},
            "children": [{"data": "5.) 120 cm", "metadata": {"competitionId": 7, "state": 4, "results": 2}},
                         {"data": "6.) 130 cm", "metadata": {"competitionId": 8, "state": 0, "entries": 2}}]}]}])");
        portal.set_event_info("<ul><li style=\"font-weight:bold;\">Kincsem Park</li></ul><p>Üdvözlünk</p>");
        portal.set_competition_info("<h3>Díjazás</h3><p>1. helyezés: 50.000 Ft</p>");
        excel::test::StartlistFixture fixture;
        fixture.class_name = "6.) 130 cm";
        fixture.rows = {
            {std::string("10:00"), 1.0, std::string("L-1001"), std::string("Kovács Ödön"),
             std::string("H-77"), std::string("Szellő"), std::string("Győri LK"), std::string(""), 0.0},
            {std::string("10:02"), 2.0, std::string("L-2002"), std::string("Szűcs Erzsébet"),
             std::string("H-88"), std::string("Főnix"), std::string("Tatai LK"), std::string(""), 0.0}};
        // The workbook is written to disk only to get its bytes, which the portal then serves as
        // the start list download.
        const fs::path workbook = root().path() / "fixture.xlsx";
        excel::test::write_startlist_fixture(workbook, fixture);
        portal.set_file("EntryXls", common::read_file(workbook).value_or(""));
        portal.set_file("ResultPdf", vyx::test::tiny_pdf({{"Eredmény"}}));
        portal.set_mode("Event/ResultpPdf", vyx::test::FakePortal::Mode::html_instead);
        portal.set_file("AgendaPdf", vyx::test::tiny_pdf({{"Időrend", "10:30-12:00 6.) 130 cm"}}));
        settings->set_value("network/role", "server");
        settings->set_value("event/555/competition", "8");
        secrets.write(net::client::VENUE_KEY_SECRET, vyx::test::VENUE_KEY);
    }
    // Order matters: the window goes while the portal it talks to still stands, then the endpoints
    // are put back to their default value, and HOME is restored after the base fixture has
    // finished.
    void TearDown() override
    {
        window.reset();
        portal::configure_portal_endpoints({});
        MainWindowFixture::TearDown();
        home.reset();
    }

    // The public web with the event (no payments yet); its address and credential in the settings.
    void start_public_web()
    {
        web = std::make_unique<vyx::test::RealPublicWeb>(root().path() / "web");
        web->admin_json(
            "PUT", "/api/admin/events/555",
            {{"id", "555"}, {"name", "Tavaszi Kupa"}, {"is_public", true}, {"event_source", "dijugratas"}});
        // The desktop's organiser owns the event: an event without owner is the administrator's alone.
        const std::string credential = web->credential();
        web->execute("UPDATE events SET owner_license_id = 'ORG77' WHERE id = '555'");
        settings->set_value("network/public_web_url", QString::fromStdString(web->url()));
        secrets.write(PUBLIC_WEB_TOKEN_SECRET, credential);
    }

    // Reads the web server's database directly, so the check doesn't rely on the client's own
    // report. Without a row for event 555 the payments were not reset, and the result is nullopt.
    std::optional<std::string> web_reset_at() const
    {
        auto database = web::Database::open(web->database_url);
        auto session = database->session();
        const auto rows =
            session.query("SELECT value FROM system_settings WHERE key = :p0",
                          {web::Value{std::string("payment_factory_reset_at:555")}}, {web::ColumnKind::text});
        if (rows.empty())
            return std::nullopt;
        return std::get<std::string>(rows[0][0]);
    }

    // Serves both the local reset and the checks on it, so both look at the same folder.
    fs::path work() const { return root().path() / "work"; }

    // Leaves the window with a loaded start list, one finished round, saved workbooks and a marker
    // in each local place. It returns only after the background saves have ended, so a test can
    // take a snapshot of the files straight away.
    MainWindow& opened()
    {
        MainWindowDeps d = deps();
        d.event_import = nullptr;
        d.portal_transport.ca_file = portal.ca_file();
        d.fetch_events = [] { return std::vector<portal::EventCatalogItem>{}; };
        // The folder is captured by value. The window can therefore call this at any time without
        // reaching back into the fixture, and the real deletion stays inside the test's folder.
        d.event_local_reset = [folder = work()](const std::string& id) {
            return net::client::reset_event_local_storage(id, folder);
        };
        MainWindow& w = build(std::nullopt, std::move(d));
        w.session().current_event_id = QStringLiteral("555");
        w.session().current_event_url = QString::fromStdString(event_url);
        w.session().start_event_request(QStringLiteral("8"), false, false);
        // EXPECT is used since ASSERT returns without a value and can't stand in a function that
        // returns a reference. If the load fails, at(0) below throws instead of reading an empty
        // list.
        EXPECT_TRUE(QTest::qWaitFor([&] { return settled(w) && loads() == 1; }, 60000))
            << w.status_label->text().toStdString() << "\n"
            << journal_text();
        // The clock has run: a finished round, a result workbook and the event's setting.
        w.competition.startlist.at(0)->status = "FINISHED";
        // 63.25 has an exact binary form, so the failure test can compare it with == after the
        // reset was refused.
        w.competition.startlist.at(0)->time = 63.25;
        w.course_data_widget->speed_input()->setText("350");
        // Called after the time and the speed are set, so that the save it leads to contains both.
        w.session().course_changes().course_data_changed();
        settings->set_value("event/555/reset_marker", "1");
        // The event-file loop stays out of the picture.
        w.timers.central_file_sync_timer->stop();
        // All three conditions must hold: neither task running and no export still waiting. A late
        // write would otherwise appear as a changed file between two snapshots, or bring back a
        // folder that was just deleted.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return !w.background_tasks->is_running("central_file_sync") &&
                       !w.background_tasks->is_running("protocol_excel_save") &&
                       !w.session().files().protocol_excel_export_pending;
            },
            30000));
        EXPECT_TRUE(wait_for_result_workbooks(w));
        // Something of the event in every kind of local place.
        for (const fs::path& place : {data_dir() / "events" / "555", output_dir() / "jegyzokonyvek" / "555",
                                      work() / "eredmenyek_feltolteshez" / "555",
                                      root().path() / "home" / ".vyx_kavro_manager" / "events" / "555"}) {
            fs::create_directories(place);
            vyx::test::write_text_file(place / "marker.txt", "x");
        }
        return w;
    }

    // Used for failure messages, to show how far a load got before the wait ran out.
    std::string journal_text() const
    {
        std::string text;
        for (const auto& entry : journal())
            text += entry.category + " | " + entry.action + " | " + entry.details + "\n";
        return text;
    }

    // A load is over when its thread is gone and no further competition is waiting. This alone
    // doesn't tell success from failure, so the waits combine it with loads().
    static bool settled(const MainWindow& w)
    {
        return !w.session().event_refresh_thread && !w.session().pending_event_competition_id;
    }

    // Counts successful loads from the journal, each match adding one. The journal outlives a
    // window, so the number keeps growing until the file is removed.
    int loads() const
    {
        int count = 0;
        for (const auto& entry : journal())
            count += entry.action == "Startlista betöltve";
        return count;
    }

    // Every file under the test's folders with its contents, the settings file included.
    std::map<fs::path, std::string> local_files() const
    {
        // Keyed by path with the full contents as the value, so two snapshots reveal added,
        // altered and missing files without looking at time stamps.
        std::map<fs::path, std::string> files;
        for (const fs::path& top : {data_dir(), output_dir(), work(), root().path() / "home"}) {
            if (!fs::exists(top))
                continue;
            for (const auto& entry : fs::recursive_directory_iterator(top)) {
                // The journal grows with every outcome; it is read on its own.
                if (entry.is_regular_file() && entry.path().filename() != "activity-log.jsonl")
                    files[entry.path()] = vyx::test::read_text_file(entry.path());
            }
        }
        return files;
    }

    void answer_both_questions()
    {
        prompter.answer_question(true);
        prompter.answer_question(true);
    }

    // Held by pointer because the variable can be set only once the base fixture has made its
    // folder.
    std::unique_ptr<vyx::test::ScopedEnv> home;
    vyx::test::FakePortal portal;
    std::string event_url;
    // Stays null in tests or cases without a public web, which is why the failure test checks it
    // before it reads the database.
    std::unique_ptr<vyx::test::RealPublicWeb> web;
};

TEST_F(EventReset, ACompleteResetClearsEverySideAndReloadsThePortalsData)
{
    // Both servers and their addresses come before opened(), which builds the window from these
    // settings.
    start_public_web();
    vyx::test::VenueServer venue(root().path() / "venue");
    settings->set_value("network/server_url", QString::fromStdString(venue.url()));
    MainWindow& w = opened();
    ASSERT_EQ(w.competition.startlist.size(), 2u);
    // Counted before the reset, as the folders are gone afterwards. The journal entry must name
    // this same number of deleted places.
    std::size_t existing = 0;
    for (const auto& place : net::client::event_factory_reset_targets("555", work()))
        existing += fs::exists(place);
    const int portal_loads = portal.hits("Event/EntryXls");
    answer_both_questions();

    w.session().result_deletion().clear_entire_event_results();

    EXPECT_EQ(prompter.calls_of(PromptKind::Critical).size(), 0u);
    EXPECT_EQ(prompter.calls_of(PromptKind::Warning).size(), 0u);
    EXPECT_TRUE(web_reset_at().has_value());
    for (const fs::path& place : {data_dir() / "events" / "555", output_dir() / "jegyzokonyvek" / "555",
                                  work() / "eredmenyek_feltolteshez" / "555",
                                  root().path() / "home" / ".vyx_kavro_manager" / "events" / "555"})
        EXPECT_FALSE(fs::exists(place / "marker.txt")) << place;
    EXPECT_FALSE(settings->contains("event/555/reset_marker"));
    // The start list stays in memory, blank, until the portal's data arrive.
    ASSERT_EQ(w.competition.startlist.size(), 2u);
    EXPECT_FALSE(w.competition.startlist[0]->time.has_value());
    EXPECT_TRUE(w.course_data_widget->speed_input()->text().isEmpty());
    EXPECT_TRUE(w.session().round().state().protocol_setup_cache.empty());
    EXPECT_TRUE(w.session().files().named_result_excel_file.empty());
    EXPECT_EQ(w.venue_link_state.payments_connection_detail, "újratöltés folyamatban");
    // A successful reset asks for the payments again once; the tests where it fails expect 0 here.
    EXPECT_EQ(fake->count("prefetch_payments 555"), 1);
    std::vector<std::string> resets;
    for (const auto& entry : journal())
        if (entry.action == "Egész verseny gyári visszaállítása")
            resets.push_back(entry.category + ": " + entry.details);
    EXPECT_EQ(resets, std::vector<std::string>{"Eredmények: Tavaszi Kupa; " + std::to_string(existing) +
                                               " helyi adatkönyvtár törölve"});

    // The same competition comes back from the portal.
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(w) && loads() == 2; }, 60000));
    EXPECT_GT(portal.hits("Event/EntryXls"), portal_loads);
    EXPECT_EQ(w.event_competition_combo->currentData().toString(), "8");
    EXPECT_EQ(w.competition.startlist.size(), 2u);
}

TEST_F(EventReset, ARemoteFailureChangesNoLocalFileOrSetting)
{
    // The two rows show the order of the remote steps. With the venue server down the web has
    // already cleared its payments, while with the web down the venue server's data stay as well.
    // Local data must be the same as before in both.
    struct Case
    {
        const char* name;
        bool web_up;
        bool venue_up;
        QString status;
        // Only the fixed beginning of the box is compared. The reason that follows it varies, so
        // the test just asks that the text is longer than this.
        QString box_start;
        bool web_cleared;
    };
    const std::vector<Case> cases = {
        {"venue server down after the web cleared its payments", true, false,
         "A gyári visszaállítás megszakadt; a webes fizetési adatok törlődtek, a központi és a helyi adatok "
         "nem változtak.",
         "A webes fizetési adatok törlődtek, de a központi jegyzőkönyv- és eredményadatokat nem sikerült "
         "törölni, ezért a program nem végzett helyi visszaállítást.\n\n",
         true},
        {"public web down", false, true,
         "A gyári visszaállítás megszakadt; a központi vagy webes adatok nem törlődtek.",
         "A központi jegyzőkönyv-, eredmény- vagy webes fizetési adatokat nem sikerült törölni, ezért a "
         "program "
         "nem végzett részleges helyi visszaállítást.\n\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<vyx::test::VenueServer> venue;
        if (c.web_up) {
            start_public_web();
        } else {
            settings->set_value("network/public_web_url", "http://127.0.0.1:9");
        }
        if (c.venue_up) {
            venue = std::make_unique<vyx::test::VenueServer>(root().path() / "venue");
            settings->set_value("network/server_url", QString::fromStdString(venue->url()));
        } else {
            settings->set_value("network/server_url", "http://127.0.0.1:9");
        }
        MainWindow& w = opened();
        // Settings may still wait in memory, and their file is part of the snapshot. Without this
        // the pending write would land after it and look like a change made by the reset.
        settings->sync();
        const auto before = local_files();
        answer_both_questions();

        w.session().result_deletion().clear_entire_event_results();

        const auto boxes = prompter.calls_of(PromptKind::Critical);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "A gyári visszaállítás nem hajtható végre");
        EXPECT_TRUE(boxes[0].text.startsWith(c.box_start)) << boxes[0].text.toStdString();
        EXPECT_GT(boxes[0].text.size(), c.box_start.size());
        EXPECT_EQ(w.status_label->text(), c.status);
        if (web) {
            EXPECT_EQ(web_reset_at().has_value(), c.web_cleared);
        }
        // Written out again so that a setting removed by the reset would show up in the second
        // snapshot.
        settings->sync();
        const auto after = local_files();
        std::vector<std::string> changed;
        // Compares both ways: first for new or altered files, then for those that are gone.
        // Collecting the paths makes a failure name the files.
        for (const auto& [path, content] : after)
            if (!before.contains(path) || before.at(path) != content)
                changed.push_back(path.string());
        for (const auto& [path, content] : before)
            if (!after.contains(path))
                changed.push_back("gone: " + path.string());
        EXPECT_EQ(changed, std::vector<std::string>{});
        EXPECT_TRUE(settings->contains("event/555/reset_marker"));
        EXPECT_EQ(w.competition.startlist.at(0)->time, 63.25);
        EXPECT_EQ(w.course_data_widget->speed_input()->text(), "350");
        EXPECT_EQ(fake->count("prefetch_payments 555"), 0);
        EXPECT_FALSE(w.session().event_refresh_thread);
        // The window goes first, then the servers it was using. Their folders are removed so that
        // the next case starts with empty databases.
        window.reset();
        web.reset();
        venue.reset();
        prompter = gui::look::ScriptedPrompter();
        fs::remove_all(root().path() / "web");
        fs::remove_all(root().path() / "venue");
        // opened() waits for exactly one load in the journal. With the entry of the previous case
        // left there, the count would be 2 and the wait would run out.
        fs::remove(data_dir() / "logs" / "activity-log.jsonl");
    }
}

// Sets or clears the immutable flag, which even root can't remove past; false where the file system has
// no such flag.
bool set_immutable(const fs::path& file, bool on)
{
    // Read access is enough, because the flags are changed through ioctl and not by writing to the
    // file. Setting this flag needs a special capability, so an ordinary user gets false here too.
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        // Changes just the one bit and keeps the rest: 0x80000 becomes 0x80010 when set and
        // 0x80000 again when cleared.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// The remote steps succeed and one local file can't be deleted. The reset must still clear
// everything else, name the place that remains and skip the reload.
TEST_F(EventReset, AFileThatResistsRemovalIsNamedAndNothingIsReloaded)
{
    start_public_web();
    vyx::test::VenueServer venue(root().path() / "venue");
    settings->set_value("network/server_url", QString::fromStdString(venue.url()));
    MainWindow& w = opened();
    const fs::path held = output_dir() / "jegyzokonyvek" / "555" / "marker.txt";
    // Set after opened(), since the marker must be written first. Where the flag can't be set, the
    // test is skipped because the file would simply be deleted.
    if (!set_immutable(held, true))
        GTEST_SKIP() << "the file system can't hold a file against removal";
    // The destructor takes the flag off on every way out, a failed ASSERT included. With the flag
    // still set, the test's folder couldn't be removed.
    struct Release
    {
        fs::path file;
        ~Release() { set_immutable(file, false); }
    } release{held};
    const int portal_loads = portal.hits("Event/EntryXls");
    answer_both_questions();

    w.session().result_deletion().clear_entire_event_results();

    EXPECT_EQ(w.status_label->text(),
              "A gyári visszaállítás nem teljes; zárd be a jelzett fájlokat, majd próbáld újra.");
    const auto boxes = prompter.calls_of(PromptKind::Warning);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "A gyári visszaállítás részben sikerült");
    // The box names the event's folder as the place that failed, followed by a colon and a reason
    // that isn't compared.
    const QString expected = "Néhány helyi fájl nem volt törölhető, valószínűleg meg van nyitva:\n\n" +
                             QString::fromStdString((output_dir() / "jegyzokonyvek" / "555").string()) + ": ";
    EXPECT_TRUE(boxes[0].text.startsWith(expected)) << boxes[0].text.toStdString();
    // Both line breaks belong to the blank line after the introduction, so exactly one place is
    // listed. A second one on its own line would make it three.
    EXPECT_EQ(boxes[0].text.count('\n'), 2);
    // The rest is gone, the settings too; nothing is fetched again.
    EXPECT_FALSE(fs::exists(data_dir() / "events" / "555" / "marker.txt"));
    EXPECT_FALSE(fs::exists(work() / "eredmenyek_feltolteshez" / "555"));
    EXPECT_FALSE(settings->contains("event/555/reset_marker"));
    EXPECT_FALSE(w.competition.startlist.at(0)->time.has_value());
    EXPECT_EQ(fake->count("prefetch_payments 555"), 0);
    EXPECT_FALSE(w.session().event_refresh_thread);
    // Runs the event loop for a moment, so that a reload wrongly queued by the reset would get its
    // chance to reach the portal before the hits are compared.
    QTest::qWait(200);
    EXPECT_EQ(portal.hits("Event/EntryXls"), portal_loads);
}

} // namespace
} // namespace vyx::gui::main_window
