// Final results as wall content: result texts per mode and the final-results championship layer.
#include "led/wall_results.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/errors.h"
#include "common/json.h"
#include "common/text.h"

namespace vyx::led
{
namespace
{

struct StatusLabel
{
    std::string_view status;
    const char* label;
};
// The size must equal the number of entries: a spare slot would hold an empty status, which
// matches a row without a status, and a null label.
constexpr std::array<StatusLabel, 5> FINAL_STATUS_LABELS = {{
    {"EL", "Kizárva"},
    {"RET", "Feladta"},
    {"WD", "Visszalépett"},
    {"DNS", "Nem indult"},
    {"VK", "Versenyen kívül"},
}};

// A missing key and a row that is no object both give null, so callers test only the value.
Json member(const Json& row, const char* key)
{
    if (!row.is_object())
        return {};
    const auto found = row.find(key);
    return found == row.end() ? Json() : *found;
}

// Strings come back without JSON quotes and null as an empty text; a number or another type is
// serialised, so 7 becomes "7".
std::string text_of(const Json& value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return value.get<std::string>();
    return common::dumps(value);
}

// The whole trimmed text must parse, so "65.12 s" and "65,12" give none; from_chars also accepts
// "inf" and "nan", which the finite check drops.
std::optional<double> number_of(const Json& value)
{
    if (value.is_number())
        return value.get<double>();
    if (!value.is_string())
        return std::nullopt;
    const std::string text = common::trim(value.get<std::string>());
    double number = 0.0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || failure != std::errc() || end != text.data() + text.size() || !std::isfinite(number))
        return std::nullopt;
    return number;
}

std::string fixed(const Json& value, int decimals)
{
    const auto number = number_of(value);
    return number ? fmt::format("{:.{}f}", *number, decimals) : std::string("-");
}

// Up to six significant digits without trailing zeros, exponent form outside 0.0001 .. 1,000,000.
std::string short_form(const Json& value)
{
    const auto number = number_of(value);
    if (!number)
        return "-";
    std::array<char, 64> buffer{};
    // %g writes 4.0 as "4" and 4.25 as "4.25", so whole faults show no decimals.
    std::snprintf(buffer.data(), buffer.size(), "%g", *number);
    return buffer.data();
}

std::string pair(const std::string& first, const std::string& second)
{
    return first + " / " + second;
}

// Gives 1 to 120 seconds, with 6 for zero, null or unreadable input. So 300 becomes 120, -5
// becomes 1, and 0.5 is cut to 0 and then becomes 6.
int duration_seconds(const Json& value)
{
    long long seconds = 0;
    if (value.is_number_integer())
        seconds = value.get<long long>();
    else if (value.is_number_float() && std::isfinite(value.get<double>()) &&
             std::fabs(value.get<double>()) < 1e9)
        seconds = static_cast<long long>(std::trunc(value.get<double>()));
    else if (value.is_string()) {
        const std::string text = common::trim(value.get<std::string>());
        const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        // from_chars stores 7 for "7.9" before it stops at the point, so a partly read text has to
        // be reset; it ends as 6, while the number 7.9 gives 7.
        if (failure != std::errc() || end != text.data() + text.size())
            seconds = 0;
    }
    if (seconds == 0)
        seconds = 6;
    return static_cast<int>(std::clamp<long long>(seconds, 1, 120));
}

std::string or_dash(std::string text)
{
    return common::trim(text).empty() ? std::string("-") : text;
}

} // namespace

