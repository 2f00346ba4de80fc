/*
 * Orders table cells by their stored sort values, falling back to case-folded text.
 */
#include "gui/settlement/settlement_sort_item.h"

#include <QVariant>

#include "common/text.h"

namespace vyx::gui::settlement
{

bool SettlementSortItem::operator<(const QTableWidgetItem& other) const
{
    const QVariant mine = data(SORT_ROLE);
    const QVariant theirs = other.data(SORT_ROLE);
    // Values QVariant cannot order give Unordered, so neither cell counts as less.
    if (mine.isValid() && theirs.isValid())
        return QVariant::compare(mine, theirs) == QPartialOrdering::Less;
    return common::fold_text(text().toStdString()) < common::fold_text(other.text().toStdString());
}

} // namespace vyx::gui::settlement
