/*
 * Answers a rider's lookup by name with starts, payment rows and a settlement grouped by horse,
 * and offers helpers that read competition titles out of payment items. The lookup narrows events
 * to the allowed scope, finds the rider's rows by name key, and settles on one record for the
 * identity. It then builds a list of rows from the start list and adds start fees that no entry
 * covers. Payment items and published results meet through a shared key of horse and competition,
 * so the same start or prize is not shown twice. Later steps hold pointers and indexes into the
 * lists built earlier, so the order of the steps matters. A separate function takes private fields
 * out of the finished answer.
 */
#include "web/rider/rider_lookup.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <regex>
#include <tuple>
#include <vector>

#include "common/clock.h"
#include "common/text.h"
#include "web/live/live_payload.h"
#include "web/live/names.h"
#include "web/payments/payment_amounts.h"
#include "web/payments/payment_configuration.h"
#include "web/operations/runtime_settings.h"
#include "web/receipts/receipt_configuration.h"
#include "web/receipts/receipt_issuing.h"
#include "web/platform/record_store.h"
#include "web/platform/web_app.h"

namespace vyx::web::rider
{

using OJson = nlohmann::ordered_json;
using Json = nlohmann::json;

namespace
{

// Shown where a payment row has a blank horse name, so its items still land in a group with a
// visible heading.
const char* const UNKNOWN_HORSE = "Ismeretlen ló";
const char* const NO_START = "Nincs rögzített start";

// Used wherever two spellings of a rider or horse must count as the same name; folded below serves
// sorting and the grouping of horses instead.
std::string key_of(const std::string& text)
{
    return live::normalized_rider_name(text);
}

std::string folded(const std::string& text)
{
    return common::fold_text(text);
}

std::string horse_of(const std::string& stored)
{
    auto name = common::trim(stored);
    return name.empty() ? std::string(UNKNOWN_HORSE) : name;
}

// Statuses that end a start without a result. Case and outer spaces are ignored, and step 10 of
// the lookup sets the prize of such a start to 0.
bool eliminating(const std::string& status)
{
    static const std::set<std::string> codes{"el", "vk", "wd", "dns", "ret"};
    return codes.count(common::to_lower(common::trim(status))) > 0;
}

// A start with no more change expected: eliminated or finished. Payment rows no longer raise the
// prize of a start-list row in this state.
bool terminal(const std::string& status)
{
    return eliminating(status) || common::to_lower(common::trim(status)) == "finished";
}

// Yields an empty string when the item is not an object, the key is missing or the value is not a
// string, so callers test for empty instead of catching exceptions.
std::string item_text(const Json& item, const char* key)
{
    if (!item.is_object())
        return {};
    const auto it = item.find(key);
    if (it == item.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

std::string item_kind(const Json& item)
{
    return common::to_lower(common::trim(item_text(item, "kind")));
}

std::int64_t item_amount(const Json& item)
{
    if (!item.is_object() || !item.contains("amount"))
        return 0;
    return payments::whole_forints(item["amount"]);
}

// The position in this list is the display order of items. A kind that is not listed, or a missing
// one, gets the list's length, 6, and so sorts after "extra", which has 5.
int kind_rank(const Json& item)
{
    static const std::vector<std::string> order{"box", "facility", "entry", "start", "prize", "extra"};
    const auto kind = item_kind(item);
    const auto it = std::find(order.begin(), order.end(), kind);
    return static_cast<int>(it - order.begin());
}

// Copies the items so that the stored order survives within one kind, thanks to the stable sort.
// Anything but an array gives an empty list.
std::vector<Json> sorted_items(const Json& items)
{
    std::vector<Json> out;
    if (items.is_array())
        for (const auto& item : items)
            out.push_back(item);
    std::stable_sort(out.begin(), out.end(),
                     [](const Json& a, const Json& b) { return kind_rank(a) < kind_rank(b); });
    return out;
}

Json stored_items(const Record& invoice)
{
    // A row whose items cannot be read counts as a row without items, so one bad value does not
    // make the whole lookup fail.
    try {
        return invoice.json("items_json");
    } catch (...) {
        return Json::array();
    }
}

std::string named_text(const Json& item)
{
    auto text = common::trim(item_text(item, "competition"));
    if (text.empty())
        text = common::trim(item_text(item, "label"));
    return text;
}

// The prefix must already be lower case, as only the text is lowered. Just the first prefix.size()
// + 4 bytes are looked at, which spares lowering a long label.
bool starts_folded(const std::string& text, const std::string& prefix)
{
    return common::to_lower(text.substr(0, std::min(text.size(), prefix.size() + 4))).rfind(prefix, 0) == 0;
}

// Sorts by number first and by name second. A title without a number gets 100000, which places it
// after the numbered ones and tells competition_identity to fall back on the name.
std::pair<std::int64_t, std::string> competition_key(const std::string& title)
{
    const auto trimmed = common::trim(title);
    const auto number = live::competition_number(trimmed);
    return {number ? *number : 100000, key_of(trimmed)};
}

OJson null_or(const std::optional<double>& value)
{
    return value ? OJson(*value) : OJson(nullptr);
}

OJson null_or(const std::optional<std::int64_t>& value)
{
    return value ? OJson(*value) : OJson(nullptr);
}

// One row of the answer's entries, with what the later steps compare it by.
struct Row
{
    // The fields after this one repeat values from the JSON or add keys to it, so that comparing
    // and sorting need not dig them out again.
    OJson json;
    // Stays false on rows made from payment items; step 10 relies on this to leave them out of the
    // published results.
    bool start_list = false;
    bool is_terminal = false;
    std::string event_id;
    std::string horse_name; // as the row shows it
    std::string horse_key;  // name key of the horse name as stored
    std::string competition;
    // Year, month and day as text, so plain string order is date order. Empty when the competition
    // has no scheduled time.
    std::string day;
    std::string event_name;
};

// The unit separator keeps the two parts apart, so a horse name that runs into a title cannot give
// the same key as another pair. The event is not part of the key.
std::string identity_pair(const std::string& horse_key, const std::string& competition)
{
    return horse_key + "\x1f" + competition_identity(competition);
}

} // namespace

// When a number is found the rest of the title is ignored: if 3 is read from two differently
// worded titles, both become "number:3". Without a number the normalized name has to match.
std::string competition_identity(const std::string& title)
{
    const auto [number, name] = competition_key(title);
    if (number < 100000)
        return "number:" + std::to_string(number);
    return "name:" + name;
}

// Serves titles that name several competitions. "3. és 04) futam" gives "number:3" and "number:4",
// while the digits in "120 cm" are passed over because no point or bracket follows them.
std::set<std::string> competition_identities(const std::string& title)
{
    const auto text = common::trim(title);
    std::set<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])))
            ++j;
        std::size_t k = j;
        while (k < text.size() && std::isspace(static_cast<unsigned char>(text[k])))
            ++k;
        if (k < text.size() && (text[k] == '.' || text[k] == ')')) {
            // Leading zeros go, so "04" equals the "number:4" that competition_identity builds
            // from an integer. A run of zeros alone becomes "0".
            auto digits = text.substr(i, j - i);
            const auto first = digits.find_first_not_of('0');
            digits = first == std::string::npos ? "0" : digits.substr(first);
            out.insert("number:" + digits);
        }
        // Continues after the digits just read; the spaces and the mark behind them are not digits
        // and get skipped by the check at the top.
        i = j;
    }
    // The result is thus never empty, and a title without a marked number can still be matched by
    // its single identity.
    if (out.empty())
        out.insert(competition_identity(title));
    return out;
}

