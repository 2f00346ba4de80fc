#include <cstdlib>

#include "app/secret_store.h"
#include "common/errors.h"
#include "gui/desktop/desktop_startup.h"
#include "gui/desktop/startup_context.h"
#include "gui/startup/client_startup.h"
#include "net/client/sync_config.h"

#if __has_include("net/client/local_services.h")
#include "net/client/local_services.h"
#define VYX_HAVE_LOCAL_SERVICES 1
#endif

namespace vyx::gui::desktop
{

LocalServices system_local_services(int kavro_port, app::SecretStore& secrets)
{
    LocalServices services;
#ifdef VYX_HAVE_LOCAL_SERVICES
    services.ensure = [kavro_port, &secrets] {
        // The children inherit these: the venue key of this venue, the local web's administrator token
        // and the organiser credential the venue server replicates with.
        const std::string venue_key = secret_made_on_first_use(secrets, net::client::VENUE_KEY_SECRET);
        const std::string admin_token = secret_made_on_first_use(secrets, LOCAL_WEB_ADMIN_TOKEN_SECRET);
        ::setenv("VYX_VENUE_KEY", venue_key.c_str(), 1);
        ::setenv("VYX_ADMIN_TOKEN", admin_token.c_str(), 1);
        if (const auto credential = secrets.read(startup::PUBLIC_WEB_TOKEN_SECRET);
            credential && !credential->empty())
            ::setenv("VYX_CLOUD_SYNC_TOKEN", credential->c_str(), 1);
        net::client::ensure_local_services(kavro_port);
    };
    services.stop = [kavro_port] { return net::client::stop_local_services(kavro_port); };
    services.state = [kavro_port] {
        const auto state = net::client::local_services_state(kavro_port);
        return LocalServicesState{state.kavro, state.web};
    };
#else
    (void)kavro_port;
    (void)secrets;
    services.ensure = [] { throw UserError("A helyi szolgáltatások kezelője nem része ennek a buildnek."); };
    services.stop = [] { return true; };
    services.state = [] { return LocalServicesState{}; };
#endif
    return services;
}

} // namespace vyx::gui::desktop
