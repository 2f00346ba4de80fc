/*
 * Drives a real ProtocolWidget through its table and compares what the cells show with what the
 * rider records hold. A test sets the options and riders on a ProtocolFixture, calls build(), and
 * then types by setting cell texts, which makes the widget parse the entry, update the rider,
 * recompute and refresh the row. Undo states are captured on a later turn of the event loop, so
 * the history tests call settle() where one step should end. Questions are answered by the
 * fixture's prompter, whose answers are queued before the action that asks. The course tests add
 * an owner object that hands course data back to the widget, as the surrounding program would.
 */
#include "gui/protocol/protocol_widget.h"

#include <QBrush>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "gui/look/screenshot.h"
#include "gui/protocol/protocol_style.h"
#include "gui/protocol/protocol_table.h"
#include "gui/screens/course_data_widget.h"
#include "gui/screens/unit_line_edit.h"
#include "models/rider_status.h"
#include "program_look.h"
#include "protocol_test_support.h"

namespace vyx::gui::protocol
{
namespace
{

using look::PromptKind;
using models::CellValue;
using test::ProtocolFixture;

// Finds the item by column key, since the column number shifts with the mode, the labels and the
// category column. The item is looked up afresh for each use, and the result is null where the
// table has no item.
QTableWidgetItem* cell(ProtocolWidget& widget, int row, std::string_view key)
{
    return widget.table()->item(row, widget.col(key));
}

QString text_at(ProtocolWidget& widget, int row, std::string_view key)
{
    QTableWidgetItem* item = cell(widget, row, key);
    return item != nullptr ? item->text() : QStringLiteral("<none>");
}

// The judge's typing: the grid reports the changed cell.
void type(ProtocolWidget& widget, int row, std::string_view key, const QString& text)
{
    // setText ignores the item's flags, so this also reaches cells that are locked for the user.
    // The item must exist, as the pointer is not checked.
    cell(widget, row, key)->setText(text);
}

QString background_of(QTableWidgetItem* item)
{
    const QVariant value = item->data(Qt::BackgroundRole);
    // Returns the colour in the "#rrggbb" form, or an empty string where no background is set. A
    // cell without a tint is therefore told apart from one painted in a plain colour.
    return value.isValid() ? value.value<QBrush>().color().name() : QString();
}

void settle()
{
    // Runs the work queued for the next turn, above all the capture of an undo state. Edits made
    // between two calls end up in the same state.
    QCoreApplication::processEvents();
}

TEST(ProtocolEntry, StatusWordsSetTheStatusOfTheirScope)
{
    ProtocolFixture fixture("faults_time_jump_off");
    fixture.options.jump_off_labels = {"1", "2"};
    ProtocolWidget& widget = fixture.build();
    const models::RiderList& riders = fixture.riders();

    // A status word typed over the name is taken as a command. The status changes, while the name
    // in the record stays and is put back into the cell.
    type(widget, 0, "rider", QStringLiteral("k"));
    EXPECT_EQ(riders[0]->status, models::STATUS_EL);
    EXPECT_EQ(riders[0]->elimination_reason, "Kizárva");
    EXPECT_EQ(riders[0]->rider_name, "Lovas 1");
    EXPECT_EQ(text_at(widget, 0, "rider"), QStringLiteral("Lovas 1"));

    // In the time column the word stays visible as the result. The cell turns bold and is locked,
    // so a time cannot be typed over an elimination.
    type(widget, 1, "time", QStringLiteral("k"));
    EXPECT_EQ(riders[1]->status, models::STATUS_EL);
    EXPECT_EQ(text_at(widget, 1, "time"), QStringLiteral("Kizárva"));
    EXPECT_TRUE(cell(widget, 1, "time")->font().bold());
    EXPECT_FALSE(cell(widget, 1, "time")->flags() & Qt::ItemIsEditable);

    // The column decides the scope: a word in a second-course column sets jump_off_status and
    // leaves the base status at NOT_STARTED.
    type(widget, 2, ProtocolWidget::jump_off_key("1"), QStringLiteral("k"));
    EXPECT_EQ(riders[2]->jump_off_status, models::STATUS_EL);
    EXPECT_EQ(riders[2]->status, models::STATUS_NOT_STARTED);
    EXPECT_EQ(text_at(widget, 2, "jump_off_time"), QStringLiteral("Kizárva"));

    // "feladat" differs from the status word "feladta" by two swapped letters and is stored as a
    // club name like other text. The exact word then sets RET, and the club keeps the text typed
    // before it.
    type(widget, 3, "club", QStringLiteral("feladat"));
    EXPECT_EQ(riders[3]->club, "feladat");
    EXPECT_EQ(riders[3]->status, models::STATUS_NOT_STARTED);
    type(widget, 3, "club", QStringLiteral("feladta"));
    EXPECT_EQ(riders[3]->status, models::STATUS_RET);
    EXPECT_EQ(riders[3]->club, "feladat");
    EXPECT_EQ(text_at(widget, 3, "club"), QStringLiteral("feladat"));
}

TEST(ProtocolEntry, ObstacleCellsShowTheGrammarsCanonicalForms)
{
    struct Case
    {
        const char* mode;
        const char* typed;
        const char* shown;
        CellValue stored;
    };
    // The same marker is read by the mode's own rules: "x" becomes "4x" in style_competition,
    // while "0x" shrinks to "x" in table_c. A plain number is stored as an integer, so "04"
    // becomes 4LL, and forms with a marker or a dot are stored as text.
    const Case cases[] = {
        {"faults_time", "4 X", "4x", std::string("4x")},
        {"faults_time", "4.", "4.", std::string("4.")},
        {"faults_time", "04", "4", 4LL},
        {"style_competition", "x", "4x", std::string("4x")},
        {"style_competition", "4xx", "8xx", std::string("8xx")},
        {"table_c", "0x", "x", std::string("x")},
        {"table_c", "xx", "xx", std::string("xx")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.typed);
        ProtocolFixture fixture(c.mode);
        ProtocolWidget& widget = fixture.build();
        // Typing goes through the grid and not straight to the parser, so the check covers the
        // rewritten cell text as well as the stored value.
        type(widget, 0, "2", QString::fromUtf8(c.typed));
        EXPECT_EQ(text_at(widget, 0, "2"), QString::fromUtf8(c.shown));
        EXPECT_EQ(fixture.riders()[0]->protocol_faults.at("2"), c.stored);
    }
}

TEST(ProtocolEntry, ARejectedMarkerShowsTheStoredValueAgain)
{
    ProtocolFixture fixture("faults_time");
    ProtocolWidget& widget = fixture.build();
    type(widget, 0, "3", QStringLiteral("x"));
    EXPECT_EQ(text_at(widget, 0, "3"), QString());
    // A rejected first entry leaves no key behind at all. That differs from a cell that was filled
    // and then emptied, which keeps its key with an empty string.
    EXPECT_EQ(fixture.riders()[0]->protocol_faults.count("3"), 0u);

    type(widget, 0, "3", QStringLiteral("4"));
    type(widget, 0, "3", QStringLiteral("x"));
    // The stored 4 still counts, so the cell shows it rather than an empty cell.
    EXPECT_EQ(text_at(widget, 0, "3"), QStringLiteral("4"));
    EXPECT_EQ(fixture.riders()[0]->protocol_faults.at("3"), CellValue(4LL));
    // The sum must agree with the cell: the refused marker neither removes the 4 faults nor adds
    // to them.
    EXPECT_DOUBLE_EQ(fixture.riders()[0]->jumping_faults, 4.0);
}

TEST(ProtocolEntry, AClearJumpNeedsABegunRow)
{
    ProtocolFixture fixture("faults_time");
    ProtocolWidget& widget = fixture.build();
    const models::RiderPtr rider = fixture.riders()[0];
    // Accepting "-" here would record a clear jump for a rider who has not started. The entry
    // leaves an empty string under the key instead of 0.
    type(widget, 0, "1", QStringLiteral("-"));
    EXPECT_EQ(text_at(widget, 0, "1"), QString());
    EXPECT_EQ(rider->protocol_faults.at("1"), CellValue(std::string()));
    // A row that has not begun shows no faults, not 0.
    EXPECT_EQ(text_at(widget, 0, "total_faults"), QString());

    // The first real fault begins the row. From then on time faults show as 0 instead of staying
    // empty, and "-" is accepted and stored as the number 0.
    type(widget, 0, "2", QStringLiteral("4"));
    EXPECT_EQ(text_at(widget, 0, "time_faults"), QStringLiteral("0"));
    EXPECT_EQ(text_at(widget, 0, "total_faults"), QStringLiteral("4"));
    type(widget, 0, "1", QStringLiteral("-"));
    EXPECT_EQ(text_at(widget, 0, "1"), QStringLiteral("-"));
    EXPECT_EQ(rider->protocol_faults.at("1"), CellValue(0LL));
}

TEST(ProtocolEntry, TableAResultThroughTheGrid)
{
    ProtocolFixture fixture("faults_time");
    // The getter has to be in the options before build(). It stands in for the course data as the
    // source of the time allowed.
    fixture.options.time_allowed_getter = [] { return std::optional<double>(80.0); };
    std::vector<std::string> progress;
    fixture.options.progress_callback = [&progress](const models::RiderPtr& rider, const std::string& label,
                                                    const std::string& scope) {
        progress.push_back(rider->rider_name + " " + label + " " + scope);
    };
    ProtocolWidget& widget = fixture.build();
    type(widget, 0, "1", QStringLiteral("4"));
    type(widget, 0, "2", QStringLiteral("4x"));
    type(widget, 0, "3", QStringLiteral("-"));
    // The decimal comma is accepted. The "4x" adds 6 seconds, so 81.3 becomes 87.30, which is 7.3
    // seconds over the 80 allowed and costs 8 time faults, one for each second begun. With 4 + 4
    // at the obstacles the total is 16.
    type(widget, 0, "time", QStringLiteral("81,3"));
    // The callback reports obstacle entries with their label and scope, in the order typed. The
    // time entry adds no line.
    EXPECT_EQ(progress, (std::vector<std::string>{"Lovas 1 1 base", "Lovas 1 2 base", "Lovas 1 3 base"}));
    EXPECT_EQ(text_at(widget, 0, "time"), QStringLiteral("87.30"));
    EXPECT_EQ(text_at(widget, 0, "time_faults"), QStringLiteral("8"));
    EXPECT_EQ(text_at(widget, 0, "total_faults"), QStringLiteral("16"));
    EXPECT_EQ(text_at(widget, 0, "rank"), QStringLiteral("1"));

    // Emptying the obstacle takes away its 4 faults and its 6 seconds together. The time returns
    // to the typed 81.30, 1.3 seconds over gives 2 time faults, and the total is 4 + 2 = 6.
    type(widget, 0, "2", QString());
    EXPECT_EQ(text_at(widget, 0, "time"), QStringLiteral("81.30"));
    EXPECT_EQ(text_at(widget, 0, "time_faults"), QStringLiteral("2"));
    EXPECT_EQ(text_at(widget, 0, "total_faults"), QStringLiteral("6"));

    // A typed Ihp is cut to whole faults; a time that cannot be read clears the time.
    type(widget, 0, "time_faults", QStringLiteral("2,7"));
    EXPECT_EQ(fixture.riders()[0]->protocol_time_faults_override, 2.0);
    type(widget, 0, "time", QStringLiteral("abc"));
    EXPECT_FALSE(fixture.riders()[0]->time.has_value());
    // Losing the time also takes the status back to NOT_STARTED, even though obstacle entries are
    // still in the row.
    EXPECT_EQ(fixture.riders()[0]->status, models::STATUS_NOT_STARTED);
}

TEST(ProtocolEntry, RefusalEliminationsShowTheirReason)
{
    struct Case
    {
        const char* mode;
        std::vector<const char*> markers;
        const char* reason;
    };
    // The stop that eliminates depends on the mode, the third in style_competition and the second
    // in table_c. The markers go to obstacles 1, 2 and so on, so stops are counted across the
    // course and not per obstacle.
    const Case cases[] = {
        {"style_competition", {"4x", "4x", "4x"}, "Kizárva (3. megállás)"},
        {"table_c", {"x", "x"}, "Kizárva (2. megállás)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ProtocolFixture fixture(c.mode);
        ProtocolWidget& widget = fixture.build();
        for (std::size_t i = 0; i < c.markers.size(); ++i) {
            type(widget, 0, std::to_string(i + 1), QString::fromLatin1(c.markers[i]));
        }
        EXPECT_EQ(fixture.riders()[0]->status, models::STATUS_EL);
        EXPECT_EQ(text_at(widget, 0, "time"), QStringLiteral("Kizárva"));
        // The cell has room for the short word alone, so the number of the stop goes into the
        // tooltip.
        EXPECT_EQ(cell(widget, 0, "time")->toolTip(), QString::fromUtf8(c.reason));
    }
}

TEST(ProtocolEntry, ProgressiveScoreThroughTheGrid)
{
    ProtocolFixture fixture("progressive_score");
    fixture.options.jump_labels = test::numbered_labels(10);
    fixture.options.time_allowed_getter = [] { return std::optional<double>(80.0); };
    ProtocolWidget& widget = fixture.build();
    // The rider is set to RUNNING by hand because the first entry is "-", which a row that has not
    // begun would refuse.
    fixture.riders()[0]->status = std::string(models::STATUS_RUNNING);
    for (int i = 1; i <= 9; ++i) {
        type(widget, 0, std::to_string(i), QStringLiteral("-"));
    }
    // Obstacles 1 to 9 are worth their own number, 45 together, and the joker 10J counts double
    // with 20, which makes 65. The 60 seconds are within the 80 allowed.
    type(widget, 0, "10J", QStringLiteral("-"));
    type(widget, 0, "time", QStringLiteral("60"));
    EXPECT_EQ(text_at(widget, 0, "progressive_score"), QStringLiteral("65"));
    // Obstacle 3 loses its 3 points and costs 4 more, so 65 drops to 58. The marker also adds 6
    // seconds, which turns 60 into 66.00.
    type(widget, 0, "3", QStringLiteral("4x"));
    EXPECT_EQ(text_at(widget, 0, "progressive_score"), QStringLiteral("58"));
    EXPECT_EQ(text_at(widget, 0, "time"), QStringLiteral("66.00"));
}

TEST(ProtocolEntry, ProgressiveFinalAlternativesLockEachOther)
{
    ProtocolFixture fixture("progressive_score");
    // "8" and its joker form "8J" are two ways to finish the same course, so at most one of them
    // may hold a value.
    fixture.options.jump_labels = {"1", "2", "3", "4", "5", "6", "7", "8", "8J"};
    ProtocolWidget& widget = fixture.build();
    fixture.riders()[0]->status = std::string(models::STATUS_RUNNING);
    const QString tooltip = QStringLiteral("A másik utolsó ugrás lett kitöltve; előbb azt törölje.");
    // A clear jump counts as filled in too, so "-" is enough to lock the other cell and give it
    // the explaining tooltip.
    type(widget, 0, "8", QStringLiteral("-"));
    EXPECT_FALSE(cell(widget, 0, "8J")->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(cell(widget, 0, "8J")->toolTip(), tooltip);
    // An entry that reaches the locked cell anyway is refused.
    type(widget, 0, "8J", QStringLiteral("4"));
    EXPECT_EQ(text_at(widget, 0, "8J"), QString());
    EXPECT_EQ(fixture.riders()[0]->protocol_faults.at("8J"), CellValue(std::string()));

    // Emptying the filled alternative lifts the lock and removes the tooltip, so the judge can
    // change the choice without other steps.
    type(widget, 0, "8", QString());
    EXPECT_TRUE(cell(widget, 0, "8J")->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(cell(widget, 0, "8J")->toolTip(), QString());
}

TEST(ProtocolEntry, VkCategoryIsNeverRanked)
{
    ProtocolFixture fixture("faults_time", 2);
    // The category alone puts the rider outside the ranking. It is set before build(), and the
    // status turns to VK although no status word is typed.
    fixture.riders()[0]->category = "VK";
    ProtocolWidget& widget = fixture.build();
    type(widget, 0, "1", QStringLiteral("4"));
    type(widget, 0, "time", QStringLiteral("60"));
    type(widget, 1, "time", QStringLiteral("70"));
    EXPECT_EQ(fixture.riders()[0]->status, models::STATUS_VK);
    EXPECT_FALSE(fixture.riders()[0]->rank.has_value());
    // The time cell shows VK in place of the typed 60, and rank 1 goes to the next rider.
    EXPECT_EQ(text_at(widget, 0, "time"), QStringLiteral("VK"));
    EXPECT_EQ(fixture.riders()[1]->rank, 1);
}

TEST(ProtocolEntry, JumpOffOvertimeGivesTimeFaults)
{
    ProtocolFixture fixture("style_jump_off");
    fixture.options.jump_off_labels = {"1", "2"};
    fixture.options.jump_off_time_allowed_getter = [] { return std::optional<double>(40.0); };
    ProtocolWidget& widget = fixture.build();
    // 41.2 is 1.2 seconds over the 40 allowed. The second begun counts in full, so the result is 2
    // faults, without an entry at an obstacle.
    type(widget, 0, "jump_off_time", QStringLiteral("41.2"));
    EXPECT_EQ(text_at(widget, 0, "jump_off_total_faults"), QStringLiteral("2"));
}

TEST(ProtocolEntry, TimeLimitIsAskedOnceAtIt)
{
    ProtocolFixture fixture("faults_time");
    fixture.options.time_allowed_getter = [] { return std::optional<double>(80.0); };
    fixture.options.time_limit_getter = [] { return std::optional<double>(160.0); };
    ProtocolWidget& widget = fixture.build();
    // The answer is queued first because the question comes up while the time is being stored,
    // inside the call to type.
    fixture.prompter.answer_question(true);
    // Reaching the limit exactly is enough to be asked: 160 brings the question up, and 159.99
    // below does not.
    type(widget, 0, "time", QStringLiteral("160"));
    ASSERT_EQ(fixture.prompter.calls_of(PromptKind::Question).size(), 1u);
    EXPECT_EQ(fixture.prompter.calls_of(PromptKind::Question)[0].title, QStringLiteral("Időhatár lejárt"));
    EXPECT_EQ(fixture.prompter.calls_of(PromptKind::Question)[0].text,
              QStringLiteral("Lovas 1 időhatára lejárt.\n\nKi legyen zárva a lovas?"));
    EXPECT_EQ(fixture.riders()[0]->status, models::STATUS_EL);
    EXPECT_EQ(fixture.riders()[0]->elimination_reason, "Kizárva időhatár miatt");
    // The rider is already eliminated, so a further entry in the row must not ask again. The count
    // of questions is still 1 after this entry and after the second rider's time.
    type(widget, 0, "1", QStringLiteral("4"));
    type(widget, 1, "time", QStringLiteral("159,99"));
    EXPECT_EQ(fixture.prompter.calls_of(PromptKind::Question).size(), 1u);
    EXPECT_EQ(fixture.riders()[1]->status, models::STATUS_FINISHED);
    EXPECT_TRUE(fixture.prompter.failures().isEmpty());
}

TEST(ProtocolEntry, DeleteClearsAStatusBeforeTheCell)
{
    ProtocolFixture fixture("faults_time");
    ProtocolWidget& widget = fixture.build();
    const models::RiderList& riders = fixture.riders();
    type(widget, 0, "2", QStringLiteral("4"));
    type(widget, 0, "rider", QStringLiteral("k"));
    ASSERT_EQ(riders[0]->status, models::STATUS_EL);
    // Delete on the row of an eliminated rider first lifts the status and its reason and leaves
    // the 4 standing. It takes a second Delete to empty the cell, so a mistaken elimination can be
    // undone without losing faults.
    widget.delete_protocol_items({cell(widget, 0, "2")});
    EXPECT_EQ(riders[0]->status, models::STATUS_NOT_STARTED);
    EXPECT_EQ(riders[0]->elimination_reason, "");
    EXPECT_EQ(text_at(widget, 0, "2"), QStringLiteral("4"));
    widget.delete_protocol_items({cell(widget, 0, "2")});
    EXPECT_EQ(text_at(widget, 0, "2"), QString());
    // The emptied obstacle keeps its key with an empty string, so a deleted entry can be told
    // apart from one that was not made.
    EXPECT_EQ(riders[0]->protocol_faults.at("2"), CellValue(std::string()));

    // VK is no status Delete lifts: the cell goes at once.
    riders[1]->category = "VK";
    type(widget, 1, "2", QStringLiteral("4"));
    ASSERT_EQ(riders[1]->status, models::STATUS_VK);
    widget.delete_protocol_items({cell(widget, 1, "2")});
    EXPECT_EQ(text_at(widget, 1, "2"), QString());
    EXPECT_EQ(riders[1]->status, models::STATUS_VK);

    // Delete of a finished time empties it, drops the time faults and the status.
    fixture.options.time_allowed_getter = nullptr;
    type(widget, 2, "time", QStringLiteral("70"));
    ASSERT_EQ(riders[2]->status, models::STATUS_FINISHED);
    widget.delete_protocol_items({cell(widget, 2, "time")});
    EXPECT_FALSE(riders[2]->time.has_value());
    EXPECT_EQ(riders[2]->status, models::STATUS_NOT_STARTED);
}

TEST(ProtocolEntry, ConflictMarkShowsBothResultsAndGoesWithTheMismatch)
{
    ProtocolFixture fixture("faults_time");
    models::ResultSnapshot local;
    local.set("status", std::string("FINISHED"));
    local.set("total_faults", 4.0);
    models::ResultSnapshot published;
    published.set("status", std::string("FINISHED"));
    published.set("total_faults", 8.0);
    // The mark needs the flag and both snapshots. They are set before build(), so the first
    // filling of the table must already show it. The snapshots differ in total_faults alone, 4
    // against 8.
    fixture.riders()[0]->protocol_result_mismatch = true;
    fixture.riders()[0]->protocol_original_result = local;
    fixture.riders()[0]->published_result_snapshot = published;
    ProtocolWidget& widget = fixture.build();
    const QString warning =
        QStringLiteral("Eltérés van a jegyzőkönyv és a szövetségi portál eredménye között.");
    EXPECT_EQ(background_of(cell(widget, 0, "order")), QString::fromLatin1(RESULT_CONFLICT_BACKGROUND));
    EXPECT_EQ(cell(widget, 0, "order")->toolTip(), warning);
    // Result cells explain the conflict in three lines: the warning, the protocol's own result and
    // the published one. The order cell carries the warning alone.
    const QStringList lines = cell(widget, 0, "total_faults")->toolTip().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], warning);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Jegyzőkönyvi eredmény: "))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Internetes eredmény: "))) << lines[2].toStdString();
    // The offsets 23 and 21 are the lengths of the two labels with their trailing space, so what
    // is compared is the results themselves. If a label text changes, its offset has to change
    // with it.
    EXPECT_NE(lines[1].mid(23), lines[2].mid(21));
    EXPECT_EQ(background_of(cell(widget, 1, "order")), QString());

