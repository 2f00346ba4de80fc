/*
 * Drives StartlistWidget through its public calls and synthetic mouse events, then reads back what
 * its cells hold or paint. Tests build riders with rider(), pass them to load_riders() and compare
 * item text, item data from STARTLIST_MARKER_ROLE upwards, column widths or grabbed pixels. The
 * role STARTLIST_MARKER_ROLE + 4 depends on the column: pill text in column 4, a category flag in
 * column 3. Riders are reached through pointers, so a test can change one in place and load the
 * same list again. Tests that rely on geometry show the view and process events first, because
 * positions and sizes settle only then.
 */
#include "gui/screens/startlist_widget.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QHeaderView>
#include <QTest>

#include <gtest/gtest.h>

#include "gui/look/screenshot.h"
#include "gui/screens/rider_colors.h"
#include "screens_test_support.h"

namespace vyx::gui::screens
{
namespace
{

using test::rider;

// Returns an invalid QColor when the cell has no foreground brush. name() on an invalid colour
// still gives "#000000", so a test for "no colour" has to check validity and not the name.
QColor text_color(const QTableWidgetItem* item)
{
    const QVariant brush = item->data(Qt::ForegroundRole);
    return brush.isValid() ? brush.value<QBrush>().color() : QColor();
}

// Joins the state column's pill texts from top to bottom, with an empty entry for a row without a
// pill. Five rows with none give "||||", so the position between the bars tells which row a pill
// belongs to.
QString pills(const StartlistWidget& view)
{
    QStringList out;
    for (int row = 0; row < view.rowCount(); ++row) {
        out << view.item(row, 4)->data(STARTLIST_MARKER_ROLE + 4).toString();
    }
    return out.join(QLatin1Char('|'));
}

// Resizes the view so that its viewport is the given width.
void set_viewport_width(StartlistWidget& view, int width)
{
    // The first resize only lets the layout settle, so that the space taken by frame and scroll
    // bar can be measured as view.width() - viewport()->width(). The second adds that difference:
    // if a 640 px view has a 638 px viewport, a target of 600 needs a view of 602.
    view.resize(width + 40, 400);
    QApplication::processEvents();
    view.resize(width + view.width() - view.viewport()->width(), 400);
    QApplication::processEvents();
    // A fatal assertion needs a function returning void, and it leaves only this helper; the
    // calling test carries on.
    ASSERT_EQ(view.viewport()->width(), width);
}

TEST(RiderColors, EntriesCountedWithoutRegardToCase)
{
    // Names are matched after trimming and case folding, including accented letters: riders 1 and
    // 2 make two entries, riders 3 to 5 make three. Riders 7 and 8 are both blank once trimmed,
    // yet must not count as two entries of one rider.
    const models::RiderList riders = {
        rider(1, "Kiss Anna"), rider(2, " KISS anna "), rider(3, "Nagy Béla"), rider(4, "nagy béla"),
        rider(5, "NAGY BÉLA"), rider(6, "Tóth Zsolt"),  rider(7, ""),          rider(8, " "),
    };
    const RiderCounts counts = rider_start_counts(riders);
    const char* expected[] = {TWO_HORSES_COLOR,
                              TWO_HORSES_COLOR,
                              THREE_OR_MORE_HORSES_COLOR,
                              THREE_OR_MORE_HORSES_COLOR,
                              THREE_OR_MORE_HORSES_COLOR,
                              nullptr,
                              nullptr,
                              nullptr};
    for (std::size_t i = 0; i < riders.size(); ++i) {
        SCOPED_TRACE(riders[i]->rider_name);
        const std::optional<QColor> color = rider_color(*riders[i], counts);
        if (expected[i] == nullptr) {
            EXPECT_FALSE(color.has_value());
        } else {
            // A fatal check, because the next line dereferences the optional.
            ASSERT_TRUE(color.has_value());
            EXPECT_EQ(color->name(), QString::fromLatin1(expected[i]));
        }
    }

    // The same list through the widget: row 0 has two entries, row 2 three and row 5 one. The
    // colour must reach all five columns, and the literal values also pin the colour constants
    // used above.
    StartlistWidget view;
    view.load_riders(riders);
    for (int column = 0; column < 5; ++column) {
        EXPECT_EQ(text_color(view.item(0, column)).name(), QStringLiteral("#1677c8"));
        EXPECT_EQ(text_color(view.item(2, column)).name(), QStringLiteral("#ff6673"));
        EXPECT_FALSE(view.item(5, column)->data(Qt::ForegroundRole).isValid());
    }
}

TEST(StartlistView, ColumnsFitTheViewport)
{
    struct Case
    {
        int viewport;
        std::array<int, 5> widths;
    };
    // The first two sets of widths add up to the viewport, 1000 and 600. The third adds up to 420
    // in a viewport of 300, so the columns stop shrinking there and run past the edge. One view
    // serves all cases, so a fit must also work from the widths left by the previous one.
    const Case cases[] = {
        {1000, {68, 58, 408, 334, 132}},
        {600, {66, 54, 204, 168, 108}},
        {300, {58, 50, 114, 94, 104}},
    };
    StartlistWidget view;
    view.load_riders({rider(1, "A"), rider(2, "B")});
    view.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.viewport);
        set_viewport_width(view, c.viewport);
        view.fit_columns_to_viewport();
        for (int column = 0; column < 5; ++column) {
            EXPECT_EQ(view.columnWidth(column), c.widths[static_cast<std::size_t>(column)]) << column;
        }
    }
}

