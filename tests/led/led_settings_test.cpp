/*
 * Checks how the LED board settings are read from the settings store, limited to their ranges and
 * written back. Values go in under keys with the prefix led/, in most tests pass through an INI
 * file on disk, and come out of LedSettings::load as a plain value to compare. Whole numbers,
 * decimals, flags and texts each have their own rule for empty, malformed or out-of-range input.
 * Sizes and the send interval are derived from the loaded members.
 */
#include "led/led_settings.h"

#include <functional>

#include <gtest/gtest.h>

#include <QVariant>

#include "../support/temp_dir.h"
#include "app/settings_store.h"

namespace vyx::led
{
namespace
{

class LedSettingsStore : public vyx::test::TempDataDirTest
{
protected:
    // Stores the values, writes the INI file and reads it back through a fresh store, as the next start
    // would.
    LedSettings stored_and_loaded(const std::vector<std::pair<const char*, QVariant>>& values)
    {
        // Several calls share one data directory, so values of an earlier call would leak into the
        // next without this. remove does not fail when there is no file yet.
        std::filesystem::remove(data_dir() / "settings.ini");
        {
            auto store = app::open_test_settings_store();
            for (const auto& [field, value] : values) {
                store->set_value(QStringLiteral("led/") + QString::fromLatin1(field), value);
            }
            // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
            // function that returns settings.
            EXPECT_TRUE(store->sync());
        }
        // The writing store is already destroyed by the scope above, so the values come from the
        // file and not from its memory. The temporary store lives until load has returned.
        return LedSettings::load(*app::open_test_settings_store());
    }
};

TEST_F(LedSettingsStore, EmptyStoreLoadsTheDefaultBoard)
{
    const LedSettings settings = LedSettings::load(*app::open_test_settings_store());
    EXPECT_EQ(settings, LedSettings{});
    EXPECT_FALSE(settings.enabled);
    EXPECT_EQ(settings.controller, "HD-E62");
    EXPECT_FALSE(settings.host.empty());
    EXPECT_EQ(settings.port, 6101);
    // Three panels of 32 x 16 pixels in one row, at 10 mm per pixel: 96 * 10 = 960 mm.
    EXPECT_EQ(settings.width(), 96);
    EXPECT_EQ(settings.height(), 16);
    EXPECT_EQ(settings.panel_count(), 3);
    EXPECT_EQ(settings.physical_width_mm(), 960);
    EXPECT_EQ(settings.physical_height_mm(), 160);
    EXPECT_DOUBLE_EQ(settings.bitmap_send_interval_seconds(), 0.1);
    EXPECT_DOUBLE_EQ(settings.switch_seconds, 3.0);
    EXPECT_EQ(settings.top_six_count, 6);
}

struct StoredCase
{
    const char* name;
    const char* field;
    QVariant stored;
    std::function<void(const LedSettings&)> check;
};

TEST_F(LedSettingsStore, StoredValuesAreReadByTheirRuleAndClamped)
{
    // Each case stores one field, so the others load as defaults. A number that can be read but is
    // out of range moves to the nearer limit, even one too large for an int; text that is no
    // number of the wanted kind gives the default. So 70000 becomes 65535, but 6200.5 as text
    // becomes 6101. An empty text depends on the field: host keeps it, controller and panel_height
    // fall back.
    const std::vector<StoredCase> cases = {
        {"refresh 50 sends every 0.05 s", "refresh_ms", 50,
         [](const LedSettings& s) {
             EXPECT_EQ(s.refresh_ms, 50);
             EXPECT_DOUBLE_EQ(s.bitmap_send_interval_seconds(), 0.05);
         }},
        {"refresh 250 still sends every 0.1 s", "refresh_ms", 250,
         [](const LedSettings& s) {
             // The interval is the refresh time in seconds, but at most 0.1: min(0.25, 0.1) = 0.1.
             // The loaded refresh_ms itself is not cut.
             EXPECT_EQ(s.refresh_ms, 250);
             EXPECT_DOUBLE_EQ(s.bitmap_send_interval_seconds(), 0.1);
         }},
        {"refresh 20 loads as 50", "refresh_ms", 20,
         [](const LedSettings& s) { EXPECT_EQ(s.refresh_ms, 50); }},
        {"port 0 loads as 1", "port", 0, [](const LedSettings& s) { EXPECT_EQ(s.port, 1); }},
        {"port 70000 loads as 65535", "port", 70000, [](const LedSettings& s) { EXPECT_EQ(s.port, 65535); }},
        {"port text abc gives the default", "port", QStringLiteral("abc"),
         [](const LedSettings& s) { EXPECT_EQ(s.port, 6101); }},
        {"port text with a fraction gives the default", "port", QStringLiteral("6200.5"),
         [](const LedSettings& s) { EXPECT_EQ(s.port, 6101); }},
        {"port text with blanks and a sign", "port", QStringLiteral(" +6200 "),
         [](const LedSettings& s) { EXPECT_EQ(s.port, 6200); }},
        {"huge whole number clamps", "panels_x", QStringLiteral("99999999999999999999999"),
         [](const LedSettings& s) { EXPECT_EQ(s.panels_x, 64); }},
        {"empty whole number gives the default", "panel_height", QStringLiteral(""),
         [](const LedSettings& s) { EXPECT_EQ(s.panel_height, 16); }},
        {"panels change the derived size", "panels_y", 2,
         [](const LedSettings& s) {
             // Two rows of 16 pixels; with the default three columns that makes 2 * 3 = 6 panels,
             // and 32 * 10 = 320 mm.
             EXPECT_EQ(s.height(), 32);
             EXPECT_EQ(s.panel_count(), 6);
             EXPECT_EQ(s.physical_height_mm(), 320);
         }},
        {"switch 0,5 with a decimal comma gives the default", "switch_seconds", QStringLiteral("0,5"),
         [](const LedSettings& s) { EXPECT_DOUBLE_EQ(s.switch_seconds, 3.0); }},
        {"switch 0.1 loads as 0.25", "switch_seconds", 0.1,
         [](const LedSettings& s) { EXPECT_DOUBLE_EQ(s.switch_seconds, 0.25); }},
        {"switch text 2.5", "switch_seconds", QStringLiteral("2.5"),
         [](const LedSettings& s) { EXPECT_DOUBLE_EQ(s.switch_seconds, 2.5); }},
        {"not-a-number gives the default", "result_window_seconds", QStringLiteral("nan"),
         [](const LedSettings& s) { EXPECT_DOUBLE_EQ(s.result_window_seconds, 30.0); }},
        {"delay above the range", "final_showcase_delay_seconds", 5000,
         [](const LedSettings& s) { EXPECT_DOUBLE_EQ(s.final_showcase_delay_seconds, 3600.0); }},
        {"top six count 0 loads as 1", "top_six_count", 0,
         [](const LedSettings& s) { EXPECT_EQ(s.top_six_count, 1); }},
        {"empty host stays empty", "host", QStringLiteral(""),
         [](const LedSettings& s) { EXPECT_EQ(s.host, ""); }},
        {"host is trimmed", "host", QStringLiteral("  10.0.0.5 \t"),
         [](const LedSettings& s) { EXPECT_EQ(s.host, "10.0.0.5"); }},
        {"empty controller is the default model", "controller", QStringLiteral(""),
         [](const LedSettings& s) { EXPECT_EQ(s.controller, "HD-E62"); }},
        {"custom text is trimmed", "custom_text", QStringLiteral("  Jó versenyt!  "),
         [](const LedSettings& s) { EXPECT_EQ(s.custom_text, "Jó versenyt!"); }},
    };
    for (const StoredCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(stored_and_loaded({{c.field, c.stored}}));
    }
}

TEST_F(LedSettingsStore, FlagTextsOfNoAreFalseAndEverythingElseTrue)
{
    // The text is trimmed and compared without regard to case. An empty text means false here,
    // unlike an empty whole number, which gives the default.
    const std::vector<std::pair<QString, bool>> cases = {
        {QStringLiteral("false"), false}, {QStringLiteral("0"), false},    {QStringLiteral("off"), false},
        {QStringLiteral("no"), false},    {QStringLiteral(""), false},     {QStringLiteral("FALSE"), false},
        {QStringLiteral(" Off "), false}, {QStringLiteral("NO"), false},   {QStringLiteral("true"), true},
        {QStringLiteral("1"), true},      {QStringLiteral("yes"), true},   {QStringLiteral("on"), true},
        {QStringLiteral("igen"), true},   {QStringLiteral(" TRUE"), true},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.toStdString());
        // One field that defaults to false and one that defaults to true.
        const LedSettings settings = stored_and_loaded({{"enabled", text}, {"show_faults", text}});
        // Falling back to the default would pass for one of the two fields but not for the other.
        EXPECT_EQ(settings.enabled, expected);
        EXPECT_EQ(settings.show_faults, expected);
    }
}

TEST_F(LedSettingsStore, TypedValuesInTheStoreFollowTheSameRules)
{
    // A store that hands back typed values (the native store does): a fraction is cut toward zero.
    auto store = app::open_test_settings_store();
    // Loading from this same store skips the trip through the file. As a double, 55.9 is cut to
    // 55, while a text with a fraction is rejected for a whole number.
    store->set_value(QStringLiteral("led/brightness"), 55.9);
    store->set_value(QStringLiteral("led/show_place"), false);
    store->set_value(QStringLiteral("led/idle_switch_seconds"), 200);
    const LedSettings settings = LedSettings::load(*store);
    EXPECT_EQ(settings.brightness, 55);
    EXPECT_FALSE(settings.show_place);
    EXPECT_DOUBLE_EQ(settings.idle_switch_seconds, 120.0);
}

TEST_F(LedSettingsStore, WhatSaveWroteLoadsBackEqual)
{
    // A member that save or load forgets comes back as its default, so it is only noticed if the
    // value set here differs from that default.
    LedSettings settings;
    settings.enabled = true;
    settings.controller = "HD-E62";
    settings.host = "10.20.30.40";
    settings.port = 6200;
    settings.panels_x = 4;
    settings.panels_y = 2;
    settings.panel_width = 64;
    settings.panel_height = 32;
    settings.refresh_ms = 75;
    settings.brightness = 35;
    settings.switch_seconds = 0.3;
    // The comparison below is for equality, so decimals must be written with enough digits to read
    // back as the same double.
    settings.result_window_seconds = 12.345678901;
    settings.show_start_order = false;
    settings.idle_show_title = false;
    settings.idle_show_next_start = true;
    settings.idle_show_next_countdown = true;
    settings.idle_show_clock = true;
    settings.idle_cycle_enabled = false;
    settings.idle_switch_seconds = 7.1;
    settings.custom_text_enabled = true;
    // Accented letters and a comma, which can separate list items in an INI file, have to come
    // back unchanged.
    settings.custom_text = "Őszi Nagydíj, 2. forduló";
    settings.custom_text_scroll = false;
    settings.show_rider_name = false;
    settings.show_countdown = false;
    settings.show_running_time = false;
    settings.show_result_time = false;
    settings.show_faults = false;
    settings.show_place = false;
    settings.show_ideal_delta = false;
    settings.show_style_score = false;
    settings.show_progressive_score = false;
    settings.show_table_c_penalty = false;
    settings.blink_first_place = false;
    settings.initial_result_seconds = 0.0;
    settings.progressive_overlay_seconds = 1.1;
    settings.final_showcase_enabled = false;
    settings.show_jump_off_course = true;
    settings.show_jump_off_riders = true;
    // The upper limit itself, which must pass the clamp untouched.
    settings.final_showcase_delay_seconds = 3600.0;
    settings.final_showcase_blank_seconds = 0.1;
    settings.top_six_count = 20;
    {
        auto store = app::open_test_settings_store();
        EXPECT_TRUE(settings.save(*store));
        // One key for each of the 41 members set above; a new setting has to raise this number.
        EXPECT_EQ(store->keys(QStringLiteral("led")).size(), 41);
    }
    EXPECT_EQ(LedSettings::load(*app::open_test_settings_store()), settings);
    EXPECT_EQ(LedSettings::load(*app::open_test_settings_store()).width(), 256);
}

} // namespace
} // namespace vyx::led
