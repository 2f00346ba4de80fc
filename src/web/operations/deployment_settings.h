#pragma once

namespace vyx::web
{
class Session;
struct Settings;

// Copies the settings supplied with the deployment into the settings store, once per start, before
// any request: the charges export's program key (sealed by the secret store), the Agent's VAT defaults
// and test-account switch, and the developer setup token (its SHA-256 and expiry, only while no
// developer account exists, so that a used token never comes back after a restart). Commits; a value
// of the wrong form fails with SettingsError.
void apply_deployment_settings(const Settings& settings, Session& session);

} // namespace vyx::web
