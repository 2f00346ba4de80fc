/*
 * Turns the portal's JSON list of competitions into the rows of a selector: a heading for each run
 * of records with the same day, then the competitions in the order given, with nothing sorted.
 * Fields are read leniently, so a missing or oddly typed value becomes an empty text or state 0
 * instead of an exception. The row builder calls the label and state helpers, and these read text
 * fields through one shared reader. No state is kept between calls.
 */
#include "gui/event_session/competition_list.h"

#include <algorithm>
#include <map>

#include <QRegularExpression>
#include <QStringList>

namespace vyx::gui::event_session
{

// The contains check must come before the lookup, since indexing a const JSON object by a missing
// key is undefined. Values other than strings come back as their JSON text, so a numeric id 42
// reads as "42" and can be compared with a text id.
QString competition_text(const nlohmann::json& record, const char* key)
{
    if (!record.is_object() || !record.contains(key) || record[key].is_null())
        return {};
    const auto& value = record[key];
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

std::optional<portal::PortalCompetition> find_competition(const portal::PortalCompetitionList& competitions,
                                                          const QString& id)
{
    // Records without an id read as empty text, so an empty search id would otherwise match the
    // first of them.
    if (!competitions.is_array() || id.isEmpty())
        return std::nullopt;
    for (const auto& competition : competitions) {
        if (competition_text(competition, "id") == id)
            return competition;
    }
    return std::nullopt;
}

namespace
{

QString day_of(const portal::PortalCompetition& competition)
{
    const QString day = competition_text(competition, "day").trimmed();
    return day.isEmpty() ? QStringLiteral("Versenynap nincs megadva") : day;
}

QString finished_mark(const portal::PortalCompetition& competition)
{
    return competition_state(competition) == COMPETITION_STATE_FINISHED ? QStringLiteral("✓ ") : QString();
}

} // namespace

// Numbers lose their fraction, so 2.7 gives 2, while the text "2.7" is no whole number and gives
// 0. Booleans, null and nested values also give 0.
int competition_state(const portal::PortalCompetition& competition)
{
    if (!competition.is_object() || !competition.contains("state"))
        return 0;
    const auto& state = competition["state"];
    if (state.is_number_integer())
        return state.get<int>();
    if (state.is_number())
        return static_cast<int>(state.get<double>());
    if (state.is_string()) {
        bool ok = false;
        const int value = QString::fromStdString(state.get<std::string>()).trimmed().toInt(&ok);
        return ok ? value : 0;
    }
    return 0;
}

QString shown_start_time(const QString& start_time)
{
    // Drops the seconds of a two-digit time: "09:30:00" becomes "09:30". Anything else, such as
    // "9:30", is shown trimmed but otherwise unchanged. Only the shape is checked, not the range
    // of hours or minutes.
    static const QRegularExpression clock(QStringLiteral("^(\\d{2}:\\d{2})(:\\d{2})?$"));
    const QString trimmed = start_time.trimmed();
    const auto match = clock.match(trimmed);
    return match.hasMatch() ? match.captured(1) : trimmed;
}

QString competition_selector_label(const portal::PortalCompetition& competition)
{
    QStringList head;
    const QString day = competition_text(competition, "day").trimmed();
    const QString start = shown_start_time(competition_text(competition, "start_time"));
    if (!day.isEmpty())
        head << day;
    if (!start.isEmpty())
        head << start;
    // The separator is added even when day and start are both empty, unlike in the popup label,
    // which joins only the parts present.
    return finished_mark(competition) + head.join(QLatin1Char(' ')) + QStringLiteral(" | ") +
           competition_text(competition, "title");
}

QString competition_popup_label(const portal::PortalCompetition& competition)
{
    QStringList parts;
    const QString start = shown_start_time(competition_text(competition, "start_time"));
    const QString title = competition_text(competition, "title");
    if (!start.isEmpty())
        parts << start;
    if (!title.isEmpty())
        parts << title;
    return finished_mark(competition) + parts.join(QStringLiteral(" | "));
}

int competition_popup_width(int widest_item, int screen_width)
{
    // The widest item plus 80, at least 620, capped at the screen width less 32. An item of 1000
    // on a 1024 screen gives min(992, 1080) = 992. The cap itself never falls below 620, so on a
    // 600 screen the popup is wider than the screen.
    return std::min(std::max(620, screen_width - 32), std::max(620, std::max(520, widest_item) + 80));
}

std::vector<CompetitionSelectorRow>
competition_selector_rows(const portal::PortalCompetitionList& competitions)
{
    std::vector<CompetitionSelectorRow> rows;
    if (!competitions.is_array())
        return rows;
    // Counted in a pass of its own because a heading comes before the rows it counts. The count
    // covers the whole list: days in the order A, B, A give three headings, and both for A say 2.
    std::map<QString, int> per_day;
    for (const auto& competition : competitions)
        ++per_day[day_of(competition)];
    // Empty until the first record, so that one gets a heading whatever its day.
    std::optional<QString> previous_day;
    for (const auto& competition : competitions) {
        const QString day = day_of(competition);
        if (!previous_day || *previous_day != day) {
            previous_day = day;
            CompetitionSelectorRow heading;
            heading.heading = true;
            heading.label = QStringLiteral("  %1  ·  %2 VERSENYSZÁM").arg(day.toUpper()).arg(per_day[day]);
            rows.push_back(std::move(heading));
        }
        // The values are positional and must keep the order of the row's fields; heading rows set
        // only the flag and the label.
        rows.push_back({false, competition_selector_label(competition), competition_popup_label(competition),
                        competition_text(competition, "id"), competition_state(competition)});
    }
    return rows;
}

} // namespace vyx::gui::event_session
