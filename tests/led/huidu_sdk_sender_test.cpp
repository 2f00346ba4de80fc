/*
 * Tests how the sender hands instructions from the caller's thread to a controller driven by a
 * worker. ScriptedController logs its calls in a Script shared with the test, and one of them can
 * be made to hang, so that further instructions are queued while the worker is known to be busy.
 * The usual order is to set hang_on, give the first instruction, wait for its call, queue the
 * rest, release, and wait for the expected number of calls. The last test uses the real binding on
 * the fake library instead.
 */
#include "led/huidu_sdk_sender.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "led/fake_hdsdk_client.h"

namespace vyx::led
{
namespace
{

using Calls = std::vector<std::string>;

// What the scripted controller did, shared with the test; calls can be made to fail or to hang.
struct Script
{
    // Every method here holds this mutex. The tests fill failures and hang_on directly, before
    // they give the instruction that makes the call.
    std::mutex mutex;
    std::condition_variable changed;
    Calls calls;
    std::map<std::string, int> failures; // call -> how many times it fails
    std::string hang_on;                 // a call that blocks until released
    // Stays true once set, so a retry of the hanging call goes straight through.
    bool released = false;

    // Logs first, then hangs, then fails. Because the call is logged before it blocks,
    // wait_for_calls() can return while the worker still sits in it. Because the failure comes
    // after the release, the newer instructions are already queued when the sender learns of it.
    void record(const std::string& call)
    {
        std::unique_lock lock(mutex);
        calls.push_back(call);
        changed.notify_all();
        // Waiting gives up the mutex, so the test can still call taken() and release().
        if (call == hang_on)
            changed.wait(lock, [&] { return released; });
        // The count goes down with each throw: with failures["clear"] = 1 the first clear fails
        // and the second succeeds.
        if (auto it = failures.find(call); it != failures.end() && it->second > 0) {
            --it->second;
            throw HuiduSdkError("hiba: " + call);
        }
    }
    void release()
    {
        std::lock_guard guard(mutex);
        released = true;
        changed.notify_all();
    }
    void wait_for_calls(std::size_t n)
    {
        std::unique_lock lock(mutex);
        // ASSERT_TRUE leaves only this function, so after a timeout the test is marked as failed
        // but its body goes on.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return calls.size() >= n; }))
            << "only " << calls.size() << " calls";
    }
    Calls taken()
    {
        std::lock_guard guard(mutex);
        return calls;
    }
};

// Keeps nothing but the shared script, so one log covers all the controllers a factory makes.
class ScriptedController final : public HuiduController
{
public:
    explicit ScriptedController(std::shared_ptr<Script> script) : m_script(std::move(script)) {}
    bool is_online() override
    {
        m_script->record("online");
        return true;
    }
    void test_screen(int style) override { m_script->record("test " + std::to_string(style)); }
    void clear_screen() override { m_script->record("clear"); }
    void set_brightness(int b) override { m_script->record("brightness " + std::to_string(b)); }
    void install_running_and_final_programs(int w, int h, const std::string& prefix) override
    {
        m_script->record("running " + std::to_string(w) + "x" + std::to_string(h) + " " + prefix);
    }
    void install_clock_program(int w, int h) override
    {
        m_script->record("clock " + std::to_string(w) + "x" + std::to_string(h));
    }
    // Only the text is logged, so a test here cannot see the order number, the scrolling or the
    // font.
    void install_scrolling_text_program(int, int, const std::string& text, const std::optional<std::string>&,
                                        bool, std::optional<int>, const std::string&) override
    {
        m_script->record("text " + text);
    }
    void set_digit_value(double value, int decimals, int area) override
    {
        char buffer[64];
        // The value has two decimals whatever the second number says: submit_digit(3.4) is logged
        // as "digit 3.40/1/0", which is value, decimals and area.
        std::snprintf(buffer, sizeof buffer, "digit %.2f/%d/%d", value, decimals, area);
        m_script->record(buffer);
    }
    void send_bitmap(const MonoBitmap& bitmap, const std::filesystem::path&) override
    {
        m_script->record("bitmap " + std::to_string(bitmap.width()));
    }

private:
    std::shared_ptr<Script> m_script;
};

// The factory holds its own shared_ptr, so the script lives at least as long as the factory.
HuiduControllerFactory scripted(const std::shared_ptr<Script>& script)
{
    return [script](const std::string&, int) { return std::make_unique<ScriptedController>(script); };
}

TEST(HuiduSdkSender, TheNewestInstructionOfEachKindReachesTheControllerInPriorityOrder)
{
    struct Case
    {
        const char* name;
        std::function<void(HuiduSdkSender&, Script&)> drive;
        Calls expected;
    };
    const Case cases[] = {
        {"install before the digit",
         [](HuiduSdkSender& s, Script& sc) {
             // The install is held until the newer digit is queued, so its own 0 is never sent.
             sc.hang_on = "running 96x16 5.";
             s.start_running_time_display(96, 16, 0, "5.");
             sc.wait_for_calls(1);
             s.submit_digit(3.4);
             sc.release();
             sc.wait_for_calls(2);
         },
         {"running 96x16 5.", "digit 3.40/1/0"}},
        {"only the newest of two quick digits, negative as 0",
         [](HuiduSdkSender& s, Script& sc) {
             // While 1.0 hangs, 2.0 and then -5.0 are queued. The second replaces the first and
             // goes out as 0.00, so two calls are made for three digits.
             sc.hang_on = "digit 1.00/1/0";
             s.submit_digit(1.0);
             sc.wait_for_calls(1);
             s.submit_digit(2.0);
             s.submit_digit(-5.0);
             sc.release();
             sc.wait_for_calls(2);
         },
         {"digit 1.00/1/0", "digit 0.00/1/0"}},
        {"only the newest of two quick bitmaps",
         [](HuiduSdkSender& s, Script& sc) {
             sc.hang_on = "bitmap 10";
             s.submit(MonoBitmap(10, 2));
             sc.wait_for_calls(1);
             s.submit(MonoBitmap(11, 2));
             s.submit(MonoBitmap(12, 2));
             sc.release();
             sc.wait_for_calls(2);
         },
         {"bitmap 10", "bitmap 12"}},
        {"a pending digit goes before a pending bitmap",
         [](HuiduSdkSender& s, Script& sc) {
             // The text keeps the worker busy while both wait. The bitmap is submitted first and
             // still goes out last, so the kind decides and not the order of arrival.
             sc.hang_on = "text busy";
             s.start_scrolling_text(96, 16, "busy");
             sc.wait_for_calls(1);
             s.submit(MonoBitmap(10, 2));
             s.submit_digit(7.0);
             sc.release();
             sc.wait_for_calls(3);
         },
         {"text busy", "digit 7.00/1/0", "bitmap 10"}},
        {"a bitmap drops a queued clock install",
         [](HuiduSdkSender& s, Script& sc) {
             // The clock is still waiting when the bitmap comes, so it is dropped without a single
             // call; the text, already in progress, is not affected.
             sc.hang_on = "text busy";
             s.start_scrolling_text(96, 16, "busy");
             sc.wait_for_calls(1);
             s.start_clock_display(96, 16);
             s.submit(MonoBitmap(10, 2));
             sc.release();
             sc.wait_for_calls(2);
         },
         {"text busy", "bitmap 10"}},
        {"a failed bitmap superseded by the clock is not sent again",
         [](HuiduSdkSender& s, Script& sc) {
             // The bitmap fails only after the release, when the clock is already queued. Without
             // the clock it would be due for a retry, and "bitmap 10" would appear twice.
             sc.failures["bitmap 10"] = 1;
             sc.hang_on = "bitmap 10";
             s.submit(MonoBitmap(10, 2));
             sc.wait_for_calls(1);
             s.start_clock_display(96, 16);
             sc.release();
             sc.wait_for_calls(2);
         },
         {"bitmap 10", "clock 96x16"}},
        {"a failed install is retried before the newest digit",
         [](HuiduSdkSender& s, Script& sc) {
             // The key ends in a blank because the logged call ends with the prefix, which is
             // empty here. The second attempt neither hangs nor fails, and it still comes before
             // the digit, of which only the newer 2.0 is left.
             sc.failures["running 96x16 "] = 1;
             sc.hang_on = "running 96x16 ";
             s.start_running_time_display(96, 16);
             sc.wait_for_calls(1);
             s.submit_digit(1.0);
             s.submit_digit(2.0);
             sc.release();
             sc.wait_for_calls(3);
         },
         {"running 96x16 ", "running 96x16 ", "digit 2.00/1/0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto script = std::make_shared<Script>();
        // Long retry and send intervals: only the instructions themselves end a wait here.
        HuiduSdkSender sender("127.0.0.1", 6101, 1.0, 30.0, scripted(script));
        c.drive(sender, *script);
        // Closing comes first, so that the worker has ended and the list compared below can no
        // longer grow.
        sender.close();
        EXPECT_FALSE(sender.worker_running());
        EXPECT_EQ(script->taken(), c.expected);
    }
}

TEST(HuiduSdkSender, LastErrorFollowsTheLatestAttempt)
{
    auto script = std::make_shared<Script>();
    script->failures["clear"] = 1;
    HuiduSdkSender sender("127.0.0.1", 6101, 0.0, 0.05, scripted(script));
    script->hang_on = "clock 96x16";
    sender.start_clock_display(96, 16);
    script->wait_for_calls(1);
    // The clock call is still blocked, and an attempt in progress is no error.
    EXPECT_FALSE(sender.last_error());
    script->release();
    // The first clear fails and the second succeeds within this one call, so the result is true.
    EXPECT_TRUE(sender.clear_and_close());
    EXPECT_EQ(script->taken(), (Calls{"clock 96x16", "clear", "clear"}));
    EXPECT_FALSE(sender.last_error()) << "cleared by the successful retry";
}

TEST(HuiduSdkSender, ClosingEndsWorkAndIgnoresLaterInstructions)
{
    auto script = std::make_shared<Script>();
    script->hang_on = "clear";
    HuiduSdkSender sender("127.0.0.1", 6101, 0.4, 0.75, scripted(script));
    // The worker is stuck in record("clear"), so this call gives up at its limit of 0.3 and
    // reports that the clear was not done.
    EXPECT_FALSE(sender.clear_and_close(0.3)) << "the clear hangs";
    EXPECT_TRUE(sender.worker_running()) << "the attempt in progress is not interrupted";
    sender.submit_digit(4.0);
    sender.start_clock_display(96, 16);
    EXPECT_FALSE(sender.clear_and_close(5.0)) << "already closed";
    // The release has to come before close(10.0), because the worker can end only after the
    // blocked clear returns.
    script->release();
    sender.close(10.0);
    EXPECT_FALSE(sender.worker_running());
    EXPECT_EQ(script->taken(), Calls{"clear"});
}

TEST(HuiduSdkSender, AFailedStartIsFinal)
{
    // Here the factory itself throws, and with HuiduSdkUnavailable, not the HuiduSdkError of a
    // scripted call. That ends the worker for good, and the message stays readable in
    // last_error().
    HuiduSdkSender sender("127.0.0.1", 6101, 0.4, 0.75,
                          [](const std::string&, int) -> std::unique_ptr<HuiduController> {
                              throw HuiduSdkUnavailable("A Huidu Gen6 SDK (HDSDK.dll) nem található.");
                          });
    sender.submit_digit(1.0);
    EXPECT_FALSE(sender.clear_and_close());
    EXPECT_FALSE(sender.worker_running());
    EXPECT_EQ(sender.last_error(), "A Huidu Gen6 SDK (HDSDK.dll) nem található.");
}

TEST(HuiduSdkSender, DrivesTheRealBindingAndRemovesItsImageFolder)
{
    // Made before the sender, so the log is reset before the worker's first call.
    testing::FakeHdsdk fake;
    HuiduSdkSender sender("127.0.0.1", 6102, 0.0, 0.75, huidu_sdk_factory(testing::FakeHdsdk::environment()));
    // The install makes 14 calls. The start value 1.75 is the 15th, log[14], rounded to one
    // decimal and sent as 1 and 8.
    sender.start_running_time_display(96, 16, 1.75, "5.");
    MonoBitmap final_time(96, 16);
    final_time.fill(0, 0, 10, 10);
    // The bitmap supersedes nothing of the install only once the install is done.
    for (int i = 0; i < 2000 && fake.log().size() < 15; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sender.submit(final_time);
    // Like the loop above, this polls for up to 10 seconds, 2000 times 5 ms, because the calls
    // come from the worker thread.
    for (int i = 0; i < 2000 && fake.log().size() < 16; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sender.close();
    const auto log = fake.log();
    ASSERT_EQ(log.size(), 16u);
    EXPECT_EQ(log[0], R"(Cmd_ClearRealtimeArea(0, "127.0.0.1:6102", null))");
    EXPECT_EQ(log[14], R"(Cmd_SetDigitState(0, "127.0.0.1:6102", 0, 2, 1, 8, null))");
    const std::string& send = log[15];
    EXPECT_EQ(send.rfind("Hd_Rt_SendRealTimeImage(0, \"127.0.0.1:6102\", 0, 1, 0, 1, 0, 0, 96, 16, \"", 0),
              0u)
        << send;
    // A 96x16 BMP with 24 bits per pixel has 54 header bytes and 16 rows of 288 bytes, together
    // 4662.
    EXPECT_NE(send.find(" size=4662"), std::string::npos) << send;
    const auto start = send.find("vyx-led-");
    ASSERT_NE(start, std::string::npos);
    // The path stands between the last quote before "vyx-led-" and the first quote after it.
    const auto file =
        send.substr(send.rfind('"', start) + 1, send.find('"', start) - send.rfind('"', start) - 1);
    EXPECT_EQ(std::filesystem::path(file).filename(), "frame.bmp");
    // The sender still exists here, so it is close() that has to remove the folder, not the
    // destructor.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(file).parent_path())) << "folder removed";
}

} // namespace
} // namespace vyx::led
