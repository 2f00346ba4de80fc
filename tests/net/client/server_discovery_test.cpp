// Server discovery: address forms and candidate rules as tables, verification against the real venue server
// and fakes on loopback, and a whole search inside a network namespace the test makes.
#include <atomic>
#include <cstdlib>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/tcp_relay.h"
#include "../../support/temp_dir.h"
#include "../../support/venue_server.h"
#include "common/crypto.h"
#include "loopback_server.h"
#include "net/client/server_discovery.h"
#include "http/client.h"
#include "http/response.h"
#include "http/server.h"
#include "recording_sleeper.h"

namespace vyx::net::client::test
{
namespace
{

using vyx::test::VENUE_KEY;
using vyx::test::VenueServer;

using Json = nlohmann::json;

// The key proof a host holding key gives for the address the request names in its Host.
std::string proof_for(const std::string& key, const http::Request& request, const std::string& nonce)
{
    const auto host = request.header("Host").value_or("");
    const auto colon = host.rfind(':');
    const auto port = colon == std::string::npos ? 80 : std::stoi(host.substr(colon + 1));
    return common::hmac_sha256_hex(
        key, http::key_proof_message(nonce, host.substr(0, colon), static_cast<std::uint16_t>(port)));
}

// A network with nothing to find: no own addresses, no broadcast targets, no scan.
DiscoveryNetwork quiet_network(RecordingSleeper* sleeper = nullptr)
{
    // Starting from the system network leaves every function not replaced below, such as
    // resolve_ipv4, as the real one. A test that asks for names has to replace it too.
    DiscoveryNetwork network = DiscoveryNetwork::system();
    network.own_addresses = [] { return std::vector<std::string>{}; };
    network.broadcast_targets = [](const std::vector<std::string>&) { return std::vector<std::string>{}; };
    network.scan_networks = [](const std::vector<std::string>&, const std::string&) {
        return std::vector<std::string>{};
    };
    // Only the pointer is handed over, so a sleeper passed in has to outlive the network and its
    // copies.
    network.sleeper = sleeper;
    return network;
}

TEST(ServerAddresses, TypedAddressesTakeTheNormalForm)
{
    // An empty expected text means the address is refused. A missing port and port 0 both become
    // 8765, while "abc" and 70000, which is above 65535, refuse the whole address. Scheme and host
    // are lowered, the scheme ends up as http even for HTTPS, and user, path, query and outer
    // spaces are dropped.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"192.168.0.5", "http://192.168.0.5:8765"},
        {"HTTPS://Server.Local:9000/x", "http://server.local:9000"},
        {"[::1]:8765", "http://[::1]:8765"},
        {"http://[FE80::1]/", "http://[fe80::1]:8765"},
        {"10.0.0.2:0", "http://10.0.0.2:8765"},
        {" http://user@10.0.0.3:8000/api?x=1 ", "http://10.0.0.3:8000"},
        {"10.0.0.2:abc", ""},
        {"10.0.0.2:70000", ""},
        {"http://:8765", ""},
        {"", ""},
        {"  / ", ""}};
    for (const auto& [typed, expected] : cases)
        EXPECT_EQ(normalize_server_url(typed), expected) << typed;
    // The second argument replaces 8765 as the port for an address that names none.
    EXPECT_EQ(normalize_server_url("10.0.0.2", 9000), "http://10.0.0.2:9000");
}

TEST(ServerAddresses, LocalAddressesAreTheMachinesOwn)
{
    DiscoveryNetwork network = quiet_network();
    network.own_addresses = [] { return std::vector<std::string>{"10.1.2.3", "192.168.5.9"}; };
    network.resolve_ipv4 = [](const std::string& name) {
        if (name == "sajat-gep")
            return std::vector<std::string>{"10.1.2.3"};
        if (name == "masik-gep")
            return std::vector<std::string>{"10.1.2.4"};
        // An unknown name resolves to nothing, and nothing matches no own address, so
        // "nem-letezik" must come out as not local.
        return std::vector<std::string>{};
    };
    const std::vector<std::pair<std::string, bool>> cases{{"http://localhost:8765", true},
                                                          {"LOCALHOST", true},
                                                          {"0.0.0.0", true},
                                                          {"127.0.0.1", true},
                                                          {"127.9.9.9:1234", true},
                                                          {"[::1]", true},
                                                          {"10.1.2.3", true},
                                                          {"http://sajat-gep", true},
                                                          {"10.1.2.4", false},
                                                          {"masik-gep", false},
                                                          {"nem-letezik", false},
                                                          {"", true}};
    for (const auto& [address, local] : cases)
        EXPECT_EQ(server_url_is_local(address, network), local) << address;
    // One address is expected for each own address, in the order own_addresses gives them, with
    // the port passed in.
    EXPECT_EQ(local_server_urls(8765, network),
              (std::vector<std::string>{"http://10.1.2.3:8765", "http://192.168.5.9:8765"}));
}

TEST(DiscoveryCandidates, RepliesCountOnlyForAVenueServerAndItsLanAddresses)
{
    struct Case
    {
        const char* name;
        std::string sender;
        Json reply;
        std::vector<std::string> candidates;
    };
    const std::vector<Case> cases{
        {"loopback and link-local dropped",
         "10.0.0.7",
         {{"service", "vyx-kavro-server"},
          {"port", 8765},
          {"addresses", {"127.0.0.1", "169.254.1.1", "10.0.0.7"}}},
         {"http://10.0.0.7:8765"}},
        {"port defaults, addresses follow the sender",
         "10.0.0.7",
         {{"service", "vyx-kavro-server"}, {"addresses", {"192.168.1.4", "nem cim"}}},
         {"http://10.0.0.7:8765", "http://192.168.1.4:8765"}},
        {"own port", "10.0.0.8", {{"service", "vyx-kavro-server"}, {"port", 9000}}, {"http://10.0.0.8:9000"}},
        {"other service", "10.0.0.7", {{"service", "mas"}, {"port", 8765}}, {}},
        {"port no whole number", "10.0.0.7", {{"service", "vyx-kavro-server"}, {"port", "8765"}}, {}}};
    for (const auto& c : cases)
        EXPECT_EQ(discovery::reply_candidates(c.sender, c.reply.dump()), c.candidates) << c.name;
    // Text that is not JSON must give an empty list; an exception leaving the call would fail the
    // test.
    EXPECT_TRUE(discovery::reply_candidates("10.0.0.7", "VYX_KAVRO_DISCOVER_V1").empty());
}

TEST(DiscoveryCandidates, RendezvousKeepsPrivateAddressesOnTheServerPort)
{
    const std::vector<std::pair<Json, std::vector<std::string>>> cases{
        {{{"available", true}, {"lan_urls", {"10.0.0.5:8765", "http://10.0.0.5:8765/", "192.168.1.9"}}},
         {"http://10.0.0.5:8765", "http://192.168.1.9:8765"}},
        {{{"available", false}, {"lan_urls", {"10.0.0.5:8765"}}}, {}},
        {{{"available", "true"}, {"lan_urls", {"10.0.0.5:8765"}}}, {}},
        {{{"available", true}, {"lan_urls", {"10.0.0.5:8080", "8.8.8.8:8765", "127.0.0.1", "169.254.0.9"}}},
         {}},
        {{{"available", true}}, {}}};
    for (const auto& [record, candidates] : cases)
        EXPECT_EQ(discovery::rendezvous_candidates(record.dump()), candidates) << record.dump();

    vyx::test::LoopbackServer web;
    std::string accept;
    std::string cache;
    // The handler writes the two strings by reference while a request is being served. The test
    // reads them only after online_candidates has returned with the answer.
    web.router().get("/api/public/server-rendezvous", [&](const http::Request& request) {
        accept = request.headers().value("Accept");
        cache = request.headers().value("Cache-Control");
        return http::json_response(Json{{"available", true}, {"lan_urls", {"10.0.0.5:8765"}}});
    });
    web.start();
    // The extra slash at the end of the base address must not keep the request from reaching the
    // route above.
    EXPECT_EQ(discovery::online_candidates(web.url("/") + "/"),
              std::vector<std::string>{"http://10.0.0.5:8765"});
    EXPECT_EQ(accept, "application/json");
    EXPECT_EQ(cache, "no-cache");
    web.stop();
    // With the server stopped nobody answers, and a failed request has to end as an empty list and
    // not as an exception.
    EXPECT_TRUE(discovery::online_candidates(web.url("")).empty());
}

TEST(DiscoveryCandidates, TheScanCoversTheOwnNetworksAndTheirPrivateNeighbours)
{
    struct Case
    {
        std::vector<std::string> own;
        std::string saved;
        std::vector<std::string> networks;
    };
    const std::vector<Case> cases{
        {{"192.168.1.20"}, "", {"192.168.0.0/24", "192.168.1.0/24", "192.168.2.0/24"}},
        {{"192.168.0.20"}, "", {"192.168.0.0/24", "192.168.1.0/24"}},
        {{"10.0.0.20"}, "", {"10.0.0.0/24", "10.0.1.0/24"}},
        {{"172.31.255.9"}, "", {"172.31.254.0/24", "172.31.255.0/24"}},
        {{"10.0.0.20"}, "http://192.168.7.7:8765", {"10.0.0.0/24", "10.0.1.0/24", "192.168.7.0/24"}},
        {{}, "http://8.8.8.8:8765", {}},
        {{}, "http://127.0.0.1:8765", {}}};
    for (const auto& c : cases) {
        // The last two rows have no own address, so own[0] may be read only after the empty check.
        SCOPED_TRACE(c.saved + (c.own.empty() ? "" : c.own[0]));
        EXPECT_EQ(discovery::default_scan_networks(c.own, c.saved), c.networks);
    }

    DiscoveryNetwork network = quiet_network();
    network.own_addresses = [] { return std::vector<std::string>{"10.0.2.5", "10.0.10.5"}; };
    network.scan_networks = [](const std::vector<std::string>&, const std::string&) {
        return std::vector<std::string>{"10.0.2.0/24", "10.0.10.0/24"};
    };
    const auto all = discovery::scan_candidates("", false, network);
    // Two /24 networks with hosts .1 to .254 make 2 × 254 = 508. This is an ASSERT because the
    // lines below index into the list and would read past its end if it were short.
    ASSERT_EQ(all.size(), 508u);
    EXPECT_EQ(all.front(), "http://10.0.10.1:8765");
    EXPECT_EQ(all[253], "http://10.0.10.254:8765");
    EXPECT_EQ(all[254], "http://10.0.2.1:8765");
    const auto others = discovery::scan_candidates("", true, network);
    EXPECT_EQ(others.size(), 506u);
    EXPECT_EQ(std::count(others.begin(), others.end(), "http://10.0.2.5:8765"), 0);
    // Each own address gives the .255 of its /24, and the general broadcast address comes last.
    EXPECT_EQ(discovery::default_broadcast_targets({"10.0.2.5", "192.168.1.20"}),
              (std::vector<std::string>{"10.0.2.255", "192.168.1.255", "255.255.255.255"}));
}

class VerifyOnLoopback : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        // The base fixture goes first, since the tests take the venue server's folder from root().
        TempDataDirTest::SetUp();
        fake.router().get("/api/health", [this](const http::Request& request) {
            // Counted before the failure check, so calls includes the requests answered with 503.
            // The counters are atomic because the server's side changes them while the test reads
            // them.
            ++calls;
            // fetch_sub returns the value from before the subtraction. With failures at 2 the
            // requests see 2, 1 and 0, so two get 503 and the third gets the real answer. The
            // counter keeps falling below zero, so it has to be set again before each use.
            if (failures.fetch_sub(1) > 0)
                return http::error_response(503, "foglalt");
            Json answer = health;
            // An empty proof_key makes the fake answer without any key_proof, which is how the "no
            // key proof" case is played.
            if (auto nonce = request.header("X-Kavro-Challenge"); nonce && !proof_key.empty())
                answer["key_proof"] = proof_for(proof_key, request, *nonce);
            sent_key = request.headers().contains("X-Kavro-Key");
            return http::json_response(answer);
        });
        fake.start();
    }

    vyx::test::LoopbackServer fake;
    // This and proof_key are plain values that the handler reads, so a test may change them only
    // between requests.
    Json health{{"ok", true}, {"service", "vyx-kavro-server"}, {"protocol_lock", true}};
    std::string proof_key = VENUE_KEY;
    std::atomic<int> calls{0};
    std::atomic<int> failures{0};
    std::atomic<bool> sent_key{false};
};

