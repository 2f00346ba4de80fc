// The jump-off of the two jump-off modes outside the judging grid: the candidates, the question for the
// announced start time, the operator's confirmation and the start itself.
#include "gui/event_session/jump_off.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QDateTime>
#include <QRegularExpression>

#include "common/text.h"
#include "competition/ranking.h"
#include "gui/event_session/judge_round.h"
#include "gui/look/prompter.h"
#include "gui/protocol/protocol_widget.h"
#include "rules/rule_engine.h"

namespace vyx::gui::event_session
{

namespace
{

// The two-phase modes are left out on purpose: start() admits them by name, while
// led_preview_text() shows nothing for them.
bool is_jump_off_mode(std::string_view mode)
{
    return mode == "faults_time_jump_off" || mode == "style_jump_off";
}

// Gives a status that can be compared: " el " becomes "EL", and a blank one becomes "NOT_STARTED",
// which rider_has_result() does not count as a result.
std::string upper_status(const models::Rider& rider)
{
    std::string status = common::trim(rider.status);
    std::transform(status.begin(), status.end(), status.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return status.empty() ? "NOT_STARTED" : status;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty())
            text += separator;
        text += part;
    }
    return text;
}

} // namespace

// A result here means the rider's round is over, so eliminated, withdrawn and non-starting riders
// count just like finished ones and do not hold the jump-off back.
bool rider_has_result(const models::Rider& rider)
{
    static constexpr std::array<std::string_view, 6> TERMINAL = {"EL", "VK", "WD", "DNS", "RET", "FINISHED"};
    const std::string status = upper_status(rider);
    return std::find(TERMINAL.begin(), TERMINAL.end(), status) != TERMINAL.end();
}

// Rounds the share up and lets at least one rider through: 10 scored riders at 25 percent give
// 2.5, so 3; 3 riders at 0 percent still give 1. Above 100 percent the quota may exceed the number
// of riders, so callers must also stop at the end of their list.
int style_jump_off_quota(int scored_riders, double qualification_percent)
{
    if (scored_riders <= 0)
        return 0;
    // The small subtraction keeps a product that floating point left a hair above a whole number
    // from being rounded up to one rider too many.
    const double quota = std::ceil(scored_riders * qualification_percent / 100.0 - 1e-9);
    return std::max(1, static_cast<int>(quota));
}

// In the faults mode the candidates are the riders sharing the lowest faults, in start-list order;
// in the style mode they are the top share of the ranking, in ranking order. An empty list means
// there is no jump-off.
models::RiderList jump_off_candidates(const models::RiderList& startlist, const rules::RuleEngine& engine,
                                      std::string_view mode, double qualification_percent)
{
    if (mode != "faults_time_jump_off" && mode != "style_jump_off")
        return {};
    models::RiderList finished;
    for (const auto& rider : startlist)
        if (rider && rider->status == "FINISHED")
            finished.push_back(rider);
    if (mode == "faults_time_jump_off") {
        // This also guards the front() call below against an empty list.
        if (finished.size() < 2)
            return {};
        double best = finished.front()->total_faults;
        for (const auto& rider : finished)
            best = std::min(best, rider->total_faults);
        models::RiderList tied;
        // Exact comparison of doubles works because best is a copy of one of these values. Faults
        // of 0, 4, 0 give two candidates; 0, 4, 4 give one leader and therefore none.
        for (const auto& rider : finished)
            if (rider->total_faults == best)
                tied.push_back(rider);
        return tied.size() >= 2 ? tied : models::RiderList{};
    }
    // Riders without a style total are dropped before the quota is taken, so they do not enlarge
    // it.
    models::RiderList scored;
    for (const auto& rider : finished)
        if (rider->style_total_score)
            scored.push_back(rider);
    scored = competition::sort_by_result(scored, engine);
    const int quota = style_jump_off_quota(static_cast<int>(scored.size()), qualification_percent);
    models::RiderList qualified;
    // Relies on the sorted order, taking a prefix and extending it over ties with the last
    // qualified rider. Sorted totals of 8.0, 7.5, 7.5, 7.0 with a quota of 2 let three riders
    // through, and 7.0 ends the loop.
    for (std::size_t i = 0; i < scored.size(); ++i) {
        if (static_cast<int>(i) < quota ||
            (!qualified.empty() && scored[i]->style_total_score == qualified.back()->style_total_score))
            qualified.push_back(scored[i]);
        else
            break;
    }
    return qualified;
}

