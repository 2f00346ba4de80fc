// The venue server's request handler, lease and presence, driven without sockets.
#include <chrono>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/temp_dir.h"
#include "common/clock.h"
#include "common/crypto.h"
#include "http/kavro_lan.h"
#include "http/request.h"
#include "http/response.h"
#include "http/router.h"
#include "net/venue/display_page.h"
#include "net/venue/kavro_handler.h"
#include "net/venue/kavro_http_server.h"

namespace vyx::net::venue::test
{
namespace
{

using Json = nlohmann::json;
using namespace std::chrono_literals;
using vyx::test::TempDir;
using vyx::test::write_text_file;

// Both the key the server is set up with and the one call() sends, so the two cannot drift apart.
constexpr const char* KEY = "venue-test-key";

// Who a request claims to come from. An empty client or role leaves its header out altogether, so
// Caller{"", "", false} is an anonymous page.
struct Caller
{
    std::string client;
    std::string role;
    bool with_key = true;
};

// Gives each test a fresh database and server on a fake clock. Requests go straight to the
// handler, and tests can also call the server's lease and presence methods or read the database
// behind it.
class KavroHandlerTest : public testing::Test
{
protected:
    // The server shares its database and clock with the test, so advancing the clock ages leases,
    // presence and live state at once. The resource folder is not created, so pages and media come
    // from what is built in or are reported as missing.
    void SetUp() override
    {
        database = std::make_shared<KavroDatabase>(dir / "kavro.db", std::nullopt, clock);
        KavroServerOptions options;
        options.venue_key = KEY;
        options.resource_root = dir / "resources";
        options.access_log = false;
        server = std::make_unique<KavroHTTPServer>(database, options, clock);
    }

    // Extra headers are set last and so can replace those made from the caller.
    http::Response call(const std::string& method, const std::string& target, const Caller& caller = {},
                        const std::string& body = {},
                        const std::vector<std::pair<std::string, std::string>>& headers = {})
    {
        http::Request request(method, target);
        // A loopback peer, because the server role counts only for requests from this machine.
        request.set_peer("127.0.0.1", 40000);
        if (caller.with_key)
            request.headers().set("X-Kavro-Key", KEY);
        if (!caller.client.empty())
            request.headers().set("X-Kavro-Client", caller.client);
        if (!caller.role.empty())
            request.headers().set("X-Kavro-Role", caller.role);
        for (const auto& [name, value] : headers)
            request.headers().set(name, value);
        if (!body.empty()) {
            request.set_body(body);
            // A length given by the test is left alone, which lets it announce a size that the
            // body does not have.
            if (!request.headers().contains("Content-Length"))
                request.headers().set("Content-Length", std::to_string(body.size()));
        }
        return server->handler().handle(request);
    }

    // Throws if the body is not JSON, so a test ends there instead of comparing against nothing.
    static Json json(const http::Response& response) { return Json::parse(response.body()); }

    // Wraps the payload in the member the route expects and returns the answer. An unexpected
    // status is reported but does not stop the test, so refusals can be examined as well.
    Json put_live(const Caller& caller, const Json& payload, int expected = 200)
    {
        auto response = call("PUT", "/api/events/E1/live", caller, Json{{"payload", payload}}.dump());
        EXPECT_EQ(response.status(), expected) << response.body();
        return json(response);
    }

