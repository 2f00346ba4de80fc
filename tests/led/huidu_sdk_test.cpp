/*
 * Checks what the binding calls in the controller library by comparing the fake library's log with
 * the expected calls and their arguments. The binding records the size of the screen it has
 * prepared for bitmaps, so what an operation sends can depend on the one before it; tests
 * therefore reset the log between steps or make a new object. The tests at the end cover
 * construction, the digit font and the search for the library file, and need no fixture.
 */
#include "led/huidu_sdk.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "led/mono_bitmap.h"
#include "led/fake_hdsdk_client.h"

namespace vyx::led
{
namespace
{

using testing::FakeHdsdk;
using Log = std::vector<std::string>;

const std::string ONLINE = R"(Cmd_IsCardOnline(0, "127.0.0.1", null))";
// What send_bitmap() calls first when the realtime screen is not ready for a 96x16 bitmap.
const std::string REALTIME_PREPARE[] = {
    R"(Hd_CreateScreen(96, 16, 0, 1, 58, null, 0))",
    R"(Hd_Rt_AddRealAreaToScreen(0, 0, 96, 16, 1))",
    R"(Hd_Rt_SendScreen(0, "127.0.0.1", null, null, 0))",
};

// The leading colons are needed: inside vyx::led a plain testing means vyx::led::testing, the
// namespace of FakeHdsdk.
class HuiduSdkTest : public ::testing::Test
{
protected:
    HuiduSdk make(const std::string& host = "127.0.0.1", int port = 6101)
    {
        return HuiduSdk(host, port, FakeHdsdk::environment());
    }
    // Made anew for each test, so its constructor resets what the test before left in the library.
    FakeHdsdk fake;
};

TEST_F(HuiduSdkTest, TargetIsTheBareHostOnTheDefaultPortElseHostColonPort)
{
    struct Case
    {
        std::string host;
        int port;
        std::string target;
    };
    // White space around the host is trimmed before the port is added, so "\tscoreboard\n" with
    // port 80 gives "scoreboard:80".
    for (const Case& c : {Case{" 127.0.0.1 ", 6101, "127.0.0.1"}, Case{"127.0.0.1", 6102, "127.0.0.1:6102"},
                          Case{"\tscoreboard\n", 80, "scoreboard:80"}}) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(make(c.host, c.port).target(), c.target);
    }
    fake.reset();
    // The object is made after the reset and the log still holds one entry, so construction itself
    // makes no logged call.
    make("127.0.0.1", 6102).is_online();
    EXPECT_EQ(fake.log(), Log{R"(Cmd_IsCardOnline(0, "127.0.0.1:6102", null))"});
}

TEST_F(HuiduSdkTest, SingleCommandsSendTheirValues)
{
    struct Case
    {
        const char* name;
        std::function<void(HuiduSdk&)> run;
        std::string call;
    };
    // Brightness is held between 1 and 100. A digit is sent as its whole part and its decimals:
    // 1.25 and 1.75 are exact ties at one decimal and go to the even digit, 1.2 and 1.8. A
    // negative value becomes 0 and 0, and 12.3456 with 5 decimals is cut to 3, which gives 12 and
    // 346 for area 2.
    const Case cases[] = {
        {"online", [](HuiduSdk& s) { EXPECT_TRUE(s.is_online()); }, ONLINE},
        {"test 4", [](HuiduSdk& s) { s.test_screen(4); }, R"(Cmd_TestScreen(0, "127.0.0.1", 4, null))"},
        {"stop", [](HuiduSdk& s) { s.stop_test(); }, R"(Cmd_TestScreen(0, "127.0.0.1", 255, null))"},
        {"clear", [](HuiduSdk& s) { s.clear_screen(); }, R"(Cmd_ClearScreen(0, "127.0.0.1", null))"},
        {"bright 0", [](HuiduSdk& s) { s.set_brightness(0); },
         R"(Cmd_SetLuminance(0, "127.0.0.1", 1, null))"},
        {"bright 150", [](HuiduSdk& s) { s.set_brightness(150); },
         R"(Cmd_SetLuminance(0, "127.0.0.1", 100, null))"},
        {"digit 1.25", [](HuiduSdk& s) { s.set_digit_value(1.25, 1); },
         R"(Cmd_SetDigitState(0, "127.0.0.1", 0, 2, 1, 2, null))"},
        {"digit 1.75", [](HuiduSdk& s) { s.set_digit_value(1.75, 1); },
         R"(Cmd_SetDigitState(0, "127.0.0.1", 0, 2, 1, 8, null))"},
        {"digit negative", [](HuiduSdk& s) { s.set_digit_value(-3.4, 1); },
         R"(Cmd_SetDigitState(0, "127.0.0.1", 0, 2, 0, 0, null))"},
        {"digit 5 decimals as 3", [](HuiduSdk& s) { s.set_digit_value(12.3456, 5, 2); },
         R"(Cmd_SetDigitState(0, "127.0.0.1", 2, 2, 12, 346, null))"},
    };
    // One object serves all the cases and each log has a single entry, so none of these commands
    // reads the last error or prepares a screen on success.
    auto sdk = make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.reset();
        c.run(sdk);
        EXPECT_EQ(fake.log(), Log{c.call});
    }
}

