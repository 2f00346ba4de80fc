/*
 * Stores what a desktop reports during a competition in the events, competitions, entries and
 * live_states tables, for admins and the organisers of the event. A request body is parsed with
 * its key order kept, and store_desktop_live then works through access, number checks, event,
 * competition, start list, current entry and state row, and commits at the end. store_plain_live
 * is the short path, which writes just the state row of an existing competition. Both take their
 * lock before reading and raise the version of the state row by one, starting at 1. Official final
 * results in the entries survive an intake unless their start order is sent as cleared or the
 * start itself has changed.
 */
#include "web/live/live_intake.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <map>
#include <set>

#include "common/json.h"
#include "common/safe_names.h"
#include "common/text.h"
#include "web/events_admin/finance_access.h"
#include "web/live/adjudication.h"
#include "web/live/names.h"
#include "web/platform/record_store.h"
#include "web/platform/request_model.h"
#include "web/platform/web_app.h"

namespace vyx::web::live
{

namespace
{

constexpr const char* NO_ORGANISER =
    "Élő adatot csak szervezői asztali géppel vagy admin tokennel lehet küldeni.";
constexpr const char* NOT_OWNER = "Ez a verseny nem a bejelentkezett szervezőhöz tartozik.";

// A text cut to the column's length in characters (code points), so an overlong value from a
// desktop is stored shortened instead of failing the whole intake.
std::string fit(std::string text, std::size_t limit)
{
    // Counts the bytes that begin a character; UTF-8 continuation bytes look like 10xxxxxx and are
    // skipped. The cut falls just before the first character past the limit, so no character is
    // split: "Élő" takes 5 bytes, and with a limit of 2 it is cut at byte 3 to "Él".
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == limit) {
                text.resize(i);
                return text;
            }
            ++count;
        }
    }
    return text;
}

// Throws the same error type as body validation, with a single item whose loc is the path to the
// bad value, such as body, startlist, 3, start_order. Row indexes in loc count from 0, while the
// messages for people count from 1.
[[noreturn]] void refuse_field(Json loc, const std::string& message)
{
    Json item = Json::object();
    item["type"] = "number_parsing";
    item["loc"] = std::move(loc);
    item["msg"] = message;
    throw RequestValidationError(Json::array({item}));
}

// Null and texts of nothing but whitespace are blank. The number 0, false and empty arrays are
// not, so a result of 0 faults counts as a sent value.
bool blank(const OrderedJson& value)
{
    return value.is_null() ||
           (value.is_string() && common::trim(value.get_ref<const std::string&>()).empty());
}

// The value of the first key that is present and not blank, or null.
OrderedJson first_of(const OrderedJson& object, std::initializer_list<const char*> keys)
{
    if (!object.is_object())
        return nullptr;
    // The order of the keys is their priority: a blank "start_order" falls through to "order",
    // while a "start_order" of 0 is taken as it is.
    for (const char* key : keys) {
        const auto found = object.find(key);
        if (found != object.end() && !blank(*found))
            return *found;
    }
    return nullptr;
}

// A whole number as the desktop sends orders: integers, numbers cut to their whole part, texts of
// digits; std::nullopt for anything else.
std::optional<std::int64_t> whole_number(const OrderedJson& value)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The bound keeps the cast below within the range of std::int64_t, since casting a larger
        // double, an infinity or NaN would be undefined. 7.9 becomes 7 and -7.9 becomes -7.
        if (!std::isfinite(number) || std::fabs(number) > 1e15)
            return std::nullopt;
        return static_cast<std::int64_t>(std::trunc(number));
    }
    if (value.is_string()) {
        const auto text = common::trim(value.get_ref<const std::string&>());
        std::size_t at = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
        // At most 15 digits are accepted, so std::stoll cannot overflow. The sign is split off
        // first: "-12" is read as 12 and negated, "+7" gives 7, and a lone "-" or a text like
        // "7.9" gives std::nullopt.
        if (at == text.size() || text.size() - at > 15)
            return std::nullopt;
        for (std::size_t i = at; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9')
                return std::nullopt;
        }
        const auto number = std::stoll(text.substr(at));
        return text[0] == '-' ? -number : number;
    }
    return std::nullopt;
}

