#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/request.h"
#include "http/response.h"
#include "web/accounts/access_routes.h"
#include "web/platform/web_app.h"
#include "web_database_fixture.h"

namespace vyx::web::test
{

// The application with its sign-in routes over the database of the backend under test, driven by
// requests through its router (no socket), on the test's clock.
class AccessTest : public WebDatabaseTest
{
protected:
    void SetUp() override
    {
        WebDatabaseTest::SetUp();
        // A skip in the base SetUp only returns from that function, so this one has to stop by
        // itself.
        if (IsSkipped())
            return;
        std::filesystem::create_directories(dir.path() / "static");
        // Each page contains its own name, such as "page:pwa.html", so a test can tell which file
        // was served.
        for (const char* page :
             {"account-login.html", "account-register.html", "account-registration-sent.html", "pwa.html",
              "manifest.webmanifest", "service-worker.js"})
            vyx::test::write_text_file(dir.path() / "static" / page, std::string("page:") + page);
        settings.admin_token = "admin-token";
        settings.public_base_url = "https://kavro.example.hu/";
    }

    // Builds the app once the test has adjusted the settings.
    App& app()
    {
        // Built at first use and not in SetUp, which runs before the test body could change a
        // setting.
        if (!m_app) {
            AppOptions options;
            options.web_dir = dir.path();
            options.clock = &clock;
            m_app = std::make_unique<App>(settings, *db, options);
            extra_routes(*m_app);
            register_access_routes(*m_app);
        }
        return *m_app;
    }
    // Hook for derived fixtures, run once while the application is built and before the access
    // routes are registered. m_app is already set by then, so an override may call app.
    virtual void extra_routes(App&) {}

    struct Call
    {
        Call(std::string method_, std::string target_,
             std::vector<std::pair<std::string, std::string>> headers_ = {}, std::string body_ = {},
             std::string peer_ = "203.0.113.7")
            : method(std::move(method_)), target(std::move(target_)), headers(std::move(headers_)),
              body(std::move(body_)), peer(std::move(peer_))
        {}
        std::string method;
        std::string target;
        // A list of pairs and not a map, so the same header name can be given twice; send adds
        // them in order.
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        std::string peer;
    };

    http::Response send(const Call& call)
    {
        http::Request request(call.method, call.target);
        for (const auto& [name, value] : call.headers)
            request.headers().add(name, value);
        // A signed-in browser sends its writes from the site's own pages: with their origin, and a
        // body the pages send as JSON says so.
        if (request.headers().contains("Cookie") && !request.headers().contains("Origin") &&
            !request.headers().contains("Sec-Fetch-Site")) {
            // The same site as public_base_url in SetUp, without the final slash because an origin
            // has no path. A test that changes that setting should pass its own Origin.
            request.headers().set("Origin", "https://kavro.example.hu");
            if (!call.body.empty() && !request.headers().contains("Content-Type"))
                request.headers().set("Content-Type", "application/json");
        }
        request.set_body(call.body);
        request.set_peer(call.peer, 40000);
        return app().router().handle(request);
    }

    http::Response form(const std::string& target, const std::string& body,
                        std::vector<std::pair<std::string, std::string>> headers = {},
                        const std::string& peer = "203.0.113.7")
    {
        // Added before send looks at the headers, so a form sent with a Cookie keeps this type and
        // is not labelled as JSON.
        headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
        return send({"POST", target, headers, body, peer});
    }

    // name=value of the first Set-Cookie for name; "" when none.
    static std::string set_cookie(const http::Response& response, const std::string& name)
    {
        for (const auto& [field, value] : response.headers().fields()) {
            // rfind with position 0 tests only the start of the value, and the "=" keeps "sid"
            // from matching "sid2=x".
            if (http::iequals(field, "Set-Cookie") && value.rfind(name + "=", 0) == 0)
                return value;
        }
        return {};
    }
    static std::string cookie_pair(const http::Response& response, const std::string& name)
    {
        const auto header = set_cookie(response, name);
        // Cuts off the attributes: "sid=abc; Path=/" gives "sid=abc", ready for a Cookie header.
        // Without a semicolon find returns npos and the whole value stays; a missing cookie stays
        // "".
        return header.substr(0, header.find(';'));
    }

    Settings settings;

private:
    // Declared last, so the application is destroyed before settings and before the members of the
    // base fixture.
    std::unique_ptr<App> m_app;
};

} // namespace vyx::web::test
