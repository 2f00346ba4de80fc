#include "hardware/photocell_power_logger.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

namespace vyx::hardware
{

namespace
{

constexpr std::string_view HEADER =
    "timestamp;node_id;voltage_v;current_ma;power_w;monitoring_active;armed;beam_interrupted;rssi_dbm;snr_db";
constexpr std::string_view BOM = "\xEF\xBB\xBF";

std::tm local_tm(common::UtcTime time)
{
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(time));
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

[[noreturn]] void throw_errno(const std::string& what, const std::filesystem::path& path)
{
    throw std::filesystem::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

} // namespace

std::string local_iso_with_offset(common::UtcTime time)
{
    const std::tm local = local_tm(time);
    const long offset = local.tm_gmtoff;
    const long magnitude = offset < 0 ? -offset : offset;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                       offset < 0 ? '-' : '+', magnitude / 3600, (magnitude % 3600) / 60);
}

PhotocellPowerLogger::PhotocellPowerLogger(std::filesystem::path directory, const common::Clock& clock)
    : m_directory(std::move(directory)), m_clock(clock)
{}

std::filesystem::path PhotocellPowerLogger::file_for(common::UtcTime timestamp) const
{
    const std::tm local = local_tm(timestamp);
    return m_directory / fmt::format("photocell-power-{:04}-{:02}-{:02}.csv", local.tm_year + 1900,
                                     local.tm_mon + 1, local.tm_mday);
}

std::optional<std::filesystem::path> PhotocellPowerLogger::append(const LoraRecord& record,
                                                                  std::optional<common::UtcTime> timestamp)
{
    const auto* status = std::get_if<StatusRecord>(&record);
    if (status == nullptr || (status->flags & FLAG_POWER_TELEMETRY) == 0) {
        return std::nullopt;
    }
    const common::UtcTime when = timestamp.value_or(m_clock.now_utc());
    std::filesystem::create_directories(m_directory);
    const std::filesystem::path path = file_for(when);

    std::string text;
    std::error_code size_error;
    const auto size = std::filesystem::file_size(path, size_error);
    if (size_error || size == 0) {
        text.append(BOM).append(HEADER).append("\r\n");
    }
    const auto bit = [&](std::int64_t flag) { return (status->flags & flag) != 0 ? 1 : 0; };
    text += fmt::format("{};{};{:.3f};{:.3f};{:.6f};{};{};{};{:.1f};{:.1f}\r\n", local_iso_with_offset(when),
                        status->node_id, static_cast<double>(status->battery_mv) / 1000.0,
                        status->current_ma.value_or(0.0), status->power_mw.value_or(0.0) / 1000.0,
                        bit(FLAG_MONITOR_ACTIVE), bit(FLAG_ARMED), bit(FLAG_SENSOR_OPEN), status->rssi,
                        status->snr);

    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) {
        throw_errno("cannot open power log", path);
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const int saved_errno = errno;
    const bool flushed = std::fflush(file) == 0;
    const bool closed = std::fclose(file) == 0;
    if (!written || !flushed || !closed) {
        if (!written) {
            errno = saved_errno;
        }
        throw_errno("cannot write power log", path);
    }
    return path;
}

} // namespace vyx::hardware
