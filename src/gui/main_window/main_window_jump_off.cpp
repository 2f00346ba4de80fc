// The jump-off of the two jump-off modes outside the judging grid: the candidates, the question for the
// announced start time, the operator's confirmation and the start itself.
#include <QDateTime>
#include <QRegularExpression>
#include <QTimer>

#include "gui/look/prompter.h"
#include "gui/main_window/dashboard_rows.h"
#include "gui/main_window/main_window.h"
#include "gui/protocol/protocol_widget.h"
#include "gui/screens/course_data_widget.h"

namespace vyx::gui::main_window
{

namespace
{

// Covers the two modes whose announced start time and LED preview are handled here. The two-phase
// modes give false, so start_jump_off admits them by a test of its own.
bool is_jump_off_mode(std::string_view mode)
{
    return mode == "faults_time_jump_off" || mode == "style_jump_off";
}

} // namespace

std::string MainWindow::display_result_mode() const
{
    return session().round().display_result_mode();
}

models::RiderList MainWindow::jump_off_candidate_riders() const
{
    // A championship jump-off has the protocol's own order.
    if (session().round().protocol && session().round().protocol->championship_jump_off())
        return session().round().protocol->jump_off_navigation_riders();
    // The share of riders who qualify comes from the course card; without the card it is 25
    // percent.
    const double percent = course_data_widget ? course_data_widget->get_qualification_percent() : 25.0;
    return jump_off_candidates(competition.startlist, rule_engine, display_result_mode(), percent);
}

// True once each rider on the startlist has a result and there are candidates to ride again. An
// empty list or a running jump-off answers false at once, and null entries in the list are
// skipped.
bool MainWindow::base_round_complete_for_jump_off() const
{
    if (competition.startlist.empty() || competition.jump_off_active)
        return false;
    for (const auto& rider : competition.startlist) {
        if (!rider)
            continue;
        // In style mode a finished rider needs both the style score and the style total; while
        // either is missing the round counts as open.
        if (display_result_mode() == "style_jump_off" && rider->status == "FINISHED" &&
            (!rider->style_score || !rider->style_total_score))
            return false;
        if (!rider_has_result(*rider))
            return false;
    }
    return jump_off_candidates_available();
}

// Asks for the announced start time and stores it. It returns at once if the question was already
// put or the start is confirmed. With force an incomplete base round is accepted, but candidates
// are still needed and no jump-off may be running.
void MainWindow::maybe_prompt_jump_off_start_time(bool force)
{
    auto& shared = session().round().state();
    if (shared.jump_off_schedule_prompted || shared.jump_off_start_confirmed)
        return;
    if (!base_round_complete_for_jump_off() &&
        !(force && jump_off_candidates_available() && !competition.jump_off_active))
        return;
    // Raised before the question opens: jump_off_led_preview_text returns nothing until this flag
    // is set, and a second call made while the question is open stops at the first test.
    shared.jump_off_schedule_prompted = true;
    services.scoreboard->forget_last_frame();
    services.scoreboard->refresh_led_display();
    QWidget* parent = session().round().protocol ? static_cast<QWidget*>(session().round().protocol) : this;
    // Takes 00:00 to 23:59 with two digits on each side: "09:05" matches, "9:05" and "24:00" do
    // not.
    static const QRegularExpression CLOCK(QStringLiteral("^([01][0-9]|2[0-3]):[0-5][0-9]$"));
    QString initial = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm"));
    // Repeats until the operator types a valid time or cancels.
    for (;;) {
        const auto answer =
            prompter.text_input(parent, QStringLiteral("Összevetés kezdése"),
                                QStringLiteral("Mikor kezdődik az összevetés? (óra:perc)"), initial);
        if (!answer) {
            // Cancelling takes the flag back, so a later call can ask again, and the board is
            // redrawn without the preview state.
            shared.jump_off_schedule_prompted = false;
            services.scoreboard->forget_last_frame();
            services.scoreboard->refresh_led_display();
            return;
        }
        const QString text = answer->trimmed();
        if (CLOCK.match(text).hasMatch()) {
            shared.jump_off_start_time_text = text;
            services.led_wall->activate_led_wall_live_for_protocol();
            queue_live_publish();
            return;
        }
        prompter.information(parent, QStringLiteral("Összevetés kezdése"),
                             QStringLiteral("Az időpontot óra:perc formában add meg, például 14:30."));
        // The refused text is offered again, so the operator can correct it rather than retype it.
        initial = *answer;
    }
}

// Returns true without a question when the start was confirmed before. A refusal returns false and
// changes nothing, so the caller can ask again later.
bool MainWindow::confirm_jump_off_start()
{
    auto& shared = session().round().state();
    if (shared.jump_off_start_confirmed)
        return true;
    QWidget* parent = session().round().protocol ? static_cast<QWidget*>(session().round().protocol) : this;
    if (!prompter.question(parent, QStringLiteral("Összevetés"), QStringLiteral("Kezdődik az összevetés?"),
                           false))
        return false;
    shared.jump_off_start_confirmed = true;
    // The announced time is dropped with the confirmation, and from here on
    // jump_off_led_preview_text returns an empty string.
    shared.jump_off_start_time_text.clear();
    services.scoreboard->forget_last_frame();
    services.scoreboard->refresh_led_display();
    queue_live_publish();
    return true;
}

// Returns the riders of the started jump-off. An empty list means that it did not start, because
// the mode has none or the candidates were not enough; the operator has then been told why and no
// view was refreshed.
models::RiderList MainWindow::start_jump_off()
{
    const std::string mode = display_result_mode();
    if (!is_jump_off_mode(mode) && mode != "two_phase" && mode != "two_phase_continuous") {
        prompter.information(this, QStringLiteral("Összevetés"),
                             QStringLiteral("Összevetés csak összevetéses elbírálásnál indítható."));
        return {};
    }
    const models::RiderList started = competition.start_jump_off(jump_off_candidate_riders());
    if (started.empty()) {
        prompter.information(
            this, QStringLiteral("Összevetés"),
            rule_engine.mode() == "style_jump_off"
                ? QStringLiteral("Nincs stíluseredménnyel rendelkező lovas az összevetéshez.")
                : QStringLiteral("Nincs legalább két, azonos legjobb hibaponttal álló lovas az "
                                 "összevetéshez."));
        return {};
    }
    // The competition has changed by now, so the clock, the current rider, the selected row and
    // the results follow it before the online workbook is saved.
    reset_timer();
    update_current_rider();
    select_current_startlist_row();
    refresh_results();
    session().files().save_online_excel_now();
    return started;
}

// Gives text only between the start time question and the confirmed start, while no jump-off is
// active. Two-phase modes get an empty string.
QString MainWindow::jump_off_led_preview_text() const
{
    const auto& shared = session().round().state();
    if (!shared.jump_off_schedule_prompted || shared.jump_off_start_confirmed ||
        competition.jump_off_active || !is_jump_off_mode(display_result_mode()))
        return {};
    std::vector<std::string> labels;
    const auto& setup = shared.protocol_setup_cache;
    // The key is tested before it is read, because operator[] on a constant JSON object must not
    // be given a missing key. Entries that are not strings are left out.
    if (setup.is_object() && setup.contains("jump_off_labels") && setup["jump_off_labels"].is_array())
        for (const auto& label : setup["jump_off_labels"])
            if (label.is_string())
                labels.push_back(label.get<std::string>());
    // The cached setup comes first; the protocol window is asked only if the cache gave no label.
    if (labels.empty() && session().round().protocol)
        labels = session().round().protocol->jump_off_labels();
    return QString::fromStdString(jump_off_preview_text(labels, jump_off_candidate_riders(),
                                                        led_settings.show_jump_off_course,
                                                        led_settings.show_jump_off_riders));
}

} // namespace vyx::gui::main_window
