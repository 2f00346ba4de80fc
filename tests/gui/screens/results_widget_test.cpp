/*
 * Checks the results table: its columns for each competition mode, the order and places of the
 * rows, the edits it reports, its marks for conflicts and new results, and the fitting of its
 * columns. A test builds riders, loads them with a rule engine for one mode and reads the cells
 * back. Loading also ranks the riders it is given, which some tests use to find a row. Edits go
 * through a callback that the fixture records without applying, so a rider keeps its values. The
 * reload test compares a view that is loaded again and again with one loaded once, and collects
 * the cells written in between.
 */
#include "gui/screens/results_widget.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <utility>

#include <QHeaderView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "gui/look/screenshot.h"
#include "competition/result_conflicts.h"
#include "models/rule_profile.h"
#include "screens_test_support.h"

namespace vyx::gui::screens
{
namespace
{

using test::rider;

// Only the mode is set; the rest of the profile keeps its defaults, so differences between the
// tests come from the mode alone.
rules::RuleEngine engine_for(std::string_view mode)
{
    models::RuleProfile profile;
    profile.mode = std::string(mode);
    return rules::RuleEngine(std::string("test"), profile);
}

// Gives a rider with a complete result but no place. The place is worked out when the list is
// loaded into a view.
models::RiderPtr finished(int order, const char* name, double faults, double time, const char* category = "")
{
    models::RiderPtr start = rider(order, name, "Ló", "SE", category);
    start->status = "FINISHED";
    start->total_faults = faults;
    start->time = time;
    return start;
}

QStringList headings(const QTableWidget& table)
{
    QStringList out;
    // Needs a header item in each column, because the pointer is used unchecked.
    for (int column = 0; column < table.columnCount(); ++column) {
        out << table.horizontalHeaderItem(column)->text();
    }
    return out;
}

QStringList row_texts(const QTableWidget& table, int row)
{
    QStringList out;
    for (int column = 0; column < table.columnCount(); ++column) {
        const QTableWidgetItem* item = table.item(row, column);
        // A missing item gets its own text, so it cannot be mistaken for a cell that exists but is
        // empty, like the place of an eliminated rider.
        out << (item != nullptr ? item->text() : QStringLiteral("<none>"));
    }
    return out;
}

// One edit as the view announced it. The rider is only pointed to and must be kept alive by the
// test's list. An empty value means that the cell was cleared, which is different from 0.
struct Report
{
    models::Rider* rider;
    std::string field;
    std::optional<CellNumber> value;
};

class ResultsView : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Only records the call and leaves the rider alone, so the tests see the raw report. The
        // order of the entries is the order in which the view made the calls.
        view.set_result_changed_callback(
            [this](models::Rider& r, const std::string& field, std::optional<CellNumber> value) {
                reports.push_back({&r, field, value});
            });
    }

    ResultsWidget view;
    std::vector<Report> reports;
};

