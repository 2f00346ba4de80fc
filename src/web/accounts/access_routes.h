#pragma once

#include <memory>

#include "http/client.h"
#include "web/platform/rate_limiter.h"

namespace vyx::web
{

class App;

// What the sign-in routes share: the application's limiter of failed sign-ins and the client for the
// sign-in providers.
struct AccessServices
{
    explicit AccessServices(App& app);
    RateLimiter& sign_in_limiter;
    std::unique_ptr<http::HttpClient> provider_client;
};

// Administration and developer access, public accounts and sessions, and social sign-in.
void register_access_routes(App& app);

void register_admin_access_routes(App& app, const std::shared_ptr<AccessServices>& services);
void register_account_routes(App& app, const std::shared_ptr<AccessServices>& services);
void register_oauth_routes(App& app, const std::shared_ptr<AccessServices>& services);

} // namespace vyx::web