    // The flag is a plain field and tells the widget nothing, so the row has to be refreshed by
    // hand. The refresh must take the colour and the tooltip off identity, obstacle and result
    // cells alike.
    fixture.riders()[0]->protocol_result_mismatch = false;
    widget.refresh_result_cells(0, *fixture.riders()[0]);
    for (const char* key : {"order", "rider", "1", "total_faults"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(background_of(cell(widget, 0, key)), QString());
        EXPECT_EQ(cell(widget, 0, key)->toolTip(), QString());
    }
}

TEST(ProtocolEntry, JumpOffCandidatesAreTintedOnceEveryRiderIsDone)
{
    ProtocolFixture fixture("faults_time_jump_off", 3);
    fixture.options.jump_off_labels = {"1", "2"};
    // Two riders are finished before the table is built and the third is still open. While one is
    // open, who qualifies is not settled, so the second course stays locked for the three of them.
    for (int i = 0; i < 2; ++i) {
        fixture.riders()[static_cast<std::size_t>(i)]->status = std::string(models::STATUS_FINISHED);
        fixture.riders()[static_cast<std::size_t>(i)]->time = 60.0 + i;
    }
    ProtocolWidget& widget = fixture.build();
    const QString locked = QStringLiteral("Ez a lovas nem indul az összevetésben.");
    const std::string first_jump_off = ProtocolWidget::jump_off_key("1");
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_FALSE(cell(widget, row, first_jump_off)->flags() & Qt::ItemIsEditable);
        EXPECT_EQ(cell(widget, row, first_jump_off)->toolTip(), locked);
        EXPECT_EQ(background_of(cell(widget, row, "rider")), QString());
    }

