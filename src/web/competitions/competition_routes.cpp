/*
 * Serves an event's competitions over HTTP: their list, results, startlist and current live state,
 * plus two admin routes that add a competition and replace a startlist. Reading handlers load
 * Records and turn them into JSON through row_json, so answers carry the table's columns with some
 * computed fields laid over them. Results are built in a fixed order: second-round handling,
 * filtering and sorting, prizes taken from payment rows, then missing ideal-time deltas inferred
 * from the ranks. Both writing handlers settle access and parse the body before they take the
 * live-write lock, check the owner under it, and invalidate the public response cache only after
 * the commit.
 */
#include "web/competitions/competition_routes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <regex>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "common/json.h"
#include "common/text.h"
#include "http/response.h"
#include "web/accounts/admin_access.h"
#include "web/championship/championship_config.h"
#include "web/championship/championship_reads.h"
#include "web/championship/final_day/championship_rounds.h"
#include "web/competitions/course_maps.h"
#include "web/competitions/startlist_routes.h"
#include "web/events_admin/finance_access.h"
#include "web/platform/event_models.h"
#include "web/live/adjudication.h"
#include "web/live/live_intake.h"
#include "web/live/names.h"
#include "web/platform/record_store.h"
#include "web/platform/request_model.h"

namespace vyx::web
{

namespace http = vyx::http;
using nlohmann::json;

namespace
{

constexpr const char* EVENT_NOT_FOUND = "A verseny nem található";
// Completed with the competition id to form a settings key, for example "championship_round2:42".
// The colon belongs to the key, while the bulk load in competition_list passes its prefix without
// it.
constexpr const char* ROUND_PREFIX = "championship_round2:";

// Maps each stored alternative to its JSON counterpart. Times become ISO text because JSON has no
// time type, and a value that matches no branch, such as a null column, becomes JSON null.
json value_json(const Value& value)
{
    if (const auto* number = std::get_if<std::int64_t>(&value))
        return *number;
    if (const auto* number = std::get_if<double>(&value))
        return *number;
    if (const auto* flag = std::get_if<bool>(&value))
        return *flag;
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    if (const auto* time = std::get_if<common::UtcTime>(&value))
        return championship::iso_time(*time);
    return nullptr;
}

// Every column of the row, as the answer models name them.
json row_json(const Record& record)
{
    json out = json::object();
    for (const auto& column : record.table().columns)
        out[column.name] = value_json(record.value(column.name));
    return out;
}

json competition_out(const Record& competition)
{
    return row_json(competition);
}

json entry_out(const Record& entry)
{
    return row_json(entry);
}

// Reads the id from the path and throws a validation error shaped as a one-item list when it is
// not a whole number. Handlers call it before they open a session, so a malformed id costs no
// database work.
std::int64_t competition_id_of(const http::Request& request)
{
    const auto text = request.param("competition_id");
    const auto number = common::number_from_text(text);
    // The round trip through an integer catches fractions: 12.5 truncates to 12, differs from the
    // original and is refused, while 12 survives unchanged.
    if (!number || *number != static_cast<double>(static_cast<std::int64_t>(*number))) {
        json item = json::object();
        item["type"] = "int_parsing";
        item["loc"] = json::array({"path", "competition_id"});
        item["msg"] = "Egész számot kell megadni.";
        item["input"] = text;
        throw RequestValidationError(json::array({item}));
    }
    return static_cast<std::int64_t>(*number);
}

// True for a row whose folded external id is "live" and whose name yields no competition number.
// Both must hold, so a numbered competition with that external id stays in the list.
bool is_placeholder(const Record& competition)
{
    return common::fold_text(competition.text("external_id")) == "live" &&
           !live::competition_number(competition.text("name"));
}

// Expects an already folded status, since the comparison is exact; the callers run fold_text
// first. Entries with another status, "dns" or an empty one for example, stay out of the results.
bool counts_as_result(const std::string& status)
{
    return status == "finished" || status == "el" || status == "ret" || status == "wd" || status == "vk";
}

// The date part of the ISO form, which sorts correctly as plain text. A missing time gets a date
// later than real ones.
std::string day_of(const std::optional<common::UtcTime>& time)
{
    if (!time)
        return "9999-12-31";
    return championship::iso_time(*time).substr(0, 10);
}

json competition_list(Session& session, const std::string& event_id)
{
    auto competitions = event_competitions(session, event_id);
    // Placeholders go only when at least one real competition exists, so an event that has nothing
    // but a placeholder still lists it.
    if (std::any_of(competitions.begin(), competitions.end(),
                    [](const Record& c) { return !is_placeholder(c); }))
        std::erase_if(competitions, is_placeholder);

    // Dated competitions come first, then day, then competition number, and only then the time of
    // day. Number 2 at 14:00 therefore precedes number 3 at 08:00 on the same day. A missing
    // number counts as 100000 and sorts behind the usual ones, and the id at the end settles full
    // ties.
    const auto sort_key = [](const Record& c) {
        const auto at = c.optional_time("scheduled_at");
        auto number = live::competition_number(c.text("name"));
        // The name has priority as the source of the number; the external id is read only when the
        // name gives none.
        if (!number)
            number = live::competition_number(c.text("external_id"));
        return std::make_tuple(at ? 0 : 1, day_of(at), number.value_or(100000),
                               at.value_or(common::UtcTime{}), common::fold_text(c.text("external_id")),
                               c.integer("id"));
    };
    std::stable_sort(competitions.begin(), competitions.end(),
                     [&](const Record& a, const Record& b) { return sort_key(a) < sort_key(b); });

    // In bulk: statuses, counts and first planned starts of all entries of the event.
    struct Summary
    {
        bool has_results = false;
        std::int64_t count = 0;
        // Meaningful only once first_planned is filled; until then its zero must not be compared,
        // which is why the loop below tests first_planned for emptiness first.
        std::int64_t first_order = 0;
        std::string first_planned;
    };
    std::map<std::int64_t, Summary> summaries;
    const auto rows = session.query(
        "SELECT e.competition_id, e.status, e.start_order, e.planned_start_time FROM entries e "
        "JOIN competitions c ON c.id = e.competition_id WHERE c.event_id = :p0",
        {Value{event_id}}, {ColumnKind::integer, ColumnKind::text, ColumnKind::integer, ColumnKind::text});
    for (const auto& row : rows) {
        // The inner join leaves out entries without a competition, so the first column holds an
        // integer here. The other columns may be null and are read through get_if.
        auto& summary = summaries[std::get<std::int64_t>(row[0])];
        ++summary.count;
        const auto* status = std::get_if<std::string>(&row[1]);
        if (status && counts_as_result(common::fold_text(*status)))
            summary.has_results = true;
        const auto* planned = std::get_if<std::string>(&row[3]);
        const auto* order = std::get_if<std::int64_t>(&row[2]);
        // Keeps the planned time of the lowest start order, not the earliest clock time. With
        // order 5 at "10:00" and order 2 at "10:30" the answer is "10:30". Rows with a blank time
        // or no order are passed over, and on equal orders the first row read stays.
        if (planned && !common::trim(*planned).empty() && order &&
            (summary.first_planned.empty() || *order < summary.first_order)) {
            summary.first_planned = *planned;
            summary.first_order = *order;
        }
    }
    const auto settings = championship::load_settings(session, {}, "championship_round2");
    const auto enabled = championship::second_rounds_from_settings(settings);

    json out = json::array();
    for (const auto& competition : competitions) {
        const auto id = competition.integer("id");
        // Indexing creates an empty summary for a competition without entries, which gives it no
        // results, a count of zero and an empty planned time.
        const auto& summary = summaries[id];
        std::optional<json> state;
        // Text that does not parse, or parses to something other than an object, leaves the state
        // empty instead of failing the whole list.
        if (const auto found = settings.find(ROUND_PREFIX + std::to_string(id)); found != settings.end()) {
            try {
                auto parsed = json::parse(found->second);
                if (parsed.is_object())
                    state = std::move(parsed);
            } catch (const json::exception&) {
            }
        }
        json item = competition_out(competition);
        // Replaces the raw name that competition_out has just copied from the column, so it has to
        // follow that call.
        item["name"] = live::normalized_competition_name(competition.text("name"));
        item["adjudication"] = live::competition_adjudication(session, competition);
        item["has_results"] = summary.has_results;
        item["entry_count"] = summary.count;
        item["first_planned_start_time"] = summary.first_planned;
        // Any one of three signs is enough: the competition's own result mode, its id among the
        // enabled second rounds, or a readable stored state.
        item["second_round_configured"] =
            competition.text("result_mode") == "two_round" || enabled.count(id) != 0 || state.has_value();
        item["second_round"] = championship::public_round(state);
        out.push_back(std::move(item));
    }
    return out;
}

// Picks the rows that ideal-time inference can use: completed, with a positive rank and a time. A
// null rank counts as 0 and fails. The inference dereferences time_seconds without a check and
// relies on this filter.
bool ranked_row(const Record& entry)
{
    const auto status = common::fold_text(entry.text("status"));
    return (status == "vk" || status == "finished") && entry.optional_integer("rank").value_or(0) > 0 &&
           entry.optional_real("time_seconds").has_value();
}

// Rounds to hundredths, 12.3456 to 12.35 for example. This also lets computed time differences be
// compared for equality, which binary fractions would otherwise upset.
double round2(double value)
{
    return std::round(value * 100.0) / 100.0;
}

// A text's competition as a prize item names it: "Nyeremény: 3.) 120 cm (2. hely)" -> "3.) 120 cm".
std::optional<std::string> prize_item_competition(const json& item)
{
    const auto text_at = [&](const char* key) {
        const auto found = item.find(key);
        return found != item.end() && found->is_string() ? common::trim(found->get<std::string>())
                                                         : std::string();
    };
    const auto competition = text_at("competition");
    // The label is consulted only when the competition field is missing, blank or not a string.
    const auto text = competition.empty() ? text_at("label") : competition;
    // An item marked as a prize names its competition directly, so its text is returned without
    // stripping a prefix or a place.
    if (common::fold_text(text_at("kind")) == "prize" && !competition.empty())
        return competition;
    // Other items must carry the prize prefix. The test runs on the normalized text, while the cut
    // below is made on the original, so the returned name keeps its spelling.
    if (!live::normalized_rider_name(text).starts_with("nyeremeny:"))
        return std::nullopt;
    // Matches a place in brackets only at the very end of the text, so brackets earlier in a
    // competition name remain. Being static, the pattern is compiled once.
    static const std::regex place(R"(\s*\(\s*\d+\s*\.\s*hely\s*\)\s*$)", std::regex::icase);
    return common::trim(std::regex_replace(common::trim(text.substr(text.find(':') + 1)), place, ""));
}

// Prizes per (rider name key, horse name key) from the event's payment rows.
std::map<std::pair<std::string, std::string>, std::int64_t> payment_prizes(Session& session,
                                                                           const Record& competition)
{
    // Here the external id is tried before the name, the reverse of the order used for sorting the
    // list.
    auto number = live::competition_number(competition.text("external_id"));
    if (!number)
        number = live::competition_number(competition.text("name"));
    const auto name_key = live::normalized_rider_name(competition.text("name"));
    std::map<std::pair<std::string, std::string>, std::int64_t> prizes;
    std::map<std::string, bool> belongs_memo;
    std::map<std::string, std::string> name_memo;
    // Returns a reference into the memo. Inserting into a std::map does not move its elements, so
    // two calls within one expression can both be used.
    const auto name_of = [&](const std::string& name) -> const std::string& {
        auto found = name_memo.find(name);
        if (found == name_memo.end())
            found = name_memo.emplace(name, live::normalized_rider_name(name)).first;
        return found->second;
    };
    for (const auto& invoice :
         select(session, "rider_invoices", {{"event_id", Value{competition.text("event_id")}}}, {{"id"}})) {
        json items;
        try {
            // An invoice whose items are not valid JSON is skipped, and the remaining invoices
            // still count.
            items = json::parse(invoice.text("items_json"));
        } catch (const json::exception&) {
            continue;
        }
        if (!items.is_array())
            continue;
        for (const auto& item : items) {
            if (!item.is_object())
                continue;
            // Payment rows repeat a few item texts many times: each is read once.
            const auto memo_key = item.value("kind", json()).dump() + '\n' +
                                  item.value("competition", json()).dump() + '\n' +
                                  item.value("label", json()).dump();
            auto known = belongs_memo.find(memo_key);
            if (known == belongs_memo.end()) {
                const auto text = prize_item_competition(item);
                // When the competition has a number, only numbers are compared, and an item text
                // without one does not match. Names are compared only for a competition without a
                // number.
                const bool belongs = text && (number ? live::competition_number(*text) == number
                                                     : live::normalized_rider_name(*text) == name_key);
                known = belongs_memo.emplace(memo_key, belongs).first;
            }
            if (!known->second)
                continue;
            const auto amount =
                item.contains("amount") ? common::lenient_number(item.at("amount")) : std::nullopt;
            if (!amount)
                continue;
            // The sign is dropped, so -15000 and 15000 both add 15000, and fractions are rounded
            // to a whole amount. Several matching items for the same rider and horse add up,
            // across invoices too.
            prizes[{name_of(invoice.text("rider_name")), name_of(invoice.text("horse_name"))}] +=
                static_cast<std::int64_t>(std::nearbyint(std::fabs(*amount)));
        }
    }
    return prizes;
}

json competition_results(Session& session, const Record& competition)
{
    const auto id = competition.integer("id");
    // Only a competition with a stored second-round setting takes the lock and runs round_state.
    // Its return value is unused; it runs before the entries are read, so the rows below reflect
    // what it leaves in this session.
    if (!session
             .query("SELECT 1 FROM system_settings WHERE key = :p0",
                    {Value{ROUND_PREFIX + std::to_string(id)}}, {ColumnKind::integer})
             .empty()) {
        championship::RoundLock lock(session);
        championship::round_state(session, competition);
    }
    std::vector<Record> rows;
    for (auto& entry : competition_entries(session, id)) {
        if (counts_as_result(common::fold_text(entry.text("status"))))
            rows.push_back(std::move(entry));
    }
    // Ranked rows come first by rank, then unranked ones, with start order settling ties. Ranks
    // are dereferenced only when they differ and both exist, because two missing ranks compare
    // equal and fall through to the start order.
    std::stable_sort(rows.begin(), rows.end(), [](const Record& a, const Record& b) {
        const auto ar = a.optional_integer("rank"), br = b.optional_integer("rank");
        if (ar.has_value() != br.has_value())
            return ar.has_value();
        if (ar != br)
            return *ar < *br;
        return a.integer("start_order") < b.integer("start_order");
    });
    // One positive stored prize is enough to trust the stored column for the whole competition.
    // Otherwise every row takes its sum from the payment rows, or 0 without a match, so the two
    // sources are not mixed.
    const bool direct =
        std::any_of(rows.begin(), rows.end(), [](const Record& r) { return r.integer("prize_huf") > 0; });
    if (!direct) {
        const auto prizes = payment_prizes(session, competition);
        for (auto& row : rows) {
            const auto found = prizes.find({live::normalized_rider_name(row.text("rider_name")),
                                            live::normalized_rider_name(row.text("horse_name"))});
            // Changes the loaded record for this answer; no update statement follows.
            row.set("prize_huf", found == prizes.end() ? 0 : found->second);
        }
    }
    if (competition.text("result_mode") == "ideal_time" &&
        std::any_of(rows.begin(), rows.end(),
                    [](const Record& r) { return !r.optional_real("ideal_delta"); })) {
        // Fills only missing deltas and leaves stored ones alone. With an inferred ideal of 60
        // seconds, a time of 62.35 gets a delta of 2.35. When no single ideal time can be
        // inferred, the gaps stay.
        if (const auto ideal = infer_ideal_time_from_ranked_entries(rows)) {
            for (auto& row : rows) {
                const auto status = common::fold_text(row.text("status"));
                const auto time = row.optional_real("time_seconds");
                if ((status == "vk" || status == "finished") && time && !row.optional_real("ideal_delta"))
                    row.set("ideal_delta", Value{round2(std::fabs(*time - *ideal))});
            }
        }
    }
    json out = json::array();
    for (const auto& row : rows)
        out.push_back(entry_out(row));
    return out;
}

Record competition_or_404(Session& session, std::int64_t id)
{
    return live::competition_or_404(session, id);
}

// The owner rule of the desktop's writing routes, for the event a competition belongs to.
void require_owner_of(Session& session, const std::string& event_id, const SyncIdentity& identity)
{
    auto event = find(session, "events", Value{event_id});
    require_event_owner(session, event, identity, UnownedEvent::claim);
}

} // namespace

// Tries each whole second from 1 to 600 as the ideal time and accepts one only if it alone
// explains the ranks. Times 61, 58 and 62 without faults, ranked 1, 2, 3 in one category, give 60:
// the deltas are 1, 2, 2. With 65 in place of 62, both 60 and 61 fit and nothing is returned.
std::optional<double> infer_ideal_time_from_ranked_entries(const std::vector<Record>& rows)
{
    std::map<std::string, std::vector<const Record*>> groups;
    std::size_t ranked = 0;
    for (const auto& row : rows) {
        if (!ranked_row(row))
            continue;
        ++ranked;
        // Ranks are comparable only within a category, so each forms its own group, while the
        // minimum of three ranked rows applies to all groups together.
        groups[common::fold_text(common::trim(row.text("category")))].push_back(&row);
    }
    if (ranked < 3)
        return std::nullopt;
    for (auto& [category, group] : groups) {
        std::stable_sort(group.begin(), group.end(), [](const Record* a, const Record* b) {
            if (a->integer("rank") != b->integer("rank"))
                return a->integer("rank") < b->integer("rank");
            return a->integer("start_order") < b->integer("start_order");
        });
    }
    std::optional<int> found;
    for (int candidate = 1; candidate <= 600; ++candidate) {
        const auto key = [&](const Record* row) {
            // Faults weigh first and distance from the candidate second, through the pair's
            // ordering. Missing faults count as none.
            return std::make_pair(row->optional_real("faults").value_or(0.0),
                                  round2(std::fabs(*row->optional_real("time_seconds") - candidate)));
        };
        bool fits = true;
        for (const auto& [category, group] : groups) {
            for (std::size_t i = 1; fits && i < group.size(); ++i) {
                const auto previous = key(group[i - 1]), current = key(group[i]);
                // Equal ranks demand identical keys. A worse rank only has to avoid a better key,
                // so equal keys under different ranks are accepted.
                if (group[i]->integer("rank") == group[i - 1]->integer("rank"))
                    fits = current == previous;
                else
                    fits = !(current < previous);
            }
        }
        if (!fits)
            continue;
        // A second fitting candidate makes the answer ambiguous, so the search ends at once.
        // Groups of a single row rule nothing out, and three such groups end here at candidate 2.
        if (found)
            return std::nullopt;
        found = candidate;
    }
    if (!found)
        return std::nullopt;
    return static_cast<double>(*found);
}

void register_competition_routes(App& app)
{
    app.get("/api/competitions/{competition_id}/results",
            [&app](const http::Request& request) {
                const auto id = competition_id_of(request);
                auto session = app.database().request_session();
                const auto competition = competition_or_404(session, id);
                return http::json_response(competition_results(session, competition));
            })
        .summary("Results");
    register_course_map_routes(app);

    app.get("/api/events/{event_id}/competitions",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                return http::json_response(competition_list(session, request.param("event_id")));
            })
        .summary("Competitions");

