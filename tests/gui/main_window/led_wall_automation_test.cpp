// The LED wall as the main window drives it, against the real venue server: the rule of a class, the
// timed rules and program ends on an injected wall clock, the protocol's start and end, and the held
// championship table. Every step is checked on the stored document.
#include "gui/displays/led_wall_automation.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QTest>

#include "../../support/gui/fake_protocol_owner.h"
#include "../../support/http/loopback_server.h"
#include "../../support/venue_server.h"
#include "common/clock.h"
#include "gui/main_window/main_window.h"
#include "gui/displays/scoreboard_driver.h"
#include "gui/protocol/protocol_table.h"
#include "gui/protocol/protocol_widget.h"
#include "gui/startup/network_config.h"
#include "main_window_fixture.h"
#include "http/response.h"
#include "net/client/kavro_sync_client.h"
#include "rules/rule_profiles.h"
#include "timer/live_timer.h"

namespace vyx::test
{
namespace
{

using gui::displays::WindowLedWallAutomation;
using gui::look::PromptKind;

// The open class as the rules see it: CLASS_ID is matched by competition_ids and CLASS_NAME by
// competition_names. The cases below write these values out as literals, so a change here has to
// be carried into them.
constexpr const char* EVENT = "77";
constexpr const char* CLASS_ID = "501";
constexpr const char* CLASS_NAME = "A1 100 cm";

// The wall clock the window reads; a step armed before a call runs at the call's first reading, which
// the automation takes after it has read the stored document and before it writes it back.
class WallClock final : public common::Clock
{
public:
    // The armed step is taken out of during_read before it is called. It therefore runs once, and
    // a clock reading made while it runs, or after it, finds nothing to run.
    common::UtcTime now_utc() const override
    {
        if (during_read)
            std::exchange(during_read, nullptr)();
        return at;
    }
    // Only the wall clock is held still. Monotonic time keeps moving, so waits measured with it
    // still come to an end.
    common::MonotonicTime monotonic() const override { return std::chrono::steady_clock::now(); }
    // The time is Budapest local time on one fixed day, written as HH:MM:SS. The conversion result
    // is dereferenced unchecked, so the text must be a valid time.
    void set(const char* time) { at = *common::budapest_to_utc("2026-05-01", time); }

    common::UtcTime at = *common::budapest_to_utc("2026-05-01", "14:00:00");
    // Mutable because now_utc() is const and still has to clear the step.
    mutable std::function<void()> during_read;
};

// Uses the same day and zone as WallClock, so a value from here can be compared directly with what
// the automation stores after set(). For example, ms_at("14:15:00") is 900000 more than
// ms_at("14:00:00").
long long ms_at(const char* time)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               common::budapest_to_utc("2026-05-01", time)->time_since_epoch())
        .count();
}

// The smallest program the cases need: an id for the rules to point at, a name that turns up in
// the journal, and a layout without layers.
nlohmann::json program(const char* id, const char* name)
{
    return {{"id", id},
            {"name", name},
            {"layout", {{"width", 512}, {"height", 256}, {"layers", nlohmann::json::array()}}}};
}

// The library that live_wall() puts on the wall. The cases use p9 for an id that is not in it, so
// adding a p9 here would change what they test.
const nlohmann::json PROGRAMS =
    nlohmann::json::array({program("p1", "Nyitó"), program("p2", "Szponzor"), program("p3", "Záró")});

// A protocol window in a championship jump-off whose jump-off riders are the given ones.
class JumpOffWindow final : public gui::protocol::ProtocolWidget
{
public:
    using ProtocolWidget::ProtocolWidget;
    // Replaces the widget's own choice of riders, so a test decides who is in the jump-off without
    // riding a base round. The list starts empty, which a test can use as a jump-off that is not
    // over.
    models::RiderList jump_off_navigation_riders() const override { return riders_in_jump_off; }
    models::RiderList riders_in_jump_off;
};