TEST_F(ResultsView, ColumnsPerMode)
{
    struct Case
    {
        std::string_view mode;
        QStringList results;
        int header_height;
    };
    // Modes with two rounds or phases put the round above the column name, and such two-line
    // headings need 34 pixels instead of 23. Style with a jump-off has six result columns, the
    // plain modes two.
    const Case cases[] = {
        {models::MODE_FAULTS_TIME, {QStringLiteral("HP"), QStringLiteral("Idő")}, 23},
        {models::MODE_TIME_ALLOWED_ONLY, {QStringLiteral("HP"), QStringLiteral("Idő")}, 23},
        {models::MODE_TWO_ROUND, {QStringLiteral("HP"), QStringLiteral("Idő")}, 23},
        {models::MODE_IDEAL_TIME,
         {QStringLiteral("HP"), QStringLiteral("Idő"), QStringLiteral("Eltérés")},
         23},
        {models::MODE_PROGRESSIVE_SCORE, {QStringLiteral("Össz. pont"), QStringLiteral("Idő")}, 23},
        {models::MODE_STYLE_COMPETITION,
         {QStringLiteral("Idő"), QStringLiteral("St."), QStringLiteral("Lev."), QStringLiteral("Össz.")},
         23},
        {models::MODE_STYLE_JUMP_OFF,
         {QStringLiteral("Alappálya\nIdő"), QStringLiteral("Alappálya\nStílus"),
          QStringLiteral("Alappálya\nLevonás"), QStringLiteral("Alappálya\nÖsszesen"),
          QStringLiteral("Összevetés\nHP"), QStringLiteral("Összevetés\nIdő")},
         34},
        {models::MODE_TABLE_C,
         {QStringLiteral("HP"), QStringLiteral("Idő"), QStringLiteral("Büntetés"),
          QStringLiteral("Össz idő")},
         23},
        {models::MODE_FAULTS_TIME_JUMP_OFF,
         {QStringLiteral("Alappálya\nHP"), QStringLiteral("Alappálya\nIdő"), QStringLiteral("Összevetés\nHP"),
          QStringLiteral("Összevetés\nIdő")},
         34},
        {models::MODE_TWO_PHASE,
         {QStringLiteral("1. fázis\nHP"), QStringLiteral("1. fázis\nIdő"), QStringLiteral("2. fázis\nHP"),
          QStringLiteral("2. fázis\nIdő"), QStringLiteral("Összes\nHP")},
         34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode));
        // The same view is loaded for each mode, so columns left over from the previous one would
        // show up here.
        view.load_results({finished(1, "A", 0, 60)}, engine_for(c.mode));
        // The first three columns are common to the modes. A category column is missing because
        // the single rider has no category.
        EXPECT_EQ(
            headings(view),
            (QStringList{QStringLiteral("Hely"), QStringLiteral("Lovas / Ló"), QStringLiteral("Egyesület")}
             << c.results));
        EXPECT_EQ(view.horizontalHeader()->height(), c.header_height);
    }
    // A second category adds its column before the results, and every edit field moves with it.
    view.load_results({finished(1, "A", 0, 60, "Nyitott"), finished(2, "B", 4, 61, "Amatőr")},
                      engine_for(models::MODE_FAULTS_TIME_JUMP_OFF));
    // The category moves in at index 3 and has no field of its own. The faults therefore move from
    // column 3 to column 4, and the jump-off time ends in column 7. An offset that forgets this
    // would report an edit under the wrong field.
    EXPECT_EQ(headings(view).at(3), QStringLiteral("Kategória"));
    EXPECT_EQ(view.field_for_column(3), std::nullopt);
    EXPECT_EQ(view.field_for_column(4), "total_faults");
    EXPECT_EQ(view.field_for_column(5), "time");
    EXPECT_EQ(view.field_for_column(6), "jump_off_total_faults");
    EXPECT_EQ(view.field_for_column(7), "jump_off_time");
}

