/*
 * Issues the receipt or invoice of a finished payment through the Agent and records the outcome on
 * the payment and its rider invoices. Scheduling commits a pending mark and hands the payment's id
 * to a worker, which opens its own session, checks the payment again, builds the lines, sends the
 * document, stores the result and mails it. The document status and number columns are the state
 * both stages share: a stored number stops another send. The network call therefore sits between
 * two commits, and its result is kept in memory so that a later failure can still save it.
 */
#include "web/receipts/receipt_issuing.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "common/clock.h"
#include "common/text.h"
#include "web/receipts/receipt_configuration.h"
#include "web/receipts/receipt_lines.h"
#include "web/receipts/szamlazz_receipt.h"
#include "web/platform/record_store.h"
#include "web/platform/tables.h"

namespace vyx::web::receipts
{

namespace
{

// Limit for error text stored in the payment's columns; the log lines carry the full text.
constexpr std::size_t MAX_ERROR_CHARACTERS = 2000;
// How long a pending mark blocks another scheduling. The comparison is strict: a mark set at
// 12:00:00 still blocks at 12:09:59 and no longer blocks at 12:10:00.
constexpr auto PENDING_GUARD = std::chrono::minutes(10);

common::Bytes to_bytes(const std::string& text)
{
    return common::Bytes(text.begin(), text.end());
}

// A transaction that asked for a receipt but has no document type gets "receipt".
bool fill_document_type(Record& transaction)
{
    if (transaction.text("document_type").empty() && transaction.boolean("receipt_requested")) {
        transaction.set("document_type", "receipt");
        return true;
    }
    return false;
}

// Sets the document status, error and update time, mirrored into the receipt columns for receipts.
void mark(Record& transaction, const std::string& status, const std::string& error, common::UtcTime now)
{
    transaction.set("billing_document_status", status);
    // An empty error clears the text an earlier attempt left behind.
    transaction.set("billing_document_error", error);
    transaction.set("billing_document_updated_at", Value{now});
    if (transaction.boolean("receipt_requested")) {
        transaction.set("receipt_status", status);
        transaction.set("receipt_error", error);
        transaction.set("receipt_updated_at", Value{now});
    }
}

// Changes the record in memory only and leaves the status alone, so callers pair it with mark()
// and then update and commit. Without a PDF the column is overwritten with an empty value.
void keep_document(Record& transaction, const std::string& number, const std::optional<std::string>& pdf)
{
    transaction.set("billing_document_number", number);
    transaction.set("billing_document_pdf", pdf ? Value{to_bytes(*pdf)} : Value{});
    if (transaction.boolean("receipt_requested")) {
        transaction.set("receipt_number", number);
        transaction.set("receipt_pdf", pdf ? Value{to_bytes(*pdf)} : Value{});
    }
}

void log_line(const ReceiptServices& services, const std::string& line)
{
    // Calling an empty std::function throws bad_function_call, so an unset log is skipped.
    if (services.log)
        services.log(line);
}

// Only strings count. A number, null or missing key reads as empty, which lets send_document fall
// back to its defaults for country and language.
std::string json_text(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        return {};
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string{};
}

// The document's number and PDF and the gross total the Agent reported.
struct Issued
{
    std::string number;
    std::optional<std::string> pdf;
    Money gross_total;
};

// Writes the document's details onto the invoices and updates each one, but changes the
// transaction in memory only: the caller must update it and commit both together. The document
// type has to be filled in beforehand, because any value other than "receipt" is stamped as an
// invoice.
void stamp_document(Session& session, Record& transaction, const std::vector<Record>& invoices,
                    const std::string& number, common::UtcTime issued_at,
                    const std::optional<IssuerCompany>& issuer_company)
{
    const std::string reference = transaction.text("reference");
    const bool receipt = transaction.text("document_type") == "receipt";
    const std::string issued_text = common::utc_iso(issued_at);
    nlohmann::json marker = {
        {"type", receipt ? "receipt" : "invoice"},
        {"number", number},
        {"reference", reference},
        {"url", "/payments/document/" + reference},
        {"issued_at", issued_text},
        {"simplepay_transaction_id", transaction.text("provider_transaction_id")},
    };
    // The issuing company is present only after issuer selection in two-company mode; otherwise
    // neither the marker nor the billing data mentions one.
    if (issuer_company) {
        marker["issuer_company"] = issuer_company->to_json();
        nlohmann::json billing = nlohmann::json::object();
        try {
            billing = transaction.json("billing_data_json");
        } catch (const std::exception&) {
        }
        // Assigning by key throws on a JSON array or string, so anything but an object is replaced
        // before the company is added.
        if (!billing.is_object())
            billing = nlohmann::json::object();
        billing["issuer_company"] = issuer_company->to_json();
        transaction.set_json("billing_data_json", billing);
    }
    const std::string note_entry = std::string(receipt ? "nyugta" : "számla") + ": " + number +
                                   "; bizonylatkép: /payments/document/" + reference;
    // Iterates over copies because the list is const and the setters below change the record.
    for (auto invoice : invoices) {
        auto items = invoice_items(invoice);
        for (auto& item : items) {
            // Prize items and items with a zero or negative amount carry no marker.
            if (item.is_object() && item_kind(item) != "prize" && item_amount(item) > 0)
                item["billing_document"] = marker;
        }
        invoice.set_json("items_json", items);
        invoice.set("billing_document_type", marker["type"].get<std::string>());
        invoice.set("billing_document_number", number);
        invoice.set("billing_document_reference", reference);
        invoice.set("billing_document_issued_at", issued_text);
        const std::string note = invoice.text("payment_note");
        // The entry is added once: stamping the same number again finds it and leaves the note
        // alone. A note "A" becomes "A; " followed by the entry, and an empty note becomes the
        // entry itself.
        if (note.find(note_entry) == std::string::npos)
            invoice.set("payment_note", note.empty() ? note_entry : note + "; " + note_entry);
        update(session, invoice);
    }
}

// The document's note: the event's name and the SimplePay transaction.
std::string document_note(Session& session, const Record& transaction)
{
    std::string event_name;
    // The fixed name stands in only for an event that cannot be found. An event with a blank name
    // yields just the SimplePay part.
    if (auto event = find(session, tables::EVENTS, Value{transaction.text("event_id")}))
        event_name = common::trim(event->text("name"));
    else
        event_name = "VYX Kavro verseny";
    const std::string simplepay = "SimplePay: " + transaction.text("provider_transaction_id");
    return event_name.empty() ? simplepay : event_name + " | " + simplepay;
}

// The type "receipt" goes out as a receipt, and any other type as an invoice. The payment is only
// read here and no session is used, so the call can run after the caller has committed; storing
// the returned number and PDF is the caller's task.
Issued send_document(const Settings& settings, const common::Clock& clock, const Record& transaction,
                     const ReceiptConfiguration& issuer, const std::vector<DocumentLine>& lines,
                     const std::string& note)
{
    const AgentEndpoint endpoint = agent_endpoint(settings);
    const std::string reference = transaction.text("reference");

    if (transaction.text("document_type") == "receipt") {
        std::string call_id = transaction.text("receipt_call_id");
        // Same pattern as the id schedule_receipt_issue stores, so a payment with reference "R42"
        // gets "kavro-web-receipt-R42" on either path and a repeated attempt carries the same id.
        if (call_id.empty())
            call_id = "kavro-web-receipt-" + reference;
        const auto xml =
            build_receipt_xml(endpoint, issuer.agent_key, call_id, issuer.prefix, "Bankkártya", lines, note);
        const auto result = issue_receipt(endpoint, xml);
        return Issued{result.receipt_number, result.pdf, result.gross_total};
    }
    nlohmann::json billing = nlohmann::json::object();
    try {
        billing = transaction.json("billing_data_json");
    } catch (const std::exception&) {
    }
    InvoiceRequest request;
    request.agent_key = issuer.agent_key;
    // Built from the reference alone, so it stays the same across attempts for one payment.
    request.external_id = "kavro-web-invoice-" + reference;
    request.buyer_name = json_text(billing, "billing_name");
    request.postal_code = json_text(billing, "postal_code");
    request.city = json_text(billing, "city");
    request.address = json_text(billing, "address_line");
    request.buyer_tax_number = json_text(billing, "tax_number");
    // Trimmed before the test for empty, so a country of blanks also becomes "HU", while " de "
    // becomes "DE".
    const std::string country = common::to_upper(common::trim(json_text(billing, "country_code")));
    request.buyer_country = country.empty() ? std::string("HU") : country;
    const std::string language = common::trim(json_text(billing, "invoice_language"));
    request.invoice_language = language.empty() ? std::string("hu") : language;
    request.buyer_email = transaction.text("customer_email");
    request.invoice_prefix = issuer.invoice_prefix;
    request.note = note;
    // Only invoices pass through this VAT step, which also takes the buyer's tax number; receipts
    // are sent with the lines as built.
    request.items = apply_foreign_invoice_vat(lines, request.buyer_tax_number).first;
    const auto xml = build_invoice_xml(endpoint, request, clock);
    const auto result = issue_invoice(endpoint, xml);
    return Issued{result.invoice_number, result.pdf, result.gross_total};
}

// Runs after the issued status is committed, so a mail failure leaves that status and the document
// number untouched and only fills receipt_error. Without a PDF, a recipient or a mail sender it
// returns and writes nothing.
void mail_document(const ReceiptServices& services, Session& session, Record& transaction)
{
    const auto pdf = transaction.optional_bytes("billing_document_pdf");
    const std::string recipient = common::trim(transaction.text("customer_email"));
    if (!pdf || pdf->empty() || recipient.empty() || !services.send_mail)
        return;
    const std::string number = transaction.text("billing_document_number");
    const std::string word = transaction.text("document_type") == "receipt" ? "nyugta" : "számla";
    try {
        // Leaves the whole function, so with mail not configured neither a sent time nor an error
        // is recorded.
        if (!services.mail_configured || !services.mail_configured(session))
            return;
        const std::string text = "Köszönjük a bankkártyás fizetést.\n\nA Számlázz.hu által kiállított " +
                                 word + " bizonylatot csatoltuk.\nBizonylatszám: " + number +
                                 "\nSimplePay tranzakció: " + transaction.text("provider_transaction_id") +
                                 "\n";
        services.send_mail(session, recipient, "VYX Kavro " + word + " – " + number, text,
                           {OutgoingAttachment{document_file_name(number),
                                               std::string(pdf->begin(), pdf->end()), "application/pdf"}});
        // Reached only when send_mail returned without throwing, so the time stands for a mail
        // that was handed over.
        transaction.set("receipt_email_sent_at", Value{session.clock().now_utc()});
    } catch (const std::exception& error) {
        transaction.set(
            "receipt_error",
            common::utf8_prefix(std::string("A bizonylat elkészült, de az e-mail-küldés sikertelen: ") +
                                    error.what(),
                                MAX_ERROR_CHARACTERS));
        log_line(services, "Bizonylat e-mail-küldése sikertelen (" + transaction.text("reference") +
                               "): " + error.what());
    }
    // Stores either the sent time or the mail error. An exception from here on is logged by the
    // outer handler of issue_transaction_receipt.
    update(session, transaction);
    session.commit();
}

} // namespace

std::vector<Record> transaction_invoices(Session& session, const Record& transaction)
{
    std::vector<std::int64_t> ids;
    try {
        const auto list = transaction.json("invoice_ids_json");
        if (!list.is_array())
            return {};
        // Ids may be integers or numeric text, and unreadable entries are skipped: [9, "4", 9,
        // "x"] gives 9, 4, 9 here and 4, 9 after sorting and removing duplicates.
        for (const auto& id : list) {
            if (id.is_number_integer())
                ids.push_back(id.get<std::int64_t>());
            else if (id.is_string()) {
                try {
                    ids.push_back(std::stoll(id.get<std::string>()));
                } catch (const std::exception&) {
                }
            }
        }
    } catch (const std::exception&) {
        return {};
    }
    // std::unique drops only adjacent equal values, so the sort has to come first.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    const std::string event_id = transaction.text("event_id");
    std::vector<Record> invoices;
    for (auto id : ids) {
        auto invoice = find(session, tables::RIDER_INVOICES, Value{id});
        // An id that is not found or belongs to another event is left out silently.
        if (invoice && invoice->text("event_id") == event_id)
            invoices.push_back(std::move(*invoice));
    }
    return invoices;
}

// A rehearsal of the issue with the same configuration, lines and issuer steps, but nothing is
// sent or written. It tests available rather than live_issuance, so a test selection can also
// yield true.
bool receipt_can_cover(Session& session, const Settings& settings, const std::vector<Record>& invoices,
                       std::int64_t amount_huf)
{
    try {
        // Secrets are requested because the company profiles are otherwise left out of the
        // configuration that issuer selection receives.
        const auto configuration = receipt_configuration(session, settings, true);
        if (!configuration.available)
            return false;
        const auto lines = receipt_items(invoices, configuration.vat_defaults, amount_huf);
        if (lines.empty())
            return false;
        if (configuration.two_companies)
            issuer_configuration(configuration, lines);
        return lines_total(lines) == amount_huf;
    } catch (const std::exception&) {
        return false;
    }
}

bool schedule_receipt_issue(Session& session, Record& transaction, const ReceiptServices& services)
{
    const bool typed = fill_document_type(transaction);
    // The early exits use this to save a document type that was just filled in. It does not
    // commit, so on those paths the commit is left to the caller.
    auto persist_type = [&] {
        if (typed)
            update(session, transaction);
    };
    const std::string status = transaction.text("billing_document_status");
    // The error status is final here: a failed document is not queued again by another call.
    if (transaction.text("status") != "FINISHED" || transaction.text("document_type").empty() ||
        status == DOCUMENT_ISSUED || status == DOCUMENT_ERROR) {
        persist_type();
        return false;
    }
    // A payment that already holds a document number is never sent to the Agent again.
    if (!transaction.text("billing_document_number").empty()) {
        persist_type();
        return false;
    }
    const auto now = session.clock().now_utc();
    const auto configuration = receipt_configuration(session, *services.settings);
    // Comes before the tower check, so a test selection is marked as skipped even when the tower
    // commit has not been applied. Once marked, repeated calls leave the update time alone.
    if (configuration.test_selection_only) {
        if (status != DOCUMENT_SANDBOX_SKIPPED) {
            mark(transaction, DOCUMENT_SANDBOX_SKIPPED, "", now);
            update(session, transaction);
            session.commit();
        } else {
            persist_type();
        }
        return false;
    }
    if (transaction.text("tower_commit_status") != "applied") {
        persist_type();
        return false;
    }
    if (status == DOCUMENT_PENDING) {
        const auto updated = transaction.optional_time("billing_document_updated_at");
        // A recent pending mark means a worker may still be busy with the payment. A mark that is
        // older, or has no time at all, falls through and is queued again.
        if (updated && now - *updated < PENDING_GUARD) {
            persist_type();
            return false;
        }
    }
    mark(transaction, DOCUMENT_PENDING, "", now);
    if (transaction.text("receipt_call_id").empty())
        transaction.set("receipt_call_id", "kavro-web-receipt-" + transaction.text("reference"));
    update(session, transaction);
    // Committed before the work is queued: the worker reads through its own session and must see
    // the call id, and another scheduling call must see the pending mark.
    session.commit();
    const std::int64_t id = transaction.integer("id");
    if (services.run_after_answer) {
        // The work runs later on another thread, when the references passed in may be gone, so it
        // gets its own copy of the services and only the payment's id. The copy still holds plain
        // pointers to the settings and the database, which must outlive the work.
        auto copy = services;
        services.run_after_answer([copy, id] { issue_transaction_receipt(copy, id); });
    }
    return true;
}

void issue_transaction_receipt(const ReceiptServices& services, std::int64_t transaction_id)
{
    try {
        Session session = services.database->session();
        auto found = find(session, tables::SIMPLEPAY_TRANSACTIONS, Value{transaction_id});
        if (!found)
            return;
        Record transaction = std::move(*found);
        fill_document_type(transaction);
        // Checked again because the payment may have changed since it was queued. Unlike
        // scheduling, an error status without a document number does not stop a direct call.
        if (transaction.text("status") != "FINISHED" ||
            transaction.text("tower_commit_status") != "applied" ||
            transaction.text("document_type").empty() ||
            transaction.text("billing_document_status") == DOCUMENT_ISSUED ||
            !transaction.text("billing_document_number").empty())
            return;

        // Declared outside the try so that the handler can see it. Empty means that send_document
        // has not returned a document.
        std::optional<Issued> kept;
        try {
            const auto configuration = receipt_configuration(session, *services.settings, true);
            if (!configuration.available)
                throw ReceiptIssueError(configuration.configuration_error.empty()
                                            ? std::string("A Számlázz.hu nyugta kiállítása nincs beállítva.")
                                            : configuration.configuration_error);
            // Available but not live means a test selection, which ends as skipped and not as an
            // error.
            if (!configuration.live_issuance) {
                mark(transaction, DOCUMENT_SANDBOX_SKIPPED, "", session.clock().now_utc());
                update(session, transaction);
                session.commit();
                return;
            }
            const auto invoices = transaction_invoices(session, transaction);
            // A payment that used a prize invoice as compensation documents every cost line in full.
            const auto target = transaction.optional_integer("prize_invoice_id")
                                    ? std::nullopt
                                    : std::optional<std::int64_t>(transaction.integer("amount_huf"));
            const auto lines = receipt_items(invoices, configuration.vat_defaults, target);
            if (lines.empty() || lines_total(lines) <= 0)
                throw ReceiptIssueError("A bizonylathoz nem található pozitív költségtétel.");
            // Selected after the lines are built because the choice depends on them; the result
            // carries the key and prefixes that send_document uses.
            const auto issuer = issuer_configuration(configuration, lines);
            const std::string note = document_note(session, transaction);
            // No database transaction stays open while the Agent works (up to half a minute).
            session.commit();
            Issued issued =
                send_document(*services.settings, session.clock(), transaction, issuer, lines, note);
            // From here on the Agent has created the document: whatever fails, its number and PDF stay
            // with the payment beside the error, so the payment is never sent again.
            kept = issued;
            // The comparison runs only when the reported total is positive. With lines of 12700, a
            // reported 12700 passes, while 12500 throws and ends as an error with the number and
            // PDF kept.
            if (issued.gross_total.cents > 0 && issued.gross_total.whole_forints() != lines_total(lines)) {
                throw ReceiptIssueError("A kiállított bizonylat összege eltér a költségtételek összegétől.");
            }
            // Re-read what others may have written meanwhile; only the document's columns are ours.
            auto fresh = find(session, tables::SIMPLEPAY_TRANSACTIONS, Value{transaction_id});
            if (!fresh)
                return;
            transaction = std::move(*fresh);
            // The fresh row may still lack the type filled in above, which was not saved, and
            // stamp_document depends on it.
            fill_document_type(transaction);
            const auto now = session.clock().now_utc();
            keep_document(transaction, issued.number, issued.pdf);
            mark(transaction, DOCUMENT_ISSUED, "", now);
            transaction.set("billing_document_issued_at", Value{now});
            if (transaction.boolean("receipt_requested"))
                transaction.set("receipt_issued_at", Value{now});
            // The invoices are loaded again instead of reusing the list from before the send, so
            // changes made to them meanwhile are not overwritten by old values.
            stamp_document(session, transaction, transaction_invoices(session, transaction), issued.number,
                           now, issuer.issuer_company);
            // Goes into the same commit as the invoice stamps, so the payment and its invoices
            // show the document together or not at all.
            update(session, transaction);
            session.commit();
        } catch (const std::exception& error) {
            // Drops half-written stamps and marks. The row is then read again, so that only the
            // error and any kept document are added to committed data.
            session.rollback();
            auto again = find(session, tables::SIMPLEPAY_TRANSACTIONS, Value{transaction_id});
            if (!again)
                return;
            transaction = std::move(*again);
            fill_document_type(transaction);
            // The stored number makes both scheduling and this function refuse the payment from
            // now on, even though its status is an error.
            if (kept)
                keep_document(transaction, kept->number, kept->pdf);
            mark(transaction, DOCUMENT_ERROR, common::utf8_prefix(error.what(), MAX_ERROR_CHARACTERS),
                 session.clock().now_utc());
            update(session, transaction);
            session.commit();
            log_line(services, "Bizonylat kiállítása sikertelen (" + transaction.text("reference") +
                                   "): " + error.what());
            // Ends before the mail step, so a document whose issue ended as an error is not
            // mailed.
            return;
        }
        mail_document(services, session, transaction);
    } catch (const std::exception& error) {
        // Catches what the inner handler cannot, such as a failing session, a failure while the
        // error itself is being stored, or one in the mail step's update. It only logs, so the
        // status stays as last committed, and the exception does not escape into the worker
        // thread.
        log_line(services, std::string("Bizonylat kiállítása megszakadt: ") + error.what());
    }
}

std::string document_file_name(const std::string& number)
{
    std::string out;
    // True while the last character written replaces a rejected run. "A/ B" gives "A-B.pdf", and a
    // multi-byte UTF-8 letter also becomes a single "-". A "-" from the input is kept and does not
    // count as a run, so "A-/B" gives "A--B.pdf".
    bool in_run = false;
    for (char c : number) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '.' || c == '_' || c == '-';
        if (keep) {
            out += c;
            in_run = false;
        } else if (!in_run) {
            out += '-';
            in_run = true;
        }
    }
    return out + ".pdf";
}

} // namespace vyx::web::receipts
