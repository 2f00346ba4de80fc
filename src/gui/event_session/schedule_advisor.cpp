// Schedule advice: the lifecycle badge, the delay analysis and its explanation.
#include "gui/event_session/schedule_advisor.h"

#include <algorithm>

#include <QStringList>
#include <QUrl>

#include "app/activity_log.h"
#include "competition/local_time.h"
#include "gui/event_session/judge_round.h"
#include "gui/event_session/schedule_status.h"
#include "portal/event_sources.h"
#include "timer/live_timer.h"

namespace vyx::gui::event_session
{
namespace
{

// A live state of another machine stays in use this long without a fresh one.
constexpr double REMOTE_PROTOCOL_MAX_AGE_SECONDS = 25.0;

// Gives a field as text whether the portal wrote it as a string or as an integer, so an id stored
// as 42 and one stored as "42" compare equal. A record that is no object, a missing key, null, a
// boolean or a fraction gives an empty string instead of an exception.
QString json_text(const nlohmann::json& record, const char* key)
{
    if (!record.is_object() || !record.contains(key))
        return {};
    const auto& value = record[key];
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer())
        return QString::number(value.get<long long>());
    return {};
}

// An empty status is not terminal, so a rider without one keeps the competition from counting as
// finished.
bool terminal(const std::string& status)
{
    return status == "EL" || status == "VK" || status == "WD" || status == "DNS" || status == "RET" ||
           status == "FINISHED";
}

// Every status other than empty and NOT_STARTED counts, so the terminal codes, DNS among them,
// also mark the competition as begun.
bool started(const std::string& status)
{
    return !status.empty() && status != "NOT_STARTED";
}

QString clock_text(competition::LocalDateTime time, bool seconds)
{
    // The first 11 characters are the date and its separator: from 2024-05-04T09:07:30 the cut
    // gives 09:07:30 with seconds and 09:07 without. A text shorter than 11 characters would make
    // substr throw.
    const std::string iso = competition::format_local_iso(time);
    return QString::fromStdString(iso.substr(11, seconds ? 8 : 5));
}

} // namespace

// The view, the round and the clock are kept by reference, so they must outlive the advisor.
ScheduleAdvisor::ScheduleAdvisor(ScheduleAdvisorView& view, JudgeRound& round, const common::Clock& clock)
    : m_view(view), m_round(round), m_clock(clock)
{}

// Looks the selected id up in the view's list at each call and returns a copy of the first match.
// Nothing comes back when the list is no array, nothing is selected or the id is not in it.
std::optional<portal::PortalCompetition> ScheduleAdvisor::selected_online_competition() const
{
    const portal::PortalCompetitionList& competitions = m_view.online_competitions();
    if (!competitions.is_array())
        return std::nullopt;
    const QString selected = m_view.selected_competition_id();
    if (selected.isEmpty())
        return std::nullopt;
    for (const auto& record : competitions)
        if (json_text(record, "id") == selected)
            return record;
    return std::nullopt;
}

ScheduleAdvisor::ScheduleStatus
ScheduleAdvisor::competition_lifecycle_status(const std::optional<nlohmann::json>& payload) const
{
    // The selector's own state is used only when the portal list has no record of the selection. A
    // record without a state leaves the state null, and the selector is not asked then.
    const auto record = selected_online_competition();
    nlohmann::json state;
    if (record && record->is_object() && record->contains("state"))
        state = (*record)["state"];
    else if (const std::optional<int> selected_state = m_view.selected_competition_state();
             !record && selected_state)
        state = *selected_state;
    const QString start_time = record ? json_text(*record, "start_time") : QString();
    // The object check comes first because value() throws on JSON of another type.
    const bool remote_active =
        payload && payload->is_object() && payload->value("protocol_session_active", false);
    const bool protocol_active = m_round.session_active || remote_active;
    const QString selected = m_view.selected_competition_id();
    // The riders and official results in memory belong to the loaded competition. When another one
    // is selected they must not decide its badge, so it gets an empty start list and no published
    // results. With no selection the loaded data is used.
    const bool local = selected.isEmpty() || m_view.loaded_online_competition_id() == selected;
    const models::RiderList riders = local ? m_round.competition().startlist : models::RiderList{};
    const bool has_published = local && m_view.published_results_loaded();
    // all_of is true for an empty list, so without the emptiness test a competition with no start
    // list would show as finished. A null rider counts as not finished. Published results settle
    // the question whatever the riders' statuses are.
    const bool all_finished =
        has_published || (!riders.empty() && std::all_of(riders.begin(), riders.end(), [](const auto& rider) {
            return rider && terminal(rider->status);
        }));
    const bool has_started = m_round.live_timer().running || m_round.state().timer_paused ||
                             std::any_of(riders.begin(), riders.end(), [](const auto& rider) {
                                 return rider && (started(rider->status) || started(rider->jump_off_status));
                             });
    return competition_lifecycle_badge(state, start_time, protocol_active, has_started, all_finished);
}