TEST_F(ResultsView, RowsGroupedByCategoryWithPlacesAndStatuses)
{
    models::RiderPtr eliminated = finished(5, "E", 0, 50, "Nyitott");
    // The reason is set for this rider only; the retired one below has none, so both ways of
    // filling the time cell are covered.
    eliminated->status = "EL";
    eliminated->elimination_reason = "Kizárva időhatár miatt";
    models::RiderPtr retired = finished(6, "F", 0, 50, "Nyitott");
    retired->status = "RET";
    models::RiderPtr waiting = rider(7, "G", "Ló", "", "Nyitott");
    models::RiderPtr running = rider(8, "H", "Ló", "", "Nyitott");
    running->status = "RUNNING";
    // The order is mixed on purpose: it follows neither the places nor the categories, so the view
    // has to do the sorting.
    const models::RiderList riders = {finished(1, "A", 4, 61.2, "Amatőr"),
                                      eliminated,
                                      retired,
                                      finished(2, "B", 0, 70, "Nyitott"),
                                      finished(3, "C", 0, 70, "Nyitott"),
                                      finished(4, "D", 4, 65, "Nyitott"),
                                      waiting,
                                      running};
    view.load_results(riders, engine_for(models::MODE_FAULTS_TIME));
    // Eight riders give six rows, because the waiting and the running one have no result to show.
    // The assertion guards the row access below.
    ASSERT_EQ(view.rowCount(), 6);
    // Places start again in each category, so A is first among its own with 4 faults. B and C tie
    // at 0 faults and 70.00 and share place 1, which makes D third, not second. E and F come after
    // the placed riders of their category without a place. Their time cell shows the reason if
    // there is one and the status otherwise.
    const QStringList expected[] = {
        {QStringLiteral("1"), QStringLiteral("B\nLó"), QStringLiteral("SE"), QStringLiteral("Nyitott"),
         QStringLiteral("0"), QStringLiteral("70.00")},
        {QStringLiteral("1"), QStringLiteral("C\nLó"), QStringLiteral("SE"), QStringLiteral("Nyitott"),
         QStringLiteral("0"), QStringLiteral("70.00")},
        {QStringLiteral("3"), QStringLiteral("D\nLó"), QStringLiteral("SE"), QStringLiteral("Nyitott"),
         QStringLiteral("4"), QStringLiteral("65.00")},
        {QString(), QStringLiteral("E\nLó"), QStringLiteral("SE"), QStringLiteral("Nyitott"),
         QStringLiteral("0"), QStringLiteral("Kizárva időhatár miatt")},
        {QString(), QStringLiteral("F\nLó"), QStringLiteral("SE"), QStringLiteral("Nyitott"),
         QStringLiteral("0"), QStringLiteral("RET")},
        {QStringLiteral("1"), QStringLiteral("A\nLó"), QStringLiteral("SE"), QStringLiteral("Amatőr"),
         QStringLiteral("4"), QStringLiteral("61.20")},
    };
    for (int row = 0; row < 6; ++row) {
        EXPECT_EQ(row_texts(view, row), expected[row]) << row;
    }
    // Column 4 holds the faults here, because two categories are present.
    EXPECT_EQ(view.item(0, 4)->textAlignment(), Qt::AlignCenter);
    // A rider who has not finished must stay without a place, even though it was in the list that
    // was ranked.
    EXPECT_FALSE(waiting->rank.has_value());
}

TEST_F(ResultsView, NobodyFinishedShowsTheSpacerRowOnly)
{
    view.load_results({rider(1, "A")}, engine_for(models::MODE_FAULTS_TIME));
    // One rider is loaded but has not finished, so the table holds a low row across its full width
    // instead of a result.
    ASSERT_EQ(view.rowCount(), 1);
    EXPECT_EQ(view.rowHeight(0), 12);
    EXPECT_EQ(view.columnSpan(0, 0), view.columnCount());
    // Without flags the row can be neither selected nor edited.
    EXPECT_EQ(view.item(0, 0)->flags(), Qt::NoItemFlags);
    view.setCurrentCell(0, 0);
    // No rider belongs to this row, so the key must not lead to a report or to an access beyond
    // the list of riders.
    QTest::keyClick(&view, Qt::Key_Delete);
    EXPECT_TRUE(reports.empty());
}

TEST_F(ResultsView, EditsReportTheParsedNumber)
{
    models::RiderList riders = {finished(1, "A", 4, 61.2)};
    view.load_results(riders, engine_for(models::MODE_FAULTS_TIME));
    // Clears the earlier reports first, so that each check sees only its own edit. Setting the
    // text takes the same path as typing into the cell.
    const auto edit = [&](int column, const QString& text) {
        reports.clear();
        view.item(0, column)->setText(text);
    };

    // A decimal comma is accepted and gives the number 61.5 as a double.
    edit(4, QStringLiteral("61,5"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].field, "time");
    ASSERT_TRUE(reports[0].value.has_value());
    ASSERT_TRUE(std::holds_alternative<double>(*reports[0].value));
    EXPECT_DOUBLE_EQ(std::get<double>(*reports[0].value), 61.5);
    // The report must point to the rider in the list, not to a copy, or a change made through it
    // would be lost.
    EXPECT_EQ(reports[0].rider, riders[0].get());

    // Spaces around the number are ignored, and faults arrive as a whole number, not as a double.
    // Reading the wrong alternative with std::get would throw.
    edit(3, QStringLiteral(" 4 "));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].field, "total_faults");
    ASSERT_TRUE(reports[0].value.has_value());
    EXPECT_EQ(std::get<long long>(*reports[0].value), 4);

    // Text that is not a number is turned down: nothing is reported and the cell goes back to 4.
    edit(3, QStringLiteral("x"));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(view.item(0, 3)->text(), QStringLiteral("4"));

    // Clearing the time is a valid edit. It is reported without a value, so the receiver can tell
    // "no time" from a time of 0.
    edit(4, QString());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].field, "time");
    EXPECT_FALSE(reports[0].value.has_value());

    // Columns without a field and read-only cells report nothing.
    edit(2, QStringLiteral("7"));
    EXPECT_TRUE(reports.empty());
}

