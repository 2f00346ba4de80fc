#pragma once

namespace vyx::web
{
class App;
}

namespace vyx::web::portal
{

// Every route of the signed-in portal, the public change-request form and the office's
// change-request routes.
void register_portal_routes(App& app);

} // namespace vyx::web::portal
