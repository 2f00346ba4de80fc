#include "gui/startup/client_startup.h"

#include <memory>

#include "app/secret_store.h"
#include "app/settings_store.h"
#include "common/errors.h"
#include "common/text.h"
#include "gui/billing/billing_settings_sync.h"
#include "gui/billing/desktop_billing_settings.h"
#include "net/client/kavro_sync_client.h"
#include "net/client/public_web_client.h"
#include "net/client/sync_config.h"
#include "net/venue/billing_settings_package.h"
#include "net/venue/secret_sealer.h"

namespace vyx::gui::startup
{
namespace
{
using Json = nlohmann::json;

constexpr const char* BILLING_INITIALIZED_KEY = "billing_settings/server_initialized";

QString key(const char* name)
{
    return QString::fromUtf8(name);
}

std::string text_setting(app::SettingsStore& settings, const char* name, const std::string& fallback = {})
{
    return settings.text(key(name), QString::fromStdString(fallback)).toStdString();
}

std::string secret_or_empty(app::SecretStore* secrets, const char* name)
{
    if (secrets == nullptr)
        return {};
    try {
        return common::trim(secrets->read(name).value_or(std::string()));
    } catch (const std::exception&) {
        return {};
    }
}

bool pending_billing_changes(app::SettingsStore& settings)
{
    return settings.flag(key(net::venue::BILLING_PENDING_KEY)) ||
           settings.flag(key(net::venue::NAV_PENDING_KEY));
}

std::string without_trailing_slash(std::string text)
{
    text = common::trim(text);
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

// The public web client as the billing package reads a venue server's replica.
class PublicWebReplica final : public net::venue::ReplicaReader
{
public:
    explicit PublicWebReplica(net::client::PublicWebClient& web) : m_web(web) {}
    Json local_first_replica(const std::string& source_id, const std::string& event_id,
                             bool include_content) override
    {
        return m_web.local_first_replica(source_id, event_id, include_content);
    }

private:
    net::client::PublicWebClient& m_web;
};

// The billing adapter the check writes through: the caller's, else the desktop's own over both stores.
class BillingTarget
{
public:
    BillingTarget(app::SettingsStore& settings, const ClientStartupDeps& deps)
    {
        if (deps.billing != nullptr) {
            m_store = deps.billing;
            return;
        }
        app::SecretStore* secrets = deps.secrets;
        if (secrets == nullptr) {
            m_memory = std::make_unique<app::MemorySecretStore>();
            secrets = m_memory.get();
        }
        m_desktop = std::make_unique<billing::DesktopBillingSettings>(settings, *secrets);
        m_store = &m_desktop->package_store();
    }
    net::venue::BillingSettingsStore& store() { return *m_store; }

private:
    std::unique_ptr<app::MemorySecretStore> m_memory;
    std::unique_ptr<billing::DesktopBillingSettings> m_desktop;
    net::venue::BillingSettingsStore* m_store = nullptr;
};

std::string last_seen(const Json& entry)
{
    const std::string value = entry.is_object() ? entry.value("updated_at", std::string()) : std::string();
    return value.empty() ? std::string("nincs adat") : value;
}

std::string entry_text(const Json& entry, const char* field)
{
    if (!entry.is_object() || !entry.contains(field) || entry[field].is_null())
        return {};
    return entry[field].is_string() ? entry[field].get<std::string>() : entry[field].dump();
}

Json remote_office_check(app::SettingsStore& settings, const ClientStartupDeps& deps)
{
    const std::string base = without_trailing_slash(net::client::public_web_url(
        {}, text_setting(settings, "network/public_web_url", net::client::DEFAULT_PUBLIC_WEB_URL)));
    net::client::Sleeper& sleeper = deps.sleeper ? *deps.sleeper : net::client::SystemSleeper::instance();
    net::client::PublicWebClient web(base, secret_or_empty(deps.secrets, PUBLIC_WEB_TOKEN_SECRET), 5.0,
                                     sleeper);

    Json health;
    try {
        health = web.health();
    } catch (const std::exception& failure) {
        throw UserError("A VPS állapotának lekérése sikertelen: " + base +
                        "/api/health\nRészlet: " + failure.what());
    }
    if (!health.is_object() || health.value("ok", Json(false)) != Json(true))
        throw UserError("A VPS válaszolt, de nem üzemkész: " + base +
                        "/api/health. A szerver állapotát ellenőrizni kell.");

    Json answer;
    try {
        answer = web.server_rendezvous();
    } catch (const std::exception& failure) {
        throw UserError("A VPS elérhető, de a szervezőhöz tartozó toronyszerverek listájának lekérése "
                        "sikertelen: " +
                        base + "/api/admin/servers\nRészlet: " + failure.what());
    }
    if (!answer.is_object())
        answer = Json::object();
    Json servers = Json::array();
    if (answer.contains("servers") && answer["servers"].is_array()) {
        servers = answer["servers"];
        if (servers.empty())
            throw UserError(
                "A VPS elérhető és a kliens azonosítása sikeres, de ehhez a szervezőhöz nincs "
                "regisztrált toronyszerver. Ellenőrizd, hogy a szerver és a kliens ugyanahhoz a "
                "szervezőhöz tartozik-e, és hogy a torony internetes szinkronja működik-e. Ez nem "
                "internetkapcsolati hiba.");
    }

    std::vector<Json> available;
    for (const auto& entry : servers) {
        if (entry.is_object() && entry.value("available", Json(false)) == Json(true))
            available.push_back(entry);
    }
    const std::string saved = common::trim(text_setting(settings, "network/cloud_source_id"));
    const Json* chosen = nullptr;
    if (!saved.empty()) {
        for (const auto& entry : available) {
            if (entry_text(entry, "server_id") == saved) {
                chosen = &entry;
                break;
            }
        }
        if (chosen == nullptr) {
            for (const auto& entry : servers) {
                if (entry_text(entry, "server_id") == saved) {
                    std::string name = entry_text(entry, "display_name");
                    if (name.empty())
                        name = saved;
                    throw UserError("A VPS elérhető, de a kiválasztott toronyszerver nem jelentkezik: " +
                                    name + ". Utolsó jelentkezés: " + last_seen(entry) +
                                    ". Ellenőrizd a torony programját és internetes szinkronját.");
                }
            }
            throw UserError("A VPS elérhető, de a mentett toronyszerver nem szerepel a szervező "
                            "engedélyezett szerverei között. A toronyszervert újra ki kell választani.");
        }
    } else if (available.size() == 1) {
        chosen = &available.front();
    }

    if (chosen == nullptr && available.size() > 1)
        throw UserError("Több toronyszerver érhető el. A kapcsolat beállításánál válaszd ki, melyik "
                        "szerverhez szeretnél csatlakozni.");
    if (available.empty() && !servers.empty()) {
        std::string message = "A VPS elérhető, de a szervező egyik toronyszervere sem jelentkezett időben. "
                              "Ellenőrizd a torony programját és internetes szinkronját.";
        for (const auto& entry : servers) {
            std::string name = entry_text(entry, "display_name");
            if (name.empty())
                name = entry_text(entry, "server_id");
            message += "\n" + name + ": utolsó jelentkezés: " + last_seen(entry);
        }
        throw UserError(message);
    }

    std::string source_id;
    if (chosen != nullptr)
        source_id = entry_text(*chosen, "server_id");
    if (source_id.empty())
        source_id = entry_text(answer, "server_id");
    if (source_id.empty())
        source_id = entry_text(answer, "server_name");
    if (answer.value("available", Json(false)) != Json(true) || source_id.empty())
        throw UserError("A VPS elérhető, de nem adott használható toronyszerver-azonosítót "
                        "(/api/admin/servers). A torony regisztrációját és a szerverválasztást ellenőrizni "
                        "kell.");
    if (pending_billing_changes(settings))
        throw UserError("Ezen a gépen el nem küldött számlázási módosítások vannak. Ezeket rendezni kell a "
                        "torony beállításainak átvétele előtt.");

    PublicWebReplica replica(web);
    const auto remote = net::venue::remote_billing_settings(replica, source_id);
    BillingTarget billing(settings, deps);
    // A value still sealed by the venue server opens only with this venue's key.
    const std::string venue_key = secret_or_empty(deps.secrets, net::client::VENUE_KEY_SECRET);
    std::unique_ptr<net::venue::SecretSealer> sealer;
    if (!venue_key.empty())
        sealer = std::make_unique<net::venue::SecretSealer>(venue_key);
    // The web's own encrypted form of a secret is no secret this machine can use: its own stay.
    const auto own = net::venue::billing_settings_payload(billing.store());
    net::venue::apply_billing_settings(
        billing.store(), billing::without_web_sealed_secrets(remote.settings, own), sealer.get());
    settings.set_value(key(BILLING_INITIALIZED_KEY), true);
    settings.set_value(QStringLiteral("billing_settings/last_sync_version"),
                       static_cast<qlonglong>(remote.version));
    settings.set_value(QStringLiteral("network/remote_office"), true);
    settings.set_value(QStringLiteral("network/cloud_source_id"), QString::fromStdString(source_id));
    settings.sync();

    return Json{{"health", health},
                {"remote_office", true},
                {"cloud_source_id", source_id},
                {"event_id", ""},
                {"competition_id", ""},
                {"file_count", 0},
                {"payment_row_count", 0},
                {"billing_settings", {{"configured", true}, {"version", remote.version}, {"applied", true}}}};
}

} // namespace

std::optional<nlohmann::json> prepare_client_startup(app::SettingsStore& settings,
                                                     const ClientStartupDeps& deps)
{
    std::string role = common::trim(text_setting(settings, "network/role", "office"));
    if (role.empty())
        role = "office";
    if (role == "server")
        return std::nullopt;

    const auto& network = deps.network ? *deps.network : net::client::DiscoveryNetwork::system();
    net::client::Sleeper& sleeper = deps.sleeper ? *deps.sleeper : net::client::SystemSleeper::instance();
    const std::string venue_key = secret_or_empty(deps.secrets, net::client::VENUE_KEY_SECRET);

    const std::string address = net::client::normalize_server_url(
        text_setting(settings, "network/server_url", net::client::DEFAULT_SERVER_URL));
    std::optional<std::string> verified;
    const bool local =
        deps.url_is_local ? deps.url_is_local(address) : net::client::server_url_is_local(address, network);
    if (!address.empty() && !local)
        verified = net::client::verify_kavro_server(address, 1.2, 3, 0.12, venue_key, sleeper);

    if (verified) {
        // Without the venue key the server refuses every shared route; say so instead of its 401.
        if (venue_key.empty())
            throw UserError(MISSING_VENUE_KEY_MESSAGE);
        net::client::SyncConfig config;
        config.server_url = *verified;
        config.client_id = text_setting(settings, "network/client_id", net::client::host_name());
        config.role = role;
        config.public_url =
            text_setting(settings, "network/public_web_url", net::client::DEFAULT_PUBLIC_WEB_URL);
        config.public_admin_token = secret_or_empty(deps.secrets, PUBLIC_WEB_TOKEN_SECRET);
        config.venue_key = venue_key;

        Json readiness = net::client::validate_shared_server_session(config, sleeper);
        settings.set_value(QStringLiteral("network/remote_office"), false);

        Json billing_state{{"configured", false}, {"version", 0}, {"applied", false}};
        if (role == "tower" || role == "office") {
            // Each machine reads with its own role; the venue server's role sets decide.
            net::client::KavroSyncClient client(config, 8.0, 3, 0.15, sleeper);
            const Json answer = client.billing_settings();
            if (!answer.is_object() || answer.value("configured", Json(false)) != Json(true))
                throw UserError("A szerveren még nincsenek közös NAV- és számlázási beállítások.");
            long long version = 0;
            if (answer.contains("version") && answer["version"].is_number_integer())
                version = answer["version"].get<long long>();
            billing_state["configured"] = true;
            billing_state["version"] = version;
            if (!pending_billing_changes(settings)) {
                BillingTarget billing(settings, deps);
                const net::venue::SecretSealer sealer(venue_key);
                net::venue::apply_billing_settings(billing.store(), answer.value("settings", Json::object()),
                                                   &sealer);
                settings.set_value(key(BILLING_INITIALIZED_KEY), true);
                settings.set_value(QStringLiteral("billing_settings/last_sync_version"),
                                   static_cast<qlonglong>(version));
                settings.sync();
                billing_state["applied"] = true;
            }
        }
        settings.set_value(QStringLiteral("network/server_url"), QString::fromStdString(*verified));
        settings.set_value(QStringLiteral("network/server_url_mode"), QStringLiteral("manual"));
        settings.sync();
        readiness["billing_settings"] = billing_state;
        return readiness;
    }

    if (role != "office")
        throw UserError("A központi szerver nem érhető el. Az időmérés és a kijelző csak a helyi "
                        "toronyszerverhez kapcsolódva indítható.");
    return remote_office_check(settings, deps);
}

std::string client_startup_error_message(const std::string& role, const std::string& error)
{
    const std::string folded = common::fold_text(role);
    std::string detail = common::trim(error);
    if (detail.empty())
        detail = "Ismeretlen kapcsolati hiba.";
    if (folded == "tower")
        return "Azért nem indult el a program, mert a „Kliens – bírói torony / időmérés” szerepkör van "
               "kiválasztva, de a helyi toronyszerver nem érhető el. Ez a szerepkör biztonsági okból nem "
               "működik a VPS-en, közvetlen internetes kapcsolaton keresztül.\n\n"
               "Internetes használathoz az indítóablakban válaszd ezt: „Kliens – versenyiroda / fizetések "
               "(helyi hálózat vagy internet)”.\n\n"
               "Műszaki részlet: " +
               detail;
    if (folded == "display")
        return "Azért nem indult el a program, mert a „Kliens – kijelző” szerepkör közvetlenül a helyi "
               "toronyszerverhez kapcsolódik, de az nem érhető el. A kijelző használatához helyi hálózat "
               "vagy "
               "VPN szükséges.\n\n"
               "Műszaki részlet: " +
               detail;
    if (folded == "office")
        return "A „Kliens – versenyiroda / fizetések” szerepkör van kiválasztva, de az induláshoz szükséges "
               "kapcsolat ellenőrzése sikertelen. Az alábbi ok jelzi, hogy a helyi toronyszerver vagy az "
               "internetes VPS-kapcsolat melyik feltétele hiányzik.\n\n"
               "Pontos ok: " +
               detail;
    return "A kiválasztott kliensszerephez szükséges kapcsolat nem érhető el.\n\nPontos ok: " + detail;
}

std::string client_ready_summary(const nlohmann::json& readiness)
{
    const auto field = [&](const char* name) {
        return readiness.contains(name) ? readiness[name] : Json(nullptr);
    };
    std::string text;
    for (const char* name :
         {"event_id", "competition_id", "file_count", "payment_row_count", "billing_settings"}) {
        if (!text.empty())
            text += ", ";
        text += std::string(name) + "=" + field(name).dump();
    }
    return text;
}

} // namespace vyx::gui::startup