    app.get("/api/competitions/{competition_id}/startlist",
            [&app](const http::Request& request) {
                const auto id = competition_id_of(request);
                auto session = app.database().request_session();
                // The record itself is not needed; the call keeps an unknown id from being
                // answered with an empty list.
                competition_or_404(session, id);
                auto entries = competition_entries(session, id);
                std::stable_sort(entries.begin(), entries.end(), [](const Record& a, const Record& b) {
                    return a.integer("start_order") < b.integer("start_order");
                });
                json out = json::array();
                for (const auto& entry : entries)
                    out.push_back(entry_out(entry));
                return http::json_response(out);
            })
        .summary("Startlist");

    app.get("/api/competitions/{competition_id}/current",
            [&app](const http::Request& request) {
                const auto id = competition_id_of(request);
                auto session = app.database().request_session();
                competition_or_404(session, id);
                // Both keys are present from the start, so the answer keeps its shape when there
                // is no live state, no current entry, or an entry id without a row.
                json out = {{"live", nullptr}, {"entry", nullptr}};
                if (const auto state = find(session, "live_states", Value{id})) {
                    out["live"] = row_json(*state);
                    if (const auto entry_id = state->optional_integer("current_entry_id")) {
                        if (const auto entry = find(session, "entries", Value{*entry_id}))
                            out["entry"] = entry_out(*entry);
                    }
                }
                return http::json_response(out);
            })
        .summary("Current");

