/*
 * Follows an online payment from its start to the issued receipt or invoice, with the web program
 * running as a separate process. The test and the program share one database: the test writes
 * settings and starts payments there, then acts as the payment provider and the venue server over
 * HTTP. A test calls start_payment, then finish_and_commit, then poll_document, and finally looks
 * at what the agent and mail fakes received. The steps can't be swapped, since the document
 * follows the applied payment. The whole set runs once for each database backend.
 */
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "../../support/temp_dir.h"
#include "../../support/web/real_public_web.h"
#include "../web_database_fixture.h"
#include "../simplepay_settings.h"
#include "fake_simplepay.h"
#include "fake_szamlazz_agent.h"
#include "http/client.h"
#include "smtp/smtp_fake.h"
#include "web/platform/database.h"
#include "web/payments/payment_configuration.h"
#include "web/payments/payment_service.h"
#include "web/receipts/receipt_configuration.h"
#include "web/platform/record_store.h"
#include "web/platform/secret_store.h"
#include "web/platform/settings_store.h"

namespace vyx::web::receipts
{
namespace
{

namespace http = vyx::http;
using namespace std::chrono_literals;
using nlohmann::json;
using vyx::test::SzamlazzAgentFake;

constexpr const char* MERCHANT = "PUBLICTESTHUF";
constexpr const char* SECRET = "FxFa2x685sOpBsle2lUtHyldJayXR4y7";
constexpr const char* ENCRYPTION_KEY = "receipts-blackbox-encryption-key";
constexpr const char* ADMIN_TOKEN = vyx::test::RealPublicWeb::ADMIN_TOKEN;
constexpr const char* AGENT_KEY = "agent-key-of-the-organiser";

// Returns the text of the matching elements in document order. Matching on local-name() ignores
// namespaces, which a plain XPath name would not. XML without a match gives an empty list. The
// name is pasted into the expression, so it must not contain a single quote.
std::vector<std::string> all_elements(const std::string& xml, const std::string& name)
{
    pugi::xml_document document;
    document.load_string(xml.c_str());
    std::vector<std::string> out;
    for (const auto& found : document.select_nodes(("//*[local-name()='" + name + "']").c_str()))
        out.emplace_back(found.node().child_value());
    return out;
}

// The real program in --public-web mode beside the SimplePay, Agent and SMTP fakes, on SQLite or
// PostgreSQL. Payments start through the payment service on the same database, as the intent routes
// would; the venue server's part is its command pull and acknowledgement over HTTP.
class ReceiptRoad : public testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        // Skipping here leaves db and web null. TearDown still runs afterwards, and resetting null
        // pointers does nothing.
        if (GetParam() == "postgresql" && !web::test::postgres_url())
            GTEST_SKIP() << "VYX_TEST_POSTGRES_URL is not set";
        simplepay.start();
        agent.start();
        const auto trusted = dir.path() / "trusted.pem";
        {
            // The program takes a single CA file, so the certificates of the agent and mail fakes
            // are joined into one, with a newline between them. The inner scope closes the stream,
            // so the file is fully written before the program starts.
            std::ofstream out(trusted, std::ios::binary);
            for (const auto& file : {agent.ca_file(), smtp.ca_file()})
                out << std::ifstream(file, std::ios::binary).rdbuf() << "\n";
        }
        // The test and the program need the same encryption key: the agent key is encrypted here,
        // stored in the database and used by the other process.
        settings.secret_encryption_key = ENCRYPTION_KEY;
        settings.simplepay_sandbox_api = simplepay.api_url();
        settings.simplepay_live_api = simplepay.api_url();
        // The fakes must already be listening at this point, because their URLs and ports are
        // handed over as environment variables when the process starts.
        web = std::make_unique<vyx::test::RealPublicWeb>(
            dir.path(), GetParam(),
            vyx::test::EnvChanges{{"VYX_SECRET_ENCRYPTION_KEY", ENCRYPTION_KEY},
                                  {"VYX_SIMPLEPAY_SANDBOX_API", simplepay.api_url()},
                                  {"VYX_SIMPLEPAY_LIVE_API", simplepay.api_url()},
                                  {"VYX_SZAMLAZZ_AGENT_URL", agent.url()},
                                  {"VYX_TLS_CA_FILE", trusted.string()},
                                  {"VYX_SMTP_HOST", "127.0.0.1"},
                                  {"VYX_SMTP_PORT", std::to_string(smtp.port())},
                                  {"VYX_SMTP_USERNAME", "mailer"},
                                  {"VYX_SMTP_PASSWORD", "mail-secret"},
                                  {"VYX_MAIL_FROM", "kavro@vyx.test"}});
        ASSERT_TRUE(web->child->running()) << web->child->output();
        base = web->base;
        // A separate connection to the program's database. Changes made through it become visible
        // to the program after a commit.
        db = Database::open(web->database_url);
        auto session = db->session();
        test::open_simplepay_payments(session, settings, MERCHANT, SECRET);
        // Live is the starting mode for all the tests; payments still reach the fake, since both
        // API addresses point at it. The sandbox test changes this setting itself.
        set_setting_text(session, PAYMENT_ENVIRONMENT_SETTING, "live");
        set_setting_text(session, RECEIPTS_ENABLED_SETTING, "true");
        set_setting_text(session, AGENT_KEY_SETTING, encrypt_secret(settings, AGENT_KEY));
        insert(session, Record("kavro_server_nodes").set("id", "venue-1"));
        insert(session,
               Record("events").set("id", "812").set("name", "Tavaszi Kupa").set("server_id", "venue-1"));
        // The total equals the sum of the two items, 5000 + 3000 = 8000, and start_payment asks
        // for the same 8000. Keep the three in step when changing an amount.
        Record row("rider_invoices");
        row.set("event_id", "812")
            .set("row_key", "r1")
            .set("license_no", "L-1")
            .set("rider_name", "Kovács Éva")
            .set("horse_name", "Csillag")
            .set("total_huf", Value{8000.0})
            .set("items_json",
                 R"([{"kind":"start","amount":5000,"vat_rate":"27","desktop_item_id":"r1|start"},)"
                 R"({"kind":"box","amount":3000,"vat_rate":"27","desktop_item_id":"r1|box"}])");
        // The value returned by insert is kept, because start_payment passes this record to the
        // payment service.
        invoice = insert(session, row);
        session.commit();
    }

