// The small scoreboard's settings, state and sender over the window's life.
#include "gui/displays/small_scoreboard.h"

#include <chrono>

#include <QTimer>

#include "common/clock.h"
#include "gui/displays/display_services.h"
#include "gui/displays/displays_host.h"
#include "led/huidu_sdk_sender.h"
#include "led/led_display_state.h"

namespace vyx::gui::displays
{

namespace
{

// Seconds on the monotonic clock's own scale, not time of day: only the difference between two
// such values means anything. The idle start and the title's start use this one scale.
double monotonic_seconds(const common::Clock& clock)
{
    return std::chrono::duration<double>(clock.monotonic().time_since_epoch()).count();
}

} // namespace

std::unique_ptr<led::ScoreboardSender>
make_led_sender(const led::LedSettings& settings, const ScoreboardSenderFactory& factory,
                const std::optional<led::HuiduControllerFactory>& controllers)
{
    // An empty std::function tests false, so a factory that was never set falls through to the
    // Huidu sender, and a set one makes controllers irrelevant.
    if (factory)
        return factory(settings);
    return std::make_unique<led::HuiduSdkSender>(
        settings.host, settings.port, settings.bitmap_send_interval_seconds(),
        led::DEFAULT_ERROR_RETRY_INTERVAL, controllers ? *controllers : led::huidu_sdk_factory());
}

// Must run before reload_led_settings, which calls configure on the display state made here
// without a null check.
void load_led_display(DisplaysState& state, const app::SettingsStore& settings, const common::Clock& clock,
                      const ScoreboardSenderFactory& make_sender)
{
    state.led_settings = led::LedSettings::load(settings);
    const led::LedSettings& loaded = state.led_settings;
    // Made even when the scoreboard is switched off, so a later reload that switches it on has a
    // state to configure.
    state.led_display_state = std::make_unique<led::LedDisplayState>(
        loaded.switch_seconds, loaded.result_window_seconds, loaded.show_start_order);
    state.led_display_enabled = loaded.enabled;
    state.led_idle_started_at = monotonic_seconds(clock);
    if (state.led_display_enabled) {
        state.led_display_sender = make_sender(loaded);
        state.led_display_state->show_title(monotonic_seconds(clock));
    }
}

bool reload_led_settings(DisplaysState& state, const app::SettingsStore& settings, const common::Clock& clock,
                         QTimer& refresh_timer, ScoreboardDriver& driver,
                         const ScoreboardSenderFactory& make_sender)
{
    // At most one connection to the controller: the old sender is closed before a new one exists.
    if (std::unique_ptr<led::ScoreboardSender> old = std::move(state.led_display_sender))
        old->close(2.0);
    state.led_settings = led::LedSettings::load(settings);
    const led::LedSettings& loaded = state.led_settings;
    state.led_idle_started_at = monotonic_seconds(clock);
    state.led_display_enabled = loaded.enabled;
    // Changed in place, not rebuilt, so pointers to the display state handed out earlier stay
    // valid across a reload.
    state.led_display_state->configure(loaded.switch_seconds, loaded.result_window_seconds,
                                       loaded.show_start_order);
    refresh_timer.setInterval(loaded.refresh_ms);
    driver.forget_last_frame();
    // When switched off, the sender pointer is already null, because the old sender was moved out
    // at the top.
    if (!state.led_display_enabled) {
        refresh_timer.stop();
        return false;
    }
    state.led_display_sender = make_sender(loaded);
    // Told only once the new sender is stored in the state, and before the timer runs again, so
    // the first redraw comes after the driver knows of the change.
    driver.led_sender_replaced();
    refresh_timer.start();
    return true;
}

// Moving the sender out leaves null in the state, so a second call returns true at once. The timer
// may be null; the result is what the sender reports for blanking and closing.
bool shutdown_led_display(DisplaysState& state, QTimer* refresh_timer)
{
    if (!state.led_display_sender)
        return true;
    // Nothing may reach the controller once the blanking starts.
    std::unique_ptr<led::ScoreboardSender> sender = std::move(state.led_display_sender);
    if (refresh_timer)
        refresh_timer->stop();
    return sender->clear_and_close(2.0);
}

} // namespace vyx::gui::displays
