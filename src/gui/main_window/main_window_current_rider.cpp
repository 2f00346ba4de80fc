// The current rider: the card, the start-list row, making a rider current or displayed, the open
// protocol's part in a clock start, reordering and resetting.

#include <algorithm>
#include <utility>

#include <QComboBox>
#include <QTimer>

#include "competition/rider_keys.h"
#include "gui/main_window/dashboard_rows.h"
#include "gui/main_window/main_window.h"
#include "gui/protocol/protocol_table.h"
#include "gui/protocol/protocol_widget.h"
#include "gui/screens/course_data_widget.h"
#include "gui/screens/current_rider_widget.h"
#include "gui/screens/startlist_widget.h"
#include "timer/live_timer.h"

namespace vyx::gui::main_window
{

// Decides which rider is current on the clock and which one the scoreboard shows, and keeps the
// card, the start list, the LED display and the live publish in step. The two choices are held
// apart: activate_rider moves an index of the competition, set_display_rider changes the round's
// display rider. A running or paused clock blocks the first and leaves the second to record its
// rider without redrawing the LED display. Rows of the view can stand for published riders, so
// reordering and selecting go through the row lookups. Measured times come from
// metric_elapsed_seconds, which takes the clock for a running rider and stored times otherwise.
double MainWindow::metric_elapsed_seconds(const models::Rider* rider, std::optional<double> seconds) const
{
    const auto clock_reading = [&] { return seconds ? *seconds : live_timer->elapsed(); };
    if (!rider)
        return clock_reading();
    const bool jump_off = competition.jump_off_active;
    const bool running = rider->status == models::STATUS_RUNNING ||
                         (jump_off && rider->jump_off_status == models::STATUS_RUNNING);
    if (running)
        return clock_reading();
    // Example: with times 62.4 and 35.1 from the two rounds, a rider who is not running shows 35.1
    // while the jump-off is active and 62.4 when it is not.
    if (jump_off && rider->jump_off_time)
        return *rider->jump_off_time;
    if (rider->time)
        return *rider->time;
    // A stopped clock's last reading belongs to the round it timed, never to a rider without a time.
    if (!live_timer->running && !session().round().state().timer_paused)
        return 0.0;
    // Reached while the clock runs or is paused although this rider is not marked as running:
    // without a time of its own it gets the caller's reading, or 0.0.
    return seconds.value_or(0.0);
}

// Without a rider the current one is measured; with neither, the rule engine receives a null
// subject and the clock's reading.
rules::LiveMetrics MainWindow::current_metrics(std::optional<double> seconds,
                                               const models::Rider* rider) const
{
    const models::RiderPtr current = competition.current_rider();
    const models::Rider* subject = rider ? rider : current.get();
    const bool jump_off = competition.jump_off_active;
    std::optional<double> jumping;
    if (jump_off && subject)
        jumping = subject->jump_off_jumping_faults;
    return rule_engine.live_metrics(
        subject, metric_elapsed_seconds(subject, seconds), session().round().current_time_allowed(),
        course_data_widget ? course_data_widget->get_ideal_time() : std::nullopt, jumping, jump_off);
}

void MainWindow::update_current_rider()
{
    const models::RiderPtr rider = competition.current_rider();
    if (!rider || !current_box)
        return;
    // The countdown owns the timer card until it ends; otherwise the clock's display refreshes the card.
    if (session().round().state().countdown_active || session().round().state().countdown_stopped) {
        const models::RiderPtr shown = dashboard_rider_for(rider);
        current_box->show_rider(*shown, current_metrics(std::nullopt, shown.get()), &rule_engine);
    } else {
        update_timer_display(live_timer->elapsed());
    }
}

// Turns a row of the view into a rider of the local start list, which reordering needs. Gives null
// for a row out of range and for a published row that no local rider matches.
models::RiderPtr MainWindow::startlist_rider_at_row(int row) const
{
    const models::RiderList rows = main_startlist_riders();
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size())
        return nullptr;
    const models::RiderPtr& shown = rows[static_cast<std::size_t>(row)];
    const auto& local = competition.startlist;
    if (std::find(local.begin(), local.end(), shown) != local.end())
        return shown;
    // A published row: the local rider it stands for, by the same matching the view used.
    for (const models::RiderPtr& candidate : local) {
        if (published_rider_for(candidate, local, session().published_result_riders) == shown)
            return candidate;
    }
    return nullptr;
}