    void TearDown() override
    {
        // The test's connection is closed before the web program is shut down.
        db.reset();
        web.reset();
    }

    // Commits in a session of its own, so the running program can see the new value on its next
    // read.
    void set(const std::string& key, const std::string& value)
    {
        auto session = db->session();
        set_setting_text(session, key, value);
        session.commit();
    }

    // The document type is passed twice: as text, and as a flag that is true for "receipt".
    // Billing data is left empty unless the caller gives some, as the invoice test does.
    Record start_payment(const std::string& document_type,
                         const std::optional<nlohmann::ordered_json>& billing = {})
    {
        auto session = db->session();
        return payments::create_public_payment(settings, session, "812", {invoice}, 8000, "Kovács Éva",
                                               "eva@lovas.test", {}, document_type == "receipt", std::nullopt,
                                               document_type, billing, {"venue-1", "res-1", std::nullopt})
            .transaction;
    }

    http::ClientResponse call(const std::string& method, const std::string& path,
                              const std::string& body = {})
    {
        return web->admin(method, path, body);
    }

    // SimplePay reports FINISHED, then the venue server pulls the online commit and applies it.
    void finish_and_commit(const Record& payment)
    {
        const auto ipn = simplepay.post_ipn(base + "/payments/simplepay/ipn", payment.text("reference"),
                                            "FINISHED", payment.text("provider_transaction_id"));
        ASSERT_EQ(ipn.status, 200) << ipn.body;
        // Asks for commands after the last id seen, so a second call in the same test does not
        // fetch the earlier ones again.
        const auto pulled = call("GET", "/api/admin/sync/local-first/commands?source_id=venue-1&after_id=" +
                                            std::to_string(m_last_command));
        ASSERT_EQ(pulled.status, 200) << pulled.body;
        bool acknowledged = false;
        const auto commands = json::parse(pulled.body)["commands"];
        for (const auto& command : commands) {
            // The highest id is remembered for all kinds of command, including those skipped below
            // without an acknowledgement.
            m_last_command = std::max(m_last_command, command["id"].get<long long>());
            if (command["kind"] != "payments.online.commit")
                continue;
            const auto ack = call(
                "POST",
                "/api/admin/sync/local-first/commands/" + std::to_string(command["id"].get<long long>()) +
                    "/ack",
                json{{"source_id", "venue-1"}, {"status", "applied"}, {"result", json::object()}}.dump());
            ASSERT_EQ(ack.status, 200) << ack.body;
            acknowledged = true;
        }
        // Without an acknowledged commit no document could follow, so the test fails here with the
        // pulled commands rather than after a long poll.
        ASSERT_TRUE(acknowledged) << pulled.body;
    }

