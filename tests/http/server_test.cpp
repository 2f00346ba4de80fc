/*
 * Drives the HTTP server over loopback sockets with hand-written request bytes and checks the
 * answers, the connection state afterwards and the limits on size, time and number. The
 * ServerModes fixture builds a server with a set of routes, and its tests run once per run mode;
 * they adjust the options first, call start(), then talk through raw client connections. Handlers
 * report back through their answers or through fixture members such as the start promise and the
 * run counter. Further tests outside the fixture cover the worker pool, TLS, a port in use and
 * quick shutdown.
 */
#include "http/server.h"

#include <atomic>
#include <csignal>
#include <fstream>
#include <future>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/crypto.h"
#include "loopback_server.h"
#include "raw_client.h"

namespace vyx::http
{
namespace
{

using test::LoopbackServer;
using test::RawConnection;

// Any extra text must be whole header lines, each ending in CRLF, because the last CRLF added here
// is the empty line that ends the head. Passing "X-Token: ok" without its CRLF would leave the
// head unfinished and the server waiting.
std::string get_request(std::string_view target, std::string_view extra = {})
{
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(extra) + "\r\n";
}

// Builds the head alone and declares length without checking it against anything. Callers append
// the body themselves, so they can send all of it, part of it or none to see what the server does
// with the gap.
std::string put_request(std::string_view target, std::size_t length)
{
    return "PUT " + std::string(target) +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// The result becomes part of the gtest test name, which may hold letters, digits and underscores
// but no spaces or dashes.
std::string mode_name(RunMode mode)
{
    return mode == RunMode::thread_per_connection ? "ThreadPerConnection" : "AsyncPool";
}

// An answer whose large middle is shared, as kept live documents are.
std::string spliced_text()
{
    // The length is 22 + 204800 + 11 = 204833 bytes. The run of x has no quotes, so the text is
    // not valid JSON; the tests compare bytes and don't parse it.
    return "{\"before\":1,\"payload\":" + std::string(200 * 1024, 'x') + ",\"after\":2}";
}

// The three pieces must join to exactly what spliced_text() returns; change both together.
Response spliced_response()
{
    Response response(200, {}, "application/json");
    response.set_spliced_body(
        "{\"before\":1,\"payload\":", std::make_shared<const std::string>(200 * 1024, 'x'), ",\"after\":2}");
    return response;
}

// Length and digest of a body: a byte lost, repeated or out of order shows.
std::string digest(std::string_view body)
{
    // Handler and test both call this, so equal strings mean equal bodies, and a mismatch prints
    // one short line instead of megabytes. For "hello" it gives "5:" followed by the hash in hex.
    return std::to_string(body.size()) + ":" + common::sha256_hex(body);
}

// gtest makes a new fixture for each test and mode, so the server, the promise and the counter
// start fresh each time.
class ServerModes : public testing::TestWithParam<RunMode>
{
protected:
    // Builds the server and registers the routes but doesn't start it, so a test can still change
    // options or add a route before it calls start().
    void SetUp() override
    {
        ServerOptions options;
        options.mode = GetParam();
        options.io_threads = 4;
        options.worker_threads = 4;
        m_server = std::make_unique<LoopbackServer>(options);
        auto& router = m_server->router();
        // An absent view parameter becomes an empty string, not a missing key:
        // "/api/events/3-7/live" gives {"event":"3-7","view":""}. The parallel client test
        // compares against exactly that text.
        router.get("/api/events/{event_id}/live", [](const Request& r) {
            return json_response(
                {{"event", r.param("event_id")}, {"view", r.query_param("view").value_or("")}});
        });
        RouteOptions small;
        // Tests stand on both sides of this number: 100 bytes pass, 101 are refused. Changing it
        // means changing the lengths and chunk sizes they send.
        small.max_body_bytes = 100;
        router.put(
            "/small", [](const Request& r) { return text_response(std::to_string(r.body().size())); }, small);
        RouteOptions spill;
        spill.max_body_bytes = 10 * 1024 * 1024;
        // Bodies well above this go to a file and ones well below stay in memory; the tests send
        // 200003, 200000 and 3000 bytes for the first case and 10 for the second.
        spill.spill_to_file_bytes = 1024;
        router.put(
            "/spill",
            [](const Request& r) {
                // A null body_file() means the body was kept in memory. The size and the first
                // three characters are read through the same calls in both cases, so the answer
                // shows that a handler needn't care where the body lies.
                const bool in_file = r.body_file() != nullptr;
                return json_response(
                    {{"in_file", in_file}, {"size", r.body_size()}, {"head", r.body_text().substr(0, 3)}});
            },
            spill);
        // Refuses on the head unless X-Token is "ok"; the refusal shows what the hook saw.
        RouteOptions guarded;
        // 200 MiB is 209715200 bytes. The tests declare 100000000, which is under it, and
        // 300000000, which is over it, to tell a refusal by the hook from a refusal for size.
        guarded.max_body_bytes = 200 * 1024 * 1024;
        // An empty optional lets the request go on; a Response ends it there, and the handler
        // doesn't run.
        guarded.before_body = [](const Request& head) -> std::optional<Response> {
            const auto token = head.header("X-Token").value_or("");
            if (token == "ok")
                return std::nullopt;
            if (token == "throw")
                throw std::runtime_error("hook failed");
            // The JSON comes out with its keys in sorted order, so the expected text has
            // "body_seen" before "refused" although they are written the other way round here.
            return json_response({{"refused", head.param("name")}, {"body_seen", head.body_size()}}, 401);
        };
        // The counter lets a test prove that refused requests never got this far. It is atomic
        // because handlers run on the server's threads while the test reads it from its own.
        const auto guarded_handler = [this](const Request& r) {
            ++m_guarded_runs;
            return text_response(std::to_string(r.body().size()));
        };
        router.put("/guarded/{name}", guarded_handler, guarded);
        // The GET route carries the same hook so that a refusal can also be tried on a request
        // that has no body.
        router.get("/guarded/{name}", guarded_handler, guarded);
        // The 400 set here differs from the 413 the tests expect, which shows that the body is
        // taken from this answer while the status is not.
        router.on_payload_too_large([](const Request& head) {
            return json_response({{"error", "too large: " + head.path()}}, 400);
        });
        RouteOptions large;
        // 4 MiB leaves room for the body of 3 MiB + 17 bytes that the pipelining test sends.
        large.max_body_bytes = 4 * 1024 * 1024;
        router.put(
            "/digest", [](const Request& r) { return text_response(digest(r.body())); }, large);
        router.get("/peer", [](const Request& r) { return text_response(r.peer_address()); });
        router.get("/spliced", [](const Request&) { return spliced_response(); });
        // The 500 never reaches the client: the drop flag makes the server end the connection with
        // no answer at all.
        router.get("/drop", [](const Request&) {
            Response response(500);
            response.set_drop_connection();
            return response;
        });
        // A promise can be fulfilled once, so a test may request this route once; a second call
        // would throw from set_value(). The sleep after it keeps the answer in progress long
        // enough for stop() to overlap with it.
        router.get("/slow", [this](const Request&) {
            m_slow_started.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return text_response("finished");
        });
        router.get("/stream", [](const Request&) {
            Response response(200);
            // The count lives behind a shared_ptr because std::function may copy the callback, and
            // copies must go on counting down together. It also lets the lambda change the number
            // without being mutable.
            auto left = std::make_shared<int>(3);
            response.set_stream([left](char* buffer, std::size_t) -> std::size_t {
                // Returning 0 ends the stream. With the count going 3, 2, 1, 0 the callback gives
                // "abc" three times and then stops, nine bytes in all.
                if ((*left)-- <= 0)
                    return 0;
                std::memcpy(buffer, "abc", 3);
                return 3;
            });
            return response;
        });
    }

    // Options have to be set before this call, which is why it is a step of its own and not the
    // end of SetUp().
    void start() { m_server->start(); }

    std::unique_ptr<LoopbackServer> m_server;
    // Tells the test that the /slow handler is running, so that it needn't guess with a sleep.
    std::promise<void> m_slow_started;
    std::atomic<int> m_guarded_runs{0};
};

// All requests share one keep-alive connection, so each answer must be read to its end before the
// next one can be understood. The /drop request has to come last since it ends the connection.
TEST_P(ServerModes, RoutesWithCapturesAndQuery)
{
    start();
    RawConnection connection(m_server->port());
    connection.send(get_request("/api/events/E%2042/live?view=led"));
    auto response = connection.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    // The capture arrives percent-decoded: "E%2042" in the target is "E 42" in the handler.
    EXPECT_EQ(response->body, R"({"event":"E 42","view":"led"})");
    EXPECT_EQ(response->headers.value("Content-Type"), "application/json; charset=utf-8");

    connection.send(get_request("/nowhere"));
    response = connection.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(response->body, R"({"error":"Not Found"})");

    connection.send("DELETE /api/events/E/live HTTP/1.1\r\nHost: x\r\n\r\n");
    response = connection.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 405);
    // The path is known but has no DELETE, hence 405 and not 404. HEAD is listed although just a
    // GET route was registered, because the router answers HEAD from it.
    EXPECT_EQ(response->headers.value("Allow"), "GET, HEAD");

    connection.send(get_request("/peer"));
    response = connection.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "127.0.0.1");

