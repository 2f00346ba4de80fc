#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/child_process.h"
#include "../support/pseudo_terminal.h"
#include "../support/tcp_relay.h"
#include "../support/temp_dir.h"
#include "../support/web/real_public_web.h"
#include "hardware/lora_protocol.h"
#include "../support/chromium/headless_chromium.h"
#include "driver_record.h"

namespace vyx::test
{
class FakePortal;
class FakeWarmApp;
class LoopbackServer;
} // namespace vyx::test

namespace vyx::test::e2e
{

// The places a finished round is seen on its way from the photocell to a browser.
enum class Hop
{
    grid,    // the desktop's protocol grid, as the driver wrote it
    venue,   // the venue server's live state
    replica, // the web's replica of the venue server's live state
    web,     // the web's public /api/live
    page,    // the event's live page in Chromium
};
const char* hop_name(Hop hop);

// One rider's result at one hop; time as that hop holds it (the page's text read back as a number).
struct HopResult
{
    std::optional<double> time;
    std::optional<int> rank;
    std::string status;
};

// One `live` message the page received: its version, when it arrived (performance.timeOrigin +
// performance.now(), milliseconds since the epoch) and on which WebSocket of the page (0, 1, ... in
// the order the page opened them).
struct LiveFrame
{
    long long version = 0;
    double arrival_ms = 0;
    int connection = 0;
};

// A receiver's EVENT line: gate, the gate's own clock and the receiver's clock at the beam break and
// at the packet's arrival (microseconds), flags (Road::SYNCED, Road::REPLAYED).
struct Beam
{
    int gate = 1;
    long long node_us = 0;
    long long base_us = 0;
    long long receive_us = 0;
    int flags = static_cast<int>(hardware::FLAG_TIME_SYNCED);
};

// The whole road of one timed finish on the real programs, in a temporary folder:
//  - the real public web (SQLite or PostgreSQL), an organiser with a desktop credential and the fixture
//    event (public, live-enabled, owned by it), always reached through a TCP relay the test holds;
//  - the portal and WarmApp fakes on loopback, and a loopback stand-in for IndexNow;
//  - the desktop driver (the real start-up sequence in the server role) with its settings, secrets and
//    event folder (catalogue and a start-list workbook, RIDERS riders unless told), which starts the real
//    venue server itself; a LoRa receiver on a pseudo-terminal;
//  - headless Chromium on the event's live page, recording every `live` frame.
// Waits are bounded only against a hang (WAIT_MS); a wait that runs out fails the test.
class Road
{
public:
    enum class Backend
    {
        sqlite,
        postgresql, // the cluster of VYX_TEST_POSTGRES_URL
    };

    static constexpr const char* EVENT_ID = "9601";
    static constexpr const char* COMPETITION_ID = "96011";
    static constexpr const char* EVENT_NAME = "Őszi Díjugrató Kupa";
    static constexpr const char* COMPETITION_TITLE = "A1 110 cm Hiba-idő";
    static constexpr const char* ORGANISER = "ORG96";
    static constexpr const char* VENUE_KEY = "venue-key-of-the-road-of-one-timed-finish";
    static constexpr int RIDERS = 30;
    static constexpr int WAIT_MS = 60000;
    static constexpr int SYNCED = static_cast<int>(hardware::FLAG_TIME_SYNCED);
    static constexpr int REPLAYED = static_cast<int>(hardware::FLAG_REPLAYED);

    // The name of the rider who starts at `order` (from 1); every rider's name is their own.
    static std::string rider_name(int order);

    // riders: the start list's length (a long series of finishes needs more than one round's field).
    explicit Road(Backend backend = Backend::sqlite, int riders = RIDERS);
    ~Road();
    Road(const Road&) = delete;
    Road& operator=(const Road&) = delete;

    // Everything up to the open protocol of the fixture competition and the page on the event's live
    // state. Fatal failures end the caller: call it inside ASSERT_NO_FATAL_FAILURE.
    void start();
    // Opens (again) the live page in a fresh Chromium; the frames recorded so far are kept. Throws
    // ChromiumCrashed when the browser itself ends.
    void open_page();