// A number of the payload where blank counts as 0; a value that does not read refuses the request.
double payload_number(const OrderedJson& payload, const char* key)
{
    const auto found = payload.find(key);
    // False counts as blank here, besides null and empty texts; true goes on to lenient_number.
    if (found == payload.end() || blank(*found) || (found->is_boolean() && !found->get<bool>()))
        return 0.0;
    const auto number = common::lenient_number(*found);
    if (!number)
        refuse_field(Json::array({"body", "payload", key}),
                     std::string("A(z) ") + key + " mező értéke nem szám.");
    // Negative numbers are raised to 0, so -3 is stored as 0 and not refused.
    return std::max(0.0, *number);
}

// A result value of a row, or null when missing or not a number.
Value number_value(const OrderedJson& value)
{
    if (blank(value))
        return Value{};
    const auto number = common::lenient_number(value);
    return number ? Value{*number} : Value{};
}

// Like number_value, but cut to a whole number because ranks are stored as integers: 2.7 becomes
// 2. A missing or unreadable rank becomes null, not 0.
Value rank_value(const OrderedJson& value)
{
    if (blank(value))
        return Value{};
    const auto number = common::lenient_number(value);
    if (!number)
        return Value{};
    return Value{static_cast<std::int64_t>(std::trunc(*number))};
}

// Unlike first_of, this returns a blank value just as it was sent, and null when the key is absent
// or the row is not an object. Callers that care about blanks test for them themselves.
OrderedJson member(const OrderedJson& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? OrderedJson(nullptr) : *found;
}

// Statuses go through fold_text before they are compared or stored, so the spelling the desktop
// sent is not what lands in the column.
std::string folded_status(const OrderedJson& value)
{
    return common::fold_text(text_of(value));
}

// Official here refers to the source of the result alone. Whether the result is also final is a
// separate question, which the callers ask with terminal_status.
bool is_official(const Record& entry)
{
    return common::fold_text(entry.text("result_source")) == "official";
}

// Equal values of one kind; numbers by their bits, so that -0.0 is not taken for 0.0.
bool same_value(const Value& a, const Value& b)
{
    // Different kinds are unequal even when the numbers match: an integer 0 differs from a double
    // 0.0, and null differs from both. The worst outcome of a false "different" is one needless
    // update.
    if (a.index() != b.index())
        return false;
    if (const auto* number = std::get_if<double>(&a))
        return std::bit_cast<std::uint64_t>(*number) == std::bit_cast<std::uint64_t>(std::get<double>(b));
    return a == b;
}

// Whether the row holds in every column what the stored one holds (neither has a column that moves on
// update), so that writing it would change nothing.
bool same_row(const Record& row, const Record& stored)
{
    // Values are compared by column position, so both records must belong to the same table. A
    // table with a now_on_update column gives false at once, because writing such a row does
    // change something.
    for (std::size_t i = 0; i < row.table().columns.size(); ++i) {
        if (row.table().columns[i].now_on_update || !same_value(row.value_at(i), stored.value_at(i)))
            return false;
    }
    return true;
}

// Expects a text already checked by is_digits_id, as std::stoll throws on anything that does not
// start as a number. Over 15 digits it gives -1 instead of overflowing, which then fails the check
// for orders above 0.
std::int64_t digits_value(const std::string& text)
{
    return text.size() > 15 ? -1 : std::stoll(text);
}

