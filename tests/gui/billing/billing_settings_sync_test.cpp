/*
 * Runs the billing settings sync between several simulated desktops and a real venue server on the
 * local machine. Each Machine has its own INI file and secret store, and exchange() does one full
 * round: build the payload, talk to the server, apply the result. What one machine pushes another
 * can then pull, so the order of the exchanges decides which version each one sees. Two tests skip
 * the server and hand a made-up result straight to the apply step, and the last one calls the sync
 * step directly to see it refuse.
 */
#include "gui/billing/billing_settings_sync.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "../../support/venue_server.h"
#include "app/secret_store.h"
#include "app/settings_store.h"
#include "gui/billing/desktop_billing_settings.h"
#include "net/venue/secret_sealer.h"

namespace vyx::gui::billing
{
namespace
{
using Json = nlohmann::json;

constexpr const char* AGENT_KEY = "szamlazz_hu/agent_key";
constexpr const char* PREFIX = "szamlazz_hu/invoice_prefix";

// A file that does not exist reads as an empty string, so searching it finds nothing.
std::string bytes_of(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One desktop: its settings, protected store and billing settings over both.
struct Machine
{
    // The billing settings are built over the two stores, so both are declared before them:
    // members are built in declaration order, not in the order of this list.
    Machine(const std::filesystem::path& ini, net::client::SyncConfig network)
        : settings(ini), billing(settings, secrets), config(std::move(network))
    {}

    // One sync round as the desktop does it. The pending flag and the last version are read before
    // the result is applied, because applying can change both. Returns the raw result; what was
    // done with it is left in applied.
    Json exchange()
    {
        const net::venue::SecretSealer sealer(vyx::test::VENUE_KEY);
        const auto payload = net::venue::billing_settings_payload(billing.package_store(), &sealer);
        const Json result = perform_billing_settings_sync(
            config, payload, billing_settings_pending(settings),
            settings.value(QString::fromUtf8(BILLING_LAST_SYNC_VERSION_KEY), 0).toLongLong());
        applied = apply_billing_settings_sync_result(result, billing.package_store(), settings, &sealer);
        return result;
    }
    // An operator's change: the value plus the pending flag. Tests that call billing.set_value()
    // directly seed a value without marking it as waiting to be sent.
    void edit(const char* key, const std::string& value)
    {
        billing.set_value(key, value);
        settings.set_value(QString::fromUtf8(net::venue::BILLING_PENDING_KEY), true);
    }
    std::string value(const char* key) const { return billing.value(key).value_or(""); }

    app::SettingsStore settings;
    app::MemorySecretStore secrets;
    DesktopBillingSettings billing;
    net::client::SyncConfig config;
    BillingSyncApplied applied;
};

class SharedBillingSettings : public test::TempDataDirTest
{
protected:
    void SetUp() override
    {
        // The base class goes first, as the server's folder is placed under root().
        TempDataDirTest::SetUp();
        server = std::make_unique<vyx::test::VenueServer>(root().path() / "venue");
    }

    // The INI file is named after the id, so the same id opens the same settings again. The secret
    // store lives in memory and starts empty each time.
    std::unique_ptr<Machine> machine(const std::string& id, const std::string& role)
    {
        net::client::SyncConfig config;
        config.server_url = server->url();
        config.client_id = id;
        config.role = role;
        config.venue_key = vyx::test::VENUE_KEY;
        config.public_url = "http://127.0.0.1:1";
        return std::make_unique<Machine>(data_dir() / (id + ".ini"), config);
    }

    std::unique_ptr<vyx::test::VenueServer> server;
};

// Follows the version count: the server machine's push makes version 1, which A and B both pull,
// A's push makes 2 and B's makes 3. B still stood on 1 when it pushed, and its edit wins all the
// same.
TEST_F(SharedBillingSettings, PendingEditsAreWrittenOnBaseZeroAndStayTheOperators)
{
    auto host = machine("szerver", "server");
    host->billing.set_value(PREFIX, "SRV");
    host->billing.set_value(AGENT_KEY, "titkos-agent-kulcs-123");
    // The server machine pushes its own package while the venue server has none.
    EXPECT_EQ(host->exchange()["action"], "push");
    EXPECT_TRUE(host->applied.noted);

    auto a = machine("A", "office");
    auto b = machine("B", "office");
    for (auto* desk : {a.get(), b.get()}) {
        EXPECT_EQ(desk->exchange()["action"], "pull");
        EXPECT_EQ(desk->applied.status.value_or(""), "A szervergép közös számlázási beállításai betöltve.");
        EXPECT_EQ(desk->value(PREFIX), "SRV");
        // The agent key arrives in the clear on the desks, although it travelled sealed, because
        // every machine here holds the same venue key.
        EXPECT_EQ(desk->value(AGENT_KEY), "titkos-agent-kulcs-123");
        EXPECT_EQ(desk->settings.integer(QString::fromUtf8(BILLING_LAST_SYNC_VERSION_KEY)), 1);
    }

    a->edit(PREFIX, "AAA");
    EXPECT_EQ(a->exchange()["action"], "push");
    // The venue server took it; the web is not reached from here and is named as waiting.
    EXPECT_EQ(a->applied.status.value_or(""), BILLING_PUSHED_TEXT);
    EXPECT_FALSE(billing_settings_pending(a->settings));

    // B edited on the version both pulled: its edits are written as they are, not replaced by A's
    // package, and B's operator types nothing again.
    b->edit(PREFIX, "BBB");
    // With a second pending flag raised as well, the single push below must leave nothing pending.
    b->settings.set_value(QString::fromUtf8(net::venue::NAV_PENDING_KEY), true);
    EXPECT_EQ(b->exchange()["action"], "push");
    EXPECT_EQ(b->applied.status.value_or(""), BILLING_PUSHED_TEXT);
    EXPECT_EQ(b->value(PREFIX), "BBB");
    EXPECT_FALSE(billing_settings_pending(b->settings));
    EXPECT_EQ(b->settings.integer(QString::fromUtf8(BILLING_LAST_SYNC_VERSION_KEY)), 3);
    // A machine that has never synced gets B's prefix, which shows that the server holds it and
    // not just B's own store.
    EXPECT_EQ(machine("C", "office")->exchange()["settings"][PREFIX], "BBB");

    // The venue database and its outbox only ever held the sealed form.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        // SQLite can keep recent writes in the -wal file until a checkpoint, so looking at the
        // main file alone could miss a leaked key. The suffix is added to the name itself, with no
        // path separator.
        auto file = server->database();
        file += suffix;
        EXPECT_EQ(bytes_of(file).find("titkos-agent-kulcs-123"), std::string::npos) << suffix;
    }
}

TEST_F(SharedBillingSettings, ATowerReadsWithItsOwnRole)
{
    // The server machine has to go first, so that there is a package for the tower to pull. The
    // temporary machine is gone after this line, but its package stays on the server.
    machine("szerver", "server")->exchange();
    auto tower = machine("T", "tower");
    const Json result = tower->exchange();
    EXPECT_EQ(result["action"], "pull");
    EXPECT_EQ(result["configured"], true);
    EXPECT_TRUE(tower->applied.noted);
}

// The package mixes a valid prefix with a bank index that is not a number. The bad value must stop
// the whole package: the prefix stays "SAJAT", not "MAS", and the settings are not marked as
// initialized.
TEST_F(SharedBillingSettings, APackageFailingValidationWritesNothing)
{
    auto a = machine("A", "office");
    a->billing.set_value(PREFIX, "SAJAT");
    Json package = Json::parse(net::venue::default_billing_settings().dump());
    package[PREFIX] = "MAS";
    package["szamlazz_hu/eur_bank_index"] = "nem szám";
    const auto applied = apply_billing_settings_sync_result(
        Json{{"action", "pull"}, {"configured", true}, {"version", 3}, {"settings", package}},
        a->billing.package_store(), a->settings, nullptr);
    EXPECT_FALSE(applied.noted);
    // Tests the start of the text alone, as the reason after the colon comes from the validation.
    EXPECT_EQ(applied.status.value_or("").rfind("A számlázási beállítások szinkronja nem sikerült: ", 0), 0u)
        << applied.status.value_or("");
    EXPECT_EQ(a->value(PREFIX), "SAJAT");
    EXPECT_FALSE(a->settings.contains(QString::fromUtf8(BILLING_INITIALIZED_KEY)));
}

// Values starting with "enc:v1:" were sealed elsewhere and are of no use to this desktop. They
// must not replace a local secret, while the plain values around them are still taken over.
TEST_F(SharedBillingSettings, TheWebsOwnSealedSecretsAreNeverWritten)
{
    auto office = machine("R", "office");
    office->billing.set_value(AGENT_KEY, "sajat-kulcs");
    office->billing.set_value("szamlazz_hu/company_profiles",
                              R"({"organizer":{"name":"Rendező Kft.","agent_key":"rendezo-kulcs"}})");
    Json package = Json::parse(net::venue::default_billing_settings().dump());
    package[AGENT_KEY] = "enc:v1:abcdef";
    package["szamlazz_hu/company_profiles"] =
        R"({"organizer":{"name":"Rendező Kft.","agent_key":"enc:v1:xyz"},"prize":{"name":"Díj Kft.","agent_key":"enc:v1:q"}})";
    package[PREFIX] = "TAV";
    const auto applied = apply_billing_settings_sync_result(
        Json{{"action", "pull"}, {"configured", true}, {"version", 4}, {"settings", package}},
        office->billing.package_store(), office->settings, nullptr);
    EXPECT_TRUE(applied.noted);
    EXPECT_EQ(office->value(PREFIX), "TAV");
    EXPECT_EQ(office->value(AGENT_KEY), "sajat-kulcs");
    // The organizer has a local key, which is kept. The prize company is new here, so it gets its
    // name from the package and no agent_key at all, rather than the sealed text.
    const Json profiles = Json::parse(office->value("szamlazz_hu/company_profiles"));
    EXPECT_EQ(profiles["organizer"]["agent_key"], "rendezo-kulcs");
    EXPECT_FALSE(profiles["prize"].contains("agent_key"));
    EXPECT_EQ(profiles["prize"]["name"], "Díj Kft.");
}

TEST_F(SharedBillingSettings, ARemoteOfficeWithPendingChangesSendsNothing)
{
    auto office = machine("R", "office");
    office->config.server_url = "http://127.0.0.1:1";
    try {
        // Called directly because the refusal is an exception. The true argument marks changes as
        // pending, and the refusal must come with its own message and not as a connection error
        // from the dead port.
        perform_billing_settings_sync(office->config, net::venue::default_billing_settings(), true, 0, "t1");
        // FAIL() returns from the test and does not throw, so the handler below does not swallow
        // it.
        FAIL() << "no refusal";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), BILLING_REMOTE_PENDING_TEXT);
    }
}

} // namespace
} // namespace vyx::gui::billing
