/*
 * Runs the check a client makes before it starts, and compares both its answer and what it leaves
 * in the settings. The fixtures swap in an in-memory secret store, a sleeper that records its
 * waits and network lookups that find nothing; two derived fixtures then add a venue server or a
 * small web server, both on loopback. A skipped check gives an empty optional, a passed one a JSON
 * summary, and a refusal an exception whose text is compared. Many refusals are followed by a look
 * at network/remote_office, which must stay unset. The last test covers the wording shown for each
 * role.
 */
#include "gui/startup/client_startup.h"

#include <gtest/gtest.h>

#include "../../net/client/recording_sleeper.h"
#include "../../support/temp_dir.h"
#include "../../support/venue_server.h"
#include "app/secret_store.h"
#include "app/settings_store.h"
#include "common/errors.h"
#include "gui/billing/desktop_billing_settings.h"
#include "loopback_server.h"
#include "net/client/kavro_sync_client.h"
#include "http/response.h"
#include "net/venue/billing_settings_package.h"

namespace vyx::gui::startup
{
namespace
{
using Json = nlohmann::json;
using net::client::test::RecordingSleeper;
using vyx::test::VENUE_KEY;

// Turns a refusal into its text so that it can be compared in one line. If nothing is thrown the
// result is "(passed)", which matches no expected message and reads clearly in the failure output.
std::string failure_of(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(passed)";
}

// deps holds plain pointers to the other members, so they must live as long as it does. Derived
// fixtures and tests change deps, secrets or settings first and then call check().
class ClientStartupTest : public test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        TempDataDirTest::SetUp();
        settings = std::make_unique<app::SettingsStore>(data_dir() / "settings.ini");
        // With no own addresses and no name that resolves, the result doesn't depend on the
        // machine running the tests.
        network.own_addresses = [] { return std::vector<std::string>{}; };
        network.resolve_ipv4 = [](const std::string&) { return std::vector<std::string>{}; };
        deps.secrets = &secrets;
        deps.network = &network;
        deps.sleeper = &sleeper;
    }

    void use(const std::string& role, const std::string& url)
    {
        settings->set_value(QStringLiteral("network/role"), QString::fromStdString(role));
        settings->set_value(QStringLiteral("network/server_url"), QString::fromStdString(url));
    }

    // Reads the settings and deps as they are at the moment of the call, so one test can change
    // something and check again.
    std::optional<Json> check() { return prepare_client_startup(*settings, deps); }

    std::unique_ptr<app::SettingsStore> settings;
    app::MemorySecretStore secrets;
    net::client::DiscoveryNetwork network;
    RecordingSleeper sleeper;
    ClientStartupDeps deps;
};

// Nothing is expected to answer at this address, so an empty result without an exception shows
// that the server role never tried it.
TEST_F(ClientStartupTest, ServerRoleIsNotChecked)
{
    use("server", "http://127.0.0.1:1");
    EXPECT_FALSE(check().has_value());
    EXPECT_FALSE(settings->contains(QStringLiteral("network/remote_office")));
}

// url_is_local is not replaced in this fixture, so the loopback address counts as this machine and
// a tower is refused.
TEST_F(ClientStartupTest, ATowerPointingAtThisMachineFailsWithoutAsking)
{
    use("tower", "http://127.0.0.1:8765");
    EXPECT_EQ(failure_of([&] { check(); }),
              "A központi szerver nem érhető el. Az időmérés és a kijelző csak a "
              "helyi toronyszerverhez kapcsolódva indítható.");
    // No recorded wait means that the refusal came at once, without pausing for another attempt.
    EXPECT_TRUE(sleeper.waits.empty());
    EXPECT_FALSE(settings->contains(QStringLiteral("network/remote_office")));
}

// Adds a real venue server that already holds one event, and puts the venue key into the client's
// secret store. Shared billing settings are left out on purpose: a test calls
// share_billing_settings() when it wants them.
class AgainstVenueServer : public ClientStartupTest
{
protected:
    void SetUp() override
    {
        ClientStartupTest::SetUp();
        server = std::make_unique<vyx::test::VenueServer>(root().path() / "venue");
        // The venue server runs on loopback, standing in for another machine.
        deps.url_is_local = [](const std::string&) { return false; };
        // This is the publishing side, not the client under test. It carries the key in its own
        // config, while the client has to find it in the secret store.
        desk.server_url = server->url();
        desk.client_id = "szerver";
        desk.role = "server";
        desk.venue_key = VENUE_KEY;
        // The event and competition ids published here are the ones the check has to report back.
        net::client::KavroSyncClient(desk).publish_live_state(
            "19824", {{"competition_id", "C1"}, {"startlist", Json::array({{{"rider", "Kiss Anna"}}})}});
        secrets.write(net::client::VENUE_KEY_SECRET, VENUE_KEY);
    }

