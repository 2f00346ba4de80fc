/*
 * Links classes and their riders to championships, reading configuration and standings from
 * loosely typed JSON. Most lookups follow one path: the configuration gives references to classes,
 * those that fit the class and the rider's category are kept, and an entrant index finds the pair.
 * From there the code reports participation or builds a spotlight of neighbouring standings rows.
 * Other functions work on standings directly, for live fault totals and the second-round order, or
 * decide whether a class is over. The JSON helpers return pointers and references into their
 * argument, so the document must outlive them.
 */
#include "competition/championship_final.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>

#include "common/json.h"
#include "common/rounding.h"
#include "common/text.h"
#include "models/rider_status.h"

namespace vyx::competition
{
namespace
{

using Json = nlohmann::json;

// A lasting empty list lets list_of return a reference even when there is nothing to refer to.
const Json EMPTY_ARRAY = Json::array();

// The pointer refers into object and is null for a missing key or a non-object. A key with the
// value null still gives a pointer, which is why is_set tests for null separately.
const Json* member(const Json& object, std::string_view key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

const Json& list_of(const Json& object, std::string_view key)
{
    const Json* value = member(object, key);
    // A missing value or one of another type reads as an empty list, so callers can loop without
    // checks.
    return value != nullptr && value->is_array() ? *value : EMPTY_ARRAY;
}

// Texts as they are, numbers as their text (licence numbers arrive either way), else empty.
std::string value_text(const Json& value)
{
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_number_integer()) {
        return std::to_string(value.get<std::int64_t>());
    }
    if (value.is_number_unsigned()) {
        return std::to_string(value.get<std::uint64_t>());
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // A whole number stored as a float loses its fraction part, so 12345.0 gives "12345" and
        // equals the same number given as text. Below 9.0e15, which is under 2^53, a double holds
        // whole numbers exactly and the cast fits.
        if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9.0e15) {
            return std::to_string(static_cast<std::int64_t>(number));
        }
        return value.dump();
    }
    // Null, booleans, lists and objects have no text and compare like a missing value.
    return {};
}

std::string text_of(const Json& object, std::string_view key)
{
    const Json* value = member(object, key);
    return value == nullptr ? std::string() : value_text(*value);
}

bool is_set(const Json& object, std::string_view key)
{
    const Json* value = member(object, key);
    // Zero, false and empty text count as set; only a missing key or null does not.
    return value != nullptr && !value->is_null();
}

bool flag_or(const Json& object, std::string_view key, bool fallback)
{
    const Json* value = member(object, key);
    // Null counts as missing. Further down, a text is true when it is not empty, whatever it says,
    // and a list or an object gives the fallback.
    if (value == nullptr || value->is_null()) {
        return fallback;
    }
    if (value->is_boolean()) {
        return value->get<bool>();
    }
    if (value->is_number()) {
        return value->get<double>() != 0.0;
    }
    if (value->is_string()) {
        return !value->get<std::string>().empty();
    }
    return fallback;
}

// Licence and horse numbers compare trimmed and case-folded.
std::string fold_number(const std::string& text)
{
    // Accents still count here, unlike in championship_identity, which is used for names and
    // categories.
    return common::fold_text(text);
}

// One side of a pair, folded once.
struct FoldedPair
{
    std::string license_no;
    std::string rider_name;
    std::string horse_no;
    std::string horse_name;
    std::string category;
};

FoldedPair fold_pair(const ChampionshipPair& pair)
{
    // The values fill FoldedPair by position, so their order must follow its fields.
    return {fold_number(pair.license_no), championship_identity(pair.rider_name), fold_number(pair.horse_no),
            championship_identity(pair.horse_name), championship_identity(pair.category)};
}

// The entrant's side decides which test applies.
bool same_pair(const FoldedPair& entrant, const FoldedPair& rider)
{
    // An entrant with a licence number is compared by it alone, so a differently spelled name does
    // no harm. Without one the name decides, even when the rider has a licence number.
    const bool riders = entrant.license_no.empty() ? entrant.rider_name == rider.rider_name
                                                   : entrant.license_no == rider.license_no;
    if (!riders) {
        return false;
    }
    // The horse is judged apart from the rider, so an entrant may match by licence number and
    // horse name.
    return entrant.horse_no.empty() ? entrant.horse_name == rider.horse_name
                                    : entrant.horse_no == rider.horse_no;
}

// A reference with its categories folded once. ref points into the caller's vector, which must
// outlive this and must not grow meanwhile.
struct FoldedRef
{
    const ChampionshipCompetitionRef* ref;
    std::string category;
    std::string championship_category;
};

// The championship's references to the class, folded.
std::vector<FoldedRef> class_refs(const std::vector<ChampionshipCompetitionRef>& refs,
                                  std::string_view event_id, std::string_view competition_id)
{
    std::vector<FoldedRef> out;
    for (const ChampionshipCompetitionRef& ref : refs) {
        // Ids are compared exactly, without folding.
        if (ref.event_id == event_id && ref.external_id == competition_id) {
            out.push_back({&ref, championship_identity(ref.category),
                           championship_identity(ref.championship_category)});
        }
    }
    return out;
}

std::vector<const FoldedRef*> fitting_refs(const std::vector<FoldedRef>& refs, const FoldedPair& rider)
{
    std::vector<const FoldedRef*> out;
    for (const FoldedRef& ref : refs) {
        // A category missing on either side rules nothing out, so a reference without one takes
        // riders of all categories.
        if (ref.category.empty() || rider.category.empty() || ref.category == rider.category) {
            out.push_back(&ref);
        }
    }
    return out;
}

bool category_fits(const std::string& entrant_category, const std::vector<const FoldedRef*>& fitting)
{
    // One fitting reference is enough, and one without a championship category accepts any
    // entrant. With no fitting reference the answer is false.
    return std::any_of(fitting.begin(), fitting.end(), [&](const FoldedRef* ref) {
        return ref->championship_category.empty() || ref->championship_category == entrant_category;
    });
}

FoldedPair fold_entrant(const Json& entrant)
{
    return {fold_number(text_of(entrant, "license_no")),
            championship_identity(text_of(entrant, "rider_name")), fold_number(text_of(entrant, "horse_no")),
            championship_identity(text_of(entrant, "horse_name")),
            championship_identity(text_of(entrant, "category"))};
}

// A championship's usable entrants indexed by the text their own side compares the rider by, so a
// start list of hundreds meets entrant lists of hundreds without a pairwise scan. Only that text is
// folded up front; the rest of an entrant only when a rider reaches it.
class EntrantIndex
{
public:
    // Stores pointers into config, which must outlive the index. An entrant without an "active"
    // value counts as active.
    explicit EntrantIndex(const Json& config)
    {
        const Json& entrants = list_of(config, "entrants");
        m_entrants.reserve(entrants.size());
        for (const Json& entrant : entrants) {
            if (!entrant.is_object() || !flag_or(entrant, "active", true)) {
                continue;
            }
            const std::size_t at = m_entrants.size();
            m_entrants.push_back(&entrant);
            // An entrant goes into just one map: by licence number if it has one, else by name,
            // the same choice that same_pair makes. Positions are appended in list order, so every
            // position list is ascending, and find relies on that.
            std::string licence = fold_number(text_of(entrant, "license_no"));
            if (licence.empty()) {
                m_by_name[championship_identity(text_of(entrant, "rider_name"))].push_back(at);
            } else {
                m_by_licence[std::move(licence)].push_back(at);
            }
        }
    }

