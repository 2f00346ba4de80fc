/*
 * Turns loosely typed competition and live-state JSON into the values and Hungarian texts of the
 * schedule display. Small helpers first bring numbers and text to one form, so an id or order
 * matches whether it came as 12 or "12". One path finds the rider the schedule is measured from,
 * and a cut-down copy of the state keeps the members that search reads plus the session flag and
 * competition id. Nothing is remembered between calls apart from constants; the click filter lives
 * as long as its label.
 */
#include "gui/event_session/schedule_status.h"

#include <array>
#include <regex>
#include <string_view>

#include <QEvent>
#include <QLabel>

namespace vyx::gui::event_session
{
namespace
{

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string text_of(const nlohmann::json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return std::to_string(value.get<long long>());
    if (value.is_number())
        return value.dump();
    return {};
}

// Accepts 4, 4.0 and " 4 " alike, while 4.5, the text "4.0", null and other types give nothing.
std::optional<long long> whole_number(const nlohmann::json& value)
{
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (number == static_cast<double>(static_cast<long long>(number)))
            return static_cast<long long>(number);
        return std::nullopt;
    }
    if (value.is_string()) {
        const std::string text = trimmed(value.get<std::string>());
        // Eighteen digits stay below the limit of long long, about 9.2e18, so std::stoll cannot
        // overflow on a match.
        static const std::regex digits(R"(-?\d{1,18})");
        if (std::regex_match(text, digits))
            return std::stoll(text);
    }
    return std::nullopt;
}

// The comparison is exact and case-sensitive; a status outside this list counts as still to ride.
bool terminal_status(const std::string& status)
{
    static constexpr std::array<std::string_view, 6> done = {"EL", "VK", "WD", "DNS", "RET", "FINISHED"};
    for (const auto& item : done)
        if (status == item)
            return true;
    return false;
}

} // namespace

// Writes the time into the caller's list and returns a copy of the changed record. Just the first
// record with a matching id is touched, and a check that fails leaves the list as it was.
std::optional<nlohmann::json>
apply_official_competition_start_time(portal::PortalCompetitionList& competitions,
                                      const QString& competition_id, const models::RiderList& riders)
{
    if (riders.empty() || !riders.front() || !competitions.is_array())
        return std::nullopt;
    static const std::regex time(R"((\d{1,2}):(\d{2})(?::(\d{2}))?)");
    std::smatch match;
    const std::string planned = trimmed(riders.front()->planned_start_time);
    if (!std::regex_match(planned, match, time))
        return std::nullopt;
    // Seconds are matched but dropped, and the hour is not padded: "9:05:30" becomes "9:05".
    const std::string start = match[1].str() + ":" + match[2].str();
    const std::string id = competition_id.toStdString();
    for (auto& record : competitions) {
        if (record.is_object() && record.contains("id") && text_of(record["id"]) == id) {
            record["start_time"] = start;
            return record;
        }
    }
    return std::nullopt;
}

std::pair<QString, QString> competition_lifecycle_badge(const nlohmann::json& state,
                                                        const QString& start_time, bool protocol_active,
                                                        bool has_started, bool all_finished)
{
    const std::optional<long long> number = whole_number(state);
    // The order decides: finished wins over running, so state 2 with all_finished set still gives
    // the finished badge. An empty number equals neither 4 nor 2, which leaves the choice to the
    // flags.
    if (number == 4 || all_finished)
        return {QStringLiteral("finished"), QStringLiteral("VÉGE")};
    if (number == 2 || protocol_active || has_started)
        return {QStringLiteral("on_time"), QStringLiteral("TERV SZERINT")};
    QString start = start_time.trimmed();
    // A full two-digit clock loses its seconds, "09:05:30" becoming "09:05"; other text is shown
    // whole after trimming, and an empty start shows a dash.
    static const std::regex clock(R"(\d{2}:\d{2}(:\d{2})?)");
    if (std::regex_match(start.toStdString(), clock))
        start = start.left(5);
    return {QStringLiteral("upcoming"),
            QStringLiteral("KEZDÉS IDEJE: ") + (start.isEmpty() ? QStringLiteral("–") : start)};
}

