#include "web/championship/standings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

#include "common/clock.h"
#include "common/rounding.h"
#include "common/text.h"
#include "web/value.h"

namespace vyx::web::championship
{
namespace
{

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NO_RANK = 2147483648.0;

const std::set<std::string> ENDED_STATUSES = {"el", "vk", "wd", "dns", "ret", "finished"};

std::string lower(const std::string& text)
{
    return common::to_lower(common::trim(text));
}

bool is_invalid(const std::string& status)
{
    return INVALID_CHAMPIONSHIP_STATUSES.count(status) != 0;
}

using PairKey = std::tuple<std::int64_t, std::string, std::string>; // competition, folded rider, horse

// A category's days and the references of each that feed it.
struct CategoryDays
{
    std::vector<const Day*> days;
    std::vector<std::vector<const CompetitionRef*>> refs; // matching references, per day
    std::int64_t counting = 0;
};

// A competition's starts by licence and by folded rider name, each list in start order.
struct StartIndex
{
    std::unordered_map<std::string, std::vector<const Start*>> by_license;
    std::unordered_map<std::string, std::vector<const Start*>> by_rider;

    static const std::vector<const Start*>&
    in(const std::unordered_map<std::string, std::vector<const Start*>>& map, const std::string& key)
    {
        static const std::vector<const Start*> NONE;
        const auto found = map.find(key);
        return found == map.end() ? NONE : found->second;
    }

    // The first start of the entrant's pair.
    const Start* first_pair(const IdentityKeys& entrant) const
    {
        for (const Start* start :
             entrant.license.empty() ? in(by_rider, entrant.rider) : in(by_license, entrant.license)) {
            if (same_pair(start->keys, entrant)) {
                return start;
            }
        }
        return nullptr;
    }

