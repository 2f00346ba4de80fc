/*
 * Checks the publisher that sends an event's payment rows to the public web while no payments
 * window is open. Each test prepares local files, venue server rows or web rows, runs the
 * publisher, and reads the result straight from the web's database. The first test takes the rows
 * published by an open window as the yardstick; the others vary who holds a row, the role of the
 * machine, the reachability of the venue server and the event. Setup order matters: the web comes
 * first, then the venue server, whose reported id is needed to register its owner.
 */
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "../../support/web/real_public_web.h"
#include "common/crypto.h"
#include "common/files.h"
#include "gui/payments_window/closed_window_publisher.h"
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

// A row key is the licence number, a bar and the horse number. A row for the rider alone has
// nothing after the bar, as in "101|".
const std::string ANNA = "101|H1";
const std::string PETER = "102|H2";

// Both riders started; the portal's class list dates the classes and counts their starts.
const std::vector<vyx::test::ChargesFixtureRow> STARTED = {
    {"101", "Kovács Anna", "H1", "Villám", 10000.0, {{"1.) 100 cm", 4000.0}}},
    {"102", "Szabó Péter", "H2", "Szellő", 10000.0, {{"2.) 110 cm", 5000.0}}}};
// The titles have to equal the charge titles above, because that is how a start fee gets its day:
// "1.) 100 cm" with 2026.05.02 ends up as "Startdíj: 1.) 100 cm (2026.05.02)".
const Json COMPETITIONS = Json::array({{{"title", "1.) 100 cm"}, {"day", "2026.05.02"}, {"starts", 2}},
                                       {{"title", "2.) 110 cm"}, {"day", "2026.05.03"}, {"starts", 1}}});

// What the public web holds of one payment row.
struct WebRow
{
    double total = 0;
    bool paid = false;
    std::string method;
    std::map<std::string, std::string> items; // desktop_item_id -> label

    // Compares total, paid flag, method and the whole item map, so one comparison of two row maps
    // covers ids and labels too.
    bool operator==(const WebRow&) const = default;
};

// Event 555 of the harness with a real venue server and a real public web, the event owned by the
// organiser whose desktop credential this office machine sends; Anna won a prize in class 11.
class ClosedWindowPublisher : public vyx::test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        web = std::make_unique<vyx::test::RealPublicWeb>(root().path() / "web");
        web->admin_json(
            "PUT", "/api/admin/events/555",
            {{"id", "555"}, {"name", "Tavaszi Kupa"}, {"is_public", true}, {"event_source", "dijugratas"}});
        // The owner set here has to be the same licence that the venue server is registered under
        // below.
        web->execute("UPDATE events SET owner_license_id = 'ORG77' WHERE id = '555'");
        harness = std::make_unique<PaymentsWindowHarness>(root().path());
        // The same rows are served as the download and written to the cache, so both sources agree
        // at the start.
        harness->serve_charges(STARTED);
        harness->write_cache(STARTED);
        harness->competitions = COMPETITIONS;
        harness->start_venue_server();
        harness->settings.set_value(QStringLiteral("network/public_web_url"),
                                    QString::fromStdString(web->url()));
        harness->settings.set_value(QStringLiteral("network/client_id"), QStringLiteral("A"));
        harness->settings.set_value(QStringLiteral("network/role"), QStringLiteral("office"));
        harness->secrets.write(startup::PUBLIC_WEB_TOKEN_SECRET, web->credential());
        // The organiser's venue server, as its first replication would have registered it.
        const std::string server_id = desk().health().value("server_id", std::string());
        ASSERT_FALSE(server_id.empty());
        {
            // The block closes session and database again before the tests run. The registration
            // is keyed by the hash of the server id, so it can only be written once the running
            // server has reported that id.
            const auto db = web::Database::open(web->database_url);
            auto session = db->session();
            web::set_setting_text(session, "lf_owner_" + common::sha256_hex(server_id), "ORG77");
            session.commit();
        }
        // Creating the payments folder also creates the event folder above it, which the prize
        // file needs; one test later writes its local payment state into the payments folder.
        std::filesystem::create_directories(event_file("payments"));
        common::write_json_atomic(
            event_file("prizes.json"),
            Json{{ANNA, {{"details", {{"11", {{"name", "Nagydíj"}, {"amount", 20000}}}}}}}});
    }
    void TearDown() override
    {
        harness.reset();
        web.reset();
        TempDataDirTest::TearDown();
    }

    std::filesystem::path event_file(const std::string& name) const
    {
        return data_dir() / "events" / PaymentsWindowHarness::EVENT_ID / name;
    }

    // Builds the network settings as stored on the desk and replaces only the role, so one test
    // can publish from the same machine under different roles.
    Json publish(const std::string& role)
    {
        net::client::SyncConfig config = startup::network_config(harness->settings, &harness->secrets);
        config.role = role;
        const auto publisher =
            closed_window_payment_publisher(harness->settings, &harness->secrets, harness->transport);
        return publisher(PaymentsWindowHarness::EVENT_ID, COMPETITIONS, config, harness->owner.source);
    }

    std::map<std::string, WebRow> web_rows() const
    {
        // Opened anew on each call, so the rows reflect what is committed at that moment.
        const auto db = web::Database::open(web->database_url);
        auto session = db->session();
        std::map<std::string, WebRow> rows;
        for (const auto& record :
             web::select(session, "rider_invoices", {{"event_id", web::Value{std::string("555")}}})) {
            WebRow row{record.real("total_huf"), record.boolean("paid"), record.text("payment_method"), {}};
            // Keying by item id makes the comparison independent of item order; of two items with
            // the same id, the later one would remain.
            for (const auto& item : record.json("items_json"))
                row.items[item.value("desktop_item_id", std::string())] = item.value("label", std::string());
            rows[record.text("row_key")] = row;
        }
        return rows;
    }

    // Connects under client id B, while the publishing desk is A, so its writes reach the venue
    // server as those of another desk.
    net::client::KavroSyncClient desk(const std::string& role = "office") const
    {
        net::client::SyncConfig config;
        config.server_url = harness->venue->url();
        config.client_id = "B";
        config.role = role;
        config.venue_key = vyx::test::VENUE_KEY;
        return net::client::KavroSyncClient(config);
    }
    void venue_writes(const std::string& key, const Json& payload) const
    {
        // Sending an empty list changes no row and returns the current ones, from which the base
        // version is taken. A row at version 3 is sent with base 3, an unknown one with base 0.
        // The key is checked first because indexing a const JSON object by a missing key is
        // undefined.
        const Json rows = desk().sync_payment_rows(PaymentsWindowHarness::EVENT_ID, Json::array())["rows"];
        const long long base = rows.contains(key) ? rows[key].value("version", 0LL) : 0;
        const Json answer = desk().sync_payment_rows(
            PaymentsWindowHarness::EVENT_ID,
            Json::array({Json{{"row_key", key}, {"base_version", base}, {"payload", payload}}}));
        // A conflict would mean the row was not stored, and the test would go on from a state it
        // did not set up.
        ASSERT_TRUE(answer.at("conflicts").empty()) << answer.dump();
    }

    std::unique_ptr<vyx::test::RealPublicWeb> web;
    std::unique_ptr<PaymentsWindowHarness> harness;
};

