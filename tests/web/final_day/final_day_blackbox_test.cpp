#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <regex>
#include <numeric>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/child_process.h"
#include "../../support/temp_dir.h"
#include "../web_database_fixture.h"
#include "common/clock.h"
#include "common/files.h"
#include "web/accounts/admin_access.h"
#include "net/http/client.h"
#include "web/championship/final_day/championship_rounds.h"
#include "web/database.h"
#include "web/record_store.h"
#include "web/settings_store.h"

namespace vyx::web
{
namespace
{

namespace http = vyx::net::http;
using namespace std::chrono_literals;
using nlohmann::json;

std::uint16_t free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

struct Answer
{
    int status = 0;
    json body;
};

// The real program in --public-web mode on SQLite or on the run's PostgreSQL cluster, with two
// organisers and their desktop credentials; events, competitions and starts are written straight
// into its database, championships through its routes.
class FinalDayBlackBox : public testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        database_url = "sqlite:///" + (dir.path() / "web" / "vyx_web.db").string();
        if (GetParam() == "postgresql") {
            const char* url = test::postgres_url();
            if (!url)
                GTEST_SKIP() << "VYX_TEST_POSTGRES_URL is not set";
            m_schema = "vyx_final_day_" + std::to_string(::getpid());
            auto admin = Database::open(url);
            Session s = admin->session();
            s.execute("DROP SCHEMA IF EXISTS " + m_schema + " CASCADE");
            s.execute("CREATE SCHEMA " + m_schema);
            s.commit();
            const std::string base_url = url;
            database_url = base_url + (base_url.find('?') == std::string::npos ? "?" : "&") +
                           "options=-csearch_path%3D" + m_schema;
        }
        port = free_port();
        base = "http://127.0.0.1:" + std::to_string(port);
        child = std::make_unique<vyx::test::ChildProcess>(
            vyx::test::program_path(), std::vector<std::string>{"--public-web"},
            vyx::test::EnvChanges{{"VYX_ADMIN_TOKEN", "final-admin-token"},
                                  {"VYX_SYNC_TOKEN", "final-sync-token"},
                                  {"VYX_PUBLIC_WEB_PORT", std::to_string(port)},
                                  {"VYX_DATABASE_URL", database_url},
                                  {"VYX_APP_DATA_DIR", (dir.path() / "data").string()},
                                  {"VYX_OUTPUT_DIR", (dir.path() / "out").string()},
                                  {"VYX_LOCAL_WEB", std::nullopt}});
        for (int i = 0; i < 1500 && child->running(); ++i) {
            try {
                if (client.get(base + "/api/health").status == 200)
                    break;
            } catch (const http::HttpError&) {
            }
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(child->running()) << child->output();
        database = Database::open(database_url);
        for (const char* license : {"org-1", "org-2"}) {
            const std::string id = license;
            ASSERT_EQ(call("POST", "/api/admin/organisers",
                           json{{"license_id", id},
                                {"email", id + "@klub.test"},
                                {"name", id},
                                {"password", "szervezo-jelszo"}},
                           admin())
                          .status,
                      201);
            const auto issued = call("POST", "/api/admin/organisers/" + id + "/desktop-credentials",
                                     json{{"label", "torony"}}, admin());
            ASSERT_EQ(issued.status / 100, 2);
            http::Headers headers;
            headers.set("X-Sync-Token", issued.body["token"].get<std::string>());
            headers.set("X-Kavro-Machine", "GEP-" + id);
            desktops.push_back(headers);
        }
    }

    void TearDown() override
    {
        database.reset();
        if (child)
            child->stop();
        if (!m_schema.empty()) {
            auto admin = Database::open(test::postgres_url());
            Session s = admin->session();
            s.execute("DROP SCHEMA IF EXISTS " + m_schema + " CASCADE");
            s.commit();
        }
    }

    static http::Headers admin()
    {
        http::Headers headers;
        headers.set("X-Admin-Token", "final-admin-token");
        return headers;
    }

    Answer call(const std::string& method, const std::string& path, const json& body = nullptr,
                http::Headers headers = {})
    {
        http::ClientRequest request;
        request.method = method;
        request.url = base + path;
        if (!body.is_null()) {
            request.body = body.dump();
            headers.set("Content-Type", "application/json");
        }
        request.headers = std::move(headers);
        request.throw_on_error_status = false;
        const auto response = http::HttpClient().send(request);
        Answer answer;
        answer.status = response.status;
        answer.body = json::parse(response.body, nullptr, false);
        // No route of these answers a server error; the program's log tells why one did.
        if (answer.status >= 500)
            ADD_FAILURE() << method << " " << path << ": " << response.body << "\n" << child->output();
        return answer;
    }

    static std::string detail(const Answer& answer)
    {
        return answer.body.is_object() && answer.body["detail"].is_string()
                   ? answer.body["detail"].get<std::string>()
                   : answer.body.dump();
    }

    // --- the data of one championship final, written into the program's database

    void event(const std::string& id, const std::string& owner = "")
    {
        auto s = database->session();
        Record row("events");
        row.set("id", id).set("name", "Verseny " + id).set("championship_final", Value{true});
        if (!owner.empty())
            row.set("owner_license_id", owner);
        insert(s, row);
        s.commit();
    }

