#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/free_port.h"
#include "../../support/child_process.h"
#include "../../support/temp_dir.h"
#include "common/crypto.h"
#include "fake_simplepay.h"
#include "net/http/client.h"
#include "net/http/sync_credentials.h"
#include "web/database.h"
#include "web/payments/payment_configuration.h"
#include "web/payments/payment_service.h"
#include "web/payments/tower_accounting.h"
#include "web/record_store.h"
#include "web/secret_store.h"
#include "web/settings_store.h"

namespace vyx::web::payments
{
namespace
{

namespace http = vyx::net::http;
using namespace std::chrono_literals;
using nlohmann::json;
using OJson = nlohmann::ordered_json;

constexpr const char* MERCHANT = "PUBLICTESTHUF";
constexpr const char* SECRET = "FxDa5w314kLlNseq2sKuVwaqZshZT5d6";
constexpr const char* ENCRYPTION_KEY = "two-phase-encryption-key";
constexpr const char* ADMIN_TOKEN = "two-phase-admin-token";
constexpr const char* VENUE_KEY = "venue-key-for-the-two-phase-test-0001";

using vyx::test::free_port;

http::ClientResponse send(http::HttpClient& client, const std::string& method, const std::string& url,
                          const std::string& body, http::Headers headers)
{
    http::ClientRequest request;
    request.method = method;
    request.url = url;
    request.body = body;
    request.headers = std::move(headers);
    if (!body.empty())
        request.headers.set("Content-Type", "application/json");
    request.throw_on_error_status = false;
    return client.send(request);
}

// A real venue server whose replication worker pulls the web's reservation and commit commands,
// applies them in its own database and acknowledges them to the real public web.
class TwoPhaseVenue : public testing::Test
{
protected:
    void SetUp() override
    {
        fake.start();
        settings.secret_encryption_key = ENCRYPTION_KEY;
        settings.simplepay_sandbox_api = fake.api_url();
        const auto web_port = free_port();
        web = "http://127.0.0.1:" + std::to_string(web_port);
        const auto database_url = "sqlite:///" + (dir.path() / "web.db").string();
        web_child = std::make_unique<vyx::test::ChildProcess>(
            vyx::test::program_path(), std::vector<std::string>{"--public-web"},
            vyx::test::EnvChanges{{"VYX_ADMIN_TOKEN", ADMIN_TOKEN},
                                  {"VYX_PUBLIC_WEB_PORT", std::to_string(web_port)},
                                  {"VYX_DATABASE_URL", database_url},
                                  {"VYX_SECRET_ENCRYPTION_KEY", ENCRYPTION_KEY},
                                  {"VYX_SIMPLEPAY_SANDBOX_API", fake.api_url()},
                                  {"VYX_APP_DATA_DIR", (dir.path() / "web-data").string()},
                                  {"VYX_OUTPUT_DIR", (dir.path() / "web-out").string()},
                                  {"VYX_LOCAL_WEB", std::nullopt}});
        while (true) {
            ASSERT_TRUE(web_child->running()) << web_child->output();
            try {
                if (client.get(web + "/api/health").status == 200)
                    break;
            } catch (const http::HttpError&) {
            }
            std::this_thread::sleep_for(20ms);
        }
        http::Headers admin;
        admin.set("X-Admin-Token", ADMIN_TOKEN);
        ASSERT_EQ(send(client, "POST", web + "/api/admin/organisers",
                       json{{"license_id", "org-1"},
                            {"email", "org-1@klub.test"},
                            {"name", "org-1"},
                            {"password", "szervezo-jelszo"}}
                           .dump(),
                       admin)
                      .status,
                  201);
        const auto issued = send(client, "POST", web + "/api/admin/organisers/org-1/desktop-credentials",
                                 json{{"label", "torony"}}.dump(), admin);
        ASSERT_EQ(issued.status / 100, 2) << issued.body;
        const std::string token = json::parse(issued.body)["token"];
        source = common::sha256_hex("vyx-local-first:" + http::own_machine_code());

        db = Database::open(database_url);
        {
            auto session = db->session();
            set_setting_text(session, "online_payments_enabled", "true");
            set_setting_text(session, "payment_provider", "simplepay");
            set_setting_text(session, "payment_merchant_id", MERCHANT);
            set_setting_text(session, "payment_api_secret_encrypted", encrypt_secret(settings, SECRET));
            for (const auto& key : legal_required_keys())
                set_setting_text(session, key, "kitöltve");
            insert(session, Record("events").set("id", "812").set("name", "Tavaszi Kupa"));
            session.commit();
        }

        const auto venue_port = free_port();
        venue = "http://127.0.0.1:" + std::to_string(venue_port);
        venue_child = std::make_unique<vyx::test::ChildProcess>(
            vyx::test::program_path(),
            std::vector<std::string>{"--kavro-server", "--host", "127.0.0.1", "--port",
                                     std::to_string(venue_port), "--database",
                                     (dir.path() / "venue" / "kavro.db").string()},
            vyx::test::EnvChanges{{"VYX_VENUE_KEY", VENUE_KEY},
                                  {"VYX_KAVRO_DISCOVERY_BIND", "127.0.0.1:0"},
                                  {"VYX_CLOUD_SYNC_URL", web},
                                  {"VYX_CLOUD_SYNC_TOKEN", token},
                                  {"VYX_APP_DATA_DIR", (dir.path() / "venue-data").string()},
                                  {"VYX_OUTPUT_DIR", (dir.path() / "venue-out").string()}});
        const std::string banner = "Kavro server: http://127.0.0.1:" + std::to_string(venue_port);
        while (venue_child->output().find(banner) == std::string::npos) {
            ASSERT_TRUE(venue_child->running()) << venue_child->output();
            std::this_thread::sleep_for(20ms);
        }
        // The office's first payment row reaches the web and registers the venue server there.
        http::Headers office;
        office.set("X-Kavro-Key", VENUE_KEY);
        office.set("X-Kavro-Client", "office-1");
        office.set("X-Kavro-Role", "office");
        const auto written =
            send(client, "POST", venue + "/api/events/812/payments/sync",
                 json{{"changes", json::array({{{"row_key", "r1"},
                                                {"payload", {{"paid", false}, {"amount", 1500}}},
                                                {"base_version", 0}}})}}
                     .dump(),
                 office);
        ASSERT_EQ(written.status, 200) << written.body;
        while (true) {
            ASSERT_TRUE(venue_child->running()) << venue_child->output();
            auto session = db->session();
            if (find(session, "kavro_server_nodes", Value{source}))
                break;
            session.close();
            std::this_thread::sleep_for(50ms);
        }
        auto session = db->session();
        Record bound("events");
        bound.set("id", "812").set("server_id", source);
        update(session, bound);
        for (const auto& [key, items] : std::vector<std::pair<std::string, std::string>>{
                 {"r1", R"([{"kind":"start","amount":1500,"desktop_item_id":"r1|start|1"}])"},
                 {"r2", R"([{"kind":"box","amount":800,"desktop_item_id":"r2|box|1"}])"},
                 {"r3", R"([{"kind":"box","amount":600,"desktop_item_id":"r3|box|1"}])"}}) {
            Record row("rider_invoices");
            row.set("event_id", "812")
                .set("row_key", key)
                .set("license_no", "L-1")
                .set("rider_name", "Kovács Éva")
                .set("total_huf", Value{1000.0})
                .set("items_json", items);
            rows.insert_or_assign(key, insert(session, row));
        }
        session.commit();
    }