    // The rider's start with the lowest start order.
    const Start* first_of_rider(const IdentityKeys& rider) const
    {
        const Start* first = nullptr;
        auto consider = [&](const std::vector<const Start*>& list) {
            for (const Start* start : list) {
                if (same_rider(start->keys, rider) &&
                    (first == nullptr || start->start_order < first->start_order)) {
                    first = start;
                }
            }
        };
        consider(in(by_rider, rider.rider));
        if (!rider.license.empty()) {
            consider(in(by_license, rider.license));
        }
        return first;
    }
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
        for (const Day& day : data.days) {
            std::vector<const CompetitionRef*> refs;
            for (const CompetitionRef& ref : day.refs) {
                if (ref_matches(ref, category)) {
                    refs.push_back(&ref);
                }
            }
            if (!refs.empty()) {
                cd.days.push_back(&day);
                cd.refs.push_back(std::move(refs));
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

std::int64_t day_count(const Json& rule, const char* key, std::int64_t counting)
{
    const std::optional<std::int64_t> value = whole_number(rule, key);
    std::int64_t count = value && *value != 0 ? *value : counting;
    return std::clamp<std::int64_t>(count, 0, counting);
}

void prepare(Computation& c, const LiveResults* live)
{
    c.data.config = object_from_text(c.championship.optional_text("config_json").value_or(""));
    c.data.days = parse_days(c.data.config);
    c.data.rules = category_rules(c.data.config);
    c.status = lower(c.championship.optional_text("status").value_or(""));
    c.today = common::budapest_date(c.session.clock().now_utc());
    c.enforce_horse_first = flag(c.data.config, "enforce_championship_horse_first", true);

    std::vector<std::pair<std::string, std::string>> refs;
    for (const Day& day : c.data.days) {
        for (const CompetitionRef& ref : day.refs) {
            refs.emplace_back(ref.event_id, ref.external_id);
        }
    }
    std::vector<std::int64_t> ids;
    for (CompetitionRow& row : load_competitions(c.session, refs)) {
        ids.push_back(row.id);
        c.data.by_ref.emplace(std::make_pair(row.event_id, row.external_id), std::move(row));
    }

    // One settings read: switched-on second rounds, their saved states and the manual withdrawals.
    const std::string withdrawals_key = "championship_sunday_status:" + c.championship.text("id");
    std::vector<std::string> keys{withdrawals_key};
    for (const std::int64_t id : ids) {
        keys.push_back("championship_round2:" + std::to_string(id));
    }
    const auto settings = load_settings(c.session, keys, SECOND_ROUND_ENABLED_PREFIX);
    c.second_rounds = second_rounds_from_settings(settings);
    for (const auto& [key, row] : c.data.by_ref) {
        if (c.second_rounds.count(row.id) != 0 || MULTI_ROUND_MODES.count(row.result_mode) != 0) {
            c.multi_round.insert(row.id);
        }
        if (EMBEDDED_JUMP_OFF_MODES.count(row.result_mode) != 0) {
            c.embedded.insert(row.id);
        }
    }
    for (Day& day : c.data.days) {
        bool two_course = false;
        for (const CompetitionRef& ref : day.refs) {
            const CompetitionRow* row = c.data.competition(ref);
            if (row != nullptr && (row->result_mode == "two_round" || c.second_rounds.count(row->id) != 0)) {
                two_course = true;
            }
        }
        day.object["two_course"] = two_course;
    }

    for (auto& [competition, starts] : load_starts(c.session, ids, c.folder)) {
        if (live != nullptr) {
            const auto rows = live->find(competition);
            if (rows != live->end()) {
                starts = entries_with_live_results(starts, rows->second, c.folder);
            }
        }
        c.data.entries_by_competition.emplace(competition, std::move(starts));
    }

    for (const std::int64_t competition : c.multi_round) {
        auto starts = c.data.entries_by_competition.find(competition);
        const auto saved = settings.find("championship_round2:" + std::to_string(competition));
        if (starts == c.data.entries_by_competition.end() || starts->second.empty() ||
            saved == settings.end()) {
            continue;
        }
        const Json state = object_from_text(saved->second);
        if (flag(state, "manual_authoritative", false)) {
            if (const Json* rows = member(state, "rows"); rows != nullptr && rows->is_array()) {
                for (const Json& row : *rows) {
                    const std::string status = lower(text_or(row, "status"));
                    if (row.is_object() && is_invalid(status)) {
                        c.manual_statuses[{competition, c.folder.name(text_or(row, "rider_name")),
                                           c.folder.name(text_or(row, "horse_name"))}] = status;
                    }
                }
            }
        }
        const Json* results = member(state, "second_results");
        if (text_or(state, "faults_basis") != "championship_total_v1" || results == nullptr ||
            !(results->is_object() || results->is_array())) {
            continue;
        }
        for (const Json& value : *results) {
            if (!value.is_object()) {
                continue;
            }
            const std::string& rider = c.folder.name(text_or(value, "rider"));
            const std::string& horse = c.folder.name(text_or(value, "horse"));
            auto number = [&value](const char* key) -> std::optional<double> {
                const Json* found = member(value, key);
                return found == nullptr || found->is_null() ? std::nullopt : common::lenient_number(*found);
            };
            const auto faults = number("faults");
            const auto time = number("time");
            const auto jump_faults = number("jump_off_faults");
            const auto jump_time = number("jump_off_time");
            for (Start& start : starts->second) {
                if (start.keys.rider == rider && start.keys.horse == horse &&
                    start.status_key == "finished" && start.faults == faults && start.time_seconds == time &&
                    !start.jump_off_time && jump_time) {
                    start.jump_off_faults = jump_faults;
                    start.jump_off_time = jump_time;
                }
            }
        }
    }

    for (const auto& [competition, starts] : c.data.entries_by_competition) {
        StartIndex& index = c.indexes[competition];
        for (const Start& start : starts) {
            if (!start.keys.license.empty()) {
                index.by_license[start.keys.license].push_back(&start);
            }
            index.by_rider[start.keys.rider].push_back(&start);
        }
    }

    c.tie_breaks = load_tie_breaks(c.session, c.championship.text("id"));
    for (const TieBreakSession& tie_break : c.tie_breaks) {
        c.jump_offs.emplace(fold_case(tie_break.session.text("category")), &tie_break);
    }
    const auto withdrawals = settings.find(withdrawals_key);
    if (withdrawals != settings.end()) {
        c.withdrawals = object_from_text(withdrawals->second);
    }
}

StandingRow entrant_row(Computation& c, const Entrant& entrant, std::size_t position)
{
    StandingRow row;
    row.category = common::trim(entrant.category);
    const CategoryRule* rule = c.data.rule(row.category);
    static const Json EMPTY = Json::object();
    const Json& rule_json = rule != nullptr ? rule->rule : EMPTY;
    const std::string mode = effective_scoring(row.category, text_or(rule_json, "scoring"));
    row.scoring = mode;
    const CategoryDays& cd = c.days_of(row.category);
    const Day* day_217 = nullptr;
    if (mode == SCORING_TIME_PENALTY_217) {
        for (const Day* day : cd.days) {
            if (day->counts) {
                day_217 = day;
                break;
            }
        }
    }
    row.required_days = day_count(rule_json, "required_days", cd.counting);
    row.counted_days = day_count(rule_json, "counted_days", cd.counting);
    row.key = entrant.id.empty() ? std::to_string(position) : entrant.id;
    const std::optional<std::int64_t> order = whole_number(entrant.object, "start_order");
    row.start_order = order && *order != 0 ? *order : static_cast<std::int64_t>(position) + 1;
    row.license_no = entrant.license_no;
    row.rider = entrant.rider_name;
    row.horse = entrant.horse_name;
    row.club = entrant.club;
    row.keys = entrant.keys;
    row.folded_rider = c.folder.cased(entrant.rider_name);

    std::string withdrawn_day;
    if (c.manual_withdrawal(row.category, row.key)) {
        for (const Day* day : cd.days) {
            if (day->final) {
                withdrawn_day = day->id;
            }
        }
        if (withdrawn_day.empty()) {
            for (const Day* day : cd.days) {
                if (day->counts) {
                    withdrawn_day = day->id;
                }
            }
        }
        if (withdrawn_day.empty()) {
            withdrawn_day = entrant.mark_day_id;
        }
    } else if (entrant.withdrawn) {
        withdrawn_day = entrant.mark_day_id;
    }
    const std::string disqualified_day = entrant.disqualified ? entrant.mark_day_id : std::string();

    row.days.reserve(cd.days.size());
    std::string last_event;
    std::vector<std::size_t> candidates;
    std::vector<std::string> future_missing;
    std::vector<std::string> past_missing;
    bool forced_any = false;
    for (std::size_t d = 0; d < cd.days.size(); ++d) {
        const Day& day = *cd.days[d];
        StandingDay out;
        out.id = day.id;
        out.label = !day.label.empty() ? day.label : !day.date.empty() ? day.date : day.id;
        out.round = day.round_name;
        out.date = day.date;
        out.counts = day.counts;
        out.required = day.required;
        out.final = day.final;
        out.visible = day.visible;
        out.round_id = day.round_id;
        const bool on_217 = &day == day_217;
        out.scoring = mode == SCORING_TIME_PENALTY_217
                          ? (on_217 ? SCORING_TIME_PENALTY_217 : SCORING_FAULTS_SUM)
                          : mode;

        const Start* found = nullptr;
        const CompetitionRow* competition = nullptr;
        for (const CompetitionRef* ref : cd.refs[d]) {
            const CompetitionRow* row_competition = c.data.competition(*ref);
            if (row_competition == nullptr) {
                continue;
            }
            const auto index = c.indexes.find(row_competition->id);
            found = index == c.indexes.end() ? nullptr : index->second.first_pair(entrant.keys);
            if (found != nullptr) {
                competition = row_competition;
                break;
            }
        }
        if (found != nullptr) {
            last_event = competition->event_id;
            if (row.club.empty()) {
                row.club = found->club;
            }
            if (c.enforce_horse_first) {
                if (c.indexes.at(competition->id).first_of_rider(found->keys) != found) {
                    row.order_violation.push_back(day.id);
                }
            }
        }
        if (!disqualified_day.empty() && disqualified_day == day.id) {
            found = nullptr;
        }
        bool forced = false;
        if (!withdrawn_day.empty() && withdrawn_day == day.id) {
            const bool has_result = found != nullptr && (ENDED_STATUSES.count(found->status_key) != 0 ||
                                                         found->faults || found->time_seconds);
            forced = !has_result;
        }
        forced_any = forced_any || forced;
        if (forced) {
            out.status = "wd";
        } else if (found == nullptr) {
            out.status = "missing";
        } else {
            out.status = found->status_key;
            if (out.status.empty()) {
                out.status = "not_started";
            }
        }
        if (found != nullptr) {
            const auto manual =
                c.manual_statuses.find({competition->id, found->keys.rider, found->keys.horse});
            if (manual != c.manual_statuses.end()) {
                out.status = manual->second;
            }
        }
        const bool valid = found != nullptr && (out.status == "vk" || out.status == "finished");
        if ((found != nullptr || forced) && is_invalid(out.status)) {
            row.invalid_result.push_back(day.id);
        }
        const bool multi = competition != nullptr && c.multi_round.count(competition->id) != 0;
        if (found != nullptr) {
            out.competition_id = competition->id;
            out.faults = found->faults;
            out.time = on_217 && found->adjusted_time ? found->adjusted_time : found->time_seconds;
            out.second_round_faults = found->jump_off_faults;
            out.second_round_time = found->jump_off_time;
            out.ranking_time = found->jump_off_time ? found->jump_off_time : out.time;
            out.style = found->style_total;
            out.result_rank = found->rank;
            if (found->faults) {
                out.round_values.push_back(found->faults);
                if (multi) {
                    if (found->jump_off_faults) {
                        out.round_values.push_back(found->jump_off_faults);
                    } else if (is_invalid(out.status)) {
                        out.round_values.push_back(std::nullopt);
                    }
                }
            }
        }
        if (valid) {
            if (out.scoring == SCORING_STYLE_SUM) {
                out.value = found->style_total ? found->style_total : found->style_score;
            } else if (out.scoring == SCORING_TIME_PENALTY_217) {
                out.penalty = time_penalty_217(out.time);
                if (out.penalty) {
                    out.value = out.penalty->to_double();
                }
            } else if (multi && found->jump_off_faults) {
                out.value = found->faults.value_or(0.0) + *found->jump_off_faults;
            } else {
                out.value = found->faults;
            }
            if (day.counts) {
                ++row.participation_days;
            }
        }
        if (day.counts && out.value) {
            candidates.push_back(d);
            if (day.final) {
                row.final_value = out.value;
            }
        }
        if (day.counts && !valid) {
            (c.past_day(day) ? past_missing : future_missing).push_back(day.id);
        }
        row.days.push_back(std::move(out));
    }

    const std::int64_t deficit = std::max<std::int64_t>(0, row.required_days - row.participation_days);
    if (deficit > 0) {
        const auto pending =
            std::min<std::int64_t>(deficit, static_cast<std::int64_t>(future_missing.size()));
        row.pending_required.assign(future_missing.begin(), future_missing.begin() + pending);
        const auto missing =
            std::min<std::int64_t>(deficit - pending, static_cast<std::int64_t>(past_missing.size()));
        row.missing_required.assign(past_missing.begin(), past_missing.begin() + missing);
    }

    const bool style = mode == SCORING_STYLE_SUM;
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
        return style ? *row.days[a].value > *row.days[b].value : *row.days[a].value < *row.days[b].value;
    });
    if (static_cast<std::int64_t>(candidates.size()) > row.counted_days) {
        candidates.resize(static_cast<std::size_t>(row.counted_days));
    }
    std::optional<double> total;
    std::map<std::string, double> rounds;
    for (const std::size_t d : candidates) {
        row.days[d].used_for_total = true;
        total = total.value_or(0.0) + *row.days[d].value;
        rounds[row.days[d].round_id] += *row.days[d].value;
    }
    for (const StandingDay& day : row.days) {
        const auto found = rounds.find(day.round_id);
        if (found != rounds.end() &&
            std::none_of(row.round_totals.begin(), row.round_totals.end(),
                         [&](const auto& item) { return item.first == day.round_id; })) {
            row.round_totals.emplace_back(day.round_id, common::round_half_even(found->second, 3));
        }
    }
    if (total) {
        row.total = common::round_half_even(*total, 3);
    }
    row.eligible = row.missing_required.empty() && row.invalid_result.empty() && row.order_violation.empty();

    if (const TieBreakSession* jump = c.jump_off(row.category)) {
        row.tie_break_state = jump->session.optional_text("status").value_or("");
        for (const Record& entry : jump->entries) {
            if (entry.text("entrant_key") == row.key) {
                row.jump_off_faults = entry.optional_real("faults");
                row.jump_off_time = entry.optional_real("time_seconds");
                row.jump_off_status = entry.optional_text("status").value_or("");
                row.jump_off_start_order = entry.integer("start_order");
                row.tie_break_id = jump->session.integer("id");
                break;
            }
        }
    }

    if (entrant.disqualified) {
        row.championship_status = "el";
    } else if (forced_any || std::any_of(row.days.begin(), row.days.end(),
                                         [](const StandingDay& d) { return d.final && d.status == "wd"; })) {
        row.championship_status = "wd";
    } else {
        for (const StandingDay& day : row.days) {
            if (day.final && (day.status == "el" || day.status == "dns" || day.status == "ret")) {
                row.championship_status = day.status;
                break;
            }
        }
    }

    if (!row.pending_required.empty()) {
        const auto day = std::find_if(c.data.days.begin(), c.data.days.end(),
                                      [&](const Day& d) { return d.id == row.pending_required.front(); });
        if (day != c.data.days.end()) {
            row.profile_event_id = !day->event_id.empty() ? day->event_id
                                   : !day->refs.empty()   ? day->refs.front().event_id
                                                          : std::string();
        }
    }
    if (row.profile_event_id.empty()) {
        row.profile_event_id = last_event;
    }
    return row;
}

// Section-217 days relative to each competition's best, chosen and summed again in decimal.
void convert_217(Computation& c, std::vector<StandingRow>& rows)
{
    std::map<std::int64_t, common::Decimal> baselines;
    for (const auto& [competition, starts] : c.data.entries_by_competition) {
        std::vector<const Start*> timed;
        std::vector<const Start*> winners;
        for (const Start& start : starts) {
            if (start.status_key == "finished" && start.time_seconds) {
                timed.push_back(&start);
                if (start.rank == 1) {
                    winners.push_back(&start);
                }
            }
        }
        std::optional<common::Decimal> best;
        for (const Start* start : winners.empty() ? timed : winners) {
            const auto penalty =
                time_penalty_217(start->adjusted_time ? start->adjusted_time : start->time_seconds);
            if (penalty && (!best || *penalty < *best)) {
                best = penalty;
            }
        }
        if (best) {
            baselines.emplace(competition, *best);
        }
    }
    for (StandingRow& row : rows) {
        if (row.scoring != SCORING_TIME_PENALTY_217) {
            continue;
        }
        std::vector<std::size_t> counted;
        for (std::size_t d = 0; d < row.days.size(); ++d) {
            StandingDay& day = row.days[d];
            if (day.scoring == SCORING_TIME_PENALTY_217) {
                std::optional<common::Decimal> baseline;
                if (day.competition_id) {
                    const auto found = baselines.find(*day.competition_id);
                    if (found != baselines.end()) {
                        baseline = found->second;
                    }
                }
                day.penalty = relative_time_penalty_217(day.penalty, baseline);
                day.value = day.penalty ? std::optional<double>(day.penalty->to_double()) : std::nullopt;
            }
            day.used_for_total = false;
            if (day.counts && day.value) {
                counted.push_back(d);
            }
        }
        auto decimal_of = [&](const StandingDay& day) {
            return day.penalty && day.scoring == SCORING_TIME_PENALTY_217
                       ? *day.penalty
                       : common::Decimal::from_double(*day.value);
        };
        std::stable_sort(counted.begin(), counted.end(), [&](std::size_t a, std::size_t b) {
            return decimal_of(row.days[a]) < decimal_of(row.days[b]);
        });
        if (static_cast<std::int64_t>(counted.size()) > row.counted_days) {
            counted.resize(static_cast<std::size_t>(row.counted_days));
        }
        std::optional<common::Decimal> total;
        std::vector<std::pair<std::string, common::Decimal>> rounds;
        std::vector<bool> used(row.days.size(), false);
        for (const std::size_t d : counted) {
            used[d] = true;
        }
        for (std::size_t d = 0; d < row.days.size(); ++d) {
            if (!used[d]) {
                continue;
            }
            StandingDay& day = row.days[d];
            day.used_for_total = true;
            const common::Decimal value = decimal_of(day);
            total = total ? *total + value : value;
            const auto round = std::find_if(rounds.begin(), rounds.end(),
                                            [&](const auto& item) { return item.first == day.round_id; });
            if (round == rounds.end()) {
                rounds.emplace_back(day.round_id, value);
            } else {
                round->second = round->second + value;
            }
        }
        row.round_totals.clear();
        for (const auto& [round, value] : rounds) {
            row.round_totals.emplace_back(round, value.round_half_up(2).to_double());
        }
        row.total = total ? std::optional<double>(total->round_half_up(2).to_double()) : std::nullopt;
        row.final_value.reset();
        for (const StandingDay& day : row.days) {
            if (day.final) {
                row.final_value = day.value;
                break;
            }
        }
    }
}

using Triple = std::tuple<double, double, double>;

Triple final_day_order(const StandingRow& row)
{
    for (const StandingDay& day : row.days) {
        if (day.final) {
            return {day.result_rank ? static_cast<double>(*day.result_rank) : NO_RANK,
                    day.value.value_or(INF), day.ranking_time.value_or(INF)};
        }
    }
    return {NO_RANK, INF, INF};
}

struct CategoryOrder
{
    bool style = false;
    std::string tie_mode;
    bool decisive = false;
    std::optional<std::int64_t> jump_id;
    std::set<double> podium_totals;

