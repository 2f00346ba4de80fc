#pragma once

#include <map>
#include <optional>

#include <QPixmap>
#include <QPoint>
#include <QTableWidget>

namespace vyx::gui::protocol
{

class ProtocolGridHost;

// The protocol grid: rows move by dragging (with a drop gap and a ghost of the dragged row), and
// Enter, Delete and Backspace become protocol actions of the window.
class ProtocolTable : public QTableWidget
{
    Q_OBJECT

public:
    explicit ProtocolTable(ProtocolGridHost& host, QWidget* parent = nullptr);

    ProtocolGridHost& host() const { return m_host; }

    // A cell editor is open.
    bool editing() const { return state() == QAbstractItemView::EditingState; }

    void clear_drop_gap();
    void update_drop_gap(int target_row, bool insert_after);

    // The drag state, readable by tests.
    std::optional<int> drag_row() const { return m_drag_row; }
    std::optional<int> drag_target_row() const { return m_drag_target_row; }
    bool drag_insert_after() const { return m_drag_insert_after; }
    bool dragging_row() const { return m_dragging_row; }
    const std::map<int, int>& drop_gap_rows() const { return m_drop_gap_rows; }
    std::optional<int> drop_gap_boundary() const { return m_drop_gap_boundary; }
    const QPixmap& drag_ghost() const { return m_drag_ghost; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The row's height before the gap enlarged it.
    int natural_row_height(int row) const;
    void reset_drag_state();

    ProtocolGridHost& m_host;
    std::optional<int> m_drag_row;
    std::optional<int> m_drag_col;
    std::optional<QPoint> m_drag_start_pos;
    std::optional<int> m_drag_target_row;
    bool m_drag_insert_after = false;
    bool m_dragging_row = false;
    std::map<int, int> m_drop_gap_rows;
    std::optional<int> m_drop_gap_boundary;
    QPixmap m_drag_ghost;
    int m_drag_cursor_y = 0;
    int m_drag_row_offset = 0;
};

} // namespace vyx::gui::protocol
