/*
 * Runs receipt and invoice issuing from a stored payment to the mailed document, against a real
 * database session and a fake Számlázz.hu agent. A test inserts rider invoices and a payment,
 * schedules the payment, runs the queued task by hand, and then checks the stored rows, the XML
 * the agent got and the captured mails. Mail, background work and logging go through callbacks
 * that write into the fixture, so a test can change settings between scheduling and issuing.
 * Sessions see each other's work through commits, which is why the helpers commit before they
 * return. The fixture tests run once for each database backend; the file name test needs no
 * fixture and runs once.
 */
#include "web/receipts/receipt_issuing.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "../web_database_fixture.h"
#include "fake_szamlazz_agent.h"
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

// One mail that the fake sender accepted. A send that is made to fail throws before it gets here,
// so an empty list can mean either no attempt or a failed one.
struct SentMail
{
    std::string recipient;
    std::string subject;
    std::string text;
    std::vector<OutgoingAttachment> attachments;
};

// Follows an absolute path of element names and gives the text of the first match. pugixml returns
// an empty string for a missing element, so comparing the result with "" would not tell absent
// from empty.
std::string element(const std::string& xml, const std::string& path)
{
    pugi::xml_document document;
    document.load_string(xml.c_str());
    return document.first_element_by_path(path.c_str()).child_value();
}

// The name is pasted after "//" and so may be any XPath step. Callers pass
// *[local-name()='brutto'], which matches whatever namespace prefix the element has. An element
// without text still adds an empty string, so the size of the result is the number of matches.
std::vector<std::string> all_elements(const std::string& xml, const std::string& name)
{
    pugi::xml_document document;
    document.load_string(xml.c_str());
    std::vector<std::string> out;
    for (const auto& found : document.select_nodes(("//" + name).c_str()))
        out.emplace_back(found.node().child_value());
    return out;
}

// Base state for each test: one event, receipts switched on, one agent key and the live payment
// environment. The callbacks capture this object and the services hold plain pointers to its
// settings and database, so queued tasks must run while the fixture is alive.
class ReceiptIssuing : public web::test::WebDatabaseTest
{
protected:
    void SetUp() override
    {
        WebDatabaseTest::SetUp();
        // A skip in the base SetUp ends just that function, not this one. Without the check the
        // lines below would go on to use the database of a skipped test.
        if (IsSkipped())
            return;
        // The fake has to be up before its address and CA file are handed to the settings, which
        // is how the issuing code comes to talk to it.
        agent.start();
        // Set before the first encrypt_secret call below, because stored secrets are encrypted
        // with these settings and the code under test decrypts them with the same object.
        settings.secret_encryption_key = "a-strong-secret-encryption-key-for-tests";
        settings.szamlazz_agent_url = agent.url();
        settings.tls_ca_file = agent.ca_file().string();
        services.settings = &settings;
        services.database = db.get();
        // Reads the flag at call time, so a test may switch mail off after SetUp.
        services.mail_configured = [this](Session&) { return mail_on; };
        services.send_mail = [this](Session&, const std::string& recipient, const std::string& subject,
                                    const std::string& text,
                                    const std::vector<OutgoingAttachment>& attachments) {
            // The text of mail_failure becomes the exception message, which a test can then look
            // for in the stored error.
            if (!mail_failure.empty())
                throw std::runtime_error(mail_failure);
            mails.push_back(SentMail{recipient, subject, text, attachments});
        };
        // Only stores the task. Nothing is issued until run_queued, and that gap lets a test see
        // the pending state or break the configuration before the task runs.
        services.run_after_answer = [this](std::function<void()> task) { queued.push_back(std::move(task)); };
        services.log = [this](const std::string& line) { log.push_back(line); };

        Session session = db->session();
        insert(session, Record(tables::EVENTS).set("id", "E1").set("name", "Tavaszi kupa"));
        session.commit();
        // The receipt prefix, the test account flag and the two-company switch are not set here,
        // so tests start from whatever their defaults give.
        configure({{RECEIPTS_ENABLED_SETTING, "true"},
                   {AGENT_KEY_SETTING, encrypt_secret(settings, "single-agent-key")},
                   {PAYMENT_ENVIRONMENT_SETTING, "live"}});
    }

    // Writes just the given keys in one transaction and leaves the others as they were. Successive
    // calls therefore add up, and a test that loops over cases has to put back what an earlier
    // case changed.
    void configure(const std::map<std::string, std::string>& values)
    {
        Session session = db->session();
        for (const auto& [key, value] : values)
            set_setting_text(session, key, value);
        session.commit();
    }

    // Stores the cost lines as a JSON array in the order given, so tests can address them later by
    // index in items_json. The row key comes from the horse name ("Csillag" gives row-Csillag), so
    // use different names for separate invoices in one test.
    std::int64_t add_invoice(const std::string& horse, const std::vector<nlohmann::json>& items,
                             const std::string& note = "")
    {
        Session session = db->session();
        auto record = insert(session, Record(tables::RIDER_INVOICES)
                                          .set("event_id", "E1")
                                          .set("row_key", "row-" + horse)
                                          .set("license_no", "L1")
                                          .set("rider_name", "Kiss Anna")
                                          .set("horse_name", horse)
                                          .set("payment_note", note)
                                          .set_json("items_json", nlohmann::json(items)));
        session.commit();
        return record.integer("id");
    }

