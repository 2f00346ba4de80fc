#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "common/errors.h"
#include "common/json.h"

namespace vyx::billing
{

// The durable queue between the event's local finance files and the public web's finance workspace.
// The event folder holds payments/.finance-cloud-sync.json, payments/settlements.json and
// payments/cash_drawer.json.

inline constexpr std::size_t FINANCE_MAX_OPERATIONS_PER_REQUEST = 500;
inline constexpr std::size_t FINANCE_MAX_PAYLOAD_BYTES = 512000;

// The process-wide queue lock; SETTLEMENT_STATE_LOCK is always taken before it, never after.
std::recursive_mutex& finance_queue_lock();

std::filesystem::path finance_state_path(const std::filesystem::path& event_dir);

// SHA-256 hex of the payload as compact JSON with sorted keys; whole numbers are written as integers,
// so 5000 and 5000.0 hash alike.
std::string canonical_hash(const common::Json& payload);

struct SnapshotRecord
{
    std::string collection;
    std::string record_id;
    common::Json payload;
};

// payment_rows: [{row_key, payload}]; the other two are the settlements and cash ledger documents.
std::vector<SnapshotRecord> snapshot_records(const common::Json& payment_rows,
                                             const common::Json& settlement_state,
                                             const common::Json& cash_state);

// The decoded object, or fallback when the file is missing, unreadable, not JSON or not an object.
common::Json read_json_file(const std::filesystem::path& path, const common::Json& fallback);

// An event finance file that exists but cannot be read as a JSON object: a writer that went on would
// replace it with what it merged into an empty document, and every record in it would be lost.
class UnreadableStateFile : public UserError
{
public:
    using UserError::UserError;
};
inline constexpr const char* SETTLEMENTS_UNREADABLE =
    "Az elszámolások fájlja (settlements.json) nem olvasható; a szinkron nem írta felül, a fájl "
    "változatlan maradt.";
inline constexpr const char* CASH_LEDGER_UNREADABLE =
    "A házipénztár fájlja (cash_drawer.json) nem olvasható; a szinkron nem írta felül, a fájl "
    "változatlan maradt.";
// Whether the file is there but no readable JSON object.
bool state_file_unreadable(const std::filesystem::path& path);
// The decoded object of a file about to be rewritten: fallback when it is missing; throws
// UnreadableStateFile with the refusal when it exists but is unreadable.
common::Json read_json_file_for_change(const std::filesystem::path& path, const common::Json& fallback,
                                       const char* refusal);

// The state file as read (defaults filled in); the empty state when unreadable.
common::Json read_finance_state(const std::filesystem::path& event_dir);

// Queues every record whose content the web does not know and that is not queued already, and a
// deletion of each unpaid settlement the web knows that is gone locally. Returns the saved state.
common::Json enqueue_snapshot(const std::filesystem::path& event_dir, const common::Json& payment_rows,
                              const common::Json& settlement_state, const common::Json& cash_state);

// The public web's finance call: (event id, client id, cursor, operations) -> the answer.
// PublicWebClient::sync_finance fits; it throws its own error on failure.
using FinanceSyncSender =
    std::function<common::Json(const std::string& event_id, const std::string& client_id,
                               const common::Json& cursor, const common::Json& operations)>;
// Told about each queued operation left unsent because its payload is larger than the web accepts.
using FinanceJournal = std::function<void(const std::string& message)>;

// Queues the snapshot, sends the queue in requests of at most 500 operations in queue order, and
// applies the answers to the state read again afterwards (what was queued meanwhile stays). The queue
// lock is not held across the requests. Returns the last answer with "pending_count" (operations still
// queued) and "unsent_operation_ids" (too large to send). Rethrows the sender's error after keeping
// what the answers before it accepted.
common::Json sync_snapshot(const FinanceSyncSender& sender, const std::filesystem::path& event_dir,
                           const std::string& event_id, const std::string& client_id,
                           const common::Json& payment_rows, const common::Json& settlement_state,
                           const common::Json& cash_state, const FinanceJournal& journal = {});

// Merges central settlements, cash entries and the meta record into the local files (written only
// when something changed), holding the settlement lock and then the queue's. Returns {changed,
// settlements, cash_entries}. Either file existing but unreadable: UnreadableStateFile, both files
// left as they are.
common::Json merge_cloud_records(const std::filesystem::path& event_dir, const common::Json& records);

// The finance records of the venue server's replica on the public web; bad entries are skipped.
common::Json replica_finance_records(const common::Json& replica);

} // namespace vyx::billing
