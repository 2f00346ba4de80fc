// The dashboard's lists and rule on the session alone: a recording view stands where the window's cards,
// rule selector, labels and list views would be.
#include <algorithm>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "app/background_task_dispatcher.h"
#include "app/settings_store.h"
#include "common/clock.h"
#include "gui/event_session/dashboard_lists.h"
#include "gui/event_session/dashboard_rows.h"
#include "gui/event_session/event_session.h"
#include "gui/look/scripted_prompter.h"
#include "rules/rule_profiles.h"
#include "session_parts.h"

namespace vyx::gui::event_session
{
namespace
{

// Each call from the lists becomes one text in log, in the order it came, so a test can compare
// the whole sequence with an expected vector. A missing, extra or reordered call then fails the
// comparison.
class ListsRecordingView final : public DashboardListsView
{
public:
    std::vector<QString> log;
    void note(const QString& text) { log.push_back(text); }

    std::optional<CardCourse> base_card_course() const override { return base; }
    std::optional<CardCourse> second_card_course() const override { return second; }
    void show_rule_on_cards(const std::optional<models::RuleProfile>& profile, bool second_visible,
                            const QString& second_title) override
    {
        note(QStringLiteral("cards: %1 %2 %3")
                 .arg(profile ? QStringLiteral("profile") : QStringLiteral("none"))
                 .arg(second_visible ? QStringLiteral("second shown") : QStringLiteral("second hidden"))
                 .arg(second_title));
    }
    void default_secondary_course_speed() override { note(QStringLiteral("second speed")); }
    void select_rule(const QString& code) override { note(QStringLiteral("selector: ") + code); }
    void recalculate_finished_results() override { note(QStringLiteral("recalculated")); }
    void show_results_subtitle(const QString& text) override { note(QStringLiteral("subtitle: ") + text); }
    void update_current_rider() override { note(QStringLiteral("current rider")); }
    void show_results(const models::RiderList& rows, const rules::RuleEngine& engine, bool jump_off,
                      const models::RiderList& startlist) override
    {
        (void)startlist;
        // The jump-off mark carries its own leading blank, so two rows of an ordinary round read
        // "results: 2 faults_time" with no trailing space.
        note(QStringLiteral("results: %1 %2%3")
                 .arg(rows.size())
                 .arg(QString::fromStdString(std::string(engine.mode())))
                 .arg(jump_off ? QStringLiteral(" jump-off") : QString()));
    }
    bool mark_selected_competition_completed() override
    {
        note(QStringLiteral("finished mark"));
        return false;
    }
    void show_competition_line(const QString& line) override { note(QStringLiteral("line: ") + line); }
    void show_rule_badge(const QString& badge) override { note(QStringLiteral("badge: ") + badge); }
    void show_header_event_name(const QString& name) override { note(QStringLiteral("header: ") + name); }
    bool has_startlist_view() const override { return startlist_view; }
    void show_startlist(const models::RiderList& rows, const std::string& mode) override
    {
        // The list itself is kept beside the log text, because the text holds just the row count
        // and the mode. A test can then check which riders were shown, and in which order.
        shown_rows = rows;
        note(QStringLiteral("startlist: %1 %2").arg(rows.size()).arg(QString::fromStdString(mode)));
    }
    void select_startlist_row(int row) override { note(QStringLiteral("row: %1").arg(row)); }
    void show_rider_counts(const models::RiderList& riders) override
    {
        note(QStringLiteral("counts: %1").arg(riders.size()));
    }

    std::optional<CardCourse> base;
    std::optional<CardCourse> second;
    bool startlist_view = true;
    models::RiderList shown_rows;
};

class DashboardListsTest : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        // The settings must exist before the session that is built from them, and the parts need
        // the finished session. The view is attached by pointer and is a fixture member, so it
        // outlives the session, which TearDown resets.
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
        session = std::make_unique<EventSession>(clock, prompter, tasks, *settings);
        parts = std::make_unique<test::SessionParts>(*session, prompter);
        session->lists().set_view(&view);
    }
    void TearDown() override
    {
        // The parts were built on the session, so they go before it. The dispatcher is closed
        // between the two, while the session that uses it still exists.
        parts.reset();
        tasks.close();
        session.reset();
        TempDataDirTest::TearDown();
    }

