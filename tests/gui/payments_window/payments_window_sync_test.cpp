/*
 * Follows payment rows between an open payments window, desk A, and a venue server that desk B
 * writes to through a plain client. An edit in the window is settled and then looked up on the
 * server; a change by B is fetched by a poll or met as a conflict on A's next edit. Tests that
 * need the server start it before open(), because opening already synchronises. The screenshot
 * test repeats the conflict and saves a picture of it.
 */
#include <memory>
#include <string>

#include <QLabel>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "gui/look/screenshot.h"
#include "gui/payments_window/payment_sync_controller.h"
#include "gui/payments_window/payments_window.h"
#include "net/client/kavro_sync_client.h"
#include "payments/payment_sync_state.h"
#include "payments_window_harness.h"

namespace vyx::gui::payments_window
{
namespace
{

using Json = nlohmann::json;
using vyx::test::PaymentsWindowHarness;

// Row keys in the form payments::row_key gives for the harness's two riders, the parts joined by a
// bar.
const std::string ANNA = "101|H1";
const std::string PETER = "102|H2";

// Desk A's payments window over two riders, beside another desk (B) that writes to the same real venue
// server directly.
class PaymentsWindowSync : public vyx::test::TempDataDirTest
{
protected:
    // The venue server is left off here, so a test can also open the window without one.
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        harness = std::make_unique<PaymentsWindowHarness>(root().path());
        harness->write_cache(vyx::test::two_riders());
        harness->settings.set_value(QStringLiteral("network/client_id"), QStringLiteral("A"));
    }
    // The window uses the harness's stores and owner, so it has to go first.
    void TearDown() override
    {
        window.reset();
        harness.reset();
        TempDataDirTest::TearDown();
    }

    // Opens without the initial refresh, so the two rows come from the cache written in SetUp.
    void open()
    {
        window = harness->open(std::string(PaymentsWindowHarness::EVENT_ID), std::nullopt, false);
        PaymentsWindowHarness::settle(*window);
        ASSERT_EQ(window->payment_rows().size(), 2u);
    }

    // Needs a started venue server, whose address it reads. The client id B is the name the
    // conflict message later shows.
    net::client::KavroSyncClient desk_b() const
    {
        net::client::SyncConfig config;
        config.server_url = harness->venue->url();
        config.client_id = "B";
        config.venue_key = vyx::test::VENUE_KEY;
        return net::client::KavroSyncClient(config);
    }
    Json venue_rows() const
    {
        // An empty list of changes turns the synchronisation call into a plain read.
        return desk_b().sync_payment_rows(PaymentsWindowHarness::EVENT_ID, Json::array())["rows"];
    }

    // Desk B writes the row's stored payload with a hay extra of the given amount.
    void desk_b_writes_hay(const std::string& key, double amount)
    {
        // The row must already be on the server, since at() throws for a missing key; A therefore
        // has to write it first. Starting from the stored payload keeps A's fee, and passing the
        // stored version as base makes the write conflict-free.
        const Json stored = venue_rows().at(key);
        Json payload = stored.at("payload");
        payload["extras"] = Json{{"Széna", amount}};
        const Json answer = desk_b().sync_payment_rows(
            PaymentsWindowHarness::EVENT_ID,
            Json::array(
                {Json{{"row_key", key}, {"base_version", stored.at("version")}, {"payload", payload}}}));
        ASSERT_TRUE(answer.at("conflicts").empty()) << answer.dump();
    }

    // Gives a reference into the window's rows. The tests look the row up again after each
    // synchronisation instead of keeping the reference. An unknown key throws, which fails the
    // test.
    payments::PaymentRow& row(const std::string& key)
    {
        for (auto& candidate : window->payment_rows())
            if (payments::row_key(candidate) == key)
                return candidate;
        throw std::runtime_error("no row " + key);
    }