TEST(StartlistView, RowsCarryPlannedTimesNumbersAndStates)
{
    // Row 0 is waiting and shows its planned time without seconds. Row 1 is running and row 2
    // already has a time, so both show a dash although a planned time is set.
    models::RiderList riders = {rider(0, "A"), rider(7, "B"), rider(3, "C"), rider(4, "D")};
    riders[0]->planned_start_time = "10:30:00";
    riders[1]->planned_start_time = "10:32";
    riders[1]->status = "RUNNING";
    riders[2]->planned_start_time = "10:34:00";
    riders[2]->time = 61.2;
    riders[3]->status = "VK";
    StartlistWidget view;
    view.load_riders(riders, "progressive_score");
    EXPECT_EQ(view.result_mode(), "progressive_score");
    EXPECT_EQ(view.item(0, 0)->text(), QStringLiteral("10:30"));
    EXPECT_EQ(view.item(1, 0)->text(), QStringLiteral("–"));
    EXPECT_EQ(view.item(2, 0)->text(), QStringLiteral("–"));
    // A rider without a start order shows its position.
    EXPECT_EQ(view.item(0, 1)->text(), QStringLiteral("1"));
    EXPECT_EQ(view.item(1, 1)->text(), QStringLiteral("7"));
    EXPECT_EQ(view.item(1, 4)->text(), QStringLiteral("VERSENYPÁLYÁN"));
    EXPECT_EQ(view.item(3, 4)->text(), QStringLiteral("VERSENYEN KÍVÜL"));
    EXPECT_EQ(view.item(0, 2)->text(), QStringLiteral("A\nLó"));
    // A time that has no seconds comes back unchanged, even with a one-digit hour.
    EXPECT_EQ(StartlistWidget::short_time(QStringLiteral("9:30")), QStringLiteral("9:30"));
}

