/*
 * Checks the dialogs that come before a round: the countdown to the planned start with its yes or
 * no answer, and the course setup of the championship tie-break. The dialogs are built directly
 * and judged by their labels, fields and result. The countdown gets its clock as a function
 * returning one fixed moment, so its texts are exact, and warnings go to a scripted prompter where
 * a test can read them back.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "gui/look/scripted_prompter.h"
#include "gui/look/screenshot.h"
#include "gui/protocol/championship_tie_break_setup_dialog.h"
#include "gui/protocol/competition_start_preview_dialog.h"
#include "gui/screens/course_data_widget.h"
#include "gui/screens/unit_line_edit.h"

namespace vyx::gui::protocol
{
namespace
{

const QDateTime NOW(QDate(2026, 5, 1), QTime(13, 55, 0));

TEST(CountdownText, RoundsUpAndNeverGoesBelowZero)
{
    struct Case
    {
        const char* name;
        std::optional<QDateTime> start;
        const char* text;
    };
    // A started second counts as a whole one: 245.2 s rounds up to 246 s, which is 4 min 6 s.
    // Hours keep counting past two digits instead of turning into days, so 100 h and 61 s read
    // 100:01:01. A passed start stays at zero, while a missing one gives dashes, so the two can be
    // told apart.
    const std::vector<Case> cases = {
        {"245.2 s away", NOW.addMSecs(245200), "00:04:06"},
        {"245 s away", NOW.addSecs(245), "00:04:05"},
        {"now", NOW, "00:00:00"},
        {"passed", NOW.addSecs(-90), "00:00:00"},
        {"none", std::nullopt, "--:--:--"},
        {"over 100 hours", NOW.addSecs(100 * 3600 + 61), "100:01:01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(countdown_text(c.start, NOW), QString::fromLatin1(c.text));
    }
}

TEST(CompetitionStartPreview, ShowsThePlannedStartAndTellsEveryRefresh)
{
    std::optional<QDateTime> start = QDateTime(QDate(2026, 5, 1), QTime(14, 5, 0));
    QStringList told;
    // The getter holds start by reference, so the reset further down reaches this dialog without
    // building a new one.
    CompetitionStartPreviewDialog dialog([&start] { return start; }, nullptr, [] { return NOW; },
                                         [&told](const QString& text) { told << text; });
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Verseny kezdete"));
    EXPECT_EQ(dialog.countdown_label()->text(), QStringLiteral("00:10:00"));
    EXPECT_EQ(dialog.start_label()->text(), QStringLiteral("Tervezett kezdés: 14:05"));
    // From 13:55 to 14:05 is ten minutes, and the constructor itself already makes the first
    // report.
    EXPECT_EQ(told, QStringList{QStringLiteral("00:10:00")});

    dialog.refresh_countdown();
    // The text is the same as before, yet it is told again: the callback follows refreshes, not
    // changes.
    EXPECT_EQ(told.size(), 2);

    // A schedule change shows at the next refresh.
    start.reset();
    dialog.refresh_countdown();
    EXPECT_EQ(dialog.countdown_label()->text(), QStringLiteral("--:--:--"));
    EXPECT_EQ(dialog.start_label()->text(), QStringLiteral("Nincs megadott tervezett kezdési idő"));
    EXPECT_EQ(told.back(), QStringLiteral("--:--:--"));

    // An empty getter is a valid argument and counts as no planned start.
    CompetitionStartPreviewDialog without_getter({}, nullptr, [] { return NOW; });
    EXPECT_EQ(without_getter.countdown_label()->text(), QStringLiteral("--:--:--"));
}

TEST(CompetitionStartPreview, EnterRightAfterOpeningAnswersNo)
{
    const QDateTime start(QDate(2026, 5, 1), QTime(14, 5, 0));
    CompetitionStartPreviewDialog dialog([start] { return std::optional<QDateTime>(start); }, nullptr,
                                         [] { return NOW; });
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_TRUE(dialog.update_timer()->isActive());
    EXPECT_EQ(dialog.update_timer()->interval(), 250);
    // Focus waits on the No button, so an Enter pressed by reflex rejects the dialog instead of
    // accepting it.
    EXPECT_EQ(dialog.focusWidget(), dialog.no_button());
    look::save_screenshot(dialog, QStringLiteral("protocol-start-preview"));

    QTest::keyClick(dialog.focusWidget(), Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.update_timer()->isActive());
}

TEST(CompetitionStartPreview, YesAccepts)
{
    CompetitionStartPreviewDialog dialog({}, nullptr, [] { return NOW; });
    dialog.show();
    dialog.yes_button()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(ChampionshipTieBreakSetup, ObstacleTextsGiveTheirLabels)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> labels;
    };
    // 7a-b and 7ab are two spellings of one combination and both give 7A and 7B, with the letters
    // raised to capitals. Text made of separators and spaces alone gives no label.
    const std::vector<Case> cases = {
        {"1-3-5-6-7a-b-9", {"1", "3", "5", "6", "7A", "7B", "9"}},
        {"1,3,5,6,7ab-9", {"1", "3", "5", "6", "7A", "7B", "9"}},
        {"  - -  ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        look::ScriptedPrompter prompter;
        ChampionshipTieBreakSetupDialog dialog(prompter);
        dialog.jumps_input()->setText(QString::fromLatin1(c.text));
        EXPECT_EQ(dialog.jump_off_labels(), c.labels);
        // The dialog has to be visible first, or the check that a refused answer leaves it open
        // could not pass.
        dialog.show();
        dialog.validate_and_accept();
        const auto warnings = prompter.calls_of(look::PromptKind::Warning);
        if (c.labels.empty()) {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0].title, QStringLiteral("Hiányzó összevetési pálya"));
            EXPECT_EQ(warnings[0].text, QStringLiteral("Add meg az összevetés ugrásait."));
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_NE(dialog.result(), QDialog::Accepted);
        } else {
            EXPECT_TRUE(warnings.empty());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
        }
    }
}

TEST(ChampionshipTieBreakSetup, StartsFromTheSetupAndCourseAndAnswersThem)
{
    look::ScriptedPrompter prompter;
    // The spaces around the jumps must be gone from the answered values, which give 1-3-5.
    const nlohmann::json setup = {{"mode", "faults_time"}, {"jump_off_jumps", "  1-3-5 "}};
    const nlohmann::json course = {{"speed", "350"}, {"length", "420"}};
    ChampionshipTieBreakSetupDialog dialog(prompter, nullptr, setup, course);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Bajnoki összevetés pályaadatai"));
    EXPECT_EQ(dialog.course_card()->title_label()->text(), QStringLiteral("Összevetés pálya adatai:"));
    EXPECT_EQ(dialog.course_card()->speed_input()->text(), QStringLiteral("350"));
    EXPECT_EQ(dialog.course_card()->length_input()->text(), QStringLiteral("420"));

    const nlohmann::json values = dialog.values();
    EXPECT_EQ(values["jump_off_jumps"], "1-3-5");
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(values["jump_off_labels"], (nlohmann::json{"1", "3", "5"}));
    EXPECT_EQ(values["course"]["speed"], "350");
    EXPECT_EQ(values["course"]["length"], "420");

    dialog.resize(dialog.minimumSize());
    dialog.show();
    look::save_screenshot(dialog, QStringLiteral("protocol-tie-break-setup"));
}

TEST(ChampionshipTieBreakSetup, EmptyStartLeavesTheFieldsEmpty)
{
    look::ScriptedPrompter prompter;
    ChampionshipTieBreakSetupDialog dialog(prompter);
    EXPECT_TRUE(dialog.jumps_input()->text().isEmpty());
    EXPECT_EQ(dialog.jumps_input()->placeholderText(),
              QStringLiteral("pl. 1-3-5-6-7a-b-9 vagy 1,3,5,6,7ab-9"));
    // No jumps give an empty array rather than null, so the field has the same type with and
    // without jumps.
    EXPECT_EQ(dialog.values()["jump_off_labels"], nlohmann::json::array());
}

} // namespace
} // namespace vyx::gui::protocol