    std::int64_t competition(const std::string& event_id, const std::string& external_id,
                             const std::string& name, const std::string& mode, const std::string& scheduled)
    {
        auto s = database->session();
        Record row("competitions");
        row.set("event_id", event_id)
            .set("external_id", external_id)
            .set("name", name)
            .set("status", "finished")
            .set("result_mode", mode)
            .set("scheduled_at", Value{*common::parse_iso(scheduled)});
        const auto id = insert(s, row).integer("id");
        s.commit();
        return id;
    }

    std::int64_t start(std::int64_t competition_id, int order, const std::string& rider,
                       const std::string& horse, const std::string& status, std::optional<double> faults,
                       std::optional<double> time, const std::string& category = "Junior")
    {
        auto s = database->session();
        Record row("entries");
        row.set("competition_id", competition_id)
            .set("start_order", order)
            .set("rider_name", rider)
            .set("horse_name", horse)
            .set("category", category)
            .set("status", status)
            .set("faults", faults ? Value{*faults} : Value{})
            .set("time_seconds", time ? Value{*time} : Value{});
        const auto id = insert(s, row).integer("id");
        s.commit();
        return id;
    }

    static json entrant(const std::string& id, const std::string& rider, const std::string& horse,
                        const std::string& category)
    {
        return {{"id", id}, {"rider_name", rider}, {"horse_name", horse}, {"category", category}};
    }

    // Day 1 in competition "1", the final day in competition "2" (a two-round final) of event E1.
    json final_config(const json& categories, const json& entrants)
    {
        return {{"rounds", json::array({{{"id", "main"},
                                         {"name", "Bajnokság"},
                                         {"days", json::array({{{"id", "d1"},
                                                                {"label", "Szombat"},
                                                                {"date", "2026-05-02"},
                                                                {"event_id", "E1"},
                                                                {"competitions", json::array({"1"})}},
                                                               {{"id", "d2"},
                                                                {"label", "Vasárnap"},
                                                                {"date", "2026-05-03"},
                                                                {"event_id", "E1"},
                                                                {"final", true},
                                                                {"competitions", json::array({"2"})}}})}}})},
                {"categories", categories},
                {"entrants", entrants}};
    }

    // Only the day in competition "1": every entrant with a result there is ranked.
    json one_day_config(const json& categories, const json& entrants)
    {
        json config = final_config(categories, entrants);
        config["rounds"][0]["days"].erase(1);
        return config;
    }

    Answer save(const std::string& id, const json& config, bool is_public = true,
                const std::string& name = "Junior OB")
    {
        return call("PUT", "/api/admin/championships/" + id,
                    {{"name", name}, {"status", "live"}, {"is_public", is_public}, {"config", config}},
                    admin());
    }

    vyx::test::TempDir dir;
    std::string database_url;
    std::unique_ptr<vyx::test::ChildProcess> child;
    std::unique_ptr<Database> database;
    http::HttpClient client;
    std::uint16_t port = 0;
    std::string base;
    std::vector<http::Headers> desktops;

private:
    std::string m_schema;
};

TEST_P(FinalDayBlackBox, SaveActivationAndPublicReads)
{
    event("E1");
    event("E9");
    struct Case
    {
        std::string id;
        int status;
        std::string saved_as;
    };
    for (const Case& c :
         {Case{"x", 400, ""}, Case{"ob%202026", 400, ""}, Case{"%20ob-2026_a%20", 200, "ob-2026_a"}}) {
        SCOPED_TRACE(c.id);
        const auto answer =
            call("PUT", "/api/admin/championships/" + c.id,
                 {{"name", "OB"}, {"display", {{"show_on_web", true}}}, {"config", final_config({}, {})}},
                 admin());
        ASSERT_EQ(answer.status, c.status) << answer.body;
        if (c.status == 400)
            EXPECT_EQ(detail(answer),
                      "Az azonosító 2–64 betűt, számot, kötőjelet vagy aláhúzást tartalmazhat.");
        else
            EXPECT_EQ(answer.body["id"], c.saved_as);
    }
    // Not public: the display says so whatever the body said, and the public detail does not exist.
    const auto listed = call("GET", "/api/admin/championships", nullptr, admin());
    ASSERT_EQ(listed.body.size(), 1u);
    EXPECT_EQ(listed.body[0]["display"]["show_on_web"], false);
    EXPECT_EQ(listed.body[0]["status"], "draft");
    EXPECT_EQ(call("GET", "/api/championships/ob-2026_a").status, 404);
    EXPECT_EQ(call("GET", "/api/admin/championships").status, 401);

    // The desktop's switch: on makes a draft live and public, off keeps "live" and hides it.
    auto on =
        call("PATCH", "/api/admin/sync/championships/ob-2026_a/activation", {{"enabled", 1}}, desktops[0]);
    ASSERT_EQ(on.status, 200) << on.body;
    EXPECT_EQ(on.body["status"], "live");
    EXPECT_EQ(on.body["is_public"], true);
    EXPECT_EQ(call("GET", "/api/championships/ob-2026_a").status, 200);
    EXPECT_EQ(call("GET", "/api/championships?event_id=E1").body.size(), 1u);
    EXPECT_TRUE(call("GET", "/api/championships?event_id=E9").body.empty());
    auto off = call("PATCH", "/api/admin/sync/championships/ob-2026_a/activation", {{"enabled", false}},
                    desktops[0]);
    EXPECT_EQ(off.body["status"], "live");
    EXPECT_EQ(off.body["is_public"], false);
    EXPECT_EQ(off.body["display"]["show_on_web"], false);
    EXPECT_EQ(call("GET", "/api/championships/ob-2026_a").status, 404);
    EXPECT_EQ(
        call("PATCH", "/api/admin/sync/championships/nincs/activation", {{"enabled", true}}, desktops[0])
            .status,
        404);

    // Delete: gone, and the audit trail names every step.
    EXPECT_EQ(call("DELETE", "/api/admin/championships/ob-2026_a", nullptr, admin()).body,
              (json{{"deleted", true}}));
    EXPECT_EQ(detail(call("DELETE", "/api/admin/championships/ob-2026_a", nullptr, admin())),
              "A bajnokság nem található");
    auto s = database->session();
    std::vector<std::string> actions;
    for (const auto& row :
         select(s, "admin_audit_log", {{"entity_type", Value{std::string("championship")}}}, {{"id"}}))
        actions.push_back(row.text("action"));
    EXPECT_EQ(actions, (std::vector<std::string>{"championship.created", "championship.activation_changed",
                                                 "championship.activation_changed", "championship.deleted"}));
}

TEST_P(FinalDayBlackBox, JumpOffCreateUpdateAndDelete)
{
    event("E1");
    const auto day1 = competition("E1", "1", "Szombat", "faults_time", "2026-05-02T08:00:00Z");
    const std::vector<std::pair<std::string, std::string>> pairs = {{"Kiss Anna", "Aranyló"},
                                                                    {"Nagy Béla", "Barna"},
                                                                    {"Tóth Csilla", "Csillag"},
                                                                    {"Szabó Dóra", "Dália"}};
    json entrants = json::array();
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        start(day1, static_cast<int>(i + 1), pairs[i].first, pairs[i].second, "finished", i == 3 ? 8.0 : 0.0,
              60.0);
        entrants.push_back(
            entrant(std::string(1, static_cast<char>('a' + i)), pairs[i].first, pairs[i].second, "Junior"));
        entrants.push_back(
            entrant(std::string(1, static_cast<char>('A' + i)), pairs[i].first, pairs[i].second, "Senior"));
    }
    const json categories = json::array({{{"name", "Junior"}, {"tie_break", "jump_off_podium"}},
                                         {{"name", "Senior"}, {"tie_break", "jump_off_podium"}}});
    ASSERT_EQ(save("ob", one_day_config(categories, entrants)).status, 200);

