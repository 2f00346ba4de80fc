/*
 * Takes the small LED display from a finished ride through its result frames, and after the last
 * ride through a question to the operator and on to a closing ranking text. finish_led_result
 * stores the figures in the shared LedDisplayState, and start_led_result_cycle later turns them
 * into frames. Once the operator confirms the end, the showcase runs as a chain of schedule, blank
 * and ranking steps. Delayed showcase and overlay steps carry a token and do nothing if it no
 * longer matches the member. Code that changes the picture resets the cached digit mode or bitmap
 * before it asks for a refresh.
 */
#include <algorithm>
#include <cmath>

#include "app/activity_log.h"
#include "competition/championship_final.h"
#include "competition/exam_results.h"
#include "competition/rider_keys.h"
#include "gui/look/prompter.h"
#include "gui/main_window/main_window.h"
#include "gui/main_window/scoreboard_driver.h"
#include "gui/protocol/protocol_widget.h"
#include "led/led_display_state.h"
#include "timer/live_timer.h"

namespace vyx::gui::main_window
{
namespace
{

using vyx::led::LedFrame;
using vyx::led::LedFrameKind;
using vyx::led::LedPhase;

std::string upper(std::string text)
{
    // The parameter is unsigned char because toupper is undefined for negative values, which a
    // plain char can hold for accented letters.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// Case is ignored, so "finished" counts too; an empty or other status does not.
bool finishing_status(const std::string& status)
{
    const std::string value = upper(status);
    return value == "VK" || value == "FINISHED";
}

bool two_phase_mode(std::string_view mode)
{
    return mode == "two_phase" || mode == "two_phase_continuous";
}

// A missing key or a value of another type, such as 1 or "true", reads as false, so get<bool>
// cannot throw here.
bool flag(const nlohmann::json& context, const char* key)
{
    const auto it = context.find(key);
    return it != context.end() && it->is_boolean() && it->get<bool>();
}

// A missing value becomes "-", which keeps it distinct from a real 0.
std::string number_text(std::optional<double> value)
{
    if (!value)
        return "-";
    char text[40];
    // Seventeen significant digits tell any two different doubles apart, so even the smallest
    // correction changes the finish signature.
    std::snprintf(text, sizeof text, "%.17g", *value);
    return text;
}

} // namespace

// Finishing a result.

void WindowScoreboardDriver::finish_led_result(const models::RiderPtr& rider, std::optional<double> elapsed)
{
    vyx::led::LedDisplayState* led_state = state();
    if (!rider || !led_state)
        return;
    MainWindow& w = window();
    // Marks whose result holds the screen; show_rider_name and led_result_cycle_remaining_ms
    // compare against this key.
    w._led_finished_rider_key = competition::rider_key(*rider);
    const double given = elapsed.value_or(w.live_timer->elapsed());
    const std::string_view mode = w.rule_engine.mode();
    const rules::LiveMetrics live = w.current_metrics(given);
    const double time = mode == "table_c" ? live.adjusted_time : w.metric_elapsed_seconds(rider.get(), given);
    // With 4 faults stored and 8 live in the second phase the display gets 12; in other modes, or
    // before the jump-off, it gets the live 8.
    double faults = live.total_faults;
    // The second phase counts on top of the first.
    if (two_phase_mode(mode) && w.competition.jump_off_active)
        faults = rider->total_faults + live.total_faults;
    // The carried figure replaces the faults computed above, and an empty answer leaves them as
    // they are.
    if (w.active_championship_protocol_context) {
        if (const auto carried = w.services.championship->championship_final_live_faults(rider.get(), faults))
            faults = *carried;
    }
    const double at = now();
    led_state->finish(time, faults, at);
    // Until the cycle starts only the final time shows.
    led_state->set_result_started_at(std::nullopt);
    // False drops a progressive-score overlay without bringing the running time back over the
    // result.
    cancel_led_live_overlay(false);
    if (!led_result_content_enabled()) {
        // Releasing the key ends this rider's hold on the screen, since show_rider_name leaves a
        // finished rider with a matching key in place.
        w._led_finished_rider_key.clear();
        show_led_rider_name(rider);
        return;
    }
    m_digit_mode.clear();
    m_last_bitmap.reset();
    // The cycle starts from a callback and checks phase and status again there, so the rider must
    // have a finishing status by the time it runs.
    later(0, [this, rider] { start_led_result_cycle(rider); });
}

// Covers the same seven switches that led_result_frame_enabled applies frame by frame, so a new
// switch belongs in both.
bool WindowScoreboardDriver::led_result_content_enabled() const
{
    const vyx::led::LedSettings& s = window().led_settings;
    return s.show_result_time || s.show_faults || s.show_place || s.show_ideal_delta || s.show_style_score ||
           s.show_progressive_score || s.show_table_c_penalty;
}

bool WindowScoreboardDriver::led_result_frame_enabled(const LedFrame& frame) const
{
    const vyx::led::LedSettings& s = window().led_settings;
    switch (frame.kind) {
    case LedFrameKind::TIME:
        return s.show_result_time;
    case LedFrameKind::FAULTS:
        return s.show_faults;
    case LedFrameKind::PLACE:
        return s.show_place;
    // Metric frames share one kind and are told apart only by label text. The style labels must
    // match exactly, the others by prefix, and an unknown label is shown, so rewording a label
    // elsewhere would detach it from its switch.
    case LedFrameKind::METRIC: {
        const std::string label = upper(frame.label);
        if (label.starts_with("ELT"))
            return s.show_ideal_delta;
        if (label == "ST:" || label == "STILUS:")
            return s.show_style_score;
        if (label.starts_with("OSSZ PONT"))
            return s.show_progressive_score;
        if (label.starts_with("BUNT"))
            return s.show_table_c_penalty;
        return true;
    }
    default:
        // The exam verdict passes here, because it travels as a RIDER_NAME frame.
        return true;
    }
}

vyx::led::LedFrames WindowScoreboardDriver::led_result_frames_for(const models::RiderPtr& rider) const
{
    const vyx::led::LedDisplayState* led_state = state();
    if (!rider || !led_state)
        return {};
    const MainWindow& w = window();
    vyx::led::LedResultValues values;
    values.seconds = led_state->seconds();
    values.faults = led_state->faults();
    // An active jump-off overrides the rule engine's mode name.
    values.mode = w.competition.jump_off_active ? std::string("jump_off") : std::string(w.rule_engine.mode());
    values.place = rider->rank;
    // A ride of 62.5 s against an ideal time of 60 s gives 2.5; a rider with no ideal time gives
    // 0.
    values.ideal_delta = rider->ideal_time ? values.seconds - *rider->ideal_time : 0.0;
    values.style_total = rider->style_total_score;
    values.progressive_score = rider->progressive_score.value_or(0.0);
    // An infinite or NaN penalty is passed on as 0.
    values.table_c_penalty =
        std::isfinite(rider->table_c_penalty_seconds) ? rider->table_c_penalty_seconds : 0.0;
    vyx::led::LedFrames frames = vyx::led::build_result_frames(values);
    // Practical exams show a verdict instead of a place, and only the passed or failed label adds
    // a frame.
    if (competition::is_rev_practical_exam(*rider)) {
        std::erase_if(frames, [](const LedFrame& frame) { return frame.kind == LedFrameKind::PLACE; });
        const std::string label = competition::exam_result_label(rider->exam_result);
        if (label == competition::EXAM_PASSED_LABEL || label == competition::EXAM_FAILED_LABEL) {
            LedFrame exam;
            exam.kind = LedFrameKind::RIDER_NAME;
            exam.rider_name = label;
            frames.push_back(exam);
        }
    }
    // Filtering comes last, so the result can be empty; start_led_result_cycle then falls back to
    // the rider's name.
    std::erase_if(frames, [this](const LedFrame& frame) { return !led_result_frame_enabled(frame); });
    return frames;
}

void WindowScoreboardDriver::start_led_result_cycle(const models::RiderPtr& rider)
{
    vyx::led::LedDisplayState* led_state = state();
    // This runs from a timer, so the display may have moved on or the status changed since it was
    // queued.
    if (!rider || !led_state || led_state->phase() != LedPhase::FINISHED || !finishing_status(rider->status))
        return;
    MainWindow& w = window();
    const std::string_view mode = w.rule_engine.mode();
    // Style classes wait for the judges' total by trying again every 500 ms. The checks above end
    // the retries once the phase leaves FINISHED or the status is no longer a finishing one.
    if ((mode == "style_competition" || mode == "style_jump_off") && !w.competition.jump_off_active &&
        !rider->style_total_score) {
        later(500, [this, rider] { start_led_result_cycle(rider); });
        return;
    }
    vyx::led::LedFrames frames = led_result_frames_for(rider);
    if (frames.empty()) {
        w._led_finished_rider_key.clear();
        show_led_rider_name(rider);
        return;
    }
    led_state->set_result_frames(std::move(frames), now());
    m_digit_mode.clear();
    m_last_bitmap.reset();
    refresh_led_display();
    // A result corrected after the end was confirmed brings the showcase back.
    if (m_finish_confirmed && all_results_complete())
        schedule_led_final_showcase();
}

// Zero means there is nothing of this rider's result left to wait for, including when another
// rider holds the screen.
std::optional<int> WindowScoreboardDriver::led_result_cycle_remaining_ms(const models::RiderPtr& rider)
{
    const vyx::led::LedDisplayState* led_state = state();
    if (!rider || !led_state || led_state->phase() != LedPhase::FINISHED ||
        window()._led_finished_rider_key != competition::rider_key(*rider))
        return 0;
    // Before the cycle has started the frames are built on the spot, and the phase start below
    // stands in for the missing cycle start.
    const vyx::led::LedFrames frames =
        led_state->result_frames() ? *led_state->result_frames() : led_result_frames_for(rider);
    if (frames.empty())
        return 0;
    const double switch_seconds = window().led_settings.switch_seconds;
    double cycle = 0.0;
    // A place frame stays one second longer. With a 3 s switch, time, faults and place take 3 + 3
    // + 4 = 10 s, so 4.2 s after the start 5800 ms remain.
    for (const LedFrame& frame : frames)
        cycle += switch_seconds + (frame.kind == LedFrameKind::PLACE ? 1.0 : 0.0);
    const double started = led_state->result_started_at().value_or(led_state->phase_started_at());
    const double remaining = std::max(0.0, cycle - (now() - started));
    // The tiny subtraction keeps floating-point noise from rounding an exact 5800 up to 5801.
    return static_cast<int>(std::ceil(remaining * 1000.0 - 1e-6));
}

// Names.

void WindowScoreboardDriver::show_rider_name(const models::RiderPtr& rider, bool cancel_showcase)
{
    vyx::led::LedDisplayState* led_state = state();
    if (!rider || !led_state)
        return;
    MainWindow& w = window();
    const std::string key = competition::rider_key(*rider);
    // The rider whose result is on screen keeps it.
    if (led_state->phase() == LedPhase::FINISHED && w._led_finished_rider_key == key)
        return;
    w._led_finished_rider_key.clear();
    if (cancel_showcase)
        cancel_led_showcase();
    const double at = now();
    const vyx::led::LedSettings& settings = w.led_settings;
    // With names switched off the rider phase still begins, with an empty name and possibly a
    // start position.
    led_state->show_rider(settings.show_rider_name ? rider->rider_name : std::string(), at,
                          settings.show_start_order ? led_start_position_for(rider) : std::nullopt);
    // Key and time are stored together for rider_name_already_shown, which measures from the same
    // instant the display state was given.
    w._led_rider_name_key = key;
    w._led_rider_name_shown_since = at;
    m_digit_mode.clear();
    m_last_bitmap.reset();
    refresh_led_display();
}

// With a minimum of 6 s, a name put up at 100.0 counts from 106.0 on, provided the display is
// still in the rider phase for that same rider.
bool WindowScoreboardDriver::rider_name_already_shown(const models::RiderPtr& rider,
                                                      double minimum_seconds) const
{
    const vyx::led::LedDisplayState* led_state = state();
    if (!rider || !led_state)
        return false;
    const MainWindow& w = window();
    return led_state->phase() == LedPhase::RIDER && w._led_rider_name_key == competition::rider_key(*rider) &&
           now() - w._led_rider_name_shown_since >= minimum_seconds;
}

// Returns an empty string when the bell countdown needs no name: no rider, names switched off, or
// this name already up for 6 s. The waiting name is cancelled in those cases too.
std::string WindowScoreboardDriver::bell_countdown_rider_name(const models::RiderPtr& rider)
{
    MainWindow& w = window();
    // The bell cancels a waiting delayed name.
    if (w.delayed_rider_name_timer)
        w.delayed_rider_name_timer->stop();
    w.delayed_rider_name_rider = nullptr;
    if (!rider || !w.led_settings.show_rider_name || rider_name_already_shown(rider, 6.0))
        return {};
    return rider->rider_name;
}

// The end of the class.

bool WindowScoreboardDriver::all_results_complete() const
{
    const MainWindow& w = window();
    return competition::all_led_riders_finished(w.competition, w.rule_engine.mode(),
                                                w.jump_off_candidate_riders());
}

// Builds one row per rider in start order, beginning for instance "FINISHED|1|4|62.5|". Names are
// left out, so correcting one does not change the signature, while reordering riders with
// different results does.
std::string WindowScoreboardDriver::competition_finish_signature() const
{
    std::string out;
    for (const models::RiderPtr& rider : window().competition.startlist) {
        if (!rider)
            continue;
        out += rider->status + "|" +
               number_text(rider->rank ? std::optional<double>(*rider->rank) : std::nullopt) + "|" +
               number_text(rider->total_faults) + "|" + number_text(rider->time) + "|" +
               number_text(rider->jump_off_total_faults) + "|" + number_text(rider->jump_off_time) + "|" +
               number_text(rider->style_total_score) + "|" + rider->exam_result + "\n";
    }
    return out;
}

// Clears the remembered signature along with the confirmation, so the question can come up again
// even if no result has changed.
void WindowScoreboardDriver::forget_competition_finish()
{
    m_finish_confirmed = false;
    m_finish_prompt_signature.reset();
}

// Asks once per set of results whether the class is over, and only while a session is active, the
// clock is stopped and all results are in.
void WindowScoreboardDriver::maybe_confirm_competition_finished()
{
    MainWindow& w = window();
    if (!w.session().round().session_active || w.live_timer->running || !all_results_complete())
        return;
    // Taken as a copy, or an empty object outside a championship, so the flags read as false there
    // and the delayed wall update can keep its own.
    const nlohmann::json context = w.active_championship_protocol_context.value_or(nlohmann::json::object());
    protocol::ProtocolWidget* dialog = w.session().round().protocol;
    if (w.active_championship_protocol_context) {
        if (!flag(context, "tie_check_complete"))
            return;
        if (dialog && dialog->championship_jump_off()) {
            if (!flag(context, "tie_sync_ready"))
                return;
            // Every rider in the championship jump-off needs a closing status; an empty entry or
            // blank status holds the question back.
            for (const models::RiderPtr& rider : dialog->jump_off_navigation_riders()) {
                const std::string status = upper(rider ? rider->jump_off_status : std::string());
                if (status != "EL" && status != "WD" && status != "DNS" && status != "RET" &&
                    status != "FINISHED")
                    return;
            }
        }
    }
    const std::string signature = competition_finish_signature();
    if (m_finish_confirmed || m_finish_prompt_signature == signature)
        return;
    // A declined question comes back only after some result changes.
    m_finish_prompt_signature = signature;
    const bool championship_only = flag(context, "championship_results_only");
    const QString text =
        QStringLiteral("Az utolsó lovas eredménye is elkészült.\n\n") +
        (championship_only
             ? QStringLiteral("Vége a bajnoki döntőnek, és kitegyem a kijelzőkre a bajnoki végeredményt?")
             : QStringLiteral("Vége a versenyszámnak, és kitegyem a kijelzőkre a végeredményt?"));
    QWidget* parent = dialog ? static_cast<QWidget*>(dialog) : static_cast<QWidget*>(&w);
    if (!w.prompter.question(parent, QStringLiteral("Versenyszám befejezése"), text, true))
        return;
    // From here on start_led_result_cycle reschedules the showcase after a corrected result, and
    // the question stays away until forget_competition_finish.
    m_finish_confirmed = true;
    if (w.live_timer->running)
        w.live_timer->stop();
    w.session().round().state().timer_paused = false;
    w.cancel_countdown(false);
    m_digit_mode.clear();
    m_native_key.reset();
    // Held championship results stay on the wall untouched. The protocol widget is read afresh,
    // because the pointer taken before the question may be out of date.
    if (!w.services.led_wall->championship_results_held()) {
        if (w.services.led_wall->set_led_wall_final_results_visible(true) && w.session().round().protocol)
            w.session().round().protocol->update_final_results_display_button(true);
    }
    if (championship_only) {
        // Written again 1.8 s later, with the final's categories rather than the class's own context.
        MainWindow* target = &w;
        // The context is captured by value, so the address passed on points into the callback's
        // own copy and is valid only while the callback lives.
        later(1800, [target, context] {
            target->services.led_wall->set_led_wall_championship_fixed_visible(true, &context);
        });
        return;
    }
    // With zero delays the blank and ranking steps run directly inside this call, so their
    // exceptions are logged here too; steps run through later() fall outside this try.
    try {
        schedule_led_final_showcase();
    } catch (const std::exception& error) {
        app::log_error("Kis LED-kijelző", "Végeredmény megjelenítése", error.what());
    }
}

// The final showcase.

void WindowScoreboardDriver::schedule_led_final_showcase()
{
    const MainWindow& w = window();
    const nlohmann::json context = w.active_championship_protocol_context.value_or(nlohmann::json::object());
    if (flag(context, "championship_results_only") || !w.led_settings.final_showcase_enabled)
        return;
    cancel_led_showcase();
    // Read after the cancel, so the new chain carries the number in force once the earlier
    // showcase is gone.
    const int token = m_showcase_token;
    // Seconds become whole milliseconds, so 2.5 gives 2500; a result of zero or less starts the
    // blank at once.
    const int delay = static_cast<int>(std::lround(w.led_settings.final_showcase_delay_seconds * 1000.0));
    if (delay <= 0) {
        begin_led_showcase_blank(token);
        return;
    }
    later(delay, [this, token] { begin_led_showcase_blank(token); });
}

void WindowScoreboardDriver::begin_led_showcase_blank(int token)
{
    const MainWindow& w = window();
    vyx::led::LedDisplayState* led_state = state();
    // Completeness is checked again because a result may have been reopened during the delay.
    if (token != m_showcase_token || !w.session().round().protocol || !led_state || !all_results_complete())
        return;
    const int blank = static_cast<int>(std::lround(w.led_settings.final_showcase_blank_seconds * 1000.0));
    if (blank <= 0) {
        begin_led_top_six(token);
        return;
    }
    led_state->begin_blank(now());
    m_digit_mode.clear();
    m_last_bitmap.reset();
    refresh_led_display();
    later(blank, [this, token] { begin_led_top_six(token); });
}

void WindowScoreboardDriver::begin_led_top_six(int token)
{
    const MainWindow& w = window();
    vyx::led::LedDisplayState* led_state = state();
    if (token != m_showcase_token || !w.session().round().protocol || !led_state)
        return;
    models::RiderList ranked;
    // Riders without a rank are left out, which also makes the dereference of rank below valid.
    for (const models::RiderPtr& rider : w.competition.startlist) {
        if (rider && rider->rank)
            ranked.push_back(rider);
    }
    // The stable sort keeps riders with equal sort keys in start order.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [&w](const models::RiderPtr& a, const models::RiderPtr& b) {
                         return w.rule_engine.result_sort_key(*a) < w.rule_engine.result_sort_key(*b);
                     });
    // A setting of zero or below still shows one rider, and a negative number never reaches the
    // unsigned conversion.
    const auto count = static_cast<std::size_t>(std::max(1, w.led_settings.top_six_count));
    std::string text;
    for (std::size_t i = 0; i < ranked.size() && i < count; ++i) {
        if (!text.empty())
            text += "   ";
        // Prints the stored rank rather than the loop position, so a tie can read "1. A   2. B
        // 2. C".
        text += std::to_string(*ranked[i]->rank) + ". " + ranked[i]->rider_name;
    }
    if (text.empty())
        return;
    led_state->begin_top_six(text, now());
    m_digit_mode.clear();
    m_last_bitmap.reset();
    refresh_led_display();
}