    // The defaults describe a finished payment that the venue server has applied and that asks for
    // a receipt, so it can be scheduled at once. The change callback runs after the defaults and
    // before the insert, and can therefore override any of them.
    std::int64_t add_payment(const std::vector<std::int64_t>& invoices, std::int64_t amount,
                             const std::function<void(Record&)>& change = {})
    {
        Record record(tables::SIMPLEPAY_TRANSACTIONS);
        // The counter is raised before use, so the first payment of a test gets provider id "501"
        // and the second "502". The expected texts with "SimplePay: 501" rest on this.
        const std::string n = std::to_string(++m_payments);
        record.set("reference", "VYX-00000000000000000000000" + n)
            .set("provider_transaction_id", "50" + n)
            .set("event_id", "E1")
            .set("amount_huf", amount)
            .set("customer_email", "anna@example.com")
            .set("status", "FINISHED")
            .set("tower_commit_status", "applied")
            .set("receipt_requested", Value{true})
            .set_json("invoice_ids_json", nlohmann::json(invoices));
        if (change)
            change(record);
        Session session = db->session();
        auto stored = insert(session, record);
        session.commit();
        return stored.integer("id");
    }

    // Reads the row again through a new session, so it shows what was committed and not a stale
    // record held by the test. The result of find is dereferenced unchecked: the id must exist.
    Record payment(std::int64_t id)
    {
        Session session = db->session();
        return *find(session, tables::SIMPLEPAY_TRANSACTIONS, Value{id});
    }

    Record rider_invoice(std::int64_t id)
    {
        Session session = db->session();
        return *find(session, tables::RIDER_INVOICES, Value{id});
    }

    // Returns whether a task was queued. The commit happens either way, because scheduling can
    // change the row and still return false, as when it marks a sandbox payment sandbox_skipped.
    bool schedule(std::int64_t id)
    {
        Session session = db->session();
        auto record = *find(session, tables::SIMPLEPAY_TRANSACTIONS, Value{id});
        const bool queued_now = schedule_receipt_issue(session, record, services);
        session.commit();
        return queued_now;
    }

    // Runs what scheduling queued, as the after-answer worker would.
    void run_queued()
    {
        // The list is taken out before the loop, so a task that schedules more work appends to an
        // empty queue and does not disturb the iteration. Such work waits for the next call. The
        // clear is needed because a moved-from vector is valid but not guaranteed to be empty.
        auto tasks = std::move(queued);
        queued.clear();
        for (auto& task : tasks)
            task();
    }

    Settings settings;
    SzamlazzAgentFake agent;
    ReceiptServices services;
    bool mail_on = true;
    // Empty means that sending succeeds.
    std::string mail_failure;
    std::vector<SentMail> mails;
    std::vector<std::function<void()>> queued;
    std::vector<std::string> log;

private:
    // Numbers the payments within one test; each test gets a fresh fixture and so starts again at
    // zero.
    int m_payments = 0;
};

TEST_P(ReceiptIssuing, ConfigurationComesFromTheSettings)
{
    // Secrets are left out unless asked for. The first read below reports the receipts as
    // available with a blank agent key, so a blank key in the result does not mean that none is
    // stored.
    auto read = [&](bool secrets = false) {
        Session session = db->session();
        return receipt_configuration(session, settings, secrets);
    };
    auto configuration = read();
    EXPECT_TRUE(configuration.available);
    EXPECT_TRUE(configuration.live_issuance);
    EXPECT_FALSE(configuration.test_selection_only);
    // No prefix has been stored at this point, so this is the default. A prefix stored as empty
    // text is different: one of the cases below shows that it makes receipts unavailable.
    EXPECT_EQ(configuration.prefix, "VNYUG");
    EXPECT_TRUE(configuration.agent_key.empty());
    EXPECT_EQ(read(true).agent_key, "single-agent-key");

    struct Case
    {
        std::map<std::string, std::string> values;
        bool available, live, test_only;
        std::string error;
    };
    // Each row changes one aspect of a working configuration. Environment, test flag and prefix
    // tolerate outer spaces and either letter case. A sandbox without a test account stays
    // available but does not issue; with the flag it issues like live. A bad prefix, a missing key
    // or the off switch gives no error text, while a key that is stored but unusable does.
    const Case cases[] = {
        {{{PAYMENT_ENVIRONMENT_SETTING, " LIVE "}}, true, true, false, ""},
        {{{PAYMENT_ENVIRONMENT_SETTING, "sandbox"}}, true, false, true, ""},
        {{{PAYMENT_ENVIRONMENT_SETTING, "sandbox"}, {TEST_ACCOUNT_SETTING, " Yes"}}, true, true, false, ""},
        {{{RECEIPT_PREFIX_SETTING, " vnyug2 "}}, true, true, false, ""},
        {{{RECEIPT_PREFIX_SETTING, "VNY-1"}}, false, false, false, ""},
        {{{RECEIPT_PREFIX_SETTING, ""}}, false, false, false, ""},
        {{{RECEIPTS_ENABLED_SETTING, "off"}}, false, false, false, ""},
        {{{AGENT_KEY_SETTING, "plain-key"}}, false, false, false, "A tárolt titok formátuma nem támogatott."},
        {{{AGENT_KEY_SETTING, "enc:v1:AAAA"}}, false, false, false, "A tárolt titok nem fejthető vissza."},
        {{{AGENT_KEY_SETTING, ""}}, false, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values.begin()->first + "=" + c.values.begin()->second);
        // Puts back all five settings that the cases touch, since configure would otherwise carry
        // one case's values into the next.
        configure({{RECEIPTS_ENABLED_SETTING, "true"},
                   {AGENT_KEY_SETTING, encrypt_secret(settings, "single-agent-key")},
                   {PAYMENT_ENVIRONMENT_SETTING, "live"},
                   {TEST_ACCOUNT_SETTING, "false"},
                   {RECEIPT_PREFIX_SETTING, "VNYUG"}});
        configure(c.values);
        configuration = read();
        EXPECT_EQ(configuration.available, c.available);
        EXPECT_EQ(configuration.live_issuance, c.live);
        EXPECT_EQ(configuration.test_selection_only, c.test_only);
        EXPECT_EQ(configuration.configuration_error, c.error);
    }
    // A JSON value that is not an object counts as no defaults and raises no error. The last case
    // left the agent key empty, so this also shows that the VAT defaults are read while receipts
    // are unavailable.
    configure({{VAT_DEFAULTS_SETTING, "[\"27\"]"}});
    EXPECT_EQ(read().vat_defaults, nlohmann::json::object());
    configure({{VAT_DEFAULTS_SETTING, "{\"start|*\": \"5\"}"}});
    EXPECT_EQ(read().vat_defaults, (nlohmann::json{{"start|*", "5"}}));
}

