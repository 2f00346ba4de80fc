#pragma once

#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/free_port.h"
#include "../../support/child_process.h"
#include "../../support/temp_dir.h"
#include "../web_database_fixture.h"
#include "http/client.h"
#include "web/platform/database.h"

namespace vyx::web::test
{

inline std::uint16_t free_loopback_port()
{
    return vyx::test::free_port();
}

// The real program in --public-web mode on a free loopback port, on SQLite or on a schema of its own
// in the PostgreSQL cluster of the test run.
class RealPublicWeb
{
public:
    static constexpr const char* ADMIN_TOKEN = "mode-admin-token";

    RealPublicWeb(const std::filesystem::path& folder, const std::string& backend,
                  vyx::test::EnvChanges extra = {})
    {
        std::string database_url = "sqlite:///" + (folder / "web" / "vyx_web.db").string();
        if (backend == "postgresql") {
            std::string name = folder.filename().string();
            for (char& c : name) {
                if (!std::isalnum(static_cast<unsigned char>(c)))
                    c = '_';
            }
            m_schema = "vyx_events_" + std::to_string(::getpid()) + "_" + name;
            auto admin = Database::open(postgres_url());
            Session s = admin->session();
            s.execute("DROP SCHEMA IF EXISTS " + m_schema + " CASCADE");
            s.execute("CREATE SCHEMA " + m_schema);
            s.commit();
            const std::string url = postgres_url();
            database_url = url + (url.find('?') == std::string::npos ? "?" : "&") +
                           "options=-csearch_path%3D" + m_schema;
        }
        this->database_url = database_url;
        const auto port = free_loopback_port();
        base = "http://127.0.0.1:" + std::to_string(port);
        vyx::test::EnvChanges env{{"VYX_ADMIN_TOKEN", ADMIN_TOKEN},
                                  {"VYX_PUBLIC_WEB_PORT", std::to_string(port)},
                                  {"VYX_DATABASE_URL", database_url},
                                  {"VYX_APP_DATA_DIR", (folder / "data").string()},
                                  {"VYX_OUTPUT_DIR", (folder / "out").string()},
                                  {"VYX_EVENT_LOGOS_DIR", (folder / "logos").string()},
                                  {"VYX_PUBLIC_BASE_URL", base},
                                  {"VYX_LOCAL_WEB", std::nullopt},
                                  {"VYX_CLOUD_SYNC_URL", std::nullopt},
                                  {"VYX_CLOUD_SYNC_TOKEN", std::nullopt}};
        for (auto& [name, value] : extra)
            env[name] = value;
        child = std::make_unique<vyx::test::ChildProcess>(vyx::test::program_path(),
                                                          std::vector<std::string>{"--public-web"}, env);
        for (int i = 0; i < 1500 && child->running(); ++i) {
            try {
                if (client.get(base + "/api/health").status == 200)
                    return;
            } catch (const http::HttpError&) {
            }
            // Polling the child's health: it gives no other sign that it listens.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "the public web did not start:\n" << child->output();
    }

    ~RealPublicWeb()
    {
        if (child)
            child->stop();
        if (!m_schema.empty()) {
            auto admin = Database::open(postgres_url());
            Session s = admin->session();
            s.execute("DROP SCHEMA IF EXISTS " + m_schema + " CASCADE");
            s.commit();
        }
    }

    http::ClientResponse call(const std::string& method, const std::string& path,
                              const std::string& body = {}, http::Headers headers = {})
    {
        http::ClientRequest request;
        request.method = method;
        request.url = base + path;
        request.body = body;
        request.headers = std::move(headers);
        if (!body.empty())
            request.headers.set("Content-Type", "application/json");
        // A signed-in browser sends its writes from the site's own pages, with their origin.
        if (request.headers.contains("Cookie") && !request.headers.contains("Origin") &&
            !request.headers.contains("Sec-Fetch-Site"))
            request.headers.set("Origin", base);
        request.throw_on_error_status = false;
        return client.send(request);
    }

    http::ClientResponse admin(const std::string& method, const std::string& path,
                               const std::string& body = {})
    {
        http::Headers headers;
        headers.set("X-Admin-Token", ADMIN_TOKEN);
        return call(method, path, body, headers);
    }

    // An organiser account with one desktop credential; gives the headers of that desktop.
    http::Headers organiser_desktop(const std::string& license_id)
    {
        const auto created = admin("POST", "/api/admin/organisers",
                                   nlohmann::json{{"license_id", license_id},
                                                  {"email", license_id + "@klub.test"},
                                                  {"name", "Klub " + license_id},
                                                  {"password", "szervezo-jelszo"}}
                                       .dump());
        EXPECT_EQ(created.status, 201) << created.body;
        const auto issued = admin("POST", "/api/admin/organisers/" + license_id + "/desktop-credentials",
                                  R"({"label":"Iroda"})");
        EXPECT_EQ(issued.status, 201) << issued.body;
        http::Headers headers;
        headers.set("X-Sync-Token", nlohmann::json::parse(issued.body)["token"].get<std::string>());
        headers.set("X-Kavro-Machine", "GEP-" + license_id);
        return headers;
    }

    std::string token_of(const http::Headers& desktop) const { return desktop.value("X-Sync-Token"); }

    std::string base;
    std::string database_url;
    http::HttpClient client;
    std::unique_ptr<vyx::test::ChildProcess> child;

private:
    std::string m_schema;
};

} // namespace vyx::web::test
