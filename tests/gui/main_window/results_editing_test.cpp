/*
 * Checks what an edit of the results does to a rider, and what the window shows once results
 * exist. window_with() builds a main window around a start list and replaces the workbook writer
 * with a counter, so a test can read both the changed rider and the number of saves. Edits go in
 * through result_cell_changed() or through a cell of the results table. The rider changes before
 * the call returns, while the save runs on a worker and has to be waited for. The last two tests
 * cover the finished mark in the competition selector and the choice between local and official
 * rows.
 */
#include <atomic>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>

#include "gui/main_window/competition_selector.h"
#include "gui/main_window/main_window.h"
#include "gui/screens/course_data_widget.h"
#include "gui/screens/results_widget.h"
#include "gui/screens/unit_line_edit.h"
#include "main_window_fixture.h"

namespace vyx::gui::main_window
{
namespace
{

using nlohmann::json;

models::RiderPtr rider(int order, const std::string& license, const std::string& status)
{
    auto r = models::make_rider(order, license, "Lovas " + license, "H-" + license, "Ló", "Klub", "");
    r->status = status;
    return r;
}

// The save counter belongs to the fixture and not to a window, so it runs on across the windows
// one test builds; a test that loops over cases has to set it back itself.
class ResultsEditing : public vyx::test::MainWindowFixture
{
protected:
    // The start list holds pointers, so an edit made through the window shows in the riders the
    // test kept.
    MainWindow& window_with(models::RiderList riders)
    {
        MainWindowDeps d = deps();
        // Every save reaches the named result workbook: its writer counts them.
        d.result_workbook_writer = [this](const auto&, const auto&, const auto&, const auto*, bool) {
            ++saves;
        };
        MainWindow& w = build(std::nullopt, std::move(d));
        // Just the two paths are set here. This function creates neither file, and the replaced
        // writer does not touch them.
        w.session().round().state().imported_file =
            QString::fromStdString((data_dir() / "loaded.xlsx").string());
        w.session().files().named_result_excel_file = data_dir() / "named_result.xlsx";
        w.course_data_widget->time_allowed_input()->setText(QStringLiteral("70"));
        // The recalculation is called directly for the changed input, so the time allowed of 70 is
        // in force before a test edits a time.
        w.course_data_widget->recalculate(w.course_data_widget->time_allowed_input());
        w.competition.load_startlist(std::move(riders));
        return w;
    }

