/*
 * Ties a fixed port, the secret store and the service manager into three callbacks, so the caller
 * can start, stop and query the local services without handling any of them.
 */
#include "app/secret_store.h"
#include "common/text.h"
#include "gui/desktop/desktop_startup.h"
#include "gui/desktop/startup_context.h"
#include "gui/startup/client_startup.h"
#include "net/client/sync_config.h"

namespace vyx::gui::desktop
{

LocalServices system_local_services(int kavro_port, app::SecretStore& secrets,
                                    net::client::LocalServiceManager& manager)
{
    LocalServices services;
    // Secrets are read at each call, not when the binding is made, so a changed one reaches the
    // next ensure. The store and the manager are captured by reference and must outlive the
    // callbacks.
    services.ensure = [kavro_port, &secrets, &manager] {
        net::client::LocalServiceSecrets handed;
        handed.venue_key = secret_made_on_first_use(secrets, net::client::VENUE_KEY_SECRET);
        handed.admin_token = secret_made_on_first_use(secrets, LOCAL_WEB_ADMIN_TOKEN_SECRET);
        // Unlike the two above, an absent token is not created but handed over as empty text.
        handed.cloud_sync_token = common::trim(secrets.read(startup::PUBLIC_WEB_TOKEN_SECRET).value_or(""));
        manager.ensure_local_services(handed, kavro_port);
    };
    services.stop = [kavro_port, &manager] { return manager.stop_local_services(kavro_port); };
    services.state = [kavro_port, &manager] { return manager.local_services_state(kavro_port); };
    return services;
}

} // namespace vyx::gui::desktop
