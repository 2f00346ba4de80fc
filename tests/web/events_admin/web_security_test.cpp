#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string_view>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include "../../support/chromium/headless_chromium.h"
#include "../../support/temp_dir.h"
#include "../../support/web/real_public_web.h"
#include "../web_database_fixture.h"
#include "common/crypto.h"
#include "loopback_server.h"
#include "raw_client.h"
#include "web/platform/database.h"
#include "web/platform/password_hash.h"
#include "web/platform/record_store.h"
#include "web/platform/untrusted_pdf.h"

namespace vyx::web
{
namespace
{

using nlohmann::json;

constexpr const char* CROSS_SITE = "A kérés más webhelyről érkezett, ezért elutasítottuk.";

// Deflates what write hands out piece by piece, never holding all of it.
std::string deflated(const std::function<void(const std::function<void(std::string_view)>&)>& write)
{
    z_stream stream{};
    EXPECT_EQ(deflateInit(&stream, 9), Z_OK);
    std::string out;
    char buffer[1 << 16];
    const auto pump = [&](std::string_view piece, int flush) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        stream.avail_in = static_cast<uInt>(piece.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
    };
    write([&](std::string_view piece) { pump(piece, Z_NO_FLUSH); });
    pump({}, Z_FINISH);
    deflateEnd(&stream);
    return out;
}

// A one-page PDF of about a kilobyte: its content stream, deflated twice, shows one string of
// string_bytes characters, which a reader of the page holds in memory whole.
std::string flate_bomb_pdf(std::size_t string_bytes)
{
    const auto once = deflated([&](const auto& write) {
        write("BT /F1 1 Tf 10 400 Td (");
        const std::string run(1 << 20, 'A');
        for (std::size_t written = 0; written < string_bytes; written += run.size())
            write(run);
        write(") Tj ET\n");
    });
    const auto packed = deflated([&](const auto& write) { write(once); });

    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> "
        "/Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + std::to_string(packed.size()) + " /Filter [/FlateDecode /FlateDecode] >>\nstream\n" +
            packed + "\nendstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const auto xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const auto offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// The highest resident memory the process has had, in MiB.
long peak_resident_mib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6)) / 1024;
    }
    return -1;
}

// The venue server id an organiser's desktop replicates under.
std::string venue_source_of(const std::string& machine_code)
{
    return common::sha256_hex("vyx-local-first:" + machine_code);
}

// The real program in --public-web mode with two organisers' desktops, A and B; B owns event EB1.
class WebSecurity : public testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        if (GetParam() == "postgresql" && !test::postgres_url())
            GTEST_SKIP() << "VYX_TEST_POSTGRES_URL is not set";
        web = std::make_unique<vyx::test::RealPublicWeb>(
            dir.path(), GetParam(), vyx::test::EnvChanges{{"VYX_PDF_TEXT_MEMORY_MB", "256"}});
        ASSERT_TRUE(web->child->running()) << web->child->output();
        db = Database::open(web->database_url);
        a = web->organiser_desktop("A");
        b = web->organiser_desktop("B");
        ASSERT_EQ(put_event(b, "EB1", "B kupa").status, 200);
    }

    void TearDown() override
    {
        db.reset();
        web.reset();
    }

    http::ClientResponse put_event(const http::Headers& desktop, const std::string& id,
                                   const std::string& name)
    {
        return web->call("PUT", "/api/admin/events/" + id, json{{"id", id}, {"name", name}}.dump(), desktop);
    }

    Record event(const std::string& id)
    {
        auto session = db->session();
        return *find(session, "events", Value{id});
    }

    std::int64_t add_account(const std::string& email, const std::string& licence = {})
    {
        auto session = db->session();
        Record account("user_accounts");
        account.set("email", email).set("display_name", email).set("status", "active");
        account.set("password_hash", "scrypt$unused");
        const auto id = insert(session, account).integer("id");
        if (!licence.empty()) {
            Record link("account_rider_links");
            link.set("account_id", id)
                .set("rider_key", "license:" + licence)
                .set("license_no", licence)
                .set("rider_name", "Lovas " + email)
                .set("normalized_name", "lovas " + email);
            insert(session, link);
        }
        session.commit();
        return id;
    }

    // A rider who owes at the event; accounts linked to the licence belong to its organiser.
    void add_rider_row(const std::string& event_id, const std::string& licence)
    {
        auto session = db->session();
        Record row("rider_invoices");
        row.set("event_id", event_id)
            .set("row_key", "row-" + licence)
            .set("license_no", licence)
            .set("rider_name", "Lovas " + licence)
            .set("total_huf", Value{1500.0})
            .set("items_json", "[]");
        insert(session, row);
        session.commit();
    }

    // The cookie header of a signed-in portal session.
    std::string account_cookie(std::int64_t account_id)
    {
        auto session = db->session();
        const auto token = "munkamenet-" + std::to_string(account_id);
        Record row("user_sessions");
        row.set("account_id", account_id)
            .set("token_hash", common::sha256_hex(token))
            .set("expires_at",
                 Value{common::UtcTime(std::chrono::system_clock::now() + std::chrono::hours(24))});
        insert(session, row);
        session.commit();
        return "vyx_user_session=" + token;
    }

    // A form post, as a browser or another client sends one.
    http::ClientResponse post_form(const std::string& route, const std::string& form,
                                   const std::vector<std::pair<std::string, std::string>>& headers = {})
    {
        http::ClientRequest request;
        request.method = "POST";
        request.url = web->base + route;
        request.body = form;
        request.headers.set("Content-Type", "application/x-www-form-urlencoded");
        for (const auto& [name, value] : headers)
            request.headers.set(name, value);
        request.throw_on_error_status = false;
        return web->client.send(request);
    }

    std::int64_t rows(const std::string& table)
    {
        auto session = db->session();
        return count(session, table);
    }

    vyx::test::TempDir dir;
    std::unique_ptr<vyx::test::RealPublicWeb> web;
    std::unique_ptr<Database> db;
    http::Headers a;
    http::Headers b;
};

