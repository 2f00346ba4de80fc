/*
 * Runs the public web as a real server and checks it from outside, over raw HTTP and WebSocket
 * connections. Some tests start the program with --public-web on a free port, poll until it
 * answers, and read its exit code after stopping it. Others expect the start to fail and look at
 * the exit code, the output or the crash log. The first-start tests also open the database
 * themselves once the server has stopped, to see which settings it stored. All configuration
 * reaches the program through environment variables, and each test has its own data folder.
 */
#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../support/free_port.h"
#include "../support/child_process.h"
#include "../support/temp_dir.h"
#include "../support/web/real_public_web.h"
#include "raw_client.h"
#include "web/platform/public_web_mode.h"
#include "common/crypto.h"
#include "web/accounts/admin_access.h"
#include "web/official/official_payments.h"
#include "web/platform/database.h"
#include "web/platform/settings_store.h"
#include "web/receipts/receipt_configuration.h"

namespace vyx::web
{
namespace
{

using namespace std::chrono_literals;

using vyx::test::free_port;

// Sends one request on a new connection. A refused connection, a failed send or an unreadable
// answer all give std::nullopt, so callers can use it to poll a server that is still starting. An
// HTTP error status is a normal result here.
std::optional<test::RawResponse> request(std::uint16_t port, const std::string& text)
{
    try {
        test::RawConnection connection(port);
        if (!connection.send(text))
            return std::nullopt;
        return connection.read_response();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Called for success, for errors and for the preflight answer alike, because none of them may be
// kept by a cache.
void expect_no_store(const test::RawResponse& response)
{
    EXPECT_EQ(response.headers.value("Cache-Control"), "no-store");
    EXPECT_EQ(response.headers.value("Pragma"), "no-cache");
    EXPECT_EQ(response.headers.value("Expires"), "0");
}

// Supplies the temporary data and output folders that the started programs write to.
class PublicWebMode : public test::TempDataDirTest
{};

TEST_F(PublicWebMode, ServesHealthNotFoundAndPreflightOnThePortFromTheEnvironment)
{
    const auto port = free_port();
    // std::nullopt removes the variable, so a database URL set in the surrounding shell does not
    // reach the child and the default database is used.
    test::ChildProcess child(test::program_path(), {"--public-web"},
                             {{"VYX_ADMIN_TOKEN", "t-admin-token-of-thirty-two-characters"},
                              {"VYX_PUBLIC_WEB_PORT", std::to_string(port)},
                              {"VYX_DATABASE_URL", std::nullopt},
                              {"VYX_APP_DATA_DIR", data_dir().string()},
                              {"VYX_OUTPUT_DIR", output_dir().string()}});
    std::optional<test::RawResponse> health;
    // The port refuses connections until the server listens. The loop ends with the first answer
    // or when the child exits, so a failed start does not leave the test waiting.
    while (!health && child.running()) {
        health = request(port, "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        if (!health)
            std::this_thread::sleep_for(20ms);
    }
    // Without an answer the child has exited, and its output is the only hint as to why.
    ASSERT_TRUE(health.has_value()) << child.output();
    EXPECT_EQ(health->status, 200);
    const auto body = nlohmann::json::parse(health->body);
    EXPECT_EQ(body["service"], "vyx-kavro-web");
    EXPECT_EQ(body["service_version"], "0.24.93");
    EXPECT_EQ(body["ok"], true);
    EXPECT_EQ(body["database"], "ok");
    // Its members in their order, the time a UTC stamp to the millisecond.
    const auto ordered = nlohmann::ordered_json::parse(health->body);
    // nlohmann::json sorts its keys, so the order in which the server wrote them is visible only
    // through ordered_json.
    std::vector<std::string> keys;
    for (const auto& [key, value] : ordered.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "database", "service", "service_version", "time"}));
    EXPECT_TRUE(std::regex_match(body["time"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+00:00)")));
    expect_no_store(*health);
    // The default database is the SQLite file under the data folder.
    EXPECT_TRUE(std::filesystem::exists(data_dir() / "web" / "vyx_web.db"));

    // Under /api an unknown route answers with JSON. Pages elsewhere get HTML, which a later test
    // checks.
    const auto missing = request(port, "GET /api/no-such-route HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(nlohmann::json::parse(missing->body)["detail"], "A keresett oldal vagy adat nem található.");
    expect_no_store(*missing);

    // A browser sends such a request before one that carries a custom header. The answer has to
    // allow the admin token header by name, and it allows every origin.
    const auto preflight =
        request(port, "OPTIONS /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      "Origin: https://kavro.example\r\nAccess-Control-Request-Method: GET\r\n"
                      "Access-Control-Request-Headers: X-Admin-Token\r\n\r\n");
    ASSERT_TRUE(preflight.has_value());
    EXPECT_EQ(preflight->status, 200);
    EXPECT_EQ(preflight->headers.value("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(preflight->headers.value("Access-Control-Allow-Headers"), "X-Admin-Token");
    expect_no_store(*preflight);

    const auto description = request(port, "GET /openapi.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(description.has_value());
    EXPECT_EQ(nlohmann::json::parse(description->body)["info"]["title"], "VYX Kavro Manager Web API");

    // Stopping on request must count as a normal end, so the exit code is 0.
    EXPECT_EQ(child.stop(), 0) << child.output();
}

TEST_F(PublicWebMode, ServesTheShippedPagesAndCountsTheirVisits)
{
    const auto port = free_port();
    test::ChildProcess child(test::program_path(), {"--public-web"},
                             {{"VYX_ADMIN_TOKEN", "t-admin-token-of-thirty-two-characters"},
                              {"VYX_PUBLIC_WEB_PORT", std::to_string(port)},
                              {"VYX_DATABASE_URL", std::nullopt},
                              {"VYX_APP_DATA_DIR", data_dir().string()},
                              {"VYX_OUTPUT_DIR", output_dir().string()}});
    // The page requests identify themselves as a browser. The request for the statistics below
    // sends no such header.
    const std::string browser = "User-Agent: Mozilla/5.0 (X11; Linux x86_64) Firefox/128.0\r\n";
    std::optional<test::RawResponse> root;
    while (!root && child.running()) {
        root = request(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + browser + "\r\n");
        if (!root)
            std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(root.has_value()) << child.output();
    EXPECT_EQ(root->status, 200);
    EXPECT_NE(root->body.find("<!DOCTYPE html>"), std::string::npos);
    // Each of these paths must answer directly with its status, without a redirect.
    struct Case
    {
        const char* path;
        int status;
    };
    // The display and LED wall pages ship with the front-end files and are served here too.
    for (const auto& c : std::vector<Case>{{"/admin-login", 200},
                                           {"/robots.txt", 200},
                                           {"/favicon.ico", 200},
                                           {"/static/index.html", 200},
                                           {"/display", 200},
                                           {"/ledwall", 200}}) {
        const auto page = request(port, std::string("GET ") + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                            browser + "\r\n");
        ASSERT_TRUE(page.has_value()) << c.path;
        EXPECT_EQ(page->status, c.status) << c.path;
    }
    const auto traffic = request(port, "GET /api/admin/traffic HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Admin-Token: "
                                       "t-admin-token-of-thirty-two-characters\r\n\r\n");
    ASSERT_TRUE(traffic.has_value());
    ASSERT_EQ(traffic->status, 200) << traffic->body;
    const auto stats = nlohmann::json::parse(traffic->body);
    // Seven requests carried the browser header, but only the one for "/" counts as a view. The
    // login page, the static files and the wall pages must not add to it.
    EXPECT_EQ(stats["views"], 1) << child.output();
    EXPECT_EQ(stats["pages"][0]["name"], "/");
    EXPECT_EQ(child.stop(), 0) << child.output();
}

// The start fails before anything listens, so the crash log is the place where the reason is
// found. The rejected text has to appear in it.
TEST_F(PublicWebMode, APortThatIsNotANumberIsLoggedAsACrashAndFails)
{
    const auto result =
        test::run_vyx({"--public-web"}, {{"VYX_ADMIN_TOKEN", "t-admin-token-of-thirty-two-characters"},
                                         {"VYX_PUBLIC_WEB_PORT", "abc"},
                                         {"VYX_APP_DATA_DIR", data_dir().string()},
                                         {"VYX_OUTPUT_DIR", output_dir().string()}});
    EXPECT_NE(result.exit_code, 0);
    const auto log = test::read_text_file(data_dir() / "logs" / "public-web-crash.log");
    // An entry starts with an empty line, then the time and process id in brackets, then the error
    // text and a line end. [^] matches any character including a line break, so the text may span
    // several lines.
    const std::regex entry(R"(^\n\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\] \[PID \d+\]\n[^]*abc[^]*\n$)");
    EXPECT_TRUE(std::regex_match(log, entry)) << log;
}

// The port is valid and only the token is absent, so the token alone can stop the start. This
// failure too must leave a crash log.
TEST_F(PublicWebMode, AMissingAdminTokenStopsTheStart)
{
    const auto result = test::run_vyx({"--public-web"}, {{"VYX_ADMIN_TOKEN", std::nullopt},
                                                         {"VYX_PUBLIC_WEB_PORT", std::to_string(free_port())},
                                                         {"VYX_APP_DATA_DIR", data_dir().string()},
                                                         {"VYX_OUTPUT_DIR", output_dir().string()}});
    EXPECT_NE(result.exit_code, 0);
    EXPECT_TRUE(std::filesystem::exists(data_dir() / "logs" / "public-web-crash.log"));
}

// An IPv4 prefix has at most 32 bits, so /33 is invalid. The first element of the list is fine,
// and the message must name the bad one, without the space in front of it.
TEST_F(PublicWebMode, ATrustedProxyThatIsNeitherAddressNorRangeStopsTheStart)
{
    const auto result =
        test::run_vyx({"--public-web"}, {{"VYX_ADMIN_TOKEN", "t-admin-token-of-thirty-two-characters"},
                                         {"VYX_TRUSTED_PROXIES", "127.0.0.1, 10.0.0.0/33"},
                                         {"VYX_PUBLIC_WEB_HOST", "127.0.0.1"},
                                         {"VYX_PUBLIC_WEB_PORT", std::to_string(free_port())},
                                         {"VYX_APP_DATA_DIR", data_dir().string()},
                                         {"VYX_OUTPUT_DIR", output_dir().string()}});
    EXPECT_NE(result.exit_code, 0);
    EXPECT_NE(result.output.find("VYX_TRUSTED_PROXIES (trusted_proxies) eleme, \"10.0.0.0/33\", nem IP-cím"),
              std::string::npos)
        << result.output;
}

TEST_F(PublicWebMode, BehindTheNamedProxyEachClientHasItsOwnShareOfLiveViewers)
{
    vyx::test::RealPublicWeb web(data_dir() / "host", "sqlite", {{"VYX_TRUSTED_PROXIES", "127.0.0.9"}});
    const auto viewer = [&](const std::string& client) {
        return std::make_unique<test::RawWebSocket>(web.port, "/ws/events/EB1", 0, std::nullopt, "127.0.0.9",
                                                    "X-Forwarded-For: " + client + "\r\n");
    };
    // Holding the sockets keeps the connections open. If they were dropped in the loop, their
    // places would be freed and the limit never reached.
    std::vector<std::unique_ptr<test::RawWebSocket>> held;
    for (int i = 0; i < 64; ++i) {
        held.push_back(viewer("203.0.113.5"));
        ASSERT_EQ(held.back()->handshake_status(), 101) << i;
    }
    // The one client has its share; the others behind the same proxy have theirs.
    EXPECT_EQ(viewer("203.0.113.5")->handshake_status(), 503);
    // The header may also give an IPv6 address in brackets with a port. It has to be read as a
    // client of its own.
    EXPECT_EQ(viewer("[2001:db8:5:5::1]:443")->handshake_status(), 101);
    EXPECT_EQ(viewer("203.0.113.6")->handshake_status(), 101);
}

TEST_F(PublicWebMode, RefusalsOfTheWebItselfAreInHungarian)
{
    vyx::test::RealPublicWeb web(data_dir() / "host");
    // Both the plain text and the list of field failures arrive under the same key, so this serves
    // for either form.
    const auto detail_of = [](const test::RawResponse& response) {
        return nlohmann::json::parse(response.body)["detail"];
    };
    // A path outside /api gets a readable Hungarian page instead of JSON.
    const auto page = request(web.port, "GET /nincs-ilyen-oldal HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->status, 404);
    EXPECT_EQ(page->headers.value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("<html lang=\"hu\">"), std::string::npos);
    EXPECT_NE(page->body.find("Az oldal nem található"), std::string::npos);

    const auto method = request(web.port, "DELETE /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(method.has_value());
    EXPECT_EQ(method->status, 405);
    EXPECT_EQ(detail_of(*method), "Ezen a címen ez a kérés nem engedélyezett.");

    // Only the headers are sent, with 200000000 announced as the length. The refusal has to come
    // from that number alone; a server that waited for the body would never answer.
    const auto large =
        request(web.port, "POST /api/events/E1/change-requests HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Content-Type: application/json\r\nContent-Length: 200000000\r\n\r\n");
    ASSERT_TRUE(large.has_value());
    EXPECT_EQ(large->status, 413);
    EXPECT_EQ(detail_of(*large), "A kérés túl nagy, ezért nem dolgoztuk fel.");

    // The closing boundary line is absent, while the Content-Length sent with it is right. The
    // fault is therefore in the form itself and not in the transfer.
    const std::string unfinished =
        "--hatar\r\nContent-Disposition: form-data; name=\"event_id\"\r\n\r\n812\r\n";
    const auto form =
        request(web.port, "POST /api/rider/prize-invoice/verify HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Content-Type: multipart/form-data; boundary=hatar\r\nContent-Length: " +
                              std::to_string(unfinished.size()) + "\r\n\r\n" + unfinished);
    ASSERT_TRUE(form.has_value());
    EXPECT_EQ(form->status, 400);
    EXPECT_EQ(detail_of(*form), "A beküldött űrlap hiányos vagy hibás. Kérjük, küldd el újra.");

    // Two fields are wrong at once: the name has one character where two are needed, and the email
    // is no address. Both must be reported together, in the order checked below.
    const std::string short_name =
        R"({"requester_name":"A","requester_email":"nem-cim","request_type":"change",)"
        R"("details":"Kérem a lovam cseréjét."})";
    const auto invalid =
        request(web.port, "POST /api/events/E1/change-requests HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Content-Type: application/json\r\nContent-Length: " +
                              std::to_string(short_name.size()) + "\r\n\r\n" + short_name);
    ASSERT_TRUE(invalid.has_value());
    EXPECT_EQ(invalid->status, 422) << invalid->body;
    const auto failures = detail_of(*invalid);
    ASSERT_EQ(failures.size(), 2u) << invalid->body;
    EXPECT_EQ(failures[0]["loc"], nlohmann::json::array({"body", "requester_name"}));
    EXPECT_EQ(failures[0]["msg"], "Legalább 2 karakter szükséges.");
    EXPECT_EQ(failures[1]["msg"], "Érvénytelen e-mail-cím.");
    // Routes that check a path themselves answer in the same words.
    const auto path =
        request(web.port, "GET /api/competitions/abc/results HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->status, 422);
    EXPECT_EQ(detail_of(*path)[0]["msg"], "Egész számot kell megadni.");

    // The routes of the venue servers, the live results and the event administration check their
    // input by hand, and answer in the same words.
    ASSERT_EQ(web.admin("PUT", "/api/admin/live-events/EL1", R"({"name":"Logós Kupa"})").status, 200);
    // A complete form without the logo. It is refused with 422 for the absent field, while the
    // broken form above gives 400.
    const std::string no_logo =
        "--hatar\r\nContent-Disposition: form-data; name=\"cim\"\r\n\r\nx\r\n--hatar--\r\n";
    // One row per kind of input error: unreadable JSON, a value outside a fixed set, an absent
    // query parameter, a wrong type, a list that is too short, and a bad number in the path. The
    // text must match exactly.
    const struct
    {
        const char* method;
        const char* path;
        const char* content_type;
        std::string body;
        int status;
        const char* text;
    } cases[] = {
        {"POST", "/api/admin/sync/local-first/operations", "application/json", "{", 422,
         "A kérés törzse nem olvasható JSON."},
        {"POST", "/api/admin/sync/local-first/commands/1/ack", "application/json",
         R"({"source_id":"helyszin","status":"kesz"})", 422,
         "Az érték ezek egyike lehet: 'applied', 'conflict' vagy 'rejected'."},
        {"GET", "/api/admin/sync/local-first/commands", "application/json", "", 422, "Kötelező mező."},
        {"POST", "/api/admin/events/EL1/extra-operations/ack", "application/json", R"({"operation_ids":"a"})",
         422, "Listát kell megadni."},
        {"PUT", "/api/admin/sync/server-rendezvous", "application/json", R"({"lan_urls":[]})", 422,
         "Legalább 1 elemet kell megadni (most 0 van)."},
        {"PUT", "/api/admin/events/EL1/invoices", "application/json", R"({"invoices":[7]})", 422,
         "Objektumot kell megadni."},
        {"GET", "/api/live?event_id=EL1&include_championship=talan", "application/json", "", 422,
         "Igen vagy nem értéket kell megadni."},
        {"PUT", "/api/admin/competitions/abc/live", "application/json", "{}", 422,
         "Egész számot kell megadni."},
        {"POST", "/api/admin/live-events/EL1/logo", "multipart/form-data; boundary=hatar", unfinished, 400,
         "A beküldött űrlap hiányos vagy hibás. Kérjük, küldd el újra."},
        {"POST", "/api/admin/live-events/EL1/logo", "multipart/form-data; boundary=hatar", no_logo, 422,
         "Kötelező mező."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        // Every request carries the valid admin token, so a refusal can only be about the input.
        // The content type is sent with GET as well, where the empty body gives a length of 0.
        const auto refused = request(
            web.port, std::string(c.method) + " " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                          "X-Admin-Token: " + web.admin_token() + "\r\nContent-Type: " + c.content_type +
                          "\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body);
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(refused->status, c.status) << refused->body;
        const auto detail = detail_of(*refused);
        // Field errors come as a list whose first entry holds the message, while a broken form
        // gives the text directly.
        EXPECT_EQ(detail.is_array() ? detail[0]["msg"] : detail, c.text) << refused->body;
    }
}

TEST_F(PublicWebMode, AShortAdminTokenStopsTheStartWithItsOwnExitCode)
{
    // "x" and one character short of the least length.
    for (const std::string& token : {std::string("x"), std::string(31, 'k')}) {
        // Names the token in a failure message, since both rounds run the same checks.
        SCOPED_TRACE(token);
        const auto result =
            test::run_vyx({"--public-web"}, {{"VYX_ADMIN_TOKEN", token},
                                             {"VYX_PUBLIC_WEB_HOST", "127.0.0.1"},
                                             {"VYX_PUBLIC_WEB_PORT", std::to_string(free_port())},
                                             {"VYX_APP_DATA_DIR", data_dir().string()},
                                             {"VYX_OUTPUT_DIR", output_dir().string()}});
        // An exit code of its own lets whatever started the program tell a short token from other
        // failures. The message states the least length of 32, one more than the longer token
        // here.
        EXPECT_EQ(result.exit_code, PUBLIC_WEB_EXIT_WEAK_ADMIN_TOKEN) << result.output;
        EXPECT_NE(result.output.find("VYX_ADMIN_TOKEN legalább 32 karakter"), std::string::npos)
            << result.output;
    }
}

// Returns nullptr when the variable is unset or empty, so an empty value skips the PostgreSQL
// tests and does not lead to a failed connection.
const char* postgres_url()
{
    const char* url = std::getenv("VYX_TEST_POSTGRES_URL");
    return url != nullptr && *url != '\0' ? url : nullptr;
}

// A deployment's first start: each setting the host supplies on a database that has no tables yet.
struct DeploymentCase
{
    // Also the name of the case's data folder and the end of its schema name. It goes into SQL
    // without quotes, so it must consist of characters allowed in a plain identifier.
    const char* name;
    const char* variable;
    const char* value;
    // The key under which the setting is read back from the database after the server has stopped.
    const char* stored_key;
    // What the setting is stored as; empty: only that something sealed is there.
    std::string stored;
};

// The parameter is the backend. For PostgreSQL the fixture owns at most one schema at a time,
// whose name is kept in m_schema.
class PublicWebFirstStart : public PublicWebMode, public testing::WithParamInterface<std::string>
{
protected:
    // Runs after a failed assertion too, so the last schema does not stay behind in the shared
    // database. m_schema is set only for PostgreSQL, which means the URL is present whenever this
    // branch is taken.
    void TearDown() override
    {
        if (!m_schema.empty()) {
            auto admin = Database::open(postgres_url());
            Session session = admin->session();
            // CASCADE also removes the tables the server made; without it PostgreSQL refuses to
            // drop a schema that is not empty.
            session.execute("DROP SCHEMA IF EXISTS " + m_schema + " CASCADE");
            session.commit();
        }
        PublicWebMode::TearDown();
    }

    // An empty database of the backend: the SQLite file the web makes itself, or a new PostgreSQL schema.
    std::optional<std::string> empty_database(const std::string& label)
    {
        if (GetParam() != "postgresql")
            return std::nullopt;
        // Drops the schema of the previous case, because m_schema can remember only one name for
        // the clean-up.
        if (!m_schema.empty()) {
            auto admin = Database::open(postgres_url());
            Session session = admin->session();
            session.execute("DROP SCHEMA IF EXISTS " + m_schema + " CASCADE");
            session.commit();
        }
        // The process id keeps runs on the same server apart, as in vyx_first_start_4711_vat. The
        // name is kept before the schema is created, so the clean-up also works if creating it
        // fails.
        m_schema = "vyx_first_start_" + std::to_string(::getpid()) + "_" + label;
        {
            auto admin = Database::open(postgres_url());
            Session session = admin->session();
            session.execute("CREATE SCHEMA " + m_schema);
            session.commit();
        }
        // The search path travels inside the URL, so the server under test puts its tables into
        // the new schema without knowing about it. %3D is an encoded equals sign, and the
        // parameter is joined with & if the URL already has a query.
        const std::string base = postgres_url();
        return base + (base.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" +
               m_schema;
    }

    // Empty until the first schema is named, which tells the clean-up that there is nothing to
    // drop.
    std::string m_schema;
};

TEST_P(PublicWebFirstStart, EveryDeploymentSettingIsCopiedOnAnEmptyDatabase)
{
    // The skip comes before the first use of the URL, which empty_database would otherwise turn
    // from a null pointer into a string.
    if (GetParam() == "postgresql" && postgres_url() == nullptr)
        GTEST_SKIP() << "VYX_TEST_POSTGRES_URL is not set";
    const std::string setup_token = "first-start-setup-token";
    // The stored form can differ from the given one: the JSON loses its space, and of the setup
    // token only the SHA-256 hash is kept. The program key is sealed, so its exact stored text is
    // not compared.
    const std::vector<DeploymentCase> cases = {
        {"vat", "VYX_SZAMLAZZ_VAT_DEFAULTS", R"({"entry": "27"})", receipts::VAT_DEFAULTS_SETTING,
         R"({"entry":"27"})"},
        {"test_account", "VYX_SZAMLAZZ_TEST_ACCOUNT", "true", receipts::TEST_ACCOUNT_SETTING, "true"},
        {"program_key", "VYX_OFFICIAL_CHARGES_PROGRAM_KEY", "0123456789abcdef0123456789abcdef",
         OFFICIAL_CHARGES_PROGRAM_KEY_SETTING, ""},
        {"setup_token", "VYX_DEVELOPER_SETUP_TOKEN", "first-start-setup-token", DEVELOPER_SETUP_TOKEN_KEY,
         common::sha256_hex(setup_token)},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.variable);
        // Each case has its own folder, so the SQLite file of one case is never found by the next
        // and every start is a first start.
        const auto data = data_dir() / item.name;
        const auto url = empty_database(item.name);
        // The data path is absolute, so the URL has four slashes in a row: three from the prefix
        // and one from the path.
        const auto database_url = url ? *url : "sqlite:///" + (data / "web" / "vyx_web.db").string();
        const auto port = free_port();
        test::ChildProcess child(test::program_path(), {"--public-web"},
                                 {{"VYX_ADMIN_TOKEN", "t-admin-token-of-thirty-two-characters"},
                                  {"VYX_PUBLIC_WEB_HOST", "127.0.0.1"},
                                  {"VYX_PUBLIC_WEB_PORT", std::to_string(port)},
                                  {"VYX_DATABASE_URL", database_url},
                                  {item.variable, item.value},
                                  {"VYX_APP_DATA_DIR", data.string()},
                                  {"VYX_OUTPUT_DIR", output_dir().string()}});
        std::optional<test::RawResponse> health;
        // The settings are written during the start. An answer to the health request shows that
        // the start has finished.
        while (!health && child.running()) {
            health = request(port, "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            if (!health)
                std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(health.has_value()) << child.output();
        EXPECT_EQ(health->status, 200);
        // The server must be stopped before the test opens its database, so that nothing else is
        // using it while the stored value is read.
        EXPECT_EQ(child.stop(), 0) << child.output();

        auto database = Database::open(database_url);
        Session session = database->session();
        const auto stored = setting_text(session, item.stored_key);
        // For a sealed value the test can only say that something was stored. The others are
        // compared in full.
        if (item.stored.empty())
            EXPECT_FALSE(stored.empty());
        else
            EXPECT_EQ(stored, item.stored);
    }
}

// The parameter itself becomes the test's name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Backends, PublicWebFirstStart, testing::Values("sqlite_file", "postgresql"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// Spaces around the number are accepted, but the rest of the text must be digits. A number above
// 65535 is reported as out of range, apart from text that is no number at all.
TEST(PublicWebPort, IsAWholeNumber)
{
    EXPECT_EQ(parse_public_web_port("8000"), 8000);
    EXPECT_EQ(parse_public_web_port(" 8001 "), 8001);
    EXPECT_THROW(parse_public_web_port("abc"), std::invalid_argument);
    EXPECT_THROW(parse_public_web_port(""), std::invalid_argument);
    EXPECT_THROW(parse_public_web_port("80.5"), std::invalid_argument);
    EXPECT_THROW(parse_public_web_port("70000"), std::out_of_range);
    // The leading slash of the absolute folder follows the three of the prefix, which gives four.
    EXPECT_EQ(default_public_web_database_url("/data/VYX"), "sqlite:////data/VYX/web/vyx_web.db");
}

} // namespace
} // namespace vyx::web
