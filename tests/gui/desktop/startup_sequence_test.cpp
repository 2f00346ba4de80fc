/*
 * Runs the desktop start-up sequence in a child process and judges it from outside: by its exit
 * code, its log, the JSON lines it records and the files it leaves in its data folder. Each test
 * writes the settings and any special state first, then calls run() with the scripted dialog
 * answers. run() fills m_log and m_record, which the checks read afterwards. Some tests also give
 * the child something to meet: a held lock, a venue server, a public web or a taken port.
 */
#include <algorithm>
#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QLockFile>

#include "../../support/child_process.h"
#include "../../support/temp_dir.h"
#include "../../support/venue_server.h"
#include "../../support/web/real_public_web.h"
#include "app/secret_store.h"
#include "net/client/kavro_sync_client.h"
#include "http/client.h"

namespace vyx::gui::desktop
{
namespace
{
using nlohmann::json;
using vyx::test::free_port;
namespace fs = std::filesystem;

// Counts log lines that end in the given entry name. The bracket before it and the newline after
// it keep out longer names and the same word inside other text.
int count_entries(const std::string& log, const std::string& kind)
{
    int count = 0;
    const std::string marker = "] " + kind + "\n";
    for (auto at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1))
        ++count;
    return count;
}

// One run of the sequence in a child process on its own data folder.
class StartupSequenceTest : public testing::Test
{
protected:
    fs::path data() const { return m_root.path() / "data"; }

    // Writes settings.ini anew; the entries given land in its [network] section, which is why that
    // heading is written last.
    void write_settings(const std::map<std::string, std::string>& network)
    {
        fs::create_directories(data());
        std::ofstream ini(data() / "settings.ini");
        // Nothing leaves the machine: the portals and the public web point at a closed loopback port.
        const std::string closed = "http://127.0.0.1:" + std::to_string(free_port(SOCK_STREAM));
        ini << "[portal]\ndijugratas_base_url=" << closed << "/\nutanpotlas_base_url=" << closed
            << "/\ncharges_export_origin=" << closed << "\n[network]\n";
        // Left out when the caller brings its own address, so the key does not appear twice in the
        // section.
        if (!network.contains("public_web_url"))
            ini << "public_web_url=" << closed << "\n";
        for (const auto& [key, value] : network)
            ini << key << "=" << value << "\n";
    }

    // Writes the script, runs the child for at most three minutes, then loads its log and record.
    // A kavro_port of 0 means that a free port is picked; a test that has to reach the server
    // later passes its own.
    test::ProgramResult run(const json& dialogs, int kavro_port = 0, const test::EnvChanges& extra = {})
    {
        json script{{"dialogs", dialogs},
                    {"kavro_port", kavro_port ? kavro_port : free_port(SOCK_STREAM)},
                    {"record", (m_root.path() / "record.jsonl").string()}};
        // update() overwrites keys of the same name, so m_script_extra has to be filled before
        // run() is called.
        script.update(m_script_extra);
        test::write_text_file(m_root.path() / "script.json", script.dump());
        // Data, output and script all lie under m_root, so tests do not see each other's files.
        // The offscreen platform lets Qt open windows without a display.
        test::EnvChanges env{{"VYX_APP_DATA_DIR", data().string()},
                             {"VYX_OUTPUT_DIR", (m_root.path() / "output").string()},
                             {"VYX_TEST_STARTUP_SCRIPT", (m_root.path() / "script.json").string()},
                             {"VYX_DISABLE_DESKTOP_SUPERVISOR", "1"},
                             {"VYX_KAVRO_DISCOVERY_BIND", "127.0.0.1:0"},
                             {"VYX_PUBLIC_WEB_PORT", std::to_string(free_port(SOCK_STREAM))},
                             {"VYX_CLOUD_SYNC_URL", std::nullopt},
                             {"VYX_VENUE_KEY", std::nullopt},
                             {"QT_QPA_PLATFORM", "offscreen"}};
        // Applied after the defaults, so a test can replace one of them as well as add its own.
        for (const auto& [name, value] : extra)
            env[name] = value;
        // Taken from the final environment, since "extra" may have changed the port.
        m_web_port = std::stoi(*env["VYX_PUBLIC_WEB_PORT"]);
        auto result =
            test::run_program(VYX_STARTUP_CHILD_PATH, {"--desktop-ui"}, env, std::chrono::minutes(3));
        m_log = test::read_text_file(data() / "logs" / "app-crash.log");
        // Only the copy in memory is cleared. The child appends to record.jsonl, so a second run()
        // in one test would read back the lines of both.
        m_record.clear();
        std::ifstream lines(m_root.path() / "record.jsonl");
        for (std::string line; std::getline(lines, line);)
            m_record.push_back(json::parse(line));
        return result;
    }

