// The championship final's session and the spotlight of a finished result over a host of their own,
// without a main window, against the real public web with this machine's credential.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QTest>

#include "../../support/temp_dir.h"
#include "../../support/web/real_public_web.h"
#include "app/background_task_dispatcher.h"
#include "fake_displays_host.h"
#include "gui/displays/championship_session.h"
#include "gui/displays/championship_spotlight.h"
#include "models/rider.h"
#include "rules/rule_profiles.h"

namespace vyx::gui::displays
{
namespace
{

using nlohmann::json;

// One day-one result: rider, horse, faults.
struct DayResult
{
    std::string rider;
    std::string horse;
    double faults;
};

// The order matters beyond the faults: it gives start orders 1 to 3 in results() and entrant ids
// e1 to e3 in config().
const std::vector<DayResult> DAY = {
    {"Kiss Anna", "Aranyló", 0}, {"Nagy Béla", "Barna", 4}, {"Tóth Csilla", "Csillag", 8}};

// Event 555 on the real public web: class 1 its first day, class 2 the championship's final day with a
// jump-off for the Junior category.
class ChampionshipOverAHost : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        web = std::make_unique<vyx::test::RealPublicWeb>(root().path() / "web");
        // The event comes first, then its two classes, then the championship whose config refers
        // to both.
        web->admin_json(
            "PUT", "/api/admin/events/555",
            {{"id", "555"}, {"name", "Tavaszi OB"}, {"is_public", true}, {"event_source", "dijugratas"}});
        results("1", false);
        results("2", true);
        web->admin_json(
            "PUT", "/api/admin/championships/ob-final",
            {{"name", "Junior OB"}, {"status", "live"}, {"is_public", true}, {"config", config()}});

        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
        host = std::make_unique<vyx::test::FakeDisplaysHost>(clock, *settings);
        host->config.public_url = web->url();
        host->config.public_admin_token = web->credential();
        host->event_id = QStringLiteral("555");
        use_mode(models::MODE_FAULTS_TIME);
        // The test keeps its own pointers to the objects the host gets, so it can call them
        // directly. Both are set before attach_services() is called.
        session = std::make_shared<WindowChampionshipSession>();
        controls = std::make_shared<WindowChampionshipControls>();
        host->session_service = session;
        host->championship_service = controls;
        host->attach_services();
    }
    void TearDown() override
    {
        // The host goes before the web server it talks to, and the base class clears up last.
        host.reset();
        web.reset();
        TempDataDirTest::TearDown();
    }

    // A finished class of event 555; on a clear one (every pair without faults) day one decides.
    void results(const std::string& external_id, bool clear)
    {
        // Written straight into the database, so the class is finished from the start without
        // being run.
        web->execute(
            "INSERT INTO competitions (event_id, external_id, name, venue, kavro, status, result_mode, "
            "scheduled_at) VALUES ('555', '" +
            external_id + "', 'Nap " + external_id +
            "', '', '', 'finished', 'faults_time', '2026-05-02 08:00:00.000000')");
        int order = 0;
        for (const DayResult& row : DAY) {
            // Raised before use, so start orders begin at 1.
            ++order;
            // The entry finds its class by event and external id, so the class row has to be there
            // already. Nagy Béla gets 4 faults in class 1 and 0 in class 2. The time is 60 for
            // everyone, so it separates no one.
            web->execute(
                "INSERT INTO entries (competition_id, start_order, rider_name, horse_name, category, "
                "status, faults, time_seconds, license_no, horse_no, horse_details, club, result_source, "
                "exam_result, planned_start_time, trainer, gender, prize_huf) VALUES ((SELECT id FROM "
                "competitions WHERE event_id = '555' AND external_id = '" +
                external_id + "'), " + std::to_string(order) + ", '" + row.rider + "', '" + row.horse +
                "', 'Junior', 'finished', " + std::to_string(clear ? 0.0 : row.faults) +
                ", 60.0, '', '', '', '', '', '', '', '', '', 0)");
        }
    }

