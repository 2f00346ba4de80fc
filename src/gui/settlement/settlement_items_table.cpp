#include "gui/settlement/settlement_items_table.h"

#include <algorithm>

#include <QMouseEvent>

namespace vyx::gui::settlement
{

QTableWidgetItem* SettlementItemsTable::checkable_cell(int row) const
{
    QTableWidgetItem* cell = row >= 0 ? item(row, 0) : nullptr;
    // Items that another settlement holds are not user-checkable.
    return cell && cell->flags().testFlag(Qt::ItemIsUserCheckable) &&
                   cell->flags().testFlag(Qt::ItemIsEnabled)
               ? cell
               : nullptr;
}

void SettlementItemsTable::mousePressEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    const int row = rowAt(point.y());
    if (event->button() == Qt::LeftButton && row >= 0 && columnAt(point.x()) == 0) {
        if (QTableWidgetItem* cell = checkable_cell(row)) {
            checkbox_dragging = true;
            checkbox_drag_state = cell->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked;
            last_checkbox_row = row;
            cell->setCheckState(checkbox_drag_state);
            event->accept();
            return;
        }
    }
    QTableWidget::mousePressEvent(event);
}

void SettlementItemsTable::mouseMoveEvent(QMouseEvent* event)
{
    if (checkbox_dragging && event->buttons().testFlag(Qt::LeftButton)) {
        const int row = rowAt(event->position().toPoint().y());
        if (row >= 0 && row != last_checkbox_row) {
            const int first = std::min(row, last_checkbox_row < 0 ? row : last_checkbox_row);
            const int last = std::max(row, last_checkbox_row < 0 ? row : last_checkbox_row);
            for (int index = first; index <= last; ++index) {
                if (isRowHidden(index))
                    continue;
                if (QTableWidgetItem* cell = checkable_cell(index);
                    cell && cell->checkState() != checkbox_drag_state)
                    cell->setCheckState(checkbox_drag_state);
            }
            last_checkbox_row = row;
            event->accept();
            return;
        }
    }
    QTableWidget::mouseMoveEvent(event);
}

void SettlementItemsTable::mouseReleaseEvent(QMouseEvent* event)
{
    checkbox_dragging = false;
    last_checkbox_row = -1;
    QTableWidget::mouseReleaseEvent(event);
}

} // namespace vyx::gui::settlement
