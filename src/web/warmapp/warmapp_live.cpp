/*
 * Turns the WarmApp status JSON of a show-jumping event into the live payload with clock, current
 * rider and result rows. The loader fetches the JSON over HTTP through a mutex-guarded cache, and
 * the payload builder reads the clock, faults and results out of it. The small readers below
 * accept numbers, strings, nulls and absent fields alike, so odd input mostly becomes a null or
 * zero, not an exception. Clock values are milliseconds since midnight in Budapest, while
 * published times are seconds. A finished ride that WarmApp has not listed yet is added with a
 * null rank, which the last function replaces by comparing rows.
 */
#include "web/warmapp/warmapp_live.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <regex>
#include <set>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/text.h"
#include "http/request.h"

namespace vyx::web::warmapp
{
namespace
{

using common::Json;

constexpr double DAY = static_cast<double>(DAY_MILLISECONDS);
constexpr double HALF_DAY = DAY / 2.0;

// Looks up a member without throwing. The reference points into the given object or at a static
// null, so the object must outlive it and must not be a temporary.
const Json& field(const Json& object, const char* key)
{
    static const Json null_value;
    if (!object.is_object())
        return null_value;
    auto found = object.find(key);
    return found == object.end() ? null_value : *found;
}

// Falls back to a static empty object when the member is absent or has another type, so callers
// can chain lookups and test with empty().
const Json& object_field(const Json& object, const char* key)
{
    static const Json empty = Json::object();
    const auto& value = field(object, key);
    return value.is_object() ? value : empty;
}

// Gives the text form used for names and ids. Null becomes an empty string, and arrays or objects
// fall through to their JSON dump.
std::string text_of(const Json& value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return std::to_string(value.get<long long>());
    if (value.is_number_unsigned())
        return std::to_string(value.get<unsigned long long>());
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 1e15) {
            // WarmApp writes whole numbers as floats now and then; "7.0" would not match an id.
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "%.1f", number);
            return buffer;
        }
        return value.dump();
    }
    if (value.is_boolean())
        return value.get<bool>() ? "True" : "False";
    return value.dump();
}

// Accepts the text only if strtod consumes all of it after trimming: "12.5 " gives 12.5, while
// "12abc", blank text, "inf" and "nan" give nothing.
std::optional<double> parse_full_number(const std::string& raw)
{
    const auto text = common::trim(raw);
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(number))
        return std::nullopt;
    return number;
}

double round3(double value)
{
    return std::round(value * 1000.0) / 1000.0;
}

double epoch_ms(common::UtcTime time)
{
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

// A Budapest wall-clock date and time (with an optional fraction of a second) as epoch milliseconds.
std::optional<double> budapest_wall_ms(int year, int month, int day, int hour, int minute, double second)
{
    char date[16];
    char clock[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, month, day);
    // The clock string holds whole seconds only, so the fraction is split off here and added back
    // after the conversion: 7.25 is converted as 07, then 250 ms are added.
    const int whole = static_cast<int>(std::floor(second));
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", hour, minute, whole);
    const auto at = common::budapest_to_utc(date, clock);
    if (!at)
        return std::nullopt;
    return epoch_ms(*at) + (second - whole) * 1000.0;
}

// Reads a date with an optional time and zone. With a zone the shared ISO parser decides the
// instant; without one the value is taken as Budapest wall time, and a bare date means midnight
// there.
std::optional<double> parse_iso_ms(const std::string& text)
{
    static const std::regex pattern(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}(?:\.\d+)?))?)?(Z|z|[+-]\d{2}(?::?\d{2})?)?$)");
    std::smatch match;
    if (!std::regex_match(text, match, pattern))
        return std::nullopt;
    if (match[7].matched) {
        const auto at = common::parse_iso(text);
        if (!at)
            return std::nullopt;
        return epoch_ms(*at);
    }
    const int hour = match[4].matched ? std::stoi(match[4]) : 0;
    const int minute = match[5].matched ? std::stoi(match[5]) : 0;
    const double second = match[6].matched ? std::stod(match[6]) : 0.0;
    // The pattern checks only the number of digits, so 25:61 would get this far. Hour, minute and
    // second ranges have to be refused here.
    if (hour > 23 || minute > 59 || second >= 60.0)
        return std::nullopt;
    return budapest_wall_ms(std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3]), hour, minute,
                            second);
}

