/*
 * Merges a sync client's startlist packages into the stored competitions and their entries.
 * upsert_event_startlists takes the round lock if needed, gathers the external ids of the whole
 * list, runs apply_package on one package after another and checks second rounds last.
 * apply_package finds or creates the competition, updates its descriptive fields, and then
 * compares the rows with the stored entries held in memory. Entries are matched by start order,
 * while results are carried over by the identity of rider and horse. The database writes for
 * entries come at the end, in the order remove, update, insert.
 */
#include "web/competitions/startlist_upsert.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "web/championship/final_day/championship_rounds.h"
#include "web/live/adjudication.h"
#include "web/live/names.h"
#include "web/platform/record_store.h"
#include "web/platform/tables.h"

namespace vyx::web
{

namespace
{

using nlohmann::json;

// Overwritten from each accepted row: a key missing from the row empties the column.
constexpr const char* TEXT_FIELDS[] = {"license_no",    "rider_name", "horse_no",           "horse_name",
                                       "horse_details", "club",       "planned_start_time", "trainer",
                                       "gender",        "category"};
// The result of an entry: what moves with its rider and horse.
constexpr const char* RESULT_FIELDS[] = {"status",
                                         "time_seconds",
                                         "faults",
                                         "jump_off_faults",
                                         "jump_off_time",
                                         "rank",
                                         "exam_result",
                                         "adjusted_time",
                                         "style_score",
                                         "style_deduction",
                                         "style_total",
                                         "ideal_delta",
                                         "qualification_points",
                                         "result_source"};
// Columns that become null when a row has no usable number. qualification_points is not among
// them, because write_official_result gives it a rule of its own.
constexpr const char* NUMBER_RESULT_FIELDS[] = {"time_seconds",    "faults",        "jump_off_faults",
                                                "jump_off_time",   "adjusted_time", "style_score",
                                                "style_deduction", "style_total",   "ideal_delta"};

// Statuses after which a start is over; anything else, such as "not_started", is still waiting.
// Expects folded text, as status_of and entry_status return it.
bool terminal(std::string_view status)
{
    return status == "el" || status == "vk" || status == "wd" || status == "dns" || status == "ret" ||
           status == "finished";
}

// The terminal statuses that earn no prize money, see prize_for.
bool non_finishing(std::string_view status)
{
    return terminal(status) && status != "finished";
}

// Trimmed text of a field: missing or null gives the empty string, and a number is written out, so
// 12 becomes "12".
std::string text_of(const json& row, const char* key)
{
    const auto found = row.find(key);
    if (found == row.end() || found->is_null())
        return {};
    if (found->is_string())
        return common::trim(found->get<std::string>());
    return common::trim(found->dump());
}

// Cut to the column's length in characters, so one overlong value never fails a whole list.
std::string fit(std::string text, std::string_view table, std::string_view column)
{
    const auto limit = tables::max_length(table, column);
    // A column without a declared length takes the text uncut.
    if (!limit)
        return text;
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so just the first byte of a
        // character is counted and the cut cannot split one. With a limit of 3, "abéd" counts a, b
        // and é, and at d, byte 4, it is cut to "abé".
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == *limit) {
                text.resize(i);
                return text;
            }
            ++count;
        }
    }
    return text;
}

// A row with no status or a blank one counts as not started, which makes its list a waiting one.
std::string status_of(const json& row)
{
    auto status = common::fold_text(text_of(row, "status"));
    return status.empty() ? "not_started" : status;
}

std::string entry_status(const Record& entry)
{
    return common::fold_text(entry.text("status"));
}

// 12 and 12.0 give 12; 12.5 and true give nothing. The bound of 9.0e15 lies just below 2^53, up to
// which a double holds whole numbers exactly, and it keeps the cast in range.
std::optional<std::int64_t> whole(const json& value)
{
    const auto number = common::lenient_number(value);
    if (!number || value.is_boolean() || *number != std::floor(*number) || std::fabs(*number) > 9.0e15)
        return std::nullopt;
    return static_cast<std::int64_t>(*number);
}

std::optional<std::int64_t> whole_at(const json& row, const char* key)
{
    const auto found = row.find(key);
    return found == row.end() ? std::nullopt : whole(*found);
}

// Anything that is not a number, true and false included, becomes the empty Value, which
// write_official_result stores in place of the old figure.
Value number_value(const json& row, const char* key)
{
    const auto found = row.find(key);
    if (found == row.end() || found->is_null() || found->is_boolean())
        return Value{};
    if (const auto number = common::lenient_number(*found))
        return Value{*number};
    return Value{};
}