    // Folders and addresses.
    const std::filesystem::path& folder() const { return m_dir.path(); }
    // The desktop's application data folder (settings.ini, secrets, events/<id>/, the venue server's and
    // the local web's databases).
    std::filesystem::path desktop_data_dir() const { return folder() / "desktop"; }
    // The folder the venue server keeps its database in (the desktop's data folder: it is its child).
    std::filesystem::path venue_data_dir() const { return desktop_data_dir(); }
    // The venue server the desktop started, "http://127.0.0.1:<port>".
    std::string venue_url() const { return "http://127.0.0.1:" + std::to_string(m_kavro_port); }
    std::uint16_t kavro_port() const { return m_kavro_port; }
    // The web itself; its url() is behind the relay, web_url() in front of it.
    RealPublicWeb& web() { return *m_web; }
    TcpRelay& relay() { return *m_relay; }
    // What the desktop and the venue server are given as the public web.
    std::string web_url() const { return m_relay->url(); }
    // The organiser desktop's sync token.
    const std::string& sync_token() const { return m_token; }
    ChildProcess& driver() { return *m_driver; }
    // The venue server's process id as the driver last reported it (the desktop restarts it).
    std::optional<int> venue_server_pid() const;

    // The receiver: one raw line (CRLF added) to the pseudo-terminal's leader.
    void send_receiver_line(const std::string& line);
    // One beam as an EVENT line with the next sequence number of its gate.
    void send_beam(const Beam& beam);
    // A start on gate 1 and a finish on gate 2; each waits until the driver reports the change
    // (running clock, then the finished rider) and returns that line.
    nlohmann::json start_beam(const Beam& beam);
    nlohmann::json finish_beam(const Beam& beam);

    // The driver's JSON lines so far, read on from where the last call stopped (the reference holds
    // until the next call). Each line has "kind" ("ready", "shown", "finished", "health", "services",
    // "selected") and what the desktop showed of the timed rider: "rider", "start_order", "grid_time"
    // (the grid cell's text), "time", "rank", "status", "locked", "badges", "health", "venue_pid" and
    // "protocol_open" (once closed, the rider as the window's start list holds it, without grid cells);
    // "finished" holds the finished rows that changed since the line before.
    const std::vector<nlohmann::json>& driver_lines() const;
    // The first line from `after` on (an index into driver_lines()) that satisfies `until`.
    nlohmann::json wait_for_driver(const std::function<bool(const nlohmann::json&)>& until,
                                   const std::string& what, std::size_t after = 0);

    // The raw live state at each hop.
    nlohmann::json venue_live();   // the venue server's envelope (GET /api/events/<id>/live)
    nlohmann::json replica_live(); // the web's replica row (GET /api/admin/local-first/replica/…)
    nlohmann::json web_live();     // GET /api/live?event_id=<id>
    // One rider's result at a hop (by the rider's name): the grid's row, the published result row of
    // each live state ("results"), the page's results table. Waits until that hop holds a time for
    // the rider, or fails after WAIT_MS.
    HopResult result_at(Hop hop, const std::string& rider);
    // The page's recorded `live` frames.
    std::vector<LiveFrame> page_frames();
    ChromiumTab& page() { return *m_tab; }
    // The venue server's source id at the web (the replica's key), once the web bound the event to it.
    const std::string& source_id();

private:
    void make_web();
    void make_event_folder();
    void write_desktop_settings();
    void start_driver();
    std::filesystem::path driver_record() const;

    Backend m_backend;
    int m_riders = RIDERS;
    TempDir m_dir;
    std::unique_ptr<RealPublicWeb> m_web;
    std::unique_ptr<TcpRelay> m_relay;
    std::unique_ptr<FakePortal> m_portal;
    std::unique_ptr<FakeWarmApp> m_warmapp;
    // IndexNow and the crash reports of the desktop.
    std::unique_ptr<LoopbackServer> m_sink;
    std::unique_ptr<ChildProcess> m_driver;
    std::unique_ptr<ChromiumTab> m_tab;
    PseudoTerminal m_pty;
    std::uint16_t m_kavro_port = 0;
    std::string m_token;
    std::string m_source_id;
    std::map<int, int> m_sequences;
    int m_page_opens = 0;
    std::vector<LiveFrame> m_kept_frames;
    int m_connection_base = 0;
    std::set<int> m_service_pids;
    // Read as the driver appends to it; reading it changes nothing of the road.
    mutable DriverRecord m_record;
};

} // namespace vyx::test::e2e
