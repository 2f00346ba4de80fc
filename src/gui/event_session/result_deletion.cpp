// Deleting the loaded competition's results and the factory reset of a whole event. Both are the server
// machine's alone, ask twice, and never touch a competition whose result is already public.
#include "gui/event_session/result_deletion.h"

#include <iterator>

#include "app/activity_log.h"
#include "app/settings_store.h"
#include "common/errors.h"
#include "gui/event_session/event_files.h"
#include "gui/event_session/judge_round.h"
#include "gui/startup/network_config.h"
#include "gui/look/prompter.h"
#include "gui/event_session/settings_store_event_settings.h"
#include "net/client/event_factory_reset.h"
#include "net/client/kavro_sync_client.h"
#include "net/client/public_web_client.h"
#include "timer/live_timer.h"

namespace vyx::gui::event_session
{

namespace
{

// The public web gets the longer limit. Both calls of the factory reset run one after the other,
// so the two waits can add up.
constexpr double PUBLIC_WEB_RESET_TIMEOUT = 8.0;
constexpr double VENUE_SERVER_RESET_TIMEOUT = 3.0;

// Shown as the tooltip while deletion is barred; update_result_deletion_permissions passes an
// empty text once the role allows it.
const QString PERMISSION_TOOLTIP = QStringLiteral(
    "Csak a Központi szerver szerepkörű gép törölhet versenyszám- vagy teljes versenyadatokat.");
const QString COMPETITION_TITLE = QStringLiteral("Adott versenyszám eredményeinek törlése");
const QString EVENT_TITLE = QStringLiteral("Egész verseny gyári visszaállítása");

// Turns a loosely typed JSON field into text, so callers can compare an id or a state whether it
// arrived as 4 or "4". A record that is no object, a missing key, and a null, boolean, array or
// nested value all give an empty string.
QString record_text(const nlohmann::json& record, const char* key)
{
    if (!record.is_object() || !record.contains(key))
        return {};
    // The record is const, and operator[] on a const JSON object must not be used with a missing
    // key, so the contains check above has to stay in front of it.
    const auto& value = record[key];
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    // Integers are tested before the general number case because is_number is true for them as
    // well. As a double, QString::number keeps six significant digits, so the id 1234567 would
    // become "1.23457e+06" and match nothing.
    if (value.is_number_integer())
        return QString::number(value.get<long long>());
    if (value.is_number())
        return QString::number(value.get<double>());
    return {};
}

// The part of a factory reset that failed before anything local was touched.
struct RemoteResetFailure
{
    // The text of the caught exception, appended to the message that the operator sees.
    std::string error;
    // The public web had already cleared the event's payment data when the venue server failed.
    bool web_payments_cleared = false;
};

} // namespace

// The view, round, files, settings and prompter are kept by reference and must outlive this
// object. The local reset may be left empty; clear_entire_event_results then calls the library's
// own storage reset.
ResultDeletion::ResultDeletion(ResultDeletionView& view, JudgeRound& round, EventFiles& files,
                               app::SettingsStore& settings, look::Prompter& prompter,
                               EventLocalReset local_reset)
    : m_view(view), m_round(round), m_files(files), m_settings(settings), m_prompter(prompter),
      m_local_reset(std::move(local_reset))
{}

// Reads the saved role on each call and caches nothing, so a changed role counts from the next
// check. Both deletions ask here again themselves and do not rely on the window having disabled
// its controls.
bool ResultDeletion::can_delete_event_results() const
{
    return startup::saved_network_role(m_settings) == "server";
}

void ResultDeletion::update_result_deletion_permissions()
{
    const bool allowed = can_delete_event_results();
    m_view.show_deletion_allowed(allowed, allowed ? QString() : PERMISSION_TOOLTIP);
}

void ResultDeletion::show_result_deletion_permission_denied()
{
    m_prompter.information(
        m_view.dialog_parent(), QStringLiteral("A törlés nem engedélyezett"),
        QStringLiteral(
            "Versenyszám- vagy teljes versenyadatokat csak a Központi szerver szerepkörű gép törölhet."));
}

// The second question appears only after a yes to the first, and true needs a yes to both. Callers
// change nothing before this returns true.
bool ResultDeletion::confirm_result_deletion(const QString& title, const QString& first_text,
                                             const QString& second_text)
{
    if (!m_prompter.question(m_view.dialog_parent(), title, first_text, false))
        return false;
    return m_prompter.question(m_view.dialog_parent(), title + QStringLiteral(" – végső megerősítés"),
                               second_text, false);
}

// Tells whether the portal already shows a result. The selected competition's online count is
// asked first, then the record in the portal's list. An empty id, a list that is no array or an id
// not found in it gives false, which lets the deletion go on to its questions.
bool ResultDeletion::competition_has_published_result(const QString& competition_id) const
{
    const QString wanted = competition_id.trimmed();
    if (wanted.isEmpty())
        return false;
    const QString selected = m_view.selected_competition_id();
    // Only a positive count settles the matter. An unknown count becomes 0 and, like a real 0,
    // falls through to the list, which may still say that the result is public.
    if (wanted == selected && m_view.online_result_count().value_or(0) > 0)
        return true;
    const portal::PortalCompetitionList competitions = m_view.online_competitions();
    if (!competitions.is_array())
        return false;
    for (const auto& record : competitions) {
        if (record_text(record, "id").trimmed() != wanted)
            continue;
        // This state is enough by itself, even when the record carries no result count.
        if (record_text(record, "state").trimmed() == QStringLiteral("4"))
            return true;
        // The first record with the wanted id decides, and later ones are not looked at. Text that
        // is empty or no number converts to 0: a results value of 12 gives true, while "" or a
        // missing key gives false.
        return record_text(record, "results").trimmed().toDouble() > 0;
    }
    return false;
}

// Runs its refusals in order (role, empty start list, automatic refresh with local timing,
// published result) before the two questions, so a refused deletion has changed no result. Only
// then are the rows cleared and the stored entries forgotten.
void ResultDeletion::clear_current_competition_results()
{
    if (!can_delete_event_results()) {
        show_result_deletion_permission_denied();
        return;
    }
    if (m_round.competition().startlist.empty()) {
        m_prompter.information(m_view.dialog_parent(), QStringLiteral("Eredmények törlése"),
                               QStringLiteral("Nincs betöltött versenyszám."));
        return;
    }
    // An automatic refresh under way would bring back the portal's list: local timing is kept instead.
    const bool refresh_running = m_view.event_refresh_running();
    // All three conditions are needed. A refresh that is not automatic, or one with no local
    // timing to protect, does not stop the deletion here.
    if (refresh_running && m_view.event_refresh_automatic() && m_round.has_local_timing_work()) {
        m_view.stop_event_refresh_timer();
        m_view.set_status(
            QStringLiteral("Automatikus startlista-frissítés kihagyva: a helyi eredmények megmaradtak."));
        return;
    }
    // Read once, so the published check before the questions and the forgetting of entries after
    // them concern the same competition.
    const QString competition_id = m_view.selected_competition_id();
    if (competition_has_published_result(competition_id)) {
        m_prompter.information(
            m_view.dialog_parent(), QStringLiteral("Az eredmény már közzé van téve"),
            QStringLiteral("Ehhez a versenyszámhoz már van interneten közzétett eredmény, ezért "
                           "a program nem engedi törölni."));
        return;
    }
    const QString class_name = m_view.class_name();
    const QString name = class_name.trimmed().isEmpty() ? QStringLiteral("aktuális versenyszám") : class_name;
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
    clear_loaded_competition_results();
    // Without an id there is no competition whose entries could be looked up; the rows on screen
    // have been cleared all the same.
    if (!competition_id.isEmpty())
        m_view.forget_competition_result_entries(competition_id);
    app::log_activity("Eredmények", "Adott versenyszám eredményei törölve", name.toStdString());
}

// Clears results in place: the riders stay in the start list and only their result data are reset.
// It asks nothing and checks no permission, so the caller must have done both.
void ResultDeletion::clear_loaded_competition_results()
{
    models::Competition& competition = m_round.competition();
    for (const auto& rider : competition.startlist)
        if (rider)
            m_view.reset_rider_result(*rider);
    // The flag, list and index go together; an index kept from the old jump-off would point into
    // an empty list.
    competition.jump_off_active = false;
    competition.jump_off_startlist.clear();
    competition.jump_off_index = 0;
    m_round.reset_timer();
    m_view.update_current_rider();
    m_view.refresh_results();
    // Saved last, so the workbook is written from the cleared rows and not from the old results.
    m_files.save_online_excel_now();
}

// The order carries the safety here: refusals and questions, then pending saves stopped, then the
// public web, the venue server, local storage and settings, the window's memory, and finally the
// reload. A failure at either remote step returns before local files are touched.
void ResultDeletion::clear_entire_event_results()
{
    if (!can_delete_event_results()) {
        show_result_deletion_permission_denied();
        return;
    }
    // A missing event id and one of blanks only both end up empty and are refused below, since
    // every later step addresses its data by this id.
    const QString event_id = m_view.event_id().value_or(QString()).trimmed();
    if (event_id.isEmpty()) {
        m_prompter.information(m_view.dialog_parent(), EVENT_TITLE,
                               QStringLiteral("A visszaállításhoz előbb tölts be egy online versenyt."));
        return;
    }
    // Unlike the deletion of one competition, this refuses during any running refresh, automatic
    // or not.
    if (m_view.event_refresh_running()) {
        m_prompter.information(
            m_view.dialog_parent(), QStringLiteral("Online frissítés folyamatban"),
            QStringLiteral("Várd meg az online frissítés végét, majd indítsd újra a gyári visszaállítást."));
        return;
    }
    const QString stored_name = m_view.event_name();
    const QString event_name = stored_name.trimmed().isEmpty() ? event_id : stored_name;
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
    const QString selected_id = m_view.selected_competition_id();
    // Must come before the remote calls and the removal of folders: a delayed save firing later
    // would recreate files of the event being reset.
    m_view.stop_pending_saves();
    m_view.forget_prefetched_payments();

    // 6. The authoritative copies first; any failure leaves every local file and setting as it was.
    const std::string id = event_id.toStdString();
    const net::client::SyncConfig config = m_view.network_config();
    std::optional<RemoteResetFailure> failure;
    bool web_cleared = false;
    try {
        // Built inside the try block, so an exception from setting up the client is reported the
        // same way as one from the request.
        net::client::PublicWebClient web(config.normalized_public_url(), config.public_admin_token,
                                         PUBLIC_WEB_RESET_TIMEOUT);
        web.bound_lock_wait();
        web.factory_reset_payments(id);
        // Set only after the web call has returned. If that call throws, the flag is still false
        // and the message says nothing was deleted; if the venue server throws afterwards, it is
        // true and the message names the cleared web payments.
        web_cleared = true;
        net::client::KavroSyncClient venue(config, VENUE_SERVER_RESET_TIMEOUT);
        // The reply is checked as well as the call: an exception from the validation lands in the
        // same catch and stops the local reset.
        net::client::validate_authoritative_reset(venue.factory_reset_event(id));
    } catch (const std::exception& error) {
        failure = RemoteResetFailure{error.what(), web_cleared};
    }
    if (failure) {
        const QString error = QString::fromStdString(failure->error);
        if (failure->web_payments_cleared) {
            m_view.set_status(
                QStringLiteral("A gyári visszaállítás megszakadt; a webes fizetési adatok törlődtek, a "
                               "központi és a helyi adatok nem változtak."));
            m_prompter.critical(
                m_view.dialog_parent(), QStringLiteral("A gyári visszaállítás nem hajtható végre"),
                QStringLiteral("A webes fizetési adatok törlődtek, de a központi jegyzőkönyv- és "
                               "eredményadatokat nem sikerült törölni, ezért a program nem "
                               "végzett helyi visszaállítást.\n\n") +
                    error);
        } else {
            m_view.set_status(QStringLiteral(
                "A gyári visszaállítás megszakadt; a központi vagy webes adatok nem törlődtek."));
            m_prompter.critical(
                m_view.dialog_parent(), QStringLiteral("A gyári visszaállítás nem hajtható végre"),
                QStringLiteral("A központi jegyzőkönyv-, eredmény- vagy webes fizetési adatokat nem "
                               "sikerült törölni, ezért a program nem végzett részleges helyi "
                               "visszaállítást.\n\n") +
                    error);
        }
        return;
    }

    // 7. The event's local folders and settings; no result workbook write is still under way in them.
    m_files.finish_result_excel_exports();
    net::client::LocalResetResult local;
    try {
        // Storage goes before settings, so when the id is refused here the event's settings are
        // still untouched.
        local = m_local_reset ? m_local_reset(id) : net::client::reset_event_local_storage(id);
        SettingsStoreEventSettings event_store(m_settings);
        net::client::reset_event_local_settings(event_store, id);
    } catch (const UserError& error) {
        // Only an event id that is no portal id gets here; the local data stay.
        m_prompter.critical(m_view.dialog_parent(),
                            QStringLiteral("A gyári visszaállítás nem hajtható végre"),
                            QString::fromStdString(error.what()));
        return;
    }

    // 8. The window forgets everything of the event.
    m_round.state().imported_file.clear();
    // The remembered workbook paths are dropped, so later code does not take them for files of
    // this event.
    m_files.named_result_excel_file.clear();
    m_files.protocol_excel_file.clear();
    // An empty object rather than a default JSON value, which would be null.
    m_round.state().protocol_setup_cache = nlohmann::json::object();
    m_view.forget_event_records();
    auto& by_height = m_round.course.course_data_by_height;
    // The first part of each key is the event id, so courses of other events stay. Erasing
    // invalidates the current iterator, hence the loop continues from the one that erase returns
    // and advances by itself only when it keeps an entry.
    for (auto it = by_height.begin(); it != by_height.end();)
        it = it->first.first == id ? by_height.erase(it) : std::next(it);
    m_view.forget_prefetched_payments();
    m_view.clear_course_data_fields();
    // Taken after the fields are cleared, so the remembered state matches the empty fields; taken
    // earlier it would still hold the old course.
    m_round.course.last_course_data_state = m_view.course_data_state();
    models::Competition& competition = m_round.competition();
    for (const auto& rider : competition.startlist)
        if (rider)
            m_view.reset_rider_result(*rider);
    competition.jump_off_active = false;
    competition.jump_off_startlist.clear();
    competition.jump_off_index = 0;
    m_round.live_timer().reset();
    m_view.show_clock(0.0);
    m_view.update_current_rider();
    m_view.refresh_results();

    // 9. The payments are reloaded below.
    m_view.payments_reloading();
    // Written before the check for failed files, so a partial reset is logged too, with the number
    // of folders that were really removed.
    app::log_activity("Eredmények", EVENT_TITLE.toStdString(),
                      event_name.toStdString() + "; " + std::to_string(local.removed.size()) +
                          " helyi adatkönyvtár törölve");

    // 10. A file held open elsewhere: the operator closes it and runs the reset again.
    if (!local.failed.empty()) {
        // Returns without reloading, although the server copies and the window's data are already
        // reset. Running the reset again goes through all steps from the start.
        m_view.set_status(QStringLiteral(
            "A gyári visszaállítás nem teljes; zárd be a jelzett fájlokat, majd próbáld újra."));
        QString text = QStringLiteral("Néhány helyi fájl nem volt törölhető, valószínűleg meg van nyitva:\n");
        // One line for each file, with its path and the error reported for it.
        for (const auto& [path, error] : local.failed)
            text += QStringLiteral("\n") + QString::fromStdString(path.string()) + QStringLiteral(": ") +
                    QString::fromStdString(error);
        m_prompter.warning(m_view.dialog_parent(), QStringLiteral("A gyári visszaállítás részben sikerült"),
                           text);
        return;
    }

    // 11. The original data again.
    m_view.set_status(QStringLiteral("Gyári visszaállítás kész; az eredeti online adatok újratöltése…"));
    m_view.reload_payments(id);
    // The selection was read before the window forgot the event, so the same competition can be
    // opened again. With none selected, nullopt is passed rather than an empty id.
    m_view.reload_event(selected_id.isEmpty() ? std::nullopt : std::optional<QString>(selected_id));
}

} // namespace vyx::gui::event_session
