/*
 * Plays two office desks in turn against one venue server and one public web, and checks that a
 * rider-only charge made on the first desk reaches the second without being rewritten or published
 * anew. One window at a time stands for a desk; what makes it desk A or B is the client id in the
 * settings and the data folders in the environment, so both are set before the window opens.
 * Results are read from three sides: the window's rows, the venue server and the web's database.
 */
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "../../support/web/real_public_web.h"
#include "common/crypto.h"
#include "gui/checkout/bulk_extra_dialog.h"
#include "gui/payments_window/extra_items_controller.h"
#include "gui/payments_window/payments_window.h"
#include "gui/startup/network_config.h"
#include "net/client/kavro_sync_client.h"
#include "payments_window_harness.h"
#include "web/platform/database.h"
#include "web/platform/record_store.h"
#include "web/platform/settings_store.h"

namespace vyx::gui::payments_window
{
namespace
{

using Json = nlohmann::json;
using vyx::test::PaymentsWindowHarness;

// Licence 101 with nothing after the bar: the rider's own row, apart from the row of the rider's
// horse.
const std::string RIDER_ONLY = "101|";

// Two office desks of event 555, each with its own event folder, on one real venue server and one
// real public web that the organiser's desktop credential writes to.
class TwoDesks : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        // The order matters: the event must exist before its owner can be updated, the web must
        // run before its address and credential are handed over, and the venue server must answer
        // before its id can be read.
        web = std::make_unique<vyx::test::RealPublicWeb>(root().path() / "web");
        web->admin_json(
            "PUT", "/api/admin/events/555",
            {{"id", "555"}, {"name", "Tavaszi Kupa"}, {"is_public", true}, {"event_source", "dijugratas"}});
        web->execute("UPDATE events SET owner_license_id = 'ORG77' WHERE id = '555'");
        harness = std::make_unique<PaymentsWindowHarness>(root().path());
        harness->write_cache(vyx::test::two_riders());
        harness->start_venue_server();
        harness->settings.set_value(QStringLiteral("network/public_web_url"),
                                    QString::fromStdString(web->url()));
        harness->settings.set_value(QStringLiteral("network/role"), QStringLiteral("office"));
        harness->secrets.write(startup::PUBLIC_WEB_TOKEN_SECRET, web->credential());
        // The venue server's id is known only once it runs. Its hash names the setting that ties
        // this server to ORG77, the same owner the event was given above.
        const std::string server_id = venue().health().value("server_id", std::string());
        ASSERT_FALSE(server_id.empty());
        const auto db = web::Database::open(web->database_url);
        auto session = db->session();
        web::set_setting_text(session, "lf_owner_" + common::sha256_hex(server_id), "ORG77");
        // The setting is written past the web's own interface, so it must be committed before
        // other database sessions can see it.
        session.commit();
    }
    void TearDown() override
    {
        // The window goes first because it uses everything below it; the folder overrides of desk
        // B go before the harness that was set up ahead of them.
        window.reset();
        desk_b_folders.reset();
        harness.reset();
        web.reset();
        TempDataDirTest::TearDown();
    }

    // Closes the previous desk, then changes the client id, then opens, so no window lives through
    // a change of identity. The settling lets the new window finish its first exchange before the
    // test looks at it.
    void open_desk(const char* client_id)
    {
        window.reset();
        harness->settings.set_value(QStringLiteral("network/client_id"), QString::fromUtf8(client_id));
        window = harness->open(std::string(PaymentsWindowHarness::EVENT_ID), std::nullopt, false);
        PaymentsWindowHarness::settle(*window);
    }
    // Desk B's own data and output folders, with the same charges workbook in its cache.
    void move_to_desk_b()
    {
        // The old window is closed before the folders change under it. The overrides last as long
        // as desk_b_folders lives, so desk B must be opened while it is held.
        window.reset();
        const std::filesystem::path folder = root().path() / "desk-b";
        vyx::test::write_charges_workbook(folder / "data" / "events" / PaymentsWindowHarness::EVENT_ID /
                                              "payments_cache" / "charges.xlsx",
                                          vyx::test::two_riders());
        desk_b_folders = std::make_unique<Folders>(folder);
    }

