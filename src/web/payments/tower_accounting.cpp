/*
 * Turns a payer's invoices into commands for the venue server, stored in local_first_commands, and
 * carries the answers back to the payment and its invoices. ensure_item_reservation writes the
 * reserve command; after payment, queue_online_commit writes the commit command, and
 * finalize_online_commit applies its acknowledgement. Command ids are hashes of the request's own
 * data, so a repeated request finds the stored row instead of adding another. Both writers take
 * the write lock before they look for the command and commit the session themselves, while
 * finalize_online_commit leaves the commit to its caller.
 */
#include "web/payments/tower_accounting.h"

#include <algorithm>
#include <set>

#include "common/crypto.h"
#include "common/json.h"
#include "common/text.h"
#include "web/payments/payment_amounts.h"
#include "web/payments/payment_service.h"
#include "web/payments/write_lock.h"
#include "web/platform/record_store.h"

namespace vyx::web::payments
{

namespace
{

using OJson = nlohmann::ordered_json;

constexpr const char* COMMANDS = "local_first_commands";
constexpr const char* TRANSACTIONS = "simplepay_transactions";
constexpr const char* NO_VENUE_SERVER = "A versenyhez nincs toronyszerver rendelve.";
constexpr const char* NO_ITEM_IDS = "A fizetési tételek toronyazonosítója hiányzik.";
constexpr const char* NO_RESERVATION = "A fizetéshez nincs toronyfoglalás.";
// Renewals of one payer's lapsed reservations that one call follows at most.
constexpr int MAX_RENEWALS = 1000;

// With exceptions switched off, unreadable text parses to a discarded value, which is not an
// object. Broken text, an array such as [1] and a bare number therefore all become {}, and callers
// can test for keys straight away.
nlohmann::json parsed_object(const std::string& text)
{
    auto value = nlohmann::json::parse(text, nullptr, false);
    return value.is_object() ? value : nlohmann::json::object();
}

// The number 17 and the string " 17 " both become "17", so they count as the same item. Null,
// booleans, arrays and objects give an empty id, which invoice_item_ids skips.
std::string item_id_text(const nlohmann::json& value)
{
    if (value.is_string())
        return common::trim(value.get<std::string>());
    if (value.is_number())
        return common::trim(common::dumps(value));
    return {};
}

// Puts the separator between parts only: a and b with "|" give "a|b", and an empty list gives an
// empty string.
std::string joined(const std::vector<std::string>& parts, const char* separator)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += separator;
        out += parts[i];
    }
    return out;
}

std::optional<common::UtcTime> time_of(const nlohmann::json& object, const char* key)
{
    // The order of the tests matters: operator[] on a const object requires the key to exist, so
    // contains has to come first.
    if (!object.is_object() || !object.contains(key) || !object[key].is_string())
        return std::nullopt;
    return common::parse_iso(object[key].get<std::string>());
}

// When the venue server's claim of a reservation command lapses.
std::optional<common::UtcTime> claim_expiry(const Record& command)
{
    // An applied command without a readable expires_at in its answer falls through to the expiry
    // requested in its payload.
    if (command.text("status") == "applied")
        if (auto answered = time_of(parsed_object(command.text("result_json")), "expires_at"))
            return answered;
    return time_of(parsed_object(command.text("payload_json")), "expires_at");
}

bool claim_lapsed(const Record& command, common::UtcTime now)
{
    const auto status = command.text("status");
    // Commands with another status, such as a rejected one, do not lapse, so the same payer and
    // items keep getting that command back.
    if (status != "applied" && status != "pending")
        return false;
    const auto expiry = claim_expiry(command);
    // A claim without a readable expiry does not lapse. An expiry equal to now already counts as
    // lapsed.
    return expiry && *expiry <= now;
}

std::string paid_at_text(const Record& transaction)
{
    const auto paid_at = transaction.optional_time("paid_at");
    return paid_at ? common::utc_iso(*paid_at) : std::string();
}

} // namespace

std::vector<std::string> invoice_item_ids(const std::vector<Record>& invoices)
{
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& invoice : invoices) {
        // Unreadable items_json is not an array, so that invoice adds nothing and the remaining
        // invoices are still read.
        auto items = nlohmann::json::parse(invoice.text("items_json"), nullptr, false);
        if (!items.is_array())
            continue;
        for (const auto& item : items) {
            if (!item.is_object())
                continue;
            if (whole_forints(item.value("amount", nlohmann::json())) <= 0)
                continue;
            const auto kind = item.contains("kind") && item["kind"].is_string()
                                  ? common::fold_text(item["kind"].get<std::string>())
                                  : std::string();
            if (kind == "prize")
                continue;
            const auto id = item_id_text(item.value("desktop_item_id", nlohmann::json()));
            // The set detects repeats while the vector keeps first-seen order: ids 7, 5, "7" give
            // 7, 5.
            if (id.empty() || !seen.insert(id).second)
                continue;
            out.push_back(id);
        }
    }
    return out;
}

