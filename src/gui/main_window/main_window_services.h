#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QString>

#include "gui/venue_link/venue_link_services.h"
#include "models/competition.h"
#include "models/rider.h"

namespace vyx::gui::main_window
{

class MainWindow;

// The venue link's services, as the window names them.
using venue_link::LiveMirroring;
using venue_link::LivePublishing;
using venue_link::ProtocolLockClient;
using venue_link::PublicPublishing;
using venue_link::ServerHealth;
using venue_link::WebChangeRequests;

// What the window's own half calls of its outward half (small scoreboard, LED wall), one small
// interface per concern. The defaults do nothing and give the answers the window relies on; the outward
// components replace them one by one.
class WindowService
{
public:
    virtual ~WindowService() = default;
    // Called once the window is built far enough for the component to reach it.
    virtual void attach(MainWindow&) {}
};

// A rider's start position on the small scoreboard: its place in the jump-off list during a jump-off,
// else its start order above 0, else its place in the active list; none without a rider or a place.
std::optional<int> led_start_position_in(const models::Competition& competition,
                                         const models::RiderPtr& rider);

// The small scoreboard's redraw.
class ScoreboardDriver : public WindowService
{
protected:
    // The window whose competition and settings the defaults read.
    MainWindow* m_scoreboard_window = nullptr;

public:
    virtual void refresh_led_display() {}
    // Forgets the frame sent last, so that the next redraw sends again.
    virtual void forget_last_frame() {}

    void attach(MainWindow& window) override { m_scoreboard_window = &window; }
    // How the digits are driven: "countdown", "countdown_stopped", "running", "paused", "finished";
    // empty: the state's own frames.
    virtual void set_led_digit_mode(const std::string& /*mode*/) {}
    // "time" while the countdown's digits are shown; empty: none.
    virtual void set_led_countdown_view(const std::string& /*view*/) {}
    // Forgets the native program started last, so that the next one is started even when it is the same.
    virtual void forget_native_text_key() {}
    virtual void show_led_rider_name(const models::RiderPtr& /*rider*/) {}
    // The rider's final time and faults, then the cycle of its result items.
    virtual void finish_led_result(const models::RiderPtr& /*rider*/, std::optional<double> /*elapsed*/) {}
    // The name shown at the start of the bell's countdown: the rider's name while names are shown. A driver
    // that tracks the names on screen gives empty text for a name already up long enough.
    virtual std::string bell_countdown_rider_name(const models::RiderPtr& rider);
    // The rider's start position in the active list (led_start_position_in).
    virtual std::optional<int> led_start_position_for(const models::RiderPtr& rider);
    // The position of the rider the displays show (the current rider).
    virtual std::optional<int> current_led_start_position();
    // Asked first by a timing start; true when the phase-one time stays up and the running clock must not
    // start now.
    virtual bool begin_two_phase_led_time_hold() { return false; }
    // One redraw on the next turn of the event loop.
    virtual void schedule_led_refresh();
    // Ends a pending or running final showcase.
    virtual void cancel_led_showcase() {}
    // The competition start preview's countdown callback; false when nothing was shown.
    virtual bool show_small_led_competition_start_countdown(const QString& /*text*/) { return false; }
    // The preview's time source: the open competition's start (or the next class's) from the event's
    // competition list, local time; none when none is known.
    virtual std::optional<QDateTime> next_led_competition_start_at(std::optional<QDateTime> now = {});

    // The protocol session's scenes. Entering shows the rider, leaving starts the idle programme; false
    // without a connected scoreboard.
    virtual bool start_led_scene_transition(bool /*entering*/, const models::RiderPtr& /*rider*/ = {})
    {
        return false;
    }
    // The top list after the competition's end, unless the settings or a championship-only final leave it
    // out.
    virtual void schedule_led_final_showcase() {}
    virtual void stop_led_final_showcase() {}
    virtual void show_led_progressive_score(const models::RiderPtr& /*rider*/) {}

    // Championship finals: asks whether the competition is finished, once the championship checks let it.
    virtual void maybe_confirm_competition_finished() {}

