#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace vyx::common
{

using UtcTime = std::chrono::system_clock::time_point;
using MonotonicTime = std::chrono::steady_clock::time_point;

// Everything that waits, expires or stamps takes a Clock& so tests drive time.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual UtcTime now_utc() const = 0;
    virtual MonotonicTime monotonic() const = 0;
};

class SystemClock final : public Clock
{
public:
    UtcTime now_utc() const override { return std::chrono::system_clock::now(); }
    MonotonicTime monotonic() const override { return std::chrono::steady_clock::now(); }
    static SystemClock& instance();
};

// Starts at a fixed time; only advance() moves it. Safe across threads.
class FakeClock final : public Clock
{
public:
    explicit FakeClock(UtcTime start = UtcTime{std::chrono::seconds(1777629600)}); // 2026-05-01T10:00:00Z
    UtcTime now_utc() const override;
    MonotonicTime monotonic() const override;
    void advance(std::chrono::nanoseconds step);
    void set_utc(UtcTime value);

private:
    mutable std::mutex m_mutex;
    UtcTime m_utc;
    MonotonicTime m_monotonic;
};

// "2026-05-01T10:00:00.123+00:00": UTC to the millisecond with the offset written out.
std::string utc_iso(UtcTime time);
std::string utc_now(const Clock& clock = SystemClock::instance());

// Local time of the machine to the second, without offset: "2026-05-01T12:00:00".
std::string local_iso_seconds(UtcTime time);

// ISO 8601 with or without fraction and offset ("Z", "+02:00", "+0200"); a text without offset is
// read as UTC unless a zone is given. std::nullopt when it does not parse.
std::optional<UtcTime> parse_iso(const std::string& text);

// Europe/Budapest calendar day "YYYY-MM-DD" and local time "HH:MM:SS" of an instant.
std::string budapest_date(UtcTime time);
std::string budapest_time(UtcTime time);
// An instant from a Budapest wall-clock date and time ("2026-05-01", "10:00" or "10:00:00").
std::optional<UtcTime> budapest_to_utc(const std::string& date, const std::string& time);

// Seconds as a double between two monotonic times.
double seconds_between(MonotonicTime from, MonotonicTime to);

} // namespace vyx::common
