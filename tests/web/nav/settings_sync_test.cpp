#include "web/nav/settings_sync.h"

#include <gtest/gtest.h>

#include "../access_fixture.h"
#include "nav_fixture.h"
#include "web/platform/organiser_store.h"
#include "web/platform/record_store.h"

namespace vyx::web::nav
{
namespace
{

using nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

class SettingsSync : public test::AccessTest
{
protected:
    void SetUp() override
    {
        AccessTest::SetUp();
        // The base may have skipped this backend, and its return does not end this method.
        if (IsSkipped())
            return;
        fake.start();
        settings.nav_production_url = fake.base_url();
        settings.nav_test_url = fake.base_url();
    }
    void extra_routes(App& app) override { register_settings_sync_routes(app); }

    static Headers admin()
    {
        return {{"X-Admin-Token", "admin-token"}, {"Content-Type", "application/json"}};
    }

    // Creates an organiser account, issues a desktop credential for its licence and returns the
    // headers that go with it. The commit comes before the return, because the request that uses
    // the token runs in another session.
    Headers organiser()
    {
        auto session = db->session();
        Record account("organiser_accounts");
        account.set("license_id", "SZ-1").set("email", "sz1@klub.test").set("name", "Klub");
        insert(session, account);
        const auto issued = issue_desktop_credential(session, "SZ-1", "iroda");
        session.commit();
        return {{"X-Sync-Token", issued.token},
                {"X-Kavro-Machine", "GEP-1"},
                {"Content-Type", "application/json"}};
    }

    http::Response put(const std::string& route, const json& body, const Headers& headers = admin())
    {
        return send({"PUT", "/api/admin/sync/" + route, headers, body.dump()});
    }

    std::string setting(const std::string& key)
    {
        auto session = db->session();
        return setting_text(session, key, "<none>");
    }

    // A complete body that the routes accept. The spaces around the password are deliberate: the
    // stored value is expected to decrypt without them.
    static json user(const std::string& tax = "12345678-2-13", bool enabled = true)
    {
        return {{"enabled", enabled},
                {"environment", "live"},
                {"technical_login", "vyxtech01"},
                {"tax_number", tax},
                {"technical_password", " Titkos-Jelszo-1 "},
                {"signing_key", "ab-cd-ef-signing-key-0001"}};
    }

    static json detail(const http::Response& response) { return json::parse(response.body())["detail"]; }

