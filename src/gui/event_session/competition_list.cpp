#include "gui/event_session/competition_list.h"

namespace vyx::gui::event_session
{

QString competition_text(const nlohmann::json& record, const char* key)
{
    if (!record.is_object() || !record.contains(key) || record[key].is_null())
        return {};
    const auto& value = record[key];
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

std::optional<portal::PortalCompetition> find_competition(const portal::PortalCompetitionList& competitions,
                                                          const QString& id)
{
    if (!competitions.is_array() || id.isEmpty())
        return std::nullopt;
    for (const auto& competition : competitions) {
        if (competition_text(competition, "id") == id)
            return competition;
    }
    return std::nullopt;
}

} // namespace vyx::gui::event_session
