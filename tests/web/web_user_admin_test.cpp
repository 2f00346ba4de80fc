/*
 * Exercises the admin endpoints for web accounts on each backend: listing, rider links, messages,
 * claim decisions, and role or status changes. The tests seed rows straight into the tables, send
 * requests with the admin header, then check the replies and count the rows left behind. Within a
 * test the steps build on each other, since later requests rely on rows and ids from earlier ones.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "access_fixture.h"
#include "web/accounts/web_user_admin.h"
#include "web/platform/record_store.h"

namespace vyx::web
{
namespace
{

using namespace std::chrono_literals;
using nlohmann::json;
using test::AccessTest;

class WebUserAdmin : public AccessTest
{
protected:
    void extra_routes(App& app) override { register_web_user_admin_routes(app); }

    // Inserts a minimal account and reads the id from the row that insert returns. The commit ends
    // the session's transaction, so that requests handled in other sessions can see the account.
    std::int64_t account(const std::string& name, const std::string& email)
    {
        auto session = db->session();
        Record row("user_accounts");
        row.set("email", email).set("display_name", name).set("password_hash", "x");
        const auto id = insert(session, row).integer("id");
        session.commit();
        return id;
    }
    void add(Record row)
    {
        auto session = db->session();
        insert(session, std::move(row));
        session.commit();
    }
    // Filters on account_id, so it works just for tables that have that column.
    std::int64_t rows(const std::string& table, std::int64_t account_id)
    {
        auto session = db->session();
        return count(session, table, {{"account_id", Value{account_id}}});
    }
    http::Response call(const std::string& method, const std::string& path, const std::string& body = {})
    {
        std::vector<std::pair<std::string, std::string>> headers = {{"X-Admin-Token", "admin-token"}};
        // GET and DELETE calls here pass no body and so send no content type.
        if (!body.empty())
            headers.emplace_back("Content-Type", "application/json");
        return send({method, path, headers, body});
    }
    // json::parse throws when the body is not JSON, which ends the test; checking the status first
    // gives a clearer failure.
    static json parsed(const http::Response& response) { return json::parse(response.body()); }
};

TEST_P(WebUserAdmin, ListsAccountsWithProvidersAndManagesLinks)
{
    const auto anna = account("Anna", "anna@example.hu");
    const auto bela = account("Béla", "bela@example.hu");
    // Two google identities and one facebook identity for the same account: the list must name
    // google once, with facebook ahead of it, although google was inserted first.
    for (const auto& [provider, subject] : std::vector<std::pair<std::string, std::string>>{
             {"google", "g1"}, {"google", "g2"}, {"facebook", "f1"}}) {
        Record identity("oauth_identities");
        identity.set("account_id", anna).set("provider", provider).set("subject", subject);
        add(identity);
    }
    // Sent without the admin header that call() adds, so it must be refused.
    EXPECT_EQ(send({"GET", "/api/admin/users"}).status(), 401);
    const auto list = parsed(call("GET", "/api/admin/users"))["accounts"];
    // ASSERT rather than EXPECT, because the lines below index both elements.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["login_providers"], (json{"facebook", "google"}));
    // An account without identities must yield an empty array, not null.
    EXPECT_EQ(list[1]["login_providers"], json::array());

    const auto path = "/api/admin/users/" + std::to_string(anna) + "/links";
    const auto first = call("POST", path, R"({"rider_name": " Kiss   Péter ", "license_no": "123"})");
    ASSERT_EQ(first.status(), 200) << first.body();
    // Same licence number with a different name: the existing link is updated and keeps its id, so
    // the workspace shows one link, keyed license:123, with the newer name.
    const auto again = call("POST", path, R"({"rider_name": "Kiss Péter Pál", "license_no": "123"})");
    EXPECT_EQ(parsed(again)["id"], parsed(first)["id"]);
    const auto workspace = parsed(call("GET", "/api/admin/users/" + std::to_string(anna) + "/workspace"));
    ASSERT_EQ(workspace["links"].size(), 1u);
    EXPECT_EQ(workspace["links"][0]["rider_key"], "license:123");
    EXPECT_EQ(workspace["links"][0]["rider_name"], "Kiss Péter Pál");

    // A null text means that just the status is compared.
    struct Case
    {
        std::string method, path, body;
        int status;
        const char* text;
    };
    const auto link = std::to_string(parsed(first)["id"].get<std::int64_t>());
    // Requests that must fail without changing Anna's link. The lengths sit one past the limits:
    // 65 digits against 64, 4001 characters against 4000. The DELETE names Anna's real link under
    // Béla's account, so a link is found only through its owner. A message of three spaces counts
    // as empty.
    for (const auto& c : std::vector<Case>{
             {"POST", path, R"({"rider_name": "", "license_no": "1"})", 400,
              "A lovas neve és igazolási száma kötelező."},
             {"POST", path, R"(["not", "an object"])", 422, nullptr},
             {"POST", path, R"({"rider_name": "X", "license_no": ")" + std::string(65, '9') + R"("})", 400,
              "legfeljebb 64 karakter"},
             {"POST", "/api/admin/users/999/links", R"({"rider_name": "X", "license_no": "1"})", 404,
              "A felhasználó nem található."},
             {"DELETE", "/api/admin/users/" + std::to_string(bela) + "/links/" + link, "", 404,
              "A lovaskapcsolat nem található."},
             {"POST", "/api/admin/users/" + std::to_string(bela) + "/messages", R"({"message": "   "})", 400,
              "Az üzenet 1–4000 karakter lehet."},
             {"POST", "/api/admin/users/" + std::to_string(bela) + "/messages",
              R"({"message": ")" + std::string(4001, 'a') + R"("})", 400, "Az üzenet 1–4000 karakter lehet."},
             {"PATCH", "/api/admin/users/" + std::to_string(bela), R"({"role": "boss", "status": "active"})",
              422, nullptr},
             {"PATCH", "/api/admin/users/" + std::to_string(bela),
              R"({"role": "guest", "status": "pending"})", 422, nullptr},
         }) {
        const auto response = call(c.method, c.path, c.body);
        EXPECT_EQ(response.status(), c.status) << c.method << " " << c.path << " " << response.body();
        if (c.text) {
            EXPECT_NE(response.body().find(c.text), std::string::npos) << response.body();
        }
    }
    // Still one link after the rejected requests, including the DELETE through the other account.
    EXPECT_EQ(rows("account_rider_links", anna), 1);
    EXPECT_EQ(call("DELETE", path + "/" + link).status(), 200);
    EXPECT_EQ(rows("account_rider_links", anna), 0);
    // Exactly 4000 characters is accepted, the counterpart of the 4001 case above.
    const auto message = call("POST", "/api/admin/users/" + std::to_string(bela) + "/messages",
                              R"({"message": ")" + std::string(4000, 'a') + R"("})");
    EXPECT_EQ(parsed(message)["sender"], "admin");
}

TEST_P(WebUserAdmin, ClaimsDecisionsAndDisablingSignsOutEverywhere)
{
    const auto anna = account("Anna", "anna@example.hu");
    Record claim("rider_profile_claims");
    claim.set("account_id", anna).set("rider_key", "license:7").set("requested_name", "Anna");
    claim.set("rider_name", "Nagy Anna").set("license_no", "7");
    add(claim);
    // The database is fresh, so the claim just added has id 1.
    const auto claim_path = "/api/admin/users/" + std::to_string(anna) + "/claims/1";
    // Pending is not a decision and is refused. Approving twice succeeds both times yet leaves one
    // link, and the later rejection does not remove it, as the row count below shows.
    EXPECT_EQ(call("PATCH", claim_path, R"({"status": "pending"})").status(), 400);
    EXPECT_EQ(call("PATCH", claim_path, R"({"status": "approved"})").status(), 200);
    EXPECT_EQ(call("PATCH", claim_path, R"({"status": "approved"})").status(), 200);
    EXPECT_EQ(call("PATCH", claim_path, R"({"status": "rejected"})").status(), 200);
    EXPECT_EQ(rows("account_rider_links", anna), 1);
    // Claim 1 exists, but account 999 does not.
    EXPECT_EQ(call("PATCH", "/api/admin/users/999/claims/1", R"({"status": "approved"})").status(), 404);

    // Two sessions with distinct 64-character hashes, valid for another 24 hours on the fake
    // clock, so their disappearance comes from disabling the account and not from expiry.
    for (const char* token : {"a", "b"}) {
        Record session_row("user_sessions");
        session_row.set("account_id", anna).set("token_hash", std::string(64, token[0]));
        session_row.set("expires_at", Value{clock.now_utc() + 24h});
        add(session_row);
    }
    const auto path = "/api/admin/users/" + std::to_string(anna);
    const auto disabled = call("PATCH", path, R"({"role": "operator", "status": "disabled"})");
    ASSERT_EQ(disabled.status(), 200) << disabled.body();
    EXPECT_EQ(parsed(disabled)["role"], "operator");
    EXPECT_EQ(rows("user_sessions", anna), 0);
    // Reactivating the account does not mark its email as verified.
    EXPECT_EQ(parsed(call("PATCH", path, R"({"role": "operator", "status": "active"})"))["email_verified"],
              false);
    auto session = db->session();
    const auto audit =
        select(session, "admin_audit_log", {{"action", Value{std::string("user.permissions_updated")}}});
    // One entry for disabling and one for reactivating; the claim decisions are not logged under
    // this action.
    ASSERT_EQ(audit.size(), 2u);
}

// Runs both tests once per backend name; the PostgreSQL runs are skipped when no server URL is
// set.
INSTANTIATE_TEST_SUITE_P(Backends, WebUserAdmin, testing::ValuesIn(test::backends()), test::backend_name);

} // namespace
} // namespace vyx::web
