#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <QObject>
#include <QString>

#include "common/clock.h"
#include "gui/event_session/course_data.h"
#include "gui/protocol/protocol_owner.h"
#include "models/competition.h"
#include "rules/rule_engine.h"

class QTimer;
class QWidget;

namespace vyx::timer
{
class LiveTimer;
}

namespace vyx::gui::look
{
class Prompter;
}

namespace vyx::gui::protocol
{
class ProtocolWidget;
}

namespace vyx::gui::event_session
{

// What the timer card shows of the clock's reading: the round works it out, the view paints it.
struct ClockReading
{
    // The first phase's final time while the second begins, table C's adjusted time.
    double display_time = 0.0;
    double faults = 0.0;
    std::optional<double> time_allowed;
    std::optional<double> ideal_time;
    // 1 while the clock runs, else 2.
    int decimal_digits = 2;
    bool round_running = false;
    bool paused = false;
    // Over the time allowed, or table C's penalty seconds.
    bool overtime = false;
};

// What a round shows and what follows from it outside the round: the timer card, the small scoreboard,
// the photocell panel, the dashboard's lists, publishing and saving. Every member has a silent default,
// so a round runs in a test without any of them.
class RoundView
{
public:
    virtual ~RoundView() = default;

    // Parent of the round's questions.
    virtual QWidget* dialog_parent() { return nullptr; }
    // The open competition's start may be declined by the operator.
    virtual bool confirm_competition_start() { return true; }
    // The client id that owns a clock this machine starts.
    virtual std::string timer_client_id() { return {}; }
    // The class already has a result on the internet: its results are never cleared in bulk.
    virtual bool competition_has_published_result(const QString& competition_id)
    {
        (void)competition_id;
        return false;
    }

    // The current rider moved: its card and its start-list row.
    virtual void current_rider_moved() {}
    virtual void select_current_startlist_row() {}
    virtual void refresh_results() {}
    // The clock's reading on the timer card, the progress rail and the small scoreboard.
    virtual void show_clock_reading(const ClockReading& reading) { (void)reading; }
    // The current-rider card is there to show a rider.
    virtual bool has_rider_card() { return false; }
    virtual void show_rider_card(const models::Rider& rider, const rules::LiveMetrics& metrics)
    {
        (void)rider;
        (void)metrics;
    }
    // The row the dashboard shows for a rider: its official one where it has a result.
    virtual models::RiderPtr dashboard_rider_for(const models::RiderPtr& rider) { return rider; }
    // The faults a championship final carries into this round, when it carries any.
    virtual std::optional<double> championship_final_live_faults(const models::Rider* rider, double faults)
    {
        (void)rider;
        (void)faults;
        return std::nullopt;
    }

    // A rider of the active list became current: the small scoreboard starts over with it.
    virtual void scoreboard_rider_activated(const models::RiderPtr& rider) { (void)rider; }
    // A rider is asked for on the displays: results held for it are let go.
    virtual void display_rider_requested(const models::RiderPtr& rider) { (void)rider; }
    // The small scoreboard already shows the rider (its name, its round or its result) and keeps it.
    virtual bool scoreboard_keeps_rider(const models::RiderPtr& rider, bool is_display_rider)
    {
        (void)rider;
        (void)is_display_rider;
        return false;
    }
    // The displays show another rider; while a round or a countdown is on, the small scoreboard keeps
    // what it shows.
    virtual void display_rider_changed(const models::RiderPtr& rider, bool round_on)
    {
        (void)rider;
        (void)round_on;
    }