TEST_P(WebSecurity, AFlateBombToTheBankAccountReadingLeavesTheWebAnswering)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitised child runs without its address-space limit, which is what this checks";
#endif
    const auto cookie = account_cookie(add_account("lovas@pelda.test"));
    // Read in the web's own process it took 550 MB; eight at once ended the web.
    const auto bomb = flate_bomb_pdf(300u << 20);
    ASSERT_LT(bomb.size(), 10'000u);
    const std::string boundary = "bomba-hatar";
    const std::string body =
        "--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"document\"; filename=\"szamla.pdf\"\r\n"
        "Content-Type: application/pdf\r\n\r\n" +
        bomb + "\r\n--" + boundary + "--\r\n";
    http::ClientRequest request;
    request.method = "POST";
    request.url = web->base + "/api/app/prize-invoices/read-bank-account";
    request.body = body;
    request.headers.set("Content-Type", "multipart/form-data; boundary=" + boundary);
    request.headers.set("Cookie", cookie);
    request.headers.set("Origin", web->base);
    request.throw_on_error_status = false;
    const auto answer = web->client.send(request);
    EXPECT_EQ(answer.status, 400) << answer.body;
    EXPECT_NE(answer.body.find("A feltöltött PDF-számla nem olvasható."), std::string::npos) << answer.body;

    EXPECT_EQ(web->call("GET", "/api/health").status, 200);
    ASSERT_TRUE(web->child->running());
    // The document is opened by the limited child; the web itself never holds its pages.
    EXPECT_LT(peak_resident_mib(web->child->pid()), 400);
}

// The PDF readers (children in --pdf-text mode) the process runs now.
std::size_t pdf_readers_of(pid_t pid)
{
    std::size_t readers = 0;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (std::filesystem::directory_iterator task(tasks, error), end; !error && task != end;
         task.increment(error)) {
        std::ifstream children(task->path() / "children");
        std::string child;
        while (children >> child) {
            std::ifstream command("/proc/" + child + "/cmdline");
            const std::string line((std::istreambuf_iterator<char>(command)),
                                   std::istreambuf_iterator<char>());
            if (line.find("--pdf-text") != std::string::npos)
                ++readers;
        }
    }
    return readers;
}