    // One round of two days over classes 1 and 2, one Junior category with a podium jump-off, and
    // the riders of DAY as entrants.
    static json config()
    {
        json entrants = json::array();
        // Raised before use, so Nagy Béla, second in DAY, becomes e2, the target_key the spotlight
        // test expects.
        int id = 0;
        for (const DayResult& row : DAY)
            entrants.push_back({{"id", "e" + std::to_string(++id)},
                                {"rider_name", row.rider},
                                {"horse_name", row.horse},
                                {"category", "Junior"}});
        // Names its class as a plain string, while the final day uses an object that also carries
        // the category; the config takes either form.
        const json day_one = {{"id", "d1"},
                              {"label", "Szombat"},
                              {"date", "2026-05-02"},
                              {"event_id", "555"},
                              {"competitions", json::array({"1"})}};
        // The "final" mark is found on this day alone, and only its class is expected to get a
        // context.
        const json final_day = {
            {"id", "d2"},
            {"label", "Vasárnap"},
            {"date", "2026-05-03"},
            {"event_id", "555"},
            {"final", true},
            {"competitions", json::array({{{"external_id", "2"}, {"category", "Junior"}}})}};
        return {{"rounds",
                 json::array(
                     {{{"id", "main"}, {"name", "Bajnokság"}, {"days", json::array({day_one, final_day})}}})},
                {"categories", json::array({{{"name", "Junior"}, {"tie_break", "jump_off_podium"}}})},
                {"entrants", entrants}};
    }

    // Takes the first profile of the mode and puts a fresh rule engine in the host's round, so the
    // host must exist already. A mode without a profile marks the test as failed but does not stop
    // it.
    void use_mode(std::string_view mode)
    {
        for (const auto& entry : rules::RULE_PROFILES) {
            if (entry.profile.mode == mode) {
                host->round().rule_engine() = rules::RuleEngine(std::string(entry.key), entry.profile);
                return;
            }
        }
        ADD_FAILURE() << "no rule of mode " << mode;
    }

    // Members are destroyed in reverse order, so the clock and the settings outlive the host built
    // on them.
    common::FakeClock clock;
    std::unique_ptr<vyx::test::RealPublicWeb> web;
    std::unique_ptr<app::SettingsStore> settings;
    std::unique_ptr<vyx::test::FakeDisplaysHost> host;
    std::shared_ptr<WindowChampionshipSession> session;
    std::shared_ptr<WindowChampionshipControls> controls;
};

