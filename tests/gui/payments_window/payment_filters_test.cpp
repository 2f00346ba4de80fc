/*
 * Checks which horses the payment tree shows for a search text and a set of status chips, and how
 * the footer counts unpaid rows. The fixture builds a window over five cached rows, sets their
 * payment flags straight on the row objects and rebuilds the table, since the view is drawn from
 * those rows. The tests then change filters, chips or rows and read the tree back through one
 * helper that returns the visible horse names.
 */
#include <set>
#include <string>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "gui/checkout/payment_checkout_tree.h"
#include "gui/payments_window/payments_window.h"
#include "payments_window_harness.h"

namespace vyx::gui::payments_window
{
namespace
{

using vyx::test::PaymentsWindowHarness;

// Four riders: Kovács paid, Szabó partly paid, Tóth unpaid, Nagy with a paid and an unpaid horse.
class PaymentFilters : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        harness = std::make_unique<PaymentsWindowHarness>(root().path());
        harness->write_cache({{"101", "Kovács Anna", "H1", "Villám"},
                              {"102", "Szabó Péter", "H2", "Szellő"},
                              {"103", "Tóth Gergely", "H3", "Csillag"},
                              {"104", "Nagy Eszter", "H4", "Bársony"},
                              {"104", "Nagy Eszter", "H5", "Hajnal"}});
        window = harness->open(std::string(PaymentsWindowHarness::EVENT_ID), std::nullopt, false);
        PaymentsWindowHarness::settle(*window);
        auto& rows = window->payment_rows();
        // Guards the fixed indexes below and in the tests, which rely on the rows keeping the
        // order of the cache: 0 Villám, 1 Szellő, 2 Csillag, 3 Bársony, 4 Hajnal.
        ASSERT_EQ(rows.size(), 5u);
        rows[0].paid = true;
        rows[1].partially_paid = true;
        rows[3].paid = true;
        window->populate_table();
    }
    void TearDown() override
    {
        // The window goes before the harness that opened it, and both before the base class takes
        // the data folder down.
        window.reset();
        harness.reset();
        TempDataDirTest::TearDown();
    }

    // The horse names of the visible horse nodes.
    std::set<std::string> visible_horses() const
    {
        // A set, so the order of the tree does not matter to the comparisons.
        std::set<std::string> names;
        for (int r = 0; r < window->checkout_tree->topLevelItemCount(); ++r) {
            const QTreeWidgetItem* rider = window->checkout_tree->topLevelItem(r);
            bool any = false;
            for (int h = 0; h < rider->childCount(); ++h) {
                const QTreeWidgetItem* horse = rider->child(h);
                // This is the item's own flag and says nothing about a hidden parent, which is why
                // the rider's flag is checked separately below.
                if (horse->isHidden())
                    continue;
                any = true;
                // The node carries the index of its payment row, so the name is taken from the
                // data and not from the displayed text or the position in the tree.
                const int row = horse->data(0, checkout::PaymentCheckoutTree::ROLE_SOURCE_ROW).toInt();
                names.insert(window->payment_rows()[static_cast<std::size_t>(row)].horse_name);
            }
            EXPECT_EQ(rider->isHidden(), !any) << "a rider is shown exactly with a visible horse";
        }
        return names;
    }

    std::unique_ptr<PaymentsWindowHarness> harness;
    std::unique_ptr<PaymentsWindow> window;
};

