/*
 * Exchanges the shared billing settings with the venue server, or reads their replica from the
 * public web, and applies the outcome to this machine. perform_billing_settings_sync does the
 * network part and tags its JSON with an "action"; apply_billing_settings_sync_result uses that
 * tag to decide whether to write a package, clear the pending flags and record a version. Before a
 * package is written, secrets in the web's own sealed form are swapped for local ones. The pending
 * flags stay set until a push or conflict has been applied, so a failed round leaves the edits
 * marked as unsent.
 */
#include "gui/billing/billing_settings_sync.h"

#include "app/settings_store.h"
#include "common/errors.h"
#include "common/json.h"
#include "net/client/kavro_sync_client.h"
#include "net/client/public_web_client.h"

namespace vyx::gui::billing
{
namespace
{
using Json = nlohmann::json;
using Package = net::venue::BillingSettingsPackage;

constexpr const char* WEB_SEALED_PREFIX = "enc:v1:";
constexpr const char* PROFILES_KEY = "szamlazz_hu/company_profiles";

// rfind with position 0 can match only at the start, so this is a prefix test. Values that are not
// strings count as unsealed and are never converted.
bool web_sealed(const Package& value)
{
    return value.is_string() && value.get<std::string>().rfind(WEB_SEALED_PREFIX, 0) == 0;
}

// Lets remote_billing_settings read through the web client. It holds only a reference, so the
// client must outlive it.
class WebReplica final : public net::venue::ReplicaReader
{
public:
    explicit WebReplica(net::client::PublicWebClient& web) : m_web(web) {}
    Json local_first_replica(const std::string& source_id, const std::string& event_id,
                             bool include_content) override
    {
        return m_web.local_first_replica(source_id, event_id, include_content);
    }

private:
    net::client::PublicWebClient& m_web;
};

// Returns 0 for an answer that is no object or whose version is missing or not an integer, so "7"
// as a string gives 0. The caller takes 0 as no version to record.
long long version_of(const Json& answer)
{
    const auto found = answer.is_object() ? answer.find("version") : answer.end();
    if (answer.is_object() && found != answer.end() && found->is_number_integer())
        return found->get<long long>();
    return 0;
}

QString key(const char* name)
{
    return QString::fromUtf8(name);
}

// The profiles are stored as JSON text inside a string setting. Parsing runs with exceptions off,
// so damaged text yields a value that is not an object; that, like a missing setting, becomes an
// empty object.
Package parsed_profiles(const Package& package)
{
    if (!package.contains(PROFILES_KEY) || !package[PROFILES_KEY].is_string())
        return Package::object();
    Package profiles = Package::parse(package[PROFILES_KEY].get<std::string>(), nullptr, false);
    return profiles.is_object() ? profiles : Package::object();
}

} // namespace

Json perform_billing_settings_sync(const net::client::SyncConfig& config, const Package& payload,
                                   bool pending, long long /*last_sync_version*/,
                                   const std::string& remote_source_id)
{
    if (config.role == "office" && !remote_source_id.empty()) {
        // Thrown before any request, because this path can only read and would otherwise pass over
        // the local edits.
        if (pending)
            throw UserError(BILLING_REMOTE_PENDING_TEXT);
        net::client::PublicWebClient web(net::client::public_web_url(config.server_url, config.public_url),
                                         config.public_admin_token, 15.0);
        WebReplica replica(web);
        Json answer = Json(net::venue::remote_billing_settings(replica, remote_source_id));
        answer["action"] = "pull";
        return answer;
    }

    // Each machine speaks with its own role; the venue server's role sets decide what it may do.
    net::client::KavroSyncClient client(config, 8.0);
    Json stored = client.billing_settings();
    if (!stored.is_object())
        stored = Json::object();
    const bool configured = stored.value("configured", false);
    // Without pending edits this pulls, except on the server machine when the server holds no
    // configured package: there it goes on to publish its own as the first one. An office without
    // edits pulls even an unconfigured answer.
    if (!pending && !(config.role == "server" && !configured)) {
        stored["action"] = "pull";
        return stored;
    }
    // The web receives the package through the venue server's replication, never from a desktop. Pending
    // edits go on base version 0, which always writes: the operator's edits stand, as the last writer's.
    Json answer = client.publish_billing_settings(Json(payload), 0);
    if (answer.is_object() && answer.value("conflict", false)) {
        answer["action"] = "conflict";
        return answer;
    }
    // The server's answer is nested under "lan", so the version of a push has to be read from
    // there and not from the top level.
    return Json{{"action", "push"}, {"lan", answer}};
}

// The two flags are separate, but one exchange sends the whole package, so either one makes it due
// and both are cleared together.
bool billing_settings_pending(const app::SettingsStore& settings)
{
    return settings.flag(key(net::venue::BILLING_PENDING_KEY)) ||
           settings.flag(key(net::venue::NAV_PENDING_KEY));
}

// Secrets can sit in two places: directly in the package, and inside the company profiles, which
// are text and must be parsed, patched and written back. A package that is not an object is
// returned unchanged.
Package without_web_sealed_secrets(const Json& package, const Package& local)
{
    Package result = package;
    if (!result.is_object())
        return result;
    for (const auto& setting : net::venue::BILLING_SETTING_KEYS) {
        if (setting.secret && result.contains(setting.name) && web_sealed(result[setting.name]))
            result[setting.name] = local.contains(setting.name) ? local[setting.name] : Package("");
    }
    Package profiles = parsed_profiles(result);
    if (profiles.empty())
        return result;
    const Package own = parsed_profiles(local);
    bool changed = false;
    // Replaces one sealed field with this machine's value, or drops the field when there is none.
    // With "enc:v1:abc" received and "k1" stored locally, the result is "k1". Fields that are
    // absent or not sealed are left alone.
    const auto keep = [&](Package& holder, const Package* mine, const char* field) {
        if (!holder.is_object() || !holder.contains(field) || !web_sealed(holder[field]))
            return;
        if (mine && mine->is_object() && mine->contains(field))
            holder[field] = (*mine)[field];
        else
            holder.erase(field);
        changed = true;
    };
    for (auto& [company, profile] : profiles.items()) {
        // Profiles are matched by their key; for a company this machine does not know, the pointer
        // is null and sealed fields are dropped.
        const Package* mine = own.contains(company) ? &own[company] : nullptr;
        keep(profile, mine, "agent_key");
        if (profile.is_object() && profile.contains("nav")) {
            const Package* my_nav =
                mine && mine->is_object() && mine->contains("nav") ? &(*mine)["nav"] : nullptr;
            keep(profile["nav"], my_nav, "technical_password");
            keep(profile["nav"], my_nav, "signing_key");
        }
    }
    // Serialised again only after a replacement, so otherwise the profiles keep the exact text
    // that was received.
    if (changed)
        result[PROFILES_KEY] = common::dumps(profiles);
    return result;
}

BillingSyncApplied apply_billing_settings_sync_result(const Json& result,
                                                      net::venue::BillingSettingsStore& billing,
                                                      app::SettingsStore& settings,
                                                      const net::venue::SecretSealer* sealer)
{
    BillingSyncApplied applied;
    // A result that is not an object gives an empty action, which ends in the last branch below:
    // nothing is written or noted.
    const std::string action = result.is_object() ? result.value("action", std::string()) : std::string();
    const bool conflict = action == "conflict";
    long long version = version_of(result);
    if (action == "pull" || conflict) {
        // An unconfigured answer writes no settings and sets no status, yet the exchange still
        // counts as done further down.
        if (result.value("configured", false)) {
            try {
                // Read before the write, since it supplies the local secrets that stand in for the
                // web-sealed ones.
                const Package local = net::venue::billing_settings_payload(billing);
                net::venue::apply_billing_settings(
                    billing, without_web_sealed_secrets(result.value("settings", Json::object()), local),
                    sealer);
            } catch (const std::exception& error) {
                applied.status = billing_settings_sync_failure_text(error.what());
                // Leaving here keeps the pending flags and the recorded version as they were, and
                // `noted` stays false.
                return applied;
            }
            applied.status =
                conflict ? BILLING_CONFLICT_TEXT : "A szervergép közös számlázási beállításai betöltve.";
        }
    } else if (action == "push") {
        version = version_of(result.value("lan", Json::object()));
        applied.status = BILLING_PUSHED_TEXT;
    } else {
        return applied;
    }
    // After a push the server has the edits, and a conflict ends their wait as well. A plain pull
    // leaves both flags as they stand.
    if (action == "push" || conflict) {
        settings.set_value(key(net::venue::BILLING_PENDING_KEY), false);
        settings.set_value(key(net::venue::NAV_PENDING_KEY), false);
    }
    // An answer without a usable version gives 0, and the number recorded earlier is then kept.
    if (version > 0)
        settings.set_value(key(BILLING_LAST_SYNC_VERSION_KEY), static_cast<qlonglong>(version));
    settings.set_value(key(BILLING_INITIALIZED_KEY), true);
    settings.sync();
    applied.noted = true;
    return applied;
}

std::string billing_settings_sync_failure_text(const std::string& error)
{
    return "A számlázási beállítások szinkronja nem sikerült: " + error;
}

} // namespace vyx::gui::billing