    // A line is known by its key: "box", "dialog" or "main_window". The order in which the child
    // wrote them is kept.
    std::vector<json> recorded(const char* field) const
    {
        std::vector<json> out;
        for (const auto& line : m_record) {
            if (line.contains(field))
                out.push_back(line);
        }
        return out;
    }

    test::TempDir m_root;
    // Starts as an object, because update() in run() throws on a null value.
    json m_script_extra = json::object();
    std::string m_log;
    std::vector<json> m_record;
    int m_web_port = 0;
};

TEST_F(StartupSequenceTest, SecondInstanceIsBlockedAndLeavesTheFirstAlone)
{
    write_settings({});
    fs::create_directories(data() / "diagnostics");
    // The session mark of the first instance: the blocked one must neither rewrite nor remove it.
    test::write_text_file(data() / "diagnostics" / "active-session.json", "{\"session_id\": \"first\"}");
    // The test itself plays the first instance by holding the lock file the child will try. It has
    // to stay in scope until run() returns.
    QLockFile first(QString::fromStdString((data() / "application-v3.lock").string()));
    ASSERT_TRUE(first.tryLock(0));

    // An answer is scripted although none should be used. If the lock did not hold, the child
    // would get as far as a dialog and the check for none below would fail.
    const auto result = run(json::array({{{"event_id", "19824"}, {"role", "server"}}}));

    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(count_entries(m_log, "SECOND_INSTANCE_BLOCKED"), 1) << m_log;
    const auto boxes = recorded("box");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]["title"], "VYX Kavro Manager");
    EXPECT_EQ(boxes[0]["text"], "A program már fut. A második példány nem indul el.");
    EXPECT_TRUE(recorded("dialog").empty());
    EXPECT_EQ(test::read_text_file(data() / "diagnostics" / "active-session.json"),
              "{\"session_id\": \"first\"}");
}

TEST_F(StartupSequenceTest, CancellingTheDialogEndsCleanly)
{
    write_settings({});
    // With no answers the first dialog is recorded and then rejected, which gives one dialog line
    // and no main window.
    const auto result = run(json::array());
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(count_entries(m_log, "STARTUP_CANCELLED"), 1) << m_log;
    ASSERT_EQ(recorded("dialog").size(), 1u);
    // The GUI thread reads what poppler cannot.
    EXPECT_EQ(recorded("dialog")[0]["pdf_fallback"], true);
    EXPECT_TRUE(recorded("main_window").empty());
    // A cancelled start still leaves a proper last state with its reason, and not just the absence
    // of a window.
    const json context = json::parse(test::read_text_file(data() / "diagnostics" / "current-context.json"));
    EXPECT_EQ(context["application"]["details"]["state"], "stopped");
    EXPECT_EQ(context["application"]["details"]["reason"], "startup_cancelled");
}

