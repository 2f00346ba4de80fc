/*
 * Drives the championship features of a main window against a real public web. Results are
 * inserted into the web's database, championships are put through its admin routes, and the
 * window's session and controls read them back. The usual order is results, championship, window,
 * start list, protocol widget, because later steps read what earlier ones stored. The base fixture
 * supplies these steps; the derived ones add data for a second round, a spotlight and a jump-off.
 * Tests then compare three places that must agree: the window's state, the prompts shown and what
 * the web holds.
 */
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTest>

#include "../../support/web/real_public_web.h"
#include "fake_protocol_owner.h"
#include "gui/look/screenshot.h"
#include "gui/displays/championship_session.h"
#include "gui/displays/championship_spotlight.h"
#include "gui/main_window/venue_link_host.h"
#include "gui/main_window/main_window.h"
#include "gui/event_session/network_selection.h"
#include "gui/protocol/championship_tie_break_setup_dialog.h"
#include "gui/protocol/protocol_widget.h"
#include "main_window_fixture.h"
#include "models/rule_profile.h"
#include "rules/rule_engine.h"
#include "rules/rule_profiles.h"

namespace vyx::gui::main_window
{
namespace
{

using look::PromptKind;
using nlohmann::json;

// One day-one result on the public web: rider, horse, faults.
struct DayResult
{
    std::string rider;
    std::string horse;
    double faults;
};

// The real public web with event 555 and its classes, championships made through its routes; a main
// window whose championship components read it with this machine's credential.
class ChampionshipFinal : public vyx::test::MainWindowFixture
{
protected:
    void SetUp() override
    {
        // The base runs first, since the lines below use its root(), settings and secrets.
        MainWindowFixture::SetUp();
        web = std::make_unique<vyx::test::RealPublicWeb>(root().path() / "web");
        web->admin_json(
            "PUT", "/api/admin/events/555",
            {{"id", "555"}, {"name", "Tavaszi OB"}, {"is_public", true}, {"event_source", "dijugratas"}});
        // The address and the credential reach the window through the settings and the secret
        // store; opened() passes neither of them itself.
        settings->set_value("network/public_web_url", QString::fromStdString(web->url()));
        secrets.write(PUBLIC_WEB_TOKEN_SECRET, web->credential());
    }
    void TearDown() override
    {
        // The order matters. The round holds a plain pointer to the widget, so it is cleared
        // first; the widget points into the window's start list and rule engine, so it goes before
        // the window; the web goes last, so that the window never outlives its server here.
        if (window)
            window->session().round().protocol = nullptr;
        widget.reset();
        window.reset();
        web.reset();
        MainWindowFixture::TearDown();
    }

    // A finished class of event 555 with its results (Junior riders).
    void results(const std::string& external_id, const std::vector<DayResult>& rows)
    {
        // The class row has to exist before its entries, because each entry looks up its
        // competition_id by event and external id.
        web->execute(
            "INSERT INTO competitions (event_id, external_id, name, venue, kavro, status, result_mode, "
            "scheduled_at) VALUES ('555', '" +
            external_id + "', 'Nap " + external_id +
            "', '', '', 'finished', 'faults_time', '2026-05-02 08:00:00.000000')");
        int order = 0;
        for (const DayResult& row : rows) {
            ++order;
            // All pairs get 60 seconds, so time never parts two pairs with equal faults: two pairs
            // on 0 faults are a true tie, which the jump-off tests build on.
            web->execute(
                "INSERT INTO entries (competition_id, start_order, rider_name, horse_name, category, "
                "status, faults, time_seconds, license_no, horse_no, horse_details, club, result_source, "
                "exam_result, planned_start_time, trainer, gender, prize_huf) VALUES ((SELECT id FROM "
                "competitions "
                "WHERE event_id = '555' AND external_id = '" +
                external_id + "'), " + std::to_string(order) + ", '" + row.rider + "', '" + row.horse +
                "', 'Junior', 'finished', " + std::to_string(row.faults) +
                ", 60.0, '', '', '', '', '', '', '', '', '', 0)");
        }
    }

    // The final day's first round on the web: every pair clear, so that day one decides the standings.
    void clear_final(const std::string& external_id, std::vector<DayResult> rows)
    {
        // The rows came in by value, so zeroing them here leaves the caller's day-one faults
        // untouched.
        for (DayResult& row : rows)
            row.faults = 0;
        results(external_id, rows);
    }

    static json entrants(const std::vector<DayResult>& rows)
    {
        // Ids follow the order of the rows from 1: the second pair is always e2. Tests name
        // entrants and team members by these ids, so reordering a day's rows changes what they
        // refer to. No licence number is given, which is why one found in a tie-break session must
        // come from the window's start list.
        json out = json::array();
        int id = 0;
        for (const DayResult& row : rows)
            out.push_back({{"id", "e" + std::to_string(++id)},
                           {"rider_name", row.rider},
                           {"horse_name", row.horse},
                           {"category", "Junior"}});
        return out;
    }

    // Day one in class `first`, the final day in class `final_class` (a reference naming its category).
    static json config(const std::string& first, const std::string& final_class, const json& entrant_list,
                       const std::string& tie_break = "jump_off_podium", bool final_flag = true)
    {
        json final_day = {
            {"id", "d2"},
            {"label", "Vasárnap"},
            {"date", "2026-05-03"},
            {"event_id", "555"},
            {"competitions", json::array({{{"external_id", final_class}, {"category", "Junior"}}})}};
        // Without the flag the key is left out, not set to false, so that a last day with no mark
        // at all can be tested as the final by position.
        if (final_flag)
            final_day["final"] = true;
        // Day one names its class as a bare string and the final day as an object, so both forms
        // of reference are read.
        return {{"rounds", json::array({{{"id", "main"},
                                         {"name", "Bajnokság"},
                                         {"days", json::array({{{"id", "d1"},
                                                                {"label", "Szombat"},
                                                                {"date", "2026-05-02"},
                                                                {"event_id", "555"},
                                                                {"competitions", json::array({first})}},
                                                               final_day})}}})},
                {"categories", json::array({{{"name", "Junior"}, {"tie_break", tie_break}}})},
                {"entrants", entrant_list}};
    }

