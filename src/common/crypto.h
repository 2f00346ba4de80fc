#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vyx::common
{

using Bytes = std::vector<std::uint8_t>;

// Lower-case hex digests.
std::string sha1_hex(std::string_view data);
std::string sha256_hex(std::string_view data);
std::string sha512_hex(std::string_view data);
std::string sha3_512_hex(std::string_view data);
Bytes sha256(std::string_view data);

Bytes hmac_sha256(std::string_view key, std::string_view data);
Bytes hmac_sha384(std::string_view key, std::string_view data);
std::string hmac_sha256_hex(std::string_view key, std::string_view data);

std::string to_hex(const Bytes& bytes);

// The value of one hex digit of either case; -1 for any other character.
constexpr int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "%C5%91" decoded to its bytes; an escape cut short or not in hex stays as written, and so does "+".
std::string percent_decode_lenient(std::string_view text);

// Base64: strict (with padding) and URL-safe (with padding unless told otherwise).
std::string base64_encode(std::string_view data);
std::string base64_encode(const Bytes& data);
std::string base64url_encode(std::string_view data, bool padding = true);
std::string base64url_encode(const Bytes& data, bool padding = true);
// Throw std::invalid_argument on malformed input; the url form accepts missing padding.
Bytes base64_decode(std::string_view text);
Bytes base64url_decode(std::string_view text);

// Cryptographically random bytes (OpenSSL RAND_bytes).
Bytes random_bytes(std::size_t count);
// Random bytes as unpadded base64url ("token_urlsafe").
std::string random_token(std::size_t byte_count = 32);
std::string random_hex(std::size_t byte_count);

// Constant-time comparison of two texts of any length.
bool constant_time_equals(std::string_view a, std::string_view b);

// AES-128-CBC with PKCS#7 padding; AES-256-GCM with a 12-byte IV and 16-byte tag appended.
Bytes aes128_cbc_encrypt(const Bytes& key, const Bytes& iv, std::string_view plain);
Bytes aes128_cbc_decrypt(const Bytes& key, const Bytes& iv, const Bytes& cipher); // throws std::runtime_error
Bytes aes256_gcm_encrypt(const Bytes& key, const Bytes& iv, std::string_view plain,
                         std::string_view aad = {});
Bytes aes256_gcm_decrypt(const Bytes& key, const Bytes& iv, const Bytes& cipher_and_tag,
                         std::string_view aad = {}); // throws std::runtime_error when the tag fails

// HKDF-SHA256.
Bytes hkdf_sha256(const Bytes& key, std::string_view salt, std::string_view info, std::size_t length);

// scrypt through EVP_PBE_scrypt.
Bytes scrypt(std::string_view password, std::string_view salt, std::uint64_t n, std::uint64_t r,
             std::uint64_t p, std::size_t length);

} // namespace vyx::common