    // The payer's page polls the status route until the document leaves "pending".
    json poll_document(const Record& payment)
    {
        json status;
        // 3000 rounds with 10 ms pauses wait for at least 30 s before giving up. An empty state
        // counts as not finished, like "pending". Anything else ends the wait, including "error"
        // and "sandbox_skipped", so callers must check which state they got.
        for (int i = 0; i < 3000; ++i) {
            const auto answer = call("GET", "/api/payments/status?reference=" + payment.text("reference"));
            EXPECT_EQ(answer.status, 200) << answer.body;
            status = json::parse(answer.body);
            const auto state = status["document"]["status"].get<std::string>();
            if (!state.empty() && state != "pending")
                return status;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "the document stayed " << status.dump() << "\n" << web->child->output();
        return status;
    }

    // The order of the members matters: smtp builds its path from dir, so dir must come first.
    // Destruction runs backwards, which also keeps the directory until the others are gone.
    vyx::test::TempDir dir;
    std::string base;
    Settings settings;
    vyx::test::FakeSimplePay simplepay{MERCHANT, SECRET};
    SzamlazzAgentFake agent;
    vyx::test::SmtpFake smtp{dir.path() / "smtp"};
    std::unique_ptr<vyx::test::RealPublicWeb> web;
    std::unique_ptr<Database> db;
    Record invoice{"rider_invoices"};

private:
    long long m_last_command = 0;
};

TEST_P(ReceiptRoad, AppliedPaymentGetsItsReceiptWithDownloadAndMail)
{
    const auto payment = start_payment("receipt");
    finish_and_commit(payment);
    const auto status = poll_document(payment);
    ASSERT_EQ(status["document"]["status"], "issued") << status.dump();
    EXPECT_EQ(status["document"]["number"], "VNYUG-2026-1");
    EXPECT_EQ(status["receipt"]["number"], "VNYUG-2026-1");
    const std::string url = status["document"]["download_url"];
    ASSERT_FALSE(url.empty());

    const auto pdf = call("GET", url);
    ASSERT_EQ(pdf.status, 200);
    EXPECT_EQ(pdf.headers.value("Content-Type"), "application/pdf");
    // A search limited to position 0 tests for a prefix, so this checks that the body begins with
    // the PDF signature.
    EXPECT_EQ(pdf.body.rfind("%PDF", 0), 0U);

    const auto sent = agent.requests(SzamlazzAgentFake::RECEIPT);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].agent_key, AGENT_KEY);
    // Exactly two gross amounts are expected in the request, one per invoice item and in the same
    // order as items_json.
    EXPECT_EQ(all_elements(sent[0].document, "brutto"), (std::vector<std::string>{"5000", "3000"}));
    EXPECT_TRUE(agent.refusals().empty());

    // The mail may arrive after the status has turned to "issued", so it is waited for separately.
    ASSERT_TRUE(smtp.wait_for(1)) << web->child->output();
    const auto mail = smtp.messages().front();
    EXPECT_EQ(mail.recipients, std::vector<std::string>{"eva@lovas.test"});
    bool attached = false;
    for (const auto& part : vyx::test::mail_parts(mail.data)) {
        // Compares just the start of the content type, since parameters such as a file name may
        // follow it. The attachment must be byte for byte the file that the download route
        // returned.
        if (part.content_type().rfind("application/pdf", 0) == 0) {
            attached = true;
            EXPECT_EQ(part.body, pdf.body);
        }
    }
    EXPECT_TRUE(attached);
    // The agent key must not show up in what the program has printed.
    EXPECT_EQ(web->child->output().find(AGENT_KEY), std::string::npos);
}