    // Eliminating the third rider settles the base course. The two finished riders get the tint
    // and an unlocked second course, although their times differ, 60 and 61 seconds, while the
    // eliminated one stays locked.
    type(widget, 2, "rider", QStringLiteral("k"));
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        EXPECT_TRUE(cell(widget, row, first_jump_off)->flags() & Qt::ItemIsEditable);
        EXPECT_EQ(cell(widget, row, first_jump_off)->toolTip(), QString());
        EXPECT_EQ(background_of(cell(widget, row, "rider")),
                  QString::fromLatin1(JUMP_OFF_CANDIDATE_BACKGROUND));
        // The candidate state is also stored in the item under its own role, so it can be read
        // without comparing colours.
        EXPECT_TRUE(cell(widget, row, "time")->data(JUMP_OFF_CANDIDATE_ROLE).toBool());
    }
    EXPECT_FALSE(cell(widget, 2, first_jump_off)->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(background_of(cell(widget, 2, "rider")), QString());
}

TEST(ProtocolHistory, HoldsAHundredStatesAndUndoesNinetyNineSteps)
{
    ProtocolFixture fixture("faults_time", 2);
    ProtocolWidget& widget = fixture.build();
    EXPECT_FALSE(widget.undo_button()->isEnabled());
    EXPECT_FALSE(widget.redo_button()->isEnabled());
    // Undo without a history must do nothing, not fail or blank the rider.
    widget.undo_protocol_change();
    EXPECT_EQ(fixture.riders()[0]->club, "Lovasklub SE");

    // settle() after each edit makes each club name a state of its own. With the state at opening
    // there are 101, one more than the history holds.
    for (int i = 1; i <= 100; ++i) {
        type(widget, 0, "club", QStringLiteral("Klub %1").arg(i));
        settle();
    }
    int undos = 0;
    // The bound of 200 ends the loop if the button fails to become disabled. From "Klub 100" back
    // to "Klub 1" is 99 steps.
    while (widget.undo_button()->isEnabled() && undos < 200) {
        widget.undo_protocol_change();
        ++undos;
    }
    EXPECT_EQ(undos, 99);
    // The state at opening fell out of the history.
    EXPECT_EQ(fixture.riders()[0]->club, "Klub 1");
    widget.redo_protocol_change();
    EXPECT_EQ(fixture.riders()[0]->club, "Klub 2");
}