// Whole forints, halves to even, never below 0; nothing for a value that is no number.
std::optional<std::int64_t> prize_of(const json& value)
{
    if (value.is_boolean())
        return std::nullopt;
    const auto number = common::lenient_number(value);
    if (!number || std::fabs(*number) > 9.0e15)
        return std::nullopt;
    // 2.5 becomes 2 and 3.5 becomes 4.
    const double rounded = std::nearbyint(*number); // the default rounding mode: halves to even
    return rounded < 0 ? 0 : static_cast<std::int64_t>(rounded);
}

std::optional<common::UtcTime> day_start(const std::string& day)
{
    // Year, month and day with any non-digits between them, found anywhere in the text: "2025. 6.
    // 14." and "2025-06-14" both match. The digit limits keep std::stoi from overflowing. Being
    // static, the pattern is compiled once.
    static const std::regex date(R"((\d{4})\D+(\d{1,2})\D+(\d{1,2}))");
    std::smatch match;
    if (!std::regex_search(day, match, date))
        return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year(std::stoi(match[1])),
                                          std::chrono::month(static_cast<unsigned>(std::stoi(match[2]))),
                                          std::chrono::day(static_cast<unsigned>(std::stoi(match[3])))};
    // A text whose numbers make no calendar date leaves the stored day alone.
    if (!ymd.ok())
        return std::nullopt;
    // The day is stored as its midnight in UTC.
    return common::UtcTime(std::chrono::sys_days(ymd));
}

// True for JSON true and for a number other than 0. Text counts as false, even "true", and so does
// a missing key.
bool flag(const json& package, const char* key)
{
    const auto found = package.find(key);
    if (found == package.end())
        return false;
    if (found->is_boolean())
        return found->get<bool>();
    if (found->is_number())
        return found->get<double>() != 0;
    return false;
}

// Looks for the package's competition by external id first and then by competition number. Nothing
// found makes apply_package create a new one.
std::optional<Record> find_competition(Session& session, const std::string& event_id, const json& package,
                                       const std::string& external_id,
                                       const std::set<std::string>& listed_ids)
{
    const auto competitions = event_competitions(session, event_id);
    for (const auto& competition : competitions) {
        if (competition.text("external_id") == external_id)
            return competition;
    }
    // The number comes from the title, or from the external id if the title has none.
    auto number = live::competition_number(text_of(package, "competition"));
    if (!number)
        number = live::competition_number(external_id);
    if (!number)
        return std::nullopt;
    std::optional<Record> chosen;
    for (const auto& competition : competitions) {
        // A competition another package of the list names is that package's, never this one's.
        if (listed_ids.count(competition.text("external_id")) != 0)
            continue;
        if (live::competition_number(competition.text("name")) != number)
            continue;
        // Among competitions with the same number, a live one wins at once; without one, the first
        // in the list is taken.
        if (competition.text("status") == "live")
            return competition;
        if (!chosen)
            chosen = competition;
    }
    return chosen;
}

// The record passed in was read before the lock, so it is read again once the row is locked; edits
// based on the old copy could undo another writer's change. Dialects other than PostgreSQL skip
// the row lock and rely on the write lock the caller took. If the row is gone, the old copy is
// returned.
Record lock_competition(Session& session, const Record& competition)
{
    const Value id{competition.integer("id")};
    if (session.dialect() == Dialect::postgresql)
        session.query("SELECT id FROM competitions WHERE id = :p0 FOR UPDATE", {id}, {ColumnKind::integer});
    auto fresh = find(session, "competitions", id);
    return fresh ? *fresh : competition;
}

using ResultValues = std::vector<Value>;

// The values stand in the order of RESULT_FIELDS, without names; restore_result puts them back by
// the same index.
ResultValues result_of(const Record& entry)
{
    ResultValues values;
    for (const char* field : RESULT_FIELDS)
        values.push_back(entry.value(field));
    return values;
}

void restore_result(Record& entry, const ResultValues& values)
{
    for (std::size_t i = 0; i < std::size(RESULT_FIELDS); ++i)
        entry.set(RESULT_FIELDS[i], values[i]);
}

// Used when a start order passes to another rider or horse and the new row brings no result of its
// own.
void clear_result(Record& entry)
{
    entry.set("status", "not_started").set("result_source", "").set("exam_result", "");
    for (const char* field : NUMBER_RESULT_FIELDS)
        entry.set_null(field);
    entry.set_null("rank");
}