ScheduleAdvisor::ScheduleStatus
ScheduleAdvisor::refresh_schedule_lifecycle_status(const std::optional<nlohmann::json>& payload)
{
    const ScheduleStatus status = competition_lifecycle_status(payload);
    m_view.show_schedule_status(status.first, status.second);
    return status;
}

// A caller that has already worked out the badge passes it in; otherwise it is computed here
// without a payload. The kept remote state is not touched, so a later evaluation can bring advice
// back.
void ScheduleAdvisor::clear_schedule_advisor(std::optional<ScheduleStatus> status)
{
    schedule_advice.reset();
    schedule_advice_competition_id.clear();
    const ScheduleStatus shown = status ? *status : competition_lifecycle_status();
    m_view.show_schedule_status(shown.first, shown.second);
    m_view.hide_advice_button();
}

void ScheduleAdvisor::observe_schedule_advisor_state(const nlohmann::json& payload)
{
    // A payload that says nothing about the protocol changes nothing; only an explicit value other
    // than true drops the kept state.
    if (!payload.is_object() || !payload.contains("protocol_session_active"))
        return;
    if (payload["protocol_session_active"] == true) {
        // Only what the advisor reads is kept: the results and the rest of the state are not copied.
        remote_protocol_payload = schedule_advisor_view(payload);
        // Taken from the same clock that the age check reads, and set before the evaluation
        // together with the payload.
        remote_protocol_received_at = m_round.clock_seconds();
        evaluate_schedule_advisor(remote_protocol_payload);
    } else {
        remote_protocol_payload.reset();
        remote_protocol_received_at = 0.0;
    }
}

void ScheduleAdvisor::observe_unchanged_schedule_advisor_state()
{
    if (!remote_protocol_payload)
        return;
    // Without this renewal a remote state that simply does not change would expire after 25
    // seconds. The evaluation runs again because its result also depends on the current time.
    remote_protocol_received_at = m_round.clock_seconds();
    evaluate_schedule_advisor(remote_protocol_payload);
}

std::optional<nlohmann::json> ScheduleAdvisor::schedule_advisor_source_payload() const
{
    // An open protocol on this machine wins outright: even if the view has no live state to give,
    // the remote one is not used instead.
    if (m_round.session_active)
        return m_view.live_state_payload();
    // The limit is inclusive: a state received at 100.0 is still used at 125.0, but not at 125.1.
    if (remote_protocol_payload &&
        m_round.clock_seconds() - remote_protocol_received_at <= REMOTE_PROTOCOL_MAX_AGE_SECONDS)
        return remote_protocol_payload;
    return std::nullopt;
}