    bool podium(const StandingRow& row) const { return row.total && podium_totals.count(*row.total) != 0; }

    Triple jump_order(const StandingRow& row) const
    {
        if (!decisive) {
            return {0.0, 0.0, 0.0};
        }
        if (row.jump_off_status == "finished") {
            const double faults = row.jump_off_faults.value_or(0.0);
            return {0.0, tie_mode == "jump_off_style" ? -faults : faults, row.jump_off_time.value_or(0.0)};
        }
        if (row.tie_break_id && row.tie_break_id == jump_id) {
            return {1.0, INF, INF};
        }
        return {2.0, INF, INF};
    }

    // Elements 2 to 7 of an eligible row's key.
    std::tuple<bool, double, double, Triple, std::int64_t, std::string>
    eligible_key(const StandingRow& row) const
    {
        const double total = row.total ? (style ? -*row.total : *row.total) : 0.0;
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

// A team category by its rule, or by a team that names it when the championship has teams.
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

Json category_answer(Computation& c, const CategoryRule& rule, bool team, std::vector<StandingRow> rows,
                     bool display_tie_order)
{
    const std::string& name = rule.name;
    if (!team) {
        for (StandingRow& row : rows) {
            row.horse_count = std::count_if(rows.begin(), rows.end(), [&](const StandingRow& other) {
                return same_rider(row.keys, other.keys);
            });
            row.multiple_horses = row.horse_count > 1;
        }
    }

    CategoryOrder order;
    // Team values always sort ascending, whatever the category scores by.
    order.style = !team && text_or(rule.rule, "scoring") == SCORING_STYLE_SUM;
    order.tie_mode = text_or(rule.rule, "tie_break");
    const TieBreakSession* jump = c.jump_off(name);
    const std::string jump_status = jump != nullptr ? jump->session.optional_text("status").value_or("") : "";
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
        finished = any && all;
    }

    if (team && finished) {
        for (StandingRow& row : rows) {
            row.eligible = row.roster_valid && row.completed_days >= row.counting_days;
        }
    }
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
        for (std::size_t begin = 0; begin < ranked.size();) {
            std::size_t end = begin;
            while (end < ranked.size() && *ranked[end]->total == *ranked[begin]->total) {
                ++end;
            }
            const std::size_t place = begin + 1;
            bool embedded = true;
            std::set<std::int64_t> ranks;
            for (std::size_t i = begin; i < end && embedded; ++i) {
                const auto final_day = std::find_if(ranked[i]->days.begin(), ranked[i]->days.end(),
                                                    [](const StandingDay& d) { return d.final; });
                embedded = final_day != ranked[i]->days.end() && embedded_days.count(final_day->id) != 0 &&
                           final_day->second_round_time && final_day->result_rank &&
                           ranks.insert(*final_day->result_rank).second;
            }
            if (!embedded && jump_mode && end - begin >= 2 && place <= 3) {
                order.podium_totals.insert(*ranked[begin]->total);
            }
            begin = end;
        }
    }