TEST(StartlistView, CategoriesShownOnlyForTwoDistinctTexts)
{
    struct Case
    {
        std::vector<const char*> categories;
        bool shown;
    };
    // Blank texts do not count and surrounding spaces are ignored, so the first two cases have no
    // more than one distinct text. Case does matter here, unlike for rider names: "Nyitott" and
    // "nyitott" are two texts.
    const Case cases[] = {
        {{"", " ", ""}, false},
        {{"Nyitott", " Nyitott ", ""}, false},
        {{"Nyitott", "nyitott"}, true},
        {{"Nyitott", "Amatőr", ""}, true},
    };
    for (const Case& c : cases) {
        models::RiderList riders;
        for (const char* category : c.categories) {
            riders.push_back(rider(static_cast<int>(riders.size()) + 1, "X", "Ló", "SE", category));
        }
        StartlistWidget view;
        view.load_riders(riders);
        // In column 3 this role holds a flag, not pill text. Row 0 is enough to tell, and it is
        // expected to be set even if categories differ only further down.
        EXPECT_EQ(view.item(0, 3)->data(STARTLIST_MARKER_ROLE + 4).toBool(), c.shown) << c.categories[1];
    }
}

TEST(StartlistView, LivePillsFollowTheCurrentRow)
{
    StartlistWidget view;
    view.load_riders({rider(1, "A"), rider(2, "B"), rider(3, "C"), rider(4, "D"), rider(5, "E")});
    // Loading alone makes no row current, so there are no pills yet.
    EXPECT_EQ(pills(view), QStringLiteral("||||"));
    view.selectRow(1);
    // The current row is on course and the next two rows get the two following states. Near the
    // end of the list the sequence is cut short, as selecting rows 3 and 4 shows.
    EXPECT_EQ(pills(view), QStringLiteral("|VERSENYPÁLYÁN|FELKÉSZÜL|KAPUBAN|"));
    view.selectRow(3);
    EXPECT_EQ(pills(view), QStringLiteral("|||VERSENYPÁLYÁN|FELKÉSZÜL"));
    view.selectRow(4);
    EXPECT_EQ(pills(view), QStringLiteral("||||VERSENYPÁLYÁN"));
    // Switching live statuses off clears the pills but leaves the current row alone, so switching
    // them on again brings back the same pill without a new selection.
    view.set_live_statuses_enabled(false);
    EXPECT_EQ(pills(view), QStringLiteral("||||"));
    view.set_live_statuses_enabled(true);
    EXPECT_EQ(pills(view), QStringLiteral("||||VERSENYPÁLYÁN"));
    // A reload that writes a row under the same current row, one that only repeats the rows, and one
    // that adds rows.
    models::RiderList riders = {rider(1, "A"), rider(2, "B"), rider(3, "C"), rider(4, "D"), rider(5, "E")};
    view.load_riders(riders);
    view.selectRow(4);
    // The rider is changed through the pointer the view was already given. Comparing pointers
    // would find no difference; the reload has to compare what the cells show. Only row 0 is
    // written, and the pill on row 4 has to survive that.
    riders[0]->rider_name = "Z";
    view.load_riders(riders);
    EXPECT_EQ(pills(view), QStringLiteral("||||VERSENYPÁLYÁN"));
    view.load_riders(riders);
    EXPECT_EQ(pills(view), QStringLiteral("||||VERSENYPÁLYÁN"));
    view.load_riders({riders[0], riders[1], riders[2]});
    view.selectRow(0);
    // Rows 3 and 4 are new in this reload and lie beyond the two rows after the current one, so
    // they must come in without a pill.
    view.load_riders(riders);
    EXPECT_EQ(pills(view), QStringLiteral("VERSENYPÁLYÁN|FELKÉSZÜL|KAPUBAN||"));
}

// Everything a cell shows, for comparing two views cell by cell.
QStringList shown_cells(const StartlistWidget& view)
{
    QStringList out;
    for (int row = 0; row < view.rowCount(); ++row) {
        for (int column = 0; column < view.columnCount(); ++column) {
            const QTableWidgetItem* item = view.item(row, column);
            if (item == nullptr) {
                out << QStringLiteral("%1/%2 none").arg(row).arg(column);
                continue;
            }
            QStringList roles{item->text(), text_color(item).name()};
            for (int role = STARTLIST_MARKER_ROLE; role <= STARTLIST_MARKER_ROLE + 5; ++role) {
                // The type name keeps apart values that read the same as text: an unset role gives
                // ":" while an empty string gives ":QString".
                roles << item->data(role).toString() + QLatin1Char(':') +
                             QString::fromLatin1(item->data(role).typeName());
            }
            out << QStringLiteral("%1/%2 ").arg(row).arg(column) + roles.join(QLatin1Char('|'));
        }
    }
    return out;
}

