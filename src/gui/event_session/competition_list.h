#pragma once

#include <optional>

#include <QString>

#include "portal/competition_tree.h"

namespace vyx::gui::event_session
{

// The list entry whose id equals the id, or nothing.
std::optional<portal::PortalCompetition> find_competition(const portal::PortalCompetitionList& competitions,
                                                          const QString& id);

} // namespace vyx::gui::event_session
