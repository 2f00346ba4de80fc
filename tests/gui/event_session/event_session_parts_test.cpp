// The session's own parts, built over its round and settings without a main window.
#include <gtest/gtest.h>

#include "app/background_task_dispatcher.h"
#include "app/settings_store.h"
#include "common/clock.h"
#include "gui/event_session/event_session.h"
#include "gui/look/scripted_prompter.h"
#include "rules/rule_engine.h"
#include "rules/rule_profiles.h"
#include "temp_dir.h"

namespace vyx::gui::event_session
{
namespace
{

// Event 77 with competition 501 selected. The online list holds the same id, so the selection can
// be found in it.
class SelectedCompetitionView final : public ResultDeletionView
{
public:
    std::optional<QString> event_id() const override { return QStringLiteral("77"); }
    QString selected_competition_id() const override { return QStringLiteral("501"); }
    portal::PortalCompetitionList online_competitions() const override
    {
        return nlohmann::json::array({{{"id", "501"}, {"state", 0}}});
    }
    // Keeps one entry per call and drops the reason, so a test can compare the permissions in
    // sequence.
    void show_deletion_allowed(bool allowed, const QString&) override { shown.push_back(allowed); }
    // Gets the rider by reference, so the change lands on the rider in the round's own start list,
    // where the test looks for it.
    void reset_rider_result(models::Rider& rider) override
    {
        rider.time.reset();
        rider.status = "NOT_STARTED";
    }
    std::vector<bool> shown;
};

// A base card with a time allowed of 60 s.
class SixtySecondsCardsView final : public CourseCardsView
{
public:
    bool has_card(CourseCard card) const override { return card == CourseCard::base; }
    // Cards other than the base card come back with empty values, in line with has_card().
    CourseDataValues card_values(CourseCard card) const override
    {
        CourseDataValues values;
        if (card == CourseCard::base)
            values.time_allowed = "60";
        return values;
    }
};

// What follows a change is only noted.
class SixtySecondsCardView final : public CourseChangesView
{
public:
    // The same 60 s that SixtySecondsCardsView gives as text. The two have to be kept equal, or
    // the recount and the setup would describe different courses.
    std::optional<CardCourse> base_card_course() const override
    {
        return CardCourse{60.0, std::nullopt, std::nullopt};
    }
    void results_follow_course() override { followed = true; }
    bool followed = false;
};

// The views are members declared before the session, so they outlive the parts built over them.
// cards_view is not handed over here: the test that needs it sets it itself.
class EventSessionPartsTest : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
        session = std::make_unique<EventSession>(clock, prompter, tasks, *settings);
        SessionPartOptions options;
        options.data_dir = data_dir();
        session->build_parts({files_view, course_view, deletion_view, advisor_view, changes_view},
                             std::move(options));
    }
    void TearDown() override
    {
        // The dispatcher is closed while the session still exists, so that its work is not left to
        // meet a destroyed session.
        tasks.close();
        session.reset();
        TempDataDirTest::TearDown();
    }

    common::FakeClock clock;
    look::ScriptedPrompter prompter;
    app::BackgroundTaskDispatcher tasks;
    std::unique_ptr<app::SettingsStore> settings;
    EventFilesView files_view;
    CourseMemoryView course_view;
    SelectedCompetitionView deletion_view;
    ScheduleAdvisorView advisor_view;
    SixtySecondsCardView changes_view;
    SixtySecondsCardsView cards_view;
    std::unique_ptr<EventSession> session;
};

// The same call is made under two roles with nothing rebuilt in between. The answers false for
// "tower" and true for "server" show that the role is read from the settings at each call.
TEST_F(EventSessionPartsTest, DeletionWorksOnTheSessionsRoundUnderItsMachineRole)
{
    auto rider = models::make_rider(1, "L-1", "Kovács Ödön", "H-1", "Szellő", "Tatai LK", "");
    rider->status = "FINISHED";
    rider->time = 61.5;
    session->round().competition().load_startlist({rider});

    settings->set_value(QStringLiteral("network/role"), QStringLiteral("tower"));
    session->result_deletion().update_result_deletion_permissions();
    settings->set_value(QStringLiteral("network/role"), QStringLiteral("server"));
    session->result_deletion().update_result_deletion_permissions();
    EXPECT_EQ(deletion_view.shown, (std::vector<bool>{false, true}));

    // Clearing asks while it runs, so both answers have to be queued before the call.
    prompter.answer_question(true);
    prompter.answer_question(true);
    session->result_deletion().clear_current_competition_results();
    EXPECT_FALSE(session->round().competition().startlist[0]->time);
    EXPECT_EQ(session->round().competition().startlist[0]->status, "NOT_STARTED");
    EXPECT_TRUE(prompter.failures().isEmpty());
}

// A change of course has to reach the rounds already ridden. With 60 s allowed and a time of 65 s
// the rider is five seconds over, so time faults must appear without a new ride.
TEST_F(EventSessionPartsTest, ACourseChangeCountsTheSessionsFinishedRoundsAgainAndEntersItsSetup)
{
    // The result of find() is dereferenced directly, so this rule code has to be in the profile
    // table.
    session->round().rule_engine() =
        rules::RuleEngine(std::string("238.2.1"), *rules::RULE_PROFILES.find("238.2.1"));
    auto rider = models::make_rider(1, "L-1", "Kovács Ödön", "H-1", "Szellő", "Tatai LK", "");
    rider->status = "FINISHED";
    rider->time = 65.0;
    // Equal to the rider's time, so the round is five seconds over whichever of the two the
    // recount reads.
    rider->measured_time = 65.0;
    session->round().competition().load_startlist({rider});
    // Has to come before the change is reported, as the time allowed entered in the setup is read
    // from the cards.
    session->course_fields().set_view(&cards_view);

    session->course_changes().course_data_changed();
    // The pointer is shared with the start list, so the recount made there can be seen through it.
    EXPECT_GT(rider->time_faults, 0.0) << "five seconds over 60";
    // value() gives the empty default if the key is absent, so a setup that was not entered fails
    // as a plain mismatch.
    EXPECT_EQ(session->round().state().protocol_setup_cache.value("course_time_allowed", ""), "60");
    EXPECT_TRUE(changes_view.followed);
    EXPECT_TRUE(session->round().course.course_sync_dirty);
}

} // namespace
} // namespace vyx::gui::event_session
