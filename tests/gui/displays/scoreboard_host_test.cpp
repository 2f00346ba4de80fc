// The small scoreboard's driver over a host of its own, without a main window: what it hands the sender
// for a rider's name and a finished result, and what it asks of the window meanwhile.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "../../support/gui/fake_protocol_owner.h"
#include "../../support/recording_scoreboard_sender.h"
#include "../../support/temp_dir.h"
#include "competition/rider_keys.h"
#include "fake_displays_host.h"
#include "gui/displays/scoreboard_driver.h"
#include "gui/look/screen_provider.h"
#include "gui/protocol/protocol_widget.h"
#include "models/rider.h"
#include "rules/rule_profiles.h"

namespace vyx::gui::displays
{
namespace
{

using namespace std::chrono_literals;
using Kind = vyx::led::LedFrameKind;
using vyx::led::LedPhase;

// A 96 x 16 scoreboard with every result item on, over a class of two riders judged by 238.1.4.
class ScoreboardOverAHost : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
        host = std::make_unique<vyx::test::FakeDisplaysHost>(clock, *settings);
        // Set directly on the host and not saved to the settings file; the display state and
        // sender below are built from these values.
        host->led.enabled = true;
        host->led.host = "10.1.1.1";
        host->display_state = std::make_unique<vyx::led::LedDisplayState>(
            host->led.switch_seconds, host->led.result_window_seconds, host->led.show_start_order);
        // The sender writes into the shared log, so the fixture can read the commands although the
        // host owns the sender.
        host->sender = std::make_unique<vyx::test::RecordingScoreboardSender>(sent, host->led.host);
        // Assigned over the round's own engine in place, so pointers to it stay good. The profile
        // lookup is dereferenced unchecked and must therefore find its key.
        host->round().rule_engine() =
            rules::RuleEngine(std::string("238.1.4"), *rules::RULE_PROFILES.find("238.1.4"));
        first = models::make_rider(1, "L-1", "Kovács Ödön", "H-1", "Szellő", "Klub", "");
        second = models::make_rider(2, "L-2", "Bo", "H-2", "Főnix", "Klub", "");
        // Index 0 is the first rider and index 1 the second; the tests rely on this order.
        host->competition().load_startlist({first, second});
        driver = std::make_shared<WindowScoreboardDriver>();
        host->scoreboard_service = driver;
        host->attach_services();
    }

    void TearDown() override
    {
        // The round holds only a raw pointer to the widget, so it is cleared before the widget
        // goes. The widget in turn points at the host's start list and rule engine and has to go
        // before the host.
        host->round().protocol = nullptr;
        widget.reset();
        host.reset();
        TempDataDirTest::TearDown();
    }

    // The protocol window over the class, as the round's protocol.
    void open_protocol()
    {
        // The options borrow the start list, the engine and the fixture's owner, so all three must
        // outlive the widget.
        protocol::ProtocolWidgetOptions options;
        options.riders = &host->competition().startlist;
        options.rule_engine = &host->rule_engine();
        options.jump_labels = {"1", "2", "3"};
        options.photocell_controller = &owner;
        widget = std::make_unique<protocol::ProtocolWidget>(options, host->prompts, screens);
        // Lent to the round, while the fixture keeps ownership.
        host->round().protocol = widget.get();
    }

    // Empties the log after copying it, so each expectation sees only the commands sent since the
    // last take().
    std::vector<std::string> take()
    {
        std::vector<std::string> out = sent->commands();
        sent->clear();
        return out;
    }

    common::FakeClock clock;
    std::unique_ptr<app::SettingsStore> settings;
    std::unique_ptr<vyx::test::FakeDisplaysHost> host;
    std::shared_ptr<vyx::test::ScoreboardSendLog> sent = std::make_shared<vyx::test::ScoreboardSendLog>();
    std::shared_ptr<WindowScoreboardDriver> driver;
    models::RiderPtr first;
    models::RiderPtr second;
    vyx::test::FakeProtocolOwner owner;
    // A fixed screen keeps the protocol window independent of the machine the test runs on.
    look::FixedScreenProvider screens{{look::ScreenInfo{QStringLiteral("main"), QRect(0, 0, 1920, 1080),
                                                        QRect(0, 0, 1920, 1040), 1.0, true}}};
    std::unique_ptr<protocol::ProtocolWidget> widget;
};

