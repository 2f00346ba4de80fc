/*
 * Checks what the main competition's rider records hold after the protocol's results are
 * transferred to them: status, time and total faults, adjusted time and the jump-off figures. A
 * window is built, a rule chosen and a time allowed of 60 s (40 s for the jump-off) entered in the
 * course widget; a rider is then loaded and the sync run. The sync changes the very rider object
 * the test holds, so the checks read it directly. Rule, course and rider have to be in place
 * before the sync, because it computes from them.
 */
#include <functional>

#include <gtest/gtest.h>

#include <QLineEdit>

#include "gui/main_window/main_window.h"
#include "gui/screens/course_data_widget.h"
#include "gui/screens/unit_line_edit.h"
#include "main_window_fixture.h"
#include "rules/rule_engine.h"

namespace vyx::gui::main_window
{
namespace
{

class ProtocolTransfer : public vyx::test::MainWindowFixture
{};

TEST_F(ProtocolTransfer, TheMainCompetitionFollowsTheProtocolsResults)
{
    using Setup = std::function<void(models::Rider&)>;
    using Check = std::function<void(const models::Rider&)>;
    struct Case
    {
        const char* name;
        const char* rule;
        // Runs after the rider has been given the status FINISHED, so a case can replace that
        // status, as the elimination case does.
        Setup setup;
        Check check;
    };
    // Time allowed 60 s, so the time limit is 120 s.
    const Case cases[] = {
        {"over the limit with the decision to continue stays finished", "238.2.1",
         [](models::Rider& r) {
             r.time = 125.0;
             r.time_limit_decision = "continue";
         },
         [](const models::Rider& r) {
             EXPECT_EQ(r.status, "FINISHED");
             EXPECT_GT(r.time_faults, 0.0);
         }},
        {"over the limit without a decision keeps its status for the protocol's question", "238.2.1",
         [](models::Rider& r) { r.time = 125.0; },
         [](const models::Rider& r) { EXPECT_EQ(r.status, "FINISHED"); }},
        {"eliminated for the limit finishes again once the time is within it", "238.2.1",
         [](models::Rider& r) {
             r.time = 100.0;
             r.status = "EL";
             r.elimination_reason = std::string(rules::ELIMINATED_BY_TIME_LIMIT);
         },
         [](const models::Rider& r) {
             EXPECT_EQ(r.status, "FINISHED");
             EXPECT_TRUE(r.elimination_reason.empty());
         }},
        {"a time-fault override of 0 wins over the computed faults", "238.2.1",
         [](models::Rider& r) {
             // 64 s is 4 s over the 60 s allowed, so there would be time faults without the
             // override. The 0 has to count as a value and not as unset: the total is then 4 + 0 =
             // 4.
             r.time = 64.0;
             r.jumping_faults = 4.0;
             r.protocol_time_faults_override = 0.0;
         },
         [](const models::Rider& r) {
             EXPECT_EQ(r.time_faults, 0.0);
             EXPECT_EQ(r.total_faults, 4.0);
         }},
        {"without overrides the totals are jumping and time faults", "238.2.1",
         [](models::Rider& r) {
             // 3.5 s over, and the started fourth second counts in full: 4 time faults, with the 4
             // jumping faults 8 in total.
             r.time = 63.5;
             r.jumping_faults = 4.0;
         },
         [](const models::Rider& r) {
             EXPECT_EQ(r.time_faults, 4.0);
             EXPECT_EQ(r.total_faults, 8.0);
         }},
        {"a total-fault override stands", "238.2.1",
         [](models::Rider& r) {
             r.time = 63.5;
             r.protocol_total_faults_override = 1.0;
         },
         [](const models::Rider& r) { EXPECT_EQ(r.total_faults, 1.0); }},
        {"Table C keeps the total faults and corrects the time", "239",
         [](models::Rider& r) {
             r.time = 58.0;
             r.jumping_faults = 4.0;
             // A total unrelated to the 4 jumping faults, so finding it again shows that the sync
             // left the field alone.
             r.total_faults = 99.0;
         },
         [](const models::Rider& r) {
             EXPECT_EQ(r.total_faults, 99.0);
             ASSERT_TRUE(r.adjusted_time);
             EXPECT_GT(*r.adjusted_time, 58.0) << "the knock-down's penalty seconds";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& w = build();
        w.session().lists().set_active_rule(QString::fromLatin1(c.rule));
        w.course_data_widget->time_allowed_input()->setText(QStringLiteral("60"));
        w.course_data_widget->recalculate(w.course_data_widget->time_allowed_input());
        auto rider = models::make_rider(1, "L-1", "Lovas", "H-1", "Ló", "Klub", "");
        rider->status = "FINISHED";
        c.setup(*rider);
        w.competition.load_startlist({rider});
        w.session().lists().sync_protocol_results_to_main();
        c.check(*rider);
    }
}

TEST_F(ProtocolTransfer, TheJumpOffUsesTheSecondCourse)
{
    MainWindow& w = build();
    w.session().lists().set_active_rule(QStringLiteral("238.2.2"));
    // The figures below depend on this mode, so the test stops here if the rule selects another.
    ASSERT_EQ(w.rule_engine.mode(), "faults_time_jump_off");
    w.jump_off_course_data_widget->time_allowed_input()->setText(QStringLiteral("40"));
    w.jump_off_course_data_widget->recalculate(w.jump_off_course_data_widget->time_allowed_input());
    auto rider = models::make_rider(1, "L-1", "Lovas", "H-1", "Ló", "Klub", "");
    rider->status = "FINISHED";
    rider->jump_off_time = 41.5;
    rider->jump_off_jumping_faults = 4.0;
    w.competition.load_startlist({rider});
    w.session().lists().sync_protocol_results_to_main();
    // 41.5 s against 40 s allowed is 1.5 s over, counted as 2 faults; with the 4 jumping faults
    // that makes 6.
    EXPECT_EQ(rider->jump_off_time_faults, 2.0);
    EXPECT_EQ(rider->jump_off_total_faults, 6.0);
    // A second sync over the same rider has to apply the override, again with 0 as a value of its
    // own.
    rider->protocol_jump_off_total_faults_override = 0.0;
    w.session().lists().sync_protocol_results_to_main();
    EXPECT_EQ(rider->jump_off_total_faults, 0.0);
}

} // namespace
} // namespace vyx::gui::main_window