// With two companies the configuration is usable only if both profiles are complete; one missing
// field in either makes the whole unavailable.
TEST_P(ReceiptIssuing, TwoCompanyConfigurationRestsOnBothProfiles)
{
    const nlohmann::json complete = {{"exempt",
                                      {{"agent_key", "exempt-key"},
                                       {"tax_number", "12345678-1-42"},
                                       {"name", "Mentes Kft."},
                                       {"receipt_prefix", "MNY"},
                                       {"invoice_prefix", "MSZ"}}},
                                     {"taxable",
                                      {{"agent_key", "taxable-key"},
                                       {"tax_number", "87654321-2-13"},
                                       {"name", "Adózó Kft."},
                                       {"receipt_prefix", "ANY"},
                                       {"invoice_prefix", "ASZ"}}}};
    // Asks for secrets, so that the absence of the single key checked further down is due to the
    // two-company mode and not to hiding.
    auto read = [&] {
        Session session = db->session();
        return receipt_configuration(session, settings, true);
    };
    struct Case
    {
        std::string name;
        std::string switch_value;
        std::string stored;
        bool two, available;
        std::string error;
    };
    // Gives the encrypted profiles with one field removed from one role, working on a copy so that
    // the complete set stays intact for the other cases.
    auto without = [&](const char* role, const char* key) {
        auto copy = complete;
        copy[role].erase(key);
        return encrypt_secret(settings, copy.dump());
    };
    auto lower_prefix = complete;
    lower_prefix["taxable"]["receipt_prefix"] = "any";
    // "TRUE" leaves the single-company mode on, and that mode is available through the key from
    // SetUp. A profile that can be read but lacks something yields an empty error text, whereas
    // data that cannot be decrypted or is no object yields a message. The prefix "any" is rejected
    // although the single-company prefix is accepted in lower case.
    const Case cases[] = {
        {"complete", "true", encrypt_secret(settings, complete.dump()), true, true, ""},
        {"only the exact text switches on", "TRUE", encrypt_secret(settings, complete.dump()), false, true,
         ""},
        {"a profile without a name", "true", without("taxable", "name"), true, false, ""},
        {"a profile without a key", "true", without("exempt", "agent_key"), true, false, ""},
        {"a prefix is not upper-cased first", "true", encrypt_secret(settings, lower_prefix.dump()), true,
         false, ""},
        {"profiles that do not decrypt", "true", "enc:v1:AAAA", true, false,
         "A két rendező cég számlázási beállítása hiányos."},
        {"profiles that are no JSON object", "true", encrypt_secret(settings, "[1]"), true, false,
         "A két rendező cég számlázási beállítása hiányos."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure({{TWO_COMPANIES_SETTING, c.switch_value}, {COMPANY_PROFILES_SETTING, c.stored}});
        const auto configuration = read();
        EXPECT_EQ(configuration.two_companies, c.two);
        EXPECT_EQ(configuration.available, c.available);
        EXPECT_EQ(configuration.secret_configured, c.available);
        EXPECT_EQ(configuration.configuration_error, c.error);
        // In this mode the keys live in the profiles, so the single key stays empty even when
        // secrets are requested. Code that takes the key must therefore go through the chosen
        // profile.
        if (c.two && c.available) {
            EXPECT_TRUE(configuration.agent_key.empty());
            EXPECT_EQ(configuration.company_profiles.at("exempt").agent_key, "exempt-key");
        }
    }
}

TEST_P(ReceiptIssuing, CoverCheckNeedsOneCompanyAndTheExactAmount)
{
    const auto a = add_invoice("Csillag", {{{"kind", "start"}, {"amount", 5000}, {"vat_rate", "TAM"}}});
    const auto b = add_invoice("Villám", {{{"kind", "box"}, {"amount", 3000}, {"vat_rate", "27"}}});
    // Passes the invoices in the order of the ids. That order matters once the amount is smaller
    // than the sum of the lines, because it decides which lines are paid.
    auto cover = [&](const std::vector<std::int64_t>& ids, std::int64_t amount) {
        Session session = db->session();
        std::vector<Record> invoices;
        for (auto id : ids)
            invoices.push_back(*find(session, tables::RIDER_INVOICES, Value{id}));
        return receipt_can_cover(session, settings, invoices, amount);
    };
    // The lines add up to 5000 + 3000 = 8000. A smaller amount such as 6000 is also accepted,
    // while 8001 is one forint more than the lines can document, and zero is refused.
    EXPECT_TRUE(cover({a, b}, 8000));
    EXPECT_TRUE(cover({a, b}, 6000));
    EXPECT_FALSE(cover({a, b}, 8001));
    EXPECT_FALSE(cover({a, b}, 0));

    // These profiles have no invoice_prefix, and the covering check for receipts still accepts
    // them.
    const nlohmann::json profiles = {{"exempt",
                                      {{"agent_key", "exempt-key"},
                                       {"tax_number", "12345678-1-42"},
                                       {"name", "Mentes Kft."},
                                       {"receipt_prefix", "MNY"}}},
                                     {"taxable",
                                      {{"agent_key", "taxable-key"},
                                       {"tax_number", "87654321-2-13"},
                                       {"name", "Adózó Kft."},
                                       {"receipt_prefix", "ANY"}}}};
    configure({{TWO_COMPANIES_SETTING, "true"},
               {COMPANY_PROFILES_SETTING, encrypt_secret(settings, profiles.dump())}});
    EXPECT_FALSE(cover({a, b}, 8000)) << "TAM and 27 % lines belong to two companies";
    EXPECT_TRUE(cover({a}, 5000));
    // The first invoice uses up the amount (5000 - 5000 = 0), so no line of the second one is
    // reached and a single company remains.
    EXPECT_TRUE(cover({a, b}, 5000)) << "the 5000 Ft covers only the exempt line";

    configure({{RECEIPTS_ENABLED_SETTING, "false"}});
    EXPECT_FALSE(cover({a}, 5000));
}

TEST_P(ReceiptIssuing, ReceiptIsIssuedStampedAndMailed)
{
    // The positive lines of both invoices make 5000 + 3000 + 5000 = 13000, which is the amount
    // paid. The prize of -3000 is not deducted and must not appear on the receipt.
    const auto a = add_invoice("Csillag",
                               {{{"kind", "start"}, {"amount", 5000}, {"vat_rate", "27"}},
                                {{"kind", "prize"}, {"amount", -3000}},
                                {{"kind", "box"}, {"amount", 3000}, {"vat_rate", "27"}}},
                               "Korábbi megjegyzés");
    const auto b = add_invoice("Villám", {{{"kind", "start"}, {"amount", 5000}, {"vat_rate", "27"}}});
    const auto id = add_payment({b, a}, 13000);

    // Scheduling alone already stores the document type, the pending marks and the call id; the
    // agent has not been contacted yet. The call id is a fixed text plus the payment reference, so
    // it can be derived again from the row.
    ASSERT_TRUE(schedule(id));
    auto stored = payment(id);
    EXPECT_EQ(stored.text("document_type"), "receipt");
    EXPECT_EQ(stored.text("billing_document_status"), "pending");
    EXPECT_EQ(stored.text("receipt_status"), "pending");
    EXPECT_EQ(stored.text("receipt_call_id"), "kavro-web-receipt-" + stored.text("reference"));
    EXPECT_FALSE(schedule(id)) << "a fresh pending document is not queued again";
    ASSERT_EQ(queued.size(), 1U);
    run_queued();

    // The streamed message is evaluated only when the assertion fails, so front() is not called on
    // an empty list.
    ASSERT_TRUE(agent.refusals().empty()) << agent.refusals().front();
    const auto sent = agent.requests(SzamlazzAgentFake::RECEIPT);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].agent_key, "single-agent-key");
    const auto& xml = sent[0].document;
    EXPECT_EQ(element(xml, "/xmlnyugtacreate/fejlec/megjegyzes"), "Tavaszi kupa | SimplePay: 501");
    EXPECT_EQ(element(xml, "/xmlnyugtacreate/fejlec/hivasAzonosito"), stored.text("receipt_call_id"));
    // Lines of the same kind and rate are merged: the two start fees of 5000 become one line of
    // 10000, and the box fee stays at 3000.
    EXPECT_EQ(all_elements(xml, "*[local-name()='megnevezes']"),
              (std::vector<std::string>{"Startdíj", "Boxdíj"}));
    EXPECT_EQ(all_elements(xml, "*[local-name()='brutto']"), (std::vector<std::string>{"10000", "3000"}));

    // For a receipt the number, status and PDF are kept twice, in the general document columns and
    // in the receipt columns, and the two sets must agree.
    stored = payment(id);
    EXPECT_EQ(stored.text("billing_document_status"), "issued");
    EXPECT_EQ(stored.text("billing_document_number"), "VNYUG-2026-1");
    EXPECT_EQ(stored.text("receipt_number"), "VNYUG-2026-1");
    EXPECT_EQ(stored.text("billing_document_error"), "");
    ASSERT_TRUE(stored.optional_bytes("billing_document_pdf"));
    EXPECT_EQ(stored.bytes("billing_document_pdf"), stored.bytes("receipt_pdf"));
    EXPECT_TRUE(stored.optional_time("billing_document_issued_at"));
    EXPECT_TRUE(stored.optional_time("receipt_email_sent_at"));

    // Issuing also writes back to the rider invoices: each documented cost line gets the number,
    // type, address and provider id of the document.
    const auto first = rider_invoice(a);
    const auto items = first.json("items_json");
    const std::string reference = stored.text("reference");
    EXPECT_EQ(items[0]["billing_document"]["number"], "VNYUG-2026-1");
    EXPECT_EQ(items[0]["billing_document"]["type"], "receipt");
    EXPECT_EQ(items[0]["billing_document"]["url"], "/payments/document/" + reference);
    EXPECT_EQ(items[0]["billing_document"]["simplepay_transaction_id"], "501");
    EXPECT_FALSE(items[1].contains("billing_document")) << "prizes carry no document";
    EXPECT_TRUE(items[2].contains("billing_document"));
    EXPECT_EQ(first.text("billing_document_type"), "receipt");
    EXPECT_EQ(first.text("billing_document_reference"), reference);
    // The document is appended to an existing note after "; ". The second invoice has no note, so
    // its text starts without a separator.
    EXPECT_EQ(first.text("payment_note"),
              "Korábbi megjegyzés; nyugta: VNYUG-2026-1; bizonylatkép: /payments/document/" + reference);
    EXPECT_EQ(rider_invoice(b).text("payment_note"),
              "nyugta: VNYUG-2026-1; bizonylatkép: /payments/document/" + reference);

    ASSERT_EQ(mails.size(), 1U);
    EXPECT_EQ(mails[0].recipient, "anna@example.com");
    EXPECT_EQ(mails[0].subject, "VYX Kavro nyugta – VNYUG-2026-1");
    EXPECT_EQ(mails[0].text,
              "Köszönjük a bankkártyás fizetést.\n\nA Számlázz.hu által kiállított nyugta "
              "bizonylatot csatoltuk.\nBizonylatszám: VNYUG-2026-1\nSimplePay tranzakció: 501\n");
    ASSERT_EQ(mails[0].attachments.size(), 1U);
    EXPECT_EQ(mails[0].attachments[0].filename, "VNYUG-2026-1.pdf");
    EXPECT_EQ(mails[0].attachments[0].content_type, "application/pdf");

    // Once issued, the payment is not queued again, and the request count shows that nothing more
    // was sent.
    EXPECT_FALSE(schedule(id)) << "an issued document is final";
    EXPECT_EQ(agent.requests().size(), 1U);
}