    // The order counts: members are destroyed from last to first, so the server and the database
    // go before the clock they were given and the folder that holds their file.
    TempDir dir;
    common::FakeClock clock;
    std::shared_ptr<KavroDatabase> database;
    std::unique_ptr<KavroHTTPServer> server;
    const Caller tower{"torony", "tower"};
    // The same role as the first tower with another client id, so the two differ for leases and
    // for nothing else.
    const Caller other_tower{"masik", "tower"};
};

// One request and the status it should get. A key_value that is set wins over with_key, and an
// empty text differs from nullptr: it sends the key header with nothing in it.
struct AccessCase
{
    const char* name;
    const char* method;
    const char* target;
    bool with_key;
    const char* key_value; // sent instead of the right key when set
    int status;
};

void PrintTo(const AccessCase& c, std::ostream* out)
{
    *out << c.name;
}

class KavroHandlerAccess : public KavroHandlerTest, public testing::WithParamInterface<AccessCase>
{};

TEST_P(KavroHandlerAccess, OnlyThePagesAndWhatTheyPollAreOpenWithoutTheKey)
{
    const auto& c = GetParam();
    // Built by hand, because call() can send the right key or none, but not a wrong one.
    http::Request request(c.method, c.target);
    request.set_peer("127.0.0.1", 1);
    // Claimed in every case, so a 401 also shows that a role does not stand in for the key.
    request.headers().set("X-Kavro-Role", "server");
    if (c.key_value)
        request.headers().set("X-Kavro-Key", c.key_value);
    else if (c.with_key)
        request.headers().set("X-Kavro-Key", KEY);
    const auto response = server->handler().handle(request);
    EXPECT_EQ(response.status(), c.status) << response.body();
    if (c.status == 401) {
        EXPECT_EQ(json(response), (Json{{"error", "Hianyzo vagy hibas helyszini kulcs."}}));
    }
}

// The key is checked before the route: an unknown path answers 401 without it and 404 with it. The
// wrong key differs from the right one in its last letter alone. Methods that the handler does not
// serve answer 501, with or without the key.
INSTANTIATE_TEST_SUITE_P(
    Routes, KavroHandlerAccess,
    testing::Values(AccessCase{"Health", "GET", "/api/health", false, nullptr, 200},
                    AccessCase{"DisplayPage", "GET", "/display?event_id=7", false, nullptr, 200},
                    AccessCase{"WallPage", "GET", "/led-fal", false, nullptr, 200},
                    AccessCase{"LivePoll", "GET", "/api/live", false, nullptr, 200},
                    AccessCase{"WallPoll", "GET", "/api/led-wall", false, nullptr, 200},
                    AccessCase{"WallHeartbeat", "POST", "/api/led-wall/heartbeat", false, nullptr, 200},
                    AccessCase{"PaymentRows", "GET", "/api/events/E1/payments", false, nullptr, 401},
                    AccessCase{"Active", "GET", "/api/active", false, nullptr, 401},
                    AccessCase{"FileManifest", "GET", "/api/events/E1/files", false, nullptr, 401},
                    AccessCase{"UnknownPath", "GET", "/api/nothing", false, nullptr, 401},
                    AccessCase{"LiveWrite", "PUT", "/api/events/E1/live", false, nullptr, 401},
                    AccessCase{"FactoryReset", "DELETE", "/api/events/E1/factory-reset", false, nullptr, 401},
                    AccessCase{"WrongKey", "GET", "/api/events/E1/payments", true, "venue-test-kez", 401},
                    AccessCase{"EmptyKey", "GET", "/api/events/E1/payments", true, "", 401},
                    AccessCase{"RightKey", "GET", "/api/events/E1/payments", true, nullptr, 200},
                    AccessCase{"UnknownPathWithKey", "GET", "/api/events/E1", true, nullptr, 404},
                    AccessCase{"OtherMethod", "PATCH", "/api/health", true, nullptr, 501},
                    AccessCase{"Head", "HEAD", "/display", false, nullptr, 501}),
    [](const testing::TestParamInfo<AccessCase>& info) { return std::string(info.param.name); });

TEST_F(KavroHandlerTest, AClaimedRoleCountsOnlyWithTheKey)
{
    // The heartbeat is open; without the key the claimed tower role is not what the presence records.
    http::Request request("POST", "/api/events/E1/presence");
    request.set_peer("127.0.0.1", 40000);
    request.headers().set("X-Kavro-Role", "server");
    EXPECT_EQ(server->handler().identity(request).role, "display");
    // The same request again with the key added; nothing else changed, so the key alone makes the
    // claimed role count.
    request.headers().set("X-Kavro-Key", KEY);
    EXPECT_EQ(server->handler().identity(request).role, "server");

    // With no headers at all, both parts of the identity fall back to fixed values.
    http::Request bare("GET", "/api/health");
    const auto who = server->handler().identity(bare);
    EXPECT_EQ(who.client_id, "unknown");
    EXPECT_EQ(who.role, "display");
}

TEST_F(KavroHandlerTest, TheServerRoleCountsOnlyFromThisMachine)
{
    // Another machine with the key keeps its other roles but never acts as the server desktop.
    std::string own_lan;
    // Another address of this machine also counts as local. Where there are several the last one
    // is taken, and without any the case is left out below.
    for (const auto& address : http::interface_addresses()) {
        if (!http::is_loopback_address(address))
            own_lan = address;
    }
    struct Case
    {
        std::string peer;
        std::string claimed;
        std::string honoured;
    };
    // The loopback forms are IPv4, IPv6 and IPv4 mapped into IPv6. An unknown peer, given as an
    // empty text, does not count as this machine. The office role is honoured from elsewhere, so
    // just the server role is tied to the machine.
    std::vector<Case> cases{{"127.0.0.1", "server", "server"},
                            {"::1", "server", "server"},
                            {"::ffff:127.0.0.1", "server", "server"},
                            {"192.0.2.77", "server", "display"},
                            {"", "server", "display"},
                            {"192.0.2.77", "office", "office"}};
    if (!own_lan.empty())
        cases.push_back({own_lan, "server", "server"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer + " " + c.claimed);
        http::Request request("GET", "/api/health");
        request.set_peer(c.peer, 40000);
        request.headers().set("X-Kavro-Key", KEY);
        request.headers().set("X-Kavro-Role", c.claimed);
        EXPECT_EQ(server->handler().identity(request).role, c.honoured);
    }

    // What the lowered role means in practice: the right key and the server role from another
    // machine still do not wipe an event. The answer is 403, not 401, since the key was accepted.
    http::Request reset("DELETE", "/api/events/123/factory-reset");
    reset.set_peer("192.0.2.77", 40000);
    reset.headers().set("X-Kavro-Key", KEY);
    reset.headers().set("X-Kavro-Role", "server");
    const auto refused = server->handler().handle(reset);
    EXPECT_EQ(refused.status(), 403);
    EXPECT_EQ(json(refused)["error"], "Kozponti szerver jogosultsag szukseges.");
}

// The proof itself is given by the listening server (the process test); here, where none is due.
TEST_F(KavroHandlerTest, HealthGivesNoKeyProofWithoutAChallengeOrForAnotherHost)
{
    EXPECT_FALSE(json(call("GET", "/api/health", Caller{"", "", false})).contains("key_proof"));
    // The challenge is there, but the Host header names an address that is not this server's.
    const auto elsewhere = call("GET", "/api/health", Caller{"", "", false}, {},
                                {{"X-Kavro-Challenge", "n0nce"}, {"Host", "192.0.2.9:8765"}});
    EXPECT_FALSE(json(elsewhere).contains("key_proof"));
    // A challenge of 300 characters is over the accepted length, and the answer simply leaves the
    // proof out instead of failing.
    const auto oversized =
        call("GET", "/api/health", Caller{"", "", false}, {}, {{"X-Kavro-Challenge", std::string(300, 'n')}});
    EXPECT_FALSE(json(oversized).contains("key_proof"));
}

TEST_F(KavroHandlerTest, HeaderlessLiveWriteWithTheKeyIsRefused)
{
    // The key alone gives no role, so the answer is 403 for the missing right and not 401 for the
    // key.
    const auto response = call("PUT", "/api/events/E1/live", Caller{"", "", true}, R"({"payload":{}})");
    EXPECT_EQ(response.status(), 403);
    EXPECT_EQ(json(response)["error"], "Torony jogosultsag szukseges.");
}

TEST_F(KavroHandlerTest, HealthNamesTheServiceAndItsLeases)
{
    const auto response = call("GET", "/api/health", Caller{"", "", false});
    const Json health = json(response);
    EXPECT_EQ(health["ok"], true);
    EXPECT_EQ(health["service"], "vyx-kavro-server");
    EXPECT_EQ(health["service_version"], "2.9");
    EXPECT_EQ(health["protocol_lock"], true);
    // The id that health reports is the store's source id.
    EXPECT_EQ(health["server_id"], database->source_id());
    EXPECT_TRUE(health["local_first"].is_object());
    EXPECT_EQ(response.headers().value("Cache-Control"), "no-store");
    EXPECT_EQ(response.headers().value("Content-Type"), "application/json; charset=utf-8");
}

TEST_F(KavroHandlerTest, ActiveEventIsFreshForThirtySeconds)
{
    // Having no live state at all and having one that is too old are both 404, but with different
    // messages.
    EXPECT_EQ(json(call("GET", "/api/active"))["error"], "Nincs aktiv verseny a szerveren.");
    put_live(tower, Json{{"competition_id", "C1"}});
    // 29 seconds after the write is inside the limit; the two added below make 31, which is past
    // it.
    clock.advance(29s);
    auto fresh = call("GET", "/api/active");
    ASSERT_EQ(fresh.status(), 200) << fresh.body();
    EXPECT_EQ(json(fresh)["event_id"], "E1");
    // The age goes through floating point, hence the tolerance.
    EXPECT_NEAR(json(fresh)["age_seconds"].get<double>(), 29.0, 0.01);
    clock.advance(2s);
    auto stale = call("GET", "/api/active");
    EXPECT_EQ(stale.status(), 404);
    EXPECT_EQ(json(stale)["error"], "A szerveren nincs frissen megnyitott verseny.");
}

TEST_F(KavroHandlerTest, LiveOnAnEmptyDatabase)
{
    // An empty store is no error for a polling page: it gets 200 with an empty payload object,
    // version 0 and null for what is not known.
    const Json live = json(call("GET", "/api/live", Caller{"", "", false}));
    EXPECT_TRUE(live["event_id"].is_null());
    EXPECT_EQ(live["payload"], Json::object());
    EXPECT_EQ(live["version"], 0);
    EXPECT_TRUE(live["updated_at"].is_null());
    EXPECT_TRUE(live["updated_by"].is_null());
    EXPECT_TRUE(live["server_time"].is_string());
}

TEST_F(KavroHandlerTest, LiveAnswersOrderResultsAndTrimForPages)
{
    // Given out of order on purpose. Rows without a category come first, by rank and with a null
    // rank at the end; then the second start, then "VK", although both of these have rank 1.
    Json results = Json::array(
        {Json{{"rider", "r2"}, {"rank", 2}}, Json{{"rider", "none"}, {"rank", nullptr}},
         Json{{"rider", "r1"}, {"rank", 1}}, Json{{"rider", "vk"}, {"category", "VK"}, {"rank", 1}},
         Json{{"rider", "second"}, {"category", "2. Start"}, {"rank", 1}}});
    put_live(tower, Json{{"results", results}, {"startlist", Json::array({1})}});

    // Reduces an answer to its riders in order, so that one comparison shows the whole sorting.
    auto riders = [](const Json& state) {
        std::vector<std::string> names;
        for (const auto& row : state["payload"]["results"])
            names.push_back(row["rider"]);
        return names;
    };
    const Json page = json(call("GET", "/api/live", Caller{"", "", false}));
    EXPECT_EQ(riders(page), (std::vector<std::string>{"r1", "r2", "none", "second", "vk"}));
    // The page's plain poll leaves the start list out. It stays when the full view is asked for or
    // the event is named, unless the named event is read with view=ledwall.
    EXPECT_FALSE(page["payload"].contains("startlist"));
    EXPECT_TRUE(json(call("GET", "/api/live?view=full"))["payload"].contains("startlist"));
    EXPECT_TRUE(json(call("GET", "/api/live?event_id=E1"))["payload"].contains("startlist"));
    EXPECT_FALSE(json(call("GET", "/api/live?event_id=E1&view=ledwall"))["payload"].contains("startlist"));
    // The event's own route answers the state whole and unsorted.
    EXPECT_EQ(riders(json(call("GET", "/api/events/E1/live")))[0], "r2");
}

// A poller names the state it holds by its tag: while that is still the stored state the answer is a
// 304 without a body; a caller without the tag, or with another, gets the whole state as before.
TEST_F(KavroHandlerTest, AnEventsLiveStateIsAnsweredWithoutItsBodyWhileThePollersTagIsCurrent)
{
    // An empty tag sends no If-None-Match header, which is different from sending an empty one.
    const auto get = [this](const std::string& tag) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!tag.empty())
            headers.emplace_back("If-None-Match", tag);
        return call("GET", "/api/events/E1/live", {}, {}, headers);
    };
    const http::Response empty = get({});
    ASSERT_EQ(empty.status(), 200);
    const std::string empty_tag = empty.headers().value("ETag");
    // Even an event without a stored state has a tag, so a poller can hold on to "nothing yet" and
    // still notice the first write.
    EXPECT_FALSE(empty_tag.empty());

    put_live(tower, Json{{"current_rider", "Első"}});
    const http::Response first = get(empty_tag);
    ASSERT_EQ(first.status(), 200) << "a write makes the held state stale";
    const std::string tag = first.headers().value("ETag");
    EXPECT_NE(tag, empty_tag);
    EXPECT_EQ(json(first)["payload"]["current_rider"], "Első");
    // A tag that no longer matches has no influence on the answer.
    EXPECT_EQ(json(first), json(get({}))) << "the same answer with or without a tag";

