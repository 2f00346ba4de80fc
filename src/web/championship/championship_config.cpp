/*
 * Turns a championship's stored JSON documents into typed days, competition references and
 * category rules, and builds the JSON answers for championships and jump-offs. Reading is lenient:
 * object_from_text gives an empty object for unusable text, and member, flag and text_or put
 * defaults in place of absent values. parse_days is the centre: it fills in ids and names and
 * calls competition_refs, and days, references_event and payment_entries work from its result.
 * References match championship categories in the fold_case form, while payment_entries compares
 * start-list categories in the fold_name form. Only configured_second_rounds and payment_entries
 * need a database session.
 */
#include "web/championship/championship_config.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/json.h"
#include "common/text.h"
#include "web/championship/championship_reads.h"
#include "web/platform/tables.h"
#include "web/platform/value.h"

namespace vyx::web::championship
{
namespace
{

// The insertion order here is the key order clients receive, because the ordered object keeps it.
Json display_defaults_value()
{
    Json d = Json::object();
    d["show_entrant_badge"] = true;
    d["show_on_web"] = true;
    d["show_on_display"] = true;
    d["show_live_position"] = true;
    d["show_round_totals"] = true;
    d["show_day_results"] = true;
    d["show_non_counting_days"] = false;
    d["show_eligibility"] = true;
    d["show_status_banner"] = true;
    d["animate_updates"] = true;
    d["rotate_categories"] = true;
    d["category_seconds"] = 12;
    d["max_rows"] = 10;
    return d;
}

// 50 units at two decimals, that is 0.50, built from whole units so that no binary fraction enters
// the penalty arithmetic.
const common::Decimal HALF = common::Decimal::from_units(50, 2);

} // namespace

const Json& display_defaults()
{
    static const Json defaults = display_defaults_value();
    return defaults;
}

Json object_of(std::size_t capacity)
{
    Json out = Json::object();
    out.get_ref<Json::object_t&>().reserve(capacity);
    return out;
}

Json object_from_text(const std::string& text)
{
    // Stored configurations are plain JSON: the fast reader takes them, anything else is left to
    // nlohmann's parser.
    if (auto plain = common::try_parse_plain_ordered_json(text)) {
        // Valid JSON that is no object, such as a list, also ends as {}, so callers can look up
        // keys without checking the type first.
        return plain->is_object() ? std::move(*plain) : Json::object();
    }
    // With exceptions switched off, malformed or empty text comes back as a discarded value
    // instead of throwing.
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return Json::object();
    }
    return parsed;
}

// The pointer reaches into the object itself. An ordered object keeps its keys in a vector, so
// adding or erasing a key can leave the pointer dangling; use it before changing the object.
const Json* member(const Json& object, std::string_view key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Texts are judged by length alone: "0" and "false" are true, only "" is false.
bool truthy(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return false;
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return value.get<double>() != 0.0;
    case Json::value_t::string:
        return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
        return !value.empty();
    }
    return false;
}

// Only an absent or null value takes the default. With a default of true, {"counts": null} gives
// true but {"counts": 0} and {"counts": ""} give false.
bool flag(const Json& object, std::string_view key, bool default_value)
{
    const Json* value = member(object, key);
    if (value == nullptr || value->is_null()) {
        return default_value;
    }
    return truthy(*value);
}

// Zero is a text here: 0 becomes "0". text_or tests truthy first, so there a 0 counts as absent
// and gives the fallback.
std::string value_text(const Json& value)
{
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_null() || (value.is_boolean() && !value.get<bool>())) {
        return {};
    }
    if (value.is_boolean()) {
        return "True";
    }
    if (value.is_number_integer()) {
        return std::to_string(value.get<std::int64_t>());
    }
    if (value.is_number_unsigned()) {
        return std::to_string(value.get<std::uint64_t>());
    }
    return common::dumps(common::Json::parse(value.dump()));
}

std::string text_or(const Json& object, std::string_view key, const std::string& fallback)
{
    const Json* value = member(object, key);
    if (value == nullptr || !truthy(*value)) {
        return fallback;
    }
    return value_text(*value);
}