    app.post("/api/admin/events/{event_id}/competitions",
             [&app](const http::Request& request) {
                 const auto event_id = request.param("event_id");
                 auto session = app.database().request_session();
                 const auto identity = sync_access(app, request, session);
                 const auto body = parse_body<CompetitionIn>(request.body_text());
                 // Taken after the body has been parsed, so a malformed request does not hold the
                 // lock, and before the event is read, so the owner check and the insert happen
                 // under it.
                 live::lock_for_live_write(session, std::nullopt);
                 auto event = find(session, "events", Value{event_id});
                 if (!event)
                     throw HttpError(404, EVENT_NOT_FOUND);
                 require_event_owner(session, event, identity, UnownedEvent::claim);
                 Record competition("competitions");
                 competition.set("event_id", event_id)
                     .set("external_id", body.external_id)
                     .set("name", body.name)
                     .set("venue", body.venue)
                     .set("kavro", body.kavro)
                     .set("status", body.status)
                     .set("result_mode", body.result_mode)
                     .set("scheduled_at", body.scheduled_at ? Value{body.scheduled_at->utc} : Value{});
                 // The record is replaced by the one insert returns, and the answer is built from
                 // that.
                 competition = insert(session, std::move(competition));
                 session.commit();
                 // Runs after the commit; invalidating earlier would let a reader fill the cache
                 // again with the old list.
                 app.invalidate_public_response_cache(event_id);
                 return http::json_response(competition_out(competition));
             })
        .summary("Add Competition")
        .body(CompetitionIn::model());

