// The bell with its 45-second start countdown and the competition clock of the timer card.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QStyle>
#include <QTimer>

#include "competition/rider_keys.h"
#include "competition/exam_results.h"
#include "gui/look/prompter.h"
#include "gui/main_window/main_window.h"
#include "gui/protocol/protocol_widget.h"
#include "gui/screens/course_data_widget.h"
#include "gui/screens/current_rider_widget.h"
#include "gui/screens/photocell_panel.h"
#include "gui/screens/timing_progress_rail.h"
#include "led/huidu_sdk_sender.h"
#include "rules/cell_markers.h"
#include "timer/live_timer.h"

namespace vyx::gui::main_window
{

namespace
{

// Rounds up to whole seconds, so a second stays on show until it has fully passed: 44.2 s left
// reads "-45" and 0.1 s left still reads "-1". The minus sign is part of the text; callers pass
// the remaining time as a positive number.
QString countdown_text(double remaining)
{
    return QStringLiteral("-%1").arg(static_cast<long long>(std::ceil(remaining)));
}

// Up to six significant digits with no trailing zeros, so 4.0 faults read "4" and 4.25 read
// "4.25"; used for faults and the time allowed, not for the clock itself.
QString general_number(double value)
{
    return QString::number(value, 'g', 6);
}

} // namespace

QString MainWindow::format_timer_clock(std::optional<double> seconds, int decimal_digits)
{
    const double value = seconds.value_or(0.0);
    // A digit count outside the range is pulled into it instead of being refused: 61.5 with 3
    // digits gives "61.50", and with -1 digits it is formatted with none.
    const int digits = std::clamp(decimal_digits, 0, 2);
    const QString body = QString::number(std::abs(value), 'f', digits);
    return value < 0 ? QStringLiteral("-") + body : body;
}

// What the round shows on the window: the timer card, the small scoreboard, the photocell panel, the
// lists, and the publishing and saving that follow.
class MainWindowRoundView final : public event_session::RoundView
{
public:
    // The view only borrows the window and reads its widgets and services afresh on each call, so
    // the window has to outlive it. Most widget pointers start as null in the window, which is why
    // the methods test them before use.
    explicit MainWindowRoundView(MainWindow& window) : w(window) {}

    QWidget* dialog_parent() override { return &w; }
    bool confirm_competition_start() override
    {
        return w.services.led_wall->confirm_active_protocol_competition_start();
    }
    std::string timer_client_id() override
    {
        return w.session().protocol_session().live_network_config().client_id;
    }
    bool competition_has_published_result(const QString& competition_id) override
    {
        return w.session().result_deletion().competition_has_published_result(competition_id);
    }
    void current_rider_moved() override
    {
        w.session().round().update_current_rider();
        w.session().lists().select_current_startlist_row();
    }
    void select_current_startlist_row() override { w.session().lists().select_current_startlist_row(); }
    void refresh_results() override { w.session().lists().refresh_results(); }

    // Paints one reading on every place that shows the clock and decides nothing about the round
    // itself; each target is skipped on its own when it does not exist.
    void show_clock_reading(const event_session::ClockReading& reading) override
    {
        // An idle reading is kept away from the scoreboard state, so a rider name or a finished
        // result there is not replaced by a running time.
        if (w.displays_state.led_display_state && (reading.round_running || reading.paused))
            w.displays_state.led_display_state->update_running(reading.display_time);
        if (w.timer_faults_label)
            w.timer_faults_label->setText(general_number(reading.faults) + QStringLiteral(" /"));
        if (w.timer_label)
            w.timer_label->setText(
                MainWindow::format_timer_clock(reading.display_time, reading.decimal_digits));
        // Without a time allowed the label keeps its wording and shows a dash in place of the
        // number.
        if (w.timer_allowed_label)
            w.timer_allowed_label->setText(
                reading.time_allowed
                    ? QStringLiteral("Alapidő: %1 mp").arg(general_number(*reading.time_allowed))
                    : QStringLiteral("Alapidő: – mp"));
        // The last argument says whether time is moving, so a paused round counts as standing
        // still here although round_running is set.
        if (w.timer_progress)
            w.timer_progress->set_timing(reading.display_time, reading.time_allowed, reading.ideal_time,
                                         reading.round_running && !reading.paused);
        // The paused text needs round_running as well as paused; a reading without round_running
        // falls through to the ready text, whatever its paused flag says.
        if (w.timer_state_label && reading.round_running)
            w.timer_state_label->setText(reading.paused
                                             ? QStringLiteral("Ⅱ  Időmérés pillanatnyilag megállítva")
                                             : QStringLiteral("●  Időmérés fut"));
        else if (w.timer_state_label)
            w.timer_state_label->setText(QStringLiteral("●  Készen áll"));
        set_timer_overtime_state(reading.overtime);
    }
    // To be asked before show_rider_card, which uses current_box without a null test.
    bool has_rider_card() override { return w.current_box != nullptr; }
    void show_rider_card(const models::Rider& rider, const rules::LiveMetrics& metrics) override
    {
        w.current_box->show_rider(rider, metrics, &w.rule_engine);
    }
    models::RiderPtr dashboard_rider_for(const models::RiderPtr& rider) override
    {
        return w.session().lists().dashboard_rider_for(rider);
    }
    std::optional<double> championship_final_live_faults(const models::Rider* rider, double faults) override
    {
        return w.services.championship->championship_final_live_faults(rider, faults);
    }