    void share_billing_settings()
    {
        // A copy, so that desk keeps its server role and just this one call is made as an office.
        auto office = desk;
        office.role = "office";
        net::client::KavroSyncClient(office).publish_billing_settings({{"szamlazz_hu/invoice_prefix", "LOV"}},
                                                                      0);
    }

    std::unique_ptr<vyx::test::VenueServer> server;
    net::client::SyncConfig desk;
};

TEST_F(AgainstVenueServer, ATowerTakesOverTheSharedBillingSettings)
{
    // The slash at the end is there to show when the address is rewritten: it is still present
    // after the refusal and gone after the check that passes.
    use("tower", server->url() + "/");
    // The server answers, but it has no shared billing settings yet, and a tower may not start
    // without them.
    EXPECT_EQ(failure_of([&] { check(); }),
              "A szerveren még nincsenek közös NAV- és számlázási beállítások.");
    EXPECT_EQ(settings->text(QStringLiteral("network/server_url")),
              QString::fromStdString(server->url() + "/"));

    share_billing_settings();
    // The same settings and deps as before; the published package is the one thing that changed.
    const auto ready = check();
    ASSERT_TRUE(ready.has_value());
    EXPECT_EQ((*ready)["event_id"], "19824");
    EXPECT_EQ((*ready)["competition_id"], "C1");
    // "configured" and "version" tell what the server holds, "applied" whether this machine took
    // it over.
    EXPECT_EQ((*ready)["billing_settings"], (Json{{"configured", true}, {"version", 1}, {"applied", true}}));
    EXPECT_EQ(settings->text(QStringLiteral("szamlazz_hu/invoice_prefix")), QStringLiteral("LOV"));
    EXPECT_TRUE(settings->flag(QStringLiteral("billing_settings/server_initialized")));
    EXPECT_EQ(settings->text(QStringLiteral("network/server_url")), QString::fromStdString(server->url()));
    EXPECT_EQ(settings->text(QStringLiteral("network/server_url_mode")), QStringLiteral("manual"));
    // The default passed in is true, so this holds only if the check wrote false; a missing key
    // would fail.
    EXPECT_FALSE(settings->flag(QStringLiteral("network/remote_office"), true));
    // Only the start is compared, up to "billing_settings=". Both counts are 0 because the
    // published state had no files or payment rows.
    EXPECT_EQ(client_ready_summary(*ready).rfind("event_id=\"19824\", competition_id=\"C1\", file_count=0, "
                                                 "payment_row_count=0, billing_settings=",
                                                 0),
              0u);
}

// Two ways to pass the check without taking settings over: unsent changes on this machine, and a
// role that doesn't use the package.
TEST_F(AgainstVenueServer, PendingLocalChangesAndTheDisplayTakeNothingOver)
{
    share_billing_settings();
    settings->set_value(QString::fromUtf8(net::venue::BILLING_PENDING_KEY), true);
    use("tower", server->url());
    // The start is still allowed, and version 1 is reported, but the local values stay as they
    // are.
    EXPECT_EQ((*check())["billing_settings"],
              (Json{{"configured", true}, {"version", 1}, {"applied", false}}));
    EXPECT_FALSE(settings->contains(QStringLiteral("szamlazz_hu/invoice_prefix")));

    // The server still holds version 1, yet a display reports not configured and version 0.
    use("display", server->url());
    EXPECT_EQ((*check())["billing_settings"],
              (Json{{"configured", false}, {"version", 0}, {"applied", false}}));
}

TEST_F(AgainstVenueServer, WithoutTheVenueKeyTheCheckSaysSo)
{
    // Takes away what SetUp stored. The key in desk doesn't help, as the check looks in the secret
    // store.
    secrets.remove(net::client::VENUE_KEY_SECRET);
    use("office", server->url());
    EXPECT_EQ(failure_of([&] { check(); }), MISSING_VENUE_KEY_MESSAGE);
    EXPECT_FALSE(settings->contains(QStringLiteral("network/remote_office")));
}

