#include <fstream>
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
#include "fake_szamlazz_agent.h"
#include "net/http/client.h"
#include "net/http/sync_credentials.h"
#include "smtp/smtp_fake.h"
#include "web/database.h"
#include "web/payments/payment_configuration.h"
#include "web/payments/payment_service.h"
#include "web/payments/tower_accounting.h"
#include "web/receipts/receipt_configuration.h"
#include "web/record_store.h"
#include "web/secret_store.h"
#include "web/settings_store.h"

namespace vyx::web::receipts
{
namespace
{

namespace http = vyx::net::http;
using namespace std::chrono_literals;
using nlohmann::json;
using payments::create_public_payment;
using payments::ensure_item_reservation;
using payments::ItemReservationState;

constexpr const char* MERCHANT = "PUBLICTESTHUF";
constexpr const char* SECRET = "FxDa5w314kLlNseq2sKuVwaqZshZT5d6";
constexpr const char* ENCRYPTION_KEY = "venue-road-encryption-key";
constexpr const char* ADMIN_TOKEN = "venue-road-admin-token";
constexpr const char* VENUE_KEY = "venue-key-for-the-receipt-road-test-01";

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

// The whole road on the real programs: the venue server's replication worker reserves and commits the
// payment that SimplePay finished, its acknowledgement queues the receipt, the Agent fake issues it, the
// status route shows it and the SMTP fake receives its PDF.
class ReceiptVenueRoad : public testing::Test
{
protected:
    void SetUp() override
    {
        fake.start();
        agent.start();
        const auto trusted = dir.path() / "trusted.pem";
        {
            std::ofstream out(trusted, std::ios::binary);
            for (const auto& file : {agent.ca_file(), smtp.ca_file()})
                out << std::ifstream(file, std::ios::binary).rdbuf() << "\n";
        }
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
                                  {"VYX_SZAMLAZZ_AGENT_URL", agent.url()},
                                  {"VYX_TLS_CA_FILE", trusted.string()},
                                  {"VYX_SMTP_HOST", "127.0.0.1"},
                                  {"VYX_SMTP_PORT", std::to_string(smtp.port())},
                                  {"VYX_SMTP_USERNAME", "mailer"},
                                  {"VYX_SMTP_PASSWORD", "mail-secret"},
                                  {"VYX_MAIL_FROM", "kavro@vyx.test"},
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
            for (const auto& key : payments::legal_required_keys())
                set_setting_text(session, key, "kitöltve");
            // Sandbox SimplePay, but a test account at the Agent: documents are issued for real.
            set_setting_text(session, TEST_ACCOUNT_SETTING, "true");
            set_setting_text(session, RECEIPTS_ENABLED_SETTING, "true");
            set_setting_text(session, AGENT_KEY_SETTING, encrypt_secret(settings, "venue-road-agent-key"));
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
                .set("horse_name", "Csillag")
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

    vyx::test::TempDir dir;
    Settings settings;
    vyx::test::FakeSimplePay fake{MERCHANT, SECRET};
    vyx::test::SzamlazzAgentFake agent;
    vyx::test::SmtpFake smtp{dir.path() / "smtp"};
    std::unique_ptr<vyx::test::ChildProcess> web_child;
    std::unique_ptr<vyx::test::ChildProcess> venue_child;
    std::unique_ptr<Database> db;
    http::HttpClient client;
    std::string web;
    std::string venue;
    std::string source;
    std::map<std::string, Record> rows;
};

TEST_F(ReceiptVenueRoad, VenueAppliedPaymentIsReceiptedShownAndMailed)
{
    ItemReservationState state;
    while (true) {
        auto session = db->session();
        state =
            ensure_item_reservation(session, event(), {rows.at("r1"), rows.at("r2")}, "eva@lovas.test|L-1");
        if (state.status != "pending" || !venue_child->running())
            break;
        session.close();
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(state.status, "applied") << state.to_json().dump() << venue_child->output();
    Record payment("simplepay_transactions");
    {
        auto session = db->session();
        payment = create_public_payment(settings, session, "812", {rows.at("r1"), rows.at("r2")}, 2300,
                                        "Kovács Éva", "eva@lovas.test", {}, true, std::nullopt, "receipt",
                                        std::nullopt, {source, state.reservation_id, state.expires_at})
                      .transaction;
    }
    ASSERT_EQ(fake.post_ipn(web + "/payments/simplepay/ipn", payment.text("reference"), "FINISHED",
                            payment.text("provider_transaction_id"))
                  .status,
              200);

    // The payer's page polls the status route until the document is there.
    json status;
    for (int i = 0; i < 2400; ++i) {
        ASSERT_TRUE(venue_child->running()) << venue_child->output();
        status = json::parse(
            send(client, "GET", web + "/api/payments/status?reference=" + payment.text("reference"), {}, {})
                .body);
        const auto document = status["document"]["status"].get<std::string>();
        if (document == "issued" || document == "error")
            break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(status["accounting_committed"], true);
    ASSERT_EQ(status["document"]["status"], "issued") << status.dump() << web_child->output();
    EXPECT_EQ(status["document"]["number"], "VNYUG-2026-1");
    const auto pdf = send(client, "GET", web + status["document"]["download_url"].get<std::string>(), {}, {});
    ASSERT_EQ(pdf.status, 200);
    EXPECT_EQ(pdf.body.rfind("%PDF", 0), 0U);

    ASSERT_TRUE(smtp.wait_for(1)) << web_child->output();
    bool attached = false;
    for (const auto& part : vyx::test::mail_parts(smtp.messages().front().data)) {
        if (part.content_type().rfind("application/pdf", 0) == 0)
            attached = part.body == pdf.body;
    }
    EXPECT_TRUE(attached);
    EXPECT_EQ(agent.requests(vyx::test::SzamlazzAgentFake::RECEIPT).size(), 1U);
}

} // namespace
} // namespace vyx::web::receipts