// Runs a window with the real wall automation against a venue server of its own. The window writes
// under one client id, and a second client plays the wall editor, so what store() writes and
// wall() returns passes through the server and not through the window's memory. The clock, the
// prompter and the timers are in the test's hands.
class LedWallAutomationTest : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        // The key has to be in the secret store before machine() builds the window, and the server
        // has to be up before that too, because machine() takes its URL from it.
        secrets.write(net::client::VENUE_KEY_SECRET, VENUE_KEY);
        venue = std::make_unique<VenueServer>(venue_folder.path());
        machine("tower");
    }
    void TearDown() override
    {
        // The round was given the protocol window as a bare pointer, so it has to let go of it
        // before the widget is destroyed. Ending the session as well keeps the base teardown from
        // closing a window with a protocol still open.
        if (window) {
            window->session().round().protocol = nullptr;
            window->session().round().session_active = false;
        }
        protocol_window.reset();
        MainWindowFixture::TearDown();
    }

    // This desktop with the event and class open, saved with the role.
    MainWindow& machine(const std::string& role)
    {
        // Tests call machine() again for a new case, so an earlier window may still point at an
        // earlier protocol.
        if (window)
            window->session().round().protocol = nullptr;
        // The protocol goes before the window because it was built with pointers to the window's
        // start list and rule engine. The settings are rewritten after both are gone and before
        // the next window is built from them.
        protocol_window.reset();
        window.reset();
        settings->set_value("network/server_url", QString::fromStdString(venue->url()));
        settings->set_value("network/client_id", QStringLiteral("torony"));
        settings->set_value("network/role", QString::fromStdString(role));
        settings->set_value("network/public_web_url", QStringLiteral("http://127.0.0.1:1"));
        // A new automation for each window, so no held table or other state passes from one case
        // to the next. The test keeps a share of it to call it directly.
        automation = std::make_shared<WindowLedWallAutomation>();
        MainWindowDeps d = deps();
        d.services.led_wall = automation;
        // A test that wants the real scoreboard driver must set the member before it calls
        // machine(); later changes do not reach the window.
        if (scoreboard)
            d.services.scoreboard = scoreboard;
        d.clock = &wall_clock;
        MainWindow& w = build(std::nullopt, std::move(d));
        // With its timer stopped, the schedule is evaluated only when a test calls for it. A tick
        // during an event loop wait could otherwise fire a rule or change a version that a test is
        // comparing.
        w.timers.led_wall_schedule_timer->stop();
        // The class is opened by writing the session's fields directly. The id 501 and the name
        // set here are what the opening and closing rules are compared with.
        w.session().current_event_id = QString::fromLatin1(EVENT);
        w.session().current_class_name = QString::fromLatin1(CLASS_NAME);
        w.session().pending_event_competition_id = QString::fromLatin1(CLASS_ID);
        w.competition.load_startlist(
            {models::make_rider(1, "L-1", "Kovács Ödön", "H-1", "Szellő", "Klub", ""),
             models::make_rider(2, "L-2", "Szűcs Erzsébet", "H-2", "Főnix", "Klub", "")});
        return w;
    }

    // Builds a new client for each use, with an id and role different from the window's, so the
    // server sees the editor as another machine.
    net::client::KavroSyncClient editor_client()
    {
        net::client::SyncConfig config;
        config.server_url = venue->url();
        config.client_id = "szerkeszto";
        config.role = "office";
        config.venue_key = VENUE_KEY;
        return net::client::KavroSyncClient(config);
    }
    // What the wall editor stores, written over whatever is there.
    void store(const json& payload) { editor_client().publish_led_wall_state(payload); }
    // Fetches the document from the server at each call. Take one copy when several fields must
    // belong to the same state.
    json wall() { return editor_client().led_wall_state()["payload"]; }
    // An unchanged version shows that nothing was written at all, which equal fields alone would
    // not.
    json wall_version() { return editor_client().led_wall_state()["version"]; }

    // The given fields are merged last, so they are added to the id and trigger and would replace
    // them if they had the same names. A field left out stays absent, which some cases depend on.
    static json rule(const char* id, const char* trigger, json fields)
    {
        json made = {{"id", id}, {"trigger", trigger}};
        made.update(fields);
        return made;
    }
    // The extra fields win over the defaults, so a case can start from a wall in custom mode with
    // a program showing by passing its own mode.
    static json live_wall(json rules, json extra = json::object())
    {
        json payload = {{"mode", "live"}, {"programs", PROGRAMS}, {"automation_rules", std::move(rules)}};
        payload.update(extra);
        return payload;
    }

    // The warnings from the given one on.
    std::vector<std::string> warnings(std::size_t from = 0) const
    {
        // The prompter keeps its calls across several machines in one test. A caller notes the
        // count first and passes it as the start, to see only the warnings of its own case.
        std::vector<std::string> texts;
        const auto calls = prompter.calls_of(PromptKind::Warning);
        for (std::size_t i = from; i < calls.size(); ++i)
            texts.push_back(calls[i].title.toStdString() + " / " + calls[i].text.toStdString());
        return texts;
    }

    WallClock wall_clock;
    TempDir venue_folder;
    // Held by pointer so that a test can stop the server in the middle by resetting it.
    std::unique_ptr<VenueServer> venue;
    std::shared_ptr<WindowLedWallAutomation> automation;
    // The window's scoreboard driver; null: the recording fake's.
    std::shared_ptr<gui::displays::WindowScoreboardDriver> scoreboard;
    // Protocol windows get its address as their photocell controller. It is declared before
    // protocol_window, so it also outlives it.
    FakeProtocolOwner owner;
    std::unique_ptr<JumpOffWindow> protocol_window;
};