    const std::string sync = "/api/admin/sync/championships/ob/tie-breaks";
    auto created =
        call("POST", sync, {{"category", " Junior "}, {"course", {{"obstacles", {"1", "2"}}}}}, desktops[0]);
    ASSERT_EQ(created.status, 200) << created.body;
    EXPECT_EQ(created.body["title"], "Junior bajnoki összevetés");
    EXPECT_EQ(created.body["status"], "draft");
    EXPECT_EQ(created.body["version"], 1);
    ASSERT_EQ(created.body["entries"].size(), 3u);
    const auto id = std::to_string(created.body["id"].get<std::int64_t>());

    struct Refusal
    {
        json body;
        int status;
        std::string text;
    };
    for (const Refusal& r :
         {Refusal{{{"category", "JUNIOR"}}, 409, "Ehhez a kategóriához már tartozik összevetés"},
          Refusal{{{"category", "Senior"}, {"entrant_keys", {"A"}}},
                  400,
                  "Az összevetéshez legalább két, azonos bajnoki helyen álló páros szükséges"}}) {
        const auto answer = call("POST", sync, r.body, desktops[0]);
        EXPECT_EQ(answer.status, r.status);
        EXPECT_EQ(detail(answer), r.text);
    }

    auto entries_with =
        [&](const std::vector<std::tuple<std::string, int, std::string, double, double>>& rows) {
            json list = json::array();
            for (const auto& [key, order, status, faults, time] : rows)
                list.push_back({{"entrant_key", key},
                                {"start_order", order},
                                {"rider_name", "Lovas " + key},
                                {"horse_name", "Ló " + key},
                                {"status", status},
                                {"faults", faults},
                                {"time_seconds", time},
                                {"protocol", {{"faults", {{"1", 4}}}}}});
            return list;
        };
    const auto update = [&](int version, const json& entries) {
        return call("PUT", sync + "/" + id, {{"version", version}, {"status", "live"}, {"entries", entries}},
                    desktops[0]);
    };
    // Swapping two start orders in one update works; the unique order holds at every step.
    ASSERT_EQ(update(1, entries_with({{"a", 2, "not_started", 0, 0},
                                      {"b", 1, "not_started", 0, 0},
                                      {"c", 3, "not_started", 0, 0}}))
                  .status,
              200);
    const auto third = update(2, entries_with({{"a", 1, "finished", 4, 40.1},
                                               {"b", 2, "finished", 0, 45.2},
                                               {"c", 3, "finished", 0, 45.2}}));
    ASSERT_EQ(third.status, 200) << third.body;
    EXPECT_EQ(third.body["version"], 3);
    std::map<std::string, json> ranks;
    for (const auto& entry : third.body["entries"])
        ranks[entry["entrant_key"]] = entry["rank"];
    EXPECT_EQ(ranks, (std::map<std::string, json>{{"a", 3}, {"b", 1}, {"c", 1}}));

    // Two clients from version 3: the first wins, the second learns the current version.
    const auto finished = entries_with(
        {{"a", 1, "finished", 4, 40.1}, {"b", 2, "finished", 0, 45.2}, {"c", 3, "finished", 0, 45.0}});
    EXPECT_EQ(update(3, finished).body["version"], 4);
    const auto stale = update(3, finished);
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(detail(stale), "Az összevetés közben megváltozott (aktuális verzió: 4)");

