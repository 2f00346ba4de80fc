#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/decimal.h"
#include "web/platform/record.h"
#include "web/platform/session.h"

namespace vyx::web::championship
{

// Championship documents keep their stored key order, and unknown keys travel through unchanged.
using Json = nlohmann::ordered_json;

// Start statuses that end a championship day without a result.
inline const std::set<std::string> INVALID_CHAMPIONSHIP_STATUSES = {"el", "wd", "dns", "ret"};
// Result modes whose second part belongs to the day's value.
inline const std::set<std::string> MULTI_ROUND_MODES = {"two_phase", "two_round", "winning_round",
                                                        "two_phase_continuous"};
// Result modes with a jump-off that decides the competition's own ranks.
inline const std::set<std::string> EMBEDDED_JUMP_OFF_MODES = {"faults_time_jump_off", "style_jump_off"};

inline constexpr const char* SCORING_FAULTS_SUM = "faults_sum";
inline constexpr const char* SCORING_STYLE_SUM = "style_sum";
inline constexpr const char* SCORING_TIME_PENALTY_217 = "time_penalty_217";

// The display switches every championship starts from.
const Json& display_defaults();

// --- reading open documents

// An empty object with room for that many keys: an ordered object that grows copies every value
// it already holds.
Json object_of(std::size_t capacity);
// Adds a key the object does not hold yet, without the ordered object's search over its keys; the
// key's length is known here, so it is copied without being measured.
template <std::size_t N>
inline void append(Json& object, const char (&key)[N], Json value)
{
    static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>())
        .emplace_back(std::piecewise_construct, std::forward_as_tuple(key, N - 1),
                      std::forward_as_tuple(std::move(value)));
}
// Stored text as a JSON object; empty, malformed or non-object text reads as {}.
Json object_from_text(const std::string& text);
// The value of a key of an object, or nullptr when it is absent (or the value is no object).
const Json* member(const Json& object, std::string_view key);
// Truth as the documents mean it: false, null, 0, "" and empty containers are false.
bool truthy(const Json& value);
// A key read as a switch: absent or null gives the default.
bool flag(const Json& object, std::string_view key, bool default_value);
// A value as text: texts as they are, numbers in their shortest form, null and false as "".
std::string value_text(const Json& value);
// The key's text, or the fallback when the value is absent or false-like.
std::string text_or(const Json& object, std::string_view key, const std::string& fallback = {});
// The key's value as a whole number (numbers and numeric texts, truncated), or nothing.
std::optional<std::int64_t> whole_number(const Json& object, std::string_view key);

// --- folding

// The championship's comparison form of a name: trimmed, case-folded, NFKD without combining marks,
// white space collapsed ("Kovács  Éva" and "kovacs eva" fold alike).
std::string fold_name(std::string_view text);
// Case-folded only ("ignoring case").
std::string fold_case(std::string_view text);

// Memoised folding for one computation: names repeat over days and competitions.
class TextFolder
{
public:
    const std::string& name(const std::string& text);
    const std::string& cased(const std::string& text);

private:
    std::unordered_map<std::string, std::string> m_names;
    std::unordered_map<std::string, std::string> m_cased;
};

// --- days and references

struct CompetitionRef
{
    std::string event_id;
    std::string external_id;
    std::string category;              // the start-list category whose starts count; empty: all
    std::string championship_category; // the championship category fed; empty: every category
    std::string folded_championship_category;
};

// Empty championship category, or equal to the category name ignoring case.
bool ref_matches(const CompetitionRef& ref, const std::string& category_name);
// The same with the category name already case-folded.
inline bool ref_matches_folded(const CompetitionRef& ref, const std::string& folded_category_name)
{
    return ref.championship_category.empty() || ref.folded_championship_category == folded_category_name;
}

// A configured day as the computations use it.
struct Day
{
    Json object; // the day with round_id, round_name and id filled in
    std::string id;
    std::string round_id;
    std::string round_name;
    std::string label;
    std::string date;
    std::string event_id; // the day's own event id, as text
    bool counts = true;
    bool required = true;
    bool final = false;
    bool visible = true;
    std::vector<CompetitionRef> refs;
};

// Every day of every round, in championship order.
std::vector<Json> days(const Json& config);
std::vector<Day> parse_days(const Json& config);
std::vector<CompetitionRef> competition_refs(const Json& day);

// Configured categories with a name, in configuration order; a later rule of the same name replaces
// an earlier one in its place. `scoring` is the effective mode.
struct CategoryRule
{
    std::string name;
    Json rule;
};
std::vector<CategoryRule> category_rules(const Json& config);

// --- scoring

std::string effective_scoring(std::string_view category_name, const std::string& configured);
bool is_youth_category(std::string_view category_name);

// Half a point per second, rounded half up to two decimals, in exact decimal arithmetic.
std::optional<common::Decimal> time_penalty_217(std::optional<double> seconds);
// A penalty less the competition's baseline, rounded half up to two decimals.
std::optional<common::Decimal> relative_time_penalty_217(std::optional<common::Decimal> value,
                                                         std::optional<common::Decimal> baseline);

// --- public views

// The ChampionshipDisplay: the defaults overlaid by the stored display document.
Json display(const Record& championship);
Json public_data(const Record& championship, bool include_config = true);

// A championship jump-off with its entries in start order.
struct TieBreakSession
{
    Record session{std::string_view("championship_tie_breaks")};
    std::vector<Record> entries;
};
Json tie_break_payload(const TieBreakSession& tie_break, bool include_protocol = true);

// Time stamps of answers: ISO 8601 in UTC with the offset ("2026-05-01T10:00:00.123456+00:00").
std::string iso_time(common::UtcTime time);

// --- small lookups

bool references_event(const Record& championship, const std::string& event_id);
// Competition ids whose championship second round was switched on explicitly ("true" exactly).
std::set<std::int64_t> configured_second_rounds(Session& session);
inline constexpr const char* SECOND_ROUND_ENABLED_PREFIX = "championship_round2_enabled:";
// The same from settings already read (key to value).
std::set<std::int64_t> second_rounds_from_settings(const std::map<std::string, std::string>& settings);
// Every start of the event that lies in a counting class of a public championship, once each.
std::vector<Record> payment_entries(Session& session, const std::string& event_id);

} // namespace vyx::web::championship
