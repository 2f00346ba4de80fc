#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "led/huidu_sdk.h"
#include "led/led_settings.h"
#include "led/scoreboard_sender.h"

class QTimer;

namespace vyx::app
{
class SettingsStore;
}

namespace vyx::common
{
class Clock;
}

namespace vyx::gui::displays
{

struct DisplaysState;
class ScoreboardDriver;

// The small scoreboard's connection for the given settings.
using ScoreboardSenderFactory =
    std::function<std::unique_ptr<vyx::led::ScoreboardSender>(const vyx::led::LedSettings& settings)>;

// The sender for the settings: the factory's when one is given, else the Huidu sender over the controller
// factory (none: the vendor library).
std::unique_ptr<vyx::led::ScoreboardSender>
make_led_sender(const vyx::led::LedSettings& settings, const ScoreboardSenderFactory& factory,
                const std::optional<vyx::led::HuiduControllerFactory>& controllers);

// The saved settings and what the scoreboard shows, its idle programme starting now; when they switch it
// on, a sender and the title.
void load_led_display(DisplaysState& state, const app::SettingsStore& settings, const common::Clock& clock,
                      const ScoreboardSenderFactory& make_sender);

// The saved settings again: the old sender is closed before a new one exists, what the scoreboard shows
// and the redraw pace follow them and the driver forgets its last frame. Switched on, the new sender is
// announced to the driver and the redraws run; gives whether it is on.
bool reload_led_settings(DisplaysState& state, const app::SettingsStore& settings, const common::Clock& clock,
                         QTimer& refresh_timer, ScoreboardDriver& driver,
                         const ScoreboardSenderFactory& make_sender);

// Blanks the scoreboard and closes its sender, the redraws stopped first; true without a sender.
bool shutdown_led_display(DisplaysState& state, QTimer* refresh_timer);

} // namespace vyx::gui::displays
