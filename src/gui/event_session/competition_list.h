#pragma once

#include <optional>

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

} // namespace vyx::gui::event_session
