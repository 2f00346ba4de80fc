// Hostile connection shapes against the real server programs: every kind of session ending, dribbled
// bodies, crowds of idle connections under a low descriptor limit, and thousands of live-page
// listeners beside ordinary requests. After each shape the server must answer health, be alive, be back
// near its idle descriptors and threads, and stop on SIGTERM with exit code 0.
#include <atomic>
#include <cstdio>
#include <functional>

#include "../support/temp_dir.h"
#include "hostile_client.h"
#include "web/platform/database.h"
#include "web/platform/record_store.h"

namespace vyx::hostile
{
namespace
{

// Over the 4,096 bytes the live page's socket accepts from a browser.
const std::string OVERSIZE_TEXT(5000, 'x');

void expect_recovered(ServerProcess& server, const std::string& shape)
{
    SCOPED_TRACE(shape);
    EXPECT_TRUE(server.alive()) << server.output();
    EXPECT_TRUE(health_answers(server.port()));
    EXPECT_TRUE(server.settles()) << "descriptors " << server.open_files() << " (idle " << server.idle_files()
                                  << "), threads " << server.threads() << " (idle " << server.idle_threads()
                                  << ")";
}

void expect_clean_stop(ServerProcess& server, const std::string& shape)
{
    double seconds = 0;
    EXPECT_EQ(server.terminate(&seconds), 0) << shape << "\n" << server.output();
    std::printf("[ figures  ] %s: SIGTERM to exit %.3f s\n", shape.c_str(), seconds);
}

// Waits (bounded) until the server has ended every one of the connections.
bool all_closed_by_server(std::vector<Socket>& sockets, std::chrono::milliseconds wait)
{
    const auto until = std::chrono::steady_clock::now() + wait;
    std::vector<bool> closed(sockets.size(), false);
    std::size_t left = sockets.size();
    char buffer[4096];
    while (left > 0 && std::chrono::steady_clock::now() < until) {
        std::vector<pollfd> entries;
        std::vector<std::size_t> index;
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            if (!closed[i]) {
                entries.push_back({sockets[i].fd(), POLLIN, 0});
                index.push_back(i);
            }
        }
        if (::poll(entries.data(), entries.size(), 200) <= 0)
            continue;
        for (std::size_t k = 0; k < entries.size(); ++k) {
            if (!entries[k].revents)
                continue;
            const auto n = ::recv(entries[k].fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                closed[index[k]] = true;
                --left;
            }
        }
    }
    return left == 0;
}

class HostileConnections : public testing::Test
{
protected:
    static void SetUpTestSuite() { raise_own_file_limit(); }

    // The public web with one event, so its live page takes listeners.
    std::unique_ptr<ServerProcess> start_web_with_event(ChildLimits limits = {})
    {
        {
            auto database = web::Database::open(ServerProcess::database_url(m_folder.path()));
            database->create_schema();
            auto session = database->session();
            web::insert(session, web::Record("events").set("id", "e1").set("name", "Ellenallo verseny"));
            session.commit();
        }
        return std::make_unique<ServerProcess>(Program::web, m_folder.path(), limits);
    }

