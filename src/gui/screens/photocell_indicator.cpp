/*
 * Maps a gate's condition to a lamp state, the state to a colour, and the colour to a round icon.
 * Painting happens only on a cache miss; photocell_indicator_icon otherwise returns the icon
 * painted earlier for the same state and size.
 */
#include "gui/screens/photocell_indicator.h"

#include <algorithm>
#include <list>
#include <utility>

#include <QColor>
#include <QPainter>
#include <QPixmap>

namespace vyx::gui::screens
{

namespace
{

constexpr std::size_t ICON_CACHE_SIZE = 12;

struct CachedIcon
{
    QString state;
    int size = 0;
    QIcon icon;
};

QIcon paint_lamp(const QString& state, int size)
{
    const QColor color(indicator_color(state));
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color.lighter(145), 1.0));
    painter.setBrush(color);
    // Inset by one pixel on each side to leave room for the outline: at size 14 the circle spans 1
    // to 13.
    painter.drawEllipse(QRectF(1, 1, size - 2, size - 2));
    painter.end();
    return QIcon(pixmap);
}

} // namespace

QString indicator_color(const QString& state)
{
    if (state == QLatin1String(INDICATOR_GREEN)) {
        return QStringLiteral("#42e596");
    }
    if (state == QLatin1String(INDICATOR_RED)) {
        return QStringLiteral("#ff5271");
    }
    return QStringLiteral("#94a3b8");
}

QString photocell_indicator_state(bool monitoring, bool online, bool sensor_open)
{
    if (!monitoring) {
        return QLatin1String(INDICATOR_NEUTRAL);
    }
    return QLatin1String(online && !sensor_open ? INDICATOR_GREEN : INDICATOR_RED);
}

QIcon photocell_indicator_icon(const QString& state, int size)
{
    // Most recently used first; GUI thread only.
    static std::list<CachedIcon> cache;
    // Clamped before the lookup, so requests for sizes 4 and 10 share one entry.
    const int side = std::max(10, size);
    const auto found = std::find_if(cache.begin(), cache.end(), [&](const CachedIcon& cached) {
        return cached.state == state && cached.size == side;
    });
    if (found != cache.end()) {
        // Relinks the found node to the front without copying it, which keeps the back the least
        // recently used.
        cache.splice(cache.begin(), cache, found);
        return cache.front().icon;
    }
    cache.push_front(CachedIcon{state, side, paint_lamp(state, side)});
    if (cache.size() > ICON_CACHE_SIZE) {
        cache.pop_back();
    }
    return cache.front().icon;
}

} // namespace vyx::gui::screens