    void TearDown() override
    {
        db.reset();
        if (venue_child)
            venue_child->stop();
        if (web_child)
            web_child->stop();
    }

    Record event()
    {
        auto session = db->session();
        return *find(session, "events", Value{std::string("812")});
    }

    // Asks for the reservation until the venue server has answered it.
    ItemReservationState reserved(const std::vector<Record>& invoices, const std::string& actor)
    {
        while (true) {
            auto session = db->session();
            auto state = ensure_item_reservation(session, event(), invoices, actor);
            if (state.status != "pending" || !venue_child->running())
                return state;
            session.close();
            std::this_thread::sleep_for(50ms);
        }
    }

    Record transaction_when(const Record& payment, const std::function<bool(const Record&)>& done)
    {
        while (true) {
            auto session = db->session();
            auto current = *find(session, "simplepay_transactions", payment.value("id"));
            if (done(current) || !venue_child->running())
                return current;
            session.close();
            std::this_thread::sleep_for(50ms);
        }
    }

    Record start(const std::vector<Record>& invoices, std::int64_t amount, const std::string& reservation_id,
                 std::optional<common::UtcTime> deadline)
    {
        auto session = db->session();
        return create_public_payment(settings, session, "812", invoices, amount, "Kovács Éva",
                                     "eva@lovas.test", {}, false, std::nullopt, "receipt", std::nullopt,
                                     {source, reservation_id, deadline})
            .transaction;
    }