// Reads the looser forms with one-digit parts. With month_first set, "5/4/2024 14:03:07" is 4 May;
// otherwise the order is year, month, day, as in "2024-5-4 9:3:7".
std::optional<double> parse_wall_ms(const std::string& text, bool month_first)
{
    static const std::regex us(R"(^(\d{1,2})/(\d{1,2})/(\d{4}) (\d{1,2}):(\d{1,2}):(\d{1,2})$)");
    static const std::regex plain(R"(^(\d{4})-(\d{1,2})-(\d{1,2}) (\d{1,2}):(\d{1,2}):(\d{1,2})$)");
    std::smatch match;
    if (!std::regex_match(text, match, month_first ? us : plain))
        return std::nullopt;
    const int a = std::stoi(match[1]), b = std::stoi(match[2]), c = std::stoi(match[3]);
    // The capture groups follow the order in the text, so they are mapped to year, month and day
    // before the range check.
    const int year = month_first ? c : a, month = month_first ? a : b, day = month_first ? b : c;
    const int hour = std::stoi(match[4]), minute = std::stoi(match[5]), second = std::stoi(match[6]);
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return budapest_wall_ms(year, month, day, hour, minute, second);
}

// A clock value that is absent or exactly 0 counts as not set.
std::optional<double> set_clock(const Json& value)
{
    auto clock = warmapp_clock_ms(value);
    if (!clock || *clock == 0.0)
        return std::nullopt;
    return clock;
}

double number_or(const Json& value, double fallback = 0.0)
{
    return warmapp_number(value).value_or(fallback);
}

// Time from start to end on a clock that restarts at midnight. From 23:59:50 to 00:00:05 the plain
// difference is negative, and adding a day gives 15 seconds.
double forward_elapsed(double start, double end)
{
    double elapsed = end - start;
    if (elapsed < 0)
        elapsed += DAY;
    return elapsed;
}

// Picks the nearest reading of the end time, at most half a day away. At 23:59:50 with an end of
// 00:00:20 it gives 30 seconds; at 00:00:05 with an end of 23:59:55 the countdown has passed and
// it gives 0.
double countdown_remaining(double now, double end)
{
    double remaining = end - now;
    if (remaining < -HALF_DAY)
        remaining += DAY;
    else if (remaining > HALF_DAY)
        remaining -= DAY;
    return std::max(0.0, remaining);
}

// Absent or unreadable codes become 0, which the callers treat as no special finish. A fraction is
// cut off, not rounded.
int finish_code(const Json& value)
{
    const auto number = warmapp_number(value);
    return number ? static_cast<int>(std::trunc(*number)) : 0;
}

const char* row_status(int code)
{
    switch (code) {
    case 1:
        return "EL";
    case 2:
        return "RET";
    case 3:
        return "WD";
    default:
        return nullptr;
    }
}

const char* row_label(int code)
{
    switch (code) {
    case 1:
        return "Kizárva";
    case 2:
        return "Feladta";
    case 3:
        return "Visszalépett";
    default:
        return nullptr;
    }
}

const char* clock_label(int code)
{
    switch (code) {
    case 1:
        return "KIZÁRVA";
    case 2:
        return "FELADTA";
    case 3:
        return "VISSZALÉPETT";
    default:
        return nullptr;
    }
}

bool has_key(const Json& object, const char* key)
{
    return object.is_object() && object.contains(key);
}

Json nullable_number(const Json& value)
{
    const auto number = warmapp_number(value);
    return number ? Json(*number) : Json();
}

// Zero is turned into null as well, because a start order or an athlete count of 0 means there is
// none.
Json nullable_integer(const Json& value)
{
    const auto number = warmapp_integer(value);
    return number && *number != 0 ? Json(*number) : Json();
}

std::string club_of(const Json& athlete)
{
    auto club = text_of(field(athlete, "ClubName"));
    if (club.empty())
        club = text_of(field(athlete, "Club"));
    return club;
}

// Milliseconds of a course value ("present and not empty"), null when unreadable.
std::optional<Json> course_time(const Json& course)
{
    // Ido2 wins over Ido1 when it is present and not empty. If it is present but unreadable the
    // result is null, with no fallback to Ido1. A value of 61234 becomes 61.234 seconds.
    for (const char* key : {"Ido2", "Ido1"}) {
        const auto& value = field(course, key);
        if (value.is_null() || (value.is_string() && value.get<std::string>().empty()))
            continue;
        const auto number = warmapp_number(value);
        return number ? Json(round3(*number / 1000.0)) : Json();
    }
    return std::nullopt;
}

// One consistent reading of the clock at a single moment. now_ms, start, finish and split are
// milliseconds since Budapest midnight, and shown is seconds rounded to three places. An empty
// finish_label means no elimination, retirement or withdrawal.
struct Reading
{
    int mode = 0;
    double now_ms = 0;
    std::optional<double> start, finish, split;
    bool countdown = false;
    bool between_phases = false;
    double shown = 0;
    std::string finish_label;
};

