/*
 * Provides a small combo box that places its own popup within the screen and can step through its
 * entries by clicks instead of opening a list. Opening goes through the base class first, and the
 * placement follows from the event loop.
 */
#include "gui/screens/compact_combo_box.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QListView>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

namespace vyx::gui::screens
{

CompactComboBox::CompactComboBox(bool toggle_on_click, QWidget* parent)
    : QComboBox(parent), m_toggle_on_click(toggle_on_click)
{
    setMaxVisibleItems(2);
    auto* list = new QListView(this);
    list->setStyleSheet(QStringLiteral("QListView::item { height: 20px; padding: 1px 4px; }"));
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setFixedHeight(56);
    setView(list);
}

void CompactComboBox::showPopup()
{
    QComboBox::showPopup();
    // Deferred so that this geometry is applied after the base class has placed the popup.
    QTimer::singleShot(0, this, &CompactComboBox::place_popup);
}

void CompactComboBox::place_popup()
{
    QWidget* popup = view()->window();
    QScreen* screen = this->screen();
    // If the list has no window of its own, setting the geometry would move the whole window
    // containing the box.
    if (popup == window() || !screen) {
        return;
    }
    const QRect area = screen->availableGeometry();
    int rows = 0;
    for (int row = 0; row < count(); ++row) {
        rows += std::max(20, view()->sizeHintForRow(row));
    }
    // At most 180 wide: a box of 120 with a hint of 130 gives 154.
    const int width = std::min(180, std::max(this->width(), view()->sizeHintForColumn(0) + 24));
    const int height = std::max(60, 16 + rows);
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    // The inner max keeps clamp's upper bound from falling below its lower one.
    int left = std::clamp(origin.x(), area.left(), std::max(area.left(), area.right() - width + 1));
    int top = origin.y() + this->height();
    // Opens upwards when there is no room below.
    if (top + height > area.bottom() + 1) {
        top = std::max(area.top(), origin.y() - height);
    }
    popup->setGeometry(left, top, width, height);
}

void CompactComboBox::mousePressEvent(QMouseEvent* event)
{
    if (m_toggle_on_click && event->button() == Qt::LeftButton) {
        if (count() >= 2) {
            // Wraps round, and an empty selection (-1) moves to entry 0.
            setCurrentIndex((currentIndex() + 1) % count());
        }
        event->accept();
        return;
    }
    QComboBox::mousePressEvent(event);
}

void CompactComboBox::mouseReleaseEvent(QMouseEvent* event)
{
    // Swallowed because the base class never saw the matching press.
    if (m_toggle_on_click && event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    QComboBox::mouseReleaseEvent(event);
}

} // namespace vyx::gui::screens
