#pragma once

#include <QTableWidgetItem>

namespace vyx::gui::settlement
{

// A table cell that sorts by the value stored under SORT_ROLE when both cells have one (check mark,
// payment state, amount, settlement time), else by its text without regard to case.
class SettlementSortItem : public QTableWidgetItem
{
public:
    static constexpr int SORT_ROLE = Qt::UserRole + 20;

    using QTableWidgetItem::QTableWidgetItem;

    bool operator<(const QTableWidgetItem& other) const override;
};

} // namespace vyx::gui::settlement
