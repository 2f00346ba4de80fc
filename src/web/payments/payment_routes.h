#pragma once

#include "web/payments/receipt_scheduler.h"

namespace vyx::web
{
class App;
}

namespace vyx::web::payments
{

// The payment status, document downloads, SimplePay back URL and notification routes, and the hooks
// through which the command acknowledgement finalises an online commit.
void register_payment_routes(App& app);

class SingleFlight;
// The one-query-at-a-time guard of the status route, by order reference.
SingleFlight& status_query_flights(App& app);

} // namespace vyx::web::payments