// Finds the present moment on WarmApp's own clock. While paused it stands still at PauseStart,
// which also freezes the times calculated from it.
double warmapp_now_ms(const Json& status, double server_ms)
{
    if (warmapp_truth(field(status, "Paused"))) {
        if (const auto pause = warmapp_clock_ms(field(status, "PauseStart")))
            return *pause;
    }
    const auto app_time = warmapp_timestamp_ms(field(status, "AppTime"));
    const auto& stamp = field(status, "FirebaseTimestamp");
    // AppTime minus FirebaseTimestamp is how far the app's clock is ahead of the database's, and
    // our server time is shifted by that amount. If the app reads 2000 ms ahead, 2000 ms are
    // added. Without both values the server time is used as it is.
    if (app_time && stamp.is_number() && std::isfinite(stamp.get<double>()))
        return warmapp_local_clock_of_epoch(server_ms + *app_time - stamp.get<double>());
    return warmapp_local_clock_of_epoch(server_ms);
}

// Works out what the arena clock should show. It first collects the raw times, then derives the
// phase times, and last chooses between countdown, first phase and second phase.
Reading read_clock(const Json& status, common::UtcTime now)
{
    Reading r;
    const auto& competition = object_field(status, "Competition");
    const auto& result = object_field(status, "Result");
    r.mode = static_cast<int>(warmapp_integer(field(competition, "ElbiralasMod")).value_or(0));
    r.now_ms = warmapp_now_ms(status, epoch_ms(now));
    r.start = set_clock(field(result, "Start"));
    r.finish = set_clock(field(result, "Finish"));
    r.split = set_clock(field(result, "Split"));
    // The zeros only stand in for missing times so the arithmetic can run. The optionals in the
    // reading still tell whether a time was set, and the choice below checks r.start before using
    // a phase time.
    const double start = r.start.value_or(0), finish = r.finish.value_or(0), split = r.split.value_or(0);
    const double pause1 = number_or(field(result, "Szunet1"));
    const double pause2 = number_or(field(result, "Szunet2"));
    // Modes 6 and 10 are timed in two phases, with Split as the end of the first and the start of
    // the second. Other modes have a single phase that runs from Start to Finish.
    const bool two_phase = r.mode == 6 || r.mode == 10;
    double phase1 = 0, phase2 = 0;
    if (two_phase) {
        // A phase without an end time runs up to now, less its own pause. With a start of
        // 10:00:00, now at 10:01:05.5 and Szunet1 of 2000, the first phase is 65500 - 2000 = 63500
        // ms.
        phase1 = std::max(0.0, forward_elapsed(start, r.split ? split : r.now_ms) - pause1);
        phase2 = r.split ? std::max(0.0, forward_elapsed(split, r.finish ? finish : r.now_ms) - pause2) : 0.0;
    } else {
        phase1 = std::max(0.0, forward_elapsed(start, r.finish ? finish : r.now_ms) - pause1);
    }
    const bool second_phase = warmapp_truth(field(result, "MasodikFazisFolytatas"));
    // The bell countdown counts only until the start is recorded; from then on the ride time is
    // shown, even if Csengo is still set.
    r.countdown = warmapp_truth(field(result, "Csengo")) && !r.start;
    const auto final1 = warmapp_number(field(result, "FinalTime1"));
    const auto final2 = warmapp_number(field(result, "FinalTime2"));
    double shown_ms = 0;
    if (r.countdown) {
        const auto end = set_clock(field(status, "CsengoEndTime"));
        // Without a usable end time now is used in its place, so the countdown shows 0.
        shown_ms = countdown_remaining(r.now_ms, end.value_or(r.now_ms));
    } else if (r.start && r.mode == 10 && r.split && !second_phase) {
        // In mode 10 the first phase's time stays on display after the split until
        // MasodikFazisFolytatas is set.
        shown_ms = final1.value_or(phase1);
    } else if (r.start) {
        const double first = final1.value_or(phase1);
        const double second = final2.value_or(phase2);
        // The second phase is shown only when both times are above or below zero. Until it has a
        // value the first one stays, so the display does not drop to 0 at the split.
        shown_ms = first != 0 && second != 0 ? second : first;
    }
    r.shown = std::max(0.0, round3(shown_ms / 1000.0));
    const char* label = clock_label(finish_code(field(result, "FinishStatus")));
    // The first course's status has priority; FinishStatus2 is looked at only when the first gives
    // no label.
    if (!label)
        label = clock_label(finish_code(field(result, "FinishStatus2")));
    r.finish_label = label ? label : "";
    // True from the split until the second phase continues or the ride finishes. The payload then
    // reports the timer as not running.
    r.between_phases = two_phase && r.split && !second_phase && !r.finish;
    return r;
}

