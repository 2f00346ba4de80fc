/*
 * Runs the whole web program as a child process and drives it over HTTP, with a fake in the place
 * of the NAV invoice service. The fixture starts the fake first, then the program with the fake's
 * address in its environment. Tests then switch the sync on through the admin API, trigger runs
 * and compare the answer with what the fake saw. State that no answer shows is read or planted
 * straight in the program's database, where a commit is needed before the other process can see
 * it. The tests run on SQLite and on PostgreSQL.
 */
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/temp_dir.h"
#include "../../support/web/real_public_web.h"
#include "../web_database_fixture.h"
#include "nav_fixture.h"
#include "http/client.h"
#include "web/platform/database.h"
#include "web/platform/record_store.h"
#include "common/clock.h"
#include "common/crypto.h"

namespace vyx::web
{
namespace
{

namespace http = vyx::http;
using namespace std::chrono_literals;
using nlohmann::json;
using vyx::test::FakeNav;

// The real program with its NAV client pointed at the fake, on SQLite or PostgreSQL.
class NavBlackBox : public testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        // The skip returns from SetUp before the program is started, so web and child stay null
        // for that run.
        if (GetParam() == "postgresql" && !test::postgres_url())
            GTEST_SKIP() << "VYX_TEST_POSTGRES_URL is not set";
        fake.start();
        // The fake sits behind the production URL, while the test URL leads to a path it is not
        // meant to serve, so picking the wrong environment shows up as a failure. Port 0 lets the
        // system choose a free port.
        web = std::make_unique<vyx::test::RealPublicWeb>(
            dir.path(), GetParam(),
            vyx::test::EnvChanges{{"VYX_ADMIN_TOKEN", "nav-admin-token-of-thirty-two-characters"},
                                  {"VYX_SECRET_ENCRYPTION_KEY", "nav-blackbox-secret-key"},
                                  {"VYX_NAV_PRODUCTION_URL", fake.base_url()},
                                  {"VYX_NAV_TEST_URL", fake.base_url() + "/not-this-one"},
                                  {"VYX_PRIZE_INVOICES_DIR", (dir.path() / "invoices").string()},
                                  {"VYX_KAVRO_DISCOVERY_BIND", "127.0.0.1:0"}});
        // A borrowed pointer: web owns the process, so child is valid only as long as web is.
        child = web->child.get();
        ASSERT_TRUE(child->running()) << child->output();
        database_url = web->database_url;
        base = web->base;
    }

    // Runs after a skipped or failed SetUp too, hence it touches nothing but the fake. Releasing
    // it lets a request that is still held finish before the program is torn down.
    void TearDown() override { fake.release(); }

    // Error statuses come back as ordinary responses because the tests check 404, 409 and 502
    // themselves. If the connection breaks, an empty response is returned and the caller's status
    // check reports it.
    http::ClientResponse call(const std::string& method, const std::string& path,
                              const std::string& body = "")
    {
        http::ClientRequest request;
        request.method = method;
        request.url = base + path;
        request.body = body;
        request.headers.set("X-Admin-Token", "nav-admin-token-of-thirty-two-characters");
        request.headers.set("Content-Type", "application/json");
        request.throw_on_error_status = false;
        try {
            return client.send(request);
        } catch (const http::HttpError&) {
            return {};
        }
    }

    // Goes through the admin API so that the program stores the credentials its own way. "live"
    // must lead to the production URL, and the tax number is entered in its long form, with
    // "-2-41" added to the fake user's number.
    void configure(bool enabled = true)
    {
        const auto& user = fake.user();
        const json body = {{"enabled", enabled},
                           {"environment", "live"},
                           {"technical_login", user.login},
                           {"technical_password", user.password},
                           {"signing_key", user.signing_key},
                           {"tax_number", user.tax_number + "-2-41"}};
        const auto response = call("PUT", "/api/admin/sync/nav-settings", body.dump());
        // This ASSERT returns from configure only; the calling test carries on.
        ASSERT_EQ(response.status, 200) << response.body;
    }

    // Members are destroyed in reverse order, so web goes before the fake it talks to and before
    // the directory that holds its files.
    vyx::test::TempDir dir;
    std::string database_url;
    FakeNav fake;
    std::unique_ptr<vyx::test::RealPublicWeb> web;
    std::string base;
    vyx::test::ChildProcess* child = nullptr;
    http::HttpClient client;
};

