/*
 * Turns mouse drags on the grid into row moves, and Enter, Delete and Backspace into calls on the
 * host. A press records the starting row, a move past half a row's height starts the drag and
 * opens a gap, painting adds the drop marker and the ghost, and the release passes source and
 * destination to the host. The table reorders nothing itself: it lends extra height to the rows
 * beside the gap and notes their former heights, which have to be back in place before the host
 * rebuilds the rows.
 */
#include "gui/protocol/protocol_table.h"

#include <algorithm>
#include <vector>

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "gui/protocol/protocol_enter_delegate.h"
#include "gui/protocol/protocol_grid_host.h"
#include "models/rule_profile.h"

namespace vyx::gui::protocol
{

ProtocolTable::ProtocolTable(ProtocolGridHost& host, QWidget* parent) : QTableWidget(parent), m_host(host)
{
    // The view does not take ownership of a delegate, so the table is also made its parent and
    // deletes it.
    setItemDelegate(new ProtocolEnterDelegate(this));
}

// The cursor position and the row offset may keep old values: a press sets the offset anew, and a
// drag sets the cursor position before anything is painted from it.
void ProtocolTable::reset_drag_state()
{
    m_drag_row.reset();
    m_drag_col.reset();
    m_drag_start_pos.reset();
    m_drag_target_row.reset();
    m_drag_insert_after = false;
    m_dragging_row = false;
    m_drag_ghost = QPixmap();
}

int ProtocolTable::natural_row_height(int row) const
{
    const auto found = m_drop_gap_rows.find(row);
    return found != m_drop_gap_rows.end() ? found->second : rowHeight(row);
}

void ProtocolTable::clear_drop_gap()
{
    for (const auto& [row, height] : m_drop_gap_rows) {
        // Rows may have been removed since the gap was opened, so a remembered row that no longer
        // exists is skipped.
        if (row >= 0 && row < rowCount()) {
            setRowHeight(row, height);
        }
    }
    m_drop_gap_rows.clear();
    m_drop_gap_boundary.reset();
}

void ProtocolTable::update_drop_gap(int target_row, bool insert_after)
{
    // Boundary n lies between rows n-1 and n. The lower half of row 3 and the upper half of row 4
    // both give 4, so the gap stays still while the pointer crosses from one to the other.
    const int boundary = insert_after ? target_row + 1 : target_row;
    if (m_drop_gap_boundary == boundary) {
        return;
    }
    // The old heights go back first, so that the heights saved below are the natural ones.
    // Otherwise the rows would keep growing as the pointer moves on.
    clear_drop_gap();
    m_drop_gap_boundary = boundary;
    const int gap = std::max(24, verticalHeader()->defaultSectionSize());
    // Both neighbours grow, each by the full gap: with a default section of 20 the gap is 24, and
    // a 30 px row becomes 54. At boundary 0 there is no row above, and at the end of the list none
    // below.
    for (const int row : {boundary - 1, boundary}) {
        if (row >= 0 && row < rowCount()) {
            m_drop_gap_rows[row] = rowHeight(row);
            setRowHeight(row, rowHeight(row) + gap);
        }
    }
}

void ProtocolTable::mousePressEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    const int row = rowAt(point.y());
    m_drag_row = row >= 0 ? std::optional<int>(row) : std::nullopt;
    const int col = columnAt(point.x());
    m_drag_col = col >= 0 ? std::optional<int>(col) : std::nullopt;
    m_drag_start_pos = point;
    // How far below the row's top edge it was grabbed; the ghost keeps this distance to the
    // pointer.
    m_drag_row_offset = row >= 0 ? std::max(0, point.y() - rowViewportPosition(row)) : 0;
    m_drag_target_row.reset();
    m_dragging_row = false;
    m_drag_ghost = QPixmap();
    QTableWidget::mousePressEvent(event);
}

void ProtocolTable::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if ((event->buttons() & Qt::LeftButton) && m_drag_row.has_value() &&
        state() != QAbstractItemView::EditingState && m_drag_start_pos.has_value()) {
        const int row = rowAt(point.y());
        // The natural height keeps the threshold steady when the dragged row itself borders the
        // gap. For a 30 px row the drag starts 15 px above or below the press, so a shaky click
        // does not move a rider.
        const int height = std::max(1, natural_row_height(*m_drag_row));
        if (row >= 0 && std::abs(point.y() - m_drag_start_pos->y()) >= height / 2) {
            if (!m_dragging_row) {
                // Grabbed before m_dragging_row is set and before the gap opens: grabbing runs
                // paintEvent, which would otherwise draw the drop marker into the picture, and the
                // row still has its normal height.
                m_drag_ghost = viewport()->grab(
                    QRect(0, rowViewportPosition(*m_drag_row), viewport()->width(), rowHeight(*m_drag_row)));
            }
            m_dragging_row = true;
            m_drag_cursor_y = point.y();
            m_drag_target_row = row;
            const int top = rowViewportPosition(row);
            // Measured on the natural height, since the middle of a row enlarged by the gap would
            // lie lower and the side would flip under a resting pointer.
            m_drag_insert_after = point.y() >= top + natural_row_height(row) / 2;
            update_drop_gap(row, m_drag_insert_after);
            clearSelection();
            setRangeSelected(QTableWidgetSelectionRange(*m_drag_row, 0, *m_drag_row, columnCount() - 1),
                             true);
            viewport()->update();
            event->accept();
            return;
        }
    }
    QTableWidget::mouseMoveEvent(event);
}