    connection.send("HEAD /api/events/E/live HTTP/1.1\r\nHost: x\r\n\r\n");
    // An answer to HEAD states a length but carries no body; the argument keeps the reader from
    // waiting for bytes that won't come.
    response = connection.read_response(true);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    // 23 is the length of {"event":"E","view":""}, the body a GET would have received.
    EXPECT_EQ(response->headers.value("Content-Length"), "23");

    connection.send(get_request("/stream"));
    response = connection.read_response();
    ASSERT_TRUE(response);
    // A streamed answer has no length known beforehand, so it goes out chunked; the reader joins
    // the pieces again.
    EXPECT_EQ(response->headers.value("Transfer-Encoding"), "chunked");
    EXPECT_EQ(response->body, "abcabcabc");

    // A handler may end the connection without any answer.
    connection.send(get_request("/drop"));
    EXPECT_TRUE(connection.closed_by_peer());
}

TEST_P(ServerModes, ASplicedBodyIsSentWholeAndItsHeadGivesTheWholeLength)
{
    start();
    RawConnection connection(m_server->port());
    connection.send(get_request("/spliced"));
    auto response = connection.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, spliced_text());
    connection.send("HEAD /spliced HTTP/1.1\r\nHost: x\r\n\r\n");
    response = connection.read_response(true);
    ASSERT_TRUE(response);
    // The expected value is 204833, the sum of all three pieces. A server that counted just the
    // text around the shared part would say 33.
    EXPECT_EQ(response->headers.value("Content-Length"), std::to_string(spliced_text().size()));
    // Checks without the network that body() joins the pieces to the same text the client
    // received.
    EXPECT_EQ(spliced_response().body(), spliced_text());
}

