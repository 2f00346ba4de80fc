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

constexpr double COUNTDOWN_SECONDS = 45.0;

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
    return std::chrono::duration<double>(clock.monotonic().time_since_epoch()).count();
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
    const models::RiderPtr rider = competition.current_rider();
    if (!rider)
        return false;
    return competition.jump_off_active ? rider->jump_off_status == "RUNNING" : rider->status == "RUNNING";
}

void MainWindow::ring_bell()
{
    if (timer_paused) {
        app::log_activity("Időmérés", "Csengő kihagyva: a pályaidő pillanatnyilag meg van állítva");
        return;
    }
    models::RiderPtr rider = competition.current_rider();
    if (!rider) {
        prompter.information(this, QStringLiteral("Csengő"), QStringLiteral("Nincs aktuális lovas."));
        return;
    }
    // A rider whose round is over hands the bell to the next one.
    const bool jump_off = competition.jump_off_active;
    std::string status = (jump_off ? rider->jump_off_status : rider->status);
    std::transform(status.begin(), status.end(), status.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    static const std::set<std::string> TERMINAL = {"EL", "VK", "WD", "DNS", "RET", "FINISHED"};
    const bool complete =
        (jump_off ? rider->jump_off_time : rider->time).has_value() || TERMINAL.contains(status);
    if (complete) {
        competition.next_rider();
        if (competition.current_rider() != rider) {
            rider = competition.current_rider();
            update_current_rider();
            select_current_startlist_row();
        }
    }
    if (!services.led_wall->confirm_active_protocol_competition_start())
        return;
    const std::string countdown_name = services.scoreboard->bell_countdown_rider_name(rider);
    reset_timer(false, false);
    countdown_stopped = false;
    countdown_active = true;
    countdown_started_at = clock_seconds();
    countdown_remaining = COUNTDOWN_SECONDS;
    if (led_display_state) {
        const auto position = services.scoreboard->current_led_start_position();
        if (led_settings.show_countdown)
            led_display_state->begin_countdown(position, -COUNTDOWN_SECONDS, *countdown_started_at,
                                               countdown_name);
        else
            led_display_state->show_rider(led_settings.show_rider_name ? rider->rider_name : std::string(),
                                          *countdown_started_at,
                                          led_settings.show_start_order ? position : std::nullopt);
    }
    if (led_display_sender && led_settings.show_countdown) {
        services.scoreboard->set_led_digit_mode("countdown");
        services.scoreboard->set_led_countdown_view("time");
        services.scoreboard->forget_last_frame();
        services.scoreboard->refresh_led_display();
    } else if (!led_settings.show_countdown) {
        services.scoreboard->show_led_rider_name(rider);
    }
    if (countdown_timer)
        countdown_timer->start();
    QApplication::beep();
    QTimer::singleShot(180, this, [] { QApplication::beep(); });
    if (photocell_panel && photocell_panel->automatic_mode()) {
        photocell_panel->deactivate_all();
        if (photocell_panel->start_on_bell() && photocell_panel->start_on_bell()->isChecked())
            for (const int gate : photocell_panel->gates_for_role(QStringLiteral("start")))
                photocell_panel->set_gate_active(gate, true, true);
    }
    update_countdown();
    queue_live_publish();
    app::log_activity("Időmérés", "Csengő – 45 másodperces visszaszámlálás elindítva");
}

void MainWindow::update_countdown()
{
    if (!countdown_active || !countdown_started_at)
        return;
    countdown_remaining = std::max(0.0, COUNTDOWN_SECONDS - (clock_seconds() - *countdown_started_at));
    if (led_display_state)
        led_display_state->update_countdown(-countdown_remaining);
    const QString text = countdown_text(countdown_remaining);
    if (timer_label)
        timer_label->setText(text);
    if (timer_state_label)
        timer_state_label->setText(QStringLiteral("●  Visszaszámlálás fut"));
    if (timer_progress)
        timer_progress->set_timing(0.0);
    if (photocell_panel)
        photocell_panel->set_countdown(text, true);
    set_timer_overtime_state(false);
    if (countdown_remaining <= 0.0) {
        cancel_countdown(true);
        start_timer();
        app::log_activity("Időmérés", "A 45 másodperc lejárt – a rendes idő elindult");
    }
}

void MainWindow::cancel_countdown(bool ready)
{
    if (countdown_timer)
        countdown_timer->stop();
    countdown_active = false;
    countdown_stopped = false;
    countdown_started_at.reset();
    if (ready) {
        countdown_remaining = 0.0;
        if (photocell_panel)
            photocell_panel->set_countdown(QStringLiteral("KÉSZ"));
    }
}

bool MainWindow::stop_countdown()
{
    if (!countdown_active || !countdown_started_at)
        return false;
    countdown_remaining = std::max(0.0, COUNTDOWN_SECONDS - (clock_seconds() - *countdown_started_at));
    if (countdown_timer)
        countdown_timer->stop();
    countdown_active = false;
    countdown_stopped = true;
    countdown_started_at.reset();
    if (photocell_panel) {
        if (photocell_panel->automatic_mode())
            photocell_panel->deactivate_all();
        photocell_panel->set_countdown(QStringLiteral("ÁLL ") + countdown_text(countdown_remaining), true);
    }
    if (timer_label)
        timer_label->setText(countdown_text(countdown_remaining));
    if (timer_state_label)
        timer_state_label->setText(QStringLiteral("●  Visszaszámlálás megállítva"));
    if (led_display_sender && led_settings.show_countdown) {
        services.scoreboard->set_led_digit_mode("countdown_stopped");
        services.scoreboard->set_led_countdown_view("time");
        services.scoreboard->forget_last_frame();
        services.scoreboard->refresh_led_display();
    }
    return true;
}

bool MainWindow::start_timer()
{
    if (!services.led_wall->confirm_active_protocol_competition_start())
        return false;
    const bool resuming = timer_paused;
    if (!countdown_active && !countdown_stopped && !activate_protocol_timing_selection())
        return false;
    cancel_countdown(true);
    services.scoreboard->set_led_countdown_view("");
    protocol_owner_state.hardware_start_event.reset();
    claim_active_protocol_timer();
    live_timer->start();
    const double elapsed = live_timer->elapsed();
    if (led_display_state)
        led_display_state->begin_running(elapsed, clock_seconds());
    if (led_display_sender && led_settings.show_running_time) {
        if (!services.scoreboard->begin_two_phase_led_time_hold()) {
            services.scoreboard->set_led_digit_mode("running");
            services.scoreboard->forget_native_text_key();
            services.scoreboard->forget_last_frame();
            if (resuming) {
                led_display_sender->submit_digit(elapsed);
            } else {
                const auto position = services.scoreboard->current_led_start_position();
                const std::string prefix = led_settings.show_start_order && position
                                               ? std::to_string(*position) + "."
                                               : std::string();
                led_display_sender->start_running_time_display(led_settings.width(), led_settings.height(),
                                                               elapsed, prefix);
            }
        }
        services.scoreboard->refresh_led_display();
    } else {
        services.scoreboard->set_led_digit_mode("");
        services.scoreboard->schedule_led_refresh();
    }
    timer_paused = false;
    protocol_owner_state.hardware_start_event.reset();
    if (timer_state_label)
        timer_state_label->setText(QStringLiteral("●  Időmérés fut"));
    if (photocell_panel) {
        photocell_panel->set_countdown(QStringLiteral("FUT"));
        if (photocell_panel->automatic_mode())
            photocell_panel->deactivate_all();
    }
    if (const models::RiderPtr rider = competition.current_rider()) {
        if (competition.jump_off_active) {
            if (!resuming)
                rider->protocol_jump_off_total_faults_override.reset();
            rider->jump_off_status = "RUNNING";
        } else {
            rider->style_deduction_override.reset();
            if (!resuming) {
                rider->protocol_time_faults_override.reset();
                rider->protocol_total_faults_override.reset();
            }
            rider->status = "RUNNING";
        }
        update_current_rider();
        mark_active_protocol_changed();
    }
    refresh_schedule_lifecycle_status();
    queue_live_publish();
    return true;
}

bool MainWindow::pause_timer()
{
    if (countdown_stopped && countdown_remaining > 0.0) {
        countdown_started_at = clock_seconds() - (COUNTDOWN_SECONDS - countdown_remaining);
        countdown_stopped = false;
        countdown_active = true;
        if (countdown_timer)
            countdown_timer->start();
        update_countdown();
        queue_live_publish();
        app::log_activity("Időmérés", "A csengő visszaszámlálása folytatva");
        return true;
    }
    if (stop_countdown()) {
        mark_active_protocol_changed();
        queue_live_publish();
        app::log_activity("Időmérés", "A csengő 45 másodperces visszaszámlálása pillanatnyilag megállítva");
        return true;
    }
    if (!live_timer->running || !current_round_running())
        return false;
    live_timer->stop();
    timer_paused = true;
    if (led_display_sender) {
        if (led_settings.show_running_time) {
            services.scoreboard->set_led_digit_mode("paused");
            services.scoreboard->forget_last_frame();
            services.scoreboard->refresh_led_display();
        } else {
            services.scoreboard->set_led_digit_mode("");
            services.scoreboard->schedule_led_refresh();
        }
    }
    protocol_owner_state.hardware_start_event.reset();
    if (photocell_panel) {
        if (photocell_panel->automatic_mode())
            photocell_panel->deactivate_all();
        photocell_panel->set_countdown(QStringLiteral("PILLANAT ÁLLJ"), true);
    }
    if (timer_state_label)
        timer_state_label->setText(QStringLiteral("Ⅱ  Időmérés pillanatnyilag megállítva"));
    const double seconds = live_timer->elapsed();
    update_timer_display(seconds);
    mark_active_protocol_changed();
    queue_live_publish();
    app::log_activity("Időmérés", "Pillanatmegállítás " + QString::number(seconds, 'f', 2).toStdString() +
                                      " másodpercnél");
    return true;
}

void MainWindow::reset_timer(bool clear_result, bool refresh_led)
{
    cancel_countdown(true);
    services.scoreboard->set_led_digit_mode("");
    services.scoreboard->forget_last_frame();
    timer_paused = false;
    live_timer->reset();
    if (led_display_state) {
        led_display_state->reset(clock_seconds(), services.scoreboard->current_led_start_position());
        if (refresh_led)
            services.scoreboard->refresh_led_display();
    }
    photocell_roles_passed.clear();
    if (photocell_panel && photocell_panel->automatic_mode())
        photocell_panel->deactivate_all();
    const models::RiderPtr rider = competition.current_rider();
    if (clear_result && rider) {
        rider->intermediate_time.reset();
        if (competition.jump_off_active) {
            rider->jump_off_status = "NOT_STARTED";
            rider->jump_off_time.reset();
            rider->jump_off_measured_time.reset();
            rider->jump_off_time_faults = 0.0;
            rider->jump_off_total_faults = rider->jump_off_jumping_faults;
            rider->jump_off_time_limit_decision.clear();
        } else {
            rider->status = "NOT_STARTED";
            rider->time.reset();
            rider->measured_time.reset();
            rider->time_faults = 0.0;
            rider->total_faults = rider->jumping_faults;
            rider->time_limit_decision.clear();
        }
    }
    update_timer_display(0.0);
    const double faults =
        rider ? (competition.jump_off_active ? rider->jump_off_jumping_faults : rider->jumping_faults) : 0.0;
    if (timer_faults_label)
        timer_faults_label->setText(general_number(faults) + QStringLiteral(" /"));
    if (timer_label)
        timer_label->setText(QStringLiteral("0.00"));
    if (timer_state_label)
        timer_state_label->setText(QStringLiteral("●  Készen áll"));
    if (timer_progress)
        timer_progress->set_timing(0.0);
    set_timer_overtime_state(false);
    refresh_results();
    update_current_rider();
    if (clear_result)
        mark_active_protocol_changed();
    queue_live_publish();
}

void MainWindow::update_timer_display(double seconds)
{
    if (countdown_active || countdown_stopped)
        return;
    const models::RiderPtr rider = competition.current_rider();
    const bool jump_off = competition.jump_off_active;
    const std::string_view mode = rule_engine.mode();
    const rules::LiveMetrics metrics = current_metrics(seconds);
    const bool round_running = current_round_running();
    const auto allowed = current_time_allowed();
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

        const auto limit = current_time_limit();
        const std::string& decision =
            jump_off ? rider->jump_off_time_limit_decision : rider->time_limit_decision;
        if (live_timer->running && limit && seconds >= *limit && decision.empty() &&
            ask_time_limit_exclusion(*rider, jump_off) == "exclude") {
            const double at = live_timer->elapsed();
            live_timer->stop();
            if (jump_off)
                rule_engine.finish_jump_off_round(*rider, at, allowed, limit);
            else
                rule_engine.finish_round(
                    *rider, at, allowed,
                    course_data_widget ? course_data_widget->get_ideal_time() : std::nullopt, limit);
            services.scoreboard->finish_led_result(rider, at);
            mark_active_protocol_changed();
            refresh_results();
            save_online_excel_now();
            return;
        }
    }

    // While the second phase begins, the displays keep the first phase's final time a moment.
    double display_time = metric_elapsed_seconds(rider.get(), seconds);
    const bool held = two_phase_mode(mode) && protocol_owner_state.two_phase_display_hold_time &&
                      clock_seconds() < protocol_owner_state.two_phase_display_hold_until;
    if (held)
        display_time = *protocol_owner_state.two_phase_display_hold_time;
    bool warning = metrics.is_overtime;
    if (mode == "table_c") {
        display_time = metrics.adjusted_time;
        warning = warning || metrics.table_c_penalty_seconds > 0.0;
    }
    if (led_display_state && (round_running || timer_paused))
        led_display_state->update_running(display_time);

    double faults = metrics.total_faults;
    if (rider && jump_off && two_phase_mode(mode))
        faults += rider->total_faults;
    if (const auto total = services.championship->championship_final_live_faults(rider.get(), faults))
        faults = *total;
    if (timer_faults_label)
        timer_faults_label->setText(general_number(faults) + QStringLiteral(" /"));
    const bool fine = round_running && live_timer->running && !timer_paused && !held;
    if (timer_label)
        timer_label->setText(format_timer_clock(display_time, fine ? 1 : 2));
    if (timer_allowed_label)
        timer_allowed_label->setText(allowed ? QStringLiteral("Alapidő: %1 mp").arg(general_number(*allowed))
                                             : QStringLiteral("Alapidő: – mp"));
    if (timer_progress) {
        const screens::CourseDataWidget* base = course_data_widget;
        timer_progress->set_timing(display_time, allowed, base ? base->get_ideal_time() : std::nullopt,
                                   round_running && !timer_paused);
    }
    if (timer_state_label && round_running)
        timer_state_label->setText(timer_paused ? QStringLiteral("Ⅱ  Időmérés pillanatnyilag megállítva")
                                                : QStringLiteral("●  Időmérés fut"));
    set_timer_overtime_state(warning);
    if (rider && current_box) {
        const models::RiderPtr shown = round_running ? rider : dashboard_rider_for(rider);
        current_box->show_rider(*shown, current_metrics(seconds, shown.get()), &rule_engine);
    }
}

