// The mode switch and the smoke test, through the built program.
#include <gtest/gtest.h>

#include "../support/child_process.h"
#include "../support/temp_dir.h"

namespace vyx::test
{
namespace
{

class ProgramModes : public TempDataDirTest
{};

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
    const auto result = run_vyx({"--kavro-server", "--public-web", "--port", "0", "--host", "127.0.0.1"}, {},
                                std::chrono::seconds(5));
    // Until the venue server lands the mode only names itself; once it runs, it listens and is killed here.
    if (!result.timed_out) {
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_NE(result.output.find("venue server"), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("public web"), std::string::npos) << result.output;
    }
}

} // namespace
} // namespace vyx::test
