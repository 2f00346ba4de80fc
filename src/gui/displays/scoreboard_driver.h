#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QDateTime>
#include <QString>

#include "gui/displays/display_services.h"
#include "led/led_frame.h"
#include "led/mono_bitmap.h"

namespace vyx::led
{
class LedDisplayState;
class ScoreboardSender;
} // namespace vyx::led

namespace vyx::gui::displays
{

// Remaining time to `start` as hours, minutes and seconds of at least two digits each (hours do not wrap),
// the seconds rounded up; 00:00:00 for a start already passed.
QString led_competition_countdown_text(const QDateTime& start, const QDateTime& now);

// Whether a scoreboard text is wider than the display and must scroll: the advance width in the font
// (an empty family counts as "Arial", an empty or zero height as 16 px) plus 2 against max(1, width).
bool native_led_text_requires_scroll(const QString& text, int available_width, int font_height = 16,
                                     const QString& font_name = QStringLiteral("Arial"));

// Decides many times a second what the small scoreboard shows and how: rendered bitmaps sent only when
// they change, or native programmes of the controller started once. It owns the output mode, the key of
// the native programme running, the last bitmap, the live overlay, the final showcase and the end-of-class
// question; the host gives the rest (settings, state, sender, clock and countdown).
class WindowScoreboardDriver : public ScoreboardDriver
{
public:
    // Output.
    void refresh_led_display() override;
    // Also forgets the preview's countdown text: the preview opens and closes with this.
    void forget_last_frame() override
    {
        m_last_bitmap.reset();
        m_preview_text.clear();
    }
    void set_led_digit_mode(const std::string& mode) override { m_digit_mode = mode; }
    void set_led_countdown_view(const std::string& view) override { m_countdown_view = view; }
    void forget_native_text_key() override { m_native_key.reset(); }
    const std::string& digit_mode() const { return m_digit_mode; }

    // Native programmes; a repeat of the one running does nothing.
    void show_native_led_scroll(const std::string& text, std::optional<int> start_order = std::nullopt,
                                bool scroll = true, std::optional<int> font_height = std::nullopt,
                                const std::string& font_name = {});
    void show_native_led_clock();
    // A name with its start number, moving only when it does not fit beside the number.
    void show_native_led_name(const std::string& name, std::optional<int> start_order);
    bool led_name_requires_scroll(const std::string& name, std::optional<int> start_order) const;

    // The idle playlist.
    vyx::led::LedFrame idle_led_frame(double now);
    QString next_led_competition_start();

    // Competition start preview, two-phase hold, scenes and settings.
    bool show_small_led_competition_start_countdown(const QString& text) override;
    bool begin_two_phase_led_time_hold() override;
    void resume_two_phase_led_running_time();
    bool start_led_scene_transition(bool entering, const models::RiderPtr& rider = {}) override;
    void led_sender_replaced() override;
    bool set_led_running_time_visible(bool visible) override;

    // Results, names and the final showcase.
    void finish_led_result(const models::RiderPtr& rider, std::optional<double> elapsed) override;
    bool led_result_content_enabled() const;
    vyx::led::LedFrames led_result_frames_for(const models::RiderPtr& rider) const;
    bool led_result_frame_enabled(const vyx::led::LedFrame& frame) const;
    void start_led_result_cycle(const models::RiderPtr& rider);
    std::optional<int> led_result_cycle_remaining_ms(const models::RiderPtr& rider) override;
    void show_led_rider_name(const models::RiderPtr& rider) override { show_rider_name(rider, true); }
    void show_rider_name(const models::RiderPtr& rider, bool cancel_showcase);
    bool rider_name_already_shown(const models::RiderPtr& rider, double minimum_seconds = 6.0) const;
    std::string bell_countdown_rider_name(const models::RiderPtr& rider) override;
    std::string competition_finish_signature() const;
    void maybe_confirm_competition_finished() override;
    void forget_competition_finish() override;
    bool competition_finish_confirmed() const { return m_finish_confirmed; }
    void schedule_led_final_showcase() override;
    void begin_led_showcase_blank(int token);
    void begin_led_top_six(int token);
    void cancel_led_showcase() override { ++m_showcase_token; }
    void stop_led_final_showcase() override;
    int showcase_token() const { return m_showcase_token; }
    void show_led_progressive_score(const models::RiderPtr& rider) override;
    void clear_led_live_overlay(std::optional<int> token = std::nullopt);
    int overlay_token() const { return m_overlay_token; }
    void cancel_led_live_overlay(bool restore_timer = false);

private:
    struct NativeKey
    {
        bool clock = false;
        std::string text;
        std::optional<int> start_order;
        bool scroll = false;
        std::optional<int> font_height;
        std::string font_name;
        bool operator==(const NativeKey&) const = default;
    };

    DisplaysHost& host() const { return *m_scoreboard_host; }
    vyx::led::ScoreboardSender* sender() const;
    vyx::led::LedDisplayState* state() const;
    double now() const;
    QDateTime local_now() const;
    void later(int ms, std::function<void()> work);
    // Renders the frame and hands it over when it differs from the last one, or, with resend_after, when
    // that many seconds passed since the last output.
    void send_on_change(const vyx::led::LedFrame& frame, double now, bool inverted = false,
                        std::optional<double> resend_after = std::nullopt);
    void show_idle(double now);
    bool preview_open() const;
    bool all_results_complete() const;

    std::string m_digit_mode;
    std::string m_countdown_view;
    std::optional<NativeKey> m_native_key;
    std::optional<vyx::led::MonoBitmap> m_last_bitmap;
    double m_last_output_at = 0.0;
    std::string m_last_sender_error;
    QString m_preview_text;
    std::optional<vyx::led::LedFrame> m_overlay_frame;
    double m_overlay_until = 0.0;
    int m_overlay_token = 0;
    int m_showcase_token = 0;
    bool m_finish_confirmed = false;
    std::optional<std::string> m_finish_prompt_signature;
};

} // namespace vyx::gui::displays
