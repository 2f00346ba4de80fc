/*
 * Checks that the program key for the charges export is read from an encrypted setting, and that
 * an unset key reads as empty text. The test runs once for each database backend.
 */
#include <gtest/gtest.h>

#include "../web_database_fixture.h"
#include "web/official/official_payments.h"
#include "web/platform/secret_store.h"
#include "web/platform/settings_store.h"

namespace vyx::web
{
namespace
{

class OfficialProgramKey : public test::WebDatabaseTest
{};

TEST_P(OfficialProgramKey, ComesSealedFromTheSecretStoreAndHasNoDefault)
{
    // Sealing and reading must use the same encryption key, so one settings object serves both.
    Settings settings;
    settings.secret_encryption_key = "a-long-enough-secret-encryption-key-for-tests";
    auto session = db->session();
    EXPECT_EQ(official_charges_program_key(settings, session), "");

    const std::string key = "00112233445566778899AABBCCDDEEFF";
    set_setting_text(session, OFFICIAL_CHARGES_PROGRAM_KEY_SETTING, encrypt_secret(settings, key));
    session.commit();
    const std::string stored = setting_text(session, OFFICIAL_CHARGES_PROGRAM_KEY_SETTING);
    // The stored text must not contain the key anywhere, not merely differ from it.
    EXPECT_EQ(stored.find(key), std::string::npos);
    EXPECT_EQ(official_charges_program_key(settings, session), key);

    // A value stored in the clear is refused rather than used.
    set_setting_text(session, OFFICIAL_CHARGES_PROGRAM_KEY_SETTING, key);
    EXPECT_THROW(official_charges_program_key(settings, session), SecretValueError);
}

INSTANTIATE_TEST_SUITE_P(Backends, OfficialProgramKey, testing::ValuesIn(test::backends()),
                         test::backend_name);

} // namespace
} // namespace vyx::web