    const bool any_total =
        std::any_of(rows.begin(), rows.end(), [](const StandingRow& r) { return r.total.has_value(); });
    if (any_total) {
        std::stable_sort(rows.begin(), rows.end(), [&](const StandingRow& a, const StandingRow& b) {
            if (a.eligible != b.eligible) {
                return a.eligible;
            }
            if (a.eligible) {
                return order.eligible_key(a) < order.eligible_key(b);
            }
            return ineligible_order(a) < ineligible_order(b);
        });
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
            rank = static_cast<std::int64_t>(i) + 1;
        }
        previous = key;
        previous_rank = rank;
        row.rank = row.eligible && row.total ? rank : std::nullopt;
    }

    if (!team && display_tie_order) {
        const Day* final_day = nullptr;
        std::size_t final_index = 0;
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
                        final_entries.push_back(&start);
                    }
                }
            }
        }
        order_rank_ties_by_final_startlist(rows, final_entries, c.folder);
    }

    const bool required = !order.podium_totals.empty() && (finished || visible);
    const bool complete = finished && (!required || (visible && jump_done(jump_status)));

    Json out = object_of(12);
    out["name"] = name;
    out["rule"] = rule.rule;
    Json row_list = Json::array();
    for (const StandingRow& row : rows) {
        row_list.push_back(to_json(row));
    }
    out["rows"] = std::move(row_list);
    out["day_ids"] = std::move(day_ids);
    out["two_course_day_ids"] = std::move(two_course_day_ids);
    out["jump_off_day_ids"] = std::move(jump_off_day_ids);
    out["team_competition"] = team;
    out["complete"] = complete;
    out["jump_off_required"] = required;
    out["tie_break"] = visible ? tie_break_payload(*jump, false) : Json(nullptr);
    return out;
}

} // namespace

