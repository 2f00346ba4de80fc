// How the window comes to its event: the start-up roads, the event selection, applying the network role
// with its roll-back, and opening an event.
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include "app/activity_log.h"
#include "app/paths.h"
#include "app/settings_store.h"
#include "common/errors.h"
#include "common/text.h"
#include "gui/look/prompter.h"
#include "gui/main_window/main_window.h"
#include "gui/startup/event_selection_dialog.h"
#include "gui/startup/startup_events.h"
#include "portal/event_sources.h"

namespace vyx::gui::main_window
{

namespace
{

// Brings the window to an open event by one of three roads: the event of the start-up dialog, the
// operator's choice, or the venue server's active competition, which is asked for again until it
// is there. They meet in open_event, which resets the per-event state, saves the choice and starts
// the loading. Once session().current_event_id is set, the retries stop. On a server machine
// startup_event_selection_required bars open_event, so the first two roads clear that flag
// beforehand. A chosen network role is saved and its services switched before the event opens, or
// the settings are rolled back.
QString json_text(const nlohmann::json& record, const char* key)
{
    if (!record.is_object() || !record.contains(key) || record[key].is_null())
        return {};
    const auto& value = record[key];
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : QString::fromStdString(value.dump());
}

// Empty text, signs and spaces fail. Without the Unicode option, Qt's \d matches only 0 to 9.
bool all_digits(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    return digits.match(text).hasMatch();
}

} // namespace

void MainWindow::load_startup_context()
{
    // Road 1: the event of the start-up dialog.
    if (session().startup_event && !session().startup_event->id.empty()) {
        // A copy, because the reset in the next step destroys the original.
        const portal::EventCatalogItem event = *session().startup_event;
        session().startup_event.reset();
        // Cleared before open_event, which would otherwise refuse on a server machine and ask for
        // a choice again.
        session().startup_event_selection_required = false;
        const std::optional<QString> source =
            event.source.empty() ? std::nullopt
                                 : std::optional<QString>(QString::fromStdString(event.source));
        open_event(QString::fromStdString(event.id), std::nullopt, source);
        return;
    }
    // Road 2: a server machine, or a client without a venue server address, chooses.
    const net::client::SyncConfig config = network_config();
    if (config.role == "server" || QString::fromStdString(config.server_url).trimmed().isEmpty()) {
        prompt_for_event_id();
        return;
    }
    // Road 3: the venue server's active competition.
    if (startup_context_thread)
        return;
    const StartupContextJob job =
        m_deps.startup_context_job ? m_deps.startup_context_job : perform_startup_context;
    // The job gets its own copies of the function and the settings, so the worker does not reach
    // into the window for them. A resolved and verified address is saved before the active event
    // is handled.
    startup_context_thread = background_tasks->submit(
        "startup_context", [job, config] { return job(config); }, false,
        app::SuccessCallback<StartupContext>([this](StartupContext context) {
            if (context.resolved_server_url && context.resolved_verified)
                startup_server_resolved(QString::fromStdString(*context.resolved_server_url));
            startup_context_received(context.active);
        }),
        [this](const std::string& error) { startup_context_unavailable(QString::fromStdString(error)); },
        [this] { startup_context_finished(); }, false);
    // Without a job no callback can arrive, so the retry is started from here.
    if (!startup_context_thread)
        startup_context_unavailable(QStringLiteral("A háttérfeladat nem indítható."));
}

void MainWindow::startup_server_resolved(const QString& server_url)
{
    event_settings.set_value(QStringLiteral("network/server_url"), server_url);
    event_settings.set_value(QStringLiteral("network/server_url_mode"), QStringLiteral("auto"));
    event_settings.sync();
}

// Opens the venue server's active competition once both ids are there. Ids may be numbers or text:
// event_id 4711 with a payload competition_id of 12 opens event "4711" with competition "12", and
// without a competition name the notice says "12" too. Incomplete data counts as no answer and
// leads to the next retry.
void MainWindow::startup_context_received(const nlohmann::json& active)
{
    const QString event_id = json_text(active, "event_id").trimmed();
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
    session().startup_connection_notice =
        nlohmann::json{{"event_id", event_id.toStdString()}, {"competition", competition.toStdString()}};
    open_event(event_id, competition_id, std::nullopt);
}

void MainWindow::startup_context_unavailable(const QString&)
{
    // Waiting for the venue server is the ordinary state of a client: nothing is shown or journalled.
    if (session().current_event_id)
        return;
    set_status(QStringLiteral("Várakozás arra, hogy a központi szerveren aktív legyen a verseny..."));
    // A failure with no event open schedules one further attempt after 2 seconds; the chain ends
    // when an event is open or the window closes.
    QTimer::singleShot(2000, this, [this] { retry_startup_context(); });
}

void MainWindow::retry_startup_context()
{
    if (session().current_event_id || _closing)
        return;
    // The earlier job has not released its handle yet. load_startup_context would return silently
    // then and no further retry would follow, so this waits another half second instead.
    if (startup_context_thread) {
        QTimer::singleShot(500, this, [this] { retry_startup_context(); });
        return;
    }
    load_startup_context();
}

void MainWindow::startup_context_finished()
{
    startup_context_thread.reset();
}

// Downloads the event catalogue in the background, then opens the choice. The load button is off
// meanwhile and comes back on in the job's last callback, or at once when the job cannot start.
void MainWindow::prompt_for_event_id()
{
    const QString previous = event_settings.text(QStringLiteral("event/id"));
    // One catalogue fetch and one dialog at a time.
    if (background_tasks->is_running("event_catalog") || m_event_selection_open)
        return;
    event_load_button->setEnabled(false);
    set_status(QStringLiteral("A hivatalos díjugrató és utánpótlás-versenyek betöltése..."));
    auto fetch = m_deps.fetch_events;
    if (!fetch)
        fetch = [] { return startup::EventCatalogLoader::fetch_and_cache(14); };
    // Shared by the callbacks, because the results must outlive this function: success fills the
    // list, failure the text, and the last callback hands both to the dialog, which then gets an
    // empty list after a failed download.
    auto events = std::make_shared<std::optional<std::vector<portal::EventCatalogItem>>>();
    auto error = std::make_shared<QString>();
    const auto handle = background_tasks->submit(
        "event_catalog", [fetch] { return fetch(); }, false,
        app::SuccessCallback<std::vector<portal::EventCatalogItem>>(
            [events](std::vector<portal::EventCatalogItem> list) { *events = std::move(list); }),
        [error](const std::string& message) { *error = QString::fromStdString(message); },
        [this, events, error, previous] {
            if (event_load_button)
                event_load_button->setEnabled(true);
            // The dialog runs after the job's key is free again, so "Másik verseny" works from it.
            QTimer::singleShot(0, this, [this, events, error, previous] {
                run_event_selection_dialog(events->value_or(std::vector<portal::EventCatalogItem>{}), *error,
                                           previous);
            });
        },
        false);
    if (!handle)
        event_load_button->setEnabled(true);
}

// Lets the operator choose, applies the network role and then opens the event, in that order. A
// missing chooser counts as a cancelled choice.
void MainWindow::run_event_selection_dialog(const std::vector<portal::EventCatalogItem>& events,
                                            const QString& error, const QString& previous_event_id)
{
    if (_closing)
        return;
    app::log_activity("Verseny", "Szerverindítási versenyválasztó megnyitva",
                      previous_event_id.isEmpty() ? std::string("nincs korábbi verseny")
                                                  : previous_event_id.toStdString());
    std::optional<EventChoice> choice;
    if (m_deps.event_chooser) {
        // Blocks prompt_for_event_id while the chooser runs, since a modal dialog keeps processing
        // events and a second one could otherwise open over it.
        m_event_selection_open = true;
        event_load_button->setEnabled(false);
        choice = m_deps.event_chooser(this, events, previous_event_id, error);
        m_event_selection_open = false;
        event_load_button->setEnabled(true);
    }
    if (!choice) {
        // Cancelling with an event already open changes nothing; only a window without one reports
        // it.
        if (!session().current_event_id) {
            set_status(QStringLiteral("Nincs kiválasztott verseny."));
            app::log_activity("Verseny", "Szerverindítási versenyválasztás elhalasztva");
        }
        return;
    }
    // A role that could not be set has been rolled back and reported already; the event stays
    // unopened and a required selection stays required.
    if (!apply_event_network_selection(choice->network_mode, choice->server_url))
        return;
    session().startup_event_selection_required = false;
    app::log_activity("Verseny", "Szerverindítási verseny kiválasztva", choice->event.id);
    const std::optional<QString> source =
        choice->event.source.empty() ? std::nullopt
                                     : std::optional<QString>(QString::fromStdString(choice->event.source));
    open_event(QString::fromStdString(choice->event.id), std::nullopt, source);
}

// Saves the chosen role and address, then starts or stops the local services to match. Gives false
// after a failure, with the settings restored and the operator told; the badges and the connection
// state change only on success.
bool MainWindow::apply_event_network_selection(const std::string& mode, const std::string& server_url)
{
    const NetworkKeySnapshot previous = remember_network_keys(event_settings);
    std::string role;
    std::string address;
    try {
        std::tie(role, address) = startup::save_event_network_selection(event_settings, mode, server_url);
        if (role == "server") {
            if (m_deps.local_services)
                m_deps.local_services->ensure_local_services();
        } else if (m_deps.local_services && !m_deps.local_services->stop_local_services()) {
            // Thrown so that a failed stop takes the same roll-back as a failed save or start.
            throw UserError("A korábbi helyi szerverfolyamatokat nem sikerült biztonságosan leállítani.");
        }
    } catch (const std::exception& failure) {
        // Every key as it was before, also the ones the failed attempt created, so that no half-applied
        // role (a saved server role whose services never started) outlives the failure.
        restore_network_keys(event_settings, previous);
        prompter.warning(this, QStringLiteral("Szerver / kliens beállítás"),
                         QStringLiteral("A kiválasztott kapcsolati mód nem állítható be:\n") +
                             QString::fromStdString(failure.what()));
        set_status(QStringLiteral("A szerver / kliens beállítás sikertelen."));
        return false;
    }
    if (role_badge)
        role_badge->setText(role_badge_label(role));
    result_deletion().update_result_deletion_permissions();
    // The earlier check was made for the previous role and address, so it says nothing about the
    // new one.
    venue_link_state.server_connection_checked = false;
    venue_link_state.server_connection_ok = false;
    venue_link_state.server_connection_detail =
        role == "server" ? QStringLiteral("helyi központi szerver")
                         : QStringLiteral("kliens: ") + QString::fromStdString(address);
    update_online_badge();
    return true;
}

// Makes an event the open one and starts loading it. True means that the loading was started, not
// that the portal has answered; false means that the state of the earlier event was not touched.
bool MainWindow::open_event(const QString& event_id_value, const std::optional<QString>& competition_id_value,
                            const std::optional<QString>& event_source_key)
{
    // 1. A server machine's first start opens nothing before the operator chose.
    if (session().startup_event_selection_required && saved_network_role(event_settings) == "server") {
        set_status(QStringLiteral("A központi szerverhez előbb válassza ki a versenyt."));
        app::log_activity("Verseny", "Automatikus szerverindítási versenybetöltés megakadályozva",
                          event_id_value.toStdString());
        QTimer::singleShot(0, this, [this] { prompt_for_event_id(); });
        return false;
    }
    // 2. The ids as text; an event id becomes a folder name, so only digits open.
    const QString event_id = event_id_value.trimmed();
    const QString competition_id = competition_id_value.value_or(QString()).trimmed();
    if (!all_digits(event_id)) {
        set_status(QStringLiteral("Érvénytelen versenyazonosító: ") + event_id);
        return false;
    }
    // 3. Per-event state.
    session().event_context_ready = false;
    // Setting the id also ends the start-up retries, which test it. The rest of the block drops
    // what belonged to the earlier event, so its riders and results cannot show under the new id.
    session().current_event_id = event_id;
    session().current_event_name.clear();
    session().current_event_location.clear();
    session().current_event_information.clear();
    venue_link_state.last_live_publish_signature.clear();
    session().online_competitions = nlohmann::json::array();
    venue_link_state.online_connection_ok = false;
    venue_link_state.payments_connection_ok = false;
    venue_link_state.public_web_state = QStringLiteral("checking");
    venue_link_state.public_web_detail = QStringLiteral("a webes közvetítés ellenőrzése folyamatban");
    update_online_badge();
    session().result_entries_by_competition.clear();
    session().published_result_riders.reset();
    session().published_result_complete = false;
    session().loaded_online_event_id.reset();
    session().loaded_online_competition_id.reset();
    session().loaded_online_result_signature.reset();
    session().loaded_competition_info_signature.reset();

    // 4. The event source.
    QString source_key;
    // An explicit source wins. The saved one belongs to the saved id, so it counts only when that
    // same event is opened again, and it must be read before step 5 overwrites event/id. Example:
    // with 4711 saved, opening 4712 without a source takes the default.
    if (event_source_key && !event_source_key->trimmed().isEmpty())
        source_key = event_source_key->trimmed();
    else if (event_settings.text(QStringLiteral("event/id")) == event_id)
        source_key = event_settings.text(QStringLiteral("event/source"), QStringLiteral("dijugratas"));
    else
        source_key = QStringLiteral("dijugratas");
    const portal::EventSource source = portal::event_source(source_key.toStdString());
    session().current_event_source = QString::fromStdString(source.key);
    session().current_event_url =
        QString::fromStdString(portal::event_url_for_source(source.key, event_id.toStdString()));

    // 5. Remember the choice.
    event_settings.set_value(QStringLiteral("event/id"), event_id);
    event_settings.set_value(QStringLiteral("event/source"), session().current_event_source);
    const QString id_text = QStringLiteral("Verseny: ") + event_id;
    if (event_id_label)
        event_id_label->setText(id_text);
    if (header_event_id_label)
        header_event_id_label->setText(id_text);
    // Kept per event: competition 12 of event 4711 goes under event/4711/competition. Without a
    // competition the earlier entry stays.
    if (!competition_id.isEmpty())
        event_settings.set_value(QStringLiteral("event/%1/competition").arg(event_id), competition_id);
    event_settings.sync();

    // 6.-9. Charges, the cache at once, then the portal.
    services.publishing->prefetch_payments(event_id.toStdString());
    const auto [cached_selection, cached_loaded] = session().load_cached_event_context(
        competition_id.isEmpty() ? std::nullopt : std::optional<QString>(competition_id));
    // The cache's selection comes first, the caller's id second; with neither, the request goes
    // out without a competition.
    std::optional<QString> requested = cached_selection;
    if (!requested && !competition_id.isEmpty())
        requested = competition_id;
    session().start_event_request(requested, false, !cached_loaded);
    if (cached_loaded)
        set_status(QStringLiteral("Verseny betöltve a helyi gyorsítótárból; online ellenőrzés a háttérben…"));
    return true;
}

} // namespace vyx::gui::main_window