    void championship(const std::string& id, const json& config, bool is_public = true,
                      const std::string& status = "live")
    {
        // The id is in the path, so a second call with the same id puts the championship again
        // instead of adding another; the reopened-protocol test does this.
        web->admin_json(
            "PUT", "/api/admin/championships/" + id,
            {{"name", "Junior OB " + id}, {"status", status}, {"is_public", is_public}, {"config", config}});
    }

    static void use_mode(MainWindow& w, std::string_view mode)
    {
        // The first profile of the mode wins. If none has it, the failure is recorded but the test
        // runs on with the rule that was active before.
        for (const auto& entry : rules::RULE_PROFILES) {
            if (entry.profile.mode == mode) {
                w.session().lists().set_active_rule(QString::fromStdString(entry.key));
                return;
            }
        }
        ADD_FAILURE() << "no rule of mode " << mode;
    }

    MainWindow& opened(const std::string& class_id, std::string_view mode)
    {
        // The dialog runner and the wall are handed over here, so a test has to set them before it
        // calls opened(); setting them afterwards does not reach the window.
        MainWindowDeps d = deps();
        // The fixture keeps its own shared pointers to both components, so that tests can call
        // them directly. Each call of opened() replaces them along with the window.
        session = std::make_shared<displays::WindowChampionshipSession>();
        controls = std::make_shared<displays::WindowChampionshipControls>();
        d.services.championship_session = session;
        d.services.championship = controls;
        if (dialog_runner)
            d.dialog_runner = dialog_runner;
        if (led_wall)
            d.services.led_wall = led_wall;
        MainWindow& w = build(std::nullopt, std::move(d));
        w.session().current_event_id = QStringLiteral("555");
        {
            // The class id travels as the item's data and the text is only a label. Signals are
            // blocked so that selecting the class does not set off the window's reaction to a
            // class change while it is still being prepared.
            const QSignalBlocker quiet(w.event_competition_combo);
            w.event_competition_combo->addItem(QStringLiteral("Osztály"), QString::fromStdString(class_id));
            w.event_competition_combo->setCurrentIndex(w.event_competition_combo->count() - 1);
        }
        use_mode(w, mode);
        return w;
    }

    // A start list of the day's pairs (Junior) with these statuses.
    static models::RiderList riders_of(const std::vector<DayResult>& day,
                                       const std::vector<std::string>& statuses)
    {
        // Numbers start at 1 and follow the position in the list given, not the entrant id: the
        // fourth row gets L-4 and H-4. There must be at least as many statuses as rows, since both
        // are read with the same index.
        models::RiderList riders;
        for (std::size_t i = 0; i < day.size(); ++i) {
            auto rider = models::make_rider(int(i + 1), "L-" + std::to_string(i + 1), day[i].rider,
                                            "H-" + std::to_string(i + 1), day[i].horse, "Klub", "");
            rider->status = statuses[i];
            rider->category = "Junior";
            // Times rise by a second per row, 60.0, 61.0 and so on, unlike the equal times stored
            // on the web.
            rider->time = 60.0 + double(i);
            riders.push_back(rider);
        }
        return riders;
    }

    void open_protocol_window(MainWindow& w)
    {
        // The context is asked for again at each opening, so a championship changed on the web
        // shows up after closing and reopening. It stays in displays_state, where the session
        // works on it and the tests inspect it.
        w.displays_state.active_championship_protocol_context = session->active_championship_final_context();
        // A failed ASSERT leaves only this helper, not the test that called it; the widget then
        // stays null.
        ASSERT_TRUE(w.displays_state.active_championship_protocol_context.has_value());
        protocol::ProtocolWidgetOptions options;
        // The widget works on the window's own start list and rule engine through these pointers,
        // so it must be closed before the window goes. Statuses that a test changes in the list
        // are visible to it.
        options.riders = &w.competition.startlist;
        options.rule_engine = &w.rule_engine;
        options.jump_labels = {"1", "2", "3"};
        options.photocell_controller = &owner;
        options.championship_context = *w.displays_state.active_championship_protocol_context;
        options.class_name = QStringLiteral("Junior OB döntő");
        widget = std::make_unique<protocol::ProtocolWidget>(options, prompter, screens);
        w.session().round().protocol = widget.get();
    }

    void close_protocol_window(MainWindow& w)
    {
        // The round's pointer is cleared before the widget is destroyed. The context and the setup
        // cache are left alone, and the cache is what lets a reopened protocol find its earlier
        // second-round order.
        w.session().round().protocol = nullptr;
        widget.reset();
    }