// Copies a finished row's result onto the entry and marks it official. Figures missing from the
// row are nulled, whereas points and rank can keep their stored value. `ceiling` is the highest
// rank the list can hold.
void write_official_result(Record& entry, const json& row, const std::string& status, std::int64_t ceiling)
{
    // Missing, null or blank points leave the stored points alone, and so does a text that is not
    // a number.
    if (const auto found = row.find("qualification_points");
        found != row.end() && !found->is_null() &&
        !(found->is_string() && common::trim(found->get<std::string>()).empty())) {
        const auto points = number_value(row, "qualification_points");
        if (!std::holds_alternative<std::monostate>(points))
            entry.set("qualification_points", points);
    }
    entry.set("status", fit(status, "entries", "status")).set("result_source", "official");
    for (const char* field : NUMBER_RESULT_FIELDS)
        entry.set(field, number_value(row, field));
    entry.set("exam_result", fit(text_of(row, "exam_result"), "entries", "exam_result"));

    // A blank rank clears the stored one. Past this check the key is known to exist, so row.at
    // cannot throw.
    const auto rank_text = text_of(row, "rank");
    if (rank_text.empty()) {
        entry.set_null("rank");
        return;
    }
    const auto number = common::lenient_number(row.at("rank"));
    // Fractions are cut, 2.7 to 2. A rank that is no number becomes 0 and fails the range check
    // below.
    const auto rank =
        number && std::fabs(*number) < 9.0e15 ? static_cast<std::int64_t>(std::trunc(*number)) : 0;
    if (rank >= 1 && rank <= ceiling) {
        entry.set("rank", rank);
        return;
    }
    // A rank outside the range does not replace a good stored one. With a ceiling of 20 and 99 in
    // the row, a stored 4 stays, while a stored 25 is set to null.
    const auto stored = entry.optional_integer("rank");
    if (!stored || *stored < 1 || *stored > ceiling)
        entry.set_null("rank");
}

// Nothing for a start that did not finish, whatever the row says; a value that is no number also
// gives 0.
std::int64_t prize_for(const json& value, const std::string& status)
{
    if (non_finishing(status))
        return 0;
    return prize_of(value).value_or(0);
}

