/*
 * Records the loader's report first and then refreshes the open dialog, so a dialog opened later
 * can be given the same result from the accessors.
 */
#include "gui/startup/startup_catalog.h"

namespace vyx::gui::startup
{

StartupCatalog::StartupCatalog(EventList cached, EventCatalogLoader* loader, QObject* parent)
    : QObject(parent), m_events(std::move(cached))
{
    if (loader != nullptr)
        connect(loader, &EventCatalogLoader::loaded, this,
                [this](const EventList& events, const QString& error) { on_loaded(events, error); });
}

void StartupCatalog::on_loaded(const EventList& events, const QString& error)
{
    m_loading = false;
    m_error = error;
    // After a failure the dialog gets the older events together with the new error.
    if (error.isEmpty())
        m_events = events;
    if (m_dialog)
        m_dialog->update_catalog(m_events, m_error, false);
}

} // namespace vyx::gui::startup
