#pragma once

#include <vector>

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
    // Columns read whole (the amounts): each is at least as wide as its widest text, as the table is
    // drawn now.
    std::vector<int> whole_columns;

    // The widths the columns start from when no stored header is in place: the columns read whole
    // take their widest text and the others give way (to the header's minimum, eliding) so that the
    // table fits its viewport. Until the operator drags a column.
    void use_default_widths(std::vector<int> widths);
    // Applies the default widths again after the rows changed; a header the operator set stays.
    void fit_columns();
    int widest_text(int column) const;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QTableWidgetItem* checkable_cell(int row) const;

    std::vector<int> m_default_widths; // empty: the header's own widths
    bool m_applying = false;
};

} // namespace vyx::gui::settlement