bool MainWindow::has_local_timing_work() const
{
    if (live_timer->running || timer_paused || countdown_active || countdown_stopped ||
        protocol_owner_state.protocol_sync_dirty)
        return true;
    const auto started = [](const std::string& status) { return !status.empty() && status != "NOT_STARTED"; };
    const auto timed = [](const std::optional<double>& time) { return time && *time != 0.0; };
    return std::any_of(competition.startlist.begin(), competition.startlist.end(),
                       [&](const models::RiderPtr& r) {
                           return r && (started(r->status) || started(r->jump_off_status) || timed(r->time) ||
                                        timed(r->jump_off_time) || r->jumping_faults != 0.0 ||
                                        r->jump_off_jumping_faults != 0.0 || !r->protocol_faults.empty() ||
                                        !r->protocol_jump_off_faults.empty());
                       });
}

std::string MainWindow::ask_time_limit_exclusion(models::Rider& rider, bool jump_off)
{
    std::string& decision = jump_off ? rider.jump_off_time_limit_decision : rider.time_limit_decision;
    if (!decision.empty())
        return decision;
    if (time_limit_question_open)
        return {};
    time_limit_question_open = true;
    bool exclude = false;
    try {
        exclude = prompter.question(this, QStringLiteral("Időhatár lejárt"),
                                    QStringLiteral("%1 időhatára lejárt.\n\nKi legyen zárva a lovas?")
                                        .arg(QString::fromStdString(rider.rider_name)),
                                    true);
    } catch (...) {
        time_limit_question_open = false;
        throw;
    }
    time_limit_question_open = false;
    decision = exclude ? "exclude" : "continue";
    app::log_activity("Időmérés",
                      exclude ? "Időhatár miatti kizárás jóváhagyva" : "Időhatár miatti kizárás elutasítva",
                      rider.display_name());
    mark_active_protocol_changed();
    return decision;
}

