#pragma once

// The state one standings computation shares between its files; not part of the module's interface.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "common/text.h"
#include "web/championship/championship_config.h"
#include "web/championship/standing_rows.h"
#include "web/championship/standings.h"
#include "web/platform/value.h"

namespace vyx::web::championship::detail
{

inline constexpr double INF = std::numeric_limits<double>::infinity();
inline constexpr double NO_RANK = 2147483648.0;

inline const std::set<std::string> ENDED_STATUSES = {"el", "vk", "wd", "dns", "ret", "finished"};

inline std::string lower(const std::string& text)
{
    return common::to_lower(common::trim(text));
}

inline bool is_invalid(const std::string& status)
{
    return INVALID_CHAMPIONSHIP_STATUSES.count(status) != 0;
}

using PairKey = std::tuple<std::int64_t, std::string, std::string>; // competition, folded rider, horse

// A competition's starts by licence and by folded rider name, each key's starts in start order.
// Sorted lists of views into the starts' own keys: one allocation per list, not one per name.
struct StartIndex
{
    using Entry = std::pair<std::string_view, const Start*>;
    std::vector<Entry> by_license;
    std::vector<Entry> by_rider;

    // The starts must stay where they are while the index is used.
    explicit StartIndex(const std::vector<Start>& starts)
    {
        by_rider.reserve(starts.size());
        for (const Start& start : starts) {
            if (!start.keys.license.empty()) {
                by_license.emplace_back(start.keys.license, &start);
            }
            by_rider.emplace_back(start.keys.rider, &start);
        }
        // Stable: a name's starts keep their start order.
        const auto by_key = [](const Entry& a, const Entry& b) { return a.first < b.first; };
        std::stable_sort(by_license.begin(), by_license.end(), by_key);
        std::stable_sort(by_rider.begin(), by_rider.end(), by_key);
    }

    template <typename Visit>
    static void each(const std::vector<Entry>& list, std::string_view key, Visit&& visit)
    {
        auto it = std::lower_bound(list.begin(), list.end(), key,
                                   [](const Entry& entry, std::string_view k) { return entry.first < k; });
        for (; it != list.end() && it->first == key; ++it) {
            if (!visit(it->second)) {
                return;
            }
        }
    }

    // The first start of the entrant's pair.
    const Start* first_pair(const IdentityKeys& entrant) const
    {
        const Start* found = nullptr;
        each(entrant.license.empty() ? by_rider : by_license,
             entrant.license.empty() ? entrant.rider : entrant.license, [&](const Start* start) {
                 if (same_pair(start->keys, entrant)) {
                     found = start;
                     return false;
                 }
                 return true;
             });
        return found;
    }

    // The rider's start with the lowest start order.
    const Start* first_of_rider(const IdentityKeys& rider) const
    {
        const Start* first = nullptr;
        auto consider = [&](const Start* start) {
            if (same_rider(start->keys, rider) &&
                (first == nullptr || start->start_order < first->start_order)) {
                first = start;
            }
            return true;
        };
        each(by_rider, rider.rider, consider);
        if (!rider.license.empty()) {
            each(by_license, rider.license, consider);
        }
        return first;
    }
};

// A reference of a day resolved once: its competition and that competition's starts.
struct DaySource
{
    const CompetitionRow* competition = nullptr;
    const StartIndex* index = nullptr;
};

// A category's days and the references of each that feed it.
struct CategoryDays
{
    std::vector<const Day*> days;
    std::vector<std::vector<const CompetitionRef*>> refs; // matching references, per day
    std::vector<std::vector<DaySource>> sources;          // the same references' competitions, per day
    std::vector<bool> past;                               // per day
    std::int64_t counting = 0;
    const CategoryRule* rule = nullptr;
    std::string scoring; // the effective mode of the category's rows
};

struct Computation
{
    Session& session;
    const Record& championship;
    TextFolder folder;
    ChampionshipData data;
    std::string status;
    std::string today;
    bool enforce_horse_first = true;
    std::set<std::int64_t> second_rounds;
    std::set<std::int64_t> multi_round;
    std::set<std::int64_t> embedded;
    std::map<PairKey, std::string> manual_statuses;
    std::vector<TieBreakSession> tie_breaks;
    std::map<std::string, const TieBreakSession*> jump_offs; // by case-folded category
    Json withdrawals = Json::object();
    std::map<std::string, CategoryDays> category_days;
    std::map<std::int64_t, StartIndex> indexes;

    Computation(Session& s, const Record& c) : session(s), championship(c) {}

    const CategoryDays& days_of(const std::string& category)
    {
        auto found = category_days.find(category);
        if (found != category_days.end()) {
            return found->second;
        }
        CategoryDays cd;
        cd.rule = data.rule(category);
        cd.scoring = effective_scoring(category, cd.rule != nullptr ? text_or(cd.rule->rule, "scoring") : "");
        const std::string folded = fold_case(category);
        for (const Day& day : data.days) {
            std::vector<const CompetitionRef*> refs;
            for (const CompetitionRef& ref : day.refs) {
                if (ref_matches_folded(ref, folded)) {
                    refs.push_back(&ref);
                }
            }
            if (!refs.empty()) {
                std::vector<DaySource> sources;
                for (const CompetitionRef* ref : refs) {
                    const CompetitionRow* competition = data.competition(*ref);
                    if (competition != nullptr) {
                        const auto index = indexes.find(competition->id);
                        sources.push_back({competition, index == indexes.end() ? nullptr : &index->second});
                    }
                }
                cd.days.push_back(&day);
                cd.refs.push_back(std::move(refs));
                cd.sources.push_back(std::move(sources));
                cd.past.push_back(past_day(day));
                if (day.counts) {
                    ++cd.counting;
                }
            }
        }
        return category_days.emplace(category, std::move(cd)).first->second;
    }

    const TieBreakSession* jump_off(const std::string& category)
    {
        if (jump_offs.empty()) {
            return nullptr;
        }
        const auto found = jump_offs.find(folder.cased(category));
        return found == jump_offs.end() ? nullptr : found->second;
    }

    bool manual_withdrawal(const std::string& category, const std::string& key)
    {
        for (const auto& [name, entrants] : withdrawals.items()) {
            if (!entrants.is_object() || folder.cased(name) != folder.cased(category)) {
                continue;
            }
            const Json* value = member(entrants, key);
            if (value != nullptr && value->is_string() && fold_case(value->get<std::string>()) == "wd") {
                return true;
            }
        }
        return false;
    }

    bool past_day(const Day& day) const
    {
        if (status == "archived" || status == "official" || status == "provisional") {
            return true;
        }
        const std::string date = common::trim(day.date);
        const auto parsed = date.size() == 10 ? parse_date(date) : std::nullopt;
        return parsed && format_date(*parsed) < today;
    }
};

// A team category by its rule, or by a team that names it when the championship has teams.
bool is_team_category(const Computation& c, const CategoryRule& rule);
// One StandingCategory: rows ordered with their tie-breaks and ranks, completeness and jump-off.
Json category_answer(Computation& c, const CategoryRule& rule, bool team, std::vector<StandingRow> rows,
                     bool display_tie_order);

} // namespace vyx::web::championship::detail