    // Puts the scoreboard state back to its start for this rider, with his start position, and
    // redraws at once. Without a scoreboard state nothing is redrawn.
    void scoreboard_rider_activated(const models::RiderPtr& rider) override
    {
        if (!w.displays_state.led_display_state)
            return;
        w.displays_state.led_display_state->reset(w.session().round().clock_seconds(),
                                                  w.services.scoreboard->led_start_position_for(rider));
        w.services.scoreboard->refresh_led_display();
    }
    void display_rider_requested(const models::RiderPtr& rider) override
    {
        w.services.led_wall->release_held_championship_results_for_rider(rider);
    }
    // True when the scoreboard already holds this rider and should not be switched to him again.
    // Example: A has finished, the phase is FINISHED and the stored key is A's; asking for A gives
    // true even if is_display_rider is false, while B with is_display_rider false gives false. In
    // a phase outside the four listed, the answer is false for everyone.
    bool scoreboard_keeps_rider(const models::RiderPtr& rider, bool is_display_rider) override
    {
        if (!w.displays_state.led_display_state)
            return false;
        const std::string key = competition::rider_key(*rider);
        const led::LedPhase phase = w.displays_state.led_display_state->phase();
        // An empty stored key means no finished rider, so it must not match a rider whose own key
        // happens to be empty.
        const bool shows_its_result = phase == led::LedPhase::FINISHED &&
                                      !w.displays_state.led_finished_rider_key.empty() &&
                                      w.displays_state.led_finished_rider_key == key;
        const bool holding = phase == led::LedPhase::RIDER || phase == led::LedPhase::RUNNING ||
                             phase == led::LedPhase::FINISHED || phase == led::LedPhase::COUNTDOWN;
        return (is_display_rider || shows_its_result) && holding;
    }
    // The finished rider's key is dropped in either case, because the result it marks belongs to
    // the previous rider. Everything after that waits for a time when no round is on, so a running
    // clock or countdown on the scoreboard is not replaced by a name.
    void display_rider_changed(const models::RiderPtr& rider, bool round_on) override
    {
        w.displays_state.led_finished_rider_key.clear();
        if (round_on)
            return;
        w.services.scoreboard->cancel_led_showcase();
        if (w.displays_state.led_display_state) {
            // One reading of the clock serves both the scoreboard state and
            // led_rider_name_shown_since, so the two agree on when the name appeared.
            const double now = w.session().round().clock_seconds();
            w.displays_state.led_display_state->show_rider(
                rider->rider_name, now, w.services.scoreboard->led_start_position_for(rider));
            w.displays_state.led_rider_name_key = competition::rider_key(*rider);
            w.displays_state.led_rider_name_shown_since = now;
            // The digit mode and the remembered text and frame are cleared before the redraw, so
            // that it starts from nothing left over from the previous rider.
            w.services.scoreboard->set_led_digit_mode("");
            w.services.scoreboard->forget_native_text_key();
            w.services.scoreboard->forget_last_frame();
            w.services.scoreboard->refresh_led_display();
        }
        // With no earlier signature to match, the next live publication cannot be taken for a
        // repeat of the last one.
        w.venue_link_state.last_live_publish_signature.clear();
    }

