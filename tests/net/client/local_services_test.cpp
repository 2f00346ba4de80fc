// The local service manager against the real program's venue server and public web on free loopback ports,
// stand-ins of an older release and of an imitator on the venue port, and a foreign service on the web port.
#include "net/client/local_services.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <csignal>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../../support/child_process.h"
#include "../../support/temp_dir.h"
#include "../../support/free_port.h"
#include "common/files.h"
#include "loopback_server.h"
#include "http/response.h"

namespace vyx::net::client::test
{
namespace
{

using vyx::test::free_port;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const LocalServiceSecrets SECRETS{.venue_key = "manager-test-venue-key",
                                  .cloud_sync_token = "manager-test-organiser-credential",
                                  .admin_token = "manager-test-admin-token-of-thirty-two-characters",
                                  .local_web = true};

// Whether the process exists and has not ended (a child not yet reaped has ended too).
bool alive(int pid)
{
    const auto stat = common::read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return false;
    const auto close = stat->rfind(") ");
    return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z';
}

// Waits until the condition holds; false as soon as one of the processes that should bring it about ended.
template <typename Condition>
bool wait_until(Condition condition, const std::vector<int>& pids)
{
    while (!condition()) {
        for (const int pid : pids)
            if (!alive(pid))
                return condition();
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::string environment_of(int pid)
{
    auto text = common::read_file("/proc/" + std::to_string(pid) + "/environ").value_or("");
    std::replace(text.begin(), text.end(), '\0', '\n');
    return "\n" + text;
}

std::string command_line_of(int pid)
{
    auto text = common::read_file("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

class LocalServices : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        m_env.push_back(std::make_unique<vyx::test::ScopedEnv>(
            "VYX_KAVRO_DISCOVERY_BIND", "127.0.0.1:" + std::to_string(free_port(SOCK_DGRAM))));
        m_cloud_url.emplace("VYX_CLOUD_SYNC_URL");
        ::unsetenv("VYX_CLOUD_SYNC_URL");
    }

    void TearDown() override
    {
        m_manager.reset();
        if (m_cloud_url->had)
            ::setenv("VYX_CLOUD_SYNC_URL", m_cloud_url->value.c_str(), 1);
        m_env.clear();
        TempDataDirTest::TearDown();
    }

    LocalServiceManager& manager(int web_port = 0)
    {
        LocalServiceOptions options;
        options.executable = vyx::test::program_path();
        options.kavro_host = "127.0.0.1";
        options.web_port = web_port ? web_port : free_port(SOCK_STREAM);
        m_manager = std::make_unique<LocalServiceManager>(options);
        return *m_manager;
    }

    fs::path logs() const { return data_dir() / "logs"; }

    struct SavedVariable
    {
        explicit SavedVariable(const char* name)
        {
            if (const char* current = std::getenv(name)) {
                had = true;
                value = current;
            }
        }
        bool had = false;
        std::string value;
    };

    const int m_kavro_port = free_port(SOCK_STREAM);
    std::vector<std::unique_ptr<vyx::test::ScopedEnv>> m_env;
    std::optional<SavedVariable> m_cloud_url;
    std::unique_ptr<LocalServiceManager> m_manager;
};

TEST_F(LocalServices, EnsureStartsEachChildOnceWithItsSecretsOnlyInItsEnvironment)
{
    auto& services = manager();
    // A log at the limit is rotated before the start, one byte shorter stays.
    fs::create_directories(logs());
    vyx::test::write_text_file(logs() / "kavro-server.out.log", std::string(SERVICE_LOG_LIMIT, 'a'));
    vyx::test::write_text_file(logs() / "kavro-server.err.log", std::string(SERVICE_LOG_LIMIT - 1, 'b'));

    EXPECT_EQ(services.local_services_state(m_kavro_port).kavro, false);
    ASSERT_TRUE(services.ensure_local_services(SECRETS, m_kavro_port));
    const auto pids = services.owned_pids();
    ASSERT_EQ(pids.size(), 2u);
    ASSERT_TRUE(wait_until([&] { return services.local_services_running(m_kavro_port); }, pids))
        << vyx::test::read_text_file(logs() / "public-web.err.log")
        << vyx::test::read_text_file(logs() / "kavro-server.err.log");

    EXPECT_TRUE(services.ensure_local_services(SECRETS, m_kavro_port));
    EXPECT_EQ(services.owned_pids(), pids);
    const auto state = services.local_services_state(m_kavro_port);
    EXPECT_TRUE(state.kavro);
    EXPECT_TRUE(state.web);

    EXPECT_EQ(fs::file_size(logs() / "kavro-server.out.log.1"), SERVICE_LOG_LIMIT);
    EXPECT_FALSE(fs::exists(logs() / "kavro-server.err.log.1"));
    EXPECT_GE(fs::file_size(logs() / "kavro-server.err.log"), SERVICE_LOG_LIMIT - 1);
    EXPECT_TRUE(fs::exists(logs() / "public-web.err.log"));

    // Each child gets only its own secrets, in its environment and nowhere else.
    const auto kavro_env = environment_of(pids[0]);
    const auto web_env = environment_of(pids[1]);
    EXPECT_NE(kavro_env.find("\nVYX_VENUE_KEY=manager-test-venue-key\n"), std::string::npos);
    EXPECT_NE(kavro_env.find("\nVYX_CLOUD_SYNC_TOKEN=manager-test-organiser-credential\n"),
              std::string::npos);
    EXPECT_EQ(kavro_env.find("manager-test-admin-token-of-thirty-two-characters"), std::string::npos);
    EXPECT_NE(web_env.find("\nVYX_ADMIN_TOKEN=manager-test-admin-token-of-thirty-two-characters\n"),
              std::string::npos);
    EXPECT_NE(web_env.find("\nVYX_LOCAL_WEB=1\n"), std::string::npos);
    // The local web pushes imported events on as the organiser, so it carries the credential too.
    EXPECT_NE(web_env.find("\nVYX_CLOUD_SYNC_TOKEN=manager-test-organiser-credential\n"), std::string::npos);
    EXPECT_EQ(web_env.find("manager-test-venue-key"), std::string::npos);
    EXPECT_EQ(command_line_of(pids[0]), vyx::test::program_path() +
                                            " --kavro-server --host 127.0.0.1 --port " +
                                            std::to_string(m_kavro_port) + " ");
    EXPECT_EQ(command_line_of(pids[1]), vyx::test::program_path() + " --public-web ");
    for (const auto* name :
         {"kavro-server.out.log", "kavro-server.err.log", "public-web.out.log", "public-web.err.log"}) {
        const auto text = vyx::test::read_text_file(logs() / name);
        for (const auto* secret :
             {"manager-test-venue-key", "manager-test-admin-token-of-thirty-two-characters",
              "manager-test-organiser-credential"})
            EXPECT_EQ(text.find(secret), std::string::npos) << name;
    }

    EXPECT_TRUE(services.stop_local_services(m_kavro_port));
    EXPECT_TRUE(services.owned_pids().empty());
    EXPECT_FALSE(alive(pids[0]));
    EXPECT_FALSE(alive(pids[1]));
    EXPECT_FALSE(services.local_kavro_running(m_kavro_port));
    EXPECT_FALSE(services.local_web_running());
    // Nothing left to stop: true, and no process is touched.
    EXPECT_TRUE(services.stop_local_services(m_kavro_port));
}

TEST_F(LocalServices, ChildKilledFromOutsideIsWaitedForBeforeItsSuccessorStarts)
{
    auto& services = manager();
    ASSERT_TRUE(services.ensure_local_services(SECRETS, m_kavro_port));
    const auto first = services.owned_pids();
    ASSERT_EQ(first.size(), 2u);
    ASSERT_TRUE(wait_until([&] { return services.local_services_running(m_kavro_port); }, first))
        << vyx::test::read_text_file(logs() / "kavro-server.err.log");

    // The venue server dies from outside; until someone waits for it, it is a zombie.
    ::kill(first[0], SIGKILL);
    while (alive(first[0]))
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists("/proc/" + std::to_string(first[0])));

    ASSERT_TRUE(services.ensure_local_services(SECRETS, m_kavro_port));
    const auto second = services.owned_pids();
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(first[0]))) << "the killed child was never waited for";
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0], first[1]);
    EXPECT_NE(second[1], first[0]);
    EXPECT_TRUE(wait_until([&] { return services.local_services_running(m_kavro_port); }, second));
    EXPECT_TRUE(services.stop_local_services(m_kavro_port));
}