// A class of 200: a reload after each step shows what a rebuild of every row shows, and writes only the
// rows whose shown values changed.
TEST(StartlistView, AReloadRewritesOnlyChangedRowsAndShowsWhatARebuildShows)
{
    models::RiderList riders;
    // Rider i sits in row i - 1, so rows 0 to 149 are finished and rows 150 to 199 are waiting.
    // The alternating categories keep two distinct texts in the list, so the category flag does
    // not change during the steps.
    for (int i = 1; i <= 200; ++i) {
        riders.push_back(
            rider(i, ("Lovas " + std::to_string(i)).c_str(), "Ló", "SE", i % 2 ? "Nyitott" : "Amatőr"));
        // The minutes stay between 10 and 59 and so need no padding: i = 49 gives "10:59" and i =
        // 50 gives "10:10".
        riders.back()->planned_start_time = "10:" + std::to_string(10 + i % 50);
        if (i <= 150) {
            riders.back()->status = "FINISHED";
            riders.back()->time = 60.0 + i / 10.0;
            riders.back()->total_faults = (i % 3) * 4.0;
        }
    }
    riders[40]->rider_name = "Lovas 42"; // two entries of one rider: both rows coloured
    const auto all_rows = [] {
        std::set<int> rows;
        for (int row = 0; row < 200; ++row) {
            rows.insert(row);
        }
        return rows;
    };
    struct Step
    {
        const char* name;
        std::function<void(models::RiderList&)> change;
        // Without a value the view keeps its present result mode; the last step relies on this,
        // since a change of mode would rewrite all rows.
        std::optional<std::string> mode;
        // The exact set of rows the reload may touch, counting inserted and removed rows too.
        // Steps build on each other, as the same rider list is carried from one to the next.
        std::set<int> rewritten;
    };
    // Rows can change without their own rider changing. Renaming the rider in row 99 raises "Lovas
    // 42" from two entries to three, so rows 40 and 41 take the other colour as well. Deleting
    // index 198 moves the last rider up into row 198 and removes row 199, hence {198, 199}.
    const std::vector<Step> steps = {
        {"clock tick", [](models::RiderList&) {}, std::nullopt, {}},
        {"finish",
         [](models::RiderList& list) {
             list[150]->status = "FINISHED";
             list[150]->time = 61.25;
             list[150]->total_faults = 4.0;
         },
         std::nullopt,
         {150}},
        {"status change", [](models::RiderList& list) { list[151]->status = "EL"; }, std::nullopt, {151}},
        {"rider now running",
         [](models::RiderList& list) { list[152]->status = "RUNNING"; },
         std::nullopt,
         {152}},
        {"remote protocol state",
         [](models::RiderList& list) {
             for (int row = 10; row < 30; ++row) {
                 list[static_cast<std::size_t>(row)]->total_faults += 4.0;
             }
         },
         std::nullopt,
         [] {
             std::set<int> rows;
             for (int row = 10; row < 30; ++row) {
                 rows.insert(row);
             }
             return rows;
         }()},
        {"a field the list does not show",
         [](models::RiderList& list) { list[5]->protocol_notes = "javítva"; },
         std::nullopt,
         {}},
        {"a waiting rider gets a time and loses the planned time",
         [](models::RiderList& list) { list[160]->time = 12.5; },
         std::nullopt,
         {160}},
        {"two rows change places",
         [](models::RiderList& list) { std::swap(list[0], list[1]); },
         std::nullopt,
         {0, 1}},
        {"a second entry gets its colour",
         [](models::RiderList& list) { list[99]->rider_name = "Lovas 42"; },
         std::nullopt,
         {40, 41, 99}},
        {"result mode", [](models::RiderList&) {}, std::string("progressive_score"), all_rows()},
        {"a row deleted",
         [](models::RiderList& list) { list.erase(list.begin() + 198); },
         std::nullopt,
         {198, 199}},
    };

    StartlistWidget view;
    view.load_riders(riders, "faults_time");
    // Selected before the signals are connected, so that writing the pills is not counted as part
    // of a step. Row 152 lies ahead of the deleted row and keeps its place throughout.
    view.selectRow(152);
    std::set<int> touched;
    QAbstractItemModel* model = view.model();
    // The connections run directly inside load_riders(), so the set is complete when the call
    // returns. A signal may cover a range of rows, which is why each range is unrolled.
    QObject::connect(model, &QAbstractItemModel::dataChanged,
                     [&touched](const QModelIndex& from, const QModelIndex& to) {
                         for (int row = from.row(); row <= to.row(); ++row) {
                             touched.insert(row);
                         }
                     });
    const auto structural = [&touched](const QModelIndex&, int first, int last) {
        for (int row = first; row <= last; ++row) {
            touched.insert(row);
        }
    };
    QObject::connect(model, &QAbstractItemModel::rowsInserted, structural);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, structural);

    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(riders);
        // Emptied just before the reload, so that the set holds the rows of this step alone.
        touched.clear();
        view.load_riders(riders, step.mode);
        EXPECT_EQ(touched, step.rewritten);

        StartlistWidget rebuilt;
        // A fresh widget has no earlier rows to reuse and serves as the reference. It needs the
        // view's current mode and the same selected row, or its results and live pills would
        // differ for reasons unrelated to the reload.
        rebuilt.load_riders(riders, view.result_mode());
        rebuilt.selectRow(152);
        EXPECT_EQ(view.rowCount(), rebuilt.rowCount());
        EXPECT_EQ(view.currentRow(), 152) << "the selection stays on the same rider";
        EXPECT_EQ(shown_cells(view), shown_cells(rebuilt));
    }
}