TEST_F(ResultsView, DeleteClearsTheTimeAndZeroesTheFaultsInOneKeyPress)
{
    // Two riders, so that a key press reaching beyond the selected row would be noticed. A has
    // fewer faults and is therefore in row 0.
    models::RiderList riders = {finished(1, "A", 4, 61.2), finished(2, "B", 8, 62.0)};
    view.load_results(riders, engine_for(models::MODE_FAULTS_TIME));
    view.show();
    view.selectRow(0);
    QTest::keyClick(&view, Qt::Key_Delete);
    // One key press gives two reports, the faults before the time. Faults go to 0 because they are
    // a count, whereas the time has a real empty state.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].field, "total_faults");
    EXPECT_EQ(std::get<long long>(*reports[0].value), 0);
    EXPECT_EQ(reports[1].field, "time");
    EXPECT_FALSE(reports[1].value.has_value());
    // Both reports have to name the same rider, also if the first one leads its receiver to change
    // something.
    EXPECT_EQ(reports[0].rider, riders[0].get());
    EXPECT_EQ(reports[1].rider, riders[0].get());
}

TEST_F(ResultsView, ConflictMarksTheRowWithBothTooltips)
{
    models::RiderPtr conflicting = finished(1, "A", 4, 61.2);
    conflicting->protocol_result_mismatch = true;
    // The uploaded result is taken from a second rider with 8 faults and 63.5, so the tooltip can
    // be told apart from the 4 faults and 61.2 of the row itself.
    conflicting->protocol_original_result = competition::result_snapshot(*finished(1, "A", 8, 63.5));
    view.load_results({conflicting}, engine_for(models::MODE_FAULTS_TIME));
    for (int column = 0; column < view.columnCount(); ++column) {
        // The mark covers the whole row, including the columns that have nothing to do with the
        // conflict.
        EXPECT_EQ(view.item(0, column)->background().color().name(), QStringLiteral("#ffd9cc"));
    }
    EXPECT_EQ(view.item(0, 1)->toolTip(), QStringLiteral("Nincs egyezés a feltöltött eredménylistában."));
    // Result cells add the original result below the common note, with a decimal comma, while the
    // name cell has the note alone.
    EXPECT_EQ(view.item(0, 4)->toolTip(),
              QStringLiteral("Nincs egyezés a feltöltött eredménylistában.\n"
                             "Jegyzőkönyvi eredeti eredmény:\nHP: 8 | Idő: 63,50 mp"));
}

TEST_F(ResultsView, RevOnlyListShowsTheExamOutcome)
{
    models::RiderPtr passed = finished(1, "A", 0, 60, "REV gyakorlat");
    // The outcome may be stored as a code or as the finished text. "passed" is shown as
    // "Megfelelt", and "Nem felelt meg" is shown as it stands.
    passed->exam_result = "passed";
    models::RiderPtr failed = finished(2, "B", 0, 60, "REV gyakorlat");
    failed->exam_result = "Nem felelt meg";
    // Passed in reverse, so sorting by start order is visible in the result. Both have the same
    // faults and time, which play no part in the order here.
    view.load_results({failed, passed}, engine_for(models::MODE_FAULTS_TIME));
    EXPECT_EQ(headings(view).last(), QStringLiteral("Eredmény"));
    // By start order, the passed rider placed.
    EXPECT_EQ(row_texts(view, 0), (QStringList{QStringLiteral("1"), QStringLiteral("A\nLó"),
                                               QStringLiteral("SE"), QStringLiteral("Megfelelt")}));
    // The place stays empty for the rider who failed.
    EXPECT_EQ(row_texts(view, 1), (QStringList{QString(), QStringLiteral("B\nLó"), QStringLiteral("SE"),
                                               QStringLiteral("Nem felelt meg")}));
}

