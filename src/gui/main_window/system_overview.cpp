/*
 * Turns plain readings of the gates, displays, venue server and course into the text and dot
 * status of a dashboard row. The functions keep no state and touch no widget, so equal input gives
 * an equal OverviewState.
 */
#include "gui/main_window/system_overview.h"

#include <QStringList>

namespace vyx::gui::main_window
{

OverviewState photocells_overview(int online_gates, int armed_gates)
{
    if (online_gates <= 0)
        return {QStringLiteral("Nincs online fotocella"), QString::fromLatin1(OVERVIEW_OFFLINE)};
    // Two online gates with one armed give "2/3 online • 1 éles" and a warning; the third online
    // gate makes it ok. The armed count never affects the status.
    return {QStringLiteral("%1/3 online • %2 éles").arg(online_gates).arg(armed_gates),
            QString::fromLatin1(online_gates >= 3 ? OVERVIEW_OK : OVERVIEW_WARNING)};
}

OverviewState displays_overview(bool enabled, int width, int height)
{
    if (!enabled)
        return {QStringLiteral("Kijelzővezérlés kikapcsolva"), QString::fromLatin1(OVERVIEW_WARNING)};
    return {QStringLiteral("Bekapcsolva • %1×%2 px").arg(width).arg(height),
            QString::fromLatin1(OVERVIEW_OK)};
}

OverviewState server_overview(bool checked, bool ok)
{
    // Tested before the checked flag, so a good connection shows as ok even if no check is
    // recorded.
    if (ok)
        return {QStringLiteral("Kapcsolat rendben"), QString::fromLatin1(OVERVIEW_OK)};
    if (!checked)
        return {QStringLiteral("Kapcsolat ellenőrzése…"), QString::fromLatin1(OVERVIEW_PENDING)};
    return {QStringLiteral("A szerver nem érhető el"), QString::fromLatin1(OVERVIEW_OFFLINE)};
}

OverviewState course_overview(std::optional<double> time_allowed, std::optional<double> ideal_time,
                              std::optional<double> course_length)
{
    // Only known values are listed: 72.5 and 450 without an ideal time give "Alapidő 72.5 mp • 450
    // m".
    QStringList parts;
    if (time_allowed)
        parts << QStringLiteral("Alapidő %1 mp").arg(overview_number(*time_allowed));
    if (ideal_time)
        parts << QStringLiteral("Ideális %1 mp").arg(overview_number(*ideal_time));
    if (course_length)
        parts << QStringLiteral("%1 m").arg(overview_number(*course_length));
    if (parts.isEmpty())
        return {QStringLiteral("Még nincs pályaadat"), QString::fromLatin1(OVERVIEW_PENDING)};
    return {parts.join(QStringLiteral(" • ")), QString::fromLatin1(OVERVIEW_OK)};
}

QString overview_number(double value)
{
    return QString::number(value, 'g', 6);
}

} // namespace vyx::gui::main_window
