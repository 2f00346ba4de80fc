/*
 * Computes the standings answer of one championship from its configuration, competitions and
 * starts. standings() has prepare() load everything into one Computation that the later steps
 * share; entrant_row() then turns each active entrant into a row with one entry per day of its
 * category. convert_217() afterwards rewrites the rows scored by time penalty, because their
 * values depend on the best penalty of a whole competition. Team rows are built from the converted
 * individual rows, so that step has to run before those rows are moved into their categories. The
 * configuration and day objects are moved into the answer at the end and must not be read after
 * that.
 */
#include "web/championship/standings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

#include "common/clock.h"
#include "common/rounding.h"
#include "common/text.h"
#include "web/platform/value.h"

#include "web/championship/standings_computation.h"

namespace vyx::web::championship
{
namespace
{

using namespace detail;

// Reads a day limit from a rule, where a missing or zero value means all counting days. With 5
// counting days, 3 gives 3, a missing value or 0 gives 5, 8 is cut to 5 and -2 becomes 0.
std::int64_t day_count(const Json& rule, const char* key, std::int64_t counting)
{
    const std::optional<std::int64_t> value = whole_number(rule, key);
    std::int64_t count = value && *value != 0 ? *value : counting;
    return std::clamp<std::int64_t>(count, 0, counting);
}

// Fills the Computation in dependency order: the configuration gives the days, the days give the
// competition references, and those give the ids for settings and starts. Live rows and saved
// second-round results are laid over the starts before the indexes are built.
void prepare(Computation& c, const LiveResults* live)
{
    c.data.config = object_from_text(c.championship.optional_text("config_json").value_or(""));
    c.data.days = parse_days(c.data.config);
    c.data.rules = category_rules(c.data.config);
    c.status = lower(c.championship.optional_text("status").value_or(""));
    // The date changes at midnight in Budapest, not in UTC: at 22:30 UTC in summer it is already
    // the next day here.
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
        // The id is taken before the move. A reference that is already in the map keeps its first
        // row.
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
        // A competition is multi-round either through its own result mode or because a second
        // round was switched on in the settings; entrant_row() then adds both rounds' faults.
        if (c.second_rounds.count(row.id) != 0 || MULTI_ROUND_MODES.count(row.result_mode) != 0) {
            c.multi_round.insert(row.id);
        }
        if (EMBEDDED_JUMP_OFF_MODES.count(row.result_mode) != 0) {
            c.embedded.insert(row.id);
        }
    }
    // One reference with a second course is enough to mark the whole day. The mark goes on the
    // day's JSON, which standings() later moves into the "days" list of the answer.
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
        // Without live results, or for a competition that has none, the stored starts are used as
        // they are.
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
        // With no starts to change or no saved state there is nothing to apply for this
        // competition.
        if (starts == c.data.entries_by_competition.end() || starts->second.empty() ||
            saved == settings.end()) {
            continue;
        }
        const Json state = object_from_text(saved->second);
        // Manual statuses are taken when the saved state declares itself authoritative, and of
        // those just the invalid ones. They are keyed by competition and folded names, and
        // entrant_row() lets them replace the status of the start.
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
        // Second results are used under this one faults basis and skipped under any other. They
        // may be saved as a list or as an object, whose values are then read the same way.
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
            // An absent or null field stays empty instead of turning into zero, which matters for
            // the exact comparison with the start below.
            auto number = [&value](const char* key) -> std::optional<double> {
                const Json* found = member(value, key);
                return found == nullptr || found->is_null() ? std::nullopt : common::lenient_number(*found);
            };
            const auto faults = number("faults");
            const auto time = number("time");
            const auto jump_faults = number("jump_off_faults");
            const auto jump_time = number("jump_off_time");
            for (Start& start : starts->second) {
                // A saved second result is attached when the first-round faults and time still
                // equal those it was saved with. If it was saved for 4 faults and the start now
                // has 8, it is left out. A second time already on the start is never overwritten,
                // and a saved result without a time is not applied.
                if (start.keys.rider == rider && start.keys.horse == horse &&
                    start.status_key == "finished" && start.faults == faults && start.time_seconds == time &&
                    !start.jump_off_time && jump_time) {
                    start.jump_off_faults = jump_faults;
                    start.jump_off_time = jump_time;
                }
            }
        }
    }

    // Built after the last change to the starts, so that lookups find the live and second-round
    // values.
    for (const auto& [competition, starts] : c.data.entries_by_competition) {
        c.indexes.emplace(competition, StartIndex(starts));
    }

    c.tie_breaks = load_tie_breaks(c.session, c.championship.text("id"));
    // The map holds addresses of the elements of tie_breaks, so that list must not be changed once
    // this loop has run.
    for (const TieBreakSession& tie_break : c.tie_breaks) {
        c.jump_offs.emplace(fold_case(tie_break.session.text("category")), &tie_break);
    }
    const auto withdrawals = settings.find(withdrawals_key);
    if (withdrawals != settings.end()) {
        c.withdrawals = object_from_text(withdrawals->second);
    }
}

