/*
 * Follows one payment through separately running web and venue programs, with fakes for SimplePay,
 * the Agent and the mail server. SetUp starts the fakes, passes their addresses to the programs
 * through environment variables and writes the remaining settings into the database. The test
 * reserves two rows, creates the payment for that reservation and reports it as finished; from
 * there on it only watches through HTTP and the mail fake. The steps depend on each other in that
 * order, since the payment carries the reservation's id and expiry.
 */
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/temp_dir.h"
#include "../../support/web/venue_road.h"
#include "../simplepay_settings.h"
#include "fake_simplepay.h"
#include "fake_szamlazz_agent.h"
#include "smtp/smtp_fake.h"
#include "web/platform/database.h"
#include "web/payments/payment_configuration.h"
#include "web/payments/payment_service.h"
#include "web/payments/tower_accounting.h"
#include "web/receipts/receipt_configuration.h"
#include "web/platform/record_store.h"
#include "web/platform/secret_store.h"
#include "web/platform/settings_store.h"

namespace vyx::web::receipts
{
namespace
{

using namespace std::chrono_literals;
using nlohmann::json;
using payments::create_public_payment;

// The merchant and its secret go both to the SimplePay fake and into the stored settings; the two
// sides have to agree on them.
constexpr const char* MERCHANT = "PUBLICTESTHUF";
constexpr const char* SECRET = "FxFa2x685sOpBsle2lUtHyldJayXR4y7";
// The test encrypts the stored keys with this value and the programs get the same one in their
// environment. If the two differed, the programs could not decrypt the settings.
constexpr const char* ENCRYPTION_KEY = "venue-road-encryption-key";

// The whole road on the real programs: the venue server's replication worker reserves and commits the
// payment that SimplePay finished, its acknowledgement queues the receipt, the Agent fake issues it, the
// status route shows it and the SMTP fake receives its PDF.
class ReceiptVenueRoad : public testing::Test
{
protected:
    void SetUp() override
    {
        // The fakes come first because their addresses and CA files are needed for the environment
        // of the programs, which is fixed once they start.
        fake.start();
        agent.start();
        const auto trusted = dir.path() / "trusted.pem";
        {
            // The inner block closes the stream, so the bundle is fully written before a program
            // reads it.
            std::ofstream out(trusted, std::ios::binary);
            for (const auto& file : {agent.ca_file(), smtp.ca_file()})
                out << std::ifstream(file, std::ios::binary).rdbuf() << "\n";
        }
        settings.secret_encryption_key = ENCRYPTION_KEY;
        settings.simplepay_sandbox_api = fake.api_url();
        // A fatal failure inside a called function does not end the caller by itself; this macro
        // stops SetUp before it uses a road that did not start.
        ASSERT_NO_FATAL_FAILURE(road.start(dir.path(), {{"VYX_SECRET_ENCRYPTION_KEY", ENCRYPTION_KEY},
                                                        {"VYX_SIMPLEPAY_SANDBOX_API", fake.api_url()},
                                                        {"VYX_SZAMLAZZ_AGENT_URL", agent.url()},
                                                        {"VYX_TLS_CA_FILE", trusted.string()},
                                                        {"VYX_SMTP_HOST", "127.0.0.1"},
                                                        {"VYX_SMTP_PORT", std::to_string(smtp.port())},
                                                        {"VYX_SMTP_USERNAME", "mailer"},
                                                        {"VYX_SMTP_PASSWORD", "mail-secret"},
                                                        {"VYX_MAIL_FROM", "kavro@vyx.test"}}));
        web = road.web->base;
        auto session = road.db->session();
        test::open_simplepay_payments(session, settings, MERCHANT, SECRET);
        // Sandbox SimplePay, but a test account at the Agent: documents are issued for real.
        set_setting_text(session, TEST_ACCOUNT_SETTING, "true");
        set_setting_text(session, RECEIPTS_ENABLED_SETTING, "true");
        set_setting_text(session, AGENT_KEY_SETTING, encrypt_secret(settings, "venue-road-agent-key"));
        // The programs read the database through their own connections and see these settings only
        // after the commit.
        session.commit();
    }

    vyx::test::TempDir dir;
    Settings settings;
    vyx::test::FakeSimplePay fake{MERCHANT, SECRET};
    vyx::test::SzamlazzAgentFake agent;
    vyx::test::SmtpFake smtp{dir.path() / "smtp"};
    vyx::test::VenueRoad road;
    std::string web;
    // A reference and not a copy, so it follows what road holds. It is declared after road, which
    // it refers to.
    const std::map<std::string, Record>& rows = road.rows;
};

TEST_F(ReceiptVenueRoad, VenueAppliedPaymentIsReceiptedShownAndMailed)
{
    const auto state = road.reserved({rows.at("r1"), rows.at("r2")}, "eva@lovas.test|L-1");
    ASSERT_EQ(state.status, "applied") << state.to_json().dump() << road.venue_child->output();
    // Declared outside the block because the reference and provider id are needed after the
    // session has closed.
    Record payment("simplepay_transactions");
    {
        auto session = road.db->session();
        payment = create_public_payment(settings, session, "812", {rows.at("r1"), rows.at("r2")}, 2300,
                                        "Kovács Éva", "eva@lovas.test", {}, true, std::nullopt, "receipt",
                                        std::nullopt, {road.source, state.reservation_id, state.expires_at})
                      .transaction;
    }
    // The notice goes to the running web program over HTTP. The answer 200 only says that it was
    // taken; the receipt follows later, so the test has to poll.
    ASSERT_EQ(fake.post_ipn(web + "/payments/simplepay/ipn", payment.text("reference"), "FINISHED",
                            payment.text("provider_transaction_id"))
                  .status,
              200);

    // The payer's page polls the status route until the document is there.
    json status;
    // 2400 rounds of 50 ms allow at least two minutes. The loop ends early on issued or error, and
    // the test stops at once with the program's output if the venue server has died.
    for (int i = 0; i < 2400; ++i) {
        ASSERT_TRUE(road.venue_child->running()) << road.venue_child->output();
        status = json::parse(
            road.web->call("GET", "/api/payments/status?reference=" + payment.text("reference")).body);
        const auto document = status["document"]["status"].get<std::string>();
        if (document == "issued" || document == "error")
            break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(status["accounting_committed"], true);
    // This has to be fatal, as the number and the download address below are read from the same
    // document.
    ASSERT_EQ(status["document"]["status"], "issued") << status.dump() << road.web->child->output();
    EXPECT_EQ(status["document"]["number"], "VNYUG-2026-1");
    const auto pdf = road.web->call("GET", status["document"]["download_url"].get<std::string>());
    ASSERT_EQ(pdf.status, 200);
    EXPECT_EQ(pdf.body.rfind("%PDF", 0), 0U);

    // The mail can arrive after the status already says issued, so it needs a wait of its own.
    ASSERT_TRUE(smtp.wait_for(1)) << road.web->child->output();
    bool attached = false;
    for (const auto& part : vyx::test::mail_parts(smtp.messages().front().data)) {
        // The attachment has to equal the downloaded PDF byte for byte.
        if (part.content_type().rfind("application/pdf", 0) == 0)
            attached = part.body == pdf.body;
    }
    EXPECT_TRUE(attached);
    // Repeated status polls and the mailing must not issue a second receipt for the same payment.
    EXPECT_EQ(agent.requests(vyx::test::SzamlazzAgentFake::RECEIPT).size(), 1U);
}

} // namespace
} // namespace vyx::web::receipts
