// The venue server client against the real venue server, and against loopback fakes where a fault must
// be staged.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/tcp_relay.h"
#include "../../support/temp_dir.h"
#include "../../support/venue_server.h"
#include "common/crypto.h"
#include "loopback_server.h"
#include "net/client/event_factory_reset.h"
#include "net/client/kavro_sync_client.h"
#include "net/client/sync_config.h"
#include "http/response.h"
#include "recording_sleeper.h"

namespace vyx::net::client::test
{
namespace
{

using vyx::test::VENUE_KEY;
using vyx::test::VenueServer;

using Json = nlohmann::json;
using namespace std::chrono_literals;

// The address is padded with spaces and ends in a slash on purpose, so each test using it also
// depends on the client normalising it. The client id follows from the role: server gives
// gep-server, the lock owner expected further down.
SyncConfig config_for(const std::string& url, const std::string& role, const std::string& key = VENUE_KEY)
{
    SyncConfig config;
    config.server_url = " " + url + "/ ";
    config.client_id = "gep-" + role;
    config.role = role;
    config.venue_key = key;
    return config;
}

// Catches SyncError alone, so a failure of another type ends the test instead of passing as an
// expected refusal. The marker text stands for a call that did not fail.
std::string sync_error_text(const std::function<void()>& call)
{
    try {
        call();
    } catch (const SyncError& error) {
        return error.what();
    }
    return "(no SyncError)";
}

class AgainstVenueServer : public vyx::test::TempDataDirTest
{
protected:
    // The base set-up comes first because the server's folder lies under the temporary root. Each
    // test gets a server of its own and so starts without events, files or settings.
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        server = std::make_unique<VenueServer>(root().path() / "venue");
    }
    std::unique_ptr<VenueServer> server;
};

// The steps build on each other: the published event becomes the active one, the upload is what
// the manifest and the closing summary count, and the reset comes last because it clears the
// event.
TEST_F(AgainstVenueServer, EveryOperationReachesItsRoute)
{
    RecordingSleeper sleeper;
    // Two roles are needed because the server limits some operations by role: factory reset wants
    // the server role, and operator profiles want an office. Both clients share one sleeper, so
    // the final check covers the waits of both.
    KavroSyncClient desk(config_for(server->url(), "server"), 4.0, 3, 0.15, sleeper);
    KavroSyncClient office(config_for(server->url(), "office"), 4.0, 3, 0.15, sleeper);

    const Json health = desk.health();
    EXPECT_EQ(health["service"], "vyx-kavro-server");
    EXPECT_EQ(health["protocol_lock"], true);

    const Json payload{{"competition_id", "C1"}, {"startlist", Json::array({{{"rider", "Kovács Éva"}}})}};
    const Json published = desk.publish_live_state("123", payload);
    EXPECT_EQ(published["version"], 1);
    EXPECT_EQ(desk.live_state("123")["payload"]["startlist"][0]["rider"], "Kovács Éva");
    EXPECT_EQ(desk.active_live()["event_id"], "123");
    EXPECT_EQ(desk.refresh_active_live("123", "C1")["refreshed"], true);

    const Json lease = desk.acquire_protocol_lock("123", "C1");
    EXPECT_EQ(lease["granted"], true);
    EXPECT_EQ(lease["owner_client_id"], "gep-server");
    EXPECT_EQ(desk.release_protocol_lock("123", "C1")["released"], true);

    // A backslash path lands as a "/" path of the event-data area.
    const Json uploaded = office.upload_file("123", "event-data", "payments\\settlements.json", "{\"a\":1}");
    EXPECT_EQ(uploaded["conflict"], false);
    EXPECT_EQ(uploaded["file"]["path"], "payments/settlements.json");
    const Json manifest = office.file_manifest("123");
    ASSERT_EQ(manifest["files"].size(), 1u);
    EXPECT_EQ(manifest["files"][0]["area"], "event-data");
    const DownloadedFile file = office.download_file("123", "event-data", "payments/settlements.json");
    EXPECT_EQ(file.content, "{\"a\":1}");
    EXPECT_EQ(file.version, 1);
    EXPECT_EQ(file.sha256, common::sha256_hex("{\"a\":1}"));
    // A stale base version is answered 409 with the stored file, returned rather than raised.
    const Json conflict = office.upload_file("123", "event-data", "payments\\settlements.json", "{}", 7);
    EXPECT_EQ(conflict["conflict"], true);
    EXPECT_EQ(conflict["file"]["version"], 1);
    EXPECT_EQ(office.upload_led_wall_media("clip.mp4", "video")["file"]["path"], "clip.mp4");
    EXPECT_EQ(office.led_wall_assets()["assets"].back()["source"],
              "/api/events/_led-wall/files/led-media/clip.mp4");

    EXPECT_TRUE(office.payment_rows("123")["rows"].is_object());
    // The empty list tests the route and the shape of the answer without storing a row, so the
    // summary further down can expect a payment_row_count of 0.
    const Json synced = office.sync_payment_rows("123", Json::array());
    EXPECT_TRUE(synced["accepted"].is_object());
    EXPECT_TRUE(office.apply_extra_operations("123", Json::array()).contains("server_time"));
    // An empty settlement lacks its id and its items. The server's own sentence has to reach the
    // caller unchanged as the SyncError text.
    EXPECT_EQ(sync_error_text([&] { office.commit_settlement("123", Json::object()); }),
              "Az elszámolás azonosítója vagy tétellistája hiányzik.");
    EXPECT_TRUE(office.audit_entries("123", "extra_items", 10)["entries"].is_array());

    // On a fresh server, 0 is the matching base version for the first billing package, so this
    // write is accepted.
    const Json settings = office.publish_billing_settings(Json{{"szamlazz_hu/invoice_prefix", "LOV"}}, 0);
    EXPECT_EQ(settings["conflict"], false);
    EXPECT_EQ(office.billing_settings()["settings"]["szamlazz_hu/invoice_prefix"], "LOV");
    // A billing publish on a stale version answers the stored package instead of writing.
    const Json refused = office.publish_billing_settings(Json{{"szamlazz_hu/invoice_prefix", "X"}}, 99);
    EXPECT_EQ(refused["conflict"], true);
    EXPECT_EQ(refused["settings"]["szamlazz_hu/invoice_prefix"], "LOV");
    // Reads the settings back, since the refusal alone would not prove that the prefix X was left
    // unwritten.
    EXPECT_EQ(office.billing_settings()["settings"]["szamlazz_hu/invoice_prefix"], "LOV");

    EXPECT_EQ(office.save_operator_profile("Anna")["profiles"][0]["name"], "Anna");
    EXPECT_EQ(office.operator_profiles()["profiles"].size(), 1u);
    EXPECT_TRUE(office.delete_operator_profile("Anna")["profiles"].empty());

    const Json wall = office.publish_led_wall_state(Json{{"mode", "black"}});
    EXPECT_EQ(wall["payload"]["mode"], "black");
    EXPECT_EQ(office.led_wall_state()["version"], wall["version"]);
    // An explicit 0 is compared as a base version, unlike the earlier publish that named none. The
    // wall has moved on since, so the answer is a conflict carrying the stored payload and
    // version, and that version makes the next publish succeed.
    const Json stale = office.publish_led_wall_state(Json{{"mode", "live"}}, 0);
    EXPECT_EQ(stale["conflict"], true);
    EXPECT_EQ(stale["error"], "A LED-fal allapota kozben megvaltozott.");
    EXPECT_EQ(stale["payload"]["mode"], "black");
    EXPECT_EQ(stale["version"], wall["version"]);
    EXPECT_EQ(office.publish_led_wall_state(Json{{"mode", "live"}}, wall["version"])["payload"]["mode"],
              "live");
    EXPECT_TRUE(office.request_led_wall_reload()["payload"].contains("reload_request_id"));

    const Json summary = validate_shared_server_session(config_for(server->url(), "tower"), sleeper);
    EXPECT_EQ(summary["event_id"], "123");
    EXPECT_EQ(summary["competition_id"], "C1");
    // Counts the settlement file alone: its refused second upload added nothing, and the clip
    // belongs to the _led-wall event.
    EXPECT_EQ(summary["file_count"], 1);
    EXPECT_EQ(summary["payment_row_count"], 0);

    const Json reset = desk.factory_reset_event("123");
    // Passes only if the real server names each source that the validation demands, so this line
    // keeps the two sides in step.
    EXPECT_NO_THROW(validate_authoritative_reset(reset));
    EXPECT_EQ(reset["event_id"], "123");
    // No call needed a retry. The conflicts above were therefore taken as final answers and not as
    // failures to repeat.
    EXPECT_TRUE(sleeper.waits.empty());
}

TEST_F(AgainstVenueServer, TasksAskOverOneKeptConnectionAndOpenANewOneOnceTheServerClosedIt)
{
    // The relay sits between the clients and the server and counts accepted connections, which
    // makes reuse visible from outside the client.
    vyx::test::TcpRelay relay(server->port());
    const SyncConfig config = config_for(relay.url(), "server");
    const Json payload{{"competition_id", "C1"}, {"startlist", Json::array({{{"rider", "Kovács Éva"}}})}};
    EXPECT_EQ(KavroSyncClient(config).publish_live_state("123", payload)["version"], 1);
    // An empty tag matches no state, so the whole envelope comes back together with the tag that
    // the polls below send.
    const TaggedLiveState held = KavroSyncClient(config).live_state_since("123", "");
    EXPECT_EQ(held.envelope["version"], 1);
    // Each poll is a client of its own on whichever pool thread runs it; an unchanged state's answer
    // has no body, and the connection carries on after it.
    for (int i = 0; i < 6; ++i) {
        // Each thread is joined before the next one starts, so the polls never overlap and one
        // connection is enough. It has to outlive both the client object and the thread that used
        // it.
        std::thread([&] {
            EXPECT_TRUE(KavroSyncClient(config).live_state_since("123", held.tag).unchanged);
        }).join();
    }
    // One publish, one full read and six polls went through a single connection.
    EXPECT_EQ(relay.accepted(), 1);

    // A connection the server ended while it was idle is replaced without the caller noticing, for a
    // write as for a read.
    relay.close_open_connections();
    // Version 2 also shows that the write was applied once: had it been repeated after reaching
    // the server, the version would be 3.
    EXPECT_EQ(KavroSyncClient(config).publish_live_state("123", payload)["version"], 2);
    relay.close_open_connections();
    EXPECT_EQ(KavroSyncClient(config).live_state("123")["version"], 2);
    // The first connection plus one replacement after each of the two closures makes three.
    EXPECT_EQ(relay.accepted(), 3);
}

TEST_F(AgainstVenueServer, MediaFromALocalFileArrivesWhole)
{
    RecordingSleeper sleeper;
    KavroSyncClient office(config_for(server->url(), "office"), 4.0, 1, 0.15, sleeper);
    // Past the size the server keeps in memory, so it goes the spilled way too.
    std::string content(9 * 1024 * 1024 + 3, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 31 + i / 977) % 256);
    const auto path = root().path() / "Céges videó.mp4";
    vyx::test::write_text_file(path, content);