TEST(StartlistView, DraggingARowDownHandsEachStepToTheOwner)
{
    StartlistWidget view;
    models::RiderList riders = {rider(1, "A"), rider(2, "B"), rider(3, "C"), rider(4, "D"), rider(5, "E")};
    std::vector<std::pair<int, int>> calls;
    // The callback reloads the view while it is still handling the mouse move, so the drag has to
    // carry on across a reload. Swapping is enough to move a rider because the steps go between
    // neighbouring rows.
    view.set_reorder_callback([&](int from, int to) {
        calls.emplace_back(from, to);
        // The owner moves the rider and reloads the view, as the main window does.
        std::swap(riders[static_cast<std::size_t>(from)], riders[static_cast<std::size_t>(to)]);
        view.load_riders(riders);
    });
    view.load_riders(riders);
    view.resize(800, 400);
    view.show();
    QApplication::processEvents();
    QWidget* viewport = view.viewport();
    // Mouse positions are relative to the viewport, which is also the widget that receives the
    // events. 40 px into column 2 keeps the press away from a column boundary, where it would
    // start a resize instead.
    const int x = view.columnViewportPosition(2) + 40;
    const int y = view.rowViewportPosition(1) + 17;
    test::send_mouse(viewport, QEvent::MouseButtonPress, {x, y}, Qt::LeftButton, Qt::LeftButton);
    // Less than half a row: nothing yet.
    test::send_mouse(viewport, QEvent::MouseMove, {x, y + 16}, Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(calls.empty());
    test::send_mouse(viewport, QEvent::MouseMove, {x, y + 34}, Qt::NoButton, Qt::LeftButton);
    test::send_mouse(viewport, QEvent::MouseMove, {x, y + 68}, Qt::NoButton, Qt::LeftButton);
    test::send_mouse(viewport, QEvent::MouseButtonRelease, {x, y + 68}, Qt::LeftButton, Qt::NoButton);
    // Moves of 34 and 68 px from the press give one step each, and the second starts from the row
    // the first ended in. The current row follows the dragged rider B from 1 to 3.
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 2}, {2, 3}}));
    EXPECT_EQ(view.currentRow(), 3);
    EXPECT_EQ(view.item(3, 2)->text(), QStringLiteral("B\nLó"));
}

