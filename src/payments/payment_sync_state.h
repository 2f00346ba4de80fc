#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"
#include "payments/payment_row.h"

namespace vyx::payments
{

// The stored state of one row on the venue server: nineteen fields, and seven more for a row whose
// source line vanished from the workbook.
nlohmann::ordered_json payment_payload(const PaymentRow& row);
// The same payload as a plain JSON value, for comparing and sending.
common::Json payment_payload_value(const PaymentRow& row);
// Writes a venue-server payload into the row. A paid row is never made unpaid this way: it keeps its
// method, note and time when the payload is unpaid. Marks the row modified.
void apply_network_payload(PaymentRow& row, const common::Json& payload);

// Rows of an answer (row key -> {payload, version, ...}) that the window lacks and whose payload holds
// local data come back as local-only rows carrying that payload, so that the window never writes
// back a row that differs from the other desk's. Answers how many came back.
std::size_t restore_server_rows(std::vector<PaymentRow>& rows, const common::Json& server_rows);
// Every key a row of the window answers to: its row key and its older three-part key.
std::set<std::string> known_row_keys(const std::vector<PaymentRow>& rows);

// What the window remembers of the venue server's last applied answer.
struct PaymentNetworkState
{
    std::map<std::string, long long> versions; // row key -> venue server version
    std::map<std::string, common::Json> payloads;
    bool initialized = false;
    bool reconcile_pending = false;
    std::optional<std::string> last_signature;
};

// The rows changed since the last answer, based on its versions; rows with queued extra operations
// wait for the queue. Before the first applied answer nothing is sent: the first synchronisation
// only reads.
common::Json payment_row_changes(const std::vector<PaymentRow>& rows, const PaymentNetworkState& state,
                                 const std::set<std::string>& rows_with_queued_extras = {});

// "Szinkronütközés {n} sorban; a szerver változata maradt meg ({users})." over the conflict entries.
std::string sync_conflict_text(const common::Json& conflicts);

// What applying an answer did.
struct AppliedPaymentSync
{
    bool dropped = false;      // an unchanged poll: nothing touched
    bool rows_changed = false; // a row was applied or restored
    std::size_t rows_restored = 0;
    std::optional<std::string> conflict_text;
};

// Lays the answer's rows over the window's: a server payload is taken while the window is not yet
// initialised, for a row in conflict, or where the row still holds the previously answered payload;
// any other difference is a local change the next synchronisation sends. Remembers the answer's
// versions and payloads. extras_queued: extra operations wait, so an unchanged poll is not dropped.
AppliedPaymentSync apply_payment_sync_result(std::vector<PaymentRow>& rows, PaymentNetworkState& state,
                                             const common::Json& result, bool extras_queued = false);

} // namespace vyx::payments