    // A separate client with its own id, so the tests read the server's state without going
    // through either desk's window.
    net::client::KavroSyncClient venue() const
    {
        net::client::SyncConfig config;
        config.server_url = harness->venue->url();
        config.client_id = "test";
        config.venue_key = vyx::test::VENUE_KEY;
        return net::client::KavroSyncClient(config);
    }
    Json venue_row(const std::string& key) const
    {
        // An empty list of rows is sent, so the call serves as a read. A missing key gives a null
        // Json, which the tests tell apart with is_object().
        const Json rows = venue().sync_payment_rows(PaymentsWindowHarness::EVENT_ID, Json::array())["rows"];
        return rows.contains(key) ? rows[key] : Json();
    }
    // row key -> the web's record of it (its id and items).
    std::map<std::string, web::Record> web_rows() const
    {
        const auto db = web::Database::open(web->database_url);
        auto session = db->session();
        // Read straight from the database. emplace keeps the first record of a key, so the map's
        // size counts distinct row keys.
        std::map<std::string, web::Record> rows;
        for (const auto& record :
             web::select(session, "rider_invoices", {{"event_id", web::Value{std::string("555")}}}))
            rows.emplace(record.text("row_key"), record);
        return rows;
    }
    const payments::PaymentRow* row(const std::string& key) const
    {
        for (const auto& candidate : window->payment_rows())
            if (payments::row_key(candidate) == key)
                return &candidate;
        return nullptr;
    }

    // Points the data and output folders to desk B through environment variables for as long as
    // the object lives.
    struct Folders
    {
        explicit Folders(const std::filesystem::path& folder)
            : data("VYX_APP_DATA_DIR", (folder / "data").string()),
              output("VYX_OUTPUT_DIR", (folder / "output").string())
        {}
        vyx::test::ScopedEnv data;
        vyx::test::ScopedEnv output;
    };

    std::unique_ptr<vyx::test::RealPublicWeb> web;
    std::unique_ptr<PaymentsWindowHarness> harness;
    std::unique_ptr<Folders> desk_b_folders;
    std::unique_ptr<PaymentsWindow> window;
};

TEST_F(TwoDesks, ARiderOnlyRowMadeOnOneDeskReachesTheOtherAndStaysOnTheWeb)
{
    open_desk("A");
    checkout::ExtraItemRequest hay;
    // Index 0 is a row with a horse, but the target "rider" books the charge on the rider's own
    // row, 101|, which does not exist until then. Two at 1500 make the 3000 expected below.
    hay.row_indices = {0};
    hay.label = QStringLiteral("Kis széna");
    hay.unit_price = 1500.0;
    hay.quantity = 2;
    hay.target = QStringLiteral("rider");
    ASSERT_TRUE(window->extra_items().apply_extra_request(hay));
    // The extra operation, then the row's own payload once the operation is confirmed.
    PaymentsWindowHarness::settle(*window);
    PaymentsWindowHarness::settle(*window);
    const Json stored = venue_row(RIDER_ONLY);
    ASSERT_TRUE(stored.is_object()) << "desk A wrote the rider's row";
    ASSERT_EQ(stored["payload"]["extras"], (Json{{"Kis széna", 3000.0}}));
    const auto published = web_rows();
    ASSERT_EQ(published.count(RIDER_ONLY), 1u) << "desk A published it";
    // Kept to compare with the id after desk B has opened: a record deleted and inserted again
    // could carry the same content under another id.
    const auto web_id = published.at(RIDER_ONLY).integer("id");

    move_to_desk_b();
    open_desk("B");
    const payments::PaymentRow* rider = row(RIDER_ONLY);
    ASSERT_NE(rider, nullptr) << "desk B shows the row desk A made";
    EXPECT_EQ(rider->license_no, "101");
    EXPECT_EQ(rider->rider_name, "Kovács Anna");
    ASSERT_NE(rider->extras.find("Kis széna"), nullptr);
    EXPECT_EQ(*rider->extras.find("Kis széna"), 3000.0);
    EXPECT_TRUE(rider->local_only);
    EXPECT_FALSE(rider->source_deleted) << "a rider-only row never had a source line";

    // B wrote nothing back over A's row, and the web kept the very record riders pay against.
    EXPECT_EQ(venue_row(RIDER_ONLY), stored);
    const auto after = web_rows();
    ASSERT_EQ(after.count(RIDER_ONLY), 1u);
    EXPECT_EQ(after.at(RIDER_ONLY).integer("id"), web_id) << "never removed and made again";
    // The two cached riders' rows and the one rider-only row.
    EXPECT_EQ(after.size(), 3u);

    // B's next change publishes the row again with B's own rows.
    window->set_charge_box_fee(window->payment_rows()[1], 9000.0);
    PaymentsWindowHarness::settle(*window);
    EXPECT_EQ(web_rows().count(RIDER_ONLY), 1u);
}

} // namespace
} // namespace vyx::gui::payments_window
