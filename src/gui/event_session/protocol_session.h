#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

#include "models/rider.h"
#include "net/client/sync_config.h"

class QWidget;

namespace vyx::gui::look
{
class ScreenProvider;
}

namespace vyx::gui::protocol
{
class ProtocolOwner;
class ProtocolWidget;
struct ProtocolWidgetOptions;
} // namespace vyx::gui::protocol

namespace vyx::gui::screens
{
class PhotocellPanel;
}

namespace vyx::gui::event_session
{

class EventSession;

// What the protocol session needs of the window around it: its dialogs, its timers, the venue server's
// lock and publishing, the displays and the dashboard's lists. Every member has a silent default, so a
// session runs in a test without a window (the setup dialog is then declined).
class ProtocolSessionView
{
public:
    virtual ~ProtocolSessionView() = default;

    // Parent of the session's dialogs and questions.
    virtual QWidget* dialog_parent() { return nullptr; }
    virtual int run_dialog(QDialog& dialog)
    {
        (void)dialog;
        return QDialog::Rejected;
    }
    // Runs the shown protocol window until it closes.
    virtual void run_protocol_window(protocol::ProtocolWidget& dialog) { (void)dialog; }
    virtual const look::ScreenProvider& screen_provider();
    // The protocol window's owner, which its photocell controls drive.
    virtual protocol::ProtocolOwner* protocol_owner() { return nullptr; }
    // What the window adds to the protocol window: course cards, rule text, displays' callbacks.
    virtual void add_protocol_options(protocol::ProtocolWidgetOptions& options) { (void)options; }

    // The machine's network settings.
    virtual net::client::SyncConfig network_config() { return {}; }
    // The class id that locks, mirrors and lookups use.
    virtual QString protocol_competition_id() { return {}; }

    // The event's automatic refresh and the live publication's timer.
    virtual bool event_refresh_running() { return false; }
    virtual void start_event_refresh() {}
    virtual bool live_publish_running() { return false; }
    virtual void start_live_publish() {}
    virtual void stop_live_publish() {}
    // Waits for the live publication in flight; false when it did not end.
    virtual bool drain_live_publish() { return true; }
    // A publication of the live state on the next turn of the event loop.
    virtual void queue_live_publish(bool clock_tick) { (void)clock_tick; }

    // The venue server's protocol lock: taken, the server's protocol restored into the rows, the live
    // state written, given back; forgotten when the lease is left to end on the server by itself.
    virtual bool acquire_protocol_lock() { return true; }
    virtual bool restore_protocol_from_server() { return true; }
    virtual bool flush_protocol_live_state() { return true; }
    virtual void release_protocol_lock() {}
    virtual void forget_protocol_lock() {}

    // Before the setup: the official course map and the previous competition's course.
    virtual void prepare_course_data() {}
    // The photocell panel's gates follow the protocol's obstacles of the scope.
    virtual void sync_photocell_layout(const nlohmann::json& setup, const models::RiderList& riders,
                                       const QString& scope)
    {
        (void)setup;
        (void)riders;
        (void)scope;
    }
    virtual screens::PhotocellPanel* photocell_panel() { return nullptr; }
    virtual void set_competition_monitoring(bool active) { (void)active; }

    // The championship final of the opening: its context, recorded for the displays, and the large
    // wall's settings for it.
    virtual std::optional<nlohmann::json> open_championship_final() { return std::nullopt; }
    virtual nlohmann::json championship_led_settings() { return nlohmann::json::object(); }
    virtual void set_championship_protocol_context(const std::optional<nlohmann::json>& context)
    {
        (void)context;
    }
    // A new session asks again whether the competition finished.
    virtual void forget_competition_finish() {}
    virtual bool prepare_championship_second_round(bool confirm)
    {
        (void)confirm;
        return false;
    }
    virtual void maybe_prepare_championship_second_round() {}
    virtual void maybe_confirm_competition_finished() {}
    virtual int championship_tie_sync_delay_ms() { return 0; }
    virtual void sync_championship_tie_break() {}
    virtual void schedule_championship_spotlight() {}

