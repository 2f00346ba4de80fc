/*
 * Turns secrets into authenticated text tokens and back, with both keys taken from one configured
 * source. A token holds, in order, a version byte, 8 bytes of time, a 16-byte IV, the AES-CBC
 * cipher text and a 32-byte HMAC over all that precedes it; base64url and a prefix make it text.
 * Reading undoes this in reverse and checks the HMAC before it decrypts.
 */
#include "web/platform/secret_store.h"

#include <chrono>
#include <cstdint>

#include "common/crypto.h"

namespace vyx::web
{
namespace
{

const char* const MISSING_KEY = "A titkos adatok mentéséhez erős VYX_SECRET_ENCRYPTION_KEY szükséges.";
const char* const UNSUPPORTED = "A tárolt titok formátuma nem támogatott.";
// Shared by all failures after the prefix check, so a caller cannot tell a wrong key from a
// damaged token.
const char* const UNDECRYPTABLE = "A tárolt titok nem fejthető vissza.";

constexpr std::uint8_t TOKEN_VERSION = 0x80;
constexpr std::size_t TIME_SIZE = 8;
constexpr std::size_t IV_SIZE = 16;
constexpr std::size_t MAC_SIZE = 32;
constexpr std::size_t BLOCK_SIZE = 16;

struct TokenKey
{
    std::string signing;
    common::Bytes encryption;
};

// Derived on every call so that a changed key source is never served from a cache.
TokenKey derive_key(const Settings& settings)
{
    const std::string source = secret_key_source(settings);
    if (source.empty()) {
        throw SecretConfigError();
    }
    // The digest has 32 bytes whatever the length of the source: the first 16 sign, the last 16
    // are the AES-128 key.
    const common::Bytes digest = common::sha256(source);
    TokenKey key;
    key.signing.assign(digest.begin(), digest.begin() + 16);
    key.encryption.assign(digest.begin() + 16, digest.end());
    return key;
}

// Borrows the bytes, so they must outlive the view. The offset may not exceed the size, because
// the subtraction is unsigned; a larger count is cut to what remains.
std::string_view as_view(const common::Bytes& bytes, std::size_t offset = 0,
                         std::size_t count = std::string::npos)
{
    const auto size = std::min(count, bytes.size() - offset);
    return {reinterpret_cast<const char*>(bytes.data()) + offset, size};
}

// Decodes each sequence to its code point in order to check its range. C3 A9, for example, gives 3
// from the lead byte, then 3 * 64 + 0x29 = 0xE9.
bool is_valid_utf8(const common::Bytes& bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            code = lead & 0x07;
        } else {
            return false;
        }
        // i + extra is the last byte of the sequence, so a text cut off in mid-character is
        // refused before it is read.
        if (i + extra >= bytes.size()) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (bytes[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static const std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        // Indexed by the number of following bytes: C0 80 decodes to 0, below the 0x80 that a
        // two-byte form must reach.
        if (code < minimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

} // namespace

SecretConfigError::SecretConfigError() : UserError(MISSING_KEY) {}

std::string secret_key_source(const Settings& settings)
{
    return settings.secret_encryption_key.empty() ? settings.admin_token : settings.secret_encryption_key;
}

std::string encrypt_secret(const Settings& settings, std::string_view value, const common::Clock& clock)
{
    // Answered before the key is derived, so an empty secret can be stored with no key configured.
    if (value.empty()) {
        return {};
    }
    const TokenKey key = derive_key(settings);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(clock.now_utc().time_since_epoch()).count();
    const common::Bytes iv = common::random_bytes(IV_SIZE);
    const common::Bytes cipher = common::aes128_cbc_encrypt(key.encryption, iv, value);

    common::Bytes token;
    token.reserve(1 + TIME_SIZE + IV_SIZE + cipher.size() + MAC_SIZE);
    token.push_back(TOKEN_VERSION);
    const auto stamp = static_cast<std::uint64_t>(seconds < 0 ? 0 : seconds);
    // Most significant byte first; a time before 1970 has been raised to zero above.
    for (int shift = 56; shift >= 0; shift -= 8) {
        token.push_back(static_cast<std::uint8_t>(stamp >> shift));
    }
    token.insert(token.end(), iv.begin(), iv.end());
    token.insert(token.end(), cipher.begin(), cipher.end());
    // Covers the version, time, IV and cipher text but not the text prefix; it has to be computed
    // before the MAC itself is appended.
    const common::Bytes mac = common::hmac_sha256(key.signing, as_view(token));
    token.insert(token.end(), mac.begin(), mac.end());
    return std::string(SECRET_PREFIX) + common::base64url_encode(token, true);
}

std::string decrypt_secret(const Settings& settings, std::string_view value)
{
    if (value.empty()) {
        return {};
    }
    if (value.substr(0, SECRET_PREFIX.size()) != SECRET_PREFIX) {
        throw SecretValueError(UNSUPPORTED);
    }
    const TokenKey key = derive_key(settings);
    common::Bytes token;
    try {
        token = common::base64url_decode(value.substr(SECRET_PREFIX.size()));
    } catch (const std::exception&) {
        throw SecretValueError(UNDECRYPTABLE);
    }
    const std::size_t header = 1 + TIME_SIZE + IV_SIZE;
    // The shortest token is 1 + 8 + 16 + 16 + 32 = 73 bytes, and longer ones grow in steps of 16.
    // The size test comes first because token[0] and the unsigned subtractions rely on it.
    if (token.size() < header + BLOCK_SIZE + MAC_SIZE || token[0] != TOKEN_VERSION ||
        (token.size() - header - MAC_SIZE) % BLOCK_SIZE != 0) {
        throw SecretValueError(UNDECRYPTABLE);
    }
    const std::size_t signed_size = token.size() - MAC_SIZE;
    const common::Bytes expected = common::hmac_sha256(key.signing, as_view(token, 0, signed_size));
    // The comparison takes the same time wherever the bytes differ, so timing does not reveal how
    // much of a MAC was right.
    if (!common::constant_time_equals(as_view(expected), as_view(token, signed_size))) {
        throw SecretValueError(UNDECRYPTABLE);
    }
    // The time stamp is skipped: it is covered by the MAC but sets no expiry.
    const common::Bytes iv(token.begin() + 1 + TIME_SIZE, token.begin() + header);
    const common::Bytes cipher(token.begin() + header, token.begin() + signed_size);
    common::Bytes plain;
    try {
        plain = common::aes128_cbc_decrypt(key.encryption, iv, cipher);
    } catch (const std::exception&) {
        throw SecretValueError(UNDECRYPTABLE);
    }
    if (!is_valid_utf8(plain)) {
        throw SecretValueError(UNDECRYPTABLE);
    }
    return {plain.begin(), plain.end()};
}

} // namespace vyx::web