double running_faults(const Json& result, int mode)
{
    // Mode 9 collects points instead of faults. The presence of the final key decides, not its
    // value, so the running points are read only while that key is absent.
    if (mode == 9) {
        if (has_key(result, "FinalGyujtottPont"))
            return number_or(field(result, "FinalGyujtottPont"));
        return number_or(field(result, "GyujtottPont"));
    }
    const double faults =
        number_or(field(result, "FinalHibapont1")) + number_or(field(result, "FinalHibapont2"));
    // Modes 3 and 4 publish the sum negated. Adding 0.0 turns a negated zero into plain 0, so a
    // row does not carry "-0.0".
    return ((mode == 3 || mode == 4) ? -faults : faults) + 0.0;
}

// Tries the first run of digits in PositionText, then Position, and takes the first that lies
// between 1 and max_rank. "12." gives 12 if at least 12 places are possible. If neither fits, the
// place in the list counted from 1 is used.
long long warmapp_rank(const Json& item, std::size_t index, long long max_rank)
{
    std::vector<long long> candidates;
    const auto position_text = text_of(field(item, "PositionText"));
    static const std::regex digits(R"(\d+)");
    std::smatch match;
    if (std::regex_search(position_text, match, digits)) {
        const auto number = parse_full_number(match.str());
        candidates.push_back(number ? static_cast<long long>(std::trunc(*number)) : 0);
    } else {
        candidates.push_back(0);
    }
    const auto position = warmapp_number(field(item, "Position"));
    candidates.push_back(position ? static_cast<long long>(std::trunc(*position)) : 0);
    for (const auto candidate : candidates) {
        if (candidate >= 1 && candidate <= max_rank)
            return candidate;
    }
    return static_cast<long long>(index) + 1;
}

// Adds the faults of both parts of a course; absent, empty or unreadable parts count as 0.
double course_faults(const Json& course)
{
    auto part = [&](const char* key) {
        const auto& value = field(course, key);
        if (value.is_null() || (value.is_string() && value.get<std::string>().empty()))
            return 0.0;
        return number_or(value);
    };
    return part("Hibapont1") + part("Hibapont2");
}

// Builds one row for each object in LastResults, ordered by rank. Entries that are not objects are
// skipped, and a status without a list gives an empty array.
Json warmapp_results(const Json& status, int mode)
{
    const auto& items = field(status, "LastResults");
    // Holds pointers into the status, which spares copying the items; the status must stay
    // unchanged while the rows are built.
    std::vector<const Json*> objects;
    if (items.is_array()) {
        for (const auto& item : items)
            if (item.is_object())
                objects.push_back(&item);
    } else if (items.is_object()) {
        // The realtime database turns a list with gaps into an object keyed by index.
        for (const auto& [key, item] : items.items())
            if (item.is_object())
                objects.push_back(&item);
    }
    const long long count = static_cast<long long>(items.is_array() || items.is_object() ? items.size() : 0);
    // The upper limit for a believable rank is the larger of the athlete count and the list's raw
    // size, and at least 1. With AthleteCount 3 and five entries, rank 5 is accepted and 900 is
    // refused.
    const long long max_rank =
        std::max({1LL, warmapp_integer(field(status, "AthleteCount")).value_or(0), count});
    std::vector<Json> rows;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const auto& item = *objects[i];
        const auto& athlete = object_field(item, "Athlete");
        const auto& base = object_field(item, "Alappalya");
        const auto& jump_off = object_field(item, "Osszevetes");
        // An absent or empty jump-off leaves its faults and time null, which keeps it apart from a
        // jump-off ridden with 0 faults.
        const bool has_jump_off = !jump_off.empty();
        double base_faults = mode == 9 ? number_or(field(base, "GyujtottPont")) : course_faults(base);
        if (mode == 3 || mode == 4)
            base_faults = -base_faults + 0.0;
        Json jump_off_faults = has_jump_off ? Json(course_faults(jump_off)) : Json();
        int code = 0;
        // The first code other than 0 wins, with the base course before the jump-off and
        // FinishStatus before FinishStatus2.
        for (const auto* source : {&base, &jump_off}) {
            for (const char* key : {"FinishStatus", "FinishStatus2"}) {
                if (code == 0)
                    code = finish_code(field(*source, key));
            }
        }
        Json row = Json::object();
        row["rank"] = warmapp_rank(item, i, max_rank);
        row["start_order"] = nullable_integer(field(athlete, "StartOrder"));
        row["rider"] = text_of(field(athlete, "Name"));
        row["horse"] = text_of(field(athlete, "HorseName"));
        row["category"] = text_of(field(athlete, "CategoryName"));
        row["club"] = club_of(athlete);
        row["faults"] = base_faults;
        row["time"] = course_time(base).value_or(Json());
        if (const char* status_text = row_status(code))
            row["status"] = status_text;
        else
            row["status"] = code == 0 ? std::string("FINISHED") : std::to_string(code);
        row["jump_off_faults"] = jump_off_faults;
        row["jump_off_time"] = has_jump_off ? course_time(jump_off).value_or(Json()) : Json();
        row["combined_faults"] = has_jump_off ? base_faults + jump_off_faults.get<double>() : base_faults;
        row["style_score"] = nullable_number(field(base, "StiluspontEredeti"));
        row["style_total"] = nullable_number(field(base, "StiluspontOsszesitve"));
        row["result_source"] = "warmapp";
        if (const char* label = row_label(code)) {
            row["result_status"] = label;
            row["result_status_key"] = "faults";
        }
        rows.push_back(std::move(row));
    }
    // Rows with equal rank are ordered by rider and then horse, so ties keep the same order
    // between polls even if WarmApp lists them differently.
    std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
        const auto ka = std::make_tuple(a["rank"].get<long long>(), a["rider"].get<std::string>(),
                                        a["horse"].get<std::string>());
        const auto kb = std::make_tuple(b["rank"].get<long long>(), b["rider"].get<std::string>(),
                                        b["horse"].get<std::string>());
        return ka < kb;
    });
    return Json(rows);
}