    // Destroying this early is how a test makes the web unreachable for an open window.
    std::unique_ptr<vyx::test::RealPublicWeb> web;
    // Null until opened() has run.
    std::shared_ptr<displays::WindowChampionshipSession> session;
    std::shared_ptr<displays::WindowChampionshipControls> controls;
    // The window's dialog runner; null: every dialog is cancelled.
    look::DialogRunner dialog_runner;
    // The window's wall automation; null: the recording fake's.
    std::shared_ptr<LedWallAutomation> led_wall;
    // Declared before the widget, which holds a pointer to it, so it is also destroyed after the
    // widget.
    vyx::test::FakeProtocolOwner owner;
    std::unique_ptr<protocol::ProtocolWidget> widget;
};

TEST_F(ChampionshipFinal, AContextOnlyForAPublicCountingFinalDayClassOfAJudgedMode)
{
    // Day one is class 1 for all the championships below, while their final days lie in classes 2
    // to 7. Opening one of these classes therefore meets exactly one championship, and a wrong
    // answer points to its one peculiarity.
    const std::vector<DayResult> day = {{"Kiss Anna", "Aranyló", 0}, {"Nagy Béla", "Barna", 4}};
    results("1", day);
    championship("ob-final", config("1", "2", entrants(day)));
    championship("ob-hidden", config("1", "3", entrants(day)), false);
    championship("ob-archived", config("1", "4", entrants(day)), true, "archived");
    championship("ob-position", config("1", "5", entrants(day), "jump_off_podium", false));
    championship("ob-points", config("1", "6", entrants(day), "points"));
    // The category rule is the same "points" that leaves class 6 without a context. The added flag
    // is what makes class 7 yield one.
    json results_only = config("1", "7", entrants(day), "points");
    results_only["final_day_championship_results_only"] = true;
    championship("ob-results-only", results_only);

    struct Case
    {
        const char* name;
        std::string class_id;
        std::string_view mode;
        std::string championship; // empty: no context
        // Also marks the results-only case: the loop derives the expected rule count, 0 when true
        // and 1 when false, and the sync and results-only flags from it.
        bool tie_check_complete;
    };
    const std::vector<Case> cases = {
        {"a faults-and-time final", "2", models::MODE_FAULTS_TIME, "ob-final", false},
        {"a two-round final", "2", models::MODE_TWO_ROUND, "ob-final", false},
        {"the same class judged as table C", "2", models::MODE_TABLE_C, "", false},
        {"a championship that is not public", "3", models::MODE_FAULTS_TIME, "", false},
        {"a championship of another status", "4", models::MODE_FAULTS_TIME, "", false},
        {"the last day is the final by position", "5", models::MODE_FAULTS_TIME, "ob-position", false},
        {"day one is no final day", "1", models::MODE_FAULTS_TIME, "", false},
        {"a category without a jump-off rule", "6", models::MODE_FAULTS_TIME, "", false},
        {"results that count only for the championship", "7", models::MODE_FAULTS_TIME, "ob-results-only",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a window and a session of its own, so no context carries over. The
        // window is reset at the end of both branches before the next one is built.
        MainWindow& w = opened(c.class_id, c.mode);
        const std::optional<json> context = session->active_championship_final_context();
        if (c.championship.empty()) {
            EXPECT_FALSE(context.has_value()) << context.value_or(json()).dump();
            window.reset();
            continue;
        }
        ASSERT_TRUE(context.has_value());
        EXPECT_EQ((*context)["championship"]["id"], c.championship);
        EXPECT_EQ((*context)["day"]["id"], "d2");
        EXPECT_EQ((*context)["championship_categories"], json::array({"Junior"}));
        EXPECT_EQ((*context)["tie_check_complete"], c.tie_check_complete);
        EXPECT_EQ((*context)["tie_sync_ready"], c.tie_check_complete);
        // A complete check has no tie rule left to apply. In the other cases the one category
        // brings its one rule.
        EXPECT_EQ((*context)["rules"].size(), c.tie_check_complete ? 0u : 1u);
        EXPECT_EQ((*context)["second_round_required"], c.mode == models::MODE_TWO_ROUND);
        EXPECT_EQ((*context)["championship_results_only"], c.tie_check_complete);
        ASSERT_FALSE((*context)["standings"]["categories"].empty());
        // Only class 1 has results in the database, so the final day has added nothing yet and
        // both pairs must already be listed.
        EXPECT_EQ((*context)["standings"]["categories"][0]["rows"].size(), 2u);
        (void)w;
        window.reset();
    }
    // A missing context must follow from the rules and not from a failed read, which would also
    // give no context but leave this line in the journal, as the next test shows.
    EXPECT_FALSE(journalled("A webes bajnoki beállítások nem szinkronizálhatók"));
}

TEST_F(ChampionshipFinal, AnUnreadableWebOpensTheProtocolWithoutAChampionship)
{
    MainWindow& w = opened("2", models::MODE_FAULTS_TIME);
    // The window is already open when the web goes, so both calls below fail at reading. Neither
    // may throw: the protocol has to open without a championship.
    web.reset();
    EXPECT_FALSE(session->active_championship_final_context().has_value());
    EXPECT_TRUE(journalled("A webes bajnoki beállítások nem szinkronizálhatók"));
    // The whole object is compared, so the answer may carry nothing besides the flag.
    EXPECT_EQ(session->current_championship_led_context(), json({{"available", false}}));
    EXPECT_TRUE(journalled("A LED-fal bajnoki érintettsége nem ellenőrizhető"));
    (void)w;
}

// A two-round final whose first round the judge works through: five pairs, four of them ranked 1 to 4 on
// day one, the fifth last.
class SecondRound : public ChampionshipFinal
{
protected:
    // Faults rise by 4 from pair to pair, so the day-one ranks equal the positions in this list.
    // With a clear final day they stay that way in the overall standings.
    const std::vector<DayResult> day = {{"Kiss Anna", "Aranyló", 0},
                                        {"Nagy Béla", "Barna", 4},
                                        {"Tóth Csilla", "Csillag", 8},
                                        {"Szabó Dénes", "Dió", 12},
                                        {"Varga Emese", "Ékes", 16}};

    MainWindow& round_one(const std::vector<std::string>& statuses)
    {
        // On the web all five pairs finish class 2, whatever the statuses given. What holds the
        // second round back or leaves a pair out must therefore come from the start list in the
        // window, which is loaded before the protocol opens on it.
        results("1", day);
        clear_final("2", day);
        championship("ob", config("1", "2", entrants(day)));
        MainWindow& w = opened("2", models::MODE_TWO_ROUND);
        w.competition.load_startlist(riders_of(day, statuses));
        open_protocol_window(w);
        return w;
    }

    static std::vector<std::string> names(const models::RiderList& riders)
    {
        // Only names in start order, so that a whole list can be compared at once and a mismatch
        // prints readably.
        std::vector<std::string> out;
        for (const auto& rider : riders)
            out.push_back(rider->rider_name);
        return out;
    }
};

TEST_F(SecondRound, ARiderStillOnCourseKeepsTheSecondRoundBack)
{
    // RUNNING is the only status that differs from the next test, where the round is prepared. VK
    // and EL therefore do not keep it back.
    MainWindow& w = round_one({"FINISHED", "RUNNING", "FINISHED", "VK", "EL"});

    // True does not mean that a list was made: here it comes with a message to the operator and an
    // unchanged jump-off state.
    EXPECT_TRUE(session->prepare_championship_second_round(true));

    const auto shown = prompter.calls_of(PromptKind::Information);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, QStringLiteral("2. forduló startlistája"));
    EXPECT_EQ(
        shown[0].text,
        QStringLiteral("A 2. forduló startlistája csak az első forduló befejezése után készíthető el."));
    EXPECT_FALSE(w.competition.jump_off_active);
    EXPECT_FALSE((*w.displays_state.active_championship_protocol_context)["second_round_active"].get<bool>());
    // Nothing may be saved at this point, because saved pairs would later be taken as the finished
    // order without a question.
    EXPECT_FALSE(w.session().round().state().protocol_setup_cache.contains("second_round_pairs"));
    // The automatic preparation asks nothing while round one runs.
    session->maybe_prepare_championship_second_round();
    // All kinds of prompt are counted, so the one call is still the message from above.
    EXPECT_EQ(prompter.calls().size(), 1u);
}

TEST_F(SecondRound, TheLowestRankedPairStartsAndAReopenedProtocolKeepsTheOrder)
{
    MainWindow& w = round_one({"FINISHED", "FINISHED", "FINISHED", "VK", "EL"});
    // The answer is given beforehand because the question is asked, and answered, inside the call
    // below.
    prompter.answer_question(true);

    session->maybe_prepare_championship_second_round();

    const auto asked = prompter.calls_of(PromptKind::Question);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text,
              QStringLiteral("Elkészült a fordított bajnoki sorrendű startlista 4 párossal.\n\n"
                             "Csak az első fordulóban értékelhető eredményt elért párosok "
                             "kerültek bele. Aktiválod a 2. fordulót?"));
    // The EL pair is left out and the VK pair stays. The other four have 0, 4, 8 and 12 faults,
    // ranks 1 to 4, and start in reverse: 12, 8, 4, 0.
    const std::vector<std::string> order = {"Szabó Dénes", "Tóth Csilla", "Nagy Béla", "Kiss Anna"};
    EXPECT_EQ(names(w.competition.jump_off_startlist), order);
    EXPECT_TRUE(w.competition.jump_off_active);
    EXPECT_EQ(w.competition.current_rider()->rider_name, "Szabó Dénes");
    // The same rider object is expected, not an equal copy, so later changes to the rider show in
    // both places.
    EXPECT_EQ(w.session().round().display_rider, w.competition.jump_off_startlist.front());
    ASSERT_TRUE(w.competition.jump_off_startlist.front()->championship_standing_row.has_value());
    // The first starter carries the standings row the order was made from, hence rank 4 in front.
    EXPECT_EQ((*w.competition.jump_off_startlist.front()->championship_standing_row)["rank"], 4);
    EXPECT_TRUE((*w.displays_state.active_championship_protocol_context)["second_round_active"].get<bool>());
    const json& setup = w.session().round().state().protocol_setup_cache;
    EXPECT_TRUE(setup["second_round_active"].get<bool>());
    // A saved pair is licence number, horse number, rider and horse. With four parts the pair can
    // still be recognised when one of them changes, which is tried below.
    EXPECT_EQ(setup["second_round_pairs"][0], json({"L-4", "H-4", "Szabó Dénes", "Dió"}));
    EXPECT_TRUE(w.session().round().state().protocol_sync_dirty);
    EXPECT_TRUE(journalled("2. forduló startlistája elkészült"));

