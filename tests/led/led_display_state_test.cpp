/*
 * Checks what the LED board shows at a given moment, with time passed in as plain seconds and no
 * real clock. Each test puts a LedDisplayState into a phase with calls such as begin_countdown,
 * begin_running or finish, then asks frame_at about one or more moments. The answer depends on the
 * phase, on when it started and on values kept from earlier phases, so the order of the calls
 * before a query matters, while the queries themselves change nothing.
 */
#include "led/led_display_state.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vyx::led
{
namespace
{

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

struct Seen
{
    double at;
    LedFrameKind kind;
};

// The moments need not rise, since frame_at works on a const state; a list may end with a time
// before the phase began.
void expect_frames(const LedDisplayState& state, const std::vector<Seen>& seen)
{
    for (const Seen& s : seen) {
        SCOPED_TRACE("t = " + std::to_string(s.at));
        EXPECT_EQ(state.frame_at(s.at).kind, s.kind);
    }
}

TEST(LedDisplayState, NewStateShowsZeroWithTwoDecimals)
{
    const LedDisplayState state;
    EXPECT_EQ(state.phase(), LedPhase::IDLE);
    EXPECT_EQ(state.frame_at(12.0), build_time_frame(0.0, std::nullopt, 2));
    EXPECT_DOUBLE_EQ(state.switch_seconds(), 3.0);
    EXPECT_DOUBLE_EQ(state.result_window_seconds(), 30.0);
}

TEST(LedDisplayState, RiderNameScrollsWithAPeriodByItsLength)
{
    struct Case
    {
        const char* name;
        double started;
        double now;
        double progress;
    };
    // Progress is the elapsed time divided by the period, with whole turns dropped: 2 / 8 = 0.25,
    // 16 / 8 = 2 gives 0.0, and 2 s before the start gives -0.25, which wraps to 0.75. Counting
    // UTF-8 bytes would make the first name 11 long instead of 10.
    const Case cases[] = {
        {"Kovács Ann", 100.0, 102.0, 0.25},           // 10 characters (code points): 8 s
        {"Kovács Anna Bella Ka", 100.0, 103.0, 0.25}, // 20 characters: 12 s
        {"Kovács Ann", 100.0, 98.0, 0.75},            // before the phase start, still within 0..1
        {"Kovács Ann", 100.0, 116.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LedDisplayState state;
        state.show_rider(c.name, c.started, 12);
        const LedFrame frame = state.frame_at(c.now);
        EXPECT_EQ(frame.kind, LedFrameKind::RIDER_NAME);
        EXPECT_EQ(frame.rider_name, c.name);
        EXPECT_EQ(frame.start_order, 12);
        EXPECT_DOUBLE_EQ(frame.scroll_progress, c.progress);
    }
}

TEST(LedDisplayState, TextArgumentsAreTrimmedAndStartOrdersMustBePositive)
{
    LedDisplayState state;
    state.show_rider("  Nagy Péter \n", 0.0, 0);
    EXPECT_EQ(state.rider_name(), "Nagy Péter");
    EXPECT_EQ(state.start_order(), std::nullopt);
    // The blank name has to clear the rider left by show_rider, not just be ignored.
    state.begin_countdown(-2, -45.0, 1.0, " ");
    EXPECT_EQ(state.start_order(), std::nullopt);
    EXPECT_EQ(state.rider_name(), "");
    // reset stores the start order as given.
    state.reset(2.0, 0);
    EXPECT_EQ(state.start_order(), 0);
    EXPECT_EQ(state.phase(), LedPhase::IDLE);
}

TEST(LedDisplayState, CountdownShowsTheNameForSixSecondsThenWholeSeconds)
{
    LedDisplayState state;
    state.begin_countdown(5, -45.0, 0.0, "Nagy Péter");
    EXPECT_EQ(state.frame_at(0.0).kind, LedFrameKind::RIDER_NAME);
    EXPECT_EQ(state.frame_at(5.99).rider_name, "Nagy Péter");
    EXPECT_EQ(state.frame_at(5.99).start_order, 5);
    EXPECT_EQ(state.frame_at(5.99).scroll_progress, 0.0);
    // A new countdown value leaves the phase start alone, so the name still ends at 6 s, and the
    // time then appears without the start order.
    state.update_countdown(-39.0);
    EXPECT_EQ(state.frame_at(6.0), build_time_frame(-39.0, std::nullopt, 0));

    // The same rider again at t = 4 keeps the first start.
    LedDisplayState same;
    same.begin_countdown(5, -45.0, 0.0, "Nagy Péter");
    // Had this call restarted the announcement, the name would stay until 4 + 6 = 10 s.
    same.begin_countdown(5, -41.0, 4.0, "Nagy Péter");
    expect_frames(same, {{5.9, LedFrameKind::RIDER_NAME}, {6.0, LedFrameKind::TIME}});

    // Another rider restarts the announcement.
    LedDisplayState other;
    other.begin_countdown(5, -45.0, 0.0, "Nagy Péter");
    other.begin_countdown(6, -45.0, 4.0, "Kiss Anna");
    expect_frames(other, {{9.9, LedFrameKind::RIDER_NAME}, {10.0, LedFrameKind::TIME}});

    LedDisplayState nameless;
    // With no name there is nothing to announce, and the time shows from the first moment.
    nameless.begin_countdown(5, -45.0, 0.0);
    EXPECT_EQ(nameless.frame_at(0.0), build_time_frame(-45.0, std::nullopt, 0));
}

TEST(LedDisplayState, RunningTimeCarriesTheStartOrderWithOneDecimal)
{
    LedDisplayState state;
    state.begin_countdown(23, -45.0, 0.0, "Nagy Péter");
    // begin_running gets neither name nor start order; both carry over from the countdown.
    state.begin_running(0.0, 50.0);
    state.update_running(45.3);
    EXPECT_EQ(state.frame_at(51.0), build_time_frame(45.3, 23, 1));
    EXPECT_EQ(state.rider_name(), "Nagy Péter");
}

TEST(LedDisplayState, FinishAlternatesFaultsAndTimeWithinTheResultWindow)
{
    LedDisplayState state;
    state.begin_running(0.0, -60.0);
    state.finish(72.5, 4.0, 0.0);
    ASSERT_EQ(state.result_started_at(), 0.0);
    // The cycle is 9 s long: faults for one switch time of 3 s, then the time for two. The window
    // ends at 30 s, which 36.5 s proves, since 36.5 - 4 * 9 = 0.5 would otherwise fall in a faults
    // slot.
    expect_frames(state, {{0.0, LedFrameKind::FAULTS},
                          {2.99, LedFrameKind::FAULTS},
                          {3.0, LedFrameKind::TIME},
                          {8.99, LedFrameKind::TIME},
                          {9.0, LedFrameKind::FAULTS},
                          {12.0, LedFrameKind::TIME},
                          {27.5, LedFrameKind::FAULTS},
                          {30.0, LedFrameKind::TIME},
                          {36.5, LedFrameKind::TIME},
                          {1000.0, LedFrameKind::TIME}});
    EXPECT_EQ(state.frame_at(1.0).faults, 4.0);
    EXPECT_EQ(state.frame_at(30.0), build_time_frame(72.5, std::nullopt, 2));

    // A window of 0 s is over as it begins, so the faults get no turn.
    LedDisplayState no_window(3.0, 0.0);
    no_window.finish(72.5, 4.0, 0.0);
    expect_frames(no_window, {{0.0, LedFrameKind::TIME}, {1.0, LedFrameKind::TIME}});
}

TEST(LedDisplayState, ResultFramesCycleForAsLongAsThePhaseLasts)
{
    LedDisplayState state;
    state.finish(72.5, 4.0, 0.0);
    LedFrame place;
    place.kind = LedFrameKind::PLACE;
    place.place = 2;
    LedFrame faults;
    faults.kind = LedFrameKind::FAULTS;
    faults.faults = 4.0;
    state.set_result_frames({build_time_frame(72.5), faults, place}, 100.0);
    // Time and faults stand 3 s each and the place 4 s, a cycle of 10 s counted from 100: 113 is 3
    // s into the second round and 10107 is 7 s into a later one. A moment before the start counts
    // as the start; wrapping 99 would give the place.
    expect_frames(state, {{100.0, LedFrameKind::TIME},
                          {102.99, LedFrameKind::TIME},
                          {103.0, LedFrameKind::FAULTS},
                          {106.0, LedFrameKind::PLACE},
                          {109.99, LedFrameKind::PLACE},
                          {110.0, LedFrameKind::TIME},
                          {113.0, LedFrameKind::FAULTS},
                          {100.0 + 10 * 1000 + 7, LedFrameKind::PLACE},
                          {99.0, LedFrameKind::TIME}});
    EXPECT_EQ(state.phase(), LedPhase::FINISHED);
}

TEST(LedDisplayState, EmptyResultFramesAndAHeldFinalTime)
{
    LedDisplayState state;
    state.finish(72.5, 4.0, 0.0);
    // An empty list is stored, but leaves the alternation of faults and time from finish in
    // charge.
    state.set_result_frames({});
    ASSERT_TRUE(state.result_frames().has_value());
    expect_frames(state, {{1.0, LedFrameKind::FAULTS}, {4.0, LedFrameKind::TIME}});

    // The caller clears the start so that the exact final time stands.
    state.set_result_started_at(std::nullopt);
    LedFrame faults;
    faults.kind = LedFrameKind::FAULTS;
    // Without a start there is nothing to cycle from: the time is held although the faults frame
    // is first in the list.
    state.set_result_frames({faults, build_time_frame(72.5)});
    expect_frames(state, {{1.0, LedFrameKind::TIME}, {50.0, LedFrameKind::TIME}});
    state.set_result_frames({faults, build_time_frame(72.5)}, 50.0);
    expect_frames(state, {{50.0, LedFrameKind::FAULTS}, {53.0, LedFrameKind::TIME}});
}

TEST(LedDisplayState, EndOfClassPhases)
{
    LedDisplayState state;
    state.begin_blank(10.0);
    EXPECT_EQ(state.frame_at(11.0).kind, LedFrameKind::BLANK);
    state.begin_top_six(" 1. KISS ANNA   2. NAGY PÉTER ", 20.0);
    const LedFrame frame = state.frame_at(26.0);
    EXPECT_EQ(frame.kind, LedFrameKind::TOP_SIX);
    EXPECT_EQ(frame.text, "1. KISS ANNA   2. NAGY PÉTER");
    // 6 s of a 24 s period; at 50 the elapsed 30 s are one full turn and the same 6 s.
    EXPECT_DOUBLE_EQ(frame.scroll_progress, 0.25);
    EXPECT_DOUBLE_EQ(state.frame_at(50.0).scroll_progress, 0.25);
    state.show_title(60.0);
    EXPECT_EQ(state.frame_at(61.0).kind, LedFrameKind::TITLE);
    EXPECT_EQ(state.phase_started_at(), 60.0);
}

TEST(LedDisplayState, ConfigureClampsAndKeepsTheRider)
{
    LedDisplayState state;
    state.begin_running(10.0, 5.0);
    state.configure(0.1);
    EXPECT_DOUBLE_EQ(state.switch_seconds(), 0.25);
    // An empty optional keeps the current value, so the 0.25 from the call before must survive.
    state.configure(std::nullopt, -5.0);
    EXPECT_DOUBLE_EQ(state.result_window_seconds(), 0.0);
    EXPECT_DOUBLE_EQ(state.switch_seconds(), 0.25);
    // NaN brings back the defaults, 3 and 30 s, and not the lower bounds.
    state.configure(NaN, NaN, false);
    EXPECT_DOUBLE_EQ(state.switch_seconds(), 3.0);
    EXPECT_DOUBLE_EQ(state.result_window_seconds(), 30.0);
    EXPECT_FALSE(state.show_start_order());
    EXPECT_EQ(state.phase(), LedPhase::RUNNING);
    EXPECT_EQ(state.seconds(), 10.0);
    EXPECT_EQ(state.phase_started_at(), 5.0);
}

TEST(LedDisplayState, NotANumberCountsAsZero)
{
    LedDisplayState state;
    state.finish(NaN, NaN, NaN);
    EXPECT_EQ(state.phase_started_at(), 0.0);
    EXPECT_EQ(state.result_started_at(), 0.0);
    EXPECT_EQ(state.seconds(), 0.0);
    // NaN now is t = 0: the faults slot.
    EXPECT_EQ(state.frame_at(NaN).kind, LedFrameKind::FAULTS);
    EXPECT_EQ(state.frame_at(NaN).faults, 0.0);
}

} // namespace
} // namespace vyx::led
