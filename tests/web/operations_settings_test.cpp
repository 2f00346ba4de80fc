/*
 * Sends admin settings forms over HTTP, then checks the JSON answers, the public endpoints and the
 * rows left in the settings table. Requests go through the fixture's admin and send calls, while
 * small helpers open their own database sessions to plant or inspect values behind the endpoint's
 * back. Tests that handle secrets set the encryption key in the shared settings object before the
 * first request, because the same key must later decrypt what was stored. Steps inside a test
 * build on the rows left by earlier steps, so their order matters. The whole suite runs once for
 * each database backend.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "operations_fixture.h"
#include "web/platform/record_store.h"
#include "web/platform/secret_store.h"
#include "web/platform/settings_store.h"
#include "web/platform/tables.h"

namespace vyx::web
{
namespace
{

using nlohmann::json;

class RuntimeSettings : public test::OperationsTest
{
protected:
    // The status is checked with EXPECT, so a mismatch prints the response body and the parsed
    // answer is still returned to the caller. Pass the expected status when a refusal is wanted.
    json patch(const json& body, int expected = 200)
    {
        const auto response = admin("PATCH", "/api/admin/settings", body.dump());
        EXPECT_EQ(response.status(), expected) << response.body();
        return body_of(response);
    }
    json read() { return body_of(admin("GET", "/api/admin/settings")); }

    // Opens a fresh session for each call, so it sees what the request committed. The "<absent>"
    // default tells a missing row apart from a row holding an empty string, a difference several
    // tests depend on.
    std::string stored(const std::string& key)
    {
        Session s = db->session();
        return setting_text(s, key, "<absent>");
    }
    // Writes the raw value without the endpoint's validation, trimming or encryption, which lets
    // tests create states a PATCH would refuse. The commit is needed for later sessions to see the
    // row.
    void store(const std::string& key, const std::string& value)
    {
        Session s = db->session();
        set_setting_text(s, key, value);
        s.commit();
    }

    // Builds the eleven legal texts that are enough for the answer to report "complete". The
    // contact phone is left out on purpose, since completeness does not depend on it. Each value
    // contains its own key, so a mixed-up field shows in a failure.
    static json legal_texts()
    {
        json body = json::object();
        for (const char* key :
             {"legal_business_name", "legal_registered_office", "legal_tax_number", "legal_contact_email",
              "legal_service_description", "legal_fulfillment", "legal_payment_information",
              "legal_invoice_information", "legal_terms", "legal_privacy", "legal_refunds"})
            body[key] = std::string("szöveg ") + key;
        return body;
    }
};

TEST_P(RuntimeSettings, ConflictingMailSwitchesAreRefusedAndNothingIsWritten)
{
    // The harmless change_requests_enabled field is the probe here: had the handler written fields
    // before checking the mail switches, the row would exist after the 400.
    const auto refused = admin("PATCH", "/api/admin/settings",
                               R"({"change_requests_enabled":false,"smtp_ssl":true,"smtp_starttls":true})");
    EXPECT_EQ(refused.status(), 400);
    EXPECT_EQ(body_of(refused)["detail"], "Az SMTP SSL és STARTTLS egyszerre nem kapcsolható be.");
    EXPECT_EQ(stored("change_requests_enabled"), "<absent>");
    // A stored STARTTLS does not count: the body alone decides.
    store("smtp_starttls", "true");
    // The null leaves the stored "true" in place, so both switches end up on in the table although
    // the request is accepted. The read that follows must cope with that state.
    patch({{"change_requests_enabled", true}, {"smtp_ssl", true}, {"smtp_starttls", nullptr}});
    EXPECT_EQ(stored("smtp_ssl"), "true");
    EXPECT_EQ(admin("GET", "/api/admin/settings").status(), 200);
    // The same address without admin credentials is refused.
    EXPECT_EQ(send({"GET", "/api/admin/settings"}).status(), 401);
}

TEST_P(RuntimeSettings, NoAnswerAndNoColumnHoldsASecretInClear)
{
    settings.secret_encryption_key = "a-strong-secret-encryption-key-for-tests";
    // Each secret is a distinct, searchable marker, so a failed search says which one leaked. The
    // index ties it to its field: 0 is the payment secret, 1 the mail password, 6 the Facebook
    // one.
    const std::vector<std::string> secrets = {"pay-SECRET-1111",     "mail-SECRET-2222", "szla-SECRET-3333",
                                              "nav-SECRET-4444",     "sign-SECRET-5555", "google-SECRET-6666",
                                              "facebook-SECRET-7777"};
    json body = legal_texts();
    // The padded merchant id and payment secret test trimming, and the hyphenated tax number tests
    // reduction to its first eight digits: "12345678-1-42" is read back as "12345678".
    body.update({{"change_requests_enabled", true},
                 {"online_payments_enabled", true},
                 {"payment_provider", "simplepay"},
                 {"payment_environment", "live"},
                 {"payment_merchant_id", " M-1 "},
                 {"payment_api_secret", " " + secrets[0] + " "},
                 {"smtp_host", "smtp.example.hu"},
                 {"smtp_port", 465},
                 {"smtp_username", "mailer"},
                 {"smtp_password", secrets[1]},
                 {"smtp_ssl", true},
                 {"smtp_starttls", false},
                 {"mail_from", "iroda@example.hu"},
                 {"szamlazz_incoming_key", secrets[2]},
                 {"nav_invoice_sync_enabled", true},
                 {"nav_tax_number", "12345678-1-42"},
                 {"nav_technical_login", "navuser"},
                 {"nav_technical_password", secrets[3]},
                 {"nav_signing_key", secrets[4]},
                 {"google_oauth_enabled", true},
                 {"google_oauth_client_id", "g-id"},
                 {"google_oauth_client_secret", secrets[5]},
                 {"facebook_oauth_client_id", "f-id"},
                 {"facebook_oauth_client_secret", secrets[6]}});
    const auto written = patch(body);
    EXPECT_EQ(written["payment_merchant_id"], "M-1");
    // Secrets are represented in the answer only by "configured" and "ready" flags, so these flags
    // are the sole sign that a secret arrived.
    EXPECT_EQ(written["payment_secret_configured"], true);
    EXPECT_EQ(written["payment_available"], true);
    EXPECT_EQ(written["smtp_password_configured"], true);
    EXPECT_EQ(written["smtp_ready"], true);
    EXPECT_EQ(written["smtp_port"], 465);
    EXPECT_EQ(written["szamlazz_incoming_key_configured"], true);
    EXPECT_EQ(written["nav_tax_number"], "12345678");
    EXPECT_EQ(written["nav_invoice_sync_ready"], true);
    EXPECT_EQ(written["google_oauth_ready"], true);
    EXPECT_EQ(written["facebook_oauth_secret_configured"], true);
    EXPECT_EQ(written["complete"], true);
    // The clear-text row exists but is empty; the value itself lives under
    // payment_api_secret_encrypted.
    EXPECT_EQ(stored("payment_api_secret"), "");

    // Gathers the answers that could echo a secret: the PATCH result, a fresh read, the preflight
    // and the two public endpoints.
    std::vector<std::string> answers = {
        written.dump(), read().dump(), admin("POST", "/api/admin/payment-preflight").body(),
        send({"GET", "/api/public/settings"}).body(), send({"GET", "/api/public/legal"}).body()};
    Session s = db->session();
    // Every settings row is searched as well, written as key=value so that a failure names the row
    // holding the secret.
    for (const auto& row : select(s, tables::SYSTEM_SETTINGS))
        answers.push_back(row.text("key") + "=" + row.text("value"));
    for (const auto& secret : secrets) {
        for (const auto& answer : answers)
            EXPECT_EQ(answer.find(secret), std::string::npos) << secret << " in " << answer;
    }
    // Shows that the secret was encrypted and not merely dropped, and that the surrounding spaces
    // were removed before encryption.
    EXPECT_EQ(decrypt_secret(settings, setting_text(s, "payment_api_secret_encrypted")), secrets[0]);
    // Ends the reading session before the next PATCH writes.
    s.close();

    // An empty secret keeps the stored one.
    body["payment_api_secret"] = "";
    EXPECT_EQ(patch(body)["payment_secret_configured"], true);
}

TEST_P(RuntimeSettings, TheUpdateIsAFullForm)
{
    settings.secret_encryption_key = "a-strong-secret-encryption-key-for-tests";
    settings.smtp_host = "env.smtp.hu";
    // Until the first update the debtor name follows the business name.
    store("legal_business_name", "Lovas Klub Kft.");
    EXPECT_EQ(read()["mbh_debtor_name"], "Lovas Klub Kft.");
    json full = legal_texts();
    full.update({{"change_requests_enabled", true},
                 {"online_payments_enabled", true},
                 {"payment_provider", "simplepay"}});
    patch(full);
    // The form did not mention smtp_host, so the value from the settings object still shows
    // through.
    EXPECT_EQ(read()["smtp_host"], "env.smtp.hu");
    // The update wrote the omitted debtor name as its empty default, so it no longer follows the
    // business name, even though that name is now filled in.
    EXPECT_EQ(read()["mbh_debtor_name"], "");

    // Fields left out take their model defaults; a null or missing mail field keeps what is stored.
    const auto partial = patch({{"change_requests_enabled", true}, {"smtp_host", nullptr}});
    EXPECT_EQ(partial["online_payments_enabled"], false);
    EXPECT_EQ(partial["payment_provider"], "disabled");
    EXPECT_EQ(partial["legal_business_name"], "");
    EXPECT_EQ(partial["complete"], false);
    EXPECT_EQ(partial["smtp_host"], "env.smtp.hu");
    // An empty string is not the same as null: it is stored and hides the "env.smtp.hu" fallback.
    EXPECT_EQ(patch({{"change_requests_enabled", true}, {"smtp_host", ""}})["smtp_host"], "");

    // This body lacks change_requests_enabled, which every accepted form in these tests carries.
    const auto invalid = admin("PATCH", "/api/admin/settings", R"({"payment_provider":"simplepay"})");
    EXPECT_EQ(invalid.status(), 422);
}

TEST_P(RuntimeSettings, TheTaxServiceGroupIsWrittenOnlyWhenTheBodyNamesIt)
{
    // The enabled and tax_number members hold the rows expected after the request, whether it was
    // accepted or refused.
    struct Case
    {
        const char* name;
        json fields;
        int status;
        const char* enabled;
        const char* tax_number;
    };
    // The cases run in order on one database. The last is refused and must leave the rows of the
    // third untouched, which is why it expects "false" and "1234567". Its "1234-567" has only
    // seven digits once the hyphen is ignored, too few while the sync is on.
    const std::vector<Case> cases = {
        {"environment only", {{"nav_environment", "test"}}, 200, "false", ""},
        {"hyphenated full number",
         {{"nav_invoice_sync_enabled", true}, {"nav_tax_number", "12345678-1-42"}},
         200,
         "true",
         "12345678"},
        {"seven digits while off", {{"nav_tax_number", "1234567"}}, 200, "false", "1234567"},
        {"seven digits while on",
         {{"nav_invoice_sync_enabled", true}, {"nav_tax_number", "1234-567"}},
         400,
         "false",
         "1234567"},
    };
    EXPECT_EQ(stored("nav_environment"), "<absent>");
    // A form that names no field of the group must not create its rows.
    patch({{"change_requests_enabled", true}});
    EXPECT_EQ(stored("nav_environment"), "<absent>");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json body = c.fields;
        body["change_requests_enabled"] = true;
        const auto answer = patch(body, c.status);
        if (c.status == 400) {
            EXPECT_EQ(answer["detail"], "A NAV-adószám első 8 számjegye kötelező.");
        }
        EXPECT_EQ(stored("nav_invoice_sync_enabled"), c.enabled);
        EXPECT_EQ(stored("nav_tax_number"), c.tax_number);
        // No case sends the login, so an empty row instead of "<absent>" proves that naming one
        // field writes the whole group with defaults.
        EXPECT_EQ(stored("nav_technical_login"), "");
    }
    // The first case stored "test"; later accepted forms omitted the environment, so its default
    // "live" replaced it.
    EXPECT_EQ(stored("nav_environment"), "live");
}

TEST_P(RuntimeSettings, SecretsThatNoLongerDecryptDoNotBreakTheRead)
{
    settings.secret_encryption_key = "a-strong-secret-encryption-key-for-tests";
    // The rows are planted directly, because a PATCH would encrypt the secrets properly and this
    // state would never arise.
    store("smtp_host", "smtp.example.hu");
    store("smtp_username", "mailer");
    store("mail_from", "iroda@example.hu");
    store("smtp_password_encrypted", "enc:v1:bm90LWEtdG9rZW4");
    store("payment_api_secret_encrypted", "enc:v1:bm90LWEtdG9rZW4");
    store("google_oauth_client_secret_encrypted", "enc:v1:bm90LWEtdG9rZW4");
    store("google_oauth_client_id", "g-id");
    store("google_oauth_enabled", "true");
    store("change_requests_enabled", "");
    const auto view = read();
    // The groups report an unreadable secret differently. Mail and Google still call it configured
    // but not ready, while payment calls it not configured. Fields that are not secret stay
    // visible in both styles.
    EXPECT_NE(view["smtp_error"], "");
    EXPECT_EQ(view["smtp_ready"], false);
    EXPECT_EQ(view["smtp_password_configured"], true);
    EXPECT_EQ(view["smtp_host"], "smtp.example.hu");
    EXPECT_NE(view["payment_configuration_error"], "");
    EXPECT_EQ(view["payment_secret_configured"], false);
    EXPECT_EQ(view["payment_available"], false);
    EXPECT_EQ(view["google_oauth_ready"], false);
    EXPECT_EQ(view["google_oauth_secret_configured"], true);
    EXPECT_EQ(view["google_oauth_client_id"], "g-id");
    // An empty stored switch is off, although an absent one is on.
    EXPECT_EQ(view["change_requests_enabled"], false);
    // The public endpoint must apply the same rule for an empty switch as the admin view.
    EXPECT_EQ(body_of(send({"GET", "/api/public/settings"}))["change_requests_enabled"], false);
}

TEST_P(RuntimeSettings, PreflightNamesEveryMissingPieceInOrder)
{
    settings.secret_encryption_key = "a-strong-secret-encryption-key-for-tests";
    auto preflight = body_of(admin("POST", "/api/admin/payment-preflight"));
    EXPECT_EQ(preflight["ok"], false);
    // Comparing whole JSON arrays makes the order of the messages part of the check. With nothing
    // configured, all seven appear.
    EXPECT_EQ(preflight["issues"],
              json({"Az online fizetés nincs bekapcsolva.",
                    "A SimplePay nincs fizetési szolgáltatóként kiválasztva.",
                    "Hiányzik a SimplePay kereskedői azonosító.", "Hiányzik a SimplePay titkos kulcs.",
                    "A kötelező jogi és számlázási adatok hiányosak.",
                    "Az automatikus Számlázz.hu bizonylatolás nincs bekapcsolva.",
                    "Hiányzik a Számlázz.hu Agent kulcs."}));

    json body = legal_texts();
    // Resolves the first five issues. No environment is sent, so the preflight later reports the
    // default "sandbox".
    body.update({{"change_requests_enabled", true},
                 {"online_payments_enabled", true},
                 {"payment_provider", "simplepay"},
                 {"payment_merchant_id", "M-1"},
                 {"payment_api_secret", "pay-secret"}});
    patch(body);
    // "yes" is accepted as an enabled switch: the message about receipts being off is gone from
    // the next preflight.
    store("szamlazz_receipts_enabled", "yes");
    // An agent key that cannot be decrypted yields two issues, one for the missing key and one for
    // the configuration error.
    store("szamlazz_agent_key_encrypted", "enc:v1:bm90LWEtdG9rZW4");
    preflight = body_of(admin("POST", "/api/admin/payment-preflight"));
    EXPECT_EQ(preflight["simplepay"], json({{"ready", true},
                                            {"environment", "sandbox"},
                                            {"merchant_configured", true},
                                            {"secret_configured", true}}));
    ASSERT_EQ(preflight["issues"].size(), 2u);
    EXPECT_EQ(preflight["issues"][0], "Hiányzik a Számlázz.hu Agent kulcs.");
    // rfind with position 0 is a starts-with test; the error text after the prefix is left open.
    EXPECT_EQ(preflight["issues"][1].get<std::string>().rfind("Számlázz.hu beállítási hiba: ", 0), 0u);

    {
        // The inner scope commits and closes this session before the next request. Encrypting with
        // the same settings object lets the server decrypt the key.
        Session s = db->session();
        set_setting_text(s, "szamlazz_agent_key_encrypted", encrypt_secret(settings, "agent-key"));
        s.commit();
    }
    preflight = body_of(admin("POST", "/api/admin/payment-preflight"));
    EXPECT_EQ(preflight["ok"], true);
    EXPECT_EQ(preflight["issues"], json::array());
    EXPECT_EQ(preflight["szamlazz"], json({{"ready", true},
                                           {"test_selection_only", true},
                                           {"live_issuance", false},
                                           {"agent_key_configured", true}}));
    const auto open = body_of(send({"GET", "/api/public/settings"}));
    // Equality on the whole object also fails if a further field, such as the merchant id, becomes
    // public.
    EXPECT_EQ(open, json({{"public_accounts_enabled", true},
                          {"change_requests_enabled", true},
                          {"online_payments",
                           {{"enabled", true},
                            {"provider", "simplepay"},
                            {"environment", "sandbox"},
                            {"available", true}}},
                          {"receipts", {{"available", true}}}}));
}

TEST_P(RuntimeSettings, LegalTextsAreCompleteWithoutTheTwoOptionalOnes)
{
    json body = legal_texts();
    body["change_requests_enabled"] = true;
    // Blank text is trimmed to an empty string, so a required field holding only spaces counts as
    // missing.
    body["legal_terms"] = "   ";
    patch(body);
    auto legal = send({"GET", "/api/public/legal"});
    EXPECT_EQ(legal.headers().get("Cache-Control"), "no-store");
    EXPECT_EQ(body_of(legal)["complete"], false);
    EXPECT_EQ(body_of(legal)["legal_terms"], "");
    body["legal_terms"] = " Feltételek ";
    // The full body is sent again, because leaving out the other texts would reset them to empty.
    patch(body);
    legal = send({"GET", "/api/public/legal"});
    EXPECT_EQ(body_of(legal)["complete"], true);
    EXPECT_EQ(body_of(legal)["legal_terms"], "Feltételek");
    EXPECT_EQ(body_of(legal)["legal_contact_phone"], "");
    // Pins the size of the public answer, so an added or dropped field is noticed.
    EXPECT_EQ(body_of(legal).size(), 14u);
}

// Without this instantiation the TEST_P bodies would not run; backend_name labels each run with
// its backend.
INSTANTIATE_TEST_SUITE_P(Backends, RuntimeSettings, testing::ValuesIn(test::backends()), test::backend_name);

} // namespace
} // namespace vyx::web
