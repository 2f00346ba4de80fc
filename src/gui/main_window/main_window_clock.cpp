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

#include "app/activity_log.h"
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

QString countdown_text(double remaining)
{
    return QStringLiteral("-%1").arg(static_cast<long long>(std::ceil(remaining)));
}

QString general_number(double value)
{
    return QString::number(value, 'g', 6);
}

bool two_phase_mode(std::string_view mode)
{
    return mode == "two_phase" || mode == "two_phase_continuous";
}

} // namespace

double MainWindow::clock_seconds() const
{
    return session().round().clock_seconds();
}

QString MainWindow::format_timer_clock(std::optional<double> seconds, int decimal_digits)
{
    const double value = seconds.value_or(0.0);
    const int digits = std::clamp(decimal_digits, 0, 2);
    const QString body = QString::number(std::abs(value), 'f', digits);
    return value < 0 ? QStringLiteral("-") + body : body;
}

bool MainWindow::current_round_running() const
{
    return session().round().current_round_running();
}

// What the round shows on the window: the timer card, the small scoreboard, the photocell panel, the
// lists, and the publishing and saving that follow.
class MainWindowRoundView final : public event_session::RoundView
{
public:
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
        w.update_current_rider();
        w.select_current_startlist_row();
    }
    void update_current_rider() override { w.update_current_rider(); }
    void refresh_results() override { w.refresh_results(); }
    void show_clock(double seconds) override { w.update_timer_display(seconds); }

    std::string countdown_rider_name(const models::RiderPtr& rider) override
    {
        return w.services.scoreboard->bell_countdown_rider_name(rider);
    }
    void countdown_begun(const models::RiderPtr& rider, const std::string& countdown_name) override
    {
        const double started =
            w.session().round().countdown_started_at.value_or(w.session().round().clock_seconds());
        if (w.displays_state.led_display_state) {
            const auto position = w.services.scoreboard->current_led_start_position();
            if (w.displays_state.led_settings.show_countdown)
                w.displays_state.led_display_state->begin_countdown(
                    position, -event_session::JudgeRound::COUNTDOWN_SECONDS, started, countdown_name);
            else
                w.displays_state.led_display_state->show_rider(
                    w.displays_state.led_settings.show_rider_name ? rider->rider_name : std::string(),
                    started, w.displays_state.led_settings.show_start_order ? position : std::nullopt);
        }
        if (w.displays_state.led_display_sender && w.displays_state.led_settings.show_countdown) {
            w.services.scoreboard->set_led_digit_mode("countdown");
            w.services.scoreboard->set_led_countdown_view("time");
            w.services.scoreboard->forget_last_frame();
            w.services.scoreboard->refresh_led_display();
        } else if (!w.displays_state.led_settings.show_countdown) {
            w.services.scoreboard->show_led_rider_name(rider);
        }
        QApplication::beep();
        QTimer::singleShot(180, &w, [] { QApplication::beep(); });
        screens::PhotocellPanel* panel = w.photocell_panel;
        if (panel && panel->automatic_mode()) {
            panel->deactivate_all();
            if (panel->start_on_bell() && panel->start_on_bell()->isChecked())
                for (const int gate : panel->gates_for_role(QStringLiteral("start")))
                    panel->set_gate_active(gate, true, true);
        }
    }

    void countdown_running(double remaining) override
    {
        if (w.displays_state.led_display_state)
            w.displays_state.led_display_state->update_countdown(-remaining);
        const QString text = countdown_text(remaining);
        if (w.timer_label)
            w.timer_label->setText(text);
        if (w.timer_state_label)
            w.timer_state_label->setText(QStringLiteral("●  Visszaszámlálás fut"));
        if (w.timer_progress)
            w.timer_progress->set_timing(0.0);
        if (w.photocell_panel)
            w.photocell_panel->set_countdown(text, true);
        w.set_timer_overtime_state(false);
    }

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

    void clock_started(bool resuming, double elapsed) override
    {
        w.services.scoreboard->set_led_countdown_view("");
        if (w.displays_state.led_display_state)
            w.displays_state.led_display_state->begin_running(elapsed, w.session().round().clock_seconds());
        if (w.displays_state.led_display_sender && w.displays_state.led_settings.show_running_time) {
            if (!w.services.scoreboard->begin_two_phase_led_time_hold()) {
                w.services.scoreboard->set_led_digit_mode("running");
                w.services.scoreboard->forget_native_text_key();
                w.services.scoreboard->forget_last_frame();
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
            w.services.scoreboard->set_led_digit_mode("");
            w.services.scoreboard->schedule_led_refresh();
        }
        if (w.timer_state_label)
            w.timer_state_label->setText(QStringLiteral("●  Időmérés fut"));
        if (w.photocell_panel) {
            w.photocell_panel->set_countdown(QStringLiteral("FUT"));
            if (w.photocell_panel->automatic_mode())
                w.photocell_panel->deactivate_all();
        }
    }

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
        w.update_timer_display(0.0);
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
        w.set_timer_overtime_state(false);
    }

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
        w.venue_link_state.last_live_publish_signature.clear();
        w.services.live->publish_live_state();
        QTimer::singleShot(0, &w, [this] { w.session().jump_off().maybe_prompt_start_time(); });
    }
    void round_excluded(const models::RiderPtr& rider) override
    {
        (void)rider;
        w.session().files().save_online_excel_now();
    }
    void publish_soon() override { w.queue_live_publish(); }
    void refresh_schedule_status() override
    {
        w.session().schedule_advisor().refresh_schedule_lifecycle_status();
    }