// Works in two steps: current_order picks a row, then, unless the timer runs or is paused, the
// search moves on to the first row not yet done. If current_order is found at index 2, rows 2 and
// 3 are finished and row 4 is not, the result is position 4 with its planned start and 0 elapsed
// seconds. The position is a zero-based row index, not a start order.
ScheduleReference schedule_reference_from_payload(const nlohmann::json& payload, long long fallback_position,
                                                  const std::string& fallback_planned_start)
{
    static const nlohmann::json empty = nlohmann::json::object();
    // From here on an object is guaranteed, so a null or malformed payload acts like an empty
    // state. Const operator[] has no defined result for a missing key, hence the contains test
    // before such an access.
    const nlohmann::json& state = payload.is_object() ? payload : empty;
    ScheduleReference reference{std::max(0LL, fallback_position), fallback_planned_start, 0.0};
    static const nlohmann::json no_rows = nlohmann::json::array();
    const auto listed = state.find("startlist");
    // A reference into the state: the rows are read, never copied.
    const nlohmann::json& rows = listed != state.end() && listed->is_array() ? *listed : no_rows;
    const std::string current_order = state.contains("current_order") ? text_of(state["current_order"]) : "";
    if (!current_order.empty()) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& row = rows[i];
            // Compared as text, so order 3 matches "3". Without a match the fallback position and
            // planned start stay in place.
            if (row.is_object() && row.contains("start_order") &&
                text_of(row["start_order"]) == current_order) {
                reference.position = static_cast<long long>(i);
                // The matched row replaces the fallback even when it has no planned time, so
                // planned_start can become empty here.
                reference.planned_start =
                    row.contains("planned_start_time") ? text_of(row["planned_start_time"]) : "";
                break;
            }
        }
    }
    if (state.contains("time_seconds") && state["time_seconds"].is_number())
        reference.elapsed_seconds = state["time_seconds"].get<double>();
    // Only a JSON true counts; 1 or "true" does not.
    const auto flag = [&](const char* key) { return state.contains(key) && state[key] == true; };
    if (flag("timer_running") || flag("timer_paused"))
        return reference;
    // The round in hand is over: the next rider not yet done, as if it started now.
    for (std::size_t i = static_cast<std::size_t>(reference.position); i < rows.size(); ++i) {
        // The search begins at the current row itself, so a current rider who is not done yet is
        // returned again with the clock at 0. A row without a text status counts as not started.
        const auto& row = rows[i];
        const std::string status = row.is_object() && row.contains("status") && row["status"].is_string()
                                       ? row["status"].get<std::string>()
                                       : std::string("NOT_STARTED");
        if (terminal_status(status))
            continue;
        std::string planned = row.is_object() && row.contains("planned_start_time")
                                  ? text_of(row["planned_start_time"])
                                  : std::string();
        return {static_cast<long long>(i), planned.empty() ? reference.planned_start : planned, 0.0};
    }
    // No row is left to ride: the reference stays as found, elapsed time included.
    return reference;
}

// Keeps each member that schedule_reference_from_payload reads, so both give the same reference. A
// member newly read there must be added to these key lists as well.
nlohmann::json schedule_advisor_view(const nlohmann::json& payload)
{
    nlohmann::json view = nlohmann::json::object();
    if (!payload.is_object())
        return view;
    for (const char* key : {"protocol_session_active", "competition_id", "current_order", "time_seconds",
                            "timer_running", "timer_paused"}) {
        if (const auto found = payload.find(key); found != payload.end())
            view[key] = *found;
    }
    const auto rows = payload.find("startlist");
    if (rows == payload.end() || !rows->is_array())
        return view;
    nlohmann::json kept = nlohmann::json::array();
    kept.get_ref<nlohmann::json::array_t&>().reserve(rows->size());
    for (const auto& row : *rows) {
        nlohmann::json entry = nlohmann::json::object();
        // A row that is not an object still adds an empty entry, because positions are row indexes
        // and dropping one would shift those after it.
        if (row.is_object()) {
            for (const char* key : {"start_order", "status", "planned_start_time"}) {
                if (const auto found = row.find(key); found != row.end())
                    entry[key] = *found;
            }
        }
        kept.push_back(std::move(entry));
    }
    view["startlist"] = std::move(kept);
    return view;
}

// Missing or negative minutes count as 0, and a direction other than "delay" gives the word for
// being ahead. Before that word, 45 reads "45 PERC", 120 reads "2 ÓRA" and 65 reads "1 ÓRA 5
// PERC".
QString schedule_difference_label(const std::string& direction, std::optional<long long> minutes)
{
    const long long total = std::max(0LL, minutes.value_or(0));
    const QString word = direction == "delay" ? QStringLiteral("KÉSÉS") : QStringLiteral("ELŐNY");
    if (total < 60)
        return QStringLiteral("%1 PERC %2").arg(total).arg(word);
    const long long hours = total / 60;
    const long long rest = total % 60;
    if (rest == 0)
        return QStringLiteral("%1 ÓRA %2").arg(hours).arg(word);
    return QStringLiteral("%1 ÓRA %2 PERC %3").arg(hours).arg(rest).arg(word);
}

} // namespace vyx::gui::event_session

namespace vyx::gui::event_session
{
namespace
{

// Runs the action on the release of any mouse button and then hands the event on; the base filter
// returns false, so the label still gets it.
class BadgeClickFilter : public QObject
{
public:
    BadgeClickFilter(QObject* parent, std::function<void()> action)
        : QObject(parent), m_action(std::move(action))
    {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease && m_action)
            m_action();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_action;
};

} // namespace

void install_schedule_badge_click(QLabel* label, std::function<void()> action)
{
    // The label is the filter's parent and deletes it with itself. A second call adds another
    // filter instead of replacing the first, so both actions run.
    if (label)
        label->installEventFilter(new BadgeClickFilter(label, std::move(action)));
}

} // namespace vyx::gui::event_session
