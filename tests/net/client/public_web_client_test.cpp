#include <atomic>
#include <chrono>
#include <mutex>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/temp_dir.h"
#include "../../support/web/real_public_web.h"
#include "app/tls_context.h"
#include "common/files.h"
#include "fake_public_web.h"
#include "loopback_server.h"
#include "net/client/public_web_client.h"
#include "http/response.h"
#include "http/sync_credentials.h"
#include "recording_sleeper.h"

namespace vyx::net::client
{
namespace
{

using Json = nlohmann::json;
using namespace std::chrono_literals;
using test::RecordingSleeper;

constexpr const char* TOKEN = "organiser-credential-2b7d";

// A scripted public web on TLS loopback: every request is recorded and answered by answer().
class ScriptedWeb
{
public:
    ScriptedWeb()
    {
        for (const char* method : {"GET", "PUT", "POST", "PATCH", "DELETE"}) {
            server.router().add(method, "/{rest...}", [this](const http::Request& request) {
                int now = ++active;
                int seen = max_active.load();
                while (now > seen && !max_active.compare_exchange_weak(seen, now)) {
                }
                http::Response response = handle(request);
                --active;
                return response;
            });
        }
        auto pem = common::read_file(server.ca_file());
        EXPECT_TRUE(pem && app::add_test_certificate_authority(*pem));
        server.start();
    }

    http::Response handle(const http::Request& request)
    {
        std::function<http::Response(const http::Request&)> reply;
        {
            std::lock_guard lock(mutex);
            requests.push_back(request);
            reply = answer;
        }
        return reply ? reply(request) : http::json_response(Json{{"ok", true}});
    }

    std::vector<http::Request> seen()
    {
        std::lock_guard lock(mutex);
        return requests;
    }

    std::string base() const { return server.url(""); }

