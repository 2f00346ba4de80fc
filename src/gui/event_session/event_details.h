#pragma once

#include <optional>

#include <QString>

#include "portal/competition_tree.h"

namespace vyx::gui::event_session
{

// The latest last start of the competitions as "HH:MM", empty when none has start, end and starts.
QString day_last_rider_start(const portal::PortalCompetitionList& competitions);

// The event details line and the selected competition's start and course-building texts.
struct EventDetailsText
{
    QString summary; // "Startok: <day>: <n>  •  ...  •  Összesen: <n>" or "Napi startok: –"
    QString tooltip; // one "<day>: <n> start[, utolsó lovas kezdése: HH:MM]" line per day
    // Only with a selected competition.
    std::optional<QString> competition_start;
    std::optional<QString> course_build;
};
EventDetailsText event_details_text(const portal::PortalCompetitionList& competitions,
                                    const std::optional<portal::PortalCompetition>& selected);

} // namespace vyx::gui::event_session