TEST_P(NavBlackBox, RunListsAndDownloadsTheLatestBatch)
{
    // Full credentials are stored with the switch off, so the 409 can come from the switch alone.
    configure(false);
    auto response = call("POST", "/api/admin/nav/sync");
    EXPECT_EQ(response.status, 409);
    EXPECT_EQ(json::parse(response.body)["detail"], "A NAV bejövőszámla-szinkron nincs bekapcsolva.");
    configure();

    test::NavInvoiceText text;
    // The slash and the space are there for the download name checked below, where each turns into
    // a dash.
    text.number = "A/2025 01";
    auto invoice = test::nav_invoice(text, "TX-77");
    // The fake sends this invoice packed, so the later comparison with invoice.data also shows
    // that the program unpacked it.
    invoice.compressed = true;
    fake.set_pages({{invoice}});
    response = call("POST", "/api/admin/nav/sync");
    ASSERT_EQ(response.status, 200) << response.body;
    const auto result = json::parse(response.body);
    EXPECT_EQ(result["found"], 1);
    EXPECT_EQ(result["processed"], 1);
    // Stops here on a wrong size, as the first id is read next and used to build the URLs below.
    ASSERT_EQ(result["invoice_ids"].size(), 1u);
    const auto id = std::to_string(result["invoice_ids"][0].get<std::int64_t>());
    // Covers the download as well as the listing: each request the fake received must have carried
    // valid credentials.
    for (const auto& seen : fake.requests())
        EXPECT_TRUE(seen.authenticated) << seen.body;

    response = call("GET", "/api/admin/nav/invoices");
    ASSERT_EQ(response.status, 200);
    const auto rows = json::parse(response.body);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["invoice_number"], "A/2025 01");
    EXPECT_EQ(rows[0]["gross_huf"], 30000);
    EXPECT_EQ(rows[0]["status"], "unmatched");
    EXPECT_EQ(rows[0]["has_pdf"], false);
    EXPECT_EQ(rows[0]["xml_download_url"], "/api/admin/nav/invoices/" + id + "/xml");
    // Without a stored PDF the link is empty, in keeping with the 404 that the PDF address gives
    // further down.
    EXPECT_EQ(rows[0]["pdf_download_url"], "");

    response = call("GET", "/api/admin/nav/invoices/" + id + "/xml");
    ASSERT_EQ(response.status, 200);
    // The XML must come back exactly as NAV delivered it, not written out anew from parsed fields.
    EXPECT_EQ(response.body, invoice.data);
    EXPECT_EQ(response.headers.value("Content-Disposition"), "attachment; filename=\"A-2025-01.xml\"");
    EXPECT_EQ(response.headers.value("Content-Type"), "application/xml");
    response = call("GET", "/api/admin/nav/invoices/" + id + "/pdf");
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(json::parse(response.body)["detail"], "Ehhez a számlához nincs eltárolt PDF.");
    EXPECT_EQ(call("GET", "/api/admin/nav/invoices/999/xml").status, 404);

    // A NAV failure answers 502 and is stored as the error.
    fake.set_mode(FakeNav::Mode::func_error);
    response = call("POST", "/api/admin/nav/sync");
    EXPECT_EQ(response.status, 502);
    EXPECT_EQ(json::parse(response.body)["detail"], "OPERATION_FAILED: Átmeneti hiba");
    // The stored error is not part of the answer, so it is read from the program's database.
    auto db = Database::open(database_url);
    auto session = db->session();
    EXPECT_EQ(setting_text(session, "nav_invoice_sync_error"), "OPERATION_FAILED: Átmeneti hiba");
}

