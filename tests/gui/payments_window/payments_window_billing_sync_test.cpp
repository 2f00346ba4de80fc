/*
 * Checks how office desks share billing settings through the venue server when a payments window
 * opens or start_network_sync is called. An edit is a changed setting plus a pending flag in the
 * desk's own store: a window with a pending edit pushes it, one without pulls the shared package
 * on its first exchange. The tests read the outcome from three places: the window's status line,
 * the desk's store and the package held by the server. Each synchronisation is settled before the
 * next one starts, which fixes the order in which the desks' writes land.
 */
#include <memory>
#include <string>

#include <QLabel>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "gui/billing/billing_settings_sync.h"
#include "gui/payments_window/payments_window.h"
#include "net/client/kavro_sync_client.h"
#include "net/venue/billing_settings_package.h"
#include "payments_window_harness.h"
#include "portal/event_sources.h"

namespace vyx::gui::payments_window
{
namespace
{

using Json = nlohmann::json;
using vyx::test::PaymentsWindowHarness;

// The one shared setting the tests edit; its value tells whose version a desk or the server holds.
const QString PREFIX = QStringLiteral("szamlazz_hu/invoice_prefix");
const QString PENDING = QString::fromUtf8(net::venue::BILLING_PENDING_KEY);
const QString NAV_PENDING = QString::fromUtf8(net::venue::NAV_PENDING_KEY);
constexpr const char* PUSHED = billing::BILLING_PUSHED_TEXT;
constexpr const char* PULLED = "A szervergép közös számlázási beállításai betöltve.";

// Two office desks (A and B) with a payments window each over one real venue server, each with its own
// settings and protected store.
class PaymentsWindowBillingSync : public vyx::test::TempDataDirTest
{
protected:
    // The server has to run before its address is written to the two stores. Both desks get a
    // public web address that is closed, so the exchange goes over the venue server.
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        harness = std::make_unique<PaymentsWindowHarness>(root().path());
        harness->write_cache(vyx::test::two_riders());
        harness->start_venue_server();
        desk_b = std::make_unique<app::SettingsStore>(root().path() / "b.ini");
        for (const auto& [store, id] : {std::pair{&harness->settings, "A"}, std::pair{desk_b.get(), "B"}}) {
            store->set_value(QStringLiteral("network/server_url"),
                             QString::fromStdString(harness->venue->url()));
            store->set_value(QStringLiteral("network/public_web_url"),
                             QString::fromUtf8(PaymentsWindowHarness::CLOSED_URL));
            store->set_value(QStringLiteral("network/client_id"), QString::fromUtf8(id));
            store->set_value(QStringLiteral("network/role"), QStringLiteral("office"));
        }
        // B needs its own copies of the keys, since open() swaps the whole secret store for this
        // desk.
        secrets_b.write(portal::SECRET_CHARGES_PROGRAM_KEY, PaymentsWindowHarness::PROGRAM_KEY);
        secrets_b.write(net::client::VENUE_KEY_SECRET, vyx::test::VENUE_KEY);
    }
    // The windows hold pointers into the harness and to B's stores, so they go first; the harness
    // goes before the temporary directory is torn down.
    void TearDown() override
    {
        window_a.reset();
        window_b.reset();
        harness.reset();
        TempDataDirTest::TearDown();
    }

    // The two desks differ in settings and secrets alone; the remaining dependencies come from the
    // one harness. Returns after the opening exchange has settled.
    std::unique_ptr<PaymentsWindow> open(bool b)
    {
        PaymentsWindowDeps deps = harness->deps();
        if (b) {
            deps.settings = desk_b.get();
            deps.secrets = &secrets_b;
        }
        auto window = std::make_unique<PaymentsWindow>(
            deps, &harness->owner, nullptr, std::string(PaymentsWindowHarness::EVENT_ID), std::nullopt,
            Json::array(), Json::array(), false, false);
        PaymentsWindowHarness::settle(*window);
        return window;
    }

    // Both writes are needed: the changed value alone would leave nothing marked for sending.
    static void edit(app::SettingsStore& store, const char* prefix)
    {
        store.set_value(PREFIX, QString::fromUtf8(prefix));
        store.set_value(PENDING, true);
    }

    // The venue server's package as any office desk reads it.
    Json venue_package() const
    {
        // Reads under a third client id, so the check depends on neither desk's window or store.
        net::client::SyncConfig config;
        config.server_url = harness->venue->url();
        config.client_id = "C";
        config.role = "office";
        config.venue_key = vyx::test::VENUE_KEY;
        return net::client::KavroSyncClient(config).billing_settings();
    }

    static std::string status(const PaymentsWindow& window)
    {
        return window.status_label->text().toStdString();
    }

