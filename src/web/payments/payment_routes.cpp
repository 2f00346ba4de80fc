/*
 * Serves both sides of an online payment: the browser's status polls, return page and PDF
 * downloads, and SimplePay's signed notification. The state of a payment lives in its transaction
 * row, found by order reference. The notification and the status poll bring that row forward,
 * queue the commit of a FINISHED payment and pass the row to the receipt scheduler, while the
 * return URL records what the browser brought back and leaves the status alone. The running status
 * queries and the current scheduler are held per app and shared between requests. The handlers
 * keep the app by reference, so it must outlive them.
 */
#include "web/payments/payment_routes.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include <fmt/format.h>

#include "common/json.h"
#include "common/text.h"
#include "http/request.h"
#include "http/response.h"
#include "web/accounts/admin_access.h"
#include "web/events_admin/finance_access.h"
#include "web/payments/payment_configuration.h"
#include "web/payments/payment_service.h"
#include "web/payments/return_page.h"
#include "web/payments/simplepay_client.h"
#include "web/payments/single_flight.h"
#include "web/payments/tower_accounting.h"
#include "web/platform/realtime_message.h"
#include "web/platform/record_store.h"
#include "web/replication/local_first.h"
#include "web/platform/web_app.h"

namespace vyx::web::payments
{

namespace http = vyx::http;

namespace
{

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

constexpr const char* TRANSACTIONS = "simplepay_transactions";
constexpr const char* TRANSACTION_MISSING = "A fizetési tranzakció nem található.";
constexpr const char* DOCUMENT_MISSING = "A bizonylat még nem érhető el.";
constexpr const char* RECEIPT_MISSING = "A nyugta még nem érhető el.";
constexpr const char* INCOMING_MISSING = "A bejövő számla PDF-je nem érhető el.";
constexpr const char* NO_CONFIGURATION = "A SimplePay konfiguráció nem érhető el.";
constexpr const char* MERCHANT_DIFFERS = "A SimplePay kereskedői azonosító eltér.";
constexpr const char* BACK_ID_DIFFERS = "A SimplePay tranzakcióazonosító eltér.";
constexpr const char* BAD_IPN_SIGNATURE = "Érvénytelen SimplePay IPN aláírás.";
constexpr const char* IPN_NOT_JSON = "A SimplePay IPN tartalma hibás.";
constexpr const char* IPN_NOT_OBJECT = "A SimplePay IPN formátuma hibás.";
constexpr const char* IPN_UNKNOWN = "A SimplePay tranzakció nem található.";
// 65536 bytes; applied as the body limit of the notification route when it is registered.
constexpr std::uint64_t IPN_BODY_LIMIT = 64 * 1024;

// Has to be shared by the whole app: a guard created per request would have no other poll to join.
struct PaymentRoutesState
{
    SingleFlight status_queries;
};

// The local shared_ptr is gone when this returns, so the reference relies on the app keeping the
// service under this name. A second name or type for the same key would break the static cast.
PaymentRoutesState& routes_state(App& app)
{
    auto service = app.shared_service("payments_routes_state", [] {
        return std::static_pointer_cast<void>(std::make_shared<PaymentRoutesState>());
    });
    return *static_cast<PaymentRoutesState*>(service.get());
}

// The mutex guards the pointer, not the scheduler's work. The pointer starts with the no-op
// scheduler and its setter replaces null with one, so callers may use it without a null check.
struct SchedulerSlot
{
    std::mutex mutex;
    std::shared_ptr<ReceiptScheduler> scheduler = std::make_shared<NoReceiptScheduler>();
};

SchedulerSlot& scheduler_slot(App& app)
{
    auto service = app.shared_service("payments_receipt_scheduler", [] {
        return std::static_pointer_cast<void>(std::make_shared<SchedulerSlot>());
    });
    return *static_cast<SchedulerSlot*>(service.get());
}

// A text of an outside payload: strings trimmed, numbers as written, anything else empty.
std::string payload_text(const OJson& payload, const char* key)
{
    if (!payload.is_object() || !payload.contains(key))
        return {};
    const auto& value = payload[key];
    if (value.is_string())
        return common::trim(value.get<std::string>());
    // SimplePay ids may come as JSON numbers while the row holds text: 50123 becomes "50123" and
    // can be compared with the stored id.
    if (value.is_number())
        return common::dumps_ordered(value);
    return {};
}

// An absent column value and a zero-length one both count as no PDF, so no link is offered to an
// empty download.
bool has_pdf(const Record& transaction, const char* column)
{
    const auto pdf = transaction.optional_bytes(column);
    return pdf && !pdf->empty();
}

// Any type other than "receipt" is worded as an invoice, and a status outside the four listed
// gives an empty message. For example, "pending" with "receipt" yields "A nyugta kiállítása
// folyamatban van."
std::string document_message(const std::string& status, const std::string& type)
{
    const std::string label = type == "receipt" ? "nyugta" : "számla";
    if (status == "issued")
        return "A " + label + " elkészült.";
    if (status == "sandbox_skipped")
        return "A sandbox fizetés tesztje sikeres; valódi adóügyi bizonylat nem készült.";
    if (status == "pending")
        return "A " + label + " kiállítása folyamatban van.";
    if (status == "error")
        return "A fizetés sikerült, de a " + label + " kiállítása nem. Kérjük, jelezd a versenyirodának.";
    return {};
}

std::string receipt_message(const std::string& status)
{
    if (status == "issued")
        return "A nyugta elkészült.";
    if (status == "sandbox_skipped")
        return "A sandbox fizetés tesztje sikeres; valódi adóügyi nyugta nem készült.";
    if (status == "pending")
        return "A nyugta kiállítása folyamatban van.";
    if (status == "error")
        return "A fizetés sikerült, de a nyugta kiállítása nem. Kérjük, jelezd a versenyirodának.";
    return {};
}

// The billing document and the receipt are reported from separate columns, because their statuses
// move independently. `paid` follows the SimplePay status alone, while `accounting_committed`
// turns true once the commit is "applied", so a client can see a payment that is paid but not yet
// booked.
OJson status_answer(const Record& transaction)
{
    const auto reference = transaction.text("reference");
    const auto document_status = transaction.text("billing_document_status");
    const auto document_type = transaction.text("document_type");
    const auto receipt_status = transaction.text("receipt_status");
    OJson document;
    document["type"] = document_type;
    document["status"] = document_status;
    document["number"] = transaction.text("billing_document_number");
    // The link needs both the issued status and stored bytes, the same two conditions the download
    // route checks, so a client is not sent to a certain 404.
    document["download_url"] = document_status == "issued" && has_pdf(transaction, "billing_document_pdf")
                                   ? "/payments/document/" + http::percent_encode(reference)
                                   : std::string();
    document["message"] = document_message(document_status, document_type);
    OJson receipt;
    receipt["requested"] = transaction.boolean("receipt_requested");
    receipt["status"] = receipt_status;
    receipt["number"] = transaction.text("receipt_number");
    receipt["download_url"] = receipt_status == "issued" && has_pdf(transaction, "receipt_pdf")
                                  ? "/payments/receipt/" + http::percent_encode(reference)
                                  : std::string();
    receipt["message"] = receipt_message(receipt_status);
    OJson out;
    out["reference"] = reference;
    out["transaction_id"] = transaction.text("provider_transaction_id");
    out["status"] = transaction.text("status");
    out["paid"] = transaction.text("status") == "FINISHED";
    out["accounting_committed"] = transaction.text("tower_commit_status") == "applied";
    out["accounting_status"] = transaction.text("tower_commit_status");
    out["document"] = document;
    out["receipt"] = receipt;
    return out;
}

// The document number as a file name: every run of characters other than letters, digits, ".", "_"
// and "-" becomes one "-".
std::string pdf_name(const std::string& number)
{
    // "2024/00 12" becomes "2024-00-12". Quotes and line breaks are replaced as well, which
    // matters because the result is put inside a quoted header value.
    static const std::regex others("[^A-Za-z0-9._-]+");
    return std::regex_replace(number, others, "-");
}

// Personal billing data is in these files, hence "private, no-store": neither a shared cache nor
// the browser should keep a copy.
http::Response pdf_response(const common::Bytes& bytes, const std::string& disposition)
{
    http::Response response(200, std::string(bytes.begin(), bytes.end()), "application/pdf");
    response.header("Content-Disposition", disposition);
    response.header("Cache-Control", "private, no-store");
    return response;
}

// Shared by the customer and the admin route; the admin route does its access checks before
// calling it. An unknown reference, a document not yet issued and an empty PDF all give the same
// 404.
http::Response document_download(Session& session, const std::string& reference)
{
    auto transaction = transaction_by_reference(session, reference);
    if (!transaction || transaction->text("billing_document_status") != "issued" ||
        !has_pdf(*transaction, "billing_document_pdf"))
        throw HttpError(404, DOCUMENT_MISSING);
    return pdf_response(*transaction->optional_bytes("billing_document_pdf"),
                        "inline; filename=\"" + pdf_name(transaction->text("billing_document_number")) +
                            ".pdf\"");
}

// The configuration with its secret, or 503 without one.
PaymentConfiguration configuration_with_secret(App& app, Session& session)
{
    // Tests the secret alone and not `available`. The return and notification routes therefore are
    // not refused here merely because starting new payments is switched off, and payments already
    // under way can still be reported.
    auto configuration = read_payment_configuration(app.settings(), session, true);
    if (configuration.secret.empty())
        throw HttpError(503, NO_CONFIGURATION);
    return configuration;
}

// The capability test of SimplePay: VYX, an optional I, "-", capitals, digits, "_" and "-", then
// "CAPABILITY-" and capitals or digits.
bool capability_reference(const std::string& reference)
{
    // The text is trimmed and upper-cased first, so " vyx-capability-ab12 " matches. A reference
    // made by new_payment_reference is "VYX-" and hex digits; it cannot contain "CAPABILITY-" and
    // so is never taken for a test.
    static const std::regex pattern("VYXI?-[A-Z0-9_-]*CAPABILITY-[A-Z0-9]+");
    return std::regex_match(common::to_upper(common::trim(reference)), pattern);
}

// Called whatever the state of the payment, so deciding whether a document is due falls to the
// scheduler. The same payment comes through here repeatedly, from polls, notifications and the
// acknowledgement hook.
void schedule_receipt(App& app, Session& session, Record& transaction)
{
    receipt_scheduler(app)->schedule_receipt_issue(session, transaction);
}

// Answers from the stored row, asking SimplePay first while the status is not final. A provider
// failure does not fail the poll: the caller gets the last stored state and can ask again.
Json payment_status(App& app, Session& session, const std::string& reference)
{
    auto transaction = transaction_by_reference(session, reference);
    if (!transaction)
        throw HttpError(404, TRANSACTION_MISSING);
    if (!is_final_status(transaction->text("status"))) {
        // One SimplePay query per payment at a time: polls that come meanwhile wait for it and read
        // the state it stored.
        const bool ran = routes_state(app).status_queries.run_or_join(reference, [&] {
            // A query that ended between this poll's read and now may have closed the payment.
            session.rollback();
            // The rollback ends the read begun earlier, so this lookup can see what another
            // request committed since. Without it the payment could be queried again although it
            // is already closed.
            auto current = transaction_by_reference(session, reference);
            if (!current || is_final_status(current->text("status")))
                return;
            // The error is swallowed on purpose of the answer: `transaction` keeps its old value,
            // the status is still not final, and the block below reads the row again.
            try {
                *transaction = refresh_status(app.settings(), session, *current);
            } catch (const PaymentProviderError&) {
            }
        });
        // Covers three cases: this poll joined another one's query, its own query failed or left
        // the payment open, or the lambda returned early. In each the local copy may be stale, so
        // it is re-read in a fresh transaction.
        if (!ran || !is_final_status(transaction->text("status"))) {
            session.rollback();
            transaction = transaction_by_reference(session, reference);
            if (!transaction)
                throw HttpError(404, TRANSACTION_MISSING);
        }
    }
    // Repeated on every poll until the commit is "applied", so queueing that failed or was cut off
    // earlier gets another chance. It also means the call is made several times for one payment.
    if (transaction->text("status") == "FINISHED" && transaction->text("tower_commit_status") != "applied")
        queue_online_commit(session, *transaction);
    schedule_receipt(app, session, *transaction);
    // Going through text turns the ordered JSON into the plain kind the route returns; nlohmann's
    // plain object sorts its keys, so the order set in status_answer is not kept.
    return Json::parse(common::dumps_ordered(status_answer(*transaction)));
}

// Handles the browser's return from the SimplePay page. The signed payload must name our merchant
// and a known order before anything is written. The event it carries is a hint for the page; the
// paid status comes from the notification or the status query.
http::Response simplepay_back(App& app, const http::Request& request)
{
    auto session = app.database().request_session();
    const auto configuration = configuration_with_secret(app, session);
    OJson payload;
    try {
        payload = decode_back_response(request.query_param("r").value_or(""),
                                       request.query_param("s").value_or(""), configuration.secret);
    } catch (const PaymentProviderError& failure) {
        throw HttpError(400, failure.what());
    }
    if (payload_text(payload, "m") != configuration.merchant_id)
        throw HttpError(400, MERCHANT_DIFFERS);
    auto transaction = transaction_by_reference(session, payload_text(payload, "o"));
    if (!transaction)
        throw HttpError(404, TRANSACTION_MISSING);
    const auto transaction_id = payload_text(payload, "t");
    // A payload without "t" is accepted, since the order reference has already identified the row;
    // a "t" that is present has to match the stored id.
    if (!transaction_id.empty() && transaction_id != transaction->text("provider_transaction_id"))
        throw HttpError(400, BACK_ID_DIFFERS);
    auto back_event = common::to_upper(payload_text(payload, "e"));
    // Caps what goes into the row and the page at 24 characters; "SUCCESS" with its 7 passes
    // unchanged.
    if (back_event.size() > 24)
        back_event.resize(24);
    // A partial record: the id selects the row and just the two columns set here are written, so a
    // status stored by a concurrent notification is not overwritten with an older one.
    Record change(TRANSACTIONS);
    change.set("id", transaction->integer("id"))
        .set("back_event", back_event)
        .set("provider_payload_json", common::dumps_ordered(payload));
    update(session, change);
    session.commit();
    ReturnPageInput page;
    page.back_event = back_event;
    page.transaction_id = transaction->text("provider_transaction_id");
    page.event_id = transaction->text("event_id");
    page.reference = transaction->text("reference");
    page.document_type = transaction->text("document_type");
    auto response = http::html_response(payment_return_page(page));
    response.header("Cache-Control", "no-store");
    return response;
}

// Processes SimplePay's server-to-server notification. The checks run from cheap and general to
// specific: signature, JSON form, merchant, then the transaction. An accepted message is answered
// with a signed echo, including a replay that changed nothing.
http::Response simplepay_ipn(App& app, const http::Request& request)
{
    auto session = app.database().request_session();
    const auto configuration = configuration_with_secret(app, session);
    const auto body = request.body_text();
    // Verified over exactly the bytes received, before anything reads them.
    if (!signature_valid(body, request.header("Signature").value_or(""), configuration.secret))
        throw HttpError(401, BAD_IPN_SIGNATURE);
    OJson payload;
    // Encoding and nesting depth are checked on the raw text, before a document tree is built from
    // it.
    if (!common::is_valid_utf8(body) || common::json_deeper_than(body, common::MAX_REQUEST_JSON_DEPTH))
        throw HttpError(400, IPN_NOT_JSON);
    // With exceptions turned off, malformed input comes back as a discarded value, which is turned
    // into a 400 below.
    payload = OJson::parse(body, nullptr, false);
    if (payload.is_discarded())
        throw HttpError(400, IPN_NOT_JSON);
    if (!payload.is_object())
        throw HttpError(400, IPN_NOT_OBJECT);
    if (payload_text(payload, "merchant") != configuration.merchant_id)
        throw HttpError(400, MERCHANT_DIFFERS);
    const auto reference = payload_text(payload, "orderRef");
    auto by_reference = transaction_by_reference(session, reference);
    auto by_provider_id = transaction_by_provider_id(session, payload_text(payload, "transactionId"));
    // A capability test is recognised only if neither id finds a row. If either one does, the
    // message takes the normal path and must pass its checks.
    const bool capability_test = capability_reference(reference) && !by_reference && !by_provider_id;
    if (!capability_test) {
        // Both ids must lead to the same row. An order reference of payment 7 combined with the
        // SimplePay id of payment 8 is refused, as is a message where one of the two is unknown.
        if (!by_reference || !by_provider_id || by_reference->integer("id") != by_provider_id->integer("id"))
            throw HttpError(404, IPN_UNKNOWN);
        auto& transaction = *by_reference;
        std::string status;
        // A missing or non-text status stays empty; apply_provider_status then stores the payload
        // and leaves the status as it is.
        if (payload.contains("status") && payload["status"].is_string())
            status = payload["status"].get<std::string>();
        const bool newly_paid = apply_provider_status(session, transaction, status, payload);
        // Tests the stored status, not `newly_paid`. A repeated notification has `newly_paid`
        // false, yet still queues the commit, which covers a first delivery that stored the
        // payment but stopped before queueing.
        if (transaction.text("status") == "FINISHED")
            queue_online_commit(session, transaction);
        schedule_receipt(app, session, transaction);
        // Limited to the first transition to paid, so repeated notifications do not announce the
        // same payment again.
        if (newly_paid)
            app.hub().publish(transaction.text("event_id"), RealtimeMessage::payments(1));
    }
    const auto echo = ipn_response(payload, configuration.secret, session.clock());
    http::Response response(200, echo.body, "application/json");
    response.header("Signature", echo.signature);
    response.header("Cache-Control", "no-store");
    return response;
}

// An empty id means the record belongs to no event; the ownership check then receives no event, as
// it does when the event row is gone.
std::optional<Record> event_of(Session& session, const std::string& event_id)
{
    if (event_id.empty())
        return std::nullopt;
    return find(session, "events", Value{event_id});
}

} // namespace

// Returns a copy of the pointer. The caller works after the lock is released, and a scheduler
// replaced meanwhile stays alive until that work is done.
std::shared_ptr<ReceiptScheduler> receipt_scheduler(App& app)
{
    auto& slot = scheduler_slot(app);
    std::lock_guard lock(slot.mutex);
    return slot.scheduler;
}

void set_receipt_scheduler(App& app, std::shared_ptr<ReceiptScheduler> scheduler)
{
    auto& slot = scheduler_slot(app);
    std::lock_guard lock(slot.mutex);
    slot.scheduler = scheduler ? std::move(scheduler) : std::make_shared<NoReceiptScheduler>();
}

SingleFlight& status_query_flights(App& app)
{
    return routes_state(app).status_queries;
}

void register_payment_routes(App& app)
{
    auto& hooks = replication::local_first_hooks(app);
    // Gives the caller the payment's id rather than the record; the receipt hook below takes such
    // an id and loads the row in a session of its own. No transaction for the command gives no id.
    hooks.finalize_online_commit = [](Session& session,
                                      const Record& command) -> std::optional<std::int64_t> {
        auto transaction = finalize_online_commit(session, command);
        if (!transaction)
            return std::nullopt;
        return transaction->integer("id");
    };
    hooks.schedule_receipt_issue = [&app](std::int64_t payment_id) {
        // The acknowledgement is already committed; its answer never depends on the document.
        try {
            auto session = app.database().session();
            if (auto transaction = find(session, TRANSACTIONS, Value{payment_id}))
                schedule_receipt(app, session, *transaction);
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "vyx-kavro-manager: receipt scheduling failed: %s\n", failure.what());
        }
    };

