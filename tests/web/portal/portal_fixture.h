/*
 * Runs the web program as a child process and gives tests both ways into it: rows written through
 * db and HTTP requests sent by call(). SetUp prepares the environment and creates the schema
 * without launching anything, the test then seeds rows, and start() launches the program and fills
 * in base, which call() needs for its URLs. The seeding helpers each open a session, insert and
 * commit, so their rows are visible to the program's own connections. They may be used before or
 * after start().
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/temp_dir.h"
#include "../../support/web/real_public_web.h"
#include "../web_database_fixture.h"
#include "common/crypto.h"
#include "http/client.h"
#include "web/platform/database.h"
#include "web/platform/record_store.h"

namespace vyx::web::test
{

using nlohmann::json;
using namespace std::chrono_literals;

// The body stays null when the response has none, and is a discarded JSON value when the text
// cannot be parsed.
struct Answer
{
    int status = 0;
    json body;
};

// The real program on SQLite or PostgreSQL; the test seeds the database directly and calls the
// portal with the session cookies of accounts it made.
class PortalBlackBox : public testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        // The skip returns with web and db still null, so a derived SetUp has to test IsSkipped()
        // before it seeds.
        if (GetParam() == "postgresql" && !postgres_url())
            GTEST_SKIP() << "VYX_TEST_POSTGRES_URL is not set";
        // With Start::later the object only prepares the backend and its database_url; the launch
        // waits for start(), so that settings and rows can be in place first.
        web = std::make_unique<vyx::test::RealPublicWeb>(
            dir.path(), GetParam(),
            vyx::test::EnvChanges{
                {"VYX_ADMIN_TOKEN", "portal-admin-token-of-thirty-two-characters"},
                {"VYX_SECRET_ENCRYPTION_KEY", "a-strong-secret-encryption-key-for-portal-tests"},
                {"VYX_MAIL_FROM", "iroda@kavro.test"}},
            vyx::test::RealPublicWeb::Start::later);
        database_url = web->database_url;
        db = Database::open(database_url);
        // The schema is made here because the tests insert rows before the program has run.
        db->create_schema();
    }

    // Starts the program once the test has seeded what it needs at start.
    void start(std::vector<std::pair<std::string, std::string>> extra_env = {})
    {
        web->start(vyx::test::EnvChanges(extra_env.begin(), extra_env.end()));
        // Borrowed from web, which keeps ownership; the pointer must not be used once web is gone.
        child = web->child.get();
        base = web->base;
        // On failure this prints the program's output but leaves only start(), so callers wrap the
        // call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(child->running()) << child->output();
    }

    // Closes the test's database before web and dir are destroyed; after a skip db is already null
    // and reset() does nothing.
    void TearDown() override { db.reset(); }

    Answer call(const std::string& method, const std::string& path, const std::string& token,
                const json& body = nullptr, std::vector<std::pair<std::string, std::string>> headers = {})
    {
        http::ClientRequest request;
        request.method = method;
        request.url = base + path;
        // Refusals such as 403 or 409 are results the tests check, so they have to come back as a
        // status and not as an exception.
        request.throw_on_error_status = false;
        // An empty token sends neither cookie nor Origin, which serves both anonymous requests and
        // those with an admin header.
        if (!token.empty()) {
            request.headers.add("Cookie", "vyx_user_session=" + token);
            request.headers.add("Origin", base);
        }
        for (const auto& [name, value] : headers)
            request.headers.add(name, value);
        // A null body means that no body and no Content-Type are sent.
        if (!body.is_null()) {
            request.body = body.dump();
            request.headers.add("Content-Type", "application/json");
        }
        const auto response = client.send(request);
        Answer answer{response.status, json()};
        // The last argument turns off parse exceptions, so a page that is not JSON does not end
        // the test before its status is checked.
        if (!response.body.empty())
            answer.body = json::parse(response.body, nullptr, false);
        return answer;
    }

    // An active account with a signed-in session; gives its id and the cookie's token.
    std::pair<std::int64_t, std::string> account(const std::string& name, const std::string& role = "guest")
    {
        auto session = db->session();
        Record row("user_accounts");
        // The random address lets one test make several accounts. No password is set, as the
        // session row below does the signing in.
        row.set("email", common::random_hex(4) + "@kavro.test").set("display_name", name);
        row.set("role", role).set("status", "active").set("password_hash", "");
        const auto id = insert(session, row).integer("id");
        const auto token = common::random_token(24);
        Record login("user_sessions");
        // The table holds the SHA-256 of the token, while the caller gets the plain token for the
        // cookie; storing the plain one would match no session.
        login.set("account_id", id)
            .set("token_hash", common::sha256_hex(token))
            .set("expires_at", Value{session.clock().now_utc() + std::chrono::hours(24)});
        insert(session, login);
        session.commit();
        return {id, token};
    }

    void event(const std::string& id, const std::string& name, bool live_enabled = false)
    {
        auto session = db->session();
        Record row("events");
        row.set("id", id).set("name", name).set("information", "").set("is_public", Value{true});
        row.set("live_enabled", Value{live_enabled});
        row.set("starts_at", Value{session.clock().now_utc()});
        insert(session, row);
        session.commit();
    }

    // A competition scheduled days from now (negative: in the past).
    std::int64_t competition(const std::string& event_id, const std::string& external_id,
                             const std::string& name, int days)
    {
        auto session = db->session();
        Record row("competitions");
        row.set("event_id", event_id).set("external_id", external_id).set("name", name);
        row.set("scheduled_at", Value{session.clock().now_utc() + std::chrono::hours(24 * days)});
        const auto id = insert(session, row).integer("id");
        session.commit();
        return id;
    }

    // Without a rank the column is left unset, which stands for an entry with no result yet.
    std::int64_t entry(std::int64_t competition_id, int order, const std::string& rider,
                       const std::string& license_no, const std::string& horse, std::int64_t prize = 0,
                       std::optional<std::int64_t> rank = {})
    {
        auto session = db->session();
        Record row("entries");
        row.set("competition_id", competition_id).set("start_order", order).set("rider_name", rider);
        row.set("license_no", license_no).set("horse_name", horse).set("prize_huf", prize);
        if (rank)
            row.set("rank", *rank);
        const auto id = insert(session, row).integer("id");
        session.commit();
        return id;
    }

    void invoice(const std::string& event_id, const std::string& row_key, const std::string& rider,
                 const std::string& license_no, const std::string& horse, const json& items,
                 bool paid = false)
    {
        auto session = db->session();
        Record row("rider_invoices");
        row.set("event_id", event_id).set("row_key", row_key).set("rider_name", rider);
        row.set("license_no", license_no).set("horse_name", horse);
        // Sums all amounts, negative prizes included: 5000, 2.5 and -20000 give -14997.5. An item
        // without an amount adds 0.
        double total = 0;
        for (const auto& item : items)
            total += item.value("amount", 0.0);
        row.set("total_huf", Value{total}).set("paid", Value{paid});
        row.set("payment_method", "").set("payment_note", "").set("paid_at", "");
        row.set("billing_document_type", "").set("billing_document_number", "");
        row.set("billing_document_reference", "").set("billing_document_issued_at", "");
        row.set("items_json", items.dump());
        insert(session, row);
        session.commit();
    }

    // Without a current entry the row exists but names nobody on course.
    void live_state(std::int64_t competition_id, std::optional<std::int64_t> current_entry = {})
    {
        auto session = db->session();
        Record row("live_states");
        row.set("competition_id", competition_id).set("payload_json", "{}");
        if (current_entry)
            row.set("current_entry_id", *current_entry);
        insert(session, row);
        session.commit();
    }

    // Inserts and does not update, so a key is meant to be set once in a test.
    void setting(const std::string& key, const std::string& value)
    {
        auto session = db->session();
        Record row("system_settings");
        row.set("key", key).set("value", value);
        insert(session, row);
        session.commit();
    }

    // Members are destroyed in reverse order, so the directory, declared first, outlasts the
    // program and the database that may use it.
    vyx::test::TempDir dir;
    std::unique_ptr<vyx::test::RealPublicWeb> web;
    std::string database_url;
    std::unique_ptr<Database> db;
    std::string base;
    // Null until start() has run.
    vyx::test::ChildProcess* child = nullptr;
    http::HttpClient client;
};

} // namespace vyx::web::test
