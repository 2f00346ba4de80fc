#include "web/operations/deployment_settings.h"

#include <gtest/gtest.h>

#include "access_fixture.h"
#include "common/crypto.h"
#include "web/accounts/admin_access.h"
#include "web/official/official_payments.h"
#include "web/platform/settings_store.h"
#include "web/receipts/receipt_configuration.h"

namespace vyx::web
{
namespace
{

using namespace std::chrono_literals;

class DeploymentSettings : public test::AccessTest
{
protected:
    void apply()
    {
        Session s = db->session();
        apply_deployment_settings(settings, s);
    }
    bool token_valid(const std::string& token)
    {
        Session s = db->session();
        return developer_setup_token_valid(s, token, clock.now_utc());
    }
    std::string stored(const std::string& key)
    {
        Session s = db->session();
        return setting_text(s, key);
    }
};

TEST_P(DeploymentSettings, ValuesSuppliedWithTheDeploymentReachTheirReaders)
{
    settings.official_charges_program_key = "7F0C19D2E6B5A803F4C7D1E29B6A0C58";
    settings.szamlazz_vat_defaults = R"({"start": "27", "box": "AAM"})";
    settings.szamlazz_test_account = "igen";
    apply();
    Session s = db->session();
    EXPECT_EQ(official_charges_program_key(settings, s), "7F0C19D2E6B5A803F4C7D1E29B6A0C58");
    // The key rests sealed, never in the clear.
    EXPECT_TRUE(setting_text(s, OFFICIAL_CHARGES_PROGRAM_KEY_SETTING).starts_with("enc:v1:"));
    EXPECT_EQ(nlohmann::json::parse(setting_text(s, receipts::VAT_DEFAULTS_SETTING)),
              nlohmann::json({{"start", "27"}, {"box", "AAM"}}));
    EXPECT_EQ(setting_text(s, receipts::TEST_ACCOUNT_SETTING), "true");

    // Unset values leave what is stored; a value of the wrong form stops the start.
    settings = {};
    settings.admin_token = "admin-token";
    apply();
    EXPECT_EQ(stored(receipts::TEST_ACCOUNT_SETTING), "true");
    for (const auto& [vat, test_account] :
         {std::pair{"[1, 2]", ""}, std::pair{"", "talán"}, std::pair{"{nem json", ""}}) {
        SCOPED_TRACE(std::string(vat) + test_account);
        settings.szamlazz_vat_defaults = vat;
        settings.szamlazz_test_account = test_account;
        EXPECT_THROW(apply(), SettingsError);
    }
}

TEST_P(DeploymentSettings, TheSetupTokenIsStoredHashedAndServesOnce)
{
    settings.developer_setup_token = "egyszer-hasznalatos";
    settings.developer_setup_token_hours = 2;
    apply();
    EXPECT_EQ(stored(DEVELOPER_SETUP_TOKEN_KEY), common::sha256_hex("egyszer-hasznalatos"));
    EXPECT_TRUE(token_valid("egyszer-hasznalatos"));

    // A restart with the same token keeps the first expiry.
    clock.advance(90min);
    apply();
    clock.advance(31min);
    EXPECT_FALSE(token_valid("egyszer-hasznalatos"));

    // A new token is valid again until it is used; a restart after the setup does not bring it back.
    settings.developer_setup_token = "masodik";
    apply();
    const std::string setup =
        "setup_token=masodik&email=dev%40vyx.hu&password=kavro7palya9&password_confirm=kavro7palya9";
    EXPECT_EQ(form("/developer-account-setup", setup).headers().value("Location"), "/admin");
    apply();
    EXPECT_FALSE(token_valid("masodik"));
    EXPECT_EQ(form("/developer-account-setup", setup).headers().value("Location"),
              "/developer-account-setup?error=token");
}

INSTANTIATE_TEST_SUITE_P(Backends, DeploymentSettings, testing::ValuesIn(test::backends()),
                         test::backend_name);

} // namespace
} // namespace vyx::web
