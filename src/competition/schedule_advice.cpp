/*
 * Measures how far the current start runs behind or ahead of plan and proposes new start times for
 * the later competitions of that day and ring; it also finds the next scheduled start. Item fields
 * are read leniently into texts and optionals, and a needed value that cannot be read ends the
 * analysis without advice. The JSON overload of analyze_schedule_delay converts its two numbers
 * and hands over to the numeric one, which does the work. Times are local, and the caller supplies
 * `now`.
 */
#include "competition/schedule_advice.h"

#include <algorithm>
#include <cmath>
#include <regex>

#include "common/json.h"
#include "common/rounding.h"
#include "common/text.h"

namespace vyx::competition
{

namespace
{

using namespace std::chrono;
using Json = nlohmann::json;

// Lets fields be compared as text whatever their JSON type: the number 12 matches the id "12", and
// null reads as empty.
std::string text_of(const Json& value)
{
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_null()) {
        return {};
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? "True" : "False";
    }
    return common::dumps(value);
}

std::string member_text(const Json& item, const char* key)
{
    if (!item.is_object()) {
        return {};
    }
    const auto it = item.find(key);
    return it == item.end() ? std::string() : text_of(*it);
}

bool has_member(const Json& item, const char* key)
{
    return item.is_object() && item.contains(key) && !item.at(key).is_null();
}

std::optional<long long> whole_number(const Json& value)
{
    // Signed integers are taken exactly. Unsigned ones may exceed long long, so they go through
    // the range check below with the other values.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<long long>();
    }
    const std::optional<double> number = common::lenient_number(value);
    // The limit lies below the largest long long, about 9.22e18, so the cast cannot overflow.
    // Fractions are cut toward zero: 3.9 gives 3 and -3.9 gives -3.
    if (!number || std::fabs(*number) >= 9.0e18) {
        return std::nullopt;
    }
    return static_cast<long long>(std::trunc(*number));
}

// A missing or unreadable state counts as not finished, so the item stays a candidate.
bool is_finished(const Json& item)
{
    if (!item.is_object() || !item.contains("state")) {
        return false;
    }
    const std::optional<long long> state = whole_number(item.at("state"));
    return state && *state == 4;
}

std::optional<year_month_day> item_day(const Json& item)
{
    return parse_schedule_day(member_text(item, "day"));
}

struct Window
{
    LocalDateTime start;
    LocalDateTime end;
};

std::optional<Window> item_window(const Json& item, year_month_day day)
{
    const auto start = schedule_datetime(day, member_text(item, "start_time"));
    auto end = schedule_datetime(day, member_text(item, "end_time"));
    if (!start || !end) {
        return std::nullopt;
    }
    // An end before the start means the window runs past midnight: 22:00 to 01:30 ends the next
    // day and lasts three and a half hours. Equal times stay an empty window.
    if (*end < *start) {
        *end += days(1);
    }
    return Window{*start, *end};
}

// Halves go to the even minute: 150 seconds are 2.5 minutes and give 2, 210 seconds are 3.5 and
// give 4. Negative spans keep their sign.
long long round_minutes(microseconds span)
{
    const double minutes_value = duration<double>(span).count() / 60.0;
    return static_cast<long long>(common::round_half_even(minutes_value, 0));
}

std::string title_of(const Json& item)
{
    for (const char* key : {"title", "name"}) {
        std::string text = member_text(item, key);
        if (!text.empty()) {
            return text;
        }
    }
    return "Versenyszám";
}

} // namespace

std::optional<year_month_day> parse_schedule_day(std::string_view value)
{
    // Searches anywhere in the text and accepts any non-digits between the numbers, so
    // "2024-05-03" and "2024. 5. 3." give the same day.
    static const std::regex pattern(R"((\d{4})\D+(\d{1,2})\D+(\d{1,2}))");
    const std::string text(value);
    std::smatch match;
    if (!std::regex_search(text, match, pattern)) {
        return std::nullopt;
    }
    const year_month_day date{year{std::stoi(match[1].str())},
                              month{static_cast<unsigned>(std::stoi(match[2].str()))},
                              day{static_cast<unsigned>(std::stoi(match[3].str()))}};
    // Refuses days that are not in the calendar, such as 30 February, and the year 0.
    if (!date.ok() || static_cast<int>(date.year()) < 1) {
        return std::nullopt;
    }
    return date;
}

