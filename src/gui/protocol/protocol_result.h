#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "models/rider.h"
#include "rules/rule_engine.h"

namespace vyx::gui::protocol
{

using TimeGetter = std::function<std::optional<double>()>;

// Reasons of the eliminations that refusals cause; they lift again when the refusals go.
inline constexpr std::string_view STYLE_REFUSAL_ELIMINATION = "Kizárva (3. megállás)";
inline constexpr std::string_view TABLE_C_REFUSAL_ELIMINATION = "Kizárva (2. megállás)";

// What one rider's recomputation needs of the window: no grid.
struct ProtocolResultContext
{
    const rules::RuleEngine* engine = nullptr;
    const std::vector<std::string>* jump_labels = nullptr;
    TimeGetter time_allowed;
    TimeGetter ideal_time;
    TimeGetter time_limit;
    TimeGetter jump_off_time_allowed;
    TimeGetter jump_off_time_limit;
    // Asked when a time reaches its limit; gives "exclude", "continue" or empty and stores it itself.
    std::function<std::string(models::Rider& rider, bool jump_off)> ask_time_limit;
};

// Recomputes the rider's faults, penalties, derived scores, time limits and status from its
// protocol cells and times. True when `status` or `jump_off_status` changed.
bool recompute_protocol_result(models::Rider& rider, const ProtocolResultContext& context);

// Whether a course of the row has begun, so that numeric defaults do not show as results.
bool has_protocol_result(const models::Rider& rider, bool secondary);

// The style modes judge a style score besides faults.
bool is_style_mode(std::string_view mode);

} // namespace vyx::gui::protocol