    struct Case
    {
        const char* name;
        std::string held;
        int status;
    };
    // Blanks around the tag are ignored, but the tag itself has to match whole: substr(1) drops
    // its first character, and the full state is sent again.
    for (const Case& c :
         {Case{"the current tag", tag, 304}, Case{"the tag with blanks", " " + tag + " ", 304},
          Case{"an older tag", empty_tag, 200}, Case{"an unquoted tag", tag.substr(1), 200}}) {
        SCOPED_TRACE(c.name);
        const http::Response answer = get(c.held);
        EXPECT_EQ(answer.status(), c.status);
        // The current tag comes with both answers, so a poller that sent an older one can take it
        // from there.
        EXPECT_EQ(answer.headers().value("ETag"), tag);
        if (c.status == 304)
            EXPECT_TRUE(answer.body().empty()) << answer.body();
        else
            EXPECT_EQ(json(answer)["payload"]["current_rider"], "Első");
    }

    // The tag that gave a 304 a moment ago must stop doing so after one more write.
    put_live(tower, Json{{"current_rider", "Második"}});
    const http::Response second = get(tag);
    ASSERT_EQ(second.status(), 200);
    EXPECT_EQ(json(second)["payload"]["current_rider"], "Második");
    EXPECT_NE(second.headers().value("ETag"), tag);
}

// The live answers share one written text per stored version and form; each must still be exactly what
// writing the whole state would give, and a new version must never answer the old text.
TEST_F(KavroHandlerTest, SharedLiveTextsAnswerWhatTheWholeStateWrites)
{
    // Payloads with protocol rows are taken from a lease holder alone, and several of the writes
    // below carry them.
    server->acquire_protocol_lock("E1", "C1", "torony", "tower");
    // Payloads that would show a text put together wrongly: members that look like the envelope's
    // own, escapes, characters outside ASCII and numbers at the edge of what a double can hold.
    // 9007199254740993 is 2^53 + 1, which a double cannot represent, so it has to stay an integer
    // all the way.
    const Json tricky = Json::array({
        Json{{"competition_id", "C1"},
             {"results", Json::array({Json{{"rider", "b"}, {"rank", 2}}, Json{{"rider", "a"}, {"rank", 1}}})},
             {"startlist", Json::array({1, 2})},
             {"protocol_rows", Json::array({Json{{"x", 1}}})}},
        // Text that looks like the envelope's own member, nested members named payload, escapes.
        Json{{"note", "\"payload\":null"},
             {"payload", nullptr},
             {"nested", Json{{"payload", Json{{"payload", "\\\"}"}}}}},
             {"unicode", "árvíztűrő tükörfúrógép \u2603 \t\n"}},
        Json{{"numbers", Json::array({0.1, -0.0, 1e300, 9007199254740993LL, -1, 1.5e-7})}},
        // Stored as Python writes them (1000000000000000.0), answered as nlohmann does (1e+15).
        Json{{"numbers", Json::array({1e15, -4.5e15, 9999999999999998.0})}},
        Json::object(),
    });
    // The reference: reads the state from the store and applies trimming, sorting and writing to
    // the whole document, with nothing shared. Invalid UTF-8 would be replaced instead of
    // throwing.
    const auto old_answer = [&](bool active, bool trim, bool sort) {
        Json state = active ? Json(database->get_active_live()) : Json(database->get_live("E1"));
        if (trim && state["payload"].is_object()) {
            state["payload"].erase("protocol_rows");
            state["payload"].erase("startlist");
        }
        if (sort)
            sort_live_results(state["payload"]);
        return state.dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    // A route together with the steps that its answer should have gone through.
    struct Read
    {
        const char* target;
        bool active;
        bool trim;
        bool sort;
    };
    // Between them the reads cover active and named event, trimmed and whole, sorted and unsorted,
    // so a text shared between two forms by mistake would differ from the reference.
    const std::vector<Read> reads = {
        {"/api/live", true, true, true},
        {"/api/live?view=full", true, false, true},
        {"/api/live?event_id=E1", false, false, true},
        {"/api/live?event_id=E1&view=ledwall", false, true, true},
        {"/api/events/E1/live", false, false, false},
    };
    const auto check_reads = [&](const std::string& label) {
        for (const auto& read : reads) {
            // Twice: the first read writes the shared text, the second answers it.
            for (int round = 0; round < 2; ++round) {
                const auto response = call("GET", read.target);
                ASSERT_EQ(response.status(), 200) << label << " " << read.target;
                EXPECT_EQ(response.body(), old_answer(read.active, read.trim, read.sort))
                    << label << " " << read.target;
            }
        }
    };
    // Before the first write, so that the answers for an event without a row are compared too.
    check_reads("no row");
    // Each round stores a new version under the same event, so a text kept from the round before
    // would show at once.
    for (std::size_t i = 0; i < tricky.size(); ++i) {
        // The write answers the stored state as the event's own read writes it.
        const auto written = call("PUT", "/api/events/E1/live", tower, Json{{"payload", tricky[i]}}.dump());
        ASSERT_EQ(written.status(), 200) << written.body();
        EXPECT_EQ(written.body(), old_answer(false, false, false)) << i;
        check_reads("payload " + std::to_string(i));
    }
    // A write whose rows lose to the stored ones is answered without them; the reads after it still
    // answer the stored rows.
    ASSERT_EQ(call("PUT", "/api/events/E1/live", tower, Json{{"payload", tricky[0]}}.dump()).status(), 200);
    // Equal to the stored payload except for its protocol rows, so the conflict can come from
    // those rows alone.
    Json stale = tricky[0];
    stale["protocol_rows"] = Json::array({Json{{"x", 2}}});
    const auto conflicted = call("PUT", "/api/events/E1/live", tower, Json{{"payload", stale}}.dump());
    ASSERT_TRUE(json(conflicted)["conflict"]) << conflicted.body();
    EXPECT_FALSE(json(conflicted)["payload"].contains("protocol_rows"));
    check_reads("after a conflict");
    // A row written past this server's cache (another program on the same file) is answered as stored.
    KavroDatabase elsewhere(dir / "kavro.db", std::nullopt, clock);
    // Another store object on the same file, so the server is not told of this write and has to
    // notice the new version when it reads.
    elsewhere.put_live("E1", tricky[0], "masik");
    check_reads("written elsewhere");
}

TEST_F(KavroHandlerTest, SecondStartCategoriesNeedAWordBoundary)
{
    Json results = Json::array();
    // All have rank 1, so the category alone decides. "2. startolók" continues the word and is no
    // second start, while "2start B" and "2.   Start" are. Within both groups the order of the
    // input is kept.
    for (const char* category : {"2. startolók", "2start B", "2.   Start", "Junior"})
        results.push_back(Json{{"rider", category}, {"category", category}, {"rank", 1}});
    put_live(tower, Json{{"results", results}});
    const Json page = json(call("GET", "/api/live"));
    std::vector<std::string> order;
    for (const auto& row : page["payload"]["results"])
        order.push_back(row["rider"]);
    EXPECT_EQ(order, (std::vector<std::string>{"2. startolók", "Junior", "2start B", "2.   Start"}));
}

TEST_F(KavroHandlerTest, LeaseHolderKeepsTheLeaseWhileItRenews)
{
    // Ten renewals two seconds apart span 20 seconds, longer than the 12 a single lease lasts, so
    // without renewal the later ones would find it lapsed.
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(server->acquire_protocol_lock("E1", "C1", "torony", "tower")["granted"]);
        clock.advance(2s);
    }
    const Json refused = server->acquire_protocol_lock("E1", "C1", "masik", "office");
    EXPECT_FALSE(refused["granted"]);
    EXPECT_EQ(refused["owner_client_id"], "torony");
    EXPECT_EQ(refused["owner_role"], "tower");
    EXPECT_EQ(refused["competition_id"], "C1");
    // The loop ends two seconds after the last renewal, which leaves about 10 of the 12 seconds.
    // The refused request does not lengthen the lease.
    EXPECT_GE(refused["expires_in"].get<double>(), 9.99);
    EXPECT_LE(refused["expires_in"].get<double>(), 12.0);

    clock.advance(10s); // 12 s since the last renewal: not yet lapsed
    EXPECT_FALSE(server->acquire_protocol_lock("E1", "C1", "masik", "office")["granted"]);
    // At exactly 12 seconds the lease still holds; one millisecond more and another client can
    // take it.
    clock.advance(1ms);
    EXPECT_TRUE(server->acquire_protocol_lock("E1", "C1", "masik", "office")["granted"]);
}

TEST_F(KavroHandlerTest, HolderMovesItsLeaseAndReleasesOnlyItsOwnCompetition)
{
    EXPECT_TRUE(server->acquire_protocol_lock("E1", "C1", "torony", "tower")["granted"]);
    // Asking for another competition moves the holder's lease instead of adding a second one.
    const Json moved = server->acquire_protocol_lock("E1", "C2", "torony", "tower");
    EXPECT_TRUE(moved["granted"]);
    EXPECT_EQ(moved["competition_id"], "C2");
    // The lease is held for the event as a whole: C1 stays closed to others although the holder is
    // now on C2.
    EXPECT_FALSE(server->acquire_protocol_lock("E1", "C1", "masik", "tower")["granted"]);
    // Names C1 while the lease is on C2, so a late release for the earlier competition does not
    // end the current lease.
    EXPECT_FALSE(server->release_protocol_lock("E1", "C1", "torony")["released"]);
    EXPECT_FALSE(server->release_protocol_lock("E1", "", "masik")["released"]);
    // An empty competition stands for whichever one the lease is on, but still just for its
    // holder, as the line before shows.
    EXPECT_TRUE(server->release_protocol_lock("E1", "", "torony")["released"]);
    EXPECT_TRUE(server->acquire_protocol_lock("E1", "C1", "masik", "tower")["granted"]);
}

