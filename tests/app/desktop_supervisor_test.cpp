/*
 * Checks when the desktop program runs under a supervisor and how that supervisor restarts its
 * child. The decision is a table of arguments, build and environment. The restart loop runs on
 * scripted callbacks for clock, sleep, log and child start, which share one fake time, so no
 * process starts and no real time passes. The loop tests then compare the returned code, the
 * commands started and the log lines.
 */
#include "app/desktop_supervisor.h"

#include <gtest/gtest.h>

namespace vyx::app
{
namespace
{

// The name also becomes part of the test's name, so it must be unique and hold just letters and
// digits.
struct SuperviseCase
{
    const char* name;
    std::vector<std::string> arguments;
    bool packaged;
    Environment environment;
    bool expected;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside the struct;
// otherwise a failure would print raw bytes.
void PrintTo(const SuperviseCase& c, std::ostream* os)
{
    *os << c.name;
}

class ShouldSupervise : public testing::TestWithParam<SuperviseCase>
{};

TEST_P(ShouldSupervise, DecidesFromArgumentsBuildAndEnvironment)
{
    const auto& c = GetParam();
    EXPECT_EQ(should_supervise(c.arguments, c.packaged, c.environment), c.expected);
}

// Among the values tried, the variable turns the supervisor off with exactly 1; yes and true leave
// it on. The smoke switch does not count as a service, unlike the four other mode switches.
INSTANTIATE_TEST_SUITE_P(
    DesktopSupervisor, ShouldSupervise,
    testing::Values(
        SuperviseCase{"PackagedDesktop", {}, true, {}, true},
        SuperviseCase{"DevelopmentTree", {}, false, {}, false},
        SuperviseCase{"UiChild", {"--desktop-ui"}, true, {}, false},
        SuperviseCase{"PublicWeb", {"--public-web"}, true, {}, false},
        SuperviseCase{"PdfTextChild", {"--pdf-text", "--max-pages", "20"}, true, {}, false},
        SuperviseCase{"VenueServer", {"--port", "1", "--kavro-server"}, true, {}, false},
        SuperviseCase{"SmokeIsNoService", {"--qt-smoke"}, true, {}, true},
        SuperviseCase{"DisabledWithOne", {}, true, {{"VYX_DISABLE_DESKTOP_SUPERVISOR", "1"}}, false},
        SuperviseCase{"YesLeavesItOn", {}, true, {{"VYX_DISABLE_DESKTOP_SUPERVISOR", "yes"}}, true},
        SuperviseCase{"TrueLeavesItOn", {}, true, {{"VYX_DISABLE_DESKTOP_SUPERVISOR", "true"}}, true}),
    [](const testing::TestParamInfo<SuperviseCase>& info) { return std::string(info.param.name); });

// Drives the loop with scripted exit codes and run times instead of real processes.
struct ScriptedChildren
{
    struct Run
    {
        // Absolute time in seconds, not a gap after the previous run.
        double starts_at;
        double duration;
        int exit_code;
    };
    std::vector<Run> runs;
    size_t next = 0;
    double now = 0.0;
    std::vector<std::vector<std::string>> commands;
    std::vector<std::string> log;
    int sleeps = 0;
    int reads = 0;