    DashboardLists& lists() { return session->lists(); }
    models::Competition& competition() { return session->round().competition(); }
    // Five riders L-1 .. L-5 in start order; the first is current.
    void load_riders(int count = 5)
    {
        // Clearing first makes a second call replace the riders instead of adding to them. The
        // rule and the jump-off state stay as they are.
        competition().startlist.clear();
        for (int i = 1; i <= count; ++i)
            competition().startlist.push_back(
                models::make_rider(i, "L-" + std::to_string(i), "Lovas " + std::to_string(i),
                                   "H-" + std::to_string(i), "Ló " + std::to_string(i), "Klub", "A"));
        competition().current_index = 0;
    }
    std::vector<std::string> order() const
    {
        // Each entry joins the place in the vector with the number stored in the rider, so "L-5#1"
        // in front shows both that L-5 moved there and that it was renumbered to 1.
        std::vector<std::string> out;
        for (const auto& rider : session->round().competition().startlist)
            out.push_back(rider->license_no + "#" + std::to_string(rider->order));
        return out;
    }
    bool logged(const QString& entry) const
    {
        return std::find(view.log.begin(), view.log.end(), entry) != view.log.end();
    }

    common::FakeClock clock;
    look::ScriptedPrompter prompter;
    app::BackgroundTaskDispatcher tasks;
    std::unique_ptr<app::SettingsStore> settings;
    std::unique_ptr<EventSession> session;
    std::unique_ptr<test::SessionParts> parts;
    ListsRecordingView view;
};

TEST_F(DashboardListsTest, ARuleSetsTheEngineTheCardsAndTheJumpOffState)
{
    struct Case
    {
        const char* code;
        const char* mode;
        bool second_shown;
        const char* second_title;
        bool keeps_jump_off;
    };
    const std::vector<Case> cases = {
        {"238.2.1", "faults_time", false, "2. fázis pálya adatai", false},
        {"238.2.2", "faults_time_jump_off", true, "Összevetés pálya adatai", true},
        {"274.1.5.3", "two_phase", true, "2. fázis pálya adatai", false},
        {"239", "table_c", false, "2. fázis pálya adatai", false},
    };
    load_riders(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // The jump-off state is built anew for each case, since a rule such as 238.2.1 empties it.
        // Otherwise a later case could pass on state that was already cleared.
        competition().jump_off_active = true;
        competition().jump_off_startlist = {competition().startlist[1]};
        competition().jump_off_index = 0;
        view.log.clear();
        lists().set_active_rule(QString::fromLatin1(c.code), true);

        EXPECT_EQ(session->round().rule_engine().mode(), c.mode);
        ASSERT_TRUE(competition().rule_code);
        EXPECT_EQ(*competition().rule_code, c.code);
        EXPECT_EQ(competition().jump_off_active, c.keeps_jump_off);
        EXPECT_EQ(competition().jump_off_startlist.size(), c.keeps_jump_off ? 1u : 0u);
        const QString cards =
            QStringLiteral("cards: profile %1 %2")
                .arg(c.second_shown ? QStringLiteral("second shown") : QStringLiteral("second hidden"))
                .arg(QString::fromUtf8(c.second_title));
        const QString badge = QStringLiteral("badge: ") + lists().current_rule_display_text();
        // The order is part of the check: the cards are set before the results are recalculated,
        // and the results are shown last. The summary line says that no class is loaded because
        // the session has no class name here. The row count stays 2 for 238.2.2, although its
        // jump-off list holds one rider.
        const std::vector<QString> expected = {
            cards,
            QStringLiteral("second speed"),
            QStringLiteral("selector: ") + QString::fromLatin1(c.code),
            QStringLiteral("recalculated"),
            QStringLiteral("line: Nincs versenyszám betöltve | Elbírálás: ") +
                lists().current_rule_display_text(),
            badge,
            QStringLiteral("subtitle: ") +
                QString::fromStdString(result_mode_description(session->round().rule_engine().mode())),
            QStringLiteral("current rider"),
            QStringLiteral("results: 2 %1%2")
                .arg(QString::fromLatin1(c.mode))
                .arg(c.keeps_jump_off ? QStringLiteral(" jump-off") : QString()),
        };
        EXPECT_EQ(view.log, expected);
    }
    view.log.clear();
    lists().set_active_rule(QStringLiteral("238.2.1"));
    EXPECT_FALSE(logged(QStringLiteral("selector: 238.2.1"))) << "the selector follows only when asked";
}