    // Day one is corrected on the web so that the fresh standings would give another order, and the
    // rank-4 rider's licence number changes; the reopened protocol brings the saved order back unasked.
    web->execute("UPDATE entries SET faults = 20 WHERE rider_name = 'Kiss Anna'");
    championship("ob", config("1", "2", entrants(day)));
    close_protocol_window(w);
    // Clearing the flag and the list imitates a protocol opened anew. The setup cache stays, so it
    // alone can bring the saved order back.
    w.competition.jump_off_active = false;
    w.competition.jump_off_startlist.clear();
    // Index 3 is the first starter of the second round. His horse number and both names still
    // match the saved pair.
    w.competition.startlist[3]->license_no = "L-44";
    const std::size_t calls = prompter.calls().size();
    open_protocol_window(w);

    // The call with false must restore the round without any prompt, which the unchanged number of
    // calls confirms.
    EXPECT_TRUE(session->prepare_championship_second_round(false));

    EXPECT_EQ(names(w.competition.jump_off_startlist), order);
    EXPECT_EQ(prompter.calls().size(), calls);
    // Restoring also refreshes the saved pair, so the new licence number is there for the next
    // reopening.
    EXPECT_EQ(w.session().round().state().protocol_setup_cache["second_round_pairs"][0],
              json({"L-44", "H-4", "Szabó Dénes", "Dió"}));
    // Without saved pairs the corrected standings decide.
    w.session().round().state().protocol_setup_cache.erase("second_round_pairs");
    close_protocol_window(w);
    // The old jump-off list is left in place this time, so the new order has to replace it and not
    // be appended.
    w.competition.jump_off_active = false;
    open_protocol_window(w);
    EXPECT_TRUE(session->prepare_championship_second_round(false));
    // The correction gave the day-one leader 20 faults, more than the 12, 8 and 4 of the others.
    // She is now the lowest ranked of the four and starts first, followed by the rest in reverse
    // order.
    EXPECT_EQ(names(w.competition.jump_off_startlist),
              (std::vector<std::string>{"Kiss Anna", "Szabó Dénes", "Tóth Csilla", "Nagy Béla"}));
}

// Spotlight tests for a class that is not the final day: class 3 is day one and class 9, clear for
// everyone, is the final. The window stands on class 3, where the second-ranked pair reports a
// result; finished() builds that state, and the tests schedule or start the lookup on it.
class Spotlight : public ChampionshipFinal
{
protected:
    const std::vector<DayResult> day = {
        {"Kiss Anna", "Aranyló", 0}, {"Nagy Béla", "Barna", 4}, {"Tóth Csilla", "Csillag", 8}};

    // Class 3 counts for a championship; its second-ranked pair has just finished.
    MainWindow& finished(std::string_view mode)
    {
        // The window must be open before the rest, because the rider, the display and the LED
        // context all belong to its session.
        MainWindow& w = opened("3", mode);
        settings->set_value("led_wall/championship/555/3/transition_seconds", 1);
        // Start number 1 and rank 2 are deliberately unequal, so the key built from them shows
        // which value stands where.
        auto rider = models::make_rider(1, "L-2", "Nagy Béla", "H-2", "Barna", "Klub", "");
        rider->category = "Junior";
        rider->status = "FINISHED";
        rider->time = 61.0;
        rider->style_score = 8.0;
        rider->style_total_score = 75.0;
        rider->rank = 2;
        w.competition.load_startlist({rider});
        w.session().round().set_display_rider(rider);
        // The context is stored before anything is scheduled. It is read from the web here, so the
        // championship must already be there, which SetUp sees to.
        w.displays_state.led_championship_context = session->current_championship_led_context();
        // An EXPECT is used because ASSERT cannot leave a function that returns a value.
        EXPECT_TRUE(w.displays_state.led_championship_context.value("available", false))
            << w.displays_state.led_championship_context.dump();
        return w;
    }