    vyx::test::FakeNav fake;
};

TEST_P(SettingsSync, NavUserChecksAndTaxCore)
{
    auto response = put("nav-settings", user());
    ASSERT_EQ(response.status(), 200) << response.body();
    EXPECT_EQ(json::parse(response.body()),
              json::parse(R"({"enabled":true,"ready":true,"environment":"live",)"
                          R"("technical_login":"vyxtech01","tax_number":"12345678"})"));
    // Of 12345678-2-13 only the first eight digits are kept.
    EXPECT_EQ(setting("nav_tax_number"), "12345678");
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // prefix of the encrypted text.
    EXPECT_EQ(setting("nav_technical_password_encrypted").rfind("enc:v1:", 0), 0u);
    {
        auto session = db->session();
        EXPECT_EQ(decrypt_secret(settings, setting_text(session, "nav_technical_password_encrypted")),
                  "Titkos-Jelszo-1");
    }

    const struct
    {
        json change;
        std::string message;
    } refusals[] = {
        {{{"tax_number", "1234567"}}, "A NAV-adószám első 8 számjegye kötelező."},
        {{{"technical_login", "  "}}, "A NAV technikai felhasználó neve kötelező."},
        {{{"signing_key", ""}}, "A NAV technikai jelszó és az aláírókulcs kötelező."},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.message);
        // Each case starts from a fresh valid body and replaces one field, so the message can come
        // only from that field. The tax number 1234567, for instance, is one digit short.
        auto body = user();
        body.update(r.change);
        response = put("nav-settings", body);
        EXPECT_EQ(response.status(), 400);
        EXPECT_EQ(detail(response), r.message);
    }
    // While the sync is switched off the same gaps are accepted, and the seven-digit number is
    // stored as it was sent.
    auto disabled = user("1234567", false);
    disabled["signing_key"] = "";
    response = put("nav-settings", disabled);
    ASSERT_EQ(response.status(), 200) << response.body();
    EXPECT_EQ(setting("nav_tax_number"), "1234567");
    EXPECT_EQ(setting("nav_signing_key_encrypted"), "");
    // An overlong login or an unknown environment is answered with 422, unlike the 400 of the
    // content checks above.
    EXPECT_EQ(put("nav-settings", {{"technical_login", std::string(16, 'x')}}).status(), 422);
    EXPECT_EQ(put("nav-settings", {{"environment", "prod"}}).status(), 422);
}

TEST_P(SettingsSync, CursorResetsOnlyOnANewTaxNumberOrEnvironment)
{
    ASSERT_EQ(put("nav-settings", user()).status(), 200);
    auto session = db->session();
    set_setting_text(session, SYNC_CURSOR_KEY, std::string("2026-04-30T10:00:00.000Z"));
    set_setting_text(session, SYNC_ERROR_KEY, std::string("régi hiba"));
    session.commit();
    // The first request sent 12345678-2-13, whose core is this same number, so it does not count
    // as a change.
    ASSERT_EQ(put("nav-settings", user("12345678")).status(), 200);
    EXPECT_EQ(setting(SYNC_CURSOR_KEY), "2026-04-30T10:00:00.000Z");
    auto test_env = user("12345678");
    // The cursor records how far one taxpayer's invoices were read in one environment. Carried
    // over to another, it would make the sync pass over the older invoices there.
    test_env["environment"] = "test";
    ASSERT_EQ(put("nav-settings", test_env).status(), 200);
    EXPECT_EQ(setting(SYNC_CURSOR_KEY), "");
    EXPECT_EQ(setting(SYNC_ERROR_KEY), "");
}

TEST_P(SettingsSync, OnlyAdministratorsWriteAndSecretsNeedAKey)
{
    const auto desktop = organiser();
    auto response = put("nav-settings", user(), desktop);
    // A valid desktop credential without the right to write gets 403, while the request without
    // any token further down gets 401.
    EXPECT_EQ(response.status(), 403);
    EXPECT_EQ(detail(response), "A számlázási és NAV-beállításokat csak adminisztrátor módosíthatja.");
    EXPECT_EQ(put("billing-settings", {{"settings", json::object()}}, desktop).status(), 403);
    EXPECT_EQ(setting("nav_technical_login"), "<none>");
    EXPECT_EQ(put("nav-settings", user(), {{"Content-Type", "application/json"}}).status(), 401);
}

TEST_P(SettingsSync, BillingPackageIsStoredWithFixedCodesAndAPublicCopy)
{
    // The last entry is a plain string instead of an object. The encrypted copy keeps it, and the
    // public copy must leave it out.
    const json profiles = {
        {"exempt",
         {{"name", "Mentes Kft."},
          {"tax_number", "12345678-1-13"},
          {"agent_key", "ak-exempt"},
          {"nav",
           {{"enabled", true},
            {"environment", "test"},
            {"technical_login", "vyxtech01"},
            {"technical_password", "Titkos-Jelszo-1"},
            {"signing_key", "ab-cd-ef-signing-key-0001"}}}}},
        {"taxable", {{"name", "Áfás Kft."}, {"tax_number", "87654321-2-41"}, {"agent_key", ""}}},
        {"broken", "not a profile"}};
    // Switches arrive both as text and as booleans, and the company profiles are JSON text inside
    // the JSON package, so both forms have to be understood.
    json package = {{"szamlazz_hu/two_companies_enabled", "true"},
                    {"szamlazz_hu/company_profiles", profiles.dump()},
                    {"szamlazz_hu/agent_key", " single-key "},
                    {"szamlazz_hu/invoice_prefix", "vyx "},
                    {"szamlazz_hu/receipt_prefix", ""},
                    {"szamlazz_hu/foreign_eu_vat_rate", "EUFAD37"},
                    {"szamlazz_hu/foreign_non_eu_vat_rate", "HO"},
                    {"szamlazz_hu/web_compensation_enabled", false},
                    {"nav_online/enabled", false},
                    {"nav_online/technical_password", "desktop-password"}};
    auto response = put("billing-settings", {{"settings", package}});
    ASSERT_EQ(response.status(), 200) << response.body();
    const auto answer = json::parse(response.body());
    EXPECT_EQ(answer["synced"], true);
    EXPECT_EQ(answer["web_compensation_enabled"], false);
    EXPECT_EQ(answer["szamlazz_agent_key_configured"], true);
    // The package has no nav_online environment or tax number, so these values can come only from
    // the exempt company's profile. Its nav block also wins over nav_online/enabled being false.
    EXPECT_EQ(answer["nav"]["environment"], "test");
    EXPECT_EQ(answer["nav"]["tax_number"], "12345678");
    EXPECT_EQ(answer["nav"]["ready"], true);
    EXPECT_EQ(setting("szamlazz_receipts_enabled"), "false"); // the taxable company has no key
    // The package asked for EUFAD37 and HO, yet fixed codes are stored whatever was sent.
    EXPECT_EQ(setting("szamlazz_foreign_eu_vat_rate"), "EUT");
    EXPECT_EQ(setting("szamlazz_foreign_non_eu_vat_rate"), "EUKT");
    // NYGTA appears nowhere in the package: it is the default for a missing prefix. The invoice
    // prefix is trimmed and put in capitals, so "vyx " becomes VYX.
    EXPECT_EQ(setting("szamlazz_receipt_prefix"), "NYGTA");
    EXPECT_EQ(setting("szamlazz_invoice_prefix"), "VYX");
    EXPECT_EQ(setting("szamlazz_two_companies_enabled"), "true");
    {
        auto session = db->session();
        EXPECT_EQ(decrypt_secret(settings, setting_text(session, "szamlazz_agent_key_encrypted")),
                  "single-key");
        // Both sides are compared as parsed JSON, so spacing and key order in the stored text do
        // not matter.
        EXPECT_EQ(json::parse(
                      decrypt_secret(settings, setting_text(session, "szamlazz_company_profiles_encrypted"))),
                  profiles);
    }
    // This copy is stored unencrypted, so no secret may occur anywhere in it. The signing key is
    // searched for by its beginning, which would catch a shortened key as well.
    const auto copy = setting("desktop_billing_settings_json");
    for (const char* secret :
         {"single-key", "ak-exempt", "Titkos-Jelszo-1", "ab-cd-ef-signing", "desktop-password"})
        EXPECT_EQ(copy.find(secret), std::string::npos) << secret;
    const auto parsed = json::parse(copy);
    // The profiles came in as text but are a nested object here, so they can be indexed directly.
    EXPECT_EQ(parsed["szamlazz_hu/company_profiles"]["taxable"]["name"], "Áfás Kft.");
    EXPECT_EQ(parsed["szamlazz_hu/company_profiles"]["exempt"]["tax_number"], "12345678-1-13");
    EXPECT_FALSE(parsed["szamlazz_hu/company_profiles"].contains("broken"));
    // This login was given only in the exempt company's nav block, so the copy shows the values in
    // effect and not just those sent.
    EXPECT_EQ(parsed["nav_online/technical_login"], "vyxtech01");

    // Both companies with a key: receipts on.
    auto both = profiles;
    both["taxable"]["agent_key"] = "ak-taxable";
    package["szamlazz_hu/company_profiles"] = both.dump();
    package["szamlazz_hu/agent_key"] = "";
    ASSERT_EQ(put("billing-settings", {{"settings", package}}).status(), 200);
    EXPECT_EQ(setting("szamlazz_receipts_enabled"), "true");
}

TEST_P(SettingsSync, RefusedPackagesStoreNothing)
{
    // The agent key in this package is acceptable by itself. It is there to show that one bad
    // field keeps the good ones from being stored too.
    const json nav_too_long = {{"nav_online/enabled", true},
                               {"nav_online/technical_login", std::string(16, 'a')},
                               {"szamlazz_hu/agent_key", "k"}};
    // An empty message means that only the status is compared, as for the 422 answers.
    const struct
    {
        json package;
        int status;
        std::string message;
    } cases[] = {
        {{{"szamlazz_hu/company_profiles", "[]"}}, 400, "A céges számlázási beállítások nem menthetők."},
        {{{"szamlazz_hu/company_profiles", "{"}}, 400, "A céges számlázási beállítások nem menthetők."},
        {{{"szamlazz_hu/company_profiles", json::object()}},
         400,
         "A céges számlázási beállítások nem menthetők."},
        {{{"szamlazz_hu/agent_key", "k"}, {"big", std::string(100001, 'x')}},
         413,
         "A számlázási beállításcsomag túl nagy."},
        {nav_too_long, 422, ""},
        {{{"nav_online/environment", "prod"}}, 422, ""},
        {{{"nav_online/enabled", "true"}, {"nav_online/tax_number", "1234567"}},
         400,
         "A NAV-adószám első 8 számjegye kötelező."},
    };
    for (const auto& c : cases) {
        // Cut to 80 characters because one of the packages holds a value of 100001.
        SCOPED_TRACE(c.package.dump().substr(0, 80));
        const auto response = put("billing-settings", {{"settings", c.package}});
        EXPECT_EQ(response.status(), c.status) << response.body();
        if (!c.message.empty()) {
            EXPECT_EQ(detail(response), c.message);
        }
        // The cases share one database, so anything a refused package left behind would also fail
        // the cases after it. The three keys stand for the billing part, the NAV part and the
        // public copy.
        EXPECT_EQ(setting("szamlazz_agent_key_encrypted"), "<none>");
        EXPECT_EQ(setting("nav_invoice_sync_enabled"), "<none>");
        EXPECT_EQ(setting("desktop_billing_settings_json"), "<none>");
    }
}

TEST_P(SettingsSync, ConnectionTestQueriesNavAndIsLimitedPerCaller)
{
    const Headers headers = admin();
    auto response = send({"POST", "/api/admin/sync/nav-test", headers, user().dump()});
    ASSERT_EQ(response.status(), 200) << response.body();
    const auto answer = json::parse(response.body());
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["invoices_found"], 0);
    EXPECT_EQ(answer["message"],
              "A NAV Online Számla kapcsolat és a technikai felhasználó hitelesítése rendben van.");
    const auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].authenticated);
    // The connection test asks for the last five minutes only: 09:55 up to the clock's 10:00.
    EXPECT_EQ(seen[0].date_from, "2026-05-01T09:55:00.000Z");
    EXPECT_EQ(setting("nav_technical_login"), "<none>"); // nothing stored

    auto wrong = user();
    wrong["technical_password"] = "tipp";
    response = send({"POST", "/api/admin/sync/nav-test", headers, wrong.dump()});
    // A refusal by NAV itself comes back as 502 with NAV's own code and text, apart from the 400
    // for input that is turned down here.
    EXPECT_EQ(response.status(), 502);
    EXPECT_EQ(detail(response), "INVALID_SECURITY_USER: Helytelen authentikációs adatok");
    // Saving accepts incomplete data while the sync is off, but a connection test needs a usable
    // user, so the switch makes no difference.
    auto disabled = user("123", false);
    response = send({"POST", "/api/admin/sync/nav-test", headers, disabled.dump()});
    EXPECT_EQ(response.status(), 400);
    // Three calls were made above, and these two make five, so the next one is the sixth and is
    // refused.
    for (int i = 0; i < 2; ++i)
        send({"POST", "/api/admin/sync/nav-test", headers, wrong.dump()});
    response = send({"POST", "/api/admin/sync/nav-test", headers, wrong.dump()});
    EXPECT_EQ(response.status(), 429);
    // The fake saw the good call and three with the wrong password. The 400 and the 429 were
    // answered without asking NAV.
    EXPECT_EQ(fake.requests().size(), 4u);
    // Another caller is not held back by this one.
    response = send({"POST", "/api/admin/sync/nav-test", organiser(), user().dump()});
    // A desktop may test a connection even though it may not save the settings.
    EXPECT_EQ(response.status(), 200) << response.body();
}