    for (const Refusal& r :
         {Refusal{entries_with({{"a", 1, "finished", 0, 1}, {"b", 2, "finished", 0, 1}}), 400,
                  "Az összevetés rögzített résztvevőlistája nem módosítható"},
          Refusal{entries_with(
                      {{"a", 1, "finished", 0, 1}, {"b", 1, "finished", 0, 1}, {"c", 3, "finished", 0, 1}}),
                  400, "Az indulási sorrend nem tartalmazhat ismétlést"}}) {
        const auto answer = update(4, r.body);
        EXPECT_EQ(answer.status, r.status);
        EXPECT_EQ(detail(answer), r.text);
    }
    EXPECT_EQ(call("PUT", sync + "/abc", {{"version", 4}, {"entries", json::array()}}, desktops[0]).status,
              422);
    EXPECT_EQ(detail(call("PUT", sync + "/999", {{"version", 4}, {"entries", json::array()}}, desktops[0])),
              "A bajnoki összevetés nem található");

    // Listed by category, with protocols; the standings see the decided jump-off.
    const auto listed = call("GET", "/api/admin/championships/ob/tie-breaks", nullptr, admin());
    ASSERT_EQ(listed.body.size(), 1u);
    EXPECT_EQ(listed.body[0]["entries"][0]["protocol"], (json{{"faults", {{"1", 4}}}}));

    EXPECT_EQ(call("DELETE", sync + "/" + id, nullptr, desktops[0]).body, (json{{"deleted", true}}));
    EXPECT_EQ(call("DELETE", sync + "/" + id, nullptr, desktops[0]).status, 404);
}

TEST_P(FinalDayBlackBox, OrganiserDesktopsChangeOnlyChampionshipsOfTheirEvents)
{
    event("E1", "org-2");
    const auto day1 = competition("E1", "1", "Szombat", "faults_time", "2026-05-02T08:00:00Z");
    start(day1, 1, "Kiss Anna", "Aranyló", "finished", 0.0, 60.0);
    start(day1, 2, "Nagy Béla", "Barna", "finished", 0.0, 60.0);
    ASSERT_EQ(save("ob", one_day_config(json::array({{{"name", "Junior"}, {"tie_break", "jump_off_podium"}}}),
                                        json::array({entrant("a", "Kiss Anna", "Aranyló", "Junior"),
                                                     entrant("b", "Nagy Béla", "Barna", "Junior")})))
                  .status,
              200);
    const std::string path = "/api/admin/sync/championships/ob";
    EXPECT_EQ(call("GET", path, nullptr, desktops[0]).status, 200);
    EXPECT_EQ(call("GET", path + "/tie-breaks", nullptr, desktops[0]).status, 200);
    EXPECT_EQ(call("PATCH", path + "/activation", {{"enabled", true}}, desktops[0]).status, 403);
    EXPECT_EQ(call("POST", path + "/tie-breaks", {{"category", "Junior"}}, desktops[0]).status, 403);
    EXPECT_EQ(call("POST", path + "/tie-breaks", {{"category", "Junior"}}, desktops[1]).status, 200);
    EXPECT_EQ(call("GET", path).status, 401);
}

// Prints a page with the Debian Chromium to PDF; once more when Chromium itself crashed.
std::string print_to_pdf(const std::string& url, const std::filesystem::path& pdf,
                         const std::filesystem::path& profile)
{
    const std::vector<std::string> arguments = {"--headless",
                                                "--no-sandbox",
                                                "--disable-gpu",
                                                "--no-first-run",
                                                "--user-data-dir=" + profile.string(),
                                                "--no-pdf-header-footer",
                                                "--print-to-pdf=" + pdf.string(),
                                                url};
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::filesystem::remove(pdf);
        const auto result =
            vyx::test::run_program("/usr/bin/chromium", arguments, {}, std::chrono::minutes(10));
        if (result.exit_code == 0 && std::filesystem::exists(pdf))
            return {};
        if (attempt == 1)
            return "chromium: " + std::to_string(result.exit_code) + " " + result.output;
    }
    return {};
}

std::string pdf_tool(const std::string& tool, const std::filesystem::path& pdf)
{
    return vyx::test::run_program(tool, tool == "/usr/bin/pdftotext"
                                            ? std::vector<std::string>{"-layout", pdf.string(), "-"}
                                            : std::vector<std::string>{pdf.string()})
        .output;
}