    // The name the scoreboard shows during the rider's countdown, asked before the clock is reset.
    virtual std::string countdown_rider_name(const models::RiderPtr& rider) { return rider->rider_name; }
    // The bell's countdown began for the rider (scoreboard, beeps, start gates).
    virtual void countdown_begun(const models::RiderPtr& rider, const std::string& name)
    {
        (void)rider;
        (void)name;
    }
    virtual void countdown_running(double remaining) { (void)remaining; }
    virtual void countdown_halted(double remaining) { (void)remaining; }
    // The countdown ended as ready ("KÉSZ").
    virtual void countdown_ready() {}
    virtual void clock_started(bool resuming, double elapsed)
    {
        (void)resuming;
        (void)elapsed;
    }
    virtual void clock_paused(double elapsed) { (void)elapsed; }
    virtual void clock_reset(const models::Rider* rider, bool refresh_led)
    {
        (void)rider;
        (void)refresh_led;
    }
    // Before and after the clock stops at a finish (the scoreboard's result mode).
    virtual void round_stopping() {}
    virtual void round_stopped() {}
    virtual void finish_led_result(const models::RiderPtr& rider, double elapsed)
    {
        (void)rider;
        (void)elapsed;
    }
    // A finished round: published at once, saved a moment later, the jump-off prompt afterwards.
    virtual void round_finished(const models::RiderPtr& rider) { (void)rider; }
    // A round eliminated at the time limit while the clock ran.
    virtual void round_excluded(const models::RiderPtr& rider) { (void)rider; }
    virtual void publish_soon() {}
    virtual void refresh_schedule_status() {}
};

// The course values the cards hold; the round asks the open protocol first.
struct CourseCards
{
    std::function<std::optional<double>()> time_allowed;
    std::function<std::optional<double>()> time_limit;
    std::function<std::optional<double>()> ideal_time;
    std::function<std::optional<double>()> jump_off_time_allowed;
    std::function<std::optional<double>()> jump_off_time_limit;
};

// What the round remembers of courses between fan-outs, classes and the venue server's snapshots.
struct CourseMemory
{
    // The course of the last fan-out or restore: only a course that differs from it clears the protocol's
    // overrides and recomputes the results.
    std::optional<CourseDataState> last_course_data_state;
    // A course change waits for the next live publication.
    bool course_sync_dirty = false;
    // The last course typed for each (event, class height).
    std::map<std::pair<std::string, int>, CourseDataState> course_data_by_height;
    // The course and obstacle layout of the last other competition loaded, when it had them.
    std::optional<CourseDataState> previous_competition_course_data;
    std::optional<nlohmann::json> previous_competition_protocol_setup;
    // The resolved start-list file whose course the cards hold.
    std::filesystem::path loaded_course_competition_identity;
    // The venue server's course snapshot this machine's course builds on.
    long long course_snapshot_version = 0;
    QString course_snapshot_competition_id;
};

// The judge's round of the open competition: the clock, the bell's countdown, the current rider and the
// active scope, the course values in force, the protocol's edit revision and the jump-off state, shared
// with the open protocol window. The main window forwards its buttons here and renders through RoundView.
class JudgeRound : public QObject
{
public:
    static constexpr double COUNTDOWN_SECONDS = 45.0;

    JudgeRound(const common::Clock& clock, look::Prompter& prompter, QObject* parent = nullptr);
    ~JudgeRound() override;

    // The view; null gives the silent one.
    void set_view(RoundView* view);
    void set_course_cards(CourseCards cards) { m_cards = std::move(cards); }

    models::Competition& competition() { return m_competition; }
    const models::Competition& competition() const { return m_competition; }
    rules::RuleEngine& rule_engine() { return m_rule_engine; }
    const rules::RuleEngine& rule_engine() const { return m_rule_engine; }
    timer::LiveTimer& live_timer() { return *m_live_timer; }
    const timer::LiveTimer& live_timer() const { return *m_live_timer; }
    // The state the protocol window reads and writes (countdown, pause, revisions, jump-off schedule).
    protocol::ProtocolOwnerState& state() { return m_state; }
    const protocol::ProtocolOwnerState& state() const { return m_state; }
    QTimer* countdown_timer() const { return m_countdown_timer; }
    look::Prompter& prompter() const { return m_prompter; }
    const common::Clock& clock() const { return m_clock; }

    // The protocol session and its window.
    bool session_active = false;
    protocol::ProtocolWidget* protocol = nullptr;
    // The rider the displays and the live state show as current.
    models::RiderPtr display_rider;
    // When the running countdown (re)started, in monotonic seconds.
    std::optional<double> countdown_started_at;
    bool time_limit_question_open = false;
    // Gate roles passed in this round; the reset empties it.
    std::set<QString> photocell_roles_passed;
    CourseMemory course;