std::string jump_off_preview_text(const std::vector<std::string>& jump_off_labels,
                                  const models::RiderList& candidates, bool show_course, bool show_riders)
{
    std::vector<std::string> parts;
    if (show_course) {
        std::vector<std::string> labels;
        // Blank labels and repeats are dropped, keeping the first occurrence: "1", "2", " 1" gives
        // "1 - 2".
        for (const auto& label : jump_off_labels) {
            const std::string trimmed = common::trim(label);
            if (!trimmed.empty() && std::find(labels.begin(), labels.end(), trimmed) == labels.end())
                labels.push_back(trimmed);
        }
        if (!labels.empty())
            parts.push_back("ÖSSZEVETÉS PÁLYA: " + join(labels, " - "));
    }
    if (show_riders) {
        std::vector<std::string> entries;
        int number = 0;
        for (const auto& rider : candidates) {
            // Counted before the checks, so the number is the rider's place in the candidate list;
            // a skipped entry leaves a gap.
            ++number;
            if (!rider)
                continue;
            std::vector<std::string> names;
            for (const auto* name : {&rider->rider_name, &rider->horse_name})
                if (!common::trim(*name).empty())
                    names.push_back(common::trim(*name));
            if (!names.empty())
                entries.push_back(std::to_string(number) + ". " + join(names, " - "));
        }
        if (!entries.empty())
            parts.push_back("ÖSSZEVETÉS LOVASAI: " + join(entries, "   "));
    }
    const std::string text = join(parts, "   ");
    // With both the course and the riders present the whole text is given twice, with a wider gap
    // between the copies; a single part is given once.
    return parts.size() == 2 ? text + "      " + text : text;
}

JumpOff::JumpOff(JudgeRound& round) : m_round(round) {}

void JumpOff::set_view(JumpOffView* view)
{
    m_view = view;
}

QWidget* JumpOff::question_parent()
{
    return m_round.protocol ? static_cast<QWidget*>(m_round.protocol) : view().dialog_parent();
}

// A championship jump-off takes its riders from the open protocol; otherwise they are worked out
// afresh from the start list on each call, so they follow later result changes.
models::RiderList JumpOff::candidate_riders() const
{
    if (m_round.protocol && m_round.protocol->championship_jump_off())
        return m_round.protocol->jump_off_navigation_riders();
    return jump_off_candidates(m_round.competition().startlist, m_round.rule_engine(),
                               m_round.display_result_mode(), view().qualification_percent());
}

bool JumpOff::base_round_complete() const
{
    const models::Competition& competition = m_round.competition();
    if (competition.startlist.empty() || competition.jump_off_active)
        return false;
    for (const auto& rider : competition.startlist) {
        if (!rider)
            continue;
        // In the style mode a finished rider still counts as open until both the style score and
        // its total are there, since the ranking needs them.
        if (m_round.display_result_mode() == "style_jump_off" && rider->status == "FINISHED" &&
            (!rider->style_score || !rider->style_total_score))
            return false;
        if (!rider_has_result(*rider))
            return false;
    }
    return candidates_available();
}

