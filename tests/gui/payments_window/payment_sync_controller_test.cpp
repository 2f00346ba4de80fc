#include "gui/payments_window/payment_sync_controller.h"

#include <gtest/gtest.h>

#include "../../support/free_port.h"
#include "../../support/temp_dir.h"
#include "../../support/venue_server.h"
#include "app/activity_log.h"
#include "app/background_task_dispatcher.h"
#include "app/secret_store.h"
#include "app/settings_store.h"
#include "net/client/sync_config.h"

namespace vyx::gui::payments_window
{
namespace
{
using Json = nlohmann::json;

std::vector<payments::PaymentRow> event_rows()
{
    payments::PaymentRow row;
    row.license_no = "L1";
    row.rider_name = "Kovács Anna";
    row.horse_no = "7";
    row.horse_name = "Villám";
    row.payment_key = "L1|7";
    return {row};
}

class PaymentSyncControllerTest : public test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        app::set_activity_log_paths(std::nullopt);
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
        port = vyx::test::free_port();
        settings->set_value(QStringLiteral("network/server_url"),
                            QStringLiteral("http://127.0.0.1:%1").arg(port));
        settings->set_value(QStringLiteral("network/client_id"), QStringLiteral("A"));
        settings->set_value(QStringLiteral("network/role"), QStringLiteral("office"));
        settings->set_value(QStringLiteral("network/public_web_url"), QStringLiteral("http://127.0.0.1:1"));
        secrets.write(net::client::VENUE_KEY_SECRET, vyx::test::VENUE_KEY);
        PaymentSyncControllerHooks hooks;
        hooks.event_id = [] { return std::optional<std::string>("19824"); };
        hooks.rows = [this] { return &rows; };
        hooks.status = [this](const std::string& text) { statuses.push_back(text); };
        controller = std::make_unique<PaymentSyncController>(dispatcher, *settings, &secrets, hooks);
    }
    void TearDown() override
    {
        controller.reset();
        dispatcher.close();
        app::set_activity_log_paths(std::nullopt);
        TempDataDirTest::TearDown();
    }

    void run(const std::function<void()>& start)
    {
        start();
        ASSERT_TRUE(dispatcher.wait_for(PaymentSyncController::TASK_KEY, 60));
    }

    int journal_count(const std::string& action)
    {
        int count = 0;
        for (const auto& entry : app::read_activities())
            count += entry.category == "Fizetés" && entry.action == action ? 1 : 0;
        return count;
    }

    app::BackgroundTaskDispatcher dispatcher;
    std::unique_ptr<app::SettingsStore> settings;
    app::MemorySecretStore secrets;
    std::uint16_t port = 0;
    std::vector<payments::PaymentRow> rows = event_rows();
    std::vector<std::string> statuses;
    std::unique_ptr<PaymentSyncController> controller;
};

TEST_F(PaymentSyncControllerTest, AfterAFailureTicksRunFullSynchronisationsUntilTheVenueServerAnswers)
{
    run([&] { controller->start_network_sync(); });
    EXPECT_EQ(controller->timer().interval(), PaymentSyncController::SLOW_INTERVAL_MS);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), PaymentSyncController::UNAVAILABLE_TEXT);
    EXPECT_EQ(controller->lan_sync_available(), false);

    // A tick while the venue server is out is a full synchronisation; the same failure journals once.
    run([&] { controller->start_network_lan_refresh(); });
    EXPECT_EQ(journal_count("Központi fizetési szinkronhiba"), 1);

    vyx::test::VenueServer server(root().path() / "venue", "127.0.0.1", port);
    run([&] { controller->start_network_lan_refresh(); });
    EXPECT_EQ(controller->lan_sync_available(), true);
    EXPECT_EQ(controller->timer().interval(), PaymentSyncController::FAST_INTERVAL_MS);
    EXPECT_TRUE(controller->state().initialized);
    // Now a plain poll; the recovery was journalled once.
    run([&] { controller->start_network_lan_refresh(); });
    EXPECT_EQ(journal_count("Központi fizetési szinkron helyreállt"), 1);
    EXPECT_EQ(journal_count("Központi fizetési szinkronhiba"), 1);
}

TEST_F(PaymentSyncControllerTest, ATowerPollsNoPaymentRows)
{
    settings->set_value(QStringLiteral("network/role"), QStringLiteral("tower"));
    vyx::test::VenueServer server(root().path() / "venue", "127.0.0.1", port);
    controller->start_network_lan_refresh();
    EXPECT_FALSE(dispatcher.is_running(PaymentSyncController::TASK_KEY));
    controller->start_network_sync();
    EXPECT_FALSE(dispatcher.is_running(PaymentSyncController::TASK_KEY));
    EXPECT_TRUE(statuses.empty());
}

} // namespace
} // namespace vyx::gui::payments_window
