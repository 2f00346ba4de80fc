#include "net/venue/cloud_sync_worker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

#include <pthread.h>

#include "common/clock.h"
#include "common/json.h"
#include "common/machine_code.h"
#include "common/text.h"
#include "net/venue/billing_settings_package.h"
#include "net/venue/json_values.h"
#include "net/venue/kavro_database.h"
#include "net/venue/secret_sealer.h"

namespace vyx::net::venue
{
namespace
{

constexpr const char* DEFAULT_CONFLICT = "Verzióütközés a felhőreplikán.";
constexpr std::size_t ERROR_LIMIT = 2000;

// Statuses of a push that the web refuses as a whole, for good, for what one operation holds.
bool refused_for_good(int status)
{
    return status == 409 || status == 413 || status == 422;
}

// Statuses worth splitting the push for: besides those, the web's own failure on what it was given
// (500), which may be one operation's doing. A web that cannot take anything (503), an unreachable one
// (0) or a refused credential fail the pass as they are.
bool narrowable(int status)
{
    return refused_for_good(status) || status == 500;
}

long long decoded_size(const std::string& base64)
{
    long long size = static_cast<long long>(base64.size()) / 4 * 3;
    if (!base64.empty() && base64.back() == '=')
        --size;
    if (base64.size() > 1 && base64[base64.size() - 2] == '=')
        --size;
    return size;
}

// The worker's own bookkeeping (the pass's state, sent marks, back-off) commits without waiting for the
// disk: a power cut can lose at most its last marks, and a row marked sent again goes out again, which
// the web knows by its id. The rows themselves, and what a cloud command changes, stay synced (FULL).
class BookkeepingCommits
{
public:
    explicit BookkeepingCommits(SqliteConnection& connection) : m_connection(connection)
    {
        m_connection.exec("PRAGMA synchronous=NORMAL;");
    }
    ~BookkeepingCommits()
    {
        try {
            m_connection.exec("PRAGMA synchronous=FULL;");
        } catch (...) {
        }
    }
    BookkeepingCommits(const BookkeepingCommits&) = delete;
    BookkeepingCommits& operator=(const BookkeepingCommits&) = delete;

private:
    SqliteConnection& m_connection;
};

// A cloud command's effect is acknowledged to the web right after: its commit waits for the disk.
class DurableCommits
{
public:
    explicit DurableCommits(SqliteConnection& connection) : m_connection(connection)
    {
        m_connection.exec("PRAGMA synchronous=FULL;");
    }
    ~DurableCommits()
    {
        try {
            m_connection.exec("PRAGMA synchronous=NORMAL;");
        } catch (...) {
        }
    }
    DurableCommits(const DurableCommits&) = delete;
    DurableCommits& operator=(const DurableCommits&) = delete;

private:
    SqliteConnection& m_connection;
};

long long whole_text(const std::string& text)
{
    try {
        std::size_t used = 0;
        const long long value = std::stoll(common::trim(text), &used);
        return value;
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace

std::string replication_failure_text(const std::exception& failure)
{
    if (const auto* web = dynamic_cast<const CloudReplicaError*>(&failure)) {
        const int status = web->status();
        if (status == 0) {
            const std::string text = common::fold_text(web->what());
            if (text.find("timed out") != std::string::npos || text.find("timeout") != std::string::npos)
                return "A webes szolgaltatas nem valaszolt idoben.";
            return "A webes szolgaltatas nem erheto el.";
        }
        const std::string code = " (HTTP " + std::to_string(status) + ").";
        if (status == 401 || status == 403)
            return "A webes szolgaltatas nem fogadta el a hitelesitest" + code;
        if (status == 500)
            return "A webes szolgaltatas belso hibaval utasitotta el a valtozast" + code;
        if (status == 503)
            return "A webes szolgaltatas most nem tudja tarolni a valtozasokat" + code;
        return "A webes szolgaltatas hibat jelzett" + code;
    }
    if (const auto* store = dynamic_cast<const SqliteError*>(&failure)) {
        if (is_disk_failure(store->code()))
            return store->what();
        return "A szerver adatbazisa hibat jelzett.";
    }
    return "A replikacio varatlan hibaba utkozott.";
}

std::shared_ptr<CloudSyncWorker>
CloudSyncWorker::create(std::shared_ptr<KavroDatabase> database, const std::string& base_url,
                        const std::string& token, std::string source_id, double interval,
                        std::shared_ptr<const SecretSealer> sealer, double timeout)
{
    return std::shared_ptr<CloudSyncWorker>(new CloudSyncWorker(
        std::move(database), base_url, token, std::move(source_id), interval, std::move(sealer), timeout));
}

CloudSyncWorker::CloudSyncWorker(std::shared_ptr<KavroDatabase> database, const std::string& base_url,
                                 const std::string& token, std::string source_id, double interval,
                                 std::shared_ptr<const SecretSealer> sealer, double timeout)
    : m_database(std::move(database)), m_source_id(common::trim(source_id)),
      m_interval(std::max(0.25, interval)), m_sealer(std::move(sealer)), m_client(base_url, token, timeout),
      m_queue(*m_database)
{
    if (m_source_id.empty())
        m_source_id = common::machine_host_name();
}

CloudSyncWorker::~CloudSyncWorker()
{
    stop();
    // The last reference may drop on one of the worker's own threads as it ends.
    for (std::thread* thread : {&m_thread, &m_file_thread}) {
        if (!thread->joinable())
            continue;
        if (thread->get_id() == std::this_thread::get_id())
            thread->detach();
        else
            thread->join();
    }
}

void CloudSyncWorker::start()
{
    std::lock_guard lock(m_mutex);
    if (m_thread.joinable() || m_stop)
        return;
    m_running = true;
    m_file_lane = true;
    auto self = shared_from_this();
    m_thread = std::thread([self] {
        // Thread names hold 15 characters on Linux.
        pthread_setname_np(pthread_self(), std::string("vyx-cloud-replication").substr(0, 15).c_str());
        self->run();
    });
    m_file_thread = std::thread([self] {
        pthread_setname_np(pthread_self(), "vyx-cloud-files");
        self->run_file_lane();
    });
    m_database->outbox_signal().set_listener([weak = weak_from_this()] {
        if (auto worker = weak.lock())
            worker->wake();
    });
}

void CloudSyncWorker::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
}

void CloudSyncWorker::wake()
{
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_changed.notify_all();
}

bool CloudSyncWorker::running() const
{
    std::lock_guard lock(m_mutex);
    return m_running || m_file_lane;
}

bool CloudSyncWorker::join_for(double seconds)
{
    std::unique_lock lock(m_mutex);
    if (!m_thread.joinable())
        return true;
    const bool ended = m_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                          [this] { return !m_running && !m_file_lane; });
    if (!ended) {
        m_thread.detach();
        if (m_file_thread.joinable())
            m_file_thread.detach();
        return false;
    }
    lock.unlock();
    m_thread.join();
    if (m_file_thread.joinable())
        m_file_thread.join();
    return true;
}

bool CloudSyncWorker::is_lock_error(const SqliteError& error)
{
    return common::fold_text(error.what()).find("locked") != std::string::npos;
}

bool CloudSyncWorker::wait_for(double seconds)
{
    std::unique_lock lock(m_mutex);
    return !m_changed.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return m_stop; });
}

