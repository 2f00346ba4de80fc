#pragma once

#include <QString>
#include <QStringList>

namespace vyx::app
{
class SettingsStore;
}

namespace vyx::gui::checkout
{

// The name journalled when a machine knows no operator at all.
inline constexpr const char* UNKNOWN_OPERATOR = "Ismeretlen kezelő";

// Runs of white space as one blank, ends trimmed.
QString clean_operator_name(const QString& name);

// The machine's profiles: the stored list, then the active name and the older single-operator name when
// they are not in it yet (names compared without regard to case, the first spelling met listed). Never
// empty.
QStringList operator_profiles(app::SettingsStore& settings);
// The active profile in the list's spelling; without one, the first of the list.
QString current_operator(app::SettingsStore& settings);
// Stores the cleaned list (the active name joining it when missing) and the active name under both of its
// keys, written to disk at once; gives the active name as stored. An empty active name raises
// vyx::UserError("Válassz aktív kezelőt.") and stores nothing.
QString save_operator_profiles(const QStringList& profiles, const QString& active,
                               app::SettingsStore& settings);
// The machine identity journalled beside the operator: network/client_id (trimmed, empty when stored
// empty), else the host name, else "Ismeretlen gép".
QString current_machine(app::SettingsStore& settings);

} // namespace vyx::gui::checkout
