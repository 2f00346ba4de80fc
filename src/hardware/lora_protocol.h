#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/clock.h"

namespace vyx::hardware
{

// Gate numbers (the protocol's node ids) 1 to GATE_COUNT are accepted.
inline constexpr int GATE_COUNT = 3;

// Bits of the flags field of STATUS and EVENT lines.
inline constexpr std::int64_t FLAG_SENSOR_OPEN = 1;
inline constexpr std::int64_t FLAG_ARMED = 2;
inline constexpr std::int64_t FLAG_TIME_SYNCED = 4;
inline constexpr std::int64_t FLAG_BATTERY_LOW = 8;
inline constexpr std::int64_t FLAG_MONITOR_ACTIVE = 16;
inline constexpr std::int64_t FLAG_REPLAYED = 32;
inline constexpr std::int64_t FLAG_BATTERY_DIRECT_MV = 64;
inline constexpr std::int64_t FLAG_POWER_TELEMETRY = 128;

// "RECEIVER_READY..." line of the receiver.
struct ReadyRecord
{
    std::string raw;
};

// STATUS line, 9 fields or 11 with power telemetry.
struct StatusRecord
{
    std::int64_t node_id = 0;
    std::int64_t sequence = 0;
    std::int64_t boot_id = 0;
    std::int64_t battery_mv = 0;
    std::int64_t flags = 0;
    std::int64_t uptime_seconds = 0;
    double rssi = 0.0;
    double snr = 0.0;
    std::optional<double> current_ma;
    std::optional<double> power_mw;
    std::string raw;
};

// EVENT line: one beam event of a gate.
struct GateEvent
{
    std::int64_t node_id = 0;
    std::int64_t sequence = 0;
    std::int64_t boot_id = 0;
    // The gate's own microsecond clock; comparable only within one gate and boot id.
    std::int64_t node_time_us = 0;
    // The receiver's microsecond clock; meaningful only with FLAG_TIME_SYNCED.
    std::int64_t base_time_us = 0;
    // Receiver clock at arrival; minus base_time_us it is the radio transport delay.
    std::int64_t base_receive_us = 0;
    std::int64_t battery_mv = 0;
    std::int64_t flags = 0;
    double rssi = 0.0;
    double snr = 0.0;
    std::string raw;
    // Seconds already on the clock when this event started it (a start after a pause); 0 from the
    // receiver.
    double elapsed_before_start = 0.0;
};

using LoraRecord = std::variant<ReadyRecord, StatusRecord, GateEvent>;

// A gate's state as the gateway reports it.
struct GateStatus
{
    int node_id = 0;
    std::int64_t boot_id = 0;
    std::int64_t sequence = 0;
    bool online = true;
    bool armed = false;
    bool sensor_open = false;
    bool time_synced = false;
    bool battery_low = false;
    bool battery_direct_mv = false;
    std::int64_t battery_mv = 0;
    bool power_telemetry = false;
    std::optional<double> current_ma;
    std::optional<double> power_mw;
    double rssi = 0.0;
    double snr = 0.0;
    // Monotonic clock in seconds when the status was built.
    double last_seen_monotonic = 0.0;

    bool operator==(const GateStatus&) const = default;
};

// The record of one received line, or no value for an empty, foreign or malformed line.
// The bytes are decoded as UTF-8 with undecodable bytes replaced; surrounding white space is removed.
std::optional<LoraRecord> parse_lora_line(std::string_view line);

GateStatus gate_status(const StatusRecord& record, const common::Clock& clock);
GateStatus gate_status(const GateEvent& record, const common::Clock& clock);

// Whether a candidate status may replace the stored one: no stored status, another boot id, or a
// sequence not behind the stored one in 32-bit wrap-around order.
bool is_current_status(const GateStatus& candidate, const std::optional<GateStatus>& stored);

// Seconds of the monotonic clock as a real number.
double monotonic_seconds(const common::Clock& clock);

// Key/value form of the records, with "kind" "ready", "status" or "event".
void to_json(nlohmann::json& json, const ReadyRecord& record);
void to_json(nlohmann::json& json, const StatusRecord& record);
void to_json(nlohmann::json& json, const GateEvent& record);
void to_json(nlohmann::json& json, const GateStatus& status);

} // namespace vyx::hardware
