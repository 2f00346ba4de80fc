/*
 * Tests the cache that keeps built JSON answers for a limited time and lets concurrent readers of
 * one key share a build. The fixture tests move a fake clock by hand and count how often the build
 * function runs, which covers expiry, the size limit, invalidation and failing builds. The last
 * two tests use real threads and the cache's default clock to check locking per key, with and
 * without storing.
 */
#include <atomic>
#include <barrier>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "web/platform/response_cache.h"

namespace vyx::web
{
namespace
{

using namespace std::chrono_literals;

class ResponseCacheTest : public testing::Test
{
protected:
    common::FakeClock clock;
    PublicResponseCache cache{clock};
    int builds = 0;

    // The build number goes into the JSON, so a test can tell from the content which build it was
    // given.
    CachedValuePtr read(const CacheKey& key, double ttl = 2.0)
    {
        return cache.get(key, ttl, [&] {
            ++builds;
            return nlohmann::json{{"build", builds}};
        });
    }
};

TEST_F(ResponseCacheTest, ServesOneBuildPerTimeToLive)
{
    const auto key = CacheKey::live("42", true);
    const auto first = read(key);
    // 1900 ms is still within the two seconds; the next 100 ms reach exactly 2.0, at which the
    // entry already counts as expired.
    clock.advance(1900ms);
    // Compares pointers: a hit returns the very same object and not an equal copy.
    EXPECT_EQ(read(key), first);
    clock.advance(100ms);
    const auto second = read(key);
    EXPECT_NE(second, first);
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(second->json_text, R"({"build":2})");
}

TEST_F(ResponseCacheTest, ZeroOrNegativeTimeToLiveAlwaysBuilds)
{
    const auto key = CacheKey::championship("c1");
    read(key, 0.0);
    read(key, 0.0);
    read(key, -1.0);
    EXPECT_EQ(builds, 3);
}

TEST_F(ResponseCacheTest, TheSixtyFifthEntryEmptiesTheCache)
{
    for (int i = 0; i < 64; ++i)
        read(CacheKey::championship(std::to_string(i)));
    EXPECT_EQ(cache.size(), 64u);
    // A full cache is emptied as a whole before the new entry is stored, so the size goes from 64
    // to 1. The locks kept per key must shrink along with it.
    read(CacheKey::championship("new"));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.contains(CacheKey::championship("new")));
    EXPECT_LE(cache.key_lock_count(), 1u);
}

TEST_F(ResponseCacheTest, RestoringAStaleKeyAtTheLimitAlsoEmptiesTheCache)
{
    for (int i = 0; i < 64; ++i)
        read(CacheKey::championship(std::to_string(i)));
    // Three seconds are past the two-second lifetime, so key 7 is rebuilt. Storing it empties the
    // cache even though the key was among the 64.
    clock.advance(3s);
    read(CacheKey::championship("7"));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.contains(CacheKey::championship("7")));
}

TEST_F(ResponseCacheTest, InvalidatingAnEventKeepsOtherEventsLiveEntries)
{
    read(CacheKey::live("42", true));
    read(CacheKey::live("42", false));
    read(CacheKey::live("", false));
    read(CacheKey::live("7", true));
    read(CacheKey::championship("c1"));
    // Besides both live entries of event 42, this drops the live entry with an empty id and the
    // championship. Only the live entry of event 7 is left.
    cache.invalidate(std::string("42"));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.contains(CacheKey::live("7", true)));
    cache.invalidate();
    EXPECT_EQ(cache.size(), 0u);
}

TEST_F(ResponseCacheTest, AFailingBuildStoresNothing)
{
    const auto key = CacheKey::live("1", false);
    // The lambda only throws, so its return type has to be written out.
    EXPECT_THROW(cache.get(key, 2.0, []() -> nlohmann::json { throw std::runtime_error("down"); }),
                 std::runtime_error);
    EXPECT_FALSE(cache.contains(key));
    read(key);
    EXPECT_EQ(builds, 1);
}

TEST(ResponseCache, ConcurrentReadersOfOneKeyShareOneBuild)
{
    PublicResponseCache cache;
    std::atomic<int> builds{0};
    constexpr int readers = 8;
    // Releases the eight threads together, so that they ask for the key at nearly the same time.
    std::barrier start(readers);
    std::vector<CachedValuePtr> seen(readers);
    std::vector<std::thread> threads;
    for (int i = 0; i < readers; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // Each thread writes its own element of a vector sized beforehand, so no lock is
            // needed; the results are read after the joins.
            seen[static_cast<std::size_t>(i)] = cache.get(CacheKey::live("9", true), 60.0, [&] {
                ++builds;
                // Long enough for the other readers to arrive and wait on the key.
                std::this_thread::sleep_for(50ms);
                return nlohmann::json{{"v", 1}};
            });
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(builds.load(), 1);
    for (const auto& value : seen)
        EXPECT_EQ(value, seen[0]);
}

TEST(ResponseCache, ConcurrentBuildsOfOneKeyWithoutTimeToLiveRunOneAtATime)
{
    PublicResponseCache cache;
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&] {
            // With a lifetime of zero no result is shared, so all six threads build. The counter
            // inside must still never exceed one.
            cache.get(CacheKey::championship("c"), 0.0, [&] {
                const int now = ++inside;
                most = std::max(most.load(), now);
                std::this_thread::sleep_for(5ms);
                --inside;
                return nlohmann::json::object();
            });
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(most.load(), 1);
}

} // namespace
} // namespace vyx::web
