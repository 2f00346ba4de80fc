// How the session comes to its event: the start-up roads, the event selection, applying the network role
// with its roll-back, opening an event, and the competition the selector chose.
#include <QRegularExpression>
#include <QTimer>

#include "app/activity_log.h"
#include "app/background_task_dispatcher.h"
#include "app/settings_store.h"
#include "common/errors.h"
#include "gui/event_session/event_session.h"
#include "gui/event_session/network_selection.h"
#include "gui/look/prompter.h"
#include "gui/startup/event_selection_dialog.h"
#include "gui/startup/startup_events.h"
#include "portal/event_sources.h"

namespace vyx::gui::event_session
{

namespace
{

// Lets the server state carry an id as a number or as a string: 1234 and "1234" both give the text
// 1234. A missing or null field gives an empty text.
QString json_text(const nlohmann::json& record, const char* key)
{
    if (!record.is_object() || !record.contains(key) || record[key].is_null())
        return {};
    const auto& value = record[key];
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : QString::fromStdString(value.dump());
}

// An empty text fails, since at least one digit is required, and so do signs and inner spaces.
// Callers trim first.
bool all_digits(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    return digits.match(text).hasMatch();
}

} // namespace

// The hooks have to be set before the start-up roads run. The start-up job and the catalogue fetch
// have built-in defaults; without a chooser the selection ends as if it had been cancelled.
void EventSession::set_opening(EventOpening opening)
{
    m_opening = std::move(opening);
}

// Takes the first road that applies. It may run repeatedly, because retry_startup_context() calls
// it until an event is open.
void EventSession::load_startup_context()
{
    // Road 1: the event of the start-up dialog.
    if (startup_event && !startup_event->id.empty()) {
        // Copied and cleared before opening, so that a later call does not take this road again.
        const portal::EventCatalogItem event = *startup_event;
        startup_event.reset();
        // Has to be cleared before open_event(), which refuses to open on a server machine while
        // it is set.
        startup_event_selection_required = false;
        // An empty source is passed as none, which leaves the choice to the rules in open_event().
        const std::optional<QString> source =
            event.source.empty() ? std::nullopt
                                 : std::optional<QString>(QString::fromStdString(event.source));
        open_event(QString::fromStdString(event.id), std::nullopt, source);
        return;
    }
    // Road 2: a server machine, or a client without a venue server address, chooses.
    const net::client::SyncConfig config = view().network_config();
    // An address of blanks only counts as missing. The server role leads to the dialog even when
    // an address is saved.
    if (config.role == "server" || QString::fromStdString(config.server_url).trimmed().isEmpty()) {
        prompt_for_event_id();
        return;
    }
    // Road 3: the venue server's active competition.
    if (startup_context_thread)
        return;
    // The job gets a copy of the settings read above, so it needs nothing from the session while
    // it runs.
    const StartupContextJob job =
        m_opening.startup_context_job ? m_opening.startup_context_job : perform_startup_context;
    startup_context_thread = m_tasks.submit(
        "startup_context", [job, config] { return job(config); }, false,
        app::SuccessCallback<StartupContext>([this](StartupContext context) {
            // A found address is saved only if the job also verified it, and before the active
            // competition is opened.
            if (context.resolved_server_url && context.resolved_verified)
                startup_server_resolved(QString::fromStdString(*context.resolved_server_url));
            startup_context_received(context.active);
        }),
        [this](const std::string& error) { startup_context_unavailable(QString::fromStdString(error)); },
        [this] { startup_context_finished(); }, false);
    // Without a handle no task was started, so the next try has to be scheduled from here.
    if (!startup_context_thread)
        startup_context_unavailable(QStringLiteral("A háttérfeladat nem indítható."));
}

// Saves the address together with the mode that marks it as found automatically, and writes both
// out at once.
void EventSession::startup_server_resolved(const QString& server_url)
{
    m_settings.set_value(QStringLiteral("network/server_url"), server_url);
    m_settings.set_value(QStringLiteral("network/server_url_mode"), QStringLiteral("auto"));
    m_settings.sync();
}

// Opens the server's active competition if the state names both an event of digits and a
// competition. Anything less is treated like an unreachable server and leads to another try.
void EventSession::startup_context_received(const nlohmann::json& active)
{
    const QString event_id = json_text(active, "event_id").trimmed();
    // A missing or malformed payload becomes an empty object, so the reads below give empty texts.
    const nlohmann::json payload =
        active.is_object() && active.contains("payload") && active["payload"].is_object()
            ? active["payload"]
            : nlohmann::json::object();
    const QString competition_id = json_text(payload, "competition_id").trimmed();
    if (!all_digits(event_id) || competition_id.isEmpty()) {
        startup_context_unavailable(
            QStringLiteral("Az aktív szerverállapot nem tartalmaz versenyazonosítót."));
        return;
    }
    QString competition = json_text(payload, "competition");
    if (competition.isEmpty())
        competition = competition_id;
    // Stored before opening, because the success handler of the import that open_event() starts is
    // what shows it. The competition's name falls back to its id.
    startup_connection_notice =
        nlohmann::json{{"event_id", event_id.toStdString()}, {"competition", competition.toStdString()}};
    open_event(event_id, competition_id, std::nullopt);
}

// Keeps the waiting loop alive: a status text and another try after two seconds. It ends as soon
// as an event is open.
void EventSession::startup_context_unavailable(const QString&)
{
    // Waiting for the venue server is the ordinary state of a client: nothing is shown or journalled.
    if (current_event_id)
        return;
    view().show_status(QStringLiteral("Várakozás arra, hogy a központi szerveren aktív legyen a verseny..."));
    QTimer::singleShot(2000, this, [this] { retry_startup_context(); });
}

// Ends the loop when an event has been opened in the meantime or the window is closing.
void EventSession::retry_startup_context()
{
    if (current_event_id || view().closing())
        return;
    // The previous task still holds its handle. load_startup_context() would return without
    // starting or scheduling anything and the loop would die out, so the wait is extended by half
    // a second.
    if (startup_context_thread) {
        QTimer::singleShot(500, this, [this] { retry_startup_context(); });
        return;
    }
    load_startup_context();
}

// Frees the handle; while it is set, neither a retry nor a direct call starts a new task.
void EventSession::startup_context_finished()
{
    startup_context_thread.reset();
}

// Fetches the catalogue in the background and then opens the selection dialog, also after a failed
// fetch, when the dialog gets an empty list and the error text.
void EventSession::prompt_for_event_id()
{
    const QString previous = m_settings.text(QStringLiteral("event/id"));
    // One catalogue fetch and one dialog at a time.
    if (m_tasks.is_running("event_catalog") || m_event_selection_open)
        return;
    // Disabled for the length of the fetch. The closing callback enables it again, and so does the
    // branch for a task that could not be started.
    view().enable_event_choice(false);
    view().show_status(QStringLiteral("A hivatalos díjugrató és utánpótlás-versenyek betöltése..."));
    EventCatalogFetch fetch = m_opening.fetch_events;
    if (!fetch)
        fetch = [] { return startup::EventCatalogLoader::fetch_and_cache(14); };
    // Shared between the callbacks: success and failure only store their outcome, and the closing
    // callback passes both on to the dialog.
    auto events = std::make_shared<std::optional<std::vector<portal::EventCatalogItem>>>();
    auto error = std::make_shared<QString>();
    const auto handle = m_tasks.submit(
        "event_catalog", [fetch] { return fetch(); }, false,
        app::SuccessCallback<std::vector<portal::EventCatalogItem>>(
            [events](std::vector<portal::EventCatalogItem> list) { *events = std::move(list); }),
        [error](const std::string& message) { *error = QString::fromStdString(message); },
        [this, events, error, previous] {
            view().enable_event_choice(true);
            // The dialog runs after the job's key is free again, so "Másik verseny" works from it.
            QTimer::singleShot(0, this, [this, events, error, previous] {
                run_event_selection_dialog(events->value_or(std::vector<portal::EventCatalogItem>{}), *error,
                                           previous);
            });
        },
        false);
    // No task means no callback, so the button would stay disabled without this.
    if (!handle)
        view().enable_event_choice(true);
}

// Lets the operator choose, then applies the network role and finally opens the event. Each step
// depends on the one before it.
void EventSession::run_event_selection_dialog(const std::vector<portal::EventCatalogItem>& events,
                                              const QString& error, const QString& previous_event_id)
{
    // The call was queued, so the window may have begun to close since.
    if (view().closing())
        return;
    app::log_activity("Verseny", "Szerverindítási versenyválasztó megnyitva",
                      previous_event_id.isEmpty() ? std::string("nincs korábbi verseny")
                                                  : previous_event_id.toStdString());
    std::optional<EventChoice> choice;
    if (m_opening.event_chooser) {
        // The flag covers the time the chooser is open, so prompt_for_event_id() turns away a
        // second dialog.
        m_event_selection_open = true;
        view().enable_event_choice(false);
        choice = m_opening.event_chooser(view().dialog_parent(), events, previous_event_id, error);
        m_event_selection_open = false;
        view().enable_event_choice(true);
    }
    // After a cancelled choice an open event simply stays; the status text appears only when there
    // is none.
    if (!choice) {
        if (!current_event_id) {
            view().show_status(QStringLiteral("Nincs kiválasztott verseny."));
            app::log_activity("Verseny", "Szerverindítási versenyválasztás elhalasztva");
        }
        return;
    }
    // The role comes first: if it cannot be applied, no event is opened and the required selection
    // stays outstanding.
    if (!apply_event_network_selection(choice->network_mode, choice->server_url))
        return;
    startup_event_selection_required = false;
    app::log_activity("Verseny", "Szerverindítási verseny kiválasztva", choice->event.id);
    const std::optional<QString> source =
        choice->event.source.empty() ? std::nullopt
                                     : std::optional<QString>(QString::fromStdString(choice->event.source));
    open_event(QString::fromStdString(choice->event.id), std::nullopt, source);
}

// Saves the role and brings the local services in line with it, as one step: either both succeed
// or the settings return to their former values. True means that the view has been told of the new
// role.
bool EventSession::apply_event_network_selection(const std::string& mode, const std::string& server_url)
{
    // Taken before the save below, which overwrites these keys.
    const NetworkKeySnapshot previous = remember_network_keys(m_settings);
    std::string role;
    std::string address;
    try {
        std::tie(role, address) = startup::save_event_network_selection(m_settings, mode, server_url);
        // A server needs the local services running, a client needs them stopped. Without a
        // services object only the settings change.
        if (role == "server") {
            if (m_opening.local_services)
                m_opening.local_services->ensure_local_services();
        } else if (m_opening.local_services && !m_opening.local_services->stop_local_services()) {
            // Thrown so that a failed stop takes the same way back as a failed save or start.
            throw UserError("A korábbi helyi szerverfolyamatokat nem sikerült biztonságosan leállítani.");
        }
    } catch (const std::exception& failure) {
        // Every key as it was before, also the ones the failed attempt created, so that no half-applied
        // role (a saved server role whose services never started) outlives the failure.
        restore_network_keys(m_settings, previous);
        m_prompter.warning(view().dialog_parent(), QStringLiteral("Szerver / kliens beállítás"),
                           QStringLiteral("A kiválasztott kapcsolati mód nem állítható be:\n") +
                               QString::fromStdString(failure.what()));
        view().show_status(QStringLiteral("A szerver / kliens beállítás sikertelen."));
        return false;
    }
    // Reached only after success, so the view does not learn of a role that was rolled back.
    view().network_role_applied(role, address);
    return true;
}

// Makes an event the current one: checks, resets the state of the previous event, remembers the
// choice, shows what the cache holds and asks the portal. True means that the event is open and an
// import was requested, not that it has finished.
bool EventSession::open_event(const QString& event_id_value,
                              const std::optional<QString>& competition_id_value,
                              const std::optional<QString>& event_source_key)
{
    // 1. A server machine's first start opens nothing before the operator chose.
    if (startup_event_selection_required && saved_network_role(m_settings) == "server") {
        view().show_status(QStringLiteral("A központi szerverhez előbb válassza ki a versenyt."));
        app::log_activity("Verseny", "Automatikus szerverindítási versenybetöltés megakadályozva",
                          event_id_value.toStdString());
        // Queued, so that the caller gets its false before the selection begins.
        QTimer::singleShot(0, this, [this] { prompt_for_event_id(); });
        return false;
    }
    // 2. The ids as text; an event id becomes a folder name, so only digits open.
    const QString event_id = event_id_value.trimmed();
    const QString competition_id = competition_id_value.value_or(QString()).trimmed();
    // Checked before any state is touched, so an invalid id such as "12a" leaves the open event as
    // it was.
    if (!all_digits(event_id)) {
        view().show_status(QStringLiteral("Érvénytelen versenyazonosító: ") + event_id);
        return false;
    }
    // 3. Per-event state; the window forgets the connection states of the previous event.
    event_context_ready = false;
    current_event_id = event_id;
    current_event_name.clear();
    current_event_location.clear();
    current_event_information.clear();
    // The empty list also matters offline: event_request_failed() uses the saved catalogue only
    // when no competitions are present.
    online_competitions = nlohmann::json::array();
    view().event_connection_reset();
    result_entries_by_competition.clear();
    published_result_riders.reset();
    published_result_complete = false;
    // With these cleared, the next import cannot take its start list for already loaded and will
    // load it even if its content is unchanged.
    loaded_online_event_id.reset();
    loaded_online_competition_id.reset();
    loaded_online_result_signature.reset();
    loaded_competition_info_signature.reset();

    // 4. The event source.
    QString source_key;
    // The caller's source goes first. The saved source counts only if the saved id is this very
    // event, otherwise the default applies. This has to be settled before the settings below are
    // overwritten with the new id.
    if (event_source_key && !event_source_key->trimmed().isEmpty())
        source_key = event_source_key->trimmed();
    else if (m_settings.text(QStringLiteral("event/id")) == event_id)
        source_key = m_settings.text(QStringLiteral("event/source"), QStringLiteral("dijugratas"));
    else
        source_key = QStringLiteral("dijugratas");
    // The key of the source found is kept, not the text that was passed in, so the settings and
    // the address agree.
    const portal::EventSource source = portal::event_source(source_key.toStdString());
    current_event_source = QString::fromStdString(source.key);
    current_event_url =
        QString::fromStdString(portal::event_url_for_source(source.key, event_id.toStdString()));

    // 5. Remember the choice.
    m_settings.set_value(QStringLiteral("event/id"), event_id);
    m_settings.set_value(QStringLiteral("event/source"), current_event_source);
    view().show_event_id(event_id);
    // Without a competition the choice saved earlier for this event remains and can still be
    // picked up.
    if (!competition_id.isEmpty())
        m_settings.set_value(QStringLiteral("event/%1/competition").arg(event_id), competition_id);
    m_settings.sync();

    // 6.-9. Charges, the cache at once, then the portal.
    view().prefetch_payments(event_id.toStdString());
    // Gives the competition selected from the cache and whether its data could be loaded; the two
    // are used separately below.
    const auto [cached_selection, cached_loaded] = load_cached_event_context(
        competition_id.isEmpty() ? std::nullopt : std::optional<QString>(competition_id));
    // The cached selection goes before the caller's competition. With neither, the import asks for
    // the event alone.
    std::optional<QString> requested = cached_selection;
    if (!requested && !competition_id.isEmpty())
        requested = competition_id;
    // Files are synced only when the cache could not supply the competition.
    start_event_request(requested, false, !cached_loaded);
    // Set after the request, since start_event_request() writes a status text of its own that
    // would replace this one.
    if (cached_loaded)
        view().show_status(
            QStringLiteral("Verseny betöltve a helyi gyorsítótárból; online ellenőrzés a háttérben…"));
    return true;
}

// Follows the selector: saves the choice, shows the cached start list at once if there is one, and
// then has the portal checked in any case.
void EventSession::online_competition_changed()
{
    if (!current_event_id)
        return;
    const auto competition_id = view().selected_competition_id();
    if (!competition_id)
        return;
    event_context_ready = false;
    app::log_activity("Verseny", "Versenyszám kiválasztva",
                      view().selected_competition_label().toStdString());
    // Saved per event, so event 1234 uses the key event/1234/competition and returning to it
    // restores its own choice.
    m_settings.set_value(QStringLiteral("event/%1/competition").arg(*current_event_id), *competition_id);
    m_settings.sync();
    const bool cached = load_cached_online_competition(*competition_id);
    // A running import does not lose this choice: the id is kept as pending and follows when that
    // import ends.
    start_event_request(*competition_id, false, !cached);
    if (cached)
        view().show_status(
            QStringLiteral("Versenyszám betöltve a helyi gyorsítótárból; online ellenőrzés a háttérben…"));
}

// Decides whether a periodic refresh may run. A protocol session is refreshed in any state;
// outside one, only a competition in state 0 without local timing work is.
void EventSession::refresh_online_startlist()
{
    // Times taken locally must not be overtaken by a fresh start list, so the refresh stops itself
    // and says why.
    if (round().has_local_timing_work() && !round().session_active) {
        view().run_automatic_refresh(false);
        view().show_status(
            QStringLiteral("Automatikus startlista-frissítés szünetel: helyi időeredmény van."));
        return;
    }
    const auto competition_id = view().selected_competition_id();
    if (!competition_id)
        return;
    const int state = view().selected_competition_state();
    if (round().session_active || state == 0) {
        // Silent and without file sync, as nobody asked for this import.
        start_event_request(*competition_id, true, false);
        return;
    }
    // In other states the refresh switches itself off; a later import that loads a start list in
    // state 0 switches it on again.
    view().run_automatic_refresh(false);
}

} // namespace vyx::gui::event_session
