/*
 * Starts the real server process and drives its payment routes over HTTP while a SimplePay fake
 * plays the provider. A test first starts a payment in this process through the service, then
 * posts signed notifications, opens return pages, polls the status or fetches documents. It then
 * reads the database rows back to see what the server changed. The fixture's own Database handle
 * and the server process share one database, so a change made here must be committed before a
 * request can see it.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/temp_dir.h"
#include "../../support/web/real_public_web.h"
#include "../web_database_fixture.h"
#include "../simplepay_settings.h"
#include "common/crypto.h"
#include "common/json.h"
#include "fake_simplepay.h"
#include "http/client.h"
#include "http/sync_credentials.h"
#include "web/platform/database.h"
#include "web/payments/payment_configuration.h"
#include "web/payments/payment_service.h"
#include "web/platform/record_store.h"
#include "web/platform/secret_store.h"
#include "web/platform/settings_store.h"

namespace vyx::web::payments
{
namespace
{

namespace http = vyx::http;
using namespace std::chrono_literals;
using nlohmann::json;
using OJson = nlohmann::ordered_json;

// The fixture gives this merchant and secret both to the fake and to the stored payment settings,
// so the two sides agree on signatures. A test that needs a bad signature passes a different
// secret to the fake.
constexpr const char* MERCHANT = "PUBLICTESTHUF";
constexpr const char* SECRET = "FxFa2x685sOpBsle2lUtHyldJayXR4y7";
// Used twice in SetUp: in the local settings, under which the SimplePay secret is stored, and in
// the server's environment. If the two differed, the server could not decrypt the stored secret.
constexpr const char* ENCRYPTION_KEY = "payments-blackbox-encryption-key";
constexpr const char* ADMIN_TOKEN = vyx::test::RealPublicWeb::ADMIN_TOKEN;

// The real program in --public-web mode on SQLite or PostgreSQL beside a SimplePay fake; payments are
// started through the service on the same database, as the intent routes would.
class PaymentRoutes : public testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp here, so web and db stay null. TearDown still runs after a
        // skip, and resetting an empty pointer does nothing.
        if (GetParam() == "postgresql" && !test::postgres_url())
            GTEST_SKIP() << "VYX_TEST_POSTGRES_URL is not set";
        // The fake has to come first: its URL goes into the settings below and into the
        // environment the server process is launched with.
        fake.start();
        settings.secret_encryption_key = ENCRYPTION_KEY;
        settings.simplepay_sandbox_api = fake.api_url();
        // Both environments point at the fake, so whichever one the stored configuration selects,
        // the payment calls end up there.
        settings.simplepay_live_api = fake.api_url();
        web = std::make_unique<vyx::test::RealPublicWeb>(
            dir.path(), GetParam(),
            vyx::test::EnvChanges{{"VYX_SECRET_ENCRYPTION_KEY", ENCRYPTION_KEY},
                                  {"VYX_SIMPLEPAY_SANDBOX_API", fake.api_url()},
                                  {"VYX_SIMPLEPAY_LIVE_API", fake.api_url()}});
        // Stops the setup with the server's own output when the process is not running, as no
        // later step could work without it.
        ASSERT_TRUE(web->child->running()) << web->child->output();
        base = web->base;
        db = Database::open(web->database_url);
        auto session = db->session();
        test::open_simplepay_payments(session, settings, MERCHANT, SECRET);
        insert(session, Record("kavro_server_nodes").set("id", "venue-1"));
        insert(session,
               Record("events").set("id", "812").set("name", "Tavaszi Kupa").set("server_id", "venue-1"));
        // The total equals the single item of 1500, and start_payment asks for exactly 1500, so
        // the amount is not cut. The desktop_item_id is what a later commit command names to the
        // venue server.
        Record row("rider_invoices");
        row.set("event_id", "812")
            .set("row_key", "r1")
            .set("license_no", "L-1")
            .set("rider_name", "Kovács Éva")
            .set("total_huf", Value{1500.0})
            .set("items_json", R"([{"kind":"start","amount":1500,"desktop_item_id":"r1|start"}])");
        // Keeps the stored record that insert returns, since start_payment passes this row on as
        // the one being paid.
        invoice = insert(session, row);
        session.commit();
    }

    void TearDown() override
    {
        db.reset();
        web.reset();
    }

    // With reserved set, the payment carries a venue reservation without an expiry time, which
    // queueing the online commit depends on. There is no commit here: the tests rely on
    // create_public_payment having stored the row by the time it returns, because the server and
    // reload read it through other sessions.
    Record start_payment(bool reserved, const std::string& document_type = "receipt")
    {
        auto session = db->session();
        ReservedStart start;
        if (reserved)
            start = {"venue-1", "res-1", std::nullopt};
        return create_public_payment(settings, session, "812", {invoice}, 1500, "Kovács Éva",
                                     "eva@lovas.test", {}, false, std::nullopt, document_type, std::nullopt,
                                     start)
            .transaction;
    }

    // Opens a new session on each call so that it reads what the server process has committed, not
    // a record held from earlier. The row must exist, since the result of find is dereferenced
    // unchecked.
    Record reload(const Record& transaction)
    {
        auto session = db->session();
        return *find(session, "simplepay_transactions", transaction.value("id"));
    }

    // Counts over the whole table and not per payment, so a test that starts several payments has
    // to expect a sum or compare with an earlier count.
    std::int64_t commands(const std::string& kind)
    {
        auto session = db->session();
        return count(session, "local_first_commands", {{"kind", Value{kind}}});
    }

    http::ClientResponse call(const std::string& method, const std::string& path, http::Headers headers = {})
    {
        return web->call(method, path, {}, std::move(headers));
    }

    std::string ipn_url() const { return base + "/payments/simplepay/ipn"; }

    // Members are destroyed in reverse order, so the directory handed to the server outlives the
    // other members.
    vyx::test::TempDir dir;
    std::string base;
    Settings settings;
    vyx::test::FakeSimplePay fake{MERCHANT, SECRET};
    std::unique_ptr<vyx::test::RealPublicWeb> web;
    std::unique_ptr<Database> db;
    http::HttpClient client;
    Record invoice{"rider_invoices"};

private:
};

TEST_P(PaymentRoutes, AForgedOrUnsignedNotificationIsRefusedAndChangesNothing)
{
    const auto payment = start_payment(true);
    const auto reference = payment.text("reference");
    const auto id = payment.text("provider_transaction_id");
    // The last argument replaces the signing secret. Reference and transaction id are both
    // genuine, so only the signature can cause the 401.
    EXPECT_EQ(fake.post_ipn(ipn_url(), reference, "FINISHED", id, "a-guessed-secret").status, 401);
    const auto body = R"({"merchant":"PUBLICTESTHUF","orderRef":")" + reference + R"(","status":"FINISHED"})";
    // The body names a real order, but the signature is empty; the answer must also carry the
    // readable message.
    const auto unsigned_answer = fake.post_raw_ipn(ipn_url(), body, "");
    EXPECT_EQ(unsigned_answer.status, 401);
    EXPECT_NE(unsigned_answer.body.find("Érvénytelen SimplePay IPN aláírás."), std::string::npos);
    const auto after = reload(payment);
    EXPECT_EQ(after.text("status"), "INIT");
    EXPECT_FALSE(after.optional_time("paid_at"));
    EXPECT_EQ(commands("payments.online.commit"), 0);

    // This body is correctly signed but is not JSON. Getting 400 and not 401 shows that the
    // signature is checked on the text as sent, before the parsing fails.
    EXPECT_EQ(fake.post_raw_ipn(ipn_url(), "nem json", simplepay_signature("nem json", SECRET)).status, 400);
    // Signature and order reference are both valid here, but the transaction id belongs to no such
    // payment, so the pair is treated as not found.
    EXPECT_EQ(fake.post_ipn(ipn_url(), reference, "FINISHED", "123").status, 404)
        << "order reference and transaction id of two different payments";
}

TEST_P(PaymentRoutes, RepeatedAndConcurrentFinishedNotificationsPayOnceAndQueueOneCommit)
{
    const auto payment = start_payment(true);
    const auto reference = payment.text("reference");
    const auto id = payment.text("provider_transaction_id");
    const auto first = fake.post_ipn(ipn_url(), reference, "FINISHED", id);
    EXPECT_EQ(first.status, 200) << first.body;
    EXPECT_TRUE(first.signature_ok);
    EXPECT_TRUE(first.receive_date_ok) << first.body;
    EXPECT_TRUE(first.echo_matches) << first.body;
    // Kept as the yardstick: the repeats below must leave this first payment time as it is.
    const auto paid_at = reload(payment).optional_time("paid_at");
    ASSERT_TRUE(paid_at);

    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            if (fake.post_ipn(ipn_url(), reference, "FINISHED", id).status == 200)
                ++accepted;
        });
    for (auto& thread : threads)
        thread.join();
    // Repeats are answered with 200 like the first notification; they are acknowledged without
    // being applied again.
    EXPECT_EQ(accepted.load(), 4);
    const auto after = reload(payment);
    EXPECT_EQ(after.optional_time("paid_at"), paid_at);
    EXPECT_EQ(after.text("tower_commit_status"), "pending");
    // Five notifications have arrived by now, one alone and four together, and they must have led
    // to a single command.
    EXPECT_EQ(commands("payments.online.commit"), 1);

    // A second, fresh payment finished by several notifications at once.
    const auto second = start_payment(true);
    // The old threads have been joined, which they must be before clear() destroys them:
    // destroying a joinable std::thread ends the program.
    threads.clear();
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            EXPECT_EQ(fake.post_ipn(ipn_url(), second.text("reference"), "FINISHED",
                                    second.text("provider_transaction_id"))
                          .status,
                      200);
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(reload(second).optional_time("paid_at"));
    // One command from the first payment plus one from the second, although the second was
    // finished by four notifications racing for the first place.
    EXPECT_EQ(commands("payments.online.commit"), 2);
}

TEST_P(PaymentRoutes, AReplayedOrOlderStatusIsAnsweredAndChangesNothing)
{
    // Each row is a short history followed by one late message. In the last row FINISHED and then
    // REVERSED leave the status REVERSED and no payment time; the REFUND that follows is answered,
    // but the status stays REVERSED.
    struct Case
    {
        const char* what;
        std::vector<const char*> applied; // notifications that move the payment on
        const char* late;                 // then this one, signed and well-formed
        const char* status;               // what stays
        bool paid;
    } cases[] = {
        {"finished again after a refund", {"FINISHED", "REFUND"}, "FINISHED", "REFUND", false},
        {"started again after finishing", {"FINISHED"}, "INIT", "FINISHED", true},
        {"cancelled after finishing", {"FINISHED"}, "CANCELLED", "FINISHED", true},
        {"refund replayed", {"FINISHED", "REVERSED"}, "REFUND", "REVERSED", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto payment = start_payment(true);
        const auto reference = payment.text("reference");
        const auto id = payment.text("provider_transaction_id");
        // An ASSERT is used because the late message means nothing unless the whole history before
        // it was accepted.
        for (const char* status : c.applied)
            ASSERT_EQ(fake.post_ipn(ipn_url(), reference, status, id).status, 200);
        const auto before = reload(payment);
        // The cases share one database, so this total grows from case to case. Only the comparison
        // with the count after the late message is meaningful.
        const auto commits = commands("payments.online.commit");

        const auto late = fake.post_ipn(ipn_url(), reference, c.late, id);
        EXPECT_EQ(late.status, 200) << late.body;
        EXPECT_TRUE(late.signature_ok);
        EXPECT_TRUE(late.echo_matches) << late.body;
        const auto after = reload(payment);
        EXPECT_EQ(after.text("status"), c.status);
        // A refund or reversal clears paid_at, so the flag is false for those rows even though the
        // payment had been finished before.
        EXPECT_EQ(after.optional_time("paid_at").has_value(), c.paid);
        EXPECT_EQ(after.optional_time("paid_at"), before.optional_time("paid_at"));
        // The stored provider answer must remain that of the last applied notification; a late
        // message may not overwrite it.
        EXPECT_EQ(after.text("provider_payload_json"), before.text("provider_payload_json"));
        EXPECT_EQ(commands("payments.online.commit"), commits);
    }
}

TEST_P(PaymentRoutes, TheCapabilityTestIsEchoedWithoutStoringAnything)
{
    // No such order exists and the transaction id is empty, yet the reference is recognised as a
    // capability test and gets a signed echo.
    const auto echo = fake.post_ipn(ipn_url(), "VYX-SIMPLEPAY_TEST-CAPABILITY-01", "FINISHED", "");
    EXPECT_EQ(echo.status, 200) << echo.body;
    EXPECT_TRUE(echo.signature_ok);
    EXPECT_TRUE(echo.echo_matches);
    // A capability reference gives no exemption from the signature check.
    EXPECT_EQ(fake.post_ipn(ipn_url(), "vyxi-capability-7", "FINISHED", "", "wrong").status, 401);
    // Well signed, but an ordinary unknown reference: it must be reported as not found and not
    // echoed.
    EXPECT_EQ(fake.post_ipn(ipn_url(), "VYX-NOT-A-TEST", "FINISHED", "").status, 404);
    auto session = db->session();
    // This test starts no payment, so a single row here would mean that one of the posts had
    // stored something.
    EXPECT_EQ(count(session, "simplepay_transactions"), 0);
}

TEST_P(PaymentRoutes, TheReturnPageTellsEachOutcomeAndStoresOnlyTheBrowsersReport)
{
    const auto payment = start_payment(false);
    const auto reference = payment.text("reference");
    const auto id = payment.text("provider_transaction_id");
    struct Case
    {
        std::string event;
        std::string title;
        bool shows_id;
        bool document_block;
    };
    // All four events are reported for the same payment, one after another. Each report replaces
    // the previous back_event, so a page must follow its own event and not what was stored before.
    for (const auto& c : std::vector<Case>{{"SUCCESS", "A bankkártyás engedélyezés sikeres", true, true},
                                           {"FAIL", "Sikertelen tranzakció", true, false},
                                           {"TIMEOUT", "Időtúllépés", false, false},
                                           {"CANCEL", "Megszakított fizetés", false, false}}) {
        SCOPED_TRACE(c.event);
        const auto page = call("GET", "/payments/simplepay/back?" + fake.back_query(reference, c.event, id));
        ASSERT_EQ(page.status, 200) << page.body;
        EXPECT_EQ(page.headers.value("Cache-Control"), "no-store");
        EXPECT_NE(page.body.find("<title>" + c.title + " – VYX Kavro</title>"), std::string::npos);
        // Comparing two booleans checks both directions: the id must appear for SUCCESS and FAIL,
        // and must be absent for TIMEOUT and CANCEL.
        EXPECT_EQ(page.body.find("<strong>" + id + "</strong>") != std::string::npos, c.shows_id);
        EXPECT_EQ(page.body.find("Nyugta megnyitása") != std::string::npos, c.document_block);
        EXPECT_NE(page.body.find("/rider?event_id=812"), std::string::npos);
        const auto stored = reload(payment);
        EXPECT_EQ(stored.text("back_event"), c.event);
        EXPECT_EQ(stored.text("status"), "INIT") << "the browser's report changes no status";
    }
    EXPECT_EQ(call("GET", "/payments/simplepay/back?" + fake.back_query(reference, "SUCCESS", "")).status,
              200)
        << "an empty t is accepted";
    // An empty transaction id passes, but one that is given must match the payment.
    EXPECT_EQ(call("GET", "/payments/simplepay/back?" + fake.back_query(reference, "SUCCESS", "42")).status,
              400);
    EXPECT_EQ(call("GET", "/payments/simplepay/back?" + fake.back_query("VYX-NINCS", "SUCCESS", "")).status,
              404);
    // This second fake is not started; it only builds a query. It shares the secret, so its
    // signature is valid and the 400 has to come from the different merchant name.
    vyx::test::FakeSimplePay other_merchant("OTHERMERCHANT", SECRET);
    EXPECT_EQ(
        call("GET", "/payments/simplepay/back?" + other_merchant.back_query(reference, "SUCCESS", id)).status,
        400);
    const auto tampered = call("GET", "/payments/simplepay/back?r=e30%3D&s=AAAA");
    EXPECT_EQ(tampered.status, 400);
    EXPECT_NE(tampered.body.find("A SimplePay visszatérési aláírása érvénytelen."), std::string::npos);

    const auto no_document = start_payment(false, "");
    const auto page = call("GET", "/payments/simplepay/back?" +
                                      fake.back_query(no_document.text("reference"), "SUCCESS",
                                                      no_document.text("provider_transaction_id")));
    // Started with an empty document type, so even a success page offers nothing to open. The
    // search text is shorter than the one above, so it does not depend on the kind of document.
    EXPECT_EQ(page.body.find("megnyitása"), std::string::npos);
}

TEST_P(PaymentRoutes, StatusPollsQuerySimplePayUntilFinalAndThenAnswerFromTheRow)
{
    // A missing reference is a malformed request, while a well-formed but unknown one is not
    // found.
    EXPECT_EQ(call("GET", "/api/payments/status").status, 422);
    EXPECT_EQ(call("GET", "/api/payments/status?reference=VYX-NINCS").status, 404);
    const auto payment = start_payment(true);
    const auto reference = payment.text("reference");
    auto answer = call("GET", "/api/payments/status?reference=" + reference);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(json::parse(answer.body)["status"], "INIT");
    // INIT is not final, so this poll had to ask the provider once.
    EXPECT_EQ(fake.hits("query"), 1);

    // Polls that meet while SimplePay is slow share one query.
    fake.set_status(reference, "FINISHED");
    // In held mode the fake keeps a query waiting until release(), which gives the four polls time
    // to overlap.
    fake.set_mode(vyx::test::FakeSimplePay::Mode::held);
    std::vector<std::thread> polls;
    std::atomic<int> finished{0};
    for (int i = 0; i < 4; ++i)
        polls.emplace_back([&] {
            http::HttpClient own;
            const auto polled = own.get(base + "/api/payments/status?reference=" + reference);
            if (json::parse(polled.body)["paid"] == true)
                ++finished;
        });
    // Waits for one held query only, whatever the other three polls are doing. A poll that comes
    // in after the release finds the payment finished in its row, so the query count is the same
    // either way.
    fake.wait_for_held(1);
    fake.release();
    for (auto& poll : polls)
        poll.join();
    fake.set_mode(vyx::test::FakeSimplePay::Mode::normal);
    EXPECT_EQ(finished.load(), 4);
    // One query from the first poll and one shared by the four concurrent polls.
    EXPECT_EQ(fake.hits("query"), 2);

    answer = call("GET", "/api/payments/status?reference=" + reference);
    const auto status = json::parse(answer.body);
    EXPECT_EQ(fake.hits("query"), 2) << "a finished payment is not queried again";
    EXPECT_EQ(status["paid"], true);
    // Paid and accounted for are separate states: the money has arrived, but the venue server has
    // not yet confirmed the commit command.
    EXPECT_EQ(status["accounting_committed"], false);
    EXPECT_EQ(status["accounting_status"], "pending");
    EXPECT_EQ(status["document"]["status"], "");
    EXPECT_EQ(answer.headers.value("Cache-Control"), "no-store");
    // No notification was posted in this test, so the command was queued by the status poll
    // itself, and only once for all the polls.
    EXPECT_EQ(commands("payments.online.commit"), 1);
}

TEST_P(PaymentRoutes, DocumentsDownloadOnlyWhenIssuedAndStoredAndDesktopsOnlyTheirOwn)
{
    const auto payment = start_payment(false);
    const auto reference = payment.text("reference");
    {
        auto session = db->session();
        // First stage: the document is issued and numbered, but no PDF is stored. The status then
        // says that it is ready, yet gives no download link, and the document route answers 404.
        Record change("simplepay_transactions");
        change.set("id", payment.integer("id"))
            .set("billing_document_status", "issued")
            .set("billing_document_number", "NY 2026/12");
        update(session, change);
        session.commit();
    }
    auto status = json::parse(call("GET", "/api/payments/status?reference=" + reference).body);
    EXPECT_EQ(status["document"]["download_url"], "");
    EXPECT_EQ(status["document"]["message"], "A nyugta elkészült.");
    auto missing = call("GET", "/payments/document/" + reference);
    EXPECT_EQ(missing.status, 404);
    EXPECT_NE(missing.body.find("A bizonylat még nem érhető el."), std::string::npos);
    {
        auto session = db->session();
        Record change("simplepay_transactions");
        // Second stage: both column groups are filled, because the document and receipt routes are
        // each fetched below.
        change.set("id", payment.integer("id"))
            .set("billing_document_pdf", Value{common::Bytes{'%', 'P', 'D', 'F'}})
            .set("receipt_status", "issued")
            .set("receipt_number", "NY 2026/12")
            .set("receipt_pdf", Value{common::Bytes{'%', 'P', 'D', 'F'}});
        update(session, change);
        session.commit();
    }
    status = json::parse(call("GET", "/api/payments/status?reference=" + reference).body);
    EXPECT_EQ(status["document"]["download_url"], "/payments/document/" + reference);
    const auto document = call("GET", "/payments/document/" + reference);
    EXPECT_EQ(document.status, 200);
    EXPECT_EQ(document.body, "%PDF");
    // The space and the slash in "NY 2026/12" become hyphens in the file name. The document route
    // shows the PDF inline, while the receipt route sends it as an attachment.
    EXPECT_EQ(document.headers.value("Content-Disposition"), "inline; filename=\"NY-2026-12.pdf\"");
    EXPECT_EQ(document.headers.value("Cache-Control"), "private, no-store");
    EXPECT_EQ(call("GET", "/payments/receipt/" + reference).headers.value("Content-Disposition"),
              "attachment; filename=\"NY-2026-12.pdf\"");

    const auto outgoing = "/api/admin/billing-documents/outgoing/" + reference;
    EXPECT_EQ(call("GET", outgoing).status, 401);
    http::Headers admin;
    admin.set("X-Admin-Token", ADMIN_TOKEN);
    EXPECT_EQ(call("GET", outgoing, admin).body, "%PDF");
    // A numeric id with no document is not found; an id that is not a number is rejected as
    // invalid input.
    EXPECT_EQ(call("GET", "/api/admin/billing-documents/incoming/77", admin).status, 404);
    EXPECT_EQ(call("GET", "/api/admin/billing-documents/incoming/abc", admin).status, 422);

    // An organiser's desktop gets the documents of its own events only.
    http::ClientRequest create;
    create.method = "POST";
    create.url = base + "/api/admin/organisers";
    create.headers = admin;
    create.headers.set("Content-Type", "application/json");
    create.body = json{{"license_id", "org-1"},
                       {"email", "org-1@klub.test"},
                       {"name", "org-1"},
                       {"password", "szervezo-jelszo"}}
                      .dump();
    ASSERT_EQ(client.send(create).status, 201);
    // The same request object is reused, so the admin token and content type set above also apply
    // to this call. The organiser must already exist, hence the ASSERT before it.
    create.url = base + "/api/admin/organisers/org-1/desktop-credentials";
    create.body = json{{"label", "iroda"}}.dump();
    const auto issued = client.send(create);
    http::Headers desktop;
    http::set_sync_credentials(desktop, json::parse(issued.body)["token"].get<std::string>());
    {
        auto session = db->session();
        Record owned("events");
        // Only the event's owner changes between the two desktop requests. With org-2 as owner the
        // organiser org-1 gets 403, and once the event is its own the same request succeeds.
        owned.set("id", "812").set("owner_license_id", "org-2");
        update(session, owned);
        session.commit();
    }
    EXPECT_EQ(call("GET", outgoing, desktop).status, 403);
    {
        auto session = db->session();
        Record owned("events");
        owned.set("id", "812").set("owner_license_id", "org-1");
        update(session, owned);
        session.commit();
    }
    EXPECT_EQ(call("GET", outgoing, desktop).status, 200);
}

// The parameter itself becomes the test name suffix, which works because both values are distinct
// and purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(Backends, PaymentRoutes, testing::Values("sqlite", "postgresql"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
} // namespace vyx::web::payments
