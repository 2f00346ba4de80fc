#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "models/rider.h"

class QWidget;

namespace vyx::rules
{
class RuleEngine;
}

namespace vyx::gui::event_session
{

class JudgeRound;

// A terminal status (EL, VK, WD, DNS, RET, FINISHED), a missing one counting as NOT_STARTED.
bool rider_has_result(const models::Rider& rider);

// How many style riders qualify: max(1, ceil(n * percent / 100)), none without riders.
int style_jump_off_quota(int scored_riders, double qualification_percent);

// The riders who go into the jump-off in the two jump-off modes: in faults-and-time the finished riders
// tied on the fewest faults (at least two), in style the quota by result with ties at the cut.
models::RiderList jump_off_candidates(const models::RiderList& startlist, const rules::RuleEngine& engine,
                                      std::string_view mode, double qualification_percent);

// The small scoreboard's text between the rounds: the jump-off course and the numbered candidates.
std::string jump_off_preview_text(const std::vector<std::string>& jump_off_labels,
                                  const models::RiderList& candidates, bool show_course, bool show_riders);

// What the jump-off reads of the window and what follows from it there. Every member has a silent
// default, so the jump-off is decided in a test without a window (the preview then shows nothing).
class JumpOffView
{
public:
    virtual ~JumpOffView() = default;

    // Parent of the questions while no protocol window is open.
    virtual QWidget* dialog_parent() { return nullptr; }
    // The course card's qualification percent of the style jump-off.
    virtual double qualification_percent() const { return 25.0; }
    // Whether the small scoreboard's preview shows the jump-off course and its riders.
    virtual bool preview_shows_course() const { return false; }
    virtual bool preview_shows_riders() const { return false; }
    // The small scoreboard draws its next frame anew.
    virtual void redraw_scoreboard() {}
    // The announced start goes live on the LED wall.
    virtual void announce_on_led_wall() {}
    virtual void publish_soon() {}
    // The jump-off began: the current rider, its start-list row, the results and the online workbook.
    virtual void jump_off_started() {}
};

// The jump-off of the two jump-off modes outside the judging grid: who qualifies, the question for the
// announced start time, the operator's confirmation and the start itself, over the judge's round.
class JumpOff
{
public:
    explicit JumpOff(JudgeRound& round);

    // The view; null gives the silent one.
    void set_view(JumpOffView* view);

    // A championship jump-off has the protocol's own order.
    models::RiderList candidate_riders() const;
    bool candidates_available() const { return !candidate_riders().empty(); }
    // Every base rider has a result (and a style score where it is judged) and the jump-off has riders.
    bool base_round_complete() const;
    // Asks once per base round when the jump-off starts (hours and minutes); force: as soon as it has
    // riders.
    void maybe_prompt_start_time(bool force = false);
    // Asks once whether the jump-off starts now.
    bool confirm_start();
    // The riders who started; none, with the reason told, outside a jump-off mode or without riders.
    models::RiderList start();
    // The small scoreboard's text while the announced jump-off waits for its start.
    QString led_preview_text() const;

private:
    JumpOffView& view() { return m_view ? *m_view : m_silent; }
    const JumpOffView& view() const { return m_view ? *m_view : m_silent; }
    QWidget* question_parent();

    JudgeRound& m_round;
    JumpOffView m_silent;
    JumpOffView* m_view = nullptr;
};

} // namespace vyx::gui::event_session