void ProtocolTable::mouseReleaseEvent(QMouseEvent* event)
{
    // The outcome is copied out before the reset clears it. Heights are restored before the host
    // is called, because the host may rebuild the rows to which the saved heights belong.
    const std::optional<int> dragged = m_dragging_row ? m_drag_row : std::nullopt;
    const std::optional<int> target = m_drag_target_row;
    const bool after = m_drag_insert_after;
    reset_drag_state();
    clear_drop_gap();
    viewport()->update();
    if (dragged.has_value() && target.has_value()) {
        // Dragging row 2 below row 5 gives 6, then 5 once row 2 is taken out; dragging row 5 above
        // row 2 gives 2 unchanged. The host expects this index as it is after the removal.
        int destination = after ? *target + 1 : *target;
        if (*dragged < destination) {
            destination -= 1; // its own removal shifts the rows below it
        }
        destination = std::clamp(destination, 0, std::max(0, rowCount() - 1));
        // A drop on either edge of the row's own place ends here as no move, and the release is
        // handled as an ordinary click.
        if (destination != *dragged) {
            m_host.move_rider_row(*dragged, destination);
            event->accept();
            return;
        }
    }
    QTableWidget::mouseReleaseEvent(event);
}

void ProtocolTable::paintEvent(QPaintEvent* event)
{
    QTableWidget::paintEvent(event);
    if (!m_dragging_row || !m_drag_target_row.has_value()) {
        return;
    }
    // The marker is centred on the boundary line: the bottom of the row above it, or the top of
    // row 0 when there is none above.
    int y = 0;
    if (m_drop_gap_boundary.has_value()) {
        const int boundary = *m_drop_gap_boundary;
        if (boundary - 1 >= 0 && boundary - 1 < rowCount()) {
            y = rowViewportPosition(boundary - 1) + rowHeight(boundary - 1);
        } else if (boundary >= 0 && boundary < rowCount()) {
            y = rowViewportPosition(boundary);
        }
    } else {
        const int target = *m_drag_target_row;
        y = rowViewportPosition(target) + (m_drag_insert_after ? rowHeight(target) : 0);
    }
    const int row_height =
        m_drag_row.has_value() ? rowHeight(*m_drag_row) : verticalHeader()->defaultSectionSize();
    const int ghost_height = m_drag_ghost.isNull() ? row_height : m_drag_ghost.height();
    const int gap_height = std::max(ghost_height, verticalHeader()->defaultSectionSize());
    const int width = viewport()->width();
    const QRect gap(2, y - gap_height / 2, width - 4, gap_height);

    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    QColor base = palette().color(QPalette::Base);
    base.setAlpha(245);
    painter.fillRect(gap, base);
    const QColor highlight = palette().color(QPalette::Highlight);
    painter.setPen(QPen(highlight, 3, Qt::DashLine));
    painter.drawRoundedRect(gap.adjusted(1, 1, -2, -2), 5, 5);
    painter.drawText(gap, Qt::AlignCenter, QStringLiteral("IDE KERÜL"));
    if (!m_drag_ghost.isNull()) {
        const QRect ghost(6, m_drag_cursor_y - m_drag_row_offset, width - 12, ghost_height);
        painter.setOpacity(0.82);
        painter.drawPixmap(ghost, m_drag_ghost);
        painter.setOpacity(1.0);
        painter.setPen(QPen(highlight, 3, Qt::SolidLine));
        painter.drawRoundedRect(ghost.adjusted(0, 0, -1, -1), 5, 5);
    }
}

void ProtocolTable::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
        std::vector<QTableWidgetItem*> items;
        for (QTableWidgetItem* item : selectedItems()) {
            items.push_back(item);
        }
        // With nothing selected the current cell is cleared. Without a current item either, the
        // host gets an empty list.
        if (items.empty() && currentItem() != nullptr) {
            items.push_back(currentItem());
        }
        m_host.delete_protocol_items(items);
        event->accept();
        return;
    }
    // The checks run in order: obstacle, time, style total. A read-only or missing obstacle cell
    // falls through to the later ones, and what none of them takes goes to the base class.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && currentIndex().isValid()) {
        const int row = currentRow();
        const int col = currentColumn();
        QTableWidgetItem* cell = item(row, col);
        if (m_host.is_jump_column(col) && cell != nullptr && (cell->flags() & Qt::ItemIsEditable)) {
            if (cell->text().trimmed().isEmpty()) {
                // Written before moving on, so that the change is handled while this cell is still
                // the current one.
                cell->setText(QStringLiteral("-")); // a clear jump
            }
            m_host.move_to_next_jump_cell(row, col, true);
            event->accept();
            return;
        }
        if (m_host.is_time_column(col)) {
            m_host.finish_time_entry(row, col, true);
            event->accept();
            return;
        }
        const std::string_view mode = m_host.grid_mode();
        if ((mode == models::MODE_STYLE_COMPETITION || mode == models::MODE_STYLE_JUMP_OFF) &&
            m_host.has_col("style_total_score") && col == m_host.col("style_total_score")) {
            // The host may claim this Enter for itself; then the key is used up and the selection
            // stays where it is.
            if (!m_host.consume_style_result_enter()) {
                m_host.move_to_next_rider(row, false);
            }
            event->accept();
            return;
        }
    }
    QTableWidget::keyPressEvent(event);
}

} // namespace vyx::gui::protocol
