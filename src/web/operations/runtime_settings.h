#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "web/platform/session.h"
#include "web/platform/settings.h"

namespace vyx::web
{

class App;
struct AdminSettingsUpdate;

// The legal texts in the order of the legal answer; all but the registration number and the
// contact phone are required before online payment opens.
const std::vector<std::string>& legal_setting_keys();

// Each legal key trimmed ("" when absent) and "complete".
nlohmann::ordered_json legal_configuration(Session& session);

// The online-payment configuration, never its secret; a secret that does not decrypt is reported in
// configuration_error. Never throws.
nlohmann::ordered_json payment_configuration(const Settings& settings, Session& session);

// The inbound NAV invoice synchronisation configuration, secrets only as *_configured.
nlohmann::ordered_json nav_configuration(const Settings& settings, Session& session);

// The receipt and invoice issuing configuration, secrets only as secret_configured. Never throws.
nlohmann::ordered_json receipt_configuration(const Settings& settings, Session& session);

// The administration page's settings, no secret among them.
nlohmann::ordered_json admin_settings_view(const Settings& settings, Session& session);

// Writes a validated update in the session (no commit). Throws HttpError 400 and writes nothing
// for conflicting mail switches, an unusable encryption key or a NAV tax number that is not 8 digits.
void apply_admin_settings_update(const Settings& settings, Session& session, const AdminSettingsUpdate& body);

nlohmann::ordered_json payment_preflight(const Settings& settings, Session& session);
nlohmann::ordered_json public_settings(const Settings& settings, Session& session);

void register_settings_routes(App& app);

} // namespace vyx::web