// The reverse lookup: a rider is found under its own pointer or under the published rider that
// stands in for it, so selection works whichever of the two the view shows.
std::optional<int> MainWindow::startlist_row_of(const models::RiderPtr& rider) const
{
    if (!rider)
        return std::nullopt;
    const models::RiderList rows = main_startlist_riders();
    const models::RiderPtr official =
        published_rider_for(rider, competition.startlist, session().published_result_riders);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] == rider || (official && rows[i] == official))
            return static_cast<int>(i);
    }
    return std::nullopt;
}

void MainWindow::select_current_startlist_row()
{
    const models::RiderPtr rider = competition.current_rider();
    const auto& local = competition.startlist;
    if (!startlist_box || !rider || std::find(local.begin(), local.end(), rider) == local.end())
        return;
    if (const auto row = startlist_row_of(rider))
        startlist_box->selectRow(*row);
}

// Gives true only when the rider is current afterwards. False means a null rider, a running or
// paused clock, a countdown the caller may not interrupt, or a rider missing from the list of the
// active round.
bool MainWindow::activate_rider(const models::RiderPtr& rider, bool sync_startlist, bool interrupt_countdown)
{
    if (!rider || live_timer->running || session().round().state().timer_paused)
        return false;
    if (competition.current_rider() == rider) {
        queue_live_publish();
        return true;
    }
    if (session().round().state().countdown_active || session().round().state().countdown_stopped) {
        if (!interrupt_countdown)
            return false;
        reset_timer(false);
    }
    models::RiderList& list =
        competition.jump_off_active ? competition.jump_off_startlist : competition.startlist;
    const auto it = std::find(list.begin(), list.end(), rider);
    if (it == list.end())
        return false;
    const auto position = static_cast<std::size_t>(it - list.begin());
    if (competition.jump_off_active)
        competition.jump_off_index = position;
    else
        competition.current_index = position;
    if (displays_state.led_display_state) {
        displays_state.led_display_state->reset(clock_seconds(),
                                                services.scoreboard->led_start_position_for(rider));
        services.scoreboard->refresh_led_display();
    }
    update_current_rider();
    if (sync_startlist)
        select_current_startlist_row();
    queue_live_publish();
    return true;
}

// Records the rider the displays follow, without touching the current index. The LED display is
// redrawn only when the clock and the countdown rest and it does not already hold this rider.
bool MainWindow::set_display_rider(const models::RiderPtr& rider)
{
    if (!rider)
        return false;
    services.led_wall->release_held_championship_results_for_rider(rider);
    const std::string key = competition::rider_key(*rider);
    if (displays_state.led_display_state) {
        const led::LedPhase phase = displays_state.led_display_state->phase();
        // FINISHED alone does not say whose result is on the board; the remembered key does, and
        // an empty key matches nobody.
        const bool shows_its_result = phase == led::LedPhase::FINISHED &&
                                      !displays_state.led_finished_rider_key.empty() &&
                                      displays_state.led_finished_rider_key == key;
        const bool holding = phase == led::LedPhase::RIDER || phase == led::LedPhase::RUNNING ||
                             phase == led::LedPhase::FINISHED || phase == led::LedPhase::COUNTDOWN;
        // The scoreboard already shows this rider: a redraw would cut its result cycle short.
        if ((session().round().display_rider == rider || shows_its_result) && holding) {
            session().round().display_rider = rider;
            queue_live_publish();
            return true;
        }
    }
    displays_state.led_finished_rider_key.clear();
    session().round().display_rider = rider;
    // During a run or countdown the board belongs to the clock: the rider is recorded and
    // published, but the LED stays as it is.
    if (live_timer->running || session().round().state().timer_paused ||
        session().round().state().countdown_active || session().round().state().countdown_stopped) {
        queue_live_publish();
        return true;
    }
    services.scoreboard->cancel_led_showcase();
    if (displays_state.led_display_state) {
        const double now = clock_seconds();
        displays_state.led_display_state->show_rider(rider->rider_name, now,
                                                     services.scoreboard->led_start_position_for(rider));
        displays_state.led_rider_name_key = key;
        displays_state.led_rider_name_shown_since = now;
        services.scoreboard->set_led_digit_mode("");
        services.scoreboard->forget_native_text_key();
        services.scoreboard->forget_last_frame();
        services.scoreboard->refresh_led_display();
    }
    venue_link_state.last_live_publish_signature.clear();
    queue_live_publish();
    return true;
}

bool MainWindow::activate_protocol_timing_selection()
{
    return session().round().activate_protocol_timing_selection();
}

