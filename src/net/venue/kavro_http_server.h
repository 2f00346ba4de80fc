#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "net/venue/kavro_database.h"
#include "net/venue/led_wall_status.h"
#include "net/venue/led_wall_store.h"

namespace vyx::http
{
class Router;
class Server;
} // namespace vyx::http

namespace vyx::net::venue
{

class KavroHandler;
class CloudSyncWorker;

// What the process hands the server: the venue key, where the pages and media lie, and limits.
struct KavroServerOptions
{
    // Requests must carry it in X-Kavro-Key; an empty key authenticates nobody.
    std::string venue_key;
    std::filesystem::path resource_root;
    std::size_t max_connections = 256;
    // One line per answer on standard output (the polled routes only when they fail).
    bool access_log = true;
    double presence_timeout = 6.0;
    double protocol_lock_timeout = 12.0;
};

// The venue server object: the database, the in-memory protocol leases, presence entries and the last
// LED wall viewer, each under its own mutex (never two held at once), and the listening HTTP server.
class KavroHTTPServer
{
public:
    KavroHTTPServer(std::shared_ptr<KavroDatabase> database, KavroServerOptions options,
                    const common::Clock& clock = common::SystemClock::instance());
    ~KavroHTTPServer();
    KavroHTTPServer(const KavroHTTPServer&) = delete;
    KavroHTTPServer& operator=(const KavroHTTPServer&) = delete;

    KavroDatabase& database() { return *m_database; }
    const std::shared_ptr<KavroDatabase>& database_handle() const { return m_database; }
    const KavroServerOptions& options() const { return m_options; }
    const common::Clock& clock() const { return m_clock; }
    KavroHandler& handler() { return *m_handler; }
    // The replication worker, started by the caller; server_close stops it.
    void set_cloud_sync_worker(std::shared_ptr<CloudSyncWorker> worker);
    CloudSyncWorker* cloud_sync_worker() const { return m_cloud_sync_worker.get(); }

    // LED wall viewer.
    Json led_wall_heartbeat(const Json& version, const Json& mode, const std::string& client_id,
                            const Json& canvas_width, const Json& canvas_height, const Json& screen_width,
                            const Json& screen_height, const Json& render_fps, const Json& page_version,
                            const std::string& remote_address);
    Json led_wall_status(bool frame_scroll);
    // The version led_wall_status would answer now, without building it, and the stored state (for
    // the legacy unchanged answer, whose keys no transform touches).
    std::pair<Json, std::shared_ptr<const Json>> led_wall_status_version(bool frame_scroll);
    // The version a heartbeat may report: the highest one answered so far or answerable now.
    LedWallVersion led_wall_highest_published();
    // A copy of the last viewer record with its network address (null when none).
    Json led_wall_viewer() const;

    // Protocol leases and presence.
    Json acquire_protocol_lock(const std::string& event_id, const std::string& competition_id,
                               const std::string& client_id, const std::string& role);
    Json release_protocol_lock(const std::string& event_id, const std::string& competition_id,
                               const std::string& client_id);
    // The verdict and the lease document (null without a live lease).
    std::pair<bool, Json> live_write_allowed(const std::string& event_id, const Json& payload,
                                             const std::string& client_id);
    bool protocol_owner_allowed(const std::string& event_id, const std::string& client_id);
    Json heartbeat(const std::string& event_id, const std::string& client_id, const std::string& role,
                   const std::string& area, const std::string& competition_id);
    FactoryResetResult factory_reset_event(const std::string& event_id, const std::string& client_id);

    // Binds and listens (std::system_error when the port can't be bound); the kit's io threads serve
    // the connections and a bounded pool runs the handlers.
    void listen(const std::string& host, std::uint16_t port);
    std::uint16_t port() const;
    // Blocks until request_stop().
    void serve_forever();
    void request_stop();
    // Stops the replication worker (waiting at most 3 s for it), stops serving (every handler under way
    // ends and every handler thread has closed its database connection first) and closes every database
    // connection. A worker still busy after 3 s is left to end with the process, its connection open.
    void server_close();

private:
    struct Lease
    {
        std::string competition_id;
        std::string client_id;
        std::string role;
        common::MonotonicTime seen;
    };
    struct PresenceEntry
    {
        std::string client_id;
        std::string role;
        common::MonotonicTime seen;
    };
    using PresenceKey = std::tuple<std::string, std::string, std::string, std::string>;

    // Callers hold m_protocol_lock_mutex.
    const Lease* active_protocol_lock(const std::string& event_id, common::MonotonicTime now);
    Json protocol_lock_payload(const std::string& event_id, const Lease& lease, bool granted,
                               common::MonotonicTime now) const;

    std::shared_ptr<KavroDatabase> m_database;
    std::shared_ptr<CloudSyncWorker> m_cloud_sync_worker;
    KavroServerOptions m_options;
    const common::Clock& m_clock;
    std::unique_ptr<KavroHandler> m_handler;
    std::unique_ptr<http::Router> m_router;
    std::unique_ptr<http::Server> m_server;

    std::map<PresenceKey, PresenceEntry> m_presence;
    std::mutex m_presence_lock;
    std::map<std::string, Lease> m_protocol_locks;
    std::mutex m_protocol_lock_mutex;
    LedWallStateCache m_led_wall_state;
    Json m_led_wall_viewer;
    std::optional<common::MonotonicTime> m_led_wall_viewer_seen;
    void note_led_wall_published(const Json& version);
    // The highest wall version answered so far: a viewer reports one of those, never a higher one.
    LedWallVersion m_led_wall_published = 0;
    mutable std::mutex m_led_wall_viewer_lock;
};

// Client ids of leases and presence: "ismeretlen" when empty, trimmed, at most 200 characters.
std::string normalized_client_id(const std::string& client_id);

} // namespace vyx::net::venue
