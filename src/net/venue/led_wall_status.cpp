// The per-poll transforms of the LED wall status answer and the exact wall versions.
#include "net/venue/led_wall_status.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string_view>
#include <utility>

#include "common/crypto.h"
#include "common/json.h"
#include "common/rounding.h"
#include "net/venue/json_values.h"

namespace vyx::net::venue
{
namespace
{

// Leaves nine decimal digits for the scroll frame: stored version 7 at frame 20 becomes
// 7000000021. Every builder of a scrolled version must use the same factor, or the status and its
// version disagree.
constexpr LedWallVersion SCROLL_FACTOR = 1'000'000'000;
constexpr LedWallVersion PLACEHOLDER_FACTOR = 1'000'000;
// One less than PLACEHOLDER_FACTOR, so a suffix runs from 1 to 999999 and never carries into the
// version in front of it.
constexpr unsigned long SUFFIX_MODULUS = 999'999;
constexpr double SCROLL_HOLD_SECONDS = 4.0;
constexpr double DEFAULT_SCROLL_SPEED = 35.0;
constexpr long long CATEGORY_HEADING_HEIGHT = 28;
constexpr long long ROW_HEIGHT = 32;

constexpr std::array<std::string_view, 4> DYNAMIC_TYPES = {"adjudication", "competition_name",
                                                           "jump_off_obstacles", "competition_number_name"};

// Lives as long as the program, so member_ref can return a reference to it for a missing member.
const Json NO_VALUE;

// A member by reference (a null value when missing or not an object), so large values are not copied.
const Json& member_ref(const Json& object, const char* key)
{
    if (!object.is_object())
        return NO_VALUE;
    const auto found = object.find(key);
    // Both arms are const lvalues, so the conditional yields a reference and makes no temporary
    // copy. The reference is good only while the object lives unchanged.
    return found == object.end() ? NO_VALUE : *found;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A live value as placeholder text: missing, null, empty text, 0 and false are all empty.
std::string live_text(const Json& value)
{
    if (value.is_null() || (value.is_boolean() && !value.get<bool>()))
        return {};
    if (value.is_number() && value.get<double>() == 0.0)
        return {};
    if (value.is_string())
        return value.get<std::string>();
    // What is left is written as JSON: 120 gives "120", true gives "true".
    return common::dumps(value);
}

std::string jump_off_text(const Json& value)
{
    // An array such as [3, 5] reads "3, 5" and an empty one gives empty text. Anything else
    // follows the rules of live_text.
    if (!value.is_array())
        return live_text(value);
    std::string joined;
    bool first = true;
    for (const Json& element : value) {
        if (!first)
            joined += ", ";
        joined += json_text(element);
        first = false;
    }
    return joined;
}

using Placeholders = std::array<std::pair<std::string_view, std::string>, 7>;

// Each key carries its closing brace, so "{competition}" doesn't match inside
// "{competition_number}". The order counts: text put in for an earlier entry is searched again for
// the later ones.
Placeholders placeholder_values(const Json& live)
{
    auto field = [&](const char* key) -> const Json& { return member_ref(live, key); };
    const std::string height = live_text(field("competition_height_cm"));
    std::string height_label = live_text(field("competition_height_label"));
    // A height of 120 without a label reads "120 cm". With both empty the label stays empty, so no
    // lone " cm" appears.
    if (height_label.empty() && !height.empty())
        height_label = height + " cm";
    return Placeholders{{{"{competition}", live_text(field("competition"))},
                         {"{competition_number}", live_text(field("competition_number"))},
                         {"{competition_height}", height},
                         {"{competition_height_label}", height_label},
                         {"{competition_category}", live_text(field("competition_category"))},
                         {"{adjudication}", live_text(field("adjudication"))},
                         {"{jump_off_obstacles}", jump_off_text(field("jump_off_obstacles"))}}};
}

std::string layer_template(const Json& layer)
{
    // template_text goes first because resolving stores the source there and overwrites text.
    // Reading text first would find the values of an earlier poll where the placeholders had been.
    if (layer.contains("template_text") && layer["template_text"].is_string())
        return layer["template_text"].get<std::string>();
    if (layer.contains("text") && layer["text"].is_string())
        return layer["text"].get<std::string>();
    return {};
}

// Uses only the keys of the placeholders, not their values. A layer of a listed type counts even
// when its template holds no placeholder.
bool is_dynamic(const Json& layer, const Placeholders& placeholders)
{
    if (!layer.is_object())
        return false;
    const Json& type = member_ref(layer, "type");
    if (type.is_string() &&
        std::find(DYNAMIC_TYPES.begin(), DYNAMIC_TYPES.end(), type.get<std::string>()) != DYNAMIC_TYPES.end())
        return true;
    const std::string text = layer_template(layer);
    return std::any_of(placeholders.begin(), placeholders.end(),
                       [&](const auto& entry) { return text.find(entry.first) != std::string::npos; });
}

void replace_all(std::string& text, std::string_view from, const std::string& to)
{
    // The search resumes behind the inserted text, so a value that contains its own placeholder
    // can't loop forever.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Drops one trailing " – " or " - " left by an empty last placeholder.
std::string without_trailing_separator(std::string text)
{
    // "Final - " becomes "Final", while "A - B" stays whole. Text that doesn't end in a dash is
    // returned untouched, its trailing blanks included.
    std::size_t end = text.size();
    while (end > 0 && is_blank(text[end - 1]))
        --end;
    std::size_t dash = 0;
    if (end >= 1 && text[end - 1] == '-')
        dash = end - 1;
    else if (end >= 3 && text.compare(end - 3, 3, "\xE2\x80\x93") == 0)
        dash = end - 3;
    else
        return text;
    std::size_t start = dash;
    while (start > 0 && is_blank(text[start - 1]))
        --start;
    // A dash with no blank before it belongs to the word, so "A-" is kept.
    if (start == dash)
        return text;
    text.erase(start);
    return text;
}

// Hashes all seven values, whether or not a layer shows them, so a change in a value normally
// moves the version. Two different sets can still share a suffix, since the hash is cut down to
// 999999 values.
unsigned long placeholder_suffix(const Placeholders& placeholders)
{
    Json pairs = Json::object();
    for (const auto& [key, value] : placeholders)
        pairs[std::string(key)] = value;
    // Sorted keys and fixed spacing make equal values give equal text, hence an equal suffix on
    // every poll.
    const std::string text = common::dumps(pairs, common::DumpOptions{.spaced = true, .sort_keys = true});
    const std::string digest = common::sha256_hex(text);
    // Eight hex digits are 32 bits, which unsigned long always holds. For example, 000f4240 is
    // 1000000, the remainder is 1 and the suffix 2.
    return std::stoul(digest.substr(0, 8), nullptr, 16) % SUFFIX_MODULUS + 1;
}

// The gate for every state["payload"]["layout"]["layers"] below: operator[] on a const object
// requires the key to exist, so callers must have passed this check first.
bool custom_layers(const Json& state)
{
    if (!state.is_object())
        return false;
    const auto payload = state.find("payload");
    if (payload == state.end() || !payload->is_object())
        return false;
    const Json& mode = member_ref(*payload, "mode");
    if (!mode.is_string() || mode.get<std::string>() != "custom")
        return false;
    const auto layout = payload->find("layout");
    if (layout == payload->end() || !layout->is_object())
        return false;
    const auto layers = layout->find("layers");
    return layers != layout->end() && layers->is_array();
}

// A missing or unreadable version counts as 0.
LedWallVersion member_version(const Json& state, const char* key)
{
    const auto found = state.find(key);
    if (found == state.end())
        return 0;
    return led_wall_version_value(*found).value_or(0);
}

double scroll_speed(const Json& layer)
{
    const auto speed = decimal_number(member_ref(layer, "scroll_speed"));
    // Zero means the default, not a standstill. Other speeds are clamped: 2 becomes 5 and 300
    // becomes 120.
    if (!speed || *speed == 0.0)
        return DEFAULT_SCROLL_SPEED;
    return std::clamp(*speed, 5.0, 120.0);
}

// y - shift, an integer when y is one.
Json shifted(const Json& y, long long shift)
{
    if (y.is_number_integer())
        return y.get<long long>() + shift;
    const auto value = decimal_number(y);
    // A string or boolean y counts as 0, so the result is the shift alone.
    if (!value || y.is_string() || y.is_boolean())
        return shift;
    return *value + static_cast<double>(shift);
}

// Resolves the dynamic layers of a state the caller owns and derives its version.
void resolve_in_place(Json& state, const Placeholders& placeholders)
{
    // The caller must have checked custom_layers; the non-const operator[] would otherwise create
    // the missing members.
    for (Json& layer : state["payload"]["layout"]["layers"]) {
        if (!is_dynamic(layer, placeholders))
            continue;
        const std::string source = layer_template(layer);
        std::string text = source;
        for (const auto& [key, value] : placeholders)
            replace_all(text, key, value);
        // Keeps the unresolved source beside the resolved text, so a later pass starts from the
        // template again.
        layer["template_text"] = source;
        layer["text"] = without_trailing_separator(std::move(text));
    }
    const LedWallVersion received = member_version(state, "version");
    // A scrolled state already carries the stored version as its base, and that one is kept. With
    // base 7 and version 7000000021, the new version is 7000000021 times 1000000 plus the suffix,
    // and the base stays 7.
    const LedWallVersion base =
        state.contains("base_version") ? member_version(state, "base_version") : received;
    state["base_version"] = led_wall_version_json(base);
    state["version"] =
        led_wall_version_json(received * PLACEHOLDER_FACTOR + placeholder_suffix(placeholders));
}

// A copy of object without one key.
Json copy_without(const Json& object, const char* key)
{
    Json copy = Json::object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() != key)
            copy.emplace(it.key(), it.value());
    }
    return copy;
}

struct ScrollPosition
{
    // Points into the layers of the state that was examined. It also identifies the layer by
    // address, so it must be compared with elements of that same state, not of a copy.
    const Json* source = nullptr;
    long long height = 0;
    long long offset = 0;
    long long frame = 0;
};

// Where the first championship table of a custom layout stands at now; none while it holds still
// or when there is nothing to scroll.
std::optional<ScrollPosition> scroll_position(const Json& state, common::UtcTime now)
{
    if (!custom_layers(state))
        return std::nullopt;
    const Json& layers = state["payload"]["layout"]["layers"];
    const auto source = std::find_if(layers.begin(), layers.end(), [](const Json& layer) {
        if (!layer.is_object())
            return false;
        const Json& type = member_ref(layer, "type");
        return type.is_string() && type.get<std::string>() == "championship" &&
               member_ref(layer, "championship_data").is_object();
    });
    if (source == layers.end())
        return std::nullopt;
    const Json& categories = member_ref((*source)["championship_data"], "categories");
    if (!categories.is_array())
        return std::nullopt;
    long long rows = 0;
    long long filled_categories = 0;
    for (const Json& category : categories) {
        const Json& category_rows = member_ref(category, "rows");
        // An empty category adds neither rows nor a heading to the height.
        if (!category_rows.is_array() || category_rows.empty())
            continue;
        rows += static_cast<long long>(category_rows.size());
        ++filled_categories;
    }
    // Past this point the height is at least 28 + 2 * 32 = 92, so the remainder below never
    // divides by zero.
    if (rows < 2)
        return std::nullopt;

    // An unreadable updated_at leaves the age at 0, and a time in the future is raised to 0; both
    // keep the table still.
    double age = 0.0;
    if (const auto written = common::parse_iso(json_text(member_ref(state, "updated_at"))))
        age = std::max(0.0, std::chrono::duration<double>(now - *written).count());
    if (age < SCROLL_HOLD_SECONDS)
        return std::nullopt;

    ScrollPosition position;
    position.source = &*source;
    // Two categories with 3 and 5 rows give 2 * 28 + 8 * 32 = 312.
    position.height = CATEGORY_HEADING_HEIGHT * filled_categories + ROW_HEIGHT * rows;
    const double elapsed = age - SCROLL_HOLD_SECONDS;
    const auto travelled = static_cast<long long>(common::round_half_even(elapsed * scroll_speed(*source)));
    // The offset wraps and the frame doesn't, so the version keeps rising across a wrap. At age 14
    // s and speed 35, 10 s have elapsed: 350 travelled, offset 350 % 312 = 38, frame 20.
    position.offset = travelled % position.height;
    position.frame = static_cast<long long>(std::floor(elapsed * 2.0));
    return position;
}

bool is_legacy_only(const Json& layer)
{
    return layer.is_object() && truthy(member_ref(layer, "legacy_only"));
}

} // namespace

std::optional<LedWallVersion> led_wall_version_value(const Json& value)
{
    // Tested before the signed case because is_number_integer is also true for unsigned numbers,
    // and those above the int64 range wouldn't survive the signed read.
    if (value.is_number_unsigned())
        return LedWallVersion(value.get<std::uint64_t>());
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < 0)
            return std::nullopt;
        return LedWallVersion(static_cast<std::uint64_t>(number));
    }
    if (value.is_string())
        return led_wall_version_text(value.get<std::string>());
    return std::nullopt;
}