TEST_F(VerifyOnLoopback, TheRealServerProvesItsKey)
{
    VenueServer server(root().path() / "venue");
    RecordingSleeper sleeper;
    // The address comes back in its normal form, without the slash that was added to it.
    EXPECT_EQ(verify_kavro_server(server.url() + "/", 1.0, 1, 0.12, VENUE_KEY, sleeper), server.url());
    EXPECT_EQ(verify_kavro_server(server.url(), 1.0, 1, 0.12, "masik-kulcs", sleeper), std::nullopt);
    // Without a key there is nothing to check a proof against, so the health answer is enough.
    EXPECT_EQ(verify_kavro_server(server.url(), 1.0, 1, 0.12, "", sleeper), server.url());

    // A host that passes the challenge on to the real server, as it is or naming the real server's
    // address, proves nothing for its own address.
    vyx::test::TcpRelay relay(server.port());
    EXPECT_EQ(verify_kavro_server(relay.url(), 1.0, 1, 0.12, VENUE_KEY, sleeper), std::nullopt);
    http::HttpClient client;
    for (const auto& host : {relay.url().substr(7), std::string("127.0.0.1:") + std::to_string(server.port()),
                             std::string("192.0.2.9:") + std::to_string(server.port())}) {
        SCOPED_TRACE(host);
        http::ClientRequest request;
        request.url = relay.url() + "/api/health";
        request.headers.set("Host", host);
        request.headers.set("X-Kavro-Challenge", "relayed-nonce");
        const auto health = Json::parse(client.send(request).body);
        // This is the proof the relay would need: the same nonce, bound to the relay's own address
        // and port.
        const auto relayed = http::key_proof_message("relayed-nonce", "127.0.0.1", relay.port());
        // A missing key_proof reads as an empty text and passes as well. What counts is that no
        // answer carries a proof valid for the relay.
        EXPECT_NE(health.value("key_proof", ""), common::hmac_sha256_hex(VENUE_KEY, relayed));
    }
}