// Shows the rider after a delay, unless the situation has changed by then. The timer is made on
// first use and then reused, so at most one rider waits.
void MainWindow::schedule_delayed_rider_name(const models::RiderPtr& rider, int delay_ms)
{
    if (!rider)
        return;
    if (!delayed_rider_name_timer) {
        delayed_rider_name_timer = new QTimer(this);
        delayed_rider_name_timer->setSingleShot(true);
        connect(delayed_rider_name_timer, &QTimer::timeout, this, [this] {
            // Taken out of the slot before the checks, so a request that is dropped below leaves
            // no rider behind.
            const models::RiderPtr due = std::exchange(delayed_rider_name_rider, nullptr);
            if (!due || live_timer->running || session().round().state().timer_paused ||
                session().round().state().countdown_active || session().round().state().countdown_stopped)
                return;
            if (!session().round().protocol || session().round().protocol->current_rider() != due)
                return;
            set_display_rider(due);
        });
    }
    // Restarting the one timer drops the request that waited on it.
    delayed_rider_name_rider = rider;
    delayed_rider_name_timer->start(std::max(0, delay_ms));
}

// Moves a rider to the place of another in the local start list, makes it current and renumbers
// the list. Both rows must resolve to different local riders, otherwise nothing changes.
void MainWindow::move_startlist_row(int source_row, int target_row)
{
    if (source_row == target_row)
        return;
    const models::RiderPtr moved = startlist_rider_at_row(source_row);
    const models::RiderPtr target = startlist_rider_at_row(target_row);
    auto& list = competition.startlist;
    if (!moved || !target || moved == target)
        return;
    const auto source = static_cast<std::size_t>(std::find(list.begin(), list.end(), moved) - list.begin());
    const auto destination =
        static_cast<std::size_t>(std::find(list.begin(), list.end(), target) - list.begin());
    // Both positions were found before the erase. Moving A to C's place in A B C D gives source 0
    // and destination 2: the erase leaves B C D, the insert gives B C A D. The destination is at
    // most the shortened list's size, so the insert stays in range.
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(source));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(destination), moved);
    // Orders follow the new positions from 1, and the order texts are dropped because they
    // described the old ones.
    for (std::size_t i = 0; i < list.size(); ++i) {
        list[i]->order = static_cast<int>(i) + 1;
        list[i]->order_text.clear();
    }
    competition.current_index = destination;
    if (startlist_box) {
        startlist_box->load_riders(main_startlist_riders(), std::string(rule_engine.mode()));
        if (const auto row = startlist_row_of(moved))
            startlist_box->selectRow(*row);
    }
    if (current_box)
        current_box->set_rider_counts(list);
    update_current_rider();
    refresh_results();
}

// Returns the rider's results and status to the state before a start, for both rounds; refreshing
// the views is left to the caller. Times are emptied rather than set to 0.0, because
// metric_elapsed_seconds takes a stored value, even zero, as a real time.
void MainWindow::reset_rider_result(models::Rider& rider)
{
    for (std::optional<double>* field :
         {&rider.time, &rider.measured_time, &rider.intermediate_time, &rider.progressive_score,
          &rider.ideal_time, &rider.ideal_time_delta, &rider.style_score, &rider.style_deduction_override,
          &rider.style_total_score, &rider.adjusted_time, &rider.jump_off_time, &rider.jump_off_measured_time,
          &rider.protocol_time_faults_override, &rider.protocol_total_faults_override,
          &rider.protocol_jump_off_total_faults_override})
        field->reset();
    rider.rank.reset();
    for (double* field :
         {&rider.jumping_faults, &rider.time_faults, &rider.total_faults, &rider.style_deduction,
          &rider.table_c_penalty_seconds, &rider.protocol_time_penalty_seconds,
          &rider.protocol_jump_off_time_penalty_seconds, &rider.jump_off_jumping_faults,
          &rider.jump_off_time_faults, &rider.jump_off_total_faults})
        *field = 0.0;
    rider.table_c_refusals = 0;
    rider.table_c_refusal_with_knock = 0;
    rider.status = models::STATUS_NOT_STARTED;
    rider.jump_off_status = models::STATUS_NOT_STARTED;
    rider.protocol_faults.clear();
    rider.protocol_jump_off_faults.clear();
    rider.exam_result.clear();
    rider.elimination_reason.clear();
    rider.protocol_result_mismatch = false;
}

// Takes the first non-empty one of the combo's data and the pending id, then the class name. That
// last fallback may be a name rather than an id, and it can be empty.
QString MainWindow::current_protocol_competition_id() const
{
    if (event_competition_combo) {
        const QString selected = event_competition_combo->currentData().toString();
        if (!selected.isEmpty())
            return selected;
    }
    if (session().pending_event_competition_id && !session().pending_event_competition_id->isEmpty())
        return *session().pending_event_competition_id;
    return session().current_class_name;
}

} // namespace vyx::gui::main_window
