/*
 * Runs HttpClient against real servers on loopback, over plain HTTP and TLS, and checks what each
 * side saw. The fixture's handlers send back what reached them (headers, cookies, body digests,
 * the caller's port), so one exchange shows both what the client sent and how it read the answer.
 * Failures come back as HttpError, where is_transport separates a failed exchange from an error
 * status the server sent. Routes are registered before the server starts, and URLs are built from
 * the running server. The later tests use a TLS server and bare sockets to bring about certificate
 * failures, refusals and time-outs.
 */
#include "http/client.h"

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/crypto.h"
#include "loopback_server.h"
#include "http/multipart.h"
#include "http/transport_failure.h"
#include "../../support/temp_dir.h"

namespace vyx::http
{
namespace
{

// gtest builds a new fixture for each test, so each one starts with its own server and with both
// counters at zero. That is why a test may stop the server or count calls without disturbing the
// others.
class Client : public testing::Test
{
protected:
    void SetUp() override
    {
        auto& router = m_server.router();
        router.get("/json", [](const Request& r) {
            return json_response({{"ok", true}, {"agent", r.headers().value("User-Agent")}});
        });
        router.post("/echo", [](const Request& r) {
            return json_response({{"body", r.body()}, {"type", r.headers().value("Content-Type")}});
        });
        router.get("/missing", [](const Request&) { return error_response(404, "A fajl nem talalhato."); });
        // The counter goes up before the comparison: calls 1 and 2 answer 503, and call 3 and
        // later ones succeed.
        router.get("/flaky", [this](const Request&) {
            return ++m_flaky_calls < 3 ? error_response(503, "busy") : text_response("third time");
        });
        router.get("/big", [](const Request&) { return text_response(std::string(10000, 'b')); });
        // The peer port is the client's own end of the connection. Two equal answers mean that
        // both requests came over one connection.
        router.get("/port", [](const Request& r) { return text_response(std::to_string(r.peer_port())); });
        router.get("/login", [](const Request&) {
            auto response = text_response("in");
            response.header("Set-Cookie", "session=abc123; Path=/; HttpOnly");
            return response;
        });
        // The fallback "none" makes a request without a Cookie header visible as text, so a test
        // need not look for an absent value.
        router.get("/whoami",
                   [](const Request& r) { return text_response(r.headers().value("Cookie", "none")); });
        RouteOptions upload;
        upload.max_body_bytes = 10 * 1024 * 1024;
        router.post(
            "/upload",
            [](const Request& r) {
                nlohmann::json out = nlohmann::json::object();
                // The answer is keyed by part name, so two parts of one name would leave only the
                // later one. A part without a filename is reported with an empty one.
                for (const auto& part : parse_multipart(r))
                    out[part.name] = {
                        {"filename", part.filename.value_or("")}, {"size", part.size}, {"text", part.text()}};
                return json_response(out);
            },
            upload);
        // Answers what arrived as a body, held in memory or spilled to a file.
        RouteOptions file_body;
        file_body.max_body_bytes = 10 * 1024 * 1024;
        // Between the two limits a body is accepted but goes to a file: 3 MiB + 7 bytes spills,
        // while 16 KiB + 1 stays in memory.
        file_body.spill_to_file_bytes = 1024 * 1024;
        const auto describe_body = [](const Request& r) {
            const std::string body = r.body_text();
            // A digest stands in for the body because arbitrary bytes are not valid UTF-8, which a
            // JSON string must be. "size" is counted from the body and is a number; "length" is
            // the header as sent and is text.
            return json_response({{"method", r.method()},
                                  {"size", body.size()},
                                  {"length", r.headers().value("Content-Length")},
                                  {"sha256", common::sha256_hex(body)},
                                  {"spilled", r.body_file() != nullptr}});
        };
        router.put("/body", describe_body, file_body);
        router.post("/body", describe_body, file_body);
        // Counts arrivals, so that a test can prove that no request was made at all.
        router.put("/counted", [this](const Request&) {
            ++m_counted_calls;
            return text_response("ok");
        });
        // Started last, so that no request can meet a half-filled router.
        m_server.start();
    }

