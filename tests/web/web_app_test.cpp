/*
 * Tests the web application by building an App over a temporary folder and an in-memory database,
 * then handing requests straight to its router, with no socket involved. The fixture owns the
 * folder, the database and the app, and collects what the app reports through its visit and error
 * callbacks. Tests build the app first, add their own routes and then compare the answers. They
 * cover caching headers, validation errors, visit counting, CORS, static files, route order, the
 * OpenAPI document and background tasks.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "http/static_files.h"
#include "web/platform/event_models.h"
#include "web/platform/record_store.h"
#include "web/platform/web_app.h"

namespace vyx::web
{
namespace
{

namespace http = vyx::http;
using namespace std::chrono_literals;

Settings test_settings(const std::string& cors = "*")
{
    Settings settings;
    settings.admin_token = "t";
    settings.cors_origins = cors;
    settings.database_url = "sqlite:///:memory:";
    return settings;
}

// Call make_app() before send(), because app is null until then. A test can call create_schema()
// or startup() itself when it needs tables.
class WebAppTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The static folder has to exist before an App is built, since the constructor throws
        // without it. report.pdf is placed beside that folder, not in it, so it can serve as a
        // file that /static must not reach.
        std::filesystem::create_directories(dir.path() / "static");
        test::write_text_file(dir.path() / "static" / "index.html", "<p>hi</p>");
        test::write_text_file(dir.path() / "report.pdf", "%PDF-1.4");
        database = Database::open("sqlite:///:memory:");
    }

    // Replaces any earlier app. The callbacks capture the fixture and read its fields at call
    // time, so a test can set fail_visits after the app has been built.
    App& make_app(const std::string& cors = "*")
    {
        AppOptions options;
        options.web_dir = dir.path();
        options.record_visit = [this](const http::Request& request) {
            if (fail_visits)
                throw std::runtime_error("visits table gone");
            visits.push_back(request.method() + " " + request.path());
        };
        options.error_log = [this](const std::string& message) { errors.push_back(message); };
        app = std::make_unique<App>(test_settings(cors), *database, options);
        return *app;
    }

    // Runs the router on the calling thread and returns its answer, so a handler's effects, such
    // as entries in visits, can be checked as soon as it returns.
    http::Response send(std::string method, std::string target,
                        std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {})
    {
        http::Request request(std::move(method), std::move(target));
        for (const auto& [name, value] : headers)
            request.headers().add(name, value);
        request.set_body(std::move(body));
        return app->router().handle(request);
    }

    test::TempDir dir;
    // Declared before app, so it is destroyed after it; the App is constructed with a reference to
    // this object.
    std::unique_ptr<Database> database;
    std::unique_ptr<App> app;
    std::vector<std::string> visits;
    std::vector<std::string> errors;
    bool fail_visits = false;
};

bool has_no_store_headers(const http::Response& response)
{
    return response.headers().value("Cache-Control") == "no-store" &&
           response.headers().value("Pragma") == "no-cache" && response.headers().value("Expires") == "0";
}

// One row of the table test. The name becomes part of the generated test name, so it must be
// unique and limited to characters GoogleTest accepts there.
struct ApiCase
{
    std::string name;
    std::string method;
    std::string target;
    int status;
};

// GoogleTest finds this overload by argument-dependent lookup and prints, for example, "GET
// /api/health" for a failing row instead of the raw bytes of the struct.
void PrintTo(const ApiCase& c, std::ostream* out)
{
    *out << c.method << " " << c.target;
}

class WebAppApiAnswers : public WebAppTest, public testing::WithParamInterface<ApiCase>
{};

// Every row sends the same Origin and body, but of the handlers added here only the one for
// /api/events parses the body. An empty id and no name there give 422, while the guarded route
// turns its HttpError into 401.
TEST_P(WebAppApiAnswers, CarryTheNoStoreHeaders)
{
    auto& web = make_app();
    web.get("/api/guarded",
            [](const http::Request&) -> http::Response { throw HttpError(401, "Nincs munkamenet."); });
    web.get("/api/download", [this](const http::Request& request) {
        auto answer = http::file_response(request, dir.path() / "report.pdf").value();
        // The handler asks for public caching on purpose: the check passes only if the app
        // replaces this value with no-store for paths under /api.
        answer.header("Cache-Control", "public, max-age=3600");
        return answer;
    });
    web.post("/api/events", [](const http::Request& request) {
        parse_body<EventIn>(request.body());
        return http::json_response({{"ok", true}});
    });
    database->create_schema();
    const auto& c = GetParam();
    const auto response = send(c.method, c.target, {{"Origin", "https://a.hu"}}, R"({"id": ""})");
    EXPECT_EQ(response.status(), c.status);
    EXPECT_TRUE(has_no_store_headers(response));
}

INSTANTIATE_TEST_SUITE_P(Table, WebAppApiAnswers,
                         testing::Values(ApiCase{"Health", "GET", "/api/health", 200},
                                         ApiCase{"MissingPath", "GET", "/api/nothing-here", 404},
                                         ApiCase{"WrongMethod", "DELETE", "/api/health", 405},
                                         ApiCase{"Unauthorised", "GET", "/api/guarded", 401},
                                         ApiCase{"FileDownload", "GET", "/api/download", 200},
                                         ApiCase{"InvalidBody", "POST", "/api/events", 422}),
                         [](const testing::TestParamInfo<ApiCase>& info) { return info.param.name; });

// Covers the two answers that do not get the no-store set: a page outside /api, which keeps its
// own max-age=60, and an exception other than HttpError, which becomes a plain 500 without the
// exception text "bug".
TEST_F(WebAppTest, AnswersOutsideTheApiKeepTheirHeadersAndCrashesGetThePlainServerError)
{
    auto& web = make_app();
    web.get("/page", [](const http::Request&) {
        return http::html_response("<p>x</p>").header("Cache-Control", "public, max-age=60");
    });
    web.get("/api/boom", [](const http::Request&) -> http::Response { throw std::logic_error("bug"); });
    const auto page = send("GET", "/page");
    EXPECT_EQ(page.headers().value("Cache-Control"), "public, max-age=60");
    EXPECT_FALSE(page.headers().contains("Pragma"));

    const auto boom = send("GET", "/api/boom");
    EXPECT_EQ(boom.status(), 500);
    EXPECT_EQ(boom.body(), "Internal Server Error");
    EXPECT_FALSE(boom.headers().contains("Pragma"));
    EXPECT_FALSE(boom.headers().contains("Expires"));
}

TEST_F(WebAppTest, ValidationFailuresAnswerTheDetailList)
{
    auto& web = make_app();
    web.post("/api/events", [](const http::Request& request) {
        parse_body<EventIn>(request.body());
        return http::json_response({{"ok", true}});
    });
    // Gives three errors in a fixed order: id is present but empty, name is absent, and is_public
    // is a string where a boolean is required.
    const auto response = send("POST", "/api/events", {}, R"({"id": "", "is_public": "no"})");
    ASSERT_EQ(response.status(), 422);
    const auto detail = nlohmann::json::parse(response.body())["detail"];
    // Must be an ASSERT, because indexing a const JSON array past its end is undefined; the test
    // has to stop here if entries are missing.
    ASSERT_EQ(detail.size(), 3u);
    EXPECT_EQ(detail[0]["loc"], nlohmann::json::parse(R"(["body","id"])"));
    EXPECT_EQ(detail[1]["loc"], nlohmann::json::parse(R"(["body","name"])"));
    EXPECT_EQ(detail[1]["type"], "missing");
    EXPECT_EQ(detail[2]["type"], "bool_type");
}

TEST_F(WebAppTest, ADeepBodyAnswers422WithTheDepthDetail)
{
    auto& web = make_app();
    web.post("/api/events", [](const http::Request& request) {
        parse_body<EventIn>(request.body());
        return http::json_response({{"ok", true}});
    });
    // The brackets are balanced, 44000 opening and 44000 closing, so the body is well-formed JSON
    // and the refusal comes from its depth alone. The single error points at the whole body
    // instead of the name field.
    const auto response = send("POST", "/api/events", {},
                               "{\"name\":" + std::string(44000, '[') + std::string(44000, ']') + "}");
    ASSERT_EQ(response.status(), 422);
    const auto detail = nlohmann::json::parse(response.body())["detail"];
    ASSERT_EQ(detail.size(), 1u);
    EXPECT_EQ(detail[0]["type"], "json_invalid");
    EXPECT_EQ(detail[0]["loc"], nlohmann::json::parse(R"(["body"])"));
    EXPECT_EQ(detail[0]["msg"], "A keres torzse tul melyen egymasba agyazott.");
}

TEST_F(WebAppTest, SuccessfulGetsOfPublicPagesCountOneVisit)
{
    auto& web = make_app();
    web.get("/live", [](const http::Request&) { return http::html_response("live"); });
    web.get("/app", [](const http::Request&) { return http::html_response("app"); });
    // Of these five requests only the first is counted. HEAD on the same page, the /app page and
    // the path with a trailing slash leave visits unchanged.
    send("GET", "/live");
    send("HEAD", "/live");
    send("GET", "/app");
    send("GET", "/live/");
    send("GET", "/info");
    EXPECT_EQ(visits, std::vector<std::string>{"GET /live"});

    // A failing visit callback must not reach the visitor: the page is still 200 with its body,
    // and the failure goes to error_log once.
    fail_visits = true;
    const auto answer = send("GET", "/live");
    EXPECT_EQ(answer.status(), 200);
    EXPECT_EQ(answer.body(), "live");
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 matches only at the start, so this is a prefix test and the rest of
    // the message may vary.
    EXPECT_EQ(errors[0].rfind("A webes látogatottság rögzítése sikertelen", 0), 0u);
}

TEST(CorsPolicy, OriginsAreTrimmedPiecesBetweenCommas)
{
    const auto two = CorsPolicy::parse("  https://a.hu , https://b.hu  ");
    EXPECT_FALSE(two.allow_all);
    EXPECT_EQ(two.origins, (std::vector<std::string>{"https://a.hu", "https://b.hu"}));
    EXPECT_TRUE(two.allows("https://b.hu"));
    // Trimming happens in parse() only; allows() compares the origin exactly, so a leading space
    // makes it fail.
    EXPECT_FALSE(two.allows(" https://b.hu"));
    EXPECT_FALSE(CorsPolicy::parse("").allows("https://a.hu"));
    EXPECT_TRUE(CorsPolicy::parse("*").allows("https://any.example"));
}

TEST_F(WebAppTest, PreflightsAreAnsweredForAllowedOriginsOnly)
{
    make_app("https://a.hu, https://b.hu");
    const std::vector<std::pair<std::string, std::string>> preflight = {
        {"Origin", "https://b.hu"},
        {"Access-Control-Request-Method", "PUT"},
        {"Access-Control-Request-Headers", "x-admin-token, content-type"}};
    // No route is registered for this path in the test, yet the preflight gets 200. The answer
    // names the one matching origin, not the whole list, and repeats the requested headers as
    // sent.
    const auto allowed = send("OPTIONS", "/api/admin/events/1", preflight);
    EXPECT_EQ(allowed.status(), 200);
    EXPECT_EQ(allowed.headers().value("Access-Control-Allow-Origin"), "https://b.hu");
    EXPECT_EQ(allowed.headers().value("Access-Control-Allow-Headers"), "x-admin-token, content-type");
    EXPECT_NE(allowed.headers().value("Access-Control-Allow-Methods").find("PUT"), std::string::npos);
    EXPECT_FALSE(allowed.headers().contains("Access-Control-Allow-Credentials"));
    EXPECT_TRUE(has_no_store_headers(allowed));

    auto refused_headers = preflight;
    // Index 0 is the Origin entry, so the order of the preflight list matters here.
    refused_headers[0].second = "https://c.hu";
    EXPECT_EQ(send("OPTIONS", "/api/health", refused_headers).status(), 400);

    const auto simple = send("GET", "/api/nothing", {{"Origin", "https://a.hu"}});
    EXPECT_EQ(simple.headers().value("Access-Control-Allow-Origin"), "https://a.hu");
    const auto other = send("GET", "/api/nothing", {{"Origin", "https://c.hu"}});
    EXPECT_FALSE(other.headers().contains("Access-Control-Allow-Origin"));
}

TEST_F(WebAppTest, StaticFilesAreServedAndAMissingStaticFolderStopsTheStart)
{
    make_app();
    const auto page = send("GET", "/static/index.html");
    EXPECT_EQ(page.status(), 200);
    // Held in memory since the start, with its validators.
    EXPECT_EQ(page.body(), "<p>hi</p>");
    EXPECT_FALSE(page.headers().get("ETag").value_or("").empty());
    // %2e%2e decodes to "..", which would lead to the report.pdf that SetUp really created. The
    // 404 therefore comes from the path check and not from an absent file.
    EXPECT_EQ(send("GET", "/static/%2e%2e/report.pdf").status(), 404);

    std::filesystem::remove_all(dir.path() / "static");
    AppOptions options;
    options.web_dir = dir.path();
    EXPECT_THROW(App(test_settings(), *database, options), std::runtime_error);
}

// Both routes match the same path, so the body tells which one was tried first: the accounts group
// wins although it was added second.
TEST_F(WebAppTest, RouterGroupsComeInTheirOrderWhateverTheRegistrationOrder)
{
    auto& web = make_app();
    web.get("/fiokom", [](const http::Request&) { return http::text_response("main"); });
    web.add(RouteGroup::accounts, "GET", "/fiokom",
            [](const http::Request&) { return http::text_response("accounts"); });
    EXPECT_EQ(send("GET", "/fiokom").body(), "accounts");
}

TEST_F(WebAppTest, InterfaceDescriptionFollowsTheRouteTable)
{
    auto& web = make_app();
    web.put("/api/admin/events/{event_id}", [](const http::Request&) { return http::json_response({}); })
        .summary("Upsert event")
        .body(EventIn::model())
        .answers(event_out_model());
    // The true flag marks a list: the request body schema checked below is an array, not a single
    // EntryIn.
    web.put("/api/admin/competitions/{competition_id}/startlist",
            [](const http::Request&) { return http::json_response({}); })
        .body(EntryIn::model(), true)
        .answers(entry_out_model(), true);
    web.get("/api/admin/session", [](const http::Request&) { return http::json_response({}); }).hidden();
    web.get("/live", [](const http::Request&) { return http::html_response(""); });

    const auto response = send("GET", "/openapi.json");
    ASSERT_EQ(response.status(), 200);
    // doc is const, so operator[] requires the key to exist; use contains() for keys that may be
    // absent.
    const auto doc = nlohmann::json::parse(response.body());
    EXPECT_EQ(doc["info"]["title"], "VYX Kavro Manager Web API");
    EXPECT_EQ(doc["info"]["version"], "0.24.93");
    EXPECT_TRUE(doc["paths"].contains("/api/health"));
    EXPECT_FALSE(doc["paths"].contains("/api/admin/session"));
    // /live was not marked hidden, yet it is left out as well, so hidden() is not the only way a
    // route stays out of the document.
    EXPECT_FALSE(doc["paths"].contains("/live"));
    EXPECT_FALSE(doc["paths"].contains("/openapi.json"));
    const auto& put = doc["paths"]["/api/admin/events/{event_id}"]["put"];
    EXPECT_EQ(put["requestBody"]["content"]["application/json"]["schema"]["$ref"],
              "#/components/schemas/EventIn");
    EXPECT_EQ(put["parameters"][0]["name"], "event_id");
    EXPECT_TRUE(put["responses"].contains("422"));
    const auto& list = doc["paths"]["/api/admin/competitions/{competition_id}/startlist"]["put"];
    EXPECT_EQ(list["requestBody"]["content"]["application/json"]["schema"]["type"], "array");
    const auto& schemas = doc["components"]["schemas"];
    EXPECT_EQ(schemas["EventIn"]["properties"]["id"]["maxLength"], 64);
    EXPECT_EQ(schemas["EventIn"]["required"], nlohmann::json::parse(R"(["id","name"])"));
    EXPECT_TRUE(schemas.contains("EventOut"));
    EXPECT_TRUE(schemas.contains("EntryOut"));
    EXPECT_TRUE(schemas.contains("HTTPValidationError"));
}

// The tasks capture local variables by reference, so shutdown() must finish before this function
// returns; the app itself belongs to the fixture and lives longer.
TEST_F(WebAppTest, StartCreatesTablesAndRunsTheLoopsUntilStop)
{
    auto& web = make_app();
    std::vector<std::string> started;
    std::mutex mutex;
    std::atomic<int> stopped{0};
    for (const char* name :
         {"_nav_sync_loop", "_official_startlist_fallback_loop", "_warmapp_result_persistence_loop"}) {
        // name is captured by value because the loop variable changes while earlier tasks may
        // still need theirs.
        web.add_background_task(name, [&, name](std::stop_token token) {
            {
                std::lock_guard lock(mutex);
                started.push_back(name);
            }
            while (wait_or_stop(token, 10ms)) {
            }
            ++stopped;
        });
    }
    // An exception leaving a task is kept as "name: message", while a task that simply returns,
    // like the next one, is not listed as a failure.
    web.add_background_task("failing", [](std::stop_token) { throw std::runtime_error("portal down"); });
    web.add_background_task("finished", [](std::stop_token) {});
    web.startup();
    {
        auto session = database->session();
        // The test never calls create_schema(), so a count of 0 shows that the events table exists
        // once startup() has returned.
        EXPECT_EQ(count(session, "events"), 0);
    }
    // Waits until all three loops have run their first step, so the stop count below is about
    // tasks that really started. The lock is released on each pass to let them add their names.
    while (true) {
        std::lock_guard lock(mutex);
        if (started.size() == 3)
            break;
    }
    web.shutdown();
    // Read right after shutdown(), so the value 3 requires that shutdown() waits for the loops to
    // end and does not merely request the stop.
    EXPECT_EQ(stopped.load(), 3);
    EXPECT_EQ(web.background_failures(), std::vector<std::string>{"failing: portal down"});
}

} // namespace
} // namespace vyx::web
