#pragma once

#include <memory>
#include <optional>
#include <string>

#include "led/huidu_sdk.h"
#include "led/mono_bitmap.h"
#include "led/scoreboard_sender.h"

namespace vyx::led
{

constexpr double DEFAULT_MIN_SEND_INTERVAL = 0.4;
constexpr double DEFAULT_ERROR_RETRY_INTERVAL = 0.75;
// The worker's name; the platform may shorten it (Linux keeps 15 bytes).
constexpr const char* HUIDU_SENDER_THREAD_NAME = "Huidu Gen6 LED sender";

// Carries the scoreboard's content to one controller on a background thread: the caller never waits for the
// controller, only the newest instruction of each kind is sent, uploads are paced and failures retried.
class HuiduSdkSender final : public ScoreboardSender
{
public:
    explicit HuiduSdkSender(const std::string& host, int port = DEFAULT_HUIDU_PORT,
                            double min_send_interval = DEFAULT_MIN_SEND_INTERVAL,
                            double error_retry_interval = DEFAULT_ERROR_RETRY_INTERVAL,
                            HuiduControllerFactory factory = huidu_sdk_factory());
    // Closes without waiting; the worker ends after the attempt in progress.
    ~HuiduSdkSender() override;
    HuiduSdkSender(const HuiduSdkSender&) = delete;
    HuiduSdkSender& operator=(const HuiduSdkSender&) = delete;

    const std::string& host() const { return m_host; }
    int port() const { return m_port; }
    double min_send_interval() const { return m_min_send_interval; }
    double error_retry_interval() const { return m_error_retry_interval; }

    void submit(const MonoBitmap& bitmap) override;
    void submit_digit(double value) override;
    void start_running_time_display(int width, int height, double value = 0.0,
                                    const std::string& prefix = {}) override;
    void start_scrolling_text(int width, int height, const std::string& text,
                              const std::optional<std::string>& start_order = std::nullopt,
                              bool scroll = true, std::optional<int> font_height = std::nullopt,
                              const std::string& font_name = {}) override;
    void start_clock_display(int width, int height) override;

    // Marks the sender closed, drops all work and waits up to `timeout` seconds for the worker to end.
    void close(double timeout = 2.0) override;
    // Clears the screen as the last act; false when that was not carried out within `timeout` seconds.
    bool clear_and_close(double timeout = 2.0) override;

    std::optional<std::string> last_error() const override;
    bool worker_running() const;

    struct State;

private:
    std::string m_host;
    int m_port;
    double m_min_send_interval;
    double m_error_retry_interval;
    std::shared_ptr<State> m_state;
};

} // namespace vyx::led