TEST_F(LocalServices, OlderReleaseOnTheVenuePortIsStoppedByItsPortAndReplaced)
{
    const std::vector<std::pair<const char*, std::vector<std::string>>> releases{
        {"reports another version", {"--version", "2.8"}},
        {"has no service id, only the display title", {"--without-service-id", "--version", "2.9"}}};
    for (const auto& [what, arguments] : releases) {
        SCOPED_TRACE(what);
        const int port = free_port(SOCK_STREAM);
        std::vector<std::string> command{"--port", std::to_string(port)};
        command.insert(command.end(), arguments.begin(), arguments.end());
        vyx::test::ChildProcess older(VYX_OLDER_RELEASE_PROGRAM, command);
        ASSERT_TRUE(
            wait_until([&] { return older.output().find("stand-in venue server") != std::string::npos; },
                       {older.pid()}));
        auto& services = manager();
        EXPECT_FALSE(services.local_kavro_running(port));

        EXPECT_TRUE(services.start_local_kavro_service(SECRETS, port));
        // It has let go of the port; its exit may take a moment more (a sanitised build checks for
        // leaks on the way out).
        EXPECT_TRUE(older.wait(30s).has_value() || !alive(older.pid()));
        const auto pids = services.owned_pids();
        ASSERT_EQ(pids.size(), 1u);
        EXPECT_TRUE(wait_until([&] { return services.local_kavro_running(port); }, pids));
        EXPECT_TRUE(services.stop_local_kavro_service(port));
    }
}