TEST(ProtocolHistory, UndoStepsOverEveryEditOfOneTurn)
{
    ProtocolFixture fixture("faults_time", 2);
    ProtocolWidget& widget = fixture.build();
    // These two edits share one turn of the event loop, so they are captured as one state and one
    // undo later takes both back.
    type(widget, 0, "club", QStringLiteral("A"));
    type(widget, 1, "club", QStringLiteral("B"));
    settle();
    type(widget, 0, "club", QStringLiteral("C"));
    // The last edit's capture has not run yet: undo still steps back over it alone.
    widget.undo_protocol_change();
    EXPECT_EQ(fixture.riders()[0]->club, "A");
    widget.undo_protocol_change();
    EXPECT_EQ(fixture.riders()[0]->club, "Lovasklub SE");
    EXPECT_EQ(fixture.riders()[1]->club, "Lovasklub SE");
    EXPECT_TRUE(widget.redo_button()->isEnabled());

    // An edit after an undo drops the redo branch.
    type(widget, 1, "club", QStringLiteral("D"));
    settle();
    EXPECT_FALSE(widget.redo_button()->isEnabled());
    // Redo with no branch left must leave the riders alone, so "D" stays.
    widget.redo_protocol_change();
    EXPECT_EQ(fixture.riders()[1]->club, "D");
}