TEST_F(KavroHandlerTest, LeaseRoutesNeedACompetitionAndAProtocolRole)
{
    // A missing competition and a body that is not JSON are both answered with 500 on this route,
    // while a missing role gives 403.
    auto missing = call("POST", "/api/events/E1/protocol-lock", tower, R"({})");
    EXPECT_EQ(missing.status(), 500);
    EXPECT_EQ(json(missing)["error"], "A versenyszam azonositoja hianyzik.");
    auto display =
        call("POST", "/api/events/E1/protocol-lock", Caller{"d", "display"}, R"({"competition_id":"C1"})");
    EXPECT_EQ(display.status(), 403);
    EXPECT_EQ(json(display)["error"], "Jegyzokonyv jogosultsag szukseges.");
    auto broken = call("POST", "/api/events/E1/protocol-lock", tower, "{not json");
    EXPECT_EQ(broken.status(), 500);
}

TEST_F(KavroHandlerTest, LiveWritesFollowTheLease)
{
    // Protocol rows are only taken from a lease holder.
    const Json refused = put_live(tower, Json{{"protocol_rows", Json::array()}}, 423);
    // Nobody holds a lease here, so the answer has no owner to name. The write is still refused,
    // because the protocol_rows member is present, even though it is empty.
    EXPECT_TRUE(refused["lock"].is_null());
    EXPECT_EQ(refused["error"],
              "Ezt a jegyzokonyvet jelenleg egy masik gep hasznalja. A kuldott adatok nem lettek elmentve.");
    // Without protocol rows and with no lease on the event, a tower may write freely.
    put_live(tower, Json{{"competition", "A"}});

    server->acquire_protocol_lock("E1", "C1", "masik", "tower");
    // Once another client holds the lease, even a write without protocol rows is refused.
    const Json locked = put_live(tower, Json{{"competition", "B"}}, 423);
    EXPECT_EQ(locked["lock"]["owner_client_id"], "masik");
    EXPECT_FALSE(locked["lock"]["granted"]);

    // The server role is not answered with 423: it gets 200, a flag that the write was blocked,
    // and the stored state, in which the competition is still "A".
    const Json relayed = put_live(Caller{"szerver", "server"}, Json{{"competition", "C"}});
    EXPECT_TRUE(relayed["protocol_write_blocked"]);
    EXPECT_EQ(relayed["payload"]["competition"], "A");

    EXPECT_EQ(put_live(other_tower, Json{{"competition", "D"},
                                         {"protocol_rows", Json::array()}})["payload"]["competition"],
              "D");
}

TEST_F(KavroHandlerTest, UploadsIntoResultsAndProtocolsWaitForTheLease)
{
    // The lease belongs to the second tower. It closes the protocols area to the first one but
    // leaves payments open, and the holder itself can still upload.
    server->acquire_protocol_lock("E1", "C1", "masik", "tower");
    auto protocols = call("PUT", "/api/events/E1/files/protocols/c1.json", tower, "{}");
    EXPECT_EQ(protocols.status(), 423);
    EXPECT_EQ(json(protocols)["error"],
              "A jegyzokonyv- es eredmenyfajlokat jelenleg egy masik gep kezeli. A fajl nem lett felulirva.");
    auto payments = call("PUT", "/api/events/E1/files/payments/p.json", tower, "{}");
    EXPECT_EQ(payments.status(), 200) << payments.body();
    EXPECT_EQ(json(payments)["file"]["version"], 1);
    EXPECT_EQ(json(payments)["conflict"], false);
    auto own = call("PUT", "/api/events/E1/files/protocols/c1.json", other_tower, "{}");
    EXPECT_EQ(own.status(), 200) << own.body();
}

#ifdef __linux__
// The peak resident memory of this process since the last reset_peak_memory(), in bytes.
long long peak_memory()
{
    // The kernel gives the line as "VmHWM:", blanks, a number and kB. Six characters are skipped,
    // stoll passes over the blanks and stops at the unit. Without such a line the result is -1.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    }
    return -1;
}

void reset_peak_memory()
{
    // Writing 5 here makes Linux set the peak back to what is resident at this moment.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Writes size bytes of a repeating, position-dependent pattern, a chunk at a time.
void write_pattern(const std::filesystem::path& path, long long size)
{
    std::ofstream out(path, std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (long long at = 0; at < size; at += std::ssize(chunk)) {
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>((at / 4096 + i * 31) & 0xff);
        // The last chunk is cut to what is left: for 9 MiB + 7 bytes the tenth round writes 7.
        out.write(chunk.data(), std::min<long long>(std::ssize(chunk), size - at));
    }
}

// Reads both files in step, so neither is held whole. Different lengths show as different counts
// in some round. A file that cannot be opened never reaches its end, so the result is false then
// too.
bool same_bytes(const std::filesystem::path& left, const std::filesystem::path& right)
{
    std::ifstream a(left, std::ios::binary);
    std::ifstream b(right, std::ios::binary);
    std::string x(1 << 20, '\0');
    std::string y(1 << 20, '\0');
    while (a && b) {
        a.read(x.data(), std::ssize(x));
        b.read(y.data(), std::ssize(y));
        if (a.gcount() != b.gcount() || x.compare(0, a.gcount(), y, 0, b.gcount()) != 0)
            return false;
    }
    return a.eof() && b.eof();
}

TEST_F(KavroHandlerTest, ASpilledUploadIsStoredFromItsFileWithoutBeingHeldWhole)
{
    // Over the web's limit, so the outbox keeps no copy of the bytes either.
    constexpr long long SIZE = 96LL * 1024 * 1024;
    // A quarter of the file's size: enough room for buffers, but too little for a copy of the
    // body.
    constexpr long long HELD_AT_MOST = 24LL * 1024 * 1024;
    // Hands the handler a body that already lies in a file, which call() cannot do.
    const auto put = [&](const std::filesystem::path& source, const std::string& base) {
        http::Request request("PUT", "/api/events/E1/files/led-media/clips/intro.mp4");
        request.set_peer("127.0.0.1", 40000);
        request.headers().set("X-Kavro-Key", KEY);
        request.headers().set("X-Kavro-Client", tower.client);
        request.headers().set("X-Kavro-Role", tower.role);
        request.headers().set("X-Kavro-File-Version", base);
        request.headers().set("Content-Length", std::to_string(std::filesystem::file_size(source)));
        auto spilled = http::TempFile::create(dir.path());
        // The request takes over the spilled file, so it gets a copy and the source stays for the
        // comparison. Overwriting is allowed because create() may already have made the file.
        std::filesystem::copy_file(source, spilled->path(),
                                   std::filesystem::copy_options::overwrite_existing);
        request.set_body_file(std::move(spilled));
        return server->handler().handle(request);
    };
    const std::filesystem::path source = dir / "intro.mp4";
    write_pattern(source, SIZE);

    // Has to come after the source is written, or the memory used for that would count in the peak
    // measured below.
    reset_peak_memory();
    const long long before = peak_memory();
    const http::Response stored = put(source, "0");
    // The peak was just set back to what was resident, so the difference is what handling the
    // request added at its highest point.
    const long long held = peak_memory() - before;
    ASSERT_EQ(stored.status(), 200) << stored.body();
    EXPECT_LT(held, HELD_AT_MOST);
    EXPECT_EQ(json(stored)["file"]["size"], SIZE);
    EXPECT_EQ(json(stored)["file"]["version"], 1);

    const std::filesystem::path target = database->file_target("E1", "led-media", "clips/intro.mp4");
    EXPECT_TRUE(same_bytes(source, target));
    auto row = database->connection().prepare(
        "SELECT state, content IS NULL AS bare, last_error FROM cloud_outbox WHERE entity_key = ?");
    row.bind_all("led-media/clips/intro.mp4");
    ASSERT_TRUE(row.step());
    // The row is kept and marked as one that will not be pushed, with the reason, instead of being
    // dropped silently.
    EXPECT_EQ(row.text("state"), "not_replicable");
    EXPECT_EQ(row.integer("bare"), 1);
    EXPECT_EQ(row.text("last_error"), TOO_LARGE_FOR_WEB);

    // A stale base answers the conflict and leaves the stored file and nothing else beside it.
    const std::filesystem::path other = dir / "other.mp4";
    // An odd size, so the end does not fall on a chunk boundary.
    write_pattern(other, 9LL * 1024 * 1024 + 7);
    // Base 0 against stored version 1. The answer names the stored version, which the sender needs
    // as its next base.
    const http::Response stale = put(other, "0");
    EXPECT_EQ(stale.status(), 409);
    EXPECT_EQ(json(stale)["file"]["version"], 1);
    EXPECT_TRUE(same_bytes(source, target));
    // One entry in the folder: the spilled body of the refused upload was not left beside the
    // stored file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()),
                            std::filesystem::directory_iterator()),
              1);

    // A newer version from a spilled body replaces it whole.
    const http::Response renewed = put(other, "1");
    ASSERT_EQ(renewed.status(), 200) << renewed.body();
    EXPECT_EQ(json(renewed)["file"]["version"], 2);
    EXPECT_EQ(json(renewed)["file"]["size"], 9LL * 1024 * 1024 + 7);
    // Compared in full, as the new file is much shorter than the old one and must not keep any of
    // its end.
    EXPECT_TRUE(same_bytes(other, target));
}
#endif