TEST_F(DashboardListsTest, TheSummaryLineNamesTheClassAndTheRule)
{
    const models::RuleProfile* profile = rules::RULE_PROFILES.find("238.2.1");
    // The profile's name is read through this pointer next, so a missing table entry has to end
    // the test here.
    ASSERT_NE(profile, nullptr);
    const QString with_profile = QStringLiteral("238.2.1 - ") + QString::fromStdString(profile->name);
    struct Case
    {
        const char* name;
        std::optional<std::string> code;
        bool profile;
        QString rule_text;
        QString class_name;
        QString event_name;
        QString line;
        QString badge;
    };
    // In the last case the given text is two blanks. The line takes them unchanged, so with the
    // label's own blank three follow the colon, while the badge treats the same text as blank and
    // shows a dash. An empty rule_text lets the text come from the competition's rule instead.
    const std::vector<Case> cases = {
        {"the competition's rule and profile",
         "238.2.1",
         true,
         {},
         QStringLiteral("Kis kör"),
         {},
         QStringLiteral("Kis kör | Elbírálás: ") + with_profile,
         with_profile},
        {"a code without a profile",
         "999",
         false,
         {},
         {},
         {},
         QStringLiteral("Nincs versenyszám betöltve | Elbírálás: 999 - Nincs még szabályprofil"),
         QStringLiteral("999 - Nincs még szabályprofil")},
        {"no rule",
         std::nullopt,
         false,
         {},
         {},
         QStringLiteral("Tavaszi Kupa"),
         QStringLiteral("Nincs versenyszám betöltve | Elbírálás: Nincs elbírálás kiválasztva"),
         QStringLiteral("Nincs elbírálás kiválasztva")},
        {"a given text wins, a blank badge is a dash",
         "238.2.1",
         true,
         QStringLiteral("  "),
         QStringLiteral("Nagy kör"),
         {},
         QStringLiteral("Nagy kör | Elbírálás:   "),
         QStringLiteral("–")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rule is set on the competition directly, not through set_active_rule, so a code and
        // a profile can be combined freely, such as 999 without a profile.
        competition().set_rule(c.code,
                               c.profile ? std::optional<models::RuleProfile>(*profile) : std::nullopt);
        session->current_class_name = c.class_name;
        session->current_event_name = c.event_name;
        view.log.clear();
        lists().update_competition_info_label(c.rule_text);
        std::vector<QString> expected = {QStringLiteral("line: ") + c.line,
                                         QStringLiteral("badge: ") + c.badge};
        if (!c.event_name.isEmpty())
            expected.push_back(QStringLiteral("header: ") + c.event_name);
        EXPECT_EQ(view.log, expected);
    }
}

TEST_F(DashboardListsTest, AnEditedResultCellCountsOnTheBaseCard)
{
    lists().set_active_rule(QStringLiteral("238.2.1"));
    load_riders(2);
    // The first number acts as the time allowed: 62.5 is 2.5 seconds over 60, and a begun second
    // counts whole, so there are 3 time faults. With 4 jumping faults the total is 7.
    view.base = CardCourse{60.0, std::nullopt, 120.0};
    const models::RiderPtr edited = competition().startlist[0];
    edited->jumping_faults = 4.0;

    view.log.clear();
    lists().result_cell_changed(*edited, "time", common::CellNumber{62.5});
    EXPECT_EQ(edited->time, 62.5);
    EXPECT_EQ(edited->time_faults, 3.0) << "one fault for every second begun over the time allowed";
    EXPECT_EQ(edited->total_faults, 7.0);
    EXPECT_EQ(view.log, (std::vector<QString>{QStringLiteral("current rider"),
                                              QStringLiteral("results: 2 faults_time")}));

    // Total faults typed below the time faults leave no negative jumping faults.
    lists().result_cell_changed(*edited, "total_faults", common::CellNumber{2LL});
    // The typed total is kept as it is. Taking the 3 time faults from it would leave 2 - 3 = -1
    // jumping faults, which is held at 0.
    EXPECT_EQ(edited->total_faults, 2.0);
    EXPECT_EQ(edited->jumping_faults, 0.0);
    // This bypasses the lists, so the total is still the typed 2 until the next edit. The total of
    // 4 expected below is then a new sum of 4 jumping and 0 time faults.
    edited->jumping_faults = 4.0;

    // An emptied time cell undoes the round.
    lists().result_cell_changed(*edited, "time", std::nullopt);
    EXPECT_FALSE(edited->time);
    EXPECT_EQ(edited->time_faults, 0.0);
    EXPECT_EQ(edited->total_faults, 4.0);
    EXPECT_EQ(edited->status, models::STATUS_NOT_STARTED);

    // Cells the lists do not own, and emptied number cells, change nothing and refresh nothing.
    view.log.clear();
    lists().result_cell_changed(*edited, "rider_name", common::CellNumber{1LL});
    lists().result_cell_changed(*edited, "total_faults", std::nullopt);
    EXPECT_EQ(edited->total_faults, 4.0);
    EXPECT_TRUE(view.log.empty());
}

TEST_F(DashboardListsTest, EveryRiderWithAResultMarksTheCompetitionFinished)
{
    lists().set_active_rule(QStringLiteral("238.2.1"));
    load_riders(2);
    competition().startlist[0]->status = "FINISHED";
    competition().startlist[0]->time = 61.0;
    view.log.clear();
    lists().refresh_results();
    // The log is not cleared after this check. As the entry is absent here, finding it below shows
    // that the second refresh wrote it.
    EXPECT_FALSE(logged(QStringLiteral("finished mark")));

    competition().startlist[1]->status = "FINISHED";
    competition().startlist[1]->time = 63.0;
    lists().refresh_results();
    EXPECT_TRUE(logged(QStringLiteral("finished mark")));
}

TEST_F(DashboardListsTest, TheCardsCourseReachesEveryRiderWithoutAnOpenProtocol)
{
    lists().set_active_rule(QStringLiteral("238.2.1"));
    load_riders(3);
    view.base = CardCourse{60.0, std::nullopt, 90.0};
    auto& riders = competition().startlist;
    // 4.2 seconds over 60 begins a fifth second, so 5 time faults are expected, and 9 in total
    // with the 4 jumping faults.
    riders[0]->time = 64.2;
    riders[0]->jumping_faults = 4.0;
    // A judge's override of the time faults holds.
    riders[1]->time = 70.0;
    // By the clock, 70 against 60 would give 10 time faults. The expected 1 shows that the
    // override replaces the computed value and is not added to it.
    riders[1]->protocol_time_faults_override = 1.0;
    // Over the limit with the judge's decision to exclude.
    riders[2]->time = 95.0;
    riders[2]->time_limit_decision = "exclude";

    lists().sync_protocol_results_to_main();
    EXPECT_EQ(riders[0]->time_faults, 5.0);
    EXPECT_EQ(riders[0]->total_faults, 9.0);
    EXPECT_EQ(riders[1]->time_faults, 1.0);
    EXPECT_EQ(riders[1]->total_faults, 1.0);
    EXPECT_EQ(riders[2]->elimination_reason, rules::ELIMINATED_BY_TIME_LIMIT);
}

TEST_F(DashboardListsTest, RowsOfThePublishedListAddressTheLocalRiderTheyStandFor)
{
    lists().set_active_rule(QStringLiteral("238.2.1"));
    load_riders(5);
    models::RiderList published;
    // The published rows stand for L-5, L-3, L-1, L-2 and L-4. They are copies, not the same
    // objects, so comparing with local[4] or published[3] tells which list an answer came from.
    for (int i : {4, 2, 0, 1, 3})
        published.push_back(
            std::make_shared<models::Rider>(*competition().startlist[static_cast<std::size_t>(i)]));
    for (std::size_t i = 0; i < published.size(); ++i) {
        // Only the copies get a status and a time, while the local riders stay without a result.
        // That is why dashboard_rider_for is expected to answer with the published copy.
        published[i]->status = "FINISHED";
        published[i]->time = 60.0 + static_cast<double>(i);
    }
    session->published_result_riders = published;
    session->published_result_complete = true;
    // This refers to the live list and is no copy: after the move below, local[0] is L-5 and no
    // longer L-1.
    const auto& local = competition().startlist;
    ASSERT_EQ(lists().main_startlist_riders().front(), published.front());
    EXPECT_EQ(lists().startlist_rider_at_row(0), local[4]);
    EXPECT_EQ(lists().startlist_rider_at_row(2), local[0]);
    EXPECT_EQ(lists().startlist_rider_at_row(5), nullptr);
    EXPECT_EQ(lists().startlist_row_of(local[1]), 3);
    EXPECT_EQ(lists().dashboard_rider_for(local[1]), published[3]) << "the official row has a result";

    view.log.clear();
    // The index counts in the local list: 1 is L-2, who stands in row 3 of the published one.
    competition().current_index = 1;
    lists().select_current_startlist_row();
    EXPECT_EQ(view.log, std::vector<QString>{QStringLiteral("row: 3")});
    view.startlist_view = false;
    view.log.clear();
    lists().select_current_startlist_row();
    EXPECT_TRUE(view.log.empty()) << "no row without the view";
    view.startlist_view = true;

    // The rider in the first row (local L-5) goes to where the third row's rider (local L-1) stands.
    view.log.clear();
    lists().move_startlist_row(0, 2);
    // Both rows are translated to local places: row 0 is L-5 at index 4, row 2 is L-1 at index 0.
    // Had the rows been taken as local indexes, L-1 would have moved to third place instead. The
    // current rider changes from L-2 to the moved L-5.
    EXPECT_EQ(order(), (std::vector<std::string>{"L-5#1", "L-1#2", "L-2#3", "L-3#4", "L-4#5"}));
    EXPECT_EQ(competition().current_rider()->license_no, "L-5");
    // The first four entries are read by index, so a shorter log has to stop the test here. More
    // entries may follow the fourth without failing it.
    ASSERT_GE(view.log.size(), 4u);
    EXPECT_EQ(view.log[0], QStringLiteral("startlist: 5 faults_time"));
    EXPECT_EQ(view.shown_rows, lists().main_startlist_riders());
    // The row is asked from the lists, not written as a number, because it depends on which list
    // is shown after the move.
    EXPECT_EQ(view.log[1], QStringLiteral("row: %1").arg(*lists().startlist_row_of(local[0])));
    EXPECT_EQ(view.log[2], QStringLiteral("counts: 5"));
    EXPECT_EQ(view.log[3], QStringLiteral("current rider"));

    // Moving a row onto itself or outside the list changes nothing.
    view.log.clear();
    lists().move_startlist_row(1, 1);
    lists().move_startlist_row(7, 0);
    EXPECT_TRUE(view.log.empty());
    EXPECT_EQ(order(), (std::vector<std::string>{"L-5#1", "L-1#2", "L-2#3", "L-3#4", "L-4#5"}));
}

} // namespace
} // namespace vyx::gui::event_session
