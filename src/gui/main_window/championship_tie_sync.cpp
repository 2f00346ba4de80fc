/*
 * Settles ties for championship ranks 1 to 3 that involve riders of this class, from the first
 * check to the results on the web. sync_active_championship_tie_break waits until riding is over,
 * then run_tie_sync fetches the standings and picks out the ties. If the user agrees,
 * accept_jump_off collects team representatives and the course, and sync_tie_break_sessions
 * creates or updates one web session per tied category. Progress is kept as flags in the
 * championship context JSON, so a repeated call goes on from where the last one stopped.
 */
#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QDialog>
#include <QStringList>
#include <QTimer>

#include "app/activity_log.h"
#include "common/text.h"
#include "competition/championship_final.h"
#include "gui/main_window/championship_fields.h"
#include "gui/look/prompter.h"
#include "gui/main_window/championship_session.h"
#include "gui/main_window/main_window.h"
#include "gui/protocol/championship_tie_break_setup_dialog.h"
#include "gui/protocol/protocol_widget.h"
#include "models/cell_value.h"
#include "net/client/public_web_client.h"

namespace vyx::gui::main_window
{
namespace
{

using Json = nlohmann::json;
using PairKey = std::pair<std::string, std::string>;

constexpr const char* CATEGORY = "Bajnokság";
constexpr int CONFLICT = 409;

using championship_fields::flag_of;
using championship_fields::list_of;
using championship_fields::text_of;

// The pair key of the protocol: white space collapsed and case folded.
PairKey pair_key(const std::string& rider, const std::string& horse)
{
    return {common::fold_text(rider), common::fold_text(horse)};
}

// The field names are parameters because standings rows use rider and horse, while session entries
// use rider_name and horse_name.
PairKey pair_key_of(const Json& object, const char* rider, const char* horse)
{
    return pair_key(text_of(object, rider), text_of(object, horse));
}

bool is_terminal_status(const std::string& status)
{
    // Compared after trimming and upper-casing, so " ret " counts as RET. An empty status is not
    // in the set and leaves the ride open.
    static const std::set<std::string> terminal = {"EL", "VK", "WD", "DNS", "RET", "FINISHED"};
    return terminal.count(common::ascii_upper(common::trim(status))) > 0;
}

// Gives nothing for a missing or non-numeric rank, so such a row is passed over instead of
// throwing. Reading it as a double accepts 2 and 2.0 alike.
std::optional<int> rank_of(const Json& row)
{
    const auto found = row.find("rank");
    if (found == row.end() || !found->is_number())
        return std::nullopt;
    return static_cast<int>(found->get<double>());
}

// A team row (no rider and horse of its own) rides in the class when any member's pair does.
bool rides_in_class(const Json& row, const std::set<PairKey>& class_pairs)
{
    // A row with either name filled in is judged by its own pair alone; members are looked at when
    // both names are empty.
    if (!text_of(row, "rider").empty() || !text_of(row, "horse").empty())
        return class_pairs.count(pair_key_of(row, "rider", "horse")) > 0;
    for (const Json& member : list_of(row, "members")) {
        if (class_pairs.count(pair_key_of(member, "rider", "horse")) > 0)
            return true;
    }
    return false;
}

// One tied category: its name, rule, candidates (rank groups in order) and tied ranks.
struct TiedCategory
{
    std::string name;
    Json rule;
    Json candidates = Json::array();
    std::vector<int> ranks;
};

// Joins each standings category to its rule by folded name and leaves out categories without a
// rule. With ranks 1, 2, 2, 4 and both second places in this class, the entry holds two candidates
// and the rank list {2}.
std::vector<TiedCategory> tied_categories(const Json& standings, const Json& rules,
                                          const std::set<PairKey>& class_pairs)
{
    std::vector<TiedCategory> tied;
    for (const Json& category : list_of(standings, "categories")) {
        const std::string name = text_of(category, "name");
        const auto rule = std::find_if(rules.begin(), rules.end(), [&](const Json& candidate) {
            return common::fold_text(text_of(candidate, "name")) == common::fold_text(name);
        });
        if (rule == rules.end())
            continue;
        // The ordered map puts the candidates in rank order, whatever the order of the rows.
        std::map<int, std::vector<const Json*>> groups;
        for (const Json& row : list_of(category, "rows")) {
            const auto rank = row.is_object() ? rank_of(row) : std::nullopt;
            if (rank && *rank >= 1 && *rank <= 3)
                groups[*rank].push_back(&row);
        }
        TiedCategory entry;
        entry.name = name;
        entry.rule = *rule;
        for (const auto& [rank, rows] : groups) {
            // The group is counted before the class filter, so sharing a rank with a rider of
            // another class still makes a tie here.
            if (rows.size() < 2)
                continue;
            bool counted = false;
            for (const Json* row : rows) {
                if (rides_in_class(*row, class_pairs)) {
                    entry.candidates.push_back(*row);
                    counted = true;
                }
            }
            if (counted)
                entry.ranks.push_back(rank);
        }
        // Counted over the category's groups together. If its one tie is at rank 1 and has a
        // single row from this class, there is one candidate and the category is dropped.
        if (entry.candidates.size() >= 2)
            tied.push_back(std::move(entry));
    }
    return tied;
}

// Builds one line per category from the ranks kept in it: ranks 1 and 3 give "1., 3. hely" after
// the name.
QString tie_question(const std::vector<TiedCategory>& tied)
{
    QStringList lines;
    for (const TiedCategory& category : tied) {
        QStringList ranks;
        for (int rank : category.ranks)
            ranks << QStringLiteral("%1.").arg(rank);
        lines << QString::fromStdString(category.name) + QStringLiteral(": ") +
                     ranks.join(QStringLiteral(", ")) + QStringLiteral(" hely");
    }
    return QStringLiteral("A bajnokság 1–3. helyezését pontegyenlőség miatt összevetés dönti el.\n\n") +
           lines.join(QLatin1Char('\n')) +
           QStringLiteral("\n\nAkarod bővíteni a jegyzőkönyvet összevetéssel?");
}

// The session's entries with this class's jump-off results; an entry of no class rider goes back as it was.
Json session_entries(const Json& session, const models::RiderList& riders)
{
    // Statuses that are passed on in lower case; any other, an empty one included, goes out as
    // not_started.
    static const std::set<std::string> sent_statuses = {"el", "wd", "dns", "ret", "finished"};
    Json entries = Json::array();
    for (const Json& entry : list_of(session, "entries")) {
        // Each listed key is written, with null where the entry lacks it, so all entries have the
        // same shape.
        Json out = Json::object();
        for (const char* key : {"entrant_key", "start_order", "license_no", "rider_name", "horse_no",
                                "horse_name", "club", "status", "faults", "time_seconds", "protocol"})
            out[key] = entry.is_object() && entry.contains(key) ? entry[key] : Json();
        // Matched by folded names, not by licence or horse number. The first rider in the list
        // with the same pair is taken.
        const PairKey key = pair_key_of(entry, "rider_name", "horse_name");
        const auto rider = std::find_if(riders.begin(), riders.end(), [&](const models::RiderPtr& candidate) {
            return candidate && pair_key(candidate->rider_name, candidate->horse_name) == key;
        });
        if (rider != riders.end()) {
            const models::Rider& r = **rider;
            const std::string status = common::ascii_lower(common::trim(r.jump_off_status));
            const bool finished = status == "finished";
            out["license_no"] = r.license_no;
            out["horse_no"] = r.horse_no;
            out["status"] = sent_statuses.count(status) > 0 ? status : std::string("not_started");
            // Faults and time go out for a finished ride alone: a rider with status ret and 8
            // faults is sent with null for both. A finished ride without a time keeps its faults
            // and has a null time.
            out["faults"] = finished ? Json(r.jump_off_total_faults) : Json();
            out["time_seconds"] = finished && r.jump_off_time ? Json(*r.jump_off_time) : Json();
            Json faults = Json::object();
            for (const auto& [label, value] : r.protocol_jump_off_faults)
                faults[label] = models::cell_to_json(value);
            // Replaces the copied protocol value as a whole; fault labels it held before are not
            // merged in.
            out["protocol"] = {{"faults", faults}};
        }
        entries.push_back(std::move(out));
    }
    return entries;
}

// Sums up the entries: finished with not_started gives live, finished with el gives finished, and
// not_started throughout gives ready.
std::string session_status(const Json& entries)
{
    static const std::set<std::string> terminal = {"el", "wd", "dns", "ret", "finished"};
    // Without this check an empty list would pass as all terminal; it comes out as ready instead.
    bool all_terminal = !entries.empty();
    bool any_started = false;
    for (const Json& entry : entries) {
        const std::string status = text_of(entry, "status");
        all_terminal = all_terminal && terminal.count(status) > 0;
        any_started = any_started || status != "not_started";
    }
    if (all_terminal)
        return "finished";
    return any_started ? "live" : "ready";
}

// The result points into sessions, so it must not outlive that JSON. It is null when no session
// has the category or the input is no array.
const Json* session_of(const Json& sessions, const std::string& category)
{
    if (!sessions.is_array())
        return nullptr;
    for (const Json& session : sessions) {
        if (common::fold_text(text_of(session, "category")) == common::fold_text(category))
            return &session;
    }
    return nullptr;
}

} // namespace

void WindowChampionshipSession::sync_active_championship_tie_break()
{
    // run_tie_sync can open a question and a dialog. The running flag turns away a call that
    // arrives meanwhile, which could otherwise ask or send twice.
    if (!m_window || !m_window->active_championship_protocol_context ||
        !m_window->session().round().protocol || m_tie_sync_running)
        return;
    MainWindow& w = *m_window;
    Json& context = *w.active_championship_protocol_context;
    // With a required second round the class is not over after the first: that round must be
    // active and each of its riders must have a terminal status. The empty check is needed because
    // all_of is true for an empty list.
    if (flag_of(context, "second_round_required")) {
        const models::RiderList& round = w.competition.jump_off_startlist;
        if (!flag_of(context, "second_round_active") || round.empty() ||
            !std::all_of(round.begin(), round.end(), [](const models::RiderPtr& rider) {
                return rider && is_terminal_status(rider->jump_off_status);
            }))
            return;
    }
    if (!competition::all_led_riders_finished(w.competition, w.rule_engine.mode(),
                                              w.jump_off_candidate_riders()))
        return;
    m_tie_sync_running = true;
    // A failed web call ends as a log line, so the flag below is cleared and a later call can try
    // again. Context flags set before the failure stay set.
    try {
        run_tie_sync(context);
    } catch (const std::exception& error) {
        app::log_activity(CATEGORY, "Az összevetés szinkronizálása később újrapróbálható", error.what());
    }
    m_tie_sync_running = false;
}

// The order matters: fetch, find ties, ask, send the sessions, fetch again. tie_check_complete and
// tie_sync_ready are set together where the matter is settled; a return without setting them
// leaves them as they were.
void WindowChampionshipSession::run_tie_sync(Json& context)
{
    MainWindow& w = *m_window;
    const std::string id = text_of(context.value("championship", Json::object()), "id");
    const auto web = client(CHAMPIONSHIP_CONTROL_TIMEOUT);
    Json standings = web->championship(id);
    if (!standings.is_object())
        standings = Json::object();
    Json sessions = web->championship_tie_breaks(id);

    // The standings cover the championship, and this set is what narrows them to the class. Null
    // riders are skipped.
    std::set<PairKey> class_pairs;
    for (const models::RiderPtr& rider : w.competition.startlist) {
        if (rider)
            class_pairs.insert(pair_key(rider->rider_name, rider->horse_name));
    }
    const std::vector<TiedCategory> tied = tied_categories(standings, list_of(context, "rules"), class_pairs);
    context["standings"] = standings;
    // Posted to the event loop, so the finish question comes after this function has returned and
    // the running flag is down. With the window as context object, Qt drops the call if the window
    // is destroyed first.
    const auto ask_finish = [window = &w] {
        QTimer::singleShot(0, window, [window] {
            window->services.championship_session->maybe_confirm_competition_finished();
        });
    };

    // Finding no tie is accepted on the third look: attempts 1 and 2 start a timer for another
    // run, attempt 3 marks the check complete. A failed fetch throws earlier and uses up no
    // attempt.
    if (tied.empty()) {
        const int attempts = context.value("tie_check_attempts", 0) + 1;
        context["tie_check_attempts"] = attempts;
        if (attempts < 3) {
            QTimer::singleShot(CHAMPIONSHIP_TIE_RECHECK_MS, &w,
                               [this] { sync_active_championship_tie_break(); });
            return;
        }
        context["tie_check_complete"] = true;
        context["tie_sync_ready"] = true;
        ask_finish();
        return;
    }

    Json tied_json = Json::array();
    for (const TiedCategory& category : tied)
        tied_json.push_back(
            {{"name", category.name}, {"rule", category.rule}, {"candidates", category.candidates}});
    // Once the tie-break is enabled, later runs skip the question and go straight to the session
    // update. An earlier no, or a question already put, ends the run here.
    if (!flag_of(context, "tie_break_enabled")) {
        if (flag_of(context, "tie_declined") || flag_of(context, "tie_prompted"))
            return;
        // Set before the question opens and taken back below if the user agrees but then leaves
        // the setup, so a later run asks again.
        context["tie_prompted"] = true;
        if (!w.prompter.question(w.session().round().protocol, QStringLiteral("Bajnoki pontegyenlőség"),
                                 tie_question(tied), true)) {
            // A no settles the matter: no session is created and the finish question follows.
            context["tie_declined"] = true;
            context["tie_check_complete"] = true;
            context["tie_sync_ready"] = true;
            ask_finish();
            return;
        }
        if (!accept_jump_off(context, tied_json)) {
            context["tie_prompted"] = false;
            return;
        }
    }

    sync_tie_break_sessions(context, tied_json, sessions, *web);

    // Fetched again so that the ranks and the LED wall below use standings from after the session
    // update, not those from the start of the run.
    Json fresh = web->championship(id);
    context["standings"] = fresh.is_object() ? fresh : Json::object();
    context["tie_check_complete"] = true;
    context["tie_sync_ready"] = true;
    if (w.session().round().protocol)
        w.session().round().protocol->update_ranks();
    if (championship_jump_off_finished(w))
        w.services.led_wall->hold_finished_championship_results(context["standings"]);
    ask_finish();
}

// Gathers the choices first and writes to the context, the cache and m_team_representatives after
// the dialog is accepted, so a cancel at any step leaves them as they were. False means that no
// jump-off was set up.
bool WindowChampionshipSession::accept_jump_off(Json& context, const Json& tied)
{
    MainWindow& w = *m_window;
    // The cast gives both branches the type QWidget*; the main window is the parent when no
    // protocol is open.
    QWidget* parent = w.session().round().protocol ? static_cast<QWidget*>(w.session().round().protocol) : &w;
    Json representatives = Json::object();
    bool any_team = false;
    for (const Json& category : tied) {
        if (!flag_of(category["rule"], "team_competition"))
            continue;
        any_team = true;
        // Keyed by the folded category name, the same key sync_tie_break_sessions uses for its
        // lookup.
        Json& chosen = representatives[common::fold_text(text_of(category, "name"))];
        chosen = Json::object();
        for (const Json& team : list_of(category, "candidates")) {
            std::vector<const Json*> members;
            QStringList labels;
            for (const Json& member : list_of(team, "members")) {
                // members and labels grow together, so the position of a label is also the index
                // of its member. A member lacking either name cannot be picked.
                if (!text_of(member, "rider").empty() && !text_of(member, "horse").empty()) {
                    members.push_back(&member);
                    labels << QString::fromStdString(text_of(member, "rider") + " / " +
                                                     text_of(member, "horse"));
                }
            }
            const std::string team_name = text_of(team, "team_name");
            if (members.empty()) {
                w.prompter.warning(
                    parent, QStringLiteral("Hiányzó csapattagok"),
                    QStringLiteral("A(z) %1 csapatnál nincs kiválasztható összevető lovas.")
                        .arg(QString::fromStdString(team_name.empty() ? "csapat" : team_name)));
                return false;
            }
            const std::string leader = text_of(team, "team_leader");
            const QString prompt = QString::fromStdString(team_name.empty() ? "Csapat" : team_name) +
                                   QStringLiteral("\nCsapatvezető: ") +
                                   QString::fromStdString(leader.empty() ? "-" : leader) +
                                   QStringLiteral("\n\nA csapatvezető által kijelölt összevető lovas:");
            const auto picked = w.prompter.item_input(parent, QStringLiteral("Összevető lovas kijelölése"),
                                                      prompt, labels, 0, false);
            if (!picked)
                return false;
            // Equal labels resolve to the first of them, and a label that is not found gives -1,
            // raised to 0. Index 0 exists because an empty members list has returned above.
            const auto index = labels.indexOf(*picked);
            const Json& member = *members[static_cast<std::size_t>(std::max<qsizetype>(0, index))];
            chosen[text_of(team, "key")] = {{"entrant_id", member.value("entrant_id", Json())},
                                            {"rider", text_of(member, "rider")},
                                            {"horse", text_of(member, "horse")},
                                            {"rider_name", text_of(member, "rider")},
                                            {"horse_name", text_of(member, "horse")}};
        }
    }

    // This is a copy, so the team preset below changes what the dialog starts with and not the
    // stored setup.
    Json setup = w.session().round().state().protocol_setup_cache.is_object()
                     ? w.session().round().state().protocol_setup_cache
                     : Json::object();
    if (any_team)
        setup["jump_off_jumps"] = "1-2-3-4-5-6";
    protocol::ChampionshipTieBreakSetupDialog dialog(
        w.prompter, parent, setup, MainWindow::course_data_values(w.jump_off_course_data_widget).to_json());
    if (w.run_window_dialog(dialog) != QDialog::Accepted)
        return false;
    const Json values = dialog.values();
    Json& cache = w.session().round().state().protocol_setup_cache;
    if (!cache.is_object())
        cache = Json::object();
    // Two keys are replaced; the rest of the cached setup stays.
    cache["jump_off_jumps"] = values.value("jump_off_jumps", Json(""));
    cache["jump_off_labels"] = values.value("jump_off_labels", Json::array());
    context["tie_break_enabled"] = true;
    // With several tied categories, the first one decides the kind for the whole jump-off.
    context["tie_break_kind"] = text_of(tied[0]["rule"], "tie_break");
    m_team_representatives = representatives;

    std::vector<std::string> labels;
    for (const Json& label : list_of(cache, "jump_off_labels")) {
        if (label.is_string())
            labels.push_back(label.get<std::string>());
    }
    const Json course = values.value("course", Json::object());
    if (w.session().round().protocol)
        w.session().round().protocol->enable_championship_jump_off(context, labels, course);
    w.protocol_course_data_changed(MainWindow::course_data_values(w.course_data_widget).to_json(), course);
    w.sync_photocell_protocol_layout(cache, {}, QStringLiteral("jump_off"));
    // The start time state is cleared before the prompt, which is posted to the event loop and so
    // runs after these steps.
    w.session().round().state().jump_off_schedule_prompted = false;
    w.session().round().state().jump_off_start_confirmed = false;
    w.session().round().state().jump_off_start_time_text.clear();
    QTimer::singleShot(0, &w, [&w] { w.maybe_prompt_jump_off_start_time(true); });
    return true;
}

// Takes the session from the list fetched earlier or creates it, then updates it in both cases. An
// error that leaves the loop also stops the categories after it, which then wait for the next run.
void WindowChampionshipSession::sync_tie_break_sessions(const Json& context, const Json& tied,
                                                        const Json& sessions,
                                                        net::client::PublicWebClient& web)
{
    MainWindow& w = *m_window;
    const std::string id = text_of(context.value("championship", Json::object()), "id");
    const Json& setup = w.session().round().state().protocol_setup_cache;
    for (const Json& category : tied) {
        const std::string name = text_of(category, "name");
        const Json& rule = category["rule"];
        Json course = MainWindow::course_data_values(w.jump_off_course_data_widget).to_json();
        course["obstacles"] =
            setup.is_object() ? setup.value("jump_off_labels", Json::array()) : Json::array();
        // A tie_break of jump_off_style gives style; any other value, an empty one included, gives
        // faults_time.
        course["ranking_mode"] = text_of(rule, "tie_break") == "jump_off_style" ? "style" : "faults_time";
        if (flag_of(rule, "team_competition"))
            course["team_representatives"] =
                m_team_representatives.value(common::fold_text(name), Json::object());

        Json session;
        if (const Json* known = session_of(sessions, name)) {
            session = *known;
        } else {
            Json keys = Json::array();
            for (const Json& candidate : list_of(category, "candidates"))
                keys.push_back(text_of(candidate, "key"));
            session = web.create_championship_tie_break(
                id, {{"category", name}, {"entrant_keys", keys}, {"course", course}});
        }
        // Sends back the version of the session it was given. The entries are built from that same
        // session, so a retry works on the fresh list and not on the outdated one.
        const auto update = [&](const Json& current) {
            const Json entries = session_entries(current, w.competition.startlist);
            const long long session_id = current.value("id", 0LL);
            web.update_championship_tie_break(id, session_id,
                                              {{"version", current.value("version", Json(1))},
                                               {"title", text_of(current, "title")},
                                               {"status", session_status(entries)},
                                               {"course", course},
                                               {"entries", entries}});
        };
        try {
            update(session);
        } catch (const net::client::PublicWebError& error) {
            // Other web errors go up to sync_active_championship_tie_break, which logs them.
            if (error.status() != CONFLICT)
                throw;
            // Another machine updated first: once more on the version the web holds now, since after the
            // last ride no result change would bring this update again.
            const Json again = web.championship_tie_breaks(id);
            const Json* fresh = session_of(again, name);
            // Without the session in the new list, the original conflict is thrown on. A second
            // conflict in the update below leaves the function too, so there is one retry at most.
            if (!fresh)
                throw;
            update(*fresh);
        }
    }
}

} // namespace vyx::gui::main_window
