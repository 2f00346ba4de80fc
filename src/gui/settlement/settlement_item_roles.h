#pragma once

#include <Qt>

namespace vyx::gui::settlement
{

// What the item table's cells carry besides their text.
constexpr int ID_ROLE = Qt::UserRole;                    // column 0: the item id
constexpr int ROW_KEY_ROLE = Qt::UserRole;               // column 2: the payment row's key
constexpr int KIND_ROLE = Qt::UserRole + 1;              // column 2
constexpr int SEARCH_ROLE = Qt::UserRole + 2;            // column 2
constexpr int KIND_NAME_ROLE = Qt::UserRole + 3;         // column 2
constexpr int TRANSFERRED_ROLE = Qt::UserRole + 1;       // column 3
constexpr int ORIGINAL_HORSE_ROLE = Qt::UserRole + 2;    // column 3
constexpr int FACILITY_OVERRIDE_ROLE = Qt::UserRole + 4; // column 6

} // namespace vyx::gui::settlement