// The public web as a remote office sees it: health, the organiser's venue servers and their replica.
class RemoteOffice : public ClientStartupTest
{
protected:
    void SetUp() override
    {
        ClientStartupTest::SetUp();
        web.router().get("/api/health", [](const http::Request&) {
            return http::json_response(Json{{"ok", true}, {"service", "vyx-kavro-web"}});
        });
        // The handler reads `servers` when the request arrives, so a test can set or change the
        // list after SetUp has started the web.
        web.router().get("/api/admin/servers",
                         [this](const http::Request&) { return http::json_response(servers); });
        web.router().get("/api/admin/local-first/replica/{source}/events/{event}",
                         [this](const http::Request& r) {
                             // Going through text gives a Json of this file's own type to build
                             // on.
                             Json package = Json::parse(net::venue::default_billing_settings().dump());
                             package["szamlazz_hu/invoice_prefix"] = "TAV";
                             // Laid over the defaults last, so a test can override any key of the
                             // package, the prefix included.
                             for (const auto& [name, value] : replica_changes.items())
                                 package[name] = value;
                             // The source id is echoed from the request path, and the
                             // entity_version 4 is what the check later reports as the version of
                             // the billing settings.
                             return http::json_response(
                                 Json{{"source_id", r.param("source")},
                                      {"replica", Json::array({{{"entity_type", "billing_settings"},
                                                                {"entity_key", "billing"},
                                                                {"entity_version", 4},
                                                                {"payload", {{"settings", package}}}}})}});
                         });
        web.start();
        // No venue server is expected at this address, so the office has to go by way of the
        // public web.
        use("office", "http://127.0.0.1:1");
        // Without this the loopback addresses could be taken for this machine, as in the tower
        // test above.
        deps.url_is_local = [](const std::string&) { return false; };
        settings->set_value(QStringLiteral("network/public_web_url"), QString::fromStdString(web.url("")));
    }

    // Leaves updated_at out when no time is given; the refusal text then says "nincs adat" for
    // that server, as for t2 in the "none available" case.
    static Json entry(const std::string& id, bool available, const std::string& seen = {})
    {
        Json out{{"server_id", id},
                 {"server_name", id},
                 {"display_name", "Torony " + id},
                 {"available", available}};
        if (!seen.empty())
            out["updated_at"] = seen;
        return out;
    }

    test::LoopbackServer web;
    Json servers;
    Json replica_changes = Json::object();
};

TEST_F(RemoteOffice, TheWebsOwnEncryptedSecretsAreNotWrittenOverTheOfficesOwn)
{
    servers = {{"available", true}, {"server_id", "t1"}, {"servers", Json::array({entry("t1", true)})}};
    replica_changes = {{"szamlazz_hu/agent_key", "enc:v1:Z2VoZWlt"}};
    // Built on the same settings and secrets that the check uses, so it sees whatever the check
    // writes.
    billing::DesktopBillingSettings billing(*settings, secrets);
    billing.set_value("szamlazz_hu/agent_key", "sajat-agent-kulcs");
    ASSERT_TRUE(check().has_value());
    EXPECT_EQ(billing.value("szamlazz_hu/agent_key").value_or(""), "sajat-agent-kulcs");
    // The prefix comes from the same package, so the package was applied and just the encrypted
    // value was passed over.
    EXPECT_EQ(settings->text(QStringLiteral("szamlazz_hu/invoice_prefix")), QStringLiteral("TAV"));
}

// No server was chosen beforehand; with a single one available the check picks it and stores its
// id for later starts.
TEST_F(RemoteOffice, OneAvailableServerIsChosenAndItsSettingsTakenOver)
{
    servers = {{"available", true}, {"server_id", "t1"}, {"servers", Json::array({entry("t1", true)})}};
    const auto ready = check();
    ASSERT_TRUE(ready.has_value());
    EXPECT_EQ((*ready)["remote_office"], true);
    EXPECT_EQ((*ready)["cloud_source_id"], "t1");
    EXPECT_EQ((*ready)["billing_settings"], (Json{{"configured", true}, {"version", 4}, {"applied", true}}));
    EXPECT_TRUE(settings->flag(QStringLiteral("network/remote_office")));
    EXPECT_EQ(settings->text(QStringLiteral("network/cloud_source_id")), QStringLiteral("t1"));
    EXPECT_EQ(settings->text(QStringLiteral("szamlazz_hu/invoice_prefix")), QStringLiteral("TAV"));
}