TEST(StartlistView, BoundaryPressResizesTheColumnAndSelectsNothing)
{
    StartlistWidget view;
    view.load_riders({rider(1, "A"), rider(2, "B")});
    view.resize(800, 400);
    view.show();
    QApplication::processEvents();
    view.fit_columns_to_viewport();
    QWidget* viewport = view.viewport();
    const int boundary = view.columnViewportPosition(2) + view.columnWidth(2);
    const int width = view.columnWidth(2);
    // Clears the current row, so that the later check for -1 shows whether the press selected
    // anything. The press at y = 17 falls in row 0 and would otherwise select it.
    view.setCurrentCell(-1, -1);
    // The grip reaches 5 px past the column's right edge and ends at the sixth.
    EXPECT_EQ(view.boundary_column_at(boundary + 5), 2);
    EXPECT_EQ(view.boundary_column_at(boundary + 6), std::nullopt);
    // The width changes by the distance moved since the press, not to the pointer's position: from
    // -3 to +27 is 30 px. Dragging far to the left stops at the minimum of 40 px.
    test::send_mouse(viewport, QEvent::MouseButtonPress, {boundary - 3, 17}, Qt::LeftButton, Qt::LeftButton);
    test::send_mouse(viewport, QEvent::MouseMove, {boundary + 27, 17}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(view.columnWidth(2), width + 30);
    EXPECT_EQ(view.currentRow(), -1);
    test::send_mouse(viewport, QEvent::MouseMove, {boundary - 1000, 17}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(view.columnWidth(2), 40);
    test::send_mouse(viewport, QEvent::MouseButtonRelease, {boundary - 1000, 17}, Qt::LeftButton,
                     Qt::NoButton);
    // The next fit replaces the hand-made width.
    view.selectRow(1);
    EXPECT_EQ(view.columnWidth(2), width);
}

// Counts the pixels of exactly the outline colour inside a cell.
int outline_pixels(StartlistWidget& view, int row, int column)
{
    // Cell positions are used directly as image pixels, which holds at a device pixel ratio of 1,
    // and the cell must lie inside the viewport. Edge pixels blended with the background do not
    // equal the outline colour and are not counted, so tests ask for more than zero and not for an
    // exact number.
    const QImage image = view.viewport()->grab().toImage();
    const QRect cell(view.columnViewportPosition(column), view.rowViewportPosition(row),
                     view.columnWidth(column), view.rowHeight(row));
    const QRgb outline = QColor(QStringLiteral("#011827")).rgb();
    int count = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
        for (int x = cell.left(); x <= cell.right(); ++x) {
            count += image.pixel(x, y) == outline ? 1 : 0;
        }
    }
    return count;
}

TEST(StartlistView, MarkedRidersTextsHaveADarkOutline)
{
    StartlistWidget view;
    // A white background keeps the dark outline colour from appearing in cells that have no
    // outline.
    view.setStyleSheet(QStringLiteral("QTableWidget { background: #ffffff; }"));
    view.load_riders({rider(1, "Kiss Anna", "Csillag", "Pegazus SE"),
                      rider(2, "kiss anna", "Szellő", "Pegazus SE"),
                      rider(3, "Tóth Zsolt", "Bátor", "Dunai LK")});
    view.resize(800, 200);
    view.show();
    QApplication::processEvents();
    // Rows 0 and 1 are two entries of one rider and so are marked. The outline belongs to the
    // texts in columns 2 and 3, not to the start number in column 1, and the single entry in row 2
    // has none.
    EXPECT_GT(outline_pixels(view, 0, 2), 0);
    EXPECT_GT(outline_pixels(view, 0, 3), 0);
    EXPECT_EQ(outline_pixels(view, 0, 1), 0);
    EXPECT_EQ(outline_pixels(view, 2, 2), 0);
    EXPECT_EQ(outline_pixels(view, 2, 3), 0);
}

TEST(StartlistView, AResultInTheNarrowestStateColumnKeepsItsFirstFigure)
{
    // The state column of a viewport of 420 px is 104 px: the widest results still start inside it.
    struct Case
    {
        const char* mode;
        double figure;
        double time;
    };
    const Case cases[] = {{"faults_time", 4, 61.23},
                          {"faults_time", 12, 159.11},
                          {"faults_time", 124, 159.11},
                          {"progressive_score", 65, 158.75}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.figure));
        auto finished = rider(1, "Kiss Anna");
        finished->status = "FINISHED";
        finished->total_faults = c.figure;
        // Both fields get the same figure, so each mode finds its value in the field it shows.
        finished->progressive_score = c.figure;
        finished->time = c.time;
        StartlistWidget view;
        // On a black background with the pills switched off, any light pixel in the state column
        // belongs to the result text.
        view.setStyleSheet(QStringLiteral("QTableWidget { background: #000000; }"));
        view.set_live_statuses_enabled(false);
        view.load_riders({finished}, std::string(c.mode));
        view.show();
        set_viewport_width(view, 420);
        view.fit_columns_to_viewport();
        ASSERT_EQ(view.columnWidth(4), 104);
        const QImage image = view.viewport()->grab().toImage();
        const int left = view.columnViewportPosition(4);
        int first_lit = -1;
        // Scans column by column from the left, so the first hit is the leftmost light pixel, and
        // both loops end on it. The top and bottom 4 px of the row are left out to keep row edges
        // from counting.
        for (int x = left; x < left + view.columnWidth(4) && first_lit < 0; ++x) {
            for (int y = 4; y < view.rowHeight(0) - 4 && first_lit < 0; ++y) {
                if (QColor(image.pixel(x, y)).lightness() > 128)
                    first_lit = x - left;
            }
        }
        // Also fails when nothing was drawn, since first_lit is then still -1.
        EXPECT_GE(first_lit, 3) << "the text runs over the column's left edge";
    }
}