    void SetUp() override
    {
        // The base comes first, since it creates the web that the next lines fill.
        ChampionshipFinal::SetUp();
        results("3", day);
        clear_final("9", day);
        championship("ob-spot", config("3", "9", entrants(day)));
    }
};

TEST_F(Spotlight, AResultReportedThriceIsLookedUpOnceAndStoredForItsClass)
{
    MainWindow& w = finished(models::MODE_STYLE_COMPETITION);

    // The three reports are made without returning to the event loop, so the repeats must be
    // recognised when scheduling and not after an answer has arrived.
    for (int report = 0; report < 3; ++report)
        controls->schedule_finished_championship_spotlight();

    ASSERT_EQ(controls->scheduled_keys().size(), 1u);
    // Event, class, start number, rider, horse, rank and result summary, joined by bars. As rank
    // and summary are part of the key, a corrected result gives a different key, while a plain
    // repeat gives the same one.
    EXPECT_EQ(*controls->scheduled_keys().begin(), "555|3|1|Nagy Béla|Barna|2|Összpont 75.0");
    // The wait keeps the event loop running, which the delayed start and the background answer
    // need. It ends as soon as the spotlight is stored; 30 seconds is only the upper limit.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return w.displays_state.led_championship_spotlight.has_value(); }, 30000));
    EXPECT_EQ(controls->lookups_started(), 1);
    const json& spotlight = *w.displays_state.led_championship_spotlight;
    EXPECT_EQ(spotlight["championship_id"], "ob-spot");
    EXPECT_EQ(spotlight["category"], "Junior");
    // The second entrant in the configuration is the pair that just finished. The configuration
    // has no licence numbers, so L-2 cannot be what matched it.
    EXPECT_EQ(spotlight["target_key"], "e2");
    EXPECT_EQ(spotlight["rows"].size(), 3u);
    // Event and class are stored with the answer, so it can be told which class it belongs to once
    // the window moves on.
    EXPECT_EQ(spotlight["event_id"], "555");
    EXPECT_EQ(spotlight["competition_id"], "3");
    EXPECT_EQ(spotlight["display_duration_seconds"], 30);
    EXPECT_EQ(live_state_payload(w)["championship_spotlight"]["target_key"], "e2");
    EXPECT_TRUE(w.venue_link_state.last_live_publish_signature.isEmpty());
}

TEST_F(Spotlight, AClassChangeWhileTheLookupRunsDropsTheAnswer)
{
    MainWindow& w = finished(models::MODE_STYLE_COMPETITION);
    // Built by hand and passed straight to the lookup, so the scheduling step and its delay play
    // no part in this test.
    const displays::ChampionshipSpotlightRequest request{
        "555", "3", "key", {"L-2", "Nagy Béla", "H-2", "Barna", "Junior"}};

    controls->fetch_finished_championship_spotlight(request);
    {
        // Signals are blocked, so nothing tells the controls about the change. They have to
        // compare the class in the request with the one selected when the answer comes. No events
        // are processed between the start and the change, so the answer cannot be handled too
        // early.
        const QSignalBlocker quiet(w.event_competition_combo);
        w.event_competition_combo->addItem(QStringLiteral("Másik"), QStringLiteral("4"));
        w.event_competition_combo->setCurrentIndex(w.event_competition_combo->count() - 1);
    }

    EXPECT_EQ(controls->lookups_started(), 1);
    // The test waits for the task to end, not for a spotlight, since none should appear.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.background_tasks->is_running("led_championship_spotlight"); },
                                30000));
    EXPECT_FALSE(w.displays_state.led_championship_spotlight.has_value());
    // A lookup asked for after the change is not even started.
    controls->fetch_finished_championship_spotlight(request);
    // The request still names class 3 while class 4 is selected, so the count stays at 1.
    EXPECT_EQ(controls->lookups_started(), 1);
}

TEST_F(Spotlight, AModeWithoutAResultSummarySchedulesNothing)
{
    // The rider is the same as in the style test, scores and rank included. Only the mode differs,
    // so the mode must be what stops the scheduling.
    finished(models::MODE_FAULTS_TIME);
    controls->schedule_finished_championship_spotlight();
    EXPECT_TRUE(controls->scheduled_keys().empty());
}

// The final day of class 2 is over; the standings tie on the places the pairs of `day` give.
class TieSync : public ChampionshipFinal
{
protected:
    MainWindow& final_over(const std::vector<DayResult>& day)
    {
        // Class 2 is clear for everyone, so pairs with equal faults in the given day remain tied
        // overall. The dialog runner has to be set before opened(), which passes it on to the
        // window.
        results("1", day);
        clear_final("2", day);
        championship("ob", config("1", "2", entrants(day)));
        // The setup dialog is accepted with obstacles 1 to 3; what it was preset to is kept.
        dialog_runner = [this](QDialog& dialog) {
            // Other dialogs are rejected, so an unexpected one cannot pass for the accepted setup.
            auto* setup = dynamic_cast<protocol::ChampionshipTieBreakSetupDialog*>(&dialog);
            if (!setup)
                return int(QDialog::Rejected);
            // The preset is noted before the text is overwritten below.
            preset_jumps.push_back(setup->jumps_input()->text().toStdString());
            // Runs after the operator has agreed to the jump-off and before the setup is accepted,
            // which is the gap in which another machine can change the session.
            if (during_setup)
                during_setup();
            setup->jumps_input()->setText(QStringLiteral("1-2-3"));
            return int(QDialog::Accepted);
        };
        MainWindow& w = opened("2", models::MODE_FAULTS_TIME);
        w.competition.load_startlist(riders_of(day, std::vector<std::string>(day.size(), "FINISHED")));
        open_protocol_window(w);
        return w;
    }

    // Asks the web again at each call, so the tests see what it stored and not what the window
    // believes it sent.
    json sessions() { return web->admin_json("GET", "/api/admin/championships/ob/tie-breaks"); }

    // Needs an open window with a context; open_protocol_window() provides it. Read it again after
    // each sync instead of keeping the reference, as the context may have been replaced.
    json& context() { return *window->displays_state.active_championship_protocol_context; }