// One package onto its competition; false when it is skipped. `marked` collects the competitions
// whose second round is to be checked.
bool apply_package(Session& session, const std::string& event_id, const json& package,
                   const std::set<std::string>& listed_ids, std::vector<std::int64_t>& marked)
{
    // 1.
    const auto external_id = text_of(package, "competition_external_id");
    // Without an external id, a later sync could not find the competition again, so the package is
    // skipped.
    if (external_id.empty())
        return false;
    const auto title = text_of(package, "competition");

    // 2.-3.
    Record competition("competitions");
    if (auto found = find_competition(session, event_id, package, external_id, listed_ids)) {
        competition = lock_competition(session, *found);
        // An empty title keeps the stored name. The stored name goes into the call as well, since
        // the new one may have to keep its start count.
        if (!title.empty())
            competition.set(
                "name", fit(live::competition_name_preserving_start_count(title, competition.text("name")),
                            "competitions", "name"));
    } else {
        competition.set("event_id", event_id)
            .set("external_id", external_id)
            .set("name", fit(title.empty() ? external_id : title, "competitions", "name"))
            .set("status", "scheduled");
        // The stored record replaces the local one, because the entries below need its id.
        competition = insert(session, std::move(competition));
    }

    // 4.
    auto mode = text_of(package, "result_mode");
    // The package's mode comes first, then the stored one, then "faults_time".
    if (mode.empty())
        mode = competition.text("result_mode");
    competition.set("result_mode", fit(mode.empty() ? "faults_time" : mode, "competitions", "result_mode"));
    auto venue = text_of(package, "venue");
    // The same fallback as for the mode: "venue", then "location", then the stored value, so a
    // package that leaves the venue out does not erase it. The ring below works alike.
    if (venue.empty())
        venue = text_of(package, "location");
    if (venue.empty())
        venue = common::trim(competition.text("venue"));
    competition.set("venue", fit(venue, "competitions", "venue"));
    auto ring = text_of(package, "kavro");
    if (ring.empty())
        ring = text_of(package, "track");
    if (ring.empty())
        ring = common::trim(competition.text("kavro"));
    competition.set("kavro", fit(ring, "competitions", "kavro"));
    if (const auto scheduled = day_start(text_of(package, "day")))
        competition.set("scheduled_at", Value{*scheduled});
    update(session, competition);
    const auto competition_id = competition.integer("id");
    // Reached by catalog-only packages too. They end right after this call, leave the entries
    // untouched and still count as applied.
    live::save_competition_adjudication(session, competition_id, text_of(package, "adjudication"));

    // 5.
    if (flag(package, "catalog_only"))
        return true;

    // 6.
    auto stored_entries = competition_entries(session, competition_id);
    std::stable_sort(stored_entries.begin(), stored_entries.end(), [](const Record& a, const Record& b) {
        return a.integer("start_order") < b.integer("start_order");
    });
    std::map<std::int64_t, std::size_t> by_order;
    // Finished results by rider and horse, copied before the rows overwrite the entries; step 12
    // reads them back.
    std::map<live::EntryIdentity, ResultValues> kept;
    for (std::size_t i = 0; i < stored_entries.size(); ++i) {
        const auto& entry = stored_entries[i];
        // emplace keeps the first entry if two stored ones share a start order.
        by_order.emplace(entry.integer("start_order"), i);
        if (terminal(entry_status(entry)) && !common::trim(entry.text("result_source")).empty())
            kept[live::entry_identity(entry)] = result_of(entry);
    }
    // Runs parallel to stored_entries. Edits stay in memory, and write_changed saves just the
    // entries flagged here.
    std::vector<bool> changed(stored_entries.size(), false);

    const bool prizes_complete = flag(package, "prizes_complete");
    const bool results_complete = flag(package, "results_complete");
    // A missing startlist, or one that is not an array, counts as empty; step 13 then removes the
    // stored entries unless step 9 ends the package first.
    const auto rows = package.contains("startlist") && package.at("startlist").is_array()
                          ? package.at("startlist")
                          : json::array();
    // 7.
    if (prizes_complete) {
        // A complete prize list starts from zero, so an entry it does not mention ends up without
        // a prize.
        for (std::size_t i = 0; i < stored_entries.size(); ++i) {
            if (stored_entries[i].integer("prize_huf") != 0) {
                stored_entries[i].set("prize_huf", 0);
                changed[i] = true;
            }
        }
    }

    // 8.
    bool stored_official = !stored_entries.empty();
    // One entry that is unfinished or not official is enough to make the stored list provisional.
    // A competition without entries is provisional as well.
    for (const auto& entry : stored_entries) {
        if (common::fold_text(entry.text("result_source")) != "official" || !terminal(entry_status(entry)))
            stored_official = false;
    }
    bool waiting = false;
    for (const auto& row : rows) {
        if (row.is_object() && !terminal(status_of(row)))
            waiting = true;
    }

    const auto write_changed = [&] {
        for (std::size_t i = 0; i < stored_entries.size(); ++i) {
            if (changed[i])
                update(session, stored_entries[i]);
        }
    };

    // 9.
    if (stored_official && !results_complete) {
        // A provisional list may not touch official results. It is skipped unless its prizes are
        // complete, and then prizes alone are written. Even when skipped, the competition fields
        // updated in step 4 stay.
        if (!prizes_complete)
            return false;
        // An entry takes one row at most, so two rows with the same identity go to two entries.
        std::vector<bool> matched(stored_entries.size(), false);
        for (const auto& row : rows) {
            if (!row.is_object())
                continue;
            for (std::size_t i = 0; i < stored_entries.size(); ++i) {
                if (matched[i] || !live::raw_matches_entry_identity(stored_entries[i], row))
                    continue;
                matched[i] = true;
                const auto found = row.find("prize_huf");
                // The stored official status decides whether there is a prize, not the status in
                // the provisional row. A row without a prize gives 0.
                const auto prize =
                    found == row.end() ? 0 : prize_for(*found, entry_status(stored_entries[i]));
                stored_entries[i].set("prize_huf", prize);
                changed[i] = true;
                break;
            }
        }
        write_changed();
        return true;
    }
    // 10.
    if (stored_official && results_complete && waiting)
        return false;

    // 11.
    std::int64_t object_rows = 0;
    for (const auto& row : rows)
        object_rows += row.is_object() ? 1 : 0;
    // No rank can exceed the number of rows sent. The floor of 1 keeps the range valid for an
    // empty list.
    const std::int64_t ceiling = std::max<std::int64_t>(1, object_rows);
    std::set<std::int64_t> seen;
    std::vector<Record> created;
    for (const auto& row : rows) {
        if (!row.is_object())
            continue;
        const auto order = whole_at(row, "start_order");
        // The first row with a start order wins; later ones with the same order are skipped. The
        // order is added to `seen` only after it proved to be a whole number from 1 up, and step
        // 13 relies on that set.
        if (!order || *order < 1 || !seen.insert(*order).second)
            continue;
        const auto at = by_order.find(*order);
        Record fresh("entries");
        // Edits go straight into the stored entry, or into `fresh` if the order is new.
        Record& entry = at != by_order.end() ? stored_entries[at->second] : fresh;
        if (at == by_order.end()) {
            entry.set("competition_id", competition_id).set("start_order", *order);
            for (const char* key : TEXT_FIELDS)
                entry.set(key, "");
        }
        // Taken before the text fields are overwritten: it tells below whether the start order now
        // belongs to another rider or horse.
        const auto before = live::entry_identity(entry);

        for (const char* key : TEXT_FIELDS)
            entry.set(key, fit(text_of(row, key), "entries", key));
        // A row without a birth year keeps the stored one, unlike the text fields above.
        if (const auto year = whole_at(row, "birth_year"))
            entry.set("birth_year", *year);
        const auto status = status_of(row);
        if (row.contains("prize_huf") && prizes_complete)
            entry.set("prize_huf", prize_for(row.at("prize_huf"), status));
        // A finished row brings its own result. An unfinished one keeps the stored result if rider
        // and horse are the same, and clears it if they changed, so nobody inherits someone else's
        // result.
        if (terminal(status))
            write_official_result(entry, row, status, ceiling);
        else if (live::entry_identity(entry) != before)
            clear_result(entry);

        if (at != by_order.end())
            changed[at->second] = true;
        else
            created.push_back(std::move(fresh));
    }

    // 12.
    if (!results_complete) {
        // Say A has a result at order 3, and a provisional list swaps A with B from order 5. Both
        // entries were cleared above because their identity changed; here order 5, now A's, gets
        // the kept result back.
        for (std::size_t i = 0; i < stored_entries.size(); ++i) {
            auto& entry = stored_entries[i];
            const auto found = kept.find(live::entry_identity(entry));
            if (found == kept.end())
                continue;
            // A finished result that came with the new row, or stayed in place, takes precedence
            // over the kept copy.
            if (terminal(entry_status(entry)) && !common::trim(entry.text("result_source")).empty())
                continue;
            restore_result(entry, found->second);
            changed[i] = true;
        }
    }

    // 13. Gone orders go first, so that no two rows ever share a start order.
    for (std::size_t i = 0; i < stored_entries.size(); ++i) {
        if (seen.count(stored_entries[i].integer("start_order")) == 0) {
            remove(session, "entries", stored_entries[i].value("id"));
            // Without this reset, write_changed would try to update a row that was just removed.
            changed[i] = false;
        }
    }
    write_changed();
    for (auto& entry : created)
        insert(session, std::move(entry));

    // 14.
    if (results_complete && competition.text("result_mode") == "two_round")
        marked.push_back(competition_id);
    return true;
}

} // namespace