    // The first entrant (list order) that is the rider's pair in a category a fitting reference takes.
    const Json* find(const FoldedPair& rider, const std::vector<const FoldedRef*>& fitting) const
    {
        // The size of the list stands for "none found", as no entrant has that position.
        std::size_t best = m_entrants.size();
        const auto scan = [&](const auto& map, const std::string& key) {
            const auto found = map.find(key);
            if (found == map.end()) {
                return;
            }
            for (std::size_t at : found->second) {
                // Positions ascend, so from here on none in this list can beat the match already
                // found.
                if (at >= best) {
                    return;
                }
                // A shared licence number or name is not yet a match; the horse and the category
                // must agree too, so the whole entrant is folded now.
                const FoldedPair entrant = fold_entrant(*m_entrants[at]);
                if (same_pair(entrant, rider) && category_fits(entrant.category, fitting)) {
                    best = at;
                    return;
                }
            }
        };
        // Both maps are asked because a rider may match one entrant by licence number and another
        // by name. If the first scan finds position 7 and the second finds 3, the entrant at 3 is
        // returned; a name match at 9 is not even folded. An empty licence number finds nothing,
        // as no such key is stored.
        scan(m_by_licence, rider.license_no);
        scan(m_by_name, rider.rider_name);
        return best < m_entrants.size() ? m_entrants[best] : nullptr;
    }

private:
    std::vector<const Json*> m_entrants;
    std::unordered_map<std::string, std::vector<std::size_t>> m_by_licence;
    std::unordered_map<std::string, std::vector<std::size_t>> m_by_name;
};

const Json& config_of(const Json& championship)
{
    // Static, so that the returned reference stays valid for a championship without a
    // configuration object.
    static const Json empty = Json::object();
    const Json* config = member(championship, "config");
    return config != nullptr && config->is_object() ? *config : empty;
}

bool is_public(const Json& championship)
{
    // Without an "is_public" value a championship counts as not public and is passed over.
    return championship.is_object() && flag_or(championship, "is_public", false);
}

std::string name_or(std::string text, const char* fallback)
{
    return text.empty() ? std::string(fallback) : text;
}

const char* const DEFAULT_TITLE = "Bajnokság";

std::pair<std::string, std::string> pair_key(const Json& row)
{
    // Standings rows name these fields "rider" and "horse", while entrants use "rider_name" and
    // "horse_name". Both overloads must fold in the same way, or rows and riders would not meet.
    return {championship_identity(text_of(row, "rider")), championship_identity(text_of(row, "horse"))};
}

std::pair<std::string, std::string> pair_key(const models::Rider& rider)
{
    return {championship_identity(rider.rider_name), championship_identity(rider.horse_name)};
}

bool is_terminal(std::string_view status)
{
    // The status is put into ASCII capitals before it is compared, so its case does not matter.
    const std::string upper = common::ascii_upper(status);
    return models::is_completed_status(upper);
}

bool is_non_finishing(std::string_view status)
{
    const std::string upper = common::ascii_upper(status);
    return upper == models::STATUS_EL || upper == models::STATUS_WD || upper == models::STATUS_DNS ||
           upper == models::STATUS_RET;
}

bool is_finishing(std::string_view status)
{
    const std::string upper = common::ascii_upper(status);
    return upper == models::STATUS_VK || upper == models::STATUS_FINISHED;
}

// A jump-off or second-round ride is over: a terminal status, with a time unless it did not finish.
bool jump_off_complete(const models::Rider& rider)
{
    // A finishing status alone is not enough: the time must be there as well. A rider who retired
    // or did not start needs none.
    return is_terminal(rider.jump_off_status) &&
           (is_non_finishing(rider.jump_off_status) || rider.jump_off_time);
}

bool jump_off_list_complete(const models::Competition& competition)
{
    // all_of is true for an empty list, so the emptiness test is needed to keep a jump-off without
    // riders from counting as complete. A null rider makes the list incomplete.
    return competition.jump_off_active && !competition.jump_off_startlist.empty() &&
           std::all_of(competition.jump_off_startlist.begin(), competition.jump_off_startlist.end(),
                       [](const models::RiderPtr& rider) { return rider && jump_off_complete(*rider); });
}

} // namespace

