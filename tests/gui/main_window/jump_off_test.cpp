/*
 * Drives the jump-off of a main window whose prompts are answered by a script: whether a finished
 * base round calls for one, the question for its start time, the confirmation, the start itself
 * and the results table. A test loads a finished start list through ready(), queues the operator's
 * answers before the call that will ask for them, and then checks the round state, the recorded
 * prompts and the competition. The steps are tied together by flags in the window's round state,
 * so what one call leaves there decides whether the next one asks again.
 */
#include <gtest/gtest.h>

#include "gui/main_window/main_window.h"
#include "gui/screens/results_widget.h"
#include "main_window_fixture.h"
#include "rules/rule_profiles.h"

namespace vyx::gui::main_window
{
namespace
{

using look::PromptKind;

class JumpOff : public vyx::test::MainWindowFixture
{
protected:
    // A jump-off class whose base round is over: riders 1 and 2 clear, rider 3 with a rail down.
    MainWindow& ready(const std::vector<double>& faults = {0, 0, 4})
    {
        MainWindow& w = build();
        // The rule is found by its mode, not by a fixed key. The loop passes silently when no
        // profile has that mode, so the expectation after it is what reports such a table.
        for (const auto& entry : rules::RULE_PROFILES)
            if (entry.profile.mode == "faults_time_jump_off") {
                w.session().lists().set_active_rule(QString::fromStdString(entry.key));
                break;
            }
        EXPECT_EQ(w.session().round().display_result_mode(), "faults_time_jump_off");
        models::RiderList riders;
        for (std::size_t i = 0; i < faults.size(); ++i) {
            auto rider =
                models::make_rider(int(i + 1), "L-" + std::to_string(i), "Lovas " + std::to_string(i + 1),
                                   "H-" + std::to_string(i), "Ló " + std::to_string(i + 1), "Klub", "");
            rider->status = "FINISHED";
            rider->total_faults = faults[i];
            // The times differ (60, 61 and 62 s), so the tie between riders 1 and 2 rests on their
            // faults alone.
            rider->time = 60.0 + double(i);
            riders.push_back(rider);
        }
        w.competition.load_startlist(riders);
        return w;
    }
};

TEST_F(JumpOff, AStartTimeNotWrittenAsHoursAndMinutesIsAskedAgain)
{
    MainWindow& w = ready();
    ASSERT_TRUE(w.session().jump_off().base_round_complete());
    // Answers are used in queue order: 9:30 lacks the leading zero and is refused, while the
    // second is accepted once its spaces are trimmed.
    prompter.answer_text(QStringLiteral("9:30"));
    prompter.answer_text(QStringLiteral(" 09:30 "));
    w.session().jump_off().maybe_prompt_start_time();

    EXPECT_EQ(w.session().round().state().jump_off_start_time_text, "09:30");
    EXPECT_TRUE(w.session().round().state().jump_off_schedule_prompted);
    const auto asked = prompter.calls_of(PromptKind::TextInput);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].title, "Összevetés kezdése");
    EXPECT_EQ(asked[0].text, "Mikor kezdődik az összevetés? (óra:perc)");
    // The rejected answer is offered again for correction.
    EXPECT_EQ(asked[1].initial, "9:30");
    const auto told = prompter.calls_of(PromptKind::Information);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].text, "Az időpontot óra:perc formában add meg, például 14:30.");
    // Two questions were asked, but the wall is sent to live once, for the accepted time.
    EXPECT_EQ(fake->count("activate_led_wall_live_for_protocol"), 1);
    EXPECT_TRUE(prompter.failures().isEmpty());

    // Asked once per base round.
    w.session().jump_off().maybe_prompt_start_time();
    EXPECT_EQ(prompter.calls_of(PromptKind::TextInput).size(), 2u);
}

