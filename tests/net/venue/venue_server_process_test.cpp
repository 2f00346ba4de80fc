// The venue server process, started as the real program on loopback.
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/free_port.h"
#include "../../support/child_process.h"
#include "../../support/temp_dir.h"
#include "../../support/venue_server.h"
#include "common/crypto.h"
#include "http/kavro_lan.h"
#include "net/venue/discovery_responder.h"
#include "net/venue/kavro_http_server.h"
#include "raw_client.h"

namespace vyx::net::venue::test
{
namespace
{

using Json = nlohmann::json;
using namespace std::chrono_literals;
using vyx::test::ChildProcess;
using vyx::test::RawConnection;
using vyx::test::RawResponse;

// The one venue key of these tests: start() hands it to the server, with_key() sends it, and the
// key proof test computes its expected HMAC with it, so the three have to stay the same value.
constexpr const char* KEY = "process-test-key";

std::uint16_t free_port(int type)
{
    return vyx::test::free_port(type);
}

// One datagram to 127.0.0.1:port and the answer, if one comes within a quarter second.
std::optional<std::string> ask_discovery(std::uint16_t port, const std::string& request)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Zero seconds and 250000 microseconds. Without this limit recv would block for good when the
    // responder stays silent, and silence is the expected result for a request of another version.
    timeval wait{0, 250000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
    char buffer[2048];
    const auto n = ::recv(fd, buffer, sizeof buffer, 0);
    ::close(fd);
    // A timeout gives -1 and an empty datagram gives 0; both count as no answer.
    if (n <= 0)
        return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

// Fixture for tests against the real server program. Nothing runs until a test calls start(), so a
// test can change the environment or skip first. The members below are filled in by start(), and
// request() needs the port it sets.
class VenueServerProcess : public vyx::test::TempDataDirTest
{
protected:
    void start(vyx::test::EnvChanges env = {})
    {
        // The discovery port has to be known before the launch because it is passed in, while the
        // HTTP port is given as 0 and read back from the running server.
        discovery_port = free_port(SOCK_DGRAM);
        // emplace leaves an entry the caller already supplied, so a test can pass VYX_VENUE_KEY
        // without a value and the server then starts without KEY.
        env.emplace("VYX_VENUE_KEY", KEY);
        server = std::make_unique<vyx::test::VenueServer>(root().path(), "127.0.0.1", 0,
                                                          "127.0.0.1:" + std::to_string(discovery_port), env);
        port = server->port();
        database = server->database();
        child = &server->child();
    }

    // Sends one request on a connection of its own and waits for the answer. Each line in headers
    // must end with CRLF, because Content-Length is appended straight after it. length replaces
    // the announced size without changing the body that is sent. When no answer comes, the test is
    // marked failed and an empty response is returned, so the caller's status check fails too
    // instead of reading a missing value.
    RawResponse request(const std::string& method, const std::string& target, const std::string& headers = {},
                        const std::string& body = {}, std::optional<std::uint64_t> length = std::nullopt)
    {
        RawConnection connection(port);
        std::string head = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers;
        head += "Content-Length: " + std::to_string(length.value_or(body.size())) + "\r\n\r\n";
        connection.send(head);
        connection.send(body);
        // An answer to HEAD can announce a length but carries no body, so the reader has to be
        // told not to wait for one.
        auto response = connection.read_response(method == "HEAD");
        EXPECT_TRUE(response.has_value()) << method << " " << target;
        return response.value_or(RawResponse{});
    }

    // Gives a header block for request(): the key line with its CRLF, then more, which must bring
    // its own line ends.
    static std::string with_key(const std::string& more = {})
    {
        return std::string("X-Kavro-Key: ") + KEY + "\r\n" + more;
    }

    std::unique_ptr<vyx::test::VenueServer> server;
    // Borrowed from server, so it is valid only while that object lives.
    ChildProcess* child = nullptr;
    std::uint16_t port = 0;
    std::uint16_t discovery_port = 0;
    std::filesystem::path database;
};

// Health answers without a key, a protected route without a key gives 401, and a right key without
// a sufficient role gives 403.
TEST_F(VenueServerProcess, AnswersHealthAndRefusesCallersWithoutTheKey)
{
    start();
    const auto health = request("GET", "/api/health");
    ASSERT_EQ(health.status, 200);
    const Json answer = Json::parse(health.body);
    EXPECT_EQ(answer["service"], "vyx-kavro-server");
    EXPECT_EQ(answer["service_version"], "2.9");
    EXPECT_EQ(answer["protocol_lock"], true);

    const auto refused = request("GET", "/api/events/E1/payments");
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(Json::parse(refused.body), (Json{{"error", "Hianyzo vagy hibas helyszini kulcs."}}));

    // The key is right but no X-Kavro-Role is sent, so the request gets past the key check and
    // stops at the role check.
    const auto headerless = request("PUT", "/api/events/E1/live", with_key(), R"({"payload":{}})");
    EXPECT_EQ(headerless.status, 403);
    EXPECT_EQ(Json::parse(headerless.body)["error"], "Torony jogosultsag szukseges.");

    // The server was started with port 0, so the printed display address has to carry the port it
    // really got.
    EXPECT_NE(child->output().find("Display: http://<server-ip>:" + std::to_string(port) +
                                   "/display?event_id=<event>"),
              std::string::npos);
    // The server has to handle SIGTERM and end with code 0.
    EXPECT_EQ(child->stop(SIGTERM), 0);
}

// The limit is inclusive: 64 * 1024 * 1024 = 67,108,864 bytes are stored, and one byte more is
// refused with 413.
TEST_F(VenueServerProcess, UploadsUpToSixtyFourMebibytesBesideTheDatabase)
{
    start();
    const std::string tower = with_key("X-Kavro-Role: tower\r\nX-Kavro-Client: torony\r\n");
    const std::string exact(67'108'864, 'r');
    const auto accepted = request("PUT", "/api/events/E1/files/results/big.bin", tower, exact);
    ASSERT_EQ(accepted.status, 200) << accepted.body;
    EXPECT_EQ(Json::parse(accepted.body)["file"]["size"], 67'108'864);
    // Uploads land beside the database file under files/<event>/<category>/<name>, so moving the
    // database moves this folder with it.
    EXPECT_EQ(std::filesystem::file_size(database.parent_path() / "files" / "E1" / "results" / "big.bin"),
              67'108'864u);

    const auto refused = request("PUT", "/api/events/E1/files/results/bigger.bin", tower, exact + "r");
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(Json::parse(refused.body)["error"], "A fajl tul nagy.");
}

TEST_F(VenueServerProcess, WallMediaAnswerByteRanges)
{
    start();
    // The bytes count from 0 to 250 and start again. A slice cut at a wrong offset therefore
    // differs from the expected one unless it is off by a multiple of 251, which a constant filler
    // would not reveal.
    std::string video(1000, '\0');
    for (std::size_t i = 0; i < video.size(); ++i)
        video[i] = static_cast<char>(i % 251);
    // Uploading wall media still takes the key and a role; the read below sends neither.
    const auto uploaded = request("PUT", "/api/events/_led-wall/files/led-media/clip.mp4",
                                  with_key("X-Kavro-Role: office\r\n"), video);
    ASSERT_EQ(uploaded.status, 200) << uploaded.body;

    // The wall page loads its media without headers.
    const auto part =
        request("GET", "/api/events/_led-wall/files/led-media/clip.mp4", "Range: bytes=100-\r\n");
    EXPECT_EQ(part.status, 206);
    // An open range runs to the last byte: from 100 to 999 of 1000, which makes 900 bytes, the
    // same as video.substr(100).
    EXPECT_EQ(part.headers.value("Content-Range"), "bytes 100-999/1000");
    EXPECT_EQ(part.body, video.substr(100));
    // The first upload of a name is version 1.
    EXPECT_EQ(part.headers.value("X-Kavro-File-Version"), "1");
    EXPECT_EQ(part.headers.value("Content-Type"), "video/mp4");
}

// Both machines have the same key and the same role and differ only in X-Kavro-Client, so the
// refusal comes from the lease alone.
TEST_F(VenueServerProcess, ProtocolFilesWaitForAnotherMachinesLease)
{
    start();
    const auto lease = request("POST", "/api/events/E1/protocol-lock",
                               with_key("X-Kavro-Role: tower\r\nX-Kavro-Client: torony-1\r\n"),
                               R"({"competition_id":"C1"})");
    ASSERT_EQ(lease.status, 200) << lease.body;
    EXPECT_EQ(Json::parse(lease.body)["granted"], true);
    const std::string second = with_key("X-Kavro-Role: tower\r\nX-Kavro-Client: torony-2\r\n");
    const auto locked = request("PUT", "/api/events/E1/files/protocols/c1.json", second, "{}");
    // 423 says that another client holds the lease. The next request shows that the lease covers
    // the protocols category and leaves payments of the same event open.
    EXPECT_EQ(locked.status, 423);
    EXPECT_EQ(request("PUT", "/api/events/E1/files/payments/p.json", second, "{}").status, 200);
}

// Guards the answers kept between polls: after a write has been acknowledged, no poll may still
// get the state from before it.
TEST_F(VenueServerProcess, EveryPollAfterAnAcknowledgedWriteAnswersThatWrite)
{
    start();
    const std::string tower = with_key("X-Kavro-Role: tower\r\nX-Kavro-Client: torony-1\r\n");
    // The lease is taken by the same client and for the same competition that the live writes
    // below name.
    ASSERT_EQ(request("POST", "/api/events/E1/protocol-lock", tower, R"({"competition_id":"C1"})").status,
              200);
    // server_time can differ between two polls of the same state, so it is removed before whole
    // answers are compared. The answer is taken by value, which leaves the caller's copy alone.
    const auto without_time = [](Json answer) {
        answer.erase("server_time");
        return answer;
    };
    // Repeated writes matter here: from the second pass on, each address already has a kept answer
    // that the new write must replace. With clock 2, a stale answer would still show clock 1 and
    // the older version.
    for (int clock = 1; clock <= 20; ++clock) {
        SCOPED_TRACE(clock);
        // startlist is the member that tells the two forms apart: the full answer contains it and
        // the trimmed one leaves it out.
        const Json payload = {
            {"competition_id", "C1"}, {"clock", clock}, {"startlist", Json::array({clock})}};
        const auto written = request("PUT", "/api/events/E1/live", tower, Json{{"payload", payload}}.dump());
        ASSERT_EQ(written.status, 200) << written.body;
        const long long version = Json::parse(written.body)["version"];
        // The address without an event still has to find E1, the one event this test writes live
        // state for.
        for (const std::string target :
             {"/api/live?event_id=E1", "/api/live?event_id=E1&view=ledwall", "/api/live"}) {
            // The first poll reads the row; the later ones answer what it kept.
            std::optional<Json> first;
            // Round 0 fills first, and rounds 1 and 2 must equal it, so a kept answer may not
            // differ from the one built from the row.
            for (int round = 0; round < 3; ++round) {
                const auto read = request("GET", target);
                ASSERT_EQ(read.status, 200) << target;
                const Json answer = without_time(Json::parse(read.body));
                EXPECT_EQ(answer["version"], version) << target;
                EXPECT_EQ(answer["payload"]["clock"], clock) << target;
                // The walls and the display page (no event named) get the trimmed form.
                EXPECT_EQ(answer["payload"].contains("startlist"), target == "/api/live?event_id=E1");
                if (first) {
                    EXPECT_EQ(answer, *first) << target;
                }
                first = answer;
            }
        }
    }
}

// Several cases break more than one rule at once, and the expected status shows which check wins:
// the key (401), then the role (403), then the lease (423), then the size (413). Changing that
// order in the server changes these answers.
TEST_F(VenueServerProcess, UploadsAreRefusedOnTheHeadBeforeTheBodyIsSent)
{
    start();
    // torony-1 takes the lease and the cases are sent as torony-2, which makes the protocols
    // upload a locked one.
    const auto lease = request("POST", "/api/events/E1/protocol-lock",
                               with_key("X-Kavro-Role: tower\r\nX-Kavro-Client: torony-1\r\n"),
                               R"({"competition_id":"C1"})");
    ASSERT_EQ(lease.status, 200) << lease.body;
    const std::string tower = with_key("X-Kavro-Role: tower\r\nX-Kavro-Client: torony-2\r\n");
    struct Case
    {
        const char* target;
        std::string headers;
        // Sent only as Content-Length; no body of this size is ever built.
        std::uint64_t length;
        int status;
        const char* error;
    };
    // 67,108,865 is one byte over 64 MiB. It gives 401 without a key and 423 under another
    // machine's lease, and becomes 413 only for payments, where nothing else stands in the way.
    // 536,870,913 is one byte over 512 MiB and still gives 401, because the key is missing.
    const std::vector<Case> cases{
        {"/api/events/E1/files/results/a.bin", "", 67'108'865, 401, "Hianyzo vagy hibas helyszini kulcs."},
        {"/api/events/E1/files/results/a.bin", with_key("X-Kavro-Role: display\r\n"), 10, 403,
         "Fajlfeltoltesi jogosultsag szukseges."},
        {"/api/events/E1/files/protocols/p.json", tower, 67'108'865, 423,
         "A jegyzokonyv- es eredmenyfajlokat jelenleg egy masik gep kezeli. A fajl nem lett felulirva."},
        {"/api/events/E1/files/payments/p.bin", tower, 67'108'865, 413, "A fajl tul nagy."},
        {"/api/events/_led-wall/files/led-media/v.mp4", "", 536'870'913, 401,
         "Hianyzo vagy hibas helyszini kulcs."},
        // Beyond the live route's own body limit the server's answer keeps the venue's shape.
        {"/api/events/E1/live", tower, 32ull * 1024 * 1024 + 1, 413, "A fajl tul nagy."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + std::to_string(c.status));
        // Only the head is sent: the answer has to come while the body is still unsent.
        RawConnection connection(port);
        // Written by hand because the connection itself is needed afterwards, and request() does
        // not hand it out.
        connection.send("PUT " + std::string(c.target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.headers +
                        "Content-Length: " + std::to_string(c.length) + "\r\n\r\n");
        const auto response = connection.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(Json::parse(response->body), (Json{{"error", c.error}}));
        // The announced body was never read, so the connection cannot be used again: bytes
        // arriving later would be taken for the start of a new request.
        EXPECT_TRUE(connection.closed_by_peer());
    }
    // The refusals are logged like every answer, and nothing was stored.
    EXPECT_NE(child->output().find("\"PUT /api/events/E1/files/results/a.bin HTTP/1.1\" 401"),
              std::string::npos)
        << child->output();
    EXPECT_FALSE(std::filesystem::exists(database.parent_path() / "files" / "E1" / "payments" / "p.bin"));
}

TEST_F(VenueServerProcess, DiscoveryAnswersOnTheInjectedAddress)
{
    start();
    const auto reply = ask_discovery(discovery_port, "VYX_KAVRO_DISCOVER_V1\n");
    ASSERT_TRUE(reply.has_value());
    const Json answer = Json::parse(*reply);
    EXPECT_EQ(answer["service"], "vyx-kavro-server");
    // The reply names the HTTP port that clients should connect to, not the UDP port it was asked
    // on.
    EXPECT_EQ(answer["port"], port);
    EXPECT_TRUE(answer["addresses"].is_array());
}

TEST_F(VenueServerProcess, CreatesAnOwnerOnlyVenueKeyWhenNoneIsGiven)
{
    // The entry without a value keeps start() from filling in KEY, so the server has to make a key
    // of its own.
    start({{"VYX_VENUE_KEY", std::nullopt}});
    const auto key_file = data_dir() / "server" / "venue.key";
    ASSERT_TRUE(std::filesystem::exists(key_file));
    struct stat info
    {};
    ASSERT_EQ(::stat(key_file.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600);
    // Cuts off whatever follows the key in the file, such as a line end. The size check then fails
    // only if the text is shorter than 43 characters.
    const std::string key = vyx::test::read_text_file(key_file).substr(0, 43);
    EXPECT_EQ(key.size(), 43u);
    EXPECT_EQ(request("GET", "/api/events/E1/payments", "X-Kavro-Key: " + key + "\r\n").status, 200);
    // Once a key has been generated, KEY is just a wrong key.
    EXPECT_EQ(request("GET", "/api/events/E1/payments", with_key()).status, 401);
}

// Loads the display page in a real browser, because whether a name stays text is decided by the
// page's script and not by the server's JSON.
TEST_F(VenueServerProcess, RiderMarkupIsShownAsText)
{
    if (::access("/usr/bin/chromium", X_OK) != 0)
        GTEST_SKIP() << "chromium is not installed";
    start();
    // Markup is placed in each of the three spots that show a rider: the current one, the upcoming
    // list and the results. The image has a source that fails to load, so its onerror would change
    // the title if the tag became an element.
    const Json payload{
        {"current_rider", "<b id=\"bold\">Bold</b><img src=x onerror=\"document.title='hacked'\">"},
        {"current_horse", "Ló"},
        {"upcoming", Json::array({Json{{"order", 2}, {"rider", "<i>Next</i>"}, {"horse", "H"}}})},
        {"results", Json::array({Json{{"rank", 1}, {"rider", "<u>First</u>"}, {"horse", "H"}}})}};
    ASSERT_EQ(request("PUT", "/api/events/E1/live", with_key("X-Kavro-Role: tower\r\n"),
                      Json{{"payload", payload}}.dump())
                  .status,
              200);
    // A profile inside the test's folder keeps the run apart from any browser profile of the user.
    const std::string profile = (root().path() / "chromium").string();
    // --dump-dom prints the document after scripts have run, and the virtual time budget gives the
    // page 3000 ms of its own clock to fetch and draw the live state first.
    const auto result = vyx::test::run_program(
        "/usr/bin/chromium",
        {"--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--no-first-run", "--user-data-dir=" + profile,
         "--virtual-time-budget=3000", "--dump-dom",
         "http://127.0.0.1:" + std::to_string(port) + "/display"});
    const std::string& dom = result.output;
    // The dump writes < and > inside text as entities but leaves quotes alone, so this form proves
    // that the name is a text node. A real element would appear as the plain tag searched for
    // below.
    EXPECT_NE(dom.find("&lt;b id=\"bold\"&gt;Bold&lt;/b&gt;&lt;img src=x"), std::string::npos) << dom;
    EXPECT_NE(dom.find("&lt;i&gt;Next&lt;/i&gt;"), std::string::npos);
    EXPECT_NE(dom.find("&lt;u&gt;First&lt;/u&gt;"), std::string::npos);
    EXPECT_EQ(dom.find("<b id=\"bold\">"), std::string::npos);
    // The injected handler never ran: the title is still the page's own.
    EXPECT_NE(dom.find("<title>VYX Kavro Manager – Kijelző</title>"), std::string::npos);
}

// Open descriptors of this process that point at the file.
int open_descriptors(const std::filesystem::path& file)
{
    int count = 0;
    // The links in /proc/self/fd hold resolved paths, so the file must be given in canonical form
    // or nothing matches. Files beside the database with other names are not counted.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // A descriptor can be gone by the time its link is read. This overload then returns an
        // empty path, which matches nothing, instead of throwing.
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path(), ignored) == file)
            ++count;
    }
    return count;
}

// The rules are checked on the decoded name, whatever system the server runs on, and each refusal
// names the offending part of the path.
TEST_F(VenueServerProcess, FileNamesAWindowsOfficeCannotKeepAreRefusedWithAClearAnswer)
{
    start();
    const std::string tower = with_key("X-Kavro-Role: tower\r\nX-Kavro-Client: torony\r\n");
    const std::string too_long = "A fajlnev tul hosszu: egy nevresz legfeljebb 200 bajt lehet.";
    const std::string path_too_long =
        "A fajlutvonal tul hosszu: legfeljebb 150 karakter lehet, hogy a Windows-os gepek is tarolni tudjak.";
    // These helpers take the decoded name, while the path of a case is percent-encoded:
    // COM%C2%B9.xlsx is refused as COM followed by a superscript one.
    const auto reserved = [](const std::string& name) {
        return "A fajlnev (" + name + ") a Windows altal foglalt nev, ezert nem tarolhato.";
    };
    // In the control character case below the literal is split after \x01, because a hex escape
    // would otherwise take the following b as another digit.
    const auto sign = [](const std::string& name) {
        return "A fajlnev (" + name +
               ") olyan jelet tartalmaz, amelyet a Windows nem enged: < > : \" | ? * vagy vezerlokarakter.";
    };
    const auto trailing = [](const std::string& name) {
        return "A fajlnev (" + name +
               ") ponttal vagy szokozzel vegzodik, ezt a Windows nem tudja megtartani.";
    };
    // Two length limits apply. A part may have 200 bytes, so 201 letters fail even as a folder
    // name, while 200 letters pass that check and fail the path limit of 150 characters. 100 + 1 +
    // 50 = 151 is too long, but 75 + 1 + 74 = 150 is stored although the accented letter makes it
    // 151 bytes. Reserved names match in any case and up to the first dot, as in Nul.tar.gz, but
    // com10, com4x and console are ordinary names.
    const struct
    {
        std::string path;
        std::string error; // empty: stored
    } cases[] = {
        {std::string(300, 'a') + ".xlsx", too_long},
        {std::string(201, 'b') + "/lista.xlsx", too_long},
        {"con.xlsx", "A fajlnev (con.xlsx) a Windows altal foglalt nev, ezert nem tarolhato."},
        {"CON", "A fajlnev (CON) a Windows altal foglalt nev, ezert nem tarolhato."},
        {"napok/Nul.tar.gz", "A fajlnev (Nul.tar.gz) a Windows altal foglalt nev, ezert nem tarolhato."},
        {"lpt1.txt", "A fajlnev (lpt1.txt) a Windows altal foglalt nev, ezert nem tarolhato."},
        {"aux%20.pdf", "A fajlnev (aux .pdf) a Windows altal foglalt nev, ezert nem tarolhato."},
        {"COM%C2%B9.xlsx", reserved("COM\xC2\xB9.xlsx")},
        {"LPT%C2%B2.txt", reserved("LPT\xC2\xB2.txt")},
        {"lpt%C2%B3", reserved("lpt\xC2\xB3")},
        {"CONIN$", reserved("CONIN$")},
        {"CONOUT$.txt", reserved("CONOUT$.txt")},
        {"eredmeny.xlsx.", trailing("eredmeny.xlsx.")},
        {"eredmeny.xlsx%20", trailing("eredmeny.xlsx ")},
        {"napok./lista.xlsx", trailing("napok.")},
        {"a.xlsx:rejtett", sign("a.xlsx:rejtett")},
        {"a%3Cb.xlsx", sign("a<b.xlsx")},
        {"a%3Eb.xlsx", sign("a>b.xlsx")},
        {"a%7Cb.xlsx", sign("a|b.xlsx")},
        {"a%3Fb.xlsx", sign("a?b.xlsx")},
        {"a*b.xlsx", sign("a*b.xlsx")},
        {"a%22b.xlsx", sign("a\"b.xlsx")},
        {"a%01b.xlsx", sign("a\x01"
                            "b.xlsx")},
        {"sor%0Atores.xlsx", sign("sor\ntores.xlsx")},
        {std::string(200, 'c'), path_too_long},
        {std::string(100, 'd') + "/" + std::string(50, 'e'), path_too_long},
        {std::string(75, 'f') + "%C3%A1" + std::string(74, 'f'), ""},
        {"com4x.xlsx", ""},
        {"console.xlsx", ""},
        {"com10.xlsx", ""},
        {"conf/nulla.xlsx", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 40));
        const auto answer = request("PUT", "/api/events/E1/files/results/" + c.path, tower, "tartalom");
        if (c.error.empty()) {
            EXPECT_EQ(answer.status, 200) << answer.body;
            continue;
        }
        EXPECT_EQ(answer.status, 400) << answer.body;
        EXPECT_EQ(Json::parse(answer.body)["error"], c.error);
        // The answer goes to another machine and must not reveal where the server keeps its data.
        EXPECT_EQ(answer.body.find(root().path().string()), std::string::npos) << answer.body;
    }
    // The listing has to hold exactly the accepted names, decoded and relative to their category;
    // a refused upload that still left a file would show here.
    const Json listed = Json::parse(request("GET", "/api/events/E1/files", tower).body);
    std::vector<std::string> stored;
    for (const auto& file : listed["files"])
        stored.push_back(file["path"]);
    // Sorted so that the comparison does not depend on the order of the listing.
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{"com10.xlsx", "com4x.xlsx", "conf/nulla.xlsx", "console.xlsx",
                                                std::string(75, 'f') + "\xC3\xA1" + std::string(74, 'f')}));
}