TEST_P(ServerModes, BodyAtTheLimitIsReadAndOneByteMoreAnswers413AndCloses)
{
    start();
    {
        RawConnection connection(m_server->port());
        connection.send(put_request("/small", 100) + std::string(100, 'x'));
        auto response = connection.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->body, "100");
    }
    {
        RawConnection connection(m_server->port());
        // Only the header is sent: the answer must come before any of the body is read.
        connection.send(put_request("/small", 101));
        auto response = connection.read_response();
        ASSERT_TRUE(response);
        // The router shapes the answer; the status stays 413.
        EXPECT_EQ(response->status, 413);
        EXPECT_EQ(response->body, R"({"error":"too large: /small"})");
        EXPECT_EQ(response->headers.value("Connection"), "close");
        EXPECT_TRUE(connection.closed_by_peer());
    }
    {
        // Without a length the limit holds for a chunked body too.
        RawConnection connection(m_server->port());
        // 80 bytes is 50 in hex, the size written before each chunk. One chunk fits in the limit
        // of 100 and the two together, 160, don't, so the server has to check the running total
        // and not each chunk by itself.
        const std::string chunk(80, 'y');
        connection.send("PUT /small HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n50\r\n" + chunk +
                        "\r\n50\r\n" + chunk + "\r\n0\r\n\r\n");
        auto response = connection.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 413);
        EXPECT_EQ(response->body, R"({"error":"too large: /small"})");
        EXPECT_TRUE(connection.closed_by_peer());
    }
}

TEST_P(ServerModes, BeforeBodyRefusesOnTheHeadBeforeTheClientSendsTheBody)
{
    start();
    // Builds a head with any declared length and optional extra header lines, each of which must
    // end in CRLF. No body is added, so the length can be far larger than anything the test sends.
    const auto head = [](std::string_view target, std::uint64_t length, std::string_view extra = {}) {
        return "PUT " + std::string(target) +
               " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) + "\r\n" +
               std::string(extra) + "\r\n";
    };
    {
        // Only the head goes out; the client waits for the answer before it would send 100 MB.
        RawConnection connection(m_server->port());
        connection.send(head("/guarded/a%20b", 100'000'000));
        auto response = connection.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 401);
        // body_seen is 0 because the hook runs before any of the body is read, while the path
        // capture is already there and decoded.
        EXPECT_EQ(response->body, R"({"body_seen":0,"refused":"a b"})");
        EXPECT_EQ(response->headers.value("Connection"), "close");
        EXPECT_TRUE(connection.closed_by_peer());
    }
    {
        // The hook speaks before the route's own size limit and instead of "100 Continue".
        RawConnection connection(m_server->port());
        connection.send(head("/guarded/x", 300'000'000, "Expect: 100-continue\r\n"));
        // An interim 100 would come back from read_response() as an answer of its own, as the
        // Expect test below shows, so finding 401 first proves that the client was never told to
        // go on.
        auto response = connection.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 401);
        EXPECT_TRUE(connection.closed_by_peer());
    }
    {
        // Admitted, the request goes on: size limit, then body and handler.
        RawConnection connection(m_server->port());
        connection.send(head("/guarded/x", 300'000'000, "X-Token: ok\r\n"));
        auto response = connection.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 413);
        EXPECT_EQ(response->body, R"({"error":"too large: /guarded/x"})");
    }
    {
        RawConnection connection(m_server->port());
        connection.send(head("/guarded/x", 5, "X-Token: ok\r\n") + "hello");
        auto response = connection.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->body, "5");
        // A hook that throws answers as a throwing handler.
        connection.send(head("/guarded/x", 5, "X-Token: throw\r\n"));
        response = connection.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 500);
        EXPECT_TRUE(connection.closed_by_peer());
    }
    {
        // A refused request without a body leaves the connection open.
        RawConnection connection(m_server->port());
        // With no body there is nothing left unread on the connection, so the next request can be
        // parsed from where this one ended.
        connection.send(get_request("/guarded/x"));
        auto response = connection.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 401);
        connection.send(get_request("/guarded/x", "X-Token: ok\r\n"));
        response = connection.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
    }
    {
        // A client that sends its body anyway still gets the refusal, not a reset connection.
        RawConnection connection(m_server->port());
        const std::string body(4 * 1024 * 1024, 'b');
        // Sending has a thread of its own because 4 MiB may not fit in the socket buffers: a send
        // that blocks there would keep the test from reading the answer. The thread is joined
        // before any assertion can leave the scope.
        std::thread sender([&] { connection.send(head("/guarded/x", body.size()) + body); });
        auto response = connection.read_response();
        sender.join();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 401);
    }
    // The two runs are the PUT with "hello" and the GET with the right token. The requests
    // answered 401, 413 or 500 must not add to it.
    EXPECT_EQ(m_guarded_runs.load(), 2);
}

