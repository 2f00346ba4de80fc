/*
 * Runs the inbound NAV invoice sync against a fake NAV server on several database backends and
 * checks what ends up in the settings and in prize_invoices. A test scripts the fake with pages or
 * a mode, starts a sync, and reads the outcome back through new sessions, so it sees what was
 * committed. The expected window times rest on the fixture clock standing at 2026-05-01T10:00 UTC.
 * The automatic loop and the admin routes that list and download invoices are exercised on the
 * same data.
 */
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "../prize_invoices/prize_fixture.h"
#include "nav_fixture.h"
#include "web/nav/nav_online.h"
#include "web/nav/nav_routes.h"

namespace vyx::web::nav
{
namespace
{

using namespace std::chrono_literals;
using nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;
using vyx::test::FakeNav;

class NavSync : public test::PrizeTest
{
protected:
    void SetUp() override
    {
        PrizeTest::SetUp();
        // A skip in the base SetUp returns only from that method, so the flag is checked here
        // before db is used.
        if (IsSkipped())
            return;
        fake.start();
        // Must be set before store_nav_user, which encrypts the password and the signing key with
        // it.
        settings.secret_encryption_key = "nav-sync-test-key";
        settings.nav_production_url = fake.base_url();
        auto session = db->session();
        test::store_nav_user(settings, session, fake.user());
        session.commit();
    }

    // Opens its own session and client, so two calls share state only through the database and the
    // fake. It does not commit, since the sync is expected to do that itself, and it lets
    // exceptions through to the test.
    json run()
    {
        auto session = db->session();
        NavClient client(settings, clock);
        return json(sync_inbound_invoices(settings, session, client));
    }

    // The fallback text keeps a key that was never stored apart from one stored as empty text.
    std::string setting(const std::string& key)
    {
        auto session = db->session();
        return setting_text(session, key, "<none>");
    }

    void put_setting(const std::string& key, const std::string& value)
    {
        auto session = db->session();
        set_setting_text(session, key, value);
        session.commit();
    }

    // Dereferences the result of find directly, so the id must belong to a stored row.
    Record invoice(std::int64_t id)
    {
        auto session = db->session();
        return *find(session, "prize_invoices", Value{id});
    }

    void extra_routes(App& app) override { register_nav_routes(app); }

    // Stores an invoice whose updated_at lies age before the fixture clock: 10 minutes gives
    // 09:50. The order and the choice of rows in the listing depend on that time.
    std::int64_t stored_invoice(const std::string& number, std::chrono::minutes age, const std::string& xml)
    {
        auto session = db->session();
        Record invoice("prize_invoices");
        invoice.set("invoice_number", number).set("supplier_tax_number", "11223344").set("source_xml", xml);
        invoice.set("updated_at", Value{clock.now_utc() - age});
        const auto id = insert(session, invoice).integer("id");
        session.commit();
        return id;
    }

    // Returns the ids in the order the route sent them, because the tests compare the order too.
    json listed()
    {
        const auto response = send({"GET", "/api/admin/nav/invoices", {{"X-Admin-Token", "admin-token"}}});
        EXPECT_EQ(response.status(), 200) << response.body();
        json ids = json::array();
        for (const auto& row : json::parse(response.body()))
            ids.push_back(row["id"]);
        return ids;
    }

