/*
 * Turns the microsecond stamps of gate events into seconds, both for the time between two beams
 * and for the delay of one packet. Each function works on its arguments alone and gives no value
 * rather than a doubtful number.
 */
#include "hardware/gate_timing.h"

namespace vyx::hardware
{
namespace
{

constexpr double MICROSECONDS = 1'000'000.0;
constexpr double LONGEST_RUN_SECONDS = 3600.0;
constexpr double LIVE_DELAY_LIMIT_SECONDS = 2.0;

bool time_synced(const GateEvent& event)
{
    return (event.flags & FLAG_TIME_SYNCED) != 0;
}

} // namespace

std::optional<double> hardware_event_elapsed(const GateEvent& start_event, const GateEvent& finish_event)
{
    std::int64_t start = 0;
    std::int64_t finish = 0;
    if (start_event.node_id == finish_event.node_id && start_event.boot_id == finish_event.boot_id) {
        start = start_event.node_time_us;
        finish = finish_event.node_time_us;
    } else if (time_synced(start_event) && time_synced(finish_event)) {
        start = start_event.base_time_us;
        finish = finish_event.base_time_us;
    } else {
        return std::nullopt;
    }
    // A stamp of 0 or below counts as missing. A finish not later than the start gives nothing,
    // even if the carried-over time would make the sum positive.
    if (start <= 0 || finish <= start) {
        return std::nullopt;
    }
    // Stamps 5,000,000 and 47,500,000 with 10 s carried over give 42.5 + 10 = 52.5 s.
    const double elapsed =
        static_cast<double>(finish - start) / MICROSECONDS + start_event.elapsed_before_start;
    if (elapsed > 0.0 && elapsed < LONGEST_RUN_SECONDS) {
        return elapsed;
    }
    return std::nullopt;
}

std::optional<double> event_transport_delay(const GateEvent& event)
{
    if (!time_synced(event) || event.base_time_us <= 0 || event.base_receive_us <= event.base_time_us) {
        return std::nullopt;
    }
    const double delay = static_cast<double>(event.base_receive_us - event.base_time_us) / MICROSECONDS;
    const double limit = (event.flags & FLAG_REPLAYED) != 0 ? LONGEST_RUN_SECONDS : LIVE_DELAY_LIMIT_SECONDS;
    if (delay > 0.0 && delay <= limit) {
        return delay;
    }
    return std::nullopt;
}

} // namespace vyx::hardware