    vyx::test::TlsLoopbackServer server;
    std::mutex mutex;
    std::vector<http::Request> requests;
    std::function<http::Response(const http::Request&)> answer;
    std::atomic<int> active{0};
    std::atomic<int> max_active{0};
};

std::string error_of(const std::function<void()>& call)
{
    try {
        call();
    } catch (const PublicWebError& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(PublicWebClient, RetriesOnlyGetsOnGatewayStatusesWaitingOutsideTheLock)
{
    struct Case
    {
        const char* name;
        std::string method;
        std::vector<int> statuses;
        std::string expected; // the answer's ok flag as "ok", else the error text
        std::vector<double> waits;
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        {"GET 503, 503, 200", "GET", {503, 503, 200}, "ok", {0.25, 0.50}, 3},
        {"GET 503 three times", "GET", {503, 503, 503}, "válasz 3", {0.25, 0.50}, 3},
        {"GET 502 then 504 then 404", "GET", {502, 504, 404}, "válasz 3", {0.25, 0.50}, 3},
        {"PUT 503 is raised at once", "PUT", {503, 200}, "válasz 1", {}, 1},
        {"POST 502 is raised at once", "POST", {502, 200}, "válasz 1", {}, 1},
        {"GET 404 is not retried", "GET", {404, 200}, "válasz 1", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWeb web;
        std::size_t next = 0;
        web.answer = [&](const http::Request&) {
            const int status = c.statuses[next++];
            if (status < 400)
                return http::json_response(Json{{"ok", true}}, status);
            return http::detail_response(status, "válasz " + std::to_string(next));
        };
        RecordingSleeper sleeper;
        PublicWebClient client(web.base() + "//", TOKEN, 2.0, sleeper);
        std::string outcome;
        try {
            const Json answer =
                client.request_json(c.method, "/api/x", c.method == "GET" ? Json() : Json::object());
            outcome = answer.value("ok", false) ? "ok" : answer.dump();
        } catch (const PublicWebError& error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome, c.expected);
        EXPECT_EQ(sleeper.waits, c.waits);
        EXPECT_EQ(web.seen().size(), c.requests);
    }
}

TEST(PublicWebClient, ErrorsCarryTheDetailOrTheStatusLine)
{
    ScriptedWeb web;
    RecordingSleeper sleeper;
    PublicWebClient client(web.base(), TOKEN, 2.0, sleeper);
    web.answer = [](const http::Request&) { return http::detail_response(404, "A verseny nem található"); };
    EXPECT_EQ(error_of([&] { client.event_competitions("812"); }), "A verseny nem található");
    web.answer = [](const http::Request&) {
        return http::detail_response(422, Json::array({Json{{"loc", "body"}}}));
    };
    EXPECT_EQ(error_of([&] { client.users(); }), R"([{"loc":"body"}])");
    web.answer = [](const http::Request&) { return http::text_response("nope", 409); };
    EXPECT_EQ(error_of([&] { client.users(); }), "HTTP Error 409: Conflict");
    web.answer = [](const http::Request&) { return http::text_response("<html>", 200, "text/html"); };
    EXPECT_EQ(error_of([&] { client.users(); }), "A webes szolgáltatás válasza nem értelmezhető JSON.");
}

TEST(PublicWebClient, ATimeOutIsRaisedAfterOneAttempt)
{
    ScriptedWeb web;
    // The answer is held back until the client gave up; the time-out leaves room for the TLS
    // handshake on a busy machine.
    std::promise<void> gave_up;
    auto released = gave_up.get_future().share();
    web.answer = [released](const http::Request&) {
        released.wait_for(60s);
        return http::json_response(Json{{"ok", true}});
    };
    RecordingSleeper sleeper;
    PublicWebClient client(web.base(), TOKEN, 3.0, sleeper);
    EXPECT_NE(error_of([&] { client.health(); }), "(no error)");
    gave_up.set_value();
    EXPECT_EQ(web.seen().size(), 1u);
    EXPECT_TRUE(sleeper.waits.empty());
}

TEST(PublicWebClient, RequestsOfTwoThreadsRunStrictlyOneAfterTheOther)
{
    ScriptedWeb web;
    web.answer = [](const http::Request&) {
        std::this_thread::sleep_for(30ms);
        return http::json_response(Json{{"ok", true}});
    };
    auto calls = [&] {
        PublicWebClient client(web.base(), TOKEN, 5.0);
        for (int i = 0; i < 5; ++i)
            client.publish_event_live("812", Json{{"n", i}});
    };
    std::thread first(calls);
    std::thread second(calls);
    first.join();
    second.join();
    EXPECT_EQ(web.seen().size(), 10u);
    EXPECT_EQ(web.max_active.load(), 1);
}

TEST(PublicWebClient, ABoundedClientGivesUpOnATakenLockWithinItsOwnTimeOut)
{
    ScriptedWeb web;
    std::promise<void> release;
    auto released = release.get_future().share();
    web.answer = [released](const http::Request& request) {
        if (request.path() == "/api/slow")
            released.wait_for(60s);
        if (request.path() == "/map.pdf")
            return http::text_response("%PDF-1.4", 200, "application/pdf");
        return http::json_response(Json{{"ok", true}});
    };
    // Another thread's request holds the lock while the web keeps it waiting.
    std::thread holder([&] {
        PublicWebClient client(web.base(), TOKEN, 60.0);
        client.request_json("POST", "/api/slow", Json::object());
    });
    while (web.seen().empty())
        std::this_thread::sleep_for(5ms);

    RecordingSleeper sleeper;
    PublicWebClient bounded(web.base(), TOKEN, 1.0, sleeper, {"127.0.0.1"});
    bounded.bound_lock_wait();
    const std::string map = "https://127.0.0.1:" + std::to_string(web.server.port()) + "/map.pdf";
    const std::string busy = "A webes szolgáltatás foglalt: a program egy másik kérése még nem ért véget.";
    EXPECT_EQ(error_of([&] { bounded.health(); }), busy);
    EXPECT_EQ(error_of([&] { bounded.factory_reset_payments("812"); }), busy);
    EXPECT_EQ(error_of([&] { bounded.download_official_course_map(map); }), busy);
    // Nothing of the bounded client went out.
    EXPECT_EQ(web.seen().size(), 1u);

    release.set_value();
    holder.join();
    // With the lock free the same client goes through.
    EXPECT_EQ(bounded.health().value("ok", false), true);
    EXPECT_EQ(bounded.download_official_course_map(map), "%PDF-1.4");
    EXPECT_TRUE(sleeper.waits.empty());
}

TEST(PublicWebClient, RequestsCarryTheCredentialsEncodedSegmentsAndOnlyTheGivenKeys)
{
    ScriptedWeb web;
    PublicWebClient client(web.base(), TOKEN);
    client.event_online_payments("a/b ő");
    client.publish_invoices("812", Json::array({Json{{"row", 1}}}));
    client.publish_invoices("812", Json::array(), Json(), Json::array({Json{{"name", "Box"}}}), true);
    client.sync_finance("812", "", "17", Json());
    client.championship("bajnokság 2026");
    const auto requests = web.seen();
    ASSERT_EQ(requests.size(), 5u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.header(http::SYNC_TOKEN_HEADER), TOKEN);
        EXPECT_EQ(request.header(http::MACHINE_HEADER), http::own_machine_code());
        EXPECT_EQ(request.header("Accept"), "application/json");
    }
    EXPECT_EQ(requests[0].raw_path(), "/api/admin/events/a%2Fb%20%C5%91/online-payments");
    const Json plain = Json::parse(requests[1].body());
    EXPECT_EQ(plain, (Json{{"server_id", ""},
                           {"invoices", Json::array({Json{{"row", 1}}})},
                           {"startlists", Json::array()}}));
    const Json full = Json::parse(requests[2].body());
    EXPECT_EQ(full["extra_catalog"], Json::array({Json{{"name", "Box"}}}));
    EXPECT_EQ(full["web_compensation_enabled"], true);
    EXPECT_FALSE(full.contains("operator_extras_enabled"));
    EXPECT_EQ(Json::parse(requests[3].body()),
              (Json{{"client_id", "desktop"}, {"cursor", 17}, {"operations", Json::array()}}));
    EXPECT_EQ(requests[4].raw_path(), "/api/admin/sync/championships/bajnoks%C3%A1g%202026");
}

TEST(PublicWebClient, CourseMapsComeOnlyFromThePortalHostsOverHttpsWithinTheirSize)
{
    ScriptedWeb web;
    std::string body;
    std::string content_type = "application/pdf";
    // Streamed in blocks, as a portal sends a file.
    web.answer = [&](const http::Request&) {
        http::Response response(200);
        response.header("Content-Type", content_type);
        auto offset = std::make_shared<std::size_t>(0);
        response.set_stream(
            [&body, offset](char* buffer, std::size_t capacity) {
                const std::size_t n = std::min(capacity, body.size() - *offset);
                std::copy_n(body.data() + *offset, n, buffer);
                *offset += n;
                return n;
            },
            body.size());
        return response;
    };
    RecordingSleeper sleeper;
    PublicWebClient client(web.base(), TOKEN, 2.0, sleeper, {"127.0.0.1"});
    const std::string port = std::to_string(web.server.port());

    for (const std::string& url :
         {"http://127.0.0.1:" + port + "/map.pdf", "https://localhost:" + port + "/map.pdf",
          "https://user@127.0.0.1:" + port + "/map.pdf", std::string("/map.pdf")}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(error_of([&] { client.download_official_course_map(url); }),
                  "A weboldal nem hivatalos pályarajz-címet adott vissza.");
    }
    EXPECT_TRUE(web.seen().empty());

    const std::string url = " https://127.0.0.1:" + port + "/map.pdf ";
    body = "%PDF" + std::string(COURSE_MAP_MAX_BYTES - 4, 'x');
    EXPECT_EQ(client.download_official_course_map(url).size(), COURSE_MAP_MAX_BYTES);
    const auto request = web.seen().back();
    EXPECT_FALSE(request.header(http::SYNC_TOKEN_HEADER).has_value());
    EXPECT_FALSE(request.header(http::MACHINE_HEADER).has_value());
    EXPECT_EQ(request.header("User-Agent"), "VYX-Kavro-Manager/1.0");

    body.push_back('x');
    EXPECT_EQ(error_of([&] { client.download_official_course_map(url); }), "A webes pályarajz túl nagy.");
    body = "%PDF-1.7";
    content_type = "text/html";
    EXPECT_EQ(error_of([&] { client.download_official_course_map(url); }),
              "A webes pályarajz nem érvényes PDF.");
    content_type = "Application/PDF";
    body = "<html>";
    EXPECT_EQ(error_of([&] { client.download_official_course_map(url); }),
              "A webes pályarajz nem érvényes PDF.");
}

TEST(PublicWebClient, DocumentsMustBePdfsOfTheWebsOwnSite)
{
    ScriptedWeb web;
    std::string body = "<!doctype html><html>";
    web.answer = [&](const http::Request&) { return http::text_response(body, 200, "application/pdf"); };
    PublicWebClient client(web.base(), TOKEN);
    EXPECT_EQ(error_of([&] { client.download_document("/api/admin/billing-documents/outgoing/R-1"); }),
              "A letöltött bizonylat nem érvényes PDF.");
    body = "%PDF-1.4 receipt";
    EXPECT_EQ(client.download_document("/api/admin/billing-documents/outgoing/R-1"), body);
    EXPECT_EQ(web.seen().back().header("Accept"), "application/pdf");
    EXPECT_EQ(web.seen().back().header(http::SYNC_TOKEN_HEADER), TOKEN);
    const std::size_t before = web.seen().size();
    EXPECT_NE(error_of([&] { client.download_document("@other.example/x.pdf"); }), "(no error)");
    EXPECT_EQ(web.seen().size(), before);
}

TEST(PublicWebClient, CredentialsTravelInClearOnlyToThisMachineOrTheLocalNetwork)
{
    const struct
    {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://kavro.example.hu", true},  {"http://127.0.0.1:8000", true},
        {"http://localhost:8000", true},     {"http://10.1.2.3", true},
        {"http://172.16.0.5:8000", true},    {"http://172.31.255.255", true},
        {"http://192.168.1.10:8000/", true}, {"http://169.254.3.4", true},
        {"http://[::1]:8000", true},         {"http://[fd12:3456::1]", true},
        {"http://[fe80::1]", true},          {"HTTP://192.168.0.2", true},
        {"http://kavro.example.hu", false},  {"http://172.32.0.1", false},
        {"http://192.169.0.1", false},       {"http://8.8.8.8:8000", false},
        {"http://100.64.0.1", false},        {"http://[2001:db8::1]", false},
        {"ftp://127.0.0.1", false},          {"http://10.0.0.1@example.hu", false},
        {"kavro.example.hu", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(credential_transport_allowed(c.url), c.allowed);
    }
    // Refused before anything is sent (the name never resolves, so nothing could leave anyway).
    const std::string address = "http://kavro.invalid:8000";
    PublicWebClient client(address, TOKEN);
    const auto refusal =
        "A hitelesítő adatok csak titkosított (https) vagy helyi hálózati kapcsolaton küldhetők: " + address;
    EXPECT_EQ(error_of([&] { client.health(); }), refusal);
    EXPECT_EQ(error_of([&] { client.publish_event_live("812", Json::object()); }), refusal);
    EXPECT_EQ(error_of([&] { client.download_document("/api/admin/billing-documents/outgoing/R-1"); }),
              refusal);
}

TEST(PublicWebClient, LivePublishingReachesTheReplicationFakeWithBothCredentials)
{
    vyx::test::FakePublicWeb web(TOKEN);
    web.start();
    PublicWebClient client(web.url(), TOKEN);
    const Json answer = client.publish_event_live("812", Json{{"current_rider", "Kovács Anna"}});
    EXPECT_EQ(answer["version"], 1);
    EXPECT_EQ(web.live_state("812")["current_rider"], "Kovács Anna");
    PublicWebClient without_token(web.url(), "");
    EXPECT_NE(error_of([&] { without_token.publish_event_live("812", Json::object()); }), "(no error)");
    EXPECT_EQ(web.refused_credentials(), 1);
}

class PublicWebHealth : public vyx::test::TempDataDirTest
{};

TEST_F(PublicWebHealth, TheRealPublicWebAnswersHealth)
{
    vyx::test::RealPublicWeb web(root().path() / "public-web");
    RecordingSleeper sleeper;
    PublicWebClient client(web.url(), TOKEN, 2.0, sleeper);
    std::optional<Json> health;
    try {
        health = client.health();
    } catch (const PublicWebError& error) {
        ADD_FAILURE() << error.what();
    }
    ASSERT_TRUE(health.has_value()) << web.child->output();
    EXPECT_EQ((*health)["service"], "vyx-kavro-web");
    EXPECT_EQ((*health)["ok"], true);
}

} // namespace
} // namespace vyx::net::client