    // The large LED wall: live results for the protocol, its programme before the start or after the
    // session; false when the wall did not follow.
    virtual bool led_wall_live_for_protocol() { return true; }
    virtual bool led_wall_program_for_protocol_start() { return true; }
    virtual void led_wall_program_after_protocol() {}
    // The large wall no longer waits for the competition's start.
    virtual void clear_competition_start_pending() {}

    // The small scoreboard.
    virtual void forget_scoreboard_frame() {}
    virtual std::optional<QDateTime> next_competition_start_at() { return std::nullopt; }
    virtual void show_competition_start_countdown(const QString& text) { (void)text; }
    virtual void schedule_led_refresh() {}
    virtual void start_led_scene_transition(bool protocol_open, const models::RiderPtr& rider)
    {
        (void)protocol_open;
        (void)rider;
    }
    virtual void stop_led_final_showcase() {}
    virtual void show_led_progressive_score(const models::RiderPtr& rider) { (void)rider; }

    // The round's rows in the window: the protocol's results taken over, the dashboard's lists and cards.
    virtual void sync_protocol_results() {}
    virtual void show_rider_counts() {}
    virtual void reload_startlist() {}
    virtual void select_current_startlist_row() {}
    virtual void refresh_results() {}
    virtual void update_current_rider() {}
    virtual void activate_rider(const models::RiderPtr& rider) { (void)rider; }
    virtual void set_display_rider(const models::RiderPtr& rider) { (void)rider; }
    virtual void refresh_schedule_status() {}
    // The protocol's changes are saved a moment later, or the waiting save is dropped at the closing.
    virtual void start_protocol_save() {}
    virtual void stop_protocol_save() {}
    // The result workbook written now.
    virtual void save_workbook_now() {}

    // The jump-off that starts with the competition.
    virtual bool base_round_complete_for_jump_off() { return false; }
    virtual bool jump_off_candidates_available() { return false; }
    virtual models::RiderList start_jump_off() { return {}; }
    virtual void maybe_prompt_jump_off_start_time() {}
};

// The protocol session: the opening's safety steps against the venue server, the modal run of the
// protocol window and the closing that saves before it hands the state over, what follows when the
// protocol reports a change, and the gates' automatic arming as the judge works through the obstacles.
class ProtocolSession : public QObject
{
public:
    explicit ProtocolSession(EventSession& session, QObject* parent = nullptr);
    ~ProtocolSession() override;

    // The view; null gives the silent one.
    void set_view(ProtocolSessionView* view);

    void open_protocol();
    // True while a session is active, also when no window of it exists at the moment.
    bool focus_active_protocol_window();
    static void show_protocol_dialog(protocol::ProtocolWidget& dialog);
    void on_protocol_progress(const models::RiderPtr& rider, const std::string& label,
                              const std::string& scope);
    void protocol_result_changed();
    // A row in progress: no transfer into the competition, no results rebuild, no tie-break check.
    void protocol_live_result_changed();
    // A tick of the running clock: what shows the running rider, nothing that follows the round.
    void protocol_live_tick();
    void refresh_protocol_result_conflicts();
    // The machine's network settings, with the role raised to "tower" while a session is open on an office
    // or display machine.
    net::client::SyncConfig live_network_config();
    // Any status, time or fault cell in the start list.
    bool protocol_has_competition_activity() const;
    // Asks whether the competition starts now; true when it started.
    bool show_competition_start_preview(protocol::ProtocolWidget* protocol_dialog);
    bool start_competition_from_protocol();

    // The setup dialog, later the start preview, while shown.
    QPointer<QDialog> active_protocol_setup_dialog;

private:
    ProtocolSessionView& view() { return m_view ? *m_view : m_silent; }
    QWidget* question_parent();

    EventSession& m_session;
    ProtocolSessionView m_silent;
    ProtocolSessionView* m_view = nullptr;
};

} // namespace vyx::gui::event_session
