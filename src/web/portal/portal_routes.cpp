/*
 * Gathers the portal's route groups behind one call; a new group joins that call by adding its own
 * register function to the list.
 */
#include "web/portal/portal_routes.h"

#include "web/portal/account_routes.h"
#include "web/portal/change_requests.h"
#include "web/portal/dashboard.h"
#include "web/portal/rider_link_routes.h"
#include "web/portal/web_push.h"

namespace vyx::web::portal
{

void register_portal_routes(App& app)
{
    register_dashboard_routes(app);
    register_rider_link_routes(app);
    register_change_request_routes(app);
    register_account_routes(app);
    register_push_routes(app);
}

} // namespace vyx::web::portal
