#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback_server.h"

namespace vyx::test
{

// The public web's replication routes (operations, commands and their acknowledgement, the replica, live
// intake) on a TLS loopback server with a test CA, as the public web speaks them. Every request must carry
// the configured organiser credential in X-Sync-Token and this machine's code in X-Kavro-Machine, else
// 401. Handlers run on server threads; every accessor takes the fake's lock.
class FakePublicWeb
{
public:
    using Json = nlohmann::json;

    explicit FakePublicWeb(std::string token);
    ~FakePublicWeb();

    // Starts the server and makes the program's TLS context trust the test CA.
    void start();
    std::string url() const { return m_server.url(""); }
    std::uint16_t port() const { return m_server.port(); }

    // Content above this many bytes is refused with 413 (the public web's 64 MiB unless told).
    void set_max_content_bytes(long long bytes);
    // Events bound to another venue server: a push naming one is refused with 409.
    void bind_event_elsewhere(const std::string& event_id);
    // Events the web fails on: a push naming one answers 500 {"detail": "Internal Server Error"}.
    void fail_on_event(const std::string& event_id);
    // Queues a command for source_id; answers its running number.
    long long queue_command(const std::string& source_id, const std::string& event_id,
                            const std::string& kind, const Json& payload, const std::string& command_id = {});
    // The next acknowledgement of this command answers 503.
    void fail_next_ack(long long id);
    // Every route answers this status while set (0: normal).
    void set_outage(int status);

    // What arrived.
    std::vector<std::string> push_bodies() const;
    std::vector<Json> accepted_operations() const;
    // Acknowledgements as {id, status, result}, in arrival order, refused ones included.
    std::vector<Json> acknowledgements() const;
    // Replica entities of a source and event: (entity_type, entity_key) -> operation.
    std::map<std::pair<std::string, std::string>, Json> replica(const std::string& source_id,
                                                                const std::string& event_id) const;
    int refused_credentials() const;
    int requests() const;
    Json live_state(const std::string& event_id) const;

private:
    struct Command
    {
        long long id = 0;
        std::string command_id;
        std::string source_id;
        std::string event_id;
        std::string kind;
        Json payload;
        std::string status = "pending";
        Json result;
    };
    struct Entity
    {
        long long version = 0;
        Json payload;
        std::string content_base64;
        Json operation;
    };
    using Key = std::tuple<std::string, std::string, std::string, std::string>;

    http::Response guarded(const http::Request& request,
                           const std::function<http::Response(const http::Request&)>& handler);
    http::Response push(const http::Request& request);
    http::Response commands(const http::Request& request);
    http::Response acknowledge(const http::Request& request);
    http::Response replica_route(const http::Request& request);
    http::Response live(const http::Request& request);

    std::string m_token;
    TlsLoopbackServer m_server;
    mutable std::mutex m_mutex;
    long long m_max_content_bytes = 64LL * 1024 * 1024;
    std::set<std::string> m_events_elsewhere;
    std::vector<Command> m_commands;
    std::set<long long> m_failing_acks;
    std::set<std::string> m_failing_events;
    int m_outage = 0;
    std::vector<std::string> m_push_bodies;
    std::vector<Json> m_accepted;
    std::map<std::string, Json> m_outcomes; // operation id -> {"accepted": true} or its conflict
    std::map<Key, Entity> m_entities;
    std::vector<Json> m_acks;
    std::map<std::string, std::pair<long long, Json>> m_live;
    int m_refused_credentials = 0;
    int m_requests = 0;
};

} // namespace vyx::test
