#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vyx::http
{
class HttpClient;
}

namespace vyx::net::venue
{

// A failed request to the public web's replication interface: the web's "detail" (or the status line)
// with the status, or the transport's text with status 0.
class CloudReplicaError : public std::runtime_error
{
public:
    CloudReplicaError(const std::string& message, int status = 0)
        : std::runtime_error(message), m_status(status)
    {}
    int status() const { return m_status; }

private:
    int m_status;
};

// The public web's replication interface. Requests carry the organiser credential (X-Sync-Token, when
// one is configured) and the machine code; they go over verified https, or plain http to a loopback
// address only (a venue's own local web). Any other address fails every request.
class CloudReplicaClient
{
public:
    explicit CloudReplicaClient(const std::string& base_url, std::string token, double timeout = 8.0);
    ~CloudReplicaClient();
    CloudReplicaClient(const CloudReplicaClient&) = delete;
    CloudReplicaClient& operator=(const CloudReplicaClient&) = delete;

    const std::string& base_url() const { return m_base_url; }
    // Whether requests travel over https (then sealed secrets may be opened for them).
    bool secure() const { return m_secure; }

    // {accepted: [operation ids], conflicts: {operation id: {remote_version, detail}}}. Its time limit
    // follows its size: it fails when it moves under 1 KiB a second for the time-out, or takes longer
    // than the time-out plus its size at 16 KiB a second.
    nlohmann::json push(const std::string& source_id, const nlohmann::json& operations);
    // The same push with the operations already written, each as its JSON text.
    nlohmann::json push(const std::string& source_id, const std::vector<const std::string*>& operation_texts);
    // {commands: [{id, command_id, event_id, kind, payload, created_at}]}
    nlohmann::json commands(const std::string& source_id, long long after_id);
    nlohmann::json acknowledge_command(const std::string& source_id, long long command_id,
                                       const std::string& status, const nlohmann::json& result);

private:
    nlohmann::json request(const std::string& method, const std::string& path, const nlohmann::json* body,
                           bool sized = false);
    nlohmann::json request_text(const std::string& method, const std::string& path,
                                std::optional<std::string> body_text, bool sized);

    std::string m_base_url;
    std::string m_token;
    double m_timeout;
    bool m_secure = false;
    // Empty when the address may be used; else why not.
    std::string m_refusal;
    std::unique_ptr<http::HttpClient> m_http;
};

} // namespace vyx::net::venue
