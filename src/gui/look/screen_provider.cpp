/*
 * Picks the main and a second monitor from whatever list screens() gives, and builds that list
 * from the running application. Both picks ask the virtual screens() anew on each call, so they
 * work alike for live and fixed lists and keep no stale state.
 */
#include "gui/look/screen_provider.h"

#include <QGuiApplication>
#include <QScreen>

namespace vyx::gui::look
{

std::optional<ScreenInfo> ScreenProvider::primary() const
{
    const QList<ScreenInfo> all = screens();
    for (const auto& screen : all) {
        if (screen.primary)
            return screen;
    }
    // A list with no screen marked primary still has a main one: its first.
    if (all.isEmpty())
        return std::nullopt;
    return all.front();
}

std::optional<ScreenInfo> ScreenProvider::secondary() const
{
    const QList<ScreenInfo> all = screens();
    const std::optional<ScreenInfo> main = primary();
    for (const auto& screen : all) {
        // Two monitors of one model can share a name, so the geometry is compared as well.
        if (!main || screen.name != main->name || screen.geometry != main->geometry)
            return screen;
    }
    return std::nullopt;
}

QList<ScreenInfo> ApplicationScreenProvider::screens() const
{
    QList<ScreenInfo> result;
    const QScreen* main = QGuiApplication::primaryScreen();
    for (const QScreen* screen : QGuiApplication::screens()) {
        ScreenInfo info{screen->name(), screen->geometry(), screen->availableGeometry(),
                        screen->devicePixelRatio(), screen == main};
        // Prepending keeps the primary screen first wherever Qt lists it; the others keep their
        // order.
        if (info.primary)
            result.prepend(info);
        else
            result.append(info);
    }
    return result;
}

} // namespace vyx::gui::look
