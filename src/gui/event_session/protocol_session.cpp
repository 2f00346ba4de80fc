// The protocol session: the opening with its safety steps against the venue server, the modal run of the
// protocol window, the closing that saves before it hands the state over, and what follows when the
// protocol reports a change.
#include "gui/event_session/protocol_session.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <set>

#include <QSpinBox>
#include <QTimer>

#include "app/activity_log.h"
#include "app/crash_reporter.h"
#include "common/text.h"
#include "competition/result_conflicts.h"
#include "gui/event_session/event_session.h"
#include "gui/look/prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/protocol/competition_start_preview_dialog.h"
#include "gui/protocol/protocol_setup_dialog.h"
#include "gui/protocol/protocol_widget.h"
#include "gui/screens/photocell_panel.h"
#include "hardware/gate_figures.h"
#include "models/rule_profile.h"
#include "timer/live_timer.h"

namespace vyx::gui::event_session
{

namespace
{

// A start or round status that says the rider has not been on the course.
bool untouched_status(const std::string& status)
{
    return status.empty() || status == "WAITING" || status == models::STATUS_NOT_STARTED;
}

// Zero means no fault was entered: 0, blank text and " 0 " count as empty, while 4 and "4" count
// as filled.
bool filled_cell(const models::CellValue& value)
{
    if (const auto* number = std::get_if<long long>(&value))
        return *number != 0;
    const std::string text = common::trim(std::get<std::string>(value));
    return !text.empty() && text != "0";
}

// Anything but a list gives an empty result, and items that are not text are dropped. Sorting
// makes the stored record independent of the order in which the keys were added.
std::vector<std::string> sorted_texts(const nlohmann::json& list)
{
    std::vector<std::string> texts;
    if (list.is_array())
        for (const auto& item : list)
            if (item.is_string())
                texts.push_back(item.get<std::string>());
    std::sort(texts.begin(), texts.end());
    return texts;
}

// The accepted dialog's record with what a setup dialog cannot produce kept from the old one.
nlohmann::json carried_protocol_setup(const protocol::ProtocolSetup& values, const nlohmann::json& previous)
{
    nlohmann::json setup = protocol::setup_to_json(values);
    if (!previous.is_object())
        return setup;
    // Each carried key is written only when it holds something, so a setup that never used it gets
    // no empty entry.
    if (const auto keys = sorted_texts(previous.value("manual_deleted_roster_keys", nlohmann::json()));
        !keys.empty())
        setup["manual_deleted_roster_keys"] = keys;
    // The pairs go along only with the active flag; without it, old pairs are dropped.
    if (previous.value("second_round_active", false) == true) {
        setup["second_round_active"] = true;
        setup["second_round_pairs"] = previous.value("second_round_pairs", nlohmann::json::array());
    }
    if (previous.value("course_data_cleared", false) == true)
        setup["course_data_cleared"] = true;
    return setup;
}

} // namespace

const look::ScreenProvider& ProtocolSessionView::screen_provider()
{
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const look::ApplicationScreenProvider screens;
    return screens;
}

ProtocolSession::ProtocolSession(EventSession& session, QObject* parent) : QObject(parent), m_session(session)
{}

ProtocolSession::~ProtocolSession() = default;

void ProtocolSession::set_view(ProtocolSessionView* view)
{
    m_view = view;
}

// With the protocol window open a question must belong to it, or it could appear behind the
// maximised window.
QWidget* ProtocolSession::question_parent()
{
    JudgeRound& round = m_session.round();
    return round.protocol ? static_cast<QWidget*>(round.protocol) : view().dialog_parent();
}

net::client::SyncConfig ProtocolSession::live_network_config()
{
    net::client::SyncConfig config = view().network_config();
    // While a protocol session is active, any role other than "tower" or "server" is treated as
    // "tower". Only the returned copy changes, not the stored configuration.
    if (m_session.round().session_active && config.role != "tower" && config.role != "server")
        config.role = "tower";
    return config;
}

// Tells a protocol that was already in use from a fresh one: open_protocol() goes live at once for
// the first and offers the start preview for the second. One rider with a status, a time or a
// filled fault cell is enough. A time of 0.0 counts too, because only its presence is tested.
bool ProtocolSession::protocol_has_competition_activity() const
{
    const models::Competition& competition = m_session.round().competition();
    const auto timed = [](const std::optional<double>& time) { return time.has_value(); };
    const auto any_cell = [](const models::ProtocolCells& cells) {
        return std::any_of(cells.begin(), cells.end(),
                           [](const auto& cell) { return filled_cell(cell.second); });
    };
    return std::any_of(
        competition.startlist.begin(), competition.startlist.end(), [&](const models::RiderPtr& r) {
            return r &&
                   (!untouched_status(r->status) || !untouched_status(r->jump_off_status) || timed(r->time) ||
                    timed(r->measured_time) || timed(r->jump_off_time) || timed(r->jump_off_measured_time) ||
                    any_cell(r->protocol_faults) || any_cell(r->protocol_jump_off_faults));
        });
}

// Returns true whenever a session is active, even with no window to raise, such as between two
// opening steps. open_protocol() relies on this to avoid running twice, since its dialogs let
// further requests in.
bool ProtocolSession::focus_active_protocol_window()
{
    const JudgeRound& round = m_session.round();
    if (!round.session_active)
        return false;
    QWidget* target = round.protocol;
    // Before the protocol window exists, the setup dialog stands in for it. The start preview uses
    // the same pointer, but is shown while the protocol already exists.
    if (!target)
        target = active_protocol_setup_dialog.data();
    if (target) {
        // A minimised window has to be restored first; show() alone would leave it minimised.
        if (target->isMinimized())
            target->showNormal();
        else
            target->show();
        target->raise();
        target->activateWindow();
    }
    return true;
}

void ProtocolSession::show_protocol_dialog(protocol::ProtocolWidget& dialog)
{
    // The flags are set before the window is shown, because Qt hides a visible widget when its
    // window flags change.
    dialog.setWindowFlags(dialog.windowFlags() | Qt::Window | Qt::WindowMinMaxButtonsHint |
                          Qt::WindowCloseButtonHint);
    dialog.showMaximized();
}

// Starts the waiting jump-off if there is one, then puts the LED wall, the gates and the small
// display into competition state. The result tells only whether the wall went live; the other
// steps have been taken in either case.
bool ProtocolSession::start_competition_from_protocol()
{
    JudgeRound& round = m_session.round();
    models::Competition& competition = round.competition();
    ProtocolSessionView& view = this->view();
    // A waiting jump-off starts with the competition: its riders and the first one's start cell.
    const std::string mode = round.display_result_mode();
    const bool jump_off_mode =
        mode == models::MODE_STYLE_JUMP_OFF || mode == models::MODE_FAULTS_TIME_JUMP_OFF;
    auto& shared = round.state();
    // A jump-off is next once its start has been asked for or announced, or once the base round is
    // complete. The first two let it start before the last base result is in.
    const bool jump_off_next = shared.jump_off_schedule_prompted ||
                               !shared.jump_off_start_time_text.isEmpty() ||
                               (jump_off_mode && view.base_round_complete_for_jump_off());
    // Candidates are asked for last, so a jump-off that is already active or not yet due costs no
    // search.
    if (jump_off_mode && !competition.jump_off_active && jump_off_next &&
        view.jump_off_candidates_available()) {
        const models::RiderList started = view.start_jump_off();
        if (!started.empty()) {
            // Set only after riders really started. The announced time is cleared because it has
            // been used, and the question counts as asked so that it does not come up again.
            shared.jump_off_start_confirmed = true;
            shared.jump_off_start_time_text.clear();
            shared.jump_off_schedule_prompted = true;
            if (round.protocol && !competition.jump_off_startlist.empty()) {
                const models::RiderList& rows = round.protocol->riders();
                const auto first =
                    std::find(rows.begin(), rows.end(), competition.jump_off_startlist.front());
                if (first != rows.end()) {
                    const int row = static_cast<int>(first - rows.begin());
                    // The entry cells are brought up to date before the cursor moves to the first
                    // rider's start cell and the candidates are highlighted.
                    round.protocol->sync_jump_off_entry_cells();
                    round.protocol->set_current_cell_without_timing_activation(
                        row, round.protocol->jump_off_start_col());
                    round.protocol->apply_jump_off_candidate_highlights();
                }
            }
        }
    }
    const bool live = view.led_wall_live_for_protocol();
    // A failed wall is reported but does not hold the competition back: the gates are watched from
    // here on all the same.
    if (!live)
        m_session.prompter().warning(question_parent(), QStringLiteral("Nagy LED-fal"),
                                     QStringLiteral("Az élő eredményközvetítés bekapcsolása nem sikerült."));
    view.clear_competition_start_pending();
    view.set_competition_monitoring(true);
    // An error of the small display is only logged, so it cannot break off a start that has
    // already taken effect.
    try {
        view.start_led_scene_transition(true, competition.current_rider());
    } catch (const std::exception& error) {
        app::log_error("Kis LED-kijelző", "Verseny kezdése a jegyzőkönyv gombjáról", error.what());
    }
    return live;
}

bool ProtocolSession::show_competition_start_preview(protocol::ProtocolWidget* protocol_dialog)
{
    ProtocolSessionView& view = this->view();
    // Forgotten before and after the dialog, because the countdown draws over the small scoreboard
    // in between and an unchanged frame might otherwise count as already shown.
    view.forget_scoreboard_frame();
    QWidget* parent = protocol_dialog ? static_cast<QWidget*>(protocol_dialog) : view.dialog_parent();
    protocol::CompetitionStartPreviewDialog preview(
        [&view] { return view.next_competition_start_at(); }, parent, {},
        [&view](const QString& text) { view.show_competition_start_countdown(text); });
    // Lets focus_active_protocol_window() know of the preview. The dialog lives on this stack, so
    // the pointer is reset as soon as it closes.
    active_protocol_setup_dialog = &preview;
    const bool accepted = view.run_dialog(preview) == QDialog::Accepted;
    active_protocol_setup_dialog = nullptr;
    view.forget_scoreboard_frame();
    if (!accepted) {
        // A cancelled preview starts nothing; the display is only asked to replace the countdown.
        view.schedule_led_refresh();
        return false;
    }
    const bool started = start_competition_from_protocol();
    // The start action is taken from the protocol only after a full start. If the wall did not go
    // live, the operator can still use it to try again.
    if (started && protocol_dialog)
        protocol_dialog->clear_competition_start_callback();
    return started;
}

// Runs the whole session in one call: setup dialog, lock and server state, the modal window, then
// the closing. Up to the creation of the window, each early return after the session flag is set
// calls undo(), and the lock is given back or forgotten first if it is held. Keep that order when
// adding a step that can fail.
void ProtocolSession::open_protocol()
{
    if (focus_active_protocol_window())
        return;
    JudgeRound& round = m_session.round();
    models::Competition& competition = round.competition();
    const rules::RuleEngine& rule_engine = round.rule_engine();
    look::Prompter& prompter = m_session.prompter();
    ProtocolSessionView& view = this->view();
    const auto context = [this, &view](const char* state) {
        return nlohmann::json{{"state", state},
                              {"event_id", m_session.current_event_id.value_or(QString()).toStdString()},
                              {"competition_id", view.protocol_competition_id().toStdString()},
                              {"class_name", m_session.current_class_name.toStdString()}};
    };
    nlohmann::json opening = context("opening");
    opening["startlist_file"] =
        std::filesystem::path(round.state().imported_file.toStdString()).filename().string();
    app::update_diagnostic_context("protocol", opening);
    app::log_activity("Jegyzőkönyv", "Jegyzőkönyv megnyitva", m_session.current_class_name.toStdString());
    if (competition.startlist.empty()) {
        prompter.information(view.dialog_parent(), QStringLiteral("Jegyzőkönyv"),
                             QStringLiteral("Előbb tölts be egy startlistát."));
        return;
    }

    // Read before the setup dialog but handed to the view only after it is accepted, so cancelling
    // leaves the championship context alone.
    const std::optional<nlohmann::json> final_context = view.open_championship_final();
    const nlohmann::json led_settings_context = view.championship_led_settings();

    // Noted before this opening starts the refresh itself, so that the closing and undo() start
    // only what ran before.
    const bool refresh_ran = view.event_refresh_running();
    bool publish_ran = false;
    // Set before the first dialog, so that a second request to open ends at
    // focus_active_protocol_window().
    round.session_active = true;
    // A refresh timer this opening started stays on: its next tick stops it when there is nothing to merge.
    const auto undo = [&] {
        round.session_active = false;
        if (refresh_ran)
            view.start_event_refresh();
        // Captured by reference: the flag is still false when the setup dialog is cancelled, and
        // holds the real state once the publisher has been stopped.
        if (publish_ran)
            view.start_live_publish();
    };
    // The fields go also where the lock component leaves them: nothing may act on a lock given back.
    const auto release_lock = [&] {
        view.release_protocol_lock();
        round.state().protocol_lock_acquired = false;
        view.forget_protocol_lock();
    };
    // Drops only this machine's knowledge of the lock and sends no release.
    const auto forget_lock = [&] {
        round.state().protocol_lock_acquired = false;
        view.forget_protocol_lock();
    };
    view.prepare_course_data();
    if (!m_session.current_event_url.isEmpty())
        view.start_event_refresh();

    // A copy, because the cache is replaced after the dialog while the old record is needed again
    // for the second round.
    const nlohmann::json previous_setup = round.state().protocol_setup_cache;
    protocol::ProtocolSetupDialog setup_dialog(prompter,
                                               QString::fromStdString(std::string(rule_engine.mode())),
                                               view.dialog_parent(), previous_setup);
    active_protocol_setup_dialog = &setup_dialog;
    const bool accepted = view.run_dialog(setup_dialog) == QDialog::Accepted;
    active_protocol_setup_dialog = nullptr;
    if (!accepted) {
        undo();
        return;
    }
    const protocol::ProtocolSetup values = setup_dialog.setup_values();
    // The dialog returns only its own fields; the deleted roster keys, the second round and the
    // cleared course mark come over from the old record.
    round.state().protocol_setup_cache = carried_protocol_setup(values, previous_setup);
    view.set_championship_protocol_context(final_context);
    view.sync_photocell_layout(round.state().protocol_setup_cache, competition.startlist,
                               QStringLiteral("base"));

    // The publisher rests until the shared state is settled. A save still under way could
    // otherwise overwrite what the steps below read from or write to the server.
    publish_ran = view.live_publish_running();
    view.stop_live_publish();
    const QString refused = QStringLiteral("Jegyzőkönyv nem nyitható meg");
    // No lock is held yet, so undo() is enough here.
    if (!view.drain_live_publish()) {
        undo();
        prompter.critical(
            view.dialog_parent(), refused,
            QStringLiteral("Egy korábbi hálózati mentés nem fejeződött be. A jegyzőkönyv az adatok "
                           "védelmében nem nyílt meg."));
        return;
    }
    view.forget_competition_finish();
    // Without an open event the protocol is this machine's alone: no lock, no server rows, no server write.
    const bool shared = m_session.current_event_id && !m_session.current_event_id->isEmpty();
    // The order protects the results: first the lock keeps other machines out, then the server's
    // last state is loaded, and only then is the joined state written back. Writing before loading
    // could replace newer results with older local ones.
    if (shared) {
        if (!view.acquire_protocol_lock()) {
            undo();
            return;
        }
        if (!view.restore_protocol_from_server()) {
            // Nothing has been written under the lock yet, so it can be given back at once.
            release_lock();
            undo();
            prompter.critical(
                view.dialog_parent(), refused,
                QStringLiteral("A szerveren tárolt utolsó jegyzőkönyv nem tölthető be. Az ablak az "
                               "adatok védelmében nem nyílt meg."));
            return;
        }
        if (!view.flush_protocol_live_state()) {
            // Not released: the lease ends on the venue server by itself.
            forget_lock();
            undo();
            prompter.critical(
                view.dialog_parent(), refused,
                QStringLiteral("A jegyzőkönyv kezdeti szervermentése nem sikerült. Az ablak nem "
                               "nyílt meg, így a helyi eredmények nem kerülhetnek veszélybe."));
            return;
        }
    }
    // Resumed before the window opens, so results reach the network while the protocol is in use.
    if (publish_ran)
        view.start_live_publish();

    protocol::ProtocolWidgetOptions options;
    // The protocol works on the competition's own start list, not on a copy. The list must
    // therefore stay in place until the window is gone.
    options.riders = &competition.startlist;
    options.jump_labels = values.jump_labels;
    options.result_callback = [this] { protocol_result_changed(); };
    options.rule_engine = &rule_engine;
    options.class_name = m_session.current_class_name;
    options.event_name = m_session.current_event_name;
    options.event_location = m_session.current_event_location;
    options.jump_off_labels = values.jump_off_labels;
    options.parent = view.dialog_parent();
    options.progress_callback = [this](const models::RiderPtr& rider, const std::string& label,
                                       const std::string& scope) {
        on_protocol_progress(rider, label, scope);
    };
    options.photocell_controller = view.protocol_owner();
    options.live_result_callback = [this] { protocol_live_result_changed(); };
    options.live_tick_callback = [this] { protocol_live_tick(); };
    options.championship_context = final_context.value_or(nlohmann::json::object());
    options.championship_led_settings = led_settings_context;
    options.competition_start_action_callback = [this] { return start_competition_from_protocol(); };
    view.add_protocol_options(options);
    auto* dialog = new protocol::ProtocolWidget(std::move(options), prompter, view.screen_provider());
    // Set before the steps below, which reach the window through the round: the start preview, the
    // jump-off start and the parent of questions.
    round.protocol = dialog;

    if (previous_setup.is_object() && previous_setup.value("second_round_active", false) == true &&
        final_context)
        view.prepare_championship_second_round(false);
    // A protocol already in use goes straight to the live wall and watched gates. A fresh one
    // keeps the gates idle and shows the start program, or the live picture if that program cannot
    // be shown.
    const bool activity = protocol_has_competition_activity();
    view.set_competition_monitoring(activity);
    if (activity) {
        view.clear_competition_start_pending();
        view.led_wall_live_for_protocol();
    } else if (!view.led_wall_program_for_protocol_start()) {
        view.led_wall_live_for_protocol();
    }
    // The answer is not used: the protocol window opens even if the operator cancels the preview.
    if (!activity)
        show_competition_start_preview(dialog);
    const models::RiderPtr current = competition.current_rider();
    if (current)
        view.set_display_rider(current);
    view.start_led_scene_transition(true, current);
    view.refresh_schedule_status();
    nlohmann::json open_context = context("open");
    open_context["rider_count"] = competition.startlist.size();
    open_context["result_mode"] = std::string(rule_engine.mode());
    app::update_diagnostic_context("protocol", open_context);

    // An exception from the window is kept and thrown again at the very end, so the closing below
    // still saves the results and gives the lock back.
    std::exception_ptr failure;
    try {
        show_protocol_dialog(*dialog);
        view.run_protocol_window(*dialog);
    } catch (...) {
        failure = std::current_exception();
    }

    // Closing: the round and the local save come first, the venue server only after a finished drain.
    dialog->shutdown_collaboration();
    // A clock left running is stopped and its result saved while the window and the round still
    // belong together.
    if (round.live_timer().running)
        round.stop_and_save_result();
    view.stop_live_publish();
    // The outcome decides below whether the server may be written; the local save follows in
    // either case.
    const bool drained = view.drain_live_publish();
    protocol_result_changed();
    // The call above has just started the delayed save. It is stopped and the workbook written at
    // once, so the state is on disk before the server is contacted.
    view.stop_protocol_save();
    view.save_workbook_now();
    // Three ways out. Drained and written: the lock is released. Drained but not written: the lock
    // is only forgotten, and the lease runs out on the server. Not drained: no write is tried,
    // since an older save may still be under way, and the lock is forgotten as well.
    if (drained && shared) {
        if (view.flush_protocol_live_state())
            release_lock();
        else
            forget_lock();
    } else if (shared) {
        forget_lock();
    }
    // Cleared before the calls below, so they no longer find a protocol or an active session.
    round.protocol = nullptr;
    round.session_active = false;
    view.set_competition_monitoring(false);
    view.clear_competition_start_pending();
    view.queue_live_publish(false);
    view.stop_led_final_showcase();
    view.refresh_schedule_status();
    // Deleted through the event loop, not at once, as calls from the window may still be on their
    // way.
    dialog->deleteLater();
    if (refresh_ran)
        view.start_event_refresh();
    // The publisher was stopped again for the closing, so it is restarted if it ran before the
    // opening.
    if (publish_ran)
        view.start_live_publish();
    app::update_diagnostic_context("protocol", context("closed"));
    view.start_led_scene_transition(false, {});
    view.led_wall_program_after_protocol();
    if (failure)
        std::rethrow_exception(failure);
}

// Compares the start list with the published results, when there are any, and marks riders whose
// results differ. It needs the current results in the rider objects, so protocol_result_changed()
// syncs them first.
void ProtocolSession::refresh_protocol_result_conflicts()
{
    JudgeRound& round = m_session.round();
    models::Competition& competition = round.competition();
    const std::string_view mode = round.rule_engine().mode();
    if (m_session.published_result_riders && !m_session.published_result_riders->empty()) {
        // The snapshots are taken from the whole list before the comparison writes its marks into
        // the riders.
        const auto snapshots = competition::capture_protocol_result_snapshots(competition.startlist, mode);
        competition::apply_published_result_conflicts(competition.startlist, snapshots, mode,
                                                      *m_session.published_result_riders);
    } else {
        // Without published results the marks of an earlier comparison are removed, or riders
        // would go on showing a mismatch with a list that is gone.
        for (const models::RiderPtr& rider : competition.startlist) {
            if (!rider)
                continue;
            rider->protocol_original_result.reset();
            rider->published_result_snapshot.reset();
            rider->protocol_result_mismatch = false;
        }
    }
    if (!round.protocol)
        return;
    const models::RiderPtr changed = round.protocol->last_changed_rider();
    const auto& riders = competition.startlist;
    // Only the last changed rider's cells are redrawn. The null check is needed even after a hit,
    // because the start list may hold null entries that a null rider would match.
    if (const auto found = std::find(riders.begin(), riders.end(), changed); changed && found != riders.end())
        round.protocol->refresh_result_cells(static_cast<int>(found - riders.begin()), *changed);
}

// The full reaction to a finished change. The results are synced and compared before the lists are
// redrawn, as those show the outcome, and the saves are only queued. open_protocol() also calls
// this while closing.
void ProtocolSession::protocol_result_changed()
{
    ProtocolSessionView& view = this->view();
    view.sync_protocol_results();
    refresh_protocol_result_conflicts();
    view.show_rider_counts();
    view.reload_startlist();
    view.select_current_startlist_row();
    view.refresh_results();
    view.update_current_rider();
    view.schedule_championship_spotlight();
    view.start_protocol_save();
    view.queue_live_publish(false);
    // The questions wait for the event loop, so none opens inside the cell edit that caused the
    // change. Each timer asks for the view when it fires and is dropped if this session object is
    // gone by then.
    QTimer::singleShot(0, this, [this] { this->view().maybe_prompt_jump_off_start_time(); });
    QTimer::singleShot(1500, this, [this] { this->view().maybe_prepare_championship_second_round(); });
    QTimer::singleShot(0, this, [this] { this->view().maybe_confirm_competition_finished(); });
    QTimer::singleShot(view.championship_tie_sync_delay_ms(), this,
                       [this] { this->view().sync_championship_tie_break(); });
}

// The lighter reaction, for changes while a round is under way. It leaves out the result sync, the
// result lists and the championship tie-break, and queues its publishing as light.
void ProtocolSession::protocol_live_result_changed()
{
    ProtocolSessionView& view = this->view();
    refresh_protocol_result_conflicts();
    view.reload_startlist();
    // While the clock runs, its tick (every 20 ms, the same tick that brings most light changes)
    // refreshes the timer card and the current rider's card.
    if (!m_session.round().live_timer().running)
        view.update_current_rider();
    view.schedule_championship_spotlight();
    view.start_protocol_save();
    // A light change is the running clock's tick or comes with a change that queues its own.
    view.queue_live_publish(true);
    QTimer::singleShot(0, this, [this] { this->view().maybe_prompt_jump_off_start_time(); });
    QTimer::singleShot(1500, this, [this] { this->view().maybe_prepare_championship_second_round(); });
    QTimer::singleShot(0, this, [this] { this->view().maybe_confirm_competition_finished(); });
}

void ProtocolSession::protocol_live_tick()
{
    // The protocol's own cells are written by its window; the timer card follows the clock's tick. The
    // start list, the result cells and the prompts follow the round when it stops, not every tick.
    ProtocolSessionView& view = this->view();
    if (!m_session.round().live_timer().running)
        view.update_current_rider();
    view.queue_live_publish(true);
}

// Follows the operator's entries: each edited cell selects the rider, updates the small display
// and, in automatic mode, arms the gate role that this point of the course calls for.
void ProtocolSession::on_protocol_progress(const models::RiderPtr& rider, const std::string& label,
                                           const std::string& scope)
{
    JudgeRound& round = m_session.round();
    const models::Competition& competition = round.competition();
    ProtocolSessionView& view = this->view();
    // An open protocol may run in a mode of its own, so it is asked before the rule engine.
    const std::string_view mode = round.protocol ? round.protocol->mode() : round.rule_engine().mode();
    // An edit in the first phase while the second phase is being timed must not touch the gates.
    if (scope == "base" && competition.jump_off_active &&
        (round.live_timer().running || round.state().timer_paused) &&
        (mode == "two_phase" || mode == "two_phase_continuous"))
        return;
    // Done before the check of the current rider further down, which reads the competition again
    // after this step.
    view.activate_rider(rider);
    // The empty setup and rider list stand for the loaded competition's; only the scope picks
    // between the base and the secondary labels.
    view.sync_photocell_layout(nlohmann::json::object(), {}, QString::fromStdString(scope));
    view.show_led_progressive_score(rider);
    screens::PhotocellPanel* photocell_panel = view.photocell_panel();
    if (!photocell_panel || !photocell_panel->automatic_mode())
        return;
    // Correcting another rider's row must not arm a gate for the one on the course.
    if (!rider || rider != competition.current_rider()) {
        app::log_activity("Fotocella",
                          "Automatikus élesítés kihagyva: nem az aktuális lovas sorát szerkesztik");
        return;
    }
    const std::optional<int> number = hardware::jump_number(label);
    // A cell whose label holds no obstacle number says nothing about the position on the course,
    // so the arming stays as it is.
    if (!number)
        return;
    const std::optional<std::string> role = hardware::automatic_role_for_progress(
        *number, photocell_panel->split_jump()->value(), photocell_panel->finish_jump()->value(),
        photocell_panel->finish_arm_before()->value(), photocell_panel->split_arm_before()->value());
    if (!role)
        return;
    const std::set<QString>& passed = round.photocell_roles_passed;
    const QString role_text = QString::fromStdString(*role);
    // The beam for this role has already been taken in this round. Arming again after a late
    // correction would let a second crossing count, so all gates are disarmed instead.
    if (passed.count(role_text) != 0) {
        photocell_panel->deactivate_all();
        return;
    }
    // One role is armed at a time, so a beam at another gate cannot be taken for the expected one.
    photocell_panel->activate_only_role(role_text);
    app::log_activity("Fotocella", "Automatikusan élesítve: " + *role + " (" + label + ". ugrás cellája)");
}

} // namespace vyx::gui::event_session