TEST_F(ScoreboardOverAHost, ARidersNameThenItsFinishedResultReachTheSender)
{
    // Makes the second rider current. The index counts from zero, which is why the board later
    // shows "order 2".
    host->competition().current_index = 1;
    driver->show_led_rider_name(second);
    EXPECT_EQ(take(), std::vector<std::string>{"static 96x16 'VYX KAVRO MANAGER'"})
        << "without a protocol the idle programme stays up";
    open_protocol();
    // Now that the round has a protocol, a plain refresh is enough to bring up the current rider's
    // name.
    driver->refresh_led_display();
    EXPECT_EQ(take(), std::vector<std::string>{"static 96x16 'Bo' order 2"});
    EXPECT_EQ(host->display_state->phase(), LedPhase::RIDER);
    EXPECT_EQ(host->state.led_rider_name_key, competition::rider_key(*second));

    // The result is written onto the rider by hand, since no run is judged here.
    second->status = "FINISHED";
    second->time = 71.25;
    second->rank = 1;
    second->ideal_time = 70.0;
    driver->finish_led_result(second, 71.25);
    // Lets events waiting in the queue run before the phase is looked at.
    QCoreApplication::processEvents();
    ASSERT_EQ(host->display_state->phase(), LedPhase::FINISHED);
    EXPECT_EQ(host->state.led_finished_rider_key, competition::rider_key(*second));
    const auto& frames = host->display_state->result_frames();
    // Checked before it is dereferenced below, because the optional is empty when no result frames
    // exist.
    ASSERT_TRUE(frames.has_value());
    std::vector<Kind> kinds;
    for (const auto& frame : *frames)
        kinds.push_back(frame.kind);
    // Compares the order as well as the set: time, faults, place, then the metric.
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::TIME, Kind::FAULTS, Kind::PLACE, Kind::METRIC}));
    EXPECT_DOUBLE_EQ(frames->front().seconds, 71.25);
    driver->refresh_led_display();
    const std::vector<std::string> result = take();
    ASSERT_FALSE(result.empty());
    // Only the first command is compared, so further ones may follow it.
    EXPECT_EQ(result.front(), "bitmap") << "the final time is drawn, not a native programme";
    EXPECT_EQ(driver->led_result_cycle_remaining_ms(second), 13000);
    clock.advance(2500ms);
    // The remaining time follows the injected clock: 13000 - 2500 = 10500 ms.
    EXPECT_EQ(driver->led_result_cycle_remaining_ms(second), 10500);

    // The rider whose result is up keeps it; another rider's name replaces it.
    driver->show_led_rider_name(second);
    EXPECT_EQ(host->display_state->phase(), LedPhase::FINISHED);
    // Nothing at all was sent for the repeated name, so the running result was not even redrawn.
    EXPECT_TRUE(take().empty());
    driver->show_led_rider_name(first);
    EXPECT_EQ(host->display_state->phase(), LedPhase::RIDER);
    // The key is emptied along with the phase, so the board no longer counts the second rider's
    // result as up.
    EXPECT_TRUE(host->state.led_finished_rider_key.empty());
}

TEST_F(ScoreboardOverAHost, TheBellDropsTheDelayedNameAndRepeatsOnlyANameNotUpForSixSeconds)
{
    // The name's time starts with this call, although no protocol is open in this test.
    driver->show_led_rider_name(first);
    clock.advance(5900ms);
    EXPECT_EQ(driver->bell_countdown_rider_name(first), "Kovács Ödön");
    EXPECT_EQ(driver->bell_countdown_rider_name(second), "Bo") << "another rider's name was never up";
    // 5900 + 200 = 6100 ms, just past the six seconds, so the same call now gives an empty name.
    clock.advance(200ms);
    EXPECT_EQ(driver->bell_countdown_rider_name(first), "");
    // Three bells so far: two before the last advance and one after it. The count also shows that
    // showing the name logged no such step.
    EXPECT_EQ(std::count(host->calls.begin(), host->calls.end(), "cancel_delayed_rider_name"), 3)
        << "every bell drops the name that waited";
    // Takes effect on the next call without a reload. The same rider gave "Bo" above, so the
    // switch alone empties the answer.
    host->led.show_rider_name = false;
    EXPECT_EQ(driver->bell_countdown_rider_name(second), "") << "names off";
}

} // namespace
} // namespace vyx::gui::displays
