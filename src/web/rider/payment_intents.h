#pragma once

#include <mutex>
#include <string>

#include "http/request.h"
#include "http/response.h"
#include "web/platform/admin_models.h"

namespace vyx::web
{
class App;
}

namespace vyx::web::rider
{

// The public card payment of one or more riders of an event, checked, reserved on the venue server
// and started at SimplePay (or reused while an identical one is open).
http::Response create_rider_payment_intent(App& app, const RiderPaymentIntentIn& body);

// The card payment of a signed-in account for its linked riders.
http::Response app_payment_intent(App& app, const http::Request& request);

} // namespace vyx::web::rider