TEST_F(PaymentFilters, SearchThenStatusChipsDecideWhichHorsesShow)
{
    // The name goes into the failure trace; horses is the exact set expected, so a horse too many
    // fails as well as one missing.
    struct Case
    {
        const char* name;
        const char* search;
        std::set<QString> chips;
        std::set<std::string> horses;
    };
    const std::set<std::string> everyone = {"Villám", "Szellő", "Csillag", "Bársony", "Hajnal"};
    // For "Nagy" with the unpaid chip, the search keeps both of her horses, Bársony and Hajnal,
    // and the chip then drops the paid Bársony. "Hajnal" with the paid chip leaves nothing,
    // because that row is unpaid. "Kovavs" is one letter off "kovacs" and still matches, while the
    // three-letter "tox" gets no such tolerance.
    const Case cases[] = {
        {"no search, everybody", "", {}, everyone},
        {"unpaid and partial",
         "",
         {QStringLiteral("unpaid"), QStringLiteral("partial")},
         {"Szellő", "Csillag", "Hajnal"}},
        {"paid and unpaid",
         "",
         {QStringLiteral("paid"), QStringLiteral("unpaid")},
         {"Villám", "Csillag", "Bársony", "Hajnal"}},
        {"partial only", "", {QStringLiteral("partial")}, {"Szellő"}},
        {"a search hides whatever the chips", "Hajnal", {QStringLiteral("paid")}, {}},
        {"a search and a matching chip", "Nagy", {QStringLiteral("unpaid")}, {"Hajnal"}},
        {"accents and case do not matter", "kovacs", {}, {"Villám"}},
        {"one replaced letter in a long word", "Kovavs", {}, {"Villám"}},
        {"one missing letter in a long word", "Gergly", {}, {"Csillag"}},
        {"a short word only inside a word", "tot", {}, {"Csillag"}},
        {"a short word with a typo finds nothing", "tox", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both inputs are set for every case, as all cases share one window and would otherwise
        // inherit the chips of the case before.
        window->payment_filters = c.chips;
        window->apply_filters(QString::fromUtf8(c.search));
        EXPECT_EQ(visible_horses(), c.horses);
    }
}

TEST_F(PaymentFilters, TheChipsFollowTheFilterSet)
{
    window->filter_buttons[QStringLiteral("unpaid")]->click();
    EXPECT_EQ(window->payment_filters, std::set<QString>{QStringLiteral("unpaid")});
    EXPECT_FALSE(window->filter_buttons[QStringLiteral("all")]->isChecked());
    // Szellő is absent: a partly paid row belongs to the partial chip, not to the unpaid one.
    EXPECT_EQ(visible_horses(), (std::set<std::string>{"Csillag", "Hajnal"}));

    window->filter_buttons[QStringLiteral("all")]->click();
    EXPECT_TRUE(window->payment_filters.empty());
    EXPECT_FALSE(window->filter_buttons[QStringLiteral("unpaid")]->isChecked());
    // Clicks the chip while it is already on; an ordinary checkable button would switch off here.
    window->filter_buttons[QStringLiteral("all")]->click();
    EXPECT_TRUE(window->filter_buttons[QStringLiteral("all")]->isChecked())
        << "Mindenki cannot be switched off";

    window->filter_buttons[QStringLiteral("paid")]->click();
    // The second click takes "paid" out again, which leaves the set empty.
    window->filter_buttons[QStringLiteral("paid")]->click();
    EXPECT_TRUE(window->filter_buttons[QStringLiteral("all")]->isChecked())
        << "the last chip off is everybody";
}

TEST_F(PaymentFilters, ARebuildKeepsTheSearchAndTheChips)
{
    window->search_input->setText(QStringLiteral("Nagy"));
    window->payment_filters = {QStringLiteral("unpaid")};
    // Row 4 is Hajnal, the one horse that matched both filters. Had the rebuild lost the search,
    // Csillag would show; had it lost the chips, Nagy's two horses would.
    window->payment_rows()[4].paid = true;
    window->populate_table();
    EXPECT_TRUE(visible_horses().empty()) << "the row that became paid leaves the unpaid view";
}

TEST_F(PaymentFilters, TheFooterCountsUnpaidRowsOnlyWhenARefreshIsReported)
{
    EXPECT_EQ(window->last_refreshed_label->text(), QStringLiteral("Utoljára frissítve: még nem"));
    // Rows 1, 2 and 4 lack the paid flag. The footer thus counts differently from the unpaid chip,
    // which leaves Szellő out.
    EXPECT_EQ(window->unpaid_rows_count(), 3) << "the partly paid row counts as unpaid";
    window->set_refresh_info("2026-05-01 10:00:00", 2);
    EXPECT_EQ(
        window->last_refreshed_label->text(),
        QStringLiteral("Utoljára frissítve: 2026-05-01 10:00:00 | az elmúlt 30 percben 2 módosítás<br><b>Nem "
                       "fizetett sorok száma: 3</b>"));
    window->payment_rows()[2].paid = true;
    window->populate_table();
    // Two rows are unpaid by now, but the label keeps the 3 written by the last set_refresh_info()
    // call; a table rebuild does not touch it.
    EXPECT_TRUE(window->last_refreshed_label->text().endsWith(QStringLiteral("száma: 3</b>")))
        << "a recorded payment waits for the next download";
    // Without a second argument the number of changes is 0, and the unpaid rows are counted
    // afresh, giving 2.
    window->set_refresh_info("2026-05-01 10:02:00");
    EXPECT_TRUE(window->last_refreshed_label->text().contains(QStringLiteral("0 módosítás")));
    EXPECT_TRUE(window->last_refreshed_label->text().endsWith(QStringLiteral("száma: 2</b>")));
}

} // namespace
} // namespace vyx::gui::payments_window