TEST_F(ClosedWindowPublisher, PublishesTheRowsTheWindowsSynchronisationPublishes)
{
    auto window = harness->open(std::string(PaymentsWindowHarness::EVENT_ID), std::nullopt, false);
    PaymentsWindowHarness::settle(*window);
    const auto by_window = web_rows();
    ASSERT_EQ(by_window.size(), 2u);
    std::string listed;
    for (const auto& [id, label] : by_window.at(ANNA).items)
        listed += id + " = " + label + "; ";
    ASSERT_EQ(by_window.at(ANNA).items.count(ANNA + "|prize|Nagydíj (1. hely)"), 1u) << listed;
    // The start items carry their class's day, whichever road published them.
    const auto label_of = [&](const std::string& key, const std::string& id) {
        const auto& items = by_window.at(key).items;
        const auto found = items.find(key + id);
        return found == items.end() ? std::string("nincs ilyen tétel") : found->second;
    };
    EXPECT_EQ(label_of(ANNA, "|start|1.) 100 cm"), "Startdíj: 1.) 100 cm (2026.05.02)") << listed;
    EXPECT_EQ(label_of(PETER, "|start|2.) 110 cm"), "Startdíj: 2.) 110 cm (2026.05.03)");
    // Closed before the publisher runs, so the second set of rows cannot come from the window.
    window.reset();

    // With the table emptied, equal rows afterwards can only have been written by the publisher,
    // not left over from the window.
    web->execute("DELETE FROM rider_invoices WHERE event_id = '555'");
    const Json result = publish("office");
    EXPECT_EQ(result.value("updated", 0), 2) << result.dump();
    EXPECT_EQ(result.value("file_name", std::string()),
              (event_file("payments_cache") / "charges.xlsx").string());
    EXPECT_EQ(web_rows(), by_window);
}

TEST_F(ClosedWindowPublisher, ALocallyPaidRowGoesOutPaidAndRowsOnlyTheVenueServerHasStayOut)
{
    // The local state says paid while the venue server is told below that the same row is unpaid;
    // the local payment has to win on the web.
    common::write_json_atomic(
        event_file("payments/charges.xlsx.json"),
        Json{{"rows",
              {{ANNA,
                {{"paid", true}, {"payment_method", "Készpénz"}, {"paid_at", "2026-05-01 10:00:00"}}}}}});
    venue_writes(ANNA, Json{{"paid", false}, {"rider_name", "Kovács Anna"}});
    // This key is neither in the charges nor marked as local only, so it must not be published.
    venue_writes("900|H9", Json{{"paid", false}, {"rider_name", "Csak Szerver"}});

    publish("office");
    const auto rows = web_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows.at(ANNA).paid);
    EXPECT_EQ(rows.at(ANNA).method, "Készpénz");
    EXPECT_FALSE(rows.at(PETER).paid);
    EXPECT_EQ(rows.count("900|H9"), 0u);
}

