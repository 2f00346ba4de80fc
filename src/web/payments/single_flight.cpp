/*
 * Shares one run of work among concurrent callers of a key: the first stores a Flight in the map
 * and runs unlocked, later ones wait on m_changed until that Flight is done.
 */
#include "web/payments/single_flight.h"

namespace vyx::web::payments
{

bool SingleFlight::run_or_join(const std::string& key, const std::function<void()>& work)
{
    std::shared_ptr<Flight> flight;
    {
        std::unique_lock lock(m_mutex);
        auto found = m_flights.find(key);
        if (found != m_flights.end()) {
            flight = found->second;
            ++flight->joiners;
            m_changed.notify_all();
            // The shared_ptr copy keeps the Flight alive after finish erases the map entry, so
            // done stays readable.
            m_changed.wait(lock, [&] { return flight->done; });
            return false;
        }
        flight = std::make_shared<Flight>();
        m_flights.emplace(key, flight);
    }
    const auto finish = [&] {
        std::lock_guard lock(m_mutex);
        flight->done = true;
        m_flights.erase(key);
        m_changed.notify_all();
    };
    try {
        work();
    } catch (...) {
        // Finishing before the rethrow wakes the joiners; otherwise a failed run would leave them
        // waiting.
        finish();
        throw;
    }
    finish();
    return true;
}

void SingleFlight::wait_for_joiners(const std::string& key, std::size_t count)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] {
        auto found = m_flights.find(key);
        return found != m_flights.end() && found->second->joiners >= count;
    });
}

} // namespace vyx::web::payments