    std::string countdown_rider_name(const models::RiderPtr& rider) override
    {
        return w.services.scoreboard->bell_countdown_rider_name(rider);
    }
    void countdown_begun(const models::RiderPtr& rider, const std::string& countdown_name) override
    {
        // The scoreboard counts from the instant the round recorded for the bell, not from the
        // moment this call happens to run; the present time is only a fallback.
        const double started =
            w.session().round().countdown_started_at.value_or(w.session().round().clock_seconds());
        if (w.displays_state.led_display_state) {
            const auto position = w.services.scoreboard->current_led_start_position();
            // The scoreboard counts upwards through negative time: it begins at -45 and
            // countdown_running later feeds it values such as -44.2. With the countdown switched
            // off it shows the rider instead, and the name and start position are each left blank
            // if their own setting is off.
            if (w.displays_state.led_settings.show_countdown)
                w.displays_state.led_display_state->begin_countdown(
                    position, -event_session::JudgeRound::COUNTDOWN_SECONDS, started, countdown_name);
            else
                w.displays_state.led_display_state->show_rider(
                    w.displays_state.led_settings.show_rider_name ? rider->rider_name : std::string(),
                    started, w.displays_state.led_settings.show_start_order ? position : std::nullopt);
        }
        // With the countdown switched on but no sender, neither branch runs. With it switched off,
        // the rider's name is shown whether or not there is a sender.
        if (w.displays_state.led_display_sender && w.displays_state.led_settings.show_countdown) {
            w.services.scoreboard->set_led_digit_mode("countdown");
            w.services.scoreboard->set_led_countdown_view("time");
            w.services.scoreboard->forget_last_frame();
            w.services.scoreboard->refresh_led_display();
        } else if (!w.displays_state.led_settings.show_countdown) {
            w.services.scoreboard->show_led_rider_name(rider);
        }
        QApplication::beep();
        // The second beep follows 180 ms later without blocking the countdown. The window is the
        // timer's context object, so the beep is dropped if the window is destroyed first.
        QTimer::singleShot(180, &w, [] { QApplication::beep(); });
        screens::PhotocellPanel* panel = w.photocell_panel;
        if (panel && panel->automatic_mode()) {
            // Everything is switched off first and only then are the start gates armed; the other
            // way round they would be switched off again. If the start-on-bell box is missing or
            // unticked, no gate is left active.
            panel->deactivate_all();
            if (panel->start_on_bell() && panel->start_on_bell()->isChecked())
                for (const int gate : panel->gates_for_role(QStringLiteral("start")))
                    panel->set_gate_active(gate, true, true);
        }
    }

    void countdown_running(double remaining) override
    {
        // The sign is turned here: the round reports time left as positive, while the scoreboard
        // state holds a countdown as negative time.
        if (w.displays_state.led_display_state)
            w.displays_state.led_display_state->update_countdown(-remaining);
        // One text serves the timer card and the photocell panel, so both change to the next
        // second together.
        const QString text = countdown_text(remaining);
        if (w.timer_label)
            w.timer_label->setText(text);
        if (w.timer_state_label)
            w.timer_state_label->setText(QStringLiteral("●  Visszaszámlálás fut"));
        if (w.timer_progress)
            w.timer_progress->set_timing(0.0);
        if (w.photocell_panel)
            w.photocell_panel->set_countdown(text, true);
        // Takes away the red that an earlier round past its time allowed may have left on the
        // timer.
        set_timer_overtime_state(false);
    }

    // Freezes the countdown on show: with 29.4 s left the timer reads "-30" and the photocell
    // panel "ÁLL -30". In automatic mode the gates are switched off, including start gates armed
    // at the bell.
    void countdown_halted(double remaining) override
    {
        if (w.photocell_panel) {
            if (w.photocell_panel->automatic_mode())
                w.photocell_panel->deactivate_all();
            w.photocell_panel->set_countdown(QStringLiteral("ÁLL ") + countdown_text(remaining), true);
        }
        if (w.timer_label)
            w.timer_label->setText(countdown_text(remaining));
        if (w.timer_state_label)
            w.timer_state_label->setText(QStringLiteral("●  Visszaszámlálás megállítva"));
        if (w.displays_state.led_display_sender && w.displays_state.led_settings.show_countdown) {
            w.services.scoreboard->set_led_digit_mode("countdown_stopped");
            w.services.scoreboard->set_led_countdown_view("time");
            w.services.scoreboard->forget_last_frame();
            w.services.scoreboard->refresh_led_display();
        }
    }