TEST_F(JumpOff, CancellingTheQuestionLetsItComeBack)
{
    MainWindow& w = ready();
    // An empty optional plays a cancelled prompt. Neither the flag nor the text may be set by it,
    // or the next call would stay silent.
    prompter.answer_text(std::nullopt);
    w.session().jump_off().maybe_prompt_start_time();
    EXPECT_FALSE(w.session().round().state().jump_off_schedule_prompted);
    EXPECT_TRUE(w.session().round().state().jump_off_start_time_text.isEmpty());
    prompter.answer_text(QStringLiteral("23:59"));
    w.session().jump_off().maybe_prompt_start_time();
    EXPECT_EQ(w.session().round().state().jump_off_start_time_text, "23:59");
}

TEST_F(JumpOff, ConfirmationAndStart)
{
    MainWindow& w = ready();
    w.session().round().state().jump_off_start_time_text = QStringLiteral("14:30");
    prompter.answer_question(false);
    EXPECT_FALSE(w.session().jump_off().confirm_start());
    prompter.answer_question(true);
    EXPECT_TRUE(w.session().jump_off().confirm_start());
    EXPECT_TRUE(w.session().round().state().jump_off_start_confirmed);
    EXPECT_TRUE(w.session().round().state().jump_off_start_time_text.isEmpty());
    // No answer is queued for this third call; it succeeds on the confirmed flag alone.
    EXPECT_TRUE(w.session().jump_off().confirm_start()) << "asked once";

    const auto started = w.session().jump_off().start();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_TRUE(w.competition.jump_off_active);
    // Start list entries are shared pointers, so this compares the rider record itself, not a copy
    // with equal fields.
    EXPECT_EQ(started[0], w.competition.startlist[0]);
}

TEST_F(JumpOff, TheResultsShowNoJumpOffFaultsForARiderOutsideTheJumpOff)
{
    MainWindow& w = ready();
    // Setting the flag by hand stands for the confirmation, so start() needs no queued answer.
    w.session().round().state().jump_off_start_confirmed = true;
    ASSERT_EQ(w.session().jump_off().start().size(), 2u);
    w.competition.startlist[0]->jump_off_status = "FINISHED";
    w.competition.startlist[0]->jump_off_time = 38.5;
    w.session().lists().refresh_results();

    const screens::ResultsWidget& table = *w.results_box;
    int faults_column = -1;
    for (int column = 0; column < table.columnCount(); ++column)
        if (table.horizontalHeaderItem(column) &&
            table.horizontalHeaderItem(column)->text() == QStringLiteral("Összevetés\nHP"))
            faults_column = column;
    ASSERT_GE(faults_column, 0);
    // The two placeholders keep a missing row and a missing item apart from a cell that exists but
    // is empty, which is what riders 2 and 3 must have.
    const auto cell_of = [&](const QString& name) {
        for (int row = 0; row < table.rowCount(); ++row)
            for (int column = 0; column < table.columnCount(); ++column)
                if (table.item(row, column) && table.item(row, column)->text().contains(name))
                    return table.item(row, faults_column) ? table.item(row, faults_column)->text()
                                                          : QStringLiteral("<none>");
        return QStringLiteral("<no row>");
    };
    EXPECT_EQ(cell_of(QStringLiteral("Lovas 1")), QStringLiteral("0")) << "a clear jump-off";
    EXPECT_EQ(cell_of(QStringLiteral("Lovas 2")), QString()) << "not ridden yet";
    EXPECT_EQ(cell_of(QStringLiteral("Lovas 3")), QString()) << "never in the jump-off";
}

TEST_F(JumpOff, OneClearRoundGivesNoJumpOff)
{
    // The best score, 0, belongs to rider 2 alone, so there is no tie to ride off.
    MainWindow& w = ready({4, 0, 8});
    EXPECT_FALSE(w.session().jump_off().base_round_complete());
    w.session().jump_off().maybe_prompt_start_time(true);
    EXPECT_TRUE(prompter.calls_of(PromptKind::TextInput).empty());
    EXPECT_TRUE(w.session().jump_off().start().empty());
    const auto told = prompter.calls_of(PromptKind::Information);
    // The forced prompt and the refused start give one notice between them, not one apiece.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].text, "Nincs legalább két, azonos legjobb hibaponttal álló lovas az összevetéshez.");
    EXPECT_FALSE(w.competition.jump_off_active);
}

} // namespace
} // namespace vyx::gui::main_window
