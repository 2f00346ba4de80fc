/*
 * Turns payment rows into the payload form the venue server stores and lays the server's answers
 * back over the rows. A row is compared three ways: what it holds now, the payload remembered from
 * the last applied answer, and the payload just received. PaymentNetworkState carries the
 * remembered payloads and versions between calls, so applying an answer decides what the next
 * collection of changes sends and on which version. One template builds both payload forms, which
 * keeps the compared and the ordered form to the same fields. An answer has to be applied once
 * before any local change is collected.
 */
#include "payments/payment_sync_state.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <unordered_map>

#include "common/ordered_json.h"
#include "common/text.h"
#include "payments/payment_state.h"
#include "payments/payment_sync.h"

namespace vyx::payments
{
namespace
{
using Json = common::Json;
using OrderedJson = nlohmann::ordered_json;

// Sets a member the object does not hold yet; an ordered object takes it without looking it up.
template <typename J>
void put_new(J& object, std::string key, J value)
{
    // The ordered object appends unchecked, so a caller must pass each key only once; the plain
    // object would overwrite a repeated key instead.
    if constexpr (std::is_same_v<J, OrderedJson>)
        common::append_new_member(object, std::move(key), std::move(value));
    else
        object[std::move(key)] = std::move(value);
}

template <typename J, typename Value>
J map_json(const excel::OrderedMap<Value>& map)
{
    J object = J::object();
    for (const auto& [key, value] : map)
        put_new<J>(object, key, value);
    return object;
}

// Whole numbers become plain digits, so a payload with 12 and one with "12" fill a text field
// alike. Null, booleans, arrays and objects give an empty text.
std::string text_of(const Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return std::to_string(value.get<long long>());
    if (value.is_number())
        return common::dumps(value);
    return {};
}

// Only a JSON number counts as an amount: the text "12.5" gives 0.0, as null does.
double number_of(const Json& value)
{
    return value.is_number() ? value.get<double>() : 0.0;
}

// Fractions are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. Text must be a whole number
// from end to end once trimmed: " 14 " gives 14, while "14a" gives nothing because parsing stops
// after two of its three characters.
std::optional<long long> whole_of(const Json& value)
{
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number())
        return static_cast<long long>(std::trunc(value.get<double>()));
    if (value.is_string()) {
        // stoll throws on text without leading digits, on empty text and on a number too large for
        // long long; all of these count as no value.
        try {
            std::size_t used = 0;
            const std::string text = common::trim(value.get<std::string>());
            const long long number = std::stoll(text, &used);
            if (used == text.size())
                return number;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

// Anything but an object gives an empty map, so a null in the payload clears the row's map rather
// than leaving it as it was. The text and count maps below behave the same.
excel::OrderedMap<double> money_map(const Json& value)
{
    excel::OrderedMap<double> map;
    if (value.is_object())
        for (const auto& [key, amount] : value.items())
            map.set(key, number_of(amount));
    return map;
}

excel::OrderedMap<std::string> text_map(const Json& value)
{
    excel::OrderedMap<std::string> map;
    if (value.is_object())
        for (const auto& [key, text] : value.items())
            map.set(key, text_of(text));
    return map;
}

excel::OrderedMap<int> count_map(const Json& value)
{
    excel::OrderedMap<int> map;
    if (value.is_object())
        for (const auto& [key, count] : value.items())
            map.set(key, static_cast<int>(whole_of(count).value_or(0)));
    return map;
}

// Tells an absent member (null pointer) from one present with a JSON null, a difference
// apply_network_payload relies on. The pointer leads into the payload and lasts only as long as it
// does.
const Json* field(const Json& payload, const char* key)
{
    const auto found = payload.find(key);
    return found == payload.end() ? nullptr : &*found;
}

// A missing member, null and any text are false, so the text "true" does not mark a row as paid; a
// number is true when it is not 0.
bool truthy(const Json* value)
{
    return value && value->is_boolean() ? value->get<bool>() : (value && value->is_number() && *value != 0);
}

template <typename J>
J build_payload(const PaymentRow& row)
{
    J payload = J::object();
    // The ordered object keeps its members in a vector; reserving room for more than the 26
    // members a payload can have avoids moving them while it is built.
    if constexpr (std::is_same_v<J, OrderedJson>)
        payload.template get_ref<OrderedJson::object_t&>().reserve(28);
    put_new<J>(payload, "rider_name", row.rider_name);
    put_new<J>(payload, "payer", row.payer);
    put_new<J>(payload, "horse_no", row.horse_no);
    put_new<J>(payload, "horse_name", row.horse_name);
    put_new<J>(payload, "club", row.club);
    put_new<J>(payload, "stable_fee", row.stable_fee);
    // The row keeps the day count as text, but the payload carries a whole number or null: "3"
    // goes out as 3, "2.5" as null. apply_network_payload turns 3 back into "3", so a day count
    // taken from the server compares equal afterwards.
    std::optional<long long> days;
    if (row.facility_days_override)
        days = whole_of(Json(*row.facility_days_override));
    put_new<J>(payload, "facility_days_override", days ? J(*days) : J(nullptr));
    put_new<J>(payload, "facility_fee_note", row.facility_fee_note);
    put_new<J>(payload, "item_transfers", map_json<J>(row.item_transfers));
    put_new<J>(payload, "extras", map_json<J>(row.extras));
    put_new<J>(payload, "manual_total", row.manual_total ? J(*row.manual_total) : J(nullptr));
    put_new<J>(payload, "paid", row.paid);
    put_new<J>(payload, "payment_method", row.payment_method);
    put_new<J>(payload, "payment_note", row.payment_note);
    put_new<J>(payload, "paid_at", row.paid_at);
    put_new<J>(payload, "billing_document_type", row.billing_document_type);
    put_new<J>(payload, "billing_document_number", row.billing_document_number);
    put_new<J>(payload, "billing_document_url", row.billing_document_url);
    put_new<J>(payload, "billing_document_issued_at", row.billing_document_issued_at);
    // These members are left out altogether for other rows, not sent as false or empty, because
    // payloads are compared whole and an additional member alone would make a row look changed.
    if (row.source_deleted) {
        put_new<J>(payload, "source_deleted", true);
        put_new<J>(payload, "source_relocated", row.source_relocated);
        put_new<J>(payload, "original_rider_name", row.original_rider_name);
        put_new<J>(payload, "entry_fees", map_json<J>(row.entry_fees));
        put_new<J>(payload, "starts", map_json<J>(row.starts));
        put_new<J>(payload, "start_dates", map_json<J>(row.start_dates));
        put_new<J>(payload, "start_counts", map_json<J>(row.start_counts));
    }
    return payload;
}

// The stored rows of an answer as key -> payload; entries without an object payload are left out.
StateJson answer_payloads(const Json& server_rows)
{
    StateJson payloads = StateJson::object();
    for (const auto& [key, stored] : server_rows.items()) {
        if (!stored.is_object())
            continue;
        const auto payload = stored.find("payload");
        if (payload != stored.end() && payload->is_object())
            payloads[key] = StateJson(*payload);
    }
    return payloads;
}

} // namespace

std::size_t restore_server_rows(std::vector<PaymentRow>& rows, const Json& server_rows)
{
    if (!server_rows.is_object())
        return 0;
    const StateJson payloads = answer_payloads(server_rows);
    const std::size_t before = rows.size();
    const std::size_t count = restore_local_only_rows(rows, payloads);
    // Relies on restored rows being appended at the end: those from the old size onward are the
    // new ones, and rows the window already had are not touched here.
    for (std::size_t i = before; i < rows.size(); ++i) {
        PaymentRow& row = rows[i];
        const Json payload(payloads.at(row_key(row)));
        // The row is the other desk's as the venue server holds it: a payload that differed from it
        // would be written back over that desk's row by the next synchronisation.
        apply_network_payload(row, payload);
        // With either flag left set, payment_payload_value would add the seven members for deleted
        // rows, and the row would differ from a server payload that has none of them.
        if (!truthy(field(payload, "source_deleted"))) {
            row.source_deleted = false;
            row.source_relocated = false;
        }
    }
    return count;
}

// Holds both keys because a server row stored under the older one still belongs to a row of the
// window; with the newer key alone it would pass for a row the window lacks.
std::set<std::string> known_row_keys(const std::vector<PaymentRow>& rows)
{
    std::set<std::string> keys;
    for (const auto& row : rows) {
        keys.insert(row_key(row));
        keys.insert(legacy_row_key(row));
    }
    return keys;
}

OrderedJson payment_payload(const PaymentRow& row)
{
    return build_payload<OrderedJson>(row);
}

Json payment_payload_value(const PaymentRow& row)
{
    return build_payload<Json>(row);
}

void apply_network_payload(PaymentRow& row, const Json& payload)
{
    if (!payload.is_object())
        return;
    // Decided before any field is overwritten, since the payment fields saved below are replaced
    // further down. A payload without a paid member counts as unpaid here.
    const bool keep_payment = row.paid && !truthy(field(payload, "paid"));
    const std::string method = row.payment_method;
    const std::string note = row.payment_note;
    const std::string paid_at = row.paid_at;

    // An absent member leaves the row's field alone, while one present as null empties it. The
    // non-text fields below follow the same split.
    const auto text = [&](const char* key, std::string& target) {
        if (const Json* value = field(payload, key))
            target = text_of(*value);
    };
    text("rider_name", row.rider_name);
    text("payer", row.payer);
    text("horse_no", row.horse_no);
    text("horse_name", row.horse_name);
    text("club", row.club);
    if (const Json* value = field(payload, "stable_fee"))
        row.stable_fee = number_of(*value);
    if (const Json* value = field(payload, "facility_days_override")) {
        const auto days = whole_of(*value);
        row.facility_days_override = days ? std::optional<std::string>(std::to_string(*days)) : std::nullopt;
    }
    text("facility_fee_note", row.facility_fee_note);
    if (const Json* value = field(payload, "item_transfers"))
        row.item_transfers = text_map(*value);
    if (const Json* value = field(payload, "extras"))
        row.extras = money_map(*value);
    if (const Json* value = field(payload, "manual_total"))
        row.manual_total = value->is_number() ? std::optional<double>(value->get<double>()) : std::nullopt;
    text("payment_method", row.payment_method);
    text("payment_note", row.payment_note);
    text("paid_at", row.paid_at);
    text("billing_document_type", row.billing_document_type);
    text("billing_document_number", row.billing_document_number);
    text("billing_document_url", row.billing_document_url);
    text("billing_document_issued_at", row.billing_document_issued_at);
    // Fees, starts and the source flags are taken only by a local-only row; for other rows the
    // window's own values stand, whatever the payload says.
    if (row.local_only) {
        if (const Json* value = field(payload, "entry_fees"))
            row.entry_fees = money_map(*value);
        if (const Json* value = field(payload, "starts"))
            row.starts = money_map(*value);
        if (const Json* value = field(payload, "start_dates"))
            row.start_dates = text_map(*value);
        if (const Json* value = field(payload, "start_counts"))
            row.start_counts = count_map(*value);
        if (const Json* value = field(payload, "source_deleted"))
            row.source_deleted = truthy(value);
        if (const Json* value = field(payload, "source_relocated"))
            row.source_relocated = truthy(value);
        text("original_rider_name", row.original_rider_name);
    }
    // A row paid here that meets an unpaid payload gets its method, note and time back and stays
    // paid, though the payload's other fields, billing document included, have been taken. When
    // the payload is paid too, its payment details win.
    if (keep_payment) {
        row.payment_method = method;
        row.payment_note = note;
        row.paid_at = paid_at;
    } else {
        row.paid = truthy(field(payload, "paid"));
    }
    // Set for any object payload, even one that changed no value.
    row.payment_modified = true;
}

Json payment_row_changes(const std::vector<PaymentRow>& rows, const PaymentNetworkState& state,
                         const std::set<std::string>& rows_with_queued_extras)
{
    Json changes = Json::array();
    if (!state.initialized)
        return changes;
    for (const auto& row : rows) {
        const std::string key = row_key(row);
        // Skipping the row sends nothing of it, including edits unrelated to the extras; it is
        // compared again on the next call.
        if (rows_with_queued_extras.contains(key))
            continue;
        const Json payload = payment_payload_value(row);
        // A row the last answer did not hold has nothing to compare with, so it is sent even if
        // nobody edited it, with base version 0. A row remembered at version 7 that now differs
        // goes out with base version 7.
        const auto remembered = state.payloads.find(key);
        if (remembered != state.payloads.end() && remembered->second == payload)
            continue;
        const auto version = state.versions.find(key);
        changes.push_back(Json{{"row_key", key},
                               {"base_version", version == state.versions.end() ? 0 : version->second},
                               {"payload", payload}});
    }
    return changes;
}

// The number counts entries while the names are distinct and sorted: two entries by "desk1" and
// one without a user give 3 and "desk1, másik gép". Objects and arrays of entries are both
// accepted.
std::string sync_conflict_text(const Json& conflicts)
{
    std::set<std::string> users;
    std::size_t count = 0;
    const auto note = [&](const Json& entry) {
        ++count;
        const auto by = entry.is_object() ? entry.find("updated_by") : entry.end();
        const std::string user = (entry.is_object() && by != entry.end()) ? common::trim(text_of(*by)) : "";
        users.insert(user.empty() ? std::string("másik gép") : user);
    };
    if (conflicts.is_object())
        for (const auto& [key, entry] : conflicts.items())
            note(entry);
    else if (conflicts.is_array())
        for (const auto& entry : conflicts)
            note(entry);
    std::string names;
    for (const auto& user : users)
        names += (names.empty() ? "" : ", ") + user;
    return "Szinkronütközés " + std::to_string(count) + " sorban; a szerver változata maradt meg (" + names +
           ").";
}

AppliedPaymentSync apply_payment_sync_result(std::vector<PaymentRow>& rows, PaymentNetworkState& state,
                                             const Json& result, bool extras_queued)
{
    AppliedPaymentSync applied;
    const std::optional<std::string> signature = payment_lan_snapshot_signature(result);
    // An equal signature alone is not enough to skip the work: while a reconciliation is pending
    // or extras are queued, the same answer is laid over the rows again. Answers without a
    // signature are always applied.
    if (signature && state.initialized && !state.reconcile_pending && !extras_queued &&
        signature == state.last_signature) {
        applied.dropped = true;
        return applied;
    }

    // A named object, because the references below may bind to it and are used until the end of
    // the function.
    const Json empty = Json::object();
    const auto rows_found = result.find("rows");
    const Json& server_rows = rows_found != result.end() && rows_found->is_object() ? *rows_found : empty;
    const auto conflicts_found = result.find("conflicts");
    const Json& conflicts =
        conflicts_found != result.end() && conflicts_found->is_object() ? *conflicts_found : empty;

    // Rows another desk made (a rider-only row, a restored row) and this window lacks.
    applied.rows_restored = restore_server_rows(rows, server_rows);
    if (applied.rows_restored > 0)
        applied.rows_changed = true;

    // Built after the restoring, which lengthens the vector, so restored rows are found too. If
    // two rows share a key, the first keeps it and only that one receives the payload.
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t position = 0; position < rows.size(); ++position)
        index.emplace(row_key(rows[position]), position);

    std::map<std::string, long long> versions;
    std::map<std::string, Json> payloads;
    for (const auto& [key, stored] : server_rows.items()) {
        if (!stored.is_object())
            continue;
        const auto payload_found = stored.find("payload");
        if (payload_found == stored.end() || !payload_found->is_object())
            continue;
        const Json& payload = *payload_found;
        const auto version_found = stored.find("version");
        // Version and payload are remembered even if no row here has the key or the row keeps its
        // local edit. A missing or unreadable version counts as 0.
        versions[key] = version_found == stored.end() ? 0 : whole_of(*version_found).value_or(0);
        payloads[key] = payload;
        const auto position = index.find(key);
        if (position == index.end())
            continue;
        PaymentRow& row = rows[position->second];
        const Json current = payment_payload_value(row);
        if (current == payload)
            continue;
        const auto remembered = state.payloads.find(key);
        // Says whether the row was left alone since the last answer. With "a" remembered and "a"
        // in the row, a server "b" is taken; with "c" in the row, "c" stays and is sent next time
        // on the version just received, unless the key is in conflict.
        const bool untouched = remembered != state.payloads.end() && remembered->second == current;
        if (!state.initialized || conflicts.contains(key) || untouched) {
            apply_network_payload(row, payload);
            applied.rows_changed = true;
        }
    }
    // Replaced only after the loop, which still compares against the previous payloads. The swap
    // is complete: a row missing from this answer is forgotten and will be sent again with base
    // version 0.
    state.versions = std::move(versions);
    state.payloads = std::move(payloads);
    state.initialized = true;

    if (applied.rows_changed) {
        // Restored rows have not reached the public web yet: a full synchronisation publishes them.
        state.reconcile_pending = applied.rows_restored > 0;
        // Looks for rows that still differ from the server after applying, such as a local edit or
        // a row kept paid against an unpaid payload. One is enough to keep the next identical poll
        // from being dropped. Rows the answer does not hold are not counted.
        for (const auto& row : rows) {
            const auto remembered = state.payloads.find(row_key(row));
            if (remembered != state.payloads.end() && remembered->second != payment_payload_value(row)) {
                state.reconcile_pending = true;
                break;
            }
        }
    }
    if (!conflicts.empty())
        applied.conflict_text = sync_conflict_text(conflicts);
    if (signature)
        state.last_signature = signature;
    return applied;
}

} // namespace vyx::payments