TEST_F(KavroHandlerTest, UploadLimitsFollowTheArea)
{
    // Announces the given size but sends a single byte, so the limits can be tried without
    // building bodies of that size.
    auto too_large = [&](const char* area, std::uint64_t size) {
        // The size is judged from Content-Length before the body is looked at.
        return call("PUT", std::string("/api/events/E1/files/") + area + "/big.bin", tower, "x",
                    {{"Content-Length", std::to_string(size)}});
    };
    auto over = too_large("results", MAX_FILE_BYTES + 1);
    EXPECT_EQ(over.status(), 413);
    EXPECT_EQ(json(over)["error"], "A fajl tul nagy.");
    EXPECT_EQ(too_large("led-media", MAX_LED_MEDIA_BYTES + 1).status(), 413);
    // This size is over the general limit but under the one for media. The test just rules out
    // 413, since the body is not as long as announced.
    EXPECT_NE(too_large("led-media", MAX_FILE_BYTES + 1).status(), 413);
    EXPECT_EQ(call("PUT", "/api/events/E1/files/results/x.bin", Caller{"d", "display"}, "x").status(), 403);

    // Exactly the limit is accepted; one byte more was refused above.
    const std::string exact(MAX_FILE_BYTES, 'a');
    auto accepted = call("PUT", "/api/events/E1/files/results/exact.bin", tower, exact);
    ASSERT_EQ(accepted.status(), 200) << accepted.body();
    EXPECT_EQ(json(accepted)["file"]["size"], MAX_FILE_BYTES);

    auto stored = call("GET", "/api/events/E1/files/results/exact.bin");
    EXPECT_EQ(stored.status(), 200);
    EXPECT_EQ(stored.body().size(), MAX_FILE_BYTES);
    EXPECT_EQ(stored.headers().value("X-Kavro-File-Version"), "1");
    // The download carries the version and the hash as headers, so a client can learn the base for
    // its next upload without asking for the manifest.
    EXPECT_EQ(stored.headers().value("X-Kavro-File-Sha256"), json(accepted)["file"]["sha256"]);
    EXPECT_EQ(stored.headers().value("Content-Type"), "application/octet-stream");

    // Version 0 is out of date because the upload above made version 1, and the 409 answers with
    // the stored record.
    auto stale =
        call("PUT", "/api/events/E1/files/results/exact.bin", tower, "new", {{"X-Kavro-File-Version", "0"}});
    EXPECT_EQ(stale.status(), 409);
    EXPECT_EQ(json(stale)["conflict"], true);
    EXPECT_EQ(json(stale)["file"]["version"], 1);
}

// An upload judged by its head alone. A status of 0 means that reading the body may go on, and
// error is null then.
struct HeadCase
{
    const char* name;
    const char* method;
    const char* target;
    Caller caller;
    std::uint64_t content_length;
    bool foreign_lease; // another machine holds the lease of E1
    int status;         // 0: the body may be read
    const char* error;
};

void PrintTo(const HeadCase& c, std::ostream* out)
{
    *out << c.name;
}

class KavroHandlerHead : public KavroHandlerTest, public testing::WithParamInterface<HeadCase>
{};

TEST_P(KavroHandlerHead, RefusesOnTheHeadAsTheHandlerWouldAfterTheBody)
{
    const auto& c = GetParam();
    // Taken for another client before the request, as all callers in the table use a different
    // client id.
    if (c.foreign_lease)
        server->acquire_protocol_lock("E1", "C1", "masik", "tower");
    http::Request head(c.method, c.target);
    head.set_peer("127.0.0.1", 40000);
    if (c.caller.with_key)
        head.headers().set("X-Kavro-Key", KEY);
    head.headers().set("X-Kavro-Client", c.caller.client);
    head.headers().set("X-Kavro-Role", c.caller.role);
    // The length is announced, but no body is attached at any point in this test.
    head.headers().set("Content-Length", std::to_string(c.content_length));
    const auto early = server->handler().before_body(head);
    // No answer means that nothing stands against reading the body; refusals that need its content
    // come later.
    if (c.status == 0) {
        EXPECT_FALSE(early) << early->body();
        return;
    }
    // An assertion, not an expectation, because the next lines dereference the answer.
    ASSERT_TRUE(early);
    EXPECT_EQ(early->status(), c.status);
    EXPECT_EQ(json(*early), (Json{{"error", c.error}}));
    // The handler's own checks answer the same, body or not.
    const auto late = server->handler().handle(head);
    // Both checks must agree to the byte, so a client gets the same refusal whether or not its
    // body was read.
    EXPECT_EQ(late.status(), c.status);
    EXPECT_EQ(late.body(), early->body());
}

constexpr const char* KEY_MISSING = "Hianyzo vagy hibas helyszini kulcs.";
constexpr const char* UPLOAD_REQUIRED = "Fajlfeltoltesi jogosultsag szukseges.";
constexpr const char* FILE_LOCKED =
    "A jegyzokonyv- es eredmenyfajlokat jelenleg egy masik gep kezeli. A fajl nem lett felulirva.";
constexpr const char* TOO_LARGE = "A fajl tul nagy.";
const Caller TOWER{"torony", "tower"};
const Caller DISPLAY{"kijelzo", "display"};
const Caller NO_KEY{"torony", "tower", false};

// The pairs of faults fix the order of the checks: key, role, lease, size. LeaseBeforeSize, for
// example, is over the limit as well but gets 423. LiveTower passes although another client holds
// the lease, since on the live route the lease is judged later, in the handler. A path that does
// not form a file route is 404, while one whose name is not UTF-8 is 400.
INSTANTIATE_TEST_SUITE_P(
    Uploads, KavroHandlerHead,
    testing::Values(HeadCase{"NoKey", "PUT", "/api/events/E1/files/results/a.bin", NO_KEY, 67'108'865, false,
                             401, KEY_MISSING},
                    HeadCase{"NoKeyBeforeRole",
                             "PUT",
                             "/api/events/E1/files/led-media/v.mp4",
                             {"x", "display", false},
                             MAX_LED_MEDIA_BYTES + 1,
                             false,
                             401,
                             KEY_MISSING},
                    HeadCase{"RoleBeforeLease", "PUT", "/api/events/E1/files/protocols/p.json", DISPLAY, 10,
                             true, 403, UPLOAD_REQUIRED},
                    HeadCase{"LeaseBeforeSize", "PUT", "/api/events/E1/files/protocols/p.json", TOWER,
                             MAX_FILE_BYTES + 1, true, 423, FILE_LOCKED},
                    HeadCase{"LeaseHoldsResults", "PUT", "/api/events/E1/files/results/r.json", TOWER, 10,
                             true, 423, FILE_LOCKED},
                    HeadCase{"LeaseLeavesPayments", "PUT", "/api/events/E1/files/payments/p.json", TOWER, 10,
                             true, 0, nullptr},
                    HeadCase{"FileOverLimit", "PUT", "/api/events/E1/files/results/a.bin", TOWER,
                             MAX_FILE_BYTES + 1, false, 413, TOO_LARGE},
                    HeadCase{"FileAtLimit", "PUT", "/api/events/E1/files/results/a.bin", TOWER,
                             MAX_FILE_BYTES, false, 0, nullptr},
                    HeadCase{"MediaOverLimit", "PUT", "/api/events/_led-wall/files/led-media/v.mp4", TOWER,
                             MAX_LED_MEDIA_BYTES + 1, false, 413, TOO_LARGE},
                    HeadCase{"MediaAtLimit", "PUT", "/api/events/_led-wall/files/led-media/v.mp4", TOWER,
                             MAX_LED_MEDIA_BYTES, false, 0, nullptr},
                    HeadCase{"LiveNoKey", "PUT", "/api/events/E1/live", NO_KEY, 100, false, 401, KEY_MISSING},
                    HeadCase{"LiveRole", "PUT", "/api/events/E1/live", DISPLAY, 100, false, 403,
                             "Torony jogosultsag szukseges."},
                    HeadCase{"LiveTower", "PUT", "/api/events/E1/live", TOWER, 100, true, 0, nullptr},
                    HeadCase{"PaymentSyncRole", "POST", "/api/events/E1/payments/sync", TOWER, 100, false,
                             403, "Irodai jogosultsag szukseges."},
                    HeadCase{"UnknownPut", "PUT", "/api/events/E1/nothing", TOWER, 100, false, 404,
                             "Nincs ilyen vegpont."},
                    HeadCase{"NameNotUtf8", "PUT", "/api/events/E1/files/results/%ff%fe.txt", TOWER, 10,
                             false, 400, "Ervenytelen fajlutvonal."},
                    HeadCase{"BadFileRoute", "PUT", "/api/events/E1/files/results/../x.json", TOWER, 100,
                             false, 404, "Nincs ilyen vegpont."},
                    HeadCase{"OpenWallHeartbeat", "POST", "/api/led-wall/heartbeat", NO_KEY, 100, false, 0,
                             nullptr}),
    [](const testing::TestParamInfo<HeadCase>& info) { return std::string(info.param.name); });