// Folds both names so that small differences in spelling form do not split a pair. The separator
// keeps "ab" with "c" apart from "a" with "bc".
std::string pair_key(const std::string& rider, const std::string& horse)
{
    return common::fold_text(rider) + "\x1f" + common::fold_text(horse);
}

// Reads a number from a finished row. Unlike warmapp_number it does not convert strings or
// booleans, and callers choose what a missing value means.
std::optional<double> finite_number(const Json& row, const char* key)
{
    const auto& value = field(row, key);
    if (!value.is_number())
        return std::nullopt;
    const double number = value.get<double>();
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

// Missing and zero start orders become infinity, so those rows come last among equals.
double start_order_key(const Json& row)
{
    const auto order = finite_number(row, "start_order");
    return order && *order != 0 ? *order : std::numeric_limits<double>::infinity();
}

} // namespace

// --- readers ---

std::optional<double> warmapp_number(const Json& value)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) {
        const double number = value.get<double>();
        return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
    }
    if (value.is_string())
        return parse_full_number(value.get<std::string>());
    return std::nullopt;
}

// Interprets flags that may arrive as text: "0", "no", "off", "false" and an empty string are
// false after folding, and other text is true. Arrays and objects are true when they have content.
bool warmapp_truth(const Json& value)
{
    if (value.is_string()) {
        const auto text = common::fold_text(value.get<std::string>());
        return !(text.empty() || text == "0" || text == "no" || text == "off" || text == "false");
    }
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0.0;
    if (value.is_null())
        return false;
    return !value.empty();
}

// Returns epoch milliseconds. A string that is wholly a number is taken as such first; then the
// ISO form, the month-first form and the loose year-first form are tried in that order.
std::optional<double> warmapp_timestamp_ms(const Json& value)
{
    if (value.is_number()) {
        const double number = value.get<double>();
        return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
    }
    if (!value.is_string())
        return std::nullopt;
    const auto text = common::trim(value.get<std::string>());
    if (text.empty())
        return std::nullopt;
    if (const auto number = parse_full_number(text))
        return number;
    if (const auto iso = parse_iso_ms(text))
        return iso;
    if (const auto us = parse_wall_ms(text, true))
        return us;
    return parse_wall_ms(text, false);
}

// Converts an instant to milliseconds since midnight of its Budapest date. Only the date lookup
// uses the floored value, so a fraction of a millisecond survives in the result.
double warmapp_local_clock_of_epoch(double epoch)
{
    const auto at = common::UtcTime{std::chrono::milliseconds(static_cast<long long>(std::floor(epoch)))};
    const auto midnight = common::budapest_to_utc(common::budapest_date(at), "00:00:00");
    // If midnight cannot be converted, the time within the UTC day is used. The second fmod keeps
    // the result in range for negative input: -1000 becomes one second before the day's end.
    if (!midnight)
        return std::fmod(std::fmod(epoch, DAY) + DAY, DAY);
    return epoch - epoch_ms(*midnight);
}

