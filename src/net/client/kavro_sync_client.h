#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common/errors.h"
#include "net/client/sleeper.h"
#include "net/client/sync_config.h"

namespace vyx::http
{
class HttpClient;
struct ClientRequest;
struct ClientResponse;
} // namespace vyx::http

namespace vyx::net::client
{

// Every failure of the venue server client; the text is the server's "error" where it sent one.
class SyncError : public UserError
{
public:
    using UserError::UserError;
};

// One event file as the venue server keeps it.
struct DownloadedFile
{
    std::string content;
    long long version = 0;
    std::string sha256; // lower-case hex, empty when the server sent none
};

// One percent-encoded path segment: every byte but letters, digits, "-", ".", "_" and "~" escaped.
std::string encode_segment(const std::string& text);
// /api/events/<event>/files/<area>/<relative path>, "\\" read as "/", each segment encoded.
std::string event_file_path(const std::string& event_id, const std::string& area,
                            const std::string& relative_path);

// An event's live state asked for with the tag of the state the caller holds: unchanged (no envelope)
// while that state is still the stored one, else the envelope with its tag.
struct TaggedLiveState
{
    bool unchanged = false;
    nlohmann::json envelope;
    std::string tag;
};

// The venue server's API as blocking operations: each returns the decoded JSON answer or throws SyncError.
// A client lives for one task and keeps no state between requests; its connections stay open for the
// next client's requests to the same server (one request at a time each). Never on the GUI thread.
class KavroSyncClient
{
public:
    // timeout in seconds per request; get_attempts (at least 1) for GET requests, waiting retry_delay
    // times the attempt just made between them.
    explicit KavroSyncClient(SyncConfig config, double timeout = 4.0, int get_attempts = 1,
                             double retry_delay = 0.15, Sleeper& sleeper = SystemSleeper::instance());
    ~KavroSyncClient();
    KavroSyncClient(const KavroSyncClient&) = delete;
    KavroSyncClient& operator=(const KavroSyncClient&) = delete;

    const SyncConfig& config() const { return m_config; }
    double timeout() const { return m_timeout; }
    int get_attempts() const { return m_get_attempts; }
    double retry_delay() const { return m_retry_delay; }

    nlohmann::json health();
    nlohmann::json active_live();
    nlohmann::json refresh_active_live(const std::string& event_id, const std::string& competition_id);
    nlohmann::json live_state(const std::string& event_id);
    // As live_state; with a held tag (not empty) an unchanged state comes back without its document.
    TaggedLiveState live_state_since(const std::string& event_id, const std::string& held_tag);
    // A 409 answer is returned, not raised.
    nlohmann::json publish_live_state(const std::string& event_id, const nlohmann::json& payload);
    // Announces this machine in an area of the event; the answer counts the machines there.
    nlohmann::json presence(const std::string& event_id, const std::string& area,
                            const std::string& competition_id);
    nlohmann::json acquire_protocol_lock(const std::string& event_id, const std::string& competition_id);
    nlohmann::json release_protocol_lock(const std::string& event_id, const std::string& competition_id);
    nlohmann::json file_manifest(const std::string& event_id);
    // Asks again while the content does not match the server's hash (up to the GET attempts).
    DownloadedFile download_file(const std::string& event_id, const std::string& area,
                                 const std::string& relative_path);
    // {file, conflict}; a 409 answer (the server's current metadata, conflict true) is returned.
    nlohmann::json upload_file(const std::string& event_id, const std::string& area,
                               const std::string& relative_path, const std::string& content,
                               long long base_version = 0);
    nlohmann::json upload_led_wall_media(const std::string& filename, const std::string& content,
                                         long long base_version = 0);
    // As upload_file, the content read from source piece by piece as it goes out, never whole in memory;
    // the request's time-out grows with the file's size (http::transfer_timeout).
    nlohmann::json upload_local_file(const std::string& event_id, const std::string& area,
                                     const std::string& relative_path, const std::filesystem::path& source,
                                     long long base_version = 0);
    nlohmann::json upload_led_wall_media_file(const std::string& filename,
                                              const std::filesystem::path& source,
                                              long long base_version = 0);
    nlohmann::json payment_rows(const std::string& event_id);
    nlohmann::json sync_payment_rows(const std::string& event_id, const nlohmann::json& changes);
    nlohmann::json apply_extra_operations(const std::string& event_id, const nlohmann::json& operations);
    nlohmann::json commit_settlement(const std::string& event_id, const nlohmann::json& settlement,
                                     const std::string& reservation_id = {});
    nlohmann::json audit_entries(const std::string& event_id, const std::string& area = {}, int limit = 2000);
    nlohmann::json billing_settings();
    // A stale base version is answered, not raised: the server's current package with conflict true.
    nlohmann::json publish_billing_settings(const nlohmann::json& settings, long long base_version = 0);
    nlohmann::json operator_profiles();
    nlohmann::json save_operator_profile(const std::string& name);
    nlohmann::json delete_operator_profile(const std::string& name);
    nlohmann::json factory_reset_event(const std::string& event_id);
    nlohmann::json led_wall_state();
    nlohmann::json led_wall_assets();
    // With a base_version (not null) the server stores the document only while its version is still
    // that one; a changed state is answered, not raised: the server's current state with conflict true
    // and its error text, and the caller re-reads and re-applies.
    nlohmann::json publish_led_wall_state(const nlohmann::json& payload,
                                          const nlohmann::json& base_version = nullptr);
    nlohmann::json request_led_wall_reload();

private:
    nlohmann::json request_json(const std::string& method, const std::string& path,
                                const nlohmann::json* body = nullptr);
    // One attempt that returns a 409 answer instead of raising.
    nlohmann::json write_once(http::ClientRequest request);
    http::ClientRequest make_request(const std::string& method, const std::string& path) const;
    http::ClientResponse send(const http::ClientRequest& request);
    void wait_after(int attempt);

    SyncConfig m_config;
    double m_timeout;
    int m_get_attempts;
    double m_retry_delay;
    Sleeper& m_sleeper;
    std::unique_ptr<http::HttpClient> m_http;
};

// The start-up check of a client machine against its venue server (time-out 4 s, 3 GET attempts):
// {health, active, event_id, competition_id, file_count, payment_row_count}, else SyncError.
nlohmann::json validate_shared_server_session(const SyncConfig& config,
                                              Sleeper& sleeper = SystemSleeper::instance());

} // namespace vyx::net::client
