/*
 * Adapts the main window to the host interface of the venue link code, which can then reach
 * settings, event data, widgets and live state without depending on the window's own class. The
 * host keeps nothing but a reference to the window. Texts and network configurations come back by
 * value, as they stand at the call, while reference results give access to the object itself, so a
 * change made through them is seen by its other users. Two free functions beside the class turn a
 * window into live payload data.
 */
#pragma once

#include "gui/venue_link/live_payload.h"
#include "gui/venue_link/venue_link_host.h"

namespace vyx::gui::main_window
{

// A forward declaration is enough here, because the header only passes and stores references to
// the window.
class MainWindow;

// The window's state as the live state builder's input, and the document built from it.
venue_link::LivePayloadInput live_payload_input(MainWindow& window);
venue_link::LivePayload live_state_payload(MainWindow& window);

// The venue link's view of the main window: every call forwards to the window's members and fields.
class WindowVenueLinkHost final : public venue_link::VenueLinkHost
{
public:
    explicit WindowVenueLinkHost(MainWindow& window) : m_window(window) {}

    app::SettingsStore& event_settings() override;
    app::SecretStore* secret_store() override;
    const common::Clock& clock() override;
    app::BackgroundTaskDispatcher* background_tasks() override;
    net::client::SyncConfig network_config() override;
    net::client::SyncConfig live_network_config() override;
    std::function<void()> local_services_starter() override;
    bool closing() override;

    QWidget* window() override;
    look::Prompter& prompter() override;
    void set_status(const QString& text) override;
    QString status_text() override;

    // Optional, so that having no event stays distinct from an id that is an empty text.
    const std::optional<QString>& current_event_id() override;
    bool event_context_ready() override;
    QString current_event_name() override;
    QString current_event_location() override;
    QString current_event_information() override;
    QString current_event_url() override;
    QString current_event_source() override;
    QString current_class_name() override;
    const std::optional<QString>& pending_event_competition_id() override;
    QString selected_competition_id() override;
    QString current_protocol_competition_id() override;
    portal::PortalCompetitionList& online_competitions() override;
    event_session::JudgeRound& round() override;
    // Inside the class this name hides the free function of the same name, so a forwarding body
    // must qualify the call with the namespace.
    venue_link::LivePayloadInput live_payload_input() override;
    event_session::CourseDataState course_data_state() override;

    venue_link::LivePublishing& live() override;
    venue_link::LiveMirroring& mirroring() override;
    venue_link::ServerHealth& health() override;

    venue_link::VenueLinkState& venue_link_state() override;
    QLabel* event_online_badge() override;
    QLabel* header_online_badge() override;
    QLabel* cloud_sync_badge() override;
    void update_online_badge() override;

    void observe_schedule_advisor_state(const nlohmann::json& payload) override;
    void observe_unchanged_schedule_advisor_state() override;
    void show_mirrored_rows() override;
    void show_mirrored_round() override;
    void restore_mirrored_course(const nlohmann::json& course_data) override;
    void course_adopted() override;
    void protocol_rows_adopted() override;

    QWidget* active_payments_window() override;
    // Writable through the reference, so a caller can set or clear the flag as well as read it.
    bool& pending_payment_refresh() override;
    // Writable too: operator[] on this map inserts a null JSON value for an absent competition, so
    // a plain look-up needs find.
    std::map<QString, nlohmann::json>& result_entries_by_competition() override;

    QPushButton* web_request_button() override;
    void animate_web_request_notice() override;
    void position_web_request_notice() override;

private:
    // Borrowed, not owned: the window must outlive the host.
    MainWindow& m_window;
};

} // namespace vyx::gui::main_window
