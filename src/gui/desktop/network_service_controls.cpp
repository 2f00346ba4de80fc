/*
 * Wraps the service manager in callbacks that take the port with each call, while the web
 * service's own start, stop and running check take none. Both ways of starting gather their
 * secrets through the same helper.
 */
#include "gui/desktop/network_service_controls.h"

#include "app/secret_store.h"
#include "common/text.h"
#include "gui/desktop/desktop_startup.h"
#include "gui/startup/client_startup.h"
#include "net/client/sync_config.h"

namespace vyx::gui::desktop
{
namespace
{

// Runs inside each start, so the children get what the store holds at that moment. The first two
// secrets are created when missing; the third becomes empty text.
net::client::LocalServiceSecrets handed_secrets(app::SecretStore& secrets)
{
    net::client::LocalServiceSecrets handed;
    handed.venue_key = secret_made_on_first_use(secrets, net::client::VENUE_KEY_SECRET);
    handed.admin_token = secret_made_on_first_use(secrets, LOCAL_WEB_ADMIN_TOKEN_SECRET);
    handed.cloud_sync_token = common::trim(secrets.read(startup::PUBLIC_WEB_TOKEN_SECRET).value_or(""));
    return handed;
}

} // namespace

network::LocalServiceControls network_service_controls(app::SecretStore& secrets,
                                                       net::client::LocalServiceManager& manager)
{
    network::LocalServiceControls controls;
    // The callbacks keep references to the manager, and the starting ones to the store too, so
    // both must outlive the returned controls.
    controls.ensure = [&secrets, &manager](int port) {
        manager.ensure_local_services(handed_secrets(secrets), port);
    };
    controls.stop = [&manager](int port) { return manager.stop_local_services(port); };
    controls.state = [&manager](int port) {
        const auto state = manager.local_services_state(port);
        // Filled by position: kavro first, then web, as ServicesState expects.
        return network::ServicesState{state.kavro, state.web};
    };
    controls.web_running = [&manager] { return manager.local_web_running(); };
    controls.start_web = [&secrets, &manager] { manager.start_local_web_service(handed_secrets(secrets)); };
    controls.stop_web = [&manager] { return manager.stop_local_web_service(); };
    return controls;
}

} // namespace vyx::gui::desktop