std::optional<LocalDateTime> schedule_datetime(year_month_day day_value, std::string_view value)
{
    // Anchored at the start only, so text after the time is ignored: "9:05:30.5" reads as
    // 09:05:30.
    static const std::regex pattern(R"(^\s*(\d{1,2}):(\d{2})(?::(\d{2}))?)");
    const std::string text(value);
    std::smatch match;
    if (!day_value.ok() || !std::regex_search(text, match, pattern)) {
        return std::nullopt;
    }
    const int hour = std::stoi(match[1].str());
    const int minute = std::stoi(match[2].str());
    const int second = match[3].matched ? std::stoi(match[3].str()) : 0;
    if (hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    return LocalDateTime(local_days(day_value)) + hours(hour) + minutes(minute) + seconds(second);
}

// Takes the first match in list order, not the earliest time, so the result relies on the order of
// the list.
std::optional<LocalDateTime> next_scheduled_competition_start(const PortalCompetitions& competitions,
                                                              std::string_view current_competition_id,
                                                              LocalDateTime now)
{
    if (!competitions.is_array()) {
        return std::nullopt;
    }
    std::size_t first = 0;
    bool found = false;
    for (std::size_t index = 0; index < competitions.size(); ++index) {
        const Json& item = competitions[index];
        // An item with a missing or null id is matched by its title instead.
        const std::string id = has_member(item, "id") ? member_text(item, "id") : member_text(item, "title");
        if (id == current_competition_id) {
            first = index;
            found = true;
            break;
        }
    }
    for (std::size_t index = first; index < competitions.size(); ++index) {
        const Json& item = competitions[index];
        if (is_finished(item)) {
            continue;
        }
        const auto day = item_day(item);
        if (!day) {
            continue;
        }
        const auto start = schedule_datetime(*day, member_text(item, "start_time"));
        // The current competition's start counts even when it has passed; the items after it must
        // not start before `now`. When the current one is not in the list, the search covers the
        // whole list and each item has to meet the time test.
        if (start && ((found && index == first) || *start >= now)) {
            return start;
        }
    }
    return std::nullopt;
}

std::optional<ScheduleAdvice>
analyze_schedule_delay(const PortalCompetitions& competitions, std::string_view competition_id,
                       const nlohmann::json& current_position, std::string_view current_planned_start,
                       const nlohmann::json& elapsed_seconds, LocalDateTime now, int threshold_minutes)
{
    const std::optional<long long> position = whole_number(current_position);
    const std::optional<double> elapsed = common::lenient_number(elapsed_seconds);
    if (!position || !elapsed) {
        return std::nullopt;
    }
    return analyze_schedule_delay(competitions, competition_id, *position, current_planned_start, *elapsed,
                                  now, threshold_minutes);
}

std::optional<ScheduleAdvice>
analyze_schedule_delay(const PortalCompetitions& competitions, std::string_view competition_id,
                       long long current_position, std::string_view current_planned_start,
                       double elapsed_seconds, LocalDateTime now, int threshold_minutes)
{
    // An infinite or NaN elapsed time could not be turned into a duration further down.
    if (!competitions.is_array() || !std::isfinite(elapsed_seconds)) {
        return std::nullopt;
    }
    std::optional<std::size_t> current_index;
    for (std::size_t index = 0; index < competitions.size(); ++index) {
        if (member_text(competitions[index], "id") == competition_id && competitions[index].is_object()) {
            current_index = index;
            break;
        }
    }
    if (!current_index) {
        return std::nullopt;
    }
    const Json& current = competitions[*current_index];
    const auto event_day = item_day(current);
    if (!event_day) {
        return std::nullopt;
    }
    const auto window = item_window(current, *event_day);
    if (!window) {
        return std::nullopt;
    }

    long long starts = 1;
    // "entries" is read only when there is no "starts" key at all; a null under the chosen key
    // leaves the count at 1.
    const char* starts_key = current.contains("starts") ? "starts" : "entries";
    if (current.contains(starts_key) && !current.at(starts_key).is_null()) {
        const std::optional<long long> value = whole_number(current.at(starts_key));
        if (!value) {
            return std::nullopt;
        }
        // At least one start keeps the division by `starts` and the upper bound of the clamp
        // valid.
        starts = std::max(1LL, *value);
    }
    // Positions count from zero: with 20 starts, position 25 becomes 19 and -1 becomes 0.
    const long long position = std::clamp(current_position, 0LL, starts - 1);
    const double elapsed = std::max(0.0, elapsed_seconds);

    // Spreads the window evenly over the starts: 10:00 to 12:00 with 20 starts gives 6 minutes
    // each, so position 5 is planned for 10:30. A readable planned start from the caller replaces
    // this estimate.
    const microseconds interval = (window->end - window->start) / starts;
    LocalDateTime planned = window->start + interval * position;
    if (const auto given = schedule_datetime(*event_day, current_planned_start)) {
        planned = *given;
    }
    // Steps back from `now` to the moment the rider started: at 10:47 with 120 seconds elapsed
    // that is 10:45, 15 minutes after a planned 10:30.
    const LocalDateTime actual = now - round<microseconds>(duration<double>(elapsed));
    const long long difference = round_minutes(actual - planned);
    // The threshold is at least one minute, so a start on plan gives no advice even when the
    // caller passes 0.
    if (std::llabs(difference) < std::max(1, threshold_minutes)) {
        return std::nullopt;
    }
    // The current start still counts as remaining: from 10:45, 15 starts of 6 minutes end at
    // 12:15.
    const LocalDateTime projected_end = actual + interval * (starts - position);

    const std::string ring = common::trim(member_text(current, "court"));
    // `item` points into `competitions`, which stays in place for the length of the call.
    struct Later
    {
        const Json* item;
        Window window;
    };
    std::vector<Later> later;
    for (std::size_t index = 0; index < competitions.size(); ++index) {
        const Json& item = competitions[index];
        if (index == *current_index || !item.is_object()) {
            continue;
        }
        const auto day = item_day(item);
        if (!day || *day != *event_day) {
            continue;
        }
        const std::string other_ring = common::trim(member_text(item, "court"));
        // An item without a ring is taken as sharing the current one, and a current competition
        // without a ring is matched with all rings.
        if (!ring.empty() && !other_ring.empty() && other_ring != ring) {
            continue;
        }
        const auto other_window = item_window(item, *day);
        // Items starting at the same time as the current competition or before it are left out, as
        // is one without a readable window.
        if (!other_window || other_window->start <= window->start) {
            continue;
        }
        later.push_back(Later{&item, *other_window});
    }
    std::stable_sort(later.begin(), later.end(),
                     [](const Later& a, const Later& b) { return a.window.start < b.window.start; });

    ScheduleAdvice advice;
    advice.direction = difference > 0 ? "delay" : "early";
    advice.difference_minutes = std::llabs(difference);
    advice.planned_rider_start = planned;
    advice.actual_rider_start = actual;
    advice.projected_current_end = projected_end;
    // Two ends run side by side through the loop, the planned one to measure breaks and the
    // projected one to place the next start.
    LocalDateTime previous_scheduled_end = window->end;
    LocalDateTime previous_projected_end = projected_end;
    for (const Later& entry : later) {
        // Planned breaks are kept and overlaps count as no break. With a planned end of 12:00 and
        // a projected one of 12:15, an item planned from 12:20 to 13:20 keeps its 20 minutes and
        // is suggested for 12:35.
        const long long break_minutes =
            std::max(0LL, round_minutes(entry.window.start - previous_scheduled_end));
        const LocalDateTime suggested = previous_projected_end + minutes(break_minutes);
        advice.suggestions.push_back(ScheduleSuggestion{member_text(*entry.item, "id"), title_of(*entry.item),
                                                        entry.window.start, suggested, break_minutes});
        previous_scheduled_end = entry.window.end;
        // The planned length is kept, so that item now ends at 13:35 and the shift carries on to
        // the next one. When the day runs early, suggestions can fall before the planned start.
        previous_projected_end = suggested + (entry.window.end - entry.window.start);
    }
    return advice;
}

} // namespace vyx::competition
