#pragma once

#include <filesystem>
#include <optional>

#include "common/clock.h"
#include "hardware/lora_protocol.h"

namespace vyx::hardware
{

// Where the gateway hands the power telemetry of a gate; throws on a file-system error.
class PowerLog
{
public:
    virtual ~PowerLog() = default;
    // The file written to, or no value when the record carries no power telemetry.
    virtual std::optional<std::filesystem::path> append(const LoraRecord& record,
                                                        std::optional<common::UtcTime> timestamp) = 0;
};

// Daily CSV of the gates' power telemetry: "photocell-power-YYYY-MM-DD.csv" (local day), UTF-8 with a
// byte-order mark, ";" separators, CR LF rows. Every row is flushed and the file closed so it stays
// readable after a crash.
class PhotocellPowerLogger final : public PowerLog
{
public:
    explicit PhotocellPowerLogger(std::filesystem::path directory,
                                  const common::Clock& clock = common::SystemClock::instance());

    // One row for a status record with FLAG_POWER_TELEMETRY; the time stamp defaults to now.
    std::optional<std::filesystem::path> append(const LoraRecord& record,
                                                std::optional<common::UtcTime> timestamp) override;
    std::optional<std::filesystem::path> append(const LoraRecord& record)
    {
        return append(record, std::nullopt);
    }

    const std::filesystem::path& directory() const { return m_directory; }
    std::filesystem::path file_for(common::UtcTime timestamp) const;

private:
    std::filesystem::path m_directory;
    const common::Clock& m_clock;
};

// "2026-05-01T10:15:00+02:00": local time of the machine to the second with its UTC offset.
std::string local_iso_with_offset(common::UtcTime time);

} // namespace vyx::hardware