    // Counted on the worker that writes the result workbooks.
    std::atomic<int> saves = 0;
};

TEST_F(ResultsEditing, EachEditedFieldChangesItsRiderAsTheOperatorMeantIt)
{
    using Check = std::function<void(const models::Rider&)>;
    struct Case
    {
        const char* name;
        const char* field;
        // No value stands for an emptied cell. The cases build numbers from a double (72.0) as
        // well as from an integer (8LL), since a cell can carry either.
        std::optional<common::CellNumber> value;
        Check check;
    };
    const Case cases[] = {
        {"an emptied time returns a finished rider to the start", "time", std::nullopt,
         [](const models::Rider& r) {
             EXPECT_EQ(r.status, "NOT_STARTED");
             // The rider starts with 4 jumping faults and 1 time fault, 5 in total; without a time
             // the 1 goes and 4 stays.
             EXPECT_EQ(r.total_faults, 4.0) << "only the jumping faults remain";
             EXPECT_EQ(r.time_faults, 0.0);
             EXPECT_FALSE(r.time);
             EXPECT_FALSE(r.measured_time);
             EXPECT_FALSE(r.rank);
         }},
        {"a typed time finishes the round on the base course", "time", common::CellNumber{72.0},
         [](const models::Rider& r) {
             EXPECT_EQ(r.status, "FINISHED");
             EXPECT_DOUBLE_EQ(*r.time, 72.0);
             // The old time fault of 1 is replaced, not added to: 72 - 70 = 2, and with the 4
             // jumping faults the total becomes 6.
             EXPECT_EQ(r.time_faults, 2.0) << "two seconds over the time allowed of 70";
             EXPECT_EQ(r.total_faults, 6.0);
         }},
        {"total faults keep the time faults and leave the rest as jumping faults", "total_faults",
         common::CellNumber{8LL},
         [](const models::Rider& r) {
             EXPECT_EQ(r.total_faults, 8.0);
             // The entered total is split: 8 minus the kept time fault of 1 leaves 7. The next
             // case enters 0, where 0 - 1 would give -1, and the result is held at 0.
             EXPECT_EQ(r.jumping_faults, 7.0);
         }},
        {"total faults below the time faults give no negative jumping faults", "total_faults",
         common::CellNumber{0LL}, [](const models::Rider& r) { EXPECT_EQ(r.jumping_faults, 0.0); }},
        {"jump-off faults", "jump_off_total_faults", common::CellNumber{4LL},
         [](const models::Rider& r) {
             EXPECT_EQ(r.jump_off_total_faults, 4.0);
             // The same split as in the base round: 4 entered minus 2 jump-off time faults leaves
             // 2.
             EXPECT_EQ(r.jump_off_jumping_faults, 2.0);
         }},
        {"an emptied jump-off time undoes the jump-off round", "jump_off_time", std::nullopt,
         [](const models::Rider& r) {
             EXPECT_EQ(r.jump_off_status, "NOT_STARTED");
             EXPECT_FALSE(r.jump_off_time);
             EXPECT_EQ(r.jump_off_time_faults, 0.0);
             // Of the 3 jumping and 2 time faults only the 3 remain.
             EXPECT_EQ(r.jump_off_total_faults, 3.0);
             EXPECT_EQ(r.status, "FINISHED") << "the base round stays";
         }},
        {"a progressive score", "progressive_score", common::CellNumber{36.5},
         [](const models::Rider& r) { EXPECT_EQ(r.progressive_score, 36.5); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new rider, because an edit changes the object in place. The numbers
        // agree with one another: 71 s against 70 allowed gives 1 time fault, 4 + 1 = 5 in total,
        // and 3 + 2 = 5 in the jump-off.
        auto edited = rider(1, "L-1", "FINISHED");
        edited->time = 71.0;
        edited->measured_time = 71.0;
        edited->jumping_faults = 4.0;
        edited->time_faults = 1.0;
        edited->total_faults = 5.0;
        edited->rank = 2;
        edited->jump_off_time = 40.0;
        edited->jump_off_jumping_faults = 3.0;
        edited->jump_off_time_faults = 2.0;
        edited->jump_off_total_faults = 5.0;
        edited->jump_off_status = "FINISHED";
        MainWindow& w = window_with({edited});
        // Set back after the window is built, so that the count below belongs to this edit alone.
        saves = 0;
        w.session().lists().result_cell_changed(*edited, c.field, c.value);
        // Checked before the wait: the rider has to be right as soon as the call returns, whatever
        // the worker is doing.
        c.check(*edited);
        // The count is final only when the worker has finished; read earlier, it could still be 0.
        ASSERT_TRUE(wait_for_result_workbooks(w));
        EXPECT_EQ(saves, 1) << "every edit is saved";
    }
}

// Takes the operator's way through the table, where the test above calls the session directly.
TEST_F(ResultsEditing, AnEmptiedTimeCellInTheResultsViewReachesTheRider)
{
    auto finished = rider(1, "L-1", "FINISHED");
    finished->time = 66.0;
    finished->jumping_faults = 4.0;
    finished->total_faults = 4.0;
    MainWindow& w = window_with({finished, rider(2, "L-2", "NOT_STARTED")});
    w.session().lists().refresh_results();
    // faults-and-time: the total faults column, then the time.
    int row = -1;
    // The row is looked up by the rider's name in column 1, so the test does not depend on how the
    // view sorts its rows. A cell without an item gives null, hence the check before text().
    for (int r = 0; r < w.results_box->rowCount(); ++r)
        if (w.results_box->item(r, 1) &&
            w.results_box->item(r, 1)->text().contains(QStringLiteral("Lovas L-1")))
            row = r;
    ASSERT_GE(row, 0);
    // The time column is found by its content: 66.0 is shown as "66.00". A fixed index would tie
    // the test to the column set of one rule.
    const auto fields = [&] {
        int time_column = -1;
        for (int column = 0; column < w.results_box->columnCount(); ++column)
            if (w.results_box->item(row, column) &&
                w.results_box->item(row, column)->text() == QStringLiteral("66.00"))
                time_column = column;
        return time_column;
    };
    const int time_column = fields();
    ASSERT_GE(time_column, 0);
    // Changing the item's text makes the table report a changed cell, and the handling is over
    // when setText() returns, so the rider can be checked at once.
    w.results_box->item(row, time_column)->setText(QString());
    EXPECT_EQ(finished->status, "NOT_STARTED");
    EXPECT_FALSE(finished->time);
    ASSERT_TRUE(wait_for_result_workbooks(w));
    // Exactly one save also shows that filling the table in refresh_results() was not taken for an
    // edit.
    EXPECT_EQ(saves, 1);
}

TEST_F(ResultsEditing, AFieldTheViewDoesNotEditChangesNothing)
{
    auto finished = rider(1, "L-1", "FINISHED");
    finished->total_faults = 4.0;
    MainWindow& w = window_with({finished});
    w.session().lists().result_cell_changed(*finished, "rider_name", common::CellNumber{1LL});
    // Total faults cannot be emptied the way a time can: a missing value leaves the 4.0 standing
    // and causes no save.
    w.session().lists().result_cell_changed(*finished, "total_faults", std::nullopt);
    EXPECT_EQ(finished->total_faults, 4.0);
    ASSERT_TRUE(wait_for_result_workbooks(w));
    EXPECT_EQ(saves, 0);
}

TEST_F(ResultsEditing, AFinishedCompetitionIsMarkedOnceInTheSelector)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> statuses;
        bool marked;
    };
    // The four statuses of the first case all count as a result. The empty list has its own case
    // because "no rider is without a result" is true of it as well, and it still must not be
    // marked.
    const Case cases[] = {
        {"every rider has a result", {"FINISHED", "EL", "WD", "RET"}, true},
        {"one rider still to start", {"FINISHED", "NOT_STARTED"}, false},
        {"one rider waiting", {"FINISHED", "WAITING"}, false},
        {"no riders", {}, false},
    };
    const json competitions =
        json::array({{{"id", "601"}, {"title", "A 110 cm"}, {"day", "Péntek"}, {"start_time", "09:00"}},
                     {{"id", "602"}, {"title", "B 120 cm"}, {"day", "Péntek"}}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        models::RiderList riders;
        int order = 0;
        for (const char* status : c.statuses) {
            // Raised before use, so start numbers run from 1.
            ++order;
            riders.push_back(rider(order, "L-" + std::to_string(order), status));
        }
        MainWindow& w = window_with(riders);
        w.refill_competition_selector(competitions, QStringLiteral("601"));
        QComboBox& combo = *w.event_competition_combo;
        const int row = combo.currentIndex();
        ASSERT_GE(row, 0);
        // Read before the refresh, so the expectation is the mark plus whatever label the selector
        // built.
        const QString label = combo.itemText(row);
        // The second refresh meets a label that already carries the mark; adding it blindly would
        // give "✓ ✓ ".
        w.session().lists().refresh_results();
        w.session().lists().refresh_results();
        if (c.marked) {
            EXPECT_EQ(combo.itemText(row), QStringLiteral("✓ ") + label) << "the mark is added once";
            EXPECT_TRUE(combo.itemData(row, COMPETITION_POPUP_LABEL_ROLE)
                            .toString()
                            .startsWith(QStringLiteral("✓ ")));
            EXPECT_EQ(combo.itemData(row, Qt::ForegroundRole).value<QColor>(),
                      QColor(QStringLiteral("#737b84")));
            EXPECT_EQ(combo.itemData(row, Qt::BackgroundRole).value<QColor>(),
                      QColor(QStringLiteral("#eceff1")));
        } else {
            EXPECT_EQ(combo.itemText(row), label);
        }
        // The second entry is found by its id, which the selector stores as item data.
        const int other = combo.findData(QStringLiteral("602"));
        EXPECT_FALSE(combo.itemText(other).startsWith(QStringLiteral("✓"))) << "only the open competition";
    }
}

TEST_F(ResultsEditing, TheDashboardShowsTheOfficialRowOnlyWhenItHasAResult)
{
    struct Case
    {
        const char* name;
        bool published;
        const char* official_status;
        bool official_shown;
    };
    const Case cases[] = {
        {"an official result", true, "FINISHED", true},
        {"an official row without a result", true, "NOT_STARTED", false},
        {"no official list", false, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The local rider has no result in any case, so what is shown depends on the official row
        // alone.
        auto local = rider(1, "L-1", "NOT_STARTED");
        MainWindow& w = window_with({local, rider(2, "L-2", "NOT_STARTED")});
        auto official = rider(1, "L-1", c.official_status);
        if (c.published)
            w.session().published_result_riders = models::RiderList{official};
        const models::RiderPtr shown = w.session().lists().dashboard_rider_for(local);
        // Pointers are compared, so the very object has to come back, not a rider with equal
        // fields.
        EXPECT_EQ(shown, c.official_shown ? official : local);
        EXPECT_EQ(w.session().lists().dashboard_rider_for(w.competition.startlist[1]),
                  w.competition.startlist[1])
            << "a rider the official list does not know stays itself";
    }
}

} // namespace
} // namespace vyx::gui::main_window