std::optional<double> warmapp_clock_ms(const Json& value)
{
    if (value.is_number()) {
        const double number = value.get<double>();
        if (!std::isfinite(number))
            return std::nullopt;
        // A number from 0 up to one day is already a time of day and is kept. Larger or negative
        // numbers are epoch milliseconds and need converting.
        if (number >= 0 && number < DAY)
            return number;
        return warmapp_local_clock_of_epoch(number);
    }
    if (value.is_string()) {
        if (const auto stamp = warmapp_timestamp_ms(value))
            return warmapp_local_clock_of_epoch(*stamp);
    }
    return std::nullopt;
}

// Fractions in JSON numbers are cut off, so 7.9 gives 7. A string must be an optional sign
// followed by digits only, so "7.9" gives nothing.
std::optional<long long> warmapp_integer(const Json& value)
{
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number()) {
        const double number = value.get<double>();
        if (!std::isfinite(number))
            return std::nullopt;
        return static_cast<long long>(std::trunc(number));
    }
    if (value.is_string()) {
        const auto text = common::trim(value.get<std::string>());
        if (text.empty())
            return std::nullopt;
        std::size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
        if (i == text.size())
            return std::nullopt;
        // The cast matters because isdigit is undefined for negative char values, which bytes of
        // UTF-8 text can have.
        for (std::size_t k = i; k < text.size(); ++k)
            if (!std::isdigit(static_cast<unsigned char>(text[k])))
                return std::nullopt;
        // The digits are already checked, so what stoll can still refuse is a number too large for
        // long long, which then counts as unreadable.
        try {
            return std::stoll(text);
        } catch (...) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// --- the cache and the fetch ---

std::optional<WarmAppStatusCache::Entry> WarmAppStatusCache::find(const std::string& event_id) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(event_id);
    if (found == m_entries.end())
        return std::nullopt;
    return found->second;
}

void WarmAppStatusCache::put(const std::string& event_id, Entry entry)
{
    std::lock_guard lock(m_mutex);
    m_entries[event_id] = std::move(entry);
}

// The one cache shared by the whole process, created on first use. The loader uses it when the
// options bring no cache of their own.
WarmAppStatusCache& WarmAppStatusCache::process()
{
    static WarmAppStatusCache cache;
    return cache;
}