TEST_P(ServerModes, LargeBodiesAreStreamedToATemporaryFile)
{
    start();
    RawConnection connection(m_server->port());
    // 3 + 200000 bytes gives the size 200003 in the answer, far above the 1024 at which the route
    // spills.
    const std::string body = "abc" + std::string(200000, 'z');
    connection.send(put_request("/spill", body.size()) + body);
    auto response = connection.read_response();
    ASSERT_TRUE(response);
    ASSERT_EQ(response->status, 200);
    EXPECT_EQ(response->body, R"({"head":"abc","in_file":true,"size":200003})");

    // Sent on the same connection to show that spilling is decided for each request: ten bytes
    // after a large upload stay in memory.
    connection.send(put_request("/spill", 10) + "0123456789");
    response = connection.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, R"({"head":"012","in_file":false,"size":10})");
}

// Files of this process can't grow past limit bytes while it lives: a write beyond fails as on a full disk.
class FileSizeLimit
{
public:
    // The limit holds for the whole process, and so for the server's threads, which run inside the
    // test. Keep the object's lifetime short: other files the process writes are limited too.
    explicit FileSizeLimit(rlim_t limit)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, which
        // the server can handle. This has to happen before the limit is lowered.
        m_old_signal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_old;
        // Just the soft limit goes down; the hard one stays, so the destructor can raise it again
        // without privileges.
        limited.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Undoes the constructor in reverse: the limit is lifted first, so no write can meet it once
    // the signal has its old action back.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_old_signal);
    }

private:
    rlimit m_old{};
    void (*m_old_signal)(int) = nullptr;
};

TEST_P(ServerModes, ASpilledBodyTheDiskCannotHoldIsAnswered500)
{
    start();
    RawConnection connection(m_server->port());
    const std::string body(200000, 'z');
    // Declared outside the block so that it outlives the limit: the assertions run after the limit
    // is lifted, when gtest can write its output freely.
    std::optional<test::RawResponse> response;
    {
        // 64 KiB is 65536, so the upload of 200000 bytes passes the spill threshold and then fails
        // part of the way through the file. The block covers the read as well, because the limit
        // must stay until the server has answered.
        FileSizeLimit full_disk(64 * 1024);
        connection.send(put_request("/spill", body.size()) + body);
        response = connection.read_response();
    }
    ASSERT_TRUE(response) << "the connection ended without an answer";
    EXPECT_EQ(response->status, 500);

    // The next upload, with room again, is stored whole.
    RawConnection next(m_server->port());
    // Uses a new connection, as nothing here requires the failed one to stay open.
    next.send(put_request("/spill", body.size()) + body);
    response = next.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, R"({"head":"zzz","in_file":true,"size":200000})");
}

TEST_P(ServerModes, ALargeBodyArrivesWholeAndARequestPipelinedBehindItIsServed)
{
    start();
    RawConnection connection(m_server->port());
    // The extra 17 bytes keep the length from being a multiple of a usual buffer size, so the body
    // ends in the middle of a read.
    std::string body(3 * 1024 * 1024 + 17, '\0');
    // The pattern repeats every 251 bytes. As 251 is an odd prime, blocks of a power of two don't
    // line up with it: 4096 leaves a remainder of 80, so a lost or swapped block changes the
    // digest. A body of equal bytes would hide a swap.
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7 % 251);
    // The second request arrives in the same reads as the end of the first body.
    std::thread sender([&] {
        // Both requests go out in one send. If the server took a byte too many or too few for the
        // first body, the second request could not be parsed.
        connection.send(put_request("/digest", body.size()) + body + put_request("/digest", 5) + "hello");
    });
    // Both answers are read and the thread joined before the first ASSERT, since a failing ASSERT
    // returns at once and destroying a joinable std::thread ends the process.
    auto first = connection.read_response();
    auto second = connection.read_response();
    sender.join();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, digest(body));
    EXPECT_EQ(second->body, digest("hello"));
}

TEST_P(ServerModes, ExpectContinueIsAnsweredBeforeTheBodyAndRefusedWhenTooLarge)
{
    start();
    RawConnection connection(m_server->port());
    connection.send("PUT /small HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    auto response = connection.read_response();
    ASSERT_TRUE(response);
    // The 100 is interim: the same request still gets its final answer once the body has arrived.
    EXPECT_EQ(response->status, 100);
    connection.send("hello");
    response = connection.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "5");

    // 500 bytes are over the route's 100, so the final answer takes the place of the 100 and the
    // client never sends the body.
    connection.send("PUT /small HTTP/1.1\r\nHost: x\r\nContent-Length: 500\r\nExpect: 100-continue\r\n\r\n");
    response = connection.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 413);
}