// Accepts decimal digits only: a sign, a blank or an empty text gives no version, while leading
// zeros are allowed.
std::optional<LedWallVersion> led_wall_version_text(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    constexpr LedWallVersion LIMIT = ~LedWallVersion(0);
    LedWallVersion version = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<unsigned>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. With a limit of
        // 255, version 25 accepts a 5 (25 <= 25) but not a 6 (25 > 24).
        if (version > (LIMIT - digit) / 10)
            return std::nullopt;
        version = version * 10 + digit;
    }
    return version;
}

std::string led_wall_version_digits(LedWallVersion version)
{
    std::string digits;
    // Runs at least once, so version 0 gives "0". The digits come out lowest first and are
    // reversed afterwards.
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(version % 10)));
        version /= 10;
    } while (version != 0);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

// Above the bound the version becomes decimal text; led_wall_version_value reads both forms back.
Json led_wall_version_json(LedWallVersion version)
{
    if (version <= LED_WALL_LARGEST_NUMBER_VERSION)
        return static_cast<std::uint64_t>(version);
    return led_wall_version_digits(version);
}

// No value means that nothing is dynamic and the given state can be answered as it is. The copy is
// made only once a dynamic layer has been found.
std::optional<Json> resolve_led_wall_dynamic_layers(const Json& state, const Json& live_payload)
{
    if (!custom_layers(state))
        return std::nullopt;
    const Placeholders placeholders = placeholder_values(live_payload);
    const Json& layers = state["payload"]["layout"]["layers"];
    if (std::none_of(layers.begin(), layers.end(),
                     [&](const Json& layer) { return is_dynamic(layer, placeholders); }))
        return std::nullopt;
    Json resolved = state;
    resolve_in_place(resolved, placeholders);
    return resolved;
}

