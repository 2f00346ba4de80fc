#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "portal/competition_tree.h"

namespace vyx::gui::event_session
{

// A competition record's member as text: a string as it is, another value as JSON, empty when absent
// or null.
QString competition_text(const nlohmann::json& record, const char* key);

// The list entry whose id equals the id, or nothing.
std::optional<portal::PortalCompetition> find_competition(const portal::PortalCompetitionList& competitions,
                                                          const QString& id);

// The portal state of a finished competition with its official result.
inline constexpr int COMPETITION_STATE_FINISHED = 4;
// A record's portal state: an integer, a number or a number's text; 0 otherwise.
int competition_state(const portal::PortalCompetition& competition);

// A start time as labels show it: HH:MM or HH:MM:SS as HH:MM, anything else trimmed and unchanged.
QString shown_start_time(const QString& start_time);
// "<day> <start> | <title>", "✓ " first for a finished competition.
QString competition_selector_label(const portal::PortalCompetition& competition);
// "<start> | <title>" for the open list under a day heading.
QString competition_popup_label(const portal::PortalCompetition& competition);
// The popup width for the widest item text and the screen's available width.
int competition_popup_width(int widest_item, int screen_width);

// One row of the competition selector: a day's heading, or a competition under it.
struct CompetitionSelectorRow
{
    bool heading = false;
    // The heading's text, or the competition's selector label.
    QString label;
    // A competition's label in the open list, its id and portal state.
    QString popup_label;
    QString id;
    int state = 0;
};
// Each day's heading, counting that day's competitions over the whole list, before each run of the day's
// competitions; nothing for a list that is not an array.
std::vector<CompetitionSelectorRow>
competition_selector_rows(const portal::PortalCompetitionList& competitions);

} // namespace vyx::gui::event_session
