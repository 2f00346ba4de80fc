/*
 * Registers the settings, mail, support and update routes on one App by calling each group's own
 * registration function in turn.
 */
#include "web/operations/operations_routes.h"

#include "web/operations/mail_routes.h"
#include "web/operations/runtime_settings.h"
#include "web/operations/support_routes.h"
#include "web/operations/update_channel.h"

namespace vyx::web
{

void register_operations_routes(App& app)
{
    register_settings_routes(app);
    register_mail_routes(app);
    register_support_routes(app);
    register_update_routes(app);
}

} // namespace vyx::web
