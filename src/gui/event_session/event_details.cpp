/*
 * Builds the Hungarian summary texts for an event from its competitions' JSON records: starts per
 * day, the estimated start of the day's last rider, and the start and course-building details of a
 * selected competition. event_details_text groups the records by day, then passes each group to
 * day_last_rider_start for its tooltip line. The field readers at the top turn missing keys and
 * nulls into an empty value or false, so the code after them needs no type checks of its own.
 */
#include "gui/event_session/event_details.h"

#include <cmath>
#include <vector>

#include <QRegularExpression>
#include <QStringList>

namespace vyx::gui::event_session
{

namespace
{

// Values that are not strings come back as their JSON text, so the number 5 reads as "5".
QString text_of(const nlohmann::json& record, const char* key)
{
    if (!record.is_object() || !record.contains(key) || record[key].is_null())
        return {};
    const auto& value = record[key];
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : QString::fromStdString(value.dump());
}

std::optional<double> number_of(const nlohmann::json& record, const char* key)
{
    if (!record.is_object() || !record.contains(key) || record[key].is_null())
        return std::nullopt;
    const auto& value = record[key];
    if (value.is_number())
        return value.get<double>();
    if (value.is_string()) {
        bool ok = false;
        const double parsed = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        if (ok)
            return parsed;
    }
    return std::nullopt;
}

// `starts`, else `entries`, else 0.
int starts_of(const nlohmann::json& competition)
{
    // A `starts` that is present and numeric wins even at 0; `entries` counts only when `starts`
    // is missing or unreadable. Fractions are cut off.
    if (auto starts = number_of(competition, "starts"))
        return static_cast<int>(*starts);
    if (auto entries = number_of(competition, "entries"))
        return static_cast<int>(*entries);
    return 0;
}

// Turns "8:05" into 485 and drops the seconds of "09:30:45", giving 570. Hours above 23 are
// refused, so "24:00" yields nothing, and the caller skips that competition.
std::optional<int> minutes_of(const QString& text)
{
    static const QRegularExpression clock(QStringLiteral("^(\\d{1,2}):(\\d{2})(?::\\d{2})?$"));
    const auto match = clock.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const int hours = match.captured(1).toInt();
    const int minutes = match.captured(2).toInt();
    if (hours > 23 || minutes > 59)
        return std::nullopt;
    return hours * 60 + minutes;
}

bool flag_of(const nlohmann::json& record, const char* key)
{
    if (!record.is_object() || !record.contains(key))
        return false;
    const auto& value = record[key];
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0;
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed().toLower();
        return text == QLatin1String("true") || text == QLatin1String("1") || text == QLatin1String("igen");
    }
    return false;
}

// Six significant digits without trailing zeros: 120.0 prints as "120" and 12.5 as "12.5".
QString number_text(double value)
{
    return QString::number(value, 'g', 6);
}

} // namespace

QString day_last_rider_start(const portal::PortalCompetitionList& competitions)
{
    if (!competitions.is_array())
        return {};
    std::optional<double> latest;
    for (const auto& competition : competitions) {
        const auto start = minutes_of(text_of(competition, "start_time"));
        const auto end = minutes_of(text_of(competition, "end_time"));
        const int starts = starts_of(competition);
        if (!start || !end || starts <= 0)
            continue;
        // An end before the start belongs to the next day.
        const double finish = *end < *start ? *end + 24 * 60 : *end;
        // Starts are taken as evenly spread, with the last one beginning one interval before the
        // end: 08:00 to 10:00 with 5 starts gives 24-minute steps and 480 + 4 * 24 = 576, which is
        // 09:36.
        const double interval = (finish - *start) / starts;
        const double last = *start + interval * (starts - 1);
        // Compared before wrapping at midnight, so 1470 (00:30) counts as later than 1410 (23:30).
        if (!latest || last > *latest)
            latest = last;
    }
    if (!latest)
        return {};
    // The small addend keeps a value that floating-point division left just under a whole minute
    // from being floored to the minute before. The remainder brings a late result back onto the
    // clock: 23:00 to 01:00 with 4 starts gives 1470, shown as 00:30.
    const int total = static_cast<int>(std::floor(*latest + 1e-9)) % (24 * 60);
    return QStringLiteral("%1:%2")
        .arg(total / 60, 2, 10, QLatin1Char('0'))
        .arg(total % 60, 2, 10, QLatin1Char('0'));
}

EventDetailsText event_details_text(const portal::PortalCompetitionList& competitions,
                                    const std::optional<portal::PortalCompetition>& selected)
{
    struct Day
    {
        QString name;
        int starts = 0;
        nlohmann::json competitions = nlohmann::json::array();
    };
    // A vector keeps the days in the order in which their first competition appears, which is the
    // order shown.
    std::vector<Day> days;
    if (competitions.is_array()) {
        for (const auto& competition : competitions) {
            QString name = text_of(competition, "day").trimmed();
            if (name.isEmpty())
                name = QStringLiteral("Ismeretlen nap");
            auto found =
                std::find_if(days.begin(), days.end(), [&](const Day& day) { return day.name == name; });
            if (found == days.end()) {
                days.push_back(Day{name});
                // push_back may have moved the elements, so the iterator is taken anew.
                found = days.end() - 1;
            }
            found->starts += starts_of(competition);
            found->competitions.push_back(competition);
        }
    }
    EventDetailsText text;
    if (days.empty()) {
        text.summary = QStringLiteral("Napi startok: –");
    } else {
        QStringList parts;
        QStringList lines;
        int total = 0;
        for (const auto& day : days) {
            total += day.starts;
            parts << QStringLiteral("%1: %2").arg(day.name).arg(day.starts);
            QString line = QStringLiteral("%1: %2 start").arg(day.name).arg(day.starts);
            const QString last = day_last_rider_start(day.competitions);
            if (!last.isEmpty())
                line += QStringLiteral(", utolsó lovas kezdése: ") + last;
            lines << line;
        }
        parts << QStringLiteral("Összesen: %1").arg(total);
        text.summary = QStringLiteral("Startok: ") + parts.join(QStringLiteral("  •  "));
        text.tooltip = lines.join(QLatin1Char('\n'));
    }
    if (selected) {
        const QString start = text_of(*selected, "start_time");
        text.competition_start = start.isEmpty() ? QStringLiteral("nincs a napirendben") : start;
        QString build = QStringLiteral("nem");
        if (flag_of(*selected, "course_build_after")) {
            const double gap = number_of(*selected, "gap_after_minutes").value_or(0.0);
            QString height_change;
            const auto height = number_of(*selected, "height_cm");
            const auto next = number_of(*selected, "next_height_cm");
            if (height && next && *height != *next)
                height_change = QStringLiteral(", %1→%2 cm").arg(number_text(*height), number_text(*next));
            build = QStringLiteral("igen (%1 perc szünet%2)").arg(number_text(gap), height_change);
        }
        text.course_build = QStringLiteral("Pályaépítés utána: ") + build;
    }
    return text;
}

} // namespace vyx::gui::event_session
