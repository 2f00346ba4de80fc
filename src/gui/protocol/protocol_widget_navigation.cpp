// Where Enter takes the judge, when Enter stops the clock, the passage from phase one to phase two,
// and the style score that ends a style round.
#include "gui/protocol/protocol_widget.h"

#include <algorithm>
#include <exception>

#include <QTimer>

#include "app/activity_log.h"
#include "gui/look/prompter.h"
#include "gui/protocol/protocol_owner.h"
#include "gui/protocol/protocol_table.h"
#include "gui/screens/photocell_panel.h"
#include "models/rider_status.h"
#include "models/rule_profile.h"

namespace vyx::gui::protocol
{
namespace
{

constexpr double DISPLAY_HOLD_SECONDS = 4.0;
constexpr double STYLE_ENTER_GUARD_SECONDS = 0.75;
// Used when the owner reports no remaining display time for the previous rider's result.
constexpr int DEFAULT_NAME_DELAY_MS = 5000;

// A final status that takes the rider out of the jump-off order (a finished rider stays in it).
bool out_of_jump_off(std::string_view status)
{
    return status == models::STATUS_EL || status == models::STATUS_VK || status == models::STATUS_WD ||
           status == models::STATUS_DNS || status == models::STATUS_RET;
}

} // namespace

// ---- photocell mode ----

bool ProtocolWidget::manual_photocell_mode() const
{
    const screens::PhotocellPanel* panel = m_owner != nullptr ? m_owner->photocell_panel() : nullptr;
    // Without an owner or a panel the answer is false, so false does not prove that the photocells
    // run in automatic mode.
    return panel != nullptr && !panel->automatic_mode();
}

bool ProtocolWidget::intermediate_photocell_active() const
{
    const screens::PhotocellPanel* panel = m_owner != nullptr ? m_owner->photocell_panel() : nullptr;
    if (panel == nullptr) {
        return false;
    }
    const QList<int> gates = panel->gates_for_role(QStringLiteral("split"));
    // One active split gate is enough; with no gate in that role the result is false.
    return std::any_of(gates.begin(), gates.end(), [panel](int gate) { return panel->is_gate_active(gate); });
}

// Moves the cursor with the flag raised. The earlier value is put back rather than false, so a
// nested call does not lower the flag for the outer one, and an exception does not leave it
// raised.
void ProtocolWidget::set_current_cell_without_timing_activation(int row, int col)
{
    const bool before = m_suppress_timing_activation;
    m_suppress_timing_activation = true;
    try {
        restore_table_focus(row, col);
    } catch (...) {
        m_suppress_timing_activation = before;
        throw;
    }
    m_suppress_timing_activation = before;
}

// ---- Enter ----

void ProtocolWidget::move_to_next_jump_cell(int row, int col, bool from_enter)
{
    (void)from_enter;
    if (row < 0 || row >= m_table->rowCount()) {
        return;
    }
    const bool from_base = is_base_jump_column(col);
    const bool from_jump_off = is_jump_off_column(col);
    int next = col + 1;
    // Skips jump cells that exist but are not editable. From column 5, with 6 locked and 7 open,
    // it stops at 7; a cell without an item also ends the search.
    while (next < m_table->columnCount() && is_jump_column(next)) {
        const QTableWidgetItem* item = m_table->item(row, next);
        if (item == nullptr || (item->flags() & Qt::ItemIsEditable)) {
            break;
        }
        ++next;
    }
    int target = next;
    // Enter on the last obstacle of a round goes to that round's time cell, whatever columns lie
    // between. Testing next against the same group keeps the first round from running on into the
    // jump-off columns.
    if (from_base && !is_base_jump_column(next) && has_col("time")) {
        target = this->col("time");
    } else if (from_jump_off && !is_jump_off_column(next) && has_col("jump_off_time")) {
        target = this->col("jump_off_time");
    }
    set_current_cell_without_timing_activation(row, target);
    if (!is_time_column(target)) {
        return;
    }
    // In manual two-phase timing the judge stops phase two from its time cell.
    if (is_two_phase() && from_jump_off && manual_photocell_mode()) {
        return;
    }
    // Reaching the time cell counts as the end of the round, so a single Enter on the last
    // obstacle also stops the clock.
    finish_time_entry(row, target, false);
}

void ProtocolWidget::finish_time_entry(int row, int col, bool from_enter)
{
    (void)from_enter;
    // The first time cell of a two-phase round leads to the same rider's second phase, not to the
    // next rider. If no split gate is active and the mode is not manual, nothing moves.
    if (is_two_phase() && !m_jump_off_labels.empty() && has_col("time") && this->col("time") == col) {
        if (intermediate_photocell_active()) {
            // The split beam makes the change.
            set_current_cell_without_timing_activation(row, first_jump_off_obstacle_col());
        } else if (manual_photocell_mode()) {
            transition_to_second_phase(row);
        }
        return;
    }
    stop_manual_timer_on_entered_time_cell(row, col);
    // The timer was dealt with just above, so true keeps the move from cancelling this row's time
    // tracking.
    move_to_next_rider(row, true);
}

// Stops the clock only if it belongs to the rider and the round of this cell, and returns whether
// it acted.
bool ProtocolWidget::stop_manual_timer_on_entered_time_cell(int row, int col)
{
    if (m_owner == nullptr || !manual_photocell_mode() || row < 0 ||
        row >= static_cast<int>(m_riders->size())) {
        return false;
    }
    const bool jump_off_time = has_col("jump_off_time") && this->col("jump_off_time") == col;
    const bool base_time = has_col("time") && this->col("time") == col;
    if (!jump_off_time && !base_time) {
        return false;
    }
    if (is_two_phase() && base_time && intermediate_photocell_active()) {
        return false;
    }
    const models::RiderPtr rider = (*m_riders)[static_cast<std::size_t>(row)];
    const models::Competition& competition = m_owner->competition();
    // A paused clock still belongs to a round in progress, so it counts as on.
    const bool clock_on = m_owner->live_timer().running || m_owner->protocol_state().timer_paused;
    // Rider and round must both agree. While a rider's jump-off is being timed, Enter in the same
    // rider's first time cell leaves the clock alone.
    const bool this_round =
        m_active_timing_key == TimingKey{rider, jump_off_time} ||
        (competition.current_rider() == rider && competition.jump_off_active == jump_off_time);
    if (!clock_on || !this_round) {
        return false;
    }
    // The match may have come from the competition's current rider alone; the phase change below
    // insists on this key, so it is set first.
    m_active_timing_key = TimingKey{rider, jump_off_time};
    if (is_two_phase() && base_time) {
        manual_two_phase_control_transition();
    } else {
        stop_shared_timer();
    }
    return true;
}

void ProtocolWidget::commit_manual_time_result(int row, int col, const QString& text)
{
    if (row < 0 || row >= static_cast<int>(m_riders->size()) || !is_time_column(col)) {
        return;
    }
    QTableWidgetItem* item = m_table->item(row, col);
    // Unchanged text returns before the tracking is cancelled, so opening and leaving the editor
    // does not disturb a running clock.
    if (item == nullptr || !(item->flags() & Qt::ItemIsEditable) ||
        text.trimmed() == item->text().trimmed()) {
        return;
    }
    const bool jump_off_time = has_col("jump_off_time") && this->col("jump_off_time") == col;
    // No running clock may write over the typed time.
    cancel_time_tracking_for_row(row, jump_off_time ? "jump_off" : "base");
    item->setText(text);
}

void ProtocolWidget::move_to_next_rider(int row, bool preserve_timer)
{
    if (m_riders->empty() || row < 0 || row >= static_cast<int>(m_riders->size())) {
        return;
    }
    const models::RiderPtr previous = (*m_riders)[static_cast<std::size_t>(row)];
    if (!preserve_timer) {
        cancel_time_tracking_for_row(row);
    }
    // The column is read before the cursor moves, so the caller must leave it on the jump-off time
    // cell for the jump-off order to apply.
    const bool jump_off_order = (mode() == models::MODE_FAULTS_TIME_JUMP_OFF ||
                                 mode() == models::MODE_STYLE_JUMP_OFF || m_championship_jump_off) &&
                                !m_jump_off_labels.empty() && has_col("jump_off_time") &&
                                m_table->currentColumn() == col("jump_off_time");
    int next_row = row;
    int next_col = 0;
    if (jump_off_order) {
        const std::optional<int> next = next_jump_off_rider_row(row);
        if (!next.has_value()) {
            return;
        }
        next_row = *next;
        next_col = first_jump_off_obstacle_col();
    } else {
        // The last row is its own successor: with 8 riders, row 7 gives min(8, 7) = 7. The cursor
        // returns to the first obstacle there, and no new name is scheduled.
        next_row = std::min(row + 1, static_cast<int>(m_riders->size()) - 1);
        next_col = first_base_obstacle_col();
    }
    set_current_cell_without_timing_activation(next_row, next_col);
    if (next_row != row && m_owner != nullptr) {
        const std::optional<int> remaining = m_owner->led_result_cycle_remaining_ms(previous);
        m_owner->schedule_delayed_rider_name((*m_riders)[static_cast<std::size_t>(next_row)],
                                             remaining.value_or(DEFAULT_NAME_DELAY_MS));
    }
}

// Follows the jump-off order, not the rows. If that order is rows 4, 2, 6 and the rider in row 2
// has retired, row 4 leads to row 6. After the last one there is no successor.
std::optional<int> ProtocolWidget::next_jump_off_rider_row(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_riders->size())) {
        return std::nullopt;
    }
    const models::Rider* rider = (*m_riders)[static_cast<std::size_t>(row)].get();
    const models::RiderList order = jump_off_navigation_riders();
    const auto found = std::find_if(order.begin(), order.end(),
                                    [rider](const models::RiderPtr& each) { return each.get() == rider; });
    if (found == order.end()) {
        return std::nullopt;
    }
    for (auto later = std::next(found); later != order.end(); ++later) {
        const int later_row = row_of(later->get());
        if (later_row >= 0 && !out_of_jump_off((*later)->status) &&
            !out_of_jump_off((*later)->jump_off_status)) {
            return later_row;
        }
    }
    return std::nullopt;
}

