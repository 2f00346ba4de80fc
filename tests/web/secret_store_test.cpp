/*
 * Checks secret encryption from outside: text goes through encrypt_secret and comes back through
 * decrypt_secret, or fails with one of the error texts held as constants here. The key is derived
 * from the Settings that keyed builds, so a test changes the key by changing the administrator
 * token or the encryption key. Failures pass through decrypt_error, which turns an exception into
 * text that can be compared. One test takes a token apart byte by byte and so pins the stored
 * format, which values already in a database depend on.
 */
#include "web/platform/secret_store.h"

#include <gtest/gtest.h>

#include "common/crypto.h"

namespace vyx::web
{
namespace
{

const std::string UNDECRYPTABLE = "A tárolt titok nem fejthető vissza.";
const std::string UNSUPPORTED = "A tárolt titok formátuma nem támogatott.";
const std::string MISSING_KEY = "A titkos adatok mentéséhez erős VYX_SECRET_ENCRYPTION_KEY szükséges.";

// With encryption_key left empty the administrator token is the key source; a non-empty one takes
// its place.
Settings keyed(const std::string& admin_token, const std::string& encryption_key = "")
{
    Settings settings;
    settings.admin_token = admin_token;
    settings.secret_encryption_key = encryption_key;
    return settings;
}

// Returns the message of the exception that decrypt_secret throws. A configuration error gets the
// prefix "config: ", so a missing key can't pass for a damaged value, and "decrypted" stands for
// no exception at all.
std::string decrypt_error(const Settings& settings, const std::string& stored)
{
    try {
        decrypt_secret(settings, stored);
    } catch (const SecretValueError& error) {
        return error.what();
    } catch (const SecretConfigError& error) {
        return std::string("config: ") + error.what();
    }
    return "decrypted";
}

TEST(SecretStore, RoundTripsAndEncryptsTheSameTextDifferentlyEachTime)
{
    const Settings settings = keyed("admin-token");
    const std::string first = encrypt_secret(settings, "jelszó-123");
    const std::string second = encrypt_secret(settings, "jelszó-123");
    // Equal tokens would reveal that two stored secrets are the same, so both must differ and
    // still decrypt under the one key.
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind("enc:v1:", 0), 0u);
    EXPECT_EQ(decrypt_secret(settings, first), "jelszó-123");
    EXPECT_EQ(decrypt_secret(settings, second), "jelszó-123");
    // Empty text stays empty in both directions and never becomes a token.
    EXPECT_EQ(encrypt_secret(settings, ""), "");
    EXPECT_EQ(decrypt_secret(settings, ""), "");
}

TEST(SecretStore, TokenHasTheAuthenticatedLayoutUnderTheDerivedKey)
{
    common::FakeClock clock;
    const Settings settings = keyed("admin-token", "strong-key");
    const std::string stored = encrypt_secret(settings, "abc", clock);
    // Skips the seven characters of "enc:v1:"; what follows is the Base64 body.
    const std::string body = stored.substr(7);
    EXPECT_EQ(body.size() % 4, 0u) << "padded URL-safe Base64";
    EXPECT_EQ(body.find_first_of("+/"), std::string::npos);
    const common::Bytes token = common::base64url_decode(body);
    // Version byte, time stamp, IV, cipher text and HMAC, in that order. The three bytes of "abc"
    // are padded to one 16-byte AES block, which makes 73 bytes. This has to be an ASSERT, because
    // the offsets below would run outside a shorter token.
    ASSERT_EQ(token.size(), 1u + 8 + 16 + 16 + 32);
    EXPECT_EQ(token[0], 0x80);
    std::uint64_t stamp = 0;
    for (int i = 1; i <= 8; ++i) {
        // The stamp is big-endian: the first byte read ends up as the highest.
        stamp = (stamp << 8) | token[i];
    }
    // The fake clock's start, 2026-05-01 10:00:00 UTC, in whole seconds.
    EXPECT_EQ(stamp, 1777629600u);
    // HMAC key: first half of SHA-256 of the key source; AES key: the second half.
    const common::Bytes digest = common::sha256("strong-key");
    const std::string signing(digest.begin(), digest.begin() + 16);
    const common::Bytes encryption(digest.begin() + 16, digest.end());
    // The HMAC covers everything before its own 32 bytes, so the version, stamp and IV are
    // authenticated along with the cipher text.
    const std::string signed_part(token.begin(), token.end() - 32);
    EXPECT_EQ(common::hmac_sha256(signing, signed_part), common::Bytes(token.end() - 32, token.end()));
    const common::Bytes iv(token.begin() + 9, token.begin() + 25);
    const common::Bytes cipher(token.begin() + 25, token.end() - 32);
    EXPECT_EQ(common::aes128_cbc_decrypt(encryption, iv, cipher), common::Bytes({'a', 'b', 'c'}));
}

TEST(SecretStore, ChangedKeySourceMakesStoredSecretsUndecryptable)
{
    const std::string under_token = encrypt_secret(keyed("token-one"), "titok");
    // Setting an encryption key replaces the administrator token as the key source.
    EXPECT_EQ(decrypt_error(keyed("token-one", "new-key"), under_token), UNDECRYPTABLE);
    // Another administrator token is another key.
    EXPECT_EQ(decrypt_error(keyed("token-two"), under_token), UNDECRYPTABLE);
    // The encryption key wins over the token: same key, other token still decrypts.
    const std::string under_key = encrypt_secret(keyed("token-one", "shared-key"), "titok");
    EXPECT_EQ(decrypt_secret(keyed("token-two", "shared-key"), under_key), "titok");
}

TEST(SecretStore, MalformedStoredValuesGiveTheirTexts)
{
    const Settings settings = keyed("admin-token");
    const std::string good = encrypt_secret(settings, "titok");
    std::string flipped = good;
    // Swaps one character for another that is sure to differ. The 73-byte token encodes to 100
    // characters ending in "==", and the sixth from the end lies in the last full group, where all
    // six bits count. The change therefore reaches a byte of the HMAC.
    flipped[flipped.size() - 6] = flipped[flipped.size() - 6] == 'A' ? 'B' : 'A';

    // The exact, case-sensitive prefix decides which text is given: with it a bad body is
    // undecryptable, without it even a good body is an unsupported format.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"enc:v1:", UNDECRYPTABLE},
        {"enc:v1:not base64 !!", UNDECRYPTABLE},
        {"enc:v1:" + common::base64url_encode(std::string(60, 'x')), UNDECRYPTABLE},
        {flipped, UNDECRYPTABLE},
        {"hunter2", UNSUPPORTED},
        {"ENC:V1:" + good.substr(7), UNSUPPORTED},
        {good.substr(7), UNSUPPORTED},
    };
    for (const auto& [stored, expected] : cases) {
        EXPECT_EQ(decrypt_error(settings, stored), expected) << stored;
    }
}

TEST(SecretStore, ClearTextThatIsNotUtf8DoesNotDecrypt)
{
    const Settings settings = keyed("admin-token");
    // The token itself is valid here, so the refusal can only come from checking the decrypted
    // bytes as UTF-8.
    const std::string stored = encrypt_secret(settings, std::string("\xff\xfe", 2));
    EXPECT_EQ(decrypt_error(settings, stored), UNDECRYPTABLE);
}

TEST(SecretStore, EmptyKeySourceIsAConfigurationError)
{
    const Settings empty = keyed("");
    EXPECT_THROW(encrypt_secret(empty, "x"), SecretConfigError);
    EXPECT_EQ(encrypt_secret(empty, ""), "");
    // The body "abc" is too short to be a token, yet the missing key is what gets reported: the
    // key is needed before the body is judged.
    EXPECT_EQ(decrypt_error(empty, "enc:v1:abc"), "config: " + MISSING_KEY);
    // Without the prefix the value is refused as unsupported before any key is needed.
    EXPECT_EQ(decrypt_error(empty, "plain"), UNSUPPORTED);
    EXPECT_EQ(decrypt_secret(empty, ""), "");
}

} // namespace
} // namespace vyx::web
