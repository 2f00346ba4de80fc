#pragma once

#include <QString>
#include <QStringList>

class QComboBox;

namespace vyx::gui::screens
{

// The eight role values a gate can take, in the selectors' order, with their labels.
struct RoleOption
{
    const char* label;
    const char* value;
};
inline constexpr RoleOption ROLE_OPTIONS[] = {
    {"START", "start"},
    {"KÖZTES", "split"},
    {"CÉL", "finish"},
    {"START + KÖZTES", "start+split"},
    {"START + CÉL", "start+finish"},
    {"KÖZTES + CÉL", "split+finish"},
    {"START + KÖZTES + CÉL", "start+split+finish"},
    {"NINCS / MEGFIGYELÉS", "monitor"},
};
// The order in which a combined value names its roles.
inline constexpr const char* ROLE_SEQUENCE[] = {"start", "split", "finish"};
inline constexpr const char* ROLE_MONITOR = "monitor";

// Old and hand-edited values read as one of the eight: "stop" is the finish, "auto" the default, a
// comma joins like "+", and roles are put in the fixed order; nothing recognised is "monitor".
QString normalized_role_value(const QString& value, const QString& fallback = QLatin1String(ROLE_MONITOR));
// The roles of a normalised value in order; none for "monitor".
QStringList roles_of_value(const QString& value);
// "START + CÉL"; "FIGYEL" for a value without roles.
QString role_value_label(const QString& value);
// "Elindítja az időt, majd megállít és ment"; "Nem vezérli az órát" for "monitor".
QString role_value_description(const QString& value);
// Fills a selector with the eight options, the value as item data.
void add_role_options(QComboBox* combo);

} // namespace vyx::gui::screens
