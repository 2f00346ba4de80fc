/*
 * Finds a venue server and reads its active live state. A saved address that is local or fails the
 * health check leads to a search, whose result replaces the address in this function's own config,
 * so the last call goes to the server found. Failures of that last call reach the caller.
 */
#include "gui/event_session/startup_context.h"

#include "common/errors.h"
#include "net/client/kavro_sync_client.h"
#include "net/client/server_discovery.h"

namespace vyx::gui::event_session
{

StartupContext perform_startup_context(net::client::SyncConfig config)
{
    StartupContext context;
    bool search = net::client::server_url_is_local(config.server_url);
    if (!search) {
        try {
            net::client::KavroSyncClient(config, 2.0).health();
        } catch (const std::exception&) {
            // A refused connection or an error answer reported as an exception starts the search
            // just as a timeout does.
            search = true;
        }
    }
    if (search) {
        net::client::DiscoveryOptions options;
        options.venue_key = config.venue_key;
        const auto found = net::client::discover_kavro_server(config.server_url, 0.8, true,
                                                              net::client::PUBLIC_RENDEZVOUS_URL, options);
        if (!found)
            throw UserError("A központi szerver nem található a helyi hálózaton.");
        config.server_url = *found;
        // Set only after a search: when the saved address answered, it stays empty, and
        // resolved_verified is then false without any check having failed.
        context.resolved_server_url = *found;
        // Without a key of its own the search can only test health, which proves nothing about the host.
        context.resolved_verified = !config.venue_key.empty();
    }
    context.active = net::client::KavroSyncClient(config, 2.0).active_live();
    return context;
}

} // namespace vyx::gui::event_session