TEST_P(ReceiptIssuing, SchedulingWaitsForTheVenueServerAndGuardsAPendingIssue)
{
    const auto a = add_invoice("Csillag", {{{"kind", "start"}, {"amount", 5000}}});
    const auto id = add_payment({a}, 5000, [](Record& r) { r.set("tower_commit_status", "pending"); });
    // Until the venue server has applied the payment, live scheduling neither queues a task nor
    // writes a status.
    EXPECT_FALSE(schedule(id));
    EXPECT_EQ(payment(id).text("billing_document_status"), "");

    // Sandbox without a test account: skipped before the venue server confirms, issued after going live.
    configure({{PAYMENT_ENVIRONMENT_SETTING, "sandbox"}});
    EXPECT_FALSE(schedule(id));
    EXPECT_EQ(payment(id).text("billing_document_status"), "sandbox_skipped");
    EXPECT_EQ(payment(id).text("receipt_status"), "sandbox_skipped");
    {
        Session session = db->session();
        auto record = *find(session, tables::SIMPLEPAY_TRANSACTIONS, Value{id});
        record.set("tower_commit_status", "applied");
        update(session, record);
        session.commit();
    }
    // The payment is applied now, but the environment is still sandbox, so it is refused again.
    // The skipped mark is not final: going live is enough for the next attempt to queue it.
    EXPECT_FALSE(schedule(id));
    configure({{PAYMENT_ENVIRONMENT_SETTING, "live"}});
    ASSERT_TRUE(schedule(id));

    // The task died: the pending mark holds for ten minutes.
    queued.clear();
    // Nine minutes are within the hold. Two more make eleven, past the ten-minute limit, and the
    // same payment can be queued again.
    clock.advance(std::chrono::minutes(9));
    EXPECT_FALSE(schedule(id));
    clock.advance(std::chrono::minutes(2));
    ASSERT_TRUE(schedule(id));
    run_queued();
    EXPECT_EQ(payment(id).text("billing_document_status"), "issued");

    // Not finished, or without a document type: nothing.
    const auto other = add_payment({a}, 5000, [](Record& r) { r.set("status", "INIT"); });
    EXPECT_FALSE(schedule(other));
    // This payment sets no document_type either, so without the receipt flag there is nothing to
    // derive the type from.
    const auto untyped = add_payment({a}, 5000, [](Record& r) { r.set("receipt_requested", Value{false}); });
    EXPECT_FALSE(schedule(untyped));
    EXPECT_EQ(payment(untyped).text("billing_document_status"), "");
}