    // The stored name is the first argument and not the local file's name, so the accents and the
    // space in the local path test the file opening alone.
    const Json uploaded = office.upload_led_wall_media_file("sponsor.mp4", path);
    EXPECT_EQ(uploaded["conflict"], false);
    const DownloadedFile stored = office.download_file("_led-wall", "led-media", "sponsor.mp4");
    EXPECT_EQ(stored.sha256, common::sha256_hex(content));
    EXPECT_EQ(stored.content.size(), content.size());
    // A file that is not there fails in the client.
    EXPECT_NE(
        sync_error_text([&] { office.upload_led_wall_media_file("gone.mp4", root().path() / "gone.mp4"); }),
        "(no SyncError)");
}

TEST_F(AgainstVenueServer, RefusalsRaiseTheServersTextWithoutRetrying)
{
    RecordingSleeper sleeper;
    struct Case
    {
        const char* name;
        std::string role;
        std::string key;
        std::function<void(KavroSyncClient&)> call;
        std::string text;
    };
    // Each case pairs a role and a key with a call that the server must refuse. The last one
    // relies on those before it: the display role's publish has to be refused, or an active event
    // would exist by then.
    const std::vector<Case> cases{
        {"wrong key", "office", "masik-kulcs", [](KavroSyncClient& c) { c.payment_rows("123"); },
         "Hianyzo vagy hibas helyszini kulcs."},
        {"no such route", "office", VENUE_KEY, [](KavroSyncClient& c) { c.live_state("1/2"); },
         "Nincs ilyen vegpont."},
        {"payment role", "tower", VENUE_KEY, [](KavroSyncClient& c) { c.operator_profiles(); },
         "Irodai jogosultsag szukseges."},
        {"server only", "office", VENUE_KEY, [](KavroSyncClient& c) { c.factory_reset_event("123"); },
         "Kozponti szerver jogosultsag szukseges."},
        {"live role", "display", VENUE_KEY,
         [](KavroSyncClient& c) { c.publish_live_state("123", Json::object()); },
         "Torony jogosultsag szukseges."},
        {"no active event", "office", VENUE_KEY, [](KavroSyncClient& c) { c.active_live(); },
         "Nincs aktiv verseny a szerveren."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Role and key are part of the configuration, so each case needs a client of its own.
        // Three attempts are allowed, and the shared sleeper staying empty shows that a refusal
        // used just one.
        KavroSyncClient client(config_for(server->url(), c.role, c.key), 4.0, 3, 0.15, sleeper);
        EXPECT_EQ(sync_error_text([&] { c.call(client); }), c.text);
    }
    EXPECT_TRUE(sleeper.waits.empty());
}

// A loopback stand-in for a venue server whose faults a test stages.
class StagedServer : public testing::Test
{
protected:
    void SetUp() override
    {
        // A stalled handler goes on sleeping after the client has given up. With a thread for each
        // connection, the retry can be answered meanwhile instead of queueing behind it.
        fake.options().mode = http::RunMode::thread_per_connection;
        fake.router().get("/api/health", [this](const http::Request&) {
            // fetch_sub returns the value before the subtraction, so stalls = 2 delays the first
            // two calls and lets the third through. The counter then falls below zero, which keeps
            // later calls undelayed.
            if (stalls.fetch_sub(1) > 0)
                std::this_thread::sleep_for(700ms);
            ++health_calls;
            return http::json_response(health);
        });
        fake.router().post("/api/operators", [this](const http::Request&) {
            // Counts before sleeping, so the test sees the request even though its client stops
            // waiting long before the answer.
            ++post_calls;
            std::this_thread::sleep_for(700ms);
            return http::json_response(Json{{"profiles", Json::array()}});
        });
        // The member is read at each request, so a test can change the active event between two
        // calls without restarting the server.
        fake.router().get("/api/active",
                          [this](const http::Request&) { return http::json_response(active); });
        // This route and the file list below give empty but well-formed answers, which the
        // start-up check needs to reach the end of its run.
        fake.router().get("/api/events/{event}/payments", [](const http::Request&) {
            return http::json_response(Json{{"rows", Json::object()}});
        });
        fake.router().get("/api/events/{event}/files", [](const http::Request&) {
            return http::json_response(Json{{"files", Json::array()}});
        });
        fake.router().get("/api/events/{event}/files/{rest...}", [this](const http::Request& request) {
            // Keeps the path as it was sent, percent signs included, so a test can check the
            // client's encoding.
            seen_paths.push_back(request.raw_path());
            http::Response response(200, file_content, "application/octet-stream");
            response.header("X-Kavro-File-Version", "4");
            const std::size_t call = file_calls++;
            // Each download takes the next hash, and the last one repeats: with two entries, call
            // 0 gets the first and each later call the second. The list must not be empty, since
            // back() would then be undefined.
            const std::string announced = call < file_hashes.size() ? file_hashes[call] : file_hashes.back();
            // A dash stands for a server that announces no hash, so the header is left out
            // altogether.
            if (announced != "-")
                response.header("X-Kavro-File-Sha256", announced);
            return response;
        });
        fake.start();
    }
    // A stalled answer the client gave up on may still be running: the server ends before the members
    // its handlers read.
    void TearDown() override { fake.stop(); }

    SyncConfig config() const { return config_for(fake.url(""), "office"); }

    vyx::test::LoopbackServer fake;
    std::atomic<int> stalls{0};
    std::atomic<int> health_calls{0};
    std::atomic<int> post_calls{0};
    std::atomic<std::size_t> file_calls{0};
    Json health{{"ok", true}, {"service", "vyx-kavro-server"}, {"protocol_lock", true}};
    Json active{{"event_id", "123"}, {"payload", {{"competition_id", "C1"}, {"startlist", Json::array()}}}};
    std::string file_content = "tartalom";
    std::vector<std::string> file_hashes{"-"};
    std::vector<std::string> seen_paths;
};

TEST_F(StagedServer, GetsWaitLongerAfterEachStallAndWritesRaiseAtOnce)
{
    stalls = 2;
    RecordingSleeper sleeper;
    // Each attempt may take 0.25 seconds, well under the 700 ms stall, so the first two of the
    // three attempts time out and the third is answered. The wait starts at 0.15 and doubles to
    // 0.30, and the sleeper records both values.
    KavroSyncClient client(config(), 0.25, 3, 0.15, sleeper);
    EXPECT_EQ(client.health()["service"], "vyx-kavro-server");
    ASSERT_EQ(sleeper.waits.size(), 2u);
    EXPECT_DOUBLE_EQ(sleeper.waits[0], 0.15);
    EXPECT_DOUBLE_EQ(sleeper.waits[1], 0.30);

    sleeper.waits.clear();
    // A write that timed out may still have been carried out, as this handler does finish its
    // work. Sending it again could apply it twice, so the error is raised after one request.
    EXPECT_THROW(client.save_operator_profile("Anna"), SyncError);
    EXPECT_TRUE(sleeper.waits.empty());
    EXPECT_EQ(post_calls.load(), 1);
}

TEST_F(StagedServer, DownloadsCheckTheAnnouncedHash)
{
    const std::string right = common::sha256_hex(file_content);
    std::string upper = right;
    // The cast to unsigned char is required because std::toupper is undefined for negative values
    // other than EOF.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case
    {
        const char* name;
        std::vector<std::string> hashes;
        std::string sha256;
        std::size_t waits;
    };
    // Without a header nothing is compared and sha256 stays empty. An upper-case hash must match
    // and come back in lower case. A wrong hash followed by the right one costs one wait and a
    // second download.
    const std::vector<Case> cases{{"no header", {"-"}, "", 0},
                                  {"upper-case hex", {upper}, right, 0},
                                  {"changed once", {std::string(64, '0'), right}, right, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        file_hashes = c.hashes;
        // Starts the hash list again from its first entry. Without this, the third case would
        // begin at its last hash and find no mismatch to retry.
        file_calls = 0;
        RecordingSleeper sleeper;
        KavroSyncClient client(config(), 2.0, 3, 0.15, sleeper);
        const auto file = client.download_file("123", "results", "a b.xlsx");
        EXPECT_EQ(file.content, file_content);
        EXPECT_EQ(file.version, 4);
        EXPECT_EQ(file.sha256, c.sha256);
        EXPECT_EQ(sleeper.waits.size(), c.waits);
    }
    EXPECT_EQ(seen_paths.front(), "/api/events/123/files/results/a%20b.xlsx");

    // The single wrong hash repeats for both allowed attempts, so there is one wait between them
    // and then the error. Its text names the area and the path with forward slashes, although the
    // caller passed a backslash.
    file_hashes = {std::string(64, '0')};
    RecordingSleeper sleeper;
    KavroSyncClient client(config(), 2.0, 2, 0.15, sleeper);
    EXPECT_EQ(sync_error_text([&] { client.download_file("123", "event-data", "payments\\a.json"); }),
              "A központi fájl letöltés közben megváltozott: event-data/payments/a.json");
    EXPECT_EQ(sleeper.waits, std::vector<double>{0.15});
}

TEST_F(StagedServer, StartUpCheckWantsAVenueServerWithAFullActiveEvent)
{
    RecordingSleeper sleeper;
    // The untouched defaults must pass first, so each failure below comes from the one value
    // changed before it. An empty start list is accepted here.
    EXPECT_EQ(validate_shared_server_session(config(), sleeper)["event_id"], "123");

    // The text "true" is not the boolean true, and the check must tell them apart.
    health["protocol_lock"] = "true";
    EXPECT_EQ(sync_error_text([&] { validate_shared_server_session(config(), sleeper); }),
              "A kiválasztott cím nem kompatibilis VYX központi szerver.");
    // Put back so that the next failure can come from the active event alone. There the startlist
    // key is gone, which differs from the empty list accepted above.
    health["protocol_lock"] = true;
    active["payload"].erase("startlist");
    EXPECT_EQ(sync_error_text([&] { validate_shared_server_session(config(), sleeper); }),
              "A szerveren nincs teljes, friss aktív versenyadat. A szervergépen előbb válaszd ki a versenyt "
              "és a versenyszámot.");
}

TEST(SyncConfigTest, AddressesAreNormalised)
{
    SyncConfig config;
    EXPECT_EQ(config.server_url, "http://127.0.0.1:8765");
    EXPECT_EQ(config.role, "office");
    EXPECT_FALSE(config.client_id.empty());
    config.server_url = "  http://10.1.2.3:8765/ ";
    EXPECT_EQ(config.normalized_url(), "http://10.1.2.3:8765");

    // Blank text falls back to the default address, a bare host gets https, and a scheme already
    // given is kept. The third case drops both trailing slashes. The server address passed below
    // appears in none of the results.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", DEFAULT_PUBLIC_WEB_URL},
        {"   ", DEFAULT_PUBLIC_WEB_URL},
        {"eredmenyek.example.hu//", "https://eredmenyek.example.hu"},
        {"http://10.0.0.5:8000/", "http://10.0.0.5:8000"},
        {" https://web.example.hu ", "https://web.example.hu"}};
    for (const auto& [configured, expected] : cases)
        EXPECT_EQ(public_web_url("http://10.0.0.1:8765", configured), expected) << configured;
}

TEST(SyncConfigTest, FilePathsEncodeEachSegment)
{
    // Backslashes count as separators and become slashes, so the path is split before its segments
    // are encoded.
    EXPECT_EQ(event_file_path("123", "event-data", "payments\\settlements.json"),
              "/api/events/123/files/event-data/payments/settlements.json");
    EXPECT_EQ(event_file_path("123", "results", "a b.xlsx"), "/api/events/123/files/results/a%20b.xlsx");
    // The letter ő is two bytes in UTF-8 and becomes %C5%91. The question mark has to be encoded
    // because it would otherwise start the query and cut the path short.
    EXPECT_EQ(event_file_path("_led-wall", "led-media", "ő/x?.mp4"),
              "/api/events/_led-wall/files/led-media/%C5%91/x%3F.mp4");
    // A slash inside a single segment is encoded as well, so passing a whole path here would merge
    // its parts into one segment.
    EXPECT_EQ(encode_segment("a/b"), "a%2Fb");
}

} // namespace
} // namespace vyx::net::client::test