// One text column of an entry. The key serves both as the name in the start-list row and as the
// column name in the entries table, so the two must stay equal.
struct StartlistField
{
    const char* key;
    std::size_t limit; // 0: no limit
};
constexpr StartlistField TEXT_FIELDS[] = {
    {"license_no", 64},   {"rider_name", 180}, {"horse_no", 64},  {"horse_name", 180},
    {"horse_details", 0}, {"club", 180},       {"category", 100}, {"planned_start_time", 40},
    {"trainer", 180},     {"gender", 24},
};
// Number columns that are copied together from a single source row. Here too a key names both the
// payload field and the entries column.
constexpr const char* RESULT_FIELDS[] = {"faults",      "jump_off_faults", "jump_off_time", "adjusted_time",
                                         "style_score", "style_deduction", "style_total",   "ideal_delta"};

} // namespace

// Admins pass before the event is looked at, so they can also send data for an event that does not
// exist yet. An organiser needs a license id and an existing event, and gets a 403 otherwise.
void require_live_event_access(const std::optional<Record>& event, const SyncIdentity& identity)
{
    if (identity.source == "admin")
        return;
    if (identity.source != "organiser" || identity.license_id.empty())
        throw HttpError(403, NO_ORGANISER);
    if (!event)
        throw HttpError(403, NOT_OWNER);
    // Live results go to owned events only: an event without owner is refused, never claimed here.
    require_event_owner_if_present(event, identity);
}

DesktopLiveRequest DesktopLiveRequest::parse(std::string_view body_text)
{
    DesktopLiveRequest request;
    // A plain text within the depth limit is read once, in the desktop's key order, and validated as
    // it was read.
    if (!common::json_deeper_than(body_text, common::MAX_REQUEST_JSON_DEPTH)) {
        if (auto document = common::try_parse_plain_ordered_json(body_text)) {
            request.body = DesktopLiveSync::model().parse_taking(std::move(*document));
            return request;
        }
    }
    // Anything else (a broken text, NaN, numbers past a double) is read as before: validated as the
    // request models read it, then read again for the key order, which refuses what nlohmann refuses.
    request.body = parse_body<DesktopLiveSync>(body_text);
    auto ordered = OrderedJson::parse(body_text);
    // The validated body supplies the other fields; just the payload and the start-list rows are
    // swapped for their ordered copies. The list is cleared first, so a missing or non-array
    // "startlist" leaves it empty instead of holding rows twice.
    request.body.payload = std::move(ordered.at("payload"));
    request.body.startlist.clear();
    if (const auto found = ordered.find("startlist"); found != ordered.end() && found->is_array()) {
        request.body.startlist.reserve(found->size());
        for (auto& row : *found)
            request.body.startlist.push_back(std::move(row));
    }
    return request;
}

// Called twice per write, first without an id and then with one, and each database acts on one of
// the calls. SQLite takes its write lock on the first call and does nothing on the second.
// PostgreSQL does nothing on the first and locks the competition's row on the second, so writers
// of different competitions do not wait for each other. The lock lasts until the transaction ends.
void lock_for_live_write(Session& session, std::optional<std::int64_t> competition_id)
{
    if (session.dialect() == Dialect::postgresql) {
        if (competition_id)
            session.query("SELECT id FROM competitions WHERE id = :p0 FOR UPDATE", {Value{*competition_id}},
                          {ColumnKind::integer});
        return;
    }
    // Taken before the write reads anything, a second writer waits for the first one's commit.
    if (!competition_id)
        session.take_sqlite_write_lock();
}

