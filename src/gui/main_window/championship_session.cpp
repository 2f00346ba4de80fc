/*
 * Finds the championship whose final day contains the open class, runs that class's second round
 * and keeps the LED wall's championship settings. active_championship_final_context builds a JSON
 * context from the web's championships; the second-round methods read and change the one held in
 * the window's active_championship_protocol_context. prepare_championship_second_round refreshes
 * the standings there, builds the start list and passes it to activate_second_round, which sets
 * the flags that stop it from being built again. The flag and the chosen pairs also go into the
 * round's protocol_setup_cache, from which a later call without confirmation restores the same
 * order.
 */
#include "gui/main_window/championship_session.h"

#include <algorithm>
#include <array>
#include <exception>
#include <set>
#include <utility>

#include <QString>

#include "app/activity_log.h"
#include "app/settings_store.h"
#include "common/text.h"
#include "competition/championship_final.h"
#include "gui/main_window/championship_fields.h"
#include "gui/look/prompter.h"
#include "gui/main_window/championship_source.h"
#include "gui/main_window/main_window.h"
#include "gui/protocol/protocol_widget.h"
#include "models/rule_profile.h"
#include "net/client/public_web_client.h"

namespace vyx::gui::main_window
{
namespace
{

using Json = nlohmann::json;

const QString SECOND_ROUND_TITLE = QStringLiteral("2. forduló startlistája");
constexpr const char* CATEGORY = "Bajnokság";

using championship_fields::flag_of;
using championship_fields::list_of;
using championship_fields::text_of;

// Gives a reference into the argument, or to a shared static empty object when the key is absent
// or not an object, so calls can be chained without null checks. The argument must outlive the
// result.
const Json& object_of(const Json& object, const char* key)
{
    static const Json empty = Json::object();
    if (!object.is_object())
        return empty;
    const auto found = object.find(key);
    return found != object.end() && found->is_object() ? *found : empty;
}

bool same_folded(const std::string& a, const std::string& b)
{
    return common::fold_text(a) == common::fold_text(b);
}

// The status is trimmed and upper-cased first, so " ret " counts as RET. An empty status is not
// terminal.
bool is_terminal_status(const std::string& status)
{
    static const std::set<std::string> terminal = {"EL", "VK", "WD", "DNS", "RET", "FINISHED"};
    return terminal.count(common::ascii_upper(common::trim(status))) > 0;
}

// An empty list counts as not over, because all_of alone would be true for it. A null rider also
// keeps the round open.
bool round_one_over(const models::RiderList& riders)
{
    return !riders.empty() && std::all_of(riders.begin(), riders.end(), [](const models::RiderPtr& rider) {
        return rider && is_terminal_status(rider->status);
    });
}

std::string error_text(const std::exception& error)
{
    return error.what();
}

} // namespace

// Judges the open protocol's jump-off riders by jump_off_status, not by the first-round status. VK
// ends a first round but is not in this set. Without a protocol in championship jump-off mode, or
// with no riders, the answer is false.
bool championship_jump_off_finished(const MainWindow& window)
{
    const protocol::ProtocolWidget* dialog = window.session().round().protocol;
    if (!dialog || !dialog->championship_jump_off())
        return false;
    const models::RiderList riders = dialog->jump_off_navigation_riders();
    static const std::set<std::string> finished = {"EL", "WD", "DNS", "RET", "FINISHED"};
    return !riders.empty() && std::all_of(riders.begin(), riders.end(), [](const models::RiderPtr& rider) {
        return rider && finished.count(common::ascii_upper(common::trim(rider->jump_off_status))) > 0;
    });
}

WindowChampionshipSession::WindowChampionshipSession(ChampionshipClientFactory clients)
    : m_clients(std::move(clients))
{}

// Reads the network settings on each call, so a change applies to the next request. A factory
// given to the constructor takes precedence over the standard web client. The window must be set.
std::unique_ptr<net::client::PublicWebClient> WindowChampionshipSession::client(double timeout_seconds) const
{
    const net::client::SyncConfig config = m_window->network_config();
    if (m_clients)
        return m_clients(config, timeout_seconds);
    return championship_web_client(config, timeout_seconds, true);
}

// Returns the context of the first suitable championship in the server's order, or nullopt.
// Suitable means public, with an accepted status, the open class on its final day, and either a
// jump-off tie rule for the class's category or a results-only final day. The caller gets a
// snapshot; nothing in the window changes here.
std::optional<Json> WindowChampionshipSession::active_championship_final_context()
{
    if (!m_window)
        return std::nullopt;
    MainWindow& w = *m_window;
    const std::string mode(w.rule_engine.mode());
    if (mode != models::MODE_FAULTS_TIME && mode != models::MODE_TWO_ROUND)
        return std::nullopt;
    // Both ids are compared after trimming, and both are needed: a class is matched by event and
    // class id together.
    const std::string event_id = common::trim(w.session().current_event_id.value_or(QString()).toStdString());
    const std::string class_id = common::trim(w.current_protocol_competition_id().toStdString());
    if (event_id.empty() || class_id.empty())
        return std::nullopt;

    const auto web = client(CHAMPIONSHIP_CONTEXT_TIMEOUT);
    Json championships;
    try {
        championships = web->championships();
    } catch (const std::exception& error) {
        app::log_activity(CATEGORY, "A webes bajnoki beállítások nem szinkronizálhatók", error_text(error));
        return std::nullopt;
    }
    static const std::set<std::string> statuses = {"live", "draft", "official", "provisional"};
    for (const Json& championship : championships.is_array() ? championships : Json::array()) {
        if (!flag_of(championship, "is_public") || statuses.count(text_of(championship, "status")) == 0)
            continue;
        const Json& config = object_of(championship, "config");
        // The days of all rounds go into one list in order, as pointers into the championship
        // being examined.
        std::vector<const Json*> days;
        for (const Json& round : list_of(config, "rounds")) {
            for (const Json& day : list_of(round, "days")) {
                if (day.is_object())
                    days.push_back(&day);
            }
        }
        if (days.empty())
            continue;
        // The last day is the default, and a day flagged final replaces it. The loop does not stop
        // at the first flag, so the last flagged day wins: with days A, B (final), C the choice is
        // B; with no flag it is C.
        const Json* final_day = days.back();
        for (const Json* day : days) {
            if (flag_of(*day, "final"))
                final_day = day;
        }
        // The final day's references alone, read by the same rules as every championship reference.
        const Json final_only = {{"rounds", Json::array({{{"days", Json::array({*final_day})}}})}};
        std::vector<competition::ChampionshipCompetitionRef> matching;
        for (const auto& ref : competition::championship_competition_refs(final_only)) {
            if (common::trim(ref.event_id) == event_id && common::trim(ref.external_id) == class_id)
                matching.push_back(ref);
        }
        if (matching.empty())
            continue;

        // The categories of the matching references are gathered once per folded name, keeping the
        // first spelling met.
        Json categories = Json::array();
        Json rules = Json::array();
        for (const auto& ref : matching) {
            const std::string& name = ref.championship_category;
            if (common::trim(name).empty())
                continue;
            const bool known = std::any_of(categories.begin(), categories.end(), [&](const Json& known_name) {
                return same_folded(known_name.get<std::string>(), name);
            });
            if (!known)
                categories.push_back(name);
            for (const Json& rule : list_of(config, "categories")) {
                if (rule.is_object() && same_folded(text_of(rule, "name"), name)) {
                    // A prefix test: "jump_off" and any longer value starting with it count.
                    if (text_of(rule, "tie_break").rfind("jump_off", 0) == 0)
                        rules.push_back(rule);
                    // The search ends at the first category of that name, whether or not its tie
                    // break is a jump-off.
                    break;
                }
            }
        }
        const bool results_only = flag_of(config, "final_day_championship_results_only");
        // Without a jump-off rule the championship still matters if the final day shows
        // championship results only; otherwise the next one is tried.
        if (rules.empty() && !results_only)
            continue;

        // Standings are optional at this point. A failed read leaves an empty object and the
        // context is still returned.
        Json standings = Json::object();
        try {
            WebChampionshipSource source(*web);
            standings = source.championship_standings(text_of(championship, "id"));
        } catch (const std::exception&) {
            // The second round and the tie check read them again.
            standings = Json::object();
        }
        // With no jump-off rule there is no tie to look for, so tie_check_complete and
        // tie_sync_ready start as true and the kind is empty. Otherwise both start false and the
        // kind comes from the first rule.
        const bool no_rules = rules.empty();
        return Json{{"championship", championship},
                    {"standings", standings},
                    {"day", *final_day},
                    {"rules", rules},
                    {"championship_results_only", results_only},
                    {"championship_categories", categories},
                    {"tie_break_kind", no_rules ? std::string() : text_of(rules[0], "tie_break")},
                    {"tie_break_enabled", false},
                    {"tie_check_complete", no_rules},
                    {"tie_prompted", false},
                    {"tie_declined", false},
                    {"tie_check_attempts", 0},
                    {"tie_sync_ready", no_rules},
                    {"second_round_required", mode == models::MODE_TWO_ROUND},
                    {"second_round_active", false}};
    }
    return std::nullopt;
}

// Tells whether the open class and its start list take part in a championship, and in which one
// and which category. Every early exit and a caught failure give {"available": false}, so callers
// need to test only that key.
Json WindowChampionshipSession::current_championship_led_context()
{
    Json unavailable = {{"available", false}};
    if (!m_window)
        return unavailable;
    MainWindow& w = *m_window;
    const std::string event_id = common::trim(w.session().current_event_id.value_or(QString()).toStdString());
    const std::string class_id = common::trim(w.current_protocol_competition_id().toStdString());
    if (event_id.empty() || class_id.empty())
        return unavailable;
    // Null riders are skipped. The lookup gets licence and horse numbers, names and category.
    std::vector<competition::ChampionshipPair> riders;
    for (const models::RiderPtr& rider : w.competition.startlist) {
        if (rider)
            riders.push_back(
                {rider->license_no, rider->rider_name, rider->horse_no, rider->horse_name, rider->category});
    }
    try {
        const auto web = client(CHAMPIONSHIP_CONTEXT_TIMEOUT);
        WebChampionshipSource source(*web);
        const auto participation = competition::championship_participation_for_competition(
            source.championships(), event_id, class_id, riders);
        if (!participation.available)
            return unavailable;
        return Json{{"available", true},
                    {"championship_id", participation.championship_id},
                    {"championship_name", participation.championship_name},
                    {"championship_category", participation.championship_category}};
    } catch (const std::exception& error) {
        app::log_activity(CATEGORY, "A LED-fal bajnoki érintettsége nem ellenőrizhető", error_text(error));
        return unavailable;
    }
}

namespace
{

// Makes the settings group per event and class: event 12 and class 7 give
// "led_wall/championship/12/7". "-" stands in for a missing event so that the path has no empty
// part. Both ids go through one arg call, so a "%2" inside the event id is not replaced in turn.
QString settings_prefix(const MainWindow& w)
{
    QString event_id = w.session().current_event_id.value_or(QString()).trimmed();
    if (event_id.isEmpty())
        event_id = QStringLiteral("-");
    return QStringLiteral("led_wall/championship/%1/%2").arg(event_id, w.current_protocol_competition_id());
}

// Parses as a double and then cuts the fraction, so "7.9" gives 7. Blank or non-numeric text gives
// the fallback.
int whole_or(const QVariant& value, int fallback)
{
    bool ok = false;
    const double number = value.toString().trimmed().toDouble(&ok);
    return ok ? static_cast<int>(number) : fallback;
}

} // namespace

// Copies the given context and adds the wall's settings to it. A context that is not an object is
// replaced by the window's _led_championship_context if that is one. Without a window the defaults
// come back: off, 6 and 30 seconds.
Json WindowChampionshipSession::championship_led_wall_settings(const Json& context)
{
    Json out = context.is_object() ? context : Json::object();
    if (!context.is_object() && m_window && m_window->_led_championship_context.is_object())
        out = m_window->_led_championship_context;
    const bool available = flag_of(out, "available");
    out["available"] = available;
    if (!m_window) {
        out["enabled"] = false;
        out["transition_seconds"] = 6;
        out["display_seconds"] = 30;
        return out;
    }
    const QString prefix = settings_prefix(*m_window);
    app::SettingsStore& settings = m_window->event_settings;
    // Until a choice has been stored, the display follows availability: on for a championship
    // class, off for others.
    bool enabled = available;
    if (settings.contains(prefix + QStringLiteral("/enabled"))) {
        // The save method stores a bool, which QVariant turns into "true" or "false"; the other
        // spellings are accepted as well. Any other text means off.
        const std::string stored =
            common::fold_text(settings.value(prefix + QStringLiteral("/enabled")).toString().toStdString());
        enabled = stored == "1" || stored == "on" || stored == "yes" || stored == "true";
    }
    // A stored "on" has no effect while the class is not in a championship.
    out["enabled"] = enabled && available;
    // Stored values are limited on reading too, so one out of range cannot reach the wall: a
    // transition of 0 becomes 1 and 90 becomes 60. For the display time the default is also the
    // minimum, so 10 becomes 30 and 200 becomes 120.
    out["transition_seconds"] =
        std::clamp(whole_or(settings.value(prefix + QStringLiteral("/transition_seconds")), 6), 1, 60);
    out["display_seconds"] =
        std::clamp(whole_or(settings.value(prefix + QStringLiteral("/display_seconds")), 30), 30, 120);
    out["settings_prefix"] = prefix.toStdString();
    return out;
}

// Writes under the open event and class, so those must be the ones the values were chosen for. The
// limits equal those used on reading; keep the two in step.
bool WindowChampionshipSession::save_championship_led_wall_settings(const Json& values)
{
    const QString prefix = settings_prefix(*m_window);
    app::SettingsStore& settings = m_window->event_settings;
    // Takes a number or numeric text, cutting any fraction; a missing key or another type gives
    // the fallback.
    const auto whole = [&](const char* key, int fallback) {
        const Json value = values.is_object() ? values.value(key, Json()) : Json();
        if (value.is_number())
            return static_cast<int>(value.get<double>());
        if (value.is_string())
            return whole_or(QString::fromStdString(value.get<std::string>()), fallback);
        return fallback;
    };
    settings.set_value(prefix + QStringLiteral("/enabled"), flag_of(values, "enabled"));
    settings.set_value(prefix + QStringLiteral("/transition_seconds"),
                       std::clamp(whole("transition_seconds", 6), 1, 60));
    settings.set_value(prefix + QStringLiteral("/display_seconds"),
                       std::clamp(whole("display_seconds", 30), 30, 120));
    settings.sync();
    return true;
}

// The result tells whether a second round applies, not whether one was started: false when there
// is no window, context, protocol or required second round, and true on the other returns, even
// after a refusal or a failed download. With confirm, the user sees messages and must agree;
// without it, the method is silent and prefers the saved pairs.
bool WindowChampionshipSession::prepare_championship_second_round(bool confirm)
{
    if (!m_window || !m_window->active_championship_protocol_context || !m_window->session().round().protocol)
        return false;
    MainWindow& w = *m_window;
    Json& context = *w.active_championship_protocol_context;
    if (!flag_of(context, "second_round_required"))
        return false;
    // Already running: rebuilding would reset the index and replace the start list.
    if (flag_of(context, "second_round_active"))
        return true;

    const models::RiderList& startlist = w.competition.startlist;
    if (!round_one_over(startlist)) {
        if (confirm)
            w.prompter.information(
                &w, SECOND_ROUND_TITLE,
                QStringLiteral(
                    "A 2. forduló startlistája csak az első forduló befejezése után készíthető el."));
        return true;
    }
    // The order depends on the current standings, so they are read again rather than taken from
    // the context. If the read fails, no list is made and the round can be prepared by a later
    // call.
    try {
        const auto web = client(CHAMPIONSHIP_CONTROL_TIMEOUT);
        WebChampionshipSource source(*web);
        context["standings"] =
            source.championship_standings(text_of(object_of(context, "championship"), "id"));
    } catch (const std::exception& error) {
        app::log_activity(CATEGORY, "A 2. forduló startlistája nem tölthető le", error_text(error));
        if (confirm)
            w.prompter.warning(&w, SECOND_ROUND_TITLE,
                               QStringLiteral("A friss bajnoki állás nem érhető el. A startlista nem készült "
                                              "el; próbáld meg újra néhány másodperc múlva."));
        return true;
    }

    // Each row pairs a rider with its standings row; this order becomes the starting order unless
    // saved pairs replace it.
    std::vector<std::pair<models::RiderPtr, Json>> rows;
    for (auto& row : competition::championship_second_round_rows(context, startlist))
        rows.emplace_back(row.rider, std::move(row.standing_row));

    const Json& setup = w.session().round().state().protocol_setup_cache;
    const Json& saved = list_of(setup, "second_round_pairs");
    // Reopening keeps the saved order even if the standings have changed since. With fresh rows A,
    // B, C and saved pairs B, A, the result is B, A, and C is left out. The standings row of each
    // pair is still the fresh one.
    if (!confirm && !saved.empty()) {
        // The saved pairs by licence and horse number, else by their folded names; each rider once.
        std::vector<std::pair<models::RiderPtr, Json>> reopened;
        std::set<const models::Rider*> taken;
        // A missing, non-string or out-of-range entry reads as empty text, so a malformed pair
        // does not throw.
        const auto value_at = [](const Json& pair, std::size_t index) {
            return pair.is_array() && index < pair.size() && pair[index].is_string()
                       ? common::trim(pair[index].get<std::string>())
                       : std::string();
        };
        for (const Json& pair : saved) {
            const std::string licence = value_at(pair, 0);
            const std::string horse_no = value_at(pair, 1);
            const auto by = [&](auto matches) {
                return std::find_if(rows.begin(), rows.end(), [&](const auto& row) {
                    return taken.count(row.first.get()) == 0 && matches(*row.first);
                });
            };
            // An empty licence must not match, or riders without a licence would be mistaken for
            // one another. The horse number may be empty if it is so on both sides.
            auto found = by([&](const models::Rider& rider) {
                return !licence.empty() && common::trim(rider.license_no) == licence &&
                       common::trim(rider.horse_no) == horse_no;
            });
            // Names are tried only for pairs with all four entries, in the order
            // activate_second_round writes them: licence, horse number, rider name, horse name.
            if (found == rows.end() && pair.is_array() && pair.size() == 4) {
                const std::string rider_name = competition::championship_identity(value_at(pair, 2));
                const std::string horse_name = competition::championship_identity(value_at(pair, 3));
                found = by([&](const models::Rider& rider) {
                    return competition::championship_identity(rider.rider_name) == rider_name &&
                           competition::championship_identity(rider.horse_name) == horse_name;
                });
            }
            if (found != rows.end()) {
                taken.insert(found->first.get());
                reopened.push_back(*found);
            }
        }
        // If no saved pair is found among the rows, the fresh order stays.
        if (!reopened.empty())
            rows = std::move(reopened);
    }

    // activate_second_round takes the first rider of the list, so an empty list must stop here.
    if (rows.empty()) {
        if (confirm)
            w.prompter.information(&w, SECOND_ROUND_TITLE,
                                   QStringLiteral("Nincs olyan értékelhető páros, aki az első fordulóban is "
                                                  "indult és szerepel a bajnoki állásban."));
        return true;
    }
    if (confirm) {
        const QString question =
            QStringLiteral("Elkészült a fordított bajnoki sorrendű startlista %1 párossal.\n\n"
                           "Csak az első fordulóban értékelhető eredményt elért párosok kerültek bele. "
                           "Aktiválod a 2. fordulót?")
                .arg(rows.size());
        // Declining changes no flag, so the next maybe_prepare_championship_second_round asks
        // again.
        if (!w.prompter.question(&w, SECOND_ROUND_TITLE, question, true))
            return true;
    }
    activate_second_round(rows);
    return true;
}

// Turns the rows into the running second round and returns the riders in starting order. The rows
// must not be empty, and the window, its championship context and non-null riders are required.
models::RiderList
WindowChampionshipSession::activate_second_round(const std::vector<std::pair<models::RiderPtr, Json>>& rows)
{
    MainWindow& w = *m_window;
    Json& context = *w.active_championship_protocol_context;
    models::RiderList riders;
    Json pairs = Json::array();
    for (const auto& [rider, row] : rows) {
        // Written to the rider object itself, so other holders of the same pointer see it too.
        rider->championship_standing_row = row;
        riders.push_back(rider);
        pairs.push_back({rider->license_no, rider->horse_no, rider->rider_name, rider->horse_name});
    }
    // The second round uses the competition's jump-off list, index and flag, starting from the
    // first pair.
    w.competition.jump_off_startlist = riders;
    w.competition.jump_off_index = 0;
    w.competition.jump_off_active = true;
    context["second_round_active"] = true;
    Json& setup = w.session().round().state().protocol_setup_cache;
    // Anything but an object is replaced first, since setting a key on a JSON array or string
    // would throw.
    if (!setup.is_object())
        setup = Json::object();
    setup["second_round_active"] = true;
    // These pairs are what prepare_championship_second_round matches when it reopens the round
    // without confirmation.
    setup["second_round_pairs"] = pairs;
    if (w.session().round().protocol)
        w.session().round().protocol->activate_second_round_startlist(riders, context);
    w.activate_rider(riders.front());
    w.set_display_rider(riders.front());
    w.session().round().state().protocol_sync_dirty = true;
    w.mark_active_protocol_changed();
    w.protocol_result_changed();
    app::log_activity(CATEGORY, "2. forduló startlistája elkészült",
                      std::to_string(riders.size()) + " páros, fordított bajnoki sorrend");
    m_second_round = riders;
    return riders;
}

// Can be called repeatedly: it returns until the first round is over, and again once the second
// round is active.
void WindowChampionshipSession::maybe_prepare_championship_second_round()
{
    if (!m_window || !m_window->active_championship_protocol_context)
        return;
    const Json& context = *m_window->active_championship_protocol_context;
    if (!flag_of(context, "second_round_required") || flag_of(context, "second_round_active"))
        return;
    // Tested here as well, because with confirm the next call would show a message about the
    // unfinished round.
    if (!round_one_over(m_window->competition.startlist))
        return;
    prepare_championship_second_round(true);
}

void WindowChampionshipSession::maybe_confirm_competition_finished()
{
    if (m_window)
        m_window->services.scoreboard->maybe_confirm_competition_finished();
}

// No wait once the jump-off is finished; otherwise, or without a window, one second.
int WindowChampionshipSession::championship_tie_sync_delay_ms()
{
    return m_window && championship_jump_off_finished(*m_window) ? 0 : 1000;
}

} // namespace vyx::gui::main_window
