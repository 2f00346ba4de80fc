#pragma once

#include <string_view>

namespace vyx::models
{

// Statuses of a start (`Rider::status` and `Rider::jump_off_status`).
inline constexpr std::string_view STATUS_NOT_STARTED = "NOT_STARTED";
inline constexpr std::string_view STATUS_RUNNING = "RUNNING";
inline constexpr std::string_view STATUS_FINISHED = "FINISHED";
inline constexpr std::string_view STATUS_EL = "EL";
inline constexpr std::string_view STATUS_RET = "RET";
inline constexpr std::string_view STATUS_WD = "WD";
inline constexpr std::string_view STATUS_DNS = "DNS";
inline constexpr std::string_view STATUS_VK = "VK";

// Run statuses of the current start (`Competition::status`).
inline constexpr std::string_view RUN_WAITING = "WAITING";
inline constexpr std::string_view RUN_EL = "EL";
inline constexpr std::string_view RUN_RET = "RET";
inline constexpr std::string_view RUN_WD = "WD";

// A start is completed once it has a final status of any kind.
inline bool is_completed_status(std::string_view status)
{
    return status == STATUS_FINISHED || status == STATUS_EL || status == STATUS_RET || status == STATUS_WD ||
           status == STATUS_DNS || status == STATUS_VK;
}

} // namespace vyx::models
