#pragma once

#include <cstddef>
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

// The status equals the status constant capitals with its letters in capitals ("el" is STATUS_EL).
// Statuses are ASCII words, so this needs no Unicode mapping.
inline bool status_in_capitals_is(std::string_view status, std::string_view capitals)
{
    if (status.size() != capitals.size())
        return false;
    for (std::size_t i = 0; i < status.size(); ++i) {
        char c = status[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != capitals[i])
            return false;
    }
    return true;
}

} // namespace vyx::models