// Forcing skips only the check that the whole base round is complete. Candidates must still exist,
// the jump-off must not be running, and an earlier prompt or confirmation still ends the call.
void JumpOff::maybe_prompt_start_time(bool force)
{
    auto& shared = m_round.state();
    if (shared.jump_off_schedule_prompted || shared.jump_off_start_confirmed)
        return;
    if (!base_round_complete() &&
        !(force && candidates_available() && !m_round.competition().jump_off_active))
        return;
    // Set before the dialog opens, so a second call meanwhile returns at once and
    // led_preview_text() already has something to show. Cancelling takes it back, which allows the
    // question to be asked again.
    shared.jump_off_schedule_prompted = true;
    view().redraw_scoreboard();
    QWidget* parent = question_parent();
    // Two digits are required on both sides: "09:05" passes, "9:05" and "24:00" do not.
    static const QRegularExpression CLOCK(QStringLiteral("^([01][0-9]|2[0-3]):[0-5][0-9]$"));
    QString initial = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm"));
    for (;;) {
        const auto answer = m_round.prompter().text_input(
            parent, QStringLiteral("Összevetés kezdése"),
            QStringLiteral("Mikor kezdődik az összevetés? (óra:perc)"), initial);
        if (!answer) {
            shared.jump_off_schedule_prompted = false;
            view().redraw_scoreboard();
            return;
        }
        const QString text = answer->trimmed();
        if (CLOCK.match(text).hasMatch()) {
            shared.jump_off_start_time_text = text;
            view().announce_on_led_wall();
            view().publish_soon();
            return;
        }
        m_round.prompter().information(
            parent, QStringLiteral("Összevetés kezdése"),
            QStringLiteral("Az időpontot óra:perc formában add meg, például 14:30."));
        // The rejected text is offered again, so the operator can correct it.
        initial = *answer;
    }
}

bool JumpOff::confirm_start()
{
    auto& shared = m_round.state();
    if (shared.jump_off_start_confirmed)
        return true;
    if (!m_round.prompter().question(question_parent(), QStringLiteral("Összevetés"),
                                     QStringLiteral("Kezdődik az összevetés?"), false))
        return false;
    // Set before the redraw because it empties the preview text; it also stops further start-time
    // prompts and makes later calls return true unasked.
    shared.jump_off_start_confirmed = true;
    shared.jump_off_start_time_text.clear();
    view().redraw_scoreboard();
    view().publish_soon();
    return true;
}

models::RiderList JumpOff::start()
{
    const std::string mode = m_round.display_result_mode();
    look::Prompter& prompter = m_round.prompter();
    if (!is_jump_off_mode(mode) && mode != "two_phase" && mode != "two_phase_continuous") {
        prompter.information(view().dialog_parent(), QStringLiteral("Összevetés"),
                             QStringLiteral("Összevetés csak összevetéses elbírálásnál indítható."));
        return {};
    }
    // For the two-phase modes jump_off_candidates() finds nobody, so the list passed on is empty
    // unless the protocol supplies championship riders.
    const models::RiderList started = m_round.competition().start_jump_off(candidate_riders());
    if (started.empty()) {
        prompter.information(
            view().dialog_parent(), QStringLiteral("Összevetés"),
            m_round.rule_engine().mode() == "style_jump_off"
                ? QStringLiteral("Nincs stíluseredménnyel rendelkező lovas az összevetéshez.")
                : QStringLiteral("Nincs legalább két, azonos legjobb hibaponttal álló lovas az "
                                 "összevetéshez."));
        return {};
    }
    // Reached only once riders have started: a refused start returns above and leaves the clock
    // alone. The default arguments also undo the current rider's round in the active scope, so
    // this must not move ahead of start_jump_off().
    m_round.reset_timer();
    view().jump_off_started();
    return started;
}

// The text exists only from the start-time question until the start is confirmed or the jump-off
// becomes active.
QString JumpOff::led_preview_text() const
{
    const auto& shared = m_round.state();
    if (!shared.jump_off_schedule_prompted || shared.jump_off_start_confirmed ||
        m_round.competition().jump_off_active || !is_jump_off_mode(m_round.display_result_mode()))
        return {};
    std::vector<std::string> labels;
    const auto& setup = shared.protocol_setup_cache;
    if (setup.is_object() && setup.contains("jump_off_labels") && setup["jump_off_labels"].is_array())
        for (const auto& label : setup["jump_off_labels"])
            if (label.is_string())
                labels.push_back(label.get<std::string>());
    // The open protocol window is asked only when the cached setup yields no text labels.
    if (labels.empty() && m_round.protocol)
        labels = m_round.protocol->jump_off_labels();
    return QString::fromStdString(jump_off_preview_text(
        labels, candidate_riders(), view().preview_shows_course(), view().preview_shows_riders()));
}

} // namespace vyx::gui::event_session