// Truncation goes towards zero: 3.9 gives 3 and -3.9 gives -3.
std::optional<std::int64_t> whole_number(const Json& object, std::string_view key)
{
    const Json* value = member(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    const std::optional<double> number = common::lenient_number(*value);
    // The bound lies just below 2^53, so whole numbers within it are exact in a double and fit the
    // 64-bit result; infinities fail it too.
    if (!number || std::fabs(*number) > 9.0e15) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(std::trunc(*number));
}

std::string fold_case(std::string_view text)
{
    return common::fold_text(text);
}

std::string fold_name(std::string_view text)
{
    return common::fold_identity(text);
}

// The reference points into the map's node, which stays put when the map grows, so it holds for as
// long as the folder lives. The maps are filled without a lock, so one folder belongs to one
// thread at a time.
const std::string& TextFolder::name(const std::string& text)
{
    // Empty licence and horse numbers are the common case: no lookup for them.
    static const std::string EMPTY = fold_name("");
    if (text.empty()) {
        return EMPTY;
    }
    auto found = m_names.find(text);
    if (found == m_names.end()) {
        found = m_names.emplace(text, fold_name(text)).first;
    }
    return found->second;
}

// Has its own map because the same text folds differently here than in name(): accents, for one,
// are kept.
const std::string& TextFolder::cased(const std::string& text)
{
    static const std::string EMPTY = fold_case("");
    if (text.empty()) {
        return EMPTY;
    }
    auto found = m_cased.find(text);
    if (found == m_cased.end()) {
        found = m_cased.emplace(text, fold_case(text)).first;
    }
    return found->second;
}

// Folds the category name on each call. A loop over many references should fold once and call
// ref_matches_folded, which relies on the folded field that competition_refs fills.
bool ref_matches(const CompetitionRef& ref, const std::string& category_name)
{
    return ref_matches_folded(ref, fold_case(category_name));
}

// Merges two lists of the day: "competitions", holding plain external ids or objects, and then
// "competition_external_ids". Order is kept and duplicates are not removed, so callers must cope
// with the same competition appearing twice.
std::vector<CompetitionRef> competition_refs(const Json& day)
{
    std::vector<CompetitionRef> refs;
    const std::string day_event = text_or(day, "event_id");
    if (const Json* competitions = member(day, "competitions"); competitions && competitions->is_array()) {
        for (const Json& item : *competitions) {
            CompetitionRef ref;
            if (item.is_string()) {
                ref.event_id = day_event;
                ref.external_id = item.get<std::string>();
            } else if (item.is_object()) {
                ref.event_id = text_or(item, "event_id", day_event);
                ref.external_id = text_or(item, "external_id");
                ref.category = text_or(item, "category");
                // A start-list category feeds the championship category of the same name unless
                // another is given: {"category": "A"} feeds "A". With neither key the reference
                // takes all starts and feeds every category.
                ref.championship_category = text_or(item, "championship_category", ref.category);
            } else {
                continue;
            }
            refs.push_back(std::move(ref));
        }
    }
    if (const Json* externals = member(day, "competition_external_ids"); externals && externals->is_array()) {
        for (const Json& item : *externals) {
            // value_text lets ids be stored as numbers too: 42 becomes "42". The empty categories
            // mean all starts, for every category.
            refs.push_back(CompetitionRef{day_event, value_text(item), {}, {}, {}});
        }
    }
    // Runs after both lists are read, so one test covers them all: without both an event id and an
    // external id a reference cannot name a competition.
    std::erase_if(refs,
                  [](const CompetitionRef& ref) { return ref.event_id.empty() || ref.external_id.empty(); });
    for (CompetitionRef& ref : refs) {
        // ref_matches_folded compares against this field. A reference that names a championship
        // category but leaves this empty would fail to match that category.
        ref.folded_championship_category = fold_case(ref.championship_category);
    }
    return refs;
}

std::vector<Day> parse_days(const Json& config)
{
    std::vector<Day> out;
    const Json* rounds = member(config, "rounds");
    if (rounds == nullptr || !rounds->is_array()) {
        return out;
    }
    // Rounds and days are numbered by their place in the array, and skipped elements count too. If
    // the first round is not an object and the second holds [null, {}], the one day found gets the
    // id "r2-d2" in round "round-2". Inserting an element earlier therefore shifts the generated
    // ids of those after it.
    std::size_t round_number = 0;
    for (const Json& round : *rounds) {
        ++round_number;
        if (!round.is_object()) {
            continue;
        }
        const std::string round_id = text_or(round, "id", fmt::format("round-{}", round_number));
        const std::string round_name = text_or(round, "name", fmt::format("{}. forduló", round_number));
        const Json* round_days = member(round, "days");
        if (round_days == nullptr || !round_days->is_array()) {
            continue;
        }
        std::size_t day_number = 0;
        for (const Json& day_object : *round_days) {
            ++day_number;
            if (!day_object.is_object()) {
                continue;
            }
            Day day;
            day.object = day_object;
            day.round_id = round_id;
            day.round_name = round_name;
            day.id = text_or(day_object, "id", fmt::format("r{}-d{}", round_number, day_number));
            // Writes the resolved values back, so that readers of the raw object see the same ids
            // as readers of the fields. Existing keys keep their place, missing ones are added at
            // the end.
            day.object["round_id"] = day.round_id;
            day.object["round_name"] = day.round_name;
            day.object["id"] = day.id;
            day.label = text_or(day_object, "label");
            day.date = text_or(day_object, "date");
            day.event_id = text_or(day_object, "event_id");
            day.counts = flag(day_object, "counts", true);
            // The default follows counts: a day with "counts": false and no "required" is not
            // required, while an explicit value wins over it.
            day.required = flag(day_object, "required", day.counts);
            day.final = flag(day_object, "final", false);
            day.visible = flag(day_object, "visible", true);
            day.refs = competition_refs(day_object);
            out.push_back(std::move(day));
        }
    }
    return out;
}

// Moves the objects out of the parsed days, so the result carries the filled-in id, round_id and
// round_name rather than the bare stored day.
std::vector<Json> days(const Json& config)
{
    std::vector<Json> out;
    for (Day& day : parse_days(config)) {
        out.push_back(std::move(day.object));
    }
    return out;
}

std::vector<CategoryRule> category_rules(const Json& config)
{
    std::vector<CategoryRule> rules;
    const Json* categories = member(config, "categories");
    if (categories == nullptr || !categories->is_array()) {
        return rules;
    }
    for (const Json& item : *categories) {
        if (!item.is_object()) {
            continue;
        }
        const std::string name = common::trim(text_or(item, "name"));
        if (name.empty()) {
            continue;
        }
        Json rule = item;
        // Only the copied rule is changed; the configuration keeps its own scoring. The rule's
        // "name" key stays as stored, while CategoryRule::name is trimmed.
        rule["scoring"] = effective_scoring(name, text_or(item, "scoring"));
        // Names are compared exactly after trimming, so "A" and "a" are two rules. A repeat
        // replaces the whole rule without merging keys: A, B, A gives the last A, then B.
        const auto same = std::find_if(rules.begin(), rules.end(),
                                       [&](const CategoryRule& existing) { return existing.name == name; });
        if (same != rules.end()) {
            same->rule = std::move(rule);
        } else {
            rules.push_back(CategoryRule{name, std::move(rule)});
        }
    }
    return rules;
}

// Accents go before the word test, so "Ifjúsági" is seen as "ifjusagi". "ifi" must be a whole
// word, whereas "ifjusagi" may carry an ending.
bool is_youth_category(std::string_view category_name)
{
    const std::string folded = fold_case(common::strip_accents(category_name));
    std::string word;
    auto word_hits = [&word] { return word == "ifi" || word.rfind("ifjusagi", 0) == 0; };
    for (char c : folded) {
        if (c == ' ' || c == '-' || c == '/' || c == '\t' || c == '\n' || c == '\r') {
            if (word_hits()) {
                return true;
            }
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    // The loop tests a word only at a separator, so the last word, or a name of one word, is
    // tested here.
    if (word_hits()) {
        return true;
    }
    // Letters and digits alone, so "U-25" and "U 25" read as "u25".
    std::string alnum;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(folded.data());
    const auto length = static_cast<std::int32_t>(folded.size());
    std::int32_t offset = 0;
    while (offset < length) {
        const std::int32_t start = offset;
        UChar32 c = 0;
        // U8_NEXT moves offset past one character and sets c negative for ill-formed UTF-8, so
        // such bytes are dropped. Copying from start to offset keeps multi-byte letters whole.
        U8_NEXT(bytes, offset, length, c);
        if (c >= 0 && u_isalnum(c)) {
            alnum.append(folded, static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start));
        }
    }
    return alnum.find("u25") != std::string::npos;
}

// A youth category overrides the configured mode: "U25" with "style_sum" still gives
// "time_penalty_217". Other names keep their configured text, unchecked, and an empty one becomes
// "faults_sum".
std::string effective_scoring(std::string_view category_name, const std::string& configured)
{
    if (is_youth_category(category_name)) {
        return SCORING_TIME_PENALTY_217;
    }
    return configured.empty() ? std::string(SCORING_FAULTS_SUM) : configured;
}

// 61.25 seconds give 30.625, rounded to 30.63. A missing, infinite or NaN time gives no penalty
// rather than zero.
std::optional<common::Decimal> time_penalty_217(std::optional<double> seconds)
{
    if (!seconds || !std::isfinite(*seconds)) {
        return std::nullopt;
    }
    try {
        return (common::Decimal::from_double(*seconds) * HALF).round_half_up(2);
    } catch (const std::exception&) {
        // A time outside the decimal's range is no time.
        return std::nullopt;
    }
}

// 30.63 against a baseline of 28.50 gives 2.13. A value below the baseline comes out negative, and
// if either side is missing there is no result.
std::optional<common::Decimal> relative_time_penalty_217(std::optional<common::Decimal> value,
                                                         std::optional<common::Decimal> baseline)
{
    if (!value || !baseline) {
        return std::nullopt;
    }
    return (*value - *baseline).round_half_up(2);
}

Json display(const Record& championship)
{
    Json out = display_defaults();
    const Json stored = object_from_text(championship.optional_text("display_json").value_or(""));
    // The overlay is by top-level key: a stored value replaces the default whole, even when it is
    // null, and keys without a default are added. Unusable stored text leaves the plain defaults.
    for (const auto& [key, value] : stored.items()) {
        out[key] = value;
    }
    return out;
}

std::string iso_time(common::UtcTime time)
{
    // Only the first blank, the one between date and time, becomes "T"; a text without a blank
    // passes unchanged.
    std::string text = timestamp_text(time);
    const auto blank = text.find(' ');
    if (blank != std::string::npos) {
        text[blank] = 'T';
    }
    return text;
}

namespace
{

Json optional_time_json(const std::optional<common::UtcTime>& time)
{
    return time ? Json(iso_time(*time)) : Json(nullptr);
}

template <typename T>
Json optional_json(const std::optional<T>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

} // namespace

Json public_data(const Record& championship, bool include_config)
{
    // Room for the standings' keys too.
    Json out = object_of(16);
    out["id"] = championship.text("id");
    out["name"] = championship.text("name");
    out["subtitle"] = championship.optional_text("subtitle").value_or("");
    out["status"] = championship.optional_text("status").value_or("draft");
    // The order matters: the column is tested for being set and then for null before it is read as
    // a boolean, so a missing or null flag counts as not public.
    out["is_public"] = championship.is_set("is_public") && !is_null(championship.value("is_public")) &&
                       championship.boolean("is_public");
    out["display"] = display(championship);
    out["updated_at"] = optional_time_json(championship.optional_time("updated_at"));
    // Without include_config the key is left out altogether, not sent as null.
    if (include_config) {
        out["config"] = object_from_text(championship.optional_text("config_json").value_or(""));
    }
    return out;
}

// Entries are written in the order given, without sorting. The reserved sizes match the keys
// written, 10 for the session and 13 for an entry with its protocol; raise them when adding keys,
// or the objects regrow and copy their values.
Json tie_break_payload(const TieBreakSession& tie_break, bool include_protocol)
{
    const Record& s = tie_break.session;
    Json out = object_of(10);
    out["id"] = s.integer("id");
    out["championship_id"] = s.text("championship_id");
    out["category"] = s.text("category");
    out["title"] = s.optional_text("title").value_or("");
    out["status"] = s.optional_text("status").value_or("draft");
    out["course"] = object_from_text(s.optional_text("course_json").value_or(""));
    out["version"] = s.optional_integer("version").value_or(1);
    out["created_at"] = optional_time_json(s.optional_time("created_at"));
    out["updated_at"] = optional_time_json(s.optional_time("updated_at"));
    Json entries = Json::array();
    for (const Record& e : tie_break.entries) {
        Json entry = object_of(13);
        entry["id"] = e.integer("id");
        entry["entrant_key"] = e.text("entrant_key");
        entry["start_order"] = e.integer("start_order");
        entry["license_no"] = e.optional_text("license_no").value_or("");
        entry["rider_name"] = e.optional_text("rider_name").value_or("");
        entry["horse_no"] = e.optional_text("horse_no").value_or("");
        entry["horse_name"] = e.optional_text("horse_name").value_or("");
        entry["club"] = e.optional_text("club").value_or("");
        entry["status"] = e.optional_text("status").value_or("not_started");
        // Faults, time and rank stay null when not recorded, so that a clear round with 0 faults
        // can be told from one without a result.
        entry["faults"] = optional_json(e.optional_real("faults"));
        entry["time_seconds"] = optional_json(e.optional_real("time_seconds"));
        entry["rank"] = optional_json(e.optional_integer("rank"));
        if (include_protocol) {
            entry["protocol"] = object_from_text(e.optional_text("protocol_json").value_or(""));
        }
        entries.push_back(std::move(entry));
    }
    out["entries"] = std::move(entries);
    return out;
}

// The day's own event id is enough, even if the day lists no competitions. Days that are hidden or
// do not count are searched as well.
bool references_event(const Record& championship, const std::string& event_id)
{
    const std::string wanted = common::trim(event_id);
    if (wanted.empty()) {
        return false;
    }
    const Json config = object_from_text(championship.optional_text("config_json").value_or(""));
    for (const Day& day : parse_days(config)) {
        if (common::trim(day.event_id) == wanted) {
            return true;
        }
        for (const CompetitionRef& ref : day.refs) {
            if (ref.event_id == wanted) {
                return true;
            }
        }
    }
    return false;
}

std::set<std::int64_t> second_rounds_from_settings(const std::map<std::string, std::string>& settings)
{
    const std::string prefix = SECOND_ROUND_ENABLED_PREFIX;
    std::set<std::int64_t> ids;
    for (const auto& [key, value] : settings) {
        if (key.rfind(prefix, 0) != 0 || value != "true") {
            continue;
        }
        const std::string rest = key.substr(prefix.size());
        // At most 18 digits, because every such number fits 64 bits and std::stoll cannot throw.
        // "championship_round2_enabled:42" set to "true" yields 42; a suffix with a sign, a letter
        // or nothing at all is skipped.
        if (rest.empty() || rest.size() > 18 ||
            !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        ids.insert(std::stoll(rest));
    }
    return ids;
}

std::set<std::int64_t> configured_second_rounds(Session& session)
{
    return second_rounds_from_settings(load_settings(session, {}, SECOND_ROUND_ENABLED_PREFIX));
}

// Collects the references of the public championships to this event first, then loads the starts
// of all those competitions in one call, and finally filters them by category. A blank event id
// gives an empty list without touching the database.
std::vector<Record> payment_entries(Session& session, const std::string& event_id)
{
    const std::string wanted = common::trim(event_id);
    if (wanted.empty()) {
        return {};
    }
    std::map<std::string, std::int64_t> by_external;
    for (const Record& record :
         select_rows(session, tables::COMPETITIONS, "\"event_id\" = :p0", {Value{wanted}}, "\"id\"")) {
        // emplace keeps the first entry, and rows come by ascending id, so if an external id
        // repeats the competition with the lowest id is used.
        by_external.emplace(record.text("external_id"), record.integer("id"));
    }
    // (competition id, folded source category or "" for all), in the order first met.
    std::vector<std::pair<std::int64_t, std::optional<std::string>>> wanted_refs;
    for (const Record& championship : public_championships(session)) {
        const Json config = object_from_text(championship.optional_text("config_json").value_or(""));
        for (const Day& day : parse_days(config)) {
            // Only a literal false excludes the day. This is narrower than Day::counts, which also
            // turns false for 0 or "".
            const Json* counts = member(day.object, "counts");
            if (counts != nullptr && counts->is_boolean() && !counts->get<bool>()) {
                continue;
            }
            for (const CompetitionRef& ref : day.refs) {
                const auto competition = by_external.find(ref.external_id);
                if (ref.event_id != wanted || competition == by_external.end()) {
                    continue;
                }
                wanted_refs.emplace_back(competition->second,
                                         ref.category.empty()
                                             ? std::nullopt
                                             : std::optional<std::string>(fold_name(ref.category)));
            }
        }
    }
    // Several championships may refer to the same competition, so its id is listed once for
    // loading, while wanted_refs keeps each reference with its own category.
    std::vector<std::int64_t> ids;
    for (const auto& ref : wanted_refs) {
        if (std::find(ids.begin(), ids.end(), ref.first) == ids.end()) {
            ids.push_back(ref.first);
        }
    }
    const auto starts = load_start_records(session, ids);
    std::vector<Record> out;
    std::set<std::int64_t> seen;
    TextFolder folder;
    // Goes by reference, not by competition, since each brings its own category filter. If
    // competition 7 is wanted for "A" and then for all, its "A" starts come first and the second
    // pass adds only the others, because seen holds the ids already taken.
    for (const auto& [competition_id, category] : wanted_refs) {
        const auto found = starts.find(competition_id);
        if (found == starts.end()) {
            continue;
        }
        for (const Record& entry : found->second) {
            if (category && folder.name(entry.optional_text("category").value_or("")) != *category) {
                continue;
            }
            if (seen.insert(entry.integer("id")).second) {
                out.push_back(entry);
            }
        }
    }
    return out;
}

} // namespace vyx::web::championship