    void countdown_ready() override
    {
        if (w.photocell_panel)
            w.photocell_panel->set_countdown(QStringLiteral("KÉSZ"));
    }

    // Serves both a fresh start and the continuation after a pause; resuming changes only what is
    // sent to the scoreboard.
    void clock_started(bool resuming, double elapsed) override
    {
        w.services.scoreboard->set_led_countdown_view("");
        // Elapsed time and the present clock reading go in together, so a round resumed at 12.3 s
        // carries on from there and not from zero.
        if (w.displays_state.led_display_state)
            w.displays_state.led_display_state->begin_running(elapsed, w.session().round().clock_seconds());
        if (w.displays_state.led_display_sender && w.displays_state.led_settings.show_running_time) {
            // When the two-phase hold begins, it takes the place of the running time display, so
            // neither the mode nor the digits are set here; the redraw below still follows.
            if (!w.services.scoreboard->begin_two_phase_led_time_hold()) {
                w.services.scoreboard->set_led_digit_mode("running");
                w.services.scoreboard->forget_native_text_key();
                w.services.scoreboard->forget_last_frame();
                // After a pause only the elapsed time is submitted. A fresh start sets up the
                // running display with its size and a prefix: start position 7 gives "7.", and an
                // empty prefix is used when there is no position or the start order is switched
                // off.
                if (resuming) {
                    w.displays_state.led_display_sender->submit_digit(elapsed);
                } else {
                    const auto position = w.services.scoreboard->current_led_start_position();
                    const std::string prefix = w.displays_state.led_settings.show_start_order && position
                                                   ? std::to_string(*position) + "."
                                                   : std::string();
                    w.displays_state.led_display_sender->start_running_time_display(
                        w.displays_state.led_settings.width(), w.displays_state.led_settings.height(),
                        elapsed, prefix);
                }
            }
            w.services.scoreboard->refresh_led_display();
        } else {
            // Reached without a sender or with the running time switched off; the redraw is then
            // left to the next turn of the event loop.
            w.services.scoreboard->set_led_digit_mode("");
            w.services.scoreboard->schedule_led_refresh();
        }
        if (w.timer_state_label)
            w.timer_state_label->setText(QStringLiteral("●  Időmérés fut"));
        if (w.photocell_panel) {
            w.photocell_panel->set_countdown(QStringLiteral("FUT"));
            // Gates armed for the start do not stay active once the clock runs; in automatic mode
            // all of them go off here.
            if (w.photocell_panel->automatic_mode())
                w.photocell_panel->deactivate_all();
        }
    }

    // The elapsed time is not needed: the timer label is left with the time it already shows, and
    // only the scoreboard mode, the panel and the state text change.
    void clock_paused(double elapsed) override
    {
        (void)elapsed;
        if (w.displays_state.led_display_sender) {
            if (w.displays_state.led_settings.show_running_time) {
                w.services.scoreboard->set_led_digit_mode("paused");
                w.services.scoreboard->forget_last_frame();
                w.services.scoreboard->refresh_led_display();
            } else {
                w.services.scoreboard->set_led_digit_mode("");
                w.services.scoreboard->schedule_led_refresh();
            }
        }
        if (w.photocell_panel) {
            if (w.photocell_panel->automatic_mode())
                w.photocell_panel->deactivate_all();
            w.photocell_panel->set_countdown(QStringLiteral("PILLANAT ÁLLJ"), true);
        }
        if (w.timer_state_label)
            w.timer_state_label->setText(QStringLiteral("Ⅱ  Időmérés pillanatnyilag megállítva"));
    }