std::string championship_identity(std::string_view text)
{
    return common::fold_identity(text);
}

std::string championship_value_identity(const Json& value)
{
    // Going through value_text makes the number 5 and the text "5" the same.
    return common::fold_identity(value_text(value));
}

// Walks rounds, days and their class lists and returns one reference per usable item, in
// configuration order and with duplicates kept. The order matters later, as the first fitting
// reference with a championship category supplies it for an entrant without one.
std::vector<ChampionshipCompetitionRef> championship_competition_refs(const Json& config)
{
    std::vector<ChampionshipCompetitionRef> refs;
    for (const Json& round : list_of(config, "rounds")) {
        for (const Json& day : list_of(round, "days")) {
            const std::string day_event = text_of(day, "event_id");
            for (const Json& item : list_of(day, "competitions")) {
                // A plain text is just the class id and takes its event from the day. An object
                // may name its own event and categories, and items of other types are ignored.
                if (item.is_string()) {
                    refs.push_back({day_event, item.get<std::string>(), {}, {}});
                } else if (item.is_object()) {
                    ChampionshipCompetitionRef ref;
                    ref.event_id = text_of(item, "event_id");
                    if (ref.event_id.empty()) {
                        ref.event_id = day_event;
                    }
                    ref.external_id = text_of(item, "external_id");
                    ref.category = text_of(item, "category");
                    ref.championship_category = text_of(item, "championship_category");
                    // Without its own championship category the class category is used, so a class
                    // "A" takes entrants of "A".
                    if (ref.championship_category.empty()) {
                        ref.championship_category = ref.category;
                    }
                    refs.push_back(std::move(ref));
                }
            }
            // This second list holds bare ids, as text or numbers, and is read in addition to
            // "competitions".
            for (const Json& item : list_of(day, "competition_external_ids")) {
                refs.push_back({day_event, value_text(item), {}, {}});
            }
        }
    }
    return refs;
}

