#pragma once

#include <QStyledItemDelegate>

class QTableWidget;

namespace vyx::gui::protocol
{

class ProtocolTable;

// The grid's item delegate: Enter in an open cell editor commits the entry and moves on. The steps
// after the editor closed run on the next turn of the event loop, and only while that cell is
// still the grid's current cell.
class ProtocolEnterDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit ProtocolEnterDelegate(ProtocolTable* table);

    // An obstacle entry: the trimmed text (or "-" when empty) into the cell, then the next cell.
    static void finish_jump_entry(ProtocolTable* table, int row, int col, const QString& entered_text);
    static void finish_jump_entry_if_current(ProtocolTable* table, int row, int col,
                                             const QString& entered_text);
    static void finish_time_entry_if_current(ProtocolTable* table, int row, int col);
    static void commit_time_entry(ProtocolTable* table, int row, int col, const QString& entered_text);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

    ProtocolTable* table() const { return m_table; }

private:
    ProtocolTable* m_table;
};

} // namespace vyx::gui::protocol
