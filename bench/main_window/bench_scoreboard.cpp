/*
 * Measures one scoreboard refresh with an unchanged frame, and the rendering of that frame alone
 * for comparison. ScoreboardFixture builds a main window around a held clock, a shared driver and
 * a NullSender, then puts a finished rider's place frame into the LED state. Its constructor
 * already refreshes once, so the timed refreshes meet a frame the driver has handled before. The
 * sender's count of submitted bitmaps shows whether the timed refreshes sent anything.
 */
#include <filesystem>

#include <benchmark/benchmark.h>

#include "common/clock.h"
#include "gui/main_window/main_window.h"
#include "gui/displays/scoreboard_driver.h"
#include "led/led_display_state.h"
#include "led/render_led_frame.h"
#include "window_fixture.h"

namespace
{

using namespace vyx;
namespace fs = std::filesystem;

// Takes what the driver hands over and drops it.
class NullSender final : public led::ScoreboardSender
{
public:
    // Only whole bitmaps are counted; the other calls leave the count alone, so the unchanged-tick
    // check does not notice them.
    void submit(const led::MonoBitmap&) override { ++submitted; }
    void submit_digit(double) override {}
    void start_running_time_display(int, int, double, const std::string&) override {}
    void start_scrolling_text(int, int, const std::string&, const std::optional<std::string>&, bool,
                              std::optional<int>, const std::string&) override
    {}
    void start_clock_display(int, int) override {}
    void close(double) override {}
    bool clear_and_close(double) override { return true; }
    std::optional<std::string> last_error() const override { return std::nullopt; }
    long submitted = 0;
};

// A window with the scoreboard on and a finished rider's result cycle standing on its place frame, the
// clock held still: every tick finds the same frame.
struct ScoreboardFixture
{
    ScoreboardFixture()
    {
        led::LedSettings led;
        led.enabled = true;
        led.host = "127.0.0.1";
        led.blink_first_place = false;
        led.save(services.settings);
        auto deps = services.deps(folder.path());
        bench::offline(deps);
        deps.clock = &clock;
        // Ownership passes to the caller; the fixture keeps a bare pointer to read the count,
        // valid only while the new owner keeps the sender.
        deps.led_sender_factory = [this](const led::LedSettings&) {
            auto made = std::make_unique<NullSender>();
            sender = made.get();
            return std::unique_ptr<led::ScoreboardSender>(std::move(made));
        };
        driver = std::make_shared<gui::displays::WindowScoreboardDriver>();
        deps.services.scoreboard = driver;
        window = std::make_unique<gui::main_window::MainWindow>(std::nullopt, std::move(deps));
        auto& w = *window;
        auto rider = models::make_rider(1, "L-1", "Kovács Ödön", "H-1", "Szellő", "Klub", "");
        rider->status = "FINISHED";
        rider->rank = 1;
        rider->time = 64.38;
        w.competition.load_startlist({rider});
        w.timers.led_display_timer->stop();
        // Paused clock: the protocol view without a protocol window.
        w.session().round().state().timer_paused = true;
        // One instant, in seconds, serves finishing, setting the frames and reading the frame
        // back, so no display time passes between them.
        const double now = std::chrono::duration<double>(clock.monotonic().time_since_epoch()).count();
        w.displays_state.led_display_state->finish(64.38, 0.0, now);
        led::LedFrame place;
        place.kind = led::LedFrameKind::PLACE;
        place.place = 1;
        w.displays_state.led_display_state->set_result_frames({place}, now);
        // This refresh, outside the timing, takes the change to the place frame, leaving the timed
        // ticks nothing new.
        driver->refresh_led_display();
        frame = w.displays_state.led_display_state->frame_at(now);
    }

    bench::ScratchFolder folder{"vyx-bench-scoreboard"};
    bench::WindowServices services{folder.path()};
    // Declared before the window, which was given its address through the deps, so that it is
    // destroyed after the window.
    common::FakeClock clock;
    NullSender* sender = nullptr;
    std::shared_ptr<gui::displays::WindowScoreboardDriver> driver;
    std::unique_ptr<gui::main_window::MainWindow> window;
    led::LedFrame frame;
};

// One scoreboard tick when nothing changed: it renders, compares and sends nothing.
void BM_RefreshLedDisplayUnchanged(benchmark::State& state)
{
    ScoreboardFixture fixture;
    // Taken after the setup's refresh, so the check compares two counts and does not need the
    // first to be zero.
    const long before = fixture.sender->submitted;
    for (auto _ : state)
        fixture.driver->refresh_led_display();
    if (fixture.sender->submitted != before)
        state.SkipWithError("the unchanged tick sent a bitmap");
}
BENCHMARK(BM_RefreshLedDisplayUnchanged)->Unit(benchmark::kMicrosecond);

// Rendering the same frame alone, the base of the tick's cost.
void BM_RenderLedFrame(benchmark::State& state)
{
    ScoreboardFixture fixture;
    for (auto _ : state)
        benchmark::DoNotOptimize(led::render_led_frame(fixture.frame, 96, 16));
}
BENCHMARK(BM_RenderLedFrame)->Unit(benchmark::kMicrosecond);

} // namespace
