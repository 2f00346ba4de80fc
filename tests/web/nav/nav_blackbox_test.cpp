#include <chrono>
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

#include "../../support/child_process.h"
#include "../../support/temp_dir.h"
#include "../web_database_fixture.h"
#include "nav_fixture.h"
#include "net/http/client.h"
#include "web/database.h"
#include "web/record_store.h"

namespace vyx::web
{
namespace
{

namespace http = vyx::net::http;
using namespace std::chrono_literals;
using nlohmann::json;
using vyx::test::FakeNav;

std::uint16_t free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The real program with its NAV client pointed at the fake, on SQLite or PostgreSQL.
class NavBlackBox : public testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        database_url = "sqlite:///" + (dir.path() / "web.db").string();
        if (GetParam() == "postgresql") {
            const char* url = test::postgres_url();
            if (!url)
                GTEST_SKIP() << "VYX_TEST_POSTGRES_URL is not set";
            m_schema = "vyx_nav_" + std::to_string(::getpid());
            auto admin = Database::open(url);
            Session s = admin->session();
            s.execute("DROP SCHEMA IF EXISTS " + m_schema + " CASCADE");
            s.execute("CREATE SCHEMA " + m_schema);
            s.commit();
            const std::string base_url = url;
            database_url = base_url + (base_url.find('?') == std::string::npos ? "?" : "&") +
                           "options=-csearch_path%3D" + m_schema;
        }
        fake.start();
        port = free_port();
        base = "http://127.0.0.1:" + std::to_string(port);
        child = std::make_unique<vyx::test::ChildProcess>(
            vyx::test::program_path(), std::vector<std::string>{"--public-web"},
            vyx::test::EnvChanges{{"VYX_ADMIN_TOKEN", "nav-admin-token"},
                                  {"VYX_SECRET_ENCRYPTION_KEY", "nav-blackbox-secret-key"},
                                  {"VYX_PUBLIC_WEB_PORT", std::to_string(port)},
                                  {"VYX_DATABASE_URL", database_url},
                                  {"VYX_NAV_PRODUCTION_URL", fake.base_url()},
                                  {"VYX_NAV_TEST_URL", fake.base_url() + "/not-this-one"},
                                  {"VYX_PRIZE_INVOICES_DIR", (dir.path() / "invoices").string()},
                                  {"VYX_KAVRO_DISCOVERY_BIND", "127.0.0.1:0"},
                                  {"VYX_APP_DATA_DIR", (dir.path() / "data").string()},
                                  {"VYX_OUTPUT_DIR", (dir.path() / "out").string()},
                                  {"VYX_LOCAL_WEB", std::nullopt}});
        for (int i = 0; i < 1500 && child->running(); ++i) {
            if (call("GET", "/api/health").status == 200)
                return;
            std::this_thread::sleep_for(20ms);
        }
        FAIL() << child->output();
    }

    void TearDown() override
    {
        fake.release();
        if (child)
            child->stop();
        if (!m_schema.empty()) {
            auto admin = Database::open(test::postgres_url());
            Session s = admin->session();
            s.execute("DROP SCHEMA IF EXISTS " + m_schema + " CASCADE");
            s.commit();
        }
    }

    http::ClientResponse call(const std::string& method, const std::string& path,
                              const std::string& body = "")
    {
        http::ClientRequest request;
        request.method = method;
        request.url = base + path;
        request.body = body;
        request.headers.set("X-Admin-Token", "nav-admin-token");
        request.headers.set("Content-Type", "application/json");
        request.throw_on_error_status = false;
        try {
            return client.send(request);
        } catch (const http::HttpError&) {
            return {};
        }
    }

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
        ASSERT_EQ(response.status, 200) << response.body;
    }

    vyx::test::TempDir dir;
    std::string database_url;
    std::string m_schema;
    FakeNav fake;
    std::uint16_t port = 0;
    std::string base;
    std::unique_ptr<vyx::test::ChildProcess> child;
    http::HttpClient client;
};

TEST_P(NavBlackBox, RunListsAndDownloadsTheLatestBatch)
{
    configure(false);
    auto response = call("POST", "/api/admin/nav/sync");
    EXPECT_EQ(response.status, 409);
    EXPECT_EQ(json::parse(response.body)["detail"], "A NAV bejövőszámla-szinkron nincs bekapcsolva.");
    configure();

    test::NavInvoiceText text;
    text.number = "A/2025 01";
    auto invoice = test::nav_invoice(text, "TX-77");
    invoice.compressed = true;
    fake.set_pages({{invoice}});
    response = call("POST", "/api/admin/nav/sync");
    ASSERT_EQ(response.status, 200) << response.body;
    const auto result = json::parse(response.body);
    EXPECT_EQ(result["found"], 1);
    EXPECT_EQ(result["processed"], 1);
    ASSERT_EQ(result["invoice_ids"].size(), 1u);
    const auto id = std::to_string(result["invoice_ids"][0].get<std::int64_t>());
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
    EXPECT_EQ(rows[0]["pdf_download_url"], "");

    response = call("GET", "/api/admin/nav/invoices/" + id + "/xml");
    ASSERT_EQ(response.status, 200);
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
    auto db = Database::open(database_url);
    auto session = db->session();
    EXPECT_EQ(setting_text(session, "nav_invoice_sync_error"), "OPERATION_FAILED: Átmeneti hiba");
}

TEST_P(NavBlackBox, RunWhileAnotherHoldsTheLockFailsAtOnce)
{
    configure();
    fake.set_pages({});
    fake.set_mode(FakeNav::Mode::held);
    auto first = std::async(std::launch::async, [this] { return call("POST", "/api/admin/nav/sync"); });
    while (fake.requests().empty() && child->running())
        std::this_thread::yield();
    const auto second = call("POST", "/api/admin/nav/sync");
    EXPECT_EQ(second.status, 502);
    EXPECT_EQ(json::parse(second.body)["detail"], "A NAV bejövőszámla-szinkron már folyamatban van.");
    fake.release();
    const auto done = first.get();
    EXPECT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(fake.count("queryInvoiceDigest"), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, NavBlackBox, testing::Values("sqlite", "postgresql"), test::backend_name);

} // namespace
} // namespace vyx::web
