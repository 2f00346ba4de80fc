// The event's import from its portal outside a protocol session: one import at a time with one pending
// competition, the refresh of the competition list, the reload of a changed start list, the offline
// fallback and the refresh label with its 30-minute change count.
#include <QDateTime>
#include <QTimer>

#include "app/activity_log.h"
#include "app/background_task_dispatcher.h"
#include "app/settings_store.h"
#include "competition/protocol_roster.h"
#include "competition/snapshot_history.h"
#include "gui/event_session/competition_list.h"
#include "gui/event_session/event_session.h"
#include "gui/event_session/startlist_loading.h"
#include "gui/look/prompter.h"

namespace vyx::gui::event_session
{

namespace fs = std::filesystem;

namespace
{

// Local time, not UTC, because this text goes straight into the refresh label.
QString local_now_text()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Gives a field as text whatever its JSON type: a string without its quotes, anything else through
// dump(), so the number 12 becomes "12". A record that is no object, a missing key and a null all
// give an empty text, which callers test with isEmpty().
QString json_text(const nlohmann::json& record, const char* key)
{
    // contains() has to come before the lookup: the record is const, and operator[] on a const
    // JSON object must not be asked for a key it lacks.
    if (!record.is_object() || !record.contains(key) || record[key].is_null())
        return {};
    const auto& value = record[key];
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : QString::fromStdString(value.dump());
}

// Tests the shape of the first five characters only. "09:30" and "09:30:15" pass, "9:30" fails. A
// pass also guarantees the five characters that the caller cuts out with substr(0, 5).
bool is_clock_time(const std::string& text)
{
    // The size test guards the indexing after it. The casts are needed because isdigit() is
    // undefined for a negative char.
    return text.size() >= 5 && std::isdigit(static_cast<unsigned char>(text[0])) &&
           std::isdigit(static_cast<unsigned char>(text[1])) && text[2] == ':' &&
           std::isdigit(static_cast<unsigned char>(text[3])) &&
           std::isdigit(static_cast<unsigned char>(text[4]));
}

} // namespace

// Hands one import to the task dispatcher and returns at once; the result arrives through the
// three event_request_ handlers. Without a competition id the event alone is asked for. A silent
// request shows no status text of its own.
void EventSession::start_event_request(const std::optional<QString>& competition_id, bool silent,
                                       bool sync_files)
{
    // The handle alone is not enough: it stays set until event_request_finished() clears it, so
    // the dispatcher is asked whether that very task still runs.
    if (event_refresh_thread &&
        m_tasks.is_running(event_refresh_thread->key, event_refresh_thread->task_id)) {
        // The last wish wins: asking for 12 and then 15 during a running import leaves 15. A
        // request without an id keeps the wish already stored. The silent and sync_files values of
        // a turned-away call are not kept.
        if (competition_id)
            pending_event_competition_id = competition_id;
        return;
    }
    // Kept for the whole import: the success and failure handlers read it to tell what was asked
    // for, and event_request_finished() clears it.
    event_refresh_competition_id = competition_id;
    event_refresh_automatic = silent;
    view().import_started(sync_files && !silent);
    if (!silent)
        view().show_status(QStringLiteral("Online startlista frissítése a háttérben…"));
    // The address, network settings and folder are read here and captured by value, so the job
    // touches no session member while it runs.
    const std::string event_url = current_event_url.toStdString();
    const std::optional<net::client::SyncConfig> config = view().network_config();
    const std::optional<std::string> wanted =
        competition_id ? std::optional<std::string>(competition_id->toStdString()) : std::nullopt;
    // An injected job takes precedence; without one the real import is wrapped with the portal
    // transport.
    EventImportJob job = m_import_job;
    if (!job) {
        const portal::PortalTransport transport = m_portal_transport;
        job = [transport](const fs::path& folder, const std::string& url,
                          const std::optional<std::string>& id,
                          const std::optional<net::client::SyncConfig>& sync, bool files) {
            return perform_event_import(folder, url, id, sync, files, transport);
        };
    }
    const fs::path folder = data_dir();
    // The work lambda holds only copies, while the callbacks capture the session and apply the
    // result to it.
    event_refresh_thread = m_tasks.submit(
        "event_import",
        [job, folder, event_url, wanted, config, sync_files] {
            return job(folder, event_url, wanted, config, sync_files);
        },
        true, app::SuccessCallback<EventImportResult>([this](EventImportResult result) {
            // A warning comes with an otherwise successful import: the failed file sync is
            // reported and the competitions and start list are still applied.
            if (result.warning)
                view().file_sync_failed(QString::fromStdString(*result.warning));
            event_request_succeeded(result.event.event_id, result.event.competitions,
                                    result.event.startlist_path);
        }),
        [this](const std::string& error) { event_request_failed(QString::fromStdString(error)); },
        [this] { event_request_finished(); });
}

// Applies an import in a fixed order: event data, competition list, selection, then the start
// list. The start list is compared with the one loaded before, so that an unchanged one is not
// loaded again.
void EventSession::event_request_succeeded(const std::string& event_id,
                                           const portal::PortalCompetitionList& competitions,
                                           const std::optional<std::string>& file_name)
{
    // A running protocol session has its own handler, and nothing below may replace the data under
    // it.
    if (round().session_active) {
        event_request_succeeded_during_protocol(event_id, competitions, file_name);
        return;
    }
    view().set_portal_reached(true);
    const QString id = QString::fromStdString(event_id);
    current_event_id = id;
    // Anything but an array becomes an empty array, so front() and the loops below can rely on the
    // type.
    online_competitions = competitions.is_array() ? competitions : nlohmann::json::array();
    if (!online_competitions.empty()) {
        // The event's data is repeated in its competition records, so the first one serves. An
        // empty name or venue leaves the known value, but the information text is overwritten even
        // by an empty one.
        const auto& first = online_competitions.front();
        if (const QString name = json_text(first, "event_name"); !name.isEmpty())
            current_event_name = name;
        if (const QString venue = json_text(first, "venue"); !venue.isEmpty())
            current_event_location = venue;
        current_event_information = json_text(first, "event_information");
    } else {
        current_event_information.clear();
    }
    if (!current_event_name.isEmpty())
        view().show_imported_event_name(current_event_name);
    view().show_event_id(id);
    const QString arrived = local_now_text();

    // The selection on screen goes first, then the choice saved for this event; with neither, the
    // view gets no preference.
    std::optional<QString> wanted = view().selected_competition_id();
    if (!wanted) {
        const QString saved = m_settings.text(QStringLiteral("event/%1/competition").arg(id)).trimmed();
        if (!saved.isEmpty())
            wanted = saved;
    }
    // From here on the id the view returns counts, not the wanted one. An empty text means that
    // nothing is selected.
    const QString selected_id = view().show_competitions(online_competitions, wanted).value_or(QString());
    auto selected = find_competition(online_competitions, selected_id);
    view().show_event_details(online_competitions, selected);

    // Tells whether the file belongs to the selected competition. If 12 was asked for and the user
    // has since moved to 15, this is false: the file is left unread and 15 becomes the pending
    // import.
    const bool for_selection = !event_refresh_competition_id || *event_refresh_competition_id == selected_id;
    // This import has just fulfilled the pending wish; left in place, it would start the same
    // import again at the end.
    if (for_selection && pending_event_competition_id == selected_id)
        pending_event_competition_id.reset();

    std::optional<ParsedStartlist> parsed;
    if (file_name) {
        if (!for_selection) {
            pending_event_competition_id = selected_id;
        } else {
            parsed = read_startlist_cached(*file_name);
            // The keys must be on the riders before the snapshot is built and before the same
            // parsed list is handed to the loader.
            competition::assign_online_roster_keys(parsed->first);
        }
    }
    if (parsed && selected) {
        const auto& riders = parsed->first;
        // The first rider's planned start overrides the listed time, cut to hours and minutes:
        // "10:15:30" becomes "10:15". The list may be empty or its first entry null.
        if (!riders.empty() && riders.front() && is_clock_time(riders.front()->planned_start_time)) {
            for (auto& entry : online_competitions)
                if (json_text(entry, "id") == selected_id)
                    entry["start_time"] = riders.front()->planned_start_time.substr(0, 5);
            // Looked up again after the change, so that the details show the new start time.
            selected = find_competition(online_competitions, selected_id);
            view().show_event_details(online_competitions, selected);
        }
        const nlohmann::json snapshot = startlist_snapshot(riders);
        const std::pair<QString, QString> key{id, selected_id};
        // A snapshot of another event or competition does not count as previous. The comparison
        // below then fails and the start list is loaded.
        const std::optional<nlohmann::json> previous =
            online_startlist_snapshot_key == key ? online_startlist_snapshot : std::nullopt;
        // The results PDF lies beside the start list under the same stem: "12.json" leads to
        // "12.results.pdf".
        fs::path pdf = *file_name;
        pdf.replace_extension(".results.pdf");
        const auto result_signature = file_content_signature(pdf);
        const QString info_signature = competition_info_signature(parsed->second);
        // Everything has to match for the reload to be skipped. A changed results PDF or changed
        // competition information reloads even when the riders are the same.
        const bool already_loaded = loaded_online_event_id == id &&
                                    loaded_online_competition_id == selected_id && previous == snapshot &&
                                    loaded_online_result_signature == result_signature &&
                                    loaded_competition_info_signature == info_signature;
        if (online_startlist_snapshot_key != key) {
            online_startlist_snapshot.reset();
            online_startlist_snapshot_key = key;
        }
        int changes = 0;
        // The history serves only the change count. If it cannot be written, the count stays 0 and
        // the import goes on.
        try {
            competition::HistorySnapshot history;
            for (const auto& [row_key, value] : snapshot.items())
                history[row_key] = value;
            changes = static_cast<int>(
                competition::SnapshotHistory(portal::event_storage_dir(data_dir(), event_id) / "history" /
                                             ("competition-" + selected_id.toStdString() + ".json"))
                    .add(history));
        } catch (const std::exception& error) {
            app::log_activity("Verseny", "Startlista-előzmény nem írható", error.what(), "warning");
        }
        // Replaced only now, since the comparison above needed the old snapshot.
        online_startlist_snapshot = snapshot;
        if (!already_loaded)
            load_startlist_file(*file_name, *selected, true, parsed);
        // The count is passed explicitly, so the label shows this import's changes and not the sum
        // of the change log.
        update_event_refresh_label(arrived, changes);
        // The same state test as in refresh_online_startlist(), so the timer is started only where
        // its refresh would go ahead.
        if (view().selected_competition_state() == 0) {
            view().run_automatic_refresh(true);
            view().show_status(
                QStringLiteral("Online startlista betöltve | esemény: %1 | frissítés: 60 mp").arg(id));
        } else {
            view().run_automatic_refresh(false);
        }
    } else if (!file_name && !event_refresh_competition_id && view().competition_row_selected()) {
        // Only after an import of the event alone: an import asked for a competition that brought no start
        // list would otherwise ask again without end.
        pending_event_competition_id = view().selected_competition_id();
    }

    // Set by startup_context_received() and shown once. It is taken out before the dialog opens,
    // so another import cannot show it again.
    if (startup_connection_notice) {
        const nlohmann::json notice = *startup_connection_notice;
        startup_connection_notice.reset();
        const QString name =
            current_event_name.isEmpty() ? json_text(notice, "event_id") : current_event_name;
        m_prompter.information(
            view().dialog_parent(), QStringLiteral("Kapcsolódva a központi szerverhez"),
            QStringLiteral("A kapcsolat létrejött a központi szerverrel.\n\nBetöltött verseny: %1\n"
                           "Versenyszám: %2")
                .arg(name, json_text(notice, "competition")));
    }
    view().import_applied();
}

// Falls back step by step: the saved catalogue with its cached start list, then whatever is
// already loaded, and last the error text itself.
void EventSession::event_request_failed(const QString& error)
{
    view().set_portal_reached(false);
    if (current_event_id) {
        portal::PortalCompetitionList saved = nlohmann::json::array();
        // An unreadable catalogue counts as none, and the fallback goes on.
        try {
            saved = portal::load_cached_event_catalog(data_dir(), current_event_id->toStdString());
        } catch (const std::exception&) {
        }
        // The saved catalogue only fills an empty list; competitions already shown are not
        // replaced by it.
        if (saved.is_array() && !saved.empty() && online_competitions.empty()) {
            online_competitions = saved;
            current_event_information = json_text(saved.front(), "event_information");
            std::optional<QString> wanted = event_refresh_competition_id;
            if (!wanted) {
                const QString remembered =
                    m_settings.text(QStringLiteral("event/%1/competition").arg(*current_event_id)).trimmed();
                if (!remembered.isEmpty())
                    wanted = remembered;
            }
            const auto selected_id = view().show_competitions(online_competitions, wanted);
            view().show_event_details(online_competitions,
                                      selected_id ? find_competition(online_competitions, *selected_id)
                                                  : std::nullopt);
            // Without a cached start list the code goes on to the next test, which now holds
            // because the list has just been filled.
            if (selected_id && load_cached_online_competition(*selected_id)) {
                view().show_status(QStringLiteral(
                    "A hivatalos versenyforrás nem érhető el – offline mód, a helyi startlista "
                    "betöltve. A jegyzőkönyv és a fizetés használható."));
                return;
            }
        }
    }
    if (!online_competitions.empty() || !round().state().imported_file.isEmpty()) {
        view().show_status(
            QStringLiteral("A hivatalos versenyforrás nem érhető el – a már betöltött helyi adatokkal tovább "
                           "dolgozhatsz a jegyzőkönyvben és a fizetésben."));
        return;
    }
    view().show_status(
        QStringLiteral("Online startlista frissítési hiba, helyi startlista még nincs: %1").arg(error));
}

// Clears the state of the import and then starts the one that had to wait. The handle goes first,
// so that the next request is not turned away.
void EventSession::event_request_finished()
{
    event_refresh_thread.reset();
    event_refresh_automatic = false;
    event_refresh_competition_id.reset();
    view().import_ended();
    // The wish is taken out before its import is queued. The zero timer starts it from the event
    // loop, after this callback has returned, and bound to this object it lapses with the session.
    // The import runs visibly and with file sync, whichever request left the wish.
    if (pending_event_competition_id) {
        const QString pending = *pending_event_competition_id;
        pending_event_competition_id.reset();
        QTimer::singleShot(0, this, [this, pending] { start_event_request(pending, false, true); });
    }
}

// A count of zero adds no entry but still drops the expired ones.
void EventSession::record_event_changes(int count)
{
    if (count > 0)
        event_change_log.emplace_back(QDateTime::currentDateTime(), count);
    trim_event_change_log();
}

// Entries are appended in time order, so the oldest is in front and the loop can stop at the first
// one young enough. At 10:40 the limit is 10:10: an entry of 10:09 goes, one of exactly 10:10
// stays.
void EventSession::trim_event_change_log()
{
    const QDateTime cutoff = QDateTime::currentDateTime().addSecs(-30 * 60);
    while (!event_change_log.empty() && event_change_log.front().first < cutoff)
        event_change_log.pop_front();
}

// A given count is shown as it is; without one the log is summed, so entries of 3 and 2 show 5. A
// missing time is replaced by the present one.
void EventSession::update_event_refresh_label(const std::optional<QString>& refreshed_at,
                                              std::optional<int> count)
{
    trim_event_change_log();
    int changes = 0;
    if (count) {
        changes = *count;
    } else {
        for (const auto& [at, value] : event_change_log)
            changes += value;
    }
    const QString text = QStringLiteral("Utoljára frissítve: %1 | az elmúlt 30 percben %2 módosítás")
                             .arg(refreshed_at.value_or(local_now_text()))
                             .arg(changes);
    view().show_refresh_text(text);
}

} // namespace vyx::gui::event_session