void WindowScoreboardDriver::stop_led_final_showcase()
{
    cancel_led_showcase();
    if (vyx::led::LedDisplayState* led_state = state())
        led_state->show_title(now());
    m_digit_mode.clear();
    m_last_bitmap.reset();
    refresh_led_display();
}

// The progressive-score overlay.

void WindowScoreboardDriver::show_led_progressive_score(const models::RiderPtr& rider)
{
    MainWindow& w = window();
    // The overlay appears only for the current rider while the clock runs, so it cannot cover a
    // finished result.
    if (!sender() || !rider || w.rule_engine.mode() != "progressive_score" ||
        !w.led_settings.show_progressive_score || rider != w.competition.current_rider() ||
        !w.live_timer->running)
        return;
    // Each overlay takes a new token. If number 6 replaces number 5 early, the timer for 5 no
    // longer matches and 6 keeps its full time.
    const int token = ++m_overlay_token;
    LedFrame frame;
    frame.kind = LedFrameKind::METRIC;
    frame.label = "OSSZ PONT:";
    frame.value = rider->progressive_score.value_or(0.0);
    m_overlay_frame = frame;
    const double seconds = w.led_settings.progressive_overlay_seconds;
    m_overlay_until = now() + seconds;
    m_last_bitmap.reset();
    refresh_led_display();
    later(static_cast<int>(std::lround(seconds * 1000.0)), [this, token] { clear_led_live_overlay(token); });
}

// Without a token the overlay is cleared unconditionally.
void WindowScoreboardDriver::clear_led_live_overlay(std::optional<int> token)
{
    if (!token || *token == m_overlay_token)
        cancel_led_live_overlay(true);
}

void WindowScoreboardDriver::cancel_led_live_overlay(bool restore_timer)
{
    // Read before the reset below, since the timer picture is restored only if an overlay was
    // really showing.
    const bool present = m_overlay_frame.has_value();
    // Raised even when no overlay is present, which retires any clear still pending.
    ++m_overlay_token;
    m_overlay_frame.reset();
    m_overlay_until = 0.0;
    m_last_bitmap.reset();
    MainWindow& w = window();
    if (!restore_timer || !present || !sender() || !w.live_timer->running)
        return;
    // With the running time shown, the digits are redrawn at once; otherwise the cached keys are
    // dropped and the window schedules the refresh.
    if (w.led_settings.show_running_time) {
        m_digit_mode = "running";
        refresh_led_display();
    } else {
        m_digit_mode.clear();
        m_native_key.reset();
        w.schedule_led_refresh();
    }
}

} // namespace vyx::gui::main_window
