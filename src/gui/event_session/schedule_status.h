#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include <QString>

#include "models/rider.h"
#include "portal/event_catalog.h"

class QLabel;

namespace vyx::gui::event_session
{

// The competition record whose id is the roster's, with its start time taken from the first rider's
// planned start (hours and minutes); nothing when the roster or the time gives none.
std::optional<nlohmann::json>
apply_official_competition_start_time(portal::PortalCompetitionList& competitions,
                                      const QString& competition_id, const models::RiderList& riders);

// The schedule badge's state and text from the competition's state and start time and what is known
// locally.
std::pair<QString, QString> competition_lifecycle_badge(const nlohmann::json& state,
                                                        const QString& start_time, bool protocol_active,
                                                        bool has_started, bool all_finished = false);

struct ScheduleReference
{
    long long position = 0;
    std::string planned_start;
    double elapsed_seconds = 0.0;
};

// The running rider's place, planned start and elapsed time in a live state; between rounds the next
// rider not yet done, as if it started now.
ScheduleReference schedule_reference_from_payload(const nlohmann::json& payload,
                                                  long long fallback_position = 0,
                                                  const std::string& fallback_planned_start = {});

// The members of a live state that the schedule advisor reads (the class, the clock, the current order
// and each start-list row's order, status and planned start): what is kept of another machine's state.
nlohmann::json schedule_advisor_view(const nlohmann::json& payload);

// "12 PERC KÉSÉS", "1 ÓRA 5 PERC ELŐNY".
QString schedule_difference_label(const std::string& direction, std::optional<long long> minutes);

// A click on the label runs the action.
void install_schedule_badge_click(QLabel* label, std::function<void()> action);

} // namespace vyx::gui::event_session
