// Which row the owner's shared clock times, the clock buttons, the running time and running faults
// in the grid, the start and time-limit questions, and keeping the keyboard on the grid.
#include "gui/protocol/protocol_widget.h"

#include <algorithm>
#include <utility>

#include <QSignalBlocker>
#include <QTimer>

#include "gui/look/prompter.h"
#include "gui/protocol/protocol_formats.h"
#include "gui/protocol/protocol_owner.h"
#include "gui/protocol/protocol_result.h"
#include "gui/protocol/protocol_table.h"
#include "gui/protocol/protocol_values.h"
#include "gui/screens/photocell_panel.h"
#include "hardware/lora_protocol.h"
#include "models/rider_status.h"
#include "models/rule_profile.h"
#include "rules/cell_markers.h"

namespace vyx::gui::protocol
{
namespace
{

// Matches by object identity, so another Rider object holding the same data does not count as
// listed.
bool listed(const models::RiderList& riders, const models::Rider* rider)
{
    return std::any_of(riders.begin(), riders.end(),
                       [rider](const models::RiderPtr& candidate) { return candidate.get() == rider; });
}

// Gives an empty result for an absent rider, so that a miss cannot be taken for position 0, the
// first starter.
std::optional<std::size_t> index_in(const models::RiderList& riders, const models::Rider* rider)
{
    for (std::size_t i = 0; i < riders.size(); ++i) {
        if (riders[i].get() == rider) {
            return i;
        }
    }
    return std::nullopt;
}

// The two modes whose base round carries a style score; stop_shared_timer and the tick handler use
// this to decide whether the round still has to be finished with a style entry.
bool style_round_mode(std::string_view mode)
{
    return mode == models::MODE_STYLE_COMPETITION || mode == models::MODE_STYLE_JUMP_OFF;
}

} // namespace

// ---- state ----

double ProtocolWidget::monotonic_now() const
{
    // Reads the owner's clock when there is an owner, so the times taken here share its time
    // source; without one the system clock stands in.
    return hardware::monotonic_seconds(m_owner != nullptr ? m_owner->clock()
                                                          : common::SystemClock::instance());
}

bool ProtocolWidget::timing_locked() const
{
    // A paused clock locks as well: otherwise another row could take over the shared clock between
    // pause and resume. Without an owner there is no shared clock to protect.
    if (m_owner == nullptr) {
        return false;
    }
    const ProtocolOwnerState& state = m_owner->protocol_state();
    return state.countdown_active || m_owner->live_timer().running || state.timer_paused;
}

bool ProtocolWidget::is_owner_current_rider(const models::RiderPtr& rider) const
{
    return m_owner != nullptr && rider != nullptr && m_owner->competition().current_rider() == rider;
}

int ProtocolWidget::first_base_obstacle_col() const
{
    // Without obstacle columns the focus goes to the rider column, so callers get a usable column
    // in either case.
    return m_jump_labels.empty() ? col("rider") : jump_start_col();
}

int ProtocolWidget::first_jump_off_obstacle_col() const
{
    return m_jump_off_labels.empty() ? first_base_obstacle_col() : jump_off_start_col();
}

std::string ProtocolWidget::current_timer_scope() const
{
    // The scope follows the cursor, not the owner's jump_off_active flag. A cursor on a jump-off
    // obstacle, its total or its time gives "jump_off"; any other column, the rider name included,
    // gives "base".
    if (m_jump_off_labels.empty() || m_table == nullptr) {
        return "base";
    }
    const int current = m_table->currentColumn();
    const bool second = is_jump_off_column(current) ||
                        (has_col("jump_off_total_faults") && col("jump_off_total_faults") == current) ||
                        (has_col("jump_off_time") && col("jump_off_time") == current);
    return second ? "jump_off" : "base";
}

// ---- selection ----

void ProtocolWidget::on_protocol_cell_selected(int row, int col, int previous_row, int previous_col)
{
    (void)previous_row;
    (void)previous_col;
    // Cell changes made while the grid is being filled are not choices of the user, so they
    // neither move the remembered cell nor touch the clock.
    if (m_loading) {
        return;
    }
    // Remembered before the checks below, so that focus can return to this cell even when its
    // selection may not activate timing.
    remember_active_cell(row, col);
    if (m_suppress_timing_activation || m_owner == nullptr || row < 0) {
        return;
    }
    const models::Competition& competition = m_owner->competition();
    const timer::LiveTimer& clock = m_owner->live_timer();
    // Phase-one cells stay editable while phase two runs.
    if (is_two_phase() && competition.jump_off_active &&
        (clock.running || m_owner->protocol_state().timer_paused) &&
        (is_base_jump_column(col) || (has_col("time") && this->col("time") == col))) {
        // Returning before activation matters here: a base column means base scope, and activating
        // it would try to switch the clock away from the second phase.
        return;
    }
    // While the clock is held, selecting another row just moves the cursor. With row 3 timed, a
    // click on row 5 ends here, without the jump back that activation would cause. The rider of
    // the active key stands in when the current rider has no row in the grid.
    if (timing_locked()) {
        int timed_row = row_of(competition.current_rider().get());
        if (timed_row < 0 && m_active_timing_key.has_value()) {
            timed_row = row_of(m_active_timing_key->rider.get());
        }
        if (row != timed_row) {
            return;
        }
    }
    // Progress is reported after a successful activation, so the callback is not told about a row
    // that was refused.
    if (activate_selected_rider_for_timing(row, false)) {
        notify_photocell_progress_for_selected_cell(row, col);
    }
}

void ProtocolWidget::notify_photocell_progress_for_selected_cell(int row, int col)
{
    if (!m_progress_callback || m_owner == nullptr || row < 0 || row >= static_cast<int>(m_riders->size())) {
        return;
    }
    const screens::PhotocellPanel* panel = m_owner->photocell_panel();
    // Obstacle progress is passed on in the panel's automatic mode alone; in manual mode a
    // selected cell has no effect on it.
    if (panel == nullptr || !panel->automatic_mode()) {
        return;
    }
    const models::RiderPtr& rider = (*m_riders)[static_cast<std::size_t>(row)];
    // The label index is the distance from the first column of the block: with the block starting
    // at column 4, column 6 gives label 2. The column checks keep that index within the labels.
    if (is_jump_off_column(col)) {
        m_progress_callback(rider, m_jump_off_labels[static_cast<std::size_t>(col - jump_off_start_col())],
                            "jump_off");
    } else if (is_base_jump_column(col)) {
        m_progress_callback(rider, m_jump_labels[static_cast<std::size_t>(col - jump_start_col())], "base");
    }
}

bool ProtocolWidget::activate_selected_rider_for_timing(int row, bool force)
{
    // Makes the row the one the shared clock times, in the round given by the cursor's column. It
    // returns false when the switch is refused, mostly after sending the cursor back to the timed
    // row. The order is: close a running first phase, check the lock, ask about the jump-off, move
    // the owner's index, load the clock, then refresh the displays.
    if (m_owner == nullptr || m_riders->empty() || row < 0 || row >= static_cast<int>(m_riders->size())) {
        return false;
    }
    models::Competition& competition = m_owner->competition();
    timer::LiveTimer& clock = m_owner->live_timer();
    ProtocolOwnerState& state = m_owner->protocol_state();
    const bool jump_off = current_timer_scope() == "jump_off";
    const models::RiderPtr rider = (*m_riders)[static_cast<std::size_t>(row)];
    // Rider and round together identify what is timed, so the same rider in the base round and in
    // the jump-off counts as two different selections.
    const TimingKey selected{rider, jump_off};
    const TimingKey base_key{rider, false};

    // Phase two selected while this rider's phase one runs: phase one ends here.
    bool phase_two_due = false;
    // Needs the running clock, the active key and the owner's current rider to agree on this
    // rider's first phase. Selecting the second phase of some other rider therefore does not stop
    // the clock; it meets the lock below.
    if (is_two_phase() && jump_off && clock.running && m_active_timing_key == base_key &&
        competition.current_rider() == rider && !competition.jump_off_active) {
        m_owner->stop_and_save_result();
        // If the clock still runs after the stop request, the first phase has not ended, so the
        // cursor goes back and the second phase is not begun.
        if (clock.running) {
            restore_active_timing_selection();
            return false;
        }
        // The start itself waits until the end of the method, when the owner's flag, index and
        // clock have been moved to the second phase.
        phase_two_due = true;
    }

    // Evaluated after the possible stop above, so a first phase that has just ended does not lock
    // out its own second phase.
    bool locked = timing_locked();
    // A championship base round that every rider has finished releases its countdown for the
    // tie-break.
    if (locked && m_championship_jump_off && jump_off && !clock.running && !competition.jump_off_active &&
        std::all_of(m_riders->begin(), m_riders->end(),
                    [](const models::RiderPtr& each) { return models::is_completed_status(each->status); })) {
        // The countdown and the pause are both cleared because either one would keep
        // timing_locked() true; the key goes too, so the tie-break selection is treated as new.
        m_owner->cancel_countdown(false);
        state.timer_paused = false;
        m_active_timing_key.reset();
        locked = false;
    }

    // The round already being timed is accepted, which lets the pause and stop buttons work on it
    // through this same method. A different selection is refused unless forced.
    if (locked && !force) {
        if (m_active_timing_key == selected) {
            return true;
        }
        restore_active_timing_selection();
        return false;
    }

    const bool jump_off_mode = mode() == models::MODE_FAULTS_TIME_JUMP_OFF ||
                               mode() == models::MODE_STYLE_JUMP_OFF || m_championship_jump_off;
    // The conditions run from left to right, so the question appears for an eligible rider with
    // the cursor on a jump-off obstacle and not otherwise. With the cursor in the jump-off time
    // column, an unconfirmed jump-off is refused without asking.
    if (jump_off && jump_off_mode && !state.jump_off_start_confirmed) {
        const bool accepted = listed(jump_off_navigation_riders(), rider.get()) &&
                              is_jump_off_column(m_table->currentColumn()) &&
                              m_owner->confirm_jump_off_start();
        if (!accepted) {
            restore_active_timing_selection();
            return false;
        }
    }

    // Taken before the flag and indexes below are changed, so that the later status check looks at
    // the rider being left.
    const models::RiderPtr previous = competition.current_rider();
    if (jump_off) {
        const models::RiderList eligible = jump_off_navigation_riders();
        if (!listed(eligible, rider.get())) {
            restore_active_timing_selection();
            return false;
        }
        // The start list is filled once, from the riders eligible at that moment, and then kept so
        // that its order and indexes stay stable. A rider must be both eligible now and present in
        // that list.
        if (competition.jump_off_startlist.empty()) {
            competition.jump_off_startlist = eligible;
        }
        const std::optional<std::size_t> index = index_in(competition.jump_off_startlist, rider.get());
        if (!index.has_value()) {
            restore_active_timing_selection();
            return false;
        }
        // Flag and index are set together, after all refusals, so a refused selection leaves the
        // owner's position as it was.
        competition.jump_off_active = true;
        competition.jump_off_index = *index;
    } else {
        const std::optional<std::size_t> index = index_in(competition.startlist, rider.get());
        if (!index.has_value()) {
            return false;
        }
        competition.jump_off_active = false;
        competition.current_index = *index;
    }

    // The clock is loaded when the rider or the round changes. Selecting another obstacle of the
    // same round skips this, since reloading would overwrite the elapsed time with the stored one.
    if (!(m_active_timing_key == selected)) {
        // The fallback time is dropped once the rider being left has finished a round, so that
        // stop_shared_timer cannot save it for the next rider.
        if (previous != nullptr && (models::is_completed_status(previous->status) ||
                                    models::is_completed_status(previous->jump_off_status))) {
            m_fallback.clear();
        }
        m_active_timing_key = selected;
        // A stored time is put on the clock, without one it starts from zero: a rider with 62.4
        // seconds recorded loads 62.4, a new starter 0.0.
        clock.synchronize((jump_off ? rider->jump_off_time : rider->time).value_or(0.0), false);
    }

    m_owner->set_display_rider(rider);
    const int current_col = m_table->currentColumn();
    // The name goes to the LED board when the cursor stands on the first obstacle of either round,
    // not on each move along the row.
    if ((!m_jump_labels.empty() && current_col == jump_start_col()) ||
        (!m_jump_off_labels.empty() && current_col == jump_off_start_col())) {
        m_owner->show_led_rider_name(rider);
    }
    m_owner->update_current_rider();
    m_owner->select_current_startlist_row();
    m_owner->focus_ranked_rider_in_results(rider);
    // Comes last because start_timer acts on the owner's current rider and round, which now point
    // to the second phase.
    if (phase_two_due) {
        m_owner->start_timer();
    }
    return true;
}

void ProtocolWidget::restore_active_timing_selection()
{
    // Sends the cursor back to the rider and round the owner is timing, after a refused selection.
    // It does nothing if that rider has no row.
    if (m_owner == nullptr) {
        return;
    }
    const int row = row_of(m_owner->competition().current_rider().get());
    if (row < 0) {
        return;
    }
    const int column = m_owner->competition().jump_off_active && !m_jump_off_labels.empty()
                           ? first_jump_off_obstacle_col()
                           : first_base_obstacle_col();
    // Deferred to the event loop because the refusal may happen while the table is still handling
    // a selection change; moving the current cell at once would nest one change in another. With
    // this widget as context, the call is dropped if the widget is destroyed first.
    QTimer::singleShot(0, this, [this, row, column] { restore_table_focus(row, column); });
}

// ---- questions and the end ----

bool ProtocolWidget::end_competition()
{
    // Without a callback the competition counts as not ended.
    return m_competition_end_callback ? m_competition_end_callback() : false;
}

// ---- clock buttons ----

void ProtocolWidget::start_shared_timer()
{
    if (m_owner == nullptr) {
        return;
    }
    // A two-phase transition has first claim on the start button; when it handles the press, the
    // ordinary start must not follow.
    if (manual_two_phase_control_transition()) {
        return;
    }
    const int row = m_table->currentRow();
    // The start question comes before activation, so declining it leaves the clock and the current
    // rider as they were.
    if (!maybe_confirm_competition_start(row, m_table->currentColumn())) {
        return;
    }
    // Read before activation and start, both of which may change the pause flag. A fresh start
    // reports true to notify_result_changed, a resumed one false.
    const bool resumed = m_owner->protocol_state().timer_paused;
    if (!activate_selected_rider_for_timing(row, false)) {
        return;
    }
    m_owner->start_timer();
    touch();
    notify_result_changed(!resumed);
}

void ProtocolWidget::pause_shared_timer()
{
    if (m_owner == nullptr || !activate_selected_rider_for_timing(m_table->currentRow(), false)) {
        return;
    }
    // A pause that the owner did not carry out is not recorded as an edit.
    if (m_owner->pause_timer()) {
        touch();
        notify_result_changed(false);
    }
}

bool ProtocolWidget::stop_shared_timer(std::optional<double> exact_elapsed)
{
    if (m_owner == nullptr) {
        return false;
    }
    const int selected_row = m_table->currentRow();
    // The selection must belong to the timed round: while the clock is held, stopping from another
    // row is refused and nothing is saved.
    if (!activate_selected_rider_for_timing(selected_row, false)) {
        return false;
    }
    timer::LiveTimer& clock = m_owner->live_timer();
    // An exact time handed in takes precedence over both the running clock and the fallback. It is
    // put on the clock before the save, so passing 58.31 makes the owner stop at 58.31.
    if (exact_elapsed.has_value()) {
        clock.synchronize(*exact_elapsed, false);
    } else if (m_fallback.idle() && m_fallback.value() > 0.0 && !clock.running) {
        // The fallback's time is taken over when it is idle and above zero and the shared clock is
        // not running; a running shared clock keeps its own time.
        clock.synchronize(m_fallback.value(), true);
    }
    const models::Competition& competition = m_owner->competition();
    // Row and round are noted before the stop, because saving the result may move the owner on.
    // The selected row stands in if the current rider has no row.
    int stopped_row = row_of(competition.current_rider().get());
    if (stopped_row < 0) {
        stopped_row = selected_row;
    }
    const bool was_jump_off = competition.jump_off_active;
    m_owner->stop_and_save_result();
    touch();
    if (m_result_callback) {
        m_result_callback();
    }
    // Just the base round of a style mode needs its finishing step; a jump-off stop ends with the
    // saved result.
    if (!was_jump_off && style_round_mode(mode())) {
        finish_style_round(stopped_row);
    }
    return true;
}

void ProtocolWidget::select_first_obstacle_of_current_rider()
{
    if (m_owner == nullptr) {
        return;
    }
    const int row = row_of(m_owner->competition().current_rider().get());
    if (row < 0) {
        return;
    }
    // The jump-off column is used when the owner is in the jump-off and the grid has such columns;
    // otherwise the base block, or the rider column if that is empty.
    const int column = m_owner->competition().jump_off_active && !m_jump_off_labels.empty()
                           ? first_jump_off_obstacle_col()
                           : first_base_obstacle_col();
    restore_table_focus(row, column);
}

void ProtocolWidget::ring_protocol_bell()
{
    if (m_owner == nullptr) {
        return;
    }
    // The result is ignored on purpose of order: the bell rings for the owner's current rider even
    // when the selected row could not be activated.
    activate_selected_rider_for_timing(m_table->currentRow(), false);
    m_owner->ring_bell();
    touch();
    if (m_result_callback) {
        m_result_callback();
    }
    select_first_obstacle_of_current_rider();
    // Repeated once control is back in the event loop, so that focus changes made while the button
    // press is still being handled do not have the last word.
    QTimer::singleShot(0, this, [this] { select_first_obstacle_of_current_rider(); });
}

void ProtocolWidget::reset_protocol_photocell()
{
    reset_selected_time_result();
}

void ProtocolWidget::reset_selected_time_result()
{
    const int row = m_table->currentRow();
    if (row < 0 || row >= static_cast<int>(m_riders->size())) {
        return;
    }
    // The cursor's column decides which round's time is cleared, so from any base column the base
    // time goes, even while the owner is in the jump-off.
    const char* key = current_timer_scope() == "jump_off" ? "jump_off_time" : "time";
    if (!has_col(key)) {
        return;
    }
    if (QTableWidgetItem* item = m_table->item(row, col(key)); item != nullptr) {
        delete_protocol_items({item}, true);
    }
}

// ---- live cells ----

bool ProtocolWidget::set_protocol_time_cell(const models::RiderPtr& rider, const QString& text, bool jump_off)
{
    const int row = row_of(rider.get());
    if (row < 0) {
        return false;
    }
    // A grid without a jump-off time column shows the jump-off clock in the ordinary time column.
    const char* key = jump_off && has_col("jump_off_time") ? "jump_off_time" : "time";
    if (!has_col(key)) {
        return false;
    }
    const int column = col(key);
    // Noted before the text comparison, so the cell counts as live even when its text already
    // matches. The tick handler needs this to write the final time once the clock stops.
    m_live_time_cell = std::pair{row, column};
    QTableWidgetItem* item = m_table->item(row, column);
    // The result tells whether the shown text changed, which spares the listeners a tick that
    // would look the same.
    if (item == nullptr || item->text() == text) {
        return false;
    }
    // Clock-driven text is no entry: no cell-change handling may run for it.
    const QSignalBlocker blocker(m_table);
    // The earlier value is put back instead of plain false, so a call made during a load does not
    // end the load's own guard.
    const bool was_loading = m_loading;
    m_loading = true;
    item->setText(text);
    m_loading = was_loading;
    return true;
}

bool ProtocolWidget::refresh_live_overtime_cells(const models::RiderPtr& rider, double elapsed,
                                                 bool jump_off_active)
{
    // Recomputes the timed rider's faults or scores for the elapsed time and shows them. It
    // reports whether a stored value or a shown text changed. Table C is left out.
    if (mode() == models::MODE_TABLE_C || rider == nullptr) {
        return false;
    }
    const int row = row_of(rider.get());
    if (row < 0) {
        return false;
    }
    bool changed = false;
    // Stores a computed value and notes whether it differs from the one before.
    const auto value = [&changed](auto& field, auto computed) {
        if (field != computed) {
            field = computed;
            changed = true;
        }
    };
    // Compares the formatted texts, so a change too small to show leaves the cell alone. A column
    // the current mode lacks is skipped, though the rider's field has been updated.
    const auto write = [&](const char* key, std::optional<double> number) {
        if (!has_col(key)) {
            return;
        }
        QTableWidgetItem* item = m_table->item(row, col(key));
        const QString text = format_number(number);
        if (item == nullptr || item->text() == text) {
            return;
        }
        const QSignalBlocker blocker(m_table);
        const bool was_loading = m_loading;
        m_loading = true;
        item->setText(text);
        m_loading = was_loading;
        changed = true;
    };
    models::Rider& r = *rider;
    if (!jump_off_active && style_round_mode(mode())) {
        // The rule engine changes the rider in place, so the old values are kept to detect a
        // difference afterwards.
        const double deduction = r.style_deduction;
        const std::optional<double> total = r.style_total_score;
        m_rule_engine.update_derived_scores(r, time_allowed(), elapsed);
        changed = changed || deduction != r.style_deduction || total != r.style_total_score;
        write("style_deduction", r.style_deduction);
        write("style_total_score", r.style_total_score);
    } else if (jump_off_active) {
        const double time_faults =
            m_rule_engine.calculate_jump_off_time_faults(elapsed, jump_off_time_allowed());
        // Time faults are stored first because the total reads them. With 4 jumping faults and 1
        // time fault the total is 5; a total entered by hand, say 8, replaces the sum.
        value(r.jump_off_time_faults, time_faults);
        value(r.jump_off_total_faults, r.protocol_jump_off_total_faults_override.value_or(
                                           r.jump_off_jumping_faults + r.jump_off_time_faults));
        write("jump_off_time_faults", r.jump_off_time_faults);
        write("jump_off_total_faults", r.jump_off_total_faults);
        // In two-phase mode the combined total grows with the second phase, so it has to be shown
        // again whenever that phase's total is refreshed.
        if (is_two_phase()) {
            write("combined_total_faults", r.total_faults + r.jump_off_total_faults);
        }
    } else {
        // Hand-entered time faults win over the computed ones and also enter the total, unless the
        // total has its own override.
        value(r.time_faults, r.protocol_time_faults_override.value_or(
                                 m_rule_engine.calculate_time_faults(elapsed, time_allowed())));
        value(r.total_faults, r.protocol_total_faults_override.value_or(r.jumping_faults + r.time_faults));
        // Uses the time faults just stored above, so this step must follow them.
        if (mode() == models::MODE_PROGRESSIVE_SCORE) {
            value(r.progressive_score, std::optional<double>(rules::calculate_progressive_score(
                                           r.protocol_faults, m_jump_labels, r.time_faults)));
            write("progressive_score", r.progressive_score);
        }
        write("time_faults", r.time_faults);
        write("total_faults", r.total_faults);
    }
    return changed;
}

void ProtocolWidget::refresh_current_rider_time_cell()
{
    // Handles one clock tick in three cases: a countdown shows the remaining time, a running round
    // shows time and faults, and an ended round gets one closing pass over the cell that was live.
    if (m_owner == nullptr || m_table == nullptr) {
        return;
    }
    const models::Competition& competition = m_owner->competition();
    const models::RiderPtr rider = competition.current_rider();
    if (rider == nullptr) {
        return;
    }
    const ProtocolOwnerState& state = m_owner->protocol_state();
    const timer::LiveTimer& clock = m_owner->live_timer();
    const bool jump_off = competition.jump_off_active;
    // A stopped countdown keeps showing its remaining time, with a minus sign to tell it from a
    // riding time.
    if (state.countdown_active || state.countdown_stopped) {
        set_protocol_time_cell(rider, QStringLiteral("-") + format_seconds(state.countdown_remaining),
                               jump_off);
        return;
    }
    const std::string& status = jump_off ? rider->jump_off_status : rider->status;
    if (status == models::STATUS_RUNNING || clock.running) {
        const double elapsed = m_owner->metric_elapsed_seconds(*rider, clock.elapsed());
        bool changed = set_protocol_time_cell(rider, format_seconds(elapsed), jump_off);
        // The call stands before the || so that it runs even when the time text has already
        // changed; the other way round, the faults would be skipped.
        changed = refresh_live_overtime_cells(rider, elapsed, jump_off) || changed;
        // Marks that a round really ran, so a countdown that was merely cancelled is not counted
        // as an edit later.
        m_live_time_cell_ran = true;
        if (changed) {
            m_last_changed_rider = rider;
            // A tick only refreshes what is shown: the round becomes an edit once, when it stops.
            notify_live_tick();
        }
        return;
    }
    // Emptied by the closing pass, which makes later ticks of a resting clock end here.
    if (!m_live_time_cell.has_value()) {
        return;
    }
    const auto [row, column] = *m_live_time_cell;
    // The remembered position can be out of range once the rider list has shrunk; it is then
    // dropped together with its running mark.
    if (row < 0 || row >= static_cast<int>(m_riders->size())) {
        m_live_time_cell.reset();
        m_live_time_cell_ran = false;
        return;
    }
    // Taken from the remembered row, not from the owner, whose current rider may already be the
    // next starter.
    const models::RiderPtr& timed = (*m_riders)[static_cast<std::size_t>(row)];
    const bool jump_off_cell = has_col("jump_off_time") && col("jump_off_time") == column;
    // A recorded time stays: the clock may already be reset for the next rider when this tick runs.
    QString final_text;
    const std::optional<double>& recorded = jump_off_cell ? timed->jump_off_time : timed->time;
    if (recorded.has_value()) {
        final_text = format_seconds(recorded);
    } else if (clock.elapsed() <= 0.005) {
        // A clock at or below 0.005 seconds counts as reset and shows zero. If it stands at, say,
        // 3.2 with no time recorded, the cell is left alone and stays live, so a later tick can
        // close it.
        final_text = QStringLiteral("0.00");
    } else {
        return;
    }
    // Both marks are cleared before the result is applied, so this closing pass is not repeated
    // for the same round.
    m_live_time_cell.reset();
    const bool round_ended = std::exchange(m_live_time_cell_ran, false);
    apply_protocol_result(timed, row);
    // Compared after the result has been applied, since that may have rewritten the cell; the item
    // is fetched afresh for the same reason.
    if (QTableWidgetItem* item = m_table->item(row, column); item != nullptr && item->text() != final_text) {
        const QSignalBlocker blocker(m_table);
        const bool was_loading = m_loading;
        m_loading = true;
        item->setText(final_text);
        m_loading = was_loading;
    }
    if (round_ended) {
        touch();
    }
    // A style round whose score is still missing is sent on to its finishing step, also when the
    // clock was stopped by other means than stop_shared_timer.
    if (style_round_mode(mode()) && !jump_off_cell && !timed->style_score.has_value()) {
        schedule_style_round_finish(row);
    }
}

// ---- questions ----

bool ProtocolWidget::maybe_confirm_competition_start(int row, int col)
{
    // With no row or no callback there is nothing to ask, and the start goes ahead.
    if (row < 0 || !m_competition_start_callback) {
        return true;
    }
    // A start requested while the question is still open is refused, so the question cannot be
    // stacked.
    if (m_competition_start_prompt_active) {
        return false;
    }
    m_competition_start_prompt_active = true;
    bool accepted = false;
    try {
        accepted = m_competition_start_callback(row, col);
    } catch (...) {
        // Reset on an exception too; a flag left set would refuse each later start.
        m_competition_start_prompt_active = false;
        throw;
    }
    m_competition_start_prompt_active = false;
    // Acceptance drops the callback, so the question is not asked again; a refusal keeps it for
    // the next attempt.
    if (accepted) {
        m_competition_start_callback = nullptr;
    }
    return accepted;
}

void ProtocolWidget::cancel_time_tracking_for_row(int row, const std::string& scope)
{
    if (row < 0 || row >= static_cast<int>(m_riders->size())) {
        return;
    }
    // The live mark is dropped when it belongs to the cleared round, so the next tick does not
    // write a closing time into that cell. An empty scope stands for both rounds.
    if (m_live_time_cell.has_value() && m_live_time_cell->first == row) {
        const int live_col = m_live_time_cell->second;
        const std::string time_key = scope == "jump_off" ? "jump_off_time" : "time";
        if (scope.empty() || (has_col(time_key) && col(time_key) == live_col)) {
            m_live_time_cell.reset();
            m_live_time_cell_ran = false;
        }
    }
    if (m_owner == nullptr) {
        return;
    }
    // The shared clock is reset just when it belongs to this rider and round. Clearing the "base"
    // time of the current rider during the jump-off leaves the jump-off clock alone.
    const models::RiderPtr current = m_owner->competition().current_rider();
    if (current == nullptr || current != (*m_riders)[static_cast<std::size_t>(row)]) {
        return;
    }
    const std::string owner_scope = m_owner->competition().jump_off_active ? "jump_off" : "base";
    if (scope.empty() || scope == owner_scope) {
        m_owner->reset_timer(false);
    }
}

std::string ProtocolWidget::ask_time_limit_exclusion(models::Rider& rider, bool jump_off)
{
    // A reference into the rider, so the answer stored below is found by later calls, which return
    // it without asking again. Base round and jump-off have separate answers.
    std::string& decision = jump_off ? rider.jump_off_time_limit_decision : rider.time_limit_decision;
    if (!decision.empty()) {
        return decision;
    }
    // An empty result means that no decision exists yet because a question is already open; ticks
    // arriving meanwhile must not open a second one.
    if (m_time_limit_prompt_active) {
        return {};
    }
    m_time_limit_prompt_active = true;
    bool exclude = true;
    try {
        exclude = m_prompter.question(
            this, QStringLiteral("Időhatár lejárt"),
            qtext(rider.rider_name) + QStringLiteral(" időhatára lejárt.\n\nKi legyen zárva a lovas?"), true);
    } catch (...) {
        m_time_limit_prompt_active = false;
        throw;
    }
    m_time_limit_prompt_active = false;
    decision = std::string(exclude ? rules::TIME_LIMIT_EXCLUDE : rules::TIME_LIMIT_CONTINUE);
    touch();
    return decision;
}

// ---- focus ----

void ProtocolWidget::remember_active_cell(int row, int col)
{
    // Negative positions mean no cell, so the last real one is kept.
    if (row >= 0 && col >= 0) {
        m_last_active_cell = {row, col};
    }
}

void ProtocolWidget::run_with_table_focus(const std::function<void()>& action)
{
    // Comparing the remembered cell before and after the action shows whether the action moved the
    // selection; if it did, the old cell must not be forced back.
    const std::pair<int, int> before = m_last_active_cell;
    action();
    if (m_table == nullptr) {
        return;
    }
    if (m_last_active_cell == before) {
        restore_table_focus(before.first, before.second);
    } else {
        // The action has moved the selection itself.
        m_table->setFocus();
    }
}

void ProtocolWidget::restore_table_focus()
{
    restore_table_focus(m_last_active_cell.first, m_last_active_cell.second);
}

void ProtocolWidget::restore_table_focus(int row, int col)
{
    if (m_table == nullptr || m_table->rowCount() == 0 || m_table->columnCount() == 0) {
        return;
    }
    // Rows or columns may have gone since the position was remembered: row 12 in a table of 10
    // rows becomes row 9. The empty table is ruled out first, as it would give clamp an upper
    // bound of -1.
    row = std::clamp(row, 0, m_table->rowCount() - 1);
    col = std::clamp(col, 0, m_table->columnCount() - 1);
    m_table->setFocus();
    // Cleared first so that earlier selected cells do not stay selected beside the restored one.
    m_table->clearSelection();
    m_table->setCurrentCell(row, col);
}

} // namespace vyx::gui::protocol