    app.put("/api/admin/competitions/{competition_id}/startlist",
            [&app](const http::Request& request) {
                const auto id = competition_id_of(request);
                auto session = app.database().request_session();
                const auto identity = sync_access(app, request, session);
                const auto rows = parse_body_list<EntryIn>(request.body_text());
                live::lock_for_live_write(session, std::nullopt);
                const auto competition = competition_or_404(session, id);
                require_owner_of(session, competition.text("event_id"), identity);
                // Removes all entries of the competition, including any results they hold, before
                // the new rows go in. An empty list therefore clears the startlist. The single
                // commit after the loop makes the removal and the inserts permanent together.
                remove_where(session, "entries", {{"competition_id", Value{id}}});
                json out = json::array();
                for (const auto& row : rows) {
                    Record entry("entries");
                    entry.set("competition_id", id);
                    for (const auto& [key, value] : row.values.items()) {
                        // Keys that are not columns of the entries table are ignored.
                        if (!entry.table().find(key))
                            continue;
                        if (value.is_null())
                            entry.set_null(key);
                        else if (value.is_boolean())
                            entry.set(key, Value{value.get<bool>()});
                        else if (value.is_number_integer())
                            entry.set(key, Value{value.get<std::int64_t>()});
                        else if (value.is_number())
                            entry.set(key, Value{value.get<double>()});
                        else if (value.is_string())
                            entry.set(key, value.get<std::string>());
                    }
                    // Set after the copied values, so a result_source sent in the body does not
                    // survive.
                    entry.set("result_source", "");
                    out.push_back(entry_out(insert(session, std::move(entry))));
                }
                session.commit();
                app.invalidate_public_response_cache(competition.text("event_id"));
                return http::json_response(out);
            })
        .summary("Replace Startlist")
        .body(EntryIn::model(), true);
}

} // namespace vyx::web
