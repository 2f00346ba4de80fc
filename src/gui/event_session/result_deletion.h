#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QString>

#include "gui/event_session/course_data.h"
#include "models/rider.h"
#include "net/client/event_factory_reset.h"
#include "net/client/sync_config.h"
#include "portal/competition_tree.h"

class QWidget;

namespace vyx::app
{
class SettingsStore;
}

namespace vyx::gui::look
{
class Prompter;
}

namespace vyx::gui::event_session
{

class EventFiles;
class JudgeRound;

// What result deletion and the event reset read of the open event and do on the window. Every member has
// a silent default, so both run in a test without any of them.
class ResultDeletionView
{
public:
    virtual ~ResultDeletionView() = default;

    // The open event and competition.
    virtual std::optional<QString> event_id() const { return std::nullopt; }
    virtual QString event_name() const { return {}; }
    virtual QString class_name() const { return {}; }
    // The competition chosen in the selector; empty when none.
    virtual QString selected_competition_id() const { return {}; }
    virtual portal::PortalCompetitionList online_competitions() const { return nlohmann::json::array(); }
    // Official results the portal gave for the selected competition.
    virtual std::optional<int> online_result_count() const { return std::nullopt; }
    virtual net::client::SyncConfig network_config() const { return {}; }
    virtual QWidget* dialog_parent() const { return nullptr; }

    // The start list's refresh from the portal.
    virtual bool event_refresh_running() const { return false; }
    virtual bool event_refresh_automatic() const { return false; }
    virtual void stop_event_refresh_timer() {}

    // The five deletion controls; a disabled one says why in its tooltip.
    virtual void show_deletion_allowed(bool allowed, const QString& tooltip)
    {
        (void)allowed;
        (void)tooltip;
    }
    virtual void set_status(const QString& text) { (void)text; }
    // Clears one rider's result and statuses; decisions, notes, identity and the official row stay.
    virtual void reset_rider_result(models::Rider& rider) { (void)rider; }
    virtual void update_current_rider() {}
    virtual void refresh_results() {}
    // The clock's reading on the timer card.
    virtual void show_clock(double seconds) { (void)seconds; }
    // The competition's official result rows kept for its selector entry are dropped.
    virtual void forget_competition_result_entries(const QString& competition_id) { (void)competition_id; }

    // The event reset's steps on the window, in their order: the pending saves stop, the charges
    // downloaded ahead are dropped, every record of the event is forgotten, the cards are emptied, the
    // payments show as reloading, and at the end the payments and the event come again from their sources.
    virtual void stop_pending_saves() {}
    virtual void forget_prefetched_payments() {}
    virtual void forget_event_records() {}
    virtual void clear_course_data_fields() {}
    virtual CourseDataState course_data_state() const { return {}; }
    virtual void payments_reloading() {}
    virtual void reload_payments(const std::string& event_id) { (void)event_id; }
    virtual void reload_event(const std::optional<QString>& competition_id) { (void)competition_id; }
};

// Removes an event's local folders; the result lists what was removed and what could not be.
using EventLocalReset = std::function<net::client::LocalResetResult(const std::string& event_id)>;

// Result deletion and the event's factory reset: only the server machine deletes, after two questions
// with No preselected, and never a competition whose result is already public.
class ResultDeletion
{
public:
    // A null local reset: every place of the event under the working folder, the user's home and the
    // program's folders.
    ResultDeletion(ResultDeletionView& view, JudgeRound& round, EventFiles& files,
                   app::SettingsStore& settings, look::Prompter& prompter, EventLocalReset local_reset = {});

    bool can_delete_event_results() const;
    // The five deletion controls follow the machine's role.
    void update_result_deletion_permissions();
    void show_result_deletion_permission_denied();
    // Two questions with No preselected; true only when both are answered Yes.
    bool confirm_result_deletion(const QString& title, const QString& first_text, const QString& second_text);
    bool competition_has_published_result(const QString& competition_id) const;
    void clear_current_competition_results();
    // Blank results for the whole start list; the start list, the course and the official results stay.
    void clear_loaded_competition_results();
    // The public web's payments, then the venue server's event data, then the local folders and settings,
    // and the event again from its portal. A remote failure leaves everything local as it was.
    void clear_entire_event_results();

private:
    ResultDeletionView& m_view;
    JudgeRound& m_round;
    EventFiles& m_files;
    app::SettingsStore& m_settings;
    look::Prompter& m_prompter;
    EventLocalReset m_local_reset;
};

} // namespace vyx::gui::event_session
