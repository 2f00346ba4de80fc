// The LED wall's programmes over a host of their own, without a main window, against the real venue
// server: a timed rule and its end on an injected wall clock, and the programme of an opened protocol.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "../../support/venue_server.h"
#include "common/clock.h"
#include "fake_displays_host.h"
#include "gui/displays/led_wall_automation.h"
#include "net/client/kavro_sync_client.h"

namespace vyx::gui::displays
{
namespace
{

using nlohmann::json;

// The wall clock the host gives; only set() moves it.
class WallClock final : public common::Clock
{
public:
    common::UtcTime now_utc() const override { return at; }
    // Real time, unlike now_utc(): an interval measured with this keeps running while the wall
    // clock stands still.
    common::MonotonicTime monotonic() const override { return std::chrono::steady_clock::now(); }
    // The conversion's optional is dereferenced unchecked, so the text must be a valid time such
    // as "14:05:02".
    void set(const char* time) { at = *common::budapest_to_utc("2026-05-01", time); }

    // Budapest is two hours ahead of UTC in May, so this instant is 12:00:00 UTC.
    common::UtcTime at = *common::budapest_to_utc("2026-05-01", "14:00:00");
};

// Uses the same day as WallClock, so rule times and clock times can be compared. "14:05:02" gives
// 2000 more than "14:05:00".
long long ms_at(const char* time)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               common::budapest_to_utc("2026-05-01", time)->time_since_epoch())
        .count();
}

json program(const char* id, const char* name)
{
    // The braces become JSON objects because each inner list is a pair starting with a string. The
    // layer list is written as an explicit array so that it stays an empty array.
    return {
        {"id", id}, {"name", name}, {"layout", {{"width", 512}, {"height", 256}, {"layers", json::array()}}}};
}

const json PROGRAMS = json::array({program("p1", "Nyitó"), program("p2", "Szponzor")});

// A tower machine's wall automation over the venue server, with class 501 of event 77 open.
class LedWallOverAHost : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        // Comes first because data_dir() is used below.
        TempDataDirTest::SetUp();
        venue = std::make_unique<vyx::test::VenueServer>(venue_folder.path());
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
        host = std::make_unique<vyx::test::FakeDisplaysHost>(clock, *settings);
        // The address is known only once the server object exists, so the server is built before
        // the host is configured.
        host->config.server_url = venue->url();
        host->config.client_id = "torony";
        host->config.role = "tower";
        host->config.venue_key = vyx::test::VENUE_KEY;
        host->event_id = QStringLiteral("77");
        host->class_id = QStringLiteral("501");
        host->class_name = QStringLiteral("A1 100 cm");
        automation = std::make_shared<WindowLedWallAutomation>();
        // Installed before attach_services(), otherwise the default automation would get the host.
        // The fixture keeps its own pointer of the derived type for the calls the tests make.
        host->led_wall_service = automation;
        host->attach_services();
    }

    // A second client with its own id and role, so the rules are written and the wall is read from
    // outside the tower under test.
    net::client::KavroSyncClient editor()
    {
        net::client::SyncConfig config;
        config.server_url = venue->url();
        config.client_id = "szerkeszto";
        config.role = "office";
        config.venue_key = vyx::test::VENUE_KEY;
        return net::client::KavroSyncClient(config);
    }
    // Publishes mode "live" together with the rules, so each scenario starts from the live results
    // whatever was shown before.
    void store(json rules)
    {
        editor().publish_led_wall_state(
            {{"mode", "live"}, {"programs", PROGRAMS}, {"automation_rules", std::move(rules)}});
    }
    // Reads what the server holds, not what the automation remembers, so a change that was not
    // published would show.
    json wall() { return editor().led_wall_state()["payload"]; }

    // Members are destroyed in reverse order: the host goes before the settings and clock it
    // refers to, and the server before its folder.
    WallClock clock;
    vyx::test::TempDir venue_folder;
    std::unique_ptr<vyx::test::VenueServer> venue;
    std::unique_ptr<app::SettingsStore> settings;
    std::unique_ptr<vyx::test::FakeDisplaysHost> host;
    std::shared_ptr<WindowLedWallAutomation> automation;
};

TEST_F(LedWallOverAHost, ATimedRuleShowsItsProgrammeWhenDueAndTheLiveResultsAfterItsEnd)
{
    // Due at 14:05:00 for ten minutes, so the end falls at 14:15:00. The duration is given as
    // text, not as a number.
    store(json::array({{{"id", "r-1405"},
                        {"trigger", "datetime"},
                        {"program_id", "p2"},
                        {"at_epoch_ms", ms_at("14:05:00")},
                        {"duration_minutes", "10"}}}));
    struct Step
    {
        const char* at;
        const char* mode;
        const char* program;
    };
    // One step lies before the due time, two inside the span (2 s after its start and 2 s before
    // its end), and one 3 s after the end.
    const Step steps[] = {{"14:04:00", "live", ""},
                          {"14:05:02", "custom", "p2"},
                          {"14:14:58", "custom", "p2"},
                          {"14:15:03", "live", ""}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at);
        clock.set(step.at);
        // Called by hand once per step, so the result depends on the injected time and not on a
        // timer.
        automation->evaluate_led_wall_time_schedule();
        const json stored = wall();
        EXPECT_EQ(stored["mode"], step.mode);
        // The fallback lets the live steps pass when the server's state has no active programme
        // key at all.
        EXPECT_EQ(stored.value("active_program_id", ""), step.program);
    }
    // The stamp is the time of the evaluation, two seconds after the due time, and the evaluation
    // at 14:14:58 did not move it.
    EXPECT_EQ(wall()["automation_rules"][0]["last_triggered_epoch_ms"], ms_at("14:05:02"));

    // A venue server the window found unreachable is not asked at all.
    store(json::array({{{"id", "r-1420"},
                        {"trigger", "datetime"},
                        {"program_id", "p1"},
                        {"at_epoch_ms", ms_at("14:20:00")}}}));
    // Set only after the rules are stored; the editor has a configuration of its own and still
    // reaches the server.
    host->connection_failed = true;
    // Five seconds past the due time, so it is the flag and not the hour that keeps the wall on
    // "live".
    clock.set("14:20:05");
    automation->evaluate_led_wall_time_schedule();
    EXPECT_EQ(wall()["mode"], "live");
}

TEST_F(LedWallOverAHost, AnOpenedProtocolShowsItsClassProgrammeUntilTheCompetitionStarts)
{
    // The rule names class 501, which is the host's current class from SetUp.
    store(json::array({{{"id", "r-open"},
                        {"trigger", "protocol_open"},
                        {"competition_ids", {"501"}},
                        {"program_id", "p1"}}}));
    ASSERT_TRUE(automation->activate_led_wall_program_for_protocol_start());
    EXPECT_EQ(wall()["active_program_id"], "p1");
    EXPECT_TRUE(host->state.led_wall_competition_start_pending);

    host->class_id = QStringLiteral("502");
    // Cleared by hand, because the first half left it true and the last expectation has to show
    // that a failed activation does not set it.
    host->state.led_wall_competition_start_pending = false;
    EXPECT_FALSE(automation->activate_led_wall_program_for_protocol_start()) << "no rule for class 502";
    EXPECT_FALSE(host->state.led_wall_competition_start_pending);
}

} // namespace
} // namespace vyx::gui::displays