TEST_F(ResultsView, NewResultsAreFocusedForAMinute)
{
    models::RiderList riders = {finished(1, "A", 0, 60), rider(2, "B"), rider(3, "C")};
    view.resize(500, 300);
    view.show();
    // After the reset, the next load only records which results exist. Without this baseline,
    // results that were there from the start would be treated as new and selected.
    view.reset_result_tracking();
    view.load_results(riders, engine_for(models::MODE_FAULTS_TIME));
    QApplication::processEvents();
    EXPECT_TRUE(view.selectedItems().isEmpty());
    EXPECT_FALSE(view.return_to_top_timer()->isActive());

    // C now finishes in 59.0 against the 60 of A. It is the only new result since the last load
    // and takes row 0.
    riders[2]->status = "FINISHED";
    riders[2]->time = 59.0;
    view.load_results(riders, engine_for(models::MODE_FAULTS_TIME));
    QApplication::processEvents();
    ASSERT_FALSE(view.selectedItems().isEmpty());
    EXPECT_EQ(view.selectedItems().first()->row(), 0);
    // row_riders() is indexed by table row, so it has to follow the places and not the order of
    // the list.
    EXPECT_EQ(view.row_riders()[0], riders[2]);
    QTimer* timer = view.return_to_top_timer();
    EXPECT_TRUE(timer->isActive());
    EXPECT_TRUE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), 60'000);
    // The timer is stopped and its action called directly, so the test need not wait for a minute.
    QMetaObject::invokeMethod(timer, [timer] { timer->stop(); });
    view.return_to_top();
    EXPECT_TRUE(view.selectedItems().isEmpty());

    // B has no result and therefore no row, so there is nothing to focus and the answer is false.
    // A has moved to row 1 behind C.
    EXPECT_FALSE(view.focus_ranked_rider(riders[1].get()));
    EXPECT_TRUE(view.focus_ranked_rider(riders[0].get()));
    EXPECT_EQ(view.selectedItems().first()->row(), 1);
}

TEST_F(ResultsView, ColumnFitFillsTheViewport)
{
    view.load_results({finished(1, "Kiss Anna", 4, 61.2), finished(2, "Nagy Béla", 0, 64.0)},
                      engine_for(models::MODE_FAULTS_TIME));
    // One width with space to spare and one that forces the columns to shrink.
    for (int width : {900, 260}) {
        SCOPED_TRACE(width);
        view.resize(width, 300);
        view.show();
        QApplication::processEvents();
        view.fit_columns_to_viewport();
        int total = 0;
        for (int column = 0; column < view.columnCount(); ++column) {
            total += view.columnWidth(column);
        }
        // The columns fill the viewport exactly, without a gap or a scroll bar, but the total does
        // not go below 220.
        EXPECT_EQ(total, std::max(220, view.viewport()->width()));
        // After the fit the column must still be adjustable with the mouse.
        EXPECT_EQ(view.horizontalHeader()->sectionResizeMode(1), QHeaderView::Interactive);
    }
    // Narrower than every minimum together: each column stops at its minimum.
    view.load_results({finished(1, "Kiss Anna", 4, 61.2)}, engine_for(models::MODE_TABLE_C));
    view.resize(150, 300);
    QApplication::processEvents();
    view.fit_columns_to_viewport();
    // These four minimums alone add up to 34 + 52 + 52 + 38 = 176, more than the 150 of the view,
    // so the table grows past its viewport instead of making columns unreadable.
    EXPECT_EQ(view.columnWidth(0), 34);
    EXPECT_EQ(view.columnWidth(1), 52);
    EXPECT_EQ(view.columnWidth(2), 52);
    EXPECT_EQ(view.columnWidth(6), 38);
}

