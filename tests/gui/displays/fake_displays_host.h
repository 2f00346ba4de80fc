/*
 * Answers the displays' questions about the window from memory, so that their services run without
 * one. Queries read public fields the test sets, or the one judge's round kept inside, while most
 * commands only append their own name to a shared log and change nothing else. The services sit
 * behind shared pointers the test may replace, and a replacement has to be installed before
 * attach_services(), which hands this host to whichever objects are there at that moment. A test
 * then calls its service directly and reads the fields and the log.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <QDialog>
#include <QWidget>

#include "app/settings_store.h"
#include "common/clock.h"
#include "gui/displays/display_services.h"
#include "gui/displays/displays_host.h"
#include "gui/event_session/judge_round.h"
#include "gui/look/scripted_prompter.h"
#include "led/led_display_state.h"
#include "led/led_settings.h"
#include "led/scoreboard_sender.h"
#include "rules/live_metrics.h"
#include "rules/rule_engine.h"
#include "timer/live_timer.h"

namespace vyx::test
{

// The displays' host without a main window: a judge's round of its own, the small scoreboard's parts
// the test installs, the default services until the test installs its own, and a log of every step the
// displays ask of the window.
class FakeDisplaysHost final : public gui::displays::DisplaysHost
{
public:
    // Keeps the clock and the settings by reference, so both must outlive the host. The round is
    // built with the prompter declared above it, which is therefore constructed earlier and
    // destroyed later than the round.
    FakeDisplaysHost(const common::Clock& clock, app::SettingsStore& settings)
        : m_clock(clock), m_settings(settings), m_round(clock, prompts)
    {}

    // What the test sets.
    mutable gui::look::ScriptedPrompter prompts;
    // A real widget, so a QApplication has to exist before a host is built.
    QWidget parent;
    gui::displays::DisplaysState state;
    // Separate from the settings, display state and sender inside DisplaysState: the accessors
    // below read these members, so a value set in the state's own copies does not show through
    // them.
    vyx::led::LedSettings led;
    // Null until the test installs one, and the accessor then returns that null as it is.
    std::unique_ptr<vyx::led::LedDisplayState> display_state;
    std::unique_ptr<vyx::led::ScoreboardSender> sender;
    // Handed out by mutable reference, so what a service writes here the test can read back
    // directly.
    std::optional<nlohmann::json> spotlight;
    // This and the next three pointers must not be null, because their accessors and
    // attach_services() dereference them unchecked. The defaults are plain objects of the base
    // class.
    std::shared_ptr<gui::displays::ScoreboardDriver> scoreboard_service =
        std::make_shared<gui::displays::ScoreboardDriver>();
    std::shared_ptr<gui::displays::LedWallAutomation> led_wall_service =
        std::make_shared<gui::displays::LedWallAutomation>();
    std::shared_ptr<gui::displays::ChampionshipSession> session_service =
        std::make_shared<gui::displays::ChampionshipSession>();
    std::shared_ptr<gui::displays::ChampionshipControls> championship_service =
        std::make_shared<gui::displays::ChampionshipControls>();
    // Borrowed, not owned: a dispatcher set here must live as long as the host uses it.
    app::BackgroundTaskDispatcher* tasks = nullptr;
    // No value stands for no current event, while the class below has only an empty string for
    // that.
    std::optional<QString> event_id;
    QString class_id;
    QString class_name;
    nlohmann::json competitions = nlohmann::json::array();
    net::client::SyncConfig config;
    bool connection_failed = false;
    // Ordered, so the keys stay in the order the test put them in.
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    // The steps asked of the window, in order.
    std::vector<std::string> calls;

    // Attaches every installed service to this host.
    void attach_services()
    {
        // A service swapped in after this needs attaching again, since only the objects installed
        // now receive the host.
        scoreboard_service->attach(*this);
        led_wall_service->attach(*this);
        session_service->attach(*this);
        championship_service->attach(*this);
    }

    // The same object the round was built with, so one script of answers serves both the round and
    // the displays. It is mutable because this const method gives out a changeable reference.
    gui::look::Prompter& prompter() const override { return prompts; }
    QWidget* dialog_parent() override { return &parent; }
    QObject& context() override { return parent; }
    const common::Clock& clock() const override { return m_clock; }
    app::BackgroundTaskDispatcher* background_tasks() const override { return tasks; }
    // The dialog is not executed, which would block the test waiting for a user. The caller gets
    // the answer of a cancelled dialog, and the log shows that it asked.
    int run_window_dialog(QDialog&) override
    {
        calls.push_back("run_window_dialog");
        return QDialog::Rejected;
    }

    gui::displays::DisplaysState& displays_state() override { return state; }
    const gui::displays::DisplaysState& displays_state() const override { return state; }
    vyx::led::LedSettings& led_settings() override { return led; }
    const vyx::led::LedSettings& led_settings() const override { return led; }
    app::SettingsStore& event_settings() const override { return m_settings; }
    // The raw pointer stays owned by the host and becomes invalid once the test replaces or resets
    // the member.
    vyx::led::LedDisplayState* led_display_state() const override { return display_state.get(); }
    vyx::led::ScoreboardSender* led_display_sender() const override { return sender.get(); }
    std::optional<nlohmann::json>& championship_spotlight() override { return spotlight; }
    gui::displays::ScoreboardDriver& scoreboard() override { return *scoreboard_service; }
    gui::displays::LedWallAutomation& led_wall() override { return *led_wall_service; }
    gui::displays::ChampionshipSession& championship_session() override { return *session_service; }
    gui::displays::ChampionshipControls& championship() override { return *championship_service; }

    std::optional<QString> current_event_id() const override { return event_id; }
    QString current_protocol_competition_id() const override { return class_id; }
    QString current_class_name() const override { return class_name; }
    const portal::PortalCompetitionList& online_competitions() const override { return competitions; }
    // These const accessors hand out changeable parts of the round, so a test may replace the rule
    // engine or load a start list through them.
    models::Competition& competition() const override { return m_round.competition(); }
    rules::RuleEngine& rule_engine() const override { return m_round.rule_engine(); }
    timer::LiveTimer& live_timer() const override { return m_round.live_timer(); }
    gui::event_session::JudgeRound& round() override { return m_round; }
    const gui::event_session::JudgeRound& round() const override { return m_round; }
    // Copied into a string of its own, so a result already taken does not change when the engine
    // is replaced.
    std::string display_result_mode() const override { return std::string(m_round.rule_engine().mode()); }
    models::RiderList jump_off_candidate_riders() const override { return {}; }
    bool jump_off_candidates_available() const override { return false; }
    // The figures of the current rider at the given seconds, without course values.
    rules::LiveMetrics current_metrics(double seconds) const override
    {
        // Kept in a local so that the raw pointer passed on stays valid for the whole call.
        // Without a current rider it is passed on as null.
        const models::RiderPtr current = m_round.competition().current_rider();
        return m_round.rule_engine().live_metrics(current.get(), seconds, std::nullopt, std::nullopt,
                                                  std::nullopt, m_round.competition().jump_off_active);
    }
    // The seconds come back unchanged for every rider, so an expected figure equals the time the
    // test passed in.
    double metric_elapsed_seconds(const models::Rider*, double seconds) const override { return seconds; }
    QString jump_off_led_preview_text() const override { return {}; }
    QDialog* protocol_setup_dialog() const override { return nullptr; }
    nlohmann::json course_data() const override { return nlohmann::json::object(); }
    nlohmann::json jump_off_course_data() const override { return nlohmann::json::object(); }

    // Reports success without touching the round: a test that needs another current rider sets the
    // competition's index itself.
    bool activate_rider(const models::RiderPtr&) override { return record("activate_rider"); }
    bool set_display_rider(const models::RiderPtr&) override { return record("set_display_rider"); }
    void cancel_delayed_rider_name() override { record("cancel_delayed_rider_name"); }
    // The log keeps names only, so a test cannot tell from it which flag was passed. The same
    // holds for the other commands with arguments.
    void cancel_countdown(bool) override { record("cancel_countdown"); }
    void schedule_led_refresh() override { record("schedule_led_refresh"); }
    void mark_active_protocol_changed() override { record("mark_active_protocol_changed"); }
    void protocol_result_changed() override { record("protocol_result_changed"); }
    void protocol_course_data_changed(const nlohmann::json&, const nlohmann::json&) override
    {
        record("protocol_course_data_changed");
    }
    void sync_jump_off_photocell_layout(const nlohmann::json&) override
    {
        record("sync_jump_off_photocell_layout");
    }
    void maybe_prompt_jump_off_start_time(bool) override { record("maybe_prompt_jump_off_start_time"); }
    // Answers true although no competition starts. Any state that a start would change is left for
    // the test to set.
    bool start_competition_from_protocol() override { return record("start_competition_from_protocol"); }
    void set_photocell_competition_monitoring(bool) override
    {
        record("set_photocell_competition_monitoring");
    }

    // Both configurations are the same member, so a test cannot give the live connection settings
    // of its own.
    net::client::SyncConfig network_config() const override { return config; }
    net::client::SyncConfig live_network_config() const override { return config; }
    bool server_connection_failed() const override { return connection_failed; }
    nlohmann::ordered_json live_state_payload() override { return payload; }
    // Holds a value even for the default empty payload. The conversion to plain json sorts the
    // keys, unlike the ordered payload above.
    std::optional<nlohmann::json> live_state_record() override { return nlohmann::json(payload); }
    void queue_live_publish() override { record("queue_live_publish"); }
    void publish_live_state() override { record("publish_live_state"); }
    void forget_live_publish_signature() override { record("forget_live_publish_signature"); }

private:
    // Returns true so that commands with a bool answer can log and succeed in one expression; the
    // void commands drop the value.
    bool record(const char* call)
    {
        calls.emplace_back(call);
        return true;
    }

    const common::Clock& m_clock;
    app::SettingsStore& m_settings;
    // Mutable for the const accessors above.
    mutable gui::event_session::JudgeRound m_round;
};

} // namespace vyx::test