TEST_P(ServerModes, OversizedHeaderAnswers431)
{
    // The filler line alone is about 4000 bytes, nearly four times what is allowed here.
    m_server->options().max_header_bytes = 1024;
    start();
    RawConnection connection(m_server->port());
    connection.send(get_request("/peer", "X-Filler: " + std::string(4000, 'f') + "\r\n"));
    auto response = connection.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 431);
    EXPECT_TRUE(connection.closed_by_peer());
}

// The clients run all at once, each keeping its connection for 20 requests, which makes 4000
// answers. In a mode with four I/O threads and four workers, many connections have to share a
// thread.
TEST_P(ServerModes, TwoHundredParallelKeepAliveClients)
{
    start();
    constexpr int CLIENTS = 200;
    constexpr int REQUESTS = 20;
    std::atomic<int> ok{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < CLIENTS; ++c) {
        clients.emplace_back([&, c] {
            RawConnection connection(m_server->port());
            for (int i = 0; i < REQUESTS; ++i) {
                // The name is unique to the client and the request, for example "3-7", so an
                // answer that reached the wrong connection or came out of order would not match.
                const auto event = std::to_string(c) + "-" + std::to_string(i);
                // A client that fails just returns, and the count then falls short of 4000. The
                // assertion stays in the main thread, after all the joins.
                if (!connection.send(get_request("/api/events/" + event + "/live")))
                    return;
                auto response = connection.read_response();
                if (!response || response->status != 200 ||
                    response->body != R"({"event":")" + event + R"(","view":""})")
                    return;
                ++ok;
            }
        });
    }
    for (auto& client : clients)
        client.join();
    EXPECT_EQ(ok.load(), CLIENTS * REQUESTS);
}

TEST_P(ServerModes, ConnectionsOverTheCapAre503)
{
    m_server->options().max_connections = 2;
    start();
    RawConnection first(m_server->port());
    RawConnection second(m_server->port());
    // Both are admitted once they have been answered.
    first.send(get_request("/peer"));
    second.send(get_request("/peer"));
    ASSERT_TRUE(first.read_response());
    ASSERT_TRUE(second.read_response());
    // This connection sends nothing: the 503 comes because it is over the cap, not as the answer
    // to a request.
    RawConnection third(m_server->port());
    auto response = third.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 503);
    EXPECT_TRUE(third.closed_by_peer());
}

TEST_P(ServerModes, ATransferEncodingThatDoesNotEndInChunkedAnswers400AndServesNothingHidden)
{
    start();
    // What a front proxy would take for the body is a request of its own if the server reads none.
    const std::string hidden = get_request("/api/events/HIDDEN/live");
    struct Case
    {
        const char* name;
        const char* fields;
    };
    const Case cases[] = {
        {"chunked then identity", "Transfer-Encoding: chunked, identity\r\n"},
        {"a coding that only ends in chunked", "Transfer-Encoding: xchunked\r\n"},
        {"identity alone", "Transfer-Encoding: identity\r\n"},
        {"an unknown coding", "Transfer-Encoding: gzip\r\n"},
        {"chunked with a parameter", "Transfer-Encoding: chunked;q=1\r\n"},
        {"chunked in the first of two fields",
         "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n"},
        {"a length beside chunked", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n"},
    };
    for (const auto& c : cases) {
        // Adds the case's name to any failure inside this round of the loop.
        SCOPED_TRACE(c.name);
        RawConnection connection(m_server->port());
        connection.send("PUT /small HTTP/1.1\r\nHost: x\r\n" + std::string(c.fields) + "\r\n" + hidden);
        auto response = connection.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 400);
        EXPECT_EQ(response->headers.value("Connection"), "close");
        EXPECT_TRUE(connection.closed_by_peer());
    }
    // A last coding of chunked, in any case and across fields, is read as chunked.
    for (const char* fields : {"Transfer-Encoding: CHUNKED\r\n", "Transfer-Encoding: identity, chunked\r\n",
                               "Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n"}) {
        SCOPED_TRACE(fields);
        RawConnection connection(m_server->port());
        // The /peer request follows straight after the last chunk, so its answer proves that the
        // server found the exact end of the chunked body. The "3" is the size with the chunk
        // framing removed.
        connection.send("PUT /small HTTP/1.1\r\nHost: x\r\n" + std::string(fields) +
                        "\r\n3\r\nabc\r\n0\r\n\r\n" + get_request("/peer"));
        auto response = connection.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->body, "3");
        response = connection.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body, "127.0.0.1");
    }
}

