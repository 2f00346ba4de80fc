/*
 * Keeps the state that the venue server's requests share and runs the server's life cycle. The LED
 * wall's last heartbeat and highest published version sit under one lock, the protocol leases
 * under a second and client presence under a third, and no method here holds two of them at once.
 * Ages are measured on the monotonic clock, and an expired lease or presence entry goes when a
 * later call comes across it, as no timer runs here. The wall's answers are built per request from
 * the stored wall state and the active live payload. listen puts the handler's routes on a running
 * server, and server_close takes everything down in a fixed order.
 */
#include "net/venue/kavro_http_server.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/cpus.h"
#include "common/text.h"
#include "http/router.h"
#include "http/server.h"
#include "net/venue/cloud_sync_worker.h"
#include "net/venue/json_values.h"
#include "net/venue/kavro_handler.h"
#include "net/venue/led_wall_status.h"
#include "net/venue/led_wall_store.h"

namespace vyx::net::venue
{
namespace
{

// In seconds. led_wall_status leaves the viewer out once its last heartbeat is older than this; an
// age of exactly 8.0 still counts.
constexpr double LED_WALL_VIEWER_MAX_AGE = 8.0;
constexpr double CLOUD_WORKER_STOP_WAIT = 3.0;

// Trims before cutting, so blanks at the front do not use up the limit.
std::string cut(const std::string& text, std::size_t count)
{
    return utf8_prefix(common::trim(text), count);
}

// 1.23456 becomes 1234.56, rounds to 1235 and comes back as 1.235.
double three_decimals(double value)
{
    return std::round(value * 1000.0) / 1000.0;
}

// Turns a reported size into the range 0 to 8192: 9000 gives 8192 and -5 gives 0. A boolean is
// answered with 0 before whole_number sees it.
long long clamped_dimension(const Json& value)
{
    if (value.is_boolean())
        return 0;
    const long long number = whole_number(value, 0);
    return std::clamp<long long>(number, 0, 8192);
}

} // namespace

// Leases store and compare ids in this form, so every lookup must pass its id through here too; a
// raw id with blanks around it would not match its own lease.
std::string normalized_client_id(const std::string& client_id)
{
    return cut(client_id.empty() ? std::string("ismeretlen") : client_id, 200);
}

KavroHTTPServer::KavroHTTPServer(std::shared_ptr<KavroDatabase> database, KavroServerOptions options,
                                 const common::Clock& clock)
    : m_database(std::move(database)), m_options(std::move(options)), m_clock(clock)
{
    // Built last, when the database, options and clock are set, because the handler is given a
    // reference to this object and keeps it.
    m_handler = std::make_unique<KavroHandler>(*this);
}

KavroHTTPServer::~KavroHTTPServer()
{
    server_close();
}

// Records what the wall page says it is showing. A version above the highest published one throws
// std::invalid_argument and leaves the earlier record as it was. That check takes the viewer lock
// itself, so it has to be over before this method locks. Version 0 skips it, and with it the work
// of computing the current versions.
Json KavroHTTPServer::led_wall_heartbeat(const Json& version, const Json& mode, const std::string& client_id,
                                         const Json& canvas_width, const Json& canvas_height,
                                         const Json& screen_width, const Json& screen_height,
                                         const Json& render_fps, const Json& page_version,
                                         const std::string& remote_address)
{
    // Either form of an exact version, echoed as it compares; anything else counts as 0.
    const LedWallVersion reported = led_wall_version_value(version).value_or(0);
    // The heartbeat is open to the wall page, so it must not record what the wall never showed.
    if (reported != 0 && reported > led_wall_highest_published())
        throw std::invalid_argument("A LED-fal ilyen verziot nem tett kozze.");
    const Json viewer_version = led_wall_version_json(reported);
    Json viewer{{"version", viewer_version},
                {"mode", utf8_prefix(json_text(mode), 20)},
                {"client_id", utf8_prefix(client_id.empty() ? std::string("LEDFAL") : client_id, 100)},
                {"canvas_width", clamped_dimension(canvas_width)},
                {"canvas_height", clamped_dimension(canvas_height)},
                {"screen_width", clamped_dimension(screen_width)},
                {"screen_height", clamped_dimension(screen_height)},
                {"render_fps", clamped_dimension(render_fps)},
                {"page_version", utf8_prefix(json_text(page_version), 60)},
                {"remote_address", utf8_prefix(remote_address, 100)},
                {"seen_at", common::utc_now(m_clock)}};
    {
        // The record and its monotonic time change under one lock, so led_wall_status cannot pair
        // a new viewer with an old time. The seen_at text is only for reading; the age comes from
        // the monotonic time.
        std::lock_guard lock(m_led_wall_viewer_lock);
        m_led_wall_viewer = std::move(viewer);
        m_led_wall_viewer_seen = m_clock.monotonic();
    }
    return Json{{"ok", true}, {"viewer_version", viewer_version}, {"server_time", common::utc_now(m_clock)}};
}

Json KavroHTTPServer::led_wall_viewer() const
{
    std::lock_guard lock(m_led_wall_viewer_lock);
    return m_led_wall_viewer;
}

// Works out the version without building the whole state. The stored state comes back with it, so
// the caller can go on with the very state the version was computed from.
std::pair<Json, std::shared_ptr<const Json>> KavroHTTPServer::led_wall_status_version(bool frame_scroll)
{
    std::shared_ptr<const Json> stored = m_led_wall_state.stored(*m_database);
    const std::shared_ptr<const Json> live = m_database->active_live_payload();
    // The venue:: prefix is needed: inside this method the bare name would find the member, not
    // the free function.
    Json version = venue::led_wall_status_version(*stored, frame_scroll, m_clock.now_utc(), *live);
    note_led_wall_published(version);
    return {std::move(version), std::move(stored)};
}

// The mark only rises: with 12 kept, a later 9 changes nothing, and neither does a value that is
// no exact version.
void KavroHTTPServer::note_led_wall_published(const Json& version)
{
    const auto exact = led_wall_version_value(version);
    std::lock_guard lock(m_led_wall_viewer_lock);
    if (exact && *exact > m_led_wall_published)
        m_led_wall_published = *exact;
}

// Both calls are made for their side effect of raising the mark through note_led_wall_published,
// and their results are dropped. Each takes the viewer lock on its own, so the lock here comes
// after them.
LedWallVersion KavroHTTPServer::led_wall_highest_published()
{
    // Both forms of the answer count, as either may be what the wall shows now.
    led_wall_status_version(false);
    led_wall_status_version(true);
    std::lock_guard lock(m_led_wall_viewer_lock);
    return m_led_wall_published;
}

Json KavroHTTPServer::led_wall_status(bool frame_scroll)
{
    const std::shared_ptr<const Json> stored = m_led_wall_state.stored(*m_database);
    const std::shared_ptr<const Json> live = m_database->active_live_payload();
    // Scrolling comes first and the dynamic layers are then resolved in the scrolled copy. Without
    // a scrolled state the stored one is resolved, and if that yields nothing it is copied,
    // because it is shared and const while fields are still added below.
    std::optional<Json> scrolled;
    if (frame_scroll)
        scrolled = scroll_led_wall_championship(*stored, m_clock.now_utc());
    Json state;
    if (scrolled) {
        resolve_led_wall_dynamic_layers_in_place(*scrolled, *live);
        state = std::move(*scrolled);
    } else if (auto resolved = resolve_led_wall_dynamic_layers(*stored, *live)) {
        state = std::move(*resolved);
    } else {
        state = *stored;
    }
    // Noted before the answer leaves, so a heartbeat that reports this version is accepted.
    note_led_wall_published(member_or_null(state, "version"));
    state["server_time"] = common::utc_now(m_clock);
    Json viewer;
    std::optional<common::MonotonicTime> seen;
    {
        // Copied out so that the age check and the edits below work on a private copy, without the
        // lock.
        std::lock_guard lock(m_led_wall_viewer_lock);
        viewer = m_led_wall_viewer;
        seen = m_led_wall_viewer_seen;
    }
    if (seen && viewer.is_object()) {
        const double age = common::seconds_between(*seen, m_clock.monotonic());
        if (age <= LED_WALL_VIEWER_MAX_AGE) {
            // The address stays in the kept record, which led_wall_viewer returns whole, but is
            // not part of the status answer.
            viewer.erase("remote_address");
            viewer["age_seconds"] = three_decimals(std::max(0.0, age));
            state["viewer"] = std::move(viewer);
        }
    }
    return state;
}

// Call with m_protocol_lock_mutex held. An expired lease is erased here and reported as none; one
// aged exactly the timeout is still valid. The pointer leads into the map, so it must not be used
// after the entry is erased or the mutex released.
const KavroHTTPServer::Lease* KavroHTTPServer::active_protocol_lock(const std::string& event_id,
                                                                    common::MonotonicTime now)
{
    auto found = m_protocol_locks.find(event_id);
    if (found == m_protocol_locks.end())
        return nullptr;
    if (common::seconds_between(found->second.seen, now) > m_options.protocol_lock_timeout) {
        m_protocol_locks.erase(found);
        return nullptr;
    }
    return &found->second;
}

Json KavroHTTPServer::protocol_lock_payload(const std::string& event_id, const Lease& lease, bool granted,
                                            common::MonotonicTime now) const
{
    // With a timeout of 30 and a lease renewed 12.5 seconds ago, expires_in is 17.5.
    const double left = m_options.protocol_lock_timeout - common::seconds_between(lease.seen, now);
    return Json{{"granted", granted},
                {"event_id", event_id},
                {"competition_id", lease.competition_id},
                {"owner_client_id", lease.client_id},
                {"owner_role", lease.role},
                {"expires_in", three_decimals(std::max(0.0, left))},
                {"server_time", common::utc_now(m_clock)}};
}

// An event has one lease at a time, whatever the competition. A second client gets the holder's
// details with granted false, while the holder renews by calling again and may switch competition
// that way. A competition id that is empty after trimming throws UserError.
Json KavroHTTPServer::acquire_protocol_lock(const std::string& event_id, const std::string& competition_id,
                                            const std::string& client_id, const std::string& role)
{
    const std::string competition = cut(competition_id, 200);
    const std::string client = normalized_client_id(client_id);
    const std::string claimed_role = cut(role, 50);
    if (competition.empty())
        throw UserError("A versenyszam azonositoja hianyzik.");
    // The look-up and the write share one lock; otherwise two clients could both find the event
    // free and both be granted it.
    std::lock_guard lock(m_protocol_lock_mutex);
    const auto now = m_clock.monotonic();
    if (const Lease* lease = active_protocol_lock(event_id, now); lease && lease->client_id != client)
        return protocol_lock_payload(event_id, *lease, false, now);
    Lease& lease = m_protocol_locks[event_id];
    lease = Lease{competition, client, claimed_role, now};
    return protocol_lock_payload(event_id, lease, true, now);
}

Json KavroHTTPServer::release_protocol_lock(const std::string& event_id, const std::string& competition_id,
                                            const std::string& client_id)
{
    const std::string competition = cut(competition_id, 200);
    const std::string client = normalized_client_id(client_id);
    bool released = false;
    {
        std::lock_guard lock(m_protocol_lock_mutex);
        const Lease* lease = active_protocol_lock(event_id, m_clock.monotonic());
        // An empty competition releases whatever lease the client holds on the event; a given one
        // must match. Anything else answers released false and is no error.
        if (lease && lease->client_id == client &&
            (competition.empty() || competition == lease->competition_id)) {
            m_protocol_locks.erase(event_id);
            released = true;
        }
    }
    return Json{{"released", released},
                {"event_id", event_id},
                {"competition_id", competition},
                {"server_time", common::utc_now(m_clock)}};
}

// The first value says whether the write may go on, the second describes the lease or is null
// without one. While a lease runs, other clients are refused even for payloads without protocol
// rows.
std::pair<bool, Json> KavroHTTPServer::live_write_allowed(const std::string& event_id, const Json& payload,
                                                          const std::string& client_id)
{
    const std::string client = normalized_client_id(client_id);
    std::lock_guard lock(m_protocol_lock_mutex);
    const auto now = m_clock.monotonic();
    const Lease* lease = active_protocol_lock(event_id, now);
    if (!lease) {
        // Protocol rows are only taken from the lease holder.
        const bool has_rows = payload.is_object() && payload.contains("protocol_rows");
        return {!has_rows, Json()};
    }
    // The payload carries granted false for the holder too, so only the first value gives the
    // verdict.
    return {lease->client_id == client, protocol_lock_payload(event_id, *lease, false, now)};
}

// Unlike live_write_allowed, an event without a lease lets any client through.
bool KavroHTTPServer::protocol_owner_allowed(const std::string& event_id, const std::string& client_id)
{
    const std::string client = normalized_client_id(client_id);
    std::lock_guard lock(m_protocol_lock_mutex);
    const Lease* lease = active_protocol_lock(event_id, m_clock.monotonic());
    return !lease || lease->client_id == client;
}

Json KavroHTTPServer::heartbeat(const std::string& event_id, const std::string& client_id,
                                const std::string& role, const std::string& area,
                                const std::string& competition_id)
{
    const std::string clean_area = cut(area, 50);
    const std::string competition = cut(competition_id, 200);
    const std::string client = normalized_client_id(client_id);
    std::vector<std::pair<std::string, std::string>> clients;
    {
        std::lock_guard lock(m_presence_lock);
        const auto now = m_clock.monotonic();
        // Sweeps stale entries of every event, not just this one, before the caller's own entry is
        // written.
        std::erase_if(m_presence, [&](const auto& item) {
            return common::seconds_between(item.second.seen, now) > m_options.presence_timeout;
        });
        // The client is part of the key, so a repeated heartbeat renews one entry, while the same
        // client in two areas has two.
        m_presence[PresenceKey{event_id, clean_area, competition, client}] = PresenceEntry{client, role, now};
        for (const auto& [key, entry] : m_presence) {
            if (std::get<0>(key) == event_id && std::get<1>(key) == clean_area &&
                std::get<2>(key) == competition)
                clients.emplace_back(entry.client_id, entry.role);
        }
    }
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> keyed;
    keyed.reserve(clients.size());
    // Each id is folded once here instead of in every comparison, and outside the lock. The item
    // is moved only when the pair is built, after its id has been read.
    for (auto& item : clients)
        keyed.emplace_back(common::fold_text(item.first), std::move(item));
    // Ids that fold alike keep the order in which the map gave them.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Json list = Json::array();
    for (const auto& [fold, item] : keyed)
        list.push_back(Json{{"client_id", item.first}, {"role", item.second}});
    // Braced elements are evaluated left to right, so the count is read before the list is moved
    // away; swapping the two would count an emptied list.
    return Json{
        {"count", list.size()}, {"clients", std::move(list)}, {"server_time", common::utc_now(m_clock)}};
}

FactoryResetResult KavroHTTPServer::factory_reset_event(const std::string& event_id,
                                                        const std::string& client_id)
{
    // The database goes first: if it throws, the event's lease and presence stay untouched.
    FactoryResetResult result = m_database->factory_reset_event(event_id, client_id);
    {
        std::lock_guard lock(m_protocol_lock_mutex);
        m_protocol_locks.erase(event_id);
    }
    {
        std::lock_guard lock(m_presence_lock);
        std::erase_if(m_presence, [&](const auto& item) { return std::get<0>(item.first) == event_id; });
    }
    return result;
}

void KavroHTTPServer::listen(const std::string& host, std::uint16_t port)
{
    m_router = std::make_unique<http::Router>();
    m_handler->install(*m_router);
    http::ServerOptions options;
    options.host = host;
    options.port = port;
    // The io threads serve every connection and a bounded pool runs the handlers, so many polling
    // displays cost no thread each; each pool thread keeps its own database connection until the
    // server stops, and stopping joins the pool, so every connection is closed when stop returns.
    options.mode = http::RunMode::async_pool;
    // Both pools follow the CPUs this process may run on (its affinity mask), not the machine's: more
    // threads than CPUs only queue behind each other.
    const std::size_t cpus = common::usable_cpus();
    // 4 usable CPUs still give 8 workers, 16 give 16.
    options.worker_threads = std::max<std::size_t>(8, cpus);
    // Kept live answers are written from the io threads: one per usable CPU.
    options.io_threads = std::max<std::size_t>(options.io_threads, cpus);
    options.max_connections = m_options.max_connections;
    // Health stays answerable while every connection slot is taken.
    options.reserved_paths = {"/api/health"};
    options.reuse_address = true;
    // Both callbacks capture this object, so the server must be stopped before the object goes;
    // the destructor sees to that through server_close.
    options.on_answer = [this](const http::Request& request, int status) {
        m_handler->log_message(request, status);
    };
    options.on_error = [this](const std::string& what) { m_handler->log_error(what); };
    m_server = std::make_unique<http::Server>(*m_router, std::move(options));
    m_server->start();
}

// 0 before listen and again after server_close.
std::uint16_t KavroHTTPServer::port() const
{
    return m_server ? m_server->port() : 0;
}

// Blocks until the server ends, or returns at once when listen has not been called.
void KavroHTTPServer::serve_forever()
{
    if (m_server)
        m_server->wait();
}

// Leaves the server object in place; stopping it fully and dropping it is server_close's part.
void KavroHTTPServer::request_stop()
{
    if (m_server)
        m_server->request_stop();
}

void KavroHTTPServer::set_cloud_sync_worker(std::shared_ptr<CloudSyncWorker> worker)
{
    m_cloud_sync_worker = std::move(worker);
}

// The worker and server pointers are cleared once handled, so the destructor may run this again
// after an explicit call.
void KavroHTTPServer::server_close()
{
    bool worker_ended = true;
    if (m_cloud_sync_worker) {
        m_cloud_sync_worker->stop();
        worker_ended = m_cloud_sync_worker->join_for(CLOUD_WORKER_STOP_WAIT);
        m_cloud_sync_worker.reset();
    }
    // Stopped before the database is closed, since its pool threads still work on database
    // connections until then.
    if (m_server) {
        m_server->stop();
        m_server.reset();
    }
    // When the worker has not ended within the wait, this call leaves the database open, as the
    // worker may still be using it.
    if (m_database && worker_ended)
        m_database->close_all();
}

} // namespace vyx::net::venue