std::tuple<std::int64_t, std::int64_t, int, std::int64_t, std::string>
ineligible_order(const StandingRow& row)
{
    std::int64_t last_invalid = -1;
    bool final_withdrawal = false;
    for (std::size_t d = 0; d < row.days.size(); ++d) {
        if (is_invalid(row.days[d].status)) {
            last_invalid = static_cast<std::int64_t>(d);
        }
        final_withdrawal = final_withdrawal || (row.days[d].final && row.days[d].status == "wd");
    }
    return {-row.participation_days, -last_invalid, final_withdrawal ? 0 : 1, row.start_order,
            row.folded_rider};
}

Json standings(Session& session, const Record& championship, const LiveResults* live_results_by_competition,
               bool display_tie_order)
{
    Computation c(session, championship);
    prepare(c, live_results_by_competition);

    std::vector<Entrant> entrants;
    if (flag(c.data.config, "automatic_qualification", false)) {
        entrants = automatic_entrants(c.data, c.folder);
    } else if (const Json* configured = member(c.data.config, "entrants");
               configured != nullptr && configured->is_array()) {
        for (const Json& item : *configured) {
            entrants.push_back(Entrant::from_json(item, c.folder));
        }
    }
    entrants = final_startlist_entrants(std::move(entrants), c.data, c.folder);

    std::vector<StandingRow> rows;
    for (std::size_t i = 0; i < entrants.size(); ++i) {
        if (entrants[i].is_object && entrants[i].active) {
            rows.push_back(entrant_row(c, entrants[i], i));
        }
    }
    convert_217(c, rows);

    // Team rows read the individual rows of every category, so they are made before those move.
    std::vector<bool> team(c.data.rules.size(), false);
    std::vector<std::vector<StandingRow>> category_rows(c.data.rules.size());
    for (std::size_t i = 0; i < c.data.rules.size(); ++i) {
        team[i] = is_team_category(c, c.data.rules[i]);
        if (team[i]) {
            category_rows[i] = team_rows(rows, c.data.config, c.data.rules[i].name, c.folder);
        }
    }
    for (StandingRow& row : rows) {
        for (std::size_t i = 0; i < c.data.rules.size(); ++i) {
            if (!team[i] && c.data.rules[i].name == row.category) {
                category_rows[i].push_back(std::move(row));
                break;
            }
        }
    }
    Json categories = Json::array();
    bool complete = !c.data.rules.empty();
    for (std::size_t i = 0; i < c.data.rules.size(); ++i) {
        const CategoryRule& rule = c.data.rules[i];
        Json category = category_answer(c, rule, team[i], std::move(category_rows[i]), display_tie_order);
        complete = complete && category["complete"].get<bool>();
        categories.push_back(std::move(category));
    }
    Json out = public_data(championship, false);
    Json day_list = Json::array();
    for (Day& day : c.data.days) {
        day_list.push_back(std::move(day.object));
    }
    out["config"] = std::move(c.data.config);
    out["days"] = std::move(day_list);
    out["categories"] = std::move(categories);
    out["complete"] = complete;
    Json tie_breaks = Json::array();
    for (const TieBreakSession& tie_break : c.tie_breaks) {
        tie_breaks.push_back(tie_break_payload(tie_break, false));
    }
    out["tie_breaks"] = std::move(tie_breaks);
    return out;
}

} // namespace vyx::web::championship
