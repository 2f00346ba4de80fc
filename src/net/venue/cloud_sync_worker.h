#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "net/venue/cloud_outbox.h"
#include "net/venue/cloud_replica_client.h"
#include "net/venue/sqlite_connection.h"

namespace vyx::net::venue
{

class KavroDatabase;
class SecretSealer;

// A replication failure as health shows it, in the venue's own words: the web's status or the venue
// database's disk failure, never the library's or the web's own text (that goes to the log).
std::string replication_failure_text(const std::exception& failure);

inline constexpr long long PUSH_BATCH = 20;
// A file with more content than this travels in a push of its own, after the small operations.
inline constexpr long long LARGE_FILE_BYTES = 1024LL * 1024;
// The shortest time between the starts of two passes, when a new row wakes the worker.
inline constexpr double SHORTEST_INTERVAL = 0.25;

// Pushes the outbox to the public web and applies the commands queued there, on its own thread
// "vyx-cloud-replication" with its own database connection. Failures never leave it: the state turns
// "offline" and a failed push holds back the operations it carried. Large files go out one at a time on
// a second thread, so live states never wait behind an upload. Made with create(); the threads keep the
// worker (and the database) alive until they end, so a thread still busy at shutdown can be left behind.
class CloudSyncWorker : public std::enable_shared_from_this<CloudSyncWorker>
{
public:
    // source_id: the host name when empty; interval at least 0.25 s. sealer: opens the sealed billing
    // secrets for an https push only; without one they travel sealed.
    static std::shared_ptr<CloudSyncWorker> create(std::shared_ptr<KavroDatabase> database,
                                                   const std::string& base_url, const std::string& token,
                                                   std::string source_id = {}, double interval = 2.0,
                                                   std::shared_ptr<const SecretSealer> sealer = nullptr,
                                                   double timeout = 8.0);
    ~CloudSyncWorker();
    CloudSyncWorker(const CloudSyncWorker&) = delete;
    CloudSyncWorker& operator=(const CloudSyncWorker&) = delete;

    const std::string& source_id() const { return m_source_id; }
    double interval() const { return m_interval; }
    CloudReplicaClient& client() { return m_client; }
    // The largest file content sent (the public web's limit unless told otherwise).
    void set_max_content_bytes(long long bytes) { m_max_content_bytes = bytes; }

    void start();
    // Sets the stop signal; every wait of the worker ends at once.
    void stop();
    // Waits up to seconds for the threads to end; false when one is still busy (it is then left to end
    // with the process). True when no thread runs.
    bool join_for(double seconds);
    bool running() const;
    // A row was queued: an idle worker starts its next pass at once (at most one per 0.25 s).
    void wake();

    // One pass: push up to 20 ready small operations, then the large files alone (handed to the file
    // thread when it runs), fetch, apply and acknowledge commands. The first pass of a worker registers
    // its source with the web even when nothing waits. The first answer after a failure makes every
    // row waiting on its back-off due. Throws on any failure of the public web or the database; answers
    // the status after a successful pass.
    ReplicationStatus run_once();
    // "offline" with the error's text; when the failed pass had not pushed yet, one failure counted
    // against the oldest ready operation (a failed push has counted against its own operations).
    void record_failure(const std::string& error);

    // Runs operation up to attempts times (at least 1), retrying only a database error whose text holds
    // "locked", after 0.15 s times the try just failed (shorter when the stop signal comes).
    template <class Operation>
    auto retry_database_operation(Operation&& operation, int attempts = 4) -> decltype(operation())
    {
        const int tries = attempts < 1 ? 1 : attempts;
        for (int attempt = 1;; ++attempt) {
            try {
                return operation();
            } catch (const SqliteError& error) {
                if (attempt >= tries || !is_lock_error(error))
                    throw;
            }
            wait_for(0.15 * attempt);
        }
    }

private:
    CloudSyncWorker(std::shared_ptr<KavroDatabase> database, const std::string& base_url,
                    const std::string& token, std::string source_id, double interval,
                    std::shared_ptr<const SecretSealer> sealer, double timeout);

    static bool is_lock_error(const SqliteError& error);
    // Waits for seconds or the stop signal; false when stopped.
    bool wait_for(double seconds);
    // The pause after a pass: the interval, cut short by a wake when wakeable; false when stopped.
    bool pause_after(std::chrono::steady_clock::time_point pass_start, bool wakeable);
    void run();
    void run_file_lane();
    // Pushes what is due (small first, then large files); false when nothing was pushed.
    bool push_due();
    // Whether a row must wait for the file now in flight (its reset, or a newer state of that file).
    bool held_for_file(const Json& row) const;
    // Pushes rows together (none: registers the source). A push the web fails on (500) or refuses for
    // what one operation holds is split until the failing operations stand alone: those refused for good
    // become conflicts, the others are held on their back-off while the rest is delivered. Any other
    // failure counts against what the push carried and passes on.
    void push_pending(const std::vector<Json>& rows);
    struct Narrowing
    {
        const std::vector<const Json*>& pushed;
        // Each operation's JSON text, written once for however many pushes carry it.
        const std::vector<std::string>& operations;
        std::vector<std::size_t> refused; // failed alone with a 500
        std::string refusal;
        int status = 0;
    };
    void deliver(Narrowing& narrowing, const std::vector<std::size_t>& indices);
    // The pass's "syncing" mark, written before its first push or command, once: a pass at rest (a live
    // state set aside as unchanged, no command) commits only its end, and every commit makes the
    // readers of the live state look at its row again.
    void mark_syncing();
    // After any good answer of the web: the first one after a failure releases the waiting rows.
    void web_answered();
    // The operation's text as the public web takes it (secrets opened for https), or nothing when it
    // may not go.
    std::optional<std::string> outgoing(const Json& row);
    void apply_push_answer(const Json& answer, const std::vector<const Json*>& pushed);
    void apply_commands();

    std::shared_ptr<KavroDatabase> m_database;
    std::string m_source_id;
    double m_interval;
    std::shared_ptr<const SecretSealer> m_sealer;
    CloudReplicaClient m_client;
    LocalFirstQueue m_queue;
    long long m_max_content_bytes = WEB_MAX_CONTENT_BYTES;

    std::atomic<bool> m_registered{false};
    // Set by a failure (and at start): the next good answer releases the rows waiting on back-off.
    std::atomic<bool> m_web_returning{true};
    std::atomic<bool> m_charge_oldest{true};
    std::atomic<bool> m_released{false};
    std::atomic<bool> m_marked{false};
    // Operations the web took (or refused for good) in this pass: a web that takes some is up.
    std::atomic<long long> m_pass_delivered{0};
    bool m_backlog = false;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    bool m_running = false;
    bool m_woken = false;
    std::thread m_thread;
    // The file lane: the one large file being pushed, and whether its thread runs.
    std::optional<Json> m_file_job;
    bool m_file_lane = false;
    std::thread m_file_thread;
    // The raw text of the failure last written to the log, so an outage is logged once.
    std::string m_logged_failure; // under m_mutex
    void log_failure(const std::string& raw);
};

} // namespace vyx::net::venue