    std::unique_ptr<PaymentsWindowHarness> harness;
    std::unique_ptr<PaymentsWindow> window;
};

TEST_F(PaymentsWindowSync, AnEditReachesTheVenueServerAndAnotherDesksChangeComesBackOnThePoll)
{
    harness->start_venue_server();
    open();
    // The first synchronisation only read; the window polls on its own timer at the fast pace.
    EXPECT_TRUE(window->payment_sync().state().initialized);
    EXPECT_TRUE(window->server_poll_timer.isActive());
    EXPECT_EQ(window->server_poll_timer.interval(), PaymentSyncController::FAST_INTERVAL_MS);
    // The row is in the window but not on the server: opening must not upload unedited rows.
    EXPECT_FALSE(venue_rows().contains(ANNA));

    window->set_charge_box_fee(row(ANNA), 12345.0);
    PaymentsWindowHarness::settle(*window);
    EXPECT_EQ(venue_rows().at(ANNA).at("payload").at("stable_fee"), 12345.0);

    desk_b_writes_hay(ANNA, 5000.0);
    // Starts the refresh directly instead of waiting for the poll timer to fire.
    window->payment_sync().start_network_lan_refresh();
    PaymentsWindowHarness::settle(*window);
    const double* hay = row(ANNA).extras.find("Széna");
    ASSERT_NE(hay, nullptr);
    EXPECT_EQ(*hay, 5000.0);
    // B's payload was built on the stored one, so A's 12345 has to survive beside the new hay
    // extra.
    EXPECT_EQ(row(ANNA).stable_fee, 12345.0);
}

TEST_F(PaymentsWindowSync, ARowEditedOnBothDesksKeepsTheVenueServersVersionAndSaysWhoWroteIt)
{
    harness->start_venue_server();
    open();
    window->set_charge_box_fee(row(PETER), 8000.0);
    PaymentsWindowHarness::settle(*window);
    // A does not refresh after this, so it still knows the version it wrote with 8000.
    desk_b_writes_hay(PETER, 3000.0);

    // A's own edit of the same row meets B's newer version.
    window->set_charge_box_fee(row(PETER), 9000.0);
    PaymentsWindowHarness::settle(*window);
    EXPECT_EQ(window->status_label->text().toStdString(),
              "Szinkronütközés 1 sorban; a szerver változata maradt meg (B).");
    // The whole row falls back to the server's version: 9000 is dropped, 8000 returns and B's 3000
    // hay comes along.
    EXPECT_EQ(row(PETER).stable_fee, 8000.0);
    const double* hay = row(PETER).extras.find("Széna");
    ASSERT_NE(hay, nullptr);
    EXPECT_EQ(*hay, 3000.0);
    EXPECT_EQ(venue_rows().at(PETER).at("payload").at("stable_fee"), 8000.0);
}

TEST_F(PaymentsWindowSync, WithoutTheVenueServerTheWindowSaysSoAndPollsSlowly)
{
    // No venue server was started, so the opening synchronisation fails.
    open();
    EXPECT_EQ(window->status_label->text().toStdString(), PaymentSyncController::UNAVAILABLE_TEXT);
    EXPECT_EQ(window->payment_sync().lan_sync_available(), false);
    EXPECT_EQ(window->server_poll_timer.interval(), PaymentSyncController::SLOW_INTERVAL_MS);
    // A failed first attempt must not count as the initial read.
    EXPECT_FALSE(window->payment_sync().state().initialized);
}

TEST_F(PaymentsWindowSync, Screenshot)
{
    // Skipped unless a target directory is given, so ordinary runs write no picture.
    if (qEnvironmentVariableIsEmpty("VYX_SCREENSHOT_DIR"))
        GTEST_SKIP() << "VYX_SCREENSHOT_DIR is not set";
    harness->start_venue_server();
    open();
    window->showNormal();
    window->resize(1480, 860);
    // The same steps as in the conflict test, so the picture shows the conflict message in the
    // status line.
    window->set_charge_box_fee(row(PETER), 8000.0);
    PaymentsWindowHarness::settle(*window);
    desk_b_writes_hay(PETER, 3000.0);
    window->set_charge_box_fee(row(PETER), 9000.0);
    PaymentsWindowHarness::settle(*window);
    EXPECT_TRUE(look::save_screenshot(*window, QStringLiteral("payments-sync-conflict")));
}

} // namespace
} // namespace vyx::gui::payments_window
