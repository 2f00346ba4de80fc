/*
 * Blocks the calling thread for the given seconds through one shared instance; zero or a negative
 * value returns at once.
 */
#include "net/client/sleeper.h"

#include <chrono>
#include <thread>

namespace vyx::net::client
{

void SystemSleeper::sleep(double seconds)
{
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

SystemSleeper& SystemSleeper::instance()
{
    static SystemSleeper sleeper;
    return sleeper;
}

} // namespace vyx::net::client
