#include "web/rider/open_route_limit.h"

#include <algorithm>
#include <memory>

#include "web/platform/rate_limiter.h"
#include "web/platform/web_app.h"

namespace vyx::web::rider
{

void count_open_request(App& app, const std::string& route, const http::Request& request)
{
    auto service = app.shared_service("open_route_limiter", [&app] {
        auto limiter = std::make_shared<RateLimiter>(app.database().clock());
        const auto requests =
            static_cast<std::size_t>(std::max<std::int64_t>(1, app.settings().public_rate_limit));
        const std::chrono::seconds window(
            std::max<std::int64_t>(1, app.settings().public_rate_window_seconds));
        limiter->set_limit("", RateLimit{requests, window, window});
        return std::static_pointer_cast<void>(limiter);
    });
    auto& limiter = *static_cast<RateLimiter*>(service.get());
    const auto key = route + ":" + request.peer_address();
    if (limiter.locked(key))
        throw HttpError(429,
                        "Túl sok kérés érkezett erről a címről. Kérjük, próbáld újra néhány perc múlva.");
    limiter.record_failure(key);
}

} // namespace vyx::web::rider