// A listed status wins over the numbers in all modes; otherwise the mode chooses the fields, and
// an unknown mode ends at faults and time.
std::string competition_result_score(const Json& row, const std::string& mode)
{
    const std::string status = common::ascii_lower(common::trim(text_of(member(row, "status"))));
    for (const auto& entry : FINAL_STATUS_LABELS) {
        if (status == common::ascii_lower(entry.status))
            return entry.label;
    }
    const Json faults = member(row, "faults");
    const Json time = member(row, "time");
    if (mode == "progressive_score")
        return pair(short_form(faults), fixed(time, 2));
    if (mode == "ideal_time")
        return pair(short_form(faults), fixed(member(row, "ideal_delta"), 2));
    if (mode == "style_competition" || mode == "style_jump_off") {
        // Only style_jump_off looks at the jump-off time, and it falls back to time without one.
        // With style_total 7.8, time 65.12 and jump_off_time 38.4 it gives "7.8 / 38.40", while
        // style_competition gives "7.8 / 65.12".
        const Json jump_off_time = member(row, "jump_off_time");
        const Json shown = mode == "style_jump_off" && !jump_off_time.is_null() ? jump_off_time : time;
        return pair(fixed(member(row, "style_total"), 1), fixed(shown, 2));
    }
    if (mode == "table_c") {
        // This mode shows a single time. The plain time stands in only for a null adjusted_time;
        // one that is present but unreadable shows "-".
        const Json adjusted = member(row, "adjusted_time");
        return fixed(adjusted.is_null() ? time : adjusted, 2);
    }
    // The jump-off time decides which result is shown: with jump_off_faults 0 and jump_off_time
    // 31.5 the text is "0 / 31.50"; without that time the row shows its plain faults and time.
    if ((mode == "two_phase" || mode == "faults_time_jump_off" || mode == "two_phase_continuous") &&
        !member(row, "jump_off_time").is_null())
        return pair(short_form(member(row, "jump_off_faults")), fixed(member(row, "jump_off_time"), 2));
    return pair(short_form(faults), fixed(time, 2));
}

Json competition_results_layer(const Json& results, const std::string& mode, const std::string& title,
                               const std::string& adjudication, const Json& category_duration_seconds)
{
    // A vector searched in order, not a map, keeps categories in the order they first appear; rows
    // keep their input order within each.
    std::vector<std::pair<std::string, Json>> categories;
    if (results.is_array()) {
        for (const Json& row : results) {
            if (!row.is_object())
                continue;
            // Names are trimmed but compared exactly, so "A" and "a" make two tables; rows with a
            // blank category share one.
            std::string category = common::trim(text_of(member(row, "category")));
            if (category.empty())
                category = "Végeredmény";
            auto found = std::find_if(categories.begin(), categories.end(),
                                      [&](const auto& entry) { return entry.first == category; });
            if (found == categories.end()) {
                categories.emplace_back(category, Json::array());
                // emplace_back may move the elements, so the iterator is taken anew.
                found = std::prev(categories.end());
            }
            // The rank passes through as it came, null when missing; the other cells are always
            // text.
            found->second.push_back(Json{{"rank", member(row, "rank")},
                                         {"rider", or_dash(text_of(member(row, "rider")))},
                                         {"horse", or_dash(text_of(member(row, "horse")))},
                                         {"score", competition_result_score(row, mode)}});
        }
    }
    // Also reached when results is no array or holds no objects.
    if (categories.empty())
        throw UserError(NO_FINAL_RESULT_ROWS);
    // The open class leads the wall's final results.
    std::stable_partition(categories.begin(), categories.end(),
                          [](const auto& entry) { return common::fold_text(entry.first) == "nyitott"; });

    const std::string shown_title = common::trim(title).empty() ? std::string(FINAL_RESULTS_TITLE) : title;
    Json tables = Json::array();
    for (auto& [name, rows] : categories)
        tables.push_back(Json{{"name", name}, {"rows", std::move(rows)}});
    // The box fills the default 512 x 256 canvas, and the layer text and the championship name
    // both come from shown_title.
    return Json{{"id", FINAL_RESULTS_LAYER_ID},
                {"type", "championship"},
                {"name", "Végeredmény"},
                {"visible", true},
                {"x", 0},
                {"y", 0},
                {"width", 512},
                {"height", 256},
                {"z", 1},
                {"opacity", 100},
                {"text", shown_title},
                {"scroll_speed", 24},
                {"category_duration_seconds", duration_seconds(category_duration_seconds)},
                {"championship_data",
                 {{"name", shown_title}, {"adjudication", adjudication}, {"categories", std::move(tables)}}}};
}

} // namespace vyx::led
