#include "gui/venue_link/venue_link_services.h"

#include "gui/event_session/judge_round.h"
#include "gui/look/prompter.h"
#include "gui/venue_link/venue_link_host.h"

namespace vyx::gui::venue_link
{

void ProtocolLockClient::release_protocol_lock()
{
    // Without a lock component there is no lock to give back; the fields are cleared all the same.
}

bool ProtocolLockClient::acquire_protocol_lock()
{
    if (!m_host)
        return false;
    if (!m_host->current_event_id() || m_host->current_event_id()->isEmpty()) {
        m_host->round().state().protocol_lock_acquired = false;
        m_host->venue_link_state().protocol_lock_competition_id.clear();
        return true;
    }
    // An open event shares its protocol through the venue server; without a lock component no lock can be
    // had, and opening without one could overwrite another machine's results.
    m_host->prompter().critical(m_host->window(), QStringLiteral("Jegyzőkönyv nem nyitható meg"),
                                QStringLiteral("A központi szerver nem érhető el."));
    return false;
}

} // namespace vyx::gui::venue_link