    // The callbacks hold a pointer to this object, so it must outlive the loop and not be moved
    // while they are in use.
    SupervisorInputs inputs()
    {
        SupervisorInputs in;
        // The loop reads the clock before and after each child: before, the next run's start.
        in.monotonic_seconds = [this] {
            // Even reads jump to the next run's start and odd reads return the end time that
            // run_child has set. For {0, 2.34, 7} the loop reads 0 and then 2.34. One extra clock
            // read in the loop would break this pairing.
            if (reads++ % 2 == 0 && next < runs.size())
                now = runs[next].starts_at;
            return now;
        };
        in.sleep = [this](double) { ++sleeps; };
        in.log = [this](const std::string& line) { log.push_back(line); };
        in.run_child = [this](const std::vector<std::string>& command, const Environment&) {
            commands.push_back(command);
            // An exhausted script throws after the command is recorded, which also serves as a
            // child that cannot start.
            if (next >= runs.size())
                throw std::runtime_error("no more scripted runs");
            const Run run = runs[next++];
            now = run.starts_at + run.duration;
            return run.exit_code;
        };
        return in;
    }
};

// Failures at 0, 100 and 250 seconds lie within 300 seconds, so the fourth run is not started and
// the last child's code, 5, is returned.
TEST(DesktopSupervisor, ThreeFailuresInsideTheWindowStopTheRestarts)
{
    ScriptedChildren children;
    children.runs = {{0, 0, 3}, {100, 0, 4}, {250, 0, 5}, {260, 0, 0}};
    const int code = supervise_desktop("/bin/app", {}, {}, children.inputs());
    EXPECT_EQ(code, 5);
    EXPECT_EQ(children.commands.size(), 3u);
    EXPECT_EQ(children.log.back(), "Az automatikus újraindítás leállt három, öt percen belüli hiba után.");
}

// At 320 the failure at 0 has left the window and two remain, so the fourth run starts and its
// clean exit gives 0.
TEST(DesktopSupervisor, AFailureOlderThanTheWindowNoLongerCounts)
{
    ScriptedChildren children;
    children.runs = {{0, 0, 3}, {310, 0, 3}, {320, 0, 3}, {330, 0, 0}};
    EXPECT_EQ(supervise_desktop("/bin/app", {}, {}, children.inputs()), 0);
    EXPECT_EQ(children.commands.size(), 4u);
}

// The window includes its edge: at 300 the failure at 0 is exactly 300 seconds old and still makes
// three.
TEST(DesktopSupervisor, AFailureExactlyThreeHundredSecondsEarlierStillCounts)
{
    ScriptedChildren children;
    children.runs = {{0, 0, 9}, {200, 0, 9}, {300, 0, 9}, {301, 0, 0}};
    EXPECT_EQ(supervise_desktop("/bin/app", {}, {}, children.inputs()), 9);
    EXPECT_EQ(children.commands.size(), 3u);
}

// One sleep comes before the restart and none after the clean exit. Run times are logged with one
// decimal, 2.34 as 2.3.
TEST(DesktopSupervisor, CleanExitAfterAFailureEndsAtOnceAndLogsRunTimes)
{
    ScriptedChildren children;
    children.runs = {{0, 2.34, 7}, {3, 12.0, 0}};
    EXPECT_EQ(supervise_desktop("/bin/app", {}, {}, children.inputs()), 0);
    EXPECT_EQ(children.sleeps, 1);
    const std::vector<std::string> expected{
        "A felhasználói felület szabálytalanul leállt (kód: 7, futás: 2.3 mp).",
        "A felhasználói felület automatikus újraindítása.",
        "A felhasználói felület szabályosan leállt (12.0 mp).",
    };
    EXPECT_EQ(children.log, expected);
}

// The switch already among the arguments is dropped, so the child gets it once.
TEST(DesktopSupervisor, ChildGetsUiSwitchFirstAndTheOtherArgumentsInOrder)
{
    ScriptedChildren children;
    children.runs = {{0, 1, 0}};
    supervise_desktop("/opt/vyx/app", {"--a", "--desktop-ui", "b", "--qt-smoke"}, {}, children.inputs());
    const std::vector<std::string> expected{"/opt/vyx/app", "--desktop-ui", "--a", "b", "--qt-smoke"};
    ASSERT_EQ(children.commands.size(), 1u);
    EXPECT_EQ(children.commands[0], expected);
}

TEST(DesktopSupervisor, ChildThatCannotStartEndsWithOne)
{
    ScriptedChildren children;
    EXPECT_EQ(supervise_desktop("/bin/app", {}, {}, children.inputs()), 1);
    EXPECT_EQ(children.log.back(), "A felhasználói felület nem indítható: no more scripted runs");
}

} // namespace
} // namespace vyx::app