TEST(StartlistView, Screenshot)
{
    // Puts the different looks into one picture: a rider with two entries, one with three, two
    // with one, and an empty club. Selecting row 2 puts the live pills on rows 2 to 4, which
    // leaves the planned times of rows 5 and 6 visible.
    models::RiderList riders = {rider(1, "Kiss Anna", "Csillag", "Pegazus SE", "Nyitott"),
                                rider(2, "Nagy Béla", "Villám", "Lovas Klub", "Amatőr"),
                                rider(3, "Kiss Anna", "Szellő", "Pegazus SE", "Nyitott"),
                                rider(4, "Tóth Zsolt", "Bátor", "", "Amatőr"),
                                rider(5, "Nagy Béla", "Fecske", "Lovas Klub", "Nyitott"),
                                rider(6, "Nagy Béla", "Hajnal", "Lovas Klub", "Amatőr"),
                                rider(7, "Szabó Eszter", "Ködös", "Dunai LK", "Nyitott")};
    riders[0]->status = "FINISHED";
    riders[0]->total_faults = 4;
    riders[0]->time = 61.2;
    riders[1]->status = "EL";
    riders[5]->planned_start_time = "10:42:00";
    riders[6]->planned_start_time = "10:44:00";
    StartlistWidget view;
    test::dark_background(view);
    view.load_riders(riders);
    view.resize(760, 300);
    view.show();
    view.selectRow(2);
    QApplication::processEvents();
    look::save_screenshot(view, QStringLiteral("startlist"));
}

} // namespace
} // namespace vyx::gui::screens
