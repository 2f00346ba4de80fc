/*
 * Sizes the table's columns to the viewport and lets one left-button drag tick or untick a run of
 * rows. Default widths stay in force while m_default_widths is non-empty: each show or resize fits
 * them again, until a column resize from outside fit_columns() clears them. The mouse handlers
 * share the drag state set on press, so a move or release depends on the press that came before
 * it.
 */
#include "gui/settlement/settlement_items_table.h"

#include <algorithm>
#include <utility>

#include <QAbstractItemDelegate>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyleOptionViewItem>

namespace vyx::gui::settlement
{

// Asks each cell's delegate for its size hint, so the result covers whatever the delegate draws,
// not only the text. Hidden rows count too, and the header's caption does not. With no rows it
// returns 0, which leaves the caller's default width standing.
int SettlementItemsTable::widest_text(int column) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    int widest = 0;
    for (int row = 0; row < rowCount(); ++row) {
        const QModelIndex index = model()->index(row, column);
        widest = std::max(widest, itemDelegateForIndex(index)->sizeHint(option, index).width());
    }
    // A little air, so that the last glyph is not against the next column.
    return widest > 0 ? widest + 6 : 0;
}

void SettlementItemsTable::use_default_widths(std::vector<int> widths)
{
    m_default_widths = std::move(widths);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this] {
        // A column the operator dragged keeps its width; the defaults give way for good.
        if (!m_applying)
            m_default_widths.clear();
    });
    fit_columns();
}

void SettlementItemsTable::fit_columns()
{
    // Widths beyond the header's section count are ignored, and an empty list means there is
    // nothing to fit.
    QHeaderView* header = horizontalHeader();
    const int columns = std::min(header->count(), static_cast<int>(m_default_widths.size()));
    if (columns == 0)
        return;
    std::vector<int> widths(m_default_widths.begin(), m_default_widths.begin() + columns);
    // Measured in the look the table is drawn with; before it is shown the sheet's font is not in place.
    if (isVisible()) {
        int fixed = 0;
        int giving = 0;
        for (int column = 0; column < columns; ++column) {
            const bool whole =
                std::find(whole_columns.begin(), whole_columns.end(), column) != whole_columns.end();
            if (whole) {
                widths[column] = std::max(widths[column], widest_text(column));
                fixed += widths[column];
            } else {
                giving += widths[column];
            }
        }
        // The vertical scroll bar may still come with the rows: its room is kept.
        const int bar = verticalScrollBar()->isVisible() ? 0 : verticalScrollBar()->sizeHint().width();
        const int room = std::max(viewport()->width() - bar - fixed, 0);
        // Columns outside whole_columns shrink only when their defaults do not fit; spare room is
        // not handed out.
        if (giving > 0 && room < giving) {
            int total = 0;
            for (int column = 0; column < columns; ++column)
                if (std::find(whole_columns.begin(), whole_columns.end(), column) == whole_columns.end()) {
                    // Each column gets its proportional share: defaults of 100 and 200 in a room
                    // of 150 become 50 and 100. The product is taken in long long so that it
                    // cannot overflow int before the division.
                    widths[column] =
                        std::max(header->minimumSectionSize(),
                                 static_cast<int>(static_cast<long long>(widths[column]) * room / giving));
                    total += widths[column];
                }
            // What the minimum width added is taken back from the widest columns that give way.
            while (total > room) {
                int widest = -1;
                for (int column = 0; column < columns; ++column)
                    if (std::find(whole_columns.begin(), whole_columns.end(), column) ==
                            whole_columns.end() &&
                        widths[column] > header->minimumSectionSize() &&
                        (widest < 0 || widths[column] > widths[widest]))
                        widest = column;
                // Every column that may give way is already at its minimum, so the excess stays.
                if (widest < 0)
                    break;
                --widths[widest];
                --total;
            }
        }
    }
    // resizeSection() emits sectionResized synchronously. Without this flag the handler would take
    // the fit for an operator's drag and drop the defaults.
    m_applying = true;
    for (int column = 0; column < columns; ++column)
        header->resizeSection(column, widths[column]);
    m_applying = false;
}

void SettlementItemsTable::showEvent(QShowEvent* event)
{
    QTableWidget::showEvent(event);
    if (!m_default_widths.empty())
        fit_columns();
}

void SettlementItemsTable::resizeEvent(QResizeEvent* event)
{
    QTableWidget::resizeEvent(event);
    if (!m_default_widths.empty())
        fit_columns();
}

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
            // The first cell decides for the whole drag: if it was checked, every row reached is
            // unchecked. Rows are set to this state, not toggled, so passing over one twice
            // changes nothing.
            checkbox_drag_state = cell->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked;
            last_checkbox_row = row;
            cell->setCheckState(checkbox_drag_state);
            event->accept();
            // The base class does not see this press, so its own selection handling does not run
            // for it.
            return;
        }
    }
    QTableWidget::mousePressEvent(event);
}

void SettlementItemsTable::mouseMoveEvent(QMouseEvent* event)
{
    if (checkbox_dragging && event->buttons().testFlag(Qt::LeftButton)) {
        // Only the height matters here, so the pointer may leave column 0 during the drag.
        const int row = rowAt(event->position().toPoint().y());
        if (row >= 0 && row != last_checkbox_row) {
            // A quick move can skip rows between two events. Going from row 2 to row 5 covers 2
            // through 5, in either direction, leaving out hidden and non-checkable rows.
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
