#pragma once

#include <optional>
#include <string>

#include "led/mono_bitmap.h"

namespace vyx::led
{

// What the scoreboard's driver hands its controller: every call only queues work and returns at once,
// except close and clear_and_close, which wait up to their time-out.
class ScoreboardSender
{
public:
    virtual ~ScoreboardSender() = default;

    virtual void submit(const MonoBitmap& bitmap) = 0;
    virtual void submit_digit(double value) = 0;
    virtual void start_running_time_display(int width, int height, double value = 0.0,
                                            const std::string& prefix = {}) = 0;
    virtual void start_scrolling_text(int width, int height, const std::string& text,
                                      const std::optional<std::string>& start_order = std::nullopt,
                                      bool scroll = true, std::optional<int> font_height = std::nullopt,
                                      const std::string& font_name = {}) = 0;
    virtual void start_clock_display(int width, int height) = 0;

    // Drops all work and waits up to `timeout` seconds for the connection to end.
    virtual void close(double timeout = 2.0) = 0;
    // Clears the screen as the last act; false when that was not carried out within `timeout` seconds.
    virtual bool clear_and_close(double timeout = 2.0) = 0;
    // The text of the failure since the last successful send; nothing while sends succeed.
    virtual std::optional<std::string> last_error() const = 0;
};

} // namespace vyx::led
