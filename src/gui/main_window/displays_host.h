/*
 * Declares the adapter through which the displays code reaches the main window while seeing only
 * the DisplaysHost interface. The adapter holds nothing but a reference to the window. Getters
 * that return a reference or pointer open live state, while those that return a value give a copy
 * taken at the time of the call. A new need of the displays therefore starts as a virtual in
 * DisplaysHost and is answered here.
 */
#pragma once

#include "gui/displays/displays_host.h"

namespace vyx::gui::main_window
{

// The forward declaration is enough because this header only stores and passes a reference; code
// that touches the window's members needs its full type.
class MainWindow;

// The displays' host over the main window: each call forwards to the window's fields and members.
class WindowDisplaysHost final : public displays::DisplaysHost
{
public:
    // Takes no ownership: the window must outlive this object. The explicit keyword stops a window
    // from being turned into a host by accident.
    explicit WindowDisplaysHost(MainWindow& window) : m_window(window) {}

    look::Prompter& prompter() const override;
    QWidget* dialog_parent() override;
    QObject& context() override;
    const common::Clock& clock() const override;
    app::BackgroundTaskDispatcher* background_tasks() const override;
    int run_window_dialog(QDialog& dialog) override;

    // The overload pairs keep a const host read-only for this state, while a mutable host lets its
    // callers change it.
    displays::DisplaysState& displays_state() override;
    const displays::DisplaysState& displays_state() const override;
    vyx::led::LedSettings& led_settings() override;
    const vyx::led::LedSettings& led_settings() const override;
    app::SettingsStore& event_settings() const override;
    // A borrowed pointer that can be null, as can the sender's below; test both before use.
    vyx::led::LedDisplayState* led_display_state() const override;
    vyx::led::ScoreboardSender* led_display_sender() const override;
    std::optional<nlohmann::json>& championship_spotlight() override;
    displays::ScoreboardDriver& scoreboard() override;
    displays::LedWallAutomation& led_wall() override;
    displays::ChampionshipSession& championship_session() override;
    displays::ChampionshipControls& championship() override;

    std::optional<QString> current_event_id() const override;
    QString current_protocol_competition_id() const override;
    QString current_class_name() const override;
    const portal::PortalCompetitionList& online_competitions() const override;
    models::Competition& competition() const override;
    rules::RuleEngine& rule_engine() const override;
    timer::LiveTimer& live_timer() const override;
    event_session::JudgeRound& round() override;
    const event_session::JudgeRound& round() const override;
    std::string display_result_mode() const override;
    models::RiderList jump_off_candidate_riders() const override;
    bool jump_off_candidates_available() const override;
    rules::LiveMetrics current_metrics(double seconds) const override;
    double metric_elapsed_seconds(const models::Rider* rider, double seconds) const override;
    QString jump_off_led_preview_text() const override;
    QDialog* protocol_setup_dialog() const override;
    nlohmann::json course_data() const override;
    nlohmann::json jump_off_course_data() const override;

    bool activate_rider(const models::RiderPtr& rider) override;
    bool set_display_rider(const models::RiderPtr& rider) override;
    void cancel_delayed_rider_name() override;
    void cancel_countdown(bool ready) override;
    void schedule_led_refresh() override;
    void mark_active_protocol_changed() override;
    void protocol_result_changed() override;
    void protocol_course_data_changed(const nlohmann::json& course_data,
                                      const nlohmann::json& jump_off_course_data) override;
    void sync_jump_off_photocell_layout(const nlohmann::json& setup) override;
    void maybe_prompt_jump_off_start_time(bool force) override;
    bool start_competition_from_protocol() override;
    void set_photocell_competition_monitoring(bool active) override;

    net::client::SyncConfig network_config() const override;
    net::client::SyncConfig live_network_config() const override;
    // False also covers a connection that has not been checked yet, so it does not prove that the
    // server answers.
    bool server_connection_failed() const override;
    nlohmann::ordered_json live_state_payload() override;
    std::optional<nlohmann::json> live_state_record() override;
    void queue_live_publish() override;
    void publish_live_state() override;
    void forget_live_publish_signature() override;

private:
    // A reference cannot be rebound, so one host serves one window for its whole life and cannot
    // be assigned from another.
    MainWindow& m_window;
};

} // namespace vyx::gui::main_window
