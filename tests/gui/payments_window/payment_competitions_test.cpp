/*
 * Checks that the portal's class list reaches two places in the payments window: the labels of
 * start items at checkout, and the start counts of the organiser's summary. The fixture gives the
 * harness a cached workbook and a class list, opens the window and waits for both to load. The
 * tests then read the results through the window and its accounting workspace.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "gui/payments_window/accounting_workspace.h"
#include "gui/payments_window/organizer_summary_dialog.h"
#include "gui/payments_window/payments_window.h"
#include "payments_window_harness.h"

namespace vyx::gui::payments_window
{
namespace
{

using Json = nlohmann::json;
using vyx::test::PaymentsWindowHarness;

// Anna started in class 1, Péter in class 2; the portal's class list names the days and the official
// start counts, which the charges workbook does not know.
class PaymentCompetitions : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        harness = std::make_unique<PaymentsWindowHarness>(root().path());
        harness->write_cache({{"101", "Kovács Anna", "H1", "Villám", 10000.0, {{"1.) 100 cm", 4000.0}}},
                              {"102", "Szabó Péter", "H2", "Szellő", 10000.0, {{"2.) 110 cm", 5000.0}}}});
        // The two entries differ on purpose: one count comes under "starts", the other under
        // "entries" with a "(9)" in the title. Both must still match the workbook's labels, which
        // have no such ending.
        harness->competitions =
            Json::array({{{"title", "1.) 100 cm"}, {"day", "2026.05.02"}, {"starts", 14}},
                         {{"title", "2.) 110 cm (9)"}, {"day", "2026.05.03"}, {"entries", 9}}});
        window = harness->open(std::string(PaymentsWindowHarness::EVENT_ID), std::nullopt, false);
        PaymentsWindowHarness::settle(*window);
        ASSERT_EQ(window->payment_rows().size(), 2u);
    }
    void TearDown() override
    {
        window.reset();
        harness.reset();
        TempDataDirTest::TearDown();
    }

    std::unique_ptr<PaymentsWindowHarness> harness;
    std::unique_ptr<PaymentsWindow> window;
};

TEST_F(PaymentCompetitions, StartItemsCarryTheirClassDay)
{
    struct Case
    {
        std::string id;
        std::string label;
    };
    for (const Case& c : {Case{"101|H1|start|1.) 100 cm", "1.) 100 cm (2026.05.02)"},
                          Case{"102|H2|start|2.) 110 cm", "2.) 110 cm (2026.05.03)"}}) {
        SCOPED_TRACE(c.id);
        // Stays in place when no item has the wanted id, so the failure message tells a missing
        // item from a wrong label.
        std::string label = "nincs ilyen tétel";
        for (const auto& item : window->checkout_payment_items(true))
            if (item.id == c.id)
                label = item.label;
        EXPECT_EQ(label, c.label);
    }
}

TEST_F(PaymentCompetitions, TheOrganiserSummaryCountsTheOfficialStartsPerClass)
{
    ASSERT_NE(window->accounting_workspace(), nullptr);
    window->accounting_workspace()->show_report(QStringLiteral("organizer"));
    auto* summary = dynamic_cast<OrganizerSummaryDialog*>(window->accounting_workspace()->report_dialog);
    ASSERT_NE(summary, nullptr);
    const auto totals = summary->figures().totals;
    struct Case
    {
        std::string label;
        long long count;
        double total; // the workbook's fees stay
    };
    // One rider per class paid a fee, so the totals remain 4000 and 5000 while the counts come
    // from the portal. The summary writes "1.) 100 cm" as "1. 100 cm".
    for (const Case& c : {Case{"1. 100 cm", 14, 4000.0}, Case{"2. 110 cm", 9, 5000.0}}) {
        SCOPED_TRACE(c.label);
        const auto* entry = totals.starts_by_class.find(c.label);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->count, c.count);
        EXPECT_EQ(entry->total, c.total);
    }
    // 14 + 9 from the class list, where the workbook alone has two starts.
    EXPECT_EQ(totals.start_count, 23);
}

} // namespace
} // namespace vyx::gui::payments_window