std::string MainWindow::ask_rev_exam_result(models::Rider& rider)
{
    QWidget* parent = active_protocol_dialog ? static_cast<QWidget*>(active_protocol_dialog) : this;
    const QString text =
        QStringLiteral("%1 – %2\n\nMi a gyakorlati vizsga eredménye?")
            .arg(QString::fromStdString(rider.rider_name), QString::fromStdString(rider.horse_name));
    const auto answer = prompter.choice(parent, QStringLiteral("REV gyakorlati vizsga"), text,
                                        {QString::fromUtf8(competition::EXAM_PASSED_LABEL),
                                         QString::fromUtf8(competition::EXAM_FAILED_LABEL)},
                                        0);
    // Closing the box without an answer is no pass.
    const bool passed = answer == 0;
    rider.exam_result = std::string(passed ? competition::PASSED : competition::FAILED);
    if (passed)
        rider.rank = 1;
    else
        rider.rank.reset();
    return rider.exam_result;
}

bool MainWindow::ask_style_score(models::Rider& rider)
{
    const auto score =
        prompter.number_input(this, QStringLiteral("Stíluspont"), QStringLiteral("Bírói stíluspont:"),
                              rider.style_score.value_or(0.0), 0.0, 100.0, 1);
    if (!score)
        return false;
    rider.style_score = *score;
    rule_engine.update_derived_scores(rider, course_data_widget ? course_data_widget->get_time_allowed()
                                                                : std::nullopt);
    return true;
}