TEST_F(ResultsView, AFitMadeBeforeTheWindowHadItsSizeIsMadeAgainUntilAColumnIsSizedByHand)
{
    // A first start: the rows come while the window is small and hidden, and it grows once shown.
    view.resize(240, 300);
    view.load_results({finished(1, "Kiss Anna", 4, 61.23), finished(2, "Nagy Béla", 0, 64.0)},
                      engine_for(models::MODE_FAULTS_TIME));
    QApplication::processEvents();
    view.show();
    view.resize(900, 300);
    QApplication::processEvents();
    // The second pass handles work that the first one may have queued itself, such as a fit put
    // off until after the resize.
    QApplication::processEvents();
    const auto total = [this] {
        int sum = 0;
        for (int column = 0; column < view.columnCount(); ++column)
            sum += view.columnWidth(column);
        return sum;
    };
    EXPECT_EQ(total(), view.viewport()->width());
    const int time_width = view.columnWidth(view.columnCount() - 1);
    // A fit kept from the small window would fill the width badly or cut off the times, so the
    // last column has to hold "61.23" in full.
    EXPECT_GE(time_width, view.fontMetrics().horizontalAdvance(QStringLiteral("61.23")));

    // A column widened by hand keeps its width when the view is resized.
    QHeaderView* header = view.horizontalHeader();
    // The last pixel inside section 1, where the header lets the mouse take hold of the edge.
    const int boundary = header->sectionViewportPosition(1) + header->sectionSize(1) - 1;
    // Real mouse events are used because the view has to recognise a change made by the user.
    // Setting the width from code would look like one of its own fits.
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(boundary, 5));
    QTest::mouseMove(header->viewport(), QPoint(boundary + 40, 5));
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(boundary + 40, 5));
    // Read back instead of calculated, since the drag need not give exactly 40 pixels more.
    const int widened = view.columnWidth(1);
    view.resize(800, 300);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(view.columnWidth(1), widened);
}

// Everything a cell shows, for comparing two views cell by cell.
QStringList shown_cells(const QTableWidget& view)
{
    QStringList out;
    for (int row = 0; row < view.rowCount(); ++row) {
        // Height and span are included because the spacer row differs from a result row in just
        // these. A span left over after a reload would show up here.
        out << QStringLiteral("%1 height %2 span %3")
                   .arg(row)
                   .arg(view.rowHeight(row))
                   .arg(view.columnSpan(row, 0));
        for (int column = 0; column < view.columnCount(); ++column) {
            const QTableWidgetItem* item = view.item(row, column);
            if (item == nullptr) {
                out << QStringLiteral("%1/%2 none").arg(row).arg(column);
                continue;
            }
            QStringList roles{item->text(), QString::number(static_cast<int>(item->flags()))};
            for (int role : {int(RESULTS_MARKER_ROLE), int(Qt::ForegroundRole), int(Qt::BackgroundRole),
                             int(Qt::TextAlignmentRole), int(Qt::ToolTipRole)}) {
                const QVariant value = item->data(role);
                // A brush has no text form, so colours are compared by name. The marker, the
                // tooltip and the alignment are left out of that and compared as text.
                roles << (value.canConvert<QBrush>() && role != RESULTS_MARKER_ROLE &&
                                  role != Qt::ToolTipRole && role != Qt::TextAlignmentRole
                              ? value.value<QBrush>().color().name()
                              : value.toString());
            }
            out << QStringLiteral("%1/%2 ").arg(row).arg(column) + roles.join(QLatin1Char('|'));
        }
    }
    return out;
}

