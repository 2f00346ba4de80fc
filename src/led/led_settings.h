#pragma once

#include <string>

namespace vyx::app
{
class SettingsStore;
}

namespace vyx::led
{

// The scoreboard's stored configuration, one key "led/<field>" per field. The constructor takes the values
// as given; only load() normalises and clamps them.
struct LedSettings
{
    static constexpr const char* DEFAULT_CONTROLLER = "HD-E62";
    static constexpr const char* DEFAULT_HOST = "192.168.1.100";

    bool enabled = false;
    std::string controller = DEFAULT_CONTROLLER;
    std::string host = DEFAULT_HOST;
    int port = 6101;
    int panels_x = 3;
    int panels_y = 1;
    int panel_width = 32;
    int panel_height = 16;
    int refresh_ms = 100;
    int brightness = 80;
    double switch_seconds = 3.0;
    double result_window_seconds = 30.0;
    bool show_start_order = true;
    bool idle_show_title = true;
    bool idle_show_next_start = false;
    bool idle_show_next_countdown = false;
    bool idle_show_clock = false;
    bool idle_cycle_enabled = true;
    double idle_switch_seconds = 5.0;
    bool custom_text_enabled = false;
    std::string custom_text;
    bool custom_text_scroll = true;
    bool show_rider_name = true;
    bool show_countdown = true;
    bool show_running_time = true;
    bool show_result_time = true;
    bool show_faults = true;
    bool show_place = true;
    bool show_ideal_delta = true;
    bool show_style_score = true;
    bool show_progressive_score = true;
    bool show_table_c_penalty = true;
    bool blink_first_place = true;
    double initial_result_seconds = 3.0;
    double progressive_overlay_seconds = 2.0;
    bool final_showcase_enabled = true;
    bool show_jump_off_course = false;
    bool show_jump_off_riders = false;
    double final_showcase_delay_seconds = 60.0;
    double final_showcase_blank_seconds = 10.0;
    int top_six_count = 6;

    bool operator==(const LedSettings&) const = default;

    // Every field from the store, a missing or unreadable value giving its default, then clamped.
    static LedSettings load(const app::SettingsStore& store);
    // Writes all fields in declaration order, then syncs the store; false when the store can't be written.
    bool save(app::SettingsStore& store) const;

    int width() const { return panels_x * panel_width; }
    int height() const { return panels_y * panel_height; }
    // The shortest gap between two bitmap uploads: never more than 20 a second, never slower than 0.1 s.
    double bitmap_send_interval_seconds() const;
    int panel_count() const { return panels_x * panels_y; }
    // The one panel type offered is 320 x 160 mm, whatever its pixel count.
    int physical_width_mm() const { return panels_x * 320; }
    int physical_height_mm() const { return panels_y * 160; }
};

} // namespace vyx::led
