/*
 * Times the drawing of single LED frames at two panel sizes, and the choice of the frame that is
 * due at a given moment. The sample frames are built during static initialization, where each
 * pairing of frame and size is registered as a benchmark of its own. The other benchmarks put a
 * LedDisplayState into one situation and then query it with a time they advance by hand, so no
 * real waiting is involved.
 */
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "led/led_display_state.h"
#include "led/render_led_frame.h"

namespace
{

using vyx::led::LedDisplayState;
using vyx::led::LedFrame;
using vyx::led::LedFrameKind;

// One frame of every kind as the main window renders them on its scoreboard tick.
std::vector<std::pair<std::string, LedFrame>> frames_of_every_kind()
{
    std::vector<std::pair<std::string, LedFrame>> frames;
    // Takes the frame by value, so the caller can go on changing its own copy for the next sample.
    const auto add = [&](const std::string& name, LedFrame frame) {
        frames.emplace_back(name, std::move(frame));
    };
    LedFrame frame;
    frame.kind = LedFrameKind::TITLE;
    add("title", frame);
    add("time", vyx::led::build_time_frame(127.21));
    add("time_with_start_order", vyx::led::build_time_frame(45.3, 23, 1));
    // Reset between kinds, so fields of the previous sample do not carry over.
    frame = {};
    frame.kind = LedFrameKind::FAULTS;
    frame.faults = 8.0;
    add("faults", frame);
    frame = {};
    frame.kind = LedFrameKind::START_ORDER;
    frame.start_order = 23;
    frame.scroll_progress = 0.5;
    add("start_order", frame);
    frame = {};
    frame.kind = LedFrameKind::RIDER_NAME;
    frame.rider_name = "Éjféli Vágta Kupa";
    frame.start_order = 23;
    frame.scroll_progress = 0.37;
    add("rider_name_scrolling", frame);
    // Only the start order and the name change here; the kind and the scroll progress of 0.37 stay
    // from the sample above.
    frame.start_order.reset();
    frame.rider_name = "Kovács Éva";
    add("rider_name_centred", frame);
    frame = {};
    frame.kind = LedFrameKind::PLACE;
    frame.place = 1;
    add("place", frame);
    frame = {};
    frame.kind = LedFrameKind::METRIC;
    frame.label = "ELT:";
    frame.value = 1.5;
    frame.is_signed = true;
    add("metric", frame);
    frame = {};
    frame.kind = LedFrameKind::TOP_SIX;
    frame.text =
        "1. Kovács Éva   2. Nagy Péter   3. Szabó Csilla   4. Tóth Ödön   5. Kiss Anna   6. Őri Béla";
    frame.scroll_progress = 0.42;
    add("top_six", frame);
    frame = {};
    frame.kind = LedFrameKind::BLANK;
    add("blank", frame);
    return frames;
}

// Registration stores copies of the arguments, so the frame does not depend on the temporary list
// it came from.
void BM_RenderLedFrame(benchmark::State& state, LedFrame frame, int width, int height)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(vyx::led::render_led_frame(frame, width, height));
    }
}

void BM_FrameAtResultCycle(benchmark::State& state)
{
    LedDisplayState display;
    display.finish(72.5, 4.0, 0.0);
    vyx::led::LedResultValues values;
    values.mode = "ideal_time";
    values.seconds = 72.5;
    values.faults = 4.0;
    values.place = 2;
    values.ideal_delta = -1.25;
    display.set_result_frames(vyx::led::build_result_frames(values), 0.0);
    double now = 0.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(display.frame_at(now));
        // Moving the time on makes successive calls ask for different moments: 100 calls cover
        // 10.0.
        now += 0.1;
    }
}
BENCHMARK(BM_FrameAtResultCycle);

void BM_FrameAtRunning(benchmark::State& state)
{
    LedDisplayState display;
    display.begin_running(0.0, 0.0);
    double now = 0.0;
    for (auto _ : state) {
        // Updated with the same time that is queried next, so both calls are part of the
        // measurement.
        display.update_running(now);
        benchmark::DoNotOptimize(display.frame_at(now));
        now += 0.1;
    }
}
BENCHMARK(BM_FrameAtRunning);

void BM_FrameAtRiderName(benchmark::State& state)
{
    LedDisplayState display;
    display.show_rider("Kovács Éva Szabina", 0.0, 23);
    double now = 0.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(display.frame_at(now));
        now += 0.1;
    }
}
BENCHMARK(BM_FrameAtRiderName);

// The initializer is run for its side effect: it registers 11 frames at 2 sizes, 22 benchmarks,
// before main() looks for them.
const bool REGISTERED = [] {
    for (const auto& [width, height] : {std::pair{96, 16}, std::pair{128, 32}}) {
        for (const auto& [name, frame] : frames_of_every_kind()) {
            // Gives names such as "BM_RenderLedFrame/faults/96x16", which can be used to filter a
            // run.
            benchmark::RegisterBenchmark(
                ("BM_RenderLedFrame/" + name + "/" + std::to_string(width) + "x" + std::to_string(height))
                    .c_str(),
                BM_RenderLedFrame, frame, width, height);
        }
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
