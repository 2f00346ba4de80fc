#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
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

// The public web takes files of at most this size; larger ones are taken out of replication.
inline constexpr long long WEB_MAX_CONTENT_BYTES = 64LL * 1024 * 1024;
inline constexpr long long PUSH_BATCH = 20;
// Base64 of files that one push of a pass may carry together; a larger file is pushed alone.
inline constexpr std::size_t PUSH_CONTENT_ROOM = 16ULL * 1024 * 1024;

// Pushes the outbox to the public web and applies the commands queued there, on its own thread
// "vyx-cloud-replication" with its own database connection. Failures never leave it: the state turns
// "offline" and the oldest ready operation is held back. Made with create(); the thread keeps the worker
// (and the database) alive until it ends, so a thread still busy at shutdown can be left behind.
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
    // Waits up to seconds for the thread to end; false when it is still busy (it is then left to end
    // with the process). True when no thread runs.
    bool join_for(double seconds);
    bool running() const;

    // One pass: push up to 20 ready operations, fetch, apply and acknowledge commands. Throws on any
    // failure of the public web or the database; answers the status after a successful pass.
    ReplicationStatus run_once();
    // "offline" with the error's text, and one failure counted against the oldest ready operation.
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
    void run();
    void push_pending(const std::vector<Json>& rows);
    // One push; when the web refuses it as a whole, its operations are pushed one by one.
    void push_group(const std::vector<Json>& pushed, const Json& operations);
    // The operation as the public web takes it (secrets opened for https), or null when it may not go.
    Json outgoing(const Json& row);
    void apply_push_answer(const Json& answer, const std::vector<Json>& pushed);
    void apply_commands();

    std::shared_ptr<KavroDatabase> m_database;
    std::string m_source_id;
    double m_interval;
    std::shared_ptr<const SecretSealer> m_sealer;
    CloudReplicaClient m_client;
    LocalFirstQueue m_queue;
    long long m_max_content_bytes = WEB_MAX_CONTENT_BYTES;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    bool m_running = false;
    std::thread m_thread;
};

} // namespace vyx::net::venue
