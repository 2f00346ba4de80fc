#include "net/venue/cloud_sync_worker.h"

#include <algorithm>
#include <chrono>

#include <pthread.h>

#include "common/clock.h"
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
constexpr const char* TOO_LARGE_FOR_WEB =
    "A fájl nagyobb, mint amit a webes szolgáltatás fogad (64 MiB), ezért nem replikálható.";
constexpr std::size_t ERROR_LIMIT = 2000;

// Statuses of a push that the web refuses as a whole for what one operation holds.
bool narrowable(int status)
{
    return status == 409 || status == 413 || status == 422;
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
    if (m_thread.joinable()) {
        // The last reference may drop on the worker's own thread as it ends.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

void CloudSyncWorker::start()
{
    std::lock_guard lock(m_mutex);
    if (m_thread.joinable() || m_stop)
        return;
    m_running = true;
    auto self = shared_from_this();
    m_thread = std::thread([self] {
        // Thread names hold 15 characters on Linux.
        pthread_setname_np(pthread_self(), std::string("vyx-cloud-replication").substr(0, 15).c_str());
        self->run();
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

bool CloudSyncWorker::running() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

bool CloudSyncWorker::join_for(double seconds)
{
    std::unique_lock lock(m_mutex);
    if (!m_thread.joinable())
        return true;
    const bool ended =
        m_changed.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return !m_running; });
    if (!ended) {
        m_thread.detach();
        return false;
    }
    lock.unlock();
    m_thread.join();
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

void CloudSyncWorker::run()
{
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                break;
        }
        try {
            run_once();
        } catch (const std::exception& failure) {
            try {
                record_failure(failure.what());
            } catch (...) {
                // Recording is best effort; the next pass tries again.
            }
        }
        if (!wait_for(m_interval))
            break;
    }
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

ReplicationStatus CloudSyncWorker::run_once()
{
    retry_database_operation([&] { m_queue.set_meta("state", "syncing"); });
    const std::vector<Json> rows = retry_database_operation([&] { return m_queue.pending(PUSH_BATCH); });
    if (!rows.empty())
        push_pending(rows);
    apply_commands();
    retry_database_operation([&] {
        WriteTransaction transaction(m_database->connection());
        m_queue.set_meta("state", "synced");
        m_queue.set_meta("last_success_at", m_database->utc_now());
        m_queue.set_meta("last_error", "");
        transaction.commit();
    });
    return retry_database_operation([&] { return m_queue.status(); });
}

Json CloudSyncWorker::outgoing(const Json& row)
{
    const std::string content = json_text(member_or_null(row, "content_base64"));
    if (decoded_size(content) > m_max_content_bytes) {
        const std::string id = json_text(member_or_null(row, "operation_id"));
        retry_database_operation([&] { m_queue.not_replicable(id, TOO_LARGE_FOR_WEB); });
        return Json();
    }
    Json payload = member_or_null(row, "payload");
    if (!payload.is_object())
        payload = Json::object();
    // The seals open only for a push over verified https; the database and the outbox keep them.
    if (m_sealer && m_client.secure() &&
        json_text(member_or_null(row, "entity_type")) == entity::BILLING_SETTINGS &&
        payload.contains("settings") && payload["settings"].is_object()) {
        const BillingSettingsPackage sealed = payload["settings"];
        payload["settings"] = Json(open_billing_secrets(sealed, *m_sealer));
    }
    return Json{{"operation_id", member_or_null(row, "operation_id")},
                {"event_id", member_or_null(row, "event_id")},
                {"entity_type", member_or_null(row, "entity_type")},
                {"entity_key", member_or_null(row, "entity_key")},
                {"entity_version", member_or_null(row, "entity_version")},
                {"payload", std::move(payload)},
                {"content_base64", content}};
}

void CloudSyncWorker::push_pending(const std::vector<Json>& rows)
{
    // The files of one push stay within PUSH_CONTENT_ROOM; a file too large to share it goes alone, so
    // a push never needs more than one largest file or the room besides the pass's payloads.
    std::vector<Json> pushed;
    Json operations = Json::array();
    std::size_t content = 0;
    const auto flush = [&] {
        if (!pushed.empty())
            push_group(pushed, operations);
        pushed.clear();
        operations = Json::array();
        content = 0;
    };
    for (const Json& row : rows) {
        Json operation = outgoing(row);
        if (operation.is_null())
            continue;
        const std::size_t size = json_text(member_or_null(operation, "content_base64")).size();
        if (size > PUSH_CONTENT_ROOM || content + size > PUSH_CONTENT_ROOM)
            flush();
        pushed.push_back(row);
        operations.push_back(std::move(operation));
        content += size;
        if (size > PUSH_CONTENT_ROOM)
            flush();
    }
    flush();
}

void CloudSyncWorker::push_group(const std::vector<Json>& pushed, const Json& operations)
{
    try {
        apply_push_answer(m_client.push(m_source_id, operations), pushed);
        return;
    } catch (const CloudReplicaError& error) {
        if (!narrowable(error.status()))
            throw;
        if (pushed.size() == 1) {
            retry_database_operation([&] { m_queue.conflict(pushed.front(), 0, error.what()); });
            return;
        }
    }
    // One operation made the web refuse the whole push: singly, the one refused becomes a conflict with
    // the web's reason and the others are delivered.
    for (std::size_t i = 0; i < pushed.size(); ++i) {
        try {
            apply_push_answer(m_client.push(m_source_id, Json::array({operations[i]})), {pushed[i]});
        } catch (const CloudReplicaError& error) {
            if (!narrowable(error.status()))
                throw;
            retry_database_operation([&] { m_queue.conflict(pushed[i], 0, error.what()); });
        }
    }
}

void CloudSyncWorker::apply_push_answer(const Json& answer, const std::vector<Json>& pushed)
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
    const Json conflicts = member_or_null(answer, "conflicts");
    if (!conflicts.is_object())
        return;
    for (const Json& row : pushed) {
        const std::string id = json_text(member_or_null(row, "operation_id"));
        const auto found = conflicts.find(id);
        if (found == conflicts.end())
            continue;
        const Json& entry = *found;
        const long long remote_version = entry.is_object() ? whole_member(entry, "remote_version", 0) : 0;
        std::string detail = entry.is_object() ? json_text(member_or_null(entry, "detail")) : std::string();
        if (detail.empty())
            detail = DEFAULT_CONFLICT;
        retry_database_operation([&] { m_queue.conflict(row, remote_version, detail); });
    }
}

void CloudSyncWorker::apply_commands()
{
    const long long after =
        whole_text(retry_database_operation([&] { return m_queue.meta("last_command_id", "0"); }));
    const Json answer = m_client.commands(m_source_id, after);
    const Json commands = member_or_null(answer, "commands");
    if (!commands.is_array())
        return;
    for (const Json& command : commands) {
        const long long id = whole_member(command, "id", 0);
        // Without its running number a command cannot be acknowledged; the web keeps it.
        if (id <= 0)
            continue;
        const CloudCommandOutcome outcome =
            retry_database_operation([&] { return m_database->apply_cloud_command(command); });
        m_client.acknowledge_command(m_source_id, id, outcome.status, outcome.result);
        // Only after the acknowledgement: a failed one fetches the command again, which then answers
        // its recorded outcome.
        retry_database_operation([&] { m_queue.set_meta("last_command_id", std::to_string(id)); });
    }
}

void CloudSyncWorker::record_failure(const std::string& error)
{
    const std::string text = utf8_prefix(error, ERROR_LIMIT);
    retry_database_operation([&] { m_queue.set_meta("state", "offline"); });
    retry_database_operation([&] { m_queue.set_meta("last_error", text); });
    retry_database_operation([&] {
        const std::vector<Json> oldest = m_queue.pending(1);
        if (!oldest.empty())
            m_queue.fail(json_text(member_or_null(oldest.front(), "operation_id")), text);
    });
}

} // namespace vyx::net::venue
