// Bodies framed so that a server reading them as empty would serve a hidden second request, and
// broken chunks, sent to the real servers.
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "real_servers.h"

namespace vyx::test::hostile
{
namespace
{

class Framing : public TempDataDirTest, public testing::WithParamInterface<ServerKind>
{};

TEST_P(Framing, AnUnknownLastCodingOrABrokenChunkAnswers400AndNothingHiddenIsServed)
{
    RealServer server(GetParam(), root().path());
    ASSERT_NE(server.port(), 0);
    // Open on both servers, so the framing is all that decides.
    const std::string target = GetParam() == ServerKind::venue ? "/api/led-wall/heartbeat" : "/api/health";
    const std::string hidden = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    struct Case
    {
        const char* name;
        std::string after_head;
    };
    const Case cases[] = {
        {"chunked then identity", "Transfer-Encoding: chunked, identity\r\n\r\n" + hidden},
        {"a coding that only ends in chunked", "Transfer-Encoding: xchunked\r\n\r\n" + hidden},
        {"a chunk size that is no number",
         "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n" + hidden},
        {"chunk data past its size", "Transfer-Encoding: chunked\r\n\r\n2\r\n{}}}\r\n0\r\n\r\n" + hidden},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(server.port());
        connection.send("POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.after_head);
        const auto answer = connection.read_response();
        ASSERT_TRUE(answer.has_value()) << server.child().output();
        EXPECT_EQ(answer->status, 400);
        EXPECT_EQ(answer->headers.value("Connection"), "close");
        // The hidden request gets no answer of its own.
        EXPECT_TRUE(connection.closed_by_peer());
        EXPECT_TRUE(server.healthy());
    }
    EXPECT_TRUE(server.child().running());
    EXPECT_EQ(server.child().stop(SIGTERM), 0) << server.child().output();
}

INSTANTIATE_TEST_SUITE_P(Servers, Framing, testing::Values(ServerKind::venue, ServerKind::public_web),
                         [](const testing::TestParamInfo<ServerKind>& info) {
                             return kind_name(info.param);
                         });

} // namespace
} // namespace vyx::test::hostile
