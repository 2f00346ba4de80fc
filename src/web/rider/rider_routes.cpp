/*
 * Binds the open rider endpoints to their handlers. Each of the two public POST routes counts the
 * request under its own name, parses the body, and only then does the real work. The prize-invoice
 * routes get the same counter as a callback.
 */
#include "web/rider/rider_routes.h"

#include <algorithm>
#include <memory>

#include "web/portal/portal_http.h"
#include "web/rider/open_route_limit.h"
#include "web/rider/payment_intents.h"
#include "web/rider/prize_invoice_routes.h"
#include "web/platform/request_model.h"
#include "web/rider/rider_lookup.h"
#include "web/platform/web_app.h"

namespace vyx::web::rider
{

namespace http = vyx::http;

// The handlers hold app by reference, so the App must outlive its registered routes.
void register_rider_routes(App& app)
{
    app.post("/api/rider/lookup",
             [&app](const http::Request& request) {
                 // A lookup reveals what a named rider owes: names must not be tried by the thousand.
                 count_open_request(app, "lookup", request);
                 // Parsed only after the count, so a request with a malformed body has already
                 // been counted.
                 const auto body = parse_body<RiderLookup>(request.body_text());
                 auto session = app.database().request_session();
                 return portal::json_answer(
                     public_lookup_answer(rider_lookup(session, app.settings(), body)));
             })
        .summary("Rider Lookup")
        .body(RiderLookup::model());

    app.post("/api/rider/payment-intent",
             [&app](const http::Request& request) {
                 count_open_request(app, "intent", request);
                 return create_rider_payment_intent(app,
                                                    parse_body<RiderPaymentIntentIn>(request.body_text()));
             })
        .summary("Create Rider Payment Intent")
        .body(RiderPaymentIntentIn::model());

    // This one sits in the portal group and passes on the whole request instead of a parsed body.
    app.add(RouteGroup::portal, "POST", "/api/app/payment-intent",
            [&app](const http::Request& request) { return app_payment_intent(app, request); })
        .summary("App Payment Intent")
        .hidden();

    register_prize_invoice_routes(
        app, [&app](const http::Request& request) { count_open_request(app, "prize-check", request); });
}

} // namespace vyx::web::rider
