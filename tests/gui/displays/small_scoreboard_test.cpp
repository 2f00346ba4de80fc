// The small scoreboard's settings, state and sender over a window's life, without a window.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QTimer>

#include "../../support/recording_scoreboard_sender.h"
#include "../../support/temp_dir.h"
#include "app/settings_store.h"
#include "common/clock.h"
#include "gui/displays/display_services.h"
#include "gui/displays/displays_host.h"
#include "gui/displays/small_scoreboard.h"

namespace vyx::gui::displays
{
namespace
{

// A driver that notes what the settings' reload tells it.
class NotingDriver final : public ScoreboardDriver
{
public:
    // Both overrides only append to one list, so a test can check the order of the two notices as
    // well as their presence.
    void forget_last_frame() override { calls.push_back("forget"); }
    void led_sender_replaced() override { calls.push_back("replaced"); }
    std::vector<std::string> calls;
};

class SmallScoreboardTest : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
    }

    // Writes through the settings store, so the code under test reads saved values and not an
    // object passed to it. A failed assertion here ends only this helper, and the calling test
    // goes on.
    void save(bool enabled, const std::string& host, int refresh_ms = 100, double switch_seconds = 3.0)
    {
        led::LedSettings saved;
        saved.enabled = enabled;
        saved.host = host;
        saved.refresh_ms = refresh_ms;
        saved.switch_seconds = switch_seconds;
        ASSERT_TRUE(saved.save(*settings));
    }
    // Senders into the log; each one made notes what the log held when it was made.
    ScoreboardSenderFactory factory()
    {
        // The lambda captures the fixture, so it must not be kept beyond the test. The log is read
        // at the moment of making, which is how the tests can prove what happened before a new
        // sender existed.
        return [this](const led::LedSettings& given) -> std::unique_ptr<led::ScoreboardSender> {
            made.push_back(given.host + " after [" + joined(log->commands()) + "]");
            return std::make_unique<vyx::test::RecordingScoreboardSender>(log, given.host);
        };
    }
    // {"a", "b"} becomes "a, b" and an empty log an empty text, so a sender made first is noted as
    // "after []".
    static std::string joined(const std::vector<std::string>& texts)
    {
        std::string out;
        for (const std::string& text : texts)
            out += (out.empty() ? "" : ", ") + text;
        return out;
    }
    // Turns the monotonic time into seconds as a double, the form in which the state keeps the
    // start of the idle programme.
    static double seconds(const common::Clock& clock)
    {
        return std::chrono::duration<double>(clock.monotonic().time_since_epoch()).count();
    }

    common::FakeClock clock;
    std::unique_ptr<app::SettingsStore> settings;
    // Shared with the senders, so their last commands can still be read after the state has
    // dropped them.
    std::shared_ptr<vyx::test::ScoreboardSendLog> log = std::make_shared<vyx::test::ScoreboardSendLog>();
    std::vector<std::string> made;
    DisplaysState state;
    NotingDriver driver;
    // No event loop runs in these tests, so the timer does not fire; only its active flag and
    // interval are checked.
    QTimer refresh_timer;
};

TEST_F(SmallScoreboardTest, TheSavedSettingsSwitchItOnWithTheTitleOrLeaveItOffWithoutASender)
{
    // 4.0 differs from the helper's default of 3.0, so the later check shows that the value came
    // from the saved settings even while the board is off.
    save(false, "10.0.0.5", 100, 4.0);
    load_led_display(state, *settings, clock, factory());
    ASSERT_NE(state.led_display_state, nullptr) << "the state exists while it is off";
    EXPECT_FALSE(state.led_display_enabled);
    EXPECT_EQ(state.led_display_sender, nullptr);
    EXPECT_DOUBLE_EQ(state.led_display_state->switch_seconds(), 4.0);
    // The factory was not called at all, so a board that is off opens no connection.
    EXPECT_TRUE(made.empty());

    save(true, "10.0.0.5");
    // Moved on so that the idle start checked below can only come from the second load and not
    // from the first.
    clock.advance(std::chrono::seconds(30));
    load_led_display(state, *settings, clock, factory());
    EXPECT_TRUE(state.led_display_enabled);
    ASSERT_NE(state.led_display_sender, nullptr);
    // The first load left no sender, so nothing had been closed when this one was made.
    EXPECT_EQ(made, (std::vector<std::string>{"10.0.0.5 after []"}));
    EXPECT_EQ(state.led_display_state->phase(), led::LedPhase::TITLE);
    EXPECT_DOUBLE_EQ(state.led_idle_started_at, seconds(clock));
    EXPECT_EQ(state.led_settings.host, "10.0.0.5");
}

TEST_F(SmallScoreboardTest, AReloadClosesTheOldSenderBeforeTheNewOneAndSwitchingOffStopsTheRedraws)
{
    save(true, "10.0.0.5");
    load_led_display(state, *settings, clock, factory());

    // Changes the address, the redraw interval and the switching time together, so one reload has
    // to carry all three over.
    save(true, "10.0.0.6", 250, 5.0);
    clock.advance(std::chrono::seconds(10));
    EXPECT_TRUE(reload_led_settings(state, *settings, clock, refresh_timer, driver, factory()));
    // The close was already in the log when the factory ran, which proves the order and not just
    // that both steps happened.
    EXPECT_EQ(made.back(), "10.0.0.6 after [close 10.0.0.5]") << "one connection at a time";
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"forget", "replaced"}));
    // Loading takes no timer, so it is the reload that started the redraws.
    EXPECT_TRUE(refresh_timer.isActive());
    EXPECT_EQ(refresh_timer.interval(), 250);
    EXPECT_DOUBLE_EQ(state.led_display_state->switch_seconds(), 5.0);
    EXPECT_DOUBLE_EQ(state.led_idle_started_at, seconds(clock));

    save(false, "10.0.0.6");
    // Emptied so that the next check sees only the notices of the second reload.
    driver.calls.clear();
    EXPECT_FALSE(reload_led_settings(state, *settings, clock, refresh_timer, driver, factory()));
    EXPECT_EQ(state.led_display_sender, nullptr);
    EXPECT_FALSE(state.led_display_enabled);
    EXPECT_FALSE(refresh_timer.isActive());
    // The last frame is forgotten here too, but "replaced" is not reported because no new sender
    // takes the old one's place.
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"forget"}));
    EXPECT_EQ(log->commands().back(), "close 10.0.0.6");
    // One sender from the load and one from the first reload; switching off made none.
    EXPECT_EQ(made.size(), 2u);
}

TEST_F(SmallScoreboardTest, ShutdownBlanksAndClosesTheSenderOnceAfterStoppingTheRedraws)
{
    save(true, "10.0.0.5");
    load_led_display(state, *settings, clock, factory());
    // Started by hand, since loading does not touch the timer.
    refresh_timer.start(100);
    EXPECT_TRUE(shutdown_led_display(state, &refresh_timer));
    EXPECT_FALSE(refresh_timer.isActive());
    EXPECT_EQ(state.led_display_sender, nullptr);
    // Blanking and closing arrive as one command, with no separate "close" before or after it.
    EXPECT_EQ(log->commands(), (std::vector<std::string>{"clear_and_close 10.0.0.5"}));
    // A second shutdown is allowed, with a null timer as well, and still reports success.
    EXPECT_TRUE(shutdown_led_display(state, nullptr)) << "nothing left to close";
    // The log still holds the single command from the first shutdown, so the second one sent
    // nothing.
    EXPECT_EQ(log->commands().size(), 1u);
}

} // namespace
} // namespace vyx::gui::displays
