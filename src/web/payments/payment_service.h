#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "web/payments/simplepay_client.h"
#include "web/platform/record.h"
#include "web/platform/session.h"
#include "web/platform/settings.h"

namespace vyx::web::payments
{

inline constexpr const char* SIMPLEPAY_METHOD = "SimplePay online";

// A client of the current configuration. Throws PaymentProviderError with the configuration error, or
// "A SimplePay sandbox fiók beállítása még nem teljes." when the configuration is not available.
SimplePayClient client_for(const Settings& settings, Session& session);

// "VYX-" and 24 upper-case hex characters from a secure random source.
std::string new_payment_reference();

// What a start that follows an applied item reservation adds: the row is written with the venue
// server, the reservation and tower_commit_status "reserved", and SimplePay's own time-out ends no
// later than the reservation's deadline. A deadline already past refuses the start.
struct ReservedStart
{
    std::string server_id;
    std::string reservation_id;
    std::optional<common::UtcTime> deadline;
};

struct StartedPayment
{
    PaymentIntent intent;
    Record transaction; // the stored simplepay_transactions row
};

// Starts a payment of a signed-in account (user_accounts row) for its rider invoices; billing_profile
// (billing_profiles row) may be null. The row is written and committed only after SimplePay started
// the payment. Throws PaymentProviderError.
StartedPayment create_payment(const Settings& settings, Session& session, const Record& account,
                              const std::string& event_id, const Record* billing_profile,
                              const std::vector<Record>& invoices,
                              std::optional<std::int64_t> amount_huf = std::nullopt,
                              const std::string& document_type = "invoice",
                              const std::string& invoice_language = "", const ReservedStart& reserved = {});

// Starts a payment without sign-in; the caller gives payer, invoice map, receipt flag, compensation
// and billing data. Throws PaymentProviderError.
StartedPayment create_public_payment(const Settings& settings, Session& session, const std::string& event_id,
                                     const std::vector<Record>& invoices, std::int64_t amount_huf,
                                     const std::string& customer_name, const std::string& customer_email,
                                     const nlohmann::ordered_json& invoice, bool receipt_requested = false,
                                     std::optional<std::int64_t> prize_invoice_id = std::nullopt,
                                     const std::string& document_type = "invoice",
                                     const std::optional<nlohmann::ordered_json>& billing_data = std::nullopt,
                                     const ReservedStart& reserved = {});

// The rider invoices a payment covers, as its stored id list names them (only those of its event).
std::vector<Record> transaction_rows(Session& session, const Record& transaction);
std::optional<Record> transaction_by_reference(Session& session, const std::string& reference);
std::optional<Record> transaction_by_provider_id(Session& session, const std::string& transaction_id);

// Applies a status SimplePay reported and commits; true when this call made the payment newly paid.
// The transaction row is re-read under a write lock, so two notifications at once pay it once; the
// record is updated in place. Statuses only move forward (started, in progress, ended unpaid, paid,
// paid back): a replayed or older one changes nothing.
bool apply_provider_status(Session& session, Record& transaction, const std::string& status,
                           const nlohmann::ordered_json& provider_payload);

// Queries SimplePay and applies what it reports. Throws PaymentProviderError, also for an answer
// naming another SimplePay transaction (then nothing changes).
Record refresh_status(const Settings& settings, Session& session, Record transaction);

} // namespace vyx::web::payments
