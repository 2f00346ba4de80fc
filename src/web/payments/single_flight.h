#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vyx::web::payments
{

// One run per key at a time: a caller that finds a run of its key going waits for it to end instead
// of starting its own, and then reads what that run left behind.
class SingleFlight
{
public:
    // Runs work unless a run of the key is going; then waits for it. True when this call ran the work
    // (its failure reaches only this caller).
    bool run_or_join(const std::string& key, const std::function<void()>& work);

    // Callers waiting on a running key; blocks until at least count wait (for tests).
    void wait_for_joiners(const std::string& key, std::size_t count);

private:
    struct Flight
    {
        bool done = false;
        std::size_t joiners = 0;
    };

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, std::shared_ptr<Flight>> m_flights;
};

} // namespace vyx::web::payments
