/*
 * Draws two marks on top of the finished cell: a see-through tint with thin lines for jump-off
 * candidates, and a black bar at the right edge of the separator column. Both are drawn cell by
 * cell, so neighbouring cells join into a continuous band or line.
 */
#include "gui/protocol/protocol_separator_delegate.h"

#include <QPainter>

#include "gui/protocol/protocol_grid_host.h"
#include "gui/protocol/protocol_style.h"

namespace vyx::gui::protocol
{

ProtocolSeparatorDelegate::ProtocolSeparatorDelegate(ProtocolTable* table, ProtocolGridHost& protocol)
    : ProtocolEnterDelegate(table), m_protocol(protocol)
{}

void ProtocolSeparatorDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const
{
    // The base paints first; otherwise it could cover the marks.
    ProtocolEnterDelegate::paint(painter, option, index);
    const QRect cell = option.rect;
    if (index.data(JUMP_OFF_CANDIDATE_ROLE).toBool()) {
        painter->save();
        painter->fillRect(cell, QColor(0x0e, 0xa5, 0xe9, 48));
        painter->setPen(QPen(QColor(0x08, 0x91, 0xb2, 150), 1));
        painter->drawLine(cell.topLeft(), cell.topRight());
        painter->drawLine(cell.bottomLeft(), cell.bottomRight());
        painter->restore();
    }
    const int separator = m_protocol.base_course_separator_col();
    if (m_protocol.has_jump_off_labels() && separator >= 0 && index.column() == separator) {
        painter->save();
        // QRect::right() is the last pixel inside the cell, so a right edge of 99 gives a bar over
        // 97 to 99.
        painter->fillRect(QRect(cell.right() - 2, cell.top(), 3, cell.height()), Qt::black);
        painter->restore();
    }
}

} // namespace vyx::gui::protocol
