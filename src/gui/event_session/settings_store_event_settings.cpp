#include "gui/event_session/settings_store_event_settings.h"

namespace vyx::gui::event_session
{

void SettingsStoreEventSettings::remove_group(const std::string& group)
{
    // QSettings removes the key together with every key below it.
    m_store.remove(QString::fromStdString(group));
}

bool SettingsStoreEventSettings::sync()
{
    return m_store.sync();
}

} // namespace vyx::gui::event_session
