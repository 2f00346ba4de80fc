#pragma once

#include <string>
#include <string_view>

namespace vyx::models
{

// Result modes: they drive time faults, sort keys and tie keys.
inline constexpr std::string_view MODE_FAULTS_TIME = "faults_time";
inline constexpr std::string_view MODE_FAULTS_TIME_JUMP_OFF = "faults_time_jump_off";
inline constexpr std::string_view MODE_TIME_ALLOWED_ONLY = "time_allowed_only";
inline constexpr std::string_view MODE_IDEAL_TIME = "ideal_time";
inline constexpr std::string_view MODE_TABLE_C = "table_c";
inline constexpr std::string_view MODE_PROGRESSIVE_SCORE = "progressive_score";
inline constexpr std::string_view MODE_TWO_PHASE = "two_phase";
inline constexpr std::string_view MODE_TWO_PHASE_CONTINUOUS = "two_phase_continuous";
inline constexpr std::string_view MODE_TWO_ROUND = "two_round";
inline constexpr std::string_view MODE_WINNING_ROUND = "winning_round";
inline constexpr std::string_view MODE_STYLE_COMPETITION = "style_competition";
inline constexpr std::string_view MODE_STYLE_JUMP_OFF = "style_jump_off";

// One rule of the national rules (or the style rules). The table of known rules and the
// recognition of a judging text live in rules/rule_profiles.h; the record sits here because a
// Competition carries the profile in force.
struct RuleProfile
{
    std::string name;
    std::string table;
    std::string mode;
    bool uses_time_allowed = false;
    bool uses_ideal_time = false;
    bool time_decides = true;
    bool jump_off = false;
    int phase_count = 1;
    std::string source;
    std::string notes;

    friend bool operator==(const RuleProfile&, const RuleProfile&) = default;
};

} // namespace vyx::models
