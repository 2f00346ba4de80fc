/*
 * Chooses what the LED scoreboard shows and passes it to the sender as a rendered bitmap, a native
 * text or clock programme, or a digit value. refresh_led_display is the centre: it takes the idle
 * playlist or the live frame and routes it to one of those outputs. Three memories hold what is on
 * the board: m_last_bitmap, m_native_key and m_digit_mode. They suppress repeats and steer the
 * next refresh, so code that replaces the picture must also reset the memories that no longer
 * hold. Times come from now(), apart from start times and the clock, which use local_now().
 */
#include "gui/main_window/scoreboard_driver.h"

#include <algorithm>
#include <cmath>
#include <regex>

#include <QTimer>

#include "app/activity_log.h"
#include "common/text.h"
#include "gui/main_window/main_window.h"
#include "gui/look/prompter.h"
#include "gui/main_window/system_overview.h"
#include "gui/protocol/competition_start_preview_dialog.h"
#include "led/led_display_state.h"
#include "led/render_led_frame.h"
#include "led/scoreboard_sender.h"
#include "timer/live_timer.h"

namespace vyx::gui::main_window
{
namespace
{

using vyx::led::LedFrame;
using vyx::led::LedFrameKind;
using vyx::led::LedPhase;

// These labels travel in the frame from idle_led_frame to show_idle, which uses them to tell a
// schedule time from a clock or a custom text of the same shape.
constexpr const char* SCHEDULE_START = "schedule_start";
constexpr const char* SCHEDULE_COUNTDOWN = "schedule_countdown";
constexpr const char* TITLE_TEXT = "VYX KAVRO MANAGER";

// The detour through QString treats the text as UTF-8 and removes Unicode spaces too, not just
// ASCII ones.
std::string trimmed(const std::string& text)
{
    return QString::fromStdString(text).trimmed().toStdString();
}

// A text such as 12:00:00 is what the controller's own clock shows.
bool looks_like_clock(const std::string& text)
{
    // The whole text has to match and only its shape is tested: 12:00:00 passes, 9:00:00 does not.
    static const std::regex CLOCK(R"(\d\d:\d\d:\d\d)");
    return std::regex_match(text, CLOCK);
}

LedFrame name_frame(const std::string& text, const std::string& label = {})
{
    LedFrame frame;
    frame.kind = LedFrameKind::RIDER_NAME;
    frame.rider_name = text;
    frame.label = label;
    return frame;
}

} // namespace

// Rounding up keeps the text from reaching 00:00:00 before the start has come: 3661.4 seconds left
// become 3662 and read 01:01:02. A start in the past stays at 00:00:00. Hours are not wrapped into
// days, so 100 hours read 100:00:00.
QString led_competition_countdown_text(const QDateTime& start, const QDateTime& now)
{
    const double seconds = static_cast<double>(now.msecsTo(start)) / 1000.0;
    const long long remaining = std::max(0LL, static_cast<long long>(std::ceil(seconds)));
    return QStringLiteral("%1:%2:%3")
        .arg(remaining / 3600, 2, 10, QLatin1Char('0'))
        .arg((remaining / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(remaining % 60, 2, 10, QLatin1Char('0'));
}

// The window owns the sender and may exchange it, so callers fetch the pointer afresh and test it
// for null instead of storing it.
vyx::led::ScoreboardSender* WindowScoreboardDriver::sender() const
{
    return m_scoreboard_window ? m_scoreboard_window->led_display_sender.get() : nullptr;
}

vyx::led::LedDisplayState* WindowScoreboardDriver::state() const
{
    return m_scoreboard_window ? m_scoreboard_window->led_display_state.get() : nullptr;
}

// Seconds on the monotonic clock, which a correction of the system time does not move. Deadlines
// compared with it, such as the overlay's end or the two-phase hold, must be on the same clock.
double WindowScoreboardDriver::now() const
{
    return std::chrono::duration<double>(window().clock.monotonic().time_since_epoch()).count();
}

// Wall-clock time in the local time zone, for comparing with start times and for showing the time
// of day.
QDateTime WindowScoreboardDriver::local_now() const
{
    const auto since_epoch = window().clock.now_utc().time_since_epoch();
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

// A negative delay becomes zero. Even then the work waits for the event loop and does not run
// inside this call.
void WindowScoreboardDriver::later(int ms, std::function<void()> work)
{
    // The window is the context: nothing runs once it is gone.
    QTimer::singleShot(std::max(0, ms), m_scoreboard_window, std::move(work));
}

// Another setup dialog in the same slot, or none, makes the cast give null and counts as no
// preview.
bool WindowScoreboardDriver::preview_open() const
{
    return qobject_cast<protocol::CompetitionStartPreviewDialog*>(
               window().active_protocol_setup_dialog.data()) != nullptr;
}

// An unchanged bitmap is dropped unless resend_after has passed since the last output. With 0.5, a
// picture sent at 10.0 is skipped at 10.2 and sent again at 10.5; without it, the picture goes out
// again only after it changes or m_last_bitmap is reset. The caller must have checked that there
// is a sender.
void WindowScoreboardDriver::send_on_change(const LedFrame& frame, double at, bool inverted,
                                            std::optional<double> resend_after)
{
    const MainWindow& w = window();
    vyx::led::MonoBitmap bitmap =
        vyx::led::render_led_frame(frame, w.led_settings.width(), w.led_settings.height(), inverted);
    const bool due = resend_after && at - m_last_output_at >= *resend_after;
    if (m_last_bitmap && *m_last_bitmap == bitmap && !due)
        return;
    m_last_bitmap = bitmap;
    m_last_output_at = at;
    sender()->submit(bitmap);
}

// The first branch that applies ends the refresh, so the order of the checks is their priority.
// Moving one changes which content wins when several are possible.
void WindowScoreboardDriver::refresh_led_display()
{
    vyx::led::ScoreboardSender* out = sender();
    vyx::led::LedDisplayState* led_state = state();
    if (!out || !led_state)
        return;
    MainWindow& w = window();
    // Each distinct failure is journalled once until a send succeeds.
    if (const auto error = out->last_error(); error && !error->empty()) {
        if (*error != m_last_sender_error) {
            m_last_sender_error = *error;
            app::log_error("LED kijelző", "Huidu SDK küldési hiba", *error);
        }
    } else {
        m_last_sender_error.clear();
    }
    // The preview drives the scoreboard itself through its countdown callback.
    if (preview_open())
        return;
    const double at = now();
    // A paused timer or a stopped countdown still counts as live, so the idle playlist does not
    // cut in while a round is merely interrupted.
    const bool protocol_view =
        w.session().round().protocol || w.live_timer->running || w.session().round().state().timer_paused ||
        w.session().round().state().countdown_active || w.session().round().state().countdown_stopped;
    // This text outranks both the idle playlist and the live frame. The digit mode is cleared
    // because the text replaces the digits, while the native key keeps later refreshes from
    // starting the same scroll again.
    if (const QString preview = w.jump_off_led_preview_text(); !preview.isEmpty()) {
        m_digit_mode.clear();
        show_native_led_scroll(preview.toStdString(), std::nullopt, true);
        return;
    }
    if (!protocol_view) {
        show_idle(at);
        return;
    }
    // The overlay covers the live frame until its end time, that moment excluded. Its picture is
    // repeated every half second or so even when unchanged.
    if (m_overlay_frame) {
        if (at >= m_overlay_until) {
            cancel_led_live_overlay(true);
            return;
        }
        send_on_change(*m_overlay_frame, at, false, 0.5);
        return;
    }
    const vyx::led::LedSettings& settings = w.led_settings;
    LedFrame frame = led_state->frame_at(at);
    if (frame.kind == LedFrameKind::TIME && led_state->phase() == LedPhase::RUNNING &&
        !settings.show_running_time) {
        // With the running time hidden, the fallbacks are the rider's name, then the start
        // position alone, then an empty frame. Clearing the mode keeps the digit branch below from
        // sending the time after all. A position without a name fails the later name test on
        // purpose and so ends up as a bitmap.
        m_digit_mode.clear();
        const models::RiderPtr current = w.competition.current_rider();
        const std::string name =
            settings.show_rider_name && current ? trimmed(current->rider_name) : std::string();
        const std::optional<int> start =
            settings.show_start_order ? current_led_start_position() : std::nullopt;
        if (!name.empty()) {
            show_native_led_name(name, start);
            return;
        }
        if (start) {
            frame = name_frame({});
            frame.start_order = start;
        } else {
            frame = LedFrame{};
        }
    }
    // During the two-phase hold nothing may be sent, so this test stands before the branches that
    // send. resume_two_phase_led_running_time ends the hold.
    if (m_digit_mode == "final_static")
        return;
    // While the digit programme runs, just the value is sent, taken directly from the live timer
    // rather than from the frame, and without comparing it with the previous one.
    if (m_digit_mode == "running" || m_digit_mode == "paused") {
        out->submit_digit(w.live_timer->elapsed());
        m_last_output_at = at;
        return;
    }
    // This returns before the result frames are looked at, so they appear only after the mode has
    // left finished.
    if (m_digit_mode == "finished") {
        send_on_change(vyx::led::build_time_frame(std::max(0.0, frame.seconds), std::nullopt, 2), at);
        return;
    }
    const auto& results = led_state->result_frames();
    if (frame.kind == LedFrameKind::TIME && led_state->phase() == LedPhase::FINISHED && results &&
        !results->empty()) {
        // The mode marks the time as part of the results; the first refresh that gets past this
        // branch clears it again.
        m_digit_mode = "result_time";
        send_on_change(frame, at);
        return;
    }
    if (m_digit_mode == "result_time")
        m_digit_mode.clear();
    if (frame.kind == LedFrameKind::RIDER_NAME && !trimmed(frame.rider_name).empty()) {
        show_native_led_name(frame.rider_name, frame.start_order);
        return;
    }
    if (frame.kind == LedFrameKind::TOP_SIX) {
        show_native_led_scroll(frame.text, std::nullopt, true);
        return;
    }
    // Whatever follows is a bitmap that replaces the native programme. If the key stayed, the same
    // name coming back later would be taken for still running and not be started.
    m_native_key.reset();
    if (m_digit_mode == "countdown" || m_digit_mode == "countdown_stopped") {
        // Rounding up shows 1 while 0.3 seconds are left, and a negative remainder shows 0.
        const double left = std::max(0.0, std::ceil(w.session().round().state().countdown_remaining));
        send_on_change(vyx::led::build_time_frame(left, std::nullopt, 0), at);
        return;
    }
    const models::RiderPtr current = w.competition.current_rider();
    // The picture of a leading rider is inverted in every second half-second: at 10.0 the product
    // is 20, even and normal; at 10.5 it is 21, odd and inverted. Each flip changes the bitmap,
    // which is what gets it past send_on_change.
    const bool blink = frame.kind == LedFrameKind::PLACE && frame.place == 1 && current &&
                       current->rank == 1 && settings.blink_first_place &&
                       static_cast<long long>(std::floor(at * 2.0)) % 2 == 1;
    send_on_change(frame, at, blink);
}

// Starts a native text programme unless the very same one is already noted as running, so frequent
// refreshes do not set the scroll back to its beginning. Empty text leaves the board as it is. The
// digit mode is not touched here; clearing it is up to the caller.
void WindowScoreboardDriver::show_native_led_scroll(const std::string& text, std::optional<int> start_order,
                                                    bool scroll, std::optional<int> font_height,
                                                    const std::string& font_name)
{
    vyx::led::ScoreboardSender* out = sender();
    const std::string shown = trimmed(text);
    if (!out || shown.empty())
        return;
    // Every argument that shapes the programme is part of the key, so a change in any of them
    // restarts it. An empty font name is keyed as Arial, which makes the two equal.
    NativeKey key{false, shown, start_order, scroll, font_height, font_name.empty() ? "Arial" : font_name};
    if (m_native_key == key)
        return;
    m_native_key = key;
    m_last_output_at = now();
    // The text has replaced the last bitmap, so that bitmap must be sent again if it is wanted
    // next, even though it is identical.
    m_last_bitmap.reset();
    const vyx::led::LedSettings& settings = window().led_settings;
    out->start_scrolling_text(settings.width(), settings.height(), shown,
                              start_order ? std::optional<std::string>(std::to_string(*start_order))
                                          : std::nullopt,
                              scroll, font_height, font_name);
}

// One start is enough, as the controller advances the clock itself. The leading true in the key
// keeps it apart from the keys of text programmes.
void WindowScoreboardDriver::show_native_led_clock()
{
    vyx::led::ScoreboardSender* out = sender();
    if (!out)
        return;
    const NativeKey key{true, {}, std::nullopt, false, std::nullopt, {}};
    if (m_native_key == key)
        return;
    m_native_key = key;
    m_last_output_at = now();
    m_last_bitmap.reset();
    out->start_clock_display(window().led_settings.width(), window().led_settings.height());
}

// The start position takes its box from the width before the name is measured. On a width of 128,
// position 12 gives "12." with 3 characters: 8 * 3 + 4 = 28, plus 2 is 30, leaving 98. On 64 the
// box is capped at a third, 21, plus 2, leaving 41.
bool WindowScoreboardDriver::led_name_requires_scroll(const std::string& name,
                                                      std::optional<int> start_order) const
{
    const vyx::led::LedSettings& settings = window().led_settings;
    const int width = settings.width();
    int order_box = 0;
    if (start_order) {
        const std::string order_text = std::to_string(*start_order) + ".";
        order_box = std::min(width / 3, 8 * static_cast<int>(order_text.size()) + 4) + 2;
    }
    const int available = std::max(1, width - order_box);
    return native_led_text_requires_scroll(QString::fromStdString(trimmed(name)), available,
                                           settings.height());
}

void WindowScoreboardDriver::show_native_led_name(const std::string& name, std::optional<int> start_order)
{
    show_native_led_scroll(name, start_order, led_name_requires_scroll(name, start_order));
}

// The idle playlist.

QString WindowScoreboardDriver::next_led_competition_start()
{
    const auto start = next_led_competition_start_at();
    return start ? start->toString(QStringLiteral("HH:mm")) : QString();
}

// Enabled items are collected in a fixed order, which is also the order of the cycle. With cycling
// off the first one is shown throughout, so the next start goes before the clock and the clock
// before the custom text and the title.
LedFrame WindowScoreboardDriver::idle_led_frame(double at)
{
    const vyx::led::LedSettings& settings = window().led_settings;
    std::vector<LedFrame> candidates;
    if (settings.idle_show_next_start || settings.idle_show_next_countdown) {
        // One reading of the time serves both the search for the next start and the countdown to
        // it, so the two cannot disagree.
        const QDateTime local = local_now();
        const auto start = next_led_competition_start_at(local);
        if (start && settings.idle_show_next_start)
            candidates.push_back(
                name_frame(start->toString(QStringLiteral("HH:mm")).toStdString(), SCHEDULE_START));
        if (start && settings.idle_show_next_countdown)
            candidates.push_back(
                name_frame(led_competition_countdown_text(*start, local).toStdString(), SCHEDULE_COUNTDOWN));
    }
    if (settings.idle_show_clock)
        candidates.push_back(name_frame(local_now().toString(QStringLiteral("HH:mm:ss")).toStdString()));
    if (settings.custom_text_enabled && !trimmed(settings.custom_text).empty()) {
        if (settings.custom_text_scroll) {
            LedFrame frame;
            // The kind is borrowed for a scrolling custom text, because show_idle scrolls the text
            // of a TOP_SIX frame.
            frame.kind = LedFrameKind::TOP_SIX;
            frame.text = settings.custom_text;
            candidates.push_back(frame);
        } else {
            candidates.push_back(name_frame(settings.custom_text));
        }
    }
    if (settings.idle_show_title) {
        LedFrame frame;
        frame.kind = LedFrameKind::TITLE;
        candidates.push_back(frame);
    }
    if (candidates.empty())
        return LedFrame{};
    if (!settings.idle_cycle_enabled || candidates.size() == 1)
        return candidates.front();
    // With three items and 5 seconds each, 12 seconds give index 2, the third item, and 15 give 3
    // % 3 = 0, the first again. The lower limit of half a second also prevents a division by zero.
    const double elapsed = std::max(0.0, at - window()._led_idle_started_at);
    const auto index =
        static_cast<std::size_t>(std::floor(elapsed / std::max(0.5, settings.idle_switch_seconds))) %
        candidates.size();
    return candidates[index];
}

void WindowScoreboardDriver::show_idle(double at)
{
    const LedFrame frame = idle_led_frame(at);
    switch (frame.kind) {
    case LedFrameKind::RIDER_NAME:
        // The label has to be tested before the shape: a countdown such as 01:01:02 looks like a
        // clock and would otherwise start the controller's clock instead of being drawn.
        if (frame.label == SCHEDULE_START || frame.label == SCHEDULE_COUNTDOWN) {
            m_digit_mode.clear();
            m_native_key.reset();
            send_on_change(frame, at);
        } else if (looks_like_clock(trimmed(frame.rider_name))) {
            show_native_led_clock();
        } else {
            show_native_led_scroll(frame.rider_name, std::nullopt, false);
        }
        return;
    case LedFrameKind::TOP_SIX:
        show_native_led_scroll(frame.text, std::nullopt, true);
        return;
    case LedFrameKind::TITLE:
        show_native_led_scroll(TITLE_TEXT, std::nullopt, false);
        return;
    default:
        m_native_key.reset();
        // Unlike the schedule times above, this frame is repeated after half a second even when it
        // has not changed.
        send_on_change(frame, at, false, 0.5);
        return;
    }
}

// Competition start preview.

bool WindowScoreboardDriver::show_small_led_competition_start_countdown(const QString& text)
{
    // The result tells whether the preview has the board: false without a sender or an open
    // preview, true also when the text is the same as before and nothing needs to be sent.
    vyx::led::ScoreboardSender* out = sender();
    if (!out || !preview_open())
        return false;
    const QString shown = text.isEmpty() ? QStringLiteral("--:--:--") : text;
    if (shown == m_preview_text)
        return true;
    m_preview_text = shown;
    const vyx::led::LedSettings& settings = window().led_settings;
    vyx::led::MonoBitmap bitmap = vyx::led::render_led_frame(
        name_frame(shown.toStdString(), SCHEDULE_COUNTDOWN), settings.width(), settings.height());
    // The bitmap replaces whatever programme ran: after the preview nothing may count as still running.
    m_digit_mode.clear();
    m_native_key.reset();
    m_last_bitmap = bitmap;
    m_last_output_at = now();
    out->submit(bitmap);
    return true;
}

// Two-phase hold.

namespace
{
bool two_phase_mode(std::string_view mode)
{
    return mode == "two_phase" || mode == "two_phase_continuous";
}
} // namespace

// Returns true if the hold has begun. It needs a two-phase mode, a deadline still ahead, a sender
// and a visible running time; otherwise the board's state is left alone.
bool WindowScoreboardDriver::begin_two_phase_led_time_hold()
{
    if (!m_scoreboard_window)
        return false;
    MainWindow& w = window();
    const double deadline = w.session().round().state().two_phase_display_hold_until;
    const double at = now();
    if (!two_phase_mode(w.rule_engine.mode()) || at >= deadline || !sender() ||
        !w.led_settings.show_running_time)
        return false;
    // Nothing is sent, so the phase-one final time already on the scoreboard stays.
    m_digit_mode = "final_static";
    // The wait is the rest of the hold in milliseconds: with the deadline at 105.0 and the time at
    // 102.5 it is 2500. At least 1 is used, so rounding cannot give zero.
    later(std::max(1, static_cast<int>(std::lround((deadline - at) * 1000.0))),
          [this] { resume_two_phase_led_running_time(); });
    return true;
}

void WindowScoreboardDriver::resume_two_phase_led_running_time()
{
    MainWindow& w = window();
    const double deadline = w.session().round().state().two_phase_display_hold_until;
    const double at = now();
    // The deadline is read again, so a timer that fires early or a deadline moved later in the
    // meantime leads to another wait for what remains.
    if (at < deadline) {
        later(std::max(1, static_cast<int>(std::lround((deadline - at) * 1000.0))),
              [this] { resume_two_phase_led_running_time(); });
        return;
    }
    vyx::led::ScoreboardSender* out = sender();
    // Much can happen during the wait. Any change of the digit mode cancels the resumption, as do
    // a stopped timer, an ended jump-off, another mode or a hidden running time.
    if (m_digit_mode != "final_static" || !w.live_timer->running || !w.competition.jump_off_active ||
        !two_phase_mode(w.rule_engine.mode()) || !out || !w.led_settings.show_running_time)
        return;
    m_digit_mode = "running";
    m_native_key.reset();
    m_last_bitmap.reset();
    const auto position = led_start_position_for(w.session().round().display_rider);
    const std::string prefix =
        w.led_settings.show_start_order && position ? std::to_string(*position) + "." : std::string();
    out->start_running_time_display(w.led_settings.width(), w.led_settings.height(), w.live_timer->elapsed(),
                                    prefix);
}

// Scenes and settings.

bool WindowScoreboardDriver::start_led_scene_transition(bool entering, const models::RiderPtr& rider)
{
    // Entering shows the given rider or, without one, the current rider. Leaving, or entering with
    // no rider at all, goes through a normal refresh. The memories are cleared first so that the
    // new scene is sent even if it equals the old one.
    if (!sender())
        return false;
    MainWindow& w = window();
    const models::RiderPtr shown = rider ? rider : w.competition.current_rider();
    m_digit_mode.clear();
    m_native_key.reset();
    m_last_bitmap.reset();
    if (entering && shown) {
        show_led_rider_name(shown);
    } else {
        // Restarting the idle time makes a cycling playlist begin with its first item.
        w._led_idle_started_at = now();
        refresh_led_display();
    }
    return true;
}

void WindowScoreboardDriver::led_sender_replaced()
{
    MainWindow& w = window();
    // The new sender has not shown anything yet, so the last bitmap must not suppress its first
    // one. With the timer running, the mode is set to match the settings: digits continue on the
    // next refresh, or a hidden time lets the name be started anew.
    m_last_bitmap.reset();
    if (!w.live_timer->running)
        return;
    if (w.led_settings.show_running_time) {
        m_digit_mode = "running";
    } else {
        m_digit_mode.clear();
        m_native_key.reset();
    }
}

bool WindowScoreboardDriver::set_led_running_time_visible(bool visible)
{
    MainWindow& w = window();
    // The change is made on a copy and becomes the window's setting only after it has been saved.
    // The return value is the choice in force afterwards, which differs from the request when
    // saving fails.
    vyx::led::LedSettings changed = w.led_settings;
    changed.show_running_time = visible;
    if (!changed.save(w.event_settings)) {
        // The store keeps what it had, and the toggle shows the choice still in force.
        w.led_settings.save(w.event_settings);
        w.prompter.warning(&w, QStringLiteral("LED kijelző"),
                           QStringLiteral("A futó pályaidő beállítása nem menthető, a kijelző a korábbi "
                                          "beállítással fut tovább."));
        return w.led_settings.show_running_time;
    }
    w.led_settings = changed;
    m_native_key.reset();
    m_last_bitmap.reset();
    // Turning the time on in mid-round picks the digit mode that fits the timer, so the refresh
    // below sends the value at once. In all other cases the mode is cleared and the refresh
    // chooses from the frame.
    if (visible && sender() && (w.live_timer->running || w.session().round().state().timer_paused))
        m_digit_mode = w.live_timer->running ? "running" : "paused";
    else
        m_digit_mode.clear();
    refresh_led_display();
    app::log_activity("LED kijelző", visible ? "Futó pályaidő bekapcsolva" : "Futó pályaidő kikapcsolva");
    return visible;
}

} // namespace vyx::gui::main_window