TEST_P(ServerModes, ABrokenChunkAnswers400BeforeTheConnectionCloses)
{
    start();
    struct Case
    {
        const char* name;
        const char* body;
    };
    // The size past 64 bits is 16 to the power of 16, one more than the largest 64-bit number.
    // Arithmetic that wrapped would turn it into 0, which marks the last chunk, so overflow must
    // be noticed and not just computed.
    const Case cases[] = {
        {"a size that is no hex number", "zz\r\nabc\r\n0\r\n\r\n"},
        {"a size past 64 bits", "10000000000000000\r\nabc\r\n0\r\n\r\n"},
        {"data longer than its size", "3\r\nabcdef\r\n0\r\n\r\n"},
        {"a bare line feed after the size", "3\nabc\r\n0\r\n\r\n"},
        {"a second chunk that is no chunk", "3\r\nabc\r\n-1\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(m_server->port());
        connection.send("PUT /small HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                        std::string(c.body));
        auto response = connection.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 400);
        EXPECT_EQ(response->headers.value("Connection"), "close");
        EXPECT_TRUE(connection.closed_by_peer());
    }
}

TEST_P(ServerModes, IdleConnectionsAreClosedAfterTheIdleTime)
{
    // The client is answered first, so what runs out is the wait between two requests and not the
    // wait for a first one.
    m_server->options().idle_timeout = std::chrono::milliseconds(200);
    start();
    RawConnection connection(m_server->port());
    connection.send(get_request("/peer"));
    ASSERT_TRUE(connection.read_response());
    EXPECT_TRUE(connection.closed_by_peer());
}

TEST_P(ServerModes, ABodyThatStopsArrivingIsCutAfterTheReadTime)
{
    m_server->options().read_timeout = std::chrono::milliseconds(200);
    start();
    RawConnection connection(m_server->port());
    // Three of ten declared bytes arrive and then nothing. Just the close is checked, so the test
    // holds whether or not the server says something first.
    connection.send(put_request("/small", 10) + "abc");
    EXPECT_TRUE(connection.closed_by_peer());
}

TEST_P(ServerModes, StopLetsTheAnswerInProgressFinishAndClosesIdleConnections)
{
    start();
    // Kept for the last check, which tries to connect again after the server has stopped.
    const auto port = m_server->port();
    RawConnection idle(port);
    idle.send(get_request("/peer"));
    // Having been answered, this connection is known to be accepted and idle when stop() is
    // called.
    ASSERT_TRUE(idle.read_response());

    RawConnection busy(m_server->port());
    busy.send(get_request("/slow"));
    // Without this wait stop() could come before the handler runs, and the test would no longer
    // show an answer in progress being finished.
    m_slow_started.get_future().wait();
    // Runs beside the test so that the answer can be read while the server is stopping.
    std::thread stopper([&] { m_server->stop(); });
    auto response = busy.read_response();
    stopper.join();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "finished");
    EXPECT_EQ(response->headers.value("Connection"), "close");
    EXPECT_TRUE(idle.closed_by_peer());
    EXPECT_THROW(RawConnection{port}, std::runtime_error);
}

TEST_P(ServerModes, ABodyBelowTheMinimumRateIsCutAndOneThatKeepsItIsNot)
{
    // Five seconds is far longer than the gaps between the bytes below, so the read time can't be
    // what cuts the slow client.
    m_server->options().read_timeout = std::chrono::seconds(5);
    m_server->options().min_body_bytes_per_second = 1000;
    m_server->options().body_rate_window = std::chrono::milliseconds(300);
    start();
    // A byte every 100 ms never goes silent for the read time, but stays far below the rate.
    RawConnection dribbler(m_server->port());
    dribbler.send(put_request("/spill", 3000));
    bool cut = false;
    // The loop sends at most 100 of the 3000 bytes in about ten seconds, near 10 bytes a second
    // against the 1000 required. It ends as soon as the cut is seen.
    for (int i = 0; i < 100 && !cut; ++i) {
        cut = !dribbler.send("x");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // A send can still succeed after the other side has closed, so the socket is polled too: a
        // close makes it readable. The timeout of 0 keeps the poll from adding to the pause.
        pollfd entry{dribbler.fd(), POLLIN, 0};
        cut = cut || ::poll(&entry, 1, 0) > 0;
    }
    EXPECT_TRUE(cut);
    EXPECT_TRUE(dribbler.closed_by_peer());

    // 100 bytes every 50 ms (twice the rate) for longer than the window: read to the end.
    RawConnection steady(m_server->port());
    steady.send(put_request("/spill", 3000));
    // 30 pieces of 100 bytes make up the declared 3000. They take about 1.5 seconds, five windows
    // of 300 ms, so the rate is measured several times and not just at the start.
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(steady.send(std::string(100, 'y')));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto response = steady.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, R"({"head":"yyy","in_file":true,"size":3000})");
}

TEST_P(ServerModes, OverTheCapOnlyReservedPathsAreAnsweredOnce)
{
    // Two connections fill the cap, and the two reserved places come on top of it for requests to
    // /peer alone.
    m_server->options().max_connections = 2;
    m_server->options().reserved_paths = {"/peer"};
    m_server->options().reserved_connections = 2;
    start();
    RawConnection first(m_server->port());
    RawConnection second(m_server->port());
    first.send(get_request("/peer"));
    second.send(get_request("/peer"));
    ASSERT_TRUE(first.read_response());
    ASSERT_TRUE(second.read_response());

    RawConnection health(m_server->port());
    health.send(get_request("/peer"));
    auto response = health.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    // A reserved place is lent for one answer: the connection closes after it even though the
    // client didn't ask for that, so it can't be held by keep-alive.
    EXPECT_EQ(response->headers.value("Connection"), "close");
    EXPECT_TRUE(health.closed_by_peer());

    // The place depends on the path, so this client has to send its request before it can be
    // refused, unlike the plain cap test where a silent connection gets its 503.
    RawConnection other(m_server->port());
    other.send(get_request("/api/events/E1/live"));
    response = other.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 503);
    EXPECT_TRUE(other.closed_by_peer());
}