TEST_P(FinalDayBlackBox, PrintPagesOpenAsTheirAccessRuleSaysAndPrintMarkupLiterally)
{
    if (GetParam() != "sqlite")
        GTEST_SKIP() << "the pages read what the routes read; one backend shows them";
    event("E1");
    const auto day1 = competition("E1", "1", "Szombat", "faults_time", "2026-05-02T08:00:00Z");
    const std::string marked = "<b>Kiss</b> & \"Anna\"";
    start(day1, 1, marked, "Aranyló", "finished", 0.0, 60.0);
    start(day1, 2, "Nagy Béla", "Barna", "finished", 0.0, 61.0);
    start(day1, 3, "Tóth Csilla", "Csillag", "finished", 8.0, 58.0);
    ASSERT_EQ(save("ob",
                   one_day_config(json::array({{{"name", "Junior"}, {"tie_break", "jump_off_podium"}}}),
                                  json::array({entrant("a", marked, "Aranyló", "Junior"),
                                               entrant("b", "Nagy Béla", "Barna", "Junior"),
                                               entrant("c", "Tóth Csilla", "Csillag", "Junior")})),
                   false, "Junior <i>OB</i>")
                  .status,
              200);
    const auto created =
        call("POST", "/api/admin/championships/ob/tie-breaks",
             {{"category", "Junior"},
              {"course", {{"obstacles", {"1", "2", "", "3"}}, {"kavro", "Főpálya"}, {"time_allowed", "45"}}}},
             admin());
    ASSERT_EQ(created.status, 200) << created.body;
    const auto session_id = std::to_string(created.body["id"].get<std::int64_t>());
    json entries = json::array();
    for (const auto& entry : created.body["entries"])
        entries.push_back({{"entrant_key", entry["entrant_key"]},
                           {"start_order", entry["start_order"]},
                           {"rider_name", entry["rider_name"]},
                           {"horse_name", entry["horse_name"]},
                           {"status", "finished"},
                           {"faults", entry["start_order"] == 1 ? 4.0 : 0.0},
                           {"time_seconds", 40.5},
                           {"protocol", {{"faults", {{"1", entry["start_order"] == 1 ? 4 : 0}}}}}});
    ASSERT_EQ(call("PUT", "/api/admin/championships/ob/tie-breaks/" + session_id,
                   {{"version", 1},
                    {"status", "finished"},
                    {"course", created.body["course"]},
                    {"entries", entries}},
                   admin())
                  .status,
              200);

    const std::string results = "/championship/ob/results";
    const std::string protocol = "/championship/ob/tie-break/" + session_id + "/protocol";
    http::Headers cookie;
    cookie.set("Cookie", std::string(ADMIN_SESSION_COOKIE) + "=" +
                             admin_session_token("final-admin-token", "admin", "org-1",
                                                 std::chrono::duration_cast<std::chrono::seconds>(
                                                     std::chrono::system_clock::now().time_since_epoch())
                                                         .count() +
                                                     3600));
    struct Case
    {
        std::string path;
        http::Headers headers;
        int status;
        std::string text;
    };
    // Neither the loopback client nor the token header opens a page of a championship that is not public.
    for (const Case& c :
         {Case{results, {}, 404, "A bajnokság nem nyilvános"},
          Case{results, admin(), 404, "A bajnokság nem nyilvános"},
          Case{protocol, admin(), 404, "A bajnokság nem nyilvános"},
          Case{"/championship/nincs/results", cookie, 404, "A bajnokság nem található"},
          Case{"/championship/ob/tie-break/999/protocol", cookie, 404, "A bajnoki összevetés nem található"},
          Case{results, cookie, 200, ""}, Case{protocol, cookie, 200, ""}}) {
        SCOPED_TRACE(c.path);
        const auto answer = call("GET", c.path, nullptr, c.headers);
        EXPECT_EQ(answer.status, c.status);
        if (!c.text.empty()) {
            EXPECT_EQ(detail(answer), c.text);
        }
    }
    const auto openapi = call("GET", "/openapi.json");
    EXPECT_EQ(openapi.body["paths"].count("/championship/{championship_id}/results"), 0u);

    // Public now: Chromium prints both pages; the rider's markup comes out as text.
    ASSERT_EQ(
        call("PATCH", "/api/admin/sync/championships/ob/activation", {{"enabled", true}}, admin()).status,
        200);
    http::ClientRequest page;
    page.url = base + results;
    page.throw_on_error_status = false;
    const auto html = client.send(page).body;
    EXPECT_NE(html.find("&lt;b&gt;Kiss&lt;/b&gt; &amp; &quot;Anna&quot;"), std::string::npos);
    EXPECT_EQ(html.find("<b>Kiss</b>"), std::string::npos);
    EXPECT_NE(html.find("<title>Junior &lt;i&gt;OB&lt;/i&gt; – eredménylista</title>"), std::string::npos);
    EXPECT_NE(html.find("<th>Szombat</th>"), std::string::npos);
    EXPECT_NE(html.find("<strong>0 + 0</strong>"), std::string::npos) << html;
    EXPECT_NE(html.find("4.0 HP / 40.5 mp"), std::string::npos);

    const char* shots = std::getenv("VYX_SCREENSHOT_DIR");
    const auto out_dir = shots ? std::filesystem::path(shots) : dir.path() / "shots";
    std::filesystem::create_directories(out_dir);
    for (const auto& [name, path] :
         {std::pair<std::string, std::string>{"championship-results", results},
          std::pair<std::string, std::string>{"championship-tie-break-protocol", protocol}}) {
        SCOPED_TRACE(name);
        const auto pdf = out_dir / (name + ".pdf");
        const auto failure = print_to_pdf(base + path, pdf, dir.path() / ("chromium-" + name));
        ASSERT_TRUE(failure.empty()) << failure;
        const auto info = pdf_tool("/usr/bin/pdfinfo", pdf);
        // A4 across: about 842 x 595 points.
        std::smatch size;
        ASSERT_TRUE(
            std::regex_search(info, size, std::regex(R"(Page size:\s+([0-9.]+) x ([0-9.]+) pts \(A4\))")))
            << info;
        EXPECT_GT(std::stod(size[1]), std::stod(size[2]));
        const auto text = pdf_tool("/usr/bin/pdftotext", pdf);
        EXPECT_NE(text.find(marked), std::string::npos) << text;
        EXPECT_NE(text.find("Versenybíróság"), std::string::npos);
        if (name == "championship-tie-break-protocol") {
            EXPECT_NE(text.find("Főpálya · Alapidő: 45 mp"), std::string::npos) << text;
        }
    }
}

