#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vyx::net::venue
{

// Lets go of what it is given on a thread of its own. A parsed live payload is thousands of nodes, and
// freeing the one a write replaced took about half a millisecond that the write's answer waited for.
class BackgroundRelease
{
public:
    BackgroundRelease();
    // What is still waiting is let go of here.
    ~BackgroundRelease();
    BackgroundRelease(const BackgroundRelease&) = delete;
    BackgroundRelease& operator=(const BackgroundRelease&) = delete;

    void release(std::shared_ptr<const void> item);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::shared_ptr<const void>> m_items;
    bool m_stopping = false;
    std::thread m_thread; // last: started once the rest is made
};

} // namespace vyx::net::venue