// The unavailable form leaves out the ids even when item_ids is filled, as it is when no venue
// server is set. Neither form carries expires_at.
nlohmann::json ItemReservationState::to_json() const
{
    if (status == "unavailable")
        return {{"status", status}, {"error", error}};
    return {{"status", status},
            {"command_id", command_id},
            {"reservation_id", reservation_id},
            {"item_ids", item_ids},
            {"result", result}};
}

ItemReservationState ensure_item_reservation(Session& session, const Record& event,
                                             const std::vector<Record>& invoices,
                                             const std::string& actor_key)
{
    ItemReservationState state;
    const auto server_id = common::trim(event.optional_text("server_id").value_or(""));
    state.item_ids = invoice_item_ids(invoices);
    // Both unavailable answers return before the lock, so they write nothing and leave the session
    // uncommitted.
    if (server_id.empty()) {
        state.status = "unavailable";
        state.error = NO_VENUE_SERVER;
        return state;
    }
    if (state.item_ids.empty()) {
        state.status = "unavailable";
        state.error = NO_ITEM_IDS;
        return state;
    }
    const auto event_id = event.text("id");
    // Sorting a copy makes the ids independent of invoice order: items b, a and items a, b both
    // end the identity in "a|b". state.item_ids keeps the invoice order for the payload.
    auto sorted = state.item_ids;
    std::sort(sorted.begin(), sorted.end()); // UTF-8 byte order is code point order
    auto identity = server_id + "|" + event_id + "|" + actor_key + "|" + joined(sorted, "|");
    // One reading of the clock serves the lapse test, the new expiry and created_at, so they agree
    // within the call.
    const auto now = session.clock().now_utc();
    // On SQLite this stops another writer from inserting between the lookup and the insert. On
    // PostgreSQL a call without a row id locks nothing, and insert_command_or_existing settles the
    // race.
    lock_for_write(session, COMMANDS);
    std::optional<Record> command;
    // Follows the chain of lapsed claims. If the first command C0 has lapsed, "|C0" is appended
    // and the hashes are taken again, giving C1; the walk stops at a live, rejected or absent
    // command. On the last pass the command found is kept even if it has lapsed.
    for (int renewal = 0; renewal <= MAX_RENEWALS; ++renewal) {
        // Different prefixes keep the reservation id and the command id apart although both hash
        // the same identity.
        state.reservation_id = common::sha256_hex("reservation|" + identity);
        state.command_id = common::sha256_hex("reserve-command|" + identity);
        command = command_by_command_id(session, state.command_id);
        // A lapsed claim is not reused: the payer's next reservation is a new one, named by the
        // lapsed command, so the same payer and items still always give the same ids.
        if (command && claim_lapsed(*command, now) && renewal < MAX_RENEWALS) {
            identity += "|" + state.command_id;
            continue;
        }
        break;
    }
    if (!command) {
        // The ordered JSON type keeps keys in insertion order, so the stored text has a fixed
        // layout.
        OJson payload;
        payload["reservation_id"] = state.reservation_id;
        payload["item_ids"] = state.item_ids;
        payload["expires_at"] = common::utc_iso(now + RESERVATION_LIFETIME);
        // The metadata holds at most 180 bytes of the actor key. The identity hashes the whole
        // key, so longer keys that share those bytes still get separate reservations.
        payload["metadata"] =
            OJson{{"actor", actor_key.substr(0, std::min<std::size_t>(actor_key.size(), 180))}};
        Record row(COMMANDS);
        row.set("command_id", state.command_id)
            .set("source_id", server_id)
            .set("event_id", event_id)
            .set("kind", RESERVE_KIND)
            .set("payload_json", common::dumps_ordered(payload))
            .set("status", "pending")
            .set("result_json", "{}")
            .set("created_at", Value{now});
        command = insert_command_or_existing(session, std::move(row));
    }
    // Also ends the write transaction when an existing command was reused and nothing was
    // inserted.
    session.commit();
    state.status = command->text("status");
    state.result = parsed_object(command->text("result_json"));
    state.expires_at = claim_expiry(*command);
    return state;
}

