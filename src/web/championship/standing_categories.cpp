// The per-category part of the standings: team rows, tie-breaks, ranks and completeness.
#include <algorithm>
#include <set>
#include <unordered_map>

#include "web/championship/standings_computation.h"

namespace vyx::web::championship::detail
{
namespace
{

using Triple = std::tuple<double, double, double>;

// Builds an ascending key of result rank, value and ranking time from the first final day in the
// row's list. Missing elements are filled in one by one, so a day with rank 2 and no ranking time
// keeps its 2 and its value and takes INF for the time. Sorting and the tie check for ranks both
// use this triple, so they have to see the same one.
Triple final_day_order(const StandingRow& row)
{
    for (const StandingDay& day : row.days) {
        if (day.final) {
            return {day.result_rank ? static_cast<double>(*day.result_rank) : NO_RANK,
                    day.value.value_or(INF), day.ranking_time.value_or(INF)};
        }
    }
    // A row without a final day gets the same key as one whose final day holds no result, so the
    // two compare equal here.
    return {NO_RANK, INF, INF};
}

// The ordering settings of one category, filled step by step by category_answer: style and
// tie_mode first, then decisive and jump_id once the jump-off's visibility is known, and
// podium_totals last. The key methods read these fields, so they must not be called before that.
struct CategoryOrder
{
    bool style = false;
    std::string tie_mode;
    bool decisive = false;
    std::optional<std::int64_t> jump_id;
    // Totals as the rows store them, not negated for style. Lookup is by exact double equality, so
    // a rounded or recomputed value would miss.
    std::set<double> podium_totals;

    bool podium(const StandingRow& row) const { return row.total && podium_totals.count(*row.total) != 0; }

    // The first element is a group: 0 for a finished jump-off, 1 for an entrant of this jump-off
    // who has not finished, 2 for everyone else. Faults and time matter only inside group 0.
    Triple jump_order(const StandingRow& row) const
    {
        // Until the jump-off decides, podium rows get identical keys, so interim results neither
        // move them nor split the tie.
        if (!decisive) {
            return {0.0, 0.0, 0.0};
        }
        if (row.jump_off_status == "finished") {
            const double faults = row.jump_off_faults.value_or(0.0);
            // Style points are better when higher, so they are negated for the ascending sort: 80
            // becomes -80 and comes before 75 as -75.
            return {0.0, tie_mode == "jump_off_style" ? -faults : faults, row.jump_off_time.value_or(0.0)};
        }
        // The first test is needed because two empty optionals compare equal, which would put a
        // row without a jump-off into group 1.
        if (row.tie_break_id && row.tie_break_id == jump_id) {
            return {1.0, INF, INF};
        }
        return {2.0, INF, INF};
    }

