/*
 * Carries deployment values into the settings store through one session and commits once at the
 * end. Blank values are skipped, so what is already stored stays in force. The helpers normalise
 * or reject a value before it is written, and a SettingsError leaves the function before the
 * commit.
 */
#include "web/operations/deployment_settings.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "common/crypto.h"
#include "common/json.h"
#include "common/text.h"
#include "web/accounts/admin_access.h"
#include "web/official/official_payments.h"
#include "web/platform/secret_store.h"
#include "web/platform/session.h"
#include "web/platform/settings.h"
#include "web/platform/settings_store.h"
#include "web/receipts/receipt_configuration.h"

namespace vyx::web
{

namespace
{

// Trims and lowercases before comparing, so " Igen " is stored as "true" and "NO" as "false";
// other text is refused rather than read as false.
std::string test_account_text(const std::string& raw)
{
    const auto text = common::ascii_lower(common::trim(raw));
    if (text == "true" || text == "1" || text == "yes" || text == "igen")
        return "true";
    if (text == "false" || text == "0" || text == "no" || text == "nem")
        return "false";
    throw SettingsError("szamlazz_test_account",
                        "Érvénytelen beállítás: VYX_SZAMLAZZ_TEST_ACCOUNT (szamlazz_test_account) értéke nem "
                        "logikai érték.");
}

std::string vat_defaults_text(const std::string& raw)
{
    // With exceptions off, malformed text parses to a discarded value, which is not an object, so
    // broken JSON and a valid array such as [27] meet the same error.
    const auto parsed = nlohmann::json::parse(raw, nullptr, false);
    if (!parsed.is_object())
        throw SettingsError(
            "szamlazz_vat_defaults",
            "Érvénytelen beállítás: VYX_SZAMLAZZ_VAT_DEFAULTS (szamlazz_vat_defaults) értéke nem "
            "JSON-objektum.");
    return common::dumps(parsed);
}

// An empty result never equals the non-empty program key it is compared with, so a value that
// cannot be decrypted gets sealed again.
std::string stored_program_key(const Settings& settings, Session& session)
{
    try {
        return decrypt_secret(settings, setting_text(session, OFFICIAL_CHARGES_PROGRAM_KEY_SETTING, ""));
    } catch (const UserError&) {
        // A seal of another key source is replaced by the deployment's value.
        return {};
    }
}

} // namespace

void apply_deployment_settings(const Settings& settings, Session& session)
{
    const auto program_key = common::trim(settings.official_charges_program_key);
    // The comparison is made on the decrypted text, so an unchanged key causes no new encryption
    // and no write.
    if (!program_key.empty() && stored_program_key(settings, session) != program_key)
        set_setting_text(session, OFFICIAL_CHARGES_PROGRAM_KEY_SETTING,
                         encrypt_secret(settings, program_key, session.clock()));
    if (!common::trim(settings.szamlazz_vat_defaults).empty())
        set_setting_text(session, receipts::VAT_DEFAULTS_SETTING,
                         vat_defaults_text(settings.szamlazz_vat_defaults));
    if (!common::trim(settings.szamlazz_test_account).empty())
        set_setting_text(session, receipts::TEST_ACCOUNT_SETTING,
                         test_account_text(settings.szamlazz_test_account));

    const auto token = common::trim(settings.developer_setup_token);
    if (!token.empty() && developer_account(session).password_hash.empty()) {
        // Only the hash is stored; the token itself cannot be read back from the settings.
        const auto hash = common::sha256_hex(token);
        // The same token again (a restart) keeps its first expiry.
        if (setting_text(session, DEVELOPER_SETUP_TOKEN_KEY) != hash) {
            // A configured 0 or negative number of hours counts as 1, so a new token is not
            // expired from the start.
            const auto hours = std::max<std::int64_t>(settings.developer_setup_token_hours, 1);
            set_setting_text(session, DEVELOPER_SETUP_TOKEN_KEY, hash);
            set_setting_text(session, DEVELOPER_SETUP_EXPIRES_KEY,
                             common::utc_iso(session.clock().now_utc() + std::chrono::hours(hours)));
        }
    }
    session.commit();
}

} // namespace vyx::web
