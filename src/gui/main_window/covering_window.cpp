/*
 * Listens to both windows through an event filter and rechecks their geometry whenever one is
 * shown, hidden, moved, resized or changes state. The result switches painting of the covered
 * window off or on.
 */
#include "gui/main_window/covering_window.h"

#include <QEvent>
#include <QWidget>

namespace vyx::gui::main_window
{

CoveringWindowWatch::CoveringWindowWatch(QWidget& covered, QWidget& cover)
    : m_covered(&covered), m_cover(&cover)
{
    covered.installEventFilter(this);
    cover.installEventFilter(this);
    check();
}

CoveringWindowWatch::~CoveringWindowWatch()
{
    if (m_covered)
        m_covered->removeEventFilter(this);
    if (m_cover)
        m_cover->removeEventFilter(this);
    set_covered(false);
}

bool CoveringWindowWatch::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowStateChange:
        check();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void CoveringWindowWatch::check()
{
    // A minimized window can still report itself visible, hence the separate test. Frames with
    // equal edges count as covering.
    const bool covered = m_covered && m_cover && m_cover->isVisible() && !m_cover->isMinimized() &&
                         m_covered->isVisible() &&
                         m_cover->frameGeometry().contains(m_covered->frameGeometry());
    set_covered(covered);
}

void CoveringWindowWatch::set_covered(bool covered)
{
    // Only a real change goes on, so repeated move events do not trigger repaints. If the covered
    // window is already destroyed, nothing is left to switch.
    if (covered == m_covered_now || !m_covered)
        return;
    m_covered_now = covered;
    m_covered->setUpdatesEnabled(!covered);
    if (!covered)
        m_covered->update();
}

} // namespace vyx::gui::main_window