TEST_F(LocalServices, OlderReleaseThatDoesNotStopWithinFiveSecondsFailsTheStart)
{
    vyx::test::ChildProcess older(VYX_OLDER_RELEASE_PROGRAM,
                                  {"--port", std::to_string(m_kavro_port), "--ignore-term"});
    ASSERT_TRUE(wait_until([&] { return older.output().find("stand-in venue server") != std::string::npos; },
                           {older.pid()}));
    auto& services = manager();
    try {
        services.start_local_kavro_service(SECRETS, m_kavro_port);
        ADD_FAILURE() << "started beside the older release";
    } catch (const LocalServiceError& error) {
        EXPECT_EQ(
            std::string(error.what()),
            "Egy elavult VYX Kavro szerver fut, de nem sikerült leállítani. Indítsd újra a szervergépet.");
    }
    EXPECT_TRUE(older.running());
    EXPECT_TRUE(services.owned_pids().empty());
}

TEST_F(LocalServices, ImitatorOnTheVenuePortIsNeverStopped)
{
    vyx::test::ChildProcess imitator(VYX_IMITATOR_PROGRAM, {"--port", std::to_string(m_kavro_port)});
    ASSERT_TRUE(
        wait_until([&] { return imitator.output().find("stand-in venue server") != std::string::npos; },
                   {imitator.pid()}));
    auto& services = manager();
    try {
        services.start_local_kavro_service(SECRETS, m_kavro_port);
        ADD_FAILURE() << "started beside the imitator";
    } catch (const LocalServiceError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "A " + hungarian_number_adjective(m_kavro_port) +
                      " portot már használja egy másik folyamat (PID: " + std::to_string(imitator.pid()) +
                      "). Új Kavro szerver nem indul.");
    }
    EXPECT_FALSE(services.stop_local_kavro_service(m_kavro_port));
    EXPECT_TRUE(imitator.running());
    EXPECT_TRUE(services.owned_pids().empty());
}

TEST_F(LocalServices, ForeignServicesOnTheWebPortSurviveAndAreNamed)
{
    vyx::test::LoopbackServer foreign;
    foreign.router().get("/api/health", [](const http::Request&) {
        return http::json_response({{"ok", true}});
    });
    foreign.router().get("/openapi.json", [](const http::Request&) {
        return http::json_response({{"info", {{"title", "Someone Else's API"}}}});
    });
    foreign.start();
    auto& services = manager(foreign.port());
    try {
        services.start_local_web_service(SECRETS);
        ADD_FAILURE() << "started beside the foreign service";
    } catch (const LocalServiceError& error) {
        EXPECT_EQ(std::string(error.what()), "A " + hungarian_number_adjective(foreign.port()) +
                                                 " porton egy másik webszolgáltatás fut. A VYX web "
                                                 "biztonságosan nem indítható el.");
    }
    EXPECT_FALSE(services.stop_local_web_service());
    EXPECT_TRUE(services.stop_local_services(m_kavro_port));
    EXPECT_TRUE(foreign.running());
    EXPECT_TRUE(services.owned_pids().empty());

    // A listener that answers nothing is named by its process id.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    const int silent_port = ntohs(address.sin_port);
    auto& silent = manager(silent_port);
    try {
        silent.start_local_web_service(SECRETS);
        ADD_FAILURE() << "started beside the silent listener";
    } catch (const LocalServiceError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "A " + hungarian_number_adjective(silent_port) +
                      " portot már használja egy nem azonosítható folyamat (PID: " +
                      std::to_string(::getpid()) + ").");
    }
    ::close(fd);
}