    test::LoopbackServer m_server;
    // Both counters are atomic because the handlers change them off the test's thread, which is
    // blocked in the client call meanwhile and reads them afterwards.
    std::atomic<int> m_flaky_calls{0};
    std::atomic<int> m_counted_calls{0};
};

TEST_F(Client, SendsAndDecodesJson)
{
    HttpClient client;
    const auto response = client.get(m_server.url("/json"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.json()["agent"], "vyx-kavro-manager");
    // Header names have no case in HTTP, so the lower-case name must find the field too.
    EXPECT_EQ(response.headers.value("content-type"), "application/json; charset=utf-8");

    const auto echoed = client.post_json(m_server.url("/echo"), {{"név", "Kovács"}}).json();
    EXPECT_EQ(echoed["body"], "{\"név\":\"Kovács\"}");
    EXPECT_EQ(echoed["type"], "application/json");
}

// Goes through the three ways a failure can surface: an error status thrown with its body, the
// same status returned as a plain response, and no answer at all, which has status 0.
TEST_F(Client, ErrorAnswersCarryStatusAndBody)
{
    HttpClient client;
    try {
        client.get(m_server.url("/missing"));
        FAIL() << "no error";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.status(), 404);
        EXPECT_EQ(error.body(), R"({"error":"A fajl nem talalhato."})");
        EXPECT_FALSE(error.is_transport());
    }
    ClientRequest request;
    request.url = m_server.url("/missing");
    request.throw_on_error_status = false;
    EXPECT_EQ(client.send(request).status, 404);

    // The port is read while the server still runs; after the stop the same address has no
    // listener. This part stays last because the fixture's server is gone from here on.
    const auto port = m_server.port();
    m_server.stop();
    try {
        client.get("http://127.0.0.1:" + std::to_string(port) + "/json");
        FAIL() << "no error";
    } catch (const HttpError& error) {
        EXPECT_TRUE(error.is_transport());
        EXPECT_EQ(error.status(), 0);
    }
}

TEST_F(Client, RetriesOnlyWhenAsked)
{
    HttpClient client;
    EXPECT_THROW(client.get(m_server.url("/flaky")), HttpError);
    // A single call shows that a 503 is not repeated by default.
    EXPECT_EQ(m_flaky_calls.load(), 1);

    // Without this reset the counter would stand at 1, and the success would come on the second
    // attempt, so one retry would be enough to pass.
    m_flaky_calls = 0;
    ClientRequest request;
    request.url = m_server.url("/flaky");
    // Retries count the attempts after the first: 1 + 2 = 3 calls, just enough to reach the
    // handler's success.
    request.retries = 2;
    request.retry_delay = std::chrono::milliseconds(1);
    EXPECT_EQ(client.send(request).body, "third time");
    EXPECT_EQ(m_flaky_calls.load(), 3);
}

// The size cap is inclusive: the 10000 byte answer passes with a cap of 10000 and fails with 9999.
TEST_F(Client, DownloadsToAFileWithinASizeCap)
{
    test::TempDir temp;
    HttpClient client;
    ClientRequest request;
    request.url = m_server.url("/big");
    client.download(request, temp / "big.txt", 10000);
    EXPECT_EQ(test::read_text_file(temp / "big.txt"), std::string(10000, 'b'));

    try {
        client.download(request, temp / "capped.txt", 9999);
        FAIL() << "no error";
    } catch (const HttpError& error) {
        // Going over the cap counts as a transport failure although the server answered with
        // success, so callers cannot rely on a status here.
        EXPECT_TRUE(error.is_transport());
    }
    // A refused download must leave no file under the target name. The count after it would also
    // reveal a partial file left under some other name.
    EXPECT_FALSE(std::filesystem::exists(temp / "capped.txt"));
    // Nothing but the finished download is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 1);
}

TEST_F(Client, UploadsMultipartFromMemoryAndFile)
{
    test::TempDir temp;
    test::write_text_file(temp / "eredmeny.xlsx", std::string(300000, 'x'));
    HttpClient client;
    ClientRequest request;
    request.method = "POST";
    request.url = m_server.url("/upload");
    // The first part carries its value in memory, the second names a file whose content is sent.
    request.multipart = {{"event_id", "42", {}, {}, {}},
                         {"file", {}, temp / "eredmeny.xlsx", {}, "application/octet-stream"}};
    const auto parts = client.send(request).json();
    EXPECT_EQ(parts["event_id"]["text"], "42");
    // Only the last component of the path travels as the filename; the temporary folder's name
    // does not.
    EXPECT_EQ(parts["file"]["filename"], "eredmeny.xlsx");
    EXPECT_EQ(parts["file"]["size"], 300000);
}

TEST_F(Client, StreamsAFileBodyByteForByte)
{
    struct Case
    {
        std::size_t size;
        const char* method;
        bool spilled;
    };
    // Empty, one byte, around the read pieces, and past the server's spill size.
    const std::vector<Case> cases = {{0, "PUT", false},
                                     {1, "PUT", false},
                                     {16 * 1024 + 1, "POST", false},
                                     {3 * 1024 * 1024 + 7, "PUT", true},
                                     {3 * 1024 * 1024 + 7, "POST", true}};
    test::TempDir temp;
    HttpClient client;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " " + c.method);
        std::string content(c.size, '\0');
        // The i / 1000 term keeps distant pieces apart. With i * 131 alone the bytes would repeat
        // every 256, and swapped 16 KiB pieces would give the same digest. With it, byte 0 is 0
        // while byte 16384 is 16.
        for (std::size_t i = 0; i < c.size; ++i)
            content[i] = static_cast<char>((i * 131 + i / 1000) % 256);
        const auto path = temp / ("body-" + std::to_string(c.size) + ".bin");
        test::write_text_file(path, content);
        ClientRequest request;
        request.method = c.method;
        request.url = m_server.url("/body");
        // Set together with body_file to show that the file wins: the size and digest checked
        // below are those of the file, even when it is empty.
        request.body = "ignored";
        request.body_file = path;
        const auto answer = client.send(request).json();
        EXPECT_EQ(answer["method"], c.method);
        EXPECT_EQ(answer["size"], c.size);
        // The length is announced up front for a file body as well, and an empty file is sent with
        // "0" rather than without the header.
        EXPECT_EQ(answer["length"], std::to_string(c.size));
        EXPECT_EQ(answer["sha256"], common::sha256_hex(content));
        EXPECT_EQ(answer["spilled"], c.spilled);
    }
}