TEST_F(LedWallAutomationTest, TheOpeningRuleOfTheClassShowsItsProgram)
{
    struct Case
    {
        const char* name;
        json rules;
        json extra; // further payload fields
        // The expected return value. It says whether a rule or an older program field applied, not
        // whether the wall changed: the rule naming p9 returns true and leaves the wall live.
        bool configured;
        const char* program; // empty: the wall stays live
        // Also empty when the program came from protocol_start_program_id, because then no rule is
        // behind it.
        const char* rule_id;
    };
    // The cases fix the order of choice. A rule naming the class comes before a wildcard, so
    // priority 10 beats 90 in the first case; priority ranks rules of the same kind; and list
    // order settles a tie, where the text "5" equals the number 5. The older
    // protocol_start_program_id is used when no rule matches. An absent ids field means any class,
    // while an empty ids list without names matches none.
    const Case cases[] = {
        {"naming the class beats a wildcard of higher priority",
         {rule("r-all", "protocol_open",
               {{"competition_ids", {"*"}}, {"priority", 90}, {"program_id", "p2"}}),
          rule("r-class", "protocol_open",
               {{"competition_ids", {"501"}}, {"priority", 10}, {"program_id", "p1"}})},
         json::object(),
         true,
         "p1",
         "r-class"},
        {"equal priorities: the earlier in the list",
         {rule("r-a", "protocol_open",
               {{"competition_ids", {"501"}}, {"priority", "5"}, {"program_id", "p1"}}),
          rule("r-b", "protocol_open",
               {{"competition_ids", {"501"}}, {"priority", 5}, {"program_id", "p2"}})},
         json::object(),
         true,
         "p1",
         "r-a"},
        {"a class name matches after trimming and case folding",
         {rule("r-all", "protocol_open",
               {{"competition_ids", {"*"}}, {"priority", 50}, {"program_id", "p2"}}),
          rule("r-name", "protocol_open",
               {{"competition_ids", json::array()},
                {"competition_names", {"  a1 100 CM "}},
                {"program_id", "p1"}})},
         json::object(),
         true,
         "p1",
         "r-name"},
        {"an ids list without names matches by id only; the older program stands in",
         {rule("r-list", "protocol_open", {{"competition_ids", {"502"}}, {"program_id", "p1"}})},
         {{"protocol_start_program_id", "p2"}},
         true,
         "p2",
         ""},
        {"the older single fields: another id, the class name",
         {rule("r-old", "protocol_open",
               {{"competition_id", "502"}, {"competition_name", " a1 100 CM"}, {"program_id", "p3"}})},
         json::object(),
         true,
         "p3",
         "r-old"},
        {"no ids field at all is a wildcard",
         {rule("r-any", "protocol_open", {{"program_id", "p3"}})},
         json::object(),
         true,
         "p3",
         "r-any"},
        {"an empty ids list without names never matches",
         {rule("r-none", "protocol_open", {{"competition_ids", json::array()}, {"program_id", "p1"}})},
         {{"protocol_start_program_id", "p2"}},
         true,
         "p2",
         ""},
        {"disabled rules and other triggers are skipped",
         {rule("r-off", "protocol_open",
               {{"enabled", false}, {"competition_ids", {"501"}}, {"program_id", "p1"}}),
          rule("r-close", "protocol_close", {{"competition_ids", {"501"}}, {"program_id", "p2"}})},
         json::object(),
         false,
         "",
         ""},
        {"a program the library lacks changes nothing",
         {rule("r-gone", "protocol_open", {{"competition_ids", {"501"}}, {"program_id", "p9"}})},
         json::object(),
         true,
         "",
         ""},
        {"an unreadable priority fails the call",
         {rule("r-bad", "protocol_open",
               {{"competition_ids", {"501"}}, {"priority", "1,5"}, {"program_id", "p1"}})},
         json::object(),
         false,
         "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the whole document, so a program shown by the case before does not stand in the
        // way of this one.
        store(live_wall(c.rules, c.extra));
        EXPECT_EQ(automation->activate_led_wall_program_for_protocol_start(), c.configured);
        const json stored = wall();
        const std::string program = c.program;
        EXPECT_EQ(stored["mode"], program.empty() ? "live" : "custom");
        EXPECT_EQ(stored.value("active_program_id", ""), program);
        // A wall that was never switched lacks this field, hence the default. Reading it with []
        // on a const document would require the key to be there.
        EXPECT_EQ(stored.value("automation_active_rule_id", ""), c.rule_id);
        // The window is shared by all the cases and the flag is not reset between them. Where a
        // false case follows a true one, the call itself must have cleared the flag.
        EXPECT_EQ(window->displays_state.led_wall_competition_start_pending, !program.empty());
        if (!program.empty()) {
            // Read with [] on purpose: the key must have been stored, with null as its value.
            EXPECT_EQ(stored["automation_end_epoch_ms"], nullptr) << "no duration, no end";
            EXPECT_EQ(stored["automation_rules"], c.rules) << "the rules are written back unchanged";
        }
    }
    // The journal gathers the entries of all the cases, so it is checked once after the loop: a
    // program shown, a program the library lacks, and a call that failed.
    EXPECT_TRUE(journalled("Jegyzőkönyv megnyitásakor automatikusan megjelent: Nyitó"));
    EXPECT_TRUE(journalled("A jegyzőkönyv-indítási szabály nem írta felül a futó programot: p9"));
    EXPECT_TRUE(journalled("Jegyzőkönyv induláskori program"));
}

TEST_F(LedWallAutomationTest, ARuleThatMayNotOverrideLeavesAnotherProgramShowing)
{
    // The rule may not replace a running program, and lasts ten minutes. The clock stays at its
    // initial 14:00:00 here, so an applied program ends at 14:10:00.
    const json rules = {rule("r-open", "protocol_open",
                             {{"competition_ids", {"501"}},
                              {"program_id", "p1"},
                              {"override_active", false},
                              {"duration_minutes", 10}})};
    struct Case
    {
        const char* name;
        json showing; // the wall's fields before
        const char* program_after;
        // Also tells whether the rule was applied: null stands only in the case where the rule
        // held back.
        json end_after;
    };
    const Case cases[] = {
        {"another program shows and stays",
         {{"mode", "custom"}, {"active_program_id", "p2"}, {"automation_end_epoch_ms", nullptr}},
         "p2",
         nullptr},
        {"the same program is applied anew",
         {{"mode", "custom"}, {"active_program_id", "p1"}, {"automation_end_epoch_ms", ms_at("13:55:00")}},
         "p1",
         ms_at("14:10:00")},
        {"a live wall takes it", {{"mode", "live"}, {"active_program_id", ""}}, "p1", ms_at("14:10:00")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store(live_wall(rules, c.showing));
        // True in the first case as well, because a matching rule was found even though it gave
        // way.
        EXPECT_TRUE(automation->activate_led_wall_program_for_protocol_start());
        const json stored = wall();
        EXPECT_EQ(stored["active_program_id"], c.program_after);
        // The default makes an absent end and a stored null compare alike.
        EXPECT_EQ(stored.value("automation_end_epoch_ms", json()), c.end_after);
        // The start question is left pending only if the rule's own program went up. A wall still
        // showing somebody else's program must not cause it.
        EXPECT_EQ(window->displays_state.led_wall_competition_start_pending, c.end_after != nullptr);
    }
    EXPECT_TRUE(journalled("A jegyzőkönyv-indítási szabály nem írta felül a futó programot: Nyitó"));
}

TEST_F(LedWallAutomationTest, AFifteenMinuteProgramEndsAtTheFirstEvaluationAfterItsEnd)
{
    // The duration is text here and still counts as a number: 15 minutes from 14:00:00 give
    // 14:15:00.
    store(
        live_wall({rule("r-open", "protocol_open",
                        {{"competition_ids", {"501"}}, {"program_id", "p1"}, {"duration_minutes", "15"}})}));
    wall_clock.set("14:00:00");
    ASSERT_TRUE(automation->activate_led_wall_program_for_protocol_start());
    EXPECT_EQ(wall()["return_at_epoch_ms"], ms_at("14:15:00"));

    struct Step
    {
        const char* at;
        const char* mode;
    };
    // One second before the end the program still shows. No evaluation falls on 14:15:00 itself,
    // so the one at 14:15:03 has to act on an end already past, and the one at 14:15:08 must leave
    // the live wall alone.
    const Step steps[] = {
        {"14:05:00", "custom"}, {"14:14:59", "custom"}, {"14:15:03", "live"}, {"14:15:08", "live"}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at);
        wall_clock.set(step.at);
        automation->evaluate_led_wall_time_schedule();
        const json stored = wall();
        EXPECT_EQ(stored["mode"], step.mode);
        if (std::string(step.mode) == "live") {
            EXPECT_EQ(stored["active_program_id"], "");
            EXPECT_EQ(stored["automation_active_rule_id"], "");
            EXPECT_EQ(stored["automation_end_epoch_ms"], nullptr);
            EXPECT_EQ(stored["return_at_epoch_ms"], nullptr);
            // Going back to live clears what is showing and its end, but the editor's library must
            // survive.
            EXPECT_EQ(stored["programs"], PROGRAMS);
        }
    }
}

TEST_F(LedWallAutomationTest, TheLaterOfTwoDueRulesFiresFirstAndTheEarlierOneNext)
{
    struct Case
    {
        const char* name;
        // Goes into the earlier rule's override_active. The later rule fires first in both cases,
        // so this decides only what happens at the second evaluation.
        bool early_may_override;
        const char* second_program; // after the evaluation 5 s later
    };
    const Case cases[] = {
        {"the earlier rule replaces it", true, "p1"},
        {"an earlier rule that may not override stays due", false, "p2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // At 14:06:00 both rules are overdue, by six minutes and by one. The most recent due time
        // wins, and one evaluation fires a single rule.
        store(live_wall(
            {rule("r-1400", "datetime",
                  {{"program_id", "p1"},
                   {"at_epoch_ms", ms_at("14:00:00")},
                   {"override_active", c.early_may_override}}),
             rule("r-1405", "datetime", {{"program_id", "p2"}, {"at_epoch_ms", ms_at("14:05:00")}})}));
        wall_clock.set("14:06:00");
        automation->evaluate_led_wall_time_schedule();
        json stored = wall();
        EXPECT_EQ(stored["active_program_id"], "p2");
        EXPECT_EQ(stored["automation_active_rule_id"], "r-1405");
        // The stamp is the time of the evaluation, 14:06:00, not the due time of 14:05:00. It
        // marks the rule as done, so it does not fire again five seconds later.
        EXPECT_EQ(stored["automation_rules"][1]["last_triggered_epoch_ms"], ms_at("14:06:00"));
        // The rule that lost gets no stamp. Marking it here would drop it, and it could not fire
        // next.
        EXPECT_FALSE(stored["automation_rules"][0].contains("last_triggered_epoch_ms"));

        // The second round, at 14:06:05, is where the earlier rule may fire. The third, at
        // 14:06:10, must change nothing: the stamp still reads 14:06:05, or is still missing if
        // the rule may not override.
        for (const char* at : {"14:06:05", "14:06:10"}) {
            SCOPED_TRACE(at);
            wall_clock.set(at);
            automation->evaluate_led_wall_time_schedule();
            stored = wall();
            EXPECT_EQ(stored["active_program_id"], c.second_program);
            EXPECT_EQ(stored["automation_rules"][1]["last_triggered_epoch_ms"], ms_at("14:06:00"));
            EXPECT_EQ(stored["automation_rules"][0].value("last_triggered_epoch_ms", json()),
                      c.early_may_override ? json(ms_at("14:06:05")) : json());
        }
    }
    EXPECT_TRUE(journalled("Időzített program elindult: Szponzor"));
    EXPECT_TRUE(journalled("Időzített program elindult: Nyitó"));
}

TEST_F(LedWallAutomationTest, AnEditorWriteBetweenReadAndWriteIsReadAgainNotOverwritten)
{
    struct Case
    {
        const char* name;
        json before;
        json editor; // fields the editor writes meanwhile
        const char* program_after;
        bool rule_fired;
    };
    // Due at 14:00:00 and evaluated at 14:00:30, so it fires at once.
    const json due = rule("r-due", "datetime", {{"program_id", "p1"}, {"at_epoch_ms", ms_at("14:00:00")}});
    const Case cases[] = {
        {"a program added while a rule fires",
         live_wall({due}),
         {{"programs", {program("p1", "Nyitó"), program("p9", "Új")}}},
         "p1",
         true},
        {"another program switched on before a program's end",
         live_wall(json::array(), {{"mode", "custom"},
                                   {"active_program_id", "p2"},
                                   {"automation_end_epoch_ms", ms_at("14:00:00")}}),
         {{"mode", "custom"}, {"active_program_id", "p3"}, {"automation_end_epoch_ms", nullptr}},
         "p3",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.before);
        wall_clock.set("14:00:30");
        // Runs between the automation's read and its write, so the automation then tries to write
        // over a version that is no longer current. The step reads and stores as the editor does,
        // and so makes a proper newer version.
        wall_clock.during_read = [&] {
            json edited = wall();
            edited.update(c.editor);
            store(edited);
        };
        automation->evaluate_led_wall_time_schedule();
        const json stored = wall();
        // The editor's fields must all have survived. The mode and the showing program are left
        // out because the automation may rightly set them; the latter is checked on its own below.
        for (const auto& [key, value] : c.editor.items()) {
            if (key != "mode" && key != "active_program_id") {
                EXPECT_EQ(stored[key], value) << key;
            }
        }
        // After reading again, the due rule still applies and shows p1 beside the editor's new
        // library. In the other case the end was removed together with the switch to p3, so there
        // is nothing left to end.
        EXPECT_EQ(stored["active_program_id"], c.program_after);
        if (c.rule_fired) {
            EXPECT_EQ(stored["automation_rules"][0]["last_triggered_epoch_ms"], ms_at("14:00:30"));
        }
    }
    // The collision is settled by reading again, so it is not journalled as a failed schedule.
    EXPECT_FALSE(journalled("Időzített műsorrend"));
}

TEST_F(LedWallAutomationTest, TheTimedEvaluationSkipsAKnownOutageAndADisplayMachine)
{
    struct Case
    {
        const char* role;
        // Whether the link has been tested yet. Without a test, a false ok means unknown, not
        // down.
        bool checked;
        bool ok;
        bool fires;
    };
    // An untested link is tried, so the first row fires although ok is false. A tested and failed
    // link is skipped, and a display machine is skipped even when its link is good.
    const Case cases[] = {
        {"tower", false, false, true},
        {"tower", true, false, false},
        {"office", true, true, true},
        {"display", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.role) + (c.checked ? " checked" : "") + (c.ok ? " ok" : ""));
        // The role comes from the settings, so each case needs a window built anew. The link flags
        // are then set by hand in place of a real connection check.
        MainWindow& w = machine(c.role);
        w.venue_link_state.server_connection_checked = c.checked;
        w.venue_link_state.server_connection_ok = c.ok;
        store(live_wall(
            {rule("r-due", "datetime", {{"program_id", "p2"}, {"at_epoch_ms", ms_at("13:00:00")}})}));
        // Taken after the editor's store, so the only write that could change it is the
        // evaluation's own.
        const json version = wall_version();
        automation->evaluate_led_wall_time_schedule();
        EXPECT_EQ(wall()["mode"], c.fires ? "custom" : "live");
        if (!c.fires) {
            // A skipped evaluation must not even write the same content back.
            EXPECT_EQ(wall_version(), version);
        }
    }
    EXPECT_FALSE(journalled("Időzített műsorrend")) << "a skipped machine journals nothing";
}

TEST_F(LedWallAutomationTest, NoToTheStartQuestionKeepsTheHoldingProgramAndAsksAgain)
{
    store(live_wall({rule("r-open", "protocol_open", {{"competition_ids", {"501"}}, {"program_id", "p1"}})}));
    // Puts p1 up and sets the pending flag; the question below depends on that flag.
    ASSERT_TRUE(automation->activate_led_wall_program_for_protocol_start());
    MainWindow& w = *window;

    struct Step
    {
        bool answer;
        bool started;
        const char* mode;
    };
    // Two refusals in a row show that No is not remembered: the program stays, the flag stays, and
    // the next interaction asks again. Yes clears the flag and turns the wall live.
    const Step steps[] = {{false, false, "custom"}, {false, false, "custom"}, {true, true, "live"}};
    for (const Step& step : steps) {
        prompter.answer_question(step.answer);
        EXPECT_EQ(gui::displays::confirm_competition_start_from_protocol(*w.services.displays_host, 0, 3),
                  step.started);
        EXPECT_EQ(wall()["mode"], step.mode);
        EXPECT_EQ(w.displays_state.led_wall_competition_start_pending, !step.started);
    }
    const auto asked = prompter.calls_of(PromptKind::Question);
    // One question for each step, counted over the whole test; the silent start further down must
    // leave the count at three.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].title, QStringLiteral("Verseny kezdete"));
    EXPECT_EQ(asked[0].text, QStringLiteral("Kezdődik a verseny?"));
    EXPECT_TRUE(journalled("A verseny kezdetének megerősítésekor élő eredményközvetítésre váltott"));
    EXPECT_TRUE(w.session().gates().competition_monitoring());

    // Without a holding program the first interaction starts silently.
    store(live_wall(json::array(), {{"mode", "custom"}, {"active_program_id", "p2"}}));
    // A custom program is on the wall, but the window's pending flag is already down. The flag
    // decides whether to ask, not the wall's mode.
    EXPECT_TRUE(gui::displays::confirm_competition_start_from_protocol(*w.services.displays_host, 1, 3));
    EXPECT_EQ(prompter.calls_of(PromptKind::Question).size(), 3u);
    EXPECT_EQ(wall()["mode"], "live");
    // Row -1 means that no cell was touched, so this is not an interaction that can start the
    // competition.
    EXPECT_FALSE(gui::displays::confirm_competition_start_from_protocol(*w.services.displays_host, -1, 0));
}

TEST_F(LedWallAutomationTest, TheCompetitionEndIsRefusedWhileTheClockRuns)
{
    struct Case
    {
        const char* name;
        bool clock_running;
        bool closing_program;
        bool ended;
        const char* warning; // empty: none
        const char* program_after;
    };
    // The running clock is tested with a closing program in place, so the refusal comes from the
    // clock alone. The last case has the clock stopped and no program, and gives a different
    // warning.
    const Case cases[] = {
        {"clock running", true, true, false, "Verseny vége / Futó időmérés közben a verseny nem zárható le.",
         ""},
        {"clock stopped", false, true, true, "", "p3"},
        {"no closing program", false, false, false,
         "Verseny vége / Nincs beállított verseny végi LED-fal program, vagy az nem indítható.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted before the call, so the warnings of earlier cases are left out.
        const std::size_t seen = warnings().size();
        MainWindow& w = machine("tower");
        const json rules = c.closing_program
                               ? json::array({rule("r-close", "protocol_close",
                                                   {{"competition_ids", {"501"}}, {"program_id", "p3"}})})
                               : json::array();
        store(live_wall(rules));
        w.displays_state.led_wall_competition_start_pending = true;
        w.live_timer->running = c.clock_running;
        EXPECT_EQ(gui::displays::end_competition_from_protocol(*w.services.displays_host), c.ended);
        // Stopped again so that the next machine() or the teardown does not close a window whose
        // clock is marked as running.
        w.live_timer->running = false;
        // The whole list is compared, so an additional warning fails the case as well as a missing
        // one.
        const std::vector<std::string> expected =
            std::string(c.warning).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning};
        EXPECT_EQ(warnings(seen), expected);
        EXPECT_EQ(wall().value("active_program_id", ""), c.program_after);
        // Only the running clock keeps the start pending. Trying to end with the clock stopped
        // drops it, even when no closing program is found and the call returns false.
        EXPECT_EQ(w.displays_state.led_wall_competition_start_pending, c.clock_running);
    }
}

TEST_F(LedWallAutomationTest, AHeldChampionshipTableStaysForTheSameRiderRecordOnly)
{
    // Two categories, of which the class's context below names only Junior. The held table must
    // therefore come out with one.
    const json standings = {{"name", "Junior OB"},
                            {"categories",
                             {{{"name", "Junior"}, {"rows", {{{"rank", 1}, {"rider", "Kovács Ödön"}}}}},
                              {{"name", "Senior"}, {"rows", {{{"rank", 1}, {"rider", "Más Valaki"}}}}}}}};
    struct Case
    {
        const char* name;
        // The rider selected afterwards: the held record itself, or a copy with the same fields.
        bool same_record;
        bool held_after;
        const char* mode_after;
    };
    const Case cases[] = {
        {"the same rider record", true, true, "custom"},
        {"another record of the same rider", false, false, "live"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& w = machine("tower");
        store(live_wall(json::array()));
        w.displays_state.led_championship_context = {{"available", true},
                                                     {"championship_id", "ob"},
                                                     {"championship_name", "OB"},
                                                     {"championship_category", "Junior"}};
        gui::protocol::ProtocolWidgetOptions options;
        options.riders = &w.competition.startlist;
        options.rule_engine = &w.rule_engine;
        options.jump_labels = {"1", "2"};
        options.photocell_controller = &owner;
        protocol_window = std::make_unique<JumpOffWindow>(options, prompter, screens);
        protocol_window->enable_championship_jump_off(json::object(), {"1"}, json::object());
        w.session().round().protocol = protocol_window.get();
        // The jump-off list is still empty and no rider has a result, so there is nothing finished
        // to hold.
        EXPECT_FALSE(automation->hold_finished_championship_results(standings)) << "the jump-off is not over";

        w.competition.startlist[0]->jump_off_status = "FINISHED";
        // A jump-off counts as over when its riders are either finished or out with this status;
        // waiting for FINISHED alone would never release the table.
        w.competition.startlist[1]->jump_off_status = "wd";
        protocol_window->riders_in_jump_off = {w.competition.startlist[0], w.competition.startlist[1]};
        // The hold is tied to the rider shown at this moment, so the record is kept for the
        // comparison below.
        const models::RiderPtr held = w.competition.current_rider();
        ASSERT_TRUE(held);
        ASSERT_TRUE(automation->hold_finished_championship_results(standings));
        json stored = wall();
        ASSERT_EQ(stored["mode"], "custom");
        const json& layer = stored["layout"]["layers"][0];
        EXPECT_EQ(layer["id"], "__vyx-fixed-championship__");
        EXPECT_EQ(layer["text"], "Junior OB • BAJNOKI AKTUÁLIS ÁLLÁS");
        ASSERT_EQ(layer["championship_data"]["categories"].size(), 1u);
        EXPECT_EQ(layer["championship_data"]["categories"][0]["name"], "Junior");
        EXPECT_EQ(layer["category_duration_seconds"], 30);
        EXPECT_TRUE(automation->championship_results_held());

        const json version = wall_version();
        EXPECT_TRUE(automation->hold_finished_championship_results(standings));
        // A repeated call reports success without writing, so it may be called often without
        // raising the version.
        EXPECT_EQ(wall_version(), version) << "a hold for the same record writes nothing again";

        // The copy has equal fields but another address. The hold compares records by identity, so
        // the copy counts as a new selection.
        const models::RiderPtr selected = c.same_record ? held : std::make_shared<models::Rider>(*held);
        // Choosing the rider is the only step taken here: no call to release the table follows,
        // and with another record the wall must still be back to live.
        w.session().round().set_display_rider(selected);
        EXPECT_EQ(automation->championship_results_held(), c.held_after);
        EXPECT_EQ(wall()["mode"], c.mode_after);
    }
}

TEST_F(LedWallAutomationTest, TheFinalResultsAndTheFixedStandingsReplaceTheWallsView)
{
    MainWindow& w = *window;
    const json results = {
        {{"rank", 1}, {"rider", "Kovács Ödön"}, {"horse", "Szellő"}, {"category", "Junior"}},
        {{"rank", 2}, {"rider", "Szűcs Erzsébet"}, {"horse", "Főnix"}, {"category", "Senior"}}};
    // The final results are built from the window's live payload, which the fake supplies here.
    // Its rows carry the two categories the table has to be split into.
    fake->live_payload_answer = [&] {
        return std::optional<json>(
            json{{"results", results}, {"result_mode", "faults_time"}, {"adjudication", "A/2"}});
    };
    const json standings = {{"name", "Nyári OB"},
                            {"categories",
                             {{{"name", "Junior"}, {"rows", json::array()}},
                              {{"name", "Senior"}, {"rows", json::array()}},
                              {{"name", "Póni"}, {"rows", json::array()}}}}};
    struct Case
    {
        const char* name;
        json wall_fields;                  // over a live wall
        // Also picks the call under test: with a context the fixed standings are shown, without
        // one the final results.
        std::optional<json> final_context; // the protocol's championship final
        bool shown;
        const char* layer_id;
        json categories; // the table's category names
        json duration;
    };
    // The stored duration is used for the final results, with 6 s when absent and a limit of 120
    // s, so 500 becomes 120. The fixed standings use 30 s even though 10 is stored. Listed
    // categories match after trimming and case folding and come out in the standings' spelling,
    // with Póni left out because it is not listed.
    const Case cases[] = {
        {"no duration stored: 6 s a category",
         json::object(),
         std::nullopt,
         true,
         "__vyx-final-results__",
         {"Junior", "Senior"},
         6},
        {"500 s is held to 120",
         {{"result_category_duration_seconds", 500}},
         std::nullopt,
         true,
         "__vyx-final-results__",
         {"Junior", "Senior"},
         120},
        {"a championship-only final shows its listed categories",
         {{"result_category_duration_seconds", 10}},
         json{{"championship_results_only", true},
              {"championship", {{"id", "ob"}}},
              {"championship_categories", {"  junior", "SENIOR"}}},
         true,
         "__vyx-fixed-championship__",
         {"Junior", "Senior"},
         30},
        {"no listed category in the standings shows nothing", json::object(),
         json{{"championship_results_only", true},
              {"championship", {{"id", "ob"}}},
              {"championship_categories", {"Amatőr"}}},
         false, "", json(), json()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store(live_wall(json::array(), c.wall_fields));
        w.displays_state.active_championship_protocol_context = c.final_context;
        // The standings come from the public web, which here refuses at once; a fixed table takes the
        // given ones.
        const bool shown =
            c.final_context ? automation->set_championship_fixed_visible(true, &standings, &*c.final_context)
                            : automation->set_led_wall_final_results_visible(true);
        EXPECT_EQ(shown, c.shown);
        const json stored = wall();
        EXPECT_EQ(stored["mode"], c.shown ? "custom" : "live");
        // A wall left live has no layout to look at.
        if (!c.shown) {
            continue;
        }
        EXPECT_EQ(stored["layout"]["width"], 512);
        EXPECT_EQ(stored["layout"]["background"], "#061522");
        ASSERT_EQ(stored["layout"]["layers"].size(), 1u);
        const json& layer = stored["layout"]["layers"][0];
        EXPECT_EQ(layer["id"], c.layer_id);
        EXPECT_EQ(layer["category_duration_seconds"], c.duration);
        json names = json::array();
        // The names are gathered in order, so both the selection and the sequence of the
        // categories are checked.
        for (const json& category : layer["championship_data"]["categories"])
            names.push_back(category["name"]);
        EXPECT_EQ(names, c.categories) << layer.dump();
        // A table takes over the view but must leave the editor's programs in the document.
        EXPECT_EQ(stored["programs"], PROGRAMS);
    }
    // Back to live from either table.
    EXPECT_TRUE(automation->set_led_wall_final_results_visible(false));
    EXPECT_EQ(wall()["mode"], "live");
    // A championship-only final's button reads the public web, which is not reachable here.
    w.displays_state.active_championship_protocol_context = cases[2].final_context;
    // The standings are not passed in this time, so they have to be fetched. The failed fetch is
    // answered with false and a journal entry, not an exception.
    EXPECT_FALSE(automation->set_led_wall_final_results_visible(true));
    EXPECT_TRUE(journalled("Fix bajnoki állás megjelenítése"));
}

TEST_F(LedWallAutomationTest, AReloadIsJournalledWithTheNewStateVersion)
{
    store(live_wall(json::array()));
    ASSERT_TRUE(automation->reload_large_led_wall());
    // Read after the reload, so this is the version the command itself produced and the one the
    // journal has to name.
    const json version = wall_version();
    bool found = false;
    // Looks for the entry by its action, since other entries may stand around it, and then
    // compares the details in full.
    for (const auto& entry : journal()) {
        if (entry.action == "Böngésző-újratöltési parancs elküldve") {
            found = true;
            EXPECT_EQ(entry.details, "Állapotverzió: " + version.dump());
        }
    }
    EXPECT_TRUE(found);
    // Stops the server. The next call must come back with false and a journal entry; wall() cannot
    // be used from here on.
    venue.reset();
    EXPECT_FALSE(automation->reload_large_led_wall());
    EXPECT_TRUE(journalled("A böngésző-újratöltési parancs sikertelen"));
}

TEST_F(LedWallAutomationTest, ATimingStartWhileTheHoldingProgramShowsGoesThroughTheStartQuestion)
{
    MainWindow& w = *window;
    // With no protocol open there is nothing to ask, so timing is allowed.
    EXPECT_TRUE(automation->confirm_active_protocol_competition_start()) << "no protocol session";

    store(live_wall({rule("r-open", "protocol_open", {{"competition_ids", {"501"}}, {"program_id", "p1"}})}));
    ASSERT_TRUE(automation->activate_led_wall_program_for_protocol_start());
    // Shared with the callback below, which keeps it alive for as long as the protocol window
    // holds its options. It has to be attached to the window's host before the callback can be
    // used.
    const auto session = std::make_shared<gui::displays::WindowChampionshipSession>();
    session->attach(*w.services.displays_host);
    gui::protocol::ProtocolWidgetOptions options;
    options.riders = &w.competition.startlist;
    options.rule_engine = &w.rule_engine;
    options.jump_labels = {"1", "2"};
    options.photocell_controller = &owner;
    // This is how the protocol reaches the wall: starting the timing asks the protocol, and the
    // protocol asks the session through here.
    options.competition_start_callback = [session](int row, int column) {
        return session->confirm_competition_start_from_protocol(row, column);
    };
    protocol_window = std::make_unique<JumpOffWindow>(options, prompter, screens);
    w.session().round().protocol = protocol_window.get();
    w.session().round().session_active = true;
    // No cell is selected, as when timing starts before the operator has touched the table. The
    // question has to come all the same, although an interaction at row -1 is refused.
    protocol_window->table()->setCurrentCell(-1, -1);

    struct Step
    {
        std::optional<bool> answer; // none: nothing may be asked
        bool may_start;
        const char* mode;
    };
    // No blocks the timing and keeps the program. Yes lets it start and turns the wall live. The
    // third start has no answer queued, because the pending flag is down by then.
    const Step steps[] = {{false, false, "custom"}, {true, true, "live"}, {std::nullopt, true, "live"}};
    std::size_t asked = 0;
    for (const Step& step : steps) {
        if (step.answer) {
            prompter.answer_question(*step.answer);
            ++asked;
        }
        EXPECT_EQ(automation->confirm_active_protocol_competition_start(), step.may_start);
        // The count covers the whole test, so the third step proves that nothing was asked.
        EXPECT_EQ(prompter.calls_of(PromptKind::Question).size(), asked);
        EXPECT_EQ(wall()["mode"], step.mode);
    }
    EXPECT_FALSE(w.displays_state.led_wall_competition_start_pending);
}

// A jump-off class whose base round is over with two clear rounds.
void jump_off_waits(gui::main_window::MainWindow& w)
{
    // The first profile with the jump-off mode is taken. A caller has to check the resulting mode
    // itself, since the loop passes silently when none is found.
    for (const auto& entry : rules::RULE_PROFILES) {
        if (entry.profile.mode == "faults_time_jump_off") {
            w.session().lists().set_active_rule(QString::fromStdString(entry.key));
            break;
        }
    }
    models::RiderList riders;
    for (int i = 0; i < 3; ++i) {
        auto rider = models::make_rider(i + 1, "L-" + std::to_string(i), "Lovas " + std::to_string(i + 1),
                                        "H-" + std::to_string(i), "Ló", "Klub", "");
        rider->status = "FINISHED";
        // The first two riders tie on 0 faults and the third has 4, so exactly two go into the
        // jump-off.
        rider->total_faults = i == 2 ? 4.0 : 0.0;
        rider->time = 60.0 + i;
        riders.push_back(rider);
    }
    // Replaces the two riders that machine() loaded.
    w.competition.load_startlist(riders);
}

TEST_F(LedWallAutomationTest, AWaitingJumpOffIsAskedForAtTheEndAndStartedWithTheCompetition)
{
    MainWindow& w = *window;
    jump_off_waits(w);
    ASSERT_EQ(w.session().round().display_result_mode(), "faults_time_jump_off");
    // A closing rule for p3 is ready and p2 is showing. If the end went through, the wall would
    // change to p3, so an unchanged version shows that the jump-off came first.
    store(live_wall({rule("r-close", "protocol_close", {{"competition_ids", {"501"}}, {"program_id", "p3"}})},
                    {{"mode", "custom"}, {"active_program_id", "p2"}}));
    const json version = wall_version();

    // The end asks for the jump-off's start time instead; left unanswered, the wall stays as it was.
    prompter.answer_text(std::nullopt);
    // True means that the request was dealt with, not that the class ended: the question took the
    // place of the closing program.
    EXPECT_TRUE(gui::displays::end_competition_from_protocol(*w.services.displays_host));
    const auto asked = prompter.calls_of(PromptKind::TextInput);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, QStringLiteral("Összevetés kezdése"));
    EXPECT_EQ(wall_version(), version);
    EXPECT_FALSE(w.competition.jump_off_active);

    // The start of the competition starts the waiting jump-off.
    EXPECT_TRUE(w.session().protocol_session().start_competition_from_protocol());
    EXPECT_TRUE(w.competition.jump_off_active);
    EXPECT_EQ(w.competition.jump_off_startlist.size(), 2u);
    // No question was answered for this. Starting the competition counts as the confirmation.
    EXPECT_TRUE(w.session().round().state().jump_off_start_confirmed);
    // The cancelled question left the schedule open; the start closes it, so the operator is not
    // asked for a time that has already passed.
    EXPECT_TRUE(w.session().round().state().jump_off_schedule_prompted);
    EXPECT_TRUE(w.session().round().state().jump_off_start_time_text.isEmpty());
    EXPECT_EQ(wall()["mode"], "live");
    EXPECT_TRUE(w.session().gates().competition_monitoring());
}

// A final whose results count only for the championship: Yes to the end-of-class question puts the
// standings of the final's categories on the wall, and the second showing 1.8 s later keeps them.
TEST_F(LedWallAutomationTest, TheChampionshipFinalsStandingsAreShownAgainWithTheFinalsCategories)
{
    // Stands in for the public web, so the standings travel the full way from a request to the
    // wall.
    LoopbackServer web;
    const json standings = {{"name", "Nyári OB"},
                            {"categories",
                             {{{"name", "Junior"}, {"rows", {{{"rank", 1}, {"rider", "Kovács Ödön"}}}}},
                              {{"name", "Senior"}, {"rows", {{{"rank", 1}, {"rider", "Szűcs Erzsébet"}}}}},
                              {{"name", "Póni"}, {"rows", {{{"rank", 1}, {"rider", "Más Valaki"}}}}}}}};
    // Answers for any championship id with the same standings, including Póni, which the final
    // does not list.
    web.router().get("/api/admin/sync/championships/{id}",
                     [&](const http::Request&) { return http::json_response(standings); });
    web.start();
    secrets.write(gui::startup::PUBLIC_WEB_TOKEN_SECRET, "organiser-desktop-token");
    // Set before machine(), which hands it to the window; the recording fake would not run the
    // end-of-class question.
    scoreboard = std::make_shared<gui::displays::WindowScoreboardDriver>();
    MainWindow& w = machine("tower");
    // After the machine's own settings, which point the public web nowhere.
    settings->set_value("network/public_web_url", QString::fromStdString(web.url("")));
    store(live_wall(json::array()));
    // A plain faults and time rule, so that the finish cannot turn into a waiting jump-off.
    for (const auto& entry : rules::RULE_PROFILES) {
        if (entry.profile.mode == "faults_time") {
            w.session().lists().set_active_rule(QString::fromStdString(entry.key));
            break;
        }
    }
    // The end-of-class question needs the whole start list to be done.
    for (const models::RiderPtr& rider : w.competition.startlist)
        rider->status = "FINISHED";
    w.session().round().session_active = true;
    // The class's own championship context names one category; the final lists two.
    w.displays_state.led_championship_context = {{"available", true},
                                                 {"championship_id", "ob"},
                                                 {"championship_name", "OB"},
                                                 {"championship_category", "Junior"}};
    // Both tie fields are set, so no open tie holds back the finish. The two categories here have
    // to win over the single one in the context above.
    w.displays_state.active_championship_protocol_context =
        json{{"championship_results_only", true},
             {"tie_check_complete", true},
             {"tie_sync_ready", true},
             {"championship", {{"id", "ob"}}},
             {"championship_categories", {"Junior", "Senior"}}};
    // Collects from every layer, so a second table left on the wall would show up as additional
    // names.
    const auto shown_categories = [&] {
        json names = json::array();
        const json stored = wall();
        for (const json& layer : stored["layout"]["layers"])
            for (const json& category : layer["championship_data"]["categories"])
                names.push_back(category["name"]);
        return names;
    };

    // Queued first, because the next call asks at once and takes the answer.
    prompter.answer_question(true);
    scoreboard->maybe_confirm_competition_finished();
    ASSERT_TRUE(scoreboard->competition_finish_confirmed());
    EXPECT_EQ(wall()["layout"]["layers"][0]["id"], "__vyx-fixed-championship__");
    EXPECT_EQ(shown_categories(), json::array({"Junior", "Senior"}));
    const json first = wall_version();
    // Waiting runs the event loop, without which the delayed showing could not happen. A new
    // version is the sign that it wrote, and 5 s leaves ample room for the 1.8 s delay.
    ASSERT_TRUE(QTest::qWaitFor([&] { return wall_version() != first; }, 5000)) << "no second showing";
    // The second showing must not fall back to the class's own context, which would leave Junior
    // alone.
    EXPECT_EQ(shown_categories(), json::array({"Junior", "Senior"}));
    // This is the entry that a failed fetch of the standings leaves, so its absence shows that
    // both showings got their data.
    EXPECT_FALSE(journalled("Fix bajnoki állás megjelenítése"));
}

} // namespace
} // namespace vyx::test