TEST_F(StartupSequenceTest, ClientCheckFailsTwiceThenPassesAgainstTheVenueServer)
{
    using vyx::test::VENUE_KEY;
    vyx::test::VenueServer server(m_root.path() / "venue");
    net::client::SyncConfig desk_config;
    desk_config.server_url = server.url();
    desk_config.client_id = "szerver";
    desk_config.role = "server";
    desk_config.venue_key = VENUE_KEY;
    net::client::KavroSyncClient desk(desk_config);
    // The server is filled before the child starts. Competition C1 and the one file uploaded next
    // are what the log line below reports as competition_id and file_count=1.
    desk.publish_live_state(
        "19824", {{"competition_id", "C1"}, {"startlist", json::array({{{"rider", "Kiss Anna"}}})}});
    desk.upload_file("19824", "event-data", "startlists/start.json", "{}");
    // The billing settings are published under the office role. This first publish is the version
    // 1 in the log line.
    auto office_config = desk_config;
    office_config.role = "office";
    net::client::KavroSyncClient(office_config)
        .publish_billing_settings({{"szamlazz_hu/invoice_prefix", "LOV"}}, 0);

    write_settings({{"role", "tower"}});
    const std::string closed = "http://127.0.0.1:" + std::to_string(free_port(SOCK_STREAM));
    // The first answer meets a closed port, the second a running server without its key, the third
    // has both. That makes three dialogs, two warnings and one main window.
    const auto result = run(json::array({
        {{"event_id", "19824"}, {"role", "tower"}, {"server_url", closed}},
        {{"event_id", "19824"}, {"role", "tower"}, {"server_url", server.url()}},
        {{"event_id", "19824"}, {"role", "tower"}, {"server_url", server.url()}, {"venue_key", VENUE_KEY}},
    }));

    EXPECT_EQ(result.exit_code, 0) << result.output << m_log;
    EXPECT_EQ(recorded("dialog").size(), 3u);
    EXPECT_EQ(count_entries(m_log, "CLIENT_SERVER_NOT_READY"), 2) << m_log;
    EXPECT_EQ(count_entries(m_log, "CLIENT_SERVER_READY"), 1) << m_log;
    EXPECT_NE(m_log.find("event_id=\"19824\", competition_id=\"C1\", file_count=1, payment_row_count=0, "
                         "billing_settings={\"applied\":true,\"configured\":true,\"version\":1}"),
              std::string::npos)
        << m_log;
    const auto boxes = recorded("box");
    ASSERT_EQ(boxes.size(), 2u);
    for (const auto& box : boxes) {
        EXPECT_EQ(box["title"], "A központi szerver nem használható");
        // rfind from position 0 can match only at the very start. The rest of the text depends on
        // which check failed.
        EXPECT_EQ(
            box["text"].get<std::string>().rfind("Azért nem indult el a program, mert a „Kliens – bírói "
                                                 "torony / időmérés” szerepkör",
                                                 0),
            0u);
    }
    // The second pass reached the server but had no venue key yet.
    EXPECT_NE(boxes[1]["text"].get<std::string>().find("helyszínkulcs"), std::string::npos);
    ASSERT_EQ(recorded("main_window").size(), 1u);
    EXPECT_EQ(recorded("main_window")[0]["main_window"], "VYX Kavro Manager – Lumeryx 1.1.50");
    EXPECT_EQ(count_entries(m_log, "APPLICATION_EVENT_LOOP_ENDED"), 1);
}