TEST_F(RemoteOffice, RefusalsNameWhatIsMissing)
{
    struct Case
    {
        const char* label;
        Json servers;
        // A saved choice is binding: in the first two cases t2 is available, yet the check refuses
        // and does not switch to it.
        const char* saved;
        // Written to the NAV pending key. A remote office is refused for it, whereas the tower
        // with pending billing changes was let through with nothing applied.
        bool pending;
        std::string expected;
    };
    const Case cases[] = {
        {"saved one listed but silent",
         {{"available", true},
          {"servers", Json::array({entry("t1", false, "2026-05-01T10:00:00"), entry("t2", true)})}},
         "t1",
         false,
         "A VPS elérhető, de a kiválasztott toronyszerver nem jelentkezik: Torony t1. Utolsó jelentkezés: "
         "2026-05-01T10:00:00. Ellenőrizd a torony programját és internetes szinkronját."},
        {"saved one not listed",
         {{"available", true}, {"servers", Json::array({entry("t2", true)})}},
         "t9",
         false,
         "A VPS elérhető, de a mentett toronyszerver nem szerepel a szervező engedélyezett szerverei között. "
         "A "
         "toronyszervert újra ki kell választani."},
        {"two available",
         {{"available", true}, {"servers", Json::array({entry("t1", true), entry("t2", true)})}},
         "",
         false,
         "Több toronyszerver érhető el. A kapcsolat beállításánál válaszd ki, melyik szerverhez szeretnél "
         "csatlakozni."},
        {"none available",
         {{"available", false},
          {"servers", Json::array({entry("t1", false, "2026-05-01T10:00:00"), entry("t2", false)})}},
         "",
         false,
         "A VPS elérhető, de a szervező egyik toronyszervere sem jelentkezett időben. Ellenőrizd a torony "
         "programját és internetes szinkronját.\nTorony t1: utolsó jelentkezés: 2026-05-01T10:00:00\nTorony "
         "t2: "
         "utolsó jelentkezés: nincs adat"},
        {"pending changes",
         {{"available", true}, {"servers", Json::array({entry("t1", true)})}},
         "",
         true,
         "Ezen a gépen el nem küldött számlázási módosítások vannak. Ezeket rendezni kell a torony "
         "beállításainak "
         "átvétele előtt."},
    };
    // All cases share one settings store, so each pass sets the saved id and the pending flag
    // again; otherwise the previous case would show through.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        servers = c.servers;
        settings->set_value(QStringLiteral("network/cloud_source_id"), QString::fromUtf8(c.saved));
        settings->set_value(QString::fromUtf8(net::venue::NAV_PENDING_KEY), c.pending);
        EXPECT_EQ(failure_of([&] { check(); }), c.expected);
        // Checked after each case, so a refusal that wrote the key fails under the label of its
        // own case.
        EXPECT_FALSE(settings->contains(QStringLiteral("network/remote_office")));
    }
    // The pending flag is still true from the last case, yet the message is about there being no
    // registered server: an empty list is reported before pending changes.
    servers = {{"available", false}, {"servers", Json::array()}};
    EXPECT_NE(failure_of([&] { check(); }).find("nincs regisztrált toronyszerver"), std::string::npos);
}

TEST(ClientStartupErrorMessage, TextPerRole)
{
    // The role is matched without regard to case or surrounding spaces, so " TOWER " gets the
    // tower's text.
    const std::string tower = client_startup_error_message(" TOWER ", "nincs kapcsolat");
    EXPECT_EQ(tower.rfind("Azért nem indult el a program, mert a „Kliens – bírói torony / időmérés”", 0), 0u);
    EXPECT_NE(tower.find(
                  "működik a VPS-en, közvetlen internetes kapcsolaton keresztül.\n\nInternetes használathoz"),
              std::string::npos);
    // The detail always comes last, after a blank line. Tower and display introduce it with
    // "Műszaki részlet", the office with "Pontos ok".
    EXPECT_TRUE(tower.ends_with("\n\nMűszaki részlet: nincs kapcsolat"));
    // An empty detail is replaced by a general sentence, so the label never stands alone.
    EXPECT_TRUE(client_startup_error_message("display", "")
                    .ends_with("VPN szükséges.\n\nMűszaki részlet: "
                               "Ismeretlen kapcsolati hiba."));
    // The detail is trimmed too: " x " is shown as "x".
    EXPECT_TRUE(client_startup_error_message("office", " x ").ends_with("hiányzik.\n\nPontos ok: x"));
    // Neither of these has a text of its own, so both get the general sentence; here the whole
    // message is compared, not just one end of it.
    for (const char* role : {"server", ""}) {
        SCOPED_TRACE(role);
        EXPECT_EQ(client_startup_error_message(role, "x"),
                  "A kiválasztott kliensszerephez szükséges kapcsolat nem érhető el.\n\nPontos ok: x");
    }
}

} // namespace
} // namespace vyx::gui::startup
