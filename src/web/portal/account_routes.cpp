/*
 * Serves the signed-in user's profile, billing profiles and messages, and lets office staff book
 * extra charges on a payment row. A handler opens its own session, finds the account, locks,
 * checks, changes rows and commits before it answers; a failed check leaves by throwing before the
 * commit. The booking and the operators' billing list read the same extras catalog, per-event
 * switch and closed-event rule, so a change to one of these rules has to hold for both. The
 * billing list is assembled directly as JSON text, while the other answers are built as JSON
 * values.
 */
#include "web/portal/account_routes.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "common/crypto.h"
#include "common/json.h"
#include "common/json_text_check.h"
#include "common/rounding.h"
#include "common/text.h"
#include "web/accounts/user_accounts.h"
#include "web/portal/portal_http.h"
#include "web/portal/portal_models.h"
#include "web/portal/portal_state.h"
#include "web/platform/realtime_message.h"
#include "web/platform/record_store.h"
#include "web/platform/settings_store.h"
#include "web/platform/web_app.h"

namespace vyx::web::portal
{

namespace http = vyx::http;
using Json = nlohmann::json;

namespace
{

const std::set<std::string>& supported_vat_rates()
{
    // Built on the first call and shared by reference afterwards; C++ runs this initialisation
    // once even when requests arrive together.
    static const std::set<std::string> codes{
        "27",  "26",     "25.5",    "25",   "24",   "23",  "22",    "21",   "20",    "19",    "18",
        "17",  "16",     "15",      "14",   "13.5", "13",  "12",    "11",   "10",    "9.5",   "9",
        "8.1", "8",      "7.7",     "7",    "6",    "5.5", "5",     "4.8",  "4",     "3",     "2.1",
        "2",   "1",      "0",       "TAHK", "TAM",  "AAM", "EUT",   "EUKT", "F.AFA", "K.AFA", "HO",
        "EUE", "EUFADE", "EUFAD37", "ATK",  "NAM",  "EAM", "KBAUK", "KBAET"};
    return codes;
}

// Rounds to whole forints with ties going to the even neighbour, so 2.5 becomes 2 and 3.5 becomes
// 4. Every amount that is summed or sent passes through here, which keeps the booked total and the
// listed total alike.
std::int64_t whole(double value)
{
    return static_cast<std::int64_t>(common::round_half_even(value));
}

// A stored amount read leniently (numbers or numeric texts); anything else is 0.
double amount_of(const Json& value)
{
    if (value.is_number())
        return value.get<double>();
    if (value.is_string())
        return common::number_from_text(value.get<std::string>()).value_or(0.0);
    return 0.0;
}

Json stored_items(const Record& row)
{
    // With exceptions switched off, broken text parses to a discarded value, which is not an
    // array, so it ends as an empty list just like a stored object or null.
    auto items = Json::parse(text_or_empty(row, "items_json"), nullptr, false);
    return items.is_array() ? items : Json::array();
}

// Counts ASCII digits only, so spaces, brackets and a plus sign add nothing: "+36 (30) 123" counts
// as 7.
int digit_count(const std::string& text)
{
    return static_cast<int>(
        std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

// A profile that belongs to another account gets the same 404 as an id that does not exist, so the
// answer does not tell the two apart. The update and delete handlers rely on this as their
// ownership check.
Record billing_profile_or_404(Session& session, const Record& account, std::int64_t id)
{
    const auto profile = find(session, "billing_profiles", Value{id});
    if (!profile || profile->integer("account_id") != account.integer("id"))
        throw HttpError(404, "A számlázási adat nem található.");
    return *profile;
}

// Keeps an account at one default at most. It has to run in the same transaction that sets the new
// default. Without a keep id every default of the account is cleared, and rows that are not the
// default are not written at all.
void clear_other_defaults(Session& session, std::int64_t account_id, std::optional<std::int64_t> keep)
{
    for (auto& other : select(session, "billing_profiles", {{"account_id", Value{account_id}}})) {
        if ((keep && other.integer("id") == *keep) || !other.boolean("is_default"))
            continue;
        other.set("is_default", Value{false});
        update(session, other);
    }
}

// Leaves account_id and is_default alone; the callers set those, because they depend on the
// account's other profiles.
void fill_profile(Record& profile, const BillingProfileIn& body)
{
    profile.set("label", common::trim(body.label))
        .set("billing_name", common::trim(body.billing_name))
        .set("country_code", common::to_upper(common::trim(body.country_code)))
        .set("postal_code", common::trim(body.postal_code))
        .set("city", common::trim(body.city))
        .set("address_line", common::trim(body.address_line))
        .set("tax_number", common::trim(body.tax_number));
}

OJson catalog_json(const std::vector<CatalogEntry>& catalog)
{
    auto out = OJson::array();
    for (const auto& entry : catalog)
        out.push_back(
            {{"label", entry.label}, {"unit_price_huf", entry.unit_price_huf}, {"vat_rate", entry.vat_rate}});
    return out;
}

// Serialises writers of one payment row: a row lock on PostgreSQL, the database's write lock on SQLite
// (taken before the row is read, so that two bookings cannot both read the old items).
std::optional<Record> lock_payment_row(Session& session, const std::string& event_id,
                                       const std::string& row_key)
{
    if (session.dialect() == Dialect::postgresql) {
        // The result is thrown away: the query runs only for its FOR UPDATE lock, which PostgreSQL
        // holds until the transaction ends. The full row is read below, once either kind of lock
        // is held.
        session.query("SELECT id FROM rider_invoices WHERE event_id = :p0 AND row_key = :p1 FOR UPDATE",
                      {Value{event_id}, Value{row_key}}, {ColumnKind::integer});
    } else {
        session.take_sqlite_write_lock();
    }
    auto rows = select(session, "rider_invoices",
                       {{"event_id", Value{event_id}}, {"row_key", Value{row_key}}}, {}, 1);
    if (rows.empty())
        return std::nullopt;
    return rows.front();
}

// Books quantity times unit price onto one payment row and records the booking under its operation
// id. The checks run from the caller's role, through the row and its event, to the label, price
// and VAT code, and all of them come before the first write. The row change and the operation
// record share one commit, so a known operation id means that its charge is in the row.
http::Response add_operator_extra(App& app, const http::Request& request)
{
    const auto body = parse_body<OperatorExtraIn>(request.body_text());
    auto session = app.database().request_session();
    const auto account = require_account(request, session);
    if (!is_office(account))
        throw HttpError(403, "Csak Staff felhasználó rögzíthet extra tételt.");
    auto operation_id = common::trim(body.operation_id.value_or(""));
    // A caller that sends no id gets a random one, so repeating such a request books the extra a
    // second time. Only a caller that repeats its own id is recognised as a duplicate.
    if (operation_id.empty())
        operation_id = common::random_hex(16);
    // Answers a repeat without waiting for the row lock. It also comes before the checks on the
    // event, so a repeated request still succeeds when the event has closed or extras were
    // switched off since the first one.
    if (find(session, "operator_extra_operations", Value{operation_id}))
        return json_answer(OJson{{"operation_id", operation_id}, {"duplicate", true}});

    auto row = lock_payment_row(session, body.event_id, body.row_key);
    if (!row)
        throw HttpError(404, "A kiválasztott lovas vagy ló nem található.");
    // The lock may have waited for another booking with this id.
    if (find(session, "operator_extra_operations", Value{operation_id}))
        return json_answer(OJson{{"operation_id", operation_id}, {"duplicate", true}});
    const auto event = find(session, "events", Value{row->text("event_id")});
    if (!event)
        throw HttpError(404, "A kiválasztott verseny nem található.");
    const auto event_id = event->text("id");
    if (!operator_extras_enabled(session, event_id))
        throw HttpError(403, "A versenyiroda letiltotta a külső webes extra tételek felvitelét.");
    // The current event stays open for bookings even when event_is_closed() says otherwise; any
    // other event must not be closed. operator_billing_text() applies the same rule for
    // extra_allowed.
    if (current_event_id(session) != event_id && event_is_closed(session, *event))
        throw HttpError(409, "Lezajlott versenyhez már nem vihető fel új extra tétel. Csak az aktuális vagy "
                             "jövőbeli verseny választható.");
    // Spaces are collapsed here and in event_extra_catalog(), so that differences in spacing do
    // not prevent a match between the two labels.
    auto label = common::collapse_spaces(body.label);
    if (label.empty())
        throw HttpError(400, "Add meg az extra tétel nevét.");
    const auto requested_vat = common::to_upper(common::trim(body.vat_rate));
    const auto role = account.text("role");

    const auto catalog = event_extra_catalog(session, event_id);
    const auto folded_label = common::fold_text(label);
    const CatalogEntry* match = nullptr;
    // The first entry with the same folded label wins, so when the catalog holds a label twice the
    // later price is not used.
    for (const auto& entry : catalog) {
        if (common::fold_text(entry.label) == folded_label) {
            match = &entry;
            break;
        }
    }
    std::int64_t unit_price = 0;
    std::string vat;
    // For a catalog entry the label, price and VAT code come from the catalog, and a price sent in
    // the request is ignored. The requested VAT code counts only when the entry has none, and then
    // only for an admin.
    if (match) {
        label = match->label;
        unit_price = match->unit_price_huf;
        vat = match->vat_rate;
        if (vat.empty()) {
            if (role != "admin")
                throw HttpError(409,
                                "A kiválasztott extra tételhez nincs áfakulcs beállítva a szervergépen.");
            if (!supported_vat_rate(requested_vat))
                throw HttpError(400, "Válassz érvényes áfakulcsot az extra tételhez.");
            vat = requested_vat;
        }
        // event_extra_catalog() passes VAT codes through unchecked, so a wrongly configured one is
        // stopped here, before it reaches the stored items.
        if (!supported_vat_rate(vat))
            throw HttpError(409,
                            "A kiválasztott extra tétel áfakulcsa hibásan van beállítva a szervergépen.");
    } else {
        // A label outside the catalog is a custom extra: only an admin may book it, and the
        // request must bring both the price and a supported VAT code.
        if (role != "admin")
            throw HttpError(403, "Staff felhasználó csak a szervergépen előre beállított extra tételek közül "
                                 "választhat.");
        if (!body.unit_price_huf)
            throw HttpError(409, "Az új tételhez add meg az egységárat is.");
        if (!supported_vat_rate(requested_vat))
            throw HttpError(400, "Válassz érvényes áfakulcsot az extra tételhez.");
        unit_price = *body.unit_price_huf;
        vat = requested_vat;
    }
    // For example, a unit price of 2500 and a quantity of 3 give a delta of 7500.
    const std::int64_t delta = unit_price * body.quantity;

    auto items = stored_items(*row);
    Json* target = nullptr;
    // Extras with the same folded label share one item, so a booking adds to it rather than
    // appending another: an item at 5000 with a delta of 7500 becomes 12500. Items of another kind
    // are passed over even when their label is the same.
    for (auto& item : items) {
        if (item.is_object() && common::fold_text(common::get_string(item, "kind")) == "extra" &&
            common::fold_text(common::get_string(item, "label")) == folded_label) {
            target = &item;
            break;
        }
    }
    // A new item starts at 0 so that the addition below serves both cases. The pointer is taken
    // after push_back, because appending can move the array's elements; nothing may be appended
    // while target is still in use.
    if (!target) {
        items.push_back(Json{{"label", label}, {"kind", "extra"}, {"amount", 0}, {"vat_rate", vat}});
        target = &items.back();
    }
    (*target)["vat_rate"] = vat;
    (*target)["amount"] = whole(amount_of(target->value("amount", Json()))) + delta;
    // The total is summed afresh from all items instead of adding the delta to the stored total,
    // so total_huf agrees with items_json after each booking. Elements that are not objects count
    // for nothing.
    std::int64_t total = 0;
    for (const auto& item : items) {
        if (item.is_object())
            total += whole(amount_of(item.value("amount", Json())));
    }
    // The same money range as the charges a desktop publishes.
    constexpr std::int64_t MAX_AMOUNT_HUF = 1'000'000'000'000;
    // Both the merged item and the row total are tested, since a negative item elsewhere in the
    // row could hide an oversized extra in the total. The throw comes before any write, so the
    // stored row stays as it was.
    const auto extras_total = (*target)["amount"].get<std::int64_t>();
    if (extras_total > MAX_AMOUNT_HUF || extras_total < -MAX_AMOUNT_HUF || total > MAX_AMOUNT_HUF ||
        total < -MAX_AMOUNT_HUF)
        throw HttpError(400, "Az extra tétellel " + row->text("rider_name") +
                                 " sorának összege túllépné az "
                                 "1 000 000 000 000 Ft-ot, ezért nem vettük fel.");
    row->set("items_json", common::dumps(items)).set("total_huf", Value{static_cast<double>(total)});
    update(session, *row);

    // This record is what the duplicate checks above look up, so it must be inserted in the same
    // transaction as the row update. It starts with desktop_applied false, and its delta, not the
    // new total, describes the booking.
    Record operation("operator_extra_operations");
    operation.set("operation_id", operation_id)
        .set("event_id", event_id)
        .set("row_key", row->text("row_key"))
        .set("label", label)
        .set("delta_huf", Value{static_cast<double>(delta)})
        .set("quantity", body.quantity)
        .set("vat_rate", vat)
        .set("rider_name", row->text("rider_name"))
        .set("horse_name", text_or_empty(*row, "horse_name"))
        .set("operator_account_id", account.integer("id"))
        .set("operator_name", account.text("display_name"))
        .set("note", common::trim(body.note))
        .set("desktop_applied", Value{false});
    insert(session, std::move(operation));
    session.commit();
    // Published after the commit, so that a listener who reads the row in response can find the
    // booking, and a booking that failed is never announced.
    app.hub().publish(event_id, RealtimeMessage::operator_extra(row->text("row_key"), operation_id));

    OJson out;
    out["operation_id"] = operation_id;
    out["row_key"] = row->text("row_key");
    out["total_huf"] = total;
    out["delta_huf"] = delta;
    out["unit_price_huf"] = unit_price;
    out["vat_rate"] = vat;
    out["custom"] = match == nullptr;
    return json_answer(out);
}

} // namespace

// The comparison is exact, so callers trim and upper-case the code first: "aam" is refused until
// it has become "AAM", and "5,5" is not "5.5".
bool supported_vat_rate(const std::string& code)
{
    return supported_vat_rates().count(code) > 0;
}

// Reads the event's catalog from its setting and drops unusable entries one by one, so a single
// bad entry does not cost the others. A setting that is not a JSON array gives an empty catalog,
// which leaves only custom extras by an admin. The stored order is kept, and the booking's
// first-match search depends on it.
std::vector<CatalogEntry> event_extra_catalog(Session& session, const std::string& event_id)
{
    std::vector<CatalogEntry> out;
    const auto stored = Json::parse(setting_text(session, "extra_catalog:" + event_id, ""), nullptr, false);
    if (!stored.is_array())
        return out;
    for (const auto& element : stored) {
        if (!element.is_object())
            continue;
        CatalogEntry entry;
        entry.label = common::collapse_spaces(common::get_string(element, "label"));
        const auto& price = element.value("unit_price_huf", Json());
        std::optional<double> number;
        if (price.is_number())
            number = price.get<double>();
        else if (price.is_string())
            number = common::number_from_text(common::trim(price.get<std::string>()));
        // Prices are whole forints: 1500, 1500.0 and the text "1500" are taken, while 1500.5 or an
        // unreadable text drops the entry instead of being rounded.
        if (!number || std::floor(*number) != *number)
            continue;
        entry.unit_price_huf = static_cast<std::int64_t>(*number);
        entry.vat_rate = common::to_upper(common::trim(common::get_string(element, "vat_rate")));
        // A zero or negative price drops the entry as well, so a match in the booking has a
        // positive unit price.
        if (entry.label.empty() || entry.unit_price_huf <= 0)
            continue;
        out.push_back(std::move(entry));
    }
    return out;
}

// Extras are allowed unless the setting says no in one of these four words, after trimming and
// lower-casing: " Off " switches them off, while any other text leaves them on.
bool operator_extras_enabled(Session& session, const std::string& event_id)
{
    const auto key = "operator_extras_enabled:" + event_id;
    const auto value = common::ascii_lower(common::trim(setting_text(session, key, "")));
    return !(value == "0" || value == "no" || value == "off" || value == "false");
}

OJson billing_profile_payload(const Record& profile)
{
    OJson out;
    out["id"] = profile.integer("id");
    out["label"] = profile.text("label");
    out["billing_name"] = profile.text("billing_name");
    out["country_code"] = profile.text("country_code");
    out["postal_code"] = profile.text("postal_code");
    out["city"] = profile.text("city");
    out["address_line"] = profile.text("address_line");
    out["tax_number"] = text_or_empty(profile, "tax_number");
    out["is_default"] = profile.boolean("is_default");
    return out;
}

OJson billing_profiles_payload(Session& session, std::int64_t account_id)
{
    auto profiles =
        select(session, "billing_profiles", {{"account_id", Value{account_id}}}, {{"label"}, {"id"}});
    // The rows arrive ordered by label and id; the stable sort only lifts the default to the front
    // and keeps that order among the rest.
    std::stable_sort(profiles.begin(), profiles.end(), [](const Record& a, const Record& b) {
        return a.boolean("is_default") && !b.boolean("is_default");
    });
    auto out = OJson::array();
    for (const auto& profile : profiles)
        out.push_back(billing_profile_payload(profile));
    return out;
}

OJson message_payload(const Record& message)
{
    OJson out;
    out["id"] = message.integer("id");
    out["sender"] = message.text("sender");
    out["message"] = message.text("message");
    out["created_at"] = time_json(message.optional_time("created_at"));
    return out;
}

namespace
{

// A JSON string as the answer writes it; plain printable ASCII, the usual case, needs no escaping.
void append_string(std::string& out, const std::string& text)
{
    // Bytes from 0x80 up fail the test, so accented text such as "Ló" goes through the JSON
    // writer, while "Lo" is copied between quotes. Quotes, backslashes and control characters must
    // take the slower way too, or the hand-built answer would no longer be valid JSON.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\';
    });
    if (!plain) {
        out += common::dumps(Json(text));
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

} // namespace

// Writes the rows as text first, sorted by event, then builds the catalogs and the audit as JSON
// values and joins both into one object. Whatever goes into the row part must already be valid
// JSON text, since nothing parses or checks the finished string.
std::string operator_billing_text(Session& session)
{
    const auto current = current_event_id(session);
    // Per event, the JSON of its id and name and whether extras may be booked; looked up once.
    struct EventText
    {
        std::string id, name;
        bool allowed = false;
    };
    // The lambda below hands out references into this map; a std::map keeps its elements in place
    // when others are added, so they stay valid.
    std::map<std::string, EventText, std::less<>> events;
    auto event_of = [&](const std::string& id) -> const EventText& {
        auto it = events.find(id);
        if (it != events.end())
            return it->second;
        EventText info;
        const auto event = find(session, "events", Value{id});
        // An event that cannot be found is never bookable, and its id stands in for its name, so
        // rows left without their event still appear in the list.
        info.allowed = event && operator_extras_enabled(session, id) &&
                       (current == id || !event_is_closed(session, *event));
        append_string(info.id, id);
        append_string(info.name, event ? event->text("name") : id);
        return events.emplace(id, std::move(info)).first->second;
    };
    // Read as plain columns and sorted here: the database's sorter would carry every row's items along.
    auto rows = session.query("SELECT event_id, row_key, license_no, rider_name, horse_name, total_huf, "
                              "paid, items_json, updated_at, id "
                              "FROM rider_invoices",
                              {},
                              {ColumnKind::text, ColumnKind::text, ColumnKind::text, ColumnKind::text,
                               ColumnKind::text, ColumnKind::real, ColumnKind::boolean, ColumnKind::text,
                               ColumnKind::timestamp, ColumnKind::integer});
    auto text_at = [](const std::vector<Value>& row, std::size_t i) -> const std::string& {
        // Static because the function returns a reference, which must outlive the call when the
        // column is null or holds another type.
        static const std::string none;
        const auto* text = std::get_if<std::string>(&row[i]);
        return text ? *text : none;
    };
    // Newest event id first, then rider, horse and row id; sorted by keys taken out once.
    struct Order
    {
        // The views and the row pointer refer into rows and copy nothing, so rows must stay
        // unchanged for as long as the order is used.
        std::string_view event, rider, horse;
        std::int64_t id;
        const std::vector<Value>* row;
    };
    std::vector<Order> order;
    order.reserve(rows.size());
    for (const auto& row : rows)
        order.push_back(
            {text_at(row, 0), text_at(row, 3), text_at(row, 4), std::get<std::int64_t>(row[9]), &row});
    // Only the event comparison is reversed. The row id settles ties between equal names, which
    // keeps the order the same from one request to the next.
    std::sort(order.begin(), order.end(), [](const Order& a, const Order& b) {
        if (const int c = a.event.compare(b.event); c != 0)
            return c > 0;
        if (const int c = a.rider.compare(b.rider); c != 0)
            return c < 0;
        if (const int c = a.horse.compare(b.horse); c != 0)
            return c < 0;
        return a.id < b.id;
    });
    // Ten thousand rows with their items: written straight as text, as the answer's writer would,
    // rather than built as a tree of values to be written and freed again.
    std::string out = "{\"rows\":[";
    // An estimate of 400 bytes a row, so 10,000 rows reserve 4,000,000 bytes at once; a longer
    // answer merely makes the string grow.
    out.reserve(rows.size() * 400);
    std::vector<std::string> event_ids;
    bool first = true;
    for (const auto& ordered : order) {
        const auto& row = *ordered.row;
        const auto& event_id = text_at(row, 0);
        const auto& event = event_of(event_id);
        // Comparing with the last id is enough to keep the list free of repeats, because the sort
        // has put the rows of one event next to each other.
        if (event_ids.empty() || event_ids.back() != event_id)
            event_ids.push_back(event_id);
        out += first ? "{\"event_id\":" : ",{\"event_id\":";
        first = false;
        // The id and name were quoted and escaped in event_of(), so they are appended as they are;
        // passing them through append_string() again would escape them twice.
        out += event.id;
        out += ",\"event_name\":";
        out += event.name;
        out += ",\"row_key\":";
        append_string(out, text_at(row, 1));
        out += ",\"license_no\":";
        append_string(out, text_at(row, 2));
        out += ",\"rider_name\":";
        append_string(out, text_at(row, 3));
        out += ",\"horse_name\":";
        append_string(out, text_at(row, 4));
        out += ",\"total_huf\":";
        // A total that is null is sent as 0.
        out += std::to_string(whole(std::holds_alternative<double>(row[5]) ? std::get<double>(row[5]) : 0.0));
        out += ",\"paid\":";
        out += std::holds_alternative<bool>(row[6]) && std::get<bool>(row[6]) ? "true" : "false";
        out += ",\"extra_allowed\":";
        out += event.allowed ? "true" : "false";
        out += ",\"items\":";
        // The stored items as read (keys in sorted order); anything but a list counts as none. A
        // list already in that form, as the desks store it, goes out as it is.
        const auto& stored_items = text_at(row, 7);
        // The stored text is copied unparsed only after passing the check, because one malformed
        // value here would make the entire answer unreadable. Text that starts with a bracket but
        // fails the check is parsed below, and becomes an empty list if it is broken.
        if (!stored_items.empty() && stored_items.front() == '[' &&
            common::is_compact_json_text(stored_items)) {
            out += stored_items;
        } else {
            const auto items = Json::parse(stored_items, nullptr, false);
            out += items.is_array() ? common::dumps(items) : std::string("[]");
        }
        out += ",\"updated_at\":";
        if (const auto* time = std::get_if<common::UtcTime>(&row[8]))
            out += common::dumps(time_json(*time));
        else
            out += "null";
        out += '}';
    }
    // This closes the rows array only; the outer object stays open until the members of rest are
    // appended.
    out += ']';
    OJson rest;
    OJson catalogs = OJson::object();
    // Only events with at least one payment row get a catalog here; an event without rows has no
    // key in the object.
    for (const auto& id : event_ids)
        catalogs[id] = catalog_json(event_extra_catalog(session, id));
    auto audit = OJson::array();
    // The audit is capped at 250 bookings, unlike the payment rows above, which are all sent.
    for (const auto& operation :
         select(session, "operator_extra_operations", {}, {{"created_at", true}, {"operation_id"}}, 250)) {
        OJson item;
        item["operation_id"] = operation.text("operation_id");
        item["event_id"] = operation.text("event_id");
        item["row_key"] = operation.text("row_key");
        item["label"] = operation.text("label");
        item["delta_huf"] = whole(operation.real("delta_huf"));
        item["quantity"] = operation.integer("quantity");
        item["rider_name"] = text_or_empty(operation, "rider_name");
        item["horse_name"] = text_or_empty(operation, "horse_name");
        item["operator_name"] = text_or_empty(operation, "operator_name");
        item["note"] = text_or_empty(operation, "note");
        item["desktop_applied"] = operation.boolean("desktop_applied");
        item["created_at"] = time_json(operation.optional_time("created_at"));
        audit.push_back(std::move(item));
    }
    rest["extra_catalog_by_event"] = std::move(catalogs);
    rest["audit"] = std::move(audit);
    // rest is "{...}": its members follow the rows.
    out += ',';
    // Dropping the first character removes the opening brace, so {"a":1} becomes "a":1} and its
    // closing brace ends the outer object. The comma written before it relies on rest having
    // members, as it does here.
    out += common::dumps(rest).substr(1);
    return out;
}

// The handlers keep a reference to app, so it must outlive the routes registered on it. Each write
// goes through its own session and counts only once commit() is reached.
void register_account_routes(App& app)
{
    app.add(RouteGroup::portal, "PUT", "/api/app/profile",
            [&app](const http::Request& request) {
                const auto body = parse_body<AccountProfileIn>(request.body_text());
                auto session = app.database().request_session();
                auto account = require_account(request, session);
                session.take_sqlite_write_lock();
                const auto phone = common::collapse_spaces(body.phone);
                // Only the number of digits is checked; the text is stored as typed apart from
                // collapsed spaces.
                if (digit_count(phone) < 7)
                    throw HttpError(400, "Adj meg érvényes telefonszámot.");
                std::optional<Date> birth_date;
                if (body.birth_date) {
                    birth_date = parse_date(*body.birth_date);
                    // Reported in the form of a body validation error that names the field, unlike
                    // the phone's plain 400.
                    if (!birth_date)
                        throw RequestValidationError(
                            Json::array({{{"type", "date_from_datetime_parsing"},
                                          {"loc", Json::array({"body", "birth_date"})},
                                          {"msg", "Érvényes dátumot kell megadni."},
                                          {"input", *body.birth_date}}}));
                }
                account.set("phone", phone);
                // The request replaces both values, so leaving out the birth date clears the
                // stored one.
                if (birth_date)
                    account.set("birth_date", Value{*birth_date});
                else
                    account.set_null("birth_date");
                update(session, account);
                session.commit();
                return json_answer(OJson{{"phone", phone}, {"birth_date", date_json(birth_date)}});
            })
        .summary("Update Profile")
        .body(AccountProfileIn::model());

    app.add(RouteGroup::portal, "POST", "/api/app/billing-profiles",
            [&app](const http::Request& request) {
                const auto body = parse_body<BillingProfileIn>(request.body_text());
                auto session = app.database().request_session();
                const auto account = require_account(request, session);
                // Taken before the count, so that on SQLite two simultaneous first profiles cannot
                // both find zero rows and both become the default.
                session.take_sqlite_write_lock();
                const auto account_id = account.integer("id");
                const bool first =
                    count(session, "billing_profiles", {{"account_id", Value{account_id}}}) == 0;
                // The first profile becomes the default even when the request did not ask for it.
                const bool is_default = body.is_default || first;
                // No id is passed to keep, because the new profile is not inserted yet and has
                // none.
                if (is_default)
                    clear_other_defaults(session, account_id, std::nullopt);
                Record profile("billing_profiles");
                profile.set("account_id", account_id);
                fill_profile(profile, body);
                profile.set("is_default", Value{is_default});
                // The answer is built from the record that insert() returns, since the local one
                // is moved away.
                const auto stored = insert(session, std::move(profile));
                session.commit();
                return json_answer(billing_profile_payload(stored), 201);
            })
        .summary("Create Billing Profile")
        .body(BillingProfileIn::model());

    app.add(RouteGroup::portal, "PUT", "/api/app/billing-profiles/{profile_id}",
            [&app](const http::Request& request) {
                const auto id = path_id(request, "profile_id");
                const auto body = parse_body<BillingProfileIn>(request.body_text());
                auto session = app.database().request_session();
                const auto account = require_account(request, session);
                session.take_sqlite_write_lock();
                // Ownership is settled before any default is cleared, so a foreign id changes
                // nothing.
                auto profile = billing_profile_or_404(session, account, id);
                if (body.is_default)
                    clear_other_defaults(session, account.integer("id"), id);
                fill_profile(profile, body);
                profile.set("is_default", Value{body.is_default});
                update(session, profile);
                session.commit();
                return json_answer(billing_profile_payload(profile));
            })
        .summary("Update Billing Profile")
        .body(BillingProfileIn::model());

    app.add(RouteGroup::portal, "DELETE", "/api/app/billing-profiles/{profile_id}",
            [&app](const http::Request& request) {
                const auto id = path_id(request, "profile_id");
                auto session = app.database().request_session();
                const auto account = require_account(request, session);
                session.take_sqlite_write_lock();
                // Loaded before the removal, because its default flag is still needed once the row
                // is gone.
                const auto profile = billing_profile_or_404(session, account, id);
                remove(session, "billing_profiles", Value{id});
                if (profile.boolean("is_default")) {
                    // When the default is deleted, the first remaining profile by id takes over:
                    // with 3 as the default beside 5 and 8, deleting 3 makes 5 the default.
                    // Selecting after the removal keeps the deleted row from being chosen, and
                    // deleting the last profile leaves nothing to promote.
                    auto rest = select(session, "billing_profiles",
                                       {{"account_id", Value{account.integer("id")}}}, {{"id"}}, 1);
                    if (!rest.empty()) {
                        rest.front().set("is_default", Value{true});
                        update(session, rest.front());
                    }
                }
                session.commit();
                http::Response response;
                response.set_status(204);
                return response;
            })
        .summary("Delete Billing Profile");

    app.add(RouteGroup::portal, "POST", "/api/app/messages",
            [&app](const http::Request& request) {
                const auto body = object_body(request);
                auto session = app.database().request_session();
                const auto account = require_account(request, session);
                session.take_sqlite_write_lock();
                const auto& value = body.contains("message") ? body["message"] : Json();
                // Values that are not strings are accepted as their JSON text, so the number 12
                // becomes "12". A missing or null message becomes empty and fails the length check
                // below.
                const auto text = common::trim(value.is_string() ? value.get<std::string>()
                                               : value.is_null() ? ""
                                                                 : value.dump());
                // Measured after trimming and in characters, not bytes: 4000 letters "ő" pass
                // although they take 8000 bytes in UTF-8.
                const auto length = utf8_length(text);
                if (length < 1 || length > 4000)
                    throw HttpError(400, "Az üzenet 1–4000 karakter lehet.");
                Record message("user_messages");
                // The sender is fixed here and not read from the request, so a client cannot post
                // under another role.
                message.set("account_id", account.integer("id")).set("sender", "user").set("message", text);
                const auto stored = insert(session, std::move(message));
                session.commit();
                return json_answer(message_payload(stored), 201);
            })
        .summary("Send Message");

    app.add(RouteGroup::portal, "POST", "/api/app/operator/extras",
            [&app](const http::Request& request) { return add_operator_extra(app, request); })
        .summary("Add Operator Extra")
        .body(OperatorExtraIn::model());
}

} // namespace vyx::web::portal
