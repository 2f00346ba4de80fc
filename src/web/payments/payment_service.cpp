/*
 * Starts SimplePay payments, stores them and moves their status as the provider reports it. Both
 * creation functions fill a common draft and end in one start routine, which asks SimplePay first
 * and writes the row afterwards. Later reports, whether notified or queried, meet in
 * apply_provider_status, which locks the row, lets the status move only forward and, on a refund,
 * reopens the invoices that were paid through it. These functions commit the session themselves,
 * so callers should not hold unrelated unsaved changes in it.
 */
#include "web/payments/payment_service.h"

#include <algorithm>

#include "common/clock.h"
#include "common/crypto.h"
#include "common/json.h"
#include "common/text.h"
#include "web/payments/payment_amounts.h"
#include "web/payments/payment_configuration.h"
#include "web/payments/write_lock.h"
#include "web/platform/record_store.h"

namespace vyx::web::payments
{

namespace
{

using OJson = nlohmann::ordered_json;

constexpr const char* TRANSACTIONS = "simplepay_transactions";
constexpr const char* NOT_READY = "A SimplePay sandbox fiók beállítása még nem teljes.";
constexpr const char* NOTHING_TO_PAY = "Nincs online fizetendő egyenleg.";
constexpr const char* QUERY_ID_DIFFERS = "A SimplePay lekérdezés tranzakcióazonosítója eltér.";
constexpr const char* RESERVATION_LAPSED =
    "A tételek foglalása lejárt, ezért a fizetés nem indult el. Kérjük, indítsd újra a fizetést.";

std::string text_or_empty(const Record& record, std::string_view column)
{
    return record.optional_text(column).value_or("");
}

// All trailing slashes are dropped, so the base setting may end with or without one and the path
// still begins with a single slash.
std::string back_url(const Settings& settings)
{
    auto base = settings.public_base_url;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/payments/simplepay/back";
}

// Without a request the amount is the first total; a request is clamped between 0 and the larger
// of the two. With totals of 12000 and 15000, no request gives 12000, 14000 stays, 20000 becomes
// 15000, and 0 or -5 throws because nothing is left to pay.
std::int64_t payable_amount(const std::vector<Record>& invoices, std::optional<std::int64_t> requested)
{
    const auto invoice_total = online_payment_amount(invoices, true);
    const auto maximum_total = std::max(invoice_total, online_payment_amount(invoices, false));
    std::int64_t amount = invoice_total;
    if (requested)
        amount = std::clamp<std::int64_t>(*requested, 0, maximum_total);
    if (amount <= 0)
        throw PaymentProviderError(NOTHING_TO_PAY);
    return amount;
}

nlohmann::json invoice_ids(const std::vector<Record>& invoices)
{
    auto ids = nlohmann::json::array();
    for (const auto& invoice : invoices)
        ids.push_back(invoice.integer("id"));
    return ids;
}

// `invoice` is sent to SimplePay, whereas `billing_data` is kept in our row. The optional ids stay
// out of the row when unset, so those columns are not written at all.
struct PaymentDraft
{
    std::string event_id;
    std::int64_t amount_huf = 0;
    std::string customer_name;
    std::string customer_email;
    OJson invoice = OJson::object();
    OJson billing_data = OJson::object();
    std::string document_type;
    bool receipt_requested = false;
    std::optional<std::int64_t> account_id;
    std::optional<std::int64_t> billing_profile_id;
    std::optional<std::int64_t> prize_invoice_id;
};

StartedPayment start_payment(const Settings& settings, Session& session, const PaymentDraft& draft,
                             const std::vector<Record>& invoices, const ReservedStart& reserved)
{
    const auto now = session.clock().now_utc();
    // A deadline equal to the current time already counts as lapsed. Checking before the provider
    // call avoids opening a payment for items that are no longer held.
    if (reserved.deadline && *reserved.deadline <= now)
        throw PaymentProviderError(RESERVATION_LAPSED);
    const auto client = client_for(settings, session);
    const auto reference = new_payment_reference();
    // Only a payment that SimplePay has started is written.
    auto intent = client.create_intent(reference, draft.amount_huf, draft.customer_name, draft.customer_email,
                                       back_url(settings), draft.invoice, reserved.deadline);
    Record row(TRANSACTIONS);
    // "INIT" has the lowest rank in status_rank, so any non-empty later report other than "INIT"
    // itself can move the row on.
    row.set("reference", reference)
        .set("provider_transaction_id", intent.transaction_id)
        .set("event_id", draft.event_id)
        .set("amount_huf", draft.amount_huf)
        .set("currency", "HUF")
        .set("customer_email", common::trim(draft.customer_email))
        .set("status", "INIT")
        .set("checkout_url", intent.checkout_url.value_or(""))
        .set_json("invoice_ids_json", invoice_ids(invoices))
        .set("provider_payload_json", "{}")
        .set("document_type", draft.document_type)
        .set("billing_data_json", common::dumps_ordered(draft.billing_data))
        .set("receipt_requested", Value{draft.receipt_requested});
    if (draft.account_id)
        row.set("account_id", *draft.account_id);
    if (draft.billing_profile_id)
        row.set("billing_profile_id", *draft.billing_profile_id);
    if (draft.prize_invoice_id)
        row.set("prize_invoice_id", *draft.prize_invoice_id);
    // Marks a payment whose items are held by a reservation; when it is paid,
    // apply_provider_status replaces "reserved" with "pending".
    if (!reserved.reservation_id.empty()) {
        row.set("server_id", common::trim(reserved.server_id))
            .set("reservation_id", reserved.reservation_id)
            .set("tower_commit_status", "reserved");
    }
    // The start took a while: on SQLite a read begun before it could not become the write (another writer
    // committed meanwhile), so the row is written in a write transaction of its own.
    lock_for_write(session, TRANSACTIONS);
    const auto id = insert(session, std::move(row)).integer("id");
    session.commit();
    // Read back after the commit, so the caller receives the row as the database holds it, not
    // merely the columns set above.
    auto stored = *find(session, TRANSACTIONS, Value{id});
    return StartedPayment{std::move(intent), std::move(stored)};
}

} // namespace

// Needed for starting and for querying alike, so an incomplete or disabled configuration stops
// both with PaymentProviderError. The secret store's own message is preferred when there is one,
// because it tells more than the general "not ready" text.
SimplePayClient client_for(const Settings& settings, Session& session)
{
    const auto configuration = read_payment_configuration(settings, session, true);
    if (!configuration.available)
        throw PaymentProviderError(
            configuration.configuration_error.empty() ? NOT_READY : configuration.configuration_error);
    return SimplePayClient(configuration.merchant_id, configuration.secret, configuration.environment,
                           SimplePayEndpoints::from_settings(settings), session.clock());
}

// The fixed prefix plus upper-case hex digits keeps the reference free of characters that would
// need escaping in a download link.
std::string new_payment_reference()
{
    return "VYX-" + common::to_upper(common::random_hex(12));
}

// Payment for a signed-in account: name and address come from the account, billing details from
// the chosen profile. A null profile is allowed and leaves the provider's invoice object empty.
StartedPayment create_payment(const Settings& settings, Session& session, const Record& account,
                              const std::string& event_id, const Record* billing_profile,
                              const std::vector<Record>& invoices, std::optional<std::int64_t> amount_huf,
                              const std::string& document_type, const std::string& invoice_language,
                              const ReservedStart& reserved)
{
    PaymentDraft draft;
    draft.event_id = event_id;
    draft.amount_huf = payable_amount(invoices, amount_huf);
    draft.customer_name = text_or_empty(account, "display_name");
    draft.customer_email = text_or_empty(account, "email");
    draft.document_type = document_type;
    draft.receipt_requested = document_type == "receipt";
    draft.account_id = account.integer("id");
    if (billing_profile) {
        draft.billing_profile_id = billing_profile->integer("id");
        const auto field = [&](const char* column) {
            return common::trim(text_or_empty(*billing_profile, column));
        };
        // For a receipt no invoice details are sent to SimplePay, though the profile is still
        // copied into the stored billing data below.
        if (!draft.receipt_requested) {
            auto country = common::to_upper(field("country_code"));
            draft.invoice["country"] = country.empty() ? "HU" : country;
            draft.invoice["city"] = field("city");
            draft.invoice["zip"] = field("postal_code");
            draft.invoice["address"] = field("address_line");
            // A tax number makes the payer a company: with one the billing name goes under
            // "company", without one, or with only blanks, under "name".
            draft.invoice[field("tax_number").empty() ? "name" : "company"] = field("billing_name");
        }
        // Copies the profile as it is at this moment, so a later edit of the profile does not
        // alter the billing data of this payment.
        draft.billing_data["billing_name"] = text_or_empty(*billing_profile, "billing_name");
        draft.billing_data["postal_code"] = text_or_empty(*billing_profile, "postal_code");
        draft.billing_data["city"] = text_or_empty(*billing_profile, "city");
        draft.billing_data["address_line"] = text_or_empty(*billing_profile, "address_line");
        draft.billing_data["tax_number"] = text_or_empty(*billing_profile, "tax_number");
        draft.billing_data["country_code"] = text_or_empty(*billing_profile, "country_code");
    }
    draft.billing_data["invoice_language"] = invoice_language;
    return start_payment(settings, session, draft, invoices, reserved);
}

// Payment without an account, so account and profile ids stay unset. The amount is always treated
// as a request: 0 means nothing to pay and throws, rather than falling back to the invoice total.
// Unlike create_payment, it takes the receipt flag from the caller instead of deriving it from the
// document type.
StartedPayment create_public_payment(const Settings& settings, Session& session, const std::string& event_id,
                                     const std::vector<Record>& invoices, std::int64_t amount_huf,
                                     const std::string& customer_name, const std::string& customer_email,
                                     const nlohmann::ordered_json& invoice, bool receipt_requested,
                                     std::optional<std::int64_t> prize_invoice_id,
                                     const std::string& document_type,
                                     const std::optional<nlohmann::ordered_json>& billing_data,
                                     const ReservedStart& reserved)
{
    PaymentDraft draft;
    draft.event_id = event_id;
    draft.amount_huf = payable_amount(invoices, amount_huf);
    draft.customer_name = customer_name;
    draft.customer_email = customer_email;
    // Anything but a JSON object is replaced by an empty one, so the client is always given an
    // object.
    draft.invoice = invoice.is_object() ? invoice : OJson::object();
    draft.receipt_requested = receipt_requested;
    draft.prize_invoice_id = prize_invoice_id;
    draft.document_type = document_type;
    if (billing_data && billing_data->is_object())
        draft.billing_data = *billing_data;
    return start_payment(settings, session, draft, invoices, reserved);
}

std::optional<Record> transaction_by_reference(Session& session, const std::string& reference)
{
    if (reference.empty())
        return std::nullopt;
    auto found = select(session, TRANSACTIONS, {{"reference", Value{reference}}}, {}, 1);
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

std::optional<Record> transaction_by_provider_id(Session& session, const std::string& transaction_id)
{
    // A payload without the field reaches this point as empty text; returning early keeps it from
    // matching a row whose own id is empty.
    if (transaction_id.empty())
        return std::nullopt;
    auto found = select(session, TRANSACTIONS, {{"provider_transaction_id", Value{transaction_id}}}, {}, 1);
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

namespace
{

// Where a SimplePay status stands on the way of a payment: started, in progress, ended unpaid, paid,
// paid back. Ending unpaid comes before paid, so a payment the provider did take is never lost to a
// time-out that was reported first.
int status_rank(const std::string& status)
{
    if (status == "INIT")
        return 0;
    if (status == "CANCELLED" || status == "TIMEOUT" || status == "NOTAUTHORIZED" || status == "FRAUD")
        return 2;
    if (status == "FINISHED")
        return 3;
    if (status == "REFUND" || status == "REVERSED")
        return 4;
    // Every other text, known or not, counts as in progress. It can follow INIT, but cannot
    // replace an ended or paid status.
    return 1;
}

// Strictly greater, so equal ranks do not move. TIMEOUT to FINISHED (2 to 3) is accepted; FINISHED
// again, CANCELLED to TIMEOUT, and REFUND to FINISHED (4 to 3) are not. `reported` must already be
// trimmed and upper-cased; the stored text is normalised here.
bool status_moves_forward(const std::string& stored, const std::string& reported)
{
    return status_rank(reported) > status_rank(common::to_upper(common::trim(stored)));
}

} // namespace

// Returns true just for the report that first makes the payment paid, and leaves `transaction`
// refreshed from the database unless the row is gone. Invoice changes and the new status are
// committed together, so a refund cannot be half applied.
bool apply_provider_status(Session& session, Record& transaction, const std::string& status,
                           const nlohmann::ordered_json& provider_payload)
{
    const auto id = transaction.integer("id");
    // The lock comes before the read. Otherwise two simultaneous reports could both see an unpaid
    // row and both claim to be the first.
    lock_for_write(session, TRANSACTIONS, id);
    auto current = find(session, TRANSACTIONS, Value{id});
    if (!current)
        return false;
    const auto now = session.clock().now_utc();
    const auto reported = common::to_upper(common::trim(status));
    // A replayed or late notification never moves a payment back (a refund paid again, a finished
    // payment reopened); the answer to it stays the same.
    if (!reported.empty() && !status_moves_forward(current->text("status"), reported)) {
        // Nothing was changed; the commit ends the write transaction and releases the lock, and
        // the caller still gets the current row.
        session.commit();
        transaction = *current;
        return false;
    }
    Record change(TRANSACTIONS);
    change.set("id", id).set("provider_payload_json", common::dumps_ordered(provider_payload));
    // A report without a status updates the stored payload alone.
    if (!reported.empty())
        change.set("status", reported);
    bool newly_paid = false;
    // `paid_at` doubles as the mark of a payment already counted, so it is set once and keeps the
    // time of the first FINISHED report.
    if (reported == "FINISHED" && !current->optional_time("paid_at")) {
        newly_paid = true;
        change.set("paid_at", Value{now}).set("tower_commit_status", "pending");
    } else if (reported == "REFUND" || reported == "REVERSED") {
        // REFUND and REVERSED share a rank, so whichever comes first does this work and the other
        // is turned away above.
        change.set_null("paid_at");
        const auto note = "SimplePay " + common::ascii_lower(reported) +
                          "; tranzakció: " + current->text("provider_transaction_id");
        for (auto& row : transaction_rows(session, *current)) {
            // Rows since settled by another method keep their paid state; only money that came
            // through SimplePay is taken back.
            if (row.text("payment_method") != SIMPLEPAY_METHOD)
                continue;
            Record unpaid("rider_invoices");
            unpaid.set("id", row.integer("id"))
                .set("paid", Value{false})
                .set("payment_method", "")
                .set("paid_at", "")
                .set("payment_note", note);
            update(session, unpaid);
        }
        if (const auto prize_id = current->optional_integer("prize_invoice_id")) {
            auto prize = find(session, "prize_invoices", Value{*prize_id});
            // Only a prize invoice that is still "paid" returns to "ready"; one in another state
            // is left untouched.
            if (prize && prize->text("status") == "paid") {
                Record reopened("prize_invoices");
                reopened.set("id", *prize_id).set("status", "ready").set_null("paid_at");
                update(session, reopened);
            }
        }
    }
    update(session, change);
    session.commit();
    transaction = *find(session, TRANSACTIONS, Value{id});
    return newly_paid;
}

// Works on its own copy and returns it, updated or not; an empty or non-object answer leaves it
// unchanged. Configuration, query and id errors surface as PaymentProviderError, which the status
// route catches.
Record refresh_status(const Settings& settings, Session& session, Record transaction)
{
    const auto client = client_for(settings, session);
    const auto answer = client.query(transaction.text("reference"));
    if (!answer.is_object() || answer.empty())
        return transaction;
    std::string reported_id;
    if (answer.contains("transactionId")) {
        const auto& value = answer["transactionId"];
        // The id may arrive as text or number; both are brought to text for the comparison. Null
        // counts as absent, and an absent id is accepted because the query was made by our own
        // reference.
        reported_id = common::trim(value.is_string() ? value.get<std::string>()
                                   : value.is_null() ? std::string()
                                                     : common::dumps_ordered(value));
    }
    if (!reported_id.empty() && reported_id != transaction.text("provider_transaction_id"))
        throw PaymentProviderError(QUERY_ID_DIFFERS);
    std::string status;
    if (answer.contains("status") && answer["status"].is_string())
        status = answer["status"].get<std::string>();
    apply_provider_status(session, transaction, status, answer);
    return transaction;
}

// The result may be shorter than the stored list. Text that is not a JSON array gives no rows; ids
// that are not integers, missing invoices and invoices of another event are skipped. From [7, "8",
// 9] only 7 and 9 are looked up, and the order of the list is kept.
std::vector<Record> transaction_rows(Session& session, const Record& transaction)
{
    std::vector<Record> rows;
    auto ids = nlohmann::json::parse(transaction.text("invoice_ids_json"), nullptr, false);
    if (!ids.is_array())
        return rows;
    const auto event_id = transaction.text("event_id");
    for (const auto& id : ids) {
        if (!id.is_number_integer())
            continue;
        auto row = find(session, "rider_invoices", Value{id.get<std::int64_t>()});
        if (row && row->text("event_id") == event_id)
            rows.push_back(std::move(*row));
    }
    return rows;
}

} // namespace vyx::web::payments
