/*
 * Starts the program twice as child processes, once as the public web and once as the venue
 * server, and checks both directions of replication over loopback HTTP. The web has to come up
 * first, because the credential the venue syncs with is issued there. A payment row written to the
 * venue must then show up in the web's replica, and a command posted to the web must change the
 * venue's rows. Nothing signals the test when a background step is done, so it polls with short
 * sleeps and checks on each pass that the child it waits for is still running.
 */
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/free_port.h"
#include "../../support/child_process.h"
#include "../../support/temp_dir.h"
#include "common/crypto.h"
#include "http/client.h"
#include "http/sync_credentials.h"

namespace vyx::web
{
namespace
{

namespace http = vyx::http;
using namespace std::chrono_literals;
using nlohmann::json;

// Given to the venue child through its environment and sent back in X-Kavro-Key, so both uses must
// stay the same constant.
constexpr const char* VENUE_KEY = "venue-key-for-the-replication-test-0001";

std::uint16_t free_port(int type)
{
    return vyx::test::free_port(type);
}

// Headers are taken by value, so the Content-Type added here stays out of the caller's set, which
// the test reuses for several requests.
http::ClientResponse send(http::HttpClient& client, const std::string& method, const std::string& url,
                          const std::string& body, http::Headers headers)
{
    http::ClientRequest request;
    request.method = method;
    request.url = url;
    request.body = body;
    request.headers = std::move(headers);
    // The GET calls pass an empty body and so carry no Content-Type.
    if (!body.empty())
        request.headers.set("Content-Type", "application/json");
    // A refusal comes back as a response, which lets the assertions compare the status and print
    // the body.
    request.throw_on_error_status = false;
    return client.send(request);
}

// The real venue server with its replication worker pushes to the real public web and applies a
// command queued there exactly once.
TEST(VenueReplication, TheVenueServerPushesItsPaymentsAndAppliesAQueuedCommandOnce)
{
    // Declared before both children and therefore destroyed after them; their databases, data and
    // output directories lie inside it.
    vyx::test::TempDir dir;
    http::HttpClient client;
    const auto web_port = free_port(SOCK_STREAM);
    const std::string web = "http://127.0.0.1:" + std::to_string(web_port);
    vyx::test::ChildProcess web_child(
        vyx::test::program_path(), {"--public-web"},
        vyx::test::EnvChanges{{"VYX_ADMIN_TOKEN", "lf-admin-token-of-thirty-two-characters"},
                              {"VYX_PUBLIC_WEB_PORT", std::to_string(web_port)},
                              {"VYX_DATABASE_URL", "sqlite:///" + (dir.path() / "web.db").string()},
                              {"VYX_APP_DATA_DIR", (dir.path() / "web-data").string()},
                              {"VYX_OUTPUT_DIR", (dir.path() / "web-out").string()},
                              {"VYX_LOCAL_WEB", std::nullopt}});
    // Until the web listens, the connection fails with HttpError, which only means another try.
    // The assertion on the child ends the test if the process exits instead of coming up.
    while (true) {
        ASSERT_TRUE(web_child.running()) << web_child.output();
        try {
            if (client.get(web + "/api/health").status == 200)
                break;
        } catch (const http::HttpError&) {
        }
        std::this_thread::sleep_for(20ms);
    }
    http::Headers admin;
    admin.set("X-Admin-Token", "lf-admin-token-of-thirty-two-characters");
    ASSERT_EQ(send(client, "POST", web + "/api/admin/organisers",
                   json{{"license_id", "org-1"},
                        {"email", "org-1@klub.test"},
                        {"name", "org-1"},
                        {"password", "szervezo-jelszo"}}
                       .dump(),
                   admin)
                  .status,
              201);
    // The path names org-1, so the organiser must have been created before a credential can be
    // issued for it.
    const auto issued = send(client, "POST", web + "/api/admin/organisers/org-1/desktop-credentials",
                             json{{"label", "torony"}}.dump(), admin);
    // Integer division accepts the whole success range: 200 and 201 both give 2, while 404 gives
    // 4.
    ASSERT_EQ(issued.status / 100, 2) << issued.body;
    // The same token authorises the test's own replica and command requests and, through the
    // environment, the venue's sync.
    const std::string token = json::parse(issued.body)["token"];
    http::Headers desktop;
    http::set_sync_credentials(desktop, token);
    // Has to equal the source id the venue child pushes under. Both run on one machine, so the
    // machine code and its digest agree; with another value the replica lookup below would never
    // find the row.
    const auto source = common::sha256_hex("vyx-local-first:" + http::own_machine_code());

    const auto venue_port = free_port(SOCK_STREAM);
    const std::string venue = "http://127.0.0.1:" + std::to_string(venue_port);
    vyx::test::ChildProcess venue_child(
        vyx::test::program_path(),
        {"--kavro-server", "--host", "127.0.0.1", "--port", std::to_string(venue_port), "--database",
         (dir.path() / "venue" / "kavro.db").string()},
        vyx::test::EnvChanges{{"VYX_VENUE_KEY", VENUE_KEY},
                              {"VYX_KAVRO_DISCOVERY_BIND", "127.0.0.1:0"},
                              {"VYX_CLOUD_SYNC_URL", web},
                              {"VYX_CLOUD_SYNC_TOKEN", token},
                              {"VYX_APP_DATA_DIR", (dir.path() / "venue-data").string()},
                              {"VYX_OUTPUT_DIR", (dir.path() / "venue-out").string()}});
    // The wait is on the child's printed address, port included, before the first request goes to
    // the venue.
    const std::string banner = "Kavro server: http://127.0.0.1:" + std::to_string(venue_port);
    while (venue_child.output().find(banner) == std::string::npos) {
        ASSERT_TRUE(venue_child.running()) << venue_child.output();
        std::this_thread::sleep_for(20ms);
    }
    http::Headers office;
    office.set("X-Kavro-Key", VENUE_KEY);
    office.set("X-Kavro-Client", "office-1");
    office.set("X-Kavro-Role", "office");
    // The database is new, so row r1 does not exist yet and the change is based on version 0.
    const auto written = send(client, "POST", venue + "/api/events/812/payments/sync",
                              json{{"changes", json::array({{{"row_key", "r1"},
                                                             {"payload", {{"paid", true}, {"amount", 5000}}},
                                                             {"base_version", 0}}})}}
                                  .dump(),
                              office);
    ASSERT_EQ(written.status, 200) << written.body;

    // The worker's next round brings the row into the web's replica.
    json replica;
    // Another status or an empty replica means that the push has not arrived yet, so both lead to
    // another round.
    while (true) {
        ASSERT_TRUE(venue_child.running()) << venue_child.output();
        const auto answer = send(
            client, "GET", web + "/api/admin/local-first/replica/" + source + "/events/812", {}, desktop);
        if (answer.status == 200) {
            replica = json::parse(answer.body);
            if (!replica["replica"].empty())
                break;
        }
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(replica["replica"][0]["entity_type"], "payment_row");
    EXPECT_EQ(replica["replica"][0]["entity_key"], "r1");
    // dump() writes no spaces, so the text matches as it stands. It also shows that the payload is
    // a JSON object: inside a string the quotes would be escaped and the search would fail.
    EXPECT_NE(replica["replica"][0]["payload"].dump().find("\"amount\":5000"), std::string::npos);

    // Targets the row r1 written above. The request_id identifies the command both in the status
    // address and when it is posted a second time.
    const json command{
        {"request_id", "extras-r1-boksz"},
        {"source_id", source},
        {"event_id", "812"},
        {"kind", "payments.extras"},
        {"payload",
         {{"operations",
           json::array(
               {{{"operation_id", "op1"}, {"row_key", "r1"}, {"label", "Boksz"}, {"delta", 5000}}})}}}};
    ASSERT_EQ(send(client, "POST", web + "/api/admin/local-first/commands", command.dump(), desktop).status,
              202);
    json status;
    // Leaves the loop on any status other than pending, so a rejected command fails at the
    // expectation below instead of being polled on.
    while (true) {
        ASSERT_TRUE(venue_child.running()) << venue_child.output();
        status = json::parse(
            send(client, "GET", web + "/api/admin/local-first/commands/extras-r1-boksz", {}, desktop).body);
        if (status["status"] != "pending")
            break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(status["status"], "applied") << status.dump();
    // Queued again under its request id, the command is the same one and is not applied again.
    const auto again = send(client, "POST", web + "/api/admin/local-first/commands", command.dump(), desktop);
    // The answer already says applied rather than pending, which shows that the finished command
    // was found and no new one was queued.
    EXPECT_EQ(json::parse(again.body)["status"], "applied");
    const auto rows = send(client, "GET", venue + "/api/events/812/payments", {}, office);
    ASSERT_EQ(rows.status, 200) << rows.body;
    // Counts the label in the raw body, restarting one character after each hit: a hit at 40
    // continues at 41. The label must occur once in the whole answer.
    std::size_t count = 0;
    for (auto at = rows.body.find("Boksz"); at != std::string::npos; at = rows.body.find("Boksz", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << rows.body;
    // The venue is stopped first because its worker talks to the web.
    venue_child.stop();
    web_child.stop();
}

} // namespace
} // namespace vyx::web