// The heartbeat is sent without a key, so the version it reports is checked against what was
// published before it is recorded.
TEST_F(VenueServerProcess, TheOpenWallHeartbeatTakesOnlyAVersionTheServerPublished)
{
    start();
    const std::string beat_head = "Content-Type: application/json\r\n";
    // The version is pasted into the JSON as it stands, so a case can send a number or, with its
    // own quotes, a string.
    const auto beat = [&](const std::string& version) {
        return request("POST", "/api/led-wall/heartbeat", beat_head,
                       R"({"client_id":"Fal","mode":"live","version":)" + version + "}");
    };
    // Gives null when the answer has no viewer or no version, which then fails the comparison
    // instead of throwing.
    const auto viewer_version = [&] {
        return Json::parse(request("GET", "/api/led-wall").body)
            .value("viewer", Json::object())
            .value("version", Json());
    };
    EXPECT_EQ(beat("0").status, 200) << "a wall that has shown nothing yet";
    // Nothing has been published yet, so even 1 is too high. The last value is 2^128 - 1 sent as a
    // string: it fits no 64-bit integer and must not wrap or be cut down to an accepted one.
    for (const char* never : {"999999", "1", "\"340282366920938463463374607431768211455\""}) {
        SCOPED_TRACE(never);
        const auto refused = beat(never);
        EXPECT_EQ(refused.status, 400) << refused.body;
        EXPECT_EQ(Json::parse(refused.body)["error"], "A LED-fal ilyen verziot nem tett kozze.");
        EXPECT_EQ(viewer_version(), 0);
    }
    const std::string office = with_key("X-Kavro-Role: office\r\nX-Kavro-Client: iroda\r\n");
    // Two writes publish versions 1 and 2, even though their payloads are equal.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(request("PUT", "/api/led-wall", office, R"({"payload":{"mode":"live"}})").status, 200);
    // Going from 2 back to 1 is intended: a wall may report an older published version, and the
    // viewer shows the last report, not the highest.
    for (const char* shown : {"2", "1"}) {
        SCOPED_TRACE(shown);
        EXPECT_EQ(beat(shown).status, 200);
        EXPECT_EQ(viewer_version(), std::stoi(shown));
    }
    // One above the newest published version is refused again.
    EXPECT_EQ(beat("3").status, 400);
}