// Two kinds of unusable path are tried: one that does not exist and one that is a folder. Both
// must fail as transport errors.
TEST_F(Client, AMissingBodyFileFailsBeforeAnyRequest)
{
    test::TempDir temp;
    HttpClient client;
    for (const auto& path : {temp / "missing.bin", temp.path()}) {
        SCOPED_TRACE(path.string());
        ClientRequest request;
        request.method = "PUT";
        request.url = m_server.url("/counted");
        request.body_file = path;
        try {
            client.send(request);
            FAIL() << "no error";
        } catch (const HttpError& error) {
            EXPECT_TRUE(error.is_transport());
        }
    }
    // The route would have counted any request that got through, so zero proves that the file is
    // checked before the server is asked.
    EXPECT_EQ(m_counted_calls.load(), 0);
}

// The time-out is the base plus the time the body needs at the given rate, with a started
// millisecond counted whole.
TEST(TransferTimeout, GrowsWithTheBodyAtTheSlowestRate)
{
    using std::chrono::milliseconds;
    struct Case
    {
        milliseconds base;
        std::uint64_t bytes;
        std::uint64_t rate;
        milliseconds expected;
    };
    constexpr std::uint64_t MIB = 1024 * 1024;
    // One byte at the slowest rate adds 1 ms, and 1 MiB adds 1000 ms. With an explicit rate, 10
    // MiB at 5 MiB per second adds 2000 ms to 4000. A rate of zero adds nothing, so it must not
    // reach a division.
    const std::vector<Case> cases = {
        {milliseconds(30000), 0, SLOWEST_TRANSFER_BYTES_PER_SECOND, milliseconds(30000)},
        {milliseconds(30000), 1, SLOWEST_TRANSFER_BYTES_PER_SECOND, milliseconds(30001)},
        {milliseconds(30000), MIB, SLOWEST_TRANSFER_BYTES_PER_SECOND, milliseconds(31000)},
        {milliseconds(30000), 512 * MIB, SLOWEST_TRANSFER_BYTES_PER_SECOND, milliseconds(30000 + 512000)},
        {milliseconds(30000), 512 * MIB + 1, SLOWEST_TRANSFER_BYTES_PER_SECOND, milliseconds(30000 + 512001)},
        {milliseconds(4000), 10 * MIB, 5 * MIB, milliseconds(6000)},
        {milliseconds(4000), 10 * MIB, 0, milliseconds(4000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(transfer_timeout(c.base, c.bytes, c.rate), c.expected);
    }
}

TEST_F(Client, KeepsCookiesOnlyWithAJar)
{
    HttpClient plain;
    plain.get(m_server.url("/login"));
    // The same client made both requests, so the cookie was dropped by default and not lost with
    // the client.
    EXPECT_EQ(plain.get(m_server.url("/whoami")).body, "none");

    ClientOptions options;
    options.cookie_jar = true;
    HttpClient jar(options);
    jar.get(m_server.url("/login"));
    // Only the name and value go back to the server; Path and HttpOnly are instructions to the
    // client and are not repeated.
    EXPECT_EQ(jar.get(m_server.url("/whoami")).body, "session=abc123");
}

TEST_F(Client, KeepsItsConnectionOnlyWhenAsked)
{
    // The client's port tells whether the second request came over the first one's connection.
    const auto ports = [&](const ClientOptions& options) {
        // Each run has a client of its own, so a connection kept in one run cannot be picked up by
        // the other.
        HttpClient client(options);
        const std::string first = client.get(m_server.url("/port")).body;
        return std::make_pair(first, client.get(m_server.url("/port")).body);
    };
    const auto [fresh_first, fresh_second] = ports({});
    EXPECT_NE(fresh_first, fresh_second);
    ClientOptions kept;
    kept.keep_connections = true;
    const auto [kept_first, kept_second] = ports(kept);
    EXPECT_EQ(kept_first, kept_second);
}

TEST_F(Client, ClientsOfOnePoolAskOverItsKeptConnectionsOneRequestAtATime)
{
    ClientOptions options;
    // Clients built from these options share this one pool, and the options keep it alive while
    // the clients come and go.
    options.connections = std::make_shared<ConnectionPool>();
    // Clients that each live for one request, as tasks make them, come over one connection.
    std::set<std::string> ports;
    // The client is a temporary that ends with each statement. A single port over five rounds
    // therefore means that the connection went back to the pool and was taken out again.
    for (int i = 0; i < 5; ++i)
        ports.insert(HttpClient(options).get(m_server.url("/port")).body);
    EXPECT_EQ(ports.size(), 1u);
    EXPECT_EQ(options.connections->idle(), 1u);

    // Threads asking at the same time each hold a connection of their own while they ask, and keep it.
    constexpr int THREADS = 4;
    constexpr int REQUESTS = 25;
    std::mutex mutex;
    std::set<std::string> threads_ports;
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < REQUESTS; ++i) {
                // The request runs outside the lock, so the threads can really ask at the same
                // time; the mutex guards only the set of ports.
                const std::string port = HttpClient(options).get(m_server.url("/port")).body;
                ++answered;
                const std::lock_guard lock(mutex);
                threads_ports.insert(port);
            }
        });
    }
    // The set is read without the lock below, which is sound only once all threads have ended.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(answered, THREADS * REQUESTS);
    // An upper bound, not an exact count: threads that happen to take turns can share a
    // connection, so fewer than four ports is fine. More than four would mean that a usable
    // connection was replaced instead of reused.
    EXPECT_LE(threads_ports.size(), static_cast<std::size_t>(THREADS));
    EXPECT_LE(options.connections->idle(), static_cast<std::size_t>(THREADS));
}