    Record invoice(const std::string& key)
    {
        auto session = db->session();
        return *find(session, "rider_invoices", rows.at(key).value("id"));
    }

    vyx::test::TempDir dir;
    Settings settings;
    vyx::test::FakeSimplePay fake{MERCHANT, SECRET};
    std::unique_ptr<vyx::test::ChildProcess> web_child;
    std::unique_ptr<vyx::test::ChildProcess> venue_child;
    std::unique_ptr<Database> db;
    http::HttpClient client;
    std::string web;
    std::string venue;
    std::string source;
    std::map<std::string, Record> rows;
};

TEST_F(TwoPhaseVenue, AReservedPaymentIsCommittedOnTheVenueServerAndARefundUnpaysOnlyItsOwnRows)
{
    const auto state = reserved({rows.at("r1"), rows.at("r2")}, "eva@lovas.test|L-1");
    ASSERT_EQ(state.status, "applied") << state.to_json().dump() << venue_child->output();
    EXPECT_EQ(state.result["reserved"], true);
    ASSERT_TRUE(state.expires_at);
    // Another payer cannot take the same items meanwhile.
    EXPECT_EQ(reserved({rows.at("r2")}, "other@lovas.test|L-2").status, "conflict");

    const auto payment = start({rows.at("r1"), rows.at("r2")}, 2300, state.reservation_id, state.expires_at);
    EXPECT_EQ(payment.text("tower_commit_status"), "reserved");
    const auto ipn = fake.post_ipn(web + "/payments/simplepay/ipn", payment.text("reference"), "FINISHED",
                                   payment.text("provider_transaction_id"));
    ASSERT_EQ(ipn.status, 200) << ipn.body;
    const auto committed =
        transaction_when(payment, [](const Record& t) { return t.text("tower_commit_status") != "pending"; });
    ASSERT_EQ(committed.text("tower_commit_status"), "applied")
        << committed.text("tower_commit_error") << venue_child->output();
    for (const auto* key : {"r1", "r2"}) {
        const auto row = invoice(key);
        EXPECT_TRUE(row.boolean("paid")) << key;
        EXPECT_EQ(row.text("payment_method"), "SimplePay online");
        EXPECT_NE(row.text("payment_note").find("torony visszaigazolva"), std::string::npos);
    }
    EXPECT_FALSE(invoice("r3").boolean("paid"));
    const auto status = json::parse(
        send(client, "GET", web + "/api/payments/status?reference=" + payment.text("reference"), {}, {})
            .body);
    EXPECT_EQ(status["accounting_committed"], true);

    // The office later marked one row paid in cash; SimplePay then refunds the card payment.
    {
        auto session = db->session();
        Record cash("rider_invoices");
        cash.set("id", rows.at("r2").integer("id")).set("payment_method", "Készpénz");
        update(session, cash);
        session.commit();
    }
    ASSERT_EQ(fake.post_ipn(web + "/payments/simplepay/ipn", payment.text("reference"), "REFUND",
                            payment.text("provider_transaction_id"))
                  .status,
              200);
    EXPECT_FALSE(invoice("r1").boolean("paid"));
    EXPECT_TRUE(invoice("r2").boolean("paid"));
}

TEST_F(TwoPhaseVenue, ACommitWhoseItemsAnotherClaimHoldsLeavesTheRowsUnpaid)
{
    const auto holder = reserved({rows.at("r3")}, "first@lovas.test|L-1");
    ASSERT_EQ(holder.status, "applied") << holder.to_json().dump();
    // A payment whose reservation is not the one holding the item.
    const auto payment = start({rows.at("r3")}, 600, "not-the-holder", std::nullopt);
    ASSERT_EQ(fake.post_ipn(web + "/payments/simplepay/ipn", payment.text("reference"), "FINISHED",
                            payment.text("provider_transaction_id"))
                  .status,
              200);
    const auto closed =
        transaction_when(payment, [](const Record& t) { return t.text("tower_commit_status") != "pending"; });
    EXPECT_EQ(closed.text("tower_commit_status"), "conflict") << venue_child->output();
    EXPECT_EQ(closed.text("status"), "FINISHED");
    EXPECT_FALSE(invoice("r3").boolean("paid"));
}

} // namespace
} // namespace vyx::web::payments
