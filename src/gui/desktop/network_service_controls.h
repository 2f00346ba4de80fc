#pragma once

#include "gui/network/network_settings_dialog.h"
#include "net/client/local_services.h"

namespace vyx::app
{
class SecretStore;
}

namespace vyx::gui::desktop
{

// The network settings dialog's service buttons over the desktop's manager, with the same secrets that the
// start-up hands to the children.
network::LocalServiceControls
network_service_controls(app::SecretStore& secrets,
                         net::client::LocalServiceManager& manager = net::client::local_service_manager());

} // namespace vyx::gui::desktop