TEST_P(WebSecurity, PdfReadersAtOnceAreBoundedInAllAndForEachAddress)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitised child runs without its address-space limit, so it is not slowed";
#endif
    const auto cookie = account_cookie(add_account("lovas@pelda.test"));
    // Each keeps a reader busy until it runs out of memory.
    const auto bomb = flate_bomb_pdf(300u << 20);
    const std::string boundary = "bomba-hatar";
    const std::string body =
        "--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"document\"; filename=\"szamla.pdf\"\r\n"
        "Content-Type: application/pdf\r\n\r\n" +
        bomb + "\r\n--" + boundary + "--\r\n";
    const auto port = static_cast<std::uint16_t>(std::stoi(web->base.substr(web->base.rfind(':') + 1)));
    const auto upload = [&](const std::string& source) {
        vyx::test::RawConnection connection(port, 0, false, source);
        connection.send("POST /api/app/prize-invoices/read-bank-account HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                        "Connection: close\r\nCookie: " +
                        cookie + "\r\nOrigin: " + web->base +
                        "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        const auto answer = connection.read_response();
        return answer ? answer->status : 0;
    };
    struct Case
    {
        const char* what;
        std::vector<std::string> sources; // one upload from each, all at once
        std::size_t most;
    } cases[] = {
        {"one address", std::vector<std::string>(8, "127.0.0.1"), MAX_PDF_READERS_PER_HOLDER},
        {"many addresses",
         {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7", "127.0.0.2",
          "127.0.0.3"},
         MAX_PDF_READERS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> done{false};
        std::size_t most = 0;
        std::thread watcher([&] {
            while (!done) {
                most = std::max(most, pdf_readers_of(web->child->pid()));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        std::vector<std::future<int>> answers;
        for (const auto& source : c.sources)
            answers.push_back(std::async(std::launch::async, upload, source));
        for (auto& answer : answers) {
            const auto status = answer.get();
            EXPECT_TRUE(status == 400 || status == 503) << status;
        }
        done = true;
        watcher.join();
        EXPECT_GE(most, 1u);
        EXPECT_LE(most, c.most);
    }
    EXPECT_EQ(web->call("GET", "/api/health").status, 200);
}

TEST_P(WebSecurity, APushForAnotherOrganisersEventIsAConflictAndChangesNothing)
{
    const std::string operation_id(40, '7');
    const auto pushed = web->call("POST", "/api/admin/sync/local-first/operations",
                                  json{{"source_id", venue_source_of("GEP-A")},
                                       {"operations",
                                        {{{"operation_id", operation_id},
                                          {"event_id", "EB1"},
                                          {"entity_type", "event_file"},
                                          {"entity_key", "payments/settlements.json"},
                                          {"entity_version", 1},
                                          {"payload", {{"updated_at", "2026-05-17T09:00:00Z"}}}}}}}
                                      .dump(),
                                  a);
    ASSERT_EQ(pushed.status, 200) << pushed.body;
    const auto answer = json::parse(pushed.body);
    EXPECT_EQ(answer["accepted"], json::array());
    EXPECT_EQ(answer["conflicts"][operation_id]["detail"],
              "A verseny nem ehhez a szervezőhöz tartozik, ezért a művelet nem alkalmazható.");
    const auto eb1 = event("EB1");
    EXPECT_EQ(eb1.optional_text("server_id").value_or(""), "");
    EXPECT_EQ(eb1.optional_text("owner_license_id").value_or(""), "B");
    EXPECT_EQ(rows("local_first_replicas"), 0);
}

TEST_P(WebSecurity, AnEventIsItsOrganisersFromItsFirstWriteOrItsClaim)
{
    EXPECT_EQ(event("EB1").optional_text("owner_license_id").value_or(""), "B");
    ASSERT_EQ(web->admin("PUT", "/api/admin/events/E0", json{{"id", "E0"}, {"name", "Közös"}}.dump()).status,
              200);

    struct Case
    {
        const char* what;
        std::string method;
        std::string path;
        std::string body;
    } cases[] = {
        {"rename of another organiser's event", "PUT", "/api/admin/events/EB1",
         json{{"id", "EB1"}, {"name", "Elvett kupa"}}.dump()},
        {"finance sync of another organiser's event", "POST", "/api/admin/sync/events/EB1/finance",
         json{{"client_id", "iroda-a"}}.dump()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(web->call(c.method, c.path, c.body, a).status, 403);
    }
    EXPECT_EQ(event("EB1").text("name"), "B kupa");
    // The first finance sync of an event without owner claims it for its organiser.
    EXPECT_EQ(web->call("POST", "/api/admin/sync/events/E0/finance", json{{"client_id", "iroda-b"}}.dump(), b)
                  .status,
              200);
    EXPECT_EQ(event("E0").optional_text("owner_license_id").value_or(""), "B");
    EXPECT_EQ(
        web->call("PUT", "/api/admin/events/E0", json{{"id", "E0"}, {"name", "Elvett"}}.dump(), a).status,
        403);
}

TEST_P(WebSecurity, AnOrganiserReachesOnlyTheAccountsThatActedAtItsEventsAndGrantsNoSiteWideRole)
{
    ASSERT_EQ(put_event(a, "EA1", "A kupa").status, 200);
    // B's rider, whose licence anyone can write into a start list or an invoice.
    const auto bob = add_account("bob@pelda.test", "EB1-L2");
    add_rider_row("EB1", "EB1-L2");
    const auto named = web->call("PUT", "/api/admin/events/EA1/invoices",
                                 json{{"invoices",
                                       {{{"row_key", "sor-1"},
                                         {"license_no", "EB1-L2"},
                                         {"rider_name", "Bob"},
                                         {"items", json::array()}}}}}
                                     .dump(),
                                 a);
    ASSERT_EQ(named.status, 200) << named.body;
    const auto asked = add_account("kerdezo@pelda.test");
    const auto paid = add_account("fizeto@pelda.test");
    {
        auto session = db->session();
        Record request("entry_change_requests");
        request.set("event_id", "EA1")
            .set("requester_name", "Kérdező")
            .set("requester_email", "kerdezo@pelda.test")
            .set("request_type", "change")
            .set("details", "Másik ló")
            .set("account_id", asked);
        insert(session, request);
        Record payment("simplepay_transactions");
        payment.set("reference", "REF-A-1")
            .set("provider_transaction_id", "TX-A-1")
            .set("event_id", "EA1")
            .set("amount_huf", std::int64_t{1500})
            .set("account_id", paid);
        insert(session, payment);
        session.commit();
    }

    const auto listed = [&](const http::Headers& desktop) {
        const auto answer = web->call("GET", "/api/admin/users", {}, desktop);
        EXPECT_EQ(answer.status, 200) << answer.body;
        // Held by name: a range over a member of the parsed temporary would outlive it.
        const auto parsed = json::parse(answer.body);
        std::vector<std::int64_t> ids;
        for (const auto& account : parsed.at("accounts"))
            ids.push_back(account["id"]);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    // The accounts that asked or paid at A's event are A's to administer; bob's licence in A's
    // invoices reaches no account.
    EXPECT_EQ(listed(a), (std::vector<std::int64_t>{asked, paid}));
    EXPECT_EQ(listed(b), std::vector<std::int64_t>{}) << "a licence in B's own rows proves nothing either";

    const auto user_path = [](std::int64_t id, const std::string& rest = {}) {
        return "/api/admin/users/" + std::to_string(id) + rest;
    };
    const auto link_id = [&] {
        auto session = db->session();
        return select(session, "account_rider_links", {{"account_id", Value{bob}}}).front().integer("id");
    }();
    struct Case
    {
        const char* what;
        std::string method;
        std::string path;
        std::string body;
    } reaching_bob[] = {
        {"workspace", "GET", user_path(bob, "/workspace"), {}},
        {"role", "PATCH", user_path(bob), json{{"role", "operator"}, {"status", "active"}}.dump()},
        {"message", "POST", user_path(bob, "/messages"), json{{"message", "Szia"}}.dump()},
        {"rider link", "DELETE", user_path(bob, "/links/" + std::to_string(link_id)), {}},
    };
    for (const auto& c : reaching_bob) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(web->call(c.method, c.path, c.body, a).status, 404);
    }
    EXPECT_EQ(rows("account_rider_links"), 1);

    const auto patch = [&](std::int64_t id, const char* role, const http::Headers& headers) {
        return web->call("PATCH", user_path(id), json{{"role", role}, {"status", "active"}}.dump(), headers);
    };
    http::Headers administrator;
    administrator.set("X-Admin-Token", vyx::test::RealPublicWeb::ADMIN_TOKEN);
    // Operators read every event's office files, administrators every organiser's data.
    for (const char* role : {"operator", "admin"}) {
        SCOPED_TRACE(role);
        const auto granted = patch(asked, role, a);
        EXPECT_EQ(granted.status, 403);
        EXPECT_NE(granted.body.find("Adminisztrátori vagy versenyirodai szerepkört csak adminisztrátori "
                                    "hozzáféréssel"),
                  std::string::npos)
            << granted.body;
        ASSERT_EQ(patch(asked, role, administrator).status, 200);
        EXPECT_EQ(patch(asked, "guest", a).status, 403) << "nor does an organiser withdraw one";
        ASSERT_EQ(patch(asked, "guest", administrator).status, 200);
    }
    EXPECT_EQ(patch(asked, "guest", a).status, 200) << "the organiser still disables or keeps a guest";
    auto session = db->session();
    EXPECT_EQ(find(session, "user_accounts", Value{asked})->text("role"), "guest");
    EXPECT_EQ(find(session, "user_accounts", Value{bob})->text("role"), "guest");
}

TEST_P(WebSecurity, AnEventWithoutOwnerIsClaimedOnceAndThenOwned)
{
    ASSERT_EQ(
        web->admin("PUT", "/api/admin/events/EU1", json{{"id", "EU1"}, {"name", "Közös"}}.dump()).status,
        200);
    struct Case
    {
        const char* what;
        std::string method;
        std::string path;
        std::string body;
    } cases[] = {
        {"rename", "PUT", "/api/admin/events/EU1", json{{"id", "EU1"}, {"name", "Elvett kupa"}}.dump()},
        {"invoices", "PUT", "/api/admin/events/EU1/invoices", json{{"invoices", json::array()}}.dump()},
        {"extras", "GET", "/api/admin/events/EU1/extra-operations", {}},
    };
    // The first organiser's write claims it; the other organiser is refused from then on.
    ASSERT_EQ(
        web->call("PUT", "/api/admin/events/EU1", json{{"id", "EU1"}, {"name", "A kupája"}}.dump(), a).status,
        200);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(web->call(c.method, c.path, c.body, b).status, 403);
    }
    EXPECT_EQ(event("EU1").text("name"), "A kupája");
    EXPECT_EQ(event("EU1").optional_text("owner_license_id").value_or(""), "A");
    EXPECT_EQ(
        web->admin("PUT", "/api/admin/events/EU1", json{{"id", "EU1"}, {"name", "Őszi kupa"}}.dump()).status,
        200);
    EXPECT_EQ(event("EU1").text("name"), "Őszi kupa");
}

// An organiser signed in through the login form; gives its cookie header.
std::string organiser_cookie(vyx::test::RealPublicWeb& web, const std::string& license_id,
                             const std::string& password)
{
    http::Headers form;
    form.set("Content-Type", "application/x-www-form-urlencoded");
    http::ClientRequest request;
    request.method = "POST";
    request.url = web.base + "/admin-login";
    request.body = "email=" + license_id + "%40klub.test&password=" + password;
    request.headers = form;
    request.throw_on_error_status = false;
    const auto answer = web.client.send(request);
    EXPECT_EQ(answer.status, 303);
    const auto set_cookie = answer.headers.value("Set-Cookie");
    return set_cookie.substr(0, set_cookie.find(';'));
}

TEST_P(WebSecurity, SignOutPasswordChangeAndDisablingEndTheOrganisersCookie)
{
    struct Case
    {
        const char* what;
        std::string license_id;
        // Revokes the cookie; gives the cookie the browser holds afterwards ("" when none).
        std::function<std::string(const std::string& cookie)> revoke;
    } cases[] = {
        {"sign-out", "C1",
         [&](const std::string& cookie) {
             http::Headers headers;
             headers.set("Cookie", cookie);
             headers.set("Origin", web->base);
             EXPECT_EQ(web->call("POST", "/admin-logout", {}, headers).status, 303);
             return std::string();
         }},
        {"password change", "C2",
         [&](const std::string& cookie) {
             http::Headers headers;
             headers.set("Cookie", cookie);
             headers.set("Origin", web->base);
             const auto changed = web->call("PUT", "/api/admin/account/password",
                                            json{{"current_password", "szervezo-jelszo"},
                                                 {"new_password", "uj-szervezo-jelszo"},
                                                 {"new_password_confirm", "uj-szervezo-jelszo"}}
                                                .dump(),
                                            headers);
             EXPECT_EQ(changed.status, 200) << changed.body;
             const auto fresh = changed.headers.value("Set-Cookie");
             return fresh.substr(0, fresh.find(';'));
         }},
        {"disabling", "C3",
         [&](const std::string&) {
             EXPECT_EQ(web->admin("PATCH", "/api/admin/organisers/C3", R"({"enabled": false})").status, 200);
             return std::string();
         }},
    };
    const auto answers = [&](const std::string& cookie) {
        http::Headers headers;
        headers.set("Cookie", cookie);
        headers.set("Origin", web->base);
        return std::pair{
            web->call("GET", "/api/admin/session", {}, headers).status,
            web->call("POST", "/api/admin/account/desktop-credentials", R"({"label":"Laptop"})", headers)
                .status};
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        web->organiser_desktop(c.license_id);
        const auto cookie = organiser_cookie(*web, c.license_id, "szervezo-jelszo");
        ASSERT_EQ(answers(cookie), std::pair(200, 201));
        const auto fresh = c.revoke(cookie);
        EXPECT_EQ(answers(cookie), std::pair(401, 401));
        if (!fresh.empty()) {
            EXPECT_EQ(answers(fresh), std::pair(200, 201))
                << "the browser that changed the password stays in";
        }
    }
}

TEST_P(WebSecurity, ACookieSignedWriteMustComeFromTheSiteItselfAsJson)
{
    const auto cookie = account_cookie(add_account("lovas@pelda.test"));
    const std::string other_port = "http://127.0.0.1:1";
    struct Case
    {
        const char* what;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    } cases[] = {
        {"own origin, JSON", {{"Origin", web->base}, {"Content-Type", "application/json"}}, 201},
        {"own page without Origin",
         {{"Sec-Fetch-Site", "same-origin"}, {"Content-Type", "application/json"}},
         201},
        {"form of another port", {{"Origin", other_port}, {"Content-Type", "text/plain"}}, 403},
        {"another port, JSON", {{"Origin", other_port}, {"Content-Type", "application/json"}}, 403},
        {"same site, other origin",
         {{"Sec-Fetch-Site", "same-site"}, {"Content-Type", "application/json"}},
         403},
        {"no sign of its origin", {{"Content-Type", "application/json"}}, 403},
        {"own origin, text/plain", {{"Origin", web->base}, {"Content-Type", "text/plain"}}, 403},
        {"sandboxed page", {{"Origin", "null"}, {"Content-Type", "application/json"}}, 403},
        {"another port, empty admin token",
         {{"Origin", other_port}, {"Content-Type", "application/json"}, {"X-Admin-Token", ""}},
         403},
        {"another port, wrong admin token",
         {{"Origin", other_port}, {"Content-Type", "application/json"}, {"X-Admin-Token", "talalgatas"}},
         403},
        {"another port, unknown sync token",
         {{"Origin", other_port}, {"Content-Type", "application/json"}, {"X-Sync-Token", "x"}},
         403},
        {"a script with the admin token",
         {{"Content-Type", "application/json"}, {"X-Admin-Token", vyx::test::RealPublicWeb::ADMIN_TOKEN}},
         201},
        {"a desktop with its credential",
         {{"Content-Type", "application/json"}, {"X-Sync-Token", web->token_of(a)}},
         201},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        http::ClientRequest request;
        request.method = "POST";
        request.url = web->base + "/api/app/messages";
        request.body = R"({"message":"Üzenet"})";
        request.headers.set("Cookie", cookie);
        for (const auto& [name, value] : c.headers)
            request.headers.set(name, value);
        request.throw_on_error_status = false;
        const auto answer = web->client.send(request);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        if (c.status == 403) {
            EXPECT_NE(answer.body.find(CROSS_SITE), std::string::npos) << answer.body;
        }
    }
    EXPECT_EQ(rows("user_messages"), 4);
}

TEST_P(WebSecurity, ASignInFormPostedFromAnotherSiteOpensNoSession)
{
    web->organiser_desktop("C1");
    {
        auto session = db->session();
        Record account("user_accounts");
        account.set("email", "lovas@pelda.test").set("display_name", "Lovas").set("status", "active");
        account.set("password_hash", password_hash("lovas-jelszo-1"));
        insert(session, account);
        session.commit();
    }
    const struct
    {
        const char* route;
        std::string form;
        const char* cookie;
    } forms[] = {
        {"/belepes", "email=lovas%40pelda.test&password=lovas-jelszo-1", "vyx_user_session="},
        {"/admin-login", "email=C1%40klub.test&password=szervezo-jelszo", "vyx_admin_session="},
        {"/developer-login", std::string("access_code=") + vyx::test::RealPublicWeb::ADMIN_TOKEN,
         "vyx_admin_session="},
    };
    const struct
    {
        const char* what;
        std::vector<std::pair<std::string, std::string>> headers;
        bool signs_in;
    } senders[] = {
        {"page of another port", {{"Origin", "http://127.0.0.1:1"}}, false},
        {"page of another site", {{"Sec-Fetch-Site", "cross-site"}}, false},
        {"the site's own page", {{"Origin", web->base}}, true},
        {"a client that is no browser", {}, true},
    };
    for (const auto& form : forms) {
        for (const auto& sender : senders) {
            SCOPED_TRACE(std::string(form.route) + ", " + sender.what);
            const auto answer = post_form(form.route, form.form, sender.headers);
            const auto cookie = answer.headers.value("Set-Cookie");
            EXPECT_EQ(cookie.rfind(form.cookie, 0) == 0, sender.signs_in) << answer.status << " " << cookie;
            if (!sender.signs_in) {
                EXPECT_EQ(answer.status, 403);
                EXPECT_NE(answer.body.find(CROSS_SITE), std::string::npos) << answer.body;
            }
        }
    }
}

TEST_P(WebSecurity, SignOutEndsTheDevelopersCookieAsWellAsTheOrganisers)
{
    const auto developer_cookie = [&] {
        const auto answer = post_form("/developer-login",
                                      std::string("access_code=") + vyx::test::RealPublicWeb::ADMIN_TOKEN);
        EXPECT_EQ(answer.status, 303);
        const auto set_cookie = answer.headers.value("Set-Cookie");
        return set_cookie.substr(0, set_cookie.find(';'));
    };
    const auto with = [&](const std::string& cookie) {
        http::Headers headers;
        headers.set("Cookie", cookie);
        headers.set("Origin", web->base);
        return headers;
    };
    const auto kept = developer_cookie();
    const auto other_browser = developer_cookie();
    ASSERT_EQ(web->call("GET", "/api/admin/settings", {}, with(kept)).status, 200);
    ASSERT_EQ(web->call("GET", "/api/admin/settings", {}, with(other_browser)).status, 200);
    EXPECT_EQ(web->call("POST", "/admin-logout", {}, with(other_browser)).status, 303);
    // Sign-out in one browser ends every developer cookie issued before it, a copy kept elsewhere too.
    for (const auto& cookie : {kept, other_browser}) {
        EXPECT_EQ(web->call("GET", "/api/admin/settings", {}, with(cookie)).status, 401);
        EXPECT_EQ(web->call("GET", "/api/admin/users", {}, with(cookie)).status, 401);
    }
    EXPECT_EQ(web->call("GET", "/api/admin/settings", {}, with(developer_cookie())).status, 200);
}

TEST_P(WebSecurity, AnOrganiserCannotChooseACommonOrTrivialPassword)
{
    web->organiser_desktop("C1");
    const auto cookie = organiser_cookie(*web, "C1", "szervezo-jelszo");
    http::Headers headers;
    headers.set("Cookie", cookie);
    const auto change = [&](const std::string& password) {
        return web->call("PUT", "/api/admin/account/password",
                         json{{"current_password", "szervezo-jelszo"},
                              {"new_password", password},
                              {"new_password_confirm", password}}
                             .dump(),
                         headers);
    };
    const struct
    {
        const char* password;
        const char* reason;
    } weak[] = {
        {"aaaaaaaaaa", "visszafelé olvasva ugyanaz"},      {"3456789012", "egy egyszerű sor vagy minta"},
        {"9876543210", "egy egyszerű sor vagy minta"},     {"1234567890", "egy egyszerű sor vagy minta"},
        {"Jelszo1234", "egy gyakori szóból és számokból"}, {"password123", "szótári szón alapul"},
    };
    for (const auto& c : weak) {
        SCOPED_TRACE(c.password);
        const auto refused = change(c.password);
        EXPECT_EQ(refused.status, 400) << refused.body;
        EXPECT_NE(refused.body.find(c.reason), std::string::npos) << refused.body;
    }
    EXPECT_EQ(change("lovas-kupa-2026").status, 200);
}

TEST_P(WebSecurity, AnAmountPastTheMoneyRangeIsRefusedAndNothingStored)
{
    ASSERT_EQ(put_event(a, "EA1", "A kupa").status, 200);
    const auto publish = [&](const std::string& amount) {
        const auto body = R"({"invoices":[{"row_key":"sor-1","license_no":"L1","rider_name":"Lovas",)"
                          R"("items":[{"label":"Saját díj","kind":"extra","amount":)" +
                          amount + "}]}]}";
        return web->call("PUT", "/api/admin/events/EA1/invoices", body, a);
    };
    for (const std::string amount :
         {"9223372036854775808", "1e300", "-1e300", "\"1e300\"", "1000000000001"}) {
        SCOPED_TRACE(amount);
        const auto refused = publish(amount);
        EXPECT_EQ(refused.status, 400) << refused.body;
        EXPECT_NE(refused.body.find("legfeljebb 1 000 000 000 000 Ft"), std::string::npos) << refused.body;
        EXPECT_EQ(rows("rider_invoices"), 0);
    }
    ASSERT_EQ(publish("1000000000000").status, 200);
    auto session = db->session();
    const auto stored = select(session, "rider_invoices");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().real("total_huf"), 1e12);
}

TEST_P(WebSecurity, AQuantityOrARowTotalPastItsRangeIsRefusedAndNothingStored)
{
    ASSERT_EQ(put_event(a, "EA1", "A kupa").status, 200);
    const auto publish = [&](const json& items) {
        const json body{
            {"invoices",
             json::array(
                 {{{"row_key", "sor-1"}, {"license_no", "L1"}, {"rider_name", "Lovas"}, {"items", items}}})}};
        return web->call("PUT", "/api/admin/events/EA1/invoices", body.dump(), a);
    };
    const json fee{{"label", "Startdíj"}, {"kind", "start"}, {"amount", 900'000'000'000}};
    const struct
    {
        const char* name;
        json items;
        const char* detail;
    } cases[] = {
        {"a quantity past the whole numbers",
         json::array({{{"label", "Box"}, {"kind", "box"}, {"amount", 5000}, {"quantity", 1e300}}}),
         "Érvénytelen mennyiség (sor-1): egész számnak kell lennie."},
        {"a quantity as text past the whole numbers",
         json::array({{{"label", "Box"}, {"kind", "box"}, {"amount", 5000}, {"quantity", "-1e300"}}}),
         "Érvénytelen mennyiség (sor-1): egész számnak kell lennie."},
        {"ten items within the range, their total past it",
         json::array({fee, fee, fee, fee, fee, fee, fee, fee, fee, fee}),
         "Érvénytelen sorösszeg (sor-1): legfeljebb 1 000 000 000 000 Ft lehet."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refused = publish(c.items);
        EXPECT_EQ(refused.status, 400) << refused.body;
        EXPECT_EQ(json::parse(refused.body)["detail"], c.detail);
        EXPECT_EQ(rows("rider_invoices"), 0);
    }
    // Read leniently as before: a quantity below one is one, the total the sum of the amounts.
    ASSERT_EQ(
        publish(json::array({fee, {{"label", "Box"}, {"kind", "box"}, {"amount", 5000}, {"quantity", -3}}}))
            .status,
        200);
    auto session = db->session();
    const auto stored = select(session, "rider_invoices");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().real("total_huf"), 900'000'005'000.0);
    EXPECT_EQ(json::parse(stored.front().text("items_json"))[1]["quantity"], 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, WebSecurity, testing::Values("sqlite", "postgresql"));

// A page on another port of the same host posts a text/plain form, shaped as JSON, to the signed-in
// victim's account; the site's own page writes the same way with fetch.
TEST(WebSecurityBrowser, AFormFromAnotherPortCannotWriteToTheVictimsAccount)
{
    for (int attempt = 0;; ++attempt) {
        vyx::test::TempDir dir;
        vyx::test::RealPublicWeb web(dir.path() / "host", "sqlite");
        auto db = Database::open(web.database_url);
        std::string token = "aldozat-munkamenet";
        {
            auto session = db->session();
            Record account("user_accounts");
            account.set("email", "aldozat@pelda.test").set("display_name", "Áldozat").set("status", "active");
            account.set("password_hash", "scrypt$unused");
            const auto id = insert(session, account).integer("id");
            Record row("user_sessions");
            row.set("account_id", id)
                .set("token_hash", common::sha256_hex(token))
                .set("expires_at",
                     Value{common::UtcTime(std::chrono::system_clock::now() + std::chrono::hours(24))});
            insert(session, row);
            session.commit();
        }
        vyx::test::LoopbackServer attacker;
        const auto target = web.base + "/api/app/messages";
        attacker.router().add("GET", "/", [target](const http::Request&) {
            return http::html_response(
                "<!doctype html><title>Nyeremény</title><form method=\"POST\" enctype=\"text/plain\" "
                "action=\"" +
                target + "\"><input name='{\"message\":\"Átvettük a fiókot\",\"x\":\"' value='\"}'></form>");
        });
        attacker.start();
        try {
            vyx::test::ChromiumTab tab((dir.path() / "chromium").string());
            tab.open(web.base + "/api/health");
            tab.evaluate("document.cookie = 'vyx_user_session=" + token + "; path=/'");

            tab.open(attacker.url("/"));
            tab.evaluate_and_wait_load("document.forms[0].submit()");
            const auto shown = json::parse(tab.evaluate("document.body.textContent")).get<std::string>();
            EXPECT_NE(shown.find(CROSS_SITE), std::string::npos) << shown;

            tab.open(web.base + "/api/health");
            const auto own = tab.evaluate(
                "fetch('/api/app/messages', {method: 'POST', credentials: 'same-origin', headers: "
                "{'Content-Type': 'application/json'}, body: JSON.stringify({message: 'Saját üzenet'})})"
                ".then(r => r.status)");
            EXPECT_EQ(own, "201");
            auto session = db->session();
            const auto messages = select(session, "user_messages");
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages.front().text("message"), "Saját üzenet");
            return;
        } catch (const vyx::test::ChromiumCrashed& crash) {
            if (attempt > 0)
                throw std::runtime_error("chromium crashed twice: " + crash.what);
            std::fprintf(stderr, "chromium crashed (%s); trying once more\n", crash.what.c_str());
        }
    }
}

} // namespace
} // namespace vyx::web