TEST_P(ServerModes, WebSocketSessionsHaveTheirOwnCap)
{
    // Both caps are 3. If WebSocket sessions counted as HTTP connections, the three listeners
    // would use up everything and the requests below would get 503.
    m_server->options().max_connections = 3;
    m_server->options().max_websocket_sessions = 3;
    m_server->router().websocket("/ws", WebSocketHandler{});
    start();
    // Held by pointer so that pop_back() further down destroys one client and so closes its
    // connection.
    std::vector<std::unique_ptr<test::RawWebSocket>> listeners;
    for (int i = 0; i < 3; ++i) {
        listeners.push_back(std::make_unique<test::RawWebSocket>(m_server->port(), "/ws"));
        ASSERT_TRUE(listeners.back()->handshake_ok());
    }
    // The HTTP slots are all still free.
    RawConnection first(m_server->port());
    RawConnection second(m_server->port());
    for (auto* connection : {&first, &second}) {
        connection->send(get_request("/peer"));
        auto response = connection->read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
    }
    // One HTTP slot is still free for the upgrade request; the WebSocket cap refuses it.
    test::RawWebSocket over(m_server->port(), "/ws");
    EXPECT_FALSE(over.handshake_ok());
    // A listener that goes gives its place back.
    listeners.pop_back();
    bool admitted = false;
    // The server notices the close in its own time, so the handshake is tried again every 10 ms
    // for about two seconds. A fixed sleep would be either slow or unreliable.
    for (int i = 0; i < 200 && !admitted; ++i) {
        admitted = test::RawWebSocket(m_server->port(), "/ws").handshake_ok();
        if (!admitted)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(admitted);
}

TEST_P(ServerModes, OneAddressHoldsNoMoreThanItsShareOfWebSocketSessions)
{
    m_server->options().max_websocket_sessions_per_address = 2;
    m_server->router().websocket("/ws", WebSocketHandler{});
    start();
    std::vector<std::unique_ptr<test::RawWebSocket>> listeners;
    for (int i = 0; i < 2; ++i) {
        listeners.push_back(std::make_unique<test::RawWebSocket>(m_server->port(), "/ws"));
        ASSERT_TRUE(listeners.back()->handshake_ok());
    }
    EXPECT_EQ(test::RawWebSocket(m_server->port(), "/ws").handshake_status(), 503);
    // Another address has its own share.
    EXPECT_EQ(test::RawWebSocket(m_server->port(), "/ws", 0, std::nullopt, "127.0.0.2").handshake_status(),
              101);
    // A listener that goes gives its address's place back.
    listeners.pop_back();
    bool admitted = false;
    // Retries because the place is given back some time after the client has gone, not at the
    // moment of pop_back().
    for (int i = 0; i < 200 && !admitted; ++i) {
        admitted = test::RawWebSocket(m_server->port(), "/ws").handshake_ok();
        if (!admitted)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(admitted);
}

// Out of descriptors the server pauses accepting instead of spinning or failing, and takes
// connections again once descriptors are free.
TEST_P(ServerModes, RunningOutOfDescriptorsPausesAcceptingAndRecovers)
{
    // Started before the descriptors are counted, so the ones the server already holds are part of
    // the count and not taken from the spare 40.
    start();
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::size_t open_now = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++open_now;
    rlimit tight = saved;
    // Leaves about 40 descriptors for clients and accepted connections together, since both ends
    // live in this process. The soft limit alone is lowered so that it can be put back later.
    tight.rlim_cur = open_now + 40;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Client sockets take what is left, so the server's accepts meet EMFILE.
    std::vector<int> clients;
    while (true) {
        // Failing here is the expected way out of the loop: the process has no descriptors left.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_server->port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes a connection while it waits in the listen queue, so connect() can
        // succeed though the server has no descriptor to accept it with. Such waiting connections
        // keep the listening socket readable, which is what would make a careless loop spin.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            break;
        }
        clients.push_back(fd);
    }
    ASSERT_FALSE(clients.empty());
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    // The test thread sleeps and uses next to no processor time, so nearly all that RUSAGE_SELF
    // counts over this second comes from the server's threads.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // Adds user and system time, as a loop of failing accepts would spend much of its time in the
    // kernel.
    const auto cpu_seconds = [](const rusage& usage) {
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    // A spinning accept loop would burn about a whole second of processor time here.
    EXPECT_LT(cpu_seconds(after) - cpu_seconds(before), 0.5);
    for (const int fd : clients)
        ::close(fd);
    // Closing the clients frees descriptors, and the old limit is put back before a new client
    // needs one of its own.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    RawConnection connection(m_server->port());
    connection.send(get_request("/peer"));
    auto response = connection.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
}

// Instantiates every ServerModes test for both modes, with names such as
// Modes/ServerModes.OversizedHeaderAnswers431/AsyncPool.
INSTANTIATE_TEST_SUITE_P(Modes, ServerModes,
                         testing::Values(RunMode::thread_per_connection, RunMode::async_pool),
                         [](const testing::TestParamInfo<RunMode>& info) { return mode_name(info.param); });

TEST(Server, ABlockedHandlerDoesNotHoldUpOthersInTheAsyncPool)
{
    ServerOptions options;
    options.mode = RunMode::async_pool;
    options.io_threads = 1;
    // One worker is held by /block and the other is left for /quick. With a single I/O thread, a
    // handler run on that thread would stall every connection, and the quick requests would show
    // it.
    options.worker_threads = 2;
    LoopbackServer server(options);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> entered;
    server.router().get("/block", [&](const Request&) {
        entered.set_value();
        released.wait();
        return text_response("unblocked");
    });
    server.router().get("/quick", [](const Request&) { return text_response("quick"); });
    server.start();

    RawConnection blocked(server.port());
    blocked.send(get_request("/block"));
    // Makes sure a worker is really held before the quick requests start; otherwise they might be
    // answered before the block begins.
    entered.get_future().wait();
    // Several requests in a row: every one is answered while the first handler still blocks.
    for (int i = 0; i < 5; ++i) {
        RawConnection quick(server.port());
        quick.send(get_request("/quick"));
        auto response = quick.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body, "quick");
    }
    // Has to come before the read below, which would otherwise wait for a handler that can't
    // finish.
    release.set_value();
    auto response = blocked.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "unblocked");
}

