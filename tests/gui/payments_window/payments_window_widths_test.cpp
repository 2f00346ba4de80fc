#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include <QHeaderView>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "gui/checkout/payment_checkout_tree.h"
#include "gui/look/screenshot.h"
#include "gui/payments_window/payments_window.h"
#include "payments_window_harness.h"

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
        TempDataDirTest::SetUp();
        harness = std::make_unique<PaymentsWindowHarness>(root().path());
        harness->write_cache(LONG_NAMES);
        // The window runs its first turns (the tree's start-up timer among them) before it is shown.
        window = harness->open(std::string(PaymentsWindowHarness::EVENT_ID), std::nullopt, false);
        PaymentsWindowHarness::settle(*window);
        ASSERT_EQ(window->payment_rows().size(), LONG_NAMES.size());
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

TEST_F(PaymentsWindowWidths, AWindowShownAt1600WithoutAStoredHeaderGivesItsViewportsRatios)
{
    window->resize(1600, 1000);
    window->show();
    PaymentsWindowHarness::settle(*window);
    const QHeaderView* header = window->checkout_tree->header();
    const int available = window->checkout_tree->viewport()->width();
    ASSERT_GT(available, 700) << "the tree takes most of a 1600 px window";
    struct Column
    {
        int index;
        double ratio;
    };
    for (const Column c : {Column{0, 0.21}, Column{1, 0.13}, Column{2, 0.08}}) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(header->sectionSize(c.index),
                  std::max(45, static_cast<int>(std::lround(available * c.ratio))));
    }
}

TEST_F(PaymentsWindowWidths, AStoredHeaderStillWins)
{
    window.reset();
    {
        checkout::PaymentCheckoutTree stored(nullptr);
        stored.header()->resizeSection(0, 222);
        harness->settings.set_value(QString::fromLatin1(checkout::CHECKOUT_TREE_HEADER_KEY),
                                    stored.header()->saveState());
    }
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
    EXPECT_TRUE(look::save_screenshot(*window, QStringLiteral("payments-window-maximised")));
}

} // namespace
} // namespace vyx::gui::payments_window
