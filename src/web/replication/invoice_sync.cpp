/*
 * Takes the whole invoice list of one event from the office desktop, makes the stored rows match
 * it and answers with what the desktop has to take over in return. The body is checked first, then
 * access and server binding, and after that settings, rows and start lists are written and
 * committed together. Payments made online after the last payment reset, official items of a
 * warmapp event and extra operations not yet applied on the desktop are merged in from the stored
 * data, so a publication does not wipe them. Row items pass through the normal form before the
 * merges, and the total is taken after them. The answer is read back from the stored rows once
 * they are committed, and a realtime message closes the run.
 */
#include "web/replication/invoice_sync.h"

#include <cmath>
#include <algorithm>
#include <map>
#include <set>

#include "common/json.h"
#include "common/rounding.h"
#include "common/text.h"
#include "http/request.h"
#include "http/response.h"
#include "web/accounts/admin_access.h"
#include "web/events_admin/finance_access.h"
#include "web/competitions/startlist_upsert.h"
#include "web/official/official_payments.h"
#include "web/platform/realtime_message.h"
#include "web/platform/record_store.h"
#include "web/replication/extra_operations.h"
#include "web/replication/invoice_json.h"
#include "web/replication/invoice_settlements.h"
#include "web/replication/local_first.h"
#include "web/platform/request_model.h"
#include "web/platform/settings_store.h"
#include "web/platform/web_app.h"

namespace vyx::web::replication
{

namespace http = vyx::http;

namespace
{

using Json = nlohmann::json;

constexpr const char* EVENT_ELSEWHERE = "A verseny már másik toronyszerverhez tartozik.";

// Raises a validation error with a single entry; loc is the path to the faulty field as a JSON
// array, such as body, invoices, 3 for the fourth row.
[[noreturn]] void invalid(const Json& loc, const std::string& message)
{
    throw RequestValidationError(
        Json::array({Json{{"type", "value_error"}, {"loc", loc}, {"msg", message}, {"input", nullptr}}}));
}

// Reads a field as text whatever its JSON type, so callers can compare and test for emptiness
// without type checks. A missing key and null both give an empty string, true gives "true", and
// the number 27 gives "27".
std::string text_of(const Json& map, const char* key)
{
    const auto found = map.find(key);
    if (found == map.end() || found->is_null())
        return {};
    if (found->is_string())
        return found->get<std::string>();
    if (found->is_boolean())
        return found->get<bool>() ? "true" : "false";
    return common::dumps(*found);
}

// Far below 2^53, so whole forint figures up to this limit are exact in a double and fit 64 bits.
constexpr double MAX_AMOUNT_HUF = 1e12;
// Quantities are read as whole numbers; from 2^63 on a whole number of 64 bits holds none.
constexpr double MAX_QUANTITY = 9223372036854775808.0;

// Cuts toward zero, so 12.9 becomes 12 and -12.9 becomes -12. The cast is defined only for values
// that fit 64 bits, which is why amounts from the request are checked against the limit before
// they get here.
Json whole(double value)
{
    return Json(static_cast<std::int64_t>(value));
}

// Accepts a boolean, a non-zero number, or one of four words compared without case and outer
// blanks, so " Igen " counts as true. A missing key, null, an array or an object is false.
bool truthy(const Json& map, const char* key)
{
    const auto found = map.find(key);
    if (found == map.end())
        return false;
    if (found->is_boolean())
        return found->get<bool>();
    if (found->is_string()) {
        const auto text = common::ascii_lower(common::trim(found->get<std::string>()));
        return text == "true" || text == "1" || text == "yes" || text == "igen";
    }
    return found->is_number() && found->get<double>() != 0;
}

// Turns runs of blanks, tabs and line breaks into one space and drops them at both ends: "  Box \t
// A " becomes "Box A". Bytes of multi-byte UTF-8 characters are never equal to these ASCII blanks
// and pass through unchanged.
std::string single_blanks(const std::string& text)
{
    std::string out;
    bool blank = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            // The space is written only when another visible character follows, so a trailing
            // blank never reaches the output; with nothing written yet it is forgotten, which
            // drops leading ones.
            blank = !out.empty();
            continue;
        }
        if (blank)
            out.push_back(' ');
        blank = false;
        out.push_back(c);
    }
    return out;
}

