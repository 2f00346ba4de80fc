/*
 * Gives route tests an application with the operations routes and two kinds of caller: the
 * developer, and an organiser's desktop that is first created through the admin routes. Both are
 * expressed as header lists for the inherited send.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "access_fixture.h"
#include "web/accounts/admin_access.h"
#include "web/operations/operations_routes.h"

namespace vyx::web::test
{

// The application with the sign-in and the operations routes; calls as the developer (X-Admin-Token)
// or as an organiser's desktop (its credential in X-Sync-Token).
class OperationsTest : public AccessTest
{
protected:
    void extra_routes(App& app) override { register_operations_routes(app); }

    using Headers = std::vector<std::pair<std::string, std::string>>;

    static Headers developer() { return {{"X-Admin-Token", "admin-token"}}; }

    // Throws when the body is not JSON, so a test should check the status first.
    static nlohmann::json body_of(const http::Response& response)
    {
        return nlohmann::json::parse(response.body());
    }

    http::Response admin(const std::string& method, const std::string& target, const std::string& body = {})
    {
        auto headers = developer();
        // The JSON content type is added only when there is a body.
        if (!body.empty())
            headers.emplace_back("Content-Type", "application/json");
        return send({method, target, headers, body});
    }

    // An organiser account with one desktop credential; gives the headers of that desktop.
    Headers organiser_desktop(const std::string& license_id, const std::string& machine,
                              const std::string& name = "")
    {
        // The account must exist before a credential can be issued for its licence id. An empty
        // name falls back to that id.
        const auto created = admin("POST", "/api/admin/organisers",
                                   nlohmann::json{{"license_id", license_id},
                                                  {"email", license_id + "@klub.hu"},
                                                  {"name", name.empty() ? license_id : name},
                                                  {"password", "organiser-pass"}}
                                       .dump());
        // A failed expectation is recorded but does not stop the helper; the response body goes
        // into the message to show the cause.
        EXPECT_EQ(created.status(), 201) << created.body();
        const auto issued = admin("POST", "/api/admin/organisers/" + license_id + "/desktop-credentials",
                                  R"({"label":"Iroda"})");
        EXPECT_EQ(issued.status(), 201) << issued.body();
        // The machine code is not part of issuing the credential; it travels only in the returned
        // headers. If the answer holds no token text, the conversion throws.
        return {{"X-Sync-Token", body_of(issued)["token"].get<std::string>()},
                {MACHINE_CODE_HEADER, machine},
                {"Content-Type", "application/json"}};
    }
};

} // namespace vyx::web::test