bool championship_entrant_matches(const Json& entrant, const ChampionshipPair& rider)
{
    // Only rider and horse decide; the categories are folded but not compared.
    return same_pair(fold_entrant(entrant), fold_pair(rider));
}

ChampionshipParticipation
championship_participation_for_competition(const Json& championships, std::string_view event_id,
                                           std::string_view competition_id,
                                           const std::vector<ChampionshipPair>& riders)
{
    if (!championships.is_array()) {
        return {};
    }
    // Each rider is folded at most once, when first needed, and the result is reused for the later
    // championships.
    std::vector<std::optional<FoldedPair>> folded(riders.size());
    for (const Json& championship : championships) {
        if (!is_public(championship)) {
            continue;
        }
        const Json& config = config_of(championship);
        const std::vector<ChampionshipCompetitionRef> all_refs = championship_competition_refs(config);
        const std::vector<FoldedRef> refs = class_refs(all_refs, event_id, competition_id);
        // Leaving here for championships without this class saves building an index of their
        // entrants.
        if (refs.empty()) {
            continue;
        }
        const EntrantIndex entrants(config);
        // The search stops at the first match: championships in list order, and within one the
        // riders in the order given. Later matches are not reported.
        for (std::size_t i = 0; i < riders.size(); ++i) {
            if (!folded[i]) {
                folded[i] = fold_pair(riders[i]);
            }
            const std::vector<const FoldedRef*> fitting = fitting_refs(refs, *folded[i]);
            if (fitting.empty()) {
                continue;
            }
            const Json* entrant = entrants.find(*folded[i], fitting);
            if (entrant == nullptr) {
                continue;
            }
            ChampionshipParticipation answer;
            answer.available = true;
            answer.championship_id = text_of(championship, "id");
            answer.championship_name = name_or(text_of(championship, "name"), DEFAULT_TITLE);
            answer.championship_category = text_of(*entrant, "category");
            // Only an entrant without a category enters this loop, which takes the first non-empty
            // championship category among the fitting references. It stays empty if there is none.
            for (auto ref = fitting.begin(); answer.championship_category.empty() && ref != fitting.end();
                 ++ref) {
                answer.championship_category = (*ref)->ref->championship_category;
            }
            return answer;
        }
    }
    return {};
}

std::optional<Json> championship_standings_for_category(const Json& standings, std::string_view category_name)
{
    const std::string wanted = championship_identity(category_name);
    const Json& categories = list_of(standings, "categories");
    const Json* kept = nullptr;
    // Without a category name the choice is clear only when there is exactly one category; with
    // none or several the result is empty.
    if (wanted.empty()) {
        if (categories.size() == 1) {
            kept = &categories.front();
        }
    } else {
        for (const Json& category : categories) {
            if (championship_identity(text_of(category, "name")) == wanted) {
                kept = &category;
                break;
            }
        }
    }
    if (kept == nullptr) {
        return std::nullopt;
    }
    // The other fields of the standings are kept and only the category list is replaced. kept
    // points into the original, not the copy, so it stays valid through the assignment.
    Json copy = standings;
    copy["categories"] = Json::array({*kept});
    return copy;
}

