/*
 * Turns a secret text into a prefixed, encrypted text and back, with one key derived at
 * construction and unchanged afterwards. Sealing joins a fresh IV and the cipher output, encodes
 * them and adds the prefix; opening undoes these steps in reverse. Both sides must pass the same
 * field name, and an empty text passes through both unchanged.
 */
#include "net/venue/secret_sealer.h"

#include <stdexcept>

#include "common/errors.h"

namespace vyx::net::venue
{
namespace
{

constexpr std::size_t IV_SIZE = 12;
constexpr std::size_t TAG_SIZE = 16;
// Salt and info shape the derived key: changing either makes values sealed earlier impossible to
// open.
constexpr const char* KDF_SALT = "vyx-kavro-venue-secrets";
constexpr const char* KDF_INFO = "billing-settings-package v1";

} // namespace

SecretSealer::SecretSealer(std::string_view venue_key)
{
    if (venue_key.empty())
        throw UserError("A helyszínkulcs hiányzik, a titkos beállítások nem zárhatók le.");
    const common::Bytes input(venue_key.begin(), venue_key.end());
    m_key = common::hkdf_sha256(input, KDF_SALT, KDF_INFO, 32);
}

// Looks at the prefix only; whether the rest decodes and fits the key is known only after open.
bool SecretSealer::is_sealed(std::string_view value)
{
    return value.starts_with(PREFIX);
}

std::string SecretSealer::seal(std::string_view plain, std::string_view field) const
{
    if (plain.empty())
        return {};
    const common::Bytes iv = common::random_bytes(IV_SIZE);
    // The IV goes first because open cuts it off by position.
    common::Bytes sealed = iv;
    const common::Bytes cipher = common::aes256_gcm_encrypt(m_key, iv, plain, field);
    sealed.insert(sealed.end(), cipher.begin(), cipher.end());
    return std::string(PREFIX) + common::base64url_encode(sealed, false);
}

std::string SecretSealer::open(std::string_view sealed, std::string_view field) const
{
    if (sealed.empty())
        return {};
    if (!is_sealed(sealed))
        throw UserError(OPEN_FAILED);
    try {
        const common::Bytes bytes = common::base64url_decode(sealed.substr(std::string_view(PREFIX).size()));
        // 12 + 16 = 28 bytes is the least that can hold an IV and a tag; the check also keeps the
        // iterators below within the buffer.
        if (bytes.size() < IV_SIZE + TAG_SIZE)
            throw UserError(OPEN_FAILED);
        const common::Bytes iv(bytes.begin(), bytes.begin() + IV_SIZE);
        const common::Bytes cipher(bytes.begin() + IV_SIZE, bytes.end());
        const common::Bytes plain = common::aes256_gcm_decrypt(m_key, iv, cipher, field);
        return std::string(plain.begin(), plain.end());
    } catch (const std::exception&) {
        // Malformed text and a failed tag look the same to the operator: the key does not fit.
        throw UserError(OPEN_FAILED);
    }
}

// Decrypts fully and discards the text. An empty value counts as opening, since open returns it
// without using the key.
bool SecretSealer::opens(std::string_view sealed, std::string_view field) const
{
    try {
        open(sealed, field);
        return true;
    } catch (const UserError&) {
        return false;
    }
}

} // namespace vyx::net::venue