TEST_F(LocalServices, OwnedChildrenEndWithTheOrdinaryExitButOutliveTheQuickOne)
{
    for (const bool quick : {false, true}) {
        SCOPED_TRACE(quick ? "quick exit" : "ordinary exit");
        const auto owner =
            vyx::test::run_program(VYX_LOCAL_SERVICE_OWNER, {"--port", std::to_string(free_port(SOCK_STREAM)),
                                                             quick ? "--quick-exit" : "--exit"});
        ASSERT_EQ(owner.exit_code, 0) << owner.output;
        const auto at = owner.output.find("child ");
        ASSERT_NE(at, std::string::npos) << owner.output;
        const int child = std::stoi(owner.output.substr(at + 6));
        EXPECT_EQ(alive(child), quick);
        if (alive(child))
            ::kill(child, SIGKILL);
    }
}

TEST(ServiceLogs, RotatedFromTheLimitOn)
{
    vyx::test::TempDir folder;
    const struct
    {
        std::uint64_t size;
        bool rotated;
    } cases[] = {{SERVICE_LOG_LIMIT, true}, {SERVICE_LOG_LIMIT - 1, false}, {SERVICE_LOG_LIMIT + 10, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const auto log = folder / "x.out.log";
        const auto older = folder / "x.out.log.1";
        vyx::test::write_text_file(older, "the generation before");
        vyx::test::write_text_file(log, std::string(c.size, 'x'));
        EXPECT_EQ(rotate_service_log(log), c.rotated);
        EXPECT_EQ(fs::exists(log), !c.rotated);
        EXPECT_EQ(fs::file_size(older), c.rotated ? c.size : 21u);
    }
    EXPECT_FALSE(rotate_service_log(folder / "missing.log"));
}

TEST(ListenerLookup, ReadsNetstatAndProcTables)
{
    const std::string netstat =
        "\r\nActive Connections\r\n\r\n  Proto  Local Address   Foreign Address  State      PID\r\n"
        "  TCP    0.0.0.0:18765   0.0.0.0:0        LISTENING  4242\r\n"
        "  TCP    0.0.0.0:8765    10.0.0.2:5000    ESTABLISHED 17\r\n"
        "  tcp    [::]:8765       [::]:0           listening  901\r\n"
        "  TCP    0.0.0.0:8000    0.0.0.0:0        LISTENING  x12\r\n"
        "  TCP    0.0.0.0:8000    0.0.0.0:0        LISTENING  77\r\n";
    EXPECT_EQ(netstat_listener_pid(netstat, 8765), 901);
    EXPECT_EQ(netstat_listener_pid(netstat, 18765), 4242);
    EXPECT_EQ(netstat_listener_pid(netstat, 8000), std::nullopt); // the first line decides
    EXPECT_EQ(netstat_listener_pid(netstat, 765), std::nullopt);

    const std::string tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:223D 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 5551 1 "
        "0\n"
        "   1: 0100007F:223D 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 5552 1 "
        "0\n"
        "   2: 00000000:1F40 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 5553 1 "
        "0\n";
    EXPECT_EQ(listening_socket_inodes(tcp, 8765), std::vector<unsigned long>{5551});
    EXPECT_EQ(listening_socket_inodes(tcp, 8000), std::vector<unsigned long>{5553});
    EXPECT_TRUE(listening_socket_inodes(tcp, 40000).empty());
}

TEST(ServiceTexts, PortsTakeTheirHungarianSuffix)
{
    const std::vector<std::pair<int, std::string>> cases{
        {8765, "8765-ös"}, {8000, "8000-es"}, {8003, "8003-as"}, {8006, "8006-os"}, {8080, "8080-as"},
        {8010, "8010-es"}, {8100, "8100-as"}, {8020, "8020-as"}, {8040, "8040-es"}, {49152, "49152-es"}};
    for (const auto& [port, text] : cases)
        EXPECT_EQ(hungarian_number_adjective(port), text);
}

} // namespace
} // namespace vyx::net::client::test
