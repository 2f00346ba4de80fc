// The mode switch and the smoke test, through the built program.
#include <chrono>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../support/child_process.h"
#include "../support/temp_dir.h"

namespace vyx::test
{
namespace
{

class ProgramModes : public TempDataDirTest
{};

// The parent folders of the result file do not exist yet, so the program has to create them. The
// platform variable is removed, so the smoke run must cope without one chosen by its caller.
TEST_F(ProgramModes, QtSmokeWritesOkAndExitsZero)
{
    const auto result_file = root().path() / "smoke" / "nested" / "result.txt";
    const auto result = run_vyx(
        {"--qt-smoke"}, {{"VYX_QT_SMOKE_RESULT", result_file.string()}, {"QT_QPA_PLATFORM", std::nullopt}});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(read_text_file(result_file), "OK\n");
}

TEST_F(ProgramModes, QtSmokeWithoutResultFileStillSucceeds)
{
    const auto result = run_vyx({"--qt-smoke"}, {{"VYX_QT_SMOKE_RESULT", std::nullopt}});
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

// No folder can be made below a regular file, whatever the user's rights, so writing the result is
// bound to fail and must show in the exit code.
TEST_F(ProgramModes, QtSmokeResultUnderARegularFileGives72)
{
    const auto blocker = root().path() / "plain-file";
    write_text_file(blocker, "not a folder");
    const auto result =
        run_vyx({"--qt-smoke"}, {{"VYX_QT_SMOKE_RESULT", (blocker / "sub" / "r.txt").string()}});
    EXPECT_EQ(result.exit_code, 72) << result.output;
}

TEST_F(ProgramModes, KavroServerWinsOverPublicWeb)
{
    ChildProcess server(program_path(),
                        {"--kavro-server", "--public-web", "--port", "0", "--host", "127.0.0.1"},
                        {{"VYX_KAVRO_DISCOVERY_BIND", "127.0.0.1:0"}, {"VYX_VENUE_KEY", "modes-test-key"}});
    // Port 0 takes a free port; the banner names the one bound.
    const std::string banner = "Kavro server: http://127.0.0.1:";
    std::string output;
    // Waits for the line break after the banner as well, because output may arrive in pieces:
    // reading at once could take 80 from a port of 8080.
    while ((output = server.output()).find('\n', output.find(banner)) == std::string::npos ||
           output.find(banner) == std::string::npos) {
        // Ends the wait with the output so far if the server has exited, since the banner would
        // then not come.
        ASSERT_TRUE(server.running()) << output;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto at = output.find(banner) + banner.size();
    const int port = std::stoi(output.substr(at, output.find('\n', at) - at));

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Asking the server to close the connection is what ends the receive loop below; on a
    // connection kept open it would go on waiting.
    const std::string request = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    std::string answer;
    char block[4096];
    for (ssize_t n; (n = ::recv(fd, block, sizeof block, 0)) > 0;)
        answer.append(block, static_cast<std::size_t>(n));
    ::close(fd);
    // Searching backwards from position 0 can match just at the start, so this tests the status
    // line and not text in the body.
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("\"service\":\"vyx-kavro-server\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"service_version\":\"2.9\""), std::string::npos) << answer;
    // The server has to end with code 0 when stopped, so a crash during shutdown fails the test
    // too.
    EXPECT_EQ(server.stop(), 0);
}

} // namespace
} // namespace vyx::test
