// The office's window and its pages as the program shows them: the desktop's look, the payments window
// under the main window. Every visible text reads on its background; the pictures come from here.
#include <memory>
#include <string>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "gui/look/screenshot.h"
#include "gui/payments_window/accounting_workspace.h"
#include "gui/payments_window/payments_window.h"
#include "payments_window_harness.h"
#include "program_look.h"

namespace vyx::gui::payments_window
{
namespace
{

using vyx::test::PaymentsWindowHarness;

class OfficeLook : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        harness = std::make_unique<PaymentsWindowHarness>(root().path());
        harness->write_cache(vyx::test::two_riders());
        look = std::make_unique<vyx::test::ProgramLook>();
        window =
            std::make_unique<PaymentsWindow>(harness->deps(), &harness->owner, &look->main_window(),
                                             std::string(PaymentsWindowHarness::EVENT_ID), std::nullopt,
                                             nlohmann::json::array(), nlohmann::json::array(), false, false);
        PaymentsWindowHarness::settle(*window);
        window->resize(1440, 900);
        window->show();
        PaymentsWindowHarness::settle(*window);
    }
    void TearDown() override
    {
        // Before its parent, the look's main window, goes.
        window.reset();
        look.reset();
        harness.reset();
        TempDataDirTest::TearDown();
    }

    // The window as it stands now: its faint texts named for the page, and its picture.
    void look_at(const std::string& page)
    {
        SCOPED_TRACE(page);
        QCoreApplication::processEvents();
        const auto faint = vyx::test::low_contrast_texts(*window);
        EXPECT_TRUE(faint.empty()) << vyx::test::describe(faint);
        look::save_screenshot(*window, QString::fromStdString("office-look-" + page));
    }

    std::unique_ptr<PaymentsWindowHarness> harness;
    std::unique_ptr<vyx::test::ProgramLook> look;
    std::unique_ptr<PaymentsWindow> window;
};

TEST_F(OfficeLook, EveryPageOfThePaymentsWindowReadsOnTheProgramsLook)
{
    AccountingWorkspace& workspace = *window->accounting_workspace();
    look_at("payment");
    workspace.show_billing();
    PaymentsWindowHarness::settle(*window);
    look_at("billing");
    for (const auto& [key, caption] : AccountingWorkspace::report_entries()) {
        workspace.show_report(key);
        PaymentsWindowHarness::settle(*window);
        look_at("report-" + key.toStdString());
    }
    workspace.show_cash();
    PaymentsWindowHarness::settle(*window);
    look_at("cash");
    for (const auto& [key, caption] : AccountingWorkspace::settings_entries()) {
        workspace.show_settings(key);
        PaymentsWindowHarness::settle(*window);
        look_at("settings-" + key.toStdString());
    }
}

} // namespace
} // namespace vyx::gui::payments_window