// The order of the steps matters: entries are read before the result mode is set, starts are
// upserted before the leftover ones are removed, and the current entry is looked up after both.
// The numbering in the comments below therefore does not run strictly upwards. The callback runs
// after the commit and is not reached when a step throws.
LiveIntakeResult store_desktop_live(Session& session, const std::string& event_id,
                                    const DesktopLiveRequest& request, const SyncIdentity& identity,
                                    const std::function<void(const LiveIntakeResult&)>& committed)
{
    const auto& body = request.body;
    const auto& payload = body.payload;
    const auto& startlist = body.startlist;
    const auto now = session.clock().now_utc();
    lock_for_live_write(session, std::nullopt);

    // 1. Access.
    auto event = find(session, "events", Value{event_id});
    require_live_event_access(event, identity);

    // The numbers the intake reads, checked before anything is written.
    const double elapsed = payload_number(payload, "time_seconds");
    const double faults = payload_number(payload, "faults");
    // Runs parallel to startlist: row_orders[i] belongs to startlist[i], so each row must push
    // exactly one value. A row without an order gets 0, which the upsert skips, while an
    // unreadable order refuses the whole request.
    std::vector<std::int64_t> row_orders;
    for (std::size_t i = 0; i < startlist.size(); ++i) {
        const auto& row = startlist[i];
        const auto value = first_of(row, {"start_order", "order"});
        if (value.is_null()) {
            row_orders.push_back(0);
            continue;
        }
        const auto order = whole_number(value);
        if (!order)
            refuse_field(Json::array({"body", "startlist", i, "start_order"}),
                         "A startlista " + std::to_string(i + 1) + ". sorának rajtsorszáma nem egész szám.");
        row_orders.push_back(*order);
    }

    // 2. Event source.
    auto source = common::trim(text_at(payload, "event_source"));
    // Anything but the two known sources, a missing one included, becomes "dijugratas". This also
    // overwrites the source of an existing event.
    if (source != "dijugratas" && source != "utanpotlas")
        source = "dijugratas";

    // 3. Event.
    if (!event) {
        // Reached by admins alone, since require_live_event_access has already refused an
        // organiser whose event does not exist.
        Record created("events");
        created.set("id", event_id)
            .set("name", fit(body.event_name.empty() ? "Verseny " + event_id : body.event_name, 240))
            .set("venue", fit(body.event_venue, 240))
            .set("information", body.event_information)
            .set("event_source", source)
            .set("is_public", Value{true});
        event = insert(session, std::move(created));
    } else {
        // Empty texts mean "not sent" and leave the stored name, venue and information as they
        // are, so a short body cannot blank them.
        if (!body.event_name.empty())
            event->set("name", fit(body.event_name, 240));
        if (!body.event_venue.empty())
            event->set("venue", fit(body.event_venue, 240));
        if (!body.event_information.empty())
            event->set("information", body.event_information);
        event->set("event_source", source);
        update(session, *event);
    }

    // 4. Competition by external id, else by class number.
    std::string external_id = body.competition_external_id;
    if (external_id.empty())
        external_id = body.competition;
    if (external_id.empty())
        external_id = "live";
    // Cut before the search, because created competitions store the cut text. Comparing an uncut
    // id of 70 characters would miss its own row and lead to a second one.
    external_id = fit(external_id, 64);
    const auto competitions = event_competitions(session, event_id);
    std::optional<Record> competition;
    for (const auto& candidate : competitions) {
        if (candidate.text("external_id") == external_id) {
            competition = candidate;
            break;
        }
    }
    if (!competition) {
        // Tried only after no external id matched in the whole list, so an exact id wins over an
        // equal class number. A competition found this way keeps its stored external_id.
        const auto number = competition_number(!body.competition.empty() ? body.competition : external_id);
        if (number) {
            for (const auto& candidate : competitions) {
                if (competition_number(candidate.text("name")) == number) {
                    competition = candidate;
                    break;
                }
            }
        }
    }

    // 5. Create, or lock and rename.
    if (!competition) {
        Record created("competitions");
        created.set("event_id", event_id)
            .set("external_id", external_id)
            .set("name", fit(body.competition.empty() ? "Élő versenyszám" : body.competition, 240))
            .set("status", "live");
        competition = insert(session, std::move(created));
    } else {
        const auto id = competition->integer("id");
        lock_for_live_write(session, id);
        // Read again under the lock: the candidate came from a list read before it, and another
        // writer may have changed the row in the meantime on PostgreSQL.
        competition = find(session, "competitions", Value{id});
        competition->set(
            "name",
            fit(competition_name_preserving_start_count(body.competition, competition->text("name")), 240));
        competition->set("status", "live");
    }
    const auto competition_id = competition->integer("id");

    // 10. (read early: the result mode depends on it) The stored entries by start order.
    auto entries = competition_entries(session, competition_id);
    // The working picture of the start list, which the upsert and the removal keep in step with
    // the table. Where two stored entries share a start_order, emplace keeps the first.
    std::map<std::int64_t, Record> by_order;
    for (auto& entry : entries)
        by_order.emplace(entry.integer("start_order"), entry);
    // Both flags describe the entries as they were before this intake. A single official entry
    // freezes the result mode; the stricter locked_official needs at least one entry, with every
    // entry official and final, and makes the upsert skip the list.
    const bool any_official = std::any_of(entries.begin(), entries.end(), is_official);
    const bool locked_official =
        !entries.empty() && std::all_of(entries.begin(), entries.end(), [](const Record& entry) {
            return is_official(entry) && terminal_status(entry.text("status"));
        });

    // 6. Result mode.
    if (!any_official) {
        // The payload's mode comes first, then the stored one, then "faults_time", so an intake
        // that omits the mode does not reset it.
        auto mode = common::trim(text_at(payload, "result_mode"));
        if (mode.empty())
            mode = competition->text("result_mode");
        if (mode.empty())
            mode = "faults_time";
        competition->set("result_mode", fit(mode, 40));
    }
    update(session, *competition);

    // 7. Adjudication.
    save_competition_adjudication(session, competition_id, text_at(payload, "adjudication"));

    // 8. Result rows, with ranks kept inside 1..ceiling.
    std::vector<OrderedJson> results;
    if (const auto found = payload.find("results"); found != payload.end() && found->is_array()) {
        for (const auto& row : *found) {
            if (row.is_object())
                results.push_back(row);
        }
    }
    // No rank can exceed the number of starts or results, whichever is larger, and the ceiling is
    // at least 1. With 12 starts and 8 results it is 12: a rank of 12 stays, while 40 on the third
    // result row becomes 3, its position. An unreadable rank counts as 0 and is replaced the same
    // way; a missing one stays missing. The rows are copies, so the payload stored later keeps the
    // ranks as sent.
    const auto ceiling =
        static_cast<std::int64_t>(std::max<std::size_t>({1, startlist.size(), results.size()}));
    for (std::size_t i = 0; i < results.size(); ++i) {
        auto& row = results[i];
        const auto found = row.find("rank");
        if (found == row.end() || found->is_null() ||
            (found->is_string() && found->get<std::string>().empty()))
            continue;
        const auto number = common::lenient_number(*found);
        const auto rank = number ? static_cast<std::int64_t>(std::trunc(*number)) : 0;
        *found = (rank >= 1 && rank <= ceiling) ? rank : static_cast<std::int64_t>(i + 1);
    }

    // 9. Result rows by (rider key, horse key), queued in payload order.
    std::map<std::pair<std::string, std::string>, std::deque<const OrderedJson*>> queued;
    for (const auto& row : results) {
        auto rider = normalized_rider_name(text_of(first_of(row, {"rider_name", "rider"})));
        auto horse = normalized_rider_name(text_of(first_of(row, {"horse_name", "horse"})));
        if (rider.empty() || horse.empty())
            continue;
        queued[std::make_pair(rider, horse)].push_back(&row);
    }

    // 11. Flags.
    const bool jump_off = truthy(payload, "championship_jump_off");
    const bool second_round = truthy(payload, "second_round_active");
    // Start orders whose official results the desktop deliberately cleared. Both 7 and "7" are
    // accepted; items that are not digits, or not above 0, are ignored.
    std::set<std::int64_t> cleared;
    if (const auto found = payload.find("explicitly_cleared_result_orders");
        found != payload.end() && found->is_array()) {
        for (const auto& item : *found) {
            const auto text =
                item.is_number_integer() ? std::to_string(item.get<std::int64_t>()) : text_of(item);
            if (common::is_digits_id(text) && digits_value(text) > 0)
                cleared.insert(digits_value(text));
        }
    }

    // 12. Start-list upsert.
    std::set<std::int64_t> seen;
    // A jump-off leaves the entries alone. So does a fully official competition, until at least
    // one order is cleared; then the whole list is processed and each official start is protected
    // by its own check below.
    const bool skip_upsert = jump_off || (locked_official && cleared.empty());
    if (!skip_upsert) {
        for (std::size_t i = 0; i < startlist.size(); ++i) {
            const auto& row = startlist[i];
            const auto order = row_orders[i];
            if (order < 1)
                continue;
            // Noted even if the row turns out unchanged, because the removal step deletes the
            // orders missing here. If two rows send the same order, the second finds the first
            // one's entry in by_order and overwrites it.
            seen.insert(order);
            auto slot = by_order.find(order);
            const bool is_new = slot == by_order.end();
            Record entry("entries");
            if (is_new) {
                entry.set("competition_id", competition_id).set("start_order", order);
                entry.set("rider_name", "").set("horse_name", "").set("license_no", "").set("horse_no", "");
                entry.set("status", "not_started").set("result_source", "");
            } else {
                entry = slot->second;
            }
            // Must be computed before the text fields are overwritten; afterwards the entry would
            // hold the row's own names and the comparison would say nothing about the stored
            // start.
            const bool same_start = !is_new && raw_matches_entry_identity(entry, row);
            // Texts are refreshed on official entries too; the protection further down covers the
            // result columns, not the names and other details.
            for (const auto& field : TEXT_FIELDS) {
                auto text = text_at(row, field.key);
                entry.set(field.key, field.limit ? fit(std::move(text), field.limit) : std::move(text));
            }
            const auto birth_year = member(row, "birth_year");
            // A blank or unreadable year leaves the stored one in place, unlike the text fields
            // above.
            if (!blank(birth_year)) {
                if (const auto year = whole_number(birth_year))
                    entry.set("birth_year", *year);
            }
            const OrderedJson* result = nullptr;
            const auto key = std::make_pair(normalized_rider_name(text_at(row, "rider_name")),
                                            normalized_rider_name(text_at(row, "horse_name")));
            if (auto q = queued.find(key); q != queued.end() && !q->second.empty()) {
                // Taken off the queue even when the entry keeps its official result, so a later
                // start of the same pair gets the next row and not this one again.
                result = q->second.front();
                q->second.pop_front();
            }
            auto status = folded_status(result ? first_of(*result, {"status"}) : OrderedJson(nullptr));
            if (status.empty())
                status = folded_status(first_of(row, {"status"}));
            if (status.empty())
                status = "not_started";
            // In a second round, a start with no result row and no final status yet shows the
            // status of its first round, if the row carries one.
            if (second_round && !result && !terminal_status(status)) {
                const auto first_round = folded_status(first_of(row, {"first_round_status"}));
                if (!first_round.empty())
                    status = first_round;
            }
            // An official final result stays only if the same start still stands at this order and
            // the order was not cleared. When another rider or horse moves into the order, the old
            // result does not pass to them.
            const bool keeps = is_official(entry) && same_start && terminal_status(entry.text("status")) &&
                               cleared.count(order) == 0;
            auto points = result ? first_of(*result, {"qualification_points"}) : OrderedJson(nullptr);
            if (points.is_null())
                points = first_of(row, {"qualification_points"});
            // Points are written only with a final status and a readable value. Missing points
            // leave the stored ones, whereas the columns below become null when their value is
            // missing.
            if (!keeps && terminal_status(status) && !points.is_null()) {
                const auto value = number_value(points);
                if (!is_null(value))
                    entry.set("qualification_points", value);
            }
            if (!keeps) {
                // All result columns come from the matched result if there is one, otherwise from
                // the start-list row, so values of the two are not mixed. The shorter key "time"
                // is accepted in result rows alone.
                const OrderedJson& source_row = result ? *result : row;
                entry.set("status", fit(status, 32));
                entry.set("time_seconds", number_value(result ? first_of(*result, {"time_seconds", "time"})
                                                              : member(row, "time_seconds")));
                for (const char* field : RESULT_FIELDS)
                    entry.set(field, number_value(member(source_row, field)));
                entry.set("rank", rank_value(member(source_row, "rank")));
                entry.set("exam_result", fit(text_at(source_row, "exam_result"), 32));
                // An entry that was official but not kept loses that mark here: it becomes "live"
                // with a final status and empty otherwise.
                entry.set("result_source", terminal_status(status) ? "live" : "");
            }
            if (is_new) {
                by_order.emplace(order, insert(session, std::move(entry)));
            } else {
                // Most intakes only move the clock: a start sent as it is stored is not written again.
                if (!same_row(entry, slot->second))
                    update(session, entry);
                slot->second = std::move(entry);
            }
        }
    }

    // 13. Removal of the starts the desktop no longer sends. An empty start list keeps the official
    // final results: the desktop sends one when its list failed to load, not to wipe the results.
    if (!jump_off && !second_round && (!locked_official || !cleared.empty())) {
        for (auto it = by_order.begin(); it != by_order.end();) {
            const auto& entry = it->second;
            const bool keep_official =
                startlist.empty() && is_official(entry) && terminal_status(entry.text("status"));
            if (seen.count(it->first) == 0 && !keep_official) {
                remove(session, "entries", Value{entry.integer("id")});
                it = by_order.erase(it);
            } else {
                ++it;
            }
        }
    }

    // 14. Current entry.
    std::optional<std::int64_t> current_entry_id;
    const auto current_order = common::trim(text_at(payload, "current_order"));
    if (common::is_digits_id(current_order)) {
        const auto wanted = digits_value(current_order);
        std::optional<std::int64_t> order;
        // In a second round current_order is a position in that round and has to be translated to
        // the start order. If it is "2" and the row with start order 7 has second_round_order 2,
        // the current entry is the one at 7. Otherwise the number is the start order itself.
        if (second_round) {
            for (std::size_t i = 0; i < startlist.size(); ++i) {
                const auto value = member(startlist[i], "second_round_order");
                if (blank(value))
                    continue;
                const auto position = whole_number(value);
                if (!position)
                    refuse_field(Json::array({"body", "startlist", i, "second_round_order"}),
                                 "A startlista " + std::to_string(i + 1) +
                                     ". sorának második fordulós sorszáma nem egész szám.");
                if (*position == wanted) {
                    order = row_orders[i];
                    break;
                }
            }
        } else {
            order = wanted;
        }
        if (order) {
            // Looked up after the removals, so a deleted entry cannot become the current one.
            // Without a match the state row gets a null current_entry_id.
            if (const auto found = by_order.find(*order); found != by_order.end())
                current_entry_id = found->second.integer("id");
        }
    }

    // 15. Activity.
    auto state = find(session, "live_states", Value{competition_id});
    std::optional<OrderedJson> previous;
    if (state && !state->text("payload_json").empty())
        previous = saved_live_payload(*state, *competition);
    OrderedJson stored = payload;
    // The first intake of a competition counts as meaningful, as there is nothing to compare it
    // with. So when this is false, previous and state are both set, which the dereferences below
    // rely on.
    const bool meaningful = !previous || !same_live_activity(*previous, stored);
    common::UtcTime activity = now;
    // With the timer stopped and nothing new in the payload, the earlier activity time is carried
    // over. Repeated identical sends thus move updated_at but not _activity_at, and the inactivity
    // of a competition stays visible.
    if (!truthy(payload, "timer_running") && !meaningful) {
        activity = live_activity_at(*previous, state->optional_time("updated_at")).value_or(now);
    }
    stored["_activity_at"] = live_time_text(activity);

    // 16. The live state row.
    auto message = text_at(payload, "timer_status");
    if (message.empty())
        message = text_at(payload, "message");
    Record row("live_states");
    row.set("competition_id", competition_id);
    if (current_entry_id)
        row.set("current_entry_id", *current_entry_id);
    else
        row.set_null("current_entry_id");
    row.set("elapsed_seconds", Value{elapsed})
        .set("faults", Value{faults})
        .set("timer_running", Value{truthy(payload, "timer_running")})
        .set("message", fit(message, 240))
        .set("payload_json", common::dumps(stored))
        .set("updated_at", Value{now});
    std::int64_t version = 1;
    if (state) {
        // The state was read under the lock, so two writers cannot both store the same next
        // version.
        version = state->integer("version") + 1;
        row.set("version", version);
        update(session, row);
    } else {
        row.set("version", version);
        insert(session, row);
    }
    session.commit();

    LiveIntakeResult out;
    out.event_id = event_id;
    out.competition_id = competition_id;
    out.version = version;
    out.meaningful = meaningful;
    out.entry.event_id = event_id;
    out.entry.event_name = event->text("name");
    out.entry.competition_id = competition_id;
    out.entry.competition = competition->text("name");
    out.entry.updated_at = now;
    // Moved only now, after the row's payload_json was written from it. The shared pointer to
    // const lets readers hold the payload without copying it.
    out.entry.payload = std::make_shared<const OrderedJson>(std::move(stored));
    if (committed)
        committed(out);
    return out;
}

