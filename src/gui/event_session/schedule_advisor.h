#pragma once

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include <QString>

#include "common/clock.h"
#include "competition/schedule_advice.h"
#include "portal/competition_tree.h"

namespace vyx::gui::event_session
{

class JudgeRound;

// What the schedule advice reads of the open event and shows on the window. Every member has a silent
// default, so the advice is computed in a test without any of them.
class ScheduleAdvisorView
{
public:
    virtual ~ScheduleAdvisorView() = default;

    // The open event and the competition chosen in the selector.
    virtual std::optional<QString> event_id() const { return std::nullopt; }
    virtual const portal::PortalCompetitionList& online_competitions() const
    {
        static const portal::PortalCompetitionList none = nlohmann::json::array();
        return none;
    }
    // Empty when none is chosen.
    virtual QString selected_competition_id() const { return {}; }
    // The selector's state of the chosen entry; nothing when no entry is chosen.
    virtual std::optional<int> selected_competition_state() const { return std::nullopt; }
    // The competition whose start list is loaded, when it came from the portal.
    virtual std::optional<QString> loaded_online_competition_id() const { return std::nullopt; }
    // The official results of the loaded competition are in.
    virtual bool published_results_loaded() const { return false; }
    // The class id that locks, mirrors and lookups use.
    virtual QString protocol_competition_id() const { return {}; }
    virtual bool server_connection_ok() const { return false; }
    // This machine's live state, asked only while its protocol is open.
    virtual std::optional<nlohmann::json> live_state_payload() const { return std::nullopt; }

    // The badge beside the selector; an empty state or text shows as on time.
    virtual void show_schedule_status(const QString& state, const QString& text)
    {
        (void)state;
        (void)text;
    }
    // The advice button with its label ("12 PERC KÉSÉS"); changed: the advice is new or another.
    virtual void show_advice_button(const QString& label, bool changed)
    {
        (void)label;
        (void)changed;
    }
    virtual void hide_advice_button() {}
    // The explanation of the advice with the suggested starts.
    virtual void show_advice_details(const QString& text) { (void)text; }
};

// Schedule advice: the badge of the selected competition and, when the running rider started far from
// plan, the suggested starts of the day's later competitions. It only advises.
class ScheduleAdvisor
{
public:
    // The badge's state and text.
    using ScheduleStatus = std::pair<QString, QString>;

    ScheduleAdvisor(ScheduleAdvisorView& view, JudgeRound& round, const common::Clock& clock);

    void clear_schedule_advisor(std::optional<ScheduleStatus> status = std::nullopt);
    ScheduleStatus
    refresh_schedule_lifecycle_status(const std::optional<nlohmann::json>& payload = std::nullopt);
    ScheduleStatus
    competition_lifecycle_status(const std::optional<nlohmann::json>& payload = std::nullopt) const;
    std::optional<portal::PortalCompetition> selected_online_competition() const;
    // Every live state seen on the venue server: another machine's open protocol is kept and evaluated.
    void observe_schedule_advisor_state(const nlohmann::json& payload);
    // The stored state is still the one last observed: the remote protocol read from it stays current.
    void observe_unchanged_schedule_advisor_state();
    // This machine's live state while its protocol is open, else another machine's while fresh.
    std::optional<nlohmann::json> schedule_advisor_source_payload() const;
    void evaluate_schedule_advisor(const std::optional<nlohmann::json>& payload = std::nullopt);
    // Why the advice appeared and the suggested starts, as the details show them; empty without advice.
    QString schedule_advice_details() const;
    void show_schedule_advisor_details();

    // The advice shown now, and the last live state of another machine with its protocol open.
    std::optional<competition::ScheduleAdvice> schedule_advice;
    QString schedule_advice_competition_id;
    std::optional<nlohmann::json> remote_protocol_payload;
    double remote_protocol_received_at = 0.0;

private:
    ScheduleAdvisorView& m_view;
    JudgeRound& m_round;
    const common::Clock& m_clock;
};

} // namespace vyx::gui::event_session