// Three Junior entrants carried 0, 4 and 8 into a two-round final whose first round they all finished.
class SecondRound : public FinalDayBlackBox
{
protected:
    void seed(const std::string& final_mode = "two_round")
    {
        event("E1");
        day1 = competition("E1", "1", "Szombat", "faults_time", "2026-05-02T08:00:00Z");
        final_id = competition("E1", "2", "Junior OB döntő", final_mode, "2026-05-03T08:00:00Z");
        const std::vector<std::tuple<std::string, std::string, double>> pairs = {
            {"Kiss Anna", "Aranyló", 0}, {"Nagy Béla", "Barna", 4}, {"Tóth Csilla", "Csillag", 8}};
        json entrants = json::array();
        int order = 0;
        for (const auto& [rider, horse, carried] : pairs) {
            ++order;
            start(day1, order, rider, horse, "finished", carried, 60.0);
            entry_ids.push_back(start(final_id, order, rider, horse, "finished", 0.0, 50.0 + order));
            entrants.push_back(
                entrant(std::string(1, static_cast<char>('a' + order - 1)), rider, horse, "Junior"));
        }
        ASSERT_EQ(save("ob", final_config(json::array({{{"name", "Junior"},
                                                        {"tie_break", "jump_off_podium"},
                                                        {"second_round_start_time", "14:30"}}}),
                                          entrants))
                      .status,
                  200);
    }

    Answer view()
    {
        return call("GET", "/api/competitions/" + std::to_string(final_id) + "/second-round-startlist");
    }

    static std::vector<std::string> riders(const json& round)
    {
        std::vector<std::string> out;
        for (const auto& row : round["rows"])
            out.push_back(row["rider_name"]);
        return out;
    }

    Answer override_round(int version, const std::vector<std::tuple<std::int64_t, int, std::string>>& rows,
                          const std::string& category = "Junior", const std::string& start_time = "")
    {
        json entries = json::array();
        for (const auto& [id, order, status] : rows)
            entries.push_back({{"id", id},
                               {"second_round_order", order},
                               {"status", status.empty() ? "not_started" : status}});
        return call(
            "PUT", "/api/admin/competitions/" + std::to_string(final_id) + "/second-round-control",
            {{"version", version}, {"category", category}, {"start_time", start_time}, {"entries", entries}},
            admin());
    }

    std::int64_t day1 = 0;
    std::int64_t final_id = 0;
    std::vector<std::int64_t> entry_ids;
};

TEST_P(SecondRound, FreezesInReverseStandingAndTakesOperatorChanges)
{
    seed();
    const auto frozen = view();
    ASSERT_EQ(frozen.status, 200) << frozen.body;
    EXPECT_TRUE(frozen.body["ready"]);
    EXPECT_EQ(riders(frozen.body), (std::vector<std::string>{"Tóth Csilla", "Nagy Béla", "Kiss Anna"}));
    EXPECT_EQ(frozen.body["start_time"], "2026-05-03T14:30");
    EXPECT_EQ(frozen.body["version"], 1);
    EXPECT_EQ(frozen.body["rows"][0]["championship_start_total"], 8.0);
    const auto anna = entry_ids[0], bela = entry_ids[1], csilla = entry_ids[2];

    struct Refusal
    {
        std::vector<std::tuple<std::int64_t, int, std::string>> rows;
        std::string category;
        std::string start_time;
        std::string text;
    };
    for (const Refusal& r : {Refusal{{{anna, 1, ""}, {bela, 2, ""}},
                                     "Junior",
                                     "",
                                     "A befagyasztott pároslista résztvevői nem módosíthatók"},
                             Refusal{{{anna, 1, ""}, {anna, 2, ""}, {csilla, 3, ""}},
                                     "Junior",
                                     "",
                                     "A befagyasztott pároslista résztvevői nem módosíthatók"},
                             Refusal{{{anna, 1, ""}, {bela, 2, ""}, {csilla, 4, ""}},
                                     "Junior",
                                     "",
                                     "A startsorrendnek 1-től folyamatosnak kell lennie"},
                             Refusal{{{anna, 1, ""}, {bela, 2, ""}, {csilla, 3, ""}},
                                     "Senior",
                                     "",
                                     "A kiválasztott kategória nem található"},
                             Refusal{{{anna, 1, ""}, {bela, 2, ""}, {csilla, 3, ""}},
                                     "Junior",
                                     "14:30",
                                     "A kezdési idő formátuma hibás"}}) {
        SCOPED_TRACE(r.text);
        const auto answer = override_round(1, r.rows, r.category, r.start_time);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(detail(answer), r.text);
    }
    EXPECT_EQ(view().body["version"], 1);

    auto first =
        override_round(1, {{anna, 1, ""}, {bela, 2, "wd"}, {csilla, 3, ""}}, "Junior", "2026-05-03T15:00");
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(riders(first.body), (std::vector<std::string>{"Kiss Anna", "Nagy Béla", "Tóth Csilla"}));
    EXPECT_EQ(first.body["rows"][1]["status"], "wd");
    EXPECT_EQ(first.body["start_time"], "2026-05-03T15:00");
    EXPECT_TRUE(first.body["manual_authoritative"]);
    ASSERT_EQ(override_round(2, {{anna, 3, ""}, {bela, 2, ""}, {csilla, 1, ""}}).status, 200);
    const auto stale = override_round(2, {{anna, 1, ""}, {bela, 2, ""}, {csilla, 3, ""}});
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(detail(stale), "A lista időközben megváltozott (aktuális verzió: 3)");

    EXPECT_EQ(detail(call("PUT", "/api/admin/competitions/" + std::to_string(day1) + "/second-round-control",
                          {{"version", 1}, {"category", "Junior"}, {"entries", json::array()}}, admin())),
              "Ez nem kétfordulós bajnoki versenyszám");
    EXPECT_EQ(detail(call("PUT", "/api/admin/competitions/99999/second-round-control",
                          {{"version", 1}, {"category", "Junior"}, {"entries", json::array()}}, admin())),
              "A versenyszám nem található");
    EXPECT_EQ(call("PUT", "/api/admin/competitions/" + std::to_string(final_id) + "/second-round-control",
                   {{"version", 1}, {"category", "Junior"}, {"entries", json::array()}})
                  .status,
              401);

    // The day-one competition has no second round until the setting switches it on.
    const auto plain = call("GET", "/api/competitions/" + std::to_string(day1) + "/second-round-startlist");
    EXPECT_EQ(plain.body["ready"], false);
    EXPECT_EQ(plain.body["version"], 0);
    EXPECT_EQ(call("GET", "/api/competitions/99999/second-round-startlist").status, 404);
}

