#pragma once

#include <chrono>

namespace vyx::web
{
class App;
struct Settings;
} // namespace vyx::web

namespace vyx::web::nav
{

struct NavLoopTiming
{
    std::chrono::milliseconds first_run{std::chrono::seconds(20)};
    std::chrono::milliseconds pause{std::chrono::seconds(300)};
};

// The automatic synchronisation: skipped unless enabled and ready; a failure is stored as the error.
void run_automatic_sync(App& app);

// The developer administrator's NAV routes: a run at once, the latest batch and its downloads.
void register_nav_routes(App& app);
// The loop's delays from the settings; a negative value counts as 0.
NavLoopTiming nav_loop_timing(const Settings& settings);
// The inbound loop: the first run after timing.first_run, then one run each pause after the last ended.
void register_nav_loop(App& app, NavLoopTiming timing = {});

} // namespace vyx::web::nav