TEST_P(ReceiptRoad, ForeignCompanyInvoiceGoesWithReverseChargeLines)
{
    const auto payment = start_payment("invoice", nlohmann::ordered_json{{"billing_name", "Pferd GmbH"},
                                                                         {"postal_code", "80331"},
                                                                         {"city", "München"},
                                                                         {"address_line", "Hauptstraße 1"},
                                                                         {"tax_number", "DE123456789"},
                                                                         {"country_code", "DE"},
                                                                         {"invoice_language", "de"}});
    finish_and_commit(payment);
    const auto status = poll_document(payment);
    ASSERT_EQ(status["document"]["status"], "issued") << status.dump();
    EXPECT_EQ(status["document"]["number"], "E-VYX-2026-1");
    EXPECT_FALSE(status["document"]["download_url"].get<std::string>().empty());
    const auto sent = agent.requests(SzamlazzAgentFake::INVOICE);
    ASSERT_EQ(sent.size(), 1U);
    // Both items are stored with a 27 percent rate, yet both lines go out with the EUT code, so
    // the billing data decides the rate here rather than the invoice row.
    EXPECT_EQ(all_elements(sent[0].document, "afakulcs"), (std::vector<std::string>{"EUT", "EUT"}));
    EXPECT_EQ(all_elements(sent[0].document, "adoszamEU"), std::vector<std::string>{"DE123456789"});
}

TEST_P(ReceiptRoad, TotalMismatchKeepsTheNumberBesideTheError)
{
    // The agent will report 7999.00 for a payment of 8000. The receipt exists at the agent by
    // then, so its number is kept, while the status is an error and no download is offered.
    agent.set_reported_gross("7999.00");
    const auto payment = start_payment("receipt");
    finish_and_commit(payment);
    const auto status = poll_document(payment);
    EXPECT_EQ(status["document"]["status"], "error");
    EXPECT_EQ(status["document"]["number"], "VNYUG-2026-1");
    EXPECT_EQ(status["document"]["download_url"], "");
    // Later polls do not send it again.
    EXPECT_EQ(call("GET", "/api/payments/status?reference=" + payment.text("reference")).status, 200);
    // Still one request after the extra poll; a second one could create another receipt for the
    // same payment.
    EXPECT_EQ(agent.requests().size(), 1U);
}

TEST_P(ReceiptRoad, SandboxPaymentIsSkippedAndIssuedForRealAfterGoingLive)
{
    set(PAYMENT_ENVIRONMENT_SETTING, "sandbox");
    // The payment is started in sandbox mode and goes through the same commit as a live one, but
    // the agent receives nothing.
    const auto payment = start_payment("receipt");
    finish_and_commit(payment);
    auto status = poll_document(payment);
    EXPECT_EQ(status["document"]["status"], "sandbox_skipped");
    EXPECT_EQ(status["document"]["message"],
              "A sandbox fizetés tesztje sikeres; valódi adóügyi bizonylat nem készült.");
    EXPECT_TRUE(agent.requests().empty());

    set(PAYMENT_ENVIRONMENT_SETTING, "live");
    // This usually returns at once with the old "sandbox_skipped", because poll_document stops at
    // any state other than empty or "pending". That is why the loop below keeps polling until
    // "issued".
    status = poll_document(payment);
    // The first poll after going live queues the real document.
    for (int i = 0; i < 3000 && status["document"]["status"] != "issued"; ++i) {
        std::this_thread::sleep_for(10ms);
        status = poll_document(payment);
    }
    EXPECT_EQ(status["document"]["status"], "issued") << status.dump();
    // Repeated polling while the document was being made still led to one request in total.
    EXPECT_EQ(agent.requests().size(), 1U);
}

// The two values are the fixture's parameter and also the suffix of the test names. The PostgreSQL
// runs are skipped when no test database is configured.
INSTANTIATE_TEST_SUITE_P(Backends, ReceiptRoad, testing::Values("sqlite", "postgresql"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
} // namespace vyx::web::receipts
