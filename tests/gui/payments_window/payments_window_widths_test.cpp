/*
 * Drives the payments window at several widths and measures whether names and amounts fit the room
 * their cells give them. A fixture caches riders with long names and opens the window unshown, so
 * a test can pick the size before the first layout the user would see. Two tests throw that window
 * away and build their own under the program's look, because fonts and paddings decide what is
 * cut. After a resize, show or expand, the event loop is settled before any geometry is read,
 * since layouts and timers run there.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "gui/checkout/payment_checkout_tree.h"
#include "gui/look/screenshot.h"
#include "gui/payments_window/accounting_workspace.h"
#include "gui/payments_window/payments_window.h"
#include "gui/settlement/settlement_items_table.h"
#include "gui/settlement/settlement_manager_dialog.h"
#include "payments_window_harness.h"
#include "program_look.h"

namespace vyx::gui::payments_window
{
namespace
{

using vyx::test::PaymentsWindowHarness;

// Riders whose names and amounts are long enough to be cut when the columns are narrow.
const std::vector<vyx::test::ChargesFixtureRow> LONG_NAMES = {
    {"101", "Kovács Ödön Bertalan", "H1", "Villámcsapás Ezüstnyíl", 55120.0, {{"1.) 100 cm", 4500.0}}},
    {"102", "Szabó-Nagy Péter Pál", "H2", "Szellőrózsa Hajnalcsillag", 48900.0, {{"2.) 110 cm", 5500.0}}},
    {"103", "Tóth Gergely Ábrahám", "H3", "Csillagfény", 61000.0, {{"1.) 100 cm", 4500.0}}},
    {"104", "Nagy-Kelemen Eszter", "H4", "Bársony Álom", 39500.0, {{"2.) 110 cm", 5500.0}}},
    {"104", "Nagy-Kelemen Eszter", "H5", "Hajnali Fuvallat", 42250.0, {{"1.) 100 cm", 4500.0}}}};

class PaymentsWindowWidths : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        // The base set-up runs first because the harness is given the path of root().
        TempDataDirTest::SetUp();
        harness = std::make_unique<PaymentsWindowHarness>(root().path());
        // The cache must be on disk before the window opens, as the window takes its rows from it.
        harness->write_cache(LONG_NAMES);
        // The window runs its first turns (the tree's start-up timer among them) before it is shown.
        window = harness->open(std::string(PaymentsWindowHarness::EVENT_ID), std::nullopt, false);
        PaymentsWindowHarness::settle(*window);
        // One row per rider and horse: licence 104 rides H4 and H5, so five rows are expected for
        // four riders. A fatal failure here also keeps the test body from running.
        ASSERT_EQ(window->payment_rows().size(), LONG_NAMES.size());
    }
    void TearDown() override
    {
        // Reverse order of creation: the window goes before the harness it was opened from, and
        // both before the temporary folder.
        window.reset();
        harness.reset();
        TempDataDirTest::TearDown();
    }

    std::unique_ptr<PaymentsWindowHarness> harness;
    std::unique_ptr<PaymentsWindow> window;
};

TEST_F(PaymentsWindowWidths, AWindowShownAt1600WithoutAStoredHeaderGivesItsViewportsRatios)
{
    // Sized before the first show, so the columns are shared out for 1600 px and not for the
    // opening size.
    window->resize(1600, 1000);
    window->show();
    PaymentsWindowHarness::settle(*window);
    const QHeaderView* header = window->checkout_tree->header();
    // The viewport leaves out the tree's frame and any scroll bar, so this is the width the
    // columns really have to share.
    const int available = window->checkout_tree->viewport()->width();
    ASSERT_GT(available, 700) << "the tree takes most of a 1600 px window";
    struct Column
    {
        int index;
        double ratio;
    };
    // The names and amounts take at least their share; the other columns give way to fit the viewport.
    for (const Column c : {Column{0, 0.21}, Column{2, 0.08}}) {
        SCOPED_TRACE(c.index);
        // The lower bound is the rounded share, but at least 45 px. In a viewport of 1000 px,
        // column 0 needs 210 px and column 2 needs 80 px.
        EXPECT_GE(header->sectionSize(c.index),
                  std::max(45, static_cast<int>(std::lround(available * c.ratio))));
    }
    int total = 0;
    for (int i = 0; i < header->count(); ++i)
        total += header->sectionSize(i);
    // One pixel per column is allowed on top, which covers widths that were rounded up one by one.
    EXPECT_LE(total, available + header->count()) << "no column runs off the viewport";
}

// Where the style would draw a cell's text, as the tree's delegate lays it out.
class CellText : public QStyledItemDelegate
{
public:
    // Needs a subclass because initStyleOption is protected in QStyledItemDelegate. The index must
    // be laid out: a horse under a collapsed rider has an empty visualRect, and so no room at all.
    QRect text_rect(const QTreeWidget& tree, const QModelIndex& index) const
    {
        QStyleOptionViewItem option;
        // initFrom also sets the rectangle, to that of the whole viewport, so the cell's own
        // rectangle has to be assigned after it.
        option.initFrom(tree.viewport());
        option.widget = &tree;
        option.rect = tree.visualRect(index);
        // Fills in the cell's text, font, icon and check box, which the style needs to work out
        // how much width is left for the text.
        initStyleOption(&option, index);
        return tree.style()->subElementRect(QStyle::SE_ItemViewItemText, &option, &tree);
    }
};

// Every rider's and horse's name and every amount of the tree, as "what: text px in room px" where it
// would be cut.
std::vector<std::string> cut_texts(const QTreeWidget& tree)
{
    std::vector<std::string> cut;
    const CellText probe;
    const QFontMetrics metrics(tree.font());
    // Handles riders and their horses alike, and adds a line for a text wider than its room. A
    // text exactly as wide as its room counts as whole.
    const auto look_at = [&](QTreeWidgetItem* node) {
        for (const int column : {0, 2}) {
            const QString text = node->text(column);
            if (text.isEmpty())
                continue;
            // indexOfTopLevelItem gives -1 for a horse, whose row is then its place under its
            // rider. The parent index is looked up among the top-level items, so this works for
            // two levels and no deeper.
            const QModelIndex index = tree.model()->index(
                tree.indexOfTopLevelItem(node) >= 0 ? tree.indexOfTopLevelItem(node)
                                                    : node->parent()->indexOfChild(node),
                column,
                node->parent() ? tree.model()->index(tree.indexOfTopLevelItem(node->parent()), 0)
                               : QModelIndex());
            const int needed = metrics.horizontalAdvance(text);
            const int room = probe.text_rect(tree, index).width();
            if (needed > room)
                cut.push_back(text.toStdString() + ": " + std::to_string(needed) + " px in " +
                              std::to_string(room) + " px");
        }
    };
    for (int r = 0; r < tree.topLevelItemCount(); ++r) {
        QTreeWidgetItem* rider = tree.topLevelItem(r);
        look_at(rider);
        for (int h = 0; h < rider->childCount(); ++h)
            look_at(rider->child(h));
    }
    return cut;
}

TEST_F(PaymentsWindowWidths, NamesAndAmountsAreWholeInAWindowOf1024PxOrMoreUnderTheProgramsLook)
{
    // The fixture's window was opened without the program's look, so it is dropped before the look
    // is set up.
    window.reset();
    vyx::test::ProgramLook look;
    struct Case
    {
        const char* name;
        int width; // 0: the size the window opens at
    };
    for (const Case& c : {Case{"as it opens", 0}, Case{"1024 px", 1024}, Case{"the walk's 1190 px", 1190},
                          Case{"1600 px", 1600}}) {
        SCOPED_TRACE(c.name);
        window =
            std::make_unique<PaymentsWindow>(harness->deps(), &harness->owner, &look.main_window(),
                                             std::string(PaymentsWindowHarness::EVENT_ID), std::nullopt,
                                             nlohmann::json::array(), nlohmann::json::array(), false, false);
        PaymentsWindowHarness::settle(*window);
        // Width 0 skips the resize, which leaves the window at the size it chose for itself.
        if (c.width > 0)
            window->resize(c.width, 900);
        window->show();
        PaymentsWindowHarness::settle(*window);
        // Chiefly guards the "as it opens" case, where no width was asked for: the window itself
        // must open at 1024 px or more.
        ASSERT_GE(window->width(), 1024);
        // Horses must be expanded before measuring, or their cells would have no rectangle and be
        // reported as cut.
        window->checkout_tree->expandAll();
        PaymentsWindowHarness::settle(*window);
        const auto cut = cut_texts(*window->checkout_tree);
        std::string listed;
        for (const auto& line : cut)
            listed += line + "\n";
        EXPECT_TRUE(cut.empty()) << "window " << window->width() << " px:\n" << listed;
        if (c.width == 1190)
            look::save_screenshot(*window, QStringLiteral("payments-window-1190"));
        // The window was built against look's main window, and look ends with this test body, so
        // the window has to go before TearDown would drop it.
        window.reset();
    }
}

// The billing page's item table: every amount, up to the largest the office meets, is drawn whole inside
// the table's viewport, not past its right edge nor cut by its column.
TEST_F(PaymentsWindowWidths, TheBillingPagesAmountsAreWholeUnderTheProgramsLook)
{
    // Dropped before the cache is rewritten, so that the windows opened below start from the new
    // rows.
    window.reset();
    std::vector<vyx::test::ChargesFixtureRow> rows = LONG_NAMES;
    // With VAT on top, nearly ten million forints on the desk.
    rows.front().box_fee = 7874015.0;
    harness->write_cache(rows);
    vyx::test::ProgramLook look;
    for (const int width : {1024, 1190, 1600}) {
        SCOPED_TRACE(width);
        window =
            std::make_unique<PaymentsWindow>(harness->deps(), &harness->owner, &look.main_window(),
                                             std::string(PaymentsWindowHarness::EVENT_ID), std::nullopt,
                                             nlohmann::json::array(), nlohmann::json::array(), false, false);
        PaymentsWindowHarness::settle(*window);
        window->resize(width, 900);
        window->show();
        PaymentsWindowHarness::settle(*window);
        window->accounting_workspace()->show_billing();
        PaymentsWindowHarness::settle(*window);
        const QTableWidget& table = *window->accounting_workspace()->billing_manager->item_table;
        // Without rows the loop below would check nothing and still pass.
        ASSERT_GT(table.rowCount(), 0);
        const QFontMetrics metrics(table.font());
        // The padding Qt's common style puts on either side of an item's text; it is therefore
        // counted twice in the comparison.
        const int margin = table.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &table) + 1;
        bool largest = false;
        for (int row = 0; row < table.rowCount(); ++row) {
            const QTableWidgetItem* amount = table.item(row, 6);
            const QString text = amount->text();
            // Compares lengths, not values: a text of 14 characters or more counts as the largest
            // amount. This proves that the wide case was really measured.
            largest = largest || text.size() >= QStringLiteral("+ 9 999 999 Ft").size();
            // Across only: rows below the fold are scrolled to.
            const QRect cell = table.visualItemRect(amount);
            // The part of the cell inside the viewport, with both edges included. A cell from 500
            // to 619 in a viewport of 600 px shows 599 - 500 + 1 = 100 of its 120 px.
            const int shown =
                std::min(cell.right(), table.viewport()->width() - 1) - std::max(cell.left(), 0) + 1;
            EXPECT_LE(metrics.horizontalAdvance(text) + 2 * margin, shown)
                << text.toStdString() << " in a viewport of " << table.viewport()->width() << " px";
        }
        EXPECT_TRUE(largest) << "the largest amount is among the items";
        if (width == 1190)
            look::save_screenshot(*window, QStringLiteral("payments-window-billing-1190"));
        window.reset();
    }
}

TEST_F(PaymentsWindowWidths, AStoredHeaderStillWins)
{
    window.reset();
    {
        // A tree of the same type, used just to produce a header state whose columns match those
        // of the window's tree.
        checkout::PaymentCheckoutTree stored(nullptr);
        // A width the ratios would hardly give: 0.21 of a 1400 px viewport, for instance, is 294
        // px.
        stored.header()->resizeSection(0, 222);
        harness->settings.set_value(QString::fromLatin1(checkout::CHECKOUT_TREE_HEADER_KEY),
                                    stored.header()->saveState());
    }
    // Opened after the setting is written, since the fixture's own window started without a stored
    // header.
    window = harness->open(std::string(PaymentsWindowHarness::EVENT_ID), std::nullopt, false);
    PaymentsWindowHarness::settle(*window);
    window->resize(1600, 1000);
    window->show();
    PaymentsWindowHarness::settle(*window);
    EXPECT_EQ(window->checkout_tree->header()->sectionSize(0), 222);
}

// For a reviewer: the payments window maximised, names and amounts in full.
TEST_F(PaymentsWindowWidths, ScreenshotOfTheMaximisedWindow)
{
    // Makes a picture for a person to look at, so it runs on request only.
    if (qEnvironmentVariableIsEmpty("VYX_SCREENSHOT_DIR"))
        GTEST_SKIP() << "VYX_SCREENSHOT_DIR is not set";
    window->showMaximized();
    PaymentsWindowHarness::settle(*window);
    if (window->width() < 1400) {
        // The offscreen platform's screen is small; a real display is maximised to its own size.
        window->showNormal();
        window->resize(1600, 1000);
        PaymentsWindowHarness::settle(*window);
    }
    window->checkout_tree->expandAll();
    PaymentsWindowHarness::settle(*window);
    // Here the saved picture is the result itself, so a failed save fails the test; the width
    // tests ignore it.
    EXPECT_TRUE(look::save_screenshot(*window, QStringLiteral("payments-window-maximised")));
}

} // namespace
} // namespace vyx::gui::payments_window
