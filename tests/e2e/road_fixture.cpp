/*
 * Runs the whole path of a timed finish on one machine and lets a test look at the result at each
 * stop. The constructor starts the fakes, the public web and the relay in front of it; start()
 * then writes the desktop's data, launches the driver on it and opens the live page. Gate messages
 * go in through a pseudo-terminal, and what the desktop makes of them comes back as lines of the
 * driver's record. The grid is read from that record, the servers over HTTP and the page through
 * the browser, with repeated tries until a time appears or the wait runs out.
 */
#include "road_fixture.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include <signal.h>

#include <gtest/gtest.h>

#include "../support/free_port.h"
#include "app/settings_store.h"
#include "common/clock.h"
#include "excel_fixtures.h"
#include "fake_portal.h"
#include "fake_warmapp.h"
#include "gui/startup/client_startup.h"
#include "http/client.h"
#include "http/response.h"
#include "http/sync_credentials.h"
#include "loopback_server.h"
#include "net/client/sync_config.h"
#include "portal/event_catalog.h"
#include "portal/event_sources.h"
#include "web/platform/database.h"
#include "web/platform/record_store.h"

namespace vyx::test::e2e
{

namespace
{

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Runs `probe` until it gives a value, at most WAIT_MS; the pause between tries only spares the CPU.
template <typename Probe>
auto poll_until(Probe probe, const std::string& what) -> decltype(probe())
{
    // The probe runs before the deadline is looked at, so it gets at least one try. What counts is
    // that the returned optional is engaged: one that holds a JSON null ends the wait too. Running
    // out of time adds a failure that does not stop the test and gives an empty value, which the
    // caller has to handle.
    const auto deadline = Clock::now() + std::chrono::milliseconds(Road::WAIT_MS);
    while (true) {
        if (auto value = probe())
            return value;
        if (Clock::now() > deadline) {
            ADD_FAILURE() << "waited in vain for " << what;
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string js(const std::string& text)
{
    // A dumped JSON string is quoted and escaped, so a name can be put into a script as a
    // JavaScript literal.
    return Json(text).dump();
}

// Every object in the tree that names the rider and holds a time for them.
void rows_of(const Json& node, const std::string& rider, std::vector<const Json*>& found)
{
    if (node.is_object()) {
        for (const char* key : {"rider", "rider_name", "name"}) {
            const auto name = node.find(key);
            const auto time = node.find("time");
            // A row whose time is still null is passed over, so a rider without a time counts as
            // not there yet.
            if (name != node.end() && name->is_string() && name->get<std::string>() == rider &&
                time != node.end() && !time->is_null()) {
                found.push_back(&node);
                // One match is enough; a node that names the rider under two of the keys is listed
                // once.
                break;
            }
        }
    }
    // Iterating an object gives its values, so lists and objects are walked alike. A null or
    // discarded document is neither and yields nothing.
    if (node.is_object() || node.is_array()) {
        for (const auto& child : node)
            rows_of(child, rider, found);
    }
}

// Every "results" list in the tree: the published result rows of a live state, however it is wrapped.
void results_lists(const Json& node, std::vector<const Json*>& found)
{
    if (node.is_object()) {
        const auto results = node.find("results");
        if (results != node.end() && results->is_array())
            found.push_back(&*results);
    }
    if (node.is_object() || node.is_array()) {
        for (const auto& child : node)
            results_lists(child, found);
    }
}

// The rider's published result row (the protocol rows and the start list beside it are not the result).
const Json* find_rider(const Json& tree, const std::string& rider)
{
    // Works in two steps: first the "results" lists, then the rider's rows inside them, of which
    // the first is taken. The pointer leads into `tree`, so the caller must keep the tree alive
    // while using it.
    std::vector<const Json*> lists;
    results_lists(tree, lists);
    std::vector<const Json*> found;
    for (const Json* list : lists)
        rows_of(*list, rider, found);
    return found.empty() ? nullptr : found.front();
}

// Reads a number or its text, with a decimal comma or point: 64.32 and "64,32" give the same
// value. Text after the number is ignored, so "1." gives 1; text that starts with no number gives
// nothing.
std::optional<double> number(const Json& value)
{
    if (value.is_number())
        return value.get<double>();
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        for (char& c : text) {
            if (c == ',')
                c = '.';
        }
        char* end = nullptr;
        const double parsed = std::strtod(text.c_str(), &end);
        if (end != text.c_str())
            return parsed;
    }
    return std::nullopt;
}

HopResult result_of(const Json& row)
{
    HopResult result;
    // A missing key is read as null and leaves the field without a value. The row must be an
    // object, since value() throws on other types.
    result.time = number(row.value("time", Json()));
    if (const auto rank = number(row.value("rank", Json())))
        result.rank = static_cast<int>(std::lround(*rank));
    if (row.contains("status") && row["status"].is_string())
        result.status = row["status"].get<std::string>();
    return result;
}

// Records every `live` message of every WebSocket the page opens, before the page's own scripts run.
constexpr const char* FRAME_RECORDER = R"JS(
(function () {
  var Native = window.WebSocket;
  window.__vyxFrames = [];
  window.__vyxSockets = 0;
  function Recorded(url, protocols) {
    var socket = protocols === undefined ? new Native(url) : new Native(url, protocols);
    var connection = window.__vyxSockets++;
    socket.addEventListener("message", function (event) {
      var at = performance.timeOrigin + performance.now();
      try {
        var message = JSON.parse(event.data);
        if (message && message.type === "live")
          window.__vyxFrames.push({version: message.version, at: at, connection: connection});
      } catch (e) {}
    });
    return socket;
  }
  Recorded.prototype = Native.prototype;
  ["CONNECTING", "OPEN", "CLOSING", "CLOSED"].forEach(function (k) { Recorded[k] = Native[k]; });
  window.WebSocket = Recorded;
})();
)JS";

// Six given names and five family names make the thirty pairs that rider_name() deals out.
const char* const GIVEN_NAMES[] = {"Ödön", "Erzsébet", "Áron", "Zsófia", "Bence", "Réka"};
const char* const FAMILY_NAMES[] = {"Kovács", "Szűcs", "Tóth", "Nagy", "Fehér"};

} // namespace

const char* hop_name(Hop hop)
{
    // Without a default case a compiler can warn when a new hop has no name here; the text after
    // the switch serves values outside the enum.
    switch (hop) {
    case Hop::grid:
        return "grid";
    case Hop::venue:
        return "venue server";
    case Hop::replica:
        return "replica";
    case Hop::web:
        return "/api/live";
    case Hop::page:
        return "live page";
    }
    return "?";
}

std::string Road::rider_name(int order)
{
    // Orders count from 1, and the family name changes fastest: 1 is "Kovács Ödön", 2 "Szűcs
    // Ödön", 6 "Kovács Erzsébet". Order 31 has index 30 and is back at the first pair, so it
    // becomes "Kovács Ödön 2".
    const int index = order - 1;
    std::string name = std::string(FAMILY_NAMES[index % 5]) + " " + GIVEN_NAMES[(index / 5) % 6];
    // Past the thirty pairs of names the riders are told apart by a number, as namesakes are.
    if (index >= 30)
        name += " " + std::to_string(index / 30 + 1);
    return name;
}

Road::Road(Backend backend, int riders) : m_backend(backend), m_riders(riders), m_record(driver_record())
{
    // The fakes have to run before make_web(), which passes their addresses to the web in its
    // environment.
    m_portal = std::make_unique<FakePortal>();
    m_portal->start();
    m_warmapp = std::make_unique<FakeWarmApp>();
    m_warmapp->start();
    // IndexNow and the crash reports: any answer will do, as long as nothing leaves loopback.
    m_sink = std::make_unique<LoopbackServer>();
    m_sink->router().post("/indexnow",
                          [](const http::Request&) { return http::json_response(Json::object()); });
    m_sink->start();
    // A failed ASSERT leaves make_web() but not this constructor. If the web is not running,
    // m_relay stays null and start() stops on that.
    make_web();
}

Road::~Road()
{
    m_tab.reset();
    if (m_driver)
        m_driver->stop(9);
    // The desktop's services outlive it by design; the road ends them.
    for (const auto& line : driver_lines()) {
        // Read after the driver was told to stop, so that services it named late are found as
        // well. The set keeps one entry for a pid named in several lines.
        if (line.value("kind", std::string()) == "services" && line.contains("service_pids")) {
            for (const auto& pid : line["service_pids"])
                if (pid.is_number_integer())
                    m_service_pids.insert(pid.get<int>());
        }
    }
    for (int pid : m_service_pids)
        ::kill(pid, SIGKILL);
    // The relay goes before the web whose port it forwards to.
    m_relay.reset();
    m_web.reset();
}

// Starts the web with its outside addresses turned to the fakes, then prepares it through its own
// admin routes. It leaves behind m_token, which the desktop's secrets and replica_live() use
// later.
void Road::make_web()
{
    const std::string backend = m_backend == Backend::postgresql ? "postgresql" : "sqlite";
    m_web = std::make_unique<RealPublicWeb>(folder(), backend,
                                            EnvChanges{{"VYX_OFFICIAL_BASE_URL", m_portal->base_url()},
                                                       {"VYX_YOUTH_PORTAL_BASE_URL", m_portal->base_url()},
                                                       {"VYX_TLS_CA_FILE", m_portal->ca_file().string()},
                                                       {"VYX_WARMAPP_FIREBASE_URL", m_warmapp->base_url()},
                                                       {"VYX_INDEXNOW_ENDPOINT", m_sink->url("/indexnow")},
                                                       {"VYX_OFFICIAL_STARTLIST_FALLBACK", "0"}});
    ASSERT_TRUE(m_web->child && m_web->child->running()) << m_web->child->output();
    // Stands before the web's port so that a test can cut the way to the web while the web itself
    // keeps running.
    m_relay = std::make_unique<TcpRelay>(m_web->port);

    // The organiser, its desktop credential and its event, through the web's own routes.
    m_token = m_web->token_of(m_web->organiser_desktop(ORGANISER));
    // The event belongs to the organiser whose desktop token was just made, and is created with
    // its live view on.
    const auto event = m_web->admin_json("PUT", std::string("/api/admin/live-events/") + EVENT_ID,
                                         Json{{"name", EVENT_NAME},
                                              {"venue", "Kavró lovaspálya"},
                                              {"owner_license_id", ORGANISER},
                                              {"live_enabled", true}});
    ASSERT_TRUE(event.is_object()) << event;
}

// Gives the desktop a cached event catalogue and a start list workbook on disk. The ids and the
// title are the constants used in the settings and in the driver's script, which have to agree
// with them.
void Road::make_event_folder()
{
    const auto data = desktop_data_dir();
    std::filesystem::create_directories(data / "logs");
    const Json competitions = Json::array({{{"id", COMPETITION_ID},
                                            {"title", COMPETITION_TITLE},
                                            {"day", "Szombat"},
                                            {"start_time", "10:00:00"},
                                            {"starts", m_riders},
                                            {"event_name", EVENT_NAME},
                                            {"venue", "Kavró lovaspálya"}}});
    portal::save_cached_event_catalog(data, EVENT_ID, competitions);

    excel::test::StartlistFixture fixture;
    fixture.class_name = COMPETITION_TITLE;
    // Orders start at 1, as rider_name() needs. Rider 1 gets licence "L-901" and horse "H-901",
    // rider 2 "L-902" and "H-902".
    for (int order = 1; order <= m_riders; ++order)
        fixture.rows.push_back({std::string("10:00"), double(order), "L-" + std::to_string(900 + order),
                                rider_name(order), "H-" + std::to_string(900 + order),
                                "Csillag " + std::to_string(order), std::string("Tatai LK"), std::string(""),
                                0.0});
    // The file name carries the competition's id, so the workbook belongs to the catalogue entry
    // written above.
    const auto file = portal::event_storage_dir(data, EVENT_ID) / "startlists" /
                      (std::string("competition-") + COMPETITION_ID + ".xlsx");
    std::filesystem::create_directories(file.parent_path());
    excel::test::write_startlist_fixture(file, fixture);
}

// Needs the token from make_web() and has to be done before the driver starts on this data folder.
void Road::write_desktop_settings()
{
    const auto data = desktop_data_dir();
    {
        app::SettingsStore settings(data / "settings.ini");
        settings.set_value(QStringLiteral("network/public_web_url"), QString::fromStdString(web_url()));
        settings.set_value(QStringLiteral("event/id"), QString::fromUtf8(EVENT_ID));
        settings.set_value(QStringLiteral("event/source"), QStringLiteral("dijugratas"));
        // The chosen competition is stored under the event's own id, in a key of the form
        // event/<id>/competition.
        settings.set_value(QStringLiteral("event/%1/competition").arg(QString::fromUtf8(EVENT_ID)),
                           QString::fromUtf8(COMPETITION_ID));
        // Gate 1 starts the clock and gate 2 stops it; start() reports these same two gates, and
        // beams have to use the numbers accordingly.
        settings.set_value(QStringLiteral("lora/gate_1_roles"), QStringLiteral("start"));
        settings.set_value(QStringLiteral("lora/gate_1_enabled"), true);
        settings.set_value(QStringLiteral("lora/gate_2_roles"), QStringLiteral("finish"));
        settings.set_value(QStringLiteral("lora/gate_2_enabled"), true);
        // The release service was asked a moment ago: the window's automatic check stays at home.
        settings.set_value(QStringLiteral("updates/last_check_utc"),
                           QString::fromStdString(common::utc_now()));
        const QString portal_url = QString::fromStdString(m_portal->base_url());
        settings.set_value(QString::fromUtf8(portal::SETTING_DIJUGRATAS_BASE_URL), portal_url);
        settings.set_value(QString::fromUtf8(portal::SETTING_UTANPOTLAS_BASE_URL), portal_url);
        settings.set_value(QString::fromUtf8(portal::SETTING_CHARGES_EXPORT_ORIGIN),
                           QString::fromStdString(m_portal->origin()));
        // Puts the values on disk now; the block then closes the store before the driver is
        // launched.
        settings.sync();
    }
    // The venue key is the one venue_live() sends and the driver's script names; the token is the
    // organiser's credential from the web.
    const Json secrets = {{net::client::VENUE_KEY_SECRET, VENUE_KEY},
                          {gui::startup::PUBLIC_WEB_TOKEN_SECRET, m_token}};
    std::filesystem::create_directories(data / "secrets");
    std::ofstream(data / "secrets" / "secrets.json") << secrets.dump();
}

void Road::start_driver()
{
    // Launches the desktop under test. What the driver has to know of the road goes in a script
    // file, and the environment turns its outgoing addresses to loopback servers.
    m_kavro_port = free_port();
    const auto script = folder() / "driver-script.json";
    // The unnamed stream is closed at the end of the statement, so the script is complete before
    // the child process can open it.
    std::ofstream(script) << Json{{"event_id", EVENT_ID},       {"competition_id", COMPETITION_ID},
                                  {"kavro_port", m_kavro_port}, {"receiver", m_pty.name()},
                                  {"venue_key", VENUE_KEY},     {"record", driver_record().string()}}
                                 .dump();
    m_driver = std::make_unique<ChildProcess>(
        VYX_E2E_DRIVER_PATH, std::vector<std::string>{},
        EnvChanges{{"VYX_E2E_ROAD_SCRIPT", script.string()},
                   {"VYX_APP_DATA_DIR", desktop_data_dir().string()},
                   {"VYX_OUTPUT_DIR", (folder() / "desktop-output").string()},
                   {"QT_QPA_PLATFORM", "offscreen"},
                   {"VYX_PUBLIC_WEB_PORT", std::to_string(free_port())},
                   {"VYX_KAVRO_DISCOVERY_BIND", "127.0.0.1:0"},
                   {"VYX_CRASH_REPORT_BASE_URL", m_sink->url("")},
                   {"VYX_DISABLE_DESKTOP_SUPERVISOR", "1"},
                   // The local web the desktop starts listens on loopback only, as the road's other servers.
                   {"VYX_PUBLIC_WEB_HOST", "127.0.0.1"},
                   // The local web the desktop starts beside its venue server asks only the fakes.
                   {"VYX_OFFICIAL_BASE_URL", m_portal->base_url()},
                   {"VYX_YOUTH_PORTAL_BASE_URL", m_portal->base_url()},
                   {"VYX_TLS_CA_FILE", m_portal->ca_file().string()},
                   {"VYX_WARMAPP_FIREBASE_URL", m_warmapp->base_url()},
                   {"VYX_INDEXNOW_ENDPOINT", m_sink->url("/indexnow")},
                   {"VYX_OFFICIAL_STARTLIST_FALLBACK", "0"}});
}

// Keeps a fixed order: data and settings on disk, then the driver, then the gates' reports, and
// the page once the protocol is open. Call it before sending beams.
void Road::start()
{
    ASSERT_TRUE(m_web && m_relay) << "the web did not start";
    ASSERT_FALSE(m_pty.name().empty()) << "openpty failed";
    make_event_folder();
    write_desktop_settings();
    start_driver();
    // The receiver introduces itself and both gates report in.
    send_receiver_line("RECEIVER_READY,LORA-RX,1");
    // The reports draw on the same counters per gate as send_beam(). Each gate's report takes
    // number 1, so its first beam goes out as number 2.
    for (int gate : {1, 2})
        send_receiver_line("STATUS," + std::to_string(gate) + "," + std::to_string(++m_sequences[gate]) +
                           ",7,3950,6,120,-71.5,9.25");
    const Json ready = wait_for_driver(
        [](const Json& line) { return line.value("kind", std::string()) == "ready"; }, "the open protocol");
    // Null means that the driver ended or the wait ran out; the driver's output then tells why.
    ASSERT_FALSE(ready.is_null()) << m_driver->output();
    // A fatal failure inside open_page() returns from that function alone; this wrapper makes
    // start() stop as well.
    ASSERT_NO_FATAL_FAILURE(open_page());
}

// Opens the live page in a new browser tab, in place of the one before if there was one. Frames
// the old page received stay available through page_frames().
void Road::open_page()
{
    // The frames of the page before keep their connection numbers; the new page's follow them.
    const auto earlier = page_frames();
    // Fetched before the tab is reset, because the frames live in the page's own memory and go
    // with it.
    m_kept_frames = earlier;
    // With connections 0 and 1 seen so far the base becomes 2, and the new page's connection 0 is
    // reported as 2.
    for (const auto& frame : earlier)
        m_connection_base = std::max(m_connection_base, frame.connection + 1);
    m_tab.reset();
    // The counter gives each tab a folder of its own, so nothing a page stored carries over to the
    // next.
    m_tab =
        std::make_unique<ChromiumTab>((folder() / ("chromium-" + std::to_string(m_page_opens++))).string());
    // Has to be registered before the page is opened; otherwise the page's first socket would be
    // made without the recorder and its frames lost.
    m_tab->command("Page.addScriptToEvaluateOnNewDocument", Json{{"source", FRAME_RECORDER}}.dump());
    // Uses the web's own address, not the relay, so taking the relay down leaves the page's
    // connection alone.
    m_tab->open(m_web->base + "/live?event_id=" + EVENT_ID, 1280, 900);
    // Returns once the page itself reports its socket open, so a change made after this can reach
    // it as a live message.
    m_tab->wait_for("document.body.dataset.socket === 'open'");
}

std::filesystem::path Road::driver_record() const
{
    return folder() / "driver-lines.jsonl";
}

const std::vector<Json>& Road::driver_lines() const
{
    // Takes in new bytes at each call. The vector is the record's own and may grow at the next
    // call, so keep a copy of a line, not a reference to it, across calls.
    return m_record.read();
}

// Gives the first line from index `after` on that satisfies `until`, or null with a failure added.
// The failure does not end the test, so callers that need the line must check for null.
Json Road::wait_for_driver(const std::function<bool(const Json&)>& until, const std::string& what,
                           std::size_t after)
{
    // Each line is looked at once, however long the wait.
    std::size_t next = after;
    const auto found = poll_until(
        [&]() -> std::optional<Json> {
            const auto& lines = driver_lines();
            for (; next < lines.size(); ++next) {
                if (until(lines[next]))
                    return lines[next];
            }
            // A driver that has ended writes no more, so the wait is cut short. Null cannot be
            // mistaken for a line, because the record keeps objects only.
            if (m_driver && !m_driver->running())
                return Json(nullptr);
            return std::nullopt;
        },
        what);
    // Empty is the wait that ran out, null the driver that ended; both are reported with the
    // driver's output.
    if (!found || found->is_null()) {
        ADD_FAILURE() << "the driver showed no " << what << "; its output:\n"
                      << (m_driver ? m_driver->output() : std::string());
        return nullptr;
    }
    return *found;
}

// The last pid reported wins, because the desktop starts a new venue server when the old one is
// gone. Empty until a line has carried one.
std::optional<int> Road::venue_server_pid() const
{
    std::optional<int> pid;
    for (const auto& line : driver_lines()) {
        if (line.contains("venue_pid") && line["venue_pid"].is_number_integer())
            pid = line["venue_pid"].get<int>();
    }
    return pid;
}

void Road::send_receiver_line(const std::string& line)
{
    m_pty.send(line + "\r\n");
}

void Road::send_beam(const Beam& beam)
{
    // Each gate counts its own messages, and the number rises before use, so two messages of one
    // gate never share a number.
    const int sequence = ++m_sequences[beam.gate];
    send_receiver_line("EVENT," + std::to_string(beam.gate) + "," + std::to_string(sequence) + ",7," +
                       std::to_string(beam.node_us) + "," + std::to_string(beam.base_us) + "," +
                       std::to_string(beam.receive_us) + ",4010," + std::to_string(beam.flags) + ",-70,8");
}

Json Road::start_beam(const Beam& beam)
{
    // Counted before the beam is sent, so that a line written right after it is not missed and a
    // clock that ran in an earlier round does not count.
    const std::size_t after = driver_lines().size();
    send_beam(beam);
    return wait_for_driver([](const Json& line) { return line.value("timer_running", false); },
                           "a running clock after the start beam", after);
}

Json Road::finish_beam(const Beam& beam)
{
    // Earlier rounds left "finished" lines of their own; starting from this count keeps them from
    // answering for this beam.
    const std::size_t after = driver_lines().size();
    send_beam(beam);
    return wait_for_driver([](const Json& line) { return line.value("kind", std::string()) == "finished"; },
                           "a finished rider after the finish beam", after);
}

// Reads the id from the web's database and keeps it once found. While the event is not bound yet
// the result is empty, and the next call looks again.
const std::string& Road::source_id()
{
    // The web binds the event to the venue server that first replicated it.
    if (m_source_id.empty()) {
        auto database = web::Database::open(m_web->database_url);
        auto session = database->session();
        if (const auto event = web::find(session, "events", web::Value{std::string(EVENT_ID)}))
            m_source_id = event->text("server_id");
    }
    return m_source_id;
}

// The live state as the venue server itself gives it, asked for with the venue key in the role of
// an office client.
Json Road::venue_live()
{
    http::Headers headers;
    headers.set("X-Kavro-Key", VENUE_KEY);
    headers.set("X-Kavro-Client", "road-observer");
    headers.set("X-Kavro-Role", "office");
    try {
        const auto answer = m_web->client.get(venue_url() + "/api/events/" + EVENT_ID + "/live", headers);
        return Json::parse(answer.body, nullptr, false);
    } catch (const std::exception&) {
        // The server may be down while a test holds or kills it. Null holds no rider, so a polling
        // caller just tries again.
        return nullptr;
    }
}

Json Road::replica_live()
{
    http::Headers headers;
    // The credential is bound to this machine, where the desktop and its venue server run.
    http::set_sync_credentials(headers, m_token);
    const auto answer = m_web->call(
        "GET", "/api/admin/local-first/replica/" + source_id() + "/events/" + EVENT_ID, {}, headers);
    // An error answer becomes an object without results: no rider is found in it, but the status
    // and body show up in the failure message of result_at().
    if (answer.status != 200)
        return Json{{"status", answer.status}, {"body", answer.body}};
    const Json view = Json::parse(answer.body, nullptr, false);
    if (view.is_object() && view.contains("replica")) {
        // The replica holds rows of several entity types. The live state is picked out so that the
        // search sees the published results; without such a row the whole view is returned.
        for (const auto& row : view["replica"]) {
            if (row.value("entity_type", std::string()) == "live_state")
                return row;
        }
    }
    return view;
}

// The public live answer as a visitor gets it, without credentials. A status other than 200 gives
// null.
Json Road::web_live()
{
    const auto answer = m_web->call("GET", std::string("/api/live?event_id=") + EVENT_ID);
    if (answer.status != 200)
        return nullptr;
    return Json::parse(answer.body, nullptr, false);
}

// Asks the hop afresh at each try until it shows the rider with a readable time. The hops differ
// in how the row is found; from there on result_of() treats them alike. A wait in vain adds
// failures and gives an empty result, so a comparison with it fails in the caller.
HopResult Road::result_at(Hop hop, const std::string& rider)
{
    const auto found = poll_until(
        [&]() -> std::optional<HopResult> {
            // Stays null when the hop does not show the rider, which the check after the switch
            // takes as not yet.
            Json row;
            switch (hop) {
            case Hop::grid: {
                // Called for its effect: it reads new lines into the record, and finished_row()
                // only looks up what has been read.
                driver_lines();
                if (const Json* finished = m_record.finished_row(rider)) {
                    row = *finished;
                    // The texts shown in the grid replace time and rank in the copy, so the
                    // comparison is with what the operator sees. "64.32" becomes 64.32 in
                    // number().
                    row["time"] = finished->value("grid_time", std::string());
                    row["rank"] = finished->value("grid_rank", std::string());
                }
                break;
            }
            case Hop::venue: {
                // Held in a variable because find_rider() points into it; the row is copied out
                // before it goes.
                const Json held = venue_live();
                if (const Json* at = find_rider(held, rider))
                    row = *at;
                break;
            }
            case Hop::replica: {
                const Json held = replica_live();
                if (const Json* at = find_rider(held, rider))
                    row = *at;
                break;
            }
            case Hop::web: {
                const Json held = web_live();
                if (const Json* at = find_rider(held, rider))
                    row = *at;
                break;
            }
            case Hop::page: {
                // The results table's row of the rider: rank first, time last.
                const Json cells = Json::parse(
                    m_tab->evaluate("(function () { var rows = document.querySelectorAll('#results tr');"
                                    " for (var i = 0; i < rows.length; i++) { var c = rows[i].cells;"
                                    " if (c.length > 2 && c[1].textContent.indexOf(" +
                                    js(rider) +
                                    ") >= 0) return Array.prototype.map.call(c, function (x) {"
                                    " return x.textContent.trim(); }); } return null; })()"),
                    nullptr, false);
                // Cells such as "1", the rider, further columns and "64,32" give rank 1 and time
                // 64.32. The script returns null when no row names the rider. No status is read
                // from the page.
                if (cells.is_array() && cells.size() > 2)
                    row = {{"rider", rider}, {"rank", cells.front()}, {"time", cells.back()}};
                break;
            }
            }
            if (!row.is_object())
                return std::nullopt;
            HopResult result = result_of(row);
            // A row can be there before its time is, for instance with an empty cell. That counts
            // as not yet, while a missing rank does not hold the result back.
            if (!result.time)
                return std::nullopt;
            return result;
        },
        std::string("a time of ") + rider + " at the " + hop_name(hop));
    if (!found) {
        // What the hop held instead, to tell a lost result from a late one.
        Json held;
        // The hop is asked once more after the wait, so this shows its state now, which may be
        // newer than that of the last try.
        switch (hop) {
        case Hop::grid: {
            // The grid has no state to fetch, so the driver's newest line stands for it.
            const auto& lines = driver_lines();
            held = lines.empty() ? Json() : lines.back();
            break;
        }
        case Hop::venue:
            held = venue_live();
            break;
        case Hop::replica:
            held = replica_live();
            break;
        case Hop::web:
            held = web_live();
            break;
        case Hop::page:
            held = m_tab ? m_tab->evaluate("document.getElementById('results') ? "
                                           "document.getElementById('results').textContent : ''")
                         : std::string();
            break;
        }
        // Cut to 4000 bytes, as a whole live state would flood the log.
        ADD_FAILURE() << "the " << hop_name(hop) << " held: " << held.dump().substr(0, 4000);
    }
    return found.value_or(HopResult{});
}

// Joins the frames kept from earlier pages with those of the open one, the older pages first.
// Without a tab, or when the page gives no list, the kept ones are returned alone.
std::vector<LiveFrame> Road::page_frames()
{
    std::vector<LiveFrame> frames = m_kept_frames;
    if (!m_tab)
        return frames;
    const Json recorded = Json::parse(m_tab->evaluate("window.__vyxFrames || []"), nullptr, false);
    if (!recorded.is_array())
        return frames;
    // Each page counts its connections from 0; the base makes the numbers run on across pages.
    // `at` is in milliseconds since the Unix epoch, by the browser's clock.
    for (const auto& frame : recorded)
        frames.push_back(LiveFrame{frame.value("version", 0LL), frame.value("at", 0.0),
                                   frame.value("connection", 0) + m_connection_base});
    return frames;
}

} // namespace vyx::test::e2e
