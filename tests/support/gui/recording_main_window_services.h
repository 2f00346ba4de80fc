/*
 * A test double that puts the calls on the main window's services into one list of texts instead
 * of carrying them out, apart from a few that go on to the real base class. A test shares one
 * recorder through install, sets the answers it wants, drives the window and then reads calls() or
 * count(). Yes-or-no steps take their answers from queues or from plain fields, and other results
 * are fixed. A window must be attached before the lock calls can read or set its lock.
 */
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/main_window/main_window_services.h"
#include "gui/venue_link/venue_link_host.h"

namespace vyx::test
{

// Stands for the main window's whole outward half: records every call in order; the lock calls also
// record whether the window held the lock at that moment.
class RecordingMainWindowServices final : public gui::venue_link::LivePublishing,
                                          public gui::venue_link::ProtocolLockClient,
                                          public gui::venue_link::LiveMirroring,
                                          public gui::venue_link::ServerHealth,
                                          public gui::venue_link::PublicPublishing,
                                          public gui::venue_link::WebChangeRequests,
                                          public gui::displays::ScoreboardDriver,
                                          public gui::displays::LedWallAutomation,
                                          public gui::displays::ChampionshipSession,
                                          public gui::displays::ChampionshipControls
{
public:
    // One shared recorder in every slot of the services.
    static gui::main_window::MainWindowServices
    install(const std::shared_ptr<RecordingMainWindowServices>& fake);

    // Keeps a plain pointer without owning it, so the host must outlive the calls that use it.
    void attach(gui::venue_link::VenueLinkHost& host) override { m_window = &host; }
    // Passed on to the real driver, because some overrides below fall back on its own answers.
    void attach(gui::displays::DisplaysHost& host) override { ScoreboardDriver::attach(host); }

    void publish_live_state() override { record("publish_live_state"); }
    bool flush_protocol_live_state() override;
    void release_protocol_lock() override;
    void poll_server_observer_live_state() override { record("poll_server_observer_live_state"); }
    void poll_server_health() override { record("poll_server_health"); }
    void publish_server_rendezvous() override { record("publish_server_rendezvous"); }
    void start_billing_settings_sync() override { record("start_billing_settings_sync"); }
    void update_online_badge() override { record("update_online_badge"); }
    // The two cases leave different texts, so a test can count them apart.
    void schedule_public_event_startlists(bool allow) override
    {
        record(allow ? "schedule_public_event_startlists(allow)" : "schedule_public_event_startlists");
    }
    void schedule_public_payment_snapshot() override { record("schedule_public_payment_snapshot"); }
    void prefetch_payments(const std::string& event_id) override { record("prefetch_payments " + event_id); }
    bool remember_result_entries(const nlohmann::json& schedule, const models::RiderList& riders,
                                 bool authoritative) override;
    void refresh_payments_after_results() override { record("refresh_payments_after_results"); }
    // Reports success without a script; a test cannot make this one fail.
    bool activate_led_wall_live_for_protocol() override
    {
        record("activate_led_wall_live_for_protocol");
        return true;
    }
    void poll_web_change_requests() override { record("poll_web_change_requests"); }
    void refresh_led_display() override { record("refresh_led_display"); }
    void forget_last_frame() override { record("forget_last_frame"); }
    void evaluate_led_wall_time_schedule() override { record("evaluate_led_wall_time_schedule"); }

    // The protocol session's outward steps; the lock's answers come from the scripts below.
    bool drain_live_publish() override { return answer("drain_live_publish", drain_answers); }
    bool acquire_protocol_lock() override;
    // Only the answer is played: a yes does not change the window's protocol.
    bool restore_authoritative_protocol_from_server() override
    {
        return answer("restore_authoritative_protocol_from_server", restore_answers);
    }
    // The state itself is not kept, just the fact that it was handed over.
    void remember_remote_live_state(const nlohmann::json&) override { record("remember_remote_live_state"); }
    bool start_led_scene_transition(bool entering, const models::RiderPtr& rider) override;
    void schedule_led_final_showcase() override { record("schedule_led_final_showcase"); }
    void stop_led_final_showcase() override { record("stop_led_final_showcase"); }
    void show_led_progressive_score(const models::RiderPtr& rider) override;
    bool activate_led_wall_program_for_protocol_start() override
    {
        record("activate_led_wall_program_for_protocol_start");
        return wall_start_program;
    }
    // Fixed at no, unlike the program at the protocol's start, which a test can set.
    bool activate_led_wall_program_after_protocol() override
    {
        record("activate_led_wall_program_after_protocol");
        return false;
    }
    // The argument is part of the text, so showing and hiding are counted apart.
    bool set_led_wall_final_results_visible(bool visible) override
    {
        record(visible ? "set_led_wall_final_results_visible(true)"
                       : "set_led_wall_final_results_visible(false)");
        return false;
    }
    bool reload_large_led_wall() override
    {
        record("reload_large_led_wall");
        return false;
    }
    // The context is not recorded, so a test sees the switch but not what came with it.
    bool set_led_wall_championship_fixed_visible(bool visible,
                                                 const nlohmann::json* /*context*/ = nullptr) override
    {
        record(visible ? "set_led_wall_championship_fixed_visible(true)"
                       : "set_led_wall_championship_fixed_visible(false)");
        return false;
    }
    std::optional<nlohmann::json> active_championship_final_context() override
    {
        record("active_championship_final_context");
        return final_context;
    }
    // An empty object, not null, so the caller can look up keys in it.
    nlohmann::json current_championship_led_context() override
    {
        record("current_championship_led_context");
        return nlohmann::json::object();
    }
    // Says that the second round was prepared, though nothing is changed.
    bool prepare_championship_second_round(bool confirm) override
    {
        record(confirm ? "prepare_championship_second_round(confirm)" : "prepare_championship_second_round");
        return true;
    }
    void maybe_prepare_championship_second_round() override
    {
        record("maybe_prepare_championship_second_round");
    }
    void forget_competition_finished_answer() override { record("forget_competition_finished_answer"); }
    void maybe_confirm_competition_finished() override { record("maybe_confirm_competition_finished"); }
    void sync_active_championship_tie_break() override { record("sync_active_championship_tie_break"); }
    // Neither number is recorded, and the answer is a fixed no. start_confirmed does not apply
    // here but to confirm_active_protocol_competition_start.
    bool confirm_competition_start_from_protocol(int, int) override
    {
        record("confirm_competition_start_from_protocol");
        return false;
    }
    bool end_competition_from_protocol() override
    {
        record("end_competition_from_protocol");
        return false;
    }

    // Scripted answers, first to last; an empty script answers yes.
    std::deque<bool> drain_answers;
    // A false at the front makes acquire_protocol_lock fail before it touches the window.
    std::deque<bool> lock_answers;
    // Used up one per call, like the other scripts: a single false fails the first restore, and
    // the next one succeeds.
    std::deque<bool> restore_answers;
    // Independent of the lock: a flush can be answered with yes although its text says "no lock".
    std::deque<bool> flush_answers;
    // What the wall's protocol-open programme answers.
    bool wall_start_program = true;
    // Empty until a test sets it, which means that no championship final is active.
    std::optional<nlohmann::json> final_context;
    // Told every call as it is recorded, so that a test can look at the window at that moment.
    std::function<void(const std::string&)> on_call;

    // The clock's and the current rider's scoreboard, wall and championship steps; the answers are the
    // defaults unless a test sets them.
    void set_led_digit_mode(const std::string& mode) override { record("set_led_digit_mode " + mode); }
    // The view's name follows the call's, so each view gives a text of its own.
    void set_led_countdown_view(const std::string& view) override
    {
        record("set_led_countdown_view " + view);
    }
    void forget_native_text_key() override { record("forget_native_text_key"); }
    void show_led_rider_name(const models::RiderPtr& rider) override;
    void finish_led_result(const models::RiderPtr& rider, std::optional<double> elapsed) override;
    std::string bell_countdown_rider_name(const models::RiderPtr& rider) override;
    std::optional<int> led_start_position_for(const models::RiderPtr& rider) override;
    // Answers with two_phase_hold, so by default no hold begins.
    bool begin_two_phase_led_time_hold() override
    {
        record("begin_two_phase_led_time_hold");
        return two_phase_hold;
    }
    void schedule_led_refresh() override { record("schedule_led_refresh"); }
    void cancel_led_showcase() override { record("cancel_led_showcase"); }
    // The shown text is recorded as UTF-8, and the answer is no.
    bool show_small_led_competition_start_countdown(const QString& text) override
    {
        record("show_small_led_competition_start_countdown " + text.toStdString());
        return false;
    }
    std::optional<QDateTime> next_led_competition_start_at(std::optional<QDateTime> now) override
    {
        record("next_led_competition_start_at");
        // The outer optional says whether the test decides at all, the inner one what the answer
        // is. An inner empty value therefore means "no start is planned", whereas an outer empty
        // one leaves the question to the driver. Assigning plain std::nullopt clears the outer
        // one.
        if (next_start)
            return *next_start;
        return ScoreboardDriver::next_led_competition_start_at(now);
    }
    // Yes by default, so a start goes ahead unless a test sets start_confirmed to false.
    bool confirm_active_protocol_competition_start() override
    {
        record("confirm_active_protocol_competition_start");
        return start_confirmed;
    }
    bool release_held_championship_results_for_rider(const models::RiderPtr& rider) override;
    std::optional<double> championship_final_live_faults(const models::Rider* rider,
                                                         double live_faults) override;
    void schedule_finished_championship_spotlight() override
    {
        record("schedule_finished_championship_spotlight");
    }

    // What live_state_payload answers; empty: nothing, as the default.
    std::function<std::optional<nlohmann::json>()> live_payload_answer;
    // Not recorded, so this call is missing from calls() and does not reach on_call. The function
    // is run anew each time, so its answer can follow the window's state.
    std::optional<nlohmann::json> live_state_payload() override
    {
        return live_payload_answer ? live_payload_answer() : std::nullopt;
    }

    // What remember_result_entries answers.
    bool result_entries_changed = false;
    // What the timing-start confirmation and the two-phase hold answer.
    bool start_confirmed = true;
    // Unlike start_confirmed this begins as no, so a test has to ask for the hold.
    bool two_phase_hold = false;
    // The championship total that championship_final_live_faults gives; none by default.
    std::optional<double> championship_total;

    // The planned start that next_led_competition_start_at gives when set; else the driver's own answer.
    std::optional<std::optional<QDateTime>> next_start;

    // A reference to the living list: later calls and clear() change what it shows, so copy it to
    // compare two moments.
    const std::vector<std::string>& calls() const { return m_calls; }
    int count(const std::string& call) const;
    // Empties the list of calls only; scripts left over, set answers and the attached window stay.
    void clear() { m_calls.clear(); }

private:
    // The text is stored before on_call runs, so the handler already finds the call in calls(). If
    // the handler makes the window call a service, that call is recorded after this one and enters
    // on_call again.
    void record(const std::string& call)
    {
        m_calls.push_back(call);
        if (on_call)
            on_call(call);
    }
    // Records the call and takes the front answer off the given script, which is why the script is
    // passed by reference.
    bool answer(const std::string& call, std::deque<bool>& script);

    // The window as the venue link sees it: the lock calls read and set its lock.
    gui::venue_link::VenueLinkHost* m_window = nullptr;
    // In order of arrival over all the interfaces, with repeated calls kept.
    std::vector<std::string> m_calls;
};

} // namespace vyx::test
