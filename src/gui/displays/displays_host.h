#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <QString>

#include "led/led_display_state.h"
#include "led/led_settings.h"
#include "led/scoreboard_sender.h"
#include "models/competition.h"
#include "models/rider.h"
#include "net/client/sync_config.h"
#include "portal/competition_tree.h"

class QDialog;
class QObject;
class QWidget;

namespace vyx::app
{
class BackgroundTaskDispatcher;
class SettingsStore;
} // namespace vyx::app

namespace vyx::common
{
class Clock;
}

namespace vyx::rules
{
class RuleEngine;
struct LiveMetrics;
} // namespace vyx::rules

namespace vyx::timer
{
class LiveTimer;
}

namespace vyx::gui::look
{
class Prompter;
}

namespace vyx::gui::event_session
{
class JudgeRound;
}

namespace vyx::gui::displays
{

class ChampionshipControls;
class ChampionshipSession;
class LedWallAutomation;
class ScoreboardDriver;

// What the displays keep between the window's calls and their own: the championship final of the open
// protocol and the small scoreboard with what it shows. The window owns one and starts or ends a protocol
// session with it; the displays read and write it through their host.
struct DisplaysState
{
    // The small scoreboard's settings, saved in the event's settings; whether they switch it on, what it
    // shows, and its sender (null when it is off).
    vyx::led::LedSettings led_settings;
    std::unique_ptr<vyx::led::LedDisplayState> led_display_state;
    bool led_display_enabled = false;
    std::unique_ptr<vyx::led::ScoreboardSender> led_display_sender;
    // The championship spotlight of the last finished ranked result (event_id and competition_id added);
    // the live state carries it while both are the open ones.
    std::optional<nlohmann::json> led_championship_spotlight;

    // The open protocol's championship final context; none when the class is no final.
    std::optional<nlohmann::json> active_championship_protocol_context;
    // The class's championship context for the LED wall, read when the protocol opened.
    nlohmann::json led_championship_context = nlohmann::json::object();
    // The wall waits for the competition's start to leave its programme for the live results.
    bool led_wall_competition_start_pending = false;

    // Monotonic seconds since which the idle programme runs.
    double led_idle_started_at = 0.0;
    // The rider whose finished result the small scoreboard shows (its rider key); empty when none.
    std::string led_finished_rider_key;
    // The rider whose name the small scoreboard shows, and the monotonic seconds since which it shows.
    std::string led_rider_name_key;
    double led_rider_name_shown_since = 0.0;
};

// What the displays need of the window they serve and of its open event, and nothing more. The window
// implements it over itself; tests implement it over a competition of their own.
class DisplaysHost
{
public:
    virtual ~DisplaysHost() = default;

    // The window's seams: the prompter, the parent of the displays' questions, the object whose life bounds
    // their timers, the clock, the background jobs (null: none run) and the modal dialog runner.
    virtual look::Prompter& prompter() const = 0;
    virtual QWidget* dialog_parent() = 0;
    virtual QObject& context() = 0;
    virtual const common::Clock& clock() const = 0;
    virtual app::BackgroundTaskDispatcher* background_tasks() const = 0;
    virtual int run_window_dialog(QDialog& dialog) = 0;

    // The displays' own state and the window's parts of it.
    virtual DisplaysState& displays_state() = 0;
    virtual const DisplaysState& displays_state() const = 0;
    // The small scoreboard's settings, saved in the event's settings; its state and its sender (null when
    // it is off).
    virtual vyx::led::LedSettings& led_settings() = 0;
    virtual const vyx::led::LedSettings& led_settings() const = 0;
    virtual app::SettingsStore& event_settings() const = 0;
    virtual vyx::led::LedDisplayState* led_display_state() const = 0;
    virtual vyx::led::ScoreboardSender* led_display_sender() const = 0;
    // The championship spotlight the live state carries (event_id and competition_id added).
    virtual std::optional<nlohmann::json>& championship_spotlight() = 0;
    // The displays' services as the window holds them (the defaults where none is installed).
    virtual ScoreboardDriver& scoreboard() = 0;
    virtual LedWallAutomation& led_wall() = 0;
    virtual ChampionshipSession& championship_session() = 0;
    virtual ChampionshipControls& championship() = 0;

    // The open event and competition, and the judge's round on it.
    virtual std::optional<QString> current_event_id() const = 0;
    virtual QString current_protocol_competition_id() const = 0;
    virtual QString current_class_name() const = 0;
    // The portal's list of the event's competitions.
    virtual const portal::PortalCompetitionList& online_competitions() const = 0;
    virtual models::Competition& competition() const = 0;
    virtual rules::RuleEngine& rule_engine() const = 0;
    virtual timer::LiveTimer& live_timer() const = 0;
    virtual event_session::JudgeRound& round() = 0;
    virtual const event_session::JudgeRound& round() const = 0;
    // The mode the results are shown in, and the riders that go on to the jump-off.
    virtual std::string display_result_mode() const = 0;
    virtual models::RiderList jump_off_candidate_riders() const = 0;
    virtual bool jump_off_candidates_available() const = 0;
    // The live figures of the round at the given seconds, and the time they count for the rider.
    virtual rules::LiveMetrics current_metrics(double seconds) const = 0;
    virtual double metric_elapsed_seconds(const models::Rider* rider, double seconds) const = 0;
    // The jump-off preview's text for the small scoreboard; empty when none is shown.
    virtual QString jump_off_led_preview_text() const = 0;
    // The setup dialog or the competition start preview while shown; null otherwise.
    virtual QDialog* protocol_setup_dialog() const = 0;
    // The course cards' values (base and jump-off) as stored.
    virtual nlohmann::json course_data() const = 0;
    virtual nlohmann::json jump_off_course_data() const = 0;

    // The window's steps the displays take part in.
    virtual bool activate_rider(const models::RiderPtr& rider) = 0;
    virtual bool set_display_rider(const models::RiderPtr& rider) = 0;
    virtual void cancel_delayed_rider_name() = 0;
    virtual void cancel_countdown(bool ready) = 0;
    virtual void schedule_led_refresh() = 0;
    virtual void mark_active_protocol_changed() = 0;
    virtual void protocol_result_changed() = 0;
    virtual void protocol_course_data_changed(const nlohmann::json& course_data,
                                              const nlohmann::json& jump_off_course_data) = 0;
    virtual void sync_jump_off_photocell_layout(const nlohmann::json& setup) = 0;
    virtual void maybe_prompt_jump_off_start_time(bool force) = 0;
    virtual bool start_competition_from_protocol() = 0;
    virtual void set_photocell_competition_monitoring(bool active) = 0;

    // The venue link: the network settings (saved, and as the open protocol session uses them), whether
    // the venue server was found unreachable, and the live state.
    virtual net::client::SyncConfig network_config() const = 0;
    virtual net::client::SyncConfig live_network_config() const = 0;
    virtual bool server_connection_failed() const = 0;
    // The live state built now; throws where it cannot be built.
    virtual nlohmann::ordered_json live_state_payload() = 0;
    // The live state record of the publishing service; none where it cannot be built.
    virtual std::optional<nlohmann::json> live_state_record() = 0;
    virtual void queue_live_publish() = 0;
    virtual void publish_live_state() = 0;
    // The next live publication goes out even when its content did not change.
    virtual void forget_live_publish_signature() = 0;
};

} // namespace vyx::gui::displays
