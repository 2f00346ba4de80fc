/*
 * Counts start list entries per folded rider name and turns a rider's count into a text colour:
 * one colour for two entries, another for three or more, none below that. The counts have to come
 * from the whole list before rider_color is asked, because it only looks its rider up in them.
 */
#include "gui/screens/rider_colors.h"

#include <QTableWidgetItem>

#include "common/text.h"

namespace vyx::gui::screens
{

RiderCounts rider_start_counts(const models::RiderList& riders)
{
    RiderCounts counts;
    for (const models::RiderPtr& rider : riders) {
        std::string key = common::fold_text(rider->rider_name);
        if (!key.empty()) {
            counts[std::move(key)] += 1;
        }
    }
    return counts;
}

std::optional<QColor> rider_color(const models::Rider& rider, const RiderCounts& counts)
{
    if (counts.empty()) {
        return std::nullopt;
    }
    const std::string key = common::fold_text(rider.rider_name);
    if (key.empty()) {
        return std::nullopt;
    }
    const auto found = counts.find(key);
    // A name missing from the counts reads as zero and so gets no colour.
    const int count = found == counts.end() ? 0 : found->second;
    if (count >= 3) {
        return QColor(QString::fromLatin1(THREE_OR_MORE_HORSES_COLOR));
    }
    if (count == 2) {
        return QColor(QString::fromLatin1(TWO_HORSES_COLOR));
    }
    return std::nullopt;
}

void apply_rider_color_to_item(QTableWidgetItem* item, const models::Rider& rider, const RiderCounts& counts)
{
    if (item == nullptr) {
        return;
    }
    if (const std::optional<QColor> color = rider_color(rider, counts)) {
        item->setForeground(*color);
    }
}

bool is_rider_entry_color(const QColor& color)
{
    // Comparing rgba values lets a colour held in another spec, such as HSV, still match.
    const QRgb rgba = color.rgba();
    return rgba == QColor(QString::fromLatin1(TWO_HORSES_COLOR)).rgba() ||
           rgba == QColor(QString::fromLatin1(THREE_OR_MORE_HORSES_COLOR)).rgba();
}

} // namespace vyx::gui::screens
