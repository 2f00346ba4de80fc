/*
 * Four threads each hand 500 shared objects to one releaser, and every object notes the thread
 * that destroyed it, so the test can tell who ran the destructor. Weak pointers taken before each
 * hand-over show what is still alive once the releaser has gone out of scope. One object is also
 * held by the test itself, to show that the releaser gives up its share without ending the
 * object's life.
 */
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/venue/background_release.h"

namespace vyx::net::venue::test
{
namespace
{

// Remembers the thread it was destroyed on.
struct Tracked
{
    // The pointed-to slot must outlive the object, because the destructor writes through it.
    explicit Tracked(std::thread::id* on) : destroyed_on(on) {}
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;
    std::thread::id* destroyed_on;
    ~Tracked() { *destroyed_on = std::this_thread::get_id(); }
};

TEST(BackgroundRelease, WhatIsGivenIsFreedOffTheCallersThreadAndNothingOutlivesTheReleaser)
{
    constexpr int GIVERS = 4;
    constexpr int ITEMS = 500;
    // Sized in full before the threads start, so each object has a fixed slot of its own and needs
    // no lock.
    std::vector<std::vector<std::thread::id>> destroyed(GIVERS, std::vector<std::thread::id>(ITEMS));
    std::vector<std::thread::id> givers(GIVERS);
    std::vector<std::weak_ptr<const void>> watched;
    std::shared_ptr<const Tracked> kept;
    {
        BackgroundRelease release;
        std::vector<std::vector<std::weak_ptr<const void>>> each(GIVERS);
        std::vector<std::thread> threads;
        for (int g = 0; g < GIVERS; ++g) {
            threads.emplace_back([&, g] {
                givers[g] = std::this_thread::get_id();
                for (int i = 0; i < ITEMS; ++i) {
                    auto item = std::make_shared<const Tracked>(&destroyed[g][i]);
                    each[g].push_back(item);
                    // One still held elsewhere is freed by its last holder, not by the releaser.
                    if (g == 0 && i == 0)
                        kept = item;
                    release.release(std::move(item));
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        release.release(nullptr);
        for (auto& list : each)
            watched.insert(watched.end(), list.begin(), list.end());
    }
    // Starts at 1 because the lists are joined in giver order, which puts the kept object at index
    // 0.
    for (std::size_t i = 1; i < watched.size(); ++i)
        ASSERT_TRUE(watched[i].expired()) << i;
    ASSERT_FALSE(watched[0].expired());
    kept.reset();
    EXPECT_EQ(destroyed[0][0], std::this_thread::get_id());
    for (int g = 0; g < GIVERS; ++g) {
        for (int i = g == 0 ? 1 : 0; i < ITEMS; ++i) {
            // A default id would mean the destructor never wrote to this slot.
            ASSERT_NE(destroyed[g][i], std::thread::id()) << g << " " << i;
            ASSERT_NE(destroyed[g][i], givers[g]) << g << " " << i;
        }
    }
}

} // namespace
} // namespace vyx::net::venue::test