// Works out a rider's championship total as if the live faults were the final day's result. It
// finds the rider's row by names, gathers the earlier values, adds the live one and sums the
// lowest ones that count. Empty when the context is not limited to championship results, no row
// fits, or the live faults cannot be read as a number.
std::optional<double> championship_final_live_faults(const Json* context, const models::Rider* rider,
                                                     const Json& live_faults)
{
    if (context == nullptr || rider == nullptr || !flag_or(*context, "championship_results_only", false)) {
        return std::nullopt;
    }
    const auto key = pair_key(*rider);
    const Json* day = member(*context, "day");
    const std::string final_day = day == nullptr ? std::string() : text_of(*day, "id");
    const Json* standings = member(*context, "standings");
    if (standings == nullptr) {
        return std::nullopt;
    }
    for (const Json& category : list_of(*standings, "categories")) {
        const Json* rule = member(category, "rule");
        // Any non-object would do for a missing rule, since text_of and is_set then find no
        // member.
        const Json& rule_object = rule != nullptr ? *rule : EMPTY_ARRAY;
        const std::string scoring = text_of(rule_object, "scoring");
        // The sum below only suits "faults_sum", which is also assumed when no scoring is named.
        // Categories scored in another way are passed over.
        if (!scoring.empty() && scoring != "faults_sum") {
            continue;
        }
        for (const Json& row : list_of(category, "rows")) {
            if (!row.is_object() || pair_key(row) != key) {
                continue;
            }
            std::vector<double> values;
            for (const Json& row_day : list_of(row, "days")) {
                // The final day's stored value is left out because the live faults take its place;
                // counting both would add the day twice.
                if (!flag_or(row_day, "counts", true) || text_of(row_day, "id") == final_day ||
                    !is_set(row_day, "value")) {
                    continue;
                }
                if (const auto value = common::lenient_number(*member(row_day, "value"))) {
                    values.push_back(*value);
                }
            }
            // Null means no faults so far and counts as 0.0.
            const std::optional<double> live =
                live_faults.is_null() ? std::optional<double>(0.0) : common::lenient_number(live_faults);
            if (!live) {
                return std::nullopt;
            }
            // Without a stated number of days all gathered values and the live one count.
            const auto fallback = static_cast<double>(values.size() + 1);
            // The row's own number goes before the one in the rule.
            const Json* counted = is_set(row, "counted_days")           ? member(row, "counted_days")
                                  : is_set(rule_object, "counted_days") ? member(rule_object, "counted_days")
                                                                        : nullptr;
            double days = fallback;
            if (counted != nullptr) {
                const std::optional<double> number = common::lenient_number(*counted);
                days = number ? std::max(0.0, std::trunc(*number)) : fallback;
            }
            values.push_back(*live);
            // The lowest values are kept. With 4 and 8 from earlier days, two counted days and 0
            // live, the total is 0 + 4 = 4; with 12 live it is 4 + 8 = 12, and the live result is
            // the one dropped.
            std::sort(values.begin(), values.end());
            // The smaller number is chosen before the cast, so a very large day count is cut to
            // the list size and not converted itself.
            const auto keep = static_cast<std::size_t>(std::min(days, static_cast<double>(values.size())));
            double sum = 0.0;
            for (std::size_t i = 0; i < keep; ++i) {
                sum += values[i];
            }
            // Rounding to three decimals removes the noise of binary sums: 0.1 + 0.2 gives 0.3.
            return common::round_half_even(sum, 3);
        }
    }
    return std::nullopt;
}