// The environment is switched after scheduling, so the task has to check it again itself: relying
// on the state at scheduling time would send a document from the sandbox. Declaring a test account
// then lifts the skip without going live.
TEST_P(ReceiptIssuing, SandboxIssueIsSkippedUntilLive)
{
    const auto a = add_invoice("Csillag", {{{"kind", "start"}, {"amount", 5000}}});
    const auto id = add_payment({a}, 5000);
    ASSERT_TRUE(schedule(id));
    configure({{PAYMENT_ENVIRONMENT_SETTING, "sandbox"}});
    run_queued();
    EXPECT_EQ(payment(id).text("billing_document_status"), "sandbox_skipped");
    EXPECT_TRUE(agent.requests().empty());
    configure({{TEST_ACCOUNT_SETTING, "1"}});
    ASSERT_TRUE(schedule(id));
    run_queued();
    EXPECT_EQ(payment(id).text("billing_document_status"), "issued");
}

TEST_P(ReceiptIssuing, FailuresEndAsAFinalError)
{
    const auto a = add_invoice("Csillag", {{{"kind", "start"}, {"amount", 5000}}});
    // The arrange step runs between scheduling and the task, so the payment is always queued under
    // a working configuration and the failure arises during issuing.
    struct Case
    {
        std::string name;
        std::function<void()> arrange;
        std::int64_t amount;
        std::string error;
    };
    // The cases cover a plain HTTP error, an error reported in the agent's answer, an amount the
    // lines cannot cover (6000 against 5000) and two settings that break after scheduling. In the
    // third case the task ends with an error and does not issue for the 5000 that is there.
    const Case cases[] = {
        {"the Agent refuses",
         [&] { agent.push_answer(SzamlazzAgentFake::RECEIPT, SzamlazzAgentFake::http_status(500)); }, 5000,
         "A Számlázz.hu elutasította a nyugtát: HTTP 500"},
        {"the Agent's own failure",
         [&] {
             agent.push_answer(SzamlazzAgentFake::RECEIPT,
                               SzamlazzAgentFake::receipt_failure("54", "Hibás előtag"));
         },
         5000, "Nyugtakészítési hiba (54): Hibás előtag"},
        {"more paid than the cost lines", [] {}, 6000, "A bizonylathoz nem található pozitív költségtétel."},
        {"receipts switched off",
         [&] {
             configure({{RECEIPTS_ENABLED_SETTING, "false"}});
         },
         5000, "A Számlázz.hu nyugta kiállítása nincs beállítva."},
        {"a key that does not decrypt",
         [&] {
             configure({{AGENT_KEY_SETTING, "enc:v1:AAAA"}});
         },
         5000, "A tárolt titok nem fejthető vissza."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the settings that the last two cases break.
        configure({{RECEIPTS_ENABLED_SETTING, "true"},
                   {AGENT_KEY_SETTING, encrypt_secret(settings, "single-agent-key")}});
        const auto id = add_payment({a}, c.amount);
        ASSERT_TRUE(schedule(id));
        c.arrange();
        run_queued();
        // The message is stored in both the document and the receipt columns, since a receipt was
        // requested.
        const auto stored = payment(id);
        EXPECT_EQ(stored.text("billing_document_status"), "error");
        EXPECT_EQ(stored.text("billing_document_error"), c.error);
        EXPECT_EQ(stored.text("receipt_status"), "error");
        EXPECT_EQ(stored.text("receipt_error"), c.error);
        // Unlike sandbox_skipped, the error status keeps the payment from being queued again.
        EXPECT_FALSE(schedule(id)) << "an error is final";
    }
    EXPECT_TRUE(mails.empty());
}

TEST_P(ReceiptIssuing, InvoiceToAForeignCompanyGoesWithReverseChargeLines)
{
    const auto a = add_invoice("Csillag", {{{"kind", "start"}, {"amount", 5000}, {"vat_rate", "27"}},
                                           {{"kind", "box"}, {"amount", 3000}, {"vat_rate", "TAM"}}});
    // An invoice is chosen by document_type with the receipt flag off. The billing data is
    // deliberately uneven: a lower-case country, an empty language and a tax number with spaces
    // and dots.
    const auto id = add_payment({a}, 8000, [](Record& r) {
        r.set("receipt_requested", Value{false}).set("document_type", "invoice");
        r.set_json("billing_data_json", {{"billing_name", "Pferd GmbH"},
                                         {"postal_code", "80331"},
                                         {"city", "München"},
                                         {"address_line", "Hauptstraße 1"},
                                         {"tax_number", "DE 123.456.789"},
                                         {"country_code", "de"},
                                         {"invoice_language", ""}});
    });
    configure({{INVOICE_PREFIX_SETTING, " vyxe "}});
    ASSERT_TRUE(schedule(id));
    run_queued();
    const auto sent = agent.requests(SzamlazzAgentFake::INVOICE);
    ASSERT_EQ(sent.size(), 1U);
    const auto& xml = sent[0].document;
    // The stored rates 27 and TAM are both replaced by EUT for this buyer, so the rate on the cost
    // line is not what ends up on the invoice.
    EXPECT_EQ(all_elements(xml, "*[local-name()='afakulcs']"), (std::vector<std::string>{"EUT", "EUT"}));
    EXPECT_EQ(element(xml, "/xmlszamla/vevo/adoalany"), "6");
    // The tax number goes out exactly as entered, while the country is upper-cased, the empty
    // language becomes "hu" and the prefix is trimmed and upper-cased.
    EXPECT_EQ(element(xml, "/xmlszamla/vevo/adoszamEU"), "DE 123.456.789");
    EXPECT_EQ(element(xml, "/xmlszamla/vevo/orszag"), "DE");
    EXPECT_EQ(element(xml, "/xmlszamla/fejlec/szamlaNyelve"), "hu");
    EXPECT_EQ(element(xml, "/xmlszamla/fejlec/szamlaszamElotag"), "VYXE");
    EXPECT_EQ(element(xml, "/xmlszamla/beallitasok/szamlaKulsoAzon"),
              "kavro-web-invoice-" + payment(id).text("reference"));
    // The billing data holds no e-mail address, so this one comes from the payment.
    EXPECT_EQ(element(xml, "/xmlszamla/vevo/email"), "anna@example.com");

    const auto stored = payment(id);
    EXPECT_EQ(stored.text("billing_document_status"), "issued");
    EXPECT_EQ(stored.text("billing_document_number"), "VYXE-2026-1");
    EXPECT_EQ(stored.text("receipt_status"), "") << "no receipt was asked for";
    EXPECT_EQ(stored.text("receipt_number"), "");
    EXPECT_EQ(rider_invoice(a).json("items_json")[0]["billing_document"]["type"], "invoice");
    ASSERT_EQ(mails.size(), 1U);
    EXPECT_EQ(mails[0].subject, "VYX Kavro számla – VYXE-2026-1");
}

TEST_P(ReceiptIssuing, TotalMismatchKeepsTheNumberAndNeverIssuesTwice)
{
    const auto a = add_invoice("Csillag", {{{"kind", "start"}, {"amount", 5000}}});
    const auto id = add_payment({a}, 5000);
    // One hundredth less than the 5000 of the cost lines is enough to count as a mismatch.
    agent.set_reported_gross("4999.99");
    ASSERT_TRUE(schedule(id));
    run_queued();
    auto stored = payment(id);
    EXPECT_EQ(stored.text("billing_document_status"), "error");
    EXPECT_EQ(stored.text("billing_document_error"),
              "A kiállított bizonylat összege eltér a költségtételek összegétől.");
    // The agent has already created the document when the totals are compared. Its number and PDF
    // are kept despite the error, so the document can be found and is not issued again, but the
    // cost lines are not marked and no mail goes out.
    EXPECT_EQ(stored.text("billing_document_number"), "VNYUG-2026-1");
    EXPECT_EQ(stored.text("receipt_number"), "VNYUG-2026-1");
    EXPECT_TRUE(stored.optional_bytes("billing_document_pdf"));
    EXPECT_FALSE(rider_invoice(a).json("items_json")[0].contains("billing_document"));
    EXPECT_TRUE(mails.empty());

    // Even with the error cleared by hand, a payment that holds a number is not sent again.
    {
        Session session = db->session();
        auto record = *find(session, tables::SIMPLEPAY_TRANSACTIONS, Value{id});
        record.set("billing_document_status", "pending");
        // An hour is well past the ten-minute hold of a pending mark, so only the stored number is
        // left to stop the payment.
        record.set("billing_document_updated_at", Value{clock.now_utc() - std::chrono::hours(1)});
        update(session, record);
        session.commit();
    }
    EXPECT_FALSE(schedule(id));
    // Calls the issuing step directly, past the scheduler, to show that it has its own guard
    // against a second document.
    issue_transaction_receipt(services, id);
    EXPECT_EQ(agent.requests().size(), 1U);
}

// The prize is set off against the costs: 5000 + 3000 - 6000 = 2000 is paid by card. Because the
// payment is linked to a prize invoice, the receipt lists both cost lines in full, 8000 together,
// and not just the 2000.
TEST_P(ReceiptIssuing, PrizeCompensationDocumentsEveryCostLine)
{
    Session session = db->session();
    const auto prize = insert(session, Record(tables::PRIZE_INVOICES)
                                           .set("invoice_number", "D-1")
                                           .set("supplier_tax_number", "11111111-1-11"));
    session.commit();
    const auto a = add_invoice("Csillag", {{{"kind", "start"}, {"amount", 5000}},
                                           {{"kind", "box"}, {"amount", 3000}},
                                           {{"kind", "prize"}, {"amount", -6000}}});
    const auto id =
        add_payment({a}, 2000, [&](Record& r) { r.set("prize_invoice_id", prize.integer("id")); });
    ASSERT_TRUE(schedule(id));
    run_queued();
    EXPECT_EQ(payment(id).text("billing_document_status"), "issued");
    const auto sent = agent.requests(SzamlazzAgentFake::RECEIPT);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(all_elements(sent[0].document, "*[local-name()='brutto']"),
              (std::vector<std::string>{"5000", "3000"}));
}

TEST_P(ReceiptIssuing, MailFailureLeavesTheDocumentIssued)
{
    const auto a = add_invoice("Csillag", {{{"kind", "start"}, {"amount", 5000}}});
    const auto id = add_payment({a}, 5000);
    // The sender will throw this text. It has to end up as a note in receipt_error, with the
    // status still issued, because the document exists whether or not the mail arrives.
    mail_failure = "535 hitelesítés sikertelen";
    ASSERT_TRUE(schedule(id));
    run_queued();
    auto stored = payment(id);
    EXPECT_EQ(stored.text("billing_document_status"), "issued");
    EXPECT_EQ(stored.text("receipt_status"), "issued");
    EXPECT_EQ(stored.text("receipt_error"),
              "A bizonylat elkészült, de az e-mail-küldés sikertelen: 535 hitelesítés sikertelen");
    EXPECT_FALSE(stored.optional_time("receipt_email_sent_at"));

    // Without mail configured nothing is sent and nothing is noted.
    mail_failure.clear();
    mail_on = false;
    const auto quiet = add_payment({a}, 5000);
    ASSERT_TRUE(schedule(quiet));
    run_queued();
    EXPECT_EQ(payment(quiet).text("receipt_error"), "");
    EXPECT_TRUE(mails.empty());
}

// Both agent keys contain "secret-key", so one search at the end finds a leak of either.
TEST_P(ReceiptIssuing, TwoCompaniesIssueWithTheChosenCompanyAndKeepKeysOutOfTexts)
{
    const nlohmann::json profiles = {{"exempt",
                                      {{"agent_key", "exempt-secret-key"},
                                       {"tax_number", "12345678-1-42"},
                                       {"name", "Mentes Kft."},
                                       {"receipt_prefix", "MNY"},
                                       {"invoice_prefix", "MSZ"}}},
                                     {"taxable",
                                      {{"agent_key", "taxable-secret-key"},
                                       {"tax_number", "87654321-2-13"},
                                       {"name", "Adózó Kft."},
                                       {"receipt_prefix", "ANY"},
                                       {"invoice_prefix", "ASZ"}}}};
    configure({{TWO_COMPANIES_SETTING, "true"},
               {COMPANY_PROFILES_SETTING, encrypt_secret(settings, profiles.dump())}});
    const auto mixed_invoice =
        add_invoice("Csillag", {{{"kind", "start"}, {"amount", 5000}, {"vat_rate", "TAM"}},
                                {{"kind", "box"}, {"amount", 3000}, {"vat_rate", "27"}}});
    // 8000 takes in the TAM line and the 27 line, which belong to different companies. Scheduling
    // still accepts the payment; the conflict is found in the task, before any request is sent.
    const auto mixed = add_payment({mixed_invoice}, 8000);
    ASSERT_TRUE(schedule(mixed));
    run_queued();
    const auto failed = payment(mixed);
    EXPECT_EQ(failed.text("billing_document_status"), "error");
    EXPECT_EQ(failed.text("billing_document_error"),
              "A kijelölés két rendező céghez tartozik. Az online bizonylathoz cégenként külön fizetés "
              "szükséges; a "
              "vegyes tételeket a versenyiroda tudja külön elszámolni.");
    EXPECT_TRUE(agent.requests().empty());

    const auto exempt_invoice =
        add_invoice("Villám", {{{"kind", "start"}, {"amount", 5000}, {"vat_rate", "TAM"}}});
    const auto exempt = add_payment({exempt_invoice}, 5000);
    ASSERT_TRUE(schedule(exempt));
    run_queued();
    const auto issued = payment(exempt);
    EXPECT_EQ(issued.text("billing_document_status"), "issued");
    // The number starts with the prefix of the exempt profile, and the request below carries that
    // profile's key: the rate of the cost line selects the company.
    EXPECT_EQ(issued.text("billing_document_number"), "MNY-2026-1");
    ASSERT_EQ(agent.requests().size(), 1U);
    EXPECT_EQ(agent.requests()[0].agent_key, "exempt-secret-key");
    // The id is the part of the tax number before the first hyphen. The comparison is for the
    // whole object, so an agent key stored along with the company data would fail it.
    const nlohmann::json company = {
        {"id", "12345678"}, {"name", "Mentes Kft."}, {"tax_number", "12345678-1-42"}, {"role", "exempt"}};
    EXPECT_EQ(issued.json("billing_data_json")["issuer_company"], company);
    EXPECT_EQ(rider_invoice(exempt_invoice).json("items_json")[0]["billing_document"]["issuer_company"],
              company);

    for (const auto& line : log) {
        EXPECT_EQ(line.find("secret-key"), std::string::npos) << line;
    }
    EXPECT_EQ(failed.text("billing_document_error").find("secret-key"), std::string::npos);
    // Without this check the loop above would also pass if nothing had been logged at all.
    EXPECT_FALSE(log.empty());
}

TEST(ReceiptFileName, RunsOfOtherCharactersBecomeOneHyphen)
{
    EXPECT_EQ(document_file_name("VNYUG-2026-1"), "VNYUG-2026-1.pdf");
    // The slash becomes one hyphen, and the run of space, slash and two spaces becomes a single
    // one as well.
    EXPECT_EQ(document_file_name("E/2026 /  7"), "E-2026-7.pdf");
    // The letter á takes two bytes in UTF-8 and still gives one hyphen, while the underscore and
    // the dot are kept.
    EXPECT_EQ(document_file_name("Szám_1.a"), "Sz-m_1.a.pdf");
}

// Value-parameterised tests run only when instantiated, so each TEST_P above gets its database
// backends from here.
INSTANTIATE_TEST_SUITE_P(Backends, ReceiptIssuing, testing::ValuesIn(web::test::backends()),
                         web::test::backend_name);

} // namespace
} // namespace vyx::web::receipts
