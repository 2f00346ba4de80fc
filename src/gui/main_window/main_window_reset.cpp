// Deleting the loaded competition's results and the factory reset of a whole event. Both are the server
// machine's alone, ask twice, and never touch a competition whose result is already public.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "app/activity_log.h"
#include "common/errors.h"
#include "gui/event_session/settings_store_event_settings.h"
#include "gui/look/prompter.h"
#include "gui/main_window/main_window.h"
#include "net/client/event_factory_reset.h"
#include "net/client/kavro_sync_client.h"
#include "net/client/public_web_client.h"
#include "timer/live_timer.h"

namespace vyx::gui::main_window
{

namespace
{

// Deletes results at two scopes: the loaded competition in this window, or a whole event across
// the public web, the venue server, local storage and the session. Both handlers pass a series of
// gates first (role, something loaded, running refresh, confirmation) and return without changing
// a result when one stops them. The event reset works from the remote copies inwards, because a
// remote failure has to leave the local data as they were, and ends by requesting the event again.
// Both share the rider list in competition, the session's caches and the id selected in the
// competition combo box.
constexpr double PUBLIC_WEB_RESET_TIMEOUT = 8.0;
constexpr double VENUE_SERVER_RESET_TIMEOUT = 3.0;

const QString PERMISSION_TOOLTIP = QStringLiteral(
    "Csak a Központi szerver szerepkörű gép törölhet versenyszám- vagy teljes versenyadatokat.");
const QString COMPETITION_TITLE = QStringLiteral("Adott versenyszám eredményeinek törlése");
const QString EVENT_TITLE = QStringLiteral("Egész verseny gyári visszaállítása");

// Reads a field as text whatever JSON type it came in, so callers compare ids and states without
// caring whether 4 arrived as a number or as "4". A record that is no object, a missing key, null,
// a boolean, an array or a nested object gives an empty string.
QString record_text(const nlohmann::json& record, const char* key)
{
    if (!record.is_object() || !record.contains(key))
        return {};
    const auto& value = record[key];
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    // Integers are tested before numbers in general, because is_number is true for them as well.
    // Through the double branch an id such as 1234567 would become "1.23457e+06", as
    // QString::number keeps six significant digits, and would no longer match.
    if (value.is_number_integer())
        return QString::number(value.get<long long>());
    if (value.is_number())
        return QString::number(value.get<double>());
    return {};
}

// The part of a factory reset that failed before anything local was touched.
struct RemoteResetFailure
{
    std::string error;
    // The public web had already cleared the event's payment data when the venue server failed.
    bool web_payments_cleared = false;
};

} // namespace

// Both deletion handlers ask this again when they run, not only when the buttons are enabled, so a
// deletion started in some other way still ends in the refusal message.
bool MainWindow::can_delete_event_results() const
{
    return saved_network_role(event_settings) == "server";
}

// Call this once per window: connections to lambdas add up, so a second call would run the
// deletion twice for one click.
void MainWindow::wire_result_deletion_controls()
{
    QObject::connect(header_clear_all_button, &QPushButton::clicked, this,
                     [this] { clear_current_competition_results(); });
    QObject::connect(header_clear_event_button, &QPushButton::clicked, this,
                     [this] { clear_entire_event_results(); });
    // The bracket lookup inserts a null entry when the name is absent, which is why
    // update_result_deletion_permissions tests the found pointer as well as the iterator.
    if (QPushButton* button = control_buttons[QStringLiteral("clear_all_button")])
        QObject::connect(button, &QPushButton::clicked, this,
                         [this] { clear_current_competition_results(); });
    update_result_deletion_permissions();
}

// Until the clear_all_button entry holds a button, this returns before touching the header buttons
// and the menu actions too. Call it again after the saved role changes, as it sets the state once
// and does not watch the setting.
void MainWindow::update_result_deletion_permissions()
{
    const auto found = control_buttons.find(QStringLiteral("clear_all_button"));
    if (found == control_buttons.end() || !found->second)
        return;
    const bool allowed = can_delete_event_results();
    // The empty text matters when the role has become the server's: it removes the explanation
    // left by an earlier refusal.
    const QString tooltip = allowed ? QString() : PERMISSION_TOOLTIP;
    for (QPushButton* button : {header_clear_all_button, header_clear_event_button, found->second}) {
        if (!button)
            continue;
        button->setEnabled(allowed);
        button->setToolTip(tooltip);
    }
    for (QAction* action : {clear_results_action, clear_event_results_action}) {
        if (!action)
            continue;
        action->setEnabled(allowed);
        action->setToolTip(tooltip);
    }
}

void MainWindow::show_result_deletion_permission_denied()
{
    prompter.information(
        this, QStringLiteral("A törlés nem engedélyezett"),
        QStringLiteral(
            "Versenyszám- vagy teljes versenyadatokat csak a Központi szerver szerepkörű gép törölhet."));
}

// True needs a yes to both questions, and a no to the first skips the second. Both callers finish
// their checks before calling this and delete nothing until it has returned true.
bool MainWindow::confirm_result_deletion(const QString& title, const QString& first_text,
                                         const QString& second_text)
{
    if (!prompter.question(this, title, first_text, false))
        return false;
    return prompter.question(this, title + QStringLiteral(" – végső megerősítés"), second_text, false);
}

// Combines two sources: the last online result count, which speaks for the selected competition
// alone, and then the downloaded competition list. False means that no published result is known
// here, since a blank id, a list that is no array and an id missing from the list give it too.
bool MainWindow::competition_has_published_result(const QString& competition_id) const
{
    const QString wanted = competition_id.trimmed();
    if (wanted.isEmpty())
        return false;
    const QString selected =
        event_competition_combo ? event_competition_combo->currentData().toString() : QString();
    // A count that was not obtained is taken as zero, so the decision falls through to the list
    // instead of ending here.
    if (wanted == selected && session().last_online_result_count.value_or(0) > 0)
        return true;
    if (!session().online_competitions.is_array())
        return false;
    for (const auto& record : session().online_competitions) {
        if (record_text(record, "id").trimmed() != wanted)
            continue;
        // State 4 blocks the deletion whatever the results field holds. In any other state the
        // number decides: "12" blocks, while "0", an empty field or text that is no number
        // converts to 0 and does not.
        if (record_text(record, "state").trimmed() == QStringLiteral("4"))
            return true;
        // The first record with the wanted id settles the answer; a later duplicate is not looked
        // at.
        return record_text(record, "results").trimmed().toDouble() > 0;
    }
    return false;
}

void MainWindow::clear_current_competition_results()
{
    if (!can_delete_event_results()) {
        show_result_deletion_permission_denied();
        return;
    }
    if (competition.startlist.empty()) {
        prompter.information(this, QStringLiteral("Eredmények törlése"),
                             QStringLiteral("Nincs betöltött versenyszám."));
        return;
    }
    // An automatic refresh under way would bring back the portal's list: local timing is kept instead.
    const bool refresh_running = session().event_refresh_thread &&
                                 background_tasks->is_running(session().event_refresh_thread->key,
                                                              session().event_refresh_thread->task_id);
    // All three conditions have to hold. A refresh the operator started, or an automatic one with
    // no local timing to lose, does not stop the deletion at this point. When they do hold, the
    // refresh timer is stopped and this deletion ends as well, so the results stay.
    if (refresh_running && session().event_refresh_automatic && has_local_timing_work()) {
        if (event_refresh_timer)
            event_refresh_timer->stop();
        set_status(
            QStringLiteral("Automatikus startlista-frissítés kihagyva: a helyi eredmények megmaradtak."));
        return;
    }
    // Without a combo box or a selection the id is empty. The published check then returns false
    // and no stored entry is erased afterwards, but the loaded start list can still be cleared.
    const QString competition_id =
        event_competition_combo ? event_competition_combo->currentData().toString() : QString();
    if (competition_has_published_result(competition_id)) {
        prompter.information(
            this, QStringLiteral("Az eredmény már közzé van téve"),
            QStringLiteral("Ehhez a versenyszámhoz már van interneten közzétett eredmény, ezért "
                           "a program nem engedi törölni."));
        return;
    }
    const QString name = session().current_class_name.trimmed().isEmpty()
                             ? QStringLiteral("aktuális versenyszám")
                             : session().current_class_name;
    const QString first =
        QStringLiteral("Biztosan törlöd a(z) „%1” minden eredményét?\n\n"
                       "A startlista, a pályaadatok és az internetről visszatöltött hivatalos "
                       "eredmények megmaradnak.")
            .arg(name);
    const QString second = QStringLiteral("Második, végső jóváhagyás szükséges.\n\n"
                                          "Valóban törlöd az adott versenyszám összes idejét, hibapontját, "
                                          "státuszát és helyezését?");
    if (!confirm_result_deletion(COMPETITION_TITLE, first, second))
        return;
    // Two copies have to go: the riders in memory and the entries the session keeps under the
    // competition's id. Erasing only the first would leave the deleted results in the session.
    clear_loaded_competition_results();
    if (!competition_id.isEmpty())
        session().result_entries_by_competition.erase(competition_id);
    app::log_activity("Eredmények", "Adott versenyszám eredményei törölve", name.toStdString());
}

// The riders stay in the start list and lose only their results; null entries are skipped. The
// timer and the views are updated after the data, so they draw from the cleared list, and the
// workbook is saved last for the same reason.
void MainWindow::clear_loaded_competition_results()
{
    for (const auto& rider : competition.startlist)
        if (rider)
            reset_rider_result(*rider);
    competition.jump_off_active = false;
    competition.jump_off_startlist.clear();
    competition.jump_off_index = 0;
    reset_timer();
    update_current_rider();
    refresh_results();
    event_files().save_online_excel_now();
}

// Runs in phases: checks and confirmation, stopping pending writes, remote reset, local storage,
// window state, reload. Keep that order, since an exit up to and including the remote phase must
// happen before any local file or setting is deleted.
void MainWindow::clear_entire_event_results()
{
    if (!can_delete_event_results()) {
        show_result_deletion_permission_denied();
        return;
    }
    // A missing id and one made of blanks are refused alike. The trimmed id is the one used for
    // the remote calls, the local storage and the course data keys.
    const QString event_id = session().current_event_id.value_or(QString()).trimmed();
    if (event_id.isEmpty()) {
        prompter.information(this, EVENT_TITLE,
                             QStringLiteral("A visszaállításhoz előbb tölts be egy online versenyt."));
        return;
    }
    // Stricter than the single competition's check: any running refresh blocks the reset, started
    // by hand or automatic, because its answer could bring old data back into the window halfway
    // through.
    if (session().event_refresh_thread &&
        background_tasks->is_running(session().event_refresh_thread->key,
                                     session().event_refresh_thread->task_id)) {
        prompter.information(
            this, QStringLiteral("Online frissítés folyamatban"),
            QStringLiteral("Várd meg az online frissítés végét, majd indítsd újra a gyári visszaállítást."));
        return;
    }
    const QString event_name =
        session().current_event_name.trimmed().isEmpty() ? event_id : session().current_event_name;
    const QString first =
        QStringLiteral(
            "Biztosan gyári állapotba állítod a(z) „%1” teljes versenyt?\n\n"
            "Törlődik minden helyben megadott eredmény, pályabeállítás, jegyzőkönyvi adat, fizetési "
            "módosítás, elszámolás és a program által mentett Excel-fájl.\n\n"
            "A külső nevezési rendszer eredeti adatai nem törlődnek.")
            .arg(event_name);
    const QString second = QStringLiteral("FIGYELEM: ez a végső jóváhagyás.\n\n"
                                          "A helyi adatok és mentett Excel-fájlok nem állíthatók vissza. "
                                          "Folytatod a gyári visszaállítást?");
    if (!confirm_result_deletion(EVENT_TITLE, first, second))
        return;

    // 5. Nothing pending writes files back once they are gone.
    const QString selected_id =
        event_competition_combo ? event_competition_combo->currentData().toString() : QString();
    if (protocol_save_timer)
        protocol_save_timer->stop();
    if (auto_excel_export_timer)
        auto_excel_export_timer->stop();
    // A payment fetched earlier describes data that are about to be deleted. Both fields are
    // cleared once more after the local reset, so that nothing stored in between survives.
    prefetched_payment.reset();
    pending_payment_refresh = false;

    // 6. The authoritative copies first; any failure leaves every local file and setting as it was.
    const std::string id = event_id.toStdString();
    const net::client::SyncConfig config = network_config();
    std::optional<RemoteResetFailure> failure;
    // Becomes true only after the web call has returned. It is therefore false when the web reset
    // throws and true when the venue server or the validation of its reply does, and this picks
    // the message shown below.
    bool web_cleared = false;
    try {
        net::client::PublicWebClient web(config.normalized_public_url(), config.public_admin_token,
                                         PUBLIC_WEB_RESET_TIMEOUT);
        web.bound_lock_wait();
        // If this throws, the venue server is not contacted at all, so the two remote copies are
        // not cleared out of step by a web failure.
        web.factory_reset_payments(id);
        web_cleared = true;
        net::client::KavroSyncClient venue(config, VENUE_SERVER_RESET_TIMEOUT);
        // A reply that arrives is not enough: when the validation throws, the reset stops exactly
        // as it does after a failed connection.
        net::client::validate_authoritative_reset(venue.factory_reset_event(id));
    } catch (const std::exception& error) {
        failure = RemoteResetFailure{error.what(), web_cleared};
    }
    if (failure) {
        const QString error = QString::fromStdString(failure->error);
        if (failure->web_payments_cleared) {
            set_status(
                QStringLiteral("A gyári visszaállítás megszakadt; a webes fizetési adatok törlődtek, a "
                               "központi és a helyi adatok nem változtak."));
            prompter.critical(
                this, QStringLiteral("A gyári visszaállítás nem hajtható végre"),
                QStringLiteral("A webes fizetési adatok törlődtek, de a központi jegyzőkönyv- és "
                               "eredményadatokat nem sikerült törölni, ezért a program nem "
                               "végzett helyi visszaállítást.\n\n") +
                    error);
        } else {
            set_status(QStringLiteral(
                "A gyári visszaállítás megszakadt; a központi vagy webes adatok nem törlődtek."));
            prompter.critical(
                this, QStringLiteral("A gyári visszaállítás nem hajtható végre"),
                QStringLiteral("A központi jegyzőkönyv-, eredmény- vagy webes fizetési adatokat nem "
                               "sikerült törölni, ezért a program nem végzett részleges helyi "
                               "visszaállítást.\n\n") +
                    error);
        }
        return;
    }

    // 7. The event's local folders and settings; no result workbook write is still under way in them.
    event_files().finish_result_excel_exports();
    net::client::LocalResetResult local;
    try {
        // When the dependency is set it replaces the real deletion of the folders. Files that
        // could not be deleted come back in the failed list, so the settings are still reset and
        // the window still cleared before they are reported.
        local = m_deps.event_local_reset ? m_deps.event_local_reset(id)
                                         : net::client::reset_event_local_storage(id);
        event_session::SettingsStoreEventSettings event_store(event_settings);
        net::client::reset_event_local_settings(event_store, id);
    } catch (const UserError& error) {
        // Only an event id that is no portal id gets here; the local data stay.
        prompter.critical(this, QStringLiteral("A gyári visszaállítás nem hajtható végre"),
                          QString::fromStdString(error.what()));
        return;
    }

    // 8. The window forgets everything of the event.
    session().round().state().imported_file.clear();
    event_files().named_result_excel_file.clear();
    event_files().protocol_excel_file.clear();
    session().round().state().protocol_setup_cache = nlohmann::json::object();
    session().result_entries_by_competition.clear();
    // These have to be gone before refresh_results runs, because its rows are built from the start
    // list together with the published riders and would otherwise show the old official results.
    session().published_result_riders.reset();
    session().published_result_complete = false;
    session().online_startlist_snapshot.reset();
    session().online_startlist_snapshot_key.reset();
    // The event id is the first part of the key, so the course data of other events stay. erase
    // returns the following iterator; advancing the erased one would be undefined behaviour.
    for (auto it = session().round().course.course_data_by_height.begin();
         it != session().round().course.course_data_by_height.end();)
        it = it->first.first == id ? session().round().course.course_data_by_height.erase(it) : std::next(it);
    prefetched_payment.reset();
    pending_payment_refresh = false;
    clear_course_data_fields();
    // Taken after the fields were emptied, so that the empty fields become the state later changes
    // are compared with.
    session().round().course.last_course_data_state = course_data_state();
    // Follows clear_loaded_competition_results, but without its immediate workbook save, which
    // would write a file just after the local ones were deleted.
    for (const auto& rider : competition.startlist)
        if (rider)
            reset_rider_result(*rider);
    competition.jump_off_active = false;
    competition.jump_off_startlist.clear();
    competition.jump_off_index = 0;
    live_timer->reset();
    update_timer_display(0.0);
    update_current_rider();
    refresh_results();

    // 9. The payments are reloaded below.
    payments_connection_ok = false;
    payments_connection_detail = QStringLiteral("újratöltés folyamatban");
    update_online_badge();
    // Logged before the failed files are looked at, so a partly successful reset leaves a trace as
    // well. The number counts the removed entries alone.
    app::log_activity("Eredmények", EVENT_TITLE.toStdString(),
                      event_name.toStdString() + "; " + std::to_string(local.removed.size()) +
                          " helyi adatkönyvtár törölve");

    // 10. A file held open elsewhere: the operator closes it and runs the reset again.
    if (!local.failed.empty()) {
        set_status(QStringLiteral(
            "A gyári visszaállítás nem teljes; zárd be a jelzett fájlokat, majd próbáld újra."));
        QString text = QStringLiteral("Néhány helyi fájl nem volt törölhető, valószínűleg meg van nyitva:\n");
        for (const auto& [path, error] : local.failed)
            text += QStringLiteral("\n") + QString::fromStdString(path.string()) + QStringLiteral(": ") +
                    QString::fromStdString(error);
        prompter.warning(this, QStringLiteral("A gyári visszaállítás részben sikerült"), text);
        // Leaving here skips the reload of payments and event data. The window's own state has
        // already been cleared by now, whatever is still on the disk.
        return;
    }

    // 11. The original data again.
    set_status(QStringLiteral("Gyári visszaállítás kész; az eredeti online adatok újratöltése…"));
    // A running prefetch is not doubled. It may have read the payments before the reset, so the
    // flag records that another load is wanted; with none running, the load starts at once.
    if (payment_prefetch_thread &&
        background_tasks->is_running(payment_prefetch_thread->key, payment_prefetch_thread->task_id))
        pending_payment_refresh = true;
    else
        services.publishing->prefetch_payments(id);
    // The selection was read before anything was reset, so the same competition can be asked for
    // again. An empty one is passed as no value rather than as an empty id.
    session().start_event_request(selected_id.isEmpty() ? std::nullopt : std::optional<QString>(selected_id));
}

} // namespace vyx::gui::main_window