    // The bell: the next rider when this one's round is over (the first jump-off rider after the last
    // base rider), then the 45-second countdown.
    void ring_bell();
    void update_countdown();
    // Ready: the countdown is over (0 s left, "KÉSZ"); else its remaining time stays.
    void cancel_countdown(bool ready = true);
    bool stop_countdown();
    bool start_timer();
    // Continues a stopped countdown, stops a running one, or pauses the running round's clock.
    bool pause_timer();
    // Back to 0 and ready; with clear_result the current rider's round in the active scope is undone.
    void reset_timer(bool clear_result = true, bool refresh_led = true);
    // Ends the round at the clock's reading; nothing when it only stopped a countdown or there is no
    // current rider, false when a style score was cancelled.
    std::optional<bool> stop_and_save_result();
    // Eliminates the running round at the time limit when the judge says so; true when it did.
    bool exclude_at_time_limit(double seconds);

    // Asks once whether a rider over the time limit is eliminated ("exclude") or goes on ("continue");
    // a stored decision is given back unasked, a second question meanwhile gives empty text.
    std::string ask_time_limit_exclusion(models::Rider& rider, bool jump_off);
    // The REV practical exam's outcome after a finish: "passed" (rank 1) or "failed" (no rank); closing the
    // question counts as failed.
    std::string ask_rev_exam_result(models::Rider& rider);
    bool ask_style_score(models::Rider& rider);

    // Course values in force: the open protocol's, else the active card's.
    std::optional<double> current_time_allowed() const;
    std::optional<double> current_time_limit() const;
    std::optional<double> base_ideal_time() const;
    std::optional<double> base_time_allowed() const;

    bool current_round_running() const;
    // Timing not yet shared: the clock or a countdown in use, an unsent protocol edit, or any rider with a
    // status, a time, faults or protocol cells. It holds the automatic refresh of the start list back.
    bool has_local_timing_work() const;

    // A running round reads the clock; a finished one its own time, the base time when the jump-off
    // has none yet.
    double metric_elapsed_seconds(const models::Rider* rider,
                                  std::optional<double> seconds = std::nullopt) const;
    // The figures of the given (else the current) rider at the given (else the clock's) seconds.
    rules::LiveMetrics current_metrics(std::optional<double> seconds = std::nullopt,
                                       const models::Rider* rider = nullptr) const;
    // The clock at the seconds: the running rider's derived figures and the exclusion at the time limit,
    // then the timer card and the current-rider card. Silent during a countdown.
    void update_timer_display(double seconds);
    // The current-rider card: the rider's official row where one exists; during a countdown its own
    // figures, else the clock's reading.
    void update_current_rider();
    // Makes a rider of the active list current; refused while the clock runs or is paused, and during a
    // countdown unless told to interrupt it.
    bool activate_rider(const models::RiderPtr& rider, bool sync_startlist = true,
                        bool interrupt_countdown = false);
    // Makes a rider the one the displays show; false only without a rider.
    bool set_display_rider(const models::RiderPtr& rider);
    // After the delay the rider becomes the displayed one, when it is still the protocol's selected rider
    // and no round or countdown is on; a newer request replaces a waiting one.
    void schedule_delayed_rider_name(const models::RiderPtr& rider, int delay_ms = 5000);
    void cancel_delayed_rider_name();
    // A change of the round is an edit of the open protocol: its revision, its unsent mark and its undo
    // step. Silent while another machine's state is applied.
    void mark_protocol_changed();
    void claim_protocol_timer();
    // The open protocol's selected row and scope become the current rider before the clock starts;
    // false when the protocol refuses. True without an open protocol.
    bool activate_protocol_timing_selection();
    // The competition's mode, with a championship jump-off of a faults_time class as its jump-off mode.
    std::string display_result_mode() const;

