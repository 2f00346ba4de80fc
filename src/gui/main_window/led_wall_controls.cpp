// The wall's views during a protocol session, the held championship table, the reload command and the
// protocol window's start and end of the competition.
#include <algorithm>
#include <exception>
#include <string>

#include <QTimer>

#include "app/activity_log.h"
#include "common/errors.h"
#include "common/text.h"
#include "competition/championship_final.h"
#include "gui/look/prompter.h"
#include "gui/main_window/championship_fields.h"
#include "gui/main_window/championship_source.h"
#include "gui/main_window/led_wall_automation.h"
#include "gui/main_window/main_window.h"
#include "gui/protocol/protocol_table.h"
#include "gui/protocol/protocol_widget.h"
#include "led/led_wall_update.h"
#include "led/wall_results.h"
#include "models/rule_profile.h"
#include "net/client/kavro_sync_client.h"
#include "net/client/public_web_client.h"

namespace vyx::gui::main_window
{

using Json = nlohmann::json;

namespace
{

constexpr const char* WALL = "Nagy LED-fal";

using championship_fields::text_of;

// Questions and warnings are attached to the open protocol window when there is one, and to the
// main window otherwise, so the message comes up over the window the operator is working in.
QWidget* question_parent(MainWindow& w)
{
    return w.session().round().protocol ? static_cast<QWidget*>(w.session().round().protocol) : &w;
}

// View changes are handed over as a function that edits the wall's payload, not as a finished
// payload, so settings already stored there can be read and kept during the edit.
void write_view(net::client::KavroSyncClient& client, const led::LedWallChange& change)
{
    led::update_led_wall_state(client, change, LED_WALL_WRITE_ATTEMPTS);
}

void queue_live_publish(MainWindow& w)
{
    w.queue_live_publish();
}

// Two result modes count as having a jump-off. The end of the competition depends on this, because
// in these modes a jump-off may still have to be started before anything is closed.
bool is_jump_off_mode(const std::string& mode)
{
    return mode == models::MODE_STYLE_JUMP_OFF || mode == models::MODE_FAULTS_TIME_JUMP_OFF;
}

} // namespace

// Puts the wall back to the live view. Besides serving the opening of a protocol, it is the "off"
// path of the table views below, and it also ends a held championship table. An exception is
// logged and becomes false, so callers need no handler of their own.
bool WindowLedWallAutomation::activate_led_wall_live_for_protocol()
{
    if (!m_window)
        return false;
    // The flag just picks the wording of the log entry. It is read here and not cleared.
    const bool was_pending = m_window->led_wall_competition_start_pending;
    try {
        const auto client = venue_client(led_wall_control_config(), LED_WALL_CONTROL_TIMEOUT);
        write_view(*client, [](Json& payload, const Json&) { set_led_wall_live_view(payload); });
        app::log_activity(WALL,
                          was_pending
                              ? "A verseny kezdetének megerősítésekor élő eredményközvetítésre váltott"
                              : "Jegyzőkönyv megnyitásakor élő versenykijelzésre váltott",
                          event_id());
        return true;
    } catch (const std::exception& error) {
        app::log_error(WALL, "Élő versenykijelzés bekapcsolása jegyzőkönyv megnyitásakor", error.what());
        return false;
    }
}

// Takes the results from the current live state, builds a table layer from them and writes it to
// the wall. The client is created after the layer is ready, so missing results end the attempt
// before the wall is contacted.
bool WindowLedWallAutomation::activate_led_wall_final_results()
{
    if (!m_window)
        return false;
    MainWindow& w = *m_window;
    try {
        // A missing or malformed live state is raised as a UserError and caught at the end of this
        // function, so it is logged like a failed write and the wall keeps its present view.
        const std::optional<Json> live = w.services.live->live_state_payload();
        if (!live || !live->is_object())
            throw UserError(led::NO_FINAL_RESULT_ROWS);
        std::string mode = text_of(*live, "result_mode");
        if (mode.empty())
            mode = models::MODE_FAULTS_TIME;
        // Trimming comes before the test, so a class name made up of spaces also falls back to the
        // general title.
        std::string title = common::trim(w.session().current_class_name.toStdString());
        if (title.empty())
            title = led::FINAL_RESULTS_TITLE;
        Json layer = led::competition_results_layer(live->value("results", Json::array()), mode, title,
                                                    text_of(*live, "adjudication"));
        const auto client = venue_client(led_wall_control_config(), LED_WALL_CONTROL_TIMEOUT);
        write_view(*client, [&](Json& payload, const Json&) {
            long long seconds = 0;
            try {
                // A stored duration that is not a usable whole number must not stop the results
                // from being shown. It is turned into 0, which the clamp below reads as "not set".
                seconds = led_wall_whole_number(payload.value("result_category_duration_seconds", Json()));
            } catch (const UserError&) {
                seconds = 0;
            }
            // The edit works on a copy, so the captured layer stays whole if the function is run
            // again for another write attempt.
            Json shown = layer;
            // Zero means the default of 6 seconds; other values are held between 1 and 120. So 0
            // gives 6, -3 gives 1, 45 stays 45 and 500 gives 120.
            shown["category_duration_seconds"] = std::clamp(seconds == 0 ? 6LL : seconds, 1LL, 120LL);
            set_led_wall_table_view(payload, std::move(shown));
        });
        app::log_activity(WALL, "A jóváhagyott végeredmény animált görgetése elindult", event_id());
        return true;
    } catch (const std::exception& error) {
        app::log_error(WALL, "Végeredmény megjelenítése", error.what());
        return false;
    }
}

// Hiding means returning to the live view. Showing chooses between two tables: a protocol opened
// just for championship results gets the championship standings, and other protocols get the
// results of the current class.
bool WindowLedWallAutomation::set_led_wall_final_results_visible(bool visible)
{
    if (!m_window)
        return false;
    if (!visible)
        return activate_led_wall_live_for_protocol();
    const auto& final_context = m_window->active_championship_protocol_context;
    if (final_context && final_context->value("championship_results_only", false) == true)
        return set_championship_fixed_visible(true, nullptr, &*final_context);
    return activate_led_wall_final_results();
}

// No standings are passed on, so showing the table this way fetches them from the public web.
bool WindowLedWallAutomation::set_led_wall_championship_fixed_visible(bool visible, const Json* context)
{
    return set_championship_fixed_visible(visible, nullptr, context);
}

// Shows the championship standings as one full table. A missing championship id or a category
// filter that matches nothing returns false without a log entry, while an exception is logged. In
// these cases the new table has not been reported as written, so the caller must not treat it as
// shown.
bool WindowLedWallAutomation::set_championship_fixed_visible(bool visible, const Json* given_standings,
                                                             const Json* given_context)
{
    if (!m_window)
        return false;
    if (!visible)
        return activate_led_wall_live_for_protocol();
    MainWindow& w = *m_window;
    try {
        // The caller's context wins over the one held by the window. With neither, the empty
        // object yields no id and the function stops just below.
        const Json context = given_context && given_context->is_object() ? *given_context
                             : w._led_championship_context.is_object()   ? w._led_championship_context
                                                                         : Json::object();
        // The id may stand directly in the context or inside its "championship" object; the direct
        // one is preferred.
        std::string id = text_of(context, "championship_id");
        if (id.empty())
            id = text_of(context.value("championship", Json::object()), "id");
        if (id.empty())
            return false;

        // Standings supplied by the caller are used as they are, which saves a network request and
        // shows exactly the table the caller has in hand.
        Json standings = given_standings && given_standings->is_object() ? *given_standings : Json();
        if (!standings.is_object()) {
            const net::client::SyncConfig config = w.network_config();
            // A client maker set in m_web takes the place of the default one.
            const auto web = m_web ? m_web(config, CHAMPIONSHIP_CONTEXT_TIMEOUT)
                                   : championship_web_client(config, CHAMPIONSHIP_CONTEXT_TIMEOUT, true);
            standings = web->championship(id);
        }
        // Reading a key with a default throws on a value that is not a JSON object, so any other
        // answer is replaced with an empty object before the lookups below.
        if (!standings.is_object())
            standings = Json::object();

        Json filtered;
        // A non-empty list in the context selects several categories; without one, the single
        // championship_category is used. With B and A listed and standings holding A, B and C, the
        // table shows A and then B, since the order comes from the standings.
        const Json listed = context.value("championship_categories", Json());
        if (listed.is_array() && !listed.empty()) {
            std::vector<std::string> wanted;
            for (const Json& name : listed) {
                if (name.is_string())
                    wanted.push_back(common::fold_identity(name.get<std::string>()));
            }
            Json kept = Json::array();
            for (const Json& category : standings.value("categories", Json::array())) {
                // Both names go through the same folding, so the comparison does not depend on
                // them being written identically.
                if (std::find(wanted.begin(), wanted.end(),
                              common::fold_identity(text_of(category, "name"))) != wanted.end())
                    kept.push_back(category);
            }
            if (kept.empty())
                return false;
            // The whole standings object is copied first and then just its categories are
            // replaced, so the championship's other fields stay available to the wall.
            filtered = standings;
            filtered["categories"] = std::move(kept);
        } else {
            const auto one = competition::championship_standings_for_category(
                standings, text_of(context, "championship_category"));
            if (!one)
                return false;
            filtered = *one;
        }

        // The name is looked for in the standings, then in the context, and finally replaced with
        // a general word, so the heading is not left without one.
        std::string name = text_of(standings, "name");
        if (name.empty())
            name = text_of(context, "championship_name");
        if (name.empty())
            name = "Bajnokság";
        const Json settings =
            w.services.championship_session->championship_led_wall_settings(w._led_championship_context);
        // The layer starts at the origin and covers 512 by 256. A category stays up for 30 seconds
        // when the settings give no display time.
        const Json layer = {{"id", FIXED_CHAMPIONSHIP_LAYER_ID},
                            {"type", "championship"},
                            {"x", 0},
                            {"y", 0},
                            {"width", 512},
                            {"height", 256},
                            {"text", name + " • BAJNOKI AKTUÁLIS ÁLLÁS"},
                            {"championship_data", filtered},
                            {"scroll_speed", 24},
                            {"category_duration_seconds", settings.value("display_seconds", 30)}};
        const auto client = venue_client(led_wall_control_config(), LED_WALL_CONTROL_TIMEOUT);
        write_view(*client, [&](Json& payload, const Json&) { set_led_wall_table_view(payload, layer); });
        app::log_activity(WALL, "Fix bajnoki állás bekapcsolva: " + name, event_id());
        return true;
    } catch (const std::exception& error) {
        app::log_error(WALL, "Fix bajnoki állás megjelenítése", error.what());
        return false;
    }
}

// Keeps the final championship table on the wall after the jump-off has finished, and remembers
// for which class and rider it was put up. The hold lasts until
// release_held_championship_results_for_rider is called with a different rider.
bool WindowLedWallAutomation::hold_finished_championship_results(const Json& standings)
{
    if (!m_window || !championship_jump_off_finished(*m_window))
        return false;
    MainWindow& w = *m_window;
    const std::string class_id = w.current_protocol_competition_id().toStdString();
    const models::RiderPtr current = w.competition.current_rider();
    // A repeated call for the same class and rider succeeds without writing to the wall again. If
    // either has changed, the table is written anew and the hold replaced.
    if (m_hold && m_hold->competition_id == class_id && m_hold->rider == current)
        return true;
    // The hold is recorded after the write has succeeded. Recording it earlier would make the next
    // call return true at once, although the table was not on the wall.
    if (!set_championship_fixed_visible(true, &standings, nullptr))
        return false;
    m_hold = Hold{class_id, current};
    w._led_championship_spotlight.reset();
    if (w.session().round().protocol)
        w.session().round().protocol->update_championship_results_display_button(true);
    // The signature of the previous publish is emptied before the new one is queued, so the order
    // of these two lines matters.
    w.last_live_publish_signature.clear();
    queue_live_publish(w);
    return true;
}

// Ends the hold when another rider comes up. With no hold, or with the rider it was made for,
// nothing changes and the result is false. True means that the hold was dropped; it does not tell
// whether the switch to the live view succeeded.
bool WindowLedWallAutomation::release_held_championship_results_for_rider(const models::RiderPtr& rider)
{
    if (!m_window || !m_hold || m_hold->rider == rider)
        return false;
    MainWindow& w = *m_window;
    m_hold.reset();
    w._led_championship_spotlight.reset();
    if (w.session().round().protocol)
        w.session().round().protocol->update_championship_results_display_button(false);
    activate_led_wall_live_for_protocol();
    w.last_live_publish_signature.clear();
    return true;
}

bool WindowLedWallAutomation::reload_large_led_wall()
{
    if (!m_window)
        return false;
    try {
        const auto client = venue_client(led_wall_control_config(), LED_WALL_CONTROL_TIMEOUT);
        const Json answer = client->request_led_wall_reload();
        // An answer without a version, with a null one or of another shape is logged as 0. Text is
        // taken out directly because dump() would put quotation marks around it.
        Json version = answer.is_object() ? answer.value("version", Json(0)) : Json(0);
        if (version.is_null())
            version = 0;
        app::log_activity(WALL, "Böngésző-újratöltési parancs elküldve",
                          "Állapotverzió: " +
                              (version.is_string() ? version.get<std::string>() : version.dump()));
        return true;
    } catch (const std::exception& error) {
        app::log_error(WALL, "A böngésző-újratöltési parancs sikertelen", error.what());
        return false;
    }
}

// True means that the caller may go on. This includes the cases with nothing to confirm: no
// window, no active session or no open protocol.
bool WindowLedWallAutomation::confirm_active_protocol_competition_start()
{
    if (!m_window)
        return true;
    MainWindow& w = *m_window;
    protocol::ProtocolWidget* dialog = w.session().round().protocol;
    if (!w.session().round().session_active || !dialog)
        return true;
    int row = dialog->table()->currentRow();
    const int column = dialog->table()->currentColumn();
    // With no row selected, the current rider's place is used, which relies on the table and the
    // rider list having the same order. The third rider gives row 2, a rider not in the list gives
    // row 0, and no current rider leaves -1.
    if (row < 0) {
        const models::RiderPtr current = w.competition.current_rider();
        const models::RiderList& riders = dialog->riders();
        const auto found = std::find(riders.begin(), riders.end(), current);
        if (current && found != riders.end())
            row = static_cast<int>(found - riders.begin());
        else
            row = current ? 0 : -1;
    }
    return dialog->maybe_confirm_competition_start(row, column);
}

// The question is asked just while the start is pending. Declining it returns false before
// anything is started; a negative row is refused without asking.
bool confirm_competition_start_from_protocol(MainWindow& w, int row, int /*column*/)
{
    if (row < 0)
        return false;
    if (w.led_wall_competition_start_pending) {
        if (!w.prompter.question(question_parent(w), QStringLiteral("Verseny kezdete"),
                                 QStringLiteral("Kezdődik a verseny?"), false))
            return false;
    }
    return w.start_competition_from_protocol();
}

// The result tells whether the request was handled, not whether the competition was closed: true
// is also returned when the jump-off prompt was opened instead.
bool end_competition_from_protocol(MainWindow& w)
{
    if (w.live_timer->running) {
        w.prompter.warning(question_parent(w), QStringLiteral("Verseny vége"),
                           QStringLiteral("Futó időmérés közben a verseny nem zárható le."));
        return false;
    }
    const std::string mode = w.display_result_mode();
    // Eligible riders and a jump-off not yet active mean that the class is not over. Returning
    // here leaves photocell monitoring and the pending flag as they were.
    if (is_jump_off_mode(mode) && !w.competition.jump_off_active && w.jump_off_candidates_available()) {
        w.maybe_prompt_jump_off_start_time(true);
        return true;
    }
    w.set_photocell_competition_monitoring(false);
    w.led_wall_competition_start_pending = false;
    // A failure on the small scoreboard is logged and goes no further, so the large wall's closing
    // programme is still tried.
    try {
        w.services.scoreboard->schedule_led_final_showcase();
    } catch (const std::exception& error) {
        app::log_error("Kis LED-kijelző", "Verseny vége a jegyzőkönyv gombjáról", error.what());
    }
    // By now monitoring is off and the pending flag is cleared. A false result from here reports
    // that the wall programme did not start; the earlier steps are not undone.
    if (!w.services.led_wall->activate_led_wall_program_after_protocol()) {
        w.prompter.warning(
            question_parent(w), QStringLiteral("Verseny vége"),
            QStringLiteral("Nincs beállított verseny végi LED-fal program, vagy az nem indítható."));
        return false;
    }
    return true;
}

bool WindowChampionshipSession::confirm_competition_start_from_protocol(int row, int column)
{
    // The namespace has to be written out: inside the member, the bare name would find the member
    // itself and not the free function. Without a window the result is false.
    return m_window && main_window::confirm_competition_start_from_protocol(*m_window, row, column);
}

bool WindowChampionshipSession::end_competition_from_protocol()
{
    return m_window && main_window::end_competition_from_protocol(*m_window);
}

} // namespace vyx::gui::main_window