TEST_P(NavBlackBox, RunWhileAnotherHoldsTheLockFailsAtOnce)
{
    configure();
    fake.set_pages({});
    // In this mode the fake leaves the request unanswered, which keeps the first run, and with it
    // the lock, alive until release().
    fake.set_mode(FakeNav::Mode::held);
    // The async policy forces a thread of its own; a deferred call would not start before get().
    auto first = std::async(std::launch::async, [this] { return call("POST", "/api/admin/nav/sync"); });
    // Waits until the first run has reached the fake and therefore holds the lock. The loop also
    // ends if the program dies or the call returns early, so a broken run fails instead of
    // hanging.
    while (fake.requests().empty() && child->running() &&
           first.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        std::this_thread::yield();
    const auto second = call("POST", "/api/admin/nav/sync");
    EXPECT_EQ(second.status, 502);
    EXPECT_EQ(json::parse(second.body)["detail"], "A NAV bejövőszámla-szinkron már folyamatban van.");
    // Must come before get(), which would otherwise wait for a request that nobody answers.
    fake.release();
    const auto done = first.get();
    EXPECT_EQ(done.status, 200) << done.body;
    // One digest query in total means that the refused run did not reach NAV.
    EXPECT_EQ(fake.count("queryInvoiceDigest"), 1);
}

TEST_P(NavBlackBox, WindowTableFollowsTheStoredCursor)
{
    configure();
    fake.set_pages({});
    auto db = Database::open(database_url);
    // Each write has its own session and commit, since the program reads the cursor from another
    // process.
    const auto put_cursor = [&](const std::string& text) {
        auto session = db->session();
        set_setting_text(session, "nav_invoice_sync_cursor", text);
        session.commit();
    };
    // Replaces the last six characters, the place of an offset such as +00:00, with Z.
    const auto nav_text = [](common::UtcTime time) {
        auto text = common::utc_iso(time);
        return text.substr(0, text.size() - 6) + "Z";
    };
    // Performs one sync and reads the window from the last request. As no pages are set, no
    // invoice download follows the digest query and gets in its place.
    const auto window = [&]() -> std::pair<common::UtcTime, common::UtcTime> {
        const auto response = call("POST", "/api/admin/nav/sync");
        EXPECT_EQ(response.status, 200) << response.body;
        const auto seen = fake.requests().back();
        return {*common::parse_iso(seen.date_from), *common::parse_iso(seen.date_to)};
    };
    auto [from, to] = window(); // no cursor
    EXPECT_EQ(to - from, std::chrono::hours(34 * 24));
    const auto now = std::chrono::system_clock::now();
    // Cut to whole milliseconds so that the cursor survives being written as text and the exact
    // comparison below can hold.
    const auto hour_ago = std::chrono::floor<std::chrono::milliseconds>(now - std::chrono::hours(1));
    put_cursor(nav_text(hour_ago));
    std::tie(from, to) = window();
    // The window starts ten minutes before the cursor: one set an hour ago gives a start 70
    // minutes back, so runs overlap a little.
    EXPECT_EQ(from, hour_ago - std::chrono::minutes(10));
    // A cursor 40 days old is too far back, so the window is capped at 34 days, the same length as
    // without a cursor.
    put_cursor(nav_text(now - std::chrono::hours(40 * 24)));
    std::tie(from, to) = window();
    EXPECT_EQ(to - from, std::chrono::hours(34 * 24));

    // An hour ahead less the ten minutes of overlap still starts 50 minutes after now, which makes
    // the window negative.
    put_cursor(nav_text(now + std::chrono::hours(1)));
    const auto refused = call("POST", "/api/admin/nav/sync");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(json::parse(refused.body)["detail"],
              "A NAV lekérdezési időablaknak 0 és 35 nap között kell lennie.");
    auto session = db->session();
    EXPECT_EQ(setting_text(session, "nav_invoice_sync_error"),
              "A NAV lekérdezési időablaknak 0 és 35 nap között kell lennie.");
    // A refused run leaves the cursor where it was, so no stretch of time is skipped.
    EXPECT_EQ(setting_text(session, "nav_invoice_sync_cursor"), nav_text(now + std::chrono::hours(1)));
}

// Collects what the command prints until end of output. The exit code is dropped, and a pipe that
// cannot be opened gives an empty string, so callers must check the text. Error output is included
// only if the command redirects it.
std::string run_command(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// The office's payout export through the real program: a ready invoice and one under review.
TEST_P(NavBlackBox, PayoutExportRollsBackWholeAndZipsInOrder)
{
    auto db = Database::open(database_url);
    auto session = db->session();
    const auto account = [&](const std::string& email, const std::string& role) {
        Record row("user_accounts");
        row.set("email", email).set("display_name", email).set("role", role).set("status", "active");
        // Nobody logs in with a password here; the session row planted below takes the place of a
        // login.
        row.set("password_hash", "scrypt$unused");
        return insert(session, row).integer("id");
    };
    const auto office = account("iroda@vyx.test", "operator");
    const auto rider = account("lovas@vyx.test", "guest");
    // The link and the cost row share licence L1, and the invoices carry this account and event,
    // which ties the cost to the payout.
    Record link("account_rider_links");
    link.set("account_id", rider).set("rider_key", "license:L1").set("license_no", "L1");
    link.set("rider_name", "Lovas").set("normalized_name", "lovas");
    insert(session, link);
    Record event("events");
    event.set("id", "88").set("name", "Kupa").set("information", "");
    insert(session, event);
    Record cost("rider_invoices");
    cost.set("event_id", "88").set("row_key", "r1").set("license_no", "L1").set("rider_name", "Lovas");
    cost.set("total_huf", Value{2000.0});
    const auto cost_id = insert(session, cost).integer("id");
    const auto folder = dir.path() / "invoices";
    std::filesystem::create_directories(folder);
    // Writes a real file besides the row, as the export packs the document itself. The amounts fit
    // together: 10000 gross less the 2000 cost leaves 8000 to transfer.
    const auto invoice = [&](const std::string& number, const std::string& status) {
        const auto path = folder / (number + ".pdf");
        vyx::test::write_text_file(path, "%PDF-1.4 " + number);
        Record row("prize_invoices");
        row.set("invoice_number", number)
            .set("supplier_tax_number", "11223344")
            .set("supplier_name", "Lovas Kft.");
        row.set("bank_account", "11773016-11111018").set("account_id", rider).set("event_id", "88");
        row.set("status", status)
            .set("gross_huf", 10000)
            .set("transfer_huf", 8000)
            .set("cost_total_huf", 2000);
        row.set("document_path", path.string()).set("original_filename", number + ".pdf");
        return insert(session, row).integer("id");
    };
    const auto ready = invoice("K-1", "ready");
    const auto review = invoice("K-2", "needs_review");
    set_setting_text(session, "mbh_debtor_name", std::string("Rendező Kft."));
    set_setting_text(session, "mbh_debtor_account", std::string("11773016-22222222"));
    Record login("user_sessions");
    // The table holds the hash of the token, while the request's cookie carries the token itself.
    login.set("account_id", office).set("token_hash", common::sha256_hex("office-token"));
    login.set("expires_at", Value{std::chrono::system_clock::now() + std::chrono::hours(1)});
    insert(session, login);
    // The program has its own connection and sees none of these rows until they are committed.
    session.commit();

    // Acts as the logged-in operator, with the session cookie and an Origin equal to the program's
    // own address, in place of the admin token that call() sends.
    const auto exporting = [&](const json& ids) {
        http::ClientRequest request;
        request.method = "POST";
        request.url = base + "/api/app/operator/prize-payouts/mbh-export";
        request.body = json{{"invoice_ids", ids}}.dump();
        request.headers.set("Cookie", "vyx_user_session=office-token");
        request.headers.set("Origin", base);
        request.headers.set("Content-Type", "application/json");
        request.throw_on_error_status = false;
        return client.send(request);
    };
    // One invoice under review refuses the whole request: the ready one keeps its status and its
    // cost stays unpaid.
    auto response = exporting({ready, review});
    EXPECT_EQ(response.status, 409);
    session.commit(); // reads below see the program's writes
    EXPECT_FALSE(find(session, "rider_invoices", Value{cost_id})->boolean("paid"));
    EXPECT_EQ(find(session, "prize_invoices", Value{ready})->text("status"), "ready");

    // A repeated id is accepted, and the invoice still becomes exported.
    response = exporting({ready, ready});
    ASSERT_EQ(response.status, 200) << response.body;
    session.commit();
    EXPECT_TRUE(find(session, "rider_invoices", Value{cost_id})->boolean("paid"));
    const auto stored = *find(session, "prize_invoices", Value{ready});
    EXPECT_EQ(stored.text("status"), "exported");
    const auto zip = dir.path() / "export.zip";
    vyx::test::write_text_file(zip, response.body);
    std::vector<std::string> names;
    // Entries are asked for by index, so the order inside the archive is tested too. ziptool must
    // be installed; its error text is captured and shown when the ASSERT fails.
    for (int index = 0; index < 2; ++index) {
        const auto stat =
            run_command("ziptool -r '" + zip.string() + "' stat " + std::to_string(index) + " 2>&1");
        const auto at = stat.find("name: '");
        ASSERT_NE(at, std::string::npos) << stat;
        // The marker is 7 characters long, so the name starts at at + 7 and ends before the next
        // quote. For "name: 'a.xml'" with at 0 the quote is at 12, and 12 - 0 - 7 gives 5
        // characters.
        names.push_back(stat.substr(at + 7, stat.find('\'', at + 7) - at - 7));
    }
    // The transfer file comes first, then the PDF. The invoice id in front of the file name keeps
    // documents with equal names apart.
    EXPECT_EQ(names, (std::vector<std::string>{stored.text("payout_batch_reference") + ".xml",
                                               "szamlak/" + std::to_string(ready) + "-K-1.pdf"}));
}

INSTANTIATE_TEST_SUITE_P(Backends, NavBlackBox, testing::Values("sqlite", "postgresql"), test::backend_name);

} // namespace
} // namespace vyx::web