TEST(ProtocolHistory, UndoneDeletionBringsBackTheSameRecord)
{
    ProtocolFixture fixture("faults_time", 3);
    ProtocolWidget& widget = fixture.build();
    // The pointer is kept so that the test can later ask for the same record and not just for
    // equal values.
    const models::RiderPtr rider = fixture.riders()[1];
    type(widget, 1, "2", QStringLiteral("4"));
    type(widget, 1, "time", QStringLiteral("70"));
    // Closes the state with the faults and the time. Without it, the undo further down could not
    // take back the deletion apart from these edits.
    settle();
    widget.table()->setCurrentCell(1, widget.col("rider"));
    widget.delete_current_row();
    settle();
    ASSERT_EQ(fixture.riders().size(), 2u);
    EXPECT_EQ(fixture.owner.count("record_manual_protocol_row_deletion"), 1);
    EXPECT_EQ(fixture.owner.count("notify_manual_protocol_roster_change"), 1);
    // The remaining riders are renumbered without a gap, so the former third rider now has order
    // 2.
    EXPECT_EQ(fixture.riders()[1]->order, 2);

    widget.undo_protocol_change();
    ASSERT_EQ(fixture.riders().size(), 3u);
    // The undo puts the original object back, not a copy, so others who hold the pointer still see
    // the live rider. Its order returns to 2, and its faults and time are intact.
    EXPECT_EQ(fixture.riders()[1], rider);
    EXPECT_EQ(rider->order, 2);
    EXPECT_EQ(rider->protocol_faults.at("2"), CellValue(4LL));
    EXPECT_EQ(rider->time, 74.0 - 4.0);
    EXPECT_EQ(text_at(widget, 1, "total_faults"), QStringLiteral("4"));
    // The undo must not be reported to the owner as another deletion, so the count stays at 1.
    EXPECT_EQ(fixture.owner.count("record_manual_protocol_row_deletion"), 1);
}

TEST(ProtocolHistory, EditsUndoAndRedoMarkTheRowsUnsent)
{
    ProtocolFixture fixture("faults_time", 2);
    // The widget takes its revision over from the owner's state, so counting goes on from 5 and
    // not from 0. Equal edit and acknowledged revisions mean nothing is waiting to be sent.
    fixture.owner.state.protocol_edit_revision = 5;
    fixture.owner.state.protocol_edit_ack_revision = 5;
    ProtocolWidget& widget = fixture.build();
    ProtocolOwnerState& state = fixture.owner.state;
    ASSERT_EQ(widget.local_edit_revision(), 5);

    // The clock belongs to the test, so the time of the last change can be checked to the second:
    // it moves by the 90 seconds added here.
    fixture.owner.fake_clock.advance(std::chrono::seconds(90));
    type(widget, 0, "2", QStringLiteral("4"));
    settle();
    EXPECT_EQ(widget.local_edit_revision(), 6);
    EXPECT_EQ(state.protocol_edit_revision, 6);
    EXPECT_TRUE(state.protocol_sync_dirty);
    EXPECT_EQ(widget.last_modified().toSecsSinceEpoch(), 1777629600 + 90);

    // This confirms revision 5 while the edit made 6, so the rows stay unsent. The live version 11
    // is taken over all the same.
    widget.acknowledge_local_publish(5, 11, 0);
    EXPECT_TRUE(state.protocol_sync_dirty);
    EXPECT_EQ(widget.last_remote_live_version(), 11);
    // Confirming revision 6 clears the unsent mark. The live version 3 is older than the known 11
    // and is ignored, so a late answer cannot turn the version back.
    widget.acknowledge_local_publish(6, 3, 7);
    EXPECT_FALSE(state.protocol_sync_dirty);
    EXPECT_EQ(widget.acknowledged_local_edit_revision(), 6);
    EXPECT_EQ(state.protocol_edit_ack_revision, 6);
    EXPECT_EQ(widget.last_remote_live_version(), 11);
    EXPECT_EQ(widget.last_remote_protocol_version(), 7);
    EXPECT_EQ(state.protocol_snapshot_version, 7);

    // Undo and redo change riders: the venue server must get them, but they add no undo step.
    const int entries = widget.undo_history().size();
    widget.undo_protocol_change();
    EXPECT_EQ(widget.local_edit_revision(), 7);
    EXPECT_TRUE(state.protocol_sync_dirty);
    // Cleared by hand, so that the redo has to raise the mark itself and the check does not pass
    // on what the undo left.
    state.protocol_sync_dirty = false;
    widget.redo_protocol_change();
    settle();
    EXPECT_EQ(widget.local_edit_revision(), 8);
    EXPECT_EQ(state.protocol_edit_revision, 8);
    EXPECT_TRUE(state.protocol_sync_dirty);
    EXPECT_EQ(widget.undo_history().size(), entries);

    // A rejected marker changes nothing, but it is an entry like any other.
    type(widget, 1, "3", QStringLiteral("x"));
    EXPECT_EQ(widget.local_edit_revision(), 9);
    settle();
    // The revision went up at once, but the riders are as before, so the deferred capture adds no
    // state to undo.
    EXPECT_EQ(widget.undo_history().size(), entries);
}

