/*
 * Drives real main windows, each with its own settings file and health component, against loopback
 * servers, and checks what a health answer does to badges, tooltips, stored settings and the
 * journal. A test builds a desk, lets one answer arrive with poll(), checks the immediate verdict,
 * then calls settle() so that restarts, searches and billing exchanges run to their end. Desks
 * share the fixture's fake clock, secrets, journal and venue server, so the order of desks and
 * edits within a test matters. Small helper servers play a silent port, failing local services and
 * a recording public web. The parsing of the health body is checked separately, without a window.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include "../../support/free_port.h"
#include "../../support/http/loopback_server.h"
#include "../../support/web/real_public_web.h"
#include "common/errors.h"
#include "gui/billing/billing_settings_sync.h"
#include "gui/billing/desktop_billing_settings.h"
#include "gui/look/screenshot.h"
#include "gui/startup/network_config.h"
#include "gui/venue_link/server_health.h"
#include "http/request.h"
#include "http/response.h"
#include "venue_machines_fixture.h"

namespace vyx::gui::main_window
{
namespace
{

using nlohmann::json;
using venue_link::cloud_sync_from_health_body;
using venue_link::CloudSyncReport;
using venue_link::ServerHealthAnswer;
using venue_link::ServerHealthDeps;
using venue_link::VenueServerHealth;
using namespace std::chrono_literals;

// A port that takes connections into its backlog and never answers them.
class SilentPort
{
public:
    // Binds to port 0 on loopback, so the kernel picks a free port, then reads the number back
    // with getsockname(). The kernel completes connections for a listening socket without
    // accept(), so a client connects and then waits until its own timeout runs out.
    SilentPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The calls depend on each other in this order and stop at the first failure. ADD_FAILURE
        // is used because the fatal ASSERT macros return from the function, which a constructor
        // does not allow.
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(m_fd, 8) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            ADD_FAILURE() << "no silent port";
        // The kernel stores the port in network byte order, so it is converted before it goes into
        // the URL.
        m_port = ntohs(address.sin_port);
    }
    ~SilentPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // The object owns its descriptor; a copy would close the same number twice, perhaps after it
    // had been reused.
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// Local services whose every start fails at once; each start is noted at the window clock's time.
class FailingLocalServices final : public LocalServices
{
public:
    explicit FailingLocalServices(const common::FakeClock& clock) : m_clock(clock) {}
    // The start is recorded before the throw, so failed attempts are counted too. Unwinding
    // releases the lock, and starts() can be called afterwards.
    void ensure_local_services() override
    {
        const std::lock_guard lock(m_mutex);
        // Whole seconds since this object was built: advance the clock by 12 s after construction
        // and the next start is noted as 12s.
        m_starts.push_back(std::chrono::duration_cast<std::chrono::seconds>(m_clock.monotonic() - m_epoch));
        throw UserError("a helyi szerver nem indult el");
    }
    std::vector<std::chrono::seconds> starts() const
    {
        const std::lock_guard lock(m_mutex);
        return m_starts;
    }

private:
    const common::FakeClock& m_clock;
    // Initialised from m_clock, so it must stay declared after it: members are initialised in
    // declaration order.
    const common::MonotonicTime m_epoch = m_clock.monotonic();
    mutable std::mutex m_mutex;
    std::vector<std::chrono::seconds> m_starts;
};

// Desktops with the real health component over the recorder of the rest of their outward half; the
// window's own health and rendezvous timers are stopped, so only the test's polls ask.
class ServerHealthWindow : public vyx::test::VenueMachinesFixture
{
protected:
    // The order of the members matters. They are destroyed in reverse, so the window goes first,
    // while the settings store it holds by raw pointer still exists.
    struct Desk
    {
        std::unique_ptr<app::SettingsStore> settings;
        std::shared_ptr<VenueServerHealth> health;
        std::unique_ptr<MainWindow> window;
    };

    // A network with nothing to find and no announcement: searches fail at once, nothing leaves loopback.
    static ServerHealthDeps quiet_deps()
    {
        // The lookups of own addresses, broadcast targets and networks to scan are replaced by
        // ones that return empty lists. A test that wants a search or an announcement starts from
        // these deps and fills in just the part it needs.
        ServerHealthDeps deps;
        auto& network = deps.search.options.network;
        network.own_addresses = [] { return std::vector<std::string>{}; };
        network.broadcast_targets = [](const std::vector<std::string>&) {
            return std::vector<std::string>{};
        };
        network.scan_networks = [](const std::vector<std::string>&, const std::string&) {
            return std::vector<std::string>{};
        };
        deps.search.rendezvous_url.clear();
        deps.search.broadcast_timeout = 0.1;
        return deps;
    }

    // Builds one complete desktop for the given role and saved address. The returned reference
    // stays valid when more desks are added, because the vector holds pointers and its growth
    // moves those, not the Desk objects.
    Desk& desk(const std::string& role, const std::string& server_url,
               ServerHealthDeps health_deps = quiet_deps(), bool remote_office = false,
               std::shared_ptr<LocalServices> local = {})
    {
        auto made = std::make_unique<Desk>();
        Desk& d = *made;
        // Numbered by the desks made so far, so the first is gep-1 with settings-gep-1.ini. Desks
        // of one test therefore never share a settings file or a client id.
        const std::string id = "gep-" + std::to_string(desks.size() + 1);
        d.settings = std::make_unique<app::SettingsStore>(data_dir() / ("settings-" + id + ".ini"));
        // All settings are stored before the window is constructed, since the window and its first
        // jobs work from this store.
        d.settings->set_value("network/server_url", QString::fromStdString(server_url));
        d.settings->set_value("network/client_id", QString::fromStdString(id));
        d.settings->set_value("network/role", QString::fromStdString(role));
        d.settings->set_value("network/remote_office", remote_office);
        // Copied at this moment: a test that changes public_web_url affects the desks it creates
        // afterwards, not those already made.
        d.settings->set_value("network/public_web_url", public_web_url);
        d.health = std::make_shared<VenueServerHealth>(std::move(health_deps));
        MainWindowDeps wd = deps();
        wd.settings = d.settings.get();
        // The desk keeps a second reference to the component given to the window, so tests can
        // call it directly and ask what is in flight.
        wd.services.health = d.health;
        wd.local_services = std::move(local);
        wd.clock = &fake_clock;
        d.window = std::make_unique<MainWindow>(std::nullopt, std::move(wd));
        // Stopping comes after construction, when the timers exist. It does not cancel the poll
        // the window makes on its own after being built; that one still runs when the event loop
        // turns.
        for (QTimer* timer : {d.window->timers.server_health_timer, d.window->timers.server_rendezvous_timer,
                              d.window->timers.live_publish_timer, d.window->timers.server_observer_timer})
            timer->stop();
        desks.push_back(std::move(made));
        return d;
    }

    // One health answer, before its follow-up runs: completions are delivered without turning the event
    // loop, which would run the follow-up too.
    static void poll(Desk& d)
    {
        // Starts the check, then delivers finished jobs by hand every 5 ms until the answer has
        // been handled. The caller thus sees the state between the verdict and its follow-up, such
        // as OFFLINE before a search has found a new address.
        d.health->poll_server_health();
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (d.health->health_in_flight() && std::chrono::steady_clock::now() < deadline) {
            d.window->background_tasks->process_completions();
            std::this_thread::sleep_for(5ms);
        }
        // Fails if the check was still running after 30 s. A fatal assertion returns from this
        // helper only; the calling test goes on.
        ASSERT_FALSE(d.health->health_in_flight());
    }
    // Every job and follow-up of the window done.
    static void settle(Desk& d)
    {
        // One round is not enough: an event can start a job, and its completion can queue another
        // event. Four rounds cover chains such as a failed poll, the search, the stored address
        // and the poll that follows.
        for (int round = 0; round < 4; ++round) {
            QCoreApplication::processEvents();
            d.window->background_tasks->wait_for_all(30.0);
        }
    }
    // The tests index these lines: 0 is the server verdict, 1 its address, 2 the start lists, 3
    // the payment list, 4 the public web and 5 the cloud replication.
    static QStringList tooltip(const Desk& d) { return d.window->event_online_badge->toolTip().split('\n'); }
    static QString state_of(const QLabel* badge) { return badge->property("syncState").toString(); }

    void TearDown() override
    {
        // The windows are destroyed before the base fixture tears down, so none of them is alive
        // while their surroundings are dismantled.
        desks.clear();
        VenueMachinesFixture::TearDown();
    }

    // Default for tests that need no public web. Tests that do need one overwrite it before their
    // first call of desk().
    QString public_web_url = QStringLiteral("http://127.0.0.1:1");
    std::vector<std::unique_ptr<Desk>> desks;
};

TEST_F(ServerHealthWindow, AnswersSetTheVerdictTheBadgesAndWhatFollows)
{
    vyx::test::LoopbackServer stub;
    // The saved address has proved nothing yet: the poll carries no identity and never the venue key.
    std::mutex seen_mutex;
    std::vector<std::string> identities;
    stub.router().get("/plain/api/health", [&](const http::Request& request) {
        const std::lock_guard lock(seen_mutex);
        // Records the name of an identity header when a request carries it, so an empty list at
        // the end means that this route saw none of the three.
        for (const char* header : {"X-Kavro-Key", "X-Kavro-Client", "X-Kavro-Role"}) {
            if (request.header(header))
                identities.push_back(header);
        }
        // A status of 200 with a body that is not JSON still counts as a reachable server; the
        // cloud badge then reads as not configured.
        return http::text_response("<html>captive portal</html>");
    });
    stub.router().get("/offline/api/health", [](const http::Request&) {
        return http::json_response(json{
            {"ok", true},
            {"local_first", {{"state", "offline"}, {"pending", 4}, {"last_error", "kapcsolat elutasítva"}}}});
    });
    // There is no "ok" field here, and the server is still expected to show as online: the verdict
    // does not depend on it.
    stub.router().get("/conflicts/api/health", [](const http::Request&) {
        return http::json_response(
            json{{"local_first", {{"state", "synced"}, {"pending", 0}, {"conflicts", 2}}}});
    });
    stub.start();
    SilentPort silent;
    // A free port without a listener refuses the connection at once, whereas the silent port
    // accepts it and leaves the poll to time out. The two cases reach the failure by different
    // routes.
    const std::string refused = "http://127.0.0.1:" + std::to_string(vyx::test::free_port(SOCK_STREAM));

    struct Case
    {
        const char* name;
        std::string role;
        std::string url;
        bool remote_office;
        QString header;
        QString header_state;
        QString server_line;
        QString address_line;
        // Empty: the cloud badge is not looked at.
        QString cloud;
        QString cloud_state;
        QString cloud_detail;
        // The server detail once the follow-up is done.
        QString detail_after;
    };
    // The venue server's address is saved with a trailing slash and expected without one in the
    // tooltip. The remote office case shows that a refused LAN connection gives a pending state
    // there instead of offline. For the last case, detail_after differs from the first verdict
    // because the failed search replaces the text.
    const std::vector<Case> cases{
        {"no address", "office", "", false, "● OFFLINE", "offline",
         "Központi szerver: nincs beállított szervercím", "Szerver címe: -", "", "", "",
         "nincs beállított szervercím"},
        {"the venue server", "server", venue->url() + "/", false, "● ONLINE", "online",
         "Központi szerver: elérhető", QString::fromStdString("Szerver címe: " + venue->url()),
         "● FELHŐ NINCS BEÁLLÍTVA", "pending", "VPS-szinkron nincs beállítva", "elérhető"},
        {"200 without JSON", "server", stub.url("/plain"), false, "● ONLINE", "online",
         "Központi szerver: elérhető", QString::fromStdString("Szerver címe: " + stub.url("/plain")),
         "● FELHŐ NINCS BEÁLLÍTVA", "pending", "VPS-szinkron nincs beállítva", "elérhető"},
        {"replication offline", "server", stub.url("/offline"), false, "● ONLINE", "online",
         "Központi szerver: elérhető", QString::fromStdString("Szerver címe: " + stub.url("/offline")),
         "● FELHŐ VÁRAKOZIK", "offline",
         "VPS nem elérhető; 4 helyi módosítás biztonságban vár (kapcsolat elutasítva)", "elérhető"},
        {"conflicts while synced", "server", stub.url("/conflicts"), false, "● ONLINE", "online",
         "Központi szerver: elérhető", QString::fromStdString("Szerver címe: " + stub.url("/conflicts")),
         "● FELHŐ SZINKRON", "online", "2 feloldandó ütközés", "elérhető"},
        {"remote office, LAN refused", "office", refused, true, "● TÁVOLI IRODA", "pending",
         "Központi szerver: helyi LAN nem elérhető; távoli iroda a VPS-en keresztül",
         QString::fromStdString("Szerver címe: " + refused), "", "", "",
         "helyi LAN nem elérhető; távoli iroda a VPS-en keresztül"},
        // The search skips this computer's own addresses, so the loopback server is never taken.
        {"silent server", "office", silent.url(), false, "● OFFLINE", "offline",
         "Központi szerver: nem elérhető (", QString::fromStdString("Szerver címe: " + silent.url()), "", "",
         "", "A központi szerver még nem található az aktuális hálózaton."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new desk per case, so no verdict or detail carries over from the previous one.
        Desk& d = desk(c.role, c.url, quiet_deps(), c.remote_office);
        MainWindow& w = *d.window;
        poll(d);
        EXPECT_TRUE(w.venue_link_state.server_connection_checked);
        EXPECT_EQ(w.header_online_badge->text(), c.header);
        EXPECT_EQ(state_of(w.header_online_badge), c.header_state);
        const QStringList lines = tooltip(d);
        // Fatal, because the lines are indexed up to 5 below.
        ASSERT_EQ(lines.size(), 6);
        // Compared as a prefix: the silent server's line goes on with a reason in parentheses,
        // which the case leaves open.
        EXPECT_TRUE(lines[0].startsWith(c.server_line)) << lines[0].toStdString();
        EXPECT_EQ(lines[1], c.address_line);
        EXPECT_EQ(w.header_online_badge->toolTip(), w.event_online_badge->toolTip());
        if (!c.cloud.isEmpty()) {
            EXPECT_EQ(w.cloud_sync_badge->text(), c.cloud);
            EXPECT_EQ(state_of(w.cloud_sync_badge), c.cloud_state);
            EXPECT_EQ(w.cloud_sync_badge->toolTip(), c.cloud_detail);
            EXPECT_EQ(lines[5], "Felhő/VPS: " + c.cloud_detail);
        }
        // From here on the follow-up has run, so the detail may differ from the one shown right
        // after the answer.
        settle(d);
        EXPECT_EQ(w.venue_link_state.server_connection_detail, c.detail_after);
        EXPECT_FALSE(d.health->rediscovery_in_flight());
    }
    const std::lock_guard lock(seen_mutex);
    EXPECT_TRUE(identities.empty());
}

// Feeds bodies straight into the parser and checks the state and the operator's sentence. The
// state is passed through as it came, while the sentence depends on the other fields as well: a
// body can be "synced" and still report a refusal.
TEST(ServerHealthBody, OnlyTheReplicationPartIsReadAndAnythingUnreadableCountsAsDisabled)
{
    struct Case
    {
        std::string body;
        QString state;
        QString detail;
    };
    // The rows also fix which message wins. With one conflict and two pending changes the text
    // names the conflict. A pending value of "5" is a string, not a number, and counts as 0. An
    // empty last_error leaves out the parentheses. A last_error_status of 503 means the VPS
    // answered and refused, while 0 or none means it was not reached. Slow replication reports the
    // 14 seconds of waiting instead of the 4 pending changes.
    const std::vector<Case> cases{
        {"", "disabled", "VPS-szinkron nincs beállítva"},
        {"[1, 2]", "disabled", "VPS-szinkron nincs beállítva"},
        {"{\"local_first\": \"synced\"}", "disabled", "VPS-szinkron nincs beállítva"},
        {"{\"local_first\": {\"state\": \"\"}}", "disabled", "VPS-szinkron nincs beállítva"},
        {"\xff\xfe{}", "disabled", "VPS-szinkron nincs beállítva"},
        {R"({"local_first": {"state": "synced"}})", "synced", "VPS-replika naprakész"},
        {R"({"local_first": {"state": "synced", "pending": 3}})", "synced",
         "3 helyi módosítás szinkronizálásra vár"},
        {R"({"local_first": {"state": "syncing", "pending": 5}})", "syncing",
         "szinkronizálás folyamatban; várakozik: 5"},
        {R"({"local_first": {"state": "syncing", "pending": "5"}})", "syncing",
         "szinkronizálás folyamatban; várakozik: 0"},
        {R"({"local_first": {"state": "offline", "pending": 2, "last_error": ""}})", "offline",
         "VPS nem elérhető; 2 helyi módosítás biztonságban vár"},
        {R"({"local_first": {"state": "offline", "conflicts": 1, "pending": 2}})", "offline",
         "1 feloldandó ütközés"},
        // Unreachable, refusing or slow, each named as it is.
        {R"({"local_first": {"state": "offline", "pending": 2, "last_error": "A webes szolgaltatas nem erheto el.",
             "last_error_status": 0}})",
         "offline",
         "VPS nem elérhető; 2 helyi módosítás biztonságban vár (A webes szolgaltatas nem erheto el.)"},
        {R"({"local_first": {"state": "offline", "pending": 2, "last_error_status": 503,
             "last_error": "A webes szolgaltatas most nem tudja tarolni a valtozasokat (HTTP 503)."}})",
         "offline",
         "A VPS elérhető, de elutasítja a változásokat; 2 helyi módosítás biztonságban vár (A webes "
         "szolgaltatas "
         "most nem tudja tarolni a valtozasokat (HTTP 503).)"},
        {R"({"local_first": {"state": "synced", "pending": 1, "held": [{"event_id": "902", "entity_type": "live_state",
             "error": "A webes szolgaltatas belso hibaval utasitotta el a valtozast (HTTP 500)."}]}})",
         "synced",
         "A VPS elérhető, de elutasítja a(z) 902 esemény adatait (A webes szolgaltatas belso hibaval "
         "utasitotta el "
         "a valtozast (HTTP 500).)"},
        {R"({"local_first": {"state": "syncing", "pending": 4, "oldest_waiting_seconds": 14,
             "slow": "A webes szolgaltatas lassan veszi at a valtozasokat."}})",
         "syncing", "A VPS lassan válaszol: a legrégebbi változás 14 másodperce vár"},
        {R"({"local_first": {"state": "synced", "pending": 0,
             "store_error": "Megtelt a szerver lemeze, a valtozas nem lett mentve."}})",
         "synced",
         "A szerver nem tudja menteni a változásokat: Megtelt a szerver lemeze, a valtozas nem lett mentve."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const CloudSyncReport report = cloud_sync_from_health_body(c.body);
        EXPECT_EQ(report.state, c.state);
        EXPECT_EQ(report.detail, c.detail);
    }
}

TEST_F(ServerHealthWindow, TheWebBadgeFollowsTheLivePublication)
{
    Desk& d = desk("tower", venue->url());
    MainWindow& w = *d.window;
    struct Case
    {
        QString state;
        QString text;
        QString sync_state;
    };
    // The last row is a state the badge does not know: it falls back to the look of "checking"
    // rather than showing an error.
    const std::vector<Case> cases{{"checking", "● WEB ELLENŐRZÉS", "pending"},
                                  {"online", "● WEB ÉLŐ", "online"},
                                  {"error", "● WEB HIBA", "offline"},
                                  {"valami más", "● WEB ELLENŐRZÉS", "pending"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state.toStdString());
        // The publication state is written directly and the badge redrawn, so no publishing has to
        // take place.
        w.venue_link_state.public_web_state = c.state;
        w.venue_link_state.public_web_detail = QStringLiteral("a webes közvetítés nem érhető el");
        w.update_online_badge();
        EXPECT_EQ(w.event_online_badge->text(), c.text);
        EXPECT_EQ(state_of(w.event_online_badge), c.sync_state);
        EXPECT_EQ(tooltip(d)[4], "Nyilvános web: a webes közvetítés nem érhető el");
    }
    EXPECT_EQ(tooltip(d)[2], "Díjugratás startlisták: nem elérhető");
    EXPECT_EQ(tooltip(d)[3], "Fizetési lista: nincs beállítva");
}

// Answers arrive at 0, 3, 6 and so on up to 27 s. The start at 0 s blocks those at 3, 6 and 9; 12
// s is the first answer at least ten seconds later. The next start falls at 24 s by the same
// count, and the answer at 27 s is again too early.
TEST_F(ServerHealthWindow, TheServerMachineRestartsItsServicesAtMostOncePerTenSeconds)
{
    const std::string refused = "http://127.0.0.1:" + std::to_string(vyx::test::free_port(SOCK_STREAM));
    auto local = std::make_shared<FailingLocalServices>(fake_clock);
    Desk& d = desk("server", refused, quiet_deps(), false, local);
    // An answer every 3 s while the server stays away; every restart fails at once.
    const auto answer_after = [&](std::chrono::seconds step) {
        // The clock moves before the poll, so the answer is judged at the new time; settle() then
        // lets the restart run and fail.
        fake_clock.advance(step);
        poll(d);
        settle(d);
    };
    answer_after(0s);
    for (int second = 3; second <= 24; second += 3)
        answer_after(3s);
    // Read at 24 s, just after a failed start, when the detail carries the text of the thrown
    // error.
    EXPECT_EQ(d.window->venue_link_state.server_connection_detail,
              "automatikus újraindítás sikertelen: a helyi szerver nem indult el");
    EXPECT_TRUE(journalled("A helyi szerver automatikus újraindítása sikertelen"));
    answer_after(3s);
    EXPECT_EQ(local->starts(), (std::vector<std::chrono::seconds>{0s, 12s, 24s}));
    // The server machine never searches for another server.
    EXPECT_EQ(d.window->event_settings.text("network/server_url").toStdString(), refused);

    // A restart that succeeds is followed by a poll half a second later (the first answer is the window's
    // own poll after its construction); that answer is too early for another restart.
    ServerHealthDeps counted = quiet_deps();
    // Shared and atomic: the lambda is copied along with the deps, and the copies must count into
    // one number that the test can read while a check runs on another thread.
    auto polls = std::make_shared<std::atomic<int>>(0);
    counted.health_check = [polls](const std::string&) {
        ++*polls;
        // The error text given here comes back inside the parentheses of the detail checked at the
        // end.
        return ServerHealthAnswer{false, "Connection refused", {}};
    };
    Desk& restarted = desk("server", refused, counted, false, std::make_shared<LocalServices>());
    settle(restarted);
    // Real time, not the fake clock: 800 ms outlasts the half-second delay before the second poll.
    // The fake clock stands still, so that second answer comes zero seconds after the restart,
    // starts no other, and the count stays at 2.
    QTest::qWait(800);
    settle(restarted);
    EXPECT_EQ(polls->load(), 2);
    EXPECT_EQ(restarted.window->venue_link_state.server_connection_detail,
              "nem elérhető (Connection refused)");
}

TEST_F(ServerHealthWindow, RediscoveryStoresOnlyAHostThatProvesTheVenueKey)
{
    // The search scans the loopback network on the port a server listens on; the loopback servers stand
    // for other machines of the venue. Generous waits: the machine is shared with every other test.
    const auto scanning = [](std::uint16_t port) {
        ServerHealthDeps deps = quiet_deps();
        deps.search.options.network.scan_networks = [](const std::vector<std::string>&, const std::string&) {
            return std::vector<std::string>{"127.0.0.0/24"};
        };
        deps.search.options.network.scan_port = port;
        // Own addresses are normally skipped in a search. Here the servers to be found are on
        // loopback, so without this neither could be a candidate.
        deps.search.exclude_local = false;
        deps.search.options.verify_timeout = deps.search.options.scan_timeout = 3.0;
        return deps;
    };
    // Nothing listens at the saved address, so the first poll fails and its follow-up starts the
    // search.
    const std::string saved = "http://127.0.0.1:" + std::to_string(vyx::test::free_port(SOCK_STREAM));

    // Another venue's server answers its health but cannot prove this venue's key.
    vyx::test::TempDir impostor_folder;
    // Port 0 lets the system choose; the scan is then pointed at the number read back with port().
    // The overridden key is what makes this server belong to another venue.
    vyx::test::VenueServer impostor(impostor_folder.path(), "127.0.0.1", 0, {},
                                    {{"VYX_VENUE_KEY", "egy-masik-helyszin-kulcsa"}});
    {
        Desk& d = desk("tower", saved, scanning(impostor.port()));
        poll(d);
        settle(d);
        EXPECT_EQ(d.window->event_settings.text("network/server_url").toStdString(), saved);
        // The mode is written together with a found address, so its absence shows that nothing was
        // stored.
        EXPECT_FALSE(d.window->event_settings.contains("network/server_url_mode"));
        EXPECT_EQ(d.window->venue_link_state.server_connection_detail,
                  "A központi szerver még nem található az aktuális hálózaton.");
        // Must be checked before the second half of the test, which writes this very entry to the
        // same journal.
        EXPECT_FALSE(journalled("Központi szerver új címe automatikusan beállítva"));
    }

    // This venue's server, on a new port.
    Desk& d = desk("tower", saved, scanning(venue->port()));
    MainWindow& w = *d.window;
    // The verdict is checked between poll() and settle(): the saved address has failed by now, and
    // the search has not yet run.
    poll(d);
    EXPECT_EQ(w.header_online_badge->text(), "● OFFLINE");
    settle(d);
    // A found address replaces the saved one in the desk's own settings, and the mode becomes
    // "auto".
    EXPECT_EQ(w.event_settings.text("network/server_url").toStdString(), venue->url());
    EXPECT_EQ(w.event_settings.text("network/server_url_mode"), "auto");
    EXPECT_EQ(w.status_label->text().toStdString(),
              "A központi szerver új címe automatikusan beállítva: " + venue->url());
    EXPECT_TRUE(journalled("Központi szerver új címe automatikusan beállítva"));
    // The poll that followed found it.
    EXPECT_TRUE(w.venue_link_state.server_connection_ok);
    EXPECT_EQ(w.header_online_badge->text(), "● ONLINE");
}

TEST_F(ServerHealthWindow, TheServerMachineAnnouncesItsLanAddressesToThePublicWeb)
{
    vyx::test::RealPublicWeb web(root().path() / "web");
    // The credential and the address of the web are in place before the first desk is made,
    // because desk() copies the address into the settings.
    secrets.write(startup::PUBLIC_WEB_TOKEN_SECRET, web.credential());
    public_web_url = QString::fromStdString(web.url());
    // Asks the web itself what it has stored. A missing "lan_urls" gives null, which is not equal
    // to the empty array expected below.
    const auto listed = [&web] {
        return json::parse(web.call("GET", "/api/public/server-rendezvous").body).value("lan_urls", json());
    };

    // Without a private address nothing is announced.
    Desk& lonely = desk("server", venue->url());
    lonely.health->publish_server_rendezvous();
    // Read right after the call: no job was started at all, so there is nothing to wait for.
    EXPECT_FALSE(lonely.health->rendezvous_in_flight());
    settle(lonely);
    EXPECT_EQ(listed(), json::array());

    ServerHealthDeps deps = quiet_deps();
    deps.search.options.network.own_addresses = [] { return std::vector<std::string>{"10.20.30.40"}; };
    Desk& d = desk("server", venue->url(), deps);
    // Lets the jobs of the window's start finish first, so the wait below belongs to the
    // announcement made by the explicit call.
    settle(d);
    d.health->publish_server_rendezvous();
    // The named task has to end before the web is asked, or the list could still be the old one.
    // Fatal, since the checks that follow would mean nothing without it.
    ASSERT_TRUE(d.window->background_tasks->wait_for("server_rendezvous", 30.0));
    EXPECT_EQ(listed(), json::array({"http://10.20.30.40:8765"}));
    for (const auto& entry : journal())
        EXPECT_EQ(entry.action.find("Online szervercím-hirdetési hiba"), std::string::npos) << entry.action;

    // A tower announces nothing, whatever its addresses.
    Desk& tower = desk("tower", venue->url(), deps);
    tower.health->publish_server_rendezvous();
    EXPECT_FALSE(tower.health->rendezvous_in_flight());

    // A public web that cannot be reached leaves only a journal entry.
    public_web_url = QStringLiteral("http://127.0.0.1:1");
    Desk& cut_off = desk("server", venue->url(), deps);
    settle(cut_off);
    cut_off.health->publish_server_rendezvous();
    settle(cut_off);
    // The journal covers the whole test, so the loop looks for the failure anywhere in it and at
    // the same time checks that no entry is the dispatcher's own report.
    bool journalled_failure = false;
    for (const auto& entry : journal()) {
        journalled_failure =
            journalled_failure || entry.action.starts_with("Online szervercím-hirdetési hiba: ");
        // The dispatcher's own error report is off for this task.
        EXPECT_NE(entry.action, "server_rendezvous sikertelen");
    }
    EXPECT_TRUE(journalled_failure);
}

// A public web that answers nothing and notes every path asked of it.
class RecordingWeb
{
public:
    RecordingWeb()
    {
        // No route is registered, so every request ends up in this handler, which notes the method
        // and path and answers 404. It is set before start(), so no request can arrive without it.
        m_server.router().on_not_found([this](const http::Request& request) {
            const std::lock_guard lock(m_mutex);
            m_paths.push_back(request.method() + " " + request.path());
            return http::json_response(json::object(), 404);
        });
        m_server.start();
    }
    std::string url() const { return m_server.url(""); }
    std::vector<std::string> paths() const
    {
        // Requests are handled while the test runs, so the list is copied out under the same lock
        // the handler takes.
        const std::lock_guard lock(m_mutex);
        return m_paths;
    }

private:
    vyx::test::LoopbackServer m_server;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_paths;
};

TEST_F(ServerHealthWindow, TheStartUpBillingSyncFollowsTheRoleAndMeetsAStalePush)
{
    static constexpr const char* PREFIX = "szamlazz_hu/invoice_prefix";
    RecordingWeb web;
    public_web_url = QString::fromStdString(web.url());
    // Makes an edit as a user would leave it: the value is stored and the pending flag set, and
    // the flag is what makes a later start_billing_settings_sync() push.
    const auto edit = [this](Desk& d, const char* value) {
        billing::DesktopBillingSettings(*d.settings, secrets).set_value(PREFIX, value);
        d.settings->set_value(QString::fromUtf8(net::venue::BILLING_PENDING_KEY), true);
    };
    const auto prefix = [](const Desk& d) {
        return d.settings->text(QString::fromUtf8(PREFIX)).toStdString();
    };
    const auto version = [](const Desk& d) {
        return d.settings->integer(QString::fromUtf8(billing::BILLING_LAST_SYNC_VERSION_KEY));
    };

    // The server machine gives the venue server its package though nothing waits to be pushed.
    Desk& host = desk("server", venue->url());
    // Set before settle() turns the event loop, so the sync at start-up already finds this value
    // and sends it as version 1.
    billing::DesktopBillingSettings(*host.settings, secrets).set_value(PREFIX, "SRV");
    settle(host);
    EXPECT_TRUE(host.health->billing_settings_synced());
    EXPECT_TRUE(journalled("A számlázási és NAV-beállítások induláskori szinkronja elkészült"));
    // Read back as a different client, which shows that the value reached the venue server and not
    // just the host's own settings.
    EXPECT_EQ(net::client::KavroSyncClient(config_of("figyelo")).billing_settings()["settings"][PREFIX],
              "SRV");

    // A display never exchanges, not even when asked with a change waiting.
    Desk& display = desk("display", venue->url());
    settle(display);
    // The desk has settled, so its start-up is over; the edit then adds a waiting change, and the
    // direct call must still start nothing.
    edit(display, "KIJ");
    display.health->start_billing_settings_sync();
    EXPECT_FALSE(display.health->billing_sync_in_flight());
    settle(display);
    EXPECT_FALSE(display.health->billing_settings_synced());
    EXPECT_FALSE(display.settings->contains(QString::fromUtf8(billing::BILLING_INITIALIZED_KEY)));

    // A tower reads the package speaking as itself.
    Desk& tower = desk("tower", venue->url());
    settle(tower);
    EXPECT_TRUE(tower.health->billing_settings_synced());
    // The tower was given no prefix of its own, so SRV can only have come from the venue server.
    EXPECT_EQ(prefix(tower), "SRV");
    EXPECT_TRUE(tower.settings->flag(QString::fromUtf8(billing::BILLING_INITIALIZED_KEY)));

    // Once done, the next healthy answer exchanges only when a change waits.
    Desk& a = desk("office", venue->url());
    // Both offices are created and settled before either is edited, so both hold version 1 when
    // the pushes begin.
    Desk& b = desk("office", venue->url());
    settle(a);
    settle(b);
    EXPECT_EQ(version(a), 1);
    EXPECT_EQ(version(b), 1);
    a.health->start_billing_settings_sync();
    // The start-up sync is done and no change is pending, so the call returns without starting a
    // job.
    EXPECT_FALSE(a.health->billing_sync_in_flight());

    // A pushes on the version it pulled; B's edit made on that same version is written too (pending edits
    // go on base version 0) and stays B's: nothing is replaced and nothing is to type again.
    edit(a, "AAA");
    a.health->start_billing_settings_sync();
    settle(a);
    EXPECT_FALSE(billing::billing_settings_pending(*a.settings));
    // A's push raises the stored version from 1 to 2, and A takes the new number over.
    EXPECT_EQ(version(a), 2);
    edit(b, "BBB");
    // B still holds version 1 while the server is at 2. Its push is accepted all the same and
    // makes version 3, with BBB in place of AAA.
    b.health->start_billing_settings_sync();
    settle(b);
    EXPECT_NE(b.window->status_label->text().toStdString(), billing::BILLING_CONFLICT_TEXT);
    EXPECT_EQ(prefix(b), "BBB");
    EXPECT_FALSE(billing::billing_settings_pending(*b.settings));
    EXPECT_EQ(version(b), 3);
    EXPECT_EQ(net::client::KavroSyncClient(config_of("figyelo")).billing_settings()["settings"][PREFIX],
              "BBB");

    // The public web gets the package through the venue server's replication, never from a desktop.
    for (const std::string& path : web.paths())
        EXPECT_EQ(path.find("billing"), std::string::npos) << path;
}

TEST_F(ServerHealthWindow, TheCloudBadgeSaysWhyTheWebRefusesOnScreen)
{
    ServerHealthDeps deps = quiet_deps();
    // The canned answer replaces the request to the server. A held event with a pending count of 1
    // must produce the sentence about the refused event, not the one about waiting changes.
    deps.health_check = [](const std::string&) {
        return ServerHealthAnswer{
            true,
            {},
            R"({"ok": true, "local_first": {"state": "synced", "pending": 1, "held": [{"event_id": "902",
                "entity_type": "live_state", "entity_key": "c1", "attempts": 3,
                "error": "A webes szolgaltatas belso hibaval utasitotta el a valtozast (HTTP 500)."}]}})"};
    };
    Desk& d = desk("server", venue->url(), std::move(deps), false);
    MainWindow& w = *d.window;
    poll(d);
    settle(d);
    const QString detail =
        QStringLiteral("A VPS elérhető, de elutasítja a(z) 902 esemény adatait (A webes "
                       "szolgaltatas belso hibaval utasitotta el a valtozast (HTTP 500).)");
    EXPECT_EQ(w.cloud_sync_badge->toolTip(), detail);
    w.resize(1600, 1000);
    w.show();
    // Gives the window time to appear on screen, because the tooltip's position is worked out from
    // the badge's place there.
    QTest::qWait(200);
    // The tooltip as the operator sees it over the badge, in the program's own look.
    QToolTip::showText(w.cloud_sync_badge->mapToGlobal(w.cloud_sync_badge->rect().bottomLeft()), detail,
                       w.cloud_sync_badge);
    QTest::qWait(300);
    // Qt shows a tooltip in a top-level widget of its own, so a picture of the main window would
    // not contain it. Its class is private to Qt, hence the search by class name.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->inherits("QTipLabel"))
            look::save_screenshot(*top, QStringLiteral("main-window-cloud-refused-tooltip"));
    }
    // The tooltip is shared by the whole application; hiding it keeps it out of later tests and
    // their pictures.
    QToolTip::hideText();
    w.hide();
}

TEST_F(ServerHealthWindow, BadgesOnScreen)
{
    const std::string refused = "http://127.0.0.1:" + std::to_string(vyx::test::free_port(SOCK_STREAM));
    struct Shot
    {
        std::string url;
        QString name;
        QString header;
    };
    for (const Shot& shot : {Shot{venue->url(), "main-window-badges-online", "● ONLINE"},
                             Shot{refused, "main-window-badges-offline", "● OFFLINE"}}) {
        SCOPED_TRACE(shot.name.toStdString());
        Desk& d = desk("server", shot.url, quiet_deps(), false);
        MainWindow& w = *d.window;
        poll(d);
        settle(d);
        // The publication state is set by hand to match the header, since these desks publish
        // nothing; update_online_badge() then redraws before the picture is taken.
        w.venue_link_state.public_web_state =
            shot.header == "● ONLINE" ? QStringLiteral("online") : QStringLiteral("error");
        w.update_online_badge();
        EXPECT_EQ(w.header_online_badge->text(), shot.header);
        w.resize(1600, 1000);
        w.show();
        // Turns the event loop so that the window is laid out and painted before it is saved.
        QTest::qWait(300);
        look::save_screenshot(w, shot.name);
        w.hide();
    }
}

} // namespace
} // namespace vyx::gui::main_window
