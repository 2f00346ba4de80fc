#include "web/rider/rider_routes.h"

#include <algorithm>
#include <memory>

#include "web/portal/portal_http.h"
#include "web/platform/rate_limiter.h"
#include "web/rider/payment_intents.h"
#include "web/rider/prize_invoice_routes.h"
#include "web/platform/request_model.h"
#include "web/rider/rider_lookup.h"
#include "web/platform/web_app.h"

namespace vyx::web::rider
{

namespace http = vyx::http;

namespace
{

// The open routes count every request per client address: a lookup reveals what a named rider owes,
// so names must not be tried by the thousand.
std::shared_ptr<RateLimiter> public_limiter(App& app)
{
    auto limiter = std::make_shared<RateLimiter>(app.database().clock());
    const auto requests =
        static_cast<std::size_t>(std::max<std::int64_t>(1, app.settings().public_rate_limit));
    const std::chrono::seconds window(std::max<std::int64_t>(1, app.settings().public_rate_window_seconds));
    limiter->set_limit("", RateLimit{requests, window, window});
    return limiter;
}

void count_request(RateLimiter& limiter, const std::string& route, const http::Request& request)
{
    const auto key = route + ":" + request.peer_address();
    if (limiter.locked(key))
        throw HttpError(429,
                        "Túl sok kérés érkezett erről a címről. Kérjük, próbáld újra néhány perc múlva.");
    limiter.record_failure(key);
}

} // namespace

void register_rider_routes(App& app)
{
    const auto limiter = public_limiter(app);
    app.post("/api/rider/lookup",
             [&app, limiter](const http::Request& request) {
                 count_request(*limiter, "lookup", request);
                 const auto body = parse_body<RiderLookup>(request.body_text());
                 auto session = app.database().request_session();
                 return portal::json_answer(
                     public_lookup_answer(rider_lookup(session, app.settings(), body)));
             })
        .summary("Rider Lookup")
        .body(RiderLookup::model());

    app.post("/api/rider/payment-intent",
             [&app, limiter](const http::Request& request) {
                 count_request(*limiter, "intent", request);
                 return create_rider_payment_intent(app,
                                                    parse_body<RiderPaymentIntentIn>(request.body_text()));
             })
        .summary("Create Rider Payment Intent")
        .body(RiderPaymentIntentIn::model());

    app.add(RouteGroup::portal, "POST", "/api/app/payment-intent",
            [&app](const http::Request& request) { return app_payment_intent(app, request); })
        .summary("App Payment Intent")
        .hidden();

    register_prize_invoice_routes(
        app, [limiter](const http::Request& request) { count_request(*limiter, "prize-check", request); });
}

} // namespace vyx::web::rider