// A class of 200: a reload after each step shows what a view loaded once shows, and writes only the
// cells whose shown values changed, so a finish late in the class costs its own row and the places
// it moves.
TEST(ResultsViewReload, WritesOnlyTheChangedCellsAndShowsWhatAFreshLoadShows)
{
    models::RiderList riders;
    // Riders 1 to 150 have the times 60.1 to 75.0 in steps of a tenth, so rider i starts in row i
    // − 1 without ties. Riders 151 to 200 have not finished.
    for (int i = 1; i <= 200; ++i) {
        riders.push_back(i <= 150 ? finished(i, ("Lovas " + std::to_string(i)).c_str(), 0, 60.0 + i / 10.0)
                                  : rider(i, ("Lovas " + std::to_string(i)).c_str()));
    }
    // Two entries of one rider: the one in the results is coloured.
    riders[179]->rider_name = "Lovas 152";
    // Place minus 1 is the row only while there is one category and no tie. The place has to be
    // present, and it is current only after a load.
    const auto row_of = [&riders](int order) {
        return *riders[static_cast<std::size_t>(order - 1)]->rank - 1;
    };
    using Cells = std::set<std::pair<int, int>>;
    // Place, name, club, faults and time; it holds until the second category adds a column.
    constexpr int COLUMNS = 5;
    // Both rows are included. Without a column the whole width counts, with one only that column.
    const auto rows = [](int first, int last, std::optional<int> column) {
        Cells cells;
        for (int row = first; row <= last; ++row) {
            for (int c = column.value_or(0); c <= column.value_or(COLUMNS - 1); ++c)
                cells.insert({row, c});
        }
        return cells;
    };
    const auto joined = [](std::initializer_list<Cells> parts) {
        Cells out;
        for (const Cells& part : parts)
            out.insert(part.begin(), part.end());
        return out;
    };
    // The change is made before the reload and written() is called after it, so the expected cells
    // may use the new places.
    struct Step
    {
        const char* name;
        std::function<void(models::RiderList&)> change;
        // The written cells; none to check only that the view equals a fresh load.
        std::function<std::optional<Cells>()> written;
    };
    // The steps build on each other: each starts from the list the one before has left. Inserting
    // or reordering a step moves the row numbers of those after it.
    const std::vector<Step> steps = {
        {"nothing changed", [](models::RiderList&) {}, [] { return Cells{}; }},
        {"a finish in the middle: its row, and the places below it",
         [](models::RiderList& list) {
             // 67.55 lies between rider 75 with 67.5 and rider 76 with 67.6, so the new row is 75.
             // Only the place changes in the 75 rows below it, because inserting a row moves their
             // cells along unwritten.
             list[150]->status = "FINISHED";
             list[150]->time = 67.55;
         },
         [&] {
             return joined({rows(75, 75, std::nullopt), rows(76, 150, 0)});
         }},
        {"a finish in first place",
         [](models::RiderList& list) {
             // Faster than the 60.1 of rider 1, so the other 151 results each move down by one
             // place.
             list[151]->status = "FINISHED";
             list[151]->time = 59.0;
         },
         [&] {
             return joined({rows(0, 0, std::nullopt), rows(1, 151, 0)});
         }},
        {"a time that keeps its place", [](models::RiderList& list) { list[9]->time = 61.02; },
         [&] { return rows(row_of(10), row_of(10), 4); }},
        // Rider 150 was placed 152nd (row 151) after the two finishes above.
        {"the last rider placed second: the names and times between change, the rest stay",
         [](models::RiderList& list) { list[149]->time = 59.5; },
         [&] {
             return joined({rows(1, 151, 1), rows(1, 151, 4)});
         }},
        {"a conflict marked", [](models::RiderList& list) { list[20]->protocol_result_mismatch = true; },
         [&] { return rows(row_of(21), row_of(21), std::nullopt); }},
        // Rider 5 was placed 7th (row 6); 151 results remain.
        {"a rider taken out of the list: the places from its row on",
         [](models::RiderList& list) { list.erase(list.begin() + 4); }, [&] { return rows(6, 150, 0); }},
        {"a second category: every row", [](models::RiderList& list) { list[0]->category = "Amatőr"; },
         [] { return std::optional<Cells>(); }},
        {"nobody finished",
         [](models::RiderList& list) {
             for (const models::RiderPtr& start : list) {
                 start->status = "NOT_STARTED";
                 start->time.reset();
             }
         },
         [] { return std::optional<Cells>(); }},
        {"results again after the spacer",
         [](models::RiderList& list) {
             // The times fall from 70.0 to 58.1 in list order, so the later starters lead and the
             // rows come back in a new order.
             for (std::size_t i = 0; i < 120; ++i) {
                 list[i]->status = "FINISHED";
                 list[i]->time = 70.0 - static_cast<double>(i) / 10.0;
             }
         },
         [] { return std::optional<Cells>(); }},
    };

    const rules::RuleEngine engine = engine_for(models::MODE_FAULTS_TIME);
    ResultsWidget view;
    view.load_results(riders, engine);
    // Declared outside the loop because the connection below refers to it for as long as the view
    // exists.
    Cells written;
    // Connected after the first load, so filling the table does not count. A signal can cover a
    // block of cells, which is broken up into single ones. Inserted and removed rows have signals
    // of their own and are not recorded as written.
    QObject::connect(view.model(), &QAbstractItemModel::dataChanged,
                     [&written](const QModelIndex& from, const QModelIndex& to) {
                         for (int row = from.row(); row <= to.row(); ++row) {
                             for (int column = from.column(); column <= to.column(); ++column)
                                 written.insert({row, column});
                         }
                     });
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(riders);
        written.clear();
        view.load_results(riders, engine);
        // Compared in both directions: a cell too many means wasted work, a cell too few means a
        // stale display.
        if (const std::optional<Cells> expected = step.written()) {
            for (const auto& [row, column] : written)
                if (!expected->count({row, column}))
                    ADD_FAILURE() << "written beside the expected: " << row << "/" << column;
            for (const auto& [row, column] : *expected)
                if (!written.count({row, column}))
                    ADD_FAILURE() << "not written: " << row << "/" << column;
        }

        // Shows what the list should look like without any history. It ranks the same riders again
        // with the same engine, so their places do not change for the next step.
        ResultsWidget fresh;
        fresh.load_results(riders, engine);
        EXPECT_EQ(headings(view), headings(fresh));
        // The comparison by cells and the access to the riders by row need equal sizes, hence the
        // assertions.
        ASSERT_EQ(view.rowCount(), fresh.rowCount());
        EXPECT_EQ(shown_cells(view), shown_cells(fresh));
        ASSERT_EQ(view.row_riders().size(), fresh.row_riders().size());
        for (std::size_t row = 0; row < view.row_riders().size(); ++row)
            EXPECT_EQ(view.row_riders()[row], fresh.row_riders()[row]) << "row " << row;
    }
}