// For a state the caller owns, without the copy. On false the state is untouched, its version
// included.
bool resolve_led_wall_dynamic_layers_in_place(Json& state, const Json& live_payload)
{
    if (!custom_layers(state))
        return false;
    const Placeholders placeholders = placeholder_values(live_payload);
    const Json& layers = state["payload"]["layout"]["layers"];
    if (std::none_of(layers.begin(), layers.end(),
                     [&](const Json& layer) { return is_dynamic(layer, placeholders); }))
        return false;
    resolve_in_place(state, placeholders);
    return true;
}

std::optional<Json> scroll_led_wall_championship(const Json& state, common::UtcTime now)
{
    const auto position = scroll_position(state, now);
    if (!position)
        return std::nullopt;
    const Json& layers = state["payload"]["layout"]["layers"];
    const Json* source = position->source;
    const long long height = position->height;
    const long long offset = position->offset;
    const long long frame = position->frame;

    // Built key by key so that each kept node is copied once.
    const Json& source_payload = state["payload"];
    Json scrolled = copy_without(state, "payload");
    Json payload = copy_without(source_payload, "layout");
    Json layout = copy_without(source_payload["layout"], "layers");
    Json kept = Json::array();
    for (const Json& layer : layers) {
        // Tested before the legacy flag, so the scrolling table is kept even when it is marked
        // legacy_only itself.
        if (&layer == source) {
            std::string id = json_text(member_ref(layer, "id"));
            if (id.empty())
                id = "championship";
            const Json& y = member_ref(layer, "y");
            // The two copies stand one table height apart. With y 100, height 312 and offset 38
            // they lie at 62 and 374; when the offset wraps to 0, the first copy takes over where
            // the second had arrived, so no jump shows.
            Json first = layer;
            first["id"] = id + "-scroll-a";
            first["y"] = shifted(y, -offset);
            first["height"] = height;
            first["server_scroll_frame"] = true;
            Json second = layer;
            second["id"] = id + "-scroll-b";
            second["y"] = shifted(y, height - offset);
            second["height"] = height;
            second["server_scroll_frame"] = true;
            kept.push_back(std::move(first));
            kept.push_back(std::move(second));
        } else if (!is_legacy_only(layer)) {
            kept.push_back(layer);
        }
    }
    layout["layers"] = std::move(kept);
    layout["championship_scroll_offset"] = offset;
    layout["championship_scroll_height"] = height;
    payload["layout"] = std::move(layout);
    scrolled["payload"] = std::move(payload);
    const LedWallVersion stored = member_version(state, "version");
    scrolled["base_version"] = led_wall_version_json(stored);
    // The added 1 keeps frame 0 apart from the bare multiple of the stored version. A placeholder
    // pass must come after this step, as it builds on this version and keeps this base_version.
    scrolled["version"] =
        led_wall_version_json(stored * SCROLL_FACTOR + static_cast<LedWallVersion>(frame) + 1);
    return scrolled;
}

