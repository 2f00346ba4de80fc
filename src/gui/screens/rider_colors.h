#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include <QColor>

#include "models/rider.h"

class QTableWidgetItem;

namespace vyx::gui::screens
{

// Text colours of a rider with two entries in the start list, and with three or more.
inline constexpr const char* TWO_HORSES_COLOR = "#1677c8";
inline constexpr const char* THREE_OR_MORE_HORSES_COLOR = "#ff6673";

// Entries per rider name, the name compared without regard to case; empty names are not counted.
using RiderCounts = std::unordered_map<std::string, int>;

RiderCounts rider_start_counts(const models::RiderList& riders);

// The entry colour of the rider, none for a single entry.
std::optional<QColor> rider_color(const models::Rider& rider, const RiderCounts& counts);

// Sets the item's text colour to the rider's entry colour; an item of a single entry is left alone.
void apply_rider_color_to_item(QTableWidgetItem* item, const models::Rider& rider, const RiderCounts& counts);

// One of the two entry colours (names of marked riders get a dark outline).
bool is_rider_entry_color(const QColor& color);

} // namespace vyx::gui::screens
