/*
 * Builds the pieces that the sign-in routes share and installs those routes on the application.
 * The write guard goes in first, then the administration, account and social sign-in routes, which
 * receive one shared services object.
 */
#include "web/accounts/access_routes.h"

#include "web/accounts/sign_in_guard.h"
#include "web/accounts/same_origin_writes.h"
#include "web/platform/web_app.h"

namespace vyx::web
{

AccessServices::AccessServices(App& app) : sign_in_limiter(web::sign_in_limiter(app))
{
    http::ClientOptions options;
    options.connect_timeout = std::chrono::seconds(15);
    options.total_timeout = std::chrono::seconds(15);
    options.ca_file = app.settings().tls_ca_file;
    options.max_response_bytes = 1024 * 1024;
    provider_client = std::make_unique<http::HttpClient>(options);
}

void register_access_routes(App& app)
{
    // Shared ownership lets handlers that copy the pointer outlive this call.
    auto services = std::make_shared<AccessServices>(app);
    app.use([&app](const http::Request& request, const http::Next& next) {
        return same_origin_writes(app, request, next);
    });
    register_admin_access_routes(app, services);
    register_account_routes(app, services);
    register_oauth_routes(app, services);
}

} // namespace vyx::web