TEST_F(KavroHandlerTest, InstalledRoutesCheckTheHeadAndShapeTheKitsTooLargeAnswer)
{
    http::Router router;
    // Registers the handler's routes, so from here on the checks are reached through the router,
    // as a listening server would do it.
    server->handler().install(router);
    for (const auto& [method, target] :
         std::vector<std::pair<std::string, std::string>>{{"PUT", "/api/events/E1/files/led-media/v.mp4"},
                                                          {"PUT", "/api/events/E1/live"},
                                                          {"POST", "/api/events/E1/payments/sync"}}) {
        // No key is sent, so a 401 proves that the handler's check is attached to each of these
        // routes.
        http::Request head(method, target);
        const auto match = router.match(head.method(), head.raw_path());
        ASSERT_TRUE(match.route) << target;
        const auto early = router.before_body(head, match);
        ASSERT_TRUE(early) << target;
        EXPECT_EQ(early->status(), 401) << target;
    }
    const auto upload = router.match("PUT", "/api/events/E1/files/led-media/v.mp4");
    // The router has its own limit per route; if it were below the media limit, large media would
    // be turned away before the handler could judge them.
    EXPECT_EQ(upload.route->options.max_body_bytes, MAX_LED_MEDIA_BYTES);
    // The router makes this answer without the handler's routes running, so it has to be shaped
    // like the handler's own errors for clients to read it.
    const auto too_large = router.payload_too_large(http::Request("PUT", "/api/events/E1/live"));
    EXPECT_EQ(too_large.status(), 413);
    EXPECT_EQ(json(too_large), (Json{{"error", TOO_LARGE}}));
    EXPECT_EQ(too_large.headers().value("Content-Type"), "application/json; charset=utf-8");
}

TEST_F(KavroHandlerTest, RefusedFileRoutesAreNoRoutes)
{
    // In turn: a parent step, an unknown area, a blank in the event id, an escaped slash in it, an
    // id of 101 characters and a missing file name. All are answered like a path that does not
    // exist, with 404.
    for (const std::string& target : std::vector<std::string>{
             "/api/events/E1/files/results/../x.json", "/api/events/E1/files/other/x.json",
             "/api/events/E%201/files/results/x.json", "/api/events/a%2Fb/files/results/x.json",
             "/api/events/" + std::string(101, 'e') + "/files/results/x.json",
             "/api/events/E1/files/results"}) {
        auto response = call("PUT", target, tower, "{}");
        EXPECT_EQ(response.status(), 404) << target;
        EXPECT_EQ(json(response)["error"], "Nincs ilyen vegpont.") << target;
    }
    EXPECT_TRUE(valid_file_route("E1", {"files", "results", "a\\b.json"}).has_value());
    // The path comes back normalised, so the same file has one name whichever slash was used.
    // Normalising comes with the check, which is why the parent step in the next line is still
    // found.
    EXPECT_EQ(valid_file_route("E1", {"files", "results", "a\\b.json"})->relative_path, "a/b.json");
    EXPECT_FALSE(valid_file_route("E1", {"files", "results", "a\\..\\b"}).has_value());
}

TEST_F(KavroHandlerTest, FileNamesThatAreNotUtf8AreRefusedSoTheManifestListsOnlyFetchableNames)
{
    // Bytes that never occur in UTF-8, an overlong form of the slash, an encoded surrogate and a
    // character cut off after two of its three bytes.
    for (const char* name : {"%ff%fe.txt", "a/%c0%af.txt", "%ed%a0%80", "ok%e2%82"}) {
        SCOPED_TRACE(name);
        const std::string target = std::string("/api/events/E1/files/results/") + name;
        const auto put = call("PUT", target, tower, "data");
        EXPECT_EQ(put.status(), 400);
        EXPECT_EQ(json(put), (Json{{"error", "Ervenytelen fajlutvonal."}}));
        const auto get = call("GET", target, tower);
        EXPECT_EQ(get.status(), 400);
        EXPECT_EQ(json(get), (Json{{"error", "Ervenytelen fajlutvonal."}}));
    }
    // None of the refused uploads reached the store.
    EXPECT_EQ(json(call("GET", "/api/events/E1/files", tower))["files"], Json::array());
    // Escaped UTF-8 is a name like any other, and is listed as it can be fetched.
    ASSERT_EQ(call("PUT", "/api/events/E1/files/results/%C3%A1rlista.txt", tower, "data").status(), 200);
    const Json files = json(call("GET", "/api/events/E1/files", tower))["files"];
    ASSERT_EQ(files.size(), 1u);
    // The manifest gives the decoded name, and the escaped form of that same name fetches the
    // content.
    EXPECT_EQ(files[0]["path"], "árlista.txt");
    EXPECT_EQ(call("GET", "/api/events/E1/files/results/%C3%A1rlista.txt", tower).body(), "data");
}

// A file size, a Range header and the slice that should be sent. An empty range means no header,
// and an empty content_range means that the answer has none.
struct RangeCase
{
    const char* name;
    std::uint64_t size;
    const char* range;
    int status;
    std::uint64_t offset;
    std::uint64_t length;
    const char* content_range;
};

void PrintTo(const RangeCase& c, std::ostream* out)
{
    *out << c.name;
}

class ByteRanges : public testing::TestWithParam<RangeCase>
{};

TEST_P(ByteRanges, AnswerTheRangeTheHeaderAsksFor)
{
    const auto& c = GetParam();
    TempDir dir;
    const auto file = dir / "clip.mp4";
    write_text_file(file, std::string(c.size, 'v'));
    http::Request request("GET", "/x");
    // Tests the first character: an empty text sends no header at all.
    if (*c.range)
        request.headers().set("Range", c.range);
    const auto response = reply_file(request, file);
    EXPECT_EQ(response.status(), c.status);
    // The answer is checked by where it starts in the file and how much it sends; the bytes
    // themselves are not read here.
    EXPECT_EQ(response.file_offset(), c.offset);
    EXPECT_EQ(response.content_length(), c.length);
    EXPECT_EQ(response.headers().value("Content-Range"), c.content_range);
    EXPECT_EQ(response.headers().value("Accept-Ranges"), "bytes");
    EXPECT_EQ(response.headers().value("Content-Type"), "video/mp4");
}