    // One entry per setup dialog, so its length also tells how often the dialog opened.
    std::vector<std::string> preset_jumps;
    // Optional; left empty, the setup is simply accepted.
    std::function<void()> during_setup;
};

TEST_F(TieSync, TiedLeadersGiveOneSessionThatFollowsTheJumpOff)
{
    // The first two pairs tie on place 1 with 0 faults. The third has 4 and is not tied, so the
    // question names one place and the session gets two entries.
    MainWindow& w =
        final_over({{"Kiss Anna", "Aranyló", 0}, {"Nagy Béla", "Barna", 0}, {"Tóth Csilla", "Csillag", 4}});
    prompter.answer_question(true);

    session->sync_active_championship_tie_break();

    const auto asked = prompter.calls_of(PromptKind::Question);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, QStringLiteral("Bajnoki pontegyenlőség"));
    EXPECT_EQ(asked[0].text,
              QStringLiteral("A bajnokság 1–3. helyezését pontegyenlőség miatt összevetés dönti el.\n\n"
                             "Junior: 1. hely\n\nAkarod bővíteni a jegyzőkönyvet összevetéssel?"));
    // One empty string: the dialog opened once, with nothing preset.
    EXPECT_EQ(preset_jumps, std::vector<std::string>{""});
    EXPECT_TRUE(context()["tie_break_enabled"].get<bool>());
    EXPECT_TRUE(context()["tie_sync_ready"].get<bool>());
    EXPECT_EQ(context()["tie_break_kind"], "jump_off_podium");
    EXPECT_TRUE(widget->championship_jump_off());
    // The text 1-2-3 entered in the dialog is split at the hyphens into separate labels.
    EXPECT_EQ(w.session().round().state().protocol_setup_cache["jump_off_labels"], json({"1", "2", "3"}));
    json list = sessions();
    ASSERT_EQ(list.size(), 1u) << list.dump();
    // Creating a session gives version 1 and an update adds one, so a first sync that creates the
    // session and then sends the setup ends on 2.
    EXPECT_EQ(list[0]["version"], 2);
    EXPECT_EQ(list[0]["status"], "ready");
    ASSERT_EQ(list[0]["entries"].size(), 2u);
    EXPECT_EQ(list[0]["entries"][0]["license_no"], "L-1");
    EXPECT_EQ(list[0]["course"]["obstacles"], json({"1", "2", "3"}));
    // The offscreen screen is small: the picture shows the protocol at a desk screen's size.
    widget->showNormal();
    widget->resize(1600, 900);
    // Lets the new size take effect in the layout before the picture is taken.
    QApplication::processEvents();
    look::save_screenshot(*widget, QStringLiteral("protocol-championship-jump-off"));

    // The first jump-off ride goes out on the session's version; nothing is asked again.
    models::Rider& first = *w.competition.startlist[0];
    // Only the jump-off fields change; the status of the round itself stays FINISHED. A single
    // finished ride is enough to turn the session from ready to live.
    first.jump_off_status = "FINISHED";
    first.jump_off_total_faults = 4.0;
    first.jump_off_time = 41.5;
    w.competition.startlist[1]->jump_off_status = "RUNNING";
    session->sync_active_championship_tie_break();

    // The total is still one, so the second sync asked nothing.
    EXPECT_EQ(prompter.calls_of(PromptKind::Question).size(), 1u);
    list = sessions();
    ASSERT_EQ(list.size(), 1u);
    // One more update on the same session, from 2 to 3. A second session would have shown in the
    // size above.
    EXPECT_EQ(list[0]["version"], 3);
    EXPECT_EQ(list[0]["status"], "live");
    for (const json& entry : list[0]["entries"]) {
        if (entry["rider_name"] == "Kiss Anna") {
            EXPECT_EQ(entry["status"], "finished");
            EXPECT_EQ(entry["faults"], 4.0);
            EXPECT_EQ(entry["time_seconds"], 41.5);
        } else {
            EXPECT_EQ(entry["status"], "not_started") << "a rider on course is not sent as started";
            // Null and not 0, because 0 would read as a clear ride.
            EXPECT_TRUE(entry["faults"].is_null());
        }
    }
    EXPECT_FALSE(journalled("Az összevetés szinkronizálása később újrapróbálható"));
}

TEST_F(TieSync, AnUpdateAnotherMachineMadeFirstIsSentAgainOnTheNewVersion)
{
    final_over({{"Kiss Anna", "Aranyló", 0}, {"Nagy Béla", "Barna", 0}, {"Tóth Csilla", "Csillag", 4}});
    // The session already exists for the tied pair e1 and e2, on version 1 and with an empty
    // course. The sync must take it over and not create another.
    web->admin_json(
        "POST", "/api/admin/championships/ob/tie-breaks",
        {{"category", "Junior"}, {"entrant_keys", json::array({"e1", "e2"})}, {"course", json::object()}});
    // While the operator sets the jump-off up, the other machine updates the session.
    during_setup = [this] {
        // The version is read at this moment and sent back, so this update is accepted and moves
        // the session from 1 to 2.
        const json current = sessions()[0];
        // The id is a JSON number, so dump() gives its digits for the path.
        web->admin_json("PUT", "/api/admin/championships/ob/tie-breaks/" + current["id"].dump(),
                        {{"version", current["version"]},
                         {"title", current["title"]},
                         {"status", "ready"},
                         {"course", json::object()},
                         {"entries", current["entries"]}});
    };
    prompter.answer_question(true);

    session->sync_active_championship_tie_break();

    const json list = sessions();
    ASSERT_EQ(list.size(), 1u);
    // The other machine made version 2 during the setup, so an update based on version 1 is out of
    // date. Version 3 shows that the sync then sent its own on top of the newer one.
    EXPECT_EQ(list[0]["version"], 3);
    // The other machine sent the entries back as it had read them, so a licence number from the
    // start list proves that the window's own entries were stored.
    EXPECT_EQ(list[0]["entries"][0]["license_no"], "L-1");
    // The conflict is settled within the same call, not put off until a later sync.
    EXPECT_FALSE(journalled("Az összevetés szinkronizálása később újrapróbálható"));
    EXPECT_TRUE(context()["tie_sync_ready"].get<bool>());
}

