/*
 * Loads and saves the scoreboard settings through one table that ties each stored name to a
 * member, a kind and, for numbers, a permitted range. load() starts from the defaults, skips
 * absent keys and converts what it finds leniently, since a store may return a value as its own
 * type or as text. Unreadable numbers keep the default, and numbers outside the range are moved to
 * the nearest bound. save() walks the same table but writes the members as they are, so ranges are
 * enforced on loading and not on saving.
 */
#include "led/led_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <variant>

#include <QMetaType>
#include <QString>
#include <QVariant>

#include "app/settings_store.h"
#include "common/text.h"

namespace vyx::led
{

namespace
{

// The pointer to member lets one loop reach any flag of whichever settings object is being loaded
// or saved.
struct FlagField
{
    bool LedSettings::*member;
};

// Both bounds are inclusive and are applied by load().
struct WholeField
{
    int LedSettings::*member;
    int minimum;
    int maximum;
};

struct NumberField
{
    double LedSettings::*member;
    double minimum;
    double maximum;
};

// Decides what an empty stored text means; surrounding white space is removed under both rules.
enum class TextRule
{
    Controller, // empty gives the default model
    Trimmed,
};

struct TextField
{
    std::string LedSettings::*member;
    TextRule rule;
};

// The name is part of the stored key, so renaming it makes load() miss values saved earlier and
// use the default. The alternative held by the variant selects the conversion.
struct Field
{
    const char* name;
    std::variant<FlagField, WholeField, NumberField, TextField> kind;
};

// Declaration order, which is also the order save() writes.
const Field FIELDS[] = {
    {"enabled", FlagField{&LedSettings::enabled}},
    {"controller", TextField{&LedSettings::controller, TextRule::Controller}},
    {"host", TextField{&LedSettings::host, TextRule::Trimmed}},
    {"port", WholeField{&LedSettings::port, 1, 65535}},
    {"panels_x", WholeField{&LedSettings::panels_x, 1, 64}},
    {"panels_y", WholeField{&LedSettings::panels_y, 1, 8}},
    {"panel_width", WholeField{&LedSettings::panel_width, 8, 256}},
    {"panel_height", WholeField{&LedSettings::panel_height, 8, 128}},
    {"refresh_ms", WholeField{&LedSettings::refresh_ms, 50, 2000}},
    {"brightness", WholeField{&LedSettings::brightness, 1, 100}},
    {"switch_seconds", NumberField{&LedSettings::switch_seconds, 0.25, 30.0}},
    {"result_window_seconds", NumberField{&LedSettings::result_window_seconds, 0.0, 600.0}},
    {"show_start_order", FlagField{&LedSettings::show_start_order}},
    {"idle_show_title", FlagField{&LedSettings::idle_show_title}},
    {"idle_show_next_start", FlagField{&LedSettings::idle_show_next_start}},
    {"idle_show_next_countdown", FlagField{&LedSettings::idle_show_next_countdown}},
    {"idle_show_clock", FlagField{&LedSettings::idle_show_clock}},
    {"idle_cycle_enabled", FlagField{&LedSettings::idle_cycle_enabled}},
    {"idle_switch_seconds", NumberField{&LedSettings::idle_switch_seconds, 0.5, 120.0}},
    {"custom_text_enabled", FlagField{&LedSettings::custom_text_enabled}},
    {"custom_text", TextField{&LedSettings::custom_text, TextRule::Trimmed}},
    {"custom_text_scroll", FlagField{&LedSettings::custom_text_scroll}},
    {"show_rider_name", FlagField{&LedSettings::show_rider_name}},
    {"show_countdown", FlagField{&LedSettings::show_countdown}},
    {"show_running_time", FlagField{&LedSettings::show_running_time}},
    {"show_result_time", FlagField{&LedSettings::show_result_time}},
    {"show_faults", FlagField{&LedSettings::show_faults}},
    {"show_place", FlagField{&LedSettings::show_place}},
    {"show_ideal_delta", FlagField{&LedSettings::show_ideal_delta}},
    {"show_style_score", FlagField{&LedSettings::show_style_score}},
    {"show_progressive_score", FlagField{&LedSettings::show_progressive_score}},
    {"show_table_c_penalty", FlagField{&LedSettings::show_table_c_penalty}},
    {"blink_first_place", FlagField{&LedSettings::blink_first_place}},
    {"initial_result_seconds", NumberField{&LedSettings::initial_result_seconds, 0.0, 60.0}},
    {"progressive_overlay_seconds", NumberField{&LedSettings::progressive_overlay_seconds, 0.25, 30.0}},
    {"final_showcase_enabled", FlagField{&LedSettings::final_showcase_enabled}},
    {"show_jump_off_course", FlagField{&LedSettings::show_jump_off_course}},
    {"show_jump_off_riders", FlagField{&LedSettings::show_jump_off_riders}},
    {"final_showcase_delay_seconds", NumberField{&LedSettings::final_showcase_delay_seconds, 0.0, 3600.0}},
    {"final_showcase_blank_seconds", NumberField{&LedSettings::final_showcase_blank_seconds, 0.0, 300.0}},
    {"top_six_count", WholeField{&LedSettings::top_six_count, 1, 20}},
};

// Forces a deliberate change of the count whenever the table grows or shrinks. A member without a
// table entry is neither loaded nor saved.
static_assert(std::size(FIELDS) == 41);

QString key_of(const Field& field)
{
    return QStringLiteral("led/") + QString::fromLatin1(field.name);
}

int type_of(const QVariant& value)
{
    return value.metaType().id();
}

// Bool is not included; the callers handle it before they ask.
bool is_integer_type(int type)
{
    return type == QMetaType::Int || type == QMetaType::UInt || type == QMetaType::LongLong ||
           type == QMetaType::ULongLong || type == QMetaType::Short || type == QMetaType::UShort ||
           type == QMetaType::Long || type == QMetaType::ULong;
}

bool is_real_type(int type)
{
    return type == QMetaType::Double || type == QMetaType::Float;
}

// Text leaves here as UTF-8 without surrounding white space, so the parsers below need not skip
// blanks.
std::string stored_text(const QVariant& value)
{
    return value.toString().trimmed().toStdString();
}

// An invalid value gives the fallback, but an empty text means false. Numbers are judged by their
// text: 0 reads as "0" and is false, 2 is true. Any unlisted word, such as "yes", also counts as
// true.
bool read_flag(const QVariant& value, bool fallback)
{
    if (!value.isValid()) {
        return fallback;
    }
    if (type_of(value) == QMetaType::Bool) {
        return value.toBool();
    }
    const std::string spelled = common::ascii_lower(stored_text(value));
    return !(spelled.empty() || spelled == "0" || spelled == "no" || spelled == "off" || spelled == "false");
}

// A whole number written as text: an optional sign and digits; values past the int range saturate,
// which the clamp then brings into range.
std::optional<long long> parse_whole_text(std::string_view text)
{
    bool negative = false;
    // The sign is taken off by hand because std::from_chars does not accept a leading plus.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Requiring digits alone also rejects a second sign: "--5" has become "-5" here, which
    // std::from_chars would accept. "2.5" is refused as well, so the default stays.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    long long result = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
    if (error == std::errc::result_out_of_range) {
        result = std::numeric_limits<long long>::max();
    } else if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    // Negating cannot overflow, as the result is never below zero here. A huge negative text
    // becomes the negated maximum, which the clamp raises to the field's minimum.
    return negative ? -result : result;
}

// Gives no value for what can't be read, which load() takes as a sign to keep the default. The
// range of the setting is not applied here.
std::optional<long long> to_whole(const QVariant& value)
{
    if (!value.isValid()) {
        return std::nullopt;
    }
    const int type = type_of(value);
    if (type == QMetaType::Bool) {
        return value.toBool() ? 1 : 0;
    }
    if (is_integer_type(type)) {
        return value.toLongLong();
    }
    if (is_real_type(type)) {
        const double real = value.toDouble();
        if (!std::isfinite(real)) {
            return std::nullopt;
        }
        // A stored real number loses its fraction, so 80.9 becomes 80, whereas the text "80.9" is
        // unreadable as a whole number.
        const double cut = std::trunc(real);
        // The limit lies a little below the largest long long, about 9.22e18, so the cast further
        // down stays within range; casting a larger double would be undefined.
        if (cut >= 9.0e18) {
            return std::numeric_limits<long long>::max();
        }
        if (cut <= -9.0e18) {
            return std::numeric_limits<long long>::min();
        }
        return static_cast<long long>(cut);
    }
    return parse_whole_text(stored_text(value));
}

// Reads a decimal point whatever the system's language. "2,5" stops at the comma and is refused
// because the whole text must be used up, while "1e2" gives 100. Unlike whole numbers, a text too
// large for a double gives no value and does not saturate.
std::optional<double> parse_number_text(std::string_view text)
{
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // With the plus removed, "+-5" would otherwise pass as -5.
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    if (text.empty()) {
        return std::nullopt;
    }
    double result = 0.0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), result, std::chars_format::general);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return result;
}

