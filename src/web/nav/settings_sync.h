#pragma once

namespace vyx::web
{
class App;
}

namespace vyx::web::nav
{

// The office desktop's NAV and billing settings: PUT nav-settings, POST nav-test, PUT billing-settings.
void register_settings_sync_routes(App& app);

} // namespace vyx::web::nav
