// Request documents nested 44,000 deep (an 88 KB body), sent to the real servers: each is answered,
// the server stays healthy and stops cleanly.
#include <csignal>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../support/temp_dir.h"
#include "real_servers.h"

namespace vyx::test::hostile
{
namespace
{

using Json = nlohmann::json;

constexpr const char* TOO_DEEP = "A keres torzse tul melyen egymasba agyazott.";

// The brackets balance, so the value is well-formed JSON and only its depth can make a parser
// refuse it.
std::string deep_array()
{
    return std::string(44000, '[') + std::string(44000, ']');
}

// The headers argument goes in as it is, so it must be empty or whole lines that each end in CRLF.
// Content-Length is counted from the body, which keeps the framing correct at any size.
std::string post(const std::string& method, const std::string& target, const std::string& headers,
                 const std::string& body)
{
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

class DeepJson : public TempDataDirTest
{};

// One server takes all the cases in turn, so each request also shows that the one before left it
// working. Keyed routes get a valid role's headers, so that the depth of the body decides the
// answer and not a missing key.
TEST_F(DeepJson, TheVenueServerAnswers400OnTheOpenHeartbeatAndEveryKeyedWriteRoute)
{
    RealServer server(ServerKind::venue, root().path());
    ASSERT_NE(server.port(), 0);
    struct Case
    {
        const char* name;
        const char* method;
        const char* target;
        const char* role; // "" sends no key
        // The body's single member, which holds the deep array: the first case sends
        // {"mode":[[...]]}.
        const char* field;
    };
    const Case cases[] = {
        {"wall heartbeat", "POST", "/api/led-wall/heartbeat", "", "mode"},
        {"live", "PUT", "/api/events/E1/live", "tower", "payload"},
        {"payment sync", "POST", "/api/events/E1/payments/sync", "office", "changes"},
        {"extras", "POST", "/api/events/E1/payments/extras", "office", "operations"},
        {"reserve", "POST", "/api/events/E1/payments/items/reserve", "office", "metadata"},
        {"presence", "POST", "/api/events/E1/presence", "tower", "area"},
        {"operators", "POST", "/api/operators", "office", "name"},
        {"wall document", "PUT", "/api/led-wall", "office", "payload"},
    };
    const std::string deep = deep_array();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string headers = c.role[0] == '\0' ? std::string() : RealServer::venue_headers(c.role);
        const auto answer = server.exchange(
            post(c.method, c.target, headers, "{\"" + std::string(c.field) + "\":" + deep + "}"));
        // Stops the test here when no answer came, since the lines below dereference it; the
        // child's output then shows what happened.
        ASSERT_TRUE(answer.has_value()) << server.child().output();
        EXPECT_EQ(answer->status, 400);
        // Comparing parsed documents ignores spacing and escapes but allows no member besides
        // error. The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(Json::parse(answer->body), (Json{{"error", TOO_DEEP}}));
        EXPECT_TRUE(server.healthy());
    }
    // Checked before the stop, so a server that had already exited isn't mistaken for one that
    // ended on SIGTERM.
    EXPECT_TRUE(server.child().running());
    EXPECT_EQ(server.child().stop(SIGTERM), 0) << server.child().output();
}

TEST_F(DeepJson, ThePublicWebAnswersADeepBodyAndStaysUp)
{
    RealServer server(ServerKind::public_web, root().path());
    ASSERT_NE(server.port(), 0);
    const std::string body = "{\"name\":" + deep_array() + "}";
    // No route of the running web reads a body yet; the depth answer itself is a WebApp test.
    for (const char* target : {"/api/health", "/api/events", "/ws/events/E1"}) {
        SCOPED_TRACE(target);
        const auto answer = server.exchange(post("POST", target, "", body));
        ASSERT_TRUE(answer.has_value()) << server.child().output();
        // Any 4xx passes, as the targets may refuse the POST for different reasons; a 5xx or a
        // success fails.
        EXPECT_GE(answer->status, 400);
        EXPECT_LT(answer->status, 500);
        EXPECT_TRUE(server.healthy());
    }
    EXPECT_TRUE(server.child().running());
    EXPECT_EQ(server.child().stop(SIGTERM), 0) << server.child().output();
}

} // namespace
} // namespace vyx::test::hostile