std::optional<bool> MainWindow::stop_and_save_result()
{
    if (countdown_active) {
        stop_countdown();
        app::log_activity("Időmérés", "A 45 másodperces visszaszámlálás megállítva");
        return std::nullopt;
    }
    const models::RiderPtr rider = competition.current_rider();
    if (!rider)
        return std::nullopt;
    const bool jump_off = competition.jump_off_active;
    double elapsed = live_timer->elapsed();
    const auto limit = current_time_limit();
    if (limit && elapsed >= *limit &&
        (jump_off ? rider->jump_off_time_limit_decision : rider->time_limit_decision).empty()) {
        ask_time_limit_exclusion(*rider, jump_off);
        elapsed = live_timer->elapsed();
    }
    if (led_display_sender && led_settings.show_result_time) {
        services.scoreboard->set_led_digit_mode("finished");
        services.scoreboard->forget_last_frame();
    }
    live_timer->stop();
    if (led_display_sender)
        services.scoreboard->refresh_led_display();
    timer_paused = false;
    protocol_owner_state.hardware_start_event.reset();
    const auto allowed = current_time_allowed();
    if (jump_off)
        rule_engine.finish_jump_off_round(*rider, elapsed, allowed, limit);
    else
        rule_engine.finish_round(*rider, elapsed, allowed,
                                 course_data_widget ? course_data_widget->get_ideal_time() : std::nullopt,
                                 limit);
    if (competition::is_rev_practical_exam(*rider))
        ask_rev_exam_result(*rider);
    services.scoreboard->finish_led_result(rider, elapsed);
    mark_active_protocol_changed();
    const std::string_view mode = rule_engine.mode();
    bool result = true;
    if ((mode == "style_competition" || mode == "style_jump_off") && !jump_off && !protocol_session_active)
        result = ask_style_score(*rider);
    refresh_results();
    update_current_rider();
    services.championship->schedule_finished_championship_spotlight();
    // The clock's card answers at once; the workbooks follow a moment later.
    QTimer::singleShot(50, this, [this] { save_online_excel_now(); });
    protocol_owner_state.hardware_start_event.reset();
    if (photocell_panel) {
        photocell_panel->set_countdown(QStringLiteral("KÉSZ"));
        if (photocell_panel->automatic_mode())
            photocell_panel->deactivate_all();
    }
    last_live_publish_signature.clear();
    services.live->publish_live_state();
    QTimer::singleShot(0, this, [this] { maybe_prompt_jump_off_start_time(); });
    return result;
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