    // Elements 2 to 7 of an eligible row's key.
    std::tuple<bool, double, double, Triple, std::int64_t, std::string>
    eligible_key(const StandingRow& row) const
    {
        // Negation puts the larger style total first. The 0.0 for a missing total never competes
        // with real totals, because the !row.total element ahead of it already sends those rows to
        // the back.
        const double total = row.total ? (style ? -*row.total : *row.total) : 0.0;
        // final_day_order prefers the smaller value, so in style scoring the larger final value
        // has to win in an earlier element of its own.
        const double final_value = style && tie_mode == "final_day" ? -row.final_value.value_or(0.0) : 0.0;
        return {!row.total,
                total,
                final_value,
                podium(row) ? jump_order(row) : final_day_order(row),
                row.total ? 0 : row.start_order,
                row.folded_rider};
    }
};

bool jump_done(const std::string& status)
{
    return status == "finished" || status == "official";
}

} // namespace

// The rule's own flag is enough by itself. Otherwise team_championship must be on and some entry
// of teams must name this category, ignoring case, so the championship flag alone does not make a
// category a team one.
bool is_team_category(const Computation& c, const CategoryRule& rule)
{
    if (flag(rule.rule, "team_competition", false)) {
        return true;
    }
    if (!flag(c.data.config, "team_championship", false)) {
        return false;
    }
    const Json* teams = member(c.data.config, "teams");
    if (teams != nullptr && teams->is_array()) {
        for (const Json& t : *teams) {
            if (t.is_object() && fold_case(text_or(t, "category")) == fold_case(rule.name)) {
                return true;
            }
        }
    }
    return false;
}

// Takes the rows by value because it reorders them and finally moves them into the answer. The
// steps depend on their order: jump-off fields are filled or cleared first, podium ties are found
// next, and sorting comes before ranking, which compares a row only with the one before it.
Json category_answer(Computation& c, const CategoryRule& rule, bool team, std::vector<StandingRow> rows,
                     bool display_tie_order)
{
    const std::string& name = rule.name;
    if (!team) {
        // A rider's rows counted once by licence and by name: a licence decides only between two
        // rows that both hold one, as the pairwise comparison of riders does.
        std::unordered_map<std::string, std::int64_t> by_license;
        std::unordered_map<std::string, std::int64_t> by_name;
        std::unordered_map<std::string, std::int64_t> unlicensed_by_name;
        for (const StandingRow& row : rows) {
            ++(row.keys.license.empty() ? unlicensed_by_name[row.keys.rider] : by_license[row.keys.license]);
            ++by_name[row.keys.rider];
        }
        for (StandingRow& row : rows) {
            // For one name with rows under licence L, licence M and no licence, the L row counts 1
            // + 1 = 2, the M row also 2, and the unlicensed row 3, since it matches both others by
            // name.
            row.horse_count = row.keys.license.empty()
                                  ? by_name[row.keys.rider]
                                  : by_license[row.keys.license] + unlicensed_by_name[row.keys.rider];
            row.multiple_horses = row.horse_count > 1;
        }
    }

    CategoryOrder order;
    // Team values always sort ascending, whatever the category scores by.
    order.style = !team && text_or(rule.rule, "scoring") == SCORING_STYLE_SUM;
    order.tie_mode = text_or(rule.rule, "tie_break");
    const TieBreakSession* jump = c.jump_off(name);
    const std::string jump_status = jump != nullptr ? jump->session.optional_text("status").value_or("") : "";
    // Team rows pick up their jump-off result here, from the first entry whose entrant_key equals
    // the row key. Individual rows keep the values they arrived with.
    if (team && jump != nullptr) {
        for (StandingRow& row : rows) {
            for (const Record& entry : jump->entries) {
                if (entry.text("entrant_key") == row.key) {
                    row.jump_off_faults = entry.optional_real("faults");
                    row.jump_off_time = entry.optional_real("time_seconds");
                    row.jump_off_status = entry.optional_text("status").value_or("");
                    row.jump_off_start_order = entry.integer("start_order");
                    row.tie_break_id = jump->session.integer("id");
                    row.tie_break_state = jump_status;
                    break;
                }
            }
        }
    }

    // The category's references, over every day.
    const CategoryDays& cd = c.days_of(name);
    bool finished = false;
    Json day_ids = Json::array();
    Json two_course_day_ids = Json::array();
    Json jump_off_day_ids = Json::array();
    // The same ids as jump_off_day_ids, held as a set for the podium tie search below.
    std::set<std::string> embedded_days;
    {
        bool any = false;
        bool all = true;
        for (std::size_t d = 0; d < cd.days.size(); ++d) {
            day_ids.push_back(cd.days[d]->id);
            bool two_course = false;
            bool embedded = false;
            for (const CompetitionRef* ref : cd.refs[d]) {
                any = true;
                const CompetitionRow* competition = c.data.competition(*ref);
                if (competition == nullptr) {
                    // A reference without a loaded competition keeps the category unfinished.
                    all = false;
                    continue;
                }
                const std::string status = lower(competition->status);
                all = all && (status == "finished" || status == "official");
                two_course = two_course || competition->result_mode == "two_round" ||
                             c.second_rounds.count(competition->id) != 0;
                embedded = embedded || c.embedded.count(competition->id) != 0;
            }
            if (two_course) {
                two_course_day_ids.push_back(cd.days[d]->id);
            }
            if (embedded) {
                jump_off_day_ids.push_back(cd.days[d]->id);
                embedded_days.insert(cd.days[d]->id);
            }
        }
        // Without any, a category that references no competition would count as finished, because
        // all starts out true.
        finished = any && all;
    }

    // Until the category is finished, team rows keep the eligibility they came with.
    if (team && finished) {
        for (StandingRow& row : rows) {
            row.eligible = row.roster_valid && row.completed_days >= row.counting_days;
        }
    }
    // Lets an official jump-off show before the whole category is finished. At least two rows must
    // belong to it, and those must be eligible, have nothing pending and have finished their
    // counting days.
    bool confirmed = false;
    if (jump != nullptr && jump_status == "official") {
        const std::int64_t id = jump->session.integer("id");
        std::int64_t carried = 0;
        bool all_done = true;
        for (const StandingRow& row : rows) {
            if (row.tie_break_id != id) {
                continue;
            }
            ++carried;
            const bool rode_all = std::all_of(row.days.begin(), row.days.end(), [](const StandingDay& d) {
                return !d.counts || d.status == "finished";
            });
            all_done = all_done && row.eligible && row.pending_required.empty() && rode_all;
        }
        confirmed = carried >= 2 && all_done;
    }
    const bool visible = jump != nullptr && (finished || confirmed);
    // Must run before sorting, ranking and output, which all read these fields; otherwise a hidden
    // jump-off would still affect the order.
    if (!visible) {
        for (StandingRow& row : rows) {
            row.jump_off_faults.reset();
            row.jump_off_time.reset();
            row.jump_off_status.clear();
            row.jump_off_start_order.reset();
            row.tie_break_id.reset();
            row.tie_break_state.clear();
        }
    }
    const bool jump_mode = order.tie_mode == "jump_off_style" || order.tie_mode == "jump_off_podium" ||
                           order.tie_mode == "jump_off_faults_time";
    order.decisive = jump_mode && visible && jump_done(jump_status);
    if (visible) {
        order.jump_id = jump->session.integer("id");
    }

    // Podium ties among the eligible rows with a total.
    {
        // These pointers refer into rows, so they are good only until rows is reordered further
        // down.
        std::vector<const StandingRow*> ranked;
        for (const StandingRow& row : rows) {
            if (row.eligible && row.total) {
                ranked.push_back(&row);
            }
        }
        std::stable_sort(ranked.begin(), ranked.end(), [&](const StandingRow* a, const StandingRow* b) {
            const double ta = order.style ? -*a->total : *a->total;
            const double tb = order.style ? -*b->total : *b->total;
            return std::tie(ta, a->folded_rider) < std::tie(tb, b->folded_rider);
        });
        // Walks runs of equal totals, which the sort has made adjacent. For totals 4, 8, 8, 12 the
        // pair spans begin 1 to end 3 and has place 2.
        for (std::size_t begin = 0; begin < ranked.size();) {
            std::size_t end = begin;
            while (end < ranked.size() && *ranked[end]->total == *ranked[begin]->total) {
                ++end;
            }
            const std::size_t place = begin + 1;
            // A tie counts as settled within the final day when every tied row has a final day
            // with an embedded jump-off, a second-round time and a result rank of its own. Ranks 1
            // and 2 settle it; 1 and 1 do not, because the second insert fails.
            bool embedded = true;
            std::set<std::int64_t> ranks;
            for (std::size_t i = begin; i < end && embedded; ++i) {
                const auto final_day = std::find_if(ranked[i]->days.begin(), ranked[i]->days.end(),
                                                    [](const StandingDay& d) { return d.final; });
                embedded = final_day != ranked[i]->days.end() && embedded_days.count(final_day->id) != 0 &&
                           final_day->second_round_time && final_day->result_rank &&
                           ranks.insert(*final_day->result_rank).second;
            }
            // The place where the tie begins decides: three rows sharing place 3 count as a podium
            // tie, two sharing place 4 do not.
            if (!embedded && jump_mode && end - begin >= 2 && place <= 3) {
                order.podium_totals.insert(*ranked[begin]->total);
            }
            begin = end;
        }
    }

    const bool any_total =
        std::any_of(rows.begin(), rows.end(), [](const StandingRow& r) { return r.total.has_value(); });
    if (any_total) {
        // Each row's key is built once: the keys copy names, and whole rows are costly to move about.
        struct Keyed
        {
            bool eligible = false;
            // Only the key that matches eligible is filled in. The comparator separates the two
            // kinds first and so never reads the unfilled one.
            decltype(order.eligible_key(rows.front())) eligible_key;
            decltype(ineligible_order(rows.front())) ineligible_key;
            std::size_t index = 0;
        };
        std::vector<Keyed> keyed(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            keyed[i].eligible = rows[i].eligible;
            keyed[i].index = i;
            if (rows[i].eligible) {
                keyed[i].eligible_key = order.eligible_key(rows[i]);
            } else {
                keyed[i].ineligible_key = ineligible_order(rows[i]);
            }
        }
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
            if (a.eligible != b.eligible) {
                return a.eligible;
            }
            if (a.eligible) {
                return a.eligible_key < b.eligible_key;
            }
            return a.ineligible_key < b.ineligible_key;
        });
        std::vector<StandingRow> sorted;
        sorted.reserve(rows.size());
        for (const Keyed& key : keyed) {
            // An index occurs once in keyed, so no row is moved from twice.
            sorted.push_back(std::move(rows[key.index]));
        }
        rows = std::move(sorted);
    } else {
        std::stable_sort(rows.begin(), rows.end(), [](const StandingRow& a, const StandingRow& b) {
            return a.start_order < b.start_order;
        });
    }

    // Ranks: equal tie keys share the better place.
    using JumpKey = std::optional<std::tuple<std::string, std::optional<double>, std::optional<double>>>;
    using TieKey =
        std::tuple<bool, std::optional<double>, std::optional<double>, JumpKey, std::optional<Triple>>;
    std::optional<TieKey> previous;
    std::optional<std::int64_t> previous_rank;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        StandingRow& row = rows[i];
        JumpKey jump_key;
        if (order.decisive && row.tie_break_id && row.tie_break_id == order.jump_id) {
            jump_key = std::make_tuple(row.jump_off_status, row.jump_off_faults, row.jump_off_time);
        }
        // Name and start order are left out on purpose: they place rows but do not break a tie.
        // Podium rows also omit the final day, so equal totals stay tied until a decisive jump-off
        // gives them different jump keys.
        const TieKey key{row.eligible, row.total,
                         order.tie_mode == "final_day" ? row.final_value : std::optional<double>(), jump_key,
                         order.podium(row) ? std::optional<Triple>()
                                           : std::optional<Triple>(final_day_order(row))};
        std::optional<std::int64_t> rank;
        if (previous && *previous == key) {
            row.tie = true;
            rank = previous_rank;
        } else {
            row.tie = false;
            // The rank comes from the position, so places are skipped after a tie: 1, 2, 2, 4.
            rank = static_cast<std::int64_t>(i) + 1;
        }
        previous = key;
        previous_rank = rank;
        // Ineligible rows and rows without a total get no rank. When totals exist they sort behind
        // the ranked rows and so do not shift the numbers.
        row.rank = row.eligible && row.total ? rank : std::nullopt;
    }

    if (!team && display_tie_order) {
        const Day* final_day = nullptr;
        std::size_t final_index = 0;
        // There is no break, so the last counting final day is the one used.
        for (std::size_t d = 0; d < cd.days.size(); ++d) {
            if (cd.days[d]->counts && cd.days[d]->final) {
                final_day = cd.days[d];
                final_index = d;
            }
        }
        std::vector<const Start*> final_entries;
        if (final_day != nullptr) {
            for (const CompetitionRef* ref : cd.refs[final_index]) {
                if (const CompetitionRow* competition = c.data.competition(*ref)) {
                    for (const Start& start : c.data.starts(competition->id)) {
                        // starts() returns a reference to stored data, so these addresses stay
                        // valid after the loop.
                        final_entries.push_back(&start);
                    }
                }
            }
        }
        order_rank_ties_by_final_startlist(rows, final_entries, c.folder);
    }

    // Podium ties call for a jump-off only once the results are finished or a jump-off is already
    // visible. From then on the category is not complete until that jump-off is done.
    const bool required = !order.podium_totals.empty() && (finished || visible);
    const bool complete = finished && (!required || (visible && jump_done(jump_status)));

    Json out = object_of(12);
    out["name"] = name;
    out["rule"] = rule.rule;
    Json row_list = Json::array();
    row_list.get_ref<Json::array_t&>().reserve(rows.size());
    for (StandingRow& row : rows) {
        // This empties the rows, so nothing below may read them.
        row_list.push_back(to_json(std::move(row)));
    }
    out["rows"] = std::move(row_list);
    out["day_ids"] = std::move(day_ids);
    out["two_course_day_ids"] = std::move(two_course_day_ids);
    out["jump_off_day_ids"] = std::move(jump_off_day_ids);
    out["team_competition"] = team;
    out["complete"] = complete;
    out["jump_off_required"] = required;
    // visible implies that jump is not null, which the dereference relies on.
    out["tie_break"] = visible ? tie_break_payload(*jump, false) : Json(nullptr);
    return out;
}

} // namespace vyx::web::championship::detail
