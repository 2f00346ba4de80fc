/*
 * Drives the protocol grid with synthetic mouse and key events and checks what it does with them:
 * moving rows by drag, storing obstacle results, and handing time, style and delete keys to its
 * window. A spy window overrides those handlers and notes the calls as short strings, so a test
 * compares the order of steps instead of their effects. The drag tests depend on rows of one known
 * height, which the grid fixture sets up after the window is shown. Painting of the separator line
 * and the font fitting of the heading label are checked as well.
 */
#include "gui/protocol/protocol_table.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "gui/protocol/auto_fit_label.h"
#include "protocol_test_support.h"

namespace vyx::gui::protocol
{
namespace
{

using test::ProtocolFixture;
using test::send_mouse;

// Notes the entry and navigation steps the grid asks of the window.
class SpyProtocolWidget : public ProtocolWidget
{
public:
    using ProtocolWidget::ProtocolWidget;

    // The overrides do not call the base class, so a noted step leaves the grid and the riders as
    // they were. Here each item gives a step of its own, in the order received.
    void delete_protocol_items(const std::vector<QTableWidgetItem*>& items) override
    {
        for (QTableWidgetItem* item : items) {
            steps.push_back("delete " + cell(item->row(), item->column()));
        }
    }
    void move_to_next_jump_cell(int row, int col, bool from_enter) override
    {
        steps.push_back("next_jump " + cell(row, col) + (from_enter ? " enter" : ""));
    }
    void finish_time_entry(int row, int col, bool from_enter) override
    {
        steps.push_back("finish_time " + cell(row, col) + (from_enter ? " enter" : ""));
    }
    // Also notes what the cell shows at the moment of the call, which tells whether the grid wrote
    // the typed text before the window took it.
    void commit_manual_time_result(int row, int col, const QString& text) override
    {
        steps.push_back("commit_time " + cell(row, col) + " " + text.toStdString() + " shown " +
                        table()->item(row, col)->text().toStdString());
    }
    bool consume_style_result_enter() override
    {
        steps.push_back("consume_style_enter");
        return swallow_style_enter;
    }
    void move_to_next_rider(int row, bool preserve_timer) override
    {
        (void)preserve_timer;
        steps.push_back("next_rider " + std::to_string(row));
    }

    static std::string cell(int row, int col) { return std::to_string(row) + ":" + std::to_string(col); }

    std::vector<std::string> steps;
    // The answer given to the grid: true means the window has used up the Enter and the grid must
    // do nothing more with it.
    bool swallow_style_enter = false;
};

// A shown window whose rows are all 30 px high.
struct GridFixture : ProtocolFixture
{
    // The order of the steps matters. The window is shown and its events are run first, so that
    // later layout work does not undo the heights. The riders are noted last, before any drag, as
    // the reference for where a row went.
    explicit GridFixture(const char* mode = "faults_time") : ProtocolFixture(mode, 8)
    {
        spy = &build<SpyProtocolWidget>();
        widget->show();
        QCoreApplication::processEvents();
        table().verticalHeader()->setDefaultSectionSize(30);
        // The default size need not reach rows whose height was set one by one, so each row is set
        // as well.
        for (int row = 0; row < table().rowCount(); ++row) {
            table().setRowHeight(row, 30);
        }
        for (const models::RiderPtr& rider : riders()) {
            original.push_back(rider.get());
        }
    }

    ProtocolTable& table() { return *widget->table(); }
    QWidget* viewport() { return table().viewport(); }
    // Gives a viewport point offset_y pixels below the top of the row. An open drop gap makes rows
    // taller and shifts those below, so work out the points of a drag before its first move.
    QPoint in_row(int row, int offset_y) { return {20, table().rowViewportPosition(row) + offset_y}; }

    void press(QPoint point)
    {
        send_mouse(viewport(), QEvent::MouseButtonPress, point, Qt::LeftButton, Qt::LeftButton);
    }
    void move(QPoint point)
    {
        // A move event has no button that caused it; the held left button is passed separately,
        // and that is what marks it as a drag.
        send_mouse(viewport(), QEvent::MouseMove, point, Qt::NoButton, Qt::LeftButton);
    }
    void release(QPoint point)
    {
        send_mouse(viewport(), QEvent::MouseButtonRelease, point, Qt::LeftButton, Qt::NoButton);
    }

