/*
 * Applies a settings package full of secrets to the desktop settings and checks where each value
 * ends up. Plain values go to the ini file and secrets to the separate secret store, yet readers
 * get both back under the usual keys. The package is applied through package_store() and flushed
 * before the file is read.
 */
#include "gui/billing/desktop_billing_settings.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "../../support/temp_dir.h"
#include "billing/billing_companies.h"

namespace vyx::gui::billing
{
namespace
{

// A file that cannot be opened gives an empty text.
std::string file_text(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DesktopBillingSettings, SecretsOfAnAppliedPackageStayOutOfTheIni)
{
    vyx::test::TempDir dir;
    const auto ini = dir.path() / "settings.ini";
    app::SettingsStore store(ini);
    app::MemorySecretStore secrets;
    DesktopBillingSettings settings(store, secrets);

    nlohmann::json payload = net::venue::default_billing_settings();
    payload["szamlazz_hu/agent_key"] = "AGENT-SECRET-1";
    payload["nav_online/technical_password"] = "NAV-PASS-1";
    payload["nav_online/signing_key"] = "SIGN-KEY-1";
    payload["szamlazz_hu/invoice_prefix"] = "ELO";
    payload["szamlazz_hu/two_companies_enabled"] = true;
    // The profiles are one JSON text under a single key, so their secrets have to be taken out
    // from inside that text.
    payload["szamlazz_hu/company_profiles"] =
        R"({"exempt": {"name": "Egyesület", "tax_number": "11111111-1-11", "agent_key": "AGENT-SECRET-2",
                       "nav": {"technical_login": "login", "technical_password": "NAV-PASS-2",
                               "signing_key": "SIGN-KEY-2"}},
            "taxable": {"name": "Kft.", "tax_number": "22222222-2-22", "agent_key": "AGENT-SECRET-3"}})";
    net::venue::apply_billing_settings(settings.package_store(), payload);
    ASSERT_TRUE(settings.flush());

    const std::string written = file_text(ini);
    // Only the common beginnings are searched for, so each one covers all numbered variants, those
    // in the profiles included.
    for (const char* secret : {"AGENT-SECRET", "NAV-PASS", "SIGN-KEY"})
        EXPECT_EQ(written.find(secret), std::string::npos) << secret << "\n" << written;
    // These two show that the file was really written and that prefixes and logins are not treated
    // as secrets.
    EXPECT_NE(written.find("ELO"), std::string::npos);
    EXPECT_NE(written.find("login"), std::string::npos);

    // Readers get everything back by the usual keys.
    EXPECT_EQ(settings.text("szamlazz_hu/agent_key"), "AGENT-SECRET-1");
    EXPECT_EQ(settings.text("nav_online/signing_key"), "SIGN-KEY-1");
    // The order is exempt, then taxable, with the secrets put back into the profiles.
    const auto profiles = vyx::billing::profiles(settings);
    ASSERT_EQ(profiles->size(), 2u);
    EXPECT_EQ((*profiles)[0].second.agent_key, "AGENT-SECRET-2");
    EXPECT_EQ((*profiles)[0].second.nav.technical_password, "NAV-PASS-2");
    EXPECT_EQ((*profiles)[0].second.nav.technical_login, "login");
    EXPECT_EQ((*profiles)[1].second.agent_key, "AGENT-SECRET-3");
    EXPECT_TRUE(vyx::billing::enabled(settings));
    const auto package = net::venue::billing_settings_payload(settings.package_store());
    EXPECT_EQ(package["szamlazz_hu/agent_key"], "AGENT-SECRET-1");

    // Clearing a profile's key removes the stored secret too.
    settings.set_value(vyx::billing::PROFILES_KEY, R"({"exempt": {"name": "Egyesület"}})");
    // Each profile secret has its own entry, named by the settings key, the role and the field.
    // The new profile text has no agent_key, so the old entry must go.
    EXPECT_FALSE(secrets.read("szamlazz_hu/company_profiles/exempt/agent_key"));
    EXPECT_EQ(vyx::billing::profiles(settings)->front().second.agent_key, "");
}

} // namespace
} // namespace vyx::gui::billing