// Joins the standings rows with the start list's finishers by folded rider and horse names. Ranked
// rows whose pair is among them are kept.
std::vector<ChampionshipSecondRoundRow> championship_second_round_rows(const Json& context,
                                                                       const models::RiderList& startlist)
{
    std::map<std::pair<std::string, std::string>, models::RiderPtr> eligible;
    for (const models::RiderPtr& rider : startlist) {
        if (rider && is_finishing(rider->status)) {
            // If a pair is on the start list twice, the later finishing entry replaces the
            // earlier.
            eligible[pair_key(*rider)] = rider;
        }
    }
    std::vector<std::string> wanted;
    for (const Json& name : list_of(context, "championship_categories")) {
        std::string folded = championship_value_identity(name);
        if (!folded.empty()) {
            wanted.push_back(std::move(folded));
        }
    }
    struct Kept
    {
        std::size_t category;
        std::size_t row;
        models::RiderPtr rider;
        const Json* standing;
    };
    std::vector<Kept> kept;
    const Json* standings = member(context, "standings");
    const Json& categories = standings == nullptr ? EMPTY_ARRAY : list_of(*standings, "categories");
    for (std::size_t c = 0; c < categories.size(); ++c) {
        const Json& category = categories[c];
        // An empty wanted list lets every category through.
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(),
                                         championship_identity(text_of(category, "name"))) == wanted.end()) {
            continue;
        }
        const Json& rows = list_of(category, "rows");
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (!rows[r].is_object() || !is_set(rows[r], "rank")) {
                continue;
            }
            const auto found = eligible.find(pair_key(rows[r]));
            if (found != eligible.end()) {
                kept.push_back({c, r, found->second, &rows[r]});
            }
        }
    }
    // Categories keep their order in the standings, while the rows inside each are turned round:
    // rows 0, 1, 2 come out as 2, 1, 0, so the row listed first goes last.
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
        return a.category != b.category ? a.category < b.category : a.row > b.row;
    });
    std::vector<ChampionshipSecondRoundRow> out;
    out.reserve(kept.size());
    for (const Kept& k : kept) {
        out.push_back({k.rider, *k.standing});
    }
    return out;
}

// Chooses where a window of CHAMPIONSHIP_SPOTLIGHT_ROWS rows starts so that two rows stand above
// the target where possible. target counts from 0. Near the top the window starts at 0, and near
// the end it moves up to stay full: with target 6 and a bottom of 3 it starts at 3, not 4. The
// comparisons before the subtractions keep the unsigned values from wrapping.
std::size_t championship_spotlight_first_row(std::size_t target, std::size_t ranked_count)
{
    const std::size_t bottom =
        ranked_count > CHAMPIONSHIP_SPOTLIGHT_ROWS ? ranked_count - CHAMPIONSHIP_SPOTLIGHT_ROWS : 0;
    const std::size_t above = target >= 2 ? target - 2 : 0;
    return std::min(above, bottom);
}