// Wider than the condition at the end of apply_package, which also asks for the "two_round" mode:
// that mode is known only once the competition is read, after the lock has to be held.
bool startlists_may_freeze_round(const json& startlists)
{
    if (!startlists.is_array())
        return false;
    for (const auto& package : startlists) {
        if (package.is_object() && flag(package, "results_complete"))
            return true;
    }
    return false;
}

int upsert_event_startlists(Session& session, const std::string& event_id, const json& startlists)
{
    if (!startlists.is_array())
        return 0;
    // The second-round check takes the round lock: taken here, before the first row lock, so that
    // an upsert and a round change never wait on each other in opposite order.
    std::optional<championship::RoundLock> round_lock;
    if (startlists_may_freeze_round(startlists))
        round_lock.emplace(session);

    // Collected before any package is applied. Otherwise the first package could claim, by number,
    // a competition that a later package names by its external id.
    std::set<std::string> listed_ids;
    for (const auto& package : startlists) {
        if (package.is_object()) {
            if (auto id = text_of(package, "competition_external_id"); !id.empty())
                listed_ids.insert(std::move(id));
        }
    }
    int applied = 0;
    std::vector<std::int64_t> marked;
    for (const auto& package : startlists) {
        // A skipped package is left out of the count and does not stop the ones after it.
        if (package.is_object() && apply_package(session, event_id, package, listed_ids, marked))
            ++applied;
    }
    // Runs after the last package, because this check can commit: done earlier, it could store
    // half of the list. The competition is read again so that the check sees its current state.
    for (const auto id : marked) {
        if (auto competition = find(session, "competitions", Value{id}))
            championship::round_state(session, *competition);
    }
    return applied;
}

} // namespace vyx::web