// ---- phase one to phase two ----

bool ProtocolWidget::transition_to_second_phase(int row, bool hardware_triggered,
                                                double second_phase_initial_elapsed)
{
    if (m_owner == nullptr || row < 0 || row >= static_cast<int>(m_riders->size())) {
        return false;
    }
    const models::RiderPtr rider = (*m_riders)[static_cast<std::size_t>(row)];
    models::Competition& competition = m_owner->competition();
    timer::LiveTimer& clock = m_owner->live_timer();
    ProtocolOwnerState& state = m_owner->protocol_state();
    const TimingKey base_key{rider, false};

    // A beam counts only for the current rider while phase one is on; a second crossing in phase
    // two does not start it again.
    const bool hardware_target =
        hardware_triggered && competition.current_rider() == rider && !competition.jump_off_active;
    if (hardware_target) {
        m_active_timing_key = base_key;
    }
    const bool timed_base = m_active_timing_key == base_key;
    const bool clock_on = clock.running || state.timer_paused;
    const bool phase_one_active = timed_base && clock_on;
    const bool phase_one_completed = timed_base && rider->time.has_value() && !clock_on;
    // Three ways lead on: phase one is being timed, it has ended with a time, or the beam has
    // reported the crossing.
    if (!phase_one_active && !phase_one_completed && !hardware_target) {
        return false;
    }

    if (has_col("time")) {
        restore_table_focus(row, col("time"));
    }
    if (!activate_selected_rider_for_timing(row, false) && !hardware_target) {
        return false;
    }
    if (phase_one_active) {
        bool stopped = false;
        std::string failure;
        try {
            stopped = stop_shared_timer();
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // A failed stop is logged but does not end the transition, because the rider is already on
        // the way through phase two.
        if (!stopped) {
            app::log_activity("Fotocella", "Első fázis lezárási hiba; második fázis kényszerített indítása",
                              failure, "error");
        }
    }
    bool stopped_here = false;
    // After a beam the clock must not carry phase one's count into phase two, so it is stopped
    // here if it is still on.
    if (hardware_target && (clock.running || state.timer_paused)) {
        clock.stop();
        state.timer_paused = false;
        stopped_here = true;
    }
    if (hardware_target && m_active_timing_key == base_key && (!phase_one_active || stopped_here)) {
        m_active_timing_key.reset();
    }
    // Holds the phase one time for the display: at a monotonic time of 100.0 the hold ends at
    // 104.0.
    state.two_phase_display_hold_time = rider->time.value_or(0.0);
    state.two_phase_display_hold_until = monotonic_now() + DISPLAY_HOLD_SECONDS;

    set_current_cell_without_timing_activation(row, first_jump_off_obstacle_col());
    // The start takes no row or phase, so the cursor has to be in the second phase's cells
    // beforehand.
    start_shared_timer();
    // Applies only if the start took effect for this rider. A delay of 1.4 seconds then makes the
    // clock go on from 1.4 instead of 0.
    if (second_phase_initial_elapsed > 0.0 && clock.running && competition.jump_off_active &&
        competition.current_rider() == rider) {
        // Phase two counts from the split crossing.
        clock.synchronize(second_phase_initial_elapsed, true);
    }
    return true;
}

bool ProtocolWidget::manual_two_phase_control_transition()
{
    if (m_manual_phase_transition_active || m_owner == nullptr || !is_two_phase() ||
        !manual_photocell_mode() || intermediate_photocell_active()) {
        return false;
    }
    const int row = m_table->currentRow();
    if (row < 0 || row >= static_cast<int>(m_riders->size()) || current_timer_scope() != "base") {
        return false;
    }
    const models::RiderPtr rider = (*m_riders)[static_cast<std::size_t>(row)];
    const models::Competition& competition = m_owner->competition();
    if (!(m_active_timing_key == TimingKey{rider, false}) || competition.current_rider() != rider ||
        competition.jump_off_active || !m_owner->live_timer().running) {
        return false;
    }
    // Refuses a nested call during the transition; the catch below lowers the flag, or one
    // exception would block later transitions.
    m_manual_phase_transition_active = true;
    bool changed = false;
    try {
        changed = transition_to_second_phase(row);
    } catch (...) {
        m_manual_phase_transition_active = false;
        throw;
    }
    m_manual_phase_transition_active = false;
    return changed;
}

// ---- style rounds ----

void ProtocolWidget::schedule_style_round_finish(int row)
{
    // Several changes to one row before the event loop runs again lead to a single prompt.
    if (!m_pending_style_completion.insert(row).second) {
        return;
    }
    QTimer::singleShot(0, this, [this, row] {
        // Erased before finishing, so the row can be scheduled again if the prompt is cancelled.
        m_pending_style_completion.erase(row);
        finish_style_round(row);
    });
}

void ProtocolWidget::finish_style_round(int row)
{
    // Checked when the timer fires, not when it was set, as the rider may have received a score in
    // between.
    if (m_style_score_prompt_active || row < 0 || row >= static_cast<int>(m_riders->size()) ||
        (*m_riders)[static_cast<std::size_t>(row)]->style_score.has_value()) {
        return;
    }
    if (has_col("time")) {
        set_current_cell_without_timing_activation(row, col("time"));
    }
    m_style_score_prompt_active = true;
    bool accepted = false;
    try {
        accepted = ask_style_score(row);
    } catch (...) {
        m_style_score_prompt_active = false;
        throw;
    }
    m_style_score_prompt_active = false;
    if (!accepted) {
        return;
    }
    // The dialog's own Enter must not carry the judge on to the next rider.
    m_suppress_style_result_enter_until = monotonic_now() + STYLE_ENTER_GUARD_SECONDS;
    if (has_col("style_total_score")) {
        set_current_cell_without_timing_activation(row, col("style_total_score"));
    }
}

bool ProtocolWidget::ask_style_score(int row)
{
    if (row < 0 || row >= static_cast<int>(m_riders->size())) {
        return false;
    }
    const models::RiderPtr rider = (*m_riders)[static_cast<std::size_t>(row)];
    const std::optional<double> score =
        m_prompter.number_input(this, QStringLiteral("Stílus pont"), QStringLiteral("Stílus pont?"),
                                rider->style_score.value_or(0.0), 0.0, 100.0, 1);
    if (!score.has_value()) {
        return false;
    }
    rider->style_score = std::clamp(*score, 0.0, 100.0);
    apply_protocol_result(rider, row);
    return true;
}

bool ProtocolWidget::consume_style_result_enter()
{
    // Reading uses the guard up. Set at 50.0 it lasts until 50.75: an Enter at 50.4 is swallowed,
    // and a second one at 50.5 works normally.
    const double deadline = m_suppress_style_result_enter_until;
    m_suppress_style_result_enter_until = 0.0;
    return deadline > 0.0 && monotonic_now() < deadline;
}

} // namespace vyx::gui::protocol