private:
    MainWindow& w;
};

std::unique_ptr<event_session::RoundView> MainWindow::make_round_view()
{
    return std::make_unique<MainWindowRoundView>(*this);
}

void MainWindow::ring_bell()
{
    session().round().ring_bell();
}

void MainWindow::update_countdown()
{
    session().round().update_countdown();
}

void MainWindow::cancel_countdown(bool ready)
{
    session().round().cancel_countdown(ready);
}

bool MainWindow::stop_countdown()
{
    return session().round().stop_countdown();
}

bool MainWindow::start_timer()
{
    return session().round().start_timer();
}

bool MainWindow::pause_timer()
{
    return session().round().pause_timer();
}

void MainWindow::reset_timer(bool clear_result, bool refresh_led)
{
    session().round().reset_timer(clear_result, refresh_led);
}

void MainWindow::update_timer_display(double seconds)
{
    if (session().round().state().countdown_active || session().round().state().countdown_stopped)
        return;
    const models::RiderPtr rider = competition.current_rider();
    const bool jump_off = competition.jump_off_active;
    const std::string_view mode = rule_engine.mode();
    const rules::LiveMetrics metrics = current_metrics(seconds);
    const bool round_running = current_round_running();
    const auto allowed = session().round().current_time_allowed();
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
        rule_engine.update_derived_scores(*rider, allowed, seconds);

        if (session().round().exclude_at_time_limit(seconds))
            return;
    }

    // While the second phase begins, the displays keep the first phase's final time a moment.
    double display_time = metric_elapsed_seconds(rider.get(), seconds);
    const bool held = two_phase_mode(mode) && session().round().state().two_phase_display_hold_time &&
                      clock_seconds() < session().round().state().two_phase_display_hold_until;
    if (held)
        display_time = *session().round().state().two_phase_display_hold_time;
    bool warning = metrics.is_overtime;
    if (mode == "table_c") {
        display_time = metrics.adjusted_time;
        warning = warning || metrics.table_c_penalty_seconds > 0.0;
    }
    if (displays_state.led_display_state && (round_running || session().round().state().timer_paused))
        displays_state.led_display_state->update_running(display_time);

    double faults = metrics.total_faults;
    if (rider && jump_off && two_phase_mode(mode))
        faults += rider->total_faults;
    if (const auto total = services.championship->championship_final_live_faults(rider.get(), faults))
        faults = *total;
    if (timer_faults_label)
        timer_faults_label->setText(general_number(faults) + QStringLiteral(" /"));
    const bool fine =
        round_running && live_timer->running && !session().round().state().timer_paused && !held;
    if (timer_label)
        timer_label->setText(format_timer_clock(display_time, fine ? 1 : 2));
    if (timer_allowed_label)
        timer_allowed_label->setText(allowed ? QStringLiteral("Alapidő: %1 mp").arg(general_number(*allowed))
                                             : QStringLiteral("Alapidő: – mp"));
    if (timer_progress) {
        const screens::CourseDataWidget* base = course_data_widget;
        timer_progress->set_timing(display_time, allowed, base ? base->get_ideal_time() : std::nullopt,
                                   round_running && !session().round().state().timer_paused);
    }
    if (timer_state_label && round_running)
        timer_state_label->setText(session().round().state().timer_paused
                                       ? QStringLiteral("Ⅱ  Időmérés pillanatnyilag megállítva")
                                       : QStringLiteral("●  Időmérés fut"));
    else if (timer_state_label)
        timer_state_label->setText(QStringLiteral("●  Készen áll"));
    set_timer_overtime_state(warning);
    if (rider && current_box) {
        const models::RiderPtr shown = round_running ? rider : dashboard_rider_for(rider);
        current_box->show_rider(*shown, current_metrics(seconds, shown.get()), &rule_engine);
    }
}

bool MainWindow::has_local_timing_work() const
{
    return session().round().has_local_timing_work();
}

std::string MainWindow::ask_time_limit_exclusion(models::Rider& rider, bool jump_off)
{
    return session().round().ask_time_limit_exclusion(rider, jump_off);
}

std::string MainWindow::ask_rev_exam_result(models::Rider& rider)
{
    return session().round().ask_rev_exam_result(rider);
}

bool MainWindow::ask_style_score(models::Rider& rider)
{
    return session().round().ask_style_score(rider);
}

std::optional<bool> MainWindow::stop_and_save_result()
{
    return session().round().stop_and_save_result();
}

void MainWindow::set_timer_overtime_state(bool is_overtime)
{
    if (!timer_label || timer_label->property("overtime").toBool() == is_overtime)
        return;
    for (QWidget* widget : {static_cast<QWidget*>(timer_label), static_cast<QWidget*>(timer_card)}) {
        if (!widget)
            continue;
        widget->setProperty("overtime", is_overtime);
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
}

} // namespace vyx::gui::main_window