    // The result cycle, the running-time toggle and the sender's replacement.
    // Milliseconds left of the rider's first pass through its result cycle; none when the driver cannot tell.
    virtual std::optional<int> led_result_cycle_remaining_ms(const models::RiderPtr& /*rider*/)
    {
        return std::nullopt;
    }
    // The protocol window's running-time toggle; gives the value in force afterwards.
    virtual bool set_led_running_time_visible(bool visible) { return visible; }
    // Told after apply_led_settings made a new sender.
    virtual void led_sender_replaced() {}
    // A protocol window opens: the previous window's end-of-class answer no longer holds.
    virtual void forget_competition_finish() {}
};

// Timed programmes of the LED wall.
class LedWallAutomation : public WindowService
{
public:
    virtual void evaluate_led_wall_time_schedule() {}
    // Puts the wall on the live programme for the protocol's competition; false when that failed.
    virtual bool activate_led_wall_live_for_protocol() { return true; }
    // Asked before every timing start (bell and clock); false stops the start.
    virtual bool confirm_active_protocol_competition_start() { return true; }
    // Gives up a held final championship table when another rider is displayed; true when one was held.
    virtual bool release_held_championship_results_for_rider(const models::RiderPtr& /*rider*/)
    {
        return false;
    }

    // The protocol session's programmes and layers; each gives false when nothing was shown.
    // The programme configured for an opened protocol; false when none is configured or it failed.
    virtual bool activate_led_wall_program_for_protocol_start() { return false; }
    virtual bool activate_led_wall_program_after_protocol() { return false; }
    virtual bool set_led_wall_final_results_visible(bool /*visible*/) { return false; }
    virtual bool reload_large_led_wall() { return false; }
    // The fixed championship standings of the given context (null: the protocol's championship).
    virtual bool set_led_wall_championship_fixed_visible(bool /*visible*/,
                                                         const nlohmann::json* /*context*/ = nullptr)
    {
        return false;
    }

    // Championship finals: holds the final championship table (the standings) on the wall; false when
    // nothing was shown. While held, no spotlight is fetched or stored.
    virtual bool hold_finished_championship_results(const nlohmann::json& /*standings*/) { return false; }
    virtual bool championship_results_held() const { return false; }
};

// The championship final around a protocol session (contexts from the public web, the second round, the
// tie-break and the competition's start and end). Without a championship nothing of it applies.
class ChampionshipSession : public WindowService
{
public:
    // The competition's championship final context; nothing when it is no final.
    virtual std::optional<nlohmann::json> active_championship_final_context() { return std::nullopt; }
    // The competition's championship context for the LED wall.
    virtual nlohmann::json current_championship_led_context() { return nlohmann::json::object(); }
    // The context with the wall's championship settings; what the protocol window's button reads.
    virtual nlohmann::json championship_led_wall_settings(const nlohmann::json& context) { return context; }
    // Builds the second round; false when this machine cannot.
    virtual bool prepare_championship_second_round(bool /*confirm*/) { return false; }
    virtual void maybe_prepare_championship_second_round() {}
    // Forgets the answer to the competition-finished question and the results it was asked about.
    virtual void forget_competition_finished_answer() {}
    virtual void maybe_confirm_competition_finished() {}
    virtual void sync_active_championship_tie_break() {}
    // The tie-break check's delay after a result change: 0 once the championship jump-off is over.
    virtual int championship_tie_sync_delay_ms() { return 1000; }
    // The protocol window asks whether the competition starts at a cell; false when it does not.
    virtual bool confirm_competition_start_from_protocol(int /*row*/, int /*column*/) { return false; }
    virtual bool end_competition_from_protocol() { return false; }
};

// Championship figures and the spotlight of a finished championship result.
class ChampionshipControls : public WindowService
{
public:
    // On a final day that counts only for the championship: the rider's carried championship total with
    // the live faults; none in every other case.
    virtual std::optional<double> championship_final_live_faults(const models::Rider* /*rider*/,
                                                                 double /*live_faults*/)
    {
        return std::nullopt;
    }
    virtual void schedule_finished_championship_spotlight() {}
};

// The outward half as the window holds it; a null member gets the default.
struct MainWindowServices
{
    std::shared_ptr<LivePublishing> live;
    std::shared_ptr<ProtocolLockClient> protocol_lock;
    std::shared_ptr<LiveMirroring> mirroring;
    std::shared_ptr<ServerHealth> health;
    std::shared_ptr<PublicPublishing> publishing;
    std::shared_ptr<WebChangeRequests> web_requests;
    std::shared_ptr<ScoreboardDriver> scoreboard;
    std::shared_ptr<LedWallAutomation> led_wall;
    std::shared_ptr<ChampionshipSession> championship_session;
    std::shared_ptr<ChampionshipControls> championship;

    // What the venue link's services reach of the window; made by attach_all.
    std::shared_ptr<venue_link::VenueLinkHost> venue_link_host;

    // Every null member replaced by its default.
    void fill_defaults();
    void attach_all(MainWindow& window);
};

} // namespace vyx::gui::main_window