// An empty result means the item is not a start fee or names no competition; step 6 of the lookup
// skips it. Items of another kind still count if their text begins with the start fee prefix.
std::string start_competition(const Json& item)
{
    const auto text = named_text(item);
    if (item_kind(item) == "start") {
        const std::string prefix = "Startdíj:";
        return common::trim(text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text);
    }
    if (starts_folded(text, "startdíj:"))
        return common::trim(text.substr(text.find(':') + 1));
    return {};
}

// The competition field of a prize item wins. Otherwise the title is cut from a text such as
// "Nyeremény: 5. Nagydíj (2. hely)", which yields "5. Nagydíj". An empty result tells the caller
// to treat the item as an ordinary one.
std::string prize_competition(const Json& item)
{
    const auto competition = common::trim(item_text(item, "competition"));
    if (item_kind(item) == "prize" && !competition.empty())
        return competition;
    const auto text = named_text(item);
    if (!starts_folded(text, "nyeremény:"))
        return {};
    // Takes off the placing at the end, the same form the lookup appends to its own prize labels,
    // since it is not part of the title and would spoil a match by name.
    static const std::regex place(R"(\(\s*\d+\s*\.\s*hely\s*\)\s*$)", std::regex::icase);
    return common::trim(std::regex_replace(common::trim(text.substr(text.find(':') + 1)), place, ""));
}

