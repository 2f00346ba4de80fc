#pragma once

namespace vyx::web
{

class App;

// Runtime settings, mail and IndexNow, crash reports, support messages, the audit log and the
// update channel.
void register_operations_routes(App& app);

} // namespace vyx::web
