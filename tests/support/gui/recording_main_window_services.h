#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gui/main_window/main_window_services.h"

namespace vyx::test
{

// Stands for the main window's whole outward half: records every call in order; the lock calls also
// record whether the window held the lock at that moment.
class RecordingMainWindowServices final : public gui::main_window::LivePublishing,
                                          public gui::main_window::ProtocolLockClient,
                                          public gui::main_window::LiveMirroring,
                                          public gui::main_window::ServerHealth,
                                          public gui::main_window::PublicPublishing,
                                          public gui::main_window::WebChangeRequests,
                                          public gui::main_window::ScoreboardDriver,
                                          public gui::main_window::LedWallAutomation
{
public:
    // One shared recorder in every slot of the services.
    static gui::main_window::MainWindowServices
    install(const std::shared_ptr<RecordingMainWindowServices>& fake);

    void attach(gui::main_window::MainWindow& window) override { m_window = &window; }

    void publish_live_state() override { record("publish_live_state"); }
    void flush_protocol_live_state() override;
    void release_protocol_lock() override;
    void poll_server_observer_live_state() override { record("poll_server_observer_live_state"); }
    void poll_server_health() override { record("poll_server_health"); }
    void publish_server_rendezvous() override { record("publish_server_rendezvous"); }
    void start_billing_settings_sync() override { record("start_billing_settings_sync"); }
    void update_online_badge() override { record("update_online_badge"); }
    void schedule_public_event_startlists(bool allow) override
    {
        record(allow ? "schedule_public_event_startlists(allow)" : "schedule_public_event_startlists");
    }
    void schedule_public_payment_snapshot() override { record("schedule_public_payment_snapshot"); }
    void prefetch_payments(const std::string& event_id) override { record("prefetch_payments " + event_id); }
    bool remember_result_entries(const nlohmann::json& schedule, const models::RiderList& riders,
                                 bool authoritative) override;
    void refresh_payments_after_results() override { record("refresh_payments_after_results"); }
    bool activate_led_wall_live_for_protocol() override
    {
        record("activate_led_wall_live_for_protocol");
        return true;
    }
    void poll_web_change_requests() override { record("poll_web_change_requests"); }
    void refresh_led_display() override { record("refresh_led_display"); }
    void forget_last_frame() override { record("forget_last_frame"); }
    void evaluate_led_wall_time_schedule() override { record("evaluate_led_wall_time_schedule"); }

    // What remember_result_entries answers.
    bool result_entries_changed = false;

    const std::vector<std::string>& calls() const { return m_calls; }
    int count(const std::string& call) const;
    void clear() { m_calls.clear(); }

private:
    void record(const std::string& call) { m_calls.push_back(call); }

    gui::main_window::MainWindow* m_window = nullptr;
    std::vector<std::string> m_calls;
};

} // namespace vyx::test