    FakeNav fake;
};

// The window ends at the clock's 10:00 and starts ten minutes before the cursor, so 09:00 gives
// 08:50, and a time without a zone is read as UTC. It reaches back 34 days at most: the cursor of
// 22 March is 40 days old and is raised to 28 March. Unreadable text gets that same earliest
// start.
TEST_P(NavSync, WindowFollowsTheCursor)
{
    const struct
    {
        std::string cursor;
        std::string from;
    } cases[] = {
        {"", "2026-03-28T10:00:00.000Z"},
        {"2026-05-01T09:00:00.000Z", "2026-05-01T08:50:00.000Z"},
        {"2026-05-01T09:00:00", "2026-05-01T08:50:00.000Z"},
        {"2026-03-22T10:00:00.000Z", "2026-03-28T10:00:00.000Z"},
        {"tegnap", "2026-03-28T10:00:00.000Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cursor);
        // Needed in each round, because the run before it moved the cursor to 10:00.
        put_setting(SYNC_CURSOR_KEY, c.cursor);
        // The fake keeps its requests across rounds, so the count is compared with the one before
        // the run and the last entry is the one examined.
        const auto before = fake.requests().size();
        const auto result = run();
        const auto seen = fake.requests();
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(seen.back().date_from, c.from);
        EXPECT_EQ(seen.back().date_to, "2026-05-01T10:00:00.000Z");
        EXPECT_EQ(result["cursor"], "2026-05-01T10:00:00.000Z");
        EXPECT_EQ(setting(SYNC_CURSOR_KEY), "2026-05-01T10:00:00.000Z");
        EXPECT_EQ(setting(SYNC_STATUS_KEY), "0 számla feldolgozva; 0 találat");
    }
    // A cursor more than 10 minutes ahead leaves no window; the cursor stays.
    put_setting(SYNC_CURSOR_KEY, "2026-05-01T10:11:00.000Z");
    // 10:11 less the ten minutes of overlap is 10:01, which lies after the window's end at 10:00.
    EXPECT_THROW(run(), NavWindowError);
    EXPECT_EQ(setting(SYNC_CURSOR_KEY), "2026-05-01T10:11:00.000Z");
}

TEST_P(NavSync, RunStoresLinksAndVerifiesInvoices)
{
    const auto anna = add_account("anna@lovas.test", "L1", "11223344-2-13");
    add_account("bea@lovas.test", "L2", "55667788-2-13");
    add_account("cecil@lovas.test", "L3", "55667788-1-41"); // same core, another account
    // L1's 30000 equals the default gross amount of 30000.00, so the first invoice has an event it
    // can be linked to.
    add_event("42", {{"L1", 30000}});

    // Anna uploaded her invoice earlier with her own bank account typed in.
    Record upload = invoice_record("E-2026-1", 30000, anna, "");
    upload.set("source", "upload")
        .set("external_id", "")
        .set("source_xml", "")
        .set("status", "waiting_external");
    // The upload carries eleven digits of the tax number while NAV lists the eight-digit core, so
    // recognising the same invoice cannot rest on the two texts being equal.
    upload.set("supplier_tax_number", "11223344213").set("bank_account", "HU42117730161111101800000000");
    std::int64_t upload_id = 0;
    {
        auto session = db->session();
        upload_id = insert(session, upload).integer("id");
        session.commit();
    }

    test::NavInvoiceText annas;
    annas.bank_account = "";
    test::NavInvoiceText shared;
    shared.number = "K-5";
    shared.supplier_taxpayer = "55667788";
    test::NavInvoiceText storno;
    storno.number = "S-9";
    storno.supplier_taxpayer = "77777777";
    auto cancelled = test::nav_invoice(storno, "TX-3");
    cancelled.operation = "STORNO";
    cancelled.compressed = true;
    // Without a supplier tax number the entry is counted as found but passed over.
    FakeNav::Invoice incomplete;
    incomplete.invoice_number = "NO-TAX";
    fake.set_pages(
        {{test::nav_invoice(annas, "TX-1"), incomplete}, {test::nav_invoice(shared, "TX-2"), cancelled}});

    const auto result = run();
    // Four entries are listed and three processed. The two pages take two digest queries, and the
    // skipped entry costs no data query, which leaves three of those.
    EXPECT_EQ(result["found"], 4);
    EXPECT_EQ(result["processed"], 3);
    ASSERT_EQ(result["invoice_ids"].size(), 3u);
    EXPECT_EQ(result["invoice_ids"][0], upload_id);
    EXPECT_EQ(fake.count("queryInvoiceDigest"), 2);
    EXPECT_EQ(fake.count("queryInvoiceData"), 3);
    EXPECT_EQ(setting(SYNC_STATUS_KEY), "3 számla feldolgozva; 4 találat");
    EXPECT_EQ(setting(SYNC_RESULT_IDS_KEY), result["invoice_ids"].dump());

    const auto first = invoice(upload_id);
    EXPECT_EQ(first.text("source"), "upload+nav");
    // The account typed in at upload survives the merge with the NAV data.
    EXPECT_EQ(first.text("bank_account"), "HU42117730161111101800000000");
    EXPECT_EQ(first.text("external_id"), "TX-1");
    EXPECT_EQ(first.optional_text("event_id"), "42");
    EXPECT_EQ(first.text("status"), "ready");
    // K-5 comes from 55667788, which fits both L2 and L3, so no account is chosen. The only error
    // listed is account_matched, although event_matched is false too.
    const auto second = invoice(result["invoice_ids"][1].get<std::int64_t>());
    EXPECT_EQ(second.optional_integer("account_id"), std::nullopt);
    EXPECT_EQ(second.text("status"), "unmatched");
    EXPECT_EQ(json::parse(second.text("verification_json")),
              json::parse(R"({"checks":{"nav_verified":true,"account_matched":false,"event_matched":false},)"
                          R"("errors":["account_matched"]})"));
    const auto third = invoice(result["invoice_ids"][2].get<std::int64_t>());
    EXPECT_TRUE(third.boolean("is_cancelled"));
    // This entry was sent compressed, so the amount also shows that its data was unpacked and
    // read.
    EXPECT_EQ(third.integer("gross_huf"), 30000);

    // The same listing again updates rather than duplicates; the upload mark goes.
    fake.set_pages({{test::nav_invoice(annas, "TX-1")}});
    run();
    EXPECT_EQ(invoice(upload_id).text("source"), "nav");
    {
        auto session = db->session();
        EXPECT_EQ(count(session, "prize_invoices"), 3);
    }
    // A run that finds nothing keeps the previous batch.
    const auto ids = setting(SYNC_RESULT_IDS_KEY);
    fake.set_pages({});
    run();
    EXPECT_EQ(setting(SYNC_RESULT_IDS_KEY), ids);
    EXPECT_EQ(setting(SYNC_STATUS_KEY), "0 számla feldolgozva; 0 találat");
}

TEST_P(NavSync, FailedRunCommitsNothing)
{
    put_setting(SYNC_CURSOR_KEY, "2026-05-01T09:00:00.000Z");
    fake.set_pages({{test::nav_invoice({}, "TX-1")}});
    fake.set_mode(FakeNav::Mode::http_error);
    EXPECT_THROW(run(), NavOnlineError);
    // The cursor stays at 09:00, so the next run covers the same window again and the waiting
    // invoice is not lost.
    EXPECT_EQ(setting(SYNC_CURSOR_KEY), "2026-05-01T09:00:00.000Z");
    auto session = db->session();
    EXPECT_EQ(count(session, "prize_invoices"), 0);

    // The value has the stored prefix but cannot be decrypted. The fake is still in http_error
    // mode, so getting this message instead of the HTTP one shows that the run fails before NAV's
    // answer counts.
    set_setting_text(session, "nav_signing_key_encrypted", std::string("enc:v1:nem-titok"));
    session.commit();
    NavClient client(settings, clock);
    try {
        sync_inbound_invoices(settings, session, client);
        FAIL();
    } catch (const NavOnlineError& error) {
        EXPECT_STREQ(error.what(), "A tárolt titok nem fejthető vissza.");
    }
    // The sync threw on this session, so whatever it had begun is dropped before the next setting
    // is written and committed.
    session.rollback();
    set_setting_text(session, "nav_signing_key_encrypted", std::string(""));
    session.commit();
    try {
        sync_inbound_invoices(settings, session, client);
        FAIL();
    } catch (const NavOnlineError& error) {
        EXPECT_STREQ(error.what(), "A NAV technikai felhasználó beállítása nem teljes.");
    }
}

TEST_P(NavSync, SecondRunFailsAtOnceWhileOneHoldsTheLock)
{
    if (GetParam() == "sqlite_memory")
        GTEST_SKIP() << "the in-memory database serves one session at a time";
    fake.set_pages({});
    // The fake withholds its answer, which keeps the first run inside the sync, and so holding the
    // lock, until release.
    fake.set_mode(FakeNav::Mode::held);
    auto first = std::async(std::launch::async, [this] { return run(); });
    // A request at the fake shows that the first run is under way. The check on the future ends
    // the wait if that run fails before sending anything, which would otherwise spin forever.
    while (fake.requests().empty() && first.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        std::this_thread::yield();
    try {
        run();
        // FAIL would return before the release below, and the destructor of first would then wait
        // for a run that is still held.
        ADD_FAILURE() << "the second run was not refused";
    } catch (const NavOnlineError& error) {
        EXPECT_STREQ(error.what(), "A NAV bejövőszámla-szinkron már folyamatban van.");
    }
    fake.release();
    // Has to follow the release, since get waits for the run to end. It also rethrows anything the
    // run threw.
    EXPECT_EQ(first.get()["found"], 0);
    // Released: the next run goes through.
    fake.set_mode(FakeNav::Mode::answer);
    EXPECT_EQ(run()["found"], 0);
}

TEST_P(NavSync, AutomaticRunsSkipAnIdleUserAndStoreFailures)
{
    if (GetParam() == "sqlite_memory")
        GTEST_SKIP() << "the loop's sessions run beside the test's own";
    {
        auto session = db->session();
        set_setting_text(session, "nav_invoice_sync_enabled", std::string("false"));
        session.commit();
    }
    run_automatic_sync(app());
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_EQ(setting(SYNC_ERROR_KEY), "<none>");

    put_setting("nav_invoice_sync_enabled", "true");
    fake.set_mode(FakeNav::Mode::http_error);
    // The failure is expected to come back as text under SYNC_ERROR_KEY, not as an exception out
    // of this call.
    run_automatic_sync(app());
    EXPECT_EQ(setting(SYNC_ERROR_KEY), "NAV HTTP 500: belső hiba");

    // The loop: its first run comes after the first delay and a failure does not end it.
    fake.set_mode(FakeNav::Mode::answer);
    // The first run is due at once and the next an hour later, so one run is all the test sees.
    register_nav_loop(app(), {std::chrono::milliseconds(0), std::chrono::hours(1)});
    app().startup();
    // The key still holds the HTTP 500 text from above, and a successful run clears it, so this
    // waits for the loop's run to finish.
    while (setting(SYNC_ERROR_KEY) != "")
        std::this_thread::yield();
    app().shutdown();
    EXPECT_EQ(setting(SYNC_STATUS_KEY), "0 számla feldolgozva; 0 találat");
    EXPECT_TRUE(app().background_failures().empty());
}

TEST_P(NavSync, LatestBatchFallsBackToTheNewestStoredXml)
{
    EXPECT_EQ(listed(), json::array());
    const auto old = stored_invoice("OLD-1", std::chrono::minutes(10), "<a/>");
    const auto a = stored_invoice("NEW-1", std::chrono::minutes(1), "<a/>");
    const auto b = stored_invoice("NEW-2", std::chrono::minutes(0), "<a/>");
    const auto upload = stored_invoice("UPL-1", std::chrono::minutes(0), "");
    // No batch is stored yet, so the rows are picked by age: those 0 and 1 minutes old are listed,
    // newest first, while the one 10 minutes old falls outside. UPL-1 is as new as NEW-2 but holds
    // no XML.
    EXPECT_EQ(listed(), json::array({b, a}));
    put_setting(SYNC_RESULT_IDS_KEY, json::array({old, upload, 99999, a}).dump());
    // A stored batch is used whatever the age of its rows, so OLD-1 appears now. The order is
    // again newest first, not that of the stored ids; the upload without XML and the unknown id
    // 99999 drop out.
    EXPECT_EQ(listed(), json::array({a, old}));

    // A stored PDF downloads under the uploaded name, the XML under the invoice number.
    const auto pdf = dir.path() / "stored.pdf";
    vyx::test::write_text_file(pdf, "%PDF-1.4");
    {
        auto session = db->session();
        Record change("prize_invoices");
        // A quote or a line break would end the quoted filename or the header line early, so they
        // must be dropped: sz"amla, CR, LF, .pdf becomes szamla.pdf.
        change.set("id", a).set("document_path", pdf.string()).set("original_filename", "sz\"amla\r\n.pdf");
        update(session, change);
        session.commit();
    }
    const Headers admin = {{"X-Admin-Token", "admin-token"}};
    auto response = send({"GET", "/api/admin/nav/invoices/" + std::to_string(a) + "/pdf", admin});
    ASSERT_EQ(response.status(), 200);
    EXPECT_EQ(response.body(), "%PDF-1.4");
    EXPECT_EQ(response.headers().value("Content-Disposition"), "attachment; filename=\"szamla.pdf\"");
    EXPECT_EQ(response.headers().value("Cache-Control"), "private, no-store");
    response = send({"GET", "/api/admin/nav/invoices/" + std::to_string(upload) + "/xml", admin});
    EXPECT_EQ(response.status(), 404);
    EXPECT_EQ(json::parse(response.body())["detail"], "A NAV számlaadat nem érhető el.");
    // This invoice does have XML, so the 401 comes from the absent token alone.
    EXPECT_EQ(send({"GET", "/api/admin/nav/invoices/" + std::to_string(a) + "/xml"}).status(), 401);
}

INSTANTIATE_TEST_SUITE_P(Backends, NavSync, testing::ValuesIn(test::backends()), test::backend_name);

} // namespace
} // namespace vyx::web::nav