// Tries the public championships in order and returns the spotlight of the first one where the
// pair is an entrant and has a ranked row with a total. A championship that fails any step is
// skipped, not treated as an error.
std::optional<Json> championship_spotlight_for_result(ChampionshipSource& source, std::string_view event_id,
                                                      std::string_view competition_id,
                                                      const ChampionshipPair& rider,
                                                      std::string_view result_key)
{
    // Held for the whole call, because the configuration and the entrant found later point into
    // it.
    const Json championships = source.championships();
    if (!championships.is_array()) {
        return std::nullopt;
    }
    const FoldedPair folded = fold_pair(rider);
    for (const Json& championship : championships) {
        if (!is_public(championship)) {
            continue;
        }
        const Json& config = config_of(championship);
        const std::vector<ChampionshipCompetitionRef> all_refs = championship_competition_refs(config);
        const std::vector<FoldedRef> refs = class_refs(all_refs, event_id, competition_id);
        const std::vector<const FoldedRef*> fitting = fitting_refs(refs, folded);
        if (fitting.empty()) {
            continue;
        }
        // The index is a temporary, but the pointer it returns refers into config and stays valid
        // after the index is gone.
        const Json* entrant = EntrantIndex(config).find(folded, fitting);
        if (entrant == nullptr) {
            continue;
        }
        const std::string championship_id = text_of(championship, "id");
        // The standings are asked for only once an entrant is found, so championships without this
        // pair cost no such request.
        Json standings = source.championship_standings(championship_id);
        if (!standings.is_object()) {
            standings = Json::object();
        }
        const std::string entrant_category = championship_identity(text_of(*entrant, "category"));
        const Json* category = nullptr;
        for (const Json& candidate : list_of(standings, "categories")) {
            if (championship_identity(text_of(candidate, "name")) == entrant_category) {
                category = &candidate;
                break;
            }
        }
        if (category == nullptr) {
            continue;
        }
        const std::string entrant_id = text_of(*entrant, "id");
        const Json* target = nullptr;
        for (const Json& row : list_of(*category, "rows")) {
            if (!row.is_object()) {
                continue;
            }
            const FoldedPair row_side{fold_number(text_of(row, "license_no")),
                                      championship_identity(text_of(row, "rider")),
                                      fold_number(text_of(row, "horse_no")),
                                      championship_identity(text_of(row, "horse")),
                                      {}};
            // A row belongs to the pair if its key is the entrant's id or if the names or numbers
            // agree. The row takes the entrant's role in same_pair, so its own licence and horse
            // numbers decide which test applies. The first such row wins.
            if ((!entrant_id.empty() && text_of(row, "key") == entrant_id) || same_pair(row_side, folded)) {
                target = &row;
                break;
            }
        }
        if (target == nullptr || !is_set(*target, "rank") || !is_set(*target, "total")) {
            continue;
        }
        std::vector<const Json*> ranked;
        std::size_t position = 0;
        for (const Json& row : list_of(*category, "rows")) {
            // Unranked rows are left out, so position counts ranked rows only. The target has
            // passed the same two tests above, so it is sure to be met here.
            if (row.is_object() && is_set(row, "rank") && is_set(row, "total")) {
                if (&row == target) {
                    position = ranked.size();
                }
                ranked.push_back(&row);
            }
        }
        const std::size_t first = championship_spotlight_first_row(position, ranked.size());
        // The end is cut to the list size, as there may be fewer ranked rows than the window
        // holds.
        const std::size_t last = std::min(ranked.size(), first + CHAMPIONSHIP_SPOTLIGHT_ROWS);
        Json rows = Json::array();
        for (std::size_t i = first; i < last; ++i) {
            const Json& row = *ranked[i];
            // at() throws on a missing key, but every row in ranked is known to have "rank" and
            // "total". Only the fields named here are passed on.
            rows.push_back({{"key", text_of(row, "key")},
                            {"rank", row.at("rank")},
                            {"rider", text_of(row, "rider")},
                            {"horse", text_of(row, "horse")},
                            {"club", text_of(row, "club")},
                            {"total", row.at("total")}});
        }
        const Json* rule = member(*category, "rule");
        const std::string scoring = rule == nullptr ? std::string() : text_of(*rule, "scoring");
        std::string title = text_of(standings, "name");
        if (title.empty()) {
            title = name_or(text_of(championship, "name"), DEFAULT_TITLE);
        }
        std::string category_name = text_of(*category, "name");
        if (category_name.empty()) {
            category_name = text_of(*entrant, "category");
        }
        // The key tells which of the rows is the rider's; when the row has none, the entrant's id
        // is given instead.
        std::string target_key = text_of(*target, "key");
        if (target_key.empty()) {
            target_key = entrant_id;
        }
        return Json{{"event_key", std::string(result_key)},
                    {"championship_id", championship_id},
                    {"title", title},
                    {"category", category_name},
                    {"scoring", name_or(scoring, "faults_sum")},
                    {"target_key", target_key},
                    {"rows", std::move(rows)}};
    }
    return std::nullopt;
}

// Every rider needs a terminal status first, whatever the mode; the mode then decides what else
// must be over. An empty start list never counts as finished.
bool all_led_riders_finished(const models::Competition& competition, std::string_view mode,
                             const models::RiderList& jump_off_candidates)
{
    const models::RiderList& riders = competition.startlist;
    if (riders.empty()) {
        return false;
    }
    const bool two_phase = mode == "two_phase" || mode == "two_phase_continuous";
    for (const models::RiderPtr& rider : riders) {
        if (!rider || !is_terminal(rider->status)) {
            return false;
        }
        // In two-phase modes the second phase is stored in the jump-off fields. Only riders who
        // finished the first phase need it, so an eliminated rider does not hold up the end.
        if (two_phase && is_finishing(rider->status) && !jump_off_complete(*rider)) {
            return false;
        }
    }
    if (mode == "style_jump_off" || mode == "faults_time_jump_off") {
        // Before the jump-off is active the class is over only if nobody qualifies for it. Once it
        // is active, its own list decides.
        return competition.jump_off_active ? jump_off_list_complete(competition)
                                           : jump_off_candidates.empty();
    }
    if (mode == "two_round") {
        // The second round is part of the class, so the class stays open until that round is
        // active and each of its riders is done.
        return jump_off_list_complete(competition);
    }
    return true;
}

} // namespace vyx::competition
