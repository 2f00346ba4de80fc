#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "gui/checkout/rider_email_dialog.h"
#include "net/client/sync_config.h"
#include "payments/payment_row.h"
#include "payments/rider_email.h"

class QWidget;

namespace vyx::gui::payments_window
{

class PaymentsWindow;

inline constexpr const char* RIDER_EMAIL_TITLE = "E-mail-küldési központ";
inline constexpr const char* RIDER_EMAIL_NOTHING = "Nincs elküldhető elszámolási tétel.";
inline constexpr const char* RIDER_EMAIL_ERROR_TITLE = "E-mail-küldési hiba";
inline constexpr const char* RIDER_EMAIL_REFUSED_TITLE = "E-mail-küldés";
inline constexpr const char* RIDER_EMAIL_REFUSED = "A küldési feladat most nem indítható el. Próbáld újra.";
inline constexpr const char* RIDER_EMAIL_TASK_PREFIX = "rider-email-batch-";
inline constexpr double RIDER_EMAIL_TIMEOUT_SECONDS = 20.0;
inline constexpr const char* RIDER_EMAIL_DEFAULT_SENDER = "VYX SMTP";

// Folded, trimmed rider name -> the addresses of that rider's payer fields, each once, in first-seen
// order; a rider without any still has an entry.
std::map<std::string, std::vector<std::string>>
rider_email_address_map(const std::vector<payments::PaymentRow>& rows);

// The paid settlement that covers each item id: the last active paid one of the file that lists it.
std::map<std::string, common::Json> covering_settlements(const std::vector<common::Json>& settlements);

// The e-mail centre's recipients from the window's freshly built items, its settlements and its rows.
std::vector<common::Json> rider_email_recipient_rows(PaymentsWindow& window);

// payments/email_notifications.json of the event, or of the application data folder without one.
std::filesystem::path rider_email_history_path(const std::optional<std::string>& event_id);

// "2026-05-01T12:00:00.000000+02:00": the machine's local time with its offset, to the microsecond.
std::string local_iso_microseconds(common::UtcTime time);

// What the worker needs, captured on the GUI thread.
struct RiderEmailBatch
{
    std::vector<payments::RiderEmailPayload> payloads;
    std::string public_url;
    std::string token;
    std::string event_id;
    const common::Clock* clock = nullptr; // null: the system clock
};

// Blocking: one public web client for the batch, one request and one log record per payload, in order.
// A refused or failed message becomes a "failed" record; the batch goes on.
std::vector<payments::RiderEmailLogRecord> send_rider_email_payloads(const RiderEmailBatch& batch);

// Sends the dialog's payloads on the window's interactive pool and hands the records back to the dialog.
void send_rider_email_batch(PaymentsWindow& window, const std::vector<payments::RiderEmailPayload>& payloads,
                            checkout::RiderEmailDialog& dialog);

} // namespace vyx::gui::payments_window
