// The road of one timed finish with the public web on PostgreSQL.

#include <cstdlib>

#include <gtest/gtest.h>

#include "road_rounds.h"

namespace vyx::test::e2e
{
namespace
{

TEST(RoadOnPostgres, FinishesReachEveryHopAndTheInvariantsHold)
{
    if (!std::getenv("VYX_TEST_POSTGRES_URL"))
        GTEST_SKIP() << "VYX_TEST_POSTGRES_URL is not set";
    on_a_road(Road::Backend::postgresql, [](RoadRounds& rounds) {
        const std::string first = rounds.one_finish(64.318);
        rounds.one_finish(71.234);
        rounds.expect_everywhere(first, 64.318, {Hop::web, Hop::page});
        rounds.expect_invariants();
    });
}

} // namespace
} // namespace vyx::test::e2e