// A non-finite value can't be a setting; it counts as unreadable.
std::optional<double> to_number(const QVariant& value)
{
    if (!value.isValid()) {
        return std::nullopt;
    }
    const int type = type_of(value);
    std::optional<double> result;
    if (type == QMetaType::Bool) {
        result = value.toBool() ? 1.0 : 0.0;
    } else if (is_integer_type(type) || is_real_type(type)) {
        result = value.toDouble();
    } else {
        result = parse_number_text(stored_text(value));
    }
    // std::from_chars accepts "inf" and "nan", and a stored double can hold them too, so the check
    // covers all the conversions above. A NaN would also slip through std::clamp unchanged.
    if (result && !std::isfinite(*result)) {
        return std::nullopt;
    }
    return result;
}

} // namespace

LedSettings LedSettings::load(const app::SettingsStore& store)
{
    LedSettings settings;
    for (const Field& field : FIELDS) {
        const QString key = key_of(field);
        // An absent key leaves the member's default in place, so a store written before a setting
        // existed still loads.
        if (!store.contains(key)) {
            continue;
        }
        const QVariant value = store.value(key);
        // Each kind is compiled with its own branch alone, which is needed because the members
        // have different types.
        std::visit(
            [&](const auto& kind) {
                using Kind = std::decay_t<decltype(kind)>;
                if constexpr (std::is_same_v<Kind, FlagField>) {
                    settings.*kind.member = read_flag(value, settings.*kind.member);
                } else if constexpr (std::is_same_v<Kind, WholeField>) {
                    if (const auto whole = to_whole(value)) {
                        // The clamp runs on long long before the cast, so a large number can't
                        // wrap into a valid one: a port of 70000 becomes 65535, and -5 becomes 1.
                        settings.*kind.member =
                            static_cast<int>(std::clamp<long long>(*whole, kind.minimum, kind.maximum));
                    }
                } else if constexpr (std::is_same_v<Kind, NumberField>) {
                    if (const auto number = to_number(value)) {
                        settings.*kind.member = std::clamp(*number, kind.minimum, kind.maximum);
                    }
                } else {
                    // An empty text that is stored replaces the default under the Trimmed rule, so
                    // a text the user cleared stays empty after the next load.
                    const std::string text = value.isValid() ? stored_text(value) : std::string();
                    if (kind.rule == TextRule::Controller && text.empty()) {
                        settings.*kind.member = DEFAULT_CONTROLLER;
                    } else {
                        settings.*kind.member = text;
                    }
                }
            },
            field.kind);
    }
    return settings;
}

// Every setting is written, including those still at their default, so later changes to a default
// don't affect a store saved once. The outcome is the one reported by sync().
bool LedSettings::save(app::SettingsStore& store) const
{
    for (const Field& field : FIELDS) {
        const QString key = key_of(field);
        std::visit(
            [&](const auto& kind) {
                using Kind = std::decay_t<decltype(kind)>;
                if constexpr (std::is_same_v<Kind, TextField>) {
                    // Text goes in as a QString, which stored_text() can read back through
                    // toString().
                    store.set_value(key, QString::fromStdString(this->*kind.member));
                } else {
                    store.set_value(key, QVariant::fromValue(this->*kind.member));
                }
            },
            field.kind);
    }
    return store.sync();
}

double LedSettings::bitmap_send_interval_seconds() const
{
    // The refresh time sets the pace between 50 and 100 milliseconds: 80 gives 0.08 seconds, and
    // 2000 is held at 0.1. Dividing by 1000.0 keeps the fraction that whole-number division would
    // lose.
    return std::clamp(refresh_ms / 1000.0, 0.05, 0.1);
}

} // namespace vyx::led