// Returns a recent cached snapshot if there is one, otherwise fetches. If the fetch fails, an
// older snapshot is returned with fetch_failed set, provided it is within the stale limit;
// otherwise the original error goes on to the caller.
WarmAppStatusSnapshot load_warmapp_status(std::string_view raw_event_id, std::string_view base_url,
                                          std::chrono::milliseconds timeout,
                                          const WarmAppLoadOptions& options)
{
    const auto event_id = common::trim(raw_event_id);
    // The id becomes part of the URL path and the cache key, so only 1 to 12 ASCII digits pass.
    // This check stands before the try block, so a bad id throws at once and does not reach the
    // stale fallback.
    const bool digits =
        !event_id.empty() && event_id.size() <= 12 &&
        std::all_of(event_id.begin(), event_id.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
    if (!digits)
        throw UserError("A WarmApp versenyazonosítója csak szám lehet.");
    const common::Clock& clock = options.clock ? *options.clock : common::SystemClock::instance();
    auto& cache = options.cache ? *options.cache : WarmAppStatusCache::process();
    const auto t0 = clock.monotonic();
    if (const auto cached = cache.find(event_id)) {
        if (common::seconds_between(cached->at, t0) < CACHE_SECONDS)
            return cached->snapshot;
    }
    try {
        std::string base(base_url);
        // Trailing slashes are dropped so that joining the path does not produce a double slash.
        while (!base.empty() && base.back() == '/')
            base.pop_back();
        http::ClientRequest request;
        request.url = base + "/status/" + http::percent_encode(event_id) + ".json";
        request.headers.set("Accept", "application/json");
        request.headers.set("User-Agent", "VYX-Kavro/1");
        request.total_timeout = timeout;
        http::ClientResponse response;
        if (options.client) {
            response = options.client->send(request);
        } else {
            // Built once on the first call without a supplied client and then reused. Responses
            // are limited to 16 MiB.
            static http::HttpClient shared([] {
                http::ClientOptions client_options;
                client_options.user_agent = "VYX-Kavro/1";
                client_options.max_response_bytes = 16ULL * 1024 * 1024;
                return client_options;
            }());
            response = shared.send(request);
        }
        auto status = response.json();
        // An empty or non-object answer counts as a failed fetch. Throwing inside the try block
        // lets it fall back to the stale snapshot too, and keeps it from overwriting a good cache
        // entry.
        if (!status.is_object() || status.empty())
            throw UserError("A WarmApp nem adott élő állapotot ehhez a versenyhez.");
        WarmAppStatusSnapshot snapshot;
        snapshot.status = std::move(status);
        snapshot.fetched_at = clock.now_utc();
        snapshot.fetch_failed = false;
        // The entry's age counts from before the request was sent, so a slow answer is not treated
        // as fresher than it is.
        cache.put(event_id, {t0, snapshot});
        return snapshot;
    } catch (...) {
        // The cache is read again because another thread may have stored a newer entry during the
        // request. Age is measured up to t0, so the time spent waiting for the failed request does
        // not count against it.
        if (const auto cached = cache.find(event_id)) {
            if (common::seconds_between(cached->at, t0) <= STALE_CACHE_SECONDS) {
                auto snapshot = cached->snapshot;
                snapshot.fetch_failed = true;
                return snapshot;
            }
        }
        throw;
    }
}

// A status that names no event is accepted; only a different id that is actually present makes
// this false.
bool warmapp_status_matches_event(const Json& status, std::string_view event_id)
{
    const auto named = common::trim(text_of(field(object_field(status, "Competition"), "EventId")));
    return named.empty() || named == common::trim(event_id);
}

// --- the payload ---

Json warmapp_live_payload(const Json& status, common::UtcTime now)
{
    const auto& competition = object_field(status, "Competition");
    const auto& athlete = object_field(status, "Athlete");
    const auto& result = object_field(status, "Result");
    const bool online = warmapp_truth(field(status, "Online"));
    const bool paused = warmapp_truth(field(status, "Paused"));
    const auto clock = read_clock(status, now);
    // The timer runs during a countdown with time left, or between start and finish except while
    // waiting between two phases. Being offline, paused or marked with a finish label stops it.
    const bool running =
        online && !paused && clock.finish_label.empty() &&
        ((clock.countdown && clock.shown > 0) || (clock.start && !clock.finish && !clock.between_phases));
    const bool visible = clock.countdown || clock.start || !clock.finish_label.empty();
    const double faults = running_faults(result, clock.mode);
    const auto current_order = warmapp_integer(field(athlete, "StartOrder"));

    Json results = warmapp_results(status, clock.mode);
    const auto rider = text_of(field(athlete, "Name"));
    const auto horse = text_of(field(athlete, "HorseName"));
    // A finished pair gets a row of its own until WarmApp lists it, so the result does not vanish
    // in the meantime. Both names are required, since they are the only way to recognise the pair
    // in the list.
    if (clock.start && clock.finish && !common::trim(rider).empty() && !common::trim(horse).empty()) {
        const auto key = pair_key(rider, horse);
        bool listed = false;
        for (const auto& row : results)
            listed =
                listed || pair_key(row["rider"].get<std::string>(), row["horse"].get<std::string>()) == key;
        if (!listed) {
            int code = finish_code(field(result, "FinishStatus"));
            if (code == 0)
                code = finish_code(field(result, "FinishStatus2"));
            Json row = Json::object();
            // The null rank together with the provisional flag is what
            // rank_provisional_warmapp_results looks for; setting a number here would stop it from
            // ranking the row.
            row["rank"] = nullptr;
            row["provisional"] = true;
            row["start_order"] = current_order && *current_order != 0 ? Json(*current_order) : Json();
            row["rider"] = rider;
            row["horse"] = horse;
            row["club"] = club_of(athlete);
            row["category"] = text_of(field(athlete, "CategoryName"));
            row["faults"] = faults;
            row["time"] = clock.shown;
            const char* status_text = row_status(code);
            row["status"] = status_text ? status_text : "FINISHED";
            if (const char* label = row_label(code)) {
                row["result_status"] = label;
                row["result_status_key"] = "faults";
            }
            row["jump_off_faults"] = nullptr;
            row["jump_off_time"] = nullptr;
            row["combined_faults"] = faults;
            row["style_score"] = nullable_number(field(result, "StiluspontEredeti"));
            row["style_total"] = nullable_number(field(result, "StiluspontOsszesitve"));
            row["result_source"] = "warmapp";
            results.push_back(std::move(row));
        }
    }

    Json payload = Json::object();
    payload["live_source"] = "warmapp";
    payload["result_source"] = "warmapp";
    payload["protocol_session_active"] = online && !competition.empty();
    payload["competition"] = text_of(field(competition, "Name"));
    const auto& order = field(competition, "Order");
    // The order keeps its JSON type, number or string, and only a null is replaced by an empty
    // string.
    payload["competition_number"] = order.is_null() ? Json("") : order;
    payload["competition_external_id"] = text_of(field(competition, "Id"));
    payload["source_event_id"] = text_of(field(competition, "EventId"));
    payload["adjudication"] = text_of(field(competition, "Elbiralas"));
    payload["current_order"] = current_order ? Json(*current_order) : Json("");
    payload["current_start_order"] = payload["current_order"];
    payload["current_rider"] = rider;
    payload["current_horse"] = horse;
    payload["current_club"] = text_of(field(athlete, "ClubName"));
    payload["current_category"] = text_of(field(athlete, "CategoryName"));
    payload["time_seconds"] = clock.shown;
    payload["timer_running"] = running;
    payload["timer_paused"] = paused;
    payload["timer_visible"] = visible;
    payload["timer_status"] = clock.finish_label;
    payload["countdown"] = clock.countdown;
    payload["faults"] = faults;
    payload["result_mode"] = "faults_time";
    payload["status"] = online ? "live" : "offline";
    // Here a start order of 0 becomes null, while current_order above passes the 0 on and uses an
    // empty string when there is none.
    payload["start_position"] = current_order && *current_order != 0 ? Json(*current_order) : Json();
    payload["start_total"] = nullable_integer(field(status, "AthleteCount"));
    payload["upcoming"] = Json::array();
    payload["results"] = std::move(results);
    payload["_activity_at"] = common::utc_iso(now);
    return payload;
}

// Recalculates the ranks of all rows when at least one provisional row has no rank and the mode is
// one of the four known here. Otherwise the rows are returned as they are. The new order is also
// written back into the payload.
Json rank_provisional_warmapp_results(Json& payload, std::string_view result_mode)
{
    if (!payload.contains("results") || !payload["results"].is_array())
        return Json::array();
    const auto& rows = payload["results"];
    const bool has_provisional = std::any_of(rows.begin(), rows.end(), [](const Json& row) {
        return row.is_object() && row.value("provisional", false) == true && field(row, "rank").is_null();
    });
    static const std::set<std::string_view> modes = {"faults_time", "table_c", "progressive_score",
                                                     "style_competition"};
    if (!has_provisional || !modes.count(result_mode))
        return rows;
    const double inf = std::numeric_limits<double>::infinity();
    // Builds a key that is compared element by element, smaller being better. Scores where more is
    // better are negated. Missing values mostly become infinity and sort last, and since
    // finite_number lets no NaN through, the ordering stays valid for the sort.
    auto key_of = [&](const Json& row) {
        const double time = finite_number(row, "time").value_or(inf);
        if (result_mode == "table_c")
            return std::vector<double>{finite_number(row, "adjusted_time").value_or(time)};
        if (result_mode == "progressive_score")
            return std::vector<double>{-finite_number(row, "faults").value_or(0.0), time};
        if (result_mode == "style_competition") {
            const auto total = finite_number(row, "style_total");
            return std::vector<double>{total ? -*total : inf, time};
        }
        return std::vector<double>{finite_number(row, "faults").value_or(inf), time};
    };
    // Only rows with status "finished" or "vk" compete for places; the rest, such as eliminated or
    // retired riders, are set aside.
    std::vector<Json> completed, others;
    for (const auto& row : rows) {
        const auto status =
            common::fold_text(row.is_object() ? text_of(field(row, "status")) : std::string());
        (status == "finished" || status == "vk" ? completed : others).push_back(row);
    }
    std::stable_sort(completed.begin(), completed.end(), [&](const Json& a, const Json& b) {
        const auto ka = key_of(a), kb = key_of(b);
        if (ka != kb)
            return ka < kb;
        return start_order_key(a) < start_order_key(b);
    });
    std::vector<double> previous;
    long long place = 0;
    for (std::size_t i = 0; i < completed.size(); ++i) {
        const auto key = key_of(completed[i]);
        // Equal keys share a place and the next one skips ahead. With 0 faults in 61.2, 0 in 61.2
        // and 4 in 58.0 the places are 1, 1 and 3.
        if (i == 0 || key != previous)
            place = static_cast<long long>(i) + 1;
        previous = key;
        completed[i]["rank"] = place;
    }
    // Everyone without a completed round shares the place after the last completed row: with three
    // completed rows they all get 4.
    const long long rest = static_cast<long long>(completed.size()) + 1;
    for (auto& row : others)
        row["rank"] = rest;
    std::vector<Json> all = std::move(completed);
    all.insert(all.end(), others.begin(), others.end());
    // The ranks of completed rows are already in order, so this sort mainly arranges rows of equal
    // rank by start order. It needs an integer rank in each row, which the two loops above have
    // set.
    std::stable_sort(all.begin(), all.end(), [](const Json& a, const Json& b) {
        const auto ra = a["rank"].get<long long>(), rb = b["rank"].get<long long>();
        if (ra != rb)
            return ra < rb;
        return start_order_key(a) < start_order_key(b);
    });
    payload["results"] = Json(all);
    return payload["results"];
}

} // namespace vyx::web::warmapp
