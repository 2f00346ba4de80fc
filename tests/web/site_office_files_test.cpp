/*
 * Tests the office file list, its downloads and its page through HTTP requests to the app, on each
 * database backend of the fixture. Replicated files are put straight into the database, then
 * requested with the session cookie of an account in a chosen role. The list is narrowed to one
 * entry per event and file key, and the download address in an entry is the one the test then
 * follows. Access depends on the account's role, with redirects for the page and status codes for
 * the API.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "access_fixture.h"
#include "web/accounts/user_accounts.h"
#include "web/platform/record_store.h"
#include "web/site/office_files.h"

namespace vyx::web
{
namespace
{

using namespace std::chrono_literals;
using test::AccessTest;

class OfficeFiles : public AccessTest
{
protected:
    void SetUp() override
    {
        AccessTest::SetUp();
        // A skip in the base SetUp returns only from that function, so without this check the code
        // below would go on with a fixture that was not fully set up.
        if (IsSkipped())
            return;
        // A stub stands in for the real page, so the route has a file to serve.
        vyx::test::write_text_file(dir.path() / "static" / "office-files.html", "page:office-files.html");
    }
    void extra_routes(App& app) override { register_office_files_routes(app); }

    // A signed-in account of the role; its session cookie.
    std::string signed_in(const std::string& role)
    {
        auto session = db->session();
        Record account("user_accounts");
        account.set("email", role + "@example.hu").set("display_name", role).set("password_hash", "x");
        account.set("role", role).set("status", "active");
        const auto stored = insert(session, account);
        session.commit();
        http::Request request("GET", "/");
        http::Response response;
        // Opens the session directly, without the login form, so the placeholder password hash is
        // never checked.
        set_user_session(app(), response, request, session, stored);
        const auto header = set_cookie(response, USER_SESSION_COOKIE);
        // Cuts the Set-Cookie header at the first ";", which drops the attributes and leaves the
        // name=value pair that a Cookie header needs.
        return header.substr(0, header.find(';'));
    }

    // Stores one replicated file and returns its row id. With nullopt as content the column stays
    // unset, which stands for a file whose bytes aren't there.
    std::int64_t replica(const std::string& source, const std::string& event_id, const std::string& key,
                         const std::optional<std::string>& content,
                         const std::string& payload = R"({"size": 12})")
    {
        auto session = db->session();
        Record row("local_first_replicas");
        row.set("source_id", source).set("event_id", event_id).set("entity_type", "event_file");
        row.set("entity_key", key).set("payload_json", payload);
        if (content)
            row.set("content", Value{common::Bytes(content->begin(), content->end())});
        const auto stored = insert(session, row);
        session.commit();
        // Moves the clock on so that rows stored one after another never share a time, which keeps
        // "newest" unambiguous.
        clock.advance(1s);
        return stored.integer("id");
    }
};

TEST_P(OfficeFiles, ListsEachEventsXlsxFilesOnceAndDownloadsThemWithBothNames)
{
    {
        auto session = db->session();
        Record event("events");
        event.set("id", "77").set("name", "Tavaszi kupa");
        insert(session, event);
        session.commit();
    }
    const auto protocol =
        replica("s1", "77", "protocols/x/Döntő jegyzőkönyv.xlsx", std::string("xlsx-bytes"));
    // This row and the next must stay out of the list: one isn't .xlsx, the other lies under
    // invoices/.
    replica("s1", "77", "results/list.xls", std::string("old"));
    replica("s1", "77", "invoices/a.xlsx", std::string("no"));
    // The same event and key arrive again from source s2, and the later row replaces this one in
    // the list. Its unreadable payload must not break the listing either.
    replica("s1", "77", "results/eredmeny.xlsx", std::string("first"), "not json");
    const auto latest =
        replica("s2", "77", "results/eredmeny.xlsx", std::string("second"), R"({"size": "99"})");
    // Has no content and belongs to an event with no row in the events table.
    const auto bare = replica("s1", "88", "payments/fizetes.xlsx", std::nullopt);

    const auto cookie = signed_in("operator");
    const auto list = send({"GET", "/api/app/office-files", {{"Cookie", cookie}}});
    ASSERT_EQ(list.status(), 200) << list.body();
    const auto files = nlohmann::json::parse(list.body())["files"];
    // Six rows leave three entries: the .xls, the invoice and the older copy of eredmeny.xlsx drop
    // out. The rest come newest first.
    ASSERT_EQ(files.size(), 3u) << files.dump();
    EXPECT_EQ(files[0]["id"], bare);
    // With no event row to take a name from, the label is built from the event id.
    EXPECT_EQ(files[0]["event_name"], "Verseny 88");
    EXPECT_EQ(files[0]["category_label"], "Fizetések");
    EXPECT_EQ(files[1]["id"], latest);
    // The payload gave the size as the text "99"; the list returns it as a number.
    EXPECT_EQ(files[1]["size"], 99);
    EXPECT_EQ(files[2]["id"], protocol);
    EXPECT_EQ(files[2]["filename"], "Döntő jegyzőkönyv.xlsx");
    EXPECT_EQ(files[2]["category_label"], "Jegyzőkönyvek");
    EXPECT_EQ(files[2]["event_name"], "Tavaszi kupa");
    EXPECT_EQ(files[2]["size"], 12);
    EXPECT_EQ(files[2]["download_url"], "/api/app/office-files/" + std::to_string(protocol) + "/download");

    const auto download = send({"GET", files[2]["download_url"].get<std::string>(), {{"Cookie", cookie}}});
    ASSERT_EQ(download.status(), 200);
    EXPECT_EQ(download.body(), "xlsx-bytes");
    // The plain name is an ASCII fallback in which a run of other characters becomes one
    // underscore: "ő" and the space after it give a single "_". The filename* part carries the
    // full name as percent-encoded UTF-8.
    EXPECT_EQ(download.headers().get("Content-Disposition").value_or(""),
              "attachment; filename=\"D_nt_jegyz_k_nyv.xlsx\"; "
              "filename*=UTF-8''D%C3%B6nt%C5%91%20jegyz%C5%91k%C3%B6nyv.xlsx");
    EXPECT_EQ(download.headers().get("X-Content-Type-Options").value_or(""), "nosniff");
    EXPECT_NE(download.headers().get("Cache-Control").value_or("").find("no-store"), std::string::npos);

    // Three ways to have nothing to download: a listed file without content, the id after the
    // protocol, where the unlisted .xls row was stored, and an id that was never given out.
    for (const auto id : {bare, protocol + 1, std::int64_t{999}}) {
        const auto refused =
            send({"GET", "/api/app/office-files/" + std::to_string(id) + "/download", {{"Cookie", cookie}}});
        EXPECT_EQ(refused.status(), 404) << id;
        EXPECT_NE(refused.body().find("Az Excel-fájl nem található."), std::string::npos);
    }
    // Underscores at the start are dropped, which leaves only the extension here; if nothing at
    // all is left, a fixed name is used.
    EXPECT_EQ(ascii_download_name("ő ű.xlsx"), ".xlsx");
    EXPECT_EQ(ascii_download_name("őű"), "vyx-kavro.xlsx");
}

TEST_P(OfficeFiles, OnlyOfficeAccountsGetThePageAndTheFiles)
{
    const auto guest = signed_in("guest");
    const auto admin = signed_in("admin");
    // Without a session the page leads to the login; a signed-in guest is sent to the account page
    // instead.
    EXPECT_EQ(send({"GET", "/versenyiroda-fajlok"}).headers().get("Location").value_or(""), "/belepes");
    EXPECT_EQ(
        send({"GET", "/versenyiroda-fajlok", {{"Cookie", guest}}}).headers().get("Location").value_or(""),
        "/fiokom");
    const auto page = send({"GET", "/versenyiroda-fajlok", {{"Cookie", admin}}});
    EXPECT_EQ(page.status(), 200);
    EXPECT_EQ(page.headers().get("Cache-Control").value_or(""), "no-store");
    // This test stores no file, so 403 and 401 for id 1 show that access is decided before the
    // file is looked up; otherwise the answer would be 404.
    for (const char* path : {"/api/app/office-files", "/api/app/office-files/1/download"}) {
        const auto refused = send({"GET", path, {{"Cookie", guest}}});
        EXPECT_EQ(refused.status(), 403) << path;
        EXPECT_NE(refused.body().find("Versenyirodai jogosultság szükséges."), std::string::npos);
        EXPECT_EQ(send({"GET", path}).status(), 401) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, OfficeFiles, testing::ValuesIn(test::backends()), test::backend_name);

} // namespace
} // namespace vyx::web
