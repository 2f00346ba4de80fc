#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "competition/local_time.h"

namespace vyx::competition
{

// Competitions of the event as the portal's event data lists them (key/value records: id, title,
// name, day, court, start_time, end_time, starts or entries, state).
using PortalCompetitions = nlohmann::json;

struct ScheduleSuggestion
{
    std::string competition_id;
    std::string title;
    LocalDateTime original_start;
    LocalDateTime suggested_start;
    long long break_before_minutes = 0;
};

struct ScheduleAdvice
{
    std::string direction; // "delay" or "early"
    long long difference_minutes = 0;
    LocalDateTime planned_rider_start;
    LocalDateTime actual_rider_start;
    LocalDateTime projected_current_end;
    std::vector<ScheduleSuggestion> suggestions;
};

// The date in a day label: year, month and day numbers in this order ("2026.05.01. (péntek)",
// "2026-5-1").
std::optional<std::chrono::year_month_day> parse_schedule_day(std::string_view value);

// "HH:MM" or "HH:MM:SS" at the start of the text on that day.
std::optional<LocalDateTime> schedule_datetime(std::chrono::year_month_day day, std::string_view value);

// The current class's start (even when past, unless finished), else the first later class that
// starts at or after now.
std::optional<LocalDateTime> next_scheduled_competition_start(const PortalCompetitions& competitions,
                                                              std::string_view current_competition_id,
                                                              LocalDateTime now = current_local_time());

// How the later classes of the day on the same ring would move when the running rider started
// `threshold_minutes` or more away from plan. No value when there is nothing to advise.
std::optional<ScheduleAdvice>
analyze_schedule_delay(const PortalCompetitions& competitions, std::string_view competition_id,
                       const nlohmann::json& current_position, std::string_view current_planned_start,
                       const nlohmann::json& elapsed_seconds, LocalDateTime now = current_local_time(),
                       int threshold_minutes = 5);
std::optional<ScheduleAdvice>
analyze_schedule_delay(const PortalCompetitions& competitions, std::string_view competition_id,
                       long long current_position, std::string_view current_planned_start,
                       double elapsed_seconds, LocalDateTime now = current_local_time(),
                       int threshold_minutes = 5);

} // namespace vyx::competition
