#pragma once

#include <string>

namespace vyx::web
{

class App;

// The public pages with their aliases and cache headers, the site root's choice between the event
// selector and the live page, the organiser portal guard, robots, sitemap, favicon, the search
// engine's verification file, the IndexNow key file and the public event logo.
void register_site_routes(App& app);

// The texts of "live.html" and "events.html", read once per process on first use.
std::string public_live_html(App& app);
std::string event_selector_html(App& app);

} // namespace vyx::web