bool CloudSyncWorker::pause_after(std::chrono::steady_clock::time_point pass_start, bool wakeable)
{
    std::unique_lock lock(m_mutex);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(m_interval);
    m_changed.wait_until(lock, until, [&] { return m_stop || (wakeable && m_woken); });
    if (m_stop)
        return false;
    if (wakeable && m_woken) {
        const auto earliest = pass_start + std::chrono::duration<double>(SHORTEST_INTERVAL);
        m_changed.wait_until(lock, earliest, [&] { return m_stop; });
    }
    return !m_stop;
}

void CloudSyncWorker::run()
{
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                break;
            // What is queued from here on is seen by this pass or wakes the next one.
            m_woken = false;
        }
        const auto pass_start = std::chrono::steady_clock::now();
        bool wakeable = false;
        try {
            run_once();
            // A backlog keeps the interval's pace; an idle worker wakes for a new row.
            wakeable = !m_backlog;
        } catch (const std::exception& failure) {
            try {
                log_failure(failure.what());
                record_failure(replication_failure_text(failure));
                // Whether the web answered (and refused) or could not be reached, for the desktop's words.
                const auto* web = dynamic_cast<const CloudReplicaError*>(&failure);
                const int status = web ? web->status() : -1;
                retry_database_operation(
                    [&] { m_queue.set_meta("last_error_status", std::to_string(status)); });
            } catch (...) {
                // Recording is best effort; the next pass tries again.
            }
        }
        if (!pause_after(pass_start, wakeable))
            break;
    }
    m_database->outbox_signal().set_listener(nullptr);
    try {
        m_database->close_thread_connection();
    } catch (...) {
    }
    {
        std::lock_guard lock(m_mutex);
        m_running = false;
    }
    m_changed.notify_all();
}