TEST_P(SecondRound, RepairsRefreshedStartsAndDiscardsAfterADeletedEntry)
{
    seed();
    ASSERT_TRUE(view().body["ready"]);
    // A start-list refresh rewrote one pair without its result: the next read writes it back.
    {
        auto s = database->session();
        auto entry = *find(s, "entries", Value{entry_ids[1]});
        entry.set("status", "not_started").set_null("faults").set_null("time_seconds");
        update(s, entry);
        s.commit();
    }
    ASSERT_EQ(view().status, 200);
    {
        auto s = database->session();
        const auto entry = *find(s, "entries", Value{entry_ids[1]});
        EXPECT_EQ(entry.text("status"), "finished");
        EXPECT_EQ(entry.optional_real("faults"), 0.0);
        EXPECT_EQ(entry.optional_real("time_seconds"), 52.0);
        EXPECT_EQ(entry.text("result_source"), "warmapp");
    }
    ASSERT_EQ(override_round(1, {{entry_ids[0], 1, ""}, {entry_ids[1], 2, ""}, {entry_ids[2], 3, ""}}).status,
              200);
    // Deleting a frozen entry discards the state; the remaining pairs freeze again from version 1.
    {
        auto s = database->session();
        remove(s, "entries", Value{entry_ids[0]});
        s.commit();
    }
    const auto again = view();
    EXPECT_EQ(again.body["version"], 1);
    EXPECT_EQ(riders(again.body), (std::vector<std::string>{"Tóth Csilla", "Nagy Béla"}));
}

TEST_P(SecondRound, OfficialSecondResultsStartTheRoundAndWarmAppLeavingIsRemembered)
{
    seed();
    ASSERT_TRUE(view().body["ready"]);
    {
        auto s = database->session();
        auto entry = *find(s, "entries", Value{entry_ids[2]});
        entry.set("result_source", "official")
            .set("jump_off_faults", Value{4.0})
            .set("jump_off_time", Value{48.5});
        update(s, entry);
        s.commit();
    }
    const auto started = view();
    EXPECT_TRUE(started.body["started"]);
    EXPECT_EQ(started.body["rows"][0]["status"], "finished");
    EXPECT_EQ(started.body["rows"][0]["jump_off_faults"], 4.0);

    // WarmApp timing another competition of the event marks a frozen, unstarted state; naming it again
    // leaves the mark.
    const auto other = competition("E1", "3", "Másik", "two_round", "2026-05-03T12:00:00Z");
    {
        auto s = database->session();
        auto state = json::parse(setting_text(s, championship::setting_key(final_id)));
        state["started"] = false;
        set_setting_text(s, championship::setting_key(final_id), state.dump());
        s.commit();
    }
    auto s = database->session();
    const auto final_row = *find(s, "competitions", Value{final_id});
    const auto other_row = *find(s, "competitions", Value{other});
    championship::observe_warmapp_competition(s, final_row);
    championship::observe_warmapp_competition(s, other_row);
    championship::observe_warmapp_competition(s, final_row);
    const auto state = json::parse(setting_text(s, championship::setting_key(final_id)));
    EXPECT_EQ(state["source_switched_away"], true);
    EXPECT_EQ(setting_text(s, championship::warmapp_source_key("E1")), std::to_string(final_id));
}

