#pragma once

#include <string>

namespace vyx::web
{

class App;

// Case-folded, white-space runs made one blank, ends trimmed.
std::string normalized_rider_name(const std::string& name);

// The desktop's user administration: the seven /api/admin/users routes behind sync_access. An
// organiser's desktop sees and changes only the accounts of its own events (others are not found)
// and never grants or withdraws the admin role (403).
void register_web_user_admin_routes(App& app);

} // namespace vyx::web