void CloudSyncWorker::run_file_lane()
{
    for (;;) {
        Json row;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stop || m_file_job.has_value(); });
            if (m_stop)
                break;
            row = *m_file_job;
        }
        try {
            push_pending({row});
        } catch (...) {
            // Counted against the file alone; whether the web is up is the passes' business.
        }
        {
            std::lock_guard lock(m_mutex);
            m_file_job.reset();
            // The rows held for this file, and the next file, may go now.
            m_woken = true;
        }
        m_changed.notify_all();
    }
    try {
        m_database->close_thread_connection();
    } catch (...) {
    }
    {
        std::lock_guard lock(m_mutex);
        m_file_lane = false;
    }
    m_changed.notify_all();
}

ReplicationStatus CloudSyncWorker::run_once()
{
    const BookkeepingCommits bookkeeping(m_database->connection());
    m_charge_oldest = true;
    m_pass_delivered = 0;
    m_marked = false;
    m_released = false;
    push_due();
    apply_commands();
    web_answered();
    // Rows released by the web's return go out in this pass, not one interval later.
    if (m_released.exchange(false))
        push_due();
    retry_database_operation([&] {
        WriteTransaction transaction(m_database->connection());
        m_queue.set_meta("state", "synced");
        m_queue.set_meta("last_success_at", m_database->utc_now());
        m_queue.set_meta("last_error", "");
        m_queue.set_meta("last_error_status", "");
        transaction.commit();
    });
    return retry_database_operation([&] { return m_queue.status(); });
}

bool CloudSyncWorker::held_for_file(const Json& row) const
{
    if (!m_file_job)
        return false;
    const Json& file = *m_file_job;
    const auto text = [](const Json& of, const char* key) { return json_text(member_or_null(of, key)); };
    if (text(row, "event_id") != text(file, "event_id"))
        return false;
    if (text(row, "entity_type") == entity::EVENT_RESET)
        return true;
    return text(row, "entity_type") == text(file, "entity_type") &&
           text(row, "entity_key") == text(file, "entity_key");
}

bool CloudSyncWorker::push_due()
{
    std::vector<Json> small =
        retry_database_operation([&] { return m_queue.pending_up_to(LARGE_FILE_BYTES, PUSH_BATCH); });
    m_backlog = static_cast<long long>(small.size()) >= PUSH_BATCH;
    bool lane = false;
    {
        std::lock_guard lock(m_mutex);
        lane = m_file_lane;
        if (m_file_job)
            std::erase_if(small, [&](const Json& row) { return held_for_file(row); });
    }
    bool pushed = false;
    if (!small.empty() || !m_registered) {
        // An empty push registers the source, so a fresh venue is known to the web before its first write.
        m_charge_oldest = false;
        mark_syncing();
        push_pending(small);
        pushed = true;
    }
    if (lane) {
        std::unique_lock lock(m_mutex);
        if (m_file_job)
            return pushed;
        lock.unlock();
        std::vector<Json> large =
            retry_database_operation([&] { return m_queue.pending_over(LARGE_FILE_BYTES, 1); });
        if (large.empty())
            return pushed;
        lock.lock();
        m_file_job = std::move(large.front());
        lock.unlock();
        m_changed.notify_all();
        return true;
    }
    // Without the file thread the files go here, one push each; a row the web left pending would come
    // back at once, so each goes once a pass.
    std::set<std::string> tried;
    for (;;) {
        std::vector<Json> large =
            retry_database_operation([&] { return m_queue.pending_over(LARGE_FILE_BYTES, 1); });
        if (large.empty() || !tried.insert(json_text(member_or_null(large.front(), "operation_id"))).second)
            break;
        m_charge_oldest = false;
        mark_syncing();
        push_pending(large);
        pushed = true;
    }
    return pushed;
}

void CloudSyncWorker::mark_syncing()
{
    if (!m_marked.exchange(true))
        retry_database_operation([&] { m_queue.set_meta("state", "syncing"); });
}

void CloudSyncWorker::web_answered()
{
    m_registered = true;
    if (m_web_returning.exchange(false) &&
        retry_database_operation([&] { return m_queue.release_waiting(); }) > 0)
        m_released = true;
}