// Updates the clock, faults, message and current entry of a competition that must already exist;
// entries and results are not touched. Returns the event id with the new version.
std::pair<std::string, std::int64_t> store_plain_live(Session& session, std::int64_t competition_id,
                                                      const LiveIn& body, const SyncIdentity& identity)
{
    lock_for_live_write(session, std::nullopt);
    const auto competition = competition_or_404(session, competition_id);
    const auto event_id = competition.text("event_id");
    require_live_event_access(find(session, "events", Value{event_id}), identity);
    // The competition's id has to be known and access granted before its row is locked, so a
    // refused sender does not hold up other writers on PostgreSQL.
    lock_for_live_write(session, competition_id);
    // An id of 0 means no current entry, the same as a missing one. Any other id must belong to
    // this competition, or the state would point to a start from another class.
    if (body.current_entry_id && *body.current_entry_id != 0) {
        const auto entry = find(session, "entries", Value{*body.current_entry_id});
        if (!entry || entry->integer("competition_id") != competition_id)
            throw HttpError(400, "A nevezés nem ehhez a versenyszámhoz tartozik");
    }
    const auto now = session.clock().now_utc();
    auto state = find(session, "live_states", Value{competition_id});
    Record row("live_states");
    row.set("competition_id", competition_id);
    if (body.current_entry_id && *body.current_entry_id != 0)
        row.set("current_entry_id", *body.current_entry_id);
    else
        row.set_null("current_entry_id");
    row.set("elapsed_seconds", Value{body.elapsed_seconds})
        .set("faults", Value{body.faults})
        .set("timer_running", Value{body.timer_running})
        .set("message", fit(body.message, 240))
        .set("updated_at", Value{now});
    std::int64_t version = 1;
    if (state) {
        version = state->integer("version") + 1;
        row.set("version", version);
        update(session, row);
    } else {
        row.set("version", version);
        insert(session, row);
    }
    session.commit();
    return {event_id, version};
}

} // namespace vyx::web::live
