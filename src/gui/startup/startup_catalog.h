#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "gui/startup/event_selection_dialog.h"
#include "gui/startup/startup_events.h"

namespace vyx::gui::startup
{

// The catalogue the start-up loop keeps across its dialogs: the cache at first, then the loader's report.
// A failed load keeps the events shown so far; the dialog open at that moment is refreshed in place.
class StartupCatalog : public QObject
{
public:
    StartupCatalog(EventList cached, EventCatalogLoader* loader, QObject* parent = nullptr);

    const EventList& events() const { return m_events; }
    const QString& error() const { return m_error; }
    bool loading() const { return m_loading; }

    // The dialog that gets the report while it is open; null when none is.
    void set_open_dialog(EventSelectionDialog* dialog) { m_dialog = dialog; }

    void on_loaded(const EventList& events, const QString& error);

private:
    EventList m_events;
    QString m_error;
    bool m_loading = true;
    QPointer<EventSelectionDialog> m_dialog;
};

} // namespace vyx::gui::startup