    app.get("/api/payments/status",
            [&app](const http::Request& request) {
                const auto reference = request.query_param("reference");
                if (!reference) {
                    // Only an absent parameter is a validation error. An empty reference goes on
                    // to the lookup, which finds nothing and leads to 404.
                    Json item = {{"type", "missing"},
                                 {"loc", Json::array({"query", "reference"})},
                                 {"msg", "Kötelező mező."},
                                 {"input", nullptr}};
                    throw RequestValidationError(Json::array({item}));
                }
                auto session = app.database().request_session();
                return http::json_response(payment_status(app, session, *reference));
            })
        .summary("Payment Status");

    app.get("/payments/document/{reference}",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                return document_download(session, request.param("reference"));
            })
        .hidden();

    app.get("/api/admin/billing-documents/outgoing/{reference}",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                const auto identity = sync_access(app, request, session);
                // The owner check needs the row's event. An unknown reference skips it and ends in
                // the 404 of document_download.
                if (auto transaction = transaction_by_reference(session, request.param("reference")))
                    require_event_owner_if_present(event_of(session, transaction->text("event_id")),
                                                   identity);
                return document_download(session, request.param("reference"));
            })
        .hidden();

    app.get("/api/admin/billing-documents/incoming/{invoice_id}",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                const auto identity = sync_access(app, request, session);
                const auto id = parse_path_integer(request.param("invoice_id"), "invoice_id");
                auto invoice = find(session, "prize_invoices", Value{id});
                if (invoice)
                    require_event_owner_if_present(
                        event_of(session, invoice->optional_text("event_id").value_or("")), identity);
                const auto path =
                    invoice ? std::filesystem::path(invoice->text("document_path")) : std::filesystem::path();
                // The error_code overload does not throw, so a path that cannot be examined counts
                // as a missing file and gives the 404.
                std::error_code error;
                if (!invoice || path.empty() || !std::filesystem::is_regular_file(path, error))
                    throw HttpError(404, INCOMING_MISSING);
                std::ifstream in(path, std::ios::binary);
                std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                // If the file vanishes between the check and the open, the stream has failbit
                // without eofbit; that becomes a 404 instead of an empty PDF.
                if (!in && !in.eof())
                    throw HttpError(404, INCOMING_MISSING);
                http::Response response(200, std::move(bytes), "application/pdf");
                response.header("Content-Disposition", "inline");
                response.header("Cache-Control", "private, no-store");
                return response;
            })
        .hidden();

    app.get("/payments/receipt/{reference}",
            [&app](const http::Request& request) {
                auto session = app.database().request_session();
                auto transaction = transaction_by_reference(session, request.param("reference"));
                if (!transaction || transaction->text("receipt_status") != "issued" ||
                    !has_pdf(*transaction, "receipt_pdf"))
                    throw HttpError(404, RECEIPT_MISSING);
                // Sent as an attachment, so the browser saves it, unlike the billing document,
                // which opens inline.
                return pdf_response(*transaction->optional_bytes("receipt_pdf"),
                                    "attachment; filename=\"" +
                                        pdf_name(transaction->text("receipt_number")) + ".pdf\"");
            })
        .hidden();

    app.get("/payments/simplepay/back",
            [&app](const http::Request& request) { return simplepay_back(app, request); })
        .hidden();

    http::RouteOptions ipn_options;
    ipn_options.max_body_bytes = IPN_BODY_LIMIT;
    app.post(
           "/payments/simplepay/ipn",
           [&app](const http::Request& request) { return simplepay_ipn(app, request); }, ipn_options)
        .hidden();
}

} // namespace vyx::web::payments