void ScheduleAdvisor::evaluate_schedule_advisor(const std::optional<nlohmann::json>& payload)
{
    const ScheduleStatus status = competition_lifecycle_status(payload);
    // In these two states the advice is withdrawn along with its button. The exits below for a
    // missing event, list, connection or source only refresh the badge and leave stored advice in
    // place.
    if (status.first == QLatin1String("finished") || status.first == QLatin1String("upcoming")) {
        clear_schedule_advisor(status);
        return;
    }
    const portal::PortalCompetitionList& online_competitions = m_view.online_competitions();
    const bool competitions = online_competitions.is_array() && !online_competitions.empty();
    if (!m_view.event_id() || !competitions || !m_view.server_connection_ok()) {
        m_view.show_schedule_status(status.first, status.second);
        return;
    }
    // A payload handed in by the caller is used as it is, without the age check that applies to
    // the stored remote state.
    const std::optional<nlohmann::json> source = payload ? payload : schedule_advisor_source_payload();
    if (!source || !source->is_object() || source->value("protocol_session_active", false) != true) {
        m_view.show_schedule_status(status.first, status.second);
        return;
    }
    QString competition_id = json_text(*source, "competition_id");
    if (competition_id.isEmpty())
        competition_id = m_view.protocol_competition_id();
    const models::Competition& competition = m_round.competition();
    const models::RiderPtr current = competition.current_rider();
    // This machine's current rider, index and planned start are handed over beside the payload;
    // without a current rider the planned start is empty.
    const ScheduleReference reference =
        schedule_reference_from_payload(*source, static_cast<long long>(competition.current_index),
                                        current ? current->planned_start_time : std::string());
    const auto advice = competition::analyze_schedule_delay(
        online_competitions, competition_id.toStdString(), reference.position, reference.planned_start,
        reference.elapsed_seconds, competition::current_local_time(m_clock));
    // Stored advice is cleared only if it was about this same competition; advice about another
    // one stays and just the badge is updated.
    if (!advice) {
        if (schedule_advice && schedule_advice_competition_id == competition_id)
            clear_schedule_advisor();
        else
            m_view.show_schedule_status(status.first, status.second);
        return;
    }
    // Must be compared before the new advice is stored below. A 12 minute delay found again as 12
    // minutes is unchanged, while 13 minutes, the other direction or another competition is a
    // change. Differences in the suggestions alone do not count.
    const bool changed = !schedule_advice || schedule_advice_competition_id != competition_id ||
                         schedule_advice->direction != advice->direction ||
                         schedule_advice->difference_minutes != advice->difference_minutes;
    schedule_advice = advice;
    schedule_advice_competition_id = competition_id;
    const QString label = schedule_difference_label(advice->direction, advice->difference_minutes);
    m_view.show_schedule_status(
        advice->direction == "delay" ? QStringLiteral("delay") : QStringLiteral("ahead"), label);
    m_view.show_advice_button(label, changed);
    // Evaluations repeat with each observed state, so logging only changes keeps the same advice
    // from being written again and again.
    if (changed) {
        // The id stands in for the name when the list has no record or title for it.
        QString name = competition_id;
        for (const auto& record : online_competitions)
            if (json_text(record, "id") == competition_id && !json_text(record, "title").isEmpty())
                name = json_text(record, "title");
        app::log_activity("Napirend", "Kezdésiidő-frissítés javasolt",
                          (name + QStringLiteral(": ") + label.toLower()).toStdString());
    }
}

QString ScheduleAdvisor::schedule_advice_details() const
{
    if (!schedule_advice)
        return {};
    const competition::ScheduleAdvice& advice = *schedule_advice;
    const bool delay = advice.direction == "delay";
    QStringList lines;
    // Empty entries become blank lines when the list is joined at the end.
    lines << QStringLiteral("Miért jelent meg a figyelmeztetés?") << QString();
    lines << QStringLiteral("• A futó lovas tervezett rajtja: ") +
                 clock_text(advice.planned_rider_start, true);
    lines << QStringLiteral("• Az óra alapján számított tényleges rajtja: ") +
                 clock_text(advice.actual_rider_start, true);
    lines << QStringLiteral("• Eltérés: %1 perces %2.")
                 .arg(advice.difference_minutes)
                 .arg(delay ? QStringLiteral("késés") : QStringLiteral("előny"));
    lines << QStringLiteral("• Az aktuális versenyszám becsült vége: ") +
                 clock_text(advice.projected_current_end, false) + QStringLiteral(".");
    lines << QString() << QStringLiteral("Javasolt következő kezdési időpontok:");
    for (const auto& suggestion : advice.suggestions) {
        // The three values go into one arg call, which replaces all places at once, so a title
        // that itself contains %2 is not filled with a time.
        QString line =
            QStringLiteral("• %1: %2 → %3")
                .arg(QString::fromStdString(suggestion.title), clock_text(suggestion.original_start, false),
                     clock_text(suggestion.suggested_start, false));
        // The break is named only when it is longer than zero minutes.
        line += suggestion.break_before_minutes > 0
                    ? QStringLiteral(", az eredeti %1 perces szünet megtartásával")
                          .arg(suggestion.break_before_minutes)
                    : QStringLiteral(", külön napirendi szünet nélkül");
        lines << line;
    }
    if (advice.suggestions.empty())
        lines << QStringLiteral("• Ezen a napon nincs további időzített versenyszám.");
    // Only the host of the configured address is shown, so the text follows the endpoint settings.
    const QString host = QUrl(QString::fromStdString(portal::portal_endpoints().dijugratas_base_url)).host();
    lines << QString()
          << QStringLiteral(
                 "Kérjük, ellenőrizze a helyszíni körülményeket, majd a versenyzők pontosabb tájékoztatása "
                 "érdekében pontosítsa a kezdési időket a ") +
                 host + QStringLiteral(" honlapon.");
    lines << QString()
          << QStringLiteral(
                 "A program csak javaslatot készít, a hivatalos napirendet nem módosítja automatikusan.");

    return lines.join(QLatin1Char('\n'));
}

void ScheduleAdvisor::show_schedule_advisor_details()
{
    // Without advice the details text is empty, so the view is not asked to show it.
    if (!schedule_advice)
        return;
    m_view.show_advice_details(schedule_advice_details());
}

} // namespace vyx::gui::event_session