TEST_F(ChampionshipOverAHost, OnlyTheFinalDayClassOfAJudgedModeGetsAContext)
{
    struct Case
    {
        const char* name;
        const char* class_id;
        std::string_view mode;
        bool context;
    };
    // Three cases keep the class and change the mode, the last keeps the first mode and changes
    // the class, so each condition is tried by itself.
    const Case cases[] = {
        {"the final day's class", "2", models::MODE_FAULTS_TIME, true},
        {"the same class as a two-round final", "2", models::MODE_TWO_ROUND, true},
        {"the same class judged as table C", "2", models::MODE_TABLE_C, false},
        {"day one's class", "1", models::MODE_FAULTS_TIME, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Class and mode are set on the host before the call, since the session takes no arguments
        // and has to get them from there.
        host->class_id = QString::fromLatin1(c.class_id);
        use_mode(c.mode);
        const std::optional<json> context = session->active_championship_final_context();
        ASSERT_EQ(context.has_value(), c.context) << context.value_or(json()).dump();
        // The cases that expect no context are done here; everything below dereferences it.
        if (!context)
            continue;
        EXPECT_EQ((*context)["championship"]["id"], "ob-final");
        EXPECT_EQ((*context)["day"]["id"], "d2");
        EXPECT_EQ((*context)["championship_categories"], json::array({"Junior"}));
        EXPECT_EQ((*context)["tie_break_kind"], "jump_off_podium");
        // True for the two-round final and false for faults and time, although class and
        // championship are the same.
        EXPECT_EQ((*context)["second_round_required"], c.mode == models::MODE_TWO_ROUND);
        ASSERT_FALSE((*context)["standings"]["categories"].empty());
        // One row for each of the three entrants.
        EXPECT_EQ((*context)["standings"]["categories"][0]["rows"].size(), 3u);
    }
}

TEST_F(ChampionshipOverAHost, AFinishedResultReportedTwiceIsLookedUpOnceAndStoredForItsClass)
{
    host->class_id = QStringLiteral("1");
    // Same rider, horse and category as the second row of DAY, so the result can be matched to
    // entrant e2.
    auto rider = models::make_rider(2, "L-2", "Nagy Béla", "H-2", "Barna", "Klub", "");
    rider->category = "Junior";
    host->competition().load_startlist({rider});
    // There is no main window to fill this state, so the test asks the session for the context and
    // stores it in the host itself.
    host->state.led_championship_context = session->current_championship_led_context();
    ASSERT_TRUE(host->state.led_championship_context.value("available", false))
        << host->state.led_championship_context.dump();
    // The setting's key names the event and the class, 555 and 1, so it applies to this class
    // alone.
    settings->set_value(QStringLiteral("led_wall/championship/555/1/transition_seconds"), 1);
    app::BackgroundTaskDispatcher tasks;
    host->tasks = &tasks;
    // Looks like a result just finished: the clock is stopped, and rank and summary are filled in.
    host->payload = {{"competition_id", "1"},
                     {"current_order", 2},
                     {"current_rider", "Nagy Béla"},
                     {"current_horse", "Barna"},
                     {"current_rank", 2},
                     {"current_result_summary", "4 hibapont"},
                     {"timer_running", false},
                     {"startlist", json::array({{{"rider_name", "Nagy Béla"},
                                                 {"horse_name", "Barna"},
                                                 {"license_no", "L-2"},
                                                 {"horse_no", "H-2"},
                                                 {"category", "Junior"}}})}};

    // Nothing in the payload changes between the two calls, so both lead to the same key and the
    // second starts no further lookup.
    controls->schedule_finished_championship_spotlight();
    controls->schedule_finished_championship_spotlight();
    ASSERT_EQ(controls->scheduled_keys().size(), 1u);
    // The key joins event, class, start order, rider, horse, rank and result summary, so a
    // corrected rank or result counts as a new one.
    EXPECT_EQ(*controls->scheduled_keys().begin(), "555|1|2|Nagy Béla|Barna|2|4 hibapont");
    // qWaitFor keeps the event loop running, so what the background task sends to this thread can
    // arrive while the test waits.
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->spotlight.has_value(); }, 30000));
    EXPECT_EQ(controls->lookups_started(), 1);
    const json& spotlight = *host->spotlight;
    EXPECT_EQ(spotlight["championship_id"], "ob-final");
    EXPECT_EQ(spotlight["target_key"], "e2");
    EXPECT_EQ(spotlight["event_id"], "555");
    EXPECT_EQ(spotlight["competition_id"], "1");
    EXPECT_EQ(spotlight["display_duration_seconds"], 30);
    // The whole list is compared: one publish, and the old signature is forgotten before it.
    EXPECT_EQ(host->calls, (std::vector<std::string>{"forget_live_publish_signature", "publish_live_state"}));

    // A running clock schedules nothing.
    host->payload["timer_running"] = true;
    // The new rank would give a new key. With the old one the count would stay at 1 anyway and say
    // nothing about the clock.
    host->payload["current_rank"] = 1;
    controls->schedule_finished_championship_spotlight();
    EXPECT_EQ(controls->scheduled_keys().size(), 1u);
}

} // namespace
} // namespace vyx::gui::displays
