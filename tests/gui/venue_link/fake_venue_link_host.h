/*
 * Stands in for the main window behind the VenueLinkHost interface, so the venue link can be
 * tested without one. A test sets public fields and the overrides hand them to the link, while the
 * link's requests to the window are appended to a log of step names. The judge's round, the clock,
 * the settings and the dispatcher are real or fake objects owned by the host, so the pointers and
 * references it returns are valid as long as it lives. Construct it with a folder and the network
 * values, call open() if an event is needed, and then inspect the steps, the status lines and the
 * state.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QWidget>

#include "app/background_task_dispatcher.h"
#include "app/secret_store.h"
#include "app/settings_store.h"
#include "common/clock.h"
#include "gui/event_session/judge_round.h"
#include "gui/look/scripted_prompter.h"
#include "gui/venue_link/venue_link_host.h"
#include "gui/venue_link/venue_link_services.h"
#include "models/rider.h"

namespace vyx::test
{

// The venue link's host without a main window: plain fields for the window's state, a real judge's round
// over a fake clock, a scripted prompter, its own job dispatcher, and a log of the window's steps the
// link asks for. The other services are the do-nothing defaults unless a test plugs its own.
class FakeVenueLinkHost final : public gui::venue_link::VenueLinkHost
{
public:
    // Settings in the folder; `server_url` and `role` are the machine's network settings.
    FakeVenueLinkHost(const std::filesystem::path& folder, const std::string& server_url,
                      const std::string& role, const std::string& client_id = "desk-1")
        : settings(folder / ("settings-" + client_id + ".ini")), m_round(fake_clock, prompts)
    {
        // The same values go into the settings and into config, because the link can read either.
        // A test that changes one of them later has to change the other as well. The file name
        // contains the client id, so two hosts in one folder keep separate settings as long as
        // their ids differ.
        settings.set_value(QStringLiteral("network/server_url"), QString::fromStdString(server_url));
        settings.set_value(QStringLiteral("network/role"), QString::fromStdString(role));
        settings.set_value(QStringLiteral("network/client_id"), QString::fromStdString(client_id));
        config.server_url = server_url;
        config.role = role;
        config.client_id = client_id;
    }

    // An open event and class with the riders.
    void open(const std::string& event_id, const std::string& competition_id, const std::string& class_name,
              const models::RiderList& riders)
    {
        // Sets the fields directly and loads the riders into the round's competition. No step is
        // logged, so the log starts with what the link itself asks for. An empty competition id is
        // allowed and leaves the class name as the key.
        event_id_ = QString::fromStdString(event_id);
        selected = QString::fromStdString(competition_id);
        class_name_ = QString::fromStdString(class_name);
        m_round.competition().load_startlist(riders);
    }

    // Compares whole names. With the steps show_mirrored_rows, course_adopted, show_mirrored_rows
    // the first name gives 2, and a name never logged gives 0.
    int count(const std::string& step) const
    {
        return static_cast<int>(std::count(steps.begin(), steps.end(), step));
    }

    // The machine.
    app::SettingsStore settings;
    app::MemorySecretStore secrets;
    // Shared by the link and the judge's round, so moving it forward moves time for both.
    common::FakeClock fake_clock;
    app::BackgroundTaskDispatcher tasks;
    net::client::SyncConfig config;
    gui::look::ScriptedPrompter prompts;
    QWidget widget;
    std::vector<std::string> status_lines;
    // What starts the server machine's local services (a worker thread calls it); null: nothing.
    std::function<void()> starter;

    // The event.
    std::optional<QString> event_id_;
    QString selected;
    QString class_name_;
    std::optional<QString> pending_id;
    QString event_url;
    // Starts as an empty JSON array rather than null, so it can be iterated and appended to as a
    // list from the outset.
    portal::PortalCompetitionList competitions = nlohmann::json::array();

    // The other services; the defaults unless a test plugs its own.
    std::shared_ptr<gui::venue_link::LivePublishing> live_service =
        std::make_shared<gui::venue_link::LivePublishing>();
    // A test replaces the object with its own derived one. The pointer must not be set to null,
    // because mirroring() dereferences it without a check; the same holds for the other two
    // services.
    std::shared_ptr<gui::venue_link::LiveMirroring> mirroring_service =
        std::make_shared<gui::venue_link::LiveMirroring>();
    std::shared_ptr<gui::venue_link::ServerHealth> health_service =
        std::make_shared<gui::venue_link::ServerHealth>();

    // What the link keeps, with short names for the tests.
    gui::venue_link::VenueLinkState state;
    // These references name fields inside state and hold no copies, so a change made by the link
    // is seen here at once and the other way round. state is declared before them because its
    // fields have to exist when the references are bound.
    bool& server_checked = state.server_connection_checked;
    bool& server_ok = state.server_connection_ok;
    QString& server_detail = state.server_connection_detail;
    bool& payments_ok = state.payments_connection_ok;
    QString& payments_detail = state.payments_connection_detail;
    QString& web_state = state.public_web_state;
    QString& web_detail = state.public_web_detail;
    gui::venue_link::LivePublishQueue& queue = state.live_publish_queue;
    QString& signature = state.last_live_publish_signature;
    QString& lock_competition_id = state.protocol_lock_competition_id;
    std::optional<nlohmann::json>& prefetched = state.prefetched_payment;
    std::optional<app::BackgroundTaskHandle>& prefetch_thread = state.payment_prefetch_thread;
    // Kept by the host itself, not in state. The override returns a reference, so the link can set
    // the flag and a test can read it here.
    bool payment_refresh = false;
    std::map<QString, nlohmann::json> result_entries;
    std::set<QString>& pending_request_ids = state.last_pending_web_request_ids;
    std::set<QString>& dismissed_request_ids = state.dismissed_web_request_ids;
    // The window's steps asked for, in order.
    std::vector<std::string> steps;

    app::SettingsStore& event_settings() override { return settings; }
    app::SecretStore* secret_store() override { return &secrets; }
    const common::Clock& clock() override { return fake_clock; }
    app::BackgroundTaskDispatcher* background_tasks() override { return &tasks; }
    // Returns a copy, so a later change to config reaches the link only when it asks again. The
    // live configuration is the same one here.
    net::client::SyncConfig network_config() override { return config; }
    net::client::SyncConfig live_network_config() override { return config; }
    // Without a starter this is an empty function, which has to be tested before it is called.
    std::function<void()> local_services_starter() override { return starter; }
    bool closing() override { return false; }

    QWidget* window() override { return &widget; }
    gui::look::Prompter& prompter() override { return prompts; }
    // Status texts go to their own list and not into steps, so count() does not find them.
    void set_status(const QString& text) override { status_lines.push_back(text.toStdString()); }
    QString status_text() override
    {
        // The last text counts as the one on display, and before the first one the status is
        // empty.
        return status_lines.empty() ? QString() : QString::fromStdString(status_lines.back());
    }

    const std::optional<QString>& current_event_id() override { return event_id_; }
    // Having an event id is all it takes to be ready here; pending_id has no influence.
    bool event_context_ready() override { return event_id_.has_value(); }
    QString current_event_name() override { return QStringLiteral("Tavaszi Kupa"); }
    QString current_event_location() override { return QStringLiteral("Budapest"); }
    QString current_event_information() override { return {}; }
    QString current_event_url() override { return event_url; }
    QString current_event_source() override { return QStringLiteral("dijugratas"); }
    QString current_class_name() override { return class_name_; }
    const std::optional<QString>& pending_event_competition_id() override { return pending_id; }
    QString selected_competition_id() override { return selected; }
    // Falls back on the class name when no competition is selected: with selected empty and
    // class_name_ "A" the key is "A".
    QString current_protocol_competition_id() override { return selected.isEmpty() ? class_name_ : selected; }
    portal::PortalCompetitionList& online_competitions() override { return competitions; }
    gui::event_session::JudgeRound& round() override { return m_round; }
    gui::venue_link::LivePayloadInput live_payload_input() override
    {
        // Built anew on each call from the current fields, so a test can change the round between
        // two calls and compare the results.
        gui::venue_link::LivePayloadInput in;
        // The competition and the rule engine are passed as pointers into m_round, not copied, so
        // the input must not be kept longer than the host.
        in.competition = &m_round.competition();
        in.engine = &m_round.rule_engine();
        // Without an open event the id becomes an empty string.
        in.event_id = event_id_.value_or(QString()).toStdString();
        in.competition_id = selected.toStdString();
        in.class_name = class_name_.toStdString();
        in.display_result_mode = std::string(m_round.rule_engine().mode());
        in.dashboard_rows = m_round.competition().startlist;
        const auto& state = m_round.state();
        // From here on `state` is the round's state, which hides the member of the same name that
        // holds the link's state.
        in.protocol_session_active = m_round.session_active;
        in.protocol_sync_dirty = state.protocol_sync_dirty;
        in.protocol_edit_revision = state.protocol_edit_revision;
        in.protocol_snapshot_version = state.protocol_snapshot_version;
        in.protocol_snapshot_competition_id = state.protocol_snapshot_competition_id.toStdString();
        in.course_sync_dirty = m_round.course.course_sync_dirty;
        in.course_snapshot_version = m_round.course.course_snapshot_version;
        in.course_snapshot_competition_id = m_round.course.course_snapshot_competition_id.toStdString();
        // Fake monotonic time in seconds with fractions, so moving the clock by 1500 ms raises it
        // by 1.5.
        in.monotonic_now = std::chrono::duration<double>(fake_clock.monotonic().time_since_epoch()).count();
        return in;
    }
    gui::event_session::CourseDataState course_data_state() override { return {}; }

    gui::venue_link::LivePublishing& live() override { return *live_service; }
    gui::venue_link::LiveMirroring& mirroring() override { return *mirroring_service; }
    gui::venue_link::ServerHealth& health() override { return *health_service; }
    gui::venue_link::VenueLinkState& venue_link_state() override { return state; }

    // There are no badge labels without a main window, so the link gets null and has to cope with
    // that. The request to refresh the badge can still be seen in the steps.
    QLabel* event_online_badge() override { return nullptr; }
    QLabel* header_online_badge() override { return nullptr; }
    QLabel* cloud_sync_badge() override { return nullptr; }
    void update_online_badge() override { steps.push_back("update_online_badge"); }

    void observe_schedule_advisor_state(const nlohmann::json&) override
    {
        // The JSON argument is dropped and only the name is logged. Changed and unchanged states
        // have names of their own, so a test can count them separately.
        steps.push_back("observe_schedule_advisor_state");
    }
    void observe_unchanged_schedule_advisor_state() override
    {
        steps.push_back("observe_unchanged_schedule_advisor_state");
    }
    void show_mirrored_rows() override { steps.push_back("show_mirrored_rows"); }
    void show_mirrored_round() override { steps.push_back("show_mirrored_round"); }
    void restore_mirrored_course(const nlohmann::json&) override
    {
        // Logs the request without applying the course, so the round does not change through this
        // call.
        steps.push_back("restore_mirrored_course");
    }
    void course_adopted() override { steps.push_back("course_adopted"); }
    void protocol_rows_adopted() override { steps.push_back("protocol_rows_adopted"); }

    QWidget* active_payments_window() override { return nullptr; }
    bool& pending_payment_refresh() override { return payment_refresh; }
    // Returned by reference, so entries the link adds or removes show up in result_entries.
    std::map<QString, nlohmann::json>& result_entries_by_competition() override { return result_entries; }

    QPushButton* web_request_button() override { return nullptr; }
    void animate_web_request_notice() override { steps.push_back("animate_web_request_notice"); }
    void position_web_request_notice() override { steps.push_back("position_web_request_notice"); }

private:
    // Declared last because it is constructed from fake_clock and prompts. Members are built in
    // the order of their declaration, so both exist by then, and it is destroyed before them.
    gui::event_session::JudgeRound m_round;
};

} // namespace vyx::test