TEST_F(TieSync, ADeclineCreatesNothingAndIsNeverAskedAgain)
{
    final_over({{"Kiss Anna", "Aranyló", 0}, {"Nagy Béla", "Barna", 0}, {"Tóth Csilla", "Csillag", 4}});
    prompter.answer_question(false);

    session->sync_active_championship_tie_break();
    // The second call meets the same tie, so only the remembered refusal can keep it from asking
    // again.
    session->sync_active_championship_tie_break();

    EXPECT_EQ(prompter.calls_of(PromptKind::Question).size(), 1u);
    EXPECT_TRUE(sessions().empty());
    EXPECT_TRUE(context()["tie_declined"].get<bool>());
    // A refusal also ends the check, so the standings need not be read again for this tie.
    EXPECT_TRUE(context()["tie_check_complete"].get<bool>());
    EXPECT_FALSE(widget->championship_jump_off());
}

TEST_F(TieSync, TiedTeamsRideThroughOneMemberAndKeepTheRepresentativesChosenAtAcceptance)
{
    // Three teams of three; a team's day counts its best three. Alfa and Béta share place 1 with 8 faults.
    const std::vector<DayResult> day = {
        {"Kiss Anna", "Aranyló", 0},    {"Nagy Béla", "Barna", 4},     {"Tóth Csilla", "Csillag", 4},
        {"Szabó Dénes", "Dió", 0},      {"Varga Emese", "Ékes", 0},    {"Molnár Ferenc", "Fecske", 8},
        {"Horváth Gábor", "Gyöngy", 4}, {"Balogh Hanna", "Hajnal", 4}, {"Fekete István", "Íves", 4}};
    // Alfa has 0 + 4 + 4 = 8 faults, Béta 0 + 0 + 8 = 8 and Gamma 4 + 4 + 4 = 12. The first two
    // tie on place 1 and Gamma stays out of the jump-off.
    results("1", day);
    clear_final("2", day);
    json cfg = config("1", "2", entrants(day));
    cfg["categories"][0]["team_competition"] = true;
    // The last argument is the number of the team's first entrant; the members are that one and
    // the next two, so 4 gives e4, e5 and e6.
    const auto team = [](const char* id, const char* name, const char* leader, int first) {
        json members = json::array();
        for (int i = first; i < first + 3; ++i)
            members.push_back({{"entrant_id", "e" + std::to_string(i)}});
        return json{{"id", id},
                    {"category", "Junior"},
                    {"name", name},
                    {"leader_name", leader},
                    {"members", members}};
    };
    // Béta is left without a leader's name, to see that its prompt still has the leader line.
    cfg["teams"] = json::array({team("t1", "Alfa", "Kiss Anna", 1), team("t2", "Béta", "", 4),
                                team("t3", "Gamma", "Fekete István", 7)});
    championship("ob", cfg);
    // Unlike the runner in final_over(), this one accepts the preset unchanged, so the preset
    // itself becomes the course.
    dialog_runner = [this](QDialog& dialog) {
        auto* setup = dynamic_cast<protocol::ChampionshipTieBreakSetupDialog*>(&dialog);
        if (!setup)
            return int(QDialog::Rejected);
        preset_jumps.push_back(setup->jumps_input()->text().toStdString());
        return int(QDialog::Accepted);
    };
    MainWindow& w = opened("2", models::MODE_FAULTS_TIME);
    // One member of each team rides in this class: Nagy Béla for Alfa, Varga Emese for Béta.
    w.competition.load_startlist(riders_of({day[1], day[4], day[6]}, {"FINISHED", "FINISHED", "FINISHED"}));
    open_protocol_window(w);
    prompter.answer_question(true);
    // Two picks are prepared in team order, one for each tied team. Both are the middle member, so
    // simply taking the first option would be noticed.
    prompter.answer_item(QStringLiteral("Nagy Béla / Barna"));
    prompter.answer_item(QStringLiteral("Varga Emese / Ékes"));

    session->sync_active_championship_tie_break();

    const auto asked = prompter.calls_of(PromptKind::Question);
    ASSERT_EQ(asked.size(), 1u) << context()["standings"].dump();
    EXPECT_TRUE(asked[0].text.contains(QStringLiteral("\nJunior: 1. hely\n")));
    const auto picks = prompter.calls_of(PromptKind::ItemInput);
    // Gamma is not tied, so nobody is asked about it.
    ASSERT_EQ(picks.size(), 2u);
    EXPECT_EQ(picks[0].title, QStringLiteral("Összevető lovas kijelölése"));
    EXPECT_EQ(
        picks[0].text,
        QStringLiteral("Alfa\nCsapatvezető: Kiss Anna\n\nA csapatvezető által kijelölt összevető lovas:"));
    // All three members are offered, also the two who do not ride in this class.
    EXPECT_EQ(picks[0].options,
              (QStringList{QStringLiteral("Kiss Anna / Aranyló"), QStringLiteral("Nagy Béla / Barna"),
                           QStringLiteral("Tóth Csilla / Csillag")}));
    EXPECT_TRUE(picks[1].text.startsWith(QStringLiteral("Béta\nCsapatvezető: ")))
        << picks[1].text.toStdString();
    EXPECT_EQ(picks[1].options[1], QStringLiteral("Varga Emese / Ékes"));
    EXPECT_TRUE(prompter.failures().empty());
    EXPECT_EQ(preset_jumps, std::vector<std::string>{"1-2-3-4-5-6"});
    EXPECT_EQ(w.session().round().state().protocol_setup_cache["jump_off_labels"],
              json({"1", "2", "3", "4", "5", "6"}));

    // Keyed by team id, with the names under both rider and rider_name. The comparison is exact,
    // so a lost or additional key fails the test.
    const json representatives = {{"t1",
                                   {{"entrant_id", "e2"},
                                    {"rider", "Nagy Béla"},
                                    {"horse", "Barna"},
                                    {"rider_name", "Nagy Béla"},
                                    {"horse_name", "Barna"}}},
                                  {"t2",
                                   {{"entrant_id", "e5"},
                                    {"rider", "Varga Emese"},
                                    {"horse", "Ékes"},
                                    {"rider_name", "Varga Emese"},
                                    {"horse_name", "Ékes"}}}};
    json list = sessions();
    ASSERT_EQ(list.size(), 1u) << list.dump();
    EXPECT_EQ(list[0]["version"], 2);
    EXPECT_EQ(list[0]["course"]["team_representatives"], representatives);
    ASSERT_EQ(list[0]["entries"].size(), 2u);
    // In a team jump-off entrant_key holds the team's id, not that of the rider. The map makes the
    // checks independent of the order of the entries.
    std::map<std::string, json> by_team;
    for (const json& entry : list[0]["entries"])
        by_team[entry["entrant_key"].get<std::string>()] = entry;
    EXPECT_EQ(by_team["t1"]["rider_name"], "Nagy Béla");
    // Licence numbers follow the loaded start list, where the two representatives stand first and
    // second, although they are entrants e2 and e5.
    EXPECT_EQ(by_team["t1"]["license_no"], "L-1");
    EXPECT_EQ(by_team["t2"]["rider_name"], "Varga Emese");
    EXPECT_EQ(by_team["t2"]["license_no"], "L-2");

    // Alfa's representative rides the jump-off: the update carries the same representatives, none asked.
    models::Rider& first = *w.competition.startlist[0];
    first.jump_off_status = "FINISHED";
    first.jump_off_total_faults = 0.0;
    first.jump_off_time = 38.25;
    session->sync_active_championship_tie_break();

    // Both totals are unchanged: the representatives chosen at acceptance are used again, without
    // a new question.
    EXPECT_EQ(prompter.calls_of(PromptKind::ItemInput).size(), 2u);
    EXPECT_EQ(prompter.calls_of(PromptKind::Question).size(), 1u);
    list = sessions();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["version"], 3);
    EXPECT_EQ(list[0]["status"], "live");
    EXPECT_EQ(list[0]["course"]["team_representatives"], representatives);
    for (const json& entry : list[0]["entries"]) {
        if (entry["entrant_key"] == "t1") {
            EXPECT_EQ(entry["status"], "finished");
            EXPECT_EQ(entry["time_seconds"], 38.25);
        } else {
            EXPECT_EQ(entry["status"], "not_started");
        }
    }
    EXPECT_FALSE(journalled("Az összevetés szinkronizálása később újrapróbálható"));
}