std::optional<std::string> CloudSyncWorker::outgoing(const Json& row)
{
    const std::string content = json_text(member_or_null(row, "content_base64"));
    if (decoded_size(content) > m_max_content_bytes) {
        const std::string id = json_text(member_or_null(row, "operation_id"));
        retry_database_operation([&] { m_queue.not_replicable(id, TOO_LARGE_FOR_WEB); });
        return std::nullopt;
    }
    static const Json EMPTY = Json::object();
    const auto found = row.is_object() ? row.find("payload") : row.end();
    const Json* payload = found != row.end() && found->is_object() ? &*found : &EMPTY;
    // The seals open only for a push over verified https; the database and the outbox keep them.
    std::optional<Json> opened;
    if (m_sealer && m_client.secure() &&
        json_text(member_or_null(row, "entity_type")) == entity::BILLING_SETTINGS &&
        payload->contains("settings") && (*payload)["settings"].is_object()) {
        opened = *payload;
        const BillingSettingsPackage sealed = (*opened)["settings"];
        (*opened)["settings"] = Json(open_billing_secrets(sealed, *m_sealer));
        payload = &*opened;
    }
    const Json head{{"operation_id", member_or_null(row, "operation_id")},
                    {"event_id", member_or_null(row, "event_id")},
                    {"entity_type", member_or_null(row, "entity_type")},
                    {"entity_key", member_or_null(row, "entity_key")},
                    {"entity_version", member_or_null(row, "entity_version")},
                    {"content_base64", content}};
    // The row's payload is written where it stands, not copied into the operation first.
    return common::dumps_with_members(head, {{"payload", payload}});
}

void CloudSyncWorker::push_pending(const std::vector<Json>& rows)
{
    std::vector<const Json*> pushed;
    std::vector<std::string> operations;
    for (const Json& row : rows) {
        auto operation = outgoing(row);
        if (!operation)
            continue;
        pushed.push_back(&row);
        operations.push_back(std::move(*operation));
    }
    if (pushed.empty()) {
        if (!rows.empty())
            return;
        // The registration push.
        apply_push_answer(m_client.push(m_source_id, Json::array()), {});
        web_answered();
        return;
    }
    // The rows of held entities go alone, after the others: a healthy push never carries them.
    std::vector<std::size_t> together;
    std::vector<std::size_t> alone;
    for (std::size_t i = 0; i < pushed.size(); ++i)
        (pushed[i]->value("held", false) ? alone : together).push_back(i);
    Narrowing narrowing{pushed, operations, {}, {}, 0};
    if (!together.empty())
        deliver(narrowing, together);
    for (const std::size_t i : alone)
        deliver(narrowing, {i});
    if (narrowing.refused.empty())
        return;
    std::vector<const Json*> refused;
    bool known = true;
    for (const std::size_t i : narrowing.refused) {
        refused.push_back(pushed[i]);
        known = known && pushed[i]->value("held", false);
    }
    // Held only while the web is seen to take other operations (or it refused the entity before, or it
    // takes an empty push now): refusing everything, it is the web that fails, and the pass fails with it.
    const auto takes_an_empty_push = [&] {
        try {
            apply_push_answer(m_client.push(m_source_id, Json::array()), {});
            return true;
        } catch (const CloudReplicaError&) {
            return false;
        }
    };
    if (m_pass_delivered > 0 || known || takes_an_empty_push()) {
        log_failure(narrowing.refusal);
        const std::string reason =
            replication_failure_text(CloudReplicaError(narrowing.refusal, narrowing.status));
        retry_database_operation([&] { m_queue.hold(refused, reason); });
        return;
    }
    retry_database_operation([&] { m_queue.fail(refused, utf8_prefix(narrowing.refusal, ERROR_LIMIT)); });
    throw CloudReplicaError(narrowing.refusal, narrowing.status);
}

void CloudSyncWorker::deliver(Narrowing& narrowing, const std::vector<std::size_t>& indices)
{
    std::vector<const std::string*> operations;
    std::vector<const Json*> rows;
    for (const std::size_t i : indices) {
        operations.push_back(&narrowing.operations[i]);
        rows.push_back(narrowing.pushed[i]);
    }
    try {
        apply_push_answer(m_client.push(m_source_id, operations), rows);
        web_answered();
        return;
    } catch (const CloudReplicaError& error) {
        if (!narrowable(error.status())) {
            // The web is gone, or takes nothing now: what this push carried counts one failure.
            retry_database_operation([&] { m_queue.fail(rows, utf8_prefix(error.what(), ERROR_LIMIT)); });
            throw;
        }
        if (indices.size() == 1) {
            if (refused_for_good(error.status())) {
                // One operation made the web refuse the push: it becomes a conflict with the web's reason.
                retry_database_operation([&] { m_queue.conflict(*rows.front(), 0, error.what()); });
                web_answered();
                ++m_pass_delivered;
            } else {
                narrowing.refused.push_back(indices.front());
                narrowing.refusal = error.what();
                narrowing.status = error.status();
            }
            return;
        }
    }
    // Split in halves until what the web fails on stands alone; the rest is delivered on the way.
    const auto middle = indices.begin() + static_cast<std::ptrdiff_t>(indices.size() / 2);
    deliver(narrowing, std::vector<std::size_t>(indices.begin(), middle));
    deliver(narrowing, std::vector<std::size_t>(middle, indices.end()));
}