TEST_F(ClosedWindowPublisher, AnotherDesksRiderOnlyRowStaysOnTheWebWhileThisWindowIsClosed)
{
    // Desk B bills Anna's hay to the rider; this desk's window stays closed and publishes on its own.
    venue_writes("101|", Json{{"license_no", "101"},
                              {"rider_name", "Kovács Anna"},
                              {"horse_no", ""},
                              {"horse_name", ""},
                              {"local_only", true},
                              {"extras", {{"Kis széna", 3000.0}}}});
    const Json result = publish("office");
    // Two rows come from the charges, Anna's and Péter's, and the third is the rider-only row.
    EXPECT_EQ(result.value("updated", 0), 3) << result.dump();
    const auto rows = web_rows();
    ASSERT_EQ(rows.count("101|"), 1u) << "the row only the venue server holds is published as it holds it";
    EXPECT_EQ(rows.at("101|").total, 3000.0);
    std::string labels;
    for (const auto& [id, label] : rows.at("101|").items)
        labels += label + "; ";
    EXPECT_NE(labels.find("Kis széna"), std::string::npos) << labels;
    EXPECT_EQ(rows.count(ANNA), 1u);
    EXPECT_EQ(rows.count(PETER), 1u);
}

TEST_F(ClosedWindowPublisher, OnlyRowWritingRolesWriteTheWebsPaymentsBack)
{
    struct Case
    {
        const char* role;
        long long written_back;
    };
    // Each round starts from an unpaid row on both sides, lets the web turn paid, and publishes
    // under the role being tested.
    for (const Case& c : {Case{"tower", 0}, Case{"office", 1}}) {
        SCOPED_TRACE(c.role);
        venue_writes(PETER, Json{{"paid", false}, {"rider_name", "Szabó Péter"}});
        // This first publication puts Péter's row on the web; without it the update below would
        // find nothing to mark as paid in the first round.
        publish("office");
        // Péter paid online meanwhile.
        web->execute("UPDATE rider_invoices SET paid = 1, payment_method = 'SimplePay online', "
                     "paid_at = '2026-05-01T10:00:00+00:00' WHERE row_key = '102|H2'");
        const Json before = desk().payment_rows(PaymentsWindowHarness::EVENT_ID).at("rows").at(PETER);

        const Json result = publish(c.role);
        // Both roles publish both rows; they differ only in what flows back to the venue server.
        EXPECT_EQ(result.value("updated", 0), 2) << result.dump();
        // The default of -1 keeps a missing count from passing as the tower's expected 0.
        EXPECT_EQ(result.value("web_payment_updates", -1LL), c.written_back);
        const Json after = desk().payment_rows(PaymentsWindowHarness::EVENT_ID).at("rows").at(PETER);
        EXPECT_EQ(after.at("payload").value("paid", false), c.written_back > 0);
        // A write back raises the version by exactly one: from 5, the tower leaves 5 and the
        // office makes it 6.
        EXPECT_EQ(after.value("version", 0) - before.value("version", 0), c.written_back);
        // Undoes the online payment for the next round. Otherwise that round's first office
        // publication would already write it back, and the version would not rise between the two
        // readings.
        web->execute("UPDATE rider_invoices SET paid = 0, payment_method = '', paid_at = '' "
                     "WHERE row_key = '102|H2'");
    }
}

TEST_F(ClosedWindowPublisher, WithTheVenueServerDownNothingReachesTheWeb)
{
    harness->venue.reset();
    // Nothing was published earlier in this test, so an empty table afterwards shows that the
    // failure came before any row was sent.
    EXPECT_ANY_THROW(publish("office"));
    EXPECT_TRUE(web_rows().empty());
}

TEST_F(ClosedWindowPublisher, AnEventWithoutAChargesAddressIsSkipped)
{
    // Calls the publisher directly, because the fixture's helper always passes the harness's event
    // and class list.
    net::client::SyncConfig config = startup::network_config(harness->settings, &harness->secrets);
    const auto publisher =
        closed_window_payment_publisher(harness->settings, &harness->secrets, harness->transport);
    const Json result = publisher("", Json::array(), config, harness->owner.source);
    EXPECT_EQ(result, (Json{{"updated", 0}, {"skipped", "no_payment_url"}}));
    // The skip is decided before any download, so the charges are not even requested.
    EXPECT_EQ(harness->charges_downloads(), 0);
    EXPECT_TRUE(web_rows().empty());
}

} // namespace
} // namespace vyx::gui::payments_window