// The entrant's texts move into the row.
StandingRow entrant_row(Computation& c, Entrant&& entrant, std::size_t position)
{
    // The row is built in stages: identity and limits, then one entry per day, then the best days
    // and their totals, and last the eligibility, the jump-off and the championship status, which
    // read the finished days.
    StandingRow row;
    row.category = common::trim(entrant.category);
    const CategoryDays& cd = c.days_of(row.category);
    // Static, so that rule_json can refer to it when the category has no rule; day_count() then
    // falls back to all counting days.
    static const Json EMPTY = Json::object();
    const Json& rule_json = cd.rule != nullptr ? cd.rule->rule : EMPTY;
    const std::string& mode = cd.scoring;
    row.scoring = mode;
    const Day* day_217 = nullptr;
    // In this mode just the first counting day is scored by time penalty; the other days of the
    // category are scored by faults.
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
    // An entrant without an id is keyed by its zero-based position, while the default start order
    // is one-based: the entrant at position 4 gets key "4" and start order 5.
    row.key = entrant.id.empty() ? std::to_string(position) : std::move(entrant.id);
    const std::optional<std::int64_t>& order = entrant.start_order;
    row.start_order = order && *order != 0 ? *order : static_cast<std::int64_t>(position) + 1;
    // Has to be read before rider_name is moved into the row below.
    row.folded_rider = c.folder.cased(entrant.rider_name);
    row.license_no = std::move(entrant.license_no);
    row.rider = std::move(entrant.rider_name);
    row.horse = std::move(entrant.horse_name);
    row.club = std::move(entrant.club);
    row.keys = std::move(entrant.keys);

    std::string withdrawn_day;
    // A manual withdrawal falls on the last final day, or on the last counting day if no day is
    // final, or else on the day marked by the start list. The loops have no break, so the last
    // match wins: with counting days A and B and no final day, it is B. It takes precedence over
    // the start list's own withdrawal mark.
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
        // cd.days holds pointers, so comparing addresses tells whether this is the very day picked
        // above.
        const bool on_217 = &day == day_217;
        out.scoring = mode == SCORING_TIME_PENALTY_217
                          ? (on_217 ? SCORING_TIME_PENALTY_217 : SCORING_FAULTS_SUM)
                          : mode;

        const Start* found = nullptr;
        const DaySource* source = nullptr;
        // Sources are tried in their given order and the first one with a start of this rider and
        // horse supplies the day. A source without an index is passed over.
        for (const DaySource& candidate : cd.sources[d]) {
            found = candidate.index == nullptr ? nullptr : candidate.index->first_pair(row.keys);
            if (found != nullptr) {
                source = &candidate;
                break;
            }
        }
        const CompetitionRow* competition = source != nullptr ? source->competition : nullptr;
        if (found != nullptr) {
            // Overwritten on each day with a start, so it ends as the event of the last such day,
            // the fallback for profile_event_id.
            last_event = competition->event_id;
            if (row.club.empty()) {
                row.club = found->club;
            }
            if (c.enforce_horse_first) {
                // Both pointers come from the same index, so comparing addresses tells whether
                // this start is the rider's first. If the rider starts horse A and then horse B,
                // the entrant with horse B gets a violation here, which makes the row ineligible.
                if (source->index->first_of_rider(found->keys) != found) {
                    row.order_violation.push_back(day.id);
                }
            }
        }
        // Dropped after the steps above, so the disqualified day still supplies the club, the
        // event and a possible order violation. From here on it counts as a day without a start
        // and yields no value.
        if (!disqualified_day.empty() && disqualified_day == day.id) {
            found = nullptr;
        }
        bool forced = false;
        if (!withdrawn_day.empty() && withdrawn_day == day.id) {
            // A withdrawal does not wipe out a result that was already ridden: an ended status,
            // faults or a time on the start keeps the stored status instead of "wd".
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
        // Looked up by the start's own folded names, the form in which prepare() stored them. It
        // comes before the validity check, so a manual status can take the value away from a
        // finished start.
        if (found != nullptr && !c.manual_statuses.empty()) {
            const auto manual =
                c.manual_statuses.find({competition->id, found->keys.rider, found->keys.horse});
            if (manual != c.manual_statuses.end()) {
                out.status = manual->second;
            }
        }
        const bool valid = found != nullptr && (out.status == "vk" || out.status == "finished");
        // A day that is just missing is not an invalid result; it can weigh on the row through the
        // required-day count further down.
        if ((found != nullptr || forced) && is_invalid(out.status)) {
            row.invalid_result.push_back(day.id);
        }
        const bool multi = competition != nullptr && c.multi_round.count(competition->id) != 0;
        if (found != nullptr) {
            out.competition_id = competition->id;
            out.faults = found->faults;
            // The adjusted time is used on the time-penalty day alone; other days show the time as
            // ridden.
            out.time = on_217 && found->adjusted_time ? found->adjusted_time : found->time_seconds;
            out.second_round_faults = found->jump_off_faults;
            out.second_round_time = found->jump_off_time;
            out.ranking_time = found->jump_off_time ? found->jump_off_time : out.time;
            out.style = found->style_total;
            out.result_rank = found->rank;
            if (found->faults) {
                out.round_values.push_back(found->faults);
                // If the second round ended invalid without faults, an empty value keeps its
                // place: 4 faults and then an invalid status give the list 4, empty.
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
                // This is still the absolute penalty. convert_217() later replaces it with the one
                // relative to the competition's best.
                if (out.penalty) {
                    out.value = out.penalty->to_double();
                }
            } else if (multi && found->jump_off_faults) {
                // Faults of 4 and 8 give 12. Until the second round has faults, the branch below
                // scores the day with the first round's 4.
                out.value = found->faults.value_or(0.0) + *found->jump_off_faults;
            } else {
                out.value = found->faults;
            }
            // Participation depends on the status, not on the value, so a valid start without a
            // value still counts towards the required days.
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
        // A counting day without a valid result can still be ridden if it lies ahead, so past and
        // future days are collected apart.
        if (day.counts && !valid) {
            (cd.past[d] ? past_missing : future_missing).push_back(day.id);
        }
        row.days.push_back(std::move(out));
    }

    // Future days cover the deficit first and just the remainder is missing. With 4 days required,
    // 1 ridden, 2 ahead and 1 past without a result, the deficit is 3: 2 days are pending and 1 is
    // missing.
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
    // Best days come first: the highest value for style, the lowest otherwise. The sort is stable,
    // so of equal days the earlier one is kept. Faults of 4, 0 and 8 with 2 counted days keep 0
    // and 4, a total of 4.
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
        return style ? *row.days[a].value > *row.days[b].value : *row.days[a].value < *row.days[b].value;
    });
    if (static_cast<std::int64_t>(candidates.size()) > row.counted_days) {
        candidates.resize(static_cast<std::size_t>(row.counted_days));
    }
    // Stays empty when no day counts, so that a row without results is not mistaken for one with a
    // total of zero.
    std::optional<double> total;
    std::map<std::string, double> rounds;
    for (const std::size_t d : candidates) {
        row.days[d].used_for_total = true;
        total = total.value_or(0.0) + *row.days[d].value;
        rounds[row.days[d].round_id] += *row.days[d].value;
    }
    // Walks the days instead of the map, so the round totals appear in day order and not sorted by
    // id. The check keeps a round that spans several days from being listed twice.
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
    // Pending days do not make a row ineligible; a required day that can no longer be made up
    // does.
    row.eligible = row.missing_required.empty() && row.invalid_result.empty() && row.order_violation.empty();

    if (const TieBreakSession* jump = c.jump_off(row.category)) {
        row.tie_break_state = jump->session.optional_text("status").value_or("");
        for (const Record& entry : jump->entries) {
            // Jump-off entries are tied to the row by its key, so a key that changed between the
            // saving and this computation would lose the jump-off result.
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

    // Disqualification outranks withdrawal, and withdrawal outranks the status of a final day. If
    // none applies, the championship status stays empty.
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

    // The event of the first pending day is preferred, from the day itself or else from its first
    // reference. Without one, the last event with a start is used.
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
    // The best penalty is sought among all finished, timed starts of a competition, including
    // those of riders who are not entrants.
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
        // Starts ranked first set the baseline when there are any, even if another start has a
        // lower penalty. Without a ranked winner, the lowest penalty of all timed starts is taken.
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
            // The choice made by entrant_row() is discarded: relative penalties are different
            // numbers, so other days may now be the best ones.
            day.used_for_total = false;
            if (day.counts && day.value) {
                counted.push_back(d);
            }
        }
        // Called for days that have a value. Days scored by faults are turned into decimals too,
        // so that both kinds can be compared and added without binary rounding.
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
        // The days are chosen by value but summed in day order, so that the rounds are listed in
        // the order in which they first occur.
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
        // Replaces the totals of entrant_row(), which are rounded to three places half to even.
        // Here it is two places half up: 12.345 becomes 12.35.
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

} // namespace