void CloudSyncWorker::apply_push_answer(const Json& answer, const std::vector<const Json*>& pushed)
{
    std::vector<std::string> accepted;
    if (const Json list = member_or_null(answer, "accepted"); list.is_array()) {
        for (const Json& id : list) {
            if (id.is_string())
                accepted.push_back(id.get<std::string>());
        }
    }
    if (!accepted.empty())
        retry_database_operation([&] { m_queue.acknowledge(accepted); });
    m_pass_delivered += static_cast<long long>(accepted.size());
    std::vector<const Json*> held_taken;
    for (const Json* row : pushed) {
        if (row->value("held", false) &&
            std::find(accepted.begin(), accepted.end(), json_text(member_or_null(*row, "operation_id"))) !=
                accepted.end())
            held_taken.push_back(row);
    }
    if (!held_taken.empty())
        retry_database_operation([&] { m_queue.taken(held_taken); });
    const Json conflicts = member_or_null(answer, "conflicts");
    if (!conflicts.is_object())
        return;
    for (const Json* row : pushed) {
        const std::string id = json_text(member_or_null(*row, "operation_id"));
        const auto found = conflicts.find(id);
        if (found == conflicts.end())
            continue;
        const Json& entry = *found;
        const long long remote_version = entry.is_object() ? whole_member(entry, "remote_version", 0) : 0;
        std::string detail = entry.is_object() ? json_text(member_or_null(entry, "detail")) : std::string();
        if (detail.empty())
            detail = DEFAULT_CONFLICT;
        retry_database_operation([&] { m_queue.conflict(*row, remote_version, detail); });
    }
}

void CloudSyncWorker::apply_commands()
{
    const long long after =
        whole_text(retry_database_operation([&] { return m_queue.meta("last_command_id", "0"); }));
    const Json answer = m_client.commands(m_source_id, after);
    const Json commands = member_or_null(answer, "commands");
    if (!commands.is_array() || commands.empty())
        return;
    mark_syncing();
    for (const Json& command : commands) {
        const long long id = whole_member(command, "id", 0);
        // Without its running number a command cannot be acknowledged; the web keeps it.
        if (id <= 0)
            continue;
        const CloudCommandOutcome outcome = retry_database_operation([&] {
            const DurableCommits durable(m_database->connection());
            return m_database->apply_cloud_command(command);
        });
        m_client.acknowledge_command(m_source_id, id, outcome.status, outcome.result);
        // Only after the acknowledgement: a failed one fetches the command again, which then answers
        // its recorded outcome.
        retry_database_operation([&] { m_queue.set_meta("last_command_id", std::to_string(id)); });
    }
}

void CloudSyncWorker::log_failure(const std::string& raw)
{
    {
        std::lock_guard lock(m_mutex);
        if (raw == m_logged_failure)
            return;
        m_logged_failure = raw;
    }
    std::fprintf(stderr, "vyx-cloud-replication: %s\n", utf8_prefix(raw, ERROR_LIMIT).c_str());
    std::fflush(stderr);
}

void CloudSyncWorker::record_failure(const std::string& error)
{
    const std::string text = utf8_prefix(error, ERROR_LIMIT);
    m_web_returning = true;
    // The reason first: whoever reads the state offline reads why.
    retry_database_operation([&] { m_queue.set_meta("last_error", text); });
    retry_database_operation([&] { m_queue.set_meta("state", "offline"); });
    // A failed push has counted against its own operations already; the flag serves one failure.
    if (!m_charge_oldest.exchange(true))
        return;
    retry_database_operation([&] {
        const std::vector<Json> oldest = m_queue.pending(1);
        if (!oldest.empty())
            m_queue.fail(json_text(member_or_null(oldest.front(), "operation_id")), text);
    });
}

} // namespace vyx::net::venue