TEST_P(SettingsSync, WithoutAnEncryptionKeyNothingIsStored)
{
    // Clearing this matters for the 400 below: the other tests can encrypt while the admin token
    // is set, and they set no encryption key themselves.
    settings.admin_token.clear();
    settings.sync_token = "shared-sync-token";
    const Headers sync = {{"X-Sync-Token", "shared-sync-token"}, {"Content-Type", "application/json"}};
    auto response = put("nav-settings", user(), sync);
    // The answer is 400 and not 403, so the shared sync token passed the permission check here and
    // the request failed on the encryption key.
    EXPECT_EQ(response.status(), 400);
    EXPECT_EQ(detail(response), "A titkos adatok mentéséhez erős VYX_SECRET_ENCRYPTION_KEY szükséges.");
    response = put("billing-settings", {{"settings", {{"szamlazz_hu/agent_key", "k"}}}}, sync);
    EXPECT_EQ(response.status(), 400);
    // The login is no secret, yet it is not stored either: the settings are saved together or not
    // at all.
    EXPECT_EQ(setting("nav_technical_login"), "<none>");
    EXPECT_EQ(setting("szamlazz_agent_key_encrypted"), "<none>");
}

INSTANTIATE_TEST_SUITE_P(Backends, SettingsSync, testing::ValuesIn(test::backends()), test::backend_name);

} // namespace
} // namespace vyx::web::nav
