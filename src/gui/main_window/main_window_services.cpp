/*
 * Supplies the window's service objects and connects them to it, decides whether a protocol may be
 * opened, and works out start positions and the next start time for the LED display. attach_all
 * first fills the empty service slots and then hands the window to each service. The lock and
 * scoreboard methods check their window pointer before use and return an empty or negative answer
 * without it. For the next start, the portal's list is first corrected from the local start list
 * and then searched.
 */
#include "gui/main_window/main_window_services.h"

#include <algorithm>

#include <QTimer>

#include "competition/schedule_advice.h"
#include "gui/look/prompter.h"
#include "gui/main_window/main_window.h"

namespace vyx::gui::main_window
{

void ProtocolLockClient::release_protocol_lock()
{
    // Without a lock component there is no lock to give back; the fields are cleared all the same.
}

// True means that the protocol may be opened, not that a lock is held: without an event it
// succeeds while protocol_lock_acquired is set to false. With an event open it reports an error to
// the user and refuses.
bool ProtocolLockClient::acquire_protocol_lock()
{
    if (!m_window)
        return false;
    if (!m_window->session().current_event_id || m_window->session().current_event_id->isEmpty()) {
        m_window->session().round().state().protocol_lock_acquired = false;
        m_window->protocol_lock_competition_id.clear();
        return true;
    }
    // An open event shares its protocol through the venue server; without a lock component no lock can be
    // had, and opening without one could overwrite another machine's results.
    m_window->prompter.critical(m_window, QStringLiteral("Jegyzőkönyv nem nyitható meg"),
                                QStringLiteral("A központi szerver nem érhető el."));
    return false;
}

// An empty name is returned when there is no rider or window, or when the LED settings hide rider
// names.
std::string ScoreboardDriver::bell_countdown_rider_name(const models::RiderPtr& rider)
{
    if (!rider || !m_scoreboard_window || !m_scoreboard_window->led_settings.show_rider_name)
        return {};
    return rider->rider_name;
}

std::optional<int> ScoreboardDriver::led_start_position_for(const models::RiderPtr& rider)
{
    if (!rider || !m_scoreboard_window)
        return std::nullopt;
    return led_start_position_in(m_scoreboard_window->competition, rider);
}

std::optional<int> ScoreboardDriver::current_led_start_position()
{
    return m_scoreboard_window ? led_start_position_for(m_scoreboard_window->competition.current_rider())
                               : std::nullopt;
}

// A zero timer runs once control is back in the event loop, so the refresh sees changes the caller
// makes after this call. Each call queues its own refresh.
void ScoreboardDriver::schedule_led_refresh()
{
    if (!m_scoreboard_window)
        return;
    // The window is the context: nothing runs once it is gone.
    QTimer::singleShot(0, m_scoreboard_window, [this] { refresh_led_display(); });
}

namespace
{

// The earliest planned start of the start list ("HH:MM:SS"), empty when none is known.
std::string first_planned_start(const models::RiderList& riders)
{
    std::string first;
    for (const models::RiderPtr& rider : riders) {
        if (!rider)
            continue;
        const std::string& given = rider->planned_start_time;
        std::string text;
        // "9:30" reads as "09:30", so that the texts compare as times.
        if (given.size() == 4 || (given.size() > 4 && given[1] == ':'))
            text.push_back('0');
        text.append(given);
        // Text order equals time order only with two-digit hours: unpadded, "9:30" would sort
        // after "10:15", while "09:30" sorts before it. Entries without a colon at index 2 are
        // skipped, so an empty or malformed time cannot become the earliest.
        if (text.size() >= 5 && text[2] == ':' && (first.empty() || text < first))
            first = text;
    }
    return first;
}

// The portal's list with the open class's start taken from its own start list, which the office keeps
// current, and a day that reads as a date (the portal often gives a weekday name or nothing): the class
// open on this machine runs today.
portal::PortalCompetitionList with_startlist_start(const portal::PortalCompetitionList& competitions,
                                                   const std::string& current_id,
                                                   const models::RiderList& riders,
                                                   const competition::LocalDateTime& now)
{
    const std::string planned = first_planned_start(riders);
    if (current_id.empty())
        return competitions;
    const std::string today = competition::format_local_iso(now).substr(0, 10);
    // Works on a copy, so the session's own list keeps the portal's values. Anything that is not
    // an array is replaced by an empty list.
    portal::PortalCompetitionList list = competitions.is_array() ? competitions : nlohmann::json::array();
    // Numbers are written out as text, so an id of 42 matches the current id "42"; null and
    // missing keys give an empty text.
    const auto text_of = [](const nlohmann::json& item, const char* key) {
        if (!item.is_object() || !item.contains(key))
            return std::string();
        const nlohmann::json& value = item.at(key);
        return value.is_string() ? value.get<std::string>() : value.is_null() ? std::string() : value.dump();
    };
    for (nlohmann::json& item : list) {
        // The title serves as the id only when the "id" key is missing. A null id gives an empty
        // text and matches nothing.
        const std::string id =
            item.is_object() && item.contains("id") ? text_of(item, "id") : text_of(item, "title");
        if (id != current_id)
            continue;
        if (!planned.empty())
            item["start_time"] = planned;
        // A day that can be parsed is kept even if it is not today; only an unreadable or missing
        // one is replaced.
        if (!competition::parse_schedule_day(text_of(item, "day")))
            item["day"] = today;
        return list;
    }
    if (planned.empty())
        return list;
    // The open class is not in the list, so an entry is made from its id, today's date and the
    // planned start. Without a planned start there is nothing to add and the list goes back as it
    // was.
    list.insert(list.begin(), nlohmann::json{{"id", current_id}, {"day", today}, {"start_time", planned}});
    return list;
}

} // namespace

std::optional<QDateTime> ScoreboardDriver::next_led_competition_start_at(std::optional<QDateTime> now)
{
    if (!m_scoreboard_window)
        return std::nullopt;
    const MainWindow& window = *m_scoreboard_window;
    // The window's clock gives the time unless the caller passes one.
    competition::LocalDateTime at = competition::current_local_time(window.clock);
    if (now) {
        const QDate date = now->date();
        const QTime time = now->time();
        // Date and clock reading are taken as they stand, with no time zone conversion: 14:30
        // becomes midnight of that day plus 52,200,000 milliseconds.
        at = competition::LocalDateTime(
            std::chrono::local_days(std::chrono::year(date.year()) / date.month() / date.day()) +
            std::chrono::milliseconds(time.msecsSinceStartOfDay()));
    }
    const std::string current_id = window.current_protocol_competition_id().toStdString();
    const auto start = competition::next_scheduled_competition_start(
        with_startlist_start(window.session().online_competitions, current_id, window.competition.startlist,
                             at),
        current_id, at);
    if (!start)
        return std::nullopt;
    return QDateTime::fromString(QString::fromStdString(competition::format_local_iso(*start)), Qt::ISODate);
}

// In a jump-off the place in the jump-off list comes first, then the rider's own order number,
// then the place in the list in use.
std::optional<int> led_start_position_in(const models::Competition& competition,
                                         const models::RiderPtr& rider)
{
    if (!rider)
        return std::nullopt;
    // Riders are matched by pointer, not by name, so a copy of the same rider is not found. Places
    // count from 1: the third entry has offset 2 and gives 3.
    const auto place_in = [&](const models::RiderList& list) -> std::optional<int> {
        const auto it = std::find(list.begin(), list.end(), rider);
        if (it == list.end())
            return std::nullopt;
        return static_cast<int>(it - list.begin()) + 1;
    };
    if (competition.jump_off_active) {
        if (const auto place = place_in(competition.jump_off_startlist))
            return place;
    }
    if (rider->order > 0)
        return rider->order;
    // During a jump-off the ordinary start list is not consulted, so a rider who is not in the
    // jump-off list and has no order number gets no position.
    return place_in(competition.jump_off_active ? competition.jump_off_startlist : competition.startlist);
}

// Only empty slots are filled, so a service set beforehand is kept and a second call changes
// nothing.
void MainWindowServices::fill_defaults()
{
    if (!live)
        live = std::make_shared<LivePublishing>();
    if (!protocol_lock)
        protocol_lock = std::make_shared<ProtocolLockClient>();
    if (!mirroring)
        mirroring = std::make_shared<LiveMirroring>();
    if (!health)
        health = std::make_shared<ServerHealth>();
    if (!publishing)
        publishing = std::make_shared<PublicPublishing>();
    if (!web_requests)
        web_requests = std::make_shared<WebChangeRequests>();
    if (!scoreboard)
        scoreboard = std::make_shared<ScoreboardDriver>();
    if (!led_wall)
        led_wall = std::make_shared<LedWallAutomation>();
    if (!championship_session)
        championship_session = std::make_shared<ChampionshipSession>();
    if (!championship)
        championship = std::make_shared<ChampionshipControls>();
}

void MainWindowServices::attach_all(MainWindow& window)
{
    // This must come first, because every pointer below is used without a null check.
    fill_defaults();
    live->attach(window);
    protocol_lock->attach(window);
    mirroring->attach(window);
    health->attach(window);
    publishing->attach(window);
    web_requests->attach(window);
    scoreboard->attach(window);
    led_wall->attach(window);
    championship_session->attach(window);
    championship->attach(window);
}

} // namespace vyx::gui::main_window