TEST_F(StartupSequenceTest, ServerRoleStartsTheLocalServicesWhichOutliveTheWindow)
{
    write_settings({});
    // Picked here and not in run(), because the same port is asked again after the child has
    // ended.
    const int kavro_port = free_port(SOCK_STREAM);
    const auto result = run(json::array({{{"event_id", "19824"}, {"role", "server"}}}), kavro_port);

    EXPECT_EQ(result.exit_code, 0) << result.output << m_log;
    const auto windows = recorded("main_window");
    ASSERT_EQ(windows.size(), 1u) << m_log;
    // The child started these processes, so their PIDs are known here only through its record.
    const auto pids = windows[0]["service_pids"].get<std::vector<int>>();
    EXPECT_EQ(pids.size(), 2u);
    // The services outlive the desktop by design; the test ends them whatever happens below.
    struct EndServices
    {
        // The destructor also runs when a failed ASSERT leaves the test early. The list it refers
        // to is declared before it and so outlives it.
        const std::vector<int>& pids;
        ~EndServices()
        {
            for (int pid : pids)
                ::kill(pid, SIGTERM);
        }
    } end_services{pids};
    EXPECT_EQ(count_entries(m_log, "APPLICATION_EVENT_LOOP_ENDED"), 1) << m_log;

    // Both children keep serving after the desktop ended; each comes up in its own time.
    http::HttpClient http;
    // Tries up to 600 times with 100 ms between, about a minute plus the time of the requests. A
    // refused connection throws, which here only means that the service is not up yet.
    const auto answers = [&](const std::string& url) {
        for (int attempt = 0; attempt < 600; ++attempt) {
            try {
                if (http.get(url).status == 200)
                    return true;
            } catch (const std::exception&) {
            }
            // Signal 0 sends nothing and only asks whether the process exists. Once either service
            // is gone there is no point in waiting on.
            for (int pid : pids) {
                if (::kill(pid, 0) != 0)
                    return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    EXPECT_TRUE(answers("http://127.0.0.1:" + std::to_string(kavro_port) + "/api/health"));
    EXPECT_TRUE(answers("http://127.0.0.1:" + std::to_string(m_web_port) + "/api/health"));

    // The venue key and the local web's token were made on this first start and kept only as secrets;
    // the venue server started with that key.
    const json secrets = json::parse(test::read_text_file(data() / "secrets" / "secrets.json"));
    const std::string key = secrets.value("network/venue_key", std::string());
    EXPECT_EQ(key.size(), 43u);
    EXPECT_EQ(secrets.value("network/local_web_admin_token", std::string()).size(), 43u);
    // The key must not appear anywhere in the file, under whatever name.
    EXPECT_EQ(test::read_text_file(data() / "settings.ini").find(key), std::string::npos);
    const std::string active = "http://127.0.0.1:" + std::to_string(kavro_port) + "/api/active";
    // A refusal may arrive as an exception or as a response; both are brought down to the status
    // number.
    const auto status_of = [&](const http::Headers& headers) {
        try {
            return http.get(active, headers).status;
        } catch (const http::HttpError& error) {
            return error.status();
        }
    };
    EXPECT_EQ(status_of({}), 401);
    http::Headers with_key;
    with_key.set("X-Kavro-Key", key);
    with_key.set("X-Kavro-Client", "teszt");
    with_key.set("X-Kavro-Role", "tower");
    // Asks only that the key is accepted. Whether the server has an active event to return is left
    // open.
    EXPECT_NE(status_of(with_key), 401);
}

TEST_F(StartupSequenceTest, InstalledProgramSendsTheReportOfAnUnexpectedEndToThePublicWeb)
{
    test::RealPublicWeb web(m_root.path() / "public-web");
    ASSERT_TRUE(web.child->running()) << web.child->output();
    write_settings({{"public_web_url", web.url()}});
    // Written to the same secrets.json the child opens. The organiser named here is expected
    // further down as the license_id of the stored report.
    app::FileSecretStore(data() / "secrets" / "secrets.json")
        .write("network/public_admin_token", web.token_of(web.organiser_desktop("org-startup-crash")));
    // The run before this one ended without its clean mark.
    fs::create_directories(data() / "diagnostics");
    test::write_text_file(data() / "diagnostics" / "active-session.json", "{\"session_id\": \"earlier\"}");
    // Without the wait the empty answer list would cancel the first dialog at once, and the
    // process could end before the report has gone out.
    m_script_extra = {{"packaged", true}, {"wait_for_sent_report", true}};

    const auto result = run(json::array(), 0, {{"VYX_CRASH_REPORT_BASE_URL", web.url()}});
    EXPECT_EQ(result.exit_code, 0) << result.output << m_log;

    const auto listed = web.admin("GET", "/api/admin/crash-reports");
    ASSERT_EQ(listed.status, 200) << listed.body;
    const json reports = json::parse(listed.body);
    // Other kinds of report may be listed as well, so the row is looked for by kind and not by
    // position.
    const auto stored = std::find_if(reports.begin(), reports.end(), [](const json& row) {
        return row.value("kind", std::string()) == "unexpected_process_exit";
    });
    ASSERT_NE(stored, reports.end()) << listed.body;
    EXPECT_EQ((*stored)["license_id"], "org-startup-crash");
    // The report has left the pending folder, so it is not there to be sent again. is_empty throws
    // when the folder does not exist, so it must be there too.
    EXPECT_TRUE(fs::is_empty(data() / "diagnostics" / "pending"));
    EXPECT_EQ(web.child->stop(), 0) << web.child->output();
}

TEST_F(StartupSequenceTest, ServicesThatCannotStartEndTheProgramAsACrash)
{
    write_settings({});
    // A foreign listener on the venue server's port: it is never stopped, so the start must fail.
    const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 from the zeroed structure, so the system picks a free one at bind.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(blocker, 4), 0);
    // Reads back the port the system picked. It is in network byte order, hence the ntohs when it
    // is handed to run().
    socklen_t size = sizeof address;
    ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &size);

    const auto result =
        run(json::array({{{"event_id", "19824"}, {"role", "server"}}}), ntohs(address.sin_port));
    ::close(blocker);

    // A start that fails ends with 1, whereas a cancelled or blocked one ends with 0.
    EXPECT_EQ(result.exit_code, 1) << result.output << m_log;
    EXPECT_EQ(count_entries(m_log, "APPLICATION_STARTUP_OR_LOOP_CRASH"), 1) << m_log;
    // Only the middle of the message is matched: the port before it and the PID after it differ
    // from run to run.
    EXPECT_NE(m_log.find(" portot már használja egy másik folyamat (PID: "), std::string::npos) << m_log;
    EXPECT_TRUE(recorded("main_window").empty());
    EXPECT_EQ(count_entries(m_log, "PROCESS_EXIT"), 1);
}

} // namespace
} // namespace vyx::gui::desktop
