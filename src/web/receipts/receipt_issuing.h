#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "web/platform/database.h"
#include "web/platform/record.h"
#include "web/platform/session.h"
#include "web/platform/settings.h"

namespace vyx::web::receipts
{

// Document states of a payment (billing_document_status; receipt_status follows it for receipts).
inline constexpr const char* DOCUMENT_PENDING = "pending";
inline constexpr const char* DOCUMENT_ISSUED = "issued";
inline constexpr const char* DOCUMENT_ERROR = "error";
inline constexpr const char* DOCUMENT_SANDBOX_SKIPPED = "sandbox_skipped";

struct OutgoingAttachment
{
    std::string filename;
    std::string content;
    std::string content_type;
};

// What issuing needs of the web around it; the web's start-up binds these to its mail and its
// after-answer worker.
struct ReceiptServices
{
    const Settings* settings = nullptr;
    Database* database = nullptr;
    // Whether mail is configured (settings store first, environment second).
    std::function<bool(Session&)> mail_configured;
    // Sends one e-mail or throws with the transport's text.
    std::function<void(Session&, const std::string& recipient, const std::string& subject,
                       const std::string& text, const std::vector<OutgoingAttachment>& attachments)>
        send_mail;
    // Runs work after the answer has gone, on its own thread.
    std::function<void(std::function<void()>)> run_after_answer;
    // The service's error log; may be empty.
    std::function<void(const std::string&)> log;
};

// The rider invoices whose ids the transaction lists, within its event, by ascending id (none when the
// list is empty or unreadable).
std::vector<Record> transaction_invoices(Session& session, const Record& transaction);

// Whether an automatic document can be issued for exactly that amount; never throws.
bool receipt_can_cover(Session& session, const Settings& settings, const std::vector<Record>& invoices,
                       std::int64_t amount_huf);

// Queues the issue of the payment's document when it is due (committing the marks it sets); true when
// it queued one.
bool schedule_receipt_issue(Session& session, Record& transaction, const ReceiptServices& services);

// The background issue on a database session of its own; every failure ends as the document status
// "error", never as an exception.
void issue_transaction_receipt(const ReceiptServices& services, std::int64_t transaction_id);

// "<number>.pdf" with every run of characters other than ASCII letters, digits, ".", "_" and "-"
// replaced by one "-".
std::string document_file_name(const std::string& number);

} // namespace vyx::web::receipts
