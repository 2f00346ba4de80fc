/*
 * Stands in for the protocol window's owner by combining real collaborators with preset answers
 * and a call log. Tests set the public fields, run protocol code against the owner interface, then
 * inspect the state, the timer and the log. Time comes from the fake clock that the timer and
 * clock() share. The inline accessors hand out members without logging, whereas the operations
 * defined out of line leave an entry.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../temp_dir.h"
#include "app/background_task_dispatcher.h"
#include "app/settings_store.h"
#include "common/clock.h"
#include "gui/protocol/protocol_owner.h"
#include "models/competition.h"
#include "gui/screens/photocell_panel.h"
#include "timer/live_timer.h"

namespace vyx::test
{

// The protocol window's owner for tests: a real LiveTimer on a FakeClock, a real Competition, a
// settable state, a real photocell panel on an INI store in its own temporary folder, and a log of
// every call ("start_timer", "set_display_rider 3", ...).
class FakeProtocolOwner final : public gui::protocol::ProtocolOwner
{
public:
    FakeProtocolOwner();
    ~FakeProtocolOwner() override;

    // Declared before the timer, which is constructed from it and must not outlive it; moving this
    // member below the timer would break both.
    common::FakeClock fake_clock;
    models::Competition competition_state;
    timer::LiveTimer timer;
    gui::protocol::ProtocolOwnerState state;
    // Folder, settings and panel must keep this order: each is built from the one before it, and
    // destruction runs backwards, so the panel goes first and the folder last.
    TempDir folder;
    std::unique_ptr<app::SettingsStore> settings;
    std::unique_ptr<gui::screens::PhotocellPanel> panel;
    // Whether photocell_panel() answers with the panel.
    bool has_panel = true;
    // A fixed text that does not follow the timer; a test that needs another label sets it itself.
    QString timer_label = QStringLiteral("0.00");
    // Independent of sync_config: live_network_config() returns that configuration even while this
    // flag is false.
    bool network_config = false;
    net::client::SyncConfig sync_config;
    // Answers of the operations that return something.
    bool pause_answer = true;
    bool confirm_jump_off_answer = true;
    // Empty by default, which answers that no remaining time is known; the same value is returned
    // for any rider.
    std::optional<int> led_remaining_ms;
    bool second_round_available = false;
    bool published_result = false;

    app::BackgroundTaskDispatcher background_tasks;
    std::vector<std::string> calls;
    // The calls whose name (the log entry up to the first blank) is `name`.
    int count(const std::string& name) const;

    models::Competition& competition() override { return competition_state; }
    timer::LiveTimer& live_timer() override { return timer; }
    // Returned by reference, so changes made by the code under test land in the same state that
    // the timer operations update.
    gui::protocol::ProtocolOwnerState& protocol_state() override { return state; }
    QString timer_label_text() const override { return timer_label; }
    bool has_network_config() const override { return network_config; }
    const common::Clock& clock() const override { return fake_clock; }
    bool competition_has_published_result(const QString& competition_id) override;

    void stop_and_save_result() override;
    void start_timer() override;
    bool pause_timer() override;
    void reset_timer(bool clear_result = false) override;
    void ring_bell() override;
    void cancel_countdown(bool ready) override;
    bool confirm_jump_off_start() override;
    double metric_elapsed_seconds(const models::Rider& rider, double seconds) override;
    void start_protocol_save_timer() override;
    void set_display_rider(const models::RiderPtr& rider) override;
    void update_current_rider() override;
    void select_current_startlist_row() override;
    void focus_ranked_rider_in_results(const models::RiderPtr& rider) override;
    void refresh_results() override;
    // The panel exists in either case; clearing has_panel only hides it, and can be done in the
    // middle of a test.
    gui::screens::PhotocellPanel* photocell_panel() override { return has_panel ? panel.get() : nullptr; }
    QString current_protocol_competition_id() override;
    void record_manual_protocol_row_deletion(const models::RiderPtr& rider) override;
    void notify_manual_protocol_roster_change() override;
    net::client::SyncConfig live_network_config() override;
    app::BackgroundTaskDispatcher* dispatcher() override { return &background_tasks; }
    void remember_remote_live_state(const nlohmann::json& payload) override;
    void show_led_rider_name(const models::RiderPtr& rider) override;
    void finish_led_result(const models::RiderPtr& rider, std::optional<double> elapsed) override;
    std::optional<int> led_result_cycle_remaining_ms(const models::RiderPtr& rider) override;
    void schedule_delayed_rider_name(const models::RiderPtr& rider, int delay_ms) override;
    bool prepare_championship_second_round(bool confirm) override;

private:
    // Entries are only appended here, so a test that wants a fresh count clears the public list
    // itself.
    void log(std::string entry) { calls.push_back(std::move(entry)); }
    static std::string who(const models::RiderPtr& rider);
};

} // namespace vyx::test