// Returns unpaid costs first and prizes second, both as non-negative sums. An unpaid 5000, a paid
// 3000 and a prize of -20000 give {5000, 20000}.
std::pair<std::int64_t, std::int64_t> public_settlement_amounts(const OJson& settlement)
{
    std::int64_t costs = 0;
    std::int64_t prizes = 0;
    if (!settlement.is_object() || !settlement.contains("horses"))
        return {0, 0};
    for (const auto& group : settlement["horses"]) {
        if (!group.contains("items"))
            continue;
        for (const auto& item : group["items"]) {
            // The detour through text turns the ordered JSON value into the plain JSON type, which
            // the other calls to whole_forints in this code pass as well. A missing amount counts
            // as 0.
            const auto amount = item.contains("amount")
                                    ? payments::whole_forints(Json::parse(item["amount"].dump()))
                                    : std::int64_t{0};
            const auto kind = item.contains("kind") && item["kind"].is_string()
                                  ? common::to_lower(common::trim(item["kind"].get<std::string>()))
                                  : std::string();
            // A negative amount is a prize whatever its kind says. The paid flag matters for costs
            // alone, so a prize already paid out still adds to the sum, and a prize item with a
            // positive amount adds nothing.
            if (kind == "prize" || amount < 0)
                prizes += std::max<std::int64_t>(0, -amount);
            else if (!(item.contains("paid") && item["paid"].is_boolean() && item["paid"].get<bool>()))
                costs += std::max<std::int64_t>(0, amount);
        }
    }
    return {costs, prizes};
}

// Works on its own copy of the answer. Items must be cleaned in both places, because the lookup
// copies the stored items whole into the invoices and again into the horse groups.
OJson public_lookup_answer(OJson result)
{
    const auto strip_items = [](OJson& items) {
        if (!items.is_array())
            return;
        for (auto& item : items)
            if (item.is_object())
                item.erase("billing_document");
    };
    if (result.contains("invoices"))
        for (auto& invoice : result["invoices"]) {
            invoice.erase("payer");
            invoice.erase("payment_note");
            if (invoice.contains("items"))
                strip_items(invoice["items"]);
        }
    if (result.contains("settlement") && result["settlement"].contains("horses"))
        for (auto& group : result["settlement"]["horses"])
            if (group.contains("items"))
                strip_items(group["items"]);
    return result;
}