// Key for comparing and sorting labels; the label itself is stored as written.
std::string folded(const std::string& text)
{
    return common::fold_text(text);
}

// The normal form of an incoming item, with the stored item's document marker when kind, label,
// competition and amount agree.
Json normal_item(const Json& item, const Json& stored_items)
{
    // The result is built field by field, so unknown keys, and a billing_document sent with the
    // incoming item, are left behind.
    Json out{{"label", text_of(item, "label")}, {"amount", whole(amount_of(item.value("amount", Json())))}};
    // These are stored as text and left out when empty, so a vat_rate sent as the number 27 is
    // kept as "27".
    for (const char* key : {"kind", "competition", "desktop_item_id", "vat_rate", "source"}) {
        const auto value = text_of(item, key);
        if (!value.empty())
            out[key] = value;
    }
    // Kept as an object when it came as one, otherwise as text; an empty object or empty text
    // leaves the key out.
    if (item.contains("cost_billing_party") && !item["cost_billing_party"].is_null()) {
        const auto& party = item["cost_billing_party"];
        if (party.is_object() ? !party.empty() : !text_of(item, "cost_billing_party").empty())
            out["cost_billing_party"] = party.is_object() ? party : Json(text_of(item, "cost_billing_party"));
    }
    // At least one piece: 0 or -3 is stored as 1. The caller has already refused quantities the
    // 64-bit cast could not hold.
    if (item.contains("quantity") && !item["quantity"].is_null() && !text_of(item, "quantity").empty())
        out["quantity"] = std::max<std::int64_t>(1, static_cast<std::int64_t>(amount_of(item["quantity"])));
    if (stored_items.is_array()) {
        for (const auto& stored : stored_items) {
            if (!stored.is_object() || !stored.contains("billing_document"))
                continue;
            // All four must agree for the marker to survive. If an item was stored at 5000 with a
            // document and now comes with 6000, it is treated as a different item and carries no
            // marker.
            if (text_of(stored, "kind") == text_of(out, "kind") && text_of(stored, "label") == out["label"] &&
                text_of(stored, "competition") == text_of(out, "competition") &&
                amount_of(stored.value("amount", Json())) == out["amount"].get<double>()) {
                out["billing_document"] = stored["billing_document"];
                break;
            }
        }
    }
    return out;
}

// Recognises a payment by the exact method name or by a note that starts with the word and a
// space; both comparisons are case-sensitive.
bool web_payment(const std::string& method, const std::string& note)
{
    return method == "SimplePay online" || note.starts_with("SimplePay ");
}