    double clock_seconds() const;
    bool competition_has_published_result(const QString& competition_id)
    {
        return view().competition_has_published_result(competition_id);
    }

private:
    RoundView& view() { return m_view ? *m_view : m_silent; }
    // Bell steps: moving on from a complete result and putting the protocol on the rider's first cell.
    // False when the bell stops here.
    bool advance_for_bell(models::RiderPtr& rider);
    bool round_complete(const models::Rider& rider) const;
    int protocol_row_of(const models::RiderPtr& rider) const;
    void select_first_jump_cell(int row, bool jump_off);

    const common::Clock& m_clock;
    look::Prompter& m_prompter;
    RoundView m_silent;
    RoundView* m_view = nullptr;
    CourseCards m_cards;
    models::Competition m_competition;
    rules::RuleEngine m_rule_engine;
    protocol::ProtocolOwnerState m_state;
    timer::LiveTimer* m_live_timer = nullptr;
    QTimer* m_countdown_timer = nullptr;
    // The waiting delayed name and its rider.
    QTimer* m_delayed_name_timer = nullptr;
    models::RiderPtr m_delayed_name_rider;
};

// The round's part of the protocol window's owner: the competition, the clock and the timing operations
// go to the round; everything else is silent. The main window's owner adds its displays and network.
class RoundProtocolOwner : public protocol::ProtocolOwner
{
public:
    explicit RoundProtocolOwner(JudgeRound& round) : m_round(round) {}

    models::Competition& competition() override { return m_round.competition(); }
    timer::LiveTimer& live_timer() override { return m_round.live_timer(); }
    protocol::ProtocolOwnerState& protocol_state() override { return m_round.state(); }
    QString timer_label_text() const override { return {}; }
    bool has_network_config() const override { return false; }
    const common::Clock& clock() const override { return m_round.clock(); }
    bool competition_has_published_result(const QString& competition_id) override
    {
        return m_round.competition_has_published_result(competition_id);
    }

    void stop_and_save_result() override { m_round.stop_and_save_result(); }
    void start_timer() override { m_round.start_timer(); }
    bool pause_timer() override { return m_round.pause_timer(); }
    void reset_timer(bool clear_result) override { m_round.reset_timer(clear_result); }
    void ring_bell() override { m_round.ring_bell(); }
    void cancel_countdown(bool ready) override { m_round.cancel_countdown(ready); }
    bool confirm_jump_off_start() override { return true; }
    double metric_elapsed_seconds(const models::Rider& rider, double seconds) override;
    void start_protocol_save_timer() override {}

    void set_display_rider(const models::RiderPtr& rider) override { m_round.display_rider = rider; }
    void update_current_rider() override {}
    void select_current_startlist_row() override {}
    void focus_ranked_rider_in_results(const models::RiderPtr& rider) override { (void)rider; }
    void refresh_results() override {}

    screens::PhotocellPanel* photocell_panel() override { return nullptr; }
    QString current_protocol_competition_id() override { return m_round.state().current_competition_id; }

    void record_manual_protocol_row_deletion(const models::RiderPtr& rider) override { (void)rider; }
    void notify_manual_protocol_roster_change() override {}

    app::BackgroundTaskDispatcher* dispatcher() override { return nullptr; }
    net::client::SyncConfig live_network_config() override { return {}; }
    void remember_remote_live_state(const nlohmann::json& payload) override { (void)payload; }

    void show_led_rider_name(const models::RiderPtr& rider) override { (void)rider; }
    void finish_led_result(const models::RiderPtr& rider, std::optional<double> elapsed) override
    {
        (void)rider;
        (void)elapsed;
    }
    std::optional<int> led_result_cycle_remaining_ms(const models::RiderPtr& rider) override
    {
        (void)rider;
        return std::nullopt;
    }
    void schedule_delayed_rider_name(const models::RiderPtr& rider, int delay_ms) override
    {
        (void)rider;
        (void)delay_ms;
    }
    bool prepare_championship_second_round(bool confirm) override
    {
        (void)confirm;
        return false;
    }

protected:
    JudgeRound& m_round;
};

} // namespace vyx::gui::event_session
