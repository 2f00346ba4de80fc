#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "net/client/sync_config.h"
#include "net/venue/billing_settings_package.h"

namespace vyx::app
{
class SettingsStore;
}

namespace vyx::gui::billing
{

inline constexpr const char* BILLING_INITIALIZED_KEY = "billing_settings/server_initialized";
inline constexpr const char* BILLING_LAST_SYNC_VERSION_KEY = "billing_settings/last_sync_version";
inline constexpr const char* BILLING_CONFLICT_TEXT =
    "A közös számlázási beállításokat közben egy másik gép módosította; a szerver változata betöltve, a "
    "módosításokat add meg újra.";
// After a push: the venue server holds the package; the public web takes it from the venue server's
// replication, which this machine does not see.
inline constexpr const char* BILLING_PUSHED_TEXT =
    "A számlázási és NAV-beállítások felkerültek a szerverre; a webre a szervergép továbbítja őket, amint "
    "eléri.";
inline constexpr const char* BILLING_REMOTE_PENDING_TEXT =
    "Távoli módban a közös számlázási beállításokat a szervergépen módosítsd. A helyi módosításokat nem "
    "küldtük el.";

// One exchange of the shared billing settings, on a worker. payload: this machine's package with its
// secrets sealed under the venue key; last_sync_version: the version this machine last pulled or
// pushed (pending edits are written on base version 0, which always writes, so they are never lost to
// another machine's package; the first package of the server machine too). A remote office (role
// office with a source id) only reads the
// venue server's replica on the public web. Answers {action: "pull" | "push" | "conflict", ...}:
// a pull the venue server's (or replica's) answer, a push {lan}, a conflict the server's package
// that a stale push met. Throws on failure.
nlohmann::json perform_billing_settings_sync(const net::client::SyncConfig& config,
                                             const net::venue::BillingSettingsPackage& payload, bool pending,
                                             long long last_sync_version,
                                             const std::string& remote_source_id = {});

// Either pending flag.
bool billing_settings_pending(const app::SettingsStore& settings);

// The outcome of an exchange as the GUI thread applies it.
struct BillingSyncApplied
{
    bool noted = false;                // the exchange counts as done
    std::optional<std::string> status; // status-line text
};

// Applies a result on the GUI thread: a pulled or conflicting package is written (sealed values opened
// with the sealer; the public web's own "enc:v1:" secrets are never written, this machine's stay), a
// push or conflict clears both pending flags, and the version is kept. A package that fails
// validation writes nothing and is not noted.
BillingSyncApplied apply_billing_settings_sync_result(const nlohmann::json& result,
                                                      net::venue::BillingSettingsStore& billing,
                                                      app::SettingsStore& settings,
                                                      const net::venue::SecretSealer* sealer);

// "A számlázási beállítások szinkronja nem sikerült: <text>".
std::string billing_settings_sync_failure_text(const std::string& error);

// The package with every secret that holds the public web's own encrypted form ("enc:v1:") replaced
// by this machine's value from local, inside the company profiles too.
net::venue::BillingSettingsPackage
without_web_sealed_secrets(const nlohmann::json& package, const net::venue::BillingSettingsPackage& local);

} // namespace vyx::gui::billing
