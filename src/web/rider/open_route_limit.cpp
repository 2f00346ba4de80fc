/*
 * Holds back callers of the open routes in two ways: by counting requests per route and client
 * address, and by summing the bytes stored per address. Both tallies live in services that the
 * application shares under a name, so separate requests add to the same counters. A call over its
 * bound throws HttpError 429 before the tally is raised, so a refused call adds nothing.
 */
#include "web/rider/open_route_limit.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "web/platform/client_address.h"
#include "web/platform/rate_limiter.h"
#include "web/platform/web_app.h"

namespace vyx::web::rider
{

void count_open_request(App& app, const std::string& route, const http::Request& request)
{
    auto service = app.shared_service("open_route_limiter", [&app] {
        auto limiter = std::make_shared<RateLimiter>(app.database().clock());
        // A setting of zero or below counts as 1, and the same holds for the window seconds.
        const auto requests =
            static_cast<std::size_t>(std::max<std::int64_t>(1, app.settings().public_rate_limit));
        const std::chrono::seconds window(
            std::max<std::int64_t>(1, app.settings().public_rate_window_seconds));
        limiter->set_limit("", RateLimit{requests, window, window});
        return std::static_pointer_cast<void>(limiter);
    });
    // The service is kept as void, so this cast must name the type built in the lambda.
    auto& limiter = *static_cast<RateLimiter*>(service.get());
    const auto key = route + ":" + client_limit_key(app.settings(), request);
    if (limiter.locked(key))
        throw HttpError(429,
                        "Túl sok kérés érkezett erről a címről. Kérjük, próbáld újra néhány perc múlva.");
    limiter.record_failure(key);
}

namespace
{

// Bytes stored per client address in the current window of that address.
struct UploadBudget
{
    struct Window
    {
        common::UtcTime started;
        std::uint64_t bytes = 0;
    };
    std::mutex mutex;
    std::unordered_map<std::string, Window> windows;
};

} // namespace

void count_open_upload(App& app, const http::Request& request, std::uint64_t bytes)
{
    auto service = app.shared_service("open_upload_budget", [] {
        return std::static_pointer_cast<void>(std::make_shared<UploadBudget>());
    });
    auto& budget = *static_cast<UploadBudget*>(service.get());
    const auto now = app.database().clock().now_utc();
    const auto address = client_limit_key(app.settings(), request);
    std::lock_guard lock(budget.mutex);
    // Windows that ended hold nothing: dropped once the table grows, so it stays bounded by the callers
    // of one window.
    if (budget.windows.size() > 10000)
        std::erase_if(budget.windows,
                      [&](const auto& entry) { return now - entry.second.started >= OPEN_UPLOAD_WINDOW; });
    // A new address gets a zeroed entry, which the test below starts at the present time. With 5
    // MiB counted, 3 MiB more reaches exactly 8 MiB and passes; one byte beyond that is refused
    // and the count stays at 5 MiB.
    auto& window = budget.windows[address];
    if (window.bytes == 0 || now - window.started >= OPEN_UPLOAD_WINDOW)
        window = {now, 0};
    if (window.bytes + bytes > OPEN_UPLOAD_BYTES)
        throw HttpError(429,
                        "Erről a címről túl sok feltöltött számla érkezett. Kérjük, próbáld újra egy óra "
                        "múlva.");
    window.bytes += bytes;
}

} // namespace vyx::web::rider