TEST(ClientTls, VerifiesTheServerAgainstTheGivenCa)
{
    test::TlsLoopbackServer server;
    server.router().get("/hello", [](const Request&) { return text_response("secure"); });
    server.start();

    ClientOptions trusted;
    trusted.ca_file = server.ca_file();
    EXPECT_EQ(HttpClient(trusted).get(server.url("/hello")).body, "secure");

    // A certificate authority that did not sign the server's certificate.
    test::TempDir other;
    ClientOptions wrong;
    // The certificate is a file in the folder owned by the temporary directory above, which
    // therefore has to outlive the request.
    wrong.ca_file = test::make_test_certificates(other.path(), "Other CA").ca_certificate;
    try {
        HttpClient(wrong).get(server.url("/hello"));
        FAIL() << "no error";
    } catch (const HttpError& error) {
        EXPECT_TRUE(error.is_transport());
    }
    // The system roots do not know the test CA either.
    EXPECT_THROW(HttpClient().get(server.url("/hello")), HttpError);
}

TEST(ClientTls, LargeTextAnswersArriveWhole)
{
    // Sizes around the TLS record and the stream's coalescing limit, and a few megabytes.
    const std::vector<std::size_t> sizes = {16 * 1024 - 1, 64 * 1024 + 1, 2 * 1024 * 1024 + 7,
                                            5 * 1024 * 1024};
    test::TlsLoopbackServer server;
    for (const auto size : sizes) {
        std::string body(size, '\0');
        // The letter depends on the position and on the 4 KiB block: bytes 0 and 1 are 'a' and
        // 'h', byte 4096 is 'v'. A shifted or repeated stretch thus shows up in the comparison
        // below.
        for (std::size_t i = 0; i < size; ++i)
            body[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
        // The body is captured by value because the loop's string is gone long before the handler
        // runs.
        server.router().get("/text/" + std::to_string(size),
                            [body](const Request&) { return text_response(body); });
    }
    server.start();
    ClientOptions trusted;
    trusted.ca_file = server.ca_file();
    HttpClient client(trusted);
    for (const auto size : sizes) {
        SCOPED_TRACE(size);
        const auto answer = client.get(server.url("/text/" + std::to_string(size)));
        // Must stop the test on a mismatch, since the loop below indexes the answer up to the
        // expected size.
        ASSERT_EQ(answer.body.size(), size);
        // Samples the text instead of comparing each byte. The step is a little under 4096, so the
        // sampled place moves within the block from one sample to the next; 5 MiB takes 1281
        // checks.
        for (std::size_t i = 0; i < size; i += 4093)
            ASSERT_EQ(answer.body[i], static_cast<char>('a' + (i * 7 + i / 4096) % 26)) << i;
    }
}

// A loopback port that refuses (bound, not listening) or stalls (listening, never accepted nor answered).
class SilentPort
{
public:
    // Port 0 lets the kernel choose a free port. With listen, the kernel completes connections by
    // itself up to the backlog, so a client connects and then waits for an answer that never
    // comes. Without it, the connection attempt is refused.
    explicit SilentPort(bool listening)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (listening) {
            EXPECT_EQ(::listen(m_fd, 8), 0);
        }
        // The address still holds port 0 after the bind; getsockname fills in the port really
        // chosen, in network byte order.
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    // The descriptor stays open for the object's whole life, which keeps the port reserved and its
    // behaviour unchanged during a test.
    ~SilentPort() { ::close(m_fd); }
    std::string host() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

TEST(ClientFailures, EachKindGetsAHungarianTextWithTheHostAndKeepsTheTechnicalOne)
{
    SilentPort refusing(false);
    SilentPort stalling(true);
    test::TlsLoopbackServer untrusted;
    untrusted.router().get("/", [](const Request&) { return text_response("never seen"); });
    untrusted.start();
    // A label longer than 63 characters: the resolver refuses it without asking any name server.
    const std::string unknown = std::string(64, 'x') + ".hu";
    // Cuts the scheme off the server's own URL, leaving host and port in the form the error text
    // shows.
    const std::string untrusted_host = untrusted.url("").substr(std::string("https://").size());

    struct Case
    {
        const char* name;
        std::string url;
        TransportFailure failure;
        std::string text;
        std::string technical; // a piece of libcurl's own words
        // Only the stalled server must run into the time-out; a slow handshake must not.
        std::chrono::milliseconds total_timeout = std::chrono::seconds(20);
    };
    // Each case pairs an address with the text for the user and a fragment of the technical
    // message. The last address carries a user, a password and a query token, of which the
    // expected text shows nothing but the host.
    const Case cases[] = {
        {"refused", "http://" + refusing.host() + "/api/health", TransportFailure::ConnectionRefused,
         "A kiszolgáló elutasította a kapcsolatot (" + refusing.host() +
             "): a szolgáltatás nem fut, vagy más porton figyel.",
         "Failed to connect"},
        {"stalled", "http://" + stalling.host() + "/api/health", TransportFailure::TimedOut,
         "A kiszolgáló nem válaszolt időben (" + stalling.host() + ").", "timed out",
         std::chrono::milliseconds(400)},
        {"bad certificate", untrusted.url("/"), TransportFailure::CertificateRefused,
         "A kiszolgáló tanúsítványa nem fogadható el (" + untrusted_host +
             "), ezért a biztonságos kapcsolat nem jött létre.",
         "certificate"},
        {"unknown name", "https://user:secret@" + unknown + "/x?token=t", TransportFailure::NameNotFound,
         "A kiszolgáló neve nem található (" + unknown + "). Ellenőrizd a címet és a hálózati kapcsolatot.",
         "Could not resolve host"},
    };

    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> logged;
    // The callback is installed by a free function, not on a client, so it serves the clients
    // created in the loop below.
    set_transport_failure_log([&](const std::string& host, const std::string& technical) {
        const std::lock_guard lock(mutex);
        logged.emplace_back(host, technical);
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so that the size check below means one log entry per failure.
        logged.clear();
        ClientOptions options;
        options.connect_timeout = std::chrono::milliseconds(2000);
        options.total_timeout = c.total_timeout;
        HttpClient client(options);
        try {
            client.get(c.url);
            ADD_FAILURE() << "no error";
        } catch (const HttpError& error) {
            EXPECT_TRUE(error.is_transport());
            EXPECT_EQ(std::string(error.what()), c.text);
            EXPECT_EQ(error.timed_out(), c.failure == TransportFailure::TimedOut);
            // The credential of the address reaches neither the operator nor the log.
            EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos);
            const std::lock_guard lock(mutex);
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_NE(logged[0].second.find(c.technical), std::string::npos) << logged[0].second;
            // The text is the one of its kind, for the host the log names.
            EXPECT_EQ(std::string(error.what()), transport_failure_text(c.failure, logged[0].first));
            EXPECT_NE(std::string(error.what()).find("(" + logged[0].first + ")"), std::string::npos);
            EXPECT_EQ((logged[0].first + logged[0].second).find("secret"), std::string::npos);
        }
    }
    // Removed before the mutex and the list go out of scope, because the callback holds references
    // to both.
    set_transport_failure_log({});
}

} // namespace
} // namespace vyx::http