TEST_F(HuiduSdkTest, FailedStatusReadsTheLastErrorCodeAtOnce)
{
    auto sdk = make();
    // The status 7 only marks the call as failed; the 1234 in the message comes from a separate
    // call. The log shows that call directly behind the failed one, so no other command can change
    // the code in between.
    fake.script("Cmd_IsCardOnline", 7);
    fake.set_last_error(1234);
    try {
        sdk.is_online();
        FAIL() << "no error";
    } catch (const HuiduSdkError& e) {
        EXPECT_STREQ(e.what(), "Kapcsolatellenőrzés sikertelen (SDK hibakód: 1234).");
    }
    EXPECT_EQ(fake.log(), (Log{ONLINE, "Hd_GetSDKLastError()"}));
}

TEST_F(HuiduSdkTest, RunningPairPrefixAreasFollowTheStartOrderLength)
{
    struct Case
    {
        std::string prefix;
        int width;
        int font;
    };
    for (const Case& c : {Case{"5.", 18, 20}, Case{"12.", 28, 16}, Case{"12345.", 48, 16}}) {
        SCOPED_TRACE(c.prefix);
        fake.reset();
        auto sdk = make();
        sdk.install_running_and_final_programs(96, 16, c.prefix);
        const std::string w = std::to_string(c.width);
        // The digit area is added before the prefix area, so it gets index 0, which is the default
        // area of set_digit_value(), although it stands to the right. For "5." it starts at 18 and
        // takes 96 - 18 = 78; the prefix then goes into area 1. The second program has one area
        // over the full width.
        const Log expected = {
            R"(Cmd_ClearRealtimeArea(0, "127.0.0.1", null))",
            R"(Hd_CreateScreen(96, 16, 0, 1, 58, null, 0))",
            "Hd_GetColor(255, 0, 0)",
            "Hd_AddProgram(null, 0, 5, null, 0)",
            "Hd_AddArea(0, " + w + ", 0, " + std::to_string(96 - c.width) + ", 16, null, 0, 5, null, 0)",
            R"(Hd_AddDigitAreaItem(0, 0, 1, 0, 0, 9999, 9, 1, 255, 9999, 9, 0, null, 0, null, 0, 0, 0, "VYX LED Digits", 16, null, 0))",
            "Hd_AddArea(0, 0, 0, " + w + ", 16, null, 0, 5, null, 0)",
            "Hd_AddSimpleTextAreaItem(1, \"" + c.prefix + "\", 255, 0, 260, \"Arial Black\", " +
                std::to_string(c.font) + ", 0, 25, 0, 255, null, 0)",
            "Hd_AddProgram(null, 0, 5, null, 0)",
            "Hd_AddArea(1, 0, 0, 96, 16, null, 0, 5, null, 0)",
            R"(Hd_AddDigitAreaItem(0, 0, 1, 0, 0, 9999, 99, 2, 255, 9999, 99, 0, null, 0, null, 0, 0, 0, "VYX LED Digits", 16, null, 0))",
            R"(Hd_SendScreen(0, "127.0.0.1", null, null, 0))",
            "Hd_Rt_AddRealAreaToScreen(0, 0, 96, 16, 1)",
            R"(Hd_Rt_SendScreen(0, "127.0.0.1", null, null, 0))",
        };
        EXPECT_EQ(fake.log(), expected);
        // The install ends by preparing the realtime screen, so the size is already recorded for
        // the next bitmap.
        EXPECT_EQ(sdk.screen_size(), (std::pair{96, 16}));
        EXPECT_EQ(sdk.area_index(), 0);
    }
    fake.reset();
    make().install_running_and_final_programs(96, 16, "");
    const auto log = fake.log();
    // Without a prefix its area and its text item are missing, 14 - 2 = 12 calls. The digit area
    // then starts at 0 with the full width, and the second program follows right after the digit
    // item.
    ASSERT_EQ(log.size(), 12u);
    EXPECT_EQ(log[4], "Hd_AddArea(0, 0, 0, 96, 16, null, 0, 5, null, 0)");
    EXPECT_EQ(log[6], "Hd_AddProgram(null, 0, 5, null, 0)");
}

