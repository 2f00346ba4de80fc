#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// The public web's built-in base address.
inline constexpr const char* DEFAULT_WEB_URL = DEFAULT_PUBLIC_WEB_URL;
inline constexpr std::uint64_t COURSE_MAP_MAX_BYTES = 5242880;

// The federation portals' hosts, with and without "www.", from which course maps are taken.
std::vector<std::string> default_course_map_hosts();

// Every failure of the public web client: the public web's "detail" text or the transport's text.
class PublicWebError : public UserError
{
public:
    explicit PublicWebError(const std::string& message, int status = 0) : UserError(message), m_status(status)
    {}
    // The answer's status; 0 for a transport or decoding failure.
    int status() const { return m_status; }

private:
    int m_status;
};

// Whether a credential may go to the address: verified https anywhere, plain http only to this machine or
// a private-network address (the venue's own LAN web).
bool credential_transport_allowed(const std::string& url);

// The desktop's client of the public web: one blocking request per operation, returning the decoded
// JSON reply. Every request of the process, of every instance, passes one lock from connect to decoded
// reply. Never on the GUI thread.
class PublicWebClient
{
public:
    // timeout in seconds per request (2 unless given); course_map_hosts: the accepted course-map hosts.
    explicit PublicWebClient(const std::string& base_url = DEFAULT_WEB_URL, std::string token = {},
                             double timeout = 2.0, Sleeper& sleeper = SystemSleeper::instance(),
                             std::vector<std::string> course_map_hosts = default_course_map_hosts());
    ~PublicWebClient();
    PublicWebClient(const PublicWebClient&) = delete;
    PublicWebClient& operator=(const PublicWebClient&) = delete;

    const std::string& base_url() const { return m_base_url; }
    double timeout() const { return m_timeout; }

    // From now on every request waits for the process-wide lock at most its own time-out, then fails
    // with PublicWebError: a caller on the GUI thread never waits behind another request longer than it
    // would wait for its own answer.
    void bound_lock_wait(bool bounded = true) { m_bounded_lock_wait = bounded; }
    bool lock_wait_bounded() const { return m_bounded_lock_wait; }

    using Json = nlohmann::json;

    Json health();
    Json publish_event_live(const std::string& event_id, const Json& payload);
    // The same request with its body already written (a whole start list is not copied to be sent).
    Json publish_event_live_text(const std::string& event_id, std::string body_text);
    Json publish_server_rendezvous(const std::string& server_name, const std::vector<std::string>& lan_urls,
                                   const std::string& app_version = {}, const std::string& display_name = {});
    Json server_rendezvous();
    Json event_online_payments(const std::string& event_id);
    Json set_event_online_payments(const std::string& event_id, bool enabled);
    Json pending_change_requests(const std::string& event_id);
    Json local_first_replica(const std::string& source_id, const std::string& event_id,
                             bool include_content = false);
    Json queue_local_first_command(const std::string& source_id, const std::string& event_id,
                                   const std::string& kind, const Json& payload,
                                   const std::string& request_id = {});
    Json local_first_command_status(const std::string& command_id);
    Json users();
    Json user_workspace(long long account_id);
    Json update_user(long long account_id, const std::string& role, const std::string& status);
    Json add_user_rider_link(long long account_id, const std::string& rider_name,
                             const std::string& license_no);
    Json delete_user_rider_link(long long account_id, long long link_id);
    Json decide_user_claim(long long account_id, long long claim_id, const std::string& status);
    Json send_user_message(long long account_id, const std::string& message);
    Json publish_invoices(const std::string& event_id, const Json& invoices, const Json& startlists = Json(),
                          const std::optional<Json>& extra_catalog = std::nullopt,
                          std::optional<bool> web_compensation_enabled = std::nullopt,
                          std::optional<bool> operator_extras_enabled = std::nullopt,
                          const std::string& server_id = {});
    Json factory_reset_payments(const std::string& event_id);
    Json test_nav_connection(const Json& payload);
    Json send_rider_email(const Json& payload);
    Json publish_billing_settings(const Json& settings);
    Json sync_finance(const std::string& event_id, const std::string& client_id, const Json& cursor,
                      const Json& operations);
    Json pending_extra_operations(const std::string& event_id);
    Json acknowledge_extra_operations(const std::string& event_id,
                                      const std::vector<std::string>& operation_ids);
    Json publish_startlists(const std::string& event_id, const Json& startlists);
    Json event_competitions(const std::string& event_id);
    Json competition_course_map(long long competition_id);
    Json competition_results(long long competition_id);
    Json publish_rider_demographics(const std::string& event_id, const Json& riders);
    Json publish_crash_report(const Json& report);
    Json developer_messages();
    Json send_developer_message(const std::string& message);
    Json championships();
    Json championship(const std::string& championship_id);
    Json set_championship_activation(const std::string& championship_id, bool enabled);
    Json championship_tie_breaks(const std::string& championship_id);
    Json create_championship_tie_break(const std::string& championship_id, const Json& payload);
    Json update_championship_tie_break(const std::string& championship_id, long long session_id,
                                       const Json& payload);
    // A plain JSON request to the public web (the championship import's event write); body null: none.
    Json request_json(const std::string& method, const std::string& path, const Json& body = Json());

    // A document of the public web (a site path), checked to be a PDF.
    std::string download_document(const std::string& path);
    // An official course map from a federation portal host over https, without the sync credentials.
    std::string download_official_course_map(const std::string& url,
                                             std::uint64_t max_bytes = COURSE_MAP_MAX_BYTES);

private:
    // Throws PublicWebError naming the address before a credential would travel in clear to the internet.
    void refuse_unsafe_credential_transport() const;
    http::ClientRequest make_request(const std::string& method, const std::string& url, double timeout) const;
    Json json_call(const std::string& method, const std::string& path, const Json* body);
    Json json_call_text(const std::string& method, const std::string& path,
                        std::optional<std::string> body_text);

    std::string m_base_url;
    std::string m_token;
    double m_timeout;
    Sleeper& m_sleeper;
    std::vector<std::string> m_course_map_hosts;
    bool m_bounded_lock_wait = false;
};

} // namespace vyx::net::client