    // Returns every display to the idle state. The rider may be null, which shows 0 faults. With
    // refresh_led false the scoreboard state is still reset, but the redraw is left to a later
    // call.
    void clock_reset(const models::Rider* rider, bool refresh_led) override
    {
        w.services.scoreboard->set_led_digit_mode("");
        w.services.scoreboard->forget_last_frame();
        if (w.displays_state.led_display_state) {
            w.displays_state.led_display_state->reset(w.session().round().clock_seconds(),
                                                      w.services.scoreboard->current_led_start_position());
            if (refresh_led)
                w.services.scoreboard->refresh_led_display();
        }
        if (w.photocell_panel && w.photocell_panel->automatic_mode())
            w.photocell_panel->deactivate_all();
        // Has to come before the label writes below, so that the rider's stored faults, the "0.00"
        // and the ready text are what remains on the card.
        w.session().round().update_timer_display(0.0);
        // The faults follow the phase being ridden: a rider with 4 from the first round and 0 in
        // the jump-off shows "0 /" while the jump-off is active.
        const double faults =
            rider ? (w.competition.jump_off_active ? rider->jump_off_jumping_faults : rider->jumping_faults)
                  : 0.0;
        if (w.timer_faults_label)
            w.timer_faults_label->setText(general_number(faults) + QStringLiteral(" /"));
        if (w.timer_label)
            w.timer_label->setText(QStringLiteral("0.00"));
        if (w.timer_state_label)
            w.timer_state_label->setText(QStringLiteral("●  Készen áll"));
        if (w.timer_progress)
            w.timer_progress->set_timing(0.0);
        set_timer_overtime_state(false);
    }

    // Only prepares the finished mode and forgets the last frame; the redraw is left to
    // round_stopped, so the two belong together in this order.
    void round_stopping() override
    {
        if (w.displays_state.led_display_sender && w.displays_state.led_settings.show_result_time) {
            w.services.scoreboard->set_led_digit_mode("finished");
            w.services.scoreboard->forget_last_frame();
        }
    }
    void round_stopped() override
    {
        if (w.displays_state.led_display_sender)
            w.services.scoreboard->refresh_led_display();
        if (w.timer_state_label)
            w.timer_state_label->setText(QStringLiteral("●  Készen áll"));
    }
    void finish_led_result(const models::RiderPtr& rider, double elapsed) override
    {
        w.services.scoreboard->finish_led_result(rider, elapsed);
    }
    // Brings the championship, the workbooks, the photocell panel and the live state up to date
    // after a result. The slow or interactive steps are put on timers, so the call returns without
    // waiting for them.
    void round_finished(const models::RiderPtr& rider) override
    {
        (void)rider;
        w.services.championship->schedule_finished_championship_spotlight();
        // The clock's card answers at once; the workbooks follow a moment later.
        QTimer::singleShot(50, &w, [this] { w.session().files().save_online_excel_now(); });
        if (w.photocell_panel) {
            w.photocell_panel->set_countdown(QStringLiteral("KÉSZ"));
            if (w.photocell_panel->automatic_mode())
                w.photocell_panel->deactivate_all();
        }
        // Cleared just before publishing, so the finished round goes out even if its signature
        // would equal the previous one.
        w.venue_link_state.last_live_publish_signature.clear();
        w.services.live->publish_live_state();
        // A zero delay lets the present call finish and return to the event loop before a question
        // about the jump-off start can appear.
        QTimer::singleShot(0, &w, [this] { w.session().jump_off().maybe_prompt_start_time(); });
    }
    void round_excluded(const models::RiderPtr& rider) override
    {
        (void)rider;
        // Saves within the call, unlike round_finished, which puts the save off by 50 ms.
        w.session().files().save_online_excel_now();
    }
    void publish_soon() override { w.queue_live_publish(); }
    void refresh_schedule_status() override
    {
        w.session().schedule_advisor().refresh_schedule_lifecycle_status();
    }

private:
    // The timer and its card turn red past the time allowed; restyled only when that changes.
    void set_timer_overtime_state(bool is_overtime)
    {
        // The label's "overtime" property doubles as the memory of the current state. It reads as
        // false until first set, so a first call with false does nothing. Without the label the
        // card is not restyled either.
        QLabel* label = w.timer_label;
        if (!label || label->property("overtime").toBool() == is_overtime)
            return;
        for (QWidget* widget : {static_cast<QWidget*>(label), static_cast<QWidget*>(w.timer_card)}) {
            if (!widget)
                continue;
            widget->setProperty("overtime", is_overtime);
            // Qt does not apply style sheet rules again when a dynamic property changes; without
            // unpolish and polish the new value would be stored but the colours would stay as they
            // were.
            widget->style()->unpolish(widget);
            widget->style()->polish(widget);
        }
    }

    MainWindow& w;
};

std::unique_ptr<event_session::RoundView> MainWindow::make_round_view()
{
    return std::make_unique<MainWindowRoundView>(*this);
}

} // namespace vyx::gui::main_window