TEST_P(SecondRound, FinalDayControlRoutes)
{
    seed();
    const std::string base_path = "/api/admin/championships/ob";
    const auto control = call("GET", "/api/admin/championship-sunday-control", nullptr, admin());
    ASSERT_EQ(control.status, 200) << control.body;
    ASSERT_EQ(control.body["second_rounds"].size(), 1u);
    EXPECT_EQ(control.body["second_rounds"][0]["round"]["ready"], true);
    ASSERT_EQ(control.body["championship_categories"].size(), 1u);
    const auto& junior = control.body["championship_categories"][0];
    EXPECT_EQ(junior["second_round_competition_id"], final_id);
    EXPECT_EQ(junior["second_round_start_time"], "14:30");
    EXPECT_EQ(junior["standings"]["rows"].size(), 3u);

    struct Case
    {
        std::string path;
        json body;
        int status;
        std::string text;
    };
    for (const Case& c :
         {Case{"/tie-break-course", {{"category", "Senior"}}, 400, "Ez nem összevetéses bajnoki kategória"},
          Case{
              "/sunday-category-control", {{"category", "Senior"}}, 404, "A bajnoki kategória nem található"},
          Case{"/sunday-category-control",
               {{"category", "Junior"}, {"start_time", "9:00"}},
               400,
               "A kezdési időt óra:perc formában add meg"},
          Case{"/sunday-status",
               {{"category", "Junior"}, {"entrant_key", "zz"}, {"status", "wd"}},
               404,
               "A bajnoki résztvevő nem található"},
          Case{"/sunday-status",
               {{"category", "Junior"}, {"entrant_key", "a"}, {"status", "wd"}},
               409,
               "Visszalépés csak nem létező eredménynél adható meg"}}) {
        SCOPED_TRACE(c.path + " " + c.body.dump());
        const auto answer = call("PUT", base_path + c.path, c.body, admin());
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_EQ(detail(answer), c.text);
    }
    EXPECT_EQ(call("PUT", "/api/admin/championships/nincs/sunday-status",
                   {{"category", "Junior"}, {"entrant_key", "a"}}, admin())
                  .status,
              404);

    // Clearing a withdrawal never set succeeds and leaves no category behind.
    const auto cleared =
        call("PUT", base_path + "/sunday-status", {{"category", "Junior"}, {"entrant_key", "a"}}, admin());
    ASSERT_EQ(cleared.status, 200) << cleared.body;
    EXPECT_EQ(cleared.body["name"], "Junior");
    {
        auto s = database->session();
        EXPECT_EQ(setting_text(s, "championship_sunday_status:ob"), "{}");
    }

    // The category plan moves the round's start time; a finished record's course stays closed.
    const json course = {{"obstacles", {"1", "2", "3"}}, {"time_allowed", "45"}};
    const auto plan =
        call("PUT", base_path + "/sunday-category-control",
             {{"category", "Junior"}, {"start_time", "15:45"}, {"tie_break_course", course}}, admin());
    ASSERT_EQ(plan.status, 200) << plan.body;
    EXPECT_EQ(plan.body["second_round"]["start_time"], "2026-05-03T15:45");
    EXPECT_EQ(plan.body["second_round"]["jump_off_course"], course);
    EXPECT_EQ(plan.body["second_round"]["version"], 2);
    {
        auto s = database->session();
        Record record("championship_tie_breaks");
        record.set("championship_id", "ob")
            .set("category", "junior")
            .set("status", "finished")
            .set_json("course_json", course);
        insert(s, record);
        s.commit();
    }
    const auto closed = call("PUT", base_path + "/tie-break-course",
                             {{"category", "Junior"}, {"course", json::object()}}, admin());
    EXPECT_EQ(closed.status, 409);
    EXPECT_EQ(detail(closed), "A lezárt vagy hivatalos összevetés pályája már nem módosítható");
    const auto same =
        call("PUT", base_path + "/sunday-category-control",
             {{"category", "Junior"}, {"start_time", "16:00"}, {"tie_break_course", course}}, admin());
    ASSERT_EQ(same.status, 200) << same.body;
    EXPECT_EQ(same.body["start_time"], "16:00");
    EXPECT_EQ(call("GET", "/api/admin/championship-sunday-control", nullptr, admin())
                  .body["championship_categories"][0]["second_round_start_time"],
              "16:00");

    const auto markers =
        call("GET", "/api/competitions/" + std::to_string(final_id) + "/championship-entrants");
    ASSERT_EQ(markers.status, 200);
    EXPECT_EQ(markers.body.size(), 3u);
}

// On PostgreSQL: reads and overrides of one final from many threads at once, against writers that hold
// row locks on the same competition's entries, all come to an end.
TEST_P(SecondRound, ConcurrentReadsOverridesAndRowLockHoldersAllFinish)
{
    if (GetParam() != "postgresql")
        GTEST_SKIP() << "row locks are a PostgreSQL matter";
    seed();
    ASSERT_TRUE(view().body["ready"]);
    constexpr int THREADS = 6;
    constexpr int ROUNDS = 8;
    std::vector<int> failures(THREADS * 2, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                if (t % 2 == 0) {
                    if (view().status != 200)
                        ++failures[t];
                } else {
                    const auto current = view().body["version"].get<int>();
                    const auto answer = override_round(
                        current, {{entry_ids[0], 3, ""}, {entry_ids[1], 2, ""}, {entry_ids[2], 1, ""}});
                    if (answer.status != 200 && answer.status != 409)
                        ++failures[t];
                }
            }
        });
        threads.emplace_back([&, t] {
            auto own = Database::open(database_url);
            for (int round = 0; round < ROUNDS; ++round) {
                auto s = own->session();
                s.query("SELECT \"id\" FROM \"entries\" WHERE \"competition_id\" = :p0 ORDER BY \"id\" FOR "
                        "UPDATE",
                        {Value{final_id}}, {ColumnKind::integer});
                s.execute("UPDATE \"entries\" SET \"club\" = :p0 WHERE \"competition_id\" = :p1",
                          {Value{"Klub " + std::to_string(round)}, Value{final_id}});
                s.commit();
            }
            (void)t;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(std::accumulate(failures.begin(), failures.end(), 0), 0);
    EXPECT_TRUE(view().body["ready"]);
}

INSTANTIATE_TEST_SUITE_P(Backends, FinalDayBlackBox, testing::Values("sqlite", "postgresql"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });
INSTANTIATE_TEST_SUITE_P(Backends, SecondRound, testing::Values("sqlite", "postgresql"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
} // namespace vyx::web