// Builds the new extra catalog from the incoming entries plus those stored box entries the
// published rows still use. It reads the stored catalog, so it has to run before the caller
// overwrites that setting.
Json rebuild_catalog(Session& session, const std::string& event_id, const Json& incoming, const Json& rows)
{
    std::vector<Json> catalog;
    std::set<std::string> taken;
    for (const auto& entry : incoming) {
        if (!entry.is_object())
            continue;
        const auto label = single_blanks(text_of(entry, "label"));
        const auto vat = common::trim(text_of(entry, "vat_rate"));
        const double price = amount_of(entry.value("unit_price_huf", Json()));
        // Unusable entries are skipped without an error, and of labels equal after folding the
        // first one wins. The label length is counted in characters, not bytes.
        if (label.empty() || utf8_length(label) > 200 || price <= 0 || price > 100'000'000 ||
            taken.count(folded(label)))
            continue;
        taken.insert(folded(label));
        Json item{{"label", label}, {"unit_price_huf", whole(price)}};
        if (!vat.empty())
            item["vat_rate"] = vat;
        catalog.push_back(std::move(item));
    }
    // Positive amounts of box items in the published rows; they decide below which stored box
    // entries are still in use.
    std::set<double> box_amounts;
    for (const auto& row : rows)
        if (row.is_object() && row.contains("items") && row["items"].is_array())
            for (const auto& item : row["items"])
                if (item.is_object() && common::ascii_lower(text_of(item, "kind")) == "box") {
                    const double amount = amount_of(item.value("amount", Json()));
                    if (amount > 0)
                        box_amounts.insert(amount);
                }
    // Parsing without exceptions yields a discarded value on damaged text, which is not an array,
    // so the catalog is then built from the incoming entries alone.
    auto stored = Json::parse(setting_text(session, "extra_catalog:" + event_id, "[]"), nullptr, false);
    if (stored.is_array()) {
        for (const auto& entry : stored) {
            if (!entry.is_object())
                continue;
            const auto label = text_of(entry, "label");
            const double price = amount_of(entry.value("unit_price_huf", Json()));
            // A stored box entry at 15000 stays while some published row has a box item of exactly
            // 15000, and is dropped once none has. An incoming entry with the same folded label
            // takes precedence.
            if (folded(label).find("box") == std::string::npos || !box_amounts.count(price) ||
                taken.count(folded(label)))
                continue;
            taken.insert(folded(label));
            catalog.push_back(Json{{"label", label}, {"unit_price_huf", whole(price)}});
        }
    }
    // Folded labels are unique by now, so the order is fully determined and the same input gives
    // the same stored text.
    std::sort(catalog.begin(), catalog.end(), [](const Json& a, const Json& b) {
        return folded(a["label"].get<std::string>()) < folded(b["label"].get<std::string>());
    });
    return Json(catalog);
}