TEST(ProtocolRoster, BulkClearAsksTwiceAndRefusesPublishedResults)
{
    struct Case
    {
        const char* name;
        bool allowed;
        bool published;
        std::vector<bool> answers;
        const char* refusal;
        int questions;
        bool cleared;
    };
    // The two refusals come before a question is asked. After that both answers must be yes, and a
    // no at either one leaves the results as they are.
    const Case cases[] = {
        {"client machine", false, false, {}, "A törlés nem engedélyezett", 0, false},
        {"published result", true, true, {}, "Az eredmény már közzé van téve", 0, false},
        {"first no", true, false, {false}, nullptr, 1, false},
        {"second no", true, false, {true, false}, nullptr, 2, false},
        {"two yes", true, false, {true, true}, nullptr, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProtocolFixture fixture("faults_time", 3);
        fixture.options.allow_bulk_result_deletion = c.allowed;
        fixture.owner.published_result = c.published;
        ProtocolWidget& widget = fixture.build();
        // One rider gets an obstacle entry and another a time, so both kinds of result can be seen
        // to go or stay. The third has no result.
        type(widget, 0, "2", QStringLiteral("4"));
        type(widget, 1, "time", QStringLiteral("70"));
        for (const bool answer : c.answers) {
            fixture.prompter.answer_question(answer);
        }
        // Read after the typing, which raises the revision too. Clearing the whole table then
        // counts as a single change, however many riders it touches.
        const long long revision = widget.local_edit_revision();
        widget.clear_all_competition_results();
        const auto infos = fixture.prompter.calls_of(PromptKind::Information);
        if (c.refusal != nullptr) {
            ASSERT_EQ(infos.size(), 1u);
            EXPECT_EQ(infos[0].title, QString::fromUtf8(c.refusal));
        }
        const auto questions = fixture.prompter.calls_of(PromptKind::Question);
        ASSERT_EQ(static_cast<int>(questions.size()), c.questions);
        if (c.questions == 2) {
            EXPECT_EQ(questions[1].title,
                      QStringLiteral("Versenyszám összes eredményének törlése – végső megerősítés"));
        }
        // The bulk clear empties the map of faults, unlike Delete on a cell, which leaves the key
        // with an empty string.
        EXPECT_EQ(fixture.riders()[0]->protocol_faults.empty(), c.cleared);
        EXPECT_EQ(fixture.riders()[1]->time.has_value(), !c.cleared);
        for (const models::RiderPtr& rider : fixture.riders()) {
            // The mark for a deliberate deletion goes on riders who had no result as well, and
            // stays off when the clear was refused.
            EXPECT_EQ(rider->explicit_result_deletion, c.cleared);
        }
        EXPECT_EQ(widget.local_edit_revision(), c.cleared ? revision + 1 : revision);
    }
}

TEST(ProtocolRoster, StatusButtonsAndSecondStarts)
{
    ProtocolFixture fixture("faults_time_jump_off", 3);
    fixture.options.jump_off_labels = {"1", "2"};
    // Makes the third rider the second start of the first. The category with its odd case and
    // double space and the number with spaces around it must still be recognised, or a second
    // start would be added twice.
    fixture.riders()[2]->license_no = "L1";
    fixture.riders()[2]->horse_no = " H1 ";
    fixture.riders()[2]->category = "Második  START";
    ProtocolWidget& widget = fixture.build();
    const models::RiderList& riders = fixture.riders();

    riders[0]->elimination_reason = "régi";
    // mark_status has no scope argument and reads it from the current cell. Obstacle "2" means the
    // base course, and a second-course column means the jump-off.
    widget.table()->setCurrentCell(0, widget.col("2"));
    widget.mark_status(QStringLiteral("RET"), QStringLiteral("Feladta"));
    EXPECT_EQ(riders[0]->status, models::STATUS_RET);
    // Retiring clears the old reason, which would otherwise stay next to a status it does not
    // belong to.
    EXPECT_EQ(riders[0]->elimination_reason, "");
    widget.table()->setCurrentCell(1, widget.col(ProtocolWidget::jump_off_key("1")));
    widget.mark_status(QStringLiteral("EL"), QStringLiteral("Kizárva"));
    EXPECT_EQ(riders[1]->jump_off_status, models::STATUS_EL);
    EXPECT_EQ(riders[1]->status, models::STATUS_NOT_STARTED);

    widget.table()->setCurrentCell(0, widget.col("rider"));
    // The refusal comes as a message and the list keeps its three riders. The reference riders
    // follows the live list, so its size can be checked directly.
    widget.add_second_start();
    ASSERT_EQ(fixture.prompter.calls_of(PromptKind::Information).size(), 1u);
    EXPECT_EQ(fixture.prompter.calls_of(PromptKind::Information)[0].text,
              QStringLiteral("Ehhez a lovas–ló pároshoz már van második start."));
    EXPECT_EQ(riders.size(), 3u);

    // The second rider has no second start yet. The new row copies the name, goes to the end with
    // order 4 and becomes the current row. Its category makes the category column appear.
    widget.table()->setCurrentCell(1, widget.col("rider"));
    widget.add_second_start();
    ASSERT_EQ(riders.size(), 4u);
    EXPECT_TRUE(riders[3]->second_start);
    EXPECT_EQ(riders[3]->category, "2. Start");
    EXPECT_EQ(riders[3]->rider_name, "Lovas 2");
    EXPECT_EQ(riders[3]->order, 4);
    EXPECT_TRUE(widget.show_category());
    EXPECT_EQ(widget.table()->currentRow(), 3);
}

// The owner of the course tests: takes both records and hands its own values back.
struct CourseOwner
{
    // Must be constructed before fixture.build(), since it works by filling in an option. The
    // lambda holds this, so the object may not be copied or moved while the widget can still call
    // it.
    explicit CourseOwner(ProtocolFixture& fixture)
    {
        fixture.options.course_data_changed_callback = [this](const nlohmann::json& base,
                                                              const nlohmann::json& second) {
            ++callbacks;
            course = base;
            jump_off_course = second;
            if (widget != nullptr) {
                // The answer goes back into the widget from inside the widget's own callback. The
                // widget must not take it for a new edit, or the two would call each other without
                // end. The counter shows whether that happens.
                widget->update_course_data(course, jump_off_course);
            }
        };
    }

    // Null until the test has built the widget, so a callback during building is counted and
    // stored but not answered.
    ProtocolWidget* widget = nullptr;
    int callbacks = 0;
    nlohmann::json course = nlohmann::json::object();
    nlohmann::json jump_off_course = nlohmann::json::object();
};

void finish_typing(QLineEdit* field, const QString& text)
{
    // setText does not emit editingFinished, so the signal is sent by hand. It stands for leaving
    // the field, which reports the value without waiting for the delay.
    field->setText(text);
    Q_EMIT field->editingFinished();
}

TEST(ProtocolCourse, SecondSpeedDefaultsToTheBaseSpeed)
{
    struct Case
    {
        const char* mode;
        const char* second_speed;
    };
    // With a jump-off or a second phase, the second course takes over the 350 of the base course.
    // In two_round the field stays empty.
    const Case cases[] = {{"faults_time_jump_off", "350"}, {"two_phase", "350"}, {"two_round", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ProtocolFixture fixture(c.mode);
        CourseOwner owner(fixture);
        ProtocolWidget& widget = fixture.build();
        owner.widget = &widget;
        widget.update_course_data({{"speed", "350"}, {"length", "400"}}, {});
        EXPECT_EQ(widget.protocol_jump_off_course_data_widget()->speed_input()->text(),
                  QString::fromLatin1(c.second_speed));
        // The speed filled in by default is not an edit by the judge, so the owner must not be
        // told about it.
        EXPECT_EQ(owner.callbacks, 0);
    }

    ProtocolFixture fixture("faults_time_jump_off");
    CourseOwner owner(fixture);
    ProtocolWidget& widget = fixture.build();
    owner.widget = &widget;
    widget.update_course_data({{"speed", "350"}}, {});
    // A typed speed beats the default. It has to survive the owner sending the same data back,
    // which also must not cause a second callback.
    finish_typing(widget.protocol_jump_off_course_data_widget()->speed_input(), QStringLiteral("325"));
    EXPECT_EQ(owner.callbacks, 1);
    EXPECT_EQ(owner.jump_off_course["speed"], "325");
    widget.update_course_data(owner.course, owner.jump_off_course);
    EXPECT_EQ(widget.protocol_jump_off_course_data_widget()->speed_input()->text(), QStringLiteral("325"));
    EXPECT_EQ(widget.jump_off_course_data()["speed"], "325");
    EXPECT_EQ(owner.callbacks, 1);
}

TEST(ProtocolCourse, ATimeAllowedChangeRecomputesEveryTimedRider)
{
    ProtocolFixture fixture("faults_time", 2);
    CourseOwner owner(fixture);
    ProtocolWidget& widget = fixture.build();
    owner.widget = &widget;
    widget.update_course_data({{"time_allowed", "80"}}, {});
    // 81.3 is 1.3 seconds over 80 and would give 2 time faults, but the typed 1 overrides the
    // computed value.
    type(widget, 0, "time", QStringLiteral("81.3"));
    type(widget, 0, "time_faults", QStringLiteral("1"));
    fixture.riders()[1]->protocol_time_faults_override = 3.0;
    fixture.riders()[1]->time_faults = 3.0;
    ASSERT_EQ(fixture.riders()[0]->time_faults, 1.0);

    // The new time allowed makes the typed value meaningless, so the override is dropped. 81.3 is
    // 11.3 seconds over 70, which gives 12.
    finish_typing(widget.protocol_course_data_widget()->time_allowed_input(), QStringLiteral("70"));
    EXPECT_EQ(owner.callbacks, 1);
    EXPECT_FALSE(fixture.riders()[0]->protocol_time_faults_override.has_value());
    EXPECT_DOUBLE_EQ(fixture.riders()[0]->time_faults, 12.0);
    EXPECT_EQ(text_at(widget, 0, "time_faults"), QStringLiteral("12"));
    // Riders without a time lose their overrides but keep their values.
    EXPECT_FALSE(fixture.riders()[1]->protocol_time_faults_override.has_value());
    EXPECT_DOUBLE_EQ(fixture.riders()[1]->time_faults, 3.0);
}

TEST(ProtocolCourse, APendingEditSurvivesAnOwnerUpdate)
{
    ProtocolFixture fixture("faults_time_jump_off", 2);
    fixture.options.jump_off_labels = {"1", "2"};
    CourseOwner owner(fixture);
    ProtocolWidget& widget = fixture.build();
    owner.widget = &widget;
    widget.update_course_data({{"time_allowed", "80"}}, {{"time_allowed", "50"}});
    type(widget, 0, "time", QStringLiteral("75"));

    QLineEdit* field = widget.protocol_course_data_widget()->time_allowed_input();
    // setText alone does not count as typing, because Qt emits textEdited just for the user's own
    // edits. Sending it by hand starts the delay, and the value is not reported yet.
    field->setText(QStringLiteral("70"));
    Q_EMIT field->textEdited(field->text());
    ASSERT_TRUE(widget.protocol_course_data_widget()->change_timer()->isActive());
    // The owner's own update arrives while the typed value waits in the delay.
    widget.update_course_data({{"time_allowed", "80"}}, {{"time_allowed", "50"}});
    // The update carries the old 80, but the waiting 70 wins. It is passed to the owner at once,
    // in a single callback, and the timer is stopped so the edit is not reported again. 75 seconds
    // against 70 then give 5 time faults.
    EXPECT_EQ(field->text(), QStringLiteral("70"));
    EXPECT_EQ(widget.course_data()["time_allowed"], "70");
    EXPECT_EQ(owner.callbacks, 1);
    EXPECT_EQ(owner.course["time_allowed"], "70");
    EXPECT_DOUBLE_EQ(fixture.riders()[0]->time_faults, 5.0);
    EXPECT_FALSE(widget.protocol_course_data_widget()->change_timer()->isActive());

    // Edits of both cards in quick succession: one callback each, none for the owner's answers.
    finish_typing(widget.protocol_course_data_widget()->speed_input(), QStringLiteral("350"));
    finish_typing(widget.protocol_jump_off_course_data_widget()->speed_input(), QStringLiteral("375"));
    EXPECT_EQ(owner.callbacks, 3);
}

TEST(ProtocolCourse, TieBreakStylePointsKeepTheirDecimals)
{
    ProtocolFixture fixture("faults_time", 2);
    // The context alone turns on a second course in faults_time, with style points in the column
    // that otherwise holds its faults.
    fixture.options.championship_context = {{"tie_break_enabled", true},
                                            {"tie_break_kind", "jump_off_style"}};
    fixture.options.jump_off_labels = {"1", "2"};
    ProtocolWidget& widget = fixture.build();
    const models::RiderPtr rider = fixture.riders()[0];
    // Style points are not cut to whole numbers as a typed Ihp is, where 2,7 became 2.
    type(widget, 0, "jump_off_total_faults", QStringLiteral("7,5"));
    EXPECT_EQ(rider->protocol_jump_off_total_faults_override, 7.5);
    EXPECT_EQ(text_at(widget, 0, "jump_off_total_faults"), QStringLiteral("7.5"));
    // Neither an obstacle entry in the second course nor a course data change may replace the
    // judge's points with a computed sum.
    type(widget, 0, ProtocolWidget::jump_off_key("1"), QStringLiteral("4"));
    EXPECT_EQ(rider->protocol_jump_off_total_faults_override, 7.5);
    EXPECT_DOUBLE_EQ(rider->jump_off_total_faults, 7.5);
    widget.protocol_course_data_changed();
    EXPECT_EQ(rider->protocol_jump_off_total_faults_override, 7.5);
    EXPECT_EQ(text_at(widget, 0, "jump_off_total_faults"), QStringLiteral("7.5"));
}

TEST(ProtocolCourse, SummaryOfACourseForThePrintout)
{
    ProtocolFixture fixture("table_c");
    ProtocolWidget& widget = fixture.build();
    // For table_c the summary gives the time limit and leaves out the time allowed. Missing speed
    // and length show as "-", while an empty record gives an empty text and not a row of dashes.
    EXPECT_EQ(widget.relevant_course_values({{"time_allowed", "70"}, {"time_limit", "70"}}, false),
              QStringLiteral("Iram: - m/perc | Pálya: - m | Időhatár: 70 mp"));
    EXPECT_EQ(widget.relevant_course_values(nlohmann::json::object(), false), QString());
}

TEST(ProtocolScreenshot, ResultsOfAJumpOffCourse)
{
    vyx::test::ProgramLook program_look;
    ProtocolFixture fixture("faults_time_jump_off", 30);
    fixture.options.jump_off_labels = {"1", "2", "3A", "3B", "4"};
    fixture.options.time_allowed_getter = [] { return std::optional<double>(72.0); };
    fixture.options.course_data = {{"speed", "350"}, {"length", "420"}, {"time_allowed", "72"}};
    ProtocolWidget& widget = fixture.build();
    // Qt::Window keeps the widget a window of its own with its own size, although it gets the main
    // window as parent.
    widget.setParent(&program_look.main_window(), Qt::Window);
    widget.resize(1600, 850);
    widget.show();
    settle(); // the first obstacle's editor opens on the next turn; let it close before typing
    widget.table()->setCurrentCell(0, widget.col("rider"));
    const char* marks[] = {"4", "-", "8", "4x", "-", "12"};
    for (int row = 0; row < 30; ++row) {
        const models::RiderPtr& rider = fixture.riders()[static_cast<std::size_t>(row)];
        // Set before typing, because "-" is refused in a row that has not begun, and most rows
        // open with it.
        rider->status = std::string(models::STATUS_RUNNING);
        for (int obstacle = 1; obstacle <= 8; ++obstacle) {
            // Each fourth row is clear throughout. In the others an obstacle gets a mark when row
            // and obstacle add up to a multiple of 5: in row 1 that is obstacle 4, where index 5
            // picks "12".
            const bool clear = row % 4 == 0 || (row + obstacle) % 5 != 0;
            type(widget, row, std::to_string(obstacle),
                 QString::fromLatin1(clear ? "-" : marks[(row + obstacle) % 6]));
        }
        if (row == 13) {
            type(widget, row, "time", QStringLiteral("k"));
            continue;
        }
        // Spreads the times from 64.0 up to 76.9 without chance, so the picture is the same on
        // each run. Row 1 gets 67.70, and row 3 gets 75.10, which is over the 72 allowed.
        type(widget, row, "time", QString::number(64.0 + (row * 37 % 130) / 10.0, 'f', 2));
    }
    models::ResultSnapshot local;
    local.set("status", std::string("FINISHED"));
    local.set("total_faults", 4.0);
    local.set("time", 66.1);
    models::ResultSnapshot published = local;
    published.set("total_faults", 8.0);
    const models::RiderPtr conflicted = fixture.riders()[9];
    conflicted->protocol_result_mismatch = true;
    conflicted->protocol_original_result = local;
    conflicted->published_result_snapshot = published;
    // The conflict is set on the record after the table was filled, so the row shows it after this
    // refresh and not before.
    widget.refresh_result_cells(9, *conflicted);

    EXPECT_EQ(text_at(widget, 13, "time"), QStringLiteral("Kizárva"));
    EXPECT_EQ(background_of(cell(widget, 9, "rider")), QString::fromLatin1(RESULT_CONFLICT_BACKGROUND));
    int tinted = 0;
    for (int row = 0; row < 30; ++row) {
        tinted +=
            background_of(cell(widget, row, "rider")) == QString::fromLatin1(JUMP_OFF_CANDIDATE_BACKGROUND);
    }
    // Rows 0 and 4 are clear and inside the time allowed, with 64.0 and 65.8 seconds, so at least
    // these two must be candidates.
    EXPECT_GE(tinted, 2);
    // Every row of the grid reads in the program's look, the tinted ones too; the selection's own
    // colours are the look's, so no cell is selected for the check.
    widget.table()->setCurrentCell(-1, -1);
    widget.table()->clearSelection();
    settle();
    std::vector<vyx::test::LowContrastText> faint;
    // Looks at the whole widget but keeps the findings from the grid's cells, so other controls do
    // not decide this test.
    for (const auto& finding : vyx::test::low_contrast_texts(widget))
        if (finding.widget.find("ProtocolTable cell") != std::string::npos)
            faint.push_back(finding);
    EXPECT_TRUE(faint.empty()) << vyx::test::describe(faint);
    widget.table()->setCurrentCell(0, widget.col(ProtocolWidget::jump_off_key("1")));
    settle();
    look::save_screenshot(widget, QStringLiteral("protocol-results-jump-off"));
    // A Qt parent deletes its children, so the widget is detached before the main window is
    // destroyed.
    widget.setParent(nullptr);
}

} // namespace
} // namespace vyx::gui::protocol
