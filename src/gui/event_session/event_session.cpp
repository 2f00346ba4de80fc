/*
 * Builds the session's objects and opens an event from its local cache. The cached catalogue fills
 * online_competitions and the selector, and the competition the view then shows is looked up in
 * that list, its workbook parsed and handed to load_startlist_file. The catalogue therefore has to
 * be in place before a single competition can load. An unreadable catalogue or start list ends in
 * an empty or false result instead of an exception. The accessors of the parts made in build_parts
 * dereference null until it has run.
 */
#include "gui/event_session/event_session.h"

#include "app/activity_log.h"
#include "app/background_task_dispatcher.h"
#include "app/paths.h"
#include "app/settings_store.h"
#include "competition/protocol_roster.h"
#include "gui/event_session/competition_list.h"
#include "gui/event_session/startlist_loading.h"

namespace vyx::gui::event_session
{

namespace
{

// Gives a string without its JSON quotes and any other value as its JSON text, so the number 12
// becomes "12". A record that is not an object, a missing key and a null all give an empty text.
QString json_text(const nlohmann::json& record, const char* key)
{
    // The key must be known to exist before operator[] is used: on a const record a missing key is
    // undefined behaviour.
    if (!record.is_object() || !record.contains(key) || record[key].is_null())
        return {};
    const auto& value = record[key];
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : QString::fromStdString(value.dump());
}

} // namespace

// Members are built in the header's declaration order, not in this list's, so m_round must stay
// declared above everything that takes *m_round. ProtocolSession receives the session while
// m_lists and m_course_fields are not built yet, so its constructor must not use them.
EventSession::EventSession(const common::Clock& clock, look::Prompter& prompter,
                           app::BackgroundTaskDispatcher& tasks, app::SettingsStore& settings,
                           QObject* parent)
    : QObject(parent), m_clock(clock), m_prompter(prompter), m_tasks(tasks), m_settings(settings),
      m_round(std::make_unique<JudgeRound>(clock, prompter)),
      m_gates(std::make_unique<PhotocellGates>(*m_round, settings)),
      m_jump_off(std::make_unique<JumpOff>(*m_round)),
      m_protocol_session(std::make_unique<ProtocolSession>(*this)),
      m_course_fields(std::make_unique<CourseCardFields>(*m_round))
{}

EventSession::~EventSession() = default;

void EventSession::set_view(SessionView* view)
{
    // The view is not owned: it has to outlive its use here or be replaced by null first.
    m_view = view;
}

void EventSession::build_parts(const SessionPartViews& views, SessionPartOptions options)
{
    // This folder goes to EventFiles only; the session's own data_dir() follows set_data_dir.
    m_files = std::make_unique<EventFiles>(
        views.files, round(), m_tasks, m_clock, std::move(options.data_dir),
        std::move(options.result_workbook_writer), std::move(options.protocol_workbook_writer));
    m_course_keeper = std::make_unique<CourseMemoryKeeper>(views.course_memory, round(), *m_course_fields,
                                                           m_prompter, std::move(options.course_map_hosts));
    m_result_deletion = std::make_unique<ResultDeletion>(views.result_deletion, round(), *m_files, m_settings,
                                                         m_prompter, std::move(options.event_local_reset));
    m_schedule_advisor = std::make_unique<ScheduleAdvisor>(views.schedule_advisor, round(), m_clock);
    m_course_changes =
        std::make_unique<CourseChanges>(views.course_changes, round(), *m_course_keeper, *m_course_fields);
}

QString EventSession::current_protocol_competition_id() const
{
    // Tests m_view directly because view() is not const. A missing selection and an empty pending
    // id both fall through to the next choice.
    if (m_view) {
        if (const auto selected = m_view->selected_competition_id())
            return *selected;
    }
    if (pending_event_competition_id && !pending_event_competition_id->isEmpty())
        return *pending_event_competition_id;
    return current_class_name;
}

std::filesystem::path EventSession::data_dir() const
{
    return m_data_dir.empty() ? app::app_data_dir() : m_data_dir;
}

// An id with false means that the selector shows a competition whose start list was not loaded
// here; no id means that nothing could be selected.
std::pair<std::optional<QString>, bool>
EventSession::load_cached_event_context(const std::optional<QString>& competition_id)
{
    if (!current_event_id)
        return {std::nullopt, false};
    portal::PortalCompetitionList cached;
    try {
        cached = portal::load_cached_event_catalog(data_dir(), current_event_id->toStdString());
    } catch (const std::exception&) {
        // A catalogue that cannot be read counts as an empty one, so the return below leaves
        // online_competitions and the event's texts untouched.
        cached = nlohmann::json::array();
    }
    if (!cached.is_array() || cached.empty())
        return {std::nullopt, false};
    online_competitions = cached;
    const auto& first = cached.front();
    // The event's own texts are taken from the first entry alone, and an empty one keeps the value
    // already held.
    if (const QString name = json_text(first, "event_name"); !name.isEmpty())
        current_event_name = name;
    if (const QString venue = json_text(first, "venue"); !venue.isEmpty())
        current_event_location = venue;
    if (const QString information = json_text(first, "event_information"); !information.isEmpty())
        current_event_information = information;
    if (!current_event_name.isEmpty())
        view().show_event_name(current_event_name);
    // The caller's choice wins over the one saved for this event; for event 123 that is read from
    // "event/123/competition".
    std::optional<QString> wanted = competition_id;
    if (!wanted) {
        const QString saved =
            m_settings.text(QStringLiteral("event/%1/competition").arg(*current_event_id)).trimmed();
        if (!saved.isEmpty())
            wanted = saved;
    }
    // The view may settle on another competition than the wanted one, so everything after this
    // uses the id it returns.
    const std::optional<QString> selected_id = view().show_competitions(online_competitions, wanted);
    view().show_event_details(online_competitions, selected_id
                                                       ? find_competition(online_competitions, *selected_id)
                                                       : std::nullopt);
    if (!selected_id)
        return {std::nullopt, false};
    return {selected_id, load_cached_online_competition(*selected_id)};
}

bool EventSession::load_cached_online_competition(const QString& competition_id)
{
    if (competition_id.isEmpty() || !current_event_id || round().session_active)
        return false;
    // Both ids must match before the load is skipped; an unset loaded id never equals a real one,
    // so a first load goes through.
    if (loaded_online_event_id == current_event_id && loaded_online_competition_id == competition_id)
        return false;
    const auto competition = find_competition(online_competitions, competition_id);
    if (!competition)
        return false;
    const auto path = cached_startlist_path(competition_id);
    if (!path || !std::filesystem::exists(*path))
        return false;
    try {
        flush_competition_persistence();
        ParsedStartlist parsed = read_startlist_cached(*path);
        // The keys are assigned before the snapshot is taken and the list handed on, so both work
        // from the same keyed rows.
        competition::assign_online_roster_keys(parsed.first);
        online_startlist_snapshot = startlist_snapshot(parsed.first);
        online_startlist_snapshot_key = std::make_pair(*current_event_id, competition_id);
        view().show_event_details(online_competitions, competition);
        // Passes the parsed list along, since the keys just assigned exist only in this copy and
        // not in the workbook.
        load_startlist_file(*path, *competition, true, parsed);
        app::log_activity("Verseny", "Versenyszám gyorsítótárból betöltve",
                          competition_id.toStdString() + " | " + std::to_string(parsed.first.size()) +
                              " induló");
        return true;
    } catch (const std::exception& error) {
        app::log_activity("Verseny", "Helyi versenyszám-gyorsítótár nem használható",
                          competition_id.toStdString() + " | " + error.what());
        return false;
    }
}

ParsedStartlist EventSession::read_startlist_cached(const std::filesystem::path& file_name)
{
    return startlist_parse_cache.read(file_name);
}

// Gives the path whether or not the workbook exists, so callers check for it themselves. The
// folder is created on the way, although the method is const.
std::optional<std::filesystem::path> EventSession::cached_startlist_path(const QString& competition_id) const
{
    if (!current_event_id || competition_id.isEmpty())
        return std::nullopt;
    // The id comes from the portal list and becomes a file name: digits and letters only.
    for (const QChar c : competition_id) {
        // Dashes and underscores pass too, while dots and slashes do not: "12-a" becomes
        // competition-12-a.xlsx, and "../12" gives nothing.
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('_'))
            return std::nullopt;
    }
    const auto folder = portal::event_storage_dir(data_dir(), current_event_id->toStdString()) / "startlists";
    std::error_code error;
    // The error_code overload keeps a failed creation from throwing; the path is still returned,
    // and the existence check in load_cached_online_competition then turns it down.
    std::filesystem::create_directories(folder, error);
    return folder / ("competition-" + competition_id.toStdString() + ".xlsx");
}

void EventSession::flush_competition_persistence()
{
    // Without a window this reaches the silent view and does nothing.
    view().flush_pending_saves();
}

} // namespace vyx::gui::event_session