    test::TempDir m_folder;
};

TEST_F(HostileConnections, EveryWayALiveListenerEndsGivesItsSlotBack)
{
    auto server = start_web_with_event();
    ASSERT_TRUE(server->started());
    const auto port = server->port();

    struct Ending
    {
        const char* name;
        const char* path;
        int count;
        // What the client does once the handshake is answered.
        std::function<void(Socket&)> act;
        // The server must end the connection itself (else the client ends it).
        bool server_closes;
    };
    const std::vector<Ending> endings = {
        // The shape that locked the web out: more than the HTTP cap of them.
        {"unknown event, oversize frame", "/ws/events/nope", 1100,
         [](Socket& s) { s.send(client_frame(OVERSIZE_TEXT)); }, true},
        {"closed by the hub, close answered", "/ws/events/nope", 200,
         [](Socket& s) {
             // The close frame the hub sent (read with the handshake answer), answered in kind.
             s.send(client_frame(std::string("\x03\xe8", 2), 0x8));
         },
         true},
        {"closed by the hub, never answered (time-out)", "/ws/events/nope", 200, [](Socket&) {}, true},
        {"oversize frame", "/ws/events/e1", 200, [](Socket& s) { s.send(client_frame(OVERSIZE_TEXT)); },
         true},
        {"protocol error (unmasked frame)", "/ws/events/e1", 200,
         [](Socket& s) { s.send(client_frame("hello", 0x1, false)); }, true},
        {"peer reset", "/ws/events/e1", 200, [](Socket& s) { s.reset(); }, false},
        {"peer close", "/ws/events/e1", 200, [](Socket& s) { s.close(); }, false},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        const auto begin = std::chrono::steady_clock::now();
        std::vector<Socket> sockets;
        for (int i = 0; i < ending.count; ++i) {
            auto socket = websocket(port, ending.path);
            ASSERT_TRUE(socket.valid()) << "handshake " << i;
            ending.act(socket);
            if (socket.valid())
                sockets.push_back(std::move(socket));
        }
        if (ending.server_closes) {
            EXPECT_TRUE(all_closed_by_server(sockets, 30s));
        }
        sockets.clear();
        expect_recovered(*server, ending.name);
        std::printf("[ figures  ] %d listeners, %s: all ended and settled in %.1f s\n", ending.count,
                    ending.name,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
    expect_clean_stop(*server, "public web after every kind of listener ending");
}

struct DribbleCase
{
    Program program;
    // As many as the server has HTTP connection slots.
    int connections;
};

class DribbledBodies : public HostileConnections, public testing::WithParamInterface<DribbleCase>
{};

TEST_P(DribbledBodies, AreCutWhileHealthAnswers)
{
    const auto [program, count] = GetParam();
    ServerProcess server(program, m_folder.path());
    ASSERT_TRUE(server.started());
    std::vector<Socket> sockets;
    for (int i = 0; i < count; ++i) {
        auto socket = Socket::connect(server.port());
        ASSERT_TRUE(socket.valid());
        // A route each server reads the body of without a key.
        const std::string path =
            program == Program::venue ? "/api/led-wall/heartbeat" : "/api/hostile-upload";
        ASSERT_TRUE(socket.send("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                "Content-Type: application/json\r\nContent-Length: 10000\r\n\r\n{"));
        sockets.push_back(std::move(socket));
    }
    // Every slot is taken, and health still answers.
    EXPECT_TRUE(health_answers(server.port()));
    const auto begin = std::chrono::steady_clock::now();
    // One byte every two seconds on every connection, until the server has cut them all (bounded).
    std::vector<bool> closed(sockets.size(), false);
    std::size_t left = sockets.size();
    for (int round = 0; round < 30 && left > 0; ++round) {
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            if (!closed[i] && (!sockets[i].send("x") || sockets[i].closed_by_server(0ms))) {
                closed[i] = true;
                --left;
            }
        }
        if (left > 0)
            std::this_thread::sleep_for(2s);
    }
    EXPECT_EQ(left, 0u);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("[ figures  ] %s: %d dribbling bodies cut after %.1f s\n", program_name(program), count,
                seconds);
    sockets.clear();
    expect_recovered(server, "dribbled bodies");
    expect_clean_stop(server, std::string(program_name(program)) + " after dribbled bodies");
}

INSTANTIATE_TEST_SUITE_P(Servers, DribbledBodies,
                         testing::Values(DribbleCase{Program::venue, 256}, DribbleCase{Program::web, 1024}),
                         [](const testing::TestParamInfo<DribbleCase>& info) {
                             return info.param.program == Program::venue ? "Venue" : "Web";
                         });

struct IdleCase
{
    Program program;
    // The hard limit is lowered too, so the program can't raise the soft one.
    bool hard_too;
};

class IdleCrowd : public HostileConnections, public testing::WithParamInterface<IdleCase>
{};

TEST_P(IdleCrowd, OfTwoThousandUnderASoftLimitOf1024LeavesHealthAnswering)
{
    const auto [program, hard_too] = GetParam();
    ServerProcess server(program, m_folder.path(), ChildLimits{1024, hard_too});
    ASSERT_TRUE(server.started());
    std::vector<Socket> sockets;
    for (int i = 0; i < 2000; ++i) {
        auto socket = Socket::connect(server.port());
        ASSERT_TRUE(socket.valid()) << "connection " << i;
        sockets.push_back(std::move(socket));
    }
    EXPECT_TRUE(health_answers(server.port()));
    EXPECT_TRUE(server.alive()) << server.output();
    sockets.clear();
    const std::string shape = std::string(program_name(program)) + " after 2,000 idle connections" +
                              (hard_too ? " (hard limit 1,024)" : " (soft limit 1,024)");
    expect_recovered(server, shape);
    expect_clean_stop(server, shape);
}

INSTANTIATE_TEST_SUITE_P(Servers, IdleCrowd,
                         testing::Values(IdleCase{Program::venue, false}, IdleCase{Program::web, false},
                                         IdleCase{Program::venue, true}, IdleCase{Program::web, true}),
                         [](const testing::TestParamInfo<IdleCase>& info) {
                             return std::string(info.param.program == Program::venue ? "Venue" : "Web") +
                                    (info.param.hard_too ? "HardLimit" : "SoftLimit");
                         });

TEST_F(HostileConnections, FiveThousandListenersLeaveEveryRequestAnswered)
{
    auto server = start_web_with_event();
    ASSERT_TRUE(server->started());
    const auto port = server->port();
    std::atomic<bool> listening{true};
    std::atomic<int> answered{0};
    std::atomic<int> unanswered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&] {
            // Requests all the while the listeners connect, and a bounded number after.
            for (int i = 0; i < 2000 && (listening || i < 200); ++i) {
                const auto status = get_status(port, i % 2 ? "/api/health" : "/api/no-such-route");
                if (status == (i % 2 ? 200 : 404))
                    ++answered;
                else
                    ++unanswered;
            }
        });
    }
    std::vector<Socket> listeners;
    for (int i = 0; i < 5000; ++i) {
        auto socket = websocket(port, "/ws/events/e1");
        if (!socket.valid()) {
            ADD_FAILURE() << "listener " << i << " was refused";
            break;
        }
        listeners.push_back(std::move(socket));
    }
    listening = false;
    for (auto& client : clients)
        client.join();
    EXPECT_EQ(unanswered.load(), 0);
    EXPECT_GT(answered.load(), 0);
    EXPECT_EQ(listeners.size(), 5000u);
    listeners.clear();
    expect_recovered(*server, "5,000 listeners");
    expect_clean_stop(*server, "public web after 5,000 listeners and requests");
}

} // namespace
} // namespace vyx::hostile