TEST_F(VenueServerProcess, AHeartbeatThatIsNoJsonIsToldSoInTheServersOwnWords)
{
    start();
    const struct
    {
        const char* body;
        const char* error;
    } cases[] = {
        {R"({"client_id":"Fal","mode":)", "A keres torzse nem olvashato JSON."},
        {"nem json", "A keres torzse nem olvashato JSON."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto refused =
            request("POST", "/api/led-wall/heartbeat", "Content-Type: application/json\r\n", c.body);
        EXPECT_EQ(refused.status, 400) << refused.body;
        EXPECT_EQ(Json::parse(refused.body)["error"], c.error);
        // json.exception is how the JSON library's own error texts begin; finding it would mean
        // such a text was passed through to the caller.
        EXPECT_EQ(refused.body.find("json.exception"), std::string::npos) << refused.body;
    }
}

TEST_F(VenueServerProcess, TheKeyProofNamesTheAddressTheDesktopReached)
{
    start();
    // Sends its own request because the Host header has to vary, while request() uses a fixed one.
    // A missing key_proof comes back as an empty string.
    const auto proof = [&](const std::string& host) {
        RawConnection connection(port);
        connection.send("GET /api/health HTTP/1.1\r\nHost: " + host + "\r\nX-Kavro-Challenge: n0nce\r\n\r\n");
        const auto health = connection.read_response();
        EXPECT_TRUE(health && health->status == 200);
        return health ? Json::parse(health->body).value("key_proof", "") : std::string();
    };
    const auto own = std::string("127.0.0.1:") + std::to_string(port);
    EXPECT_EQ(proof(own), common::hmac_sha256_hex(KEY, http::key_proof_message("n0nce", "127.0.0.1", port)));
    // The host name enters the proof in lower case, so both sides must lower it before computing
    // the HMAC.
    EXPECT_EQ(proof("LOCALHOST:" + std::to_string(port)),
              common::hmac_sha256_hex(KEY, http::key_proof_message("n0nce", "localhost", port)));
    // Addresses another host could have been reached at: no proof to relay.
    for (const std::string& other :
         {"192.0.2.9:" + std::to_string(port), "127.0.0.1:" + std::to_string(port + 1),
          std::string("127.0.0.1"), std::string("kavro.example:8765")}) {
        // The right address with the wrong port or with no port is refused like a foreign one.
        // Health itself still answers 200; only the proof is left out.
        SCOPED_TRACE(other);
        EXPECT_EQ(proof(other), "");
    }
}

TEST_F(VenueServerProcess, DiscoveryAnswersEachSenderAtABoundedRate)
{
    start();
    // Many requests from one sender, as fast as they go: a few answers, not one each.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(discovery_port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string ask = "VYX_KAVRO_DISCOVER_V1\n";
    // Answers that arrive during this loop wait in the socket's receive buffer and are counted
    // afterwards.
    for (int i = 0; i < 2000; ++i)
        ::sendto(fd, ask.data(), ask.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
    timeval wait{0, 300000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    int answers = 0;
    char buffer[2048];
    // Counting ends at the first 300 ms without an answer.
    while (::recv(fd, buffer, sizeof buffer, 0) > 0)
        ++answers;
    ::close(fd);
    // At least one answer shows that the limit does not shut the sender out altogether.
    EXPECT_GE(answers, 1);
    EXPECT_LE(answers, 40) << "answered " << answers << " of 2000";
    // Another sender is answered at once.
    const int other = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl((127u << 24) | 7u);
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&source), sizeof source), 0);
    ::setsockopt(other, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::sendto(other, ask.data(), ask.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
    // The first sender has just used up its share; a limit common to all senders would leave this
    // request unanswered.
    EXPECT_GT(::recv(other, buffer, sizeof buffer, 0), 0);
    ::close(other);
}

// Runs the server inside the test process, because open_descriptors() can only look at the process
// it runs in.
TEST(VenueServerConnections, DatabaseConnectionsStayWithTheHandlerThreadsAndCloseWithTheServer)
{
    vyx::test::TempDir dir;
    const auto path = dir / "kavro.db";
    auto database = std::make_shared<KavroDatabase>(path);
    KavroServerOptions options;
    options.venue_key = KEY;
    options.access_log = false;
    KavroHTTPServer server(database, options);
    server.listen("127.0.0.1", 0);
    // Resolved only after the database has been opened, since canonical() throws for a file that
    // does not exist.
    const auto file = std::filesystem::canonical(path);
    // The baseline includes whatever the database object itself holds open, so the checks below
    // measure only what the requests add.
    const auto before = open_descriptors(file);
    std::string request = "GET /api/events/E1/payments HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    request.append("X-Kavro-Key: ").append(KEY).append("\r\n\r\n");
    // Many more clients than handler threads, one after another: a database connection kept per client
    // would show here.
    const int threads = static_cast<int>(std::max(8u, std::thread::hardware_concurrency()));
    // With 8 threads this makes 24 clients. One connection kept per client would add 24
    // descriptors, well over the 8 allowed below.
    for (int i = 0; i < 3 * threads; ++i) {
        RawConnection connection(server.port());
        connection.send(request);
        ASSERT_EQ(connection.read_response()->status, 200);
    }
    EXPECT_LE(open_descriptors(file), before + threads);
    // Closing returns only once every handler thread has ended and closed its connection.
    server.server_close();
    EXPECT_LE(open_descriptors(file), before);
}

TEST(VenueServerCommandLine, UnknownSwitchesAndBadPortsEndWithUsage)
{
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{std::vector<std::string>{"--kavro-server", "--bogus"},
                                               {"--kavro-server", "--port", "abc"},
                                               {"--kavro-server", "--port"}}) {
        // An unknown switch, a port that is no number and a port without its value must each end
        // the program with code 2 instead of starting a server.
        const auto result = vyx::test::run_vyx(arguments);
        EXPECT_EQ(result.exit_code, 2) << result.output;
        EXPECT_NE(result.output.find("usage:"), std::string::npos) << result.output;
    }
}

TEST(DiscoveryResponder, AnswersOnlyTheRequestOfThisVersion)
{
    // 8123 is only the port to advertise. The 0 lets the system pick the UDP port, which is why
    // port() is read after start().
    KavroDiscoveryResponder responder(8123, 0, "127.0.0.1");
    responder.start();
    ASSERT_NE(responder.port(), 0);
    // Blanks before the request and a CRLF after it are ignored; the rest must match exactly, so
    // V2 below gets silence.
    const auto reply = ask_discovery(responder.port(), "  VYX_KAVRO_DISCOVER_V1\r\n");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(Json::parse(*reply)["port"], 8123);
    EXPECT_EQ(*reply, responder.reply());
    EXPECT_FALSE(ask_discovery(responder.port(), "VYX_KAVRO_DISCOVER_V2").has_value());
    responder.close();
}

TEST(DiscoveryResponder, AdvertisesOnlyPrivateAddresses)
{
    for (const char* address : {"10.0.0.7", "192.168.1.20", "172.16.5.1", "169.254.1.1"})
        EXPECT_TRUE(is_private_ipv4(address)) << address;
    for (const char* address : {"100.64.0.1", "8.8.8.8", "172.32.0.1", "not an address"})
        EXPECT_FALSE(is_private_ipv4(address)) << address;
    // The addresses depend on the machine, so only their kind is checked; a machine with none
    // passes without a round. Loopback is left out because it is of no use to another machine.
    for (const auto& address : local_ipv4_addresses()) {
        EXPECT_TRUE(is_private_ipv4(address)) << address;
        EXPECT_NE(address.rfind("127.", 0), 0u) << address;
    }
}

} // namespace
} // namespace vyx::net::venue::test