    std::unique_ptr<PaymentsWindowHarness> harness;
    std::unique_ptr<app::SettingsStore> desk_b;
    app::MemorySecretStore secrets_b;
    std::unique_ptr<PaymentsWindow> window_a;
    std::unique_ptr<PaymentsWindow> window_b;
};

TEST_F(PaymentsWindowBillingSync, AnEditOnAnOlderVersionIsWrittenAndKeptOnItsDesk)
{
    // A publishes the first package; B, with nothing pending, pulls it when its window opens.
    edit(harness->settings, "A1-");
    window_a = open(false);
    EXPECT_EQ(status(*window_a), PUSHED);
    EXPECT_FALSE(harness->settings.flag(PENDING));
    window_b = open(true);
    EXPECT_EQ(status(*window_b), PULLED);
    EXPECT_EQ(desk_b->text(PREFIX).toStdString(), "A1-");
    const Json first = venue_package();
    // Fatal, because the version expected at the end counts on from this one.
    ASSERT_EQ(first.value("version", 0), 1) << first.dump();

    // Both edit; A's push lands first, B's edit was made on the version both pulled.
    edit(harness->settings, "A2-");
    edit(*desk_b, "B2-");
    // The second pending flag is set too; one successful push has to clear both.
    desk_b->set_value(NAV_PENDING, true);
    // A is settled before B starts, so the server is already at version 2 while B's edit still
    // rests on version 1.
    window_a->start_network_sync();
    PaymentsWindowHarness::settle(*window_a);
    EXPECT_EQ(status(*window_a), PUSHED);
    window_b->start_network_sync();
    PaymentsWindowHarness::settle(*window_b);

    // An older base is no conflict here: the last push wins, and B does not pull A2- over its own
    // edit.
    EXPECT_EQ(status(*window_b), PUSHED);
    EXPECT_EQ(desk_b->text(PREFIX).toStdString(), "B2-") << "B's edits are not written over";
    EXPECT_FALSE(desk_b->flag(PENDING));
    EXPECT_FALSE(desk_b->flag(NAV_PENDING));
    const Json held = venue_package();
    // Version 1 came from A1-, 2 from A2- and 3 from B2-, so neither push was dropped on the way.
    EXPECT_EQ(held.value("version", 0), 3);
    EXPECT_EQ(held.at("settings").value("szamlazz_hu/invoice_prefix", std::string()), "B2-");
}

TEST_F(PaymentsWindowBillingSync, AWindowExchangesOnceAfterOpeningThenOnlyWhilePending)
{
    edit(harness->settings, "A1-");
    window_a = open(false);
    window_b = open(true);
    ASSERT_TRUE(window_b->billing_settings_initialized());

    // Another desk's later change does not reach B's open window until B has something to send.
    edit(harness->settings, "A2-");
    window_a->start_network_sync();
    PaymentsWindowHarness::settle(*window_a);
    // B has done its opening exchange and has nothing pending, so this call must leave A1- in its
    // store although the server already holds A2-.
    window_b->start_network_sync();
    PaymentsWindowHarness::settle(*window_b);
    EXPECT_EQ(desk_b->text(PREFIX).toStdString(), "A1-");

    // A newly opened window pulls again.
    window_b.reset();
    window_b = open(true);
    EXPECT_EQ(desk_b->text(PREFIX).toStdString(), "A2-");
}

TEST_F(PaymentsWindowBillingSync, ARefusedExchangeIsShownSendsNothingAndIsTriedAgain)
{
    // A remote office edits the shared settings only on the server machine.
    edit(*desk_b, "B1-");
    // Set before the window opens, so its very first exchange meets the refusal.
    desk_b->set_value(QStringLiteral("network/remote_office"), true);
    desk_b->set_value(QStringLiteral("network/cloud_source_id"), QStringLiteral("src-1"));
    window_b = open(true);
    EXPECT_EQ(status(*window_b),
              billing::billing_settings_sync_failure_text(billing::BILLING_REMOTE_PENDING_TEXT));
    // The refused exchange does not count as the opening one, and the pending flag stays, so the
    // edit is kept for a later attempt.
    EXPECT_FALSE(window_b->billing_settings_initialized());
    EXPECT_TRUE(desk_b->flag(PENDING));
    // A package that was never stored has no configured mark, which shows that B1- did not reach
    // the server.
    EXPECT_FALSE(venue_package().value("configured", false));

    // Lifting this one setting is enough; the same window then sends the kept edit without being
    // reopened.
    desk_b->set_value(QStringLiteral("network/remote_office"), false);
    window_b->start_network_sync();
    PaymentsWindowHarness::settle(*window_b);
    EXPECT_EQ(status(*window_b), PUSHED);
    EXPECT_EQ(venue_package().at("settings").value("szamlazz_hu/invoice_prefix", std::string()), "B1-");
}

} // namespace
} // namespace vyx::gui::payments_window