// Keeps every final championship table it was asked to hold.
class HoldingWall final : public LedWallAutomation
{
public:
    bool hold_finished_championship_results(const json& standings) override
    {
        // Calls are kept in order, so the size of the list shows whether a table was held more
        // than once.
        held.push_back(standings);
        return true;
    }
    std::vector<json> held;
};

TEST_F(TieSync, TheFinalStandingsAreHeldOnTheWallOnceTheLastJumpOffRideIsIn)
{
    // The test keeps its own pointer to look into the wall later. The fixture's pointer must be
    // set before final_over(), which builds the window with it.
    const auto wall = std::make_shared<HoldingWall>();
    led_wall = wall;
    MainWindow& w =
        final_over({{"Kiss Anna", "Aranyló", 0}, {"Nagy Béla", "Barna", 0}, {"Tóth Csilla", "Csillag", 4}});
    prompter.answer_question(true);
    session->sync_active_championship_tie_break();
    // The jump-off has been agreed, but nobody has ridden, so place 1 is still open.
    EXPECT_TRUE(wall->held.empty());

    models::Rider& first = *w.competition.startlist[0];
    first.jump_off_status = "FINISHED";
    first.jump_off_total_faults = 4.0;
    first.jump_off_time = 41.5;
    session->sync_active_championship_tie_break();
    EXPECT_TRUE(wall->held.empty()) << "one jump-off rider is still to come";

    models::Rider& second = *w.competition.startlist[1];
    second.jump_off_status = "FINISHED";
    // Clear but slower, 43.0 against 41.5 seconds. The second pair must win on faults, so a
    // comparison by time alone would fail below.
    second.jump_off_total_faults = 0.0;
    second.jump_off_time = 43.0;
    session->sync_active_championship_tie_break();

    // One table after three syncs: it was held by the last one only.
    ASSERT_EQ(wall->held.size(), 1u);
    EXPECT_EQ(sessions()[0]["status"], "finished");
    // The wall and the protocol context must show the same standings.
    EXPECT_EQ(wall->held[0], context()["standings"]);
    // The table held is the one read after the last ride: the jump-off has decided place 1.
    const json& rows = wall->held[0]["categories"][0]["rows"];
    ASSERT_FALSE(rows.empty()) << wall->held[0].dump();
    EXPECT_EQ(rows[0]["rider"], "Nagy Béla") << rows.dump();
    EXPECT_EQ(rows[0]["rank"], 1);
    // The tie is resolved in full: the loser gets place 2 and no longer shares place 1.
    EXPECT_EQ(rows[1]["rank"], 2) << rows.dump();
}

TEST_F(TieSync, WithoutATieTheStandingsAreReadThreeTimesBeforeTheCheckEnds)
{
    // A tie on place 1 with a pair that did not ride in this class is no tie here.
    const std::vector<DayResult> day = {
        {"Kiss Anna", "Aranyló", 0}, {"Nagy Béla", "Barna", 0}, {"Tóth Csilla", "Csillag", 4}};
    results("1", day);
    clear_final("2", day);
    championship("ob", config("1", "2", entrants(day)));
    MainWindow& w = opened("2", models::MODE_FAULTS_TIME);
    // The second pair is missing from this list, so only one of the two tied pairs rides here and
    // there is nobody for a jump-off.
    w.competition.load_startlist(riders_of({day[0], day[2]}, {"FINISHED", "FINISHED"}));
    open_protocol_window(w);

    session->sync_active_championship_tie_break();
    // The first reading happens within the call. Finding no tie does not end the check yet, as
    // late results could still produce one.
    EXPECT_EQ(context()["tie_check_attempts"], 1);
    EXPECT_FALSE(context()["tie_check_complete"].get<bool>());
    // The test does not call sync again: the other two readings come by themselves while the wait
    // runs the event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return context()["tie_check_complete"].get<bool>(); }, 30000));

    EXPECT_EQ(context()["tie_check_attempts"], 3);
    // The check ends as ready even without a tie, with no question asked and no session created.
    EXPECT_TRUE(context()["tie_sync_ready"].get<bool>());
    EXPECT_TRUE(prompter.calls_of(PromptKind::Question).empty());
    EXPECT_TRUE(sessions().empty());
}

} // namespace
} // namespace vyx::gui::main_window
