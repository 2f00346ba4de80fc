#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vyx::web
{

class App;
class DesktopEventBridge;

// The event administration: the developer's event editor with the portal lookup, logo upload and
// removal and event deletion, the championship import, and the desktops' event upsert and
// online-payment switch. desktop: the desktop program's importer and push, present only when the
// web runs as the server desktop's local web.
void register_event_admin_routes(App& app, std::shared_ptr<DesktopEventBridge> desktop = nullptr);

// Called with the id of a deleted event after its rows are gone (the live intake drops its
// in-memory entry of the event under its own lock).
void add_event_deletion_hook(App& app, std::function<void(const std::string& event_id)> hook);

} // namespace vyx::web
