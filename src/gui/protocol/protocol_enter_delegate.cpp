/*
 * Handles Enter in a line editor of the protocol grid. The event filter captures the current cell
 * and the typed text, closes the editor, and queues the follow-up with a zero timer, so that the
 * host moves the selection only after the editor's own event is done. Obstacle entries and
 * unchanged times go on only if the captured cell is still current; a changed time is handed to
 * the host for the captured cell without that check.
 */
#include "gui/protocol/protocol_enter_delegate.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include "gui/protocol/protocol_grid_host.h"
#include "gui/protocol/protocol_table.h"

namespace vyx::gui::protocol
{
namespace
{

bool is_current(const ProtocolTable* table, int row, int col)
{
    return table != nullptr && table->currentRow() == row && table->currentColumn() == col;
}

} // namespace

ProtocolEnterDelegate::ProtocolEnterDelegate(ProtocolTable* table)
    : QStyledItemDelegate(table), m_table(table)
{}

void ProtocolEnterDelegate::finish_jump_entry(ProtocolTable* table, int row, int col,
                                              const QString& entered_text)
{
    QTableWidgetItem* cell = table->item(row, col);
    if (cell != nullptr) {
        // "  4 " becomes "4" and an empty entry becomes "-". This runs after commitData, so it
        // replaces what the editor wrote. Navigation below happens even if the cell has no item.
        const QString text = entered_text.trimmed();
        cell->setText(text.isEmpty() ? QStringLiteral("-") : text);
    }
    table->host().move_to_next_jump_cell(row, col, true);
}

void ProtocolEnterDelegate::finish_jump_entry_if_current(ProtocolTable* table, int row, int col,
                                                         const QString& entered_text)
{
    if (is_current(table, row, col)) {
        finish_jump_entry(table, row, col, entered_text);
    }
}

void ProtocolEnterDelegate::finish_time_entry_if_current(ProtocolTable* table, int row, int col)
{
    if (is_current(table, row, col)) {
        table->host().finish_time_entry(row, col, true);
    }
}

void ProtocolEnterDelegate::commit_time_entry(ProtocolTable* table, int row, int col,
                                              const QString& entered_text)
{
    table->host().commit_manual_time_result(row, col, entered_text);
}

bool ProtocolEnterDelegate::eventFilter(QObject* object, QEvent* event)
{
    auto* editor = qobject_cast<QLineEdit*>(object);
    if (editor == nullptr || event->type() != QEvent::KeyPress || m_table == nullptr) {
        return QStyledItemDelegate::eventFilter(object, event);
    }
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter) {
        return QStyledItemDelegate::eventFilter(object, event);
    }
    const int row = m_table->currentRow();
    const int col = m_table->currentColumn();
    // Read before closeEditor is emitted, since the view may dispose of the editor in response.
    const QString entered = editor->text();
    QPointer<ProtocolTable> table(m_table);
    if (m_table->host().is_time_column(col)) {
        const QTableWidgetItem* cell = m_table->item(row, col);
        const QString shown = cell != nullptr ? cell->text().trimmed() : QString();
        // Both sides are trimmed, so added spaces alone do not count as a new time.
        const bool changed = entered.trimmed() != shown;
        // The typed time is taken by the window, so the editor closes without writing the cell.
        emit closeEditor(editor, QAbstractItemDelegate::NoHint);
        // m_table as context drops the call if the table is destroyed first; the QPointer is
        // checked as well before use.
        QTimer::singleShot(0, m_table, [table, row, col, entered, changed] {
            if (table.isNull()) {
                return;
            }
            if (changed) {
                commit_time_entry(table, row, col, entered);
            } else {
                finish_time_entry_if_current(table, row, col);
            }
        });
        return true;
    }
    // Must precede closeEditor: the view needs the live editor to write its text to the model.
    emit commitData(editor);
    emit closeEditor(editor, QAbstractItemDelegate::NoHint);
    if (m_table->host().is_jump_column(col)) {
        QTimer::singleShot(0, m_table, [table, row, col, entered] {
            if (!table.isNull()) {
                finish_jump_entry_if_current(table, row, col, entered);
            }
        });
    }
    // Consumes the key, so the base delegate does not handle the same Enter again.
    return true;
}

} // namespace vyx::gui::protocol