    // Start orders of the riders in list order.
    std::vector<int> positions_of_original(std::initializer_list<int> originals)
    {
        // Each result is a zero-based index in the current list, found by rider identity rather
        // than by name or order number. A rider no longer in the list would give the size of the
        // list.
        std::vector<int> out;
        for (const int index : originals) {
            const auto found = std::find_if(riders().begin(), riders().end(), [&](const models::RiderPtr& r) {
                return r.get() == original[index];
            });
            out.push_back(static_cast<int>(found - riders().begin()));
        }
        return out;
    }

    // Borrowed pointers, used for comparison; the start list owns the riders.
    std::vector<const models::Rider*> original;
    // Borrowed from the base fixture, which owns the window through its widget member.
    SpyProtocolWidget* spy = nullptr;
};

using Steps = std::vector<std::string>;

// Returns null when the cell has no line edit, so callers check the result before typing. The
// pending events must run first, or the editor that opens by itself would take over from this one.
QLineEdit* open_editor(ProtocolTable& table, int row, int col)
{
    QCoreApplication::processEvents(); // the first obstacle's editor opens on the next turn
    table.setCurrentCell(row, col);
    table.editItem(table.item(row, col));
    return qobject_cast<QLineEdit*>(table.indexWidget(table.model()->index(row, col)));
}

// With rows of 30 px the threshold is 15 px: a move of 14 px is still a click, and 15 px starts
// the drag.
TEST(ProtocolTableTest, DragStartsAtHalfARow)
{
    GridFixture grid;
    const QPoint start = grid.in_row(1, 10);
    grid.press(start);
    grid.move(start + QPoint(0, 14));
    EXPECT_FALSE(grid.table().dragging_row());
    EXPECT_TRUE(grid.table().drop_gap_rows().empty());
    grid.move(start + QPoint(0, 15));
    EXPECT_TRUE(grid.table().dragging_row());
    EXPECT_FALSE(grid.table().drag_ghost().isNull());
    grid.release(start + QPoint(0, 15));
    EXPECT_FALSE(grid.table().dragging_row());
}

TEST(ProtocolTableTest, DropMovesTheRowAndRestoresEveryHeight)
{
    struct Case
    {
        int dragged;
        int target;
        bool lower_half;
        int landed;
    };
    // The pointer's half of the target row picks the boundary above or below it. Dragging 2 onto
    // the lower half of 5 gives boundary 6; taking row 2 out shifts the rest up by one, so it
    // lands at 5. Dragging 5 onto the upper half of 2 gives boundary 2, and nothing above it
    // shifts, so it lands at 2.
    const Case cases[] = {
        {2, 5, true, 5},
        {5, 2, false, 2},
        {5, 4, true, 5}, // the boundary right above itself: unchanged
        {2, 2, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dragged) + " onto " + std::to_string(c.target) +
                     (c.lower_half ? " lower" : " upper"));
        GridFixture grid;
        grid.press(grid.in_row(c.dragged, 15));
        // Offsets 22 and 6 lie on either side of the row's middle at 15 px.
        const QPoint over = grid.in_row(c.target, c.lower_half ? 22 : 6);
        grid.move(over);
        // Onto itself the pointer goes from offset 15 to 22, a move of 7 px, so no drag begins and
        // there is no gap to check.
        if (c.dragged != c.target) {
            ASSERT_TRUE(grid.table().dragging_row());
            EXPECT_EQ(grid.table().drag_target_row(), c.target);
            EXPECT_EQ(grid.table().drag_insert_after(), c.lower_half);
            // The two rows around the gap are each one gap (30 px) taller.
            const int boundary = c.lower_half ? c.target + 1 : c.target;
            EXPECT_EQ(grid.table().drop_gap_boundary(), boundary);
            EXPECT_EQ(grid.table().rowHeight(boundary - 1), 60);
            EXPECT_EQ(grid.table().rowHeight(boundary), 60);
            QPixmap painted = grid.viewport()->grab(); // paints the gap and the ghost
            EXPECT_FALSE(painted.isNull());
        }
        grid.release(over);
        EXPECT_EQ(grid.positions_of_original({c.dragged}), std::vector<int>{c.landed});
        // The gap must be closed on release for a drop that changes nothing too, or rows would
        // stay at 60 px.
        for (int row = 0; row < grid.table().rowCount(); ++row) {
            EXPECT_EQ(grid.table().rowHeight(row), 30) << row;
        }
        EXPECT_TRUE(grid.table().drop_gap_rows().empty());
        // The window hears of a result once for a real move and not at all when the row stays
        // where it was.
        EXPECT_EQ(grid.results, c.landed != c.dragged ? 1 : 0);
        if (c.landed != c.dragged) {
            for (int row = 0; row < grid.table().rowCount(); ++row) {
                EXPECT_EQ(grid.riders()[static_cast<std::size_t>(row)]->order, row + 1); // renumbered
            }
        }
    }
}

TEST(ProtocolTableTest, PointerBelowTheRowsKeepsTheLastTarget)
{
    GridFixture grid;
    // Eight rows of 30 px take 240 px, and an open gap adds 60, so this height leaves empty space
    // below the last row for the pointer.
    grid.table().setFixedHeight(800);
    grid.press(grid.in_row(1, 15));
    grid.move(grid.in_row(6, 22));
    ASSERT_EQ(grid.table().drag_target_row(), 6);
    const QPoint below(20, grid.viewport()->height() - 3);
    // Makes sure the point really is off the rows; otherwise the test would pass without trying
    // its case.
    ASSERT_LT(grid.table().rowAt(below.y()), 0);
    grid.move(below);
    EXPECT_EQ(grid.table().drag_target_row(), 6);
    grid.release(below);
    // Boundary 7 less the row taken out above it gives index 6.
    EXPECT_EQ(grid.positions_of_original({1}), std::vector<int>{6});
}

TEST(ProtocolTableTest, EnterOnAnEmptyObstacleWritesAClearJump)
{
    GridFixture grid;
    const int col = grid.widget->jump_start_col() + 1;
    QCoreApplication::processEvents(); // the first obstacle's editor opens on the next turn
    // The rider is on course: a clear jump of a row that has not begun would stay empty.
    grid.riders()[3]->status = std::string(models::STATUS_RUNNING);
    grid.table().setCurrentCell(3, col);
    QTest::keyClick(&grid.table(), Qt::Key_Return);
    EXPECT_EQ(grid.table().item(3, col)->text(), QStringLiteral("-"));
    EXPECT_EQ(grid.spy->steps, Steps{"next_jump " + SpyProtocolWidget::cell(3, col) + " enter"});
    grid.table().item(4, col)->setText(QStringLiteral("4"));
    grid.table().setCurrentCell(4, col);
    QTest::keyClick(&grid.table(), Qt::Key_Enter);
    // Enter fills in a clear jump for an empty cell but leaves an entered result alone.
    EXPECT_EQ(grid.table().item(4, col)->text(), QStringLiteral("4"));
}

TEST(ProtocolTableTest, EnterInAnObstacleEditorStoresTheTrimmedText)
{
    struct Case
    {
        const char* typed;
        const char* stored;
    };
    // Outer spaces are cut, and a text of spaces alone counts as empty and becomes a clear jump,
    // since the rider is on course. Text such as 4x is stored as typed, not rejected here.
    const Case cases[] = {{"  4 ", "4"}, {"   ", "-"}, {"4x", "4x"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        GridFixture grid;
        QCoreApplication::processEvents();
        const int col = grid.widget->jump_start_col() + 2;
        grid.riders()[1]->status = std::string(models::STATUS_RUNNING);
        grid.table().setCurrentCell(1, col);
        grid.table().editItem(grid.table().item(1, col));
        auto* editor =
            qobject_cast<QLineEdit*>(grid.table().indexWidget(grid.table().model()->index(1, col)));
        ASSERT_NE(editor, nullptr);
        editor->setText(QString::fromLatin1(c.typed));
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_EQ(grid.table().item(1, col)->text(), QString::fromLatin1(c.stored));
    }
}

TEST(ProtocolTableTest, EnterInATimeEditorTakesATypedTimeOrMovesOn)
{
    struct Case
    {
        const char* typed;
        std::string step;
    };
    // The typed text is trimmed and compared with the cell. The same 61.46 is no new time, so
    // Enter just finishes the entry; 59.2 differs and goes to the window as a manual time.
    const Case cases[] = {
        {"61.46 ", "finish_time 3:TIME enter"},
        {"59.2", "commit_time 3:TIME 59.2 shown 61.46"}, // the cell keeps its time until it is taken
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        GridFixture grid;
        const int col = grid.widget->col("time");
        grid.table().item(3, col)->setText(QStringLiteral("61.46"));
        QLineEdit* editor = open_editor(grid.table(), 3, col);
        ASSERT_NE(editor, nullptr);
        editor->setText(QString::fromLatin1(c.typed));
        QTest::keyClick(editor, Qt::Key_Return);
        // The step is put off until the event loop runs, after the editor has dealt with its key.
        EXPECT_TRUE(grid.spy->steps.empty()); // on the next turn
        QCoreApplication::processEvents();
        std::string expected = c.step;
        // The column number is known once the window is built, so TIME in the expected step is
        // filled in here.
        expected.replace(expected.find("TIME"), 4, std::to_string(col));
        EXPECT_EQ(grid.spy->steps, Steps{expected});
        EXPECT_EQ(grid.table().item(3, col)->text(), QStringLiteral("61.46"));
    }
}

TEST(ProtocolTableTest, KeysOnTheGridBecomeProtocolSteps)
{
    GridFixture grid;
    QCoreApplication::processEvents();
    const int time = grid.widget->col("time");
    grid.table().setCurrentCell(2, time);
    QTest::keyClick(&grid.table(), Qt::Key_Return);
    grid.table().setCurrentCell(4, 2);
    QTest::keyClick(&grid.table(), Qt::Key_Delete);
    QTest::keyClick(&grid.table(), Qt::Key_Backspace);
    // Delete and Backspace do the same, one step each for the current cell. Enter on a time cell
    // without an open editor finishes the entry.
    EXPECT_EQ(grid.spy->steps, (Steps{"finish_time " + SpyProtocolWidget::cell(2, time) + " enter",
                                      "delete 4:2", "delete 4:2"}));
}

TEST(ProtocolTableTest, EnterOnTheStyleTotalGoesToTheNextRiderUnlessSwallowed)
{
    for (const bool swallow : {true, false}) {
        SCOPED_TRACE(swallow);
        GridFixture grid("style_competition");
        QCoreApplication::processEvents();
        grid.spy->swallow_style_enter = swallow;
        grid.table().setCurrentCell(5, grid.widget->col("style_total_score"));
        QTest::keyClick(&grid.table(), Qt::Key_Return);
        // The window is asked first in both cases, and its answer decides whether the grid goes on
        // to the next rider.
        const Steps expected =
            swallow ? Steps{"consume_style_enter"} : Steps{"consume_style_enter", "next_rider 5"};
        EXPECT_EQ(grid.spy->steps, expected);
    }
}

TEST(ProtocolTableTest, SeparatorLineRunsDownTheLastBaseColumn)
{
    for (const bool second_course : {false, true}) {
        SCOPED_TRACE(second_course);
        ProtocolFixture fixture("two_round", 4);
        fixture.options.jump_labels = test::numbered_labels(3);
        if (second_course) {
            fixture.options.jump_off_labels = {"1", "2"};
        }
        ProtocolWidget& widget = fixture.build();
        widget.show();
        QCoreApplication::processEvents();
        // Without a second course there is no separator column, so the time column is sampled
        // instead and must not show a black edge.
        const int separator =
            widget.has_jump_off_labels() ? widget.base_course_separator_col() : widget.col("time");
        const QImage image = widget.table()->viewport()->grab().toImage();
        for (int row = 0; row < 4; ++row) {
            const QRect cell = widget.table()->visualRect(widget.table()->model()->index(row, separator));
            // Samples one pixel inside the right edge at half height, clear of the horizontal grid
            // lines between rows.
            const QColor edge = image.pixelColor(cell.right() - 1, cell.center().y());
            EXPECT_EQ(edge == QColor(Qt::black), second_course) << row;
        }
    }
}

TEST(AutoFitLabelTest, HeadingShrinksToTheFloor)
{
    struct Case
    {
        QString text;
        int expected;
    };
    // The font goes from 18 px down to a floor of 11 px. The long heading does not fit into 220 px
    // even then, and still stops at 11.
    const Case cases[] = {
        {QStringLiteral("Kupa"), 18},
        {QStringLiteral("Nemzeti ugrólovas bajnokság döntő 130 cm | Elbírálás: Két fordulós, összevetéssel"),
         11},
    };
    for (const Case& c : cases) {
        AutoFitLabel label(c.text);
        label.resize(220, 30);
        // The label is not shown, and Qt holds back the resize event of a hidden widget, so the
        // fit is called directly. The shown label further down gets it through its resizes.
        label.fit_text();
        EXPECT_EQ(label.font().pixelSize(), c.expected) << c.text.toStdString();
        EXPECT_TRUE(label.font().bold());
    }
    AutoFitLabel label(QStringLiteral("Közepes hosszúságú fejléc szövege"));
    label.show();
    label.resize(2000, 30);
    EXPECT_EQ(label.font().pixelSize(), 18);
    label.resize(200, 30); // every resize fits again
    EXPECT_LT(label.font().pixelSize(), 18);
    EXPECT_GE(label.font().pixelSize(), 11);
}

} // namespace
} // namespace vyx::gui::protocol