// Throws HttpError 404 when the event is missing or not public, or when no record fits the rider,
// and 400 when a birth year is required. The rows must be complete and sorted before step 10,
// which starts to refer to them by index.
OJson rider_lookup(Session& session, const Settings& settings, const RiderLookup& body)
{
    // 1. Scope.
    const auto event_id = common::trim(body.event_id);
    std::map<std::string, Record> events;
    for (auto& event : select(session, "events"))
        events.emplace(event.text("id"), event);
    std::optional<Record> event;
    if (!event_id.empty()) {
        const auto it = events.find(event_id);
        // A hidden event gets the same reply as one that does not exist, so the answer does not
        // tell the two apart.
        if (it == events.end() || !it->second.boolean("is_public"))
            throw HttpError(404, "A verseny nem található.");
        event = it->second;
    }
    // Without an event the lookup stays within public events, as the route is open to anyone.
    const auto in_scope = [&](const std::string& id) {
        // The event's public flag was checked above, so comparing the id is enough here.
        if (event)
            return id == event_id;
        const auto it = events.find(id);
        return it != events.end() && it->second.boolean("is_public");
    };
    const auto event_name = [&](const std::string& id) {
        const auto it = events.find(id);
        return it == events.end() ? std::string() : it->second.text("name");
    };

    const auto N = key_of(body.rider_name);
    // The rider's rows are found by name key, which no index holds: every distinct stored spelling
    // is folded once, and only the rows of the matching spellings are read.
    const auto text_of = [](const Value& value) {
        return std::holds_alternative<std::string>(value) ? std::get<std::string>(value) : std::string();
    };
    // The table and order texts go straight into the SQL, so callers must pass fixed names.
    // Spellings and the event id are bound as parameters: two spellings and an event give "IN
    // (:p0, :p1)" and "event_id = :p2".
    const auto matching_ids = [&](const std::string& table, const std::string& order,
                                  const std::optional<std::string>& scope_event) {
        std::vector<Value> params;
        std::string in;
        for (const auto& row :
             session.query("SELECT DISTINCT rider_name FROM " + table, {}, {ColumnKind::text})) {
            const auto spelling = text_of(row[0]);
            if (key_of(spelling) != N)
                continue;
            in += (in.empty() ? ":p" : ", :p") + std::to_string(params.size());
            params.push_back(Value{spelling});
        }
        std::vector<Value> ids;
        // Leaves before the second query, since an empty list would produce "IN ()".
        if (params.empty())
            return ids;
        std::string sql = "SELECT id FROM " + table + " WHERE rider_name IN (" + in + ")";
        if (scope_event) {
            // The placeholder number has to be taken before the push, when the size still equals
            // the index of the new parameter.
            sql += " AND event_id = :p" + std::to_string(params.size());
            params.push_back(Value{*scope_event});
        }
        for (const auto& row : session.query(sql + " ORDER BY " + order, params, {ColumnKind::integer}))
            ids.push_back(row[0]);
        return ids;
    };
    std::vector<Record> payment_rows;
    for (const auto& id : matching_ids("rider_invoices", "event_id, id",
                                       event ? std::optional<std::string>(event_id) : std::nullopt))
        if (auto row = find(session, "rider_invoices", id); row && in_scope(row->text("event_id")))
            payment_rows.push_back(std::move(*row));
    // Holds just the competitions within scope. Entries are filtered against this map below, which
    // is why the later calls to competitions.at always find their key.
    std::map<std::int64_t, Record> competitions;
    {
        std::vector<Filter> filters;
        if (event)
            filters.push_back({"event_id", Value{event_id}});
        for (auto& competition : select(session, "competitions", filters, {{"id"}}))
            if (in_scope(competition.text("event_id")))
                competitions.emplace(competition.integer("id"), competition);
    }
    std::vector<Record> entries;
    // No event is passed here; an entry gets its scope from its competition instead.
    for (const auto& id : matching_ids("entries", "competition_id, id", std::nullopt))
        if (auto entry = find(session, "entries", id);
            entry && competitions.count(entry->integer("competition_id")))
            entries.push_back(std::move(*entry));
    // Fixes which entry comes first: it supplies the identity in step 2, and it keeps its place in
    // step 4 when a duplicate has equal priority.
    std::stable_sort(entries.begin(), entries.end(), [](const Record& a, const Record& b) {
        return std::make_pair(a.integer("competition_id"), a.integer("start_order")) <
               std::make_pair(b.integer("competition_id"), b.integer("start_order"));
    });

    // 2. Identity.
    std::set<std::int64_t> known_years;
    for (const auto& row : payment_rows)
        if (const auto year = row.optional_integer("birth_year"))
            known_years.insert(*year);
    // Points into payment_rows or entries and is read at the very end, so neither list may grow or
    // be reordered after this step.
    const Record* identity = nullptr;
    // With both an event and a birth year, a payment row must carry that year. Start-list entries
    // are not consulted, so a year that fits no payment row ends in the 404 below.
    if (event && body.birth_year) {
        for (const auto& row : payment_rows)
            if (row.optional_integer("birth_year") == body.birth_year) {
                identity = &row;
                break;
            }
    } else {
        if (known_years.size() == 1)
            throw HttpError(400, "Ennél a lovasnál a születési év megadása kötelező.");
        // Entries come before payment rows as the source of the name and license number that the
        // answer shows.
        if (!entries.empty())
            identity = &entries.front();
        else if (!payment_rows.empty())
            identity = &payment_rows.front();
    }
    if (!identity)
        throw HttpError(404, "Nem található egyező lovas. Ellenőrizd a versenyt, a nevet és – ha kértük – a "
                             "születési évet.");

    // 4. Start-list rows.
    std::map<std::int64_t, std::optional<std::int64_t>> current_order;
    const auto current_start_order = [&](std::int64_t competition_id) -> std::optional<std::int64_t> {
        const auto it = current_order.find(competition_id);
        if (it != current_order.end())
            return it->second;
        // Stays empty when there is no live state, no current entry in it, or the entry it names
        // cannot be found. The answer then gives null for the waiting figures.
        std::optional<std::int64_t> order;
        if (const auto state = find(session, "live_states", Value{competition_id}))
            if (const auto current = state->optional_integer("current_entry_id"))
                if (const auto entry = find(session, "entries", Value{*current}))
                    order = entry->integer("start_order");
        current_order.emplace(competition_id, order);
        return order;
    };
    std::vector<Row> rows;
    std::map<std::string, std::size_t> start_index;
    // Decides which of two entries for the same horse and competition is shown: a terminal one
    // beats an open one, then a live competition wins, then a known start time. It needs a
    // competition id in the JSON, so rows made from payments must not be passed in.
    const auto priority = [&](const Row& row) {
        const auto& competition = competitions.at(row.json["competition_id"].get<std::int64_t>());
        return std::make_tuple(row.is_terminal, competition.text("status") == "live",
                               !row.json["planned_start_time"].get<std::string>().empty());
    };
    for (const auto& entry : entries) {
        const auto& competition = competitions.at(entry.integer("competition_id"));
        Row row;
        row.start_list = true;
        row.event_id = competition.text("event_id");
        row.event_name = event_name(row.event_id);
        row.horse_name = entry.text("horse_name");
        row.horse_key = key_of(entry.text("horse_name"));
        row.competition = competition.text("name");
        row.is_terminal = terminal(entry.text("status"));
        if (const auto at = competition.optional_time("scheduled_at"))
            row.day = common::utc_iso(*at).substr(0, 10);
        auto mode = competition.text("result_mode");
        const auto ahead_of = current_start_order(competition.integer("id"));
        std::optional<std::int64_t> ahead;
        // With number 9 in the ring, start order 12 gives 3 starts ahead and 6 minutes at two
        // minutes each. Entries whose turn has passed give 0 instead of a negative count.
        if (ahead_of)
            ahead = std::max<std::int64_t>(0, entry.integer("start_order") - *ahead_of);
        auto& j = row.json;
        j["event_id"] = row.event_id;
        j["event_name"] = row.event_name;
        j["competition_id"] = competition.integer("id");
        j["competition"] = row.competition;
        j["competition_day"] = row.day;
        j["result_mode"] = mode.empty() ? "faults_time" : mode;
        j["start_order"] = entry.integer("start_order");
        j["planned_start_time"] = entry.text("planned_start_time");
        j["starts_ahead"] = null_or(ahead);
        j["estimated_minutes"] = ahead ? OJson(*ahead * 2) : OJson(nullptr);
        j["horse_no"] = entry.text("horse_no");
        j["horse_name"] = entry.text("horse_name");
        j["status"] = entry.text("status");
        j["time_seconds"] = null_or(entry.optional_real("time_seconds"));
        j["faults"] = null_or(entry.optional_real("faults"));
        j["rank"] = null_or(entry.optional_integer("rank"));
        j["exam_result"] = entry.text("exam_result");
        j["adjusted_time"] = null_or(entry.optional_real("adjusted_time"));
        j["style_total"] = null_or(entry.optional_real("style_total"));
        j["ideal_delta"] = null_or(entry.optional_real("ideal_delta"));
        j["prize_huf"] = entry.optional_integer("prize_huf").value_or(0);
        const auto key = identity_pair(row.horse_key, row.competition);
        const auto it = start_index.find(key);
        if (it == start_index.end()) {
            start_index.emplace(key, rows.size());
            rows.push_back(std::move(row));
        } else if (priority(row) > priority(rows[it->second])) {
            rows[it->second] = std::move(row);
        }
    }

    // 5. Payment rows and their prize payouts.
    const auto paid_prize_invoices =
        select(session, "prize_invoices", {{"status", Value{std::string("paid")}}}, {{"id"}});
    // Looks for a paid, uncancelled prize invoice that covers this payment row. The tests run from
    // strict to loose: listed row ids, then license numbers, then the rider's name. The first test
    // with data to go on decides for that prize invoice, and a miss moves on to the next one.
    const auto prize_paid_for = [&](const Record& invoice) {
        for (const auto& prize : paid_prize_invoices) {
            if (prize.boolean("is_cancelled"))
                continue;
            const auto bound = prize.optional_text("event_id").value_or("");
            // A prize invoice without an event can cover payment rows of any event.
            if (!bound.empty() && bound != invoice.text("event_id"))
                continue;
            Json ids;
            try {
                ids = prize.json("rider_invoice_ids_json");
            } catch (...) {
                ids = Json::array();
            }
            // A non-empty id list is final: a row that is not in it is not covered by this
            // invoice, even if license and name agree.
            if (ids.is_array() && !ids.empty()) {
                for (const auto& id : ids)
                    if (id.is_number_integer() && id.get<std::int64_t>() == invoice.integer("id"))
                        return true;
                continue;
            }
            const auto prize_license = common::trim(prize.text("rider_license_no"));
            const auto row_license = common::trim(invoice.text("license_no"));
            // Two known license numbers settle the matter, so a namesake with another license is
            // not matched. If either is missing, the name below decides.
            if (!prize_license.empty() && !row_license.empty()) {
                if (live::normalized_license(prize_license) == live::normalized_license(row_license))
                    return true;
                continue;
            }
            // The payment row was itself found by N, so comparing the prize invoice's name with N
            // compares it with the row.
            if (key_of(prize.text("rider_name")) == N)
                return true;
        }
        return false;
    };
    struct Payment
    {
        // Points into payment_rows, which therefore has to stay unchanged until the settlement is
        // built.
        const Record* row;
        bool prize_paid;
        std::vector<Json> items;
    };
    std::vector<Payment> payments_of_rider;
    auto invoices_out = OJson::array();
    for (const auto& row : payment_rows) {
        Payment payment{&row, prize_paid_for(row), sorted_items(stored_items(row))};
        OJson item_list = OJson::array();
        for (const auto& item : payment.items)
            item_list.push_back(OJson::parse(item.dump()));
        invoices_out.push_back(OJson{{"event_id", row.text("event_id")},
                                     {"rider_name", row.text("rider_name")},
                                     {"payer", row.text("payer")},
                                     {"horse_name", row.text("horse_name")},
                                     {"total_huf", row.real("total_huf")},
                                     {"paid", row.boolean("paid")},
                                     {"prize_paid", payment.prize_paid},
                                     {"payment_method", row.text("payment_method")},
                                     {"payment_note", row.text("payment_note")},
                                     {"paid_at", row.text("paid_at")},
                                     {"items", std::move(item_list)}});
        // The move comes last because the output above still reads from the payment.
        payments_of_rider.push_back(std::move(payment));
    }

    // 6. Start fees that no start-list row covers.
    std::set<std::string> shown;
    for (const auto& row : rows)
        shown.insert(identity_pair(row.horse_key, row.competition));
    // Builds a row with no entry behind it: what only a start list knows is null or empty, and
    // "source" marks its origin. start_list and is_terminal keep their false defaults.
    const auto payment_row = [&](const Record& invoice, const std::string& competition, const char* status,
                                 std::int64_t quantity) {
        Row row;
        row.event_id = invoice.text("event_id");
        row.event_name = event_name(row.event_id);
        row.horse_name = horse_of(invoice.text("horse_name"));
        row.horse_key = key_of(row.horse_name);
        row.competition = competition;
        auto& j = row.json;
        j["event_id"] = row.event_id;
        j["event_name"] = row.event_name;
        j["competition_id"] = nullptr;
        j["competition"] = competition;
        j["competition_day"] = "";
        j["result_mode"] = "faults_time";
        j["start_order"] = nullptr;
        j["planned_start_time"] = "";
        j["starts_ahead"] = nullptr;
        j["estimated_minutes"] = nullptr;
        j["horse_no"] = "";
        j["horse_name"] = row.horse_name;
        j["status"] = status;
        for (const char* key :
             {"time_seconds", "faults", "rank", "adjusted_time", "style_total", "ideal_delta"})
            j[key] = nullptr;
        j["source"] = "payment";
        j["quantity"] = quantity;
        j["prize_huf"] = 0;
        return row;
    };
    for (const auto& payment : payments_of_rider)
        for (const auto& item : payment.items) {
            const auto competition = start_competition(item);
            if (competition.empty())
                continue;
            const auto key = identity_pair(key_of(horse_of(payment.row->text("horse_name"))), competition);
            // The insert both tests and records the key, so a second fee for the same horse and
            // competition adds no row, and neither does a fee whose start is already listed.
            if (!shown.insert(key).second)
                continue;
            std::int64_t quantity = 1;
            // Without a quantity the count is 1, and a stored 0 or negative value is raised to 1.
            if (item.is_object() && item.contains("quantity"))
                quantity = std::max<std::int64_t>(1, payments::whole_forints(item["quantity"]));
            rows.push_back(payment_row(*payment.row, competition, "payment_start", quantity));
        }

    // 7. Prizes written on the payment rows.
    std::map<std::string, std::int64_t> payment_prizes;
    for (const auto& payment : payments_of_rider)
        for (const auto& item : payment.items) {
            if (item_kind(item) != "prize")
                continue;
            const auto competition = prize_competition(item);
            if (competition.empty())
                continue;
            // Several prize items for one horse and competition add up, and the sign is dropped:
            // -15000 and -5000 give 20000.
            payment_prizes[identity_pair(key_of(payment.row->text("horse_name")), competition)] +=
                std::abs(item_amount(item));
        }
    for (auto& row : rows) {
        // A finished or eliminated start keeps the prize from its own entry. For other rows the
        // larger figure wins, so 0 on the entry and 20000 on the payment shows 20000.
        if (row.start_list && row.is_terminal)
            continue;
        const auto it = payment_prizes.find(identity_pair(row.horse_key, row.competition));
        if (it != payment_prizes.end())
            row.json["prize_huf"] = std::max(row.json["prize_huf"].get<std::int64_t>(), it->second);
    }

    // 8. Horses with payment rows and no start at all.
    std::set<std::string> horses;
    for (const auto& row : rows)
        horses.insert(key_of(horse_of(row.horse_name)));
    for (const auto& payment : payments_of_rider) {
        const auto horse = key_of(horse_of(payment.row->text("horse_name")));
        // Recording the horse right away means several payment rows for it yield a single row
        // without a start.
        if (horses.insert(horse).second)
            rows.push_back(payment_row(*payment.row, NO_START, "no_start", 0));
    }

    // 9. Order.
    const auto sort_key = [](const Row& row) {
        // An undated row gets the last day of year 9999 and so follows the dated ones of its
        // event. Competitions compare by number, which puts 2 before 10, as text order would not.
        return std::make_tuple(folded(row.event_name), row.day.empty() ? std::string("9999-12-31") : row.day,
                               competition_key(row.competition), folded(row.horse_name));
    };
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const Row& a, const Row& b) { return sort_key(a) < sort_key(b); });

    // 10. Prizes known from published results.
    std::vector<std::size_t> direct;
    std::map<std::string, std::size_t> direct_index;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto& row = rows[i];
        if (!row.start_list || !row.is_terminal)
            continue;
        if (eliminating(row.json["status"].get<std::string>()))
            row.json["prize_huf"] = 0;
        // Here the event is part of the key, so equal competition numbers at two events stay
        // separate results.
        const auto key = row.event_id + "\x1e" + identity_pair(row.horse_key, row.competition);
        const auto it = direct_index.find(key);
        if (it == direct_index.end()) {
            direct_index.emplace(key, direct.size());
            direct.push_back(i);
        } else if (row.json["prize_huf"].get<std::int64_t>() >
                   rows[direct[it->second]].json["prize_huf"].get<std::int64_t>()) {
            direct[it->second] = i;
        }
    }

    // 11. Horse groups.
    std::vector<std::pair<std::string, OJson>> groups;
    std::map<std::string, std::size_t> group_index;
    // Finds or creates the group of a horse. The first spelling seen becomes the heading. The
    // reference is good until the next call, because adding a group may move the others in memory.
    const auto group_of = [&](const std::string& horse) -> OJson& {
        const auto key = folded(horse);
        const auto it = group_index.find(key);
        if (it != group_index.end())
            return groups[it->second].second;
        group_index.emplace(key, groups.size());
        groups.emplace_back(key, OJson{{"horse_name", horse}, {"items", OJson::array()}});
        return groups.back().second;
    };
    // Creates a group for every row in advance, so a horse without any item still appears, with an
    // empty list.
    for (const auto& row : rows)
        group_of(row.json["horse_name"].get<std::string>());
    // Maps the index of a published result to the payout state of the prize item it replaced. The
    // first such item sets the state.
    std::map<std::size_t, bool> remembered;
    for (const auto& payment : payments_of_rider) {
        const auto& invoice = *payment.row;
        auto& group = group_of(horse_of(invoice.text("horse_name")));
        const auto horse_key = key_of(invoice.text("horse_name"));
        for (const auto& item : payment.items) {
            const auto competition = prize_competition(item);
            auto copy = item.is_object() ? OJson::parse(item.dump()) : OJson::object();
            // A prize counts as paid once a paid prize invoice covers it; any other item follows
            // the paid flag of its payment row.
            copy["paid"] = competition.empty() ? invoice.boolean("paid") : payment.prize_paid;
            bool absorbed = false;
            // A prize item that matches a published result in event, horse and competition is left
            // out here, since the loop below writes that prize from the result. Adding both would
            // count it twice.
            if (!competition.empty()) {
                const auto identities = competition_identities(competition);
                for (const auto index : direct) {
                    const auto& result = rows[index];
                    if (result.event_id != invoice.text("event_id") || result.horse_key != horse_key)
                        continue;
                    const auto others = competition_identities(result.competition);
                    // One shared identity is enough, so a prize written for competitions 3 and 4
                    // together matches the result of either.
                    if (std::none_of(identities.begin(), identities.end(),
                                     [&](const std::string& id) { return others.count(id) > 0; }))
                        continue;
                    remembered.emplace(index, payment.prize_paid);
                    absorbed = true;
                    break;
                }
            }
            if (!absorbed)
                group["items"].push_back(std::move(copy));
        }
    }
    for (const auto index : direct) {
        const auto& row = rows[index];
        const auto prize = row.json["prize_huf"].get<std::int64_t>();
        if (prize <= 0)
            continue;
        auto label = "Nyeremény: " + row.competition;
        if (!row.json["rank"].is_null())
            label += " (" + std::to_string(row.json["rank"].get<std::int64_t>()) + ". hely)";
        const auto it = remembered.find(index);
        group_of(row.json["horse_name"].get<std::string>())["items"].push_back(
            OJson{{"label", label},
                  {"amount", -prize},
                  {"kind", "prize"},
                  {"competition", row.competition},
                  {"paid", it != remembered.end() && it->second}});
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    auto horses_out = OJson::array();
    std::int64_t total = 0;
    std::int64_t prizes = 0;
    bool all_paid = true;
    for (auto& [key, group] : groups) {
        std::vector<OJson> items(group["items"].begin(), group["items"].end());
        std::stable_sort(items.begin(), items.end(), [](const OJson& a, const OJson& b) {
            return kind_rank(Json::parse(a.dump())) < kind_rank(Json::parse(b.dump()));
        });
        std::int64_t group_total = 0;
        std::int64_t payable = 0;
        // A group without items keeps this value, so a horse that owes nothing does not make the
        // settlement look unpaid.
        bool paid = true;
        for (const auto& item : items) {
            const auto plain = Json::parse(item.dump());
            const auto amount = item_amount(plain);
            // The total takes in every item, while the payable sum takes the unpaid ones. An
            // unpaid 5000, a paid 10000 and an unpaid prize of -20000 give a total of -5000 and a
            // payable sum of -15000.
            group_total += amount;
            const bool item_paid = item.value("paid", false);
            if (!item_paid)
                payable += amount;
            paid = paid && item_paid;
            // Collects prizes as a positive sum, whether paid out or not; it decides below whether
            // compensation is required.
            if ((item_kind(plain) == "prize" || amount < 0) && -amount > 0)
                prizes += -amount;
        }
        group["items"] = OJson(items);
        group["total_huf"] = group_total;
        group["paid"] = paid;
        group["payable_huf"] = payable;
        total += group_total;
        all_paid = all_paid && paid;
        horses_out.push_back(std::move(group));
    }

    // 12. Settlement.
    std::vector<Record> unpaid;
    for (const auto& row : payment_rows)
        if (!row.boolean("paid"))
            unpaid.push_back(row);
    const bool compensation = payments::web_compensation_enabled(session);
    std::int64_t costs = 0;
    for (const auto& row : unpaid)
        costs += payments::invoice_cost_total(row);
    // Worked out from the unpaid payment rows and the compensation setting, not by adding up the
    // payable sums of the groups above.
    const auto payable = payments::online_payment_amount(unpaid, compensation);
    OJson guidance = nullptr;
    // Null unless compensation is switched on and there is a prize to settle. Company details
    // missing from the configuration become empty strings.
    if (compensation && prizes > 0) {
        const auto legal = legal_configuration(session);
        guidance = OJson{{"amount_huf", prizes},
                         {"company_name", legal.value("legal_business_name", "")},
                         {"company_address", legal.value("legal_registered_office", "")},
                         {"company_tax_number", legal.value("legal_tax_number", "")},
                         {"payment_method", "Átutalás"}};
    }
    OJson settlement{
        {"horses", std::move(horses_out)},
        {"total_huf", total},
        {"payable_huf", payable},
        {"paid", !payment_rows.empty() && all_paid},
        {"compensation_enabled", compensation},
        {"compensation_required", compensation && prizes > 0},
        {"costs_huf", costs},
        {"prizes_huf", prizes},
        {"receipt_available", receipts::receipt_can_cover(session, settings, unpaid, payable)},
        {"receipt_test_mode", receipts::receipt_configuration(session, settings).test_selection_only},
        {"compensation_guidance", std::move(guidance)}};

    auto entries_out = OJson::array();
    for (auto& row : rows)
        entries_out.push_back(std::move(row.json));
    // A lookup across events has no single event to switch online payment off, so it counts as
    // enabled.
    const bool online = !event || event->boolean("online_payments_enabled");
    // The payment configuration is read only if online payment is enabled.
    const bool available = online && payments::read_payment_configuration(settings, session).available;
    OJson out;
    out["rider_name"] = common::trim(identity->text("rider_name"));
    // Repeats the year from the request, or null, and does not reveal a stored one the caller left
    // out.
    out["birth_year"] = null_or(body.birth_year);
    out["license_no"] = common::trim(identity->text("license_no"));
    out["entries"] = std::move(entries_out);
    out["invoices"] = std::move(invoices_out);
    out["settlement"] = std::move(settlement);
    out["online_payments_enabled"] = online;
    out["payment_available"] = available;
    return out;
}

} // namespace vyx::web::rider