TEST_F(ResultsView, ScreenshotsPerColumnSet)
{
    for (std::string_view mode :
         {models::MODE_FAULTS_TIME, models::MODE_IDEAL_TIME, models::MODE_PROGRESSIVE_SCORE,
          models::MODE_STYLE_COMPETITION, models::MODE_STYLE_JUMP_OFF, models::MODE_TABLE_C,
          models::MODE_FAULTS_TIME_JUMP_OFF, models::MODE_TWO_PHASE}) {
        // Made anew for each mode, since loading changes the places. One name appears twice, to
        // show how several entries of one rider look.
        models::RiderList riders = {
            finished(1, "Kiss Anna", 4, 61.23, "Nyitott"), finished(2, "Nagy Béla", 0, 64.0, "Nyitott"),
            finished(3, "Kiss Anna", 0, 59.8, "Amatőr"), finished(4, "Tóth Zsolt", 8, 70.1, "Amatőr")};
        for (const models::RiderPtr& start : riders) {
            // The fields of the different modes are filled together, so each column set finds
            // values to show. They agree with each other: 7.5 − 0.5 gives the style total of 7.0,
            // and the adjusted time is the time plus the 4 penalty seconds.
            start->ideal_time_delta = 1.25;
            start->progressive_score = 24;
            start->style_score = 7.5;
            start->style_total_score = 7.0;
            start->style_deduction = 0.5;
            start->adjusted_time = *start->time + 4;
            start->table_c_penalty_seconds = 4;
            start->jump_off_status = "FINISHED";
            start->jump_off_time = 38.4;
            start->jump_off_total_faults = 0;
        }
        // One eliminated rider and one with a conflict, so both kinds of special row appear in
        // each picture.
        riders[3]->status = "EL";
        riders[1]->protocol_result_mismatch = true;
        ResultsWidget shot;
        test::dark_background(shot);
        shot.load_results(riders, engine_for(mode));
        shot.resize(720, 240);
        shot.show();
        QApplication::processEvents();
        // Only the pointer is passed on, so the mode text has to end in a null character, as a
        // string literal does.
        look::save_screenshot(shot, QStringLiteral("results-") + QString::fromLatin1(mode.data()));
    }
}

} // namespace
} // namespace vyx::gui::screens