TEST(ServerTls, BeforeBodyAndTheShapedTooLargeAnswerHoldOverTls)
{
    // A plain TEST takes no parameter, so the modes are looped over here, with a new server for
    // each.
    for (const auto mode : {RunMode::thread_per_connection, RunMode::async_pool}) {
        SCOPED_TRACE(mode_name(mode));
        ServerOptions options;
        options.mode = mode;
        test::TlsLoopbackServer server(options);
        RouteOptions guarded;
        guarded.max_body_bytes = 1000;
        guarded.before_body = [](const Request& head) -> std::optional<Response> {
            // Any value of the header admits the request here; its presence alone is checked.
            if (head.header("X-Token"))
                return std::nullopt;
            return error_response(401, "no token");
        };
        server.router().put(
            "/upload", [](const Request&) { return text_response("stored"); }, guarded);
        server.router().on_payload_too_large([](const Request&) { return error_response(413, "custom"); });
        server.start();
        {
            RawConnection connection(server.port(), 0, true);
            // The declared length is far over the route's 1000 and there is no token. Getting 401
            // and not 413 shows that the hook comes before the size check over TLS as well.
            connection.send("PUT /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n");
            auto response = connection.read_response();
            ASSERT_TRUE(response);
            EXPECT_EQ(response->status, 401);
            EXPECT_EQ(response->body, R"({"error":"no token"})");
            EXPECT_TRUE(connection.closed_by_peer());
        }
        {
            RawConnection connection(server.port(), 0, true);
            // One byte over the limit, with a token, so the hook admits it and the size check
            // answers with the custom body.
            connection.send("PUT /upload HTTP/1.1\r\nHost: x\r\nX-Token: 1\r\nContent-Length: 1001\r\n\r\n");
            auto response = connection.read_response();
            ASSERT_TRUE(response);
            EXPECT_EQ(response->status, 413);
            EXPECT_EQ(response->body, R"({"error":"custom"})");
            EXPECT_TRUE(connection.closed_by_peer());
        }
    }
}

// A body made of separate pieces must pass through encryption whole and in order, so the received
// text is compared byte for byte.
TEST(ServerTls, ASplicedBodyIsSentWholeOverTls)
{
    test::TlsLoopbackServer server;
    server.router().get("/spliced", [](const Request&) { return spliced_response(); });
    server.start();
    RawConnection connection(server.port(), 0, true);
    connection.send(get_request("/spliced"));
    const auto response = connection.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, spliced_text());
}

TEST(Server, APortInUseFailsToStart)
{
    LoopbackServer first;
    first.start();
    Router router;
    ServerOptions options;
    options.port = first.port();
    // Address reuse is turned off so that the second bind to the same port can't succeed.
    options.reuse_address = false;
    Server second(router, options);
    // The failure must come out of start() itself, so that a caller learns at once that nothing is
    // listening.
    EXPECT_THROW(second.start(), std::system_error);
}

TEST(Server, StopsAndGoesRightAfterStarting)
{
    // The accept that stop() cancels may still be queued when the server goes; destroying it must not
    // reach a connection context that has already gone (AddressSanitizer shows it).
    for (const auto mode : {RunMode::async_pool, RunMode::thread_per_connection}) {
        SCOPED_TRACE(mode_name(mode));
        // The fault this guards against depends on timing, so each mode goes through 20 rounds.
        // Even rounds stop a server that has had no client; odd ones serve a request first.
        for (int round = 0; round < 20; ++round) {
            Router router;
            router.get("/ping", [](const Request&) { return text_response("pong"); });
            ServerOptions options;
            options.mode = mode;
            // Declared after the router it was given, so it is destroyed before it at the end of
            // each round.
            Server server(router, options);
            server.start();
            if (round % 2 == 1) {
                RawConnection connection(server.port());
                connection.send(get_request("/ping"));
                const auto response = connection.read_response();
                ASSERT_TRUE(response);
                EXPECT_EQ(response->body, "pong");
            }
            server.stop();
        }
    }
}

} // namespace
} // namespace vyx::http