// Must give the version that scrolling and then resolving would produce, so the factors, their
// order and the choice of layers have to change together with those functions.
Json led_wall_status_version(const Json& state, bool frame_scroll, common::UtcTime now,
                             const Json& live_payload)
{
    LedWallVersion version = member_version(state, "version");
    std::optional<ScrollPosition> position;
    if (frame_scroll)
        position = scroll_position(state, now);
    if (position)
        version = version * SCROLL_FACTOR + static_cast<LedWallVersion>(position->frame) + 1;
    if (custom_layers(state)) {
        const Placeholders placeholders = placeholder_values(live_payload);
        const Json& layers = state["payload"]["layout"]["layers"];
        // A scrolled answer has lost its legacy-only layers; its moving copies keep the source's template.
        const bool dynamic = std::any_of(layers.begin(), layers.end(), [&](const Json& layer) {
            // Skips the layers that scrolling drops, but not the source, which survives as its two
            // copies. Without a scroll position, legacy-only layers count too.
            return !(position && &layer != position->source && is_legacy_only(layer)) &&
                   is_dynamic(layer, placeholders);
        });
        if (dynamic)
            version = version * PLACEHOLDER_FACTOR + placeholder_suffix(placeholders);
    }
    return led_wall_version_json(version);
}

} // namespace vyx::net::venue
