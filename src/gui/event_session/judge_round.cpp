// The judge's round: bell, countdown, clock, finish and the open protocol's part in each of them.
#include "gui/event_session/judge_round.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

#include <QTimer>

#include "app/activity_log.h"
#include "competition/exam_results.h"
#include "gui/look/prompter.h"
#include "gui/protocol/protocol_table.h"
#include "gui/protocol/protocol_widget.h"
#include "rules/cell_markers.h"
#include "models/rider_status.h"
#include "models/rule_profile.h"
#include "timer/live_timer.h"

namespace vyx::gui::event_session
{

namespace
{

// The modes whose protocol can list jump-off riders for advance_for_bell; in other modes it asks
// for them only when the protocol reports a championship jump-off.
bool jump_off_protocol_mode(std::string_view mode)
{
    return mode == models::MODE_STYLE_JUMP_OFF || mode == models::MODE_FAULTS_TIME_JUMP_OFF;
}

bool two_phase_mode(std::string_view mode)
{
    return mode == "two_phase" || mode == "two_phase_continuous";
}

} // namespace

JudgeRound::JudgeRound(const common::Clock& clock, look::Prompter& prompter, QObject* parent)
    : QObject(parent), m_clock(clock), m_prompter(prompter)
{
    m_state.countdown_remaining = COUNTDOWN_SECONDS;
    m_live_timer = new timer::LiveTimer(clock, this);
    m_countdown_timer = new QTimer(this);
    // The tick only refreshes the reading. The remaining time is worked out from the clock at each
    // tick, so late or dropped ticks do not lengthen the countdown.
    m_countdown_timer->setInterval(20);
    m_countdown_timer->setTimerType(Qt::PreciseTimer);
    connect(m_countdown_timer, &QTimer::timeout, this, [this] { update_countdown(); });
}

JudgeRound::~JudgeRound() = default;

void JudgeRound::set_view(RoundView* view)
{
    m_view = view;
}

// Monotonic time has no meaningful zero, so a value is useful only in a difference or comparison
// with another one. In return, a change of the wall clock cannot shift the countdown or the
// two-phase display hold.
double JudgeRound::clock_seconds() const
{
    return std::chrono::duration<double>(m_clock.monotonic().time_since_epoch()).count();
}

// ---- course values in force ----

std::optional<double> JudgeRound::current_time_allowed() const
{
    const bool jump_off = m_competition.jump_off_active;
    // The open protocol comes first. If it holds no value for the active part, the cards below
    // decide.
    if (protocol) {
        if (const auto value = jump_off ? protocol->jump_off_time_allowed() : protocol->time_allowed())
            return value;
    }
    // The choice depends on whether the jump-off card is set, not on what it returns. A jump-off
    // card that is set but yields nothing gives no time allowed; the base card does not step in.
    const auto& card =
        jump_off && m_cards.jump_off_time_allowed ? m_cards.jump_off_time_allowed : m_cards.time_allowed;
    return card ? card() : std::nullopt;
}

std::optional<double> JudgeRound::current_time_limit() const
{
    // The same order as for the time allowed: protocol, then the jump-off card if set, then the
    // base card. An empty result means no limit, so neither stop_and_save_result nor
    // exclude_at_time_limit asks about exclusion.
    const bool jump_off = m_competition.jump_off_active;
    if (protocol) {
        if (const auto value = jump_off ? protocol->jump_off_time_limit() : protocol->time_limit())
            return value;
    }
    const auto& card =
        jump_off && m_cards.jump_off_time_limit ? m_cards.jump_off_time_limit : m_cards.time_limit;
    return card ? card() : std::nullopt;
}

std::optional<double> JudgeRound::base_ideal_time() const
{
    return m_cards.ideal_time ? m_cards.ideal_time() : std::nullopt;
}

std::optional<double> JudgeRound::base_time_allowed() const
{
    return m_cards.time_allowed ? m_cards.time_allowed() : std::nullopt;
}

// ---- state ----

bool JudgeRound::current_round_running() const
{
    // Judged by the rider's status in the active part, not by the live timer. A paused round
    // therefore still counts as running, and callers that need a moving clock check the timer too.
    const models::RiderPtr rider = m_competition.current_rider();
    if (!rider)
        return false;
    return m_competition.jump_off_active ? rider->jump_off_status == models::STATUS_RUNNING
                                         : rider->status == models::STATUS_RUNNING;
}

// A stored time is enough, even 0.0, whatever the status says. Without a time the status decides,
// and it is upper-cased first so that its letter case makes no difference.
bool JudgeRound::round_complete(const models::Rider& rider) const
{
    const bool jump_off = m_competition.jump_off_active;
    std::string status = jump_off ? rider.jump_off_status : rider.status;
    // The unsigned char parameter matters: std::toupper is undefined for negative values, which
    // bytes above 127 become where plain char is signed.
    std::transform(status.begin(), status.end(), status.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return (jump_off ? rider.jump_off_time : rider.time).has_value() || models::is_completed_status(status);
}

bool JudgeRound::has_local_timing_work() const
{
    // Pending clock or countdown state and unsynced protocol data settle the question without a
    // look at the riders.
    if (m_live_timer->running || m_state.timer_paused || m_state.countdown_active ||
        m_state.countdown_stopped || m_state.protocol_sync_dirty)
        return true;
    const auto started = [](const std::string& status) {
        return !status.empty() && status != models::STATUS_NOT_STARTED;
    };
    // Unlike in round_complete, a time of 0.0 does not count here, so a rider with zeroed fields
    // does not look like work in progress.
    const auto timed = [](const std::optional<double>& time) { return time && *time != 0.0; };
    return std::any_of(m_competition.startlist.begin(), m_competition.startlist.end(),
                       [&](const models::RiderPtr& r) {
                           return r && (started(r->status) || started(r->jump_off_status) || timed(r->time) ||
                                        timed(r->jump_off_time) || r->jumping_faults != 0.0 ||
                                        r->jump_off_jumping_faults != 0.0 || !r->protocol_faults.empty() ||
                                        !r->protocol_jump_off_faults.empty());
                       });
}

std::string JudgeRound::display_result_mode() const
{
    // Only the faults-and-time mode is swapped, and only for a protocol with a championship
    // jump-off. The rule engine's own mode stays as it is, so this value is for display, not for
    // scoring.
    const std::string_view mode = m_rule_engine.mode();
    if (mode == models::MODE_FAULTS_TIME && protocol && protocol->championship_jump_off())
        return std::string(models::MODE_FAULTS_TIME_JUMP_OFF);
    return std::string(mode);
}

// ---- the open protocol ----

void JudgeRound::mark_protocol_changed()
{
    // Data arriving from a remote protocol must not be marked as a local change, hence the first
    // condition. Without a session or a protocol there is nothing to mark.
    if (m_state.applying_remote_protocol || !session_active || !protocol)
        return;
    protocol->touch();
}

void JudgeRound::claim_protocol_timer()
{
    if (session_active && protocol)
        protocol->set_timer_owner_client_id(view().timer_client_id());
}

bool JudgeRound::activate_protocol_timing_selection()
{
    // With no session or no protocol there is no row to activate. That counts as success, so
    // start_timer can go ahead without one.
    if (!session_active || !protocol)
        return true;
    return protocol->activate_selected_rider_for_timing(protocol->table()->currentRow());
}

// Riders are matched by pointer, not by name or number: an equal copy of a rider is not found. The
// result is -1 for a null rider, a missing protocol or a rider outside the list, so a row of 0 or
// more also proves that the protocol exists.
int JudgeRound::protocol_row_of(const models::RiderPtr& rider) const
{
    if (!protocol || !rider)
        return -1;
    const models::RiderList& rows = protocol->riders();
    const auto found = std::find(rows.begin(), rows.end(), rider);
    return found == rows.end() ? -1 : static_cast<int>(found - rows.begin());
}

// Needs an open protocol. Callers first get a row of 0 or more from protocol_row_of, which
// guarantees it. Timing activation is left out here because the callers do it as a separate step.
void JudgeRound::select_first_jump_cell(int row, bool jump_off)
{
    protocol->set_current_cell_without_timing_activation(row, jump_off ? protocol->jump_off_start_col()
                                                                       : protocol->jump_start_col());
}

// ---- the bell ----

bool JudgeRound::advance_for_bell(models::RiderPtr& rider)
{
    // Read before the cursor moves, because the branch below clears jump_off_active and the old
    // state would be lost.
    const bool from_second_phase = m_competition.jump_off_active && protocol && protocol->is_two_phase();
    bool to_jump_off = false;
    // A rider whose round is not complete keeps the turn, so a second bell rings for the same
    // rider.
    if (round_complete(*rider)) {
        const auto& base = m_competition.startlist;
        // The hand-over to the jump-off happens only after the last rider of the base list. With
        // riders A, B and C, a finished B leads to C; a finished C leads to the protocol's first
        // jump-off rider, if it has any.
        const bool last_base = !m_competition.jump_off_active && !base.empty() && base.back() == rider;
        models::RiderList jump_off_riders;
        if (last_base && protocol &&
            (jump_off_protocol_mode(protocol->mode()) || protocol->championship_jump_off()))
            jump_off_riders = protocol->jump_off_navigation_riders();
        if (!jump_off_riders.empty()) {
            // The hand-over keeps the competition's cursor: the protocol's activation moves it.
            to_jump_off = true;
            rider = jump_off_riders.front();
        } else {
            m_competition.next_rider();
            // At the end of the list the cursor may stay where it is. Then nothing has changed and
            // the view is not told of a move.
            if (m_competition.current_rider() != rider) {
                rider = m_competition.current_rider();
                // After a second phase the next rider starts again with the first phase. The flag
                // is cleared, and the base index is set from the rider's place in the base list,
                // since the cursor was moved while the jump-off was active.
                if (from_second_phase) {
                    m_competition.jump_off_active = false;
                    const auto found = std::find(base.begin(), base.end(), rider);
                    if (found != base.end())
                        m_competition.current_index = static_cast<std::size_t>(found - base.begin());
                    rider = m_competition.current_rider();
                }
                view().current_rider_moved();
            }
        }
    }
    // A rider without a protocol row has no cells to prepare. The bell may still ring.
    const int row = protocol_row_of(rider);
    if (row < 0)
        return true;
    protocol->sync_jump_off_entry_cells(row);
    protocol->apply_jump_off_candidate_highlights();
    select_first_jump_cell(row, m_competition.jump_off_active || to_jump_off);
    // Forced: the finished rider's row, still selected, must not keep the clock.
    const bool activated = protocol->activate_selected_rider_for_timing(row, true);
    // A refused activation stops the bell only at the hand-over, where the activation is what
    // moves the competition to the jump-off. In other cases the cursor is already right and the
    // bell goes on.
    if (!activated && to_jump_off)
        return false;
    if (activated && to_jump_off)
        view().current_rider_moved();
    // Activation may have moved the cursor, so the caller's rider is read again. The old value
    // stays if there is no current rider.
    rider = m_competition.current_rider() ? m_competition.current_rider() : rider;
    return true;
}

void JudgeRound::ring_bell()
{
    // A paused clock belongs to an unfinished round, and the reset further down would wipe its
    // reading.
    if (m_state.timer_paused) {
        app::log_activity("Időmérés", "Csengő kihagyva: a pályaidő pillanatnyilag meg van állítva");
        return;
    }
    models::RiderPtr rider = m_competition.current_rider();
    if (!rider) {
        m_prompter.information(view().dialog_parent(), QStringLiteral("Csengő"),
                               QStringLiteral("Nincs aktuális lovas."));
        return;
    }
    // May replace rider with the next one, so the name and the view calls below must come after
    // it.
    if (!advance_for_bell(rider))
        return;
    if (!view().confirm_competition_start())
        return;
    const std::string countdown_name = view().countdown_rider_name(rider);
    // Keeps the rider's stored result and clears just the clock, the countdown and the photocell
    // roles. It has to precede the lines below, because it also ends the countdown and sets the
    // remaining time to 0.
    reset_timer(false, false);
    m_state.countdown_stopped = false;
    m_state.countdown_active = true;
    countdown_started_at = clock_seconds();
    m_state.countdown_remaining = COUNTDOWN_SECONDS;
    view().countdown_begun(rider, countdown_name);
    m_countdown_timer->start();
    // Shows the first reading at once instead of waiting for the first tick.
    update_countdown();
    view().publish_soon();
    app::log_activity("Időmérés", "Csengő – 45 másodperces visszaszámlálás elindítva");
}

void JudgeRound::update_countdown()
{
    if (!m_state.countdown_active || !countdown_started_at)
        return;
    // Measured from the start, not counted down step by step. With 45 seconds, a start at 100.0
    // and a clock at 112.5 leave 32.5; at 145.02 the difference is below zero and is held at 0,
    // which starts the clock.
    m_state.countdown_remaining =
        std::max(0.0, COUNTDOWN_SECONDS - (clock_seconds() - *countdown_started_at));
    view().countdown_running(m_state.countdown_remaining);
    if (m_state.countdown_remaining <= 0.0) {
        // The countdown ends first, so a further tick finds it inactive and cannot start the clock
        // twice. With both countdown flags cleared, start_timer goes through the protocol's row
        // activation.
        cancel_countdown(true);
        start_timer();
        app::log_activity("Időmérés", "A 45 másodperc lejárt – a rendes idő elindult");
    }
}

// Clears the countdown whether it was running, halted or idle. With ready set, the remaining time
// becomes 0 and the view is told; otherwise the last value stays and the view hears nothing.
void JudgeRound::cancel_countdown(bool ready)
{
    m_countdown_timer->stop();
    m_state.countdown_active = false;
    m_state.countdown_stopped = false;
    countdown_started_at.reset();
    if (ready) {
        m_state.countdown_remaining = 0.0;
        view().countdown_ready();
    }
}

// Halts the countdown so that pause_timer can resume it. Returns false when none is running, which
// pause_timer takes as the sign to try the clock instead.
bool JudgeRound::stop_countdown()
{
    if (!m_state.countdown_active || !countdown_started_at)
        return false;
    // Taken afresh from the clock, since the value from the last tick may be a little old. This
    // figure is all that a resume has to go on, as the start time is dropped below.
    m_state.countdown_remaining =
        std::max(0.0, COUNTDOWN_SECONDS - (clock_seconds() - *countdown_started_at));
    m_countdown_timer->stop();
    m_state.countdown_active = false;
    m_state.countdown_stopped = true;
    countdown_started_at.reset();
    view().countdown_halted(m_state.countdown_remaining);
    return true;
}

// ---- the clock ----

bool JudgeRound::start_timer()
{
    if (!view().confirm_competition_start())
        return false;
    // Remembered before timer_paused is cleared. It separates a resumed round from a new one in
    // the steps below.
    const bool resuming = m_state.timer_paused;
    // During a countdown, running or halted, the bell has already dealt with the rider's row, so
    // the selection in the table is not consulted. A refusal leaves clock, countdown and rider
    // untouched.
    if (!m_state.countdown_active && !m_state.countdown_stopped && !activate_protocol_timing_selection())
        return false;
    // Must follow the check above, which reads the flags that this call clears.
    cancel_countdown(true);
    m_state.hardware_start_event.reset();
    claim_protocol_timer();
    m_live_timer->start();
    view().clock_started(resuming, m_live_timer->elapsed());
    m_state.timer_paused = false;
    if (const models::RiderPtr rider = m_competition.current_rider()) {
        const bool jump_off = m_competition.jump_off_active;
        if (jump_off) {
            // Fault overrides from an earlier attempt are dropped at a fresh start, while a
            // resumed round keeps those entered before the pause.
            if (!resuming)
                rider->protocol_jump_off_total_faults_override.reset();
            rider->jump_off_status = models::STATUS_RUNNING;
        } else {
            rider->style_deduction_override.reset();
            if (!resuming) {
                rider->protocol_time_faults_override.reset();
                rider->protocol_total_faults_override.reset();
            }
            rider->status = models::STATUS_RUNNING;
        }
        // Comes after the status and the pause flag are set, because the display reads both to
        // decide whether the round is running and how many decimals to show.
        update_current_rider();
        mark_protocol_changed();
        // The protocol times the rider the clock runs for, also when the start came from a gate.
        if (const int row = protocol_row_of(rider); !resuming && row >= 0) {
            protocol->sync_jump_off_entry_cells(row);
            select_first_jump_cell(row, jump_off);
            protocol->set_active_timing_key(protocol::TimingKey{rider, jump_off});
        }
    }
    view().refresh_schedule_status();
    view().publish_soon();
    return true;
}

bool JudgeRound::pause_timer()
{
    // A single control covers three cases, tried in this order: resume a halted countdown, halt a
    // running one, pause the clock. Resuming a paused clock is not among them; start_timer does
    // that.
    if (m_state.countdown_stopped && m_state.countdown_remaining > 0.0) {
        // Moves the start back by the time already used. With 30 of 45 seconds left and the clock
        // at 200, the start becomes 185, and update_countdown gets 45 - (200 - 185) = 30 again.
        countdown_started_at = clock_seconds() - (COUNTDOWN_SECONDS - m_state.countdown_remaining);
        m_state.countdown_stopped = false;
        m_state.countdown_active = true;
        m_countdown_timer->start();
        update_countdown();
        view().publish_soon();
        app::log_activity("Időmérés", "A csengő visszaszámlálása folytatva");
        return true;
    }
    if (stop_countdown()) {
        mark_protocol_changed();
        view().publish_soon();
        app::log_activity("Időmérés", "A csengő 45 másodperces visszaszámlálása pillanatnyilag megállítva");
        return true;
    }
    // Also false for a clock that is already paused, since the timer is no longer running. The
    // rider's status stays at running during a pause.
    if (!m_live_timer->running || !current_round_running())
        return false;
    m_live_timer->stop();
    // Set before the display is updated, so that the reading is marked as paused and shown with
    // two decimals.
    m_state.timer_paused = true;
    m_state.hardware_start_event.reset();
    const double seconds = m_live_timer->elapsed();
    view().clock_paused(seconds);
    update_timer_display(seconds);
    mark_protocol_changed();
    view().publish_soon();
    app::log_activity("Időmérés", "Pillanatmegállítás " + QString::number(seconds, 'f', 2).toStdString() +
                                      " másodpercnél");
    return true;
}

void JudgeRound::reset_timer(bool clear_result, bool refresh_led)
{
    // Called even when no countdown was on; the view then still gets its ready signal.
    cancel_countdown(true);
    m_state.timer_paused = false;
    m_live_timer->reset();
    // A new run has to see its photocells afresh, so the roles passed in the last one are
    // forgotten.
    photocell_roles_passed.clear();
    const models::RiderPtr rider = m_competition.current_rider();
    // Only the active part is cleared: a jump-off reset leaves the base round's time and faults
    // alone. Jumping faults survive as well, so a total of 8 jumping and 2 time faults goes from
    // 10 back to 8.
    if (clear_result && rider) {
        rider->intermediate_time.reset();
        if (m_competition.jump_off_active) {
            rider->jump_off_status = models::STATUS_NOT_STARTED;
            rider->jump_off_time.reset();
            rider->jump_off_measured_time.reset();
            rider->jump_off_time_faults = 0.0;
            rider->jump_off_total_faults = rider->jump_off_jumping_faults;
            // With the answer removed, the time limit question can be asked again in the new
            // attempt.
            rider->jump_off_time_limit_decision.clear();
        } else {
            rider->status = models::STATUS_NOT_STARTED;
            rider->time.reset();
            rider->measured_time.reset();
            rider->time_faults = 0.0;
            rider->total_faults = rider->jumping_faults;
            rider->time_limit_decision.clear();
        }
    }
    view().clock_reset(rider.get(), refresh_led);
    view().refresh_results();
    // Last, so that the card and the clock show the state after the reset.
    update_current_rider();
    if (clear_result)
        mark_protocol_changed();
    view().publish_soon();
}

// ---- the end of a round ----

std::optional<bool> JudgeRound::stop_and_save_result()
{
    // A finish during the countdown halts it and saves nothing. The empty result tells the caller
    // that no round was ended, as opposed to false, which means the style score was not given.
    if (m_state.countdown_active) {
        stop_countdown();
        app::log_activity("Időmérés", "A 45 másodperces visszaszámlálás megállítva");
        return std::nullopt;
    }
    const models::RiderPtr rider = m_competition.current_rider();
    if (!rider)
        return std::nullopt;
    const bool jump_off = m_competition.jump_off_active;
    double elapsed = m_live_timer->elapsed();
    const auto limit = current_time_limit();
    // Asked here too, because a finish can arrive before the display has noticed the limit. An
    // answer already stored on the rider, either way, is not asked for again.
    if (limit && elapsed >= *limit &&
        (jump_off ? rider->jump_off_time_limit_decision : rider->time_limit_decision).empty()) {
        ask_time_limit_exclusion(*rider, jump_off);
        // The clock keeps running while the question is open, so the time is read again after the
        // answer.
        elapsed = m_live_timer->elapsed();
    }
    view().round_stopping();
    m_live_timer->stop();
    view().round_stopped();
    m_state.timer_paused = false;
    m_state.hardware_start_event.reset();
    const auto allowed = current_time_allowed();
    // The decision on exclusion travels on the rider. The limit is passed along with the time, and
    // the ideal time applies to the base round only.
    if (jump_off)
        m_rule_engine.finish_jump_off_round(*rider, elapsed, allowed, limit);
    else
        m_rule_engine.finish_round(*rider, elapsed, allowed, base_ideal_time(), limit);
    // The finished row shows its time and status at once, not at the next bar refresh.
    if (const int row = protocol_row_of(rider); row >= 0)
        protocol->refresh_result_cells(row, *rider);
    if (competition::is_rev_practical_exam(*rider))
        ask_rev_exam_result(*rider);
    view().finish_led_result(rider, elapsed);
    mark_protocol_changed();
    const std::string_view mode = m_rule_engine.mode();
    bool result = true;
    // The style score is asked for directly only in the base round and outside a session. If the
    // judge cancels, the method returns false, but the time and faults are already saved by then.
    if ((mode == models::MODE_STYLE_COMPETITION || mode == models::MODE_STYLE_JUMP_OFF) && !jump_off &&
        !session_active)
        result = ask_style_score(*rider);
    view().refresh_results();
    update_current_rider();
    m_state.hardware_start_event.reset();
    view().round_finished(rider);
    return result;
}

// Called by update_timer_display for a running round. Returns true only if the round was ended
// here, which tells the caller to drop its now outdated figures.
bool JudgeRound::exclude_at_time_limit(double seconds)
{
    const models::RiderPtr rider = m_competition.current_rider();
    if (!rider || !current_round_running() || !m_live_timer->running)
        return false;
    const bool jump_off = m_competition.jump_off_active;
    const auto limit = current_time_limit();
    const std::string& decision = jump_off ? rider->jump_off_time_limit_decision : rider->time_limit_decision;
    // The order matters: the question comes last and opens only at or past the limit with no
    // answer stored. With a limit of 90, a reading of 89.9 returns at once and 90.0 asks. After
    // "continue" the decision is no longer empty, so later readings pass without a question.
    if (!limit || seconds < *limit || !decision.empty() ||
        ask_time_limit_exclusion(*rider, jump_off) != "exclude")
        return false;
    // Read after the answer, so the saved time includes the seconds the question was open.
    const double at = m_live_timer->elapsed();
    m_live_timer->stop();
    const auto allowed = current_time_allowed();
    if (jump_off)
        m_rule_engine.finish_jump_off_round(*rider, at, allowed, limit);
    else
        m_rule_engine.finish_round(*rider, at, allowed, base_ideal_time(), limit);
    view().finish_led_result(rider, at);
    mark_protocol_changed();
    view().refresh_results();
    view().round_excluded(rider);
    return true;
}

// ---- the current rider ----

double JudgeRound::metric_elapsed_seconds(const models::Rider* rider, std::optional<double> seconds) const
{
    // A reading handed in wins over the live timer, so one display update works with one time
    // throughout.
    const auto clock_reading = [&] { return seconds ? *seconds : m_live_timer->elapsed(); };
    if (!rider)
        return clock_reading();
    const bool jump_off = m_competition.jump_off_active;
    // In the jump-off either status counts, so a rider whose base status is still running also
    // follows the clock.
    const bool running = rider->status == models::STATUS_RUNNING ||
                         (jump_off && rider->jump_off_status == models::STATUS_RUNNING);
    if (running)
        return clock_reading();
    // In the jump-off, a rider without a jump-off time falls through to the base time.
    if (jump_off && rider->jump_off_time)
        return *rider->jump_off_time;
    if (rider->time)
        return *rider->time;
    // A stopped clock's last reading belongs to the round it timed, never to a rider without a time.
    if (!m_live_timer->running && !m_state.timer_paused)
        return 0.0;
    // The clock is running or paused, but not for this rider: the reading handed in is used, or 0
    // if there is none.
    return seconds.value_or(0.0);
}

rules::LiveMetrics JudgeRound::current_metrics(std::optional<double> seconds,
                                               const models::Rider* rider) const
{
    // A null rider means the current one. The subject may still be null when there is no current
    // rider, and metric_elapsed_seconds then returns the plain clock reading.
    const models::RiderPtr current = m_competition.current_rider();
    const models::Rider* subject = rider ? rider : current.get();
    const bool jump_off = m_competition.jump_off_active;
    // Filled only in the jump-off, where the jumping faults come from a separate field of the
    // rider. In the base round it stays empty.
    std::optional<double> jumping;
    if (jump_off && subject)
        jumping = subject->jump_off_jumping_faults;
    return m_rule_engine.live_metrics(subject, metric_elapsed_seconds(subject, seconds),
                                      current_time_allowed(), base_ideal_time(), jumping, jump_off);
}

void JudgeRound::update_timer_display(double seconds)
{
    // The countdown owns the display, even when halted, and a clock reading would overwrite the
    // remaining seconds.
    if (m_state.countdown_active || m_state.countdown_stopped)
        return;
    const models::RiderPtr rider = m_competition.current_rider();
    const bool jump_off = m_competition.jump_off_active;
    const std::string_view mode = m_rule_engine.mode();
    const rules::LiveMetrics metrics = current_metrics(seconds);
    const bool round_running = current_round_running();
    const auto allowed = current_time_allowed();
    // While the round runs, the live figures are written to the rider so that other displays can
    // read them. Once it is over this is skipped, which keeps the saved result from being
    // overwritten.
    if (rider && round_running) {
        if (jump_off) {
            rider->jump_off_time_faults = metrics.time_faults;
            rider->jump_off_total_faults = metrics.total_faults;
        } else {
            rider->time_faults = metrics.time_faults;
            rider->total_faults = metrics.total_faults;
        }
        if (mode == "progressive_score" && !rider->protocol_jump_labels.empty())
            rider->progressive_score = rules::calculate_progressive_score(
                rider->protocol_faults, rider->protocol_jump_labels, metrics.time_faults);
        rider->table_c_penalty_seconds = metrics.table_c_penalty_seconds;
        rider->adjusted_time = metrics.adjusted_time;
        m_rule_engine.update_derived_scores(*rider, allowed, seconds);

        // If the round ended here, the view has already been given the final result, and the
        // reading below would put older figures over it.
        if (exclude_at_time_limit(seconds))
            return;
    }

    ClockReading reading;
    reading.round_running = round_running;
    reading.paused = m_state.timer_paused;
    reading.time_allowed = allowed;
    // While the second phase begins, the displays keep the first phase's final time a moment.
    reading.display_time = metric_elapsed_seconds(rider.get(), seconds);
    // The held time is used only in the two-phase modes and until its end time on the same
    // monotonic clock. The faults are not held.
    const bool held = two_phase_mode(mode) && m_state.two_phase_display_hold_time &&
                      clock_seconds() < m_state.two_phase_display_hold_until;
    if (held)
        reading.display_time = *m_state.two_phase_display_hold_time;
    reading.overtime = metrics.is_overtime;
    if (mode == "table_c") {
        reading.display_time = metrics.adjusted_time;
        // Under table C, penalty seconds alone mark the reading as overtime, even if the time
        // allowed has not been passed.
        reading.overtime = reading.overtime || metrics.table_c_penalty_seconds > 0.0;
    }
    reading.faults = metrics.total_faults;
    // The second phase shows the sum of both: 4 faults from the first and 4 in the second give 8.
    // In an ordinary jump-off the base faults stay out.
    if (rider && jump_off && two_phase_mode(mode))
        reading.faults += rider->total_faults;
    // The sum so far is handed in, and a value from the view replaces it rather than being added.
    if (const auto total = view().championship_final_live_faults(rider.get(), reading.faults))
        reading.faults = *total;
    // One decimal while the clock moves, two once it is paused, finished or held.
    reading.decimal_digits = round_running && m_live_timer->running && !m_state.timer_paused && !held ? 1 : 2;
    reading.ideal_time = base_ideal_time();
    view().show_clock_reading(reading);
    if (rider && view().has_rider_card()) {
        // During a round the card shows the rider on course. Otherwise the view may pick another,
        // so the metrics are computed again for the rider shown.
        const models::RiderPtr shown = round_running ? rider : view().dashboard_rider_for(rider);
        view().show_rider_card(*shown, current_metrics(seconds, shown.get()));
    }
}

void JudgeRound::update_current_rider()
{
    const models::RiderPtr rider = m_competition.current_rider();
    if (!rider || !view().has_rider_card())
        return;
    // The countdown owns the timer card until it ends; otherwise the clock's display refreshes the card.
    if (m_state.countdown_active || m_state.countdown_stopped) {
        const models::RiderPtr shown = view().dashboard_rider_for(rider);
        view().show_rider_card(*shown, current_metrics(std::nullopt, shown.get()));
    } else {
        update_timer_display(m_live_timer->elapsed());
    }
}

bool JudgeRound::activate_rider(const models::RiderPtr& rider, bool sync_startlist, bool interrupt_countdown)
{
    // A running or paused clock ties the competition to its rider, since a move now would save the
    // time for someone else.
    if (!rider || m_live_timer->running || m_state.timer_paused)
        return false;
    // Already current counts as success and leaves a countdown for this rider untouched.
    if (m_competition.current_rider() == rider) {
        view().publish_soon();
        return true;
    }
    // The countdown was rung for the current rider, so moving on has to end it. Callers that do
    // not allow this get false.
    if (m_state.countdown_active || m_state.countdown_stopped) {
        if (!interrupt_countdown)
            return false;
        reset_timer(false);
    }
    // The list and the index must belong together: the jump-off has its own order, and a position
    // from one list would point to another rider in the other.
    models::RiderList& list =
        m_competition.jump_off_active ? m_competition.jump_off_startlist : m_competition.startlist;
    const auto it = std::find(list.begin(), list.end(), rider);
    if (it == list.end())
        return false;
    const auto position = static_cast<std::size_t>(it - list.begin());
    if (m_competition.jump_off_active)
        m_competition.jump_off_index = position;
    else
        m_competition.current_index = position;
    // Sent after the index has moved, so the view and update_current_rider find the new rider as
    // the current one.
    view().scoreboard_rider_activated(rider);
    update_current_rider();
    if (sync_startlist)
        view().select_current_startlist_row();
    view().publish_soon();
    return true;
}

bool JudgeRound::set_display_rider(const models::RiderPtr& rider)
{
    if (!rider)
        return false;
    view().display_rider_requested(rider);
    // The scoreboard already shows this rider: a redraw would cut its result cycle short.
    if (view().scoreboard_keeps_rider(rider, display_rider == rider)) {
        display_rider = rider;
        view().publish_soon();
        return true;
    }
    display_rider = rider;
    // Halted countdowns and paused clocks count as a round in progress, as their readings are
    // still on display.
    const bool round_on = m_live_timer->running || m_state.timer_paused || m_state.countdown_active ||
                          m_state.countdown_stopped;
    view().display_rider_changed(rider, round_on);
    view().publish_soon();
    return true;
}

void JudgeRound::schedule_delayed_rider_name(const models::RiderPtr& rider, int delay_ms)
{
    if (!rider)
        return;
    // Created on first use and owned by this object, then reused for later requests.
    if (!m_delayed_name_timer) {
        m_delayed_name_timer = new QTimer(this);
        m_delayed_name_timer->setSingleShot(true);
        connect(m_delayed_name_timer, &QTimer::timeout, this, [this] {
            // Emptied before the checks, so a request dropped by any of them does not linger.
            const models::RiderPtr due = std::exchange(m_delayed_name_rider, nullptr);
            // The request was made before the delay. If a round or countdown has begun since, the
            // name must not replace its display, and the same goes for a protocol that has moved
            // to another rider.
            if (!due || m_live_timer->running || m_state.timer_paused || m_state.countdown_active ||
                m_state.countdown_stopped)
                return;
            if (!protocol || protocol->current_rider() != due)
                return;
            set_display_rider(due);
        });
    }
    // Restarting the one timer drops the request that waited on it.
    m_delayed_name_rider = rider;
    // A negative delay is raised to 0, which fires on the next pass of the event loop and not
    // inside this call.
    m_delayed_name_timer->start(std::max(0, delay_ms));
}

void JudgeRound::cancel_delayed_rider_name()
{
    // The timer does not exist until the first request, so cancelling before that is allowed.
    if (m_delayed_name_timer)
        m_delayed_name_timer->stop();
    m_delayed_name_rider = nullptr;
}

// ---- questions ----

std::string JudgeRound::ask_time_limit_exclusion(models::Rider& rider, bool jump_off)
{
    // A reference into the rider, so the answer stored below is what later calls return without
    // asking.
    std::string& decision = jump_off ? rider.jump_off_time_limit_decision : rider.time_limit_decision;
    if (!decision.empty())
        return decision;
    // The clock keeps ticking while the question is open, and a tick can lead back here. The empty
    // return means undecided: exclude_at_time_limit does not treat it as an exclusion, and no
    // second box opens.
    if (time_limit_question_open)
        return {};
    time_limit_question_open = true;
    bool exclude = false;
    try {
        exclude = m_prompter.question(view().dialog_parent(), QStringLiteral("Időhatár lejárt"),
                                      QStringLiteral("%1 időhatára lejárt.\n\nKi legyen zárva a lovas?")
                                          .arg(QString::fromStdString(rider.rider_name)),
                                      true);
    } catch (...) {
        // Without this, a failing prompt would leave the flag set and the question could not be
        // asked again.
        time_limit_question_open = false;
        throw;
    }
    time_limit_question_open = false;
    decision = exclude ? "exclude" : "continue";
    app::log_activity("Időmérés",
                      exclude ? "Időhatár miatti kizárás jóváhagyva" : "Időhatár miatti kizárás elutasítva",
                      rider.display_name());
    mark_protocol_changed();
    return decision;
}

std::string JudgeRound::ask_rev_exam_result(models::Rider& rider)
{
    // The question opens over the protocol when there is one, as that is the window the judge is
    // working in.
    QWidget* parent = protocol ? static_cast<QWidget*>(protocol) : view().dialog_parent();
    const QString text =
        QStringLiteral("%1 – %2\n\nMi a gyakorlati vizsga eredménye?")
            .arg(QString::fromStdString(rider.rider_name), QString::fromStdString(rider.horse_name));
    const auto answer = m_prompter.choice(parent, QStringLiteral("REV gyakorlati vizsga"), text,
                                          {QString::fromUtf8(competition::EXAM_PASSED_LABEL),
                                           QString::fromUtf8(competition::EXAM_FAILED_LABEL)},
                                          0);
    // Closing the box without an answer is no pass.
    const bool passed = answer == 0;
    rider.exam_result = std::string(passed ? competition::PASSED : competition::FAILED);
    // Rank here means a pass, not a placing, so several riders can hold rank 1. A failed rider
    // loses any earlier rank.
    if (passed)
        rider.rank = 1;
    else
        rider.rank.reset();
    return rider.exam_result;
}

bool JudgeRound::ask_style_score(models::Rider& rider)
{
    // Starts from the stored score, or 0 without one, and takes 0 to 100 with one decimal.
    const auto score = m_prompter.number_input(view().dialog_parent(), QStringLiteral("Stíluspont"),
                                               QStringLiteral("Bírói stíluspont:"),
                                               rider.style_score.value_or(0.0), 0.0, 100.0, 1);
    // Cancelling keeps the earlier score, and stop_and_save_result passes the false on to its
    // caller.
    if (!score)
        return false;
    rider.style_score = *score;
    // The derived scores depend on the style score, so they are computed again right after it
    // changes.
    m_rule_engine.update_derived_scores(rider, base_time_allowed());
    return true;
}

// The protocol's counterpart of the method in JudgeRound, with the reading as its last resort. For
// a rider with no time and a stopped clock at 42.3 it returns 42.3, where the other returns 0.
double RoundProtocolOwner::metric_elapsed_seconds(const models::Rider& rider, double seconds)
{
    const bool jump_off = m_round.competition().jump_off_active;
    if (rider.status == models::STATUS_RUNNING ||
        (jump_off && rider.jump_off_status == models::STATUS_RUNNING))
        return seconds;
    if (jump_off && rider.jump_off_time)
        return *rider.jump_off_time;
    return rider.time.value_or(seconds);
}

} // namespace vyx::gui::event_session
