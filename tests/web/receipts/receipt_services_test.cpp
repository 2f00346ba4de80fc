/*
 * Runs the receipt services inside an App, from a finished payment in the database to the mail
 * with its PDF. The fixture stores one invoice and one payment that refers to it, and points the
 * App at local fakes of the Agent and the mail server. The test hands the payment to the
 * scheduler, and the work then goes on in the background, so the result is found by polling the
 * payment row. The suite is repeated for each database backend.
 */
#include "web/receipts/server/receipt_services.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "../web_database_fixture.h"
#include "fake_szamlazz_agent.h"
#include "smtp/smtp_fake.h"
#include "web/receipts/receipt_configuration.h"
#include "web/platform/record_store.h"
#include "web/platform/secret_store.h"
#include "web/platform/settings_store.h"
#include "web/platform/tables.h"

namespace vyx::web::receipts
{
namespace
{

using vyx::test::SzamlazzAgentFake;

// One PEM bundle that trusts both fakes' test CAs.
std::filesystem::path trust_both(const std::filesystem::path& folder, const std::filesystem::path& a,
                                 const std::filesystem::path& b)
{
    // The stream closes when the function returns, so the file is complete before a caller opens
    // it. The line break after each certificate keeps two PEM blocks apart even if the first file
    // does not end with one.
    const auto bundle = folder / "trusted.pem";
    std::ofstream out(bundle, std::ios::binary);
    for (const auto& file : {a, b})
        out << std::ifstream(file, std::ios::binary).rdbuf() << "\n";
    return bundle;
}

class ReceiptServicesTest : public web::test::WebDatabaseTest
{
protected:
    void SetUp() override
    {
        WebDatabaseTest::SetUp();
        // Returning from the base SetUp does not end this one, so a skipped backend has to be
        // caught here, before db is used.
        if (IsSkipped())
            return;
        // The Agent fake has to run before its address and CA file are copied into the settings
        // below.
        agent.start();
        std::filesystem::create_directories(dir.path() / "static");
        Settings settings;
        settings.secret_encryption_key = "a-strong-secret-encryption-key-for-tests";
        settings.szamlazz_agent_url = agent.url();
        settings.tls_ca_file = trust_both(dir.path(), agent.ca_file(), smtp.ca_file()).string();
        settings.smtp_host = "127.0.0.1";
        settings.smtp_port = smtp.port();
        settings.smtp_username = "mailer";
        settings.smtp_password = "mail-secret";
        settings.mail_from = "kavro@vyx.test";
        AppOptions options;
        options.web_dir = dir.path();
        app = std::make_unique<App>(settings, *db, options);

        Session session = db->session();
        set_setting_text(session, RECEIPTS_ENABLED_SETTING, "true");
        // The key is encrypted with the same settings that the App was given, so that the App can
        // decrypt it.
        set_setting_text(session, AGENT_KEY_SETTING, encrypt_secret(settings, "single-agent-key"));
        set_setting_text(session, PAYMENT_ENVIRONMENT_SETTING, "live");
        insert(session, Record(tables::EVENTS).set("id", "E1").set("name", "Tavaszi kupa"));
        // The one item of 5000 matches the payment's amount_huf. A payment above the cost items
        // would yield no receipt lines.
        const auto invoice =
            insert(session, Record(tables::RIDER_INVOICES)
                                .set("event_id", "E1")
                                .set("row_key", "r1")
                                .set("license_no", "L1")
                                .set("rider_name", "Kiss Anna")
                                .set("horse_name", "Csillag")
                                .set_json("items_json",
                                          nlohmann::json::array({{{"kind", "start"}, {"amount", 5000}}})));
        // The payment is stored as already finished and applied, so the test needs neither a
        // payment provider nor a venue server.
        const auto payment = insert(
            session, Record(tables::SIMPLEPAY_TRANSACTIONS)
                         .set("reference", "VYX-0000000000000000000000A1")
                         .set("provider_transaction_id", "501")
                         .set("event_id", "E1")
                         .set("amount_huf", 5000)
                         .set("customer_email", "anna@example.com")
                         .set("status", "FINISHED")
                         .set("tower_commit_status", "applied")
                         .set("document_type", "receipt")
                         .set("receipt_requested", Value{true})
                         .set_json("invoice_ids_json", nlohmann::json::array({invoice.integer("id")})));
        // The App works through sessions of its own, which can see these rows only once they are
        // committed.
        session.commit();
        payment_id = payment.integer("id");
    }

    void TearDown() override
    {
        // The App was built on *db, so it has to go before the base class takes the database down.
        // After a skipped SetUp the pointer is null and reset does nothing.
        app.reset();
        WebDatabaseTest::TearDown();
    }

    Record payment()
    {
        // A new session for each read lets the caller see what the queue has written since. The
        // row must exist, as the result of find is dereferenced unchecked.
        Session session = db->session();
        return *find(session, tables::SIMPLEPAY_TRANSACTIONS, Value{payment_id});
    }

    // The issue runs on the web's own after-answer queue: wait for its last write.
    bool mailed()
    {
        // 3000 rounds of 10 ms give the queue at least 30 seconds before the test gives up.
        for (int i = 0; i < 3000; ++i) {
            if (payment().optional_time("receipt_email_sent_at"))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    SzamlazzAgentFake agent;
    vyx::test::SmtpFake smtp{dir.path() / "smtp"};
    std::unique_ptr<App> app;
    std::int64_t payment_id = 0;
};

TEST_P(ReceiptServicesTest, PaymentRoutesSchedulerIssuesAndMailsThePdf)
{
    // The scheduler has to be installed first, because the call below dereferences what
    // receipt_scheduler returns for this App.
    install_receipt_scheduler(*app);
    {
        // The block ends the session before the wait begins, so it is not held open while the
        // queue writes.
        Session session = db->session();
        auto transaction = *find(session, tables::SIMPLEPAY_TRANSACTIONS, Value{payment_id});
        ASSERT_TRUE(payments::receipt_scheduler(*app)->schedule_receipt_issue(session, transaction));
    }
    ASSERT_TRUE(mailed()) << payment().text("billing_document_error") << payment().text("receipt_error");
    const auto stored = payment();
    EXPECT_EQ(stored.text("billing_document_status"), "issued");
    EXPECT_EQ(stored.text("receipt_number"), "VNYUG-2026-1");

    const auto messages = smtp.messages();
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0].recipients, std::vector<std::string>{"anna@example.com"});
    const auto parts = vyx::test::mail_parts(messages[0].data);
    bool found_pdf = false;
    for (const auto& part : parts) {
        // Only the start is compared, since a content type may carry parameters after the media
        // type.
        if (part.content_type().rfind("application/pdf", 0) == 0) {
            found_pdf = true;
            EXPECT_EQ(part.body.rfind("%PDF", 0), 0U);
            const auto bytes = stored.bytes("receipt_pdf");
            // The mail must carry the same bytes that were stored with the payment, not a second
            // rendering.
            EXPECT_EQ(part.body, std::string(bytes.begin(), bytes.end()));
            EXPECT_NE(part.headers.at("content-disposition").find("VNYUG-2026-1.pdf"), std::string::npos);
        }
    }
    // Without this check a mail that has no PDF part would pass, as the loop would then compare
    // nothing.
    EXPECT_TRUE(found_pdf);
}

INSTANTIATE_TEST_SUITE_P(Backends, ReceiptServicesTest, testing::ValuesIn(web::test::backends()),
                         web::test::backend_name);

} // namespace
} // namespace vyx::web::receipts