// Of 1000 bytes, "bytes=100-" gives offset 100 and 900 bytes, named "100-999/1000". A start past
// the end is pulled back to the last byte, 999. Several ranges in one header, or an empty file,
// give the whole content with 200.
INSTANTIATE_TEST_SUITE_P(
    Video, ByteRanges,
    testing::Values(RangeCase{"Whole", 1000, "", 200, 0, 1000, ""},
                    RangeCase{"FromHundredToEnd", 1000, "bytes=100-", 206, 100, 900, "bytes 100-999/1000"},
                    RangeCase{"StartPastTheEnd", 1000, "bytes=5000-", 206, 999, 1, "bytes 999-999/1000"},
                    RangeCase{"EndBeforeStart", 1000, "bytes=5-2", 206, 5, 1, "bytes 5-5/1000"},
                    RangeCase{"OnlyTheSecondNumber", 1000, "bytes=-10", 206, 0, 11, "bytes 0-10/1000"},
                    RangeCase{"SeveralRangesIgnored", 1000, "bytes=0-1,5-6", 200, 0, 1000, ""},
                    RangeCase{"EmptyFile", 0, "bytes=0-", 200, 0, 0, ""}),
    [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

TEST_F(KavroHandlerTest, MissingMediaAnswersNotFound)
{
    // These requests carry no key and get 404 instead of 401, so media and static files are open
    // like the pages that show them.
    auto missing = call("GET", "/api/events/_led-wall/files/led-media/none.mp4", Caller{"", "", false});
    EXPECT_EQ(missing.status(), 404);
    EXPECT_EQ(json(missing)["error"], "A fajl nem talalhato.");
    EXPECT_EQ(json(call("GET", "/static/led-assets/other.png", Caller{"", "", false}))["error"],
              "A media nem talalhato.");
    EXPECT_EQ(json(call("GET", "/static/vyx-web-logo.png", Caller{"", "", false}))["error"],
              "A logó nem található.");
}

TEST_F(KavroHandlerTest, PresenceListsTheSameProtocolOrderedWithoutCase)
{
    server->heartbeat("E1", "b", "tower", "protocol", "C1");
    server->heartbeat("E1", "A", "office", "protocol", "C1");
    server->heartbeat("E1", "x", "tower", "protocol", "C2");
    server->heartbeat("E1", "y", "tower", "results", "C1");
    // A heartbeat both records its sender and answers the snapshot, so C is in its own list. Those
    // on another competition or in another area are left out, which makes three of five, sorted
    // without regard to case.
    const Json snapshot = server->heartbeat("E1", "C", "server", "protocol", "C1");
    EXPECT_EQ(snapshot["count"], 3);
    EXPECT_EQ(snapshot["clients"], (Json::array({Json{{"client_id", "A"}, {"role", "office"}},
                                                 Json{{"client_id", "b"}, {"role", "tower"}},
                                                 Json{{"client_id", "C"}, {"role", "server"}}})));
    clock.advance(3s);
    server->heartbeat("E1", "A", "office", "protocol", "C1");
    clock.advance(3100ms);
    // A was renewed 3.1 seconds ago and still counts, unlike b.
    const Json later = server->heartbeat("E1", "C", "server", "protocol", "C1");
    EXPECT_EQ(later["count"], 2); // b has been silent for 6.1 s
}

TEST_F(KavroHandlerTest, FactoryResetEndsTheLease)
{
    server->acquire_protocol_lock("E1", "C1", "torony", "tower");
    auto refused = call("DELETE", "/api/events/E1/factory-reset", tower);
    EXPECT_EQ(refused.status(), 403);
    EXPECT_EQ(json(refused)["error"], "Kozponti szerver jogosultsag szukseges.");
    auto reset = call("DELETE", "/api/events/E1/factory-reset", Caller{"szerver", "server"});
    EXPECT_EQ(reset.status(), 200) << reset.body();
    // The clock has not moved since the first client took the lease, so it cannot have lapsed; the
    // reset ended it.
    EXPECT_TRUE(server->acquire_protocol_lock("E1", "C1", "masik", "tower")["granted"]);
    // The blank makes the event id invalid. The role is right here, so the refusal comes from the
    // id.
    auto invalid = call("DELETE", "/api/events/E%201/factory-reset", Caller{"szerver", "server"});
    EXPECT_EQ(invalid.status(), 500);
    EXPECT_EQ(json(invalid)["error"], "Ervenytelen versenyazonosito.");
}

TEST_F(KavroHandlerTest, LedWallVersionPollsAndValidation)
{
    const Caller office{"iroda", "office"};
    auto stored =
        call("PUT", "/api/led-wall", office, R"({"payload":{"mode":"custom","layout":{"width":640}}})");
    ASSERT_EQ(stored.status(), 200) << stored.body();
    EXPECT_EQ(json(stored)["version"], 1);
    // Just the width was given; the height is filled in with its default.
    EXPECT_EQ(json(stored)["payload"]["layout"]["height"], 256);

    // The poller already holds version 1, so the answer has three members and no payload. A
    // version that is no number is treated as not given, and the whole state is sent.
    const Json same = json(call("GET", "/api/led-wall?version=1", Caller{"", "", false}));
    EXPECT_EQ(same.size(), 3u);
    EXPECT_EQ(same["unchanged"], true);
    EXPECT_EQ(same["version"], 1);
    EXPECT_TRUE(json(call("GET", "/api/led-wall?version=abc"))["payload"].is_object());

    struct Refusal
    {
        const char* body;
        const char* error;
    };
    // The settings may come inside a payload member or as the body itself, and both forms are
    // checked. A size that is no number and one out of range have different messages.
    for (const auto& refusal :
         {Refusal{R"({"payload":[1]})", "A LED-fal beallitasai ervenytelenek."},
          Refusal{R"({"mode":"blink"})", "Ismeretlen LED-fal megjelenitesi mod."},
          Refusal{R"({"layout":{"width":"wide"}})", "A LED-fal pixelmerete ervenytelen."},
          Refusal{R"({"layout":{"height":4096}})", "A LED-fal merete 64 es 2048 pixel kozott adható meg."},
          Refusal{R"({"payload":"x"})", "A LED-fal beallitasai ervenytelenek."}}) {
        auto response = call("PUT", "/api/led-wall", office, refusal.body);
        EXPECT_EQ(response.status(), 400) << refusal.body;
        EXPECT_EQ(json(response)["error"], refusal.error) << refusal.body;
    }
    EXPECT_EQ(call("PUT", "/api/led-wall", Caller{"d", "display"}, "{}").status(), 403);
}

TEST_F(KavroHandlerTest, WallHeartbeatShowsTheViewerWithoutItsAddress)
{
    // Writes the same settings three times; each write raises the version, which brings it to the
    // 3 that the viewer reports below.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(call("PUT", "/api/led-wall", Caller{"iroda", "office"}, "{}").status(), 200);
    auto beat = call("POST", "/api/led-wall/heartbeat", Caller{"", "", false},
                     R"({"version":3,"mode":"live","canvas_width":99999,"render_fps":"x"})");
    ASSERT_EQ(beat.status(), 200) << beat.body();
    EXPECT_EQ(json(beat)["viewer_version"], 3);
    const Json state = json(call("GET", "/api/led-wall"));
    EXPECT_EQ(state["viewer"]["client_id"], "unknown");
    // The viewer's numbers are not taken as they come: 99999 is cut to 8192, and a text where a
    // number belongs becomes 0.
    EXPECT_EQ(state["viewer"]["canvas_width"], 8192);
    EXPECT_EQ(state["viewer"]["render_fps"], 0);
    EXPECT_FALSE(state["viewer"].contains("remote_address"));
    // After 8.1 seconds without a new heartbeat the viewer is no longer shown.
    clock.advance(8100ms);
    EXPECT_FALSE(json(call("GET", "/api/led-wall"))["viewer"].is_object());
}

TEST_F(KavroHandlerTest, DocumentsNestedTooDeepAnswer400OnEveryRouteThatReadsOne)
{
    // A route and a field it reads; the deep value goes into that field, so it lies where the
    // route would really look.
    struct DeepCase
    {
        const char* name;
        const char* method;
        const char* target;
        const char* role; // "" sends no key at all
        const char* field;
    };
    const DeepCase cases[] = {
        {"WallHeartbeat", "POST", "/api/led-wall/heartbeat", "", "mode"},
        {"LiveWrite", "PUT", "/api/events/E1/live", "tower", "payload"},
        {"PaymentSync", "POST", "/api/events/E1/payments/sync", "office", "changes"},
        {"Extras", "POST", "/api/events/E1/payments/extras", "office", "operations"},
        {"Reserve", "POST", "/api/events/E1/payments/items/reserve", "office", "item_ids"},
        {"Commit", "POST", "/api/events/E1/payments/settlements/commit", "office", "settlement"},
        {"Presence", "POST", "/api/events/E1/presence", "tower", "area"},
        {"SaveOperator", "POST", "/api/operators", "office", "name"},
        {"DeleteOperator", "DELETE", "/api/operators", "office", "name"},
        {"LedWall", "PUT", "/api/led-wall", "office", "payload"},
        {"Billing", "PUT", "/api/settings/billing", "office", "settings"},
        {"TakeLease", "POST", "/api/events/E1/protocol-lock", "tower", "competition_id"},
        {"ActiveHeartbeat", "POST", "/api/events/E1/active-heartbeat", "server", "competition_id"},
    };
    // 44000 arrays inside one another; a reader that follows each level with a call of its own
    // could run out of stack on it.
    const std::string deep = std::string(44000, '[') + std::string(44000, ']');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The one case without a role is the open heartbeat, which is called without the key.
        const Caller caller{"m", c.role, c.role[0] != '\0'};
        const auto response =
            call(c.method, c.target, caller, "{\"" + std::string(c.field) + "\":" + deep + "}");
        // The message shows at most 200 characters, as an answer that echoed the document would
        // flood the output.
        EXPECT_EQ(response.status(), 400) << response.body().substr(0, 200);
        EXPECT_EQ(json(response), (Json{{"error", "A keres torzse tul melyen egymasba agyazott."}}));
    }
    // Sixty-four levels, the document's own included, are still read.
    const std::string limit = std::string(63, '[') + std::string(63, ']');
    const auto beat =
        call("POST", "/api/led-wall/heartbeat", Caller{"", "", false}, "{\"mode\":" + limit + "}");
    ASSERT_EQ(beat.status(), 200) << beat.body();
    // A mode that is not text is kept as its written form, cut to 20 characters, so just opening
    // brackets remain.
    EXPECT_EQ(json(call("GET", "/api/led-wall"))["viewer"]["mode"], std::string(20, '['));
}

TEST_F(KavroHandlerTest, DisplayPageIsBuiltInAndNamesTheProduct)
{
    auto page = call("GET", "/display", Caller{"", "", false});
    EXPECT_EQ(page.status(), 200);
    EXPECT_EQ(page.headers().value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.headers().value("Cache-Control"), "no-store");
    EXPECT_NE(page.body().find("<title>VYX Kavro Manager – Kijelző</title>"), std::string::npos);
    // Rider names and every other text from the live state reach the page as text, never as markup.
    EXPECT_EQ(page.body().find("innerHTML"), std::string::npos);
    EXPECT_EQ(page.body().find("insertAdjacentHTML"), std::string::npos);
    // The resource folder has no page for the wall, so the answer is a notice in its place.
    auto wall = call("GET", "/ledwall", Caller{"", "", false});
    EXPECT_NE(wall.body().find("A LED-fal oldala nem talalhato."), std::string::npos);
}

// A route with one role that is refused and one that is admitted; the body has to be good enough
// for the admitted call to succeed.
struct RoleCase
{
    const char* name;
    const char* method;
    const char* target;
    const char* body;
    const char* refused_role;
    const char* error;
    const char* allowed_role;
};

void PrintTo(const RoleCase& c, std::ostream* out)
{
    *out << c.name;
}

class KavroHandlerRoles : public KavroHandlerTest, public testing::WithParamInterface<RoleCase>
{};

// Both calls send the key and the same body from the same client, so the role alone makes the
// difference between 403 and 200.
TEST_P(KavroHandlerRoles, RestrictedRoutesAdmitOnlyTheirRoles)
{
    const auto& c = GetParam();
    const auto refused = call(c.method, c.target, Caller{"m", c.refused_role}, c.body);
    EXPECT_EQ(refused.status(), 403) << refused.body();
    EXPECT_EQ(json(refused)["error"], c.error);
    const auto allowed = call(c.method, c.target, Caller{"m", c.allowed_role}, c.body);
    EXPECT_EQ(allowed.status(), 200) << allowed.body();
}

// The server role is let in where the office right is asked for, as saving an operator shows, and
// a tower may read the billing settings though a display may not.
INSTANTIATE_TEST_SUITE_P(
    Routes, KavroHandlerRoles,
    testing::Values(RoleCase{"Operators", "GET", "/api/operators", "", "tower",
                             "Irodai jogosultsag szukseges.", "office"},
                    RoleCase{"SaveOperator", "POST", "/api/operators", R"({"name":"Kiss Eva"})", "tower",
                             "Irodai jogosultsag szukseges.", "server"},
                    RoleCase{"Audit", "GET", "/api/events/E1/audit?limit=5", "", "display",
                             "Irodai jogosultsag szukseges.", "office"},
                    RoleCase{"PaymentSync", "POST", "/api/events/E1/payments/sync", R"({"changes":[]})",
                             "tower", "Irodai jogosultsag szukseges.", "office"},
                    RoleCase{"Extras", "POST", "/api/events/E1/payments/extras", R"({"operations":[]})",
                             "tower", "Irodai jogosultsag szukseges.", "office"},
                    RoleCase{"ClearPayments", "DELETE", "/api/events/E1/payments", "", "tower",
                             "Irodai jogosultsag szukseges.", "office"},
                    RoleCase{"Billing", "GET", "/api/settings/billing", "", "display",
                             "Irodai jogosultsag szukseges.", "tower"},
                    RoleCase{"ActiveHeartbeat", "POST", "/api/events/E1/active-heartbeat",
                             R"({"competition_id":"C1"})", "office",
                             "Kozponti szerver jogosultsag szukseges.", "server"},
                    RoleCase{"WallReload", "POST", "/api/led-wall/reload", "", "display",
                             "LED-fal vezerlesi jogosultsag szukseges.", "office"},
                    RoleCase{"ReleaseLease", "DELETE", "/api/events/E1/protocol-lock",
                             R"({"competition_id":"C1"})", "display", "Jegyzokonyv jogosultsag szukseges.",
                             "office"}),
    [](const testing::TestParamInfo<RoleCase>& info) { return std::string(info.param.name); });

TEST_F(KavroHandlerTest, SettlementAndReservationDocumentsAreCheckedBeforeTheStore)
{
    const Caller office{"iroda", "office"};
    // This route answers a body that is not JSON with 400, and a settlement of null counts as a
    // missing one.
    auto broken = call("POST", "/api/events/E1/payments/settlements/commit", office, "{oops");
    EXPECT_EQ(broken.status(), 400);
    auto empty = call("POST", "/api/events/E1/payments/settlements/commit", office, R"({"settlement":null})");
    EXPECT_EQ(empty.status(), 400) << empty.body();
    EXPECT_EQ(json(empty)["error"], "Az elszámolás azonosítója vagy tétellistája hiányzik.");
    auto reserve =
        call("POST", "/api/events/E1/payments/items/reserve", office, R"({"reservation_id":null})");
    EXPECT_EQ(reserve.status(), 400) << reserve.body();
    EXPECT_EQ(json(reserve)["error"], "A tételfoglalás azonosítója vagy tétellistája hiányzik.");
    // Routes without a 400 answer report a broken document as a failure.
    EXPECT_EQ(call("POST", "/api/events/E1/payments/sync", office, "[1]").status(), 500);
}

TEST_F(KavroHandlerTest, BillingSettingsAcceptBaseVersionZeroAndReportConflicts)
{
    const Caller office{"iroda", "office"};
    // Nothing is stored yet, so base version 0 is accepted and there is no conflict.
    auto first = call("PUT", "/api/settings/billing", office, R"({"settings":{},"base_version":0})");
    ASSERT_EQ(first.status(), 200) << first.body();
    EXPECT_EQ(json(first)["conflict"], false);
    // Base 7 matches no stored version and is refused, although the settings sent are the same as
    // those stored.
    auto stale = call("PUT", "/api/settings/billing", office, R"({"settings":{},"base_version":7})");
    EXPECT_EQ(stale.status(), 409) << stale.body();
    EXPECT_EQ(json(stale)["conflict"], true);
    // Base 0 goes through again although a version is stored by now, so 0 skips the comparison
    // instead of meaning "nothing stored".
    EXPECT_EQ(call("PUT", "/api/settings/billing", office, R"({"settings":{},"base_version":0})").status(),
              200);
}

TEST_F(KavroHandlerTest, MalformedAuditLimitClosesTheConnection)
{
    const auto response = call("GET", "/api/events/E1/audit?limit=many", Caller{"i", "office"});
    // No status is checked, because the handler asks for the connection to be dropped when the
    // limit cannot be read as a number.
    EXPECT_TRUE(response.drop_connection());
}

// A page file that exists when the page object is made replaces the built-in page, and its text is
// looked at again on each call.
TEST(DisplayOverride, ReplacesTheBuiltInPageAndGetsTheStaleAnswerGuard)
{
    TempDir dir;
    const auto file = dir / "display.html";
    write_text_file(
        file, "<script>function apply(data) {\n  const p=data.payload||{};\n  draw(p);\n}</script>\n\n");
    DisplayPage page(file);
    const std::string served = page.current_display_html();
    // Both searches must hit the same place, so the first apply function in the page is the one
    // that got the guard, directly after its opening brace.
    EXPECT_EQ(served.find("function apply(data) {var __vyxUpdatedAt="), served.find("function apply"));
    // The guard has to run before the page touches the data, or a late answer would already have
    // been drawn.
    EXPECT_LT(served.find("__vyxLastAppliedAt"), served.find("const p=data.payload||{};"));
    // The line breaks at the end of the file are dropped.
    EXPECT_EQ(served.back(), '>');

    // An edit is served on the next call without making a new object. A page without that function
    // is served unchanged.
    write_text_file(file, "<p>edited</p>");
    EXPECT_EQ(page.current_display_html(), "<p>edited</p>");
    // With the file gone, the built-in page takes its place; the text searched for below is part
    // of it.
    std::filesystem::remove(file);
    EXPECT_NE(page.current_display_html().find("const p=data.payload||{};"), std::string::npos);

    // The file does not exist at this point, and creating it later has no effect on this object:
    // it keeps serving the built-in page.
    DisplayPage missing(dir / "none.html");
    write_text_file(dir / "none.html", "<p>late</p>");
    EXPECT_EQ(missing.current_display_html(), builtin_display_html());
}

} // namespace
} // namespace vyx::net::venue::test