// Sort key for ineligible rows, compared in ascending order, hence the negated numbers. More days
// ridden come first, then a later last invalid day, then a withdrawal on a final day, then start
// order and name. A row with 3 days, its last invalid day at index 2 and that final day withdrawn
// starts with -3, -2, 0; a row with no invalid day has 1 in second place.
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

// A null live_results_by_competition gives standings from the stored starts alone.
// display_tie_order is handed on unchanged to category_answer().
Json standings(Session& session, const Record& championship, const LiveResults* live_results_by_competition,
               bool display_tie_order)
{
    Computation c(session, championship);
    prepare(c, live_results_by_competition);

    std::vector<Entrant> entrants;
    // With automatic qualification the configured entrants are ignored. Otherwise a missing list,
    // or one that is not an array, gives an empty field.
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
    rows.reserve(entrants.size());
    for (std::size_t i = 0; i < entrants.size(); ++i) {
        // Skipped entrants still use up their position, so they do not shift the fallback key and
        // start order of those after them.
        if (entrants[i].is_object && entrants[i].active) {
            rows.push_back(entrant_row(c, std::move(entrants[i]), i));
        }
    }
    // Has to come before team_rows(), so that the teams are built from relative penalties and not
    // absolute ones.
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
        // The name must match exactly. The row is moved to the first individual category that
        // fits, so the search has to stop there; a row whose category has no such rule does not
        // appear in the answer.
        for (std::size_t i = 0; i < c.data.rules.size(); ++i) {
            if (!team[i] && c.data.rules[i].name == row.category) {
                category_rows[i].push_back(std::move(row));
                break;
            }
        }
    }
    Json categories = Json::array();
    // A championship without category rules is never reported as complete.
    bool complete = !c.data.rules.empty();
    for (std::size_t i = 0; i < c.data.rules.size(); ++i) {
        const CategoryRule& rule = c.data.rules[i];
        Json category = category_answer(c, rule, team[i], std::move(category_rows[i]), display_tie_order);
        // The category is built before this test, so one incomplete category does not keep the
        // later ones out of the answer.
        complete = complete && category["complete"].get<bool>();
        categories.push_back(std::move(category));
    }
    Json out = public_data(championship, false);
    Json day_list = Json::array();
    for (Day& day : c.data.days) {
        day_list.push_back(std::move(day.object));
    }
    // Moved here because nothing below reads the configuration any more; team_rows() needed it
    // above.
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