// Runs one publication from validation to answer. The incoming list is complete: a stored row it
// does not name is removed further down, apart from warmapp rows with official items.
Json sync_invoices(App& app, Session& session, const SyncIdentity& identity, const std::string& event_id,
                   const Json& body)
{
    if (!body.contains("invoices") || !body["invoices"].is_array())
        invalid(Json::array({"body", "invoices"}), "Kötelező mező.");
    const Json& rows = body["invoices"];
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].is_object())
            invalid(Json::array({"body", "invoices", i}), "Objektumot kell megadni.");
    const auto server_id = text_of(body, "server_id");
    if (utf8_length(server_id) > 120)
        invalid(Json::array({"body", "server_id"}), "Legfeljebb 120 karakter lehet.");
    // Start lists are optional; anything but an array counts as an empty list instead of an error.
    const Json startlists =
        body.contains("startlists") && body["startlists"].is_array() ? body["startlists"] : Json::array();
    // An amount past what a whole-forint figure holds would wrap into a huge charge of the other sign.
    for (const auto& row : rows) {
        if (!row.contains("items") || !row["items"].is_array())
            continue;
        for (const auto& item : row["items"]) {
            // The negated comparison also refuses NaN, which fails every ordering test. Exactly
            // 1e12 is still accepted.
            if (item.is_object() && !(std::fabs(amount_of(item.value("amount", Json()))) <= MAX_AMOUNT_HUF))
                throw HttpError(400, "Érvénytelen összeg (" + text_of(row, "row_key") +
                                         "): legfeljebb 1 000 000 000 000 Ft lehet.");
            // A quantity is read as a whole number: one past that range has none.
            if (item.is_object() && item.contains("quantity") && !text_of(item, "quantity").empty() &&
                !(std::fabs(amount_of(item["quantity"])) < MAX_QUANTITY))
                throw HttpError(400, "Érvénytelen mennyiség (" + text_of(row, "row_key") +
                                         "): egész számnak kell lennie.");
        }
    }

    auto event = find(session, "events", Value{event_id});
    if (!event)
        throw HttpError(404, "A verseny nem található");
    // Ownership is settled before any setting or invoice row of the event is changed.
    require_event_owner(session, event, identity, UnownedEvent::claim);
    // Without a server_id the binding is neither checked nor changed.
    if (!server_id.empty()) {
        require_local_first_source_access(session, server_id, identity);
        const auto bound = event->optional_text("server_id").value_or("");
        if (!bound.empty() && bound != server_id)
            throw HttpError(409, EVENT_ELSEWHERE);
        // An unbound event is tied to the server only if that server has a stored node; an unknown
        // one leaves the event unbound and the publication goes on.
        if (bound.empty() && find(session, "kavro_server_nodes", Value{server_id})) {
            Record change("events");
            change.set("id", event_id).set("server_id", server_id);
            update(session, change);
        }
    }
    // Only a real JSON boolean changes the setting; a missing key or the string "true" leaves the
    // stored value alone.
    if (body.contains("operator_extras_enabled") && body["operator_extras_enabled"].is_boolean())
        set_setting_text(session, "operator_extras_enabled:" + event_id,
                         body["operator_extras_enabled"].get<bool>() ? "true" : "false");
    // A missing catalog leaves the stored one untouched, while an empty array clears it down to
    // the box entries still in use.
    if (body.contains("extra_catalog") && body["extra_catalog"].is_array())
        set_setting_text(session, "extra_catalog:" + event_id,
                         common::dumps(rebuild_catalog(session, event_id, body["extra_catalog"], rows)));

    const auto cutoff = event_payment_reset_at(session, event_id);
    // Extra operations the desktop has not applied yet, grouped by row and kept in order of
    // creation. The same list is returned in the answer, and nothing here marks them as applied.
    std::map<std::string, std::vector<Record>> extras;
    std::vector<Record> pending_extras =
        select(session, "operator_extra_operations",
               {{"event_id", Value{event_id}}, {"desktop_applied", Value{false}}},
               {{"created_at"}, {"operation_id"}});
    for (const auto& operation : pending_extras)
        extras[operation.text("row_key")].push_back(operation);
    const bool warmapp = common::ascii_lower(event->text("live_source")) == "warmapp";
    const auto& official_kinds = official_payment_kinds();
    // Both the source and a known kind are required before a stored item is carried over as
    // official.
    auto is_official = [&](const Json& item) {
        return item.is_object() && text_of(item, "source") == OFFICIAL_PAYMENT_SOURCE &&
               std::find(official_kinds.begin(), official_kinds.end(), text_of(item, "kind")) !=
                   official_kinds.end();
    };

    // Online payments are settled over the rows as they stood before this publication.
    const auto rows_before = select(session, "rider_invoices", {{"event_id", Value{event_id}}}, {{"id"}});
    // Distinct row keys of this publication; they protect rows from the removal below and give the
    // reported count.
    std::set<std::string> named;
    // Taken by value because the payment fields may be blanked below while the request body stays
    // as it was.
    for (auto incoming : rows) {
        const auto row_key = text_of(incoming, "row_key");
        if (row_key.empty())
            continue;
        named.insert(row_key);
        auto found = select(session, "rider_invoices",
                            {{"event_id", Value{event_id}}, {"row_key", Value{row_key}}}, {}, 1);
        // With an id the record updates the stored row, without one it is inserted. The billing
        // document columns are not set here, although the answer reads them later.
        Record row("rider_invoices");
        Json stored_items = Json::array();
        bool stored_paid = false;
        std::string stored_method, stored_note, stored_paid_at;
        if (!found.empty()) {
            row.set("id", found.front().value("id"));
            stored_items = items_of(found.front());
            stored_paid = found.front().boolean("paid");
            stored_method = found.front().text("payment_method");
            stored_note = found.front().text("payment_note");
            stored_paid_at = found.front().text("paid_at");
        } else {
            row.set("event_id", event_id).set("row_key", row_key);
        }
        const bool stored_after_reset = happened_after(Json(stored_paid_at), cutoff);
        // Such a payment was made on the web after the reset, so the stored state outranks
        // whatever the desktop sends.
        const bool stored_web_payment = stored_after_reset && web_payment(stored_method, stored_note);
        // Drops payment data from before the reset so that the desktop cannot bring it back. With
        // a reset at 10:00, a row sent as paid at 09:30 is handled as unpaid with empty method,
        // note and time.
        if (cutoff &&
            (truthy(incoming, "paid") || !text_of(incoming, "payment_method").empty() ||
             !text_of(incoming, "payment_note").empty() || !text_of(incoming, "paid_at").empty()) &&
            !happened_after(Json(text_of(incoming, "paid_at")), cutoff)) {
            incoming["paid"] = false;
            for (const char* key : {"payment_method", "payment_note", "paid_at"})
                incoming[key] = "";
        }
        // A key missing from the incoming row is written as empty text and so clears the stored
        // value.
        for (const char* key : {"license_no", "rider_name", "payer", "horse_name"})
            row.set(key, text_of(incoming, key));
        // Unlike the text fields, a missing or unreadable year is not set at all.
        if (incoming.contains("birth_year") && !text_of(incoming, "birth_year").empty()) {
            const auto year = common::number_from_text(text_of(incoming, "birth_year"));
            if (year)
                row.set("birth_year", static_cast<std::int64_t>(*year));
        }
        Json items = Json::array();
        if (incoming.contains("items") && incoming["items"].is_array())
            for (const auto& item : incoming["items"])
                if (item.is_object())
                    items.push_back(normal_item(item, stored_items));
        // The item list is replaced as a whole, so official items known only from the stored row
        // would be lost without this merge.
        if (warmapp) {
            Json official = Json::array();
            for (const auto& item : stored_items)
                if (is_official(item))
                    official.push_back(item);
            if (!official.empty())
                items = merge_official_payment_items(items, official);
        }
        // Adds the pending operations on top of the desktop's own amounts: an extra at 5000 with
        // operations of 3000 and 1000 ends at 9000. Starting from the incoming figure, not the
        // stored one, keeps a repeated publication from adding them twice.
        for (const auto& operation : extras[row_key]) {
            const auto vat = common::to_upper(common::trim(operation.text("vat_rate")));
            Json* target = nullptr;
            for (auto& item : items)
                if (common::ascii_lower(text_of(item, "kind")) == "extra" &&
                    folded(text_of(item, "label")) == folded(operation.text("label"))) {
                    target = &item;
                    break;
                }
            if (!target) {
                items.push_back(Json{
                    {"label", operation.text("label")}, {"kind", "extra"}, {"amount", 0}, {"vat_rate", vat}});
                // Appending may move the array's elements, so the pointer is taken after the
                // append and looked up anew for the next operation.
                target = &items.back();
            } else if (!vat.empty()) {
                (*target)["vat_rate"] = vat;
            }
            (*target)["amount"] =
                whole(amount_of((*target)["amount"]) + common::round_half_even(operation.real("delta_huf")));
        }
        double total = 0;
        for (const auto& item : items)
            total += amount_of(item.value("amount", Json()));
        // The limit on single items does not bound their sum: two items of 600 billion pass on
        // their own but make 1.2 trillion together. The error comes before the commit below.
        if (!(std::fabs(total) <= MAX_AMOUNT_HUF))
            throw HttpError(400, "Érvénytelen sorösszeg (" + row_key +
                                     "): legfeljebb 1 000 000 000 000 Ft lehet.");
        if (stored_web_payment) {
            row.set("paid", Value{stored_paid})
                .set("paid_at", stored_paid_at)
                .set("payment_method", stored_method)
                .set("payment_note", stored_note);
        } else {
            // A stored paid flag stays set even if the desktop sends the row as unpaid; method,
            // note and time follow the incoming row.
            row.set("paid", Value{stored_paid || truthy(incoming, "paid")})
                .set("paid_at", text_of(incoming, "paid_at"))
                .set("payment_method", text_of(incoming, "payment_method"))
                .set("payment_note", text_of(incoming, "payment_note"));
        }
        row.set("total_huf", Value{total}).set_json("items_json", items);
        if (found.empty())
            insert(session, std::move(row));
        else
            update(session, row);
    }
    // Removes the rows this publication no longer names; with an empty list that means every row
    // not held back by the warmapp rule.
    for (const auto& stored : select(session, "rider_invoices", {{"event_id", Value{event_id}}})) {
        if (named.count(stored.text("row_key")))
            continue;
        // A row with at least one item from the official source stays even though the desktop did
        // not name it.
        if (warmapp) {
            bool official = false;
            for (const auto& item : items_of(stored))
                official =
                    official || (item.is_object() && text_of(item, "source") == OFFICIAL_PAYMENT_SOURCE);
            if (official)
                continue;
        }
        remove(session, "rider_invoices", stored.value("id"));
    }
    upsert_event_startlists(session, event_id, startlists);
    // Settings, rows and start lists become visible together, before the answer is assembled from
    // them.
    session.commit();

    // Payment states the desktop has to take over: online payments after the reset, read from the
    // rows as they are now stored.
    Json updates = Json::array();
    for (const auto& row : select(session, "rider_invoices", {{"event_id", Value{event_id}}}, {{"id"}})) {
        if (!web_payment(row.text("payment_method"), row.text("payment_note")) ||
            !happened_after(Json(row.text("paid_at")), cutoff))
            continue;
        // Without a reference the address stays empty, so the desktop gets no link that leads
        // nowhere.
        const auto reference = row.text("billing_document_reference");
        updates.push_back(
            Json{{"row_key", row.text("row_key")},
                 {"paid", row.boolean("paid")},
                 {"payment_method", row.text("payment_method")},
                 {"payment_note", row.text("payment_note")},
                 {"paid_at", row.text("paid_at")},
                 {"billing_document_type", row.text("billing_document_type")},
                 {"billing_document_number", row.text("billing_document_number")},
                 {"billing_document_url", reference.empty() ? "" : "/payments/document/" + reference},
                 {"billing_document_issued_at", row.text("billing_document_issued_at")}});
    }
    // Holds every operation loaded above, including those whose row was not part of this
    // publication and which were therefore added to no item.
    Json pending = Json::array();
    for (const auto& operation : pending_extras)
        pending.push_back(pending_extra_operation_payload(operation));
    const auto documents = billing_documents(session, event_id, cutoff);
    const auto settlements = online_settlements(app.settings(), session, event_id, rows_before, cutoff);
    // Prize invoices may have been bound to the event.
    session.commit();
    // Counts distinct non-empty row keys in the request, whether or not their content changed;
    // removed rows are not included.
    std::int64_t updated = static_cast<std::int64_t>(named.size());
    // Sent after the commits, so a client that reloads on this message finds the new state.
    app.hub().publish(event_id, RealtimeMessage::payments(updated));
    return Json{{"updated", updated},
                {"startlists", startlists.size()},
                {"payment_updates", updates},
                {"online_settlements", settlements},
                {"pending_extra_operations", pending},
                {"billing_documents", documents}};
}

} // namespace

// Registers the PUT route. The handler keeps a reference to the app, which must outlive the route.
void register_invoice_sync_routes(App& app)
{
    http::RouteOptions options;
    // 64 MiB, or 67,108,864 bytes, since a request carries the event's full invoice list and its
    // start lists.
    options.max_body_bytes = 64ULL * 1024 * 1024;
    app.put(
           "/api/admin/events/{event_id}/invoices",
           [&app](const http::Request& request) {
               auto session = app.database().request_session();
               // Access is checked before the body is parsed, so a refused caller does not cost
               // the parsing of a large document.
               const auto identity = sync_access(app, request, session);
               auto body = parse_body_json(request.body_text());
               // Valid JSON that is not an object is refused the same way as unreadable text,
               // because the code behind looks up keys in it.
               if (!body || !body->is_object())
                   throw RequestValidationError(json_decode_errors(request.body_text()));
               return http::json_response(
                   sync_invoices(app, session, identity, request.param("event_id"), *body));
           },
           options)
        .summary("Sync Invoices");
}

} // namespace vyx::web::replication