std::optional<Record> queue_online_commit(Session& session, Record& transaction)
{
    const auto id = transaction.integer("id");
    const auto server_id = common::trim(transaction.text("server_id"));
    const auto reservation_id = common::trim(transaction.text("reservation_id"));
    if (server_id.empty() || reservation_id.empty()) {
        Record change(TRANSACTIONS);
        change.set("id", id).set("tower_commit_status", "error").set("tower_commit_error", NO_RESERVATION);
        update(session, change);
        session.commit();
        // Reloads the caller's record, so it shows the error state just stored.
        transaction = *find(session, TRANSACTIONS, Value{id});
        return std::nullopt;
    }
    const auto reference = transaction.text("reference");
    // The id depends on the payment reference alone, so a second call for the same payment finds
    // the first command and does not build a new payload.
    const auto command_id = common::sha256_hex("online-commit|" + reference);
    lock_for_write(session, COMMANDS);
    auto command = command_by_command_id(session, command_id);
    if (!command) {
        // Read again under the lock, because the caller's copy may be older than the stored row;
        // that copy serves only if the row is not found.
        const auto current = find(session, TRANSACTIONS, Value{id}).value_or(transaction);
        const auto item_ids = invoice_item_ids(transaction_rows(session, current));
        const auto billing = parsed_object(current.text("billing_data_json"));
        auto billing_name = billing.contains("billing_name") && billing["billing_name"].is_string()
                                ? billing["billing_name"].get<std::string>()
                                : std::string();
        if (billing_name.empty())
            billing_name = "Online fizető";
        const auto paid_at = paid_at_text(current);
        const auto transaction_id = current.text("provider_transaction_id");
        const auto amount = current.integer("amount_huf");
        OJson settlement;
        settlement["id"] = reference;
        settlement["reference"] = reference;
        settlement["billing_name"] = billing_name;
        settlement["billing_email"] = current.text("customer_email");
        settlement["payment_method"] = SIMPLEPAY_METHOD;
        settlement["card_payment_status"] = "successful";
        settlement["card_transaction_id"] = transaction_id;
        settlement["card_payment_amount"] = amount;
        settlement["item_ids"] = item_ids;
        settlement["paid"] = true;
        settlement["saved_at"] = paid_at;
        settlement["document_kind"] = current.text("document_type");
        OJson payload;
        payload["reference"] = reference;
        payload["transaction_id"] = transaction_id;
        payload["amount_huf"] = amount;
        payload["paid_at"] = paid_at;
        payload["reservation_id"] = reservation_id;
        payload["item_ids"] = item_ids;
        payload["settlement"] = settlement;
        Record row(COMMANDS);
        row.set("command_id", command_id)
            .set("source_id", server_id)
            .set("event_id", current.text("event_id"))
            .set("kind", ONLINE_COMMIT_KIND)
            .set("payload_json", common::dumps_ordered(payload))
            .set("status", "pending")
            .set("result_json", "{}")
            .set("created_at", Value{session.clock().now_utc()});
        command = insert_command_or_existing(session, std::move(row));
    }
    Record change(TRANSACTIONS);
    // An existing command may already have been answered, so its current status is copied rather
    // than "pending" being assumed.
    change.set("id", id).set("tower_commit_status", command->text("status")).set("tower_commit_error", "");
    update(session, change);
    session.commit();
    transaction = *find(session, TRANSACTIONS, Value{id});
    return command;
}

// Rejected and conflicting answers change just the payment's commit status and error; the invoices
// are marked paid on "applied" alone. A repeated acknowledgement writes the same values again
// while the payment is unchanged.
std::optional<Record> finalize_online_commit(Session& session, const Record& command)
{
    const auto payload = parsed_object(command.text("payload_json"));
    const auto reference = payload.contains("reference") && payload["reference"].is_string()
                               ? payload["reference"].get<std::string>()
                               : std::string();
    auto transaction = transaction_by_reference(session, reference);
    if (!transaction)
        return std::nullopt;
    const auto status = command.text("status");
    const auto result = parsed_object(command.text("result_json"));
    const auto error =
        result.contains("error") && result["error"].is_string() ? result["error"].get<std::string>() : "";
    const auto id = transaction->integer("id");
    Record change(TRANSACTIONS);
    change.set("id", id).set("tower_commit_status", status).set("tower_commit_error", error);
    update(session, change);
    if (status == "applied") {
        const auto reference_text = transaction->text("reference");
        const auto note = "SimplePay " + transaction->text("provider_transaction_id") +
                          "; rendelés: " + reference_text + "; torony visszaigazolva";
        const auto paid_at = paid_at_text(*transaction);
        for (const auto& row : transaction_rows(session, *transaction)) {
            Record paid("rider_invoices");
            paid.set("id", row.integer("id"))
                .set("paid", Value{true})
                .set("payment_method", SIMPLEPAY_METHOD)
                .set("payment_note", note)
                .set("paid_at", paid_at);
            update(session, paid);
        }
        if (const auto prize_id = transaction->optional_integer("prize_invoice_id")) {
            auto prize = find(session, "prize_invoices", Value{*prize_id});
            // The prize invoice is closed only if nothing is left to transfer: transfer_huf 0
            // becomes "paid", while 5000 leaves the row as it was.
            if (prize && prize->integer("transfer_huf") == 0) {
                Record closed("prize_invoices");
                closed.set("id", *prize_id).set("status", "paid");
                if (const auto paid = transaction->optional_time("paid_at"))
                    closed.set("paid_at", Value{*paid});
                else
                    closed.set_null("paid_at");
                update(session, closed);
            }
        }
    }
    // Reads the row back through the same session, so the result includes the update above before
    // the caller commits.
    return find(session, TRANSACTIONS, Value{id});
}

} // namespace vyx::web::payments