TEST_F(VerifyOnLoopback, OnlyFailuresAreAskedAgain)
{
    struct Case
    {
        const char* name;
        Json health;
        std::string proof_key;
        int failures;
        bool verified;
        int calls;
        std::vector<double> waits;
    };
    const Json venue{{"ok", true}, {"service", "vyx-kavro-server"}, {"protocol_lock", true}};
    // Only the 503 answers are asked again. With three tries and a base of 0.12 the waits are 0.12
    // and 0.24, and none follows the last try, so "busy three times" has three calls but two
    // waits. A wrong service, a lock given as text, or a bad or missing proof ends after one call.
    const std::vector<Case> cases{{"venue server", venue, VENUE_KEY, 0, true, 1, {}},
                                  {"busy twice", venue, VENUE_KEY, 2, true, 3, {0.12, 0.24}},
                                  {"busy three times", venue, VENUE_KEY, 3, false, 3, {0.12, 0.24}},
                                  {"other service",
                                   {{"ok", true}, {"service", "mas"}, {"protocol_lock", true}},
                                   VENUE_KEY,
                                   0,
                                   false,
                                   1,
                                   {}},
                                  {"lease as text",
                                   {{"ok", true}, {"service", "vyx-kavro-server"}, {"protocol_lock", "true"}},
                                   VENUE_KEY,
                                   0,
                                   false,
                                   1,
                                   {}},
                                  {"wrong key proof", venue, "masik-kulcs", 0, false, 1, {}},
                                  {"no key proof", venue, "", 0, false, 1, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake reads these fields while it answers, so all of them are set before the
        // verification starts.
        health = c.health;
        proof_key = c.proof_key;
        failures = c.failures;
        calls = 0;
        RecordingSleeper sleeper;
        const auto verified = verify_kavro_server(fake.url(""), 1.0, 3, 0.12, VENUE_KEY, sleeper);
        EXPECT_EQ(verified.has_value(), c.verified);
        EXPECT_EQ(calls.load(), c.calls);
        // The sizes must agree before the loop indexes both lists.
        ASSERT_EQ(sleeper.waits.size(), c.waits.size());
        for (std::size_t i = 0; i < c.waits.size(); ++i)
            EXPECT_DOUBLE_EQ(sleeper.waits[i], c.waits[i]);
        // The client sends a challenge, but the key itself must not travel in the X-Kavro-Key
        // header.
        EXPECT_FALSE(sent_key.load());
    }
    // A first start holds no key: the health test alone decides.
    proof_key.clear();
    // The last case left the counter below zero. Its health answer is still the venue server's, so
    // only the proof is absent here.
    failures = 0;
    EXPECT_TRUE(verify_kavro_server(fake.url(""), 1.0, 1, 0.12, "").has_value());
}

TEST_F(VerifyOnLoopback, SearchesSkipThisMachineWhenAsked)
{
    // This server runs on loopback, so it counts as this machine. The quiet network offers no
    // other source, which leaves the saved address as the one thing a search can find.
    VenueServer server(root().path() / "venue");
    // The venue server shares the machine with every other test: it gets seconds, not a venue's split second.
    DiscoveryOptions options{VENUE_KEY, quiet_network(), 3.0, 3.0, 3.0};
    EXPECT_EQ(discover_kavro_servers(server.url(), 0.1, false, "", options),
              std::vector<std::string>{server.url()});
    // Passing true drops the server although it would verify, because its address is local.
    EXPECT_TRUE(discover_kavro_servers(server.url(), 0.1, true, "", options).empty());
    EXPECT_EQ(discover_kavro_server(server.url(), 0.1, false, "", options), server.url());
    EXPECT_EQ(discover_kavro_server(server.url(), 0.1, true, "", options), std::nullopt);
}

// The whole search in a network namespace of its own: the real venue server answers the broadcast and
// the scan, a rendezvous fake names two more hosts, one of which cannot prove the key.
constexpr const char* NAMESPACE_FLAG = "VYX_TEST_INSIDE_NETNS";

TEST(ServerDiscoveryNamespace, FindsEachServerOnceInItsPlaceAndAdoptsOnlyProvedHosts)
{
    // The test runs twice. Without the flag it starts its own program again under unshare with the
    // flag set and judges the result; with the flag it is already inside the namespace and does
    // the real work below.
    if (!std::getenv(NAMESPACE_FLAG)) {
        // The link is resolved here because /proc/self/exe would name unshare, not the test
        // program, once the child has started.
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const auto result = vyx::test::run_program(
            "/usr/bin/unshare", {"--net", "--", self, "--gtest_filter=ServerDiscoveryNamespace.*"},
            {{NAMESPACE_FLAG, "1"}}, std::chrono::seconds(120));
        // A failure without a RUN line means the test program never started, so the namespace
        // could not be made. With that line present the failure is a real one and must not be
        // skipped.
        if (result.exit_code != 0 && result.output.find("[ RUN      ]") == std::string::npos)
            GTEST_SKIP() << "no network namespace can be made here: " << result.output;
        // The inner run returns normally after printing this mark, so its exit code is 0 and only
        // the output tells a skip from a pass.
        if (result.output.find("NETNS-SKIP") != std::string::npos)
            GTEST_SKIP() << result.output;
        EXPECT_EQ(result.exit_code, 0) << result.output;
        return;
    }
    // One end of a veth pair carries all three addresses: .1 for the venue server, .2 for the
    // impostor and .3 for the second server. The commands are joined with &&, so a single failure
    // makes the whole result nonzero.
    const int setup = std::system("ip link set lo up && ip link add v0 type veth peer name v1 && "
                                  "ip link set v1 up && ip addr add 10.77.0.1/24 dev v0 && "
                                  "ip addr add 10.77.0.2/24 dev v0 && ip addr add 10.77.0.3/24 dev v0 && "
                                  "ip link set v0 up");
    if (setup != 0) {
        std::puts("NETNS-SKIP: the namespace's interfaces could not be set up");
        return;
    }
    vyx::test::TempDir folder;
    // The namespace is ours alone, so the venue server takes its real ports.
    VenueServer real(folder.path(), "10.77.0.1", 8765, "0.0.0.0:8764");

    const auto health_fake = [](const std::string& key) {
        // The key is captured by value, since the handler outlives the call that made it.
        return [key](const http::Request& request) {
            Json answer{{"ok", true}, {"service", "vyx-kavro-server"}, {"protocol_lock", true}};
            if (auto nonce = request.header("X-Kavro-Challenge"))
                answer["key_proof"] = proof_for(key, request, *nonce);
            return http::json_response(answer);
        };
    };
    http::Router impostor_routes;
    impostor_routes.get("/api/health", health_fake("mas-helyszin-kulcsa"));
    http::ServerOptions impostor_options;
    // Each server binds its own address, which lets all three listen on port 8765, the port the
    // scan tries.
    impostor_options.host = "10.77.0.2";
    impostor_options.port = 8765;
    http::Server impostor(impostor_routes, impostor_options);
    impostor.start();
    http::Router second_routes;
    second_routes.get("/api/health", health_fake(VENUE_KEY));
    // The copy keeps port 8765, so only the host has to change.
    http::ServerOptions second_options = impostor_options;
    second_options.host = "10.77.0.3";
    http::Server second(second_routes, second_options);
    second.start();

    vyx::test::LoopbackServer web;
    web.router().get("/api/public/server-rendezvous", [](const http::Request&) {
        return http::json_response(
            Json{{"available", true}, {"lan_urls", {"http://10.77.0.2:8765", "http://10.77.0.3:8765"}}});
    });
    web.start();

    // Generous: the venue server shares the machine with every other test.
    constexpr double WAIT = 3.0;
    // Unlike the tests above, this one keeps the real broadcast and scan functions and replaces
    // only the own addresses. With .20 as its own address, a search told to skip this machine
    // still takes .1 to .3 as other hosts.
    DiscoveryOptions options;
    options.venue_key = VENUE_KEY;
    options.verify_timeout = options.rendezvous_verify_timeout = options.scan_timeout = WAIT;
    // This machine stands at .20 of the namespace's network; its neighbours have no route.
    options.network.own_addresses = [] { return std::vector<std::string>{"10.77.0.20"}; };

    const std::string a = "http://10.77.0.1:8765";
    const std::string impostor_url = "http://10.77.0.2:8765";
    const std::string c = "http://10.77.0.3:8765";
    // Only the venue server can answer here, as the two fakes speak nothing but HTTP.
    const auto broadcast = discovery::broadcast_candidates(WAIT, options.network);
    ASSERT_FALSE(broadcast.empty());
    EXPECT_EQ(broadcast.front(), a);
    // The rendezvous list is not verified at this step, so the impostor is still in it.
    EXPECT_EQ(discovery::online_candidates(web.url("")), (std::vector<std::string>{impostor_url, c}));
    // The scan reaches the impostor too, but verifies what it finds. A proof made with another key
    // fails, and .2 is missing from the result.
    EXPECT_EQ(discovery::scan_all_networks("", WAIT, true, options), (std::vector<std::string>{a, c}));

    // Both hosts can be found in more than one way, a by broadcast and scan, c by rendezvous and
    // scan, yet each is listed once.
    EXPECT_EQ(discover_kavro_servers("", WAIT, true, web.url(""), options), (std::vector<std::string>{a, c}));
    EXPECT_EQ(discover_kavro_server("", WAIT, true, web.url(""), options), a);
    // A first start without a key takes the health test alone, so the impostor is listed too.
    options.venue_key.clear();
    // The order shows the sources: a from the broadcast first, then the rendezvous hosts in the
    // order they were named.
    EXPECT_EQ(discover_kavro_servers("", WAIT, true, web.url(""), options),
              (std::vector<std::string>{a, impostor_url, c}));
    impostor.stop();
    second.stop();
}

} // namespace
} // namespace vyx::net::client::test
