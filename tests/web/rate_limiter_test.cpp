/*
 * Drives the limiter with a fake clock, so spans of minutes pass without sleeping. One limiter
 * instance runs through all the steps, and the time and failures left by one step carry into the
 * next, so their order matters.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "web/platform/rate_limiter.h"

namespace vyx::web
{
namespace
{

using namespace std::chrono_literals;

TEST(RateLimiter, LocksAKeyAfterItsLimitWithinTheWindowAndForgetsOnSuccess)
{
    common::FakeClock clock;
    RateLimiter limiter(clock);
    limiter.set_limit("peer:", RateLimit{3, 60s, 30s});

    // Failures spread wider than the window never lock.
    for (int i = 0; i < 8; ++i) {
        limiter.record_failure("email:a@b.hu");
        clock.advance(150s);
    }
    EXPECT_FALSE(limiter.locked("email:a@b.hu"));

    // The last failure of the loop above is 150 s old here. Four more stay unlocked because it no
    // longer counts; the fifth locks the key for 300 s, still held at 299 s.
    for (int i = 0; i < 4; ++i)
        limiter.record_failure("email:a@b.hu");
    EXPECT_FALSE(limiter.locked("email:a@b.hu"));
    limiter.record_failure("email:a@b.hu");
    EXPECT_TRUE(limiter.locked("email:a@b.hu"));
    EXPECT_FALSE(limiter.locked("email:c@b.hu"));
    clock.advance(299s);
    EXPECT_TRUE(limiter.locked("email:a@b.hu"));
    clock.advance(1s);
    EXPECT_FALSE(limiter.locked("email:a@b.hu"));

    // The longest matching prefix sets the limit.
    for (int i = 0; i < 3; ++i)
        limiter.record_failure("peer:10.0.0.1");
    EXPECT_TRUE(limiter.locked("peer:10.0.0.1"));
    clock.advance(30s);
    EXPECT_FALSE(limiter.locked("peer:10.0.0.1"));

    limiter.record_failure("peer:10.0.0.2");
    limiter.record_failure("peer:10.0.0.2");
    limiter.reset("peer:10.0.0.2");
    limiter.record_failure("peer:10.0.0.2");
    EXPECT_FALSE(limiter.locked("peer:10.0.0.2"));
}

} // namespace
} // namespace vyx::web
