#pragma once

#include <QTableWidget>

namespace vyx::gui::settlement
{

// The item table whose check marks ("Kell", column 0) are painted by dragging the mouse down the
// column: the first press decides checked or unchecked, and every visible checkable row passed takes it.
class SettlementItemsTable : public QTableWidget
{
public:
    using QTableWidget::QTableWidget;

    bool checkbox_dragging = false;
    Qt::CheckState checkbox_drag_state = Qt::Checked;
    int last_checkbox_row = -1;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QTableWidgetItem* checkable_cell(int row) const;
};

} // namespace vyx::gui::settlement