TEST_F(HuiduSdkTest, TextProgramPlacesTheOrderAndNormalisesTheText)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::optional<std::string> order;
        bool scroll;
        std::optional<int> font_height;
        Log areas_and_items;
    };
    // With an order the text starts at 30, two past the 28 of the order area, and takes 96 - 30 =
    // 66; the order itself stands still even when the text scrolls. Order "0" counts as no order.
    // Text that is only white space becomes "-", and each character of a line break becomes one
    // blank, so "\r\n" gives two. Font height 4 is raised to 8, and 40 is held to 16.
    const Case cases[] = {
        {"order 12",
         "Kiss Anna",
         "12",
         true,
         std::nullopt,
         {"Hd_AddArea(0, 0, 0, 28, 16, null, 0, 5, null, 0)",
          R"(Hd_AddSimpleTextAreaItem(0, "12.", 255, 0, 260, "Arial", 16, 0, 25, 0, 999999, null, 0))",
          "Hd_AddArea(0, 30, 0, 66, 16, null, 0, 5, null, 0)",
          R"(Hd_AddSimpleTextAreaItem(1, "Kiss Anna", 255, 0, 4, "Arial", 16, 202, 25, 201, 0, null, 0))"}},
        {"order 0, static, tiny font",
         " \r\n ",
         "0",
         false,
         4,
         {"Hd_AddArea(0, 0, 0, 96, 16, null, 0, 5, null, 0)",
          R"(Hd_AddSimpleTextAreaItem(0, "-", 255, 0, 4, "Arial", 8, 0, 25, 0, 999999, null, 0))"}},
        {"line breaks, big font",
         "Első\r\nsor\nkettő",
         std::nullopt,
         true,
         40,
         {"Hd_AddArea(0, 0, 0, 96, 16, null, 0, 5, null, 0)",
          R"(Hd_AddSimpleTextAreaItem(0, "Első  sor kettő", 255, 0, 4, "Arial", 16, 202, 25, 201, 0, null, 0))"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.reset();
        make().install_scrolling_text_program(96, 16, c.text, c.order, c.scroll, c.font_height, "");
        // These four calls are the same in all cases. The list ends with Hd_SendScreen, so a text
        // program, unlike the running pair, prepares no realtime screen.
        Log expected = {R"(Cmd_ClearRealtimeArea(0, "127.0.0.1", null))",
                        R"(Hd_CreateScreen(96, 16, 0, 1, 58, null, 0))", "Hd_AddProgram(null, 0, 5, null, 0)",
                        "Hd_GetColor(255, 0, 0)"};
        expected.insert(expected.end(), c.areas_and_items.begin(), c.areas_and_items.end());
        expected.push_back(R"(Hd_SendScreen(0, "127.0.0.1", null, null, 0))");
        EXPECT_EQ(fake.log(), expected);
    }
}

TEST_F(HuiduSdkTest, ClockFontIsThreeBelowTheHeightButAtLeastEight)
{
    // 16 - 3 gives 13. Height 11 gives exactly 8, the smallest font.
    for (const auto& [height, font] : {std::pair{16, 13}, std::pair{11, 8}}) {
        SCOPED_TRACE(height);
        fake.reset();
        make().install_clock_program(64, height);
        const auto log = fake.log();
        ASSERT_EQ(log.size(), 8u);
        // The controller's time is set before anything on its screen is changed.
        EXPECT_EQ(log[0], R"(Cmd_AdjustTime(0, "127.0.0.1", null))");
        EXPECT_EQ(log[1], R"(Cmd_ClearRealtimeArea(0, "127.0.0.1", null))");
        EXPECT_EQ(log[6],
                  "Hd_AddTimeAreaItem(0, 0, 0, 0, 0, 0, 1, 0, 255, \"Bahnschrift SemiBold Condensed\", " +
                      std::to_string(font) + ", 0, 0, null, 0)");
        EXPECT_EQ(log[7], R"(Hd_SendScreen(0, "127.0.0.1", null, null, 0))");
    }
}

TEST_F(HuiduSdkTest, BitmapsPrepareTheRealtimeScreenOnlyWhenTheRecordDiffers)
{
    // The process id keeps test programs that run at the same time out of each other's folder.
    const auto dir =
        std::filesystem::temp_directory_path() / ("vyx-led-sdk-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "frame.bmp";
    const std::string send = "Hd_Rt_SendRealTimeImage(0, \"127.0.0.1\", 0, 1, 0, 1, 0, 0, 96, 16, \"" +
                             file.string() + "\", 0, 250, 0, 0, 0, null) size=4662";
    auto sdk = make();
    const MonoBitmap bitmap(96, 16);

    // The first bitmap needs the three preparing calls and its own, the second finds the size
    // recorded and is one call.
    sdk.send_bitmap(bitmap, file);
    sdk.send_bitmap(bitmap, file);
    EXPECT_EQ(fake.log(), (Log{REALTIME_PREPARE[0], REALTIME_PREPARE[1], REALTIME_PREPARE[2], send, send}));

    // The clock install makes the record invalid although the size stays 96x16, so the next bitmap
    // takes 3 + 1 = 4 calls.
    sdk.install_clock_program(96, 16);
    fake.reset();
    sdk.send_bitmap(bitmap, file);
    EXPECT_EQ(fake.log().size(), 4u) << "after the clock the realtime screen is made again";

    // This install has prepared the realtime screen itself, so the bitmap is sent alone.
    sdk.install_running_and_final_programs(96, 16, "5.");
    fake.reset();
    sdk.send_bitmap(bitmap, file);
    EXPECT_EQ(fake.log(), Log{send});

    // A failed preparation leaves the record, so the next bitmap prepares again.
    auto fresh = make();
    fake.reset();
    // Only the next call answers -1, which is no valid identifier; the call after it works again.
    fake.script("Hd_Rt_AddRealAreaToScreen", -1, 0, 1);
    fake.set_last_error(55);
    try {
        fresh.send_bitmap(bitmap, file);
        FAIL() << "no error";
    } catch (const HuiduSdkError& e) {
        EXPECT_STREQ(e.what(), "A valós idejű kijelzőterület nem hozható létre (SDK hibakód: 55).");
    }
    // The size is recorded only after the whole preparation has worked. If it were set earlier,
    // the next bitmap would go to a screen that was never sent.
    EXPECT_FALSE(fresh.screen_size());
    fake.reset();
    fresh.send_bitmap(bitmap, file);
    EXPECT_EQ(fake.log().size(), 4u);
    std::filesystem::remove_all(dir);
}

TEST_F(HuiduSdkTest, IdentifierFailuresCarryTheirFixedMessage)
{
    auto sdk = make();
    // All calls fail here, so the first program is already refused. The message is a fixed text
    // without the SDK's code, even though the identifier is the thing that failed.
    fake.script("Hd_AddProgram", -1);
    // The inner catch checks the message and throws again, so that EXPECT_THROW can check the type
    // as well.
    EXPECT_THROW(
        {
            try {
                sdk.install_running_and_final_programs(96, 16, "5.");
            } catch (const HuiduSdkError& e) {
                EXPECT_STREQ(e.what(), "Timing program cannot be created.");
                throw;
            }
        },
        HuiduSdkError);
    EXPECT_FALSE(sdk.screen_size());
}

TEST_F(HuiduSdkTest, TwoThreadsSequencesNeverInterleave)
{
    // The delay of 1 ms holds each operation open in the middle, which gives the other thread time
    // to break in if nothing stops it.
    fake.script("Hd_AddArea", 0, 1);
    auto work = [] {
        // Each thread has its own object, so whatever keeps the sequences apart has to be shared
        // by all objects of the process.
        HuiduSdk sdk("127.0.0.1", 6101, FakeHdsdk::environment());
        for (int i = 0; i < 5; ++i)
            sdk.install_running_and_final_programs(96, 16, "5.");
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    const auto threads = fake.threads();
    // Two threads with 5 installs of 14 calls each make 140.
    ASSERT_EQ(threads.size(), 140u);
    // Each operation is 14 calls: every run of one thread's calls is whole operations.
    std::size_t run = 0;
    for (std::size_t i = 0; i < threads.size(); ++i) {
        ++run;
        // A run ends at the last entry or where the next entry has another thread; testing for the
        // end first keeps the index in range. A run may span several operations, such as 28 or 70
        // calls, so only the remainder by 14 is checked.
        if (i + 1 == threads.size() || threads[i + 1] != threads[i]) {
            EXPECT_EQ(run % 14, 0u) << "at entry " << i;
            run = 0;
        }
    }
}

TEST(HuiduSdkConstruction, MissingOrUnloadableLibraryOrFontIsUnavailable)
{
    const auto dir =
        std::filesystem::temp_directory_path() / ("vyx-led-ctor-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The file has the expected name but is no library, so it is found and then fails to load.
    const auto junk = dir / "HDSDK.dll";
    std::ofstream(junk) << "not a library";

    struct Case
    {
        const char* name;
        HuiduSdkEnvironment environment;
        std::string message_start;
    };
    // A missing file and a file that cannot be used give different messages, and an incomplete
    // library is refused at construction, with the name of the missing function, not at the first
    // call that needs it.
    const Case cases[] = {
        {"no library",
         {[] { return std::optional<std::filesystem::path>(); }, [] {}},
         "A Huidu Gen6 SDK (HDSDK.dll) nem található."},
#ifndef _WIN32
        {"default off Windows", default_huidu_environment(), "A Huidu Gen6 SDK (HDSDK.dll) nem található."},
#endif
        {"not a library", huidu_environment_with_library(junk), "A Huidu Gen6 SDK nem tölthető be: "},
        {"lacks a function", huidu_environment_with_library(FakeHdsdk::incomplete_path()),
         "A Huidu Gen6 SDK nem tölthető be: hiányzó függvény: Hd_GetColor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            HuiduSdk sdk("127.0.0.1", 6101, c.environment);
            ADD_FAILURE() << "constructed";
        } catch (const HuiduSdkUnavailable& e) {
            // Only the start is compared, because the text after "nem tölthető be: " can come from
            // the system's loader.
            EXPECT_EQ(std::string(e.what()).substr(0, c.message_start.size()), c.message_start);
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(HuiduSdkConstruction, DigitFontIsRequiredWhereThePlatformRegistersFonts)
{
    // Stands in for a platform that needs the font registered, so the test does not depend on the
    // one it runs on; it accepts every path and notes it.
    struct Registrar : FontRegistrar
    {
        bool needed() const override { return true; }
        bool register_private_font(const std::filesystem::path& path) override
        {
            seen.push_back(path);
            return true;
        }
        std::vector<std::filesystem::path> seen;
    } registrar;
    const auto root =
        std::filesystem::temp_directory_path() / ("vyx-led-font-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "led" / "vendor");
    // The font file does not exist yet, so this has to throw, and the failure must not count as
    // the one registration: the next call has to try again.
    try {
        register_running_time_font(registrar, root);
        ADD_FAILURE() << "registered without a file";
    } catch (const HuiduSdkUnavailable& e) {
        EXPECT_STREQ(e.what(), "A teljes méretű LED számkészlet nem tölthető be.");
    }
    std::ofstream(root / "led" / "vendor" / "VYXLedDigits.ttf") << "font";
    register_running_time_font(registrar, root);
    // Finds the font registered already and does not ask the registrar, so seen stays at one
    // entry.
    register_running_time_font(registrar, root);
    EXPECT_EQ(registrar.seen.size(), 1u) << "registered once per process";
    std::filesystem::remove_all(root);
}

TEST(HuiduSdkSearch, OnlySuppliedFoldersAreSearchedInOrder)
{
    const auto root =
        std::filesystem::temp_directory_path() / ("vyx-led-find-test-" + std::to_string(::getpid()));
    // Process ids are used again, so a folder left by an earlier run could otherwise supply a
    // library the test did not put there.
    std::filesystem::remove_all(root);
    auto touch = [&](const std::string& rel) {
        std::filesystem::create_directories((root / rel).parent_path());
        std::ofstream(root / rel) << "x";
    };
    // Both copies lie below a tmp folder, and neither may be found although the file name is
    // right.
    touch("tmp/Huidu_Gen6SDK_V2_0/sdk/x64/HDSDK.dll");
    touch("led/tmp/Huidu_Gen6SDK_V2_0/sdk/x64/HDSDK.dll");
    EXPECT_FALSE(find_huidu_sdk_in(root)) << "scratch folders are never searched";
    touch("led/vendor/HDSDK.dll");
    EXPECT_EQ(find_huidu_sdk_in(root)->filename(), "HDSDK.dll");
    EXPECT_EQ(find_huidu_sdk_in(root)->parent_path(), root / "led" / "vendor");
    // Now both vendor folders hold the library. The one below led has to win, so the result stays
    // the same.
    touch("vendor/HDSDK.dll");
    EXPECT_EQ(find_huidu_sdk_in(root)->parent_path(), root / "led" / "vendor");
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace vyx::led
