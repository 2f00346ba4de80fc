/*
 * Wraps OpenSSL for digests, HMAC, AES, key derivation and random bytes, next to hand-written hex,
 * base64 and percent codecs. Many public functions only pick an algorithm or alphabet and hand
 * over to a shared worker such as digest, hmac, encode, decode or aes_cbc. OpenSSL contexts sit in
 * unique_ptrs with their own deleters, so a throw midway still frees them. Wrong key or IV sizes
 * and malformed base64 raise std::invalid_argument, while failures reported by OpenSSL raise
 * std::runtime_error.
 */
#include "common/crypto.h"

#include <memory>
#include <stdexcept>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

namespace vyx::common
{

namespace
{

[[noreturn]] void openssl_failure(const char* what)
{
    // Takes the oldest entry of this thread's error queue, usually the root cause; 0 means the
    // queue is empty and the message is then `what` alone.
    const unsigned long code = ERR_get_error();
    char reason[256] = {0};
    if (code != 0) {
        ERR_error_string_n(code, reason, sizeof(reason));
    }
    // Drops the remaining entries, which a later failure on this thread would otherwise report as
    // its own.
    ERR_clear_error();
    throw std::runtime_error(std::string(what) + (code != 0 ? std::string(": ") + reason : std::string()));
}

// The deleters hold no state, so the unique_ptrs stay as small as raw pointers. unique_ptr does
// not call them for null, so a failed allocation needs no special case.
struct CipherCtxFree
{
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct MacFree
{
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacCtxFree
{
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};
struct KdfFree
{
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxFree
{
    void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* bytes_of(std::string_view data)
{
    return reinterpret_cast<const unsigned char*>(data.data());
}

// Copies nothing: the view is good only while the vector lives and is not resized.
std::string_view view_of(const Bytes& data)
{
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

Bytes digest(const EVP_MD* md, std::string_view data)
{
    Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1) {
        openssl_failure("digest failed");
    }
    out.resize(length);
    return out;
}

// The digest is chosen by name at run time, so a misspelt name compiles and fails only when the
// MAC is initialised.
Bytes hmac(const char* digest_name, std::string_view key, std::string_view data)
{
    std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) {
        openssl_failure("HMAC unavailable");
    }
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac.get()));
    // Length 0 tells OpenSSL to measure the string itself, and the end marker is required because
    // the array is passed without a count. The const_cast is there because the constructor takes a
    // non-const pointer.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest_name), 0),
        OSSL_PARAM_construct_end(),
    };
    // An empty key is legal for HMAC; OpenSSL wants a non-null pointer for it.
    static const unsigned char no_key = 0;
    const unsigned char* key_bytes = key.empty() ? &no_key : bytes_of(key);
    // A failed context allocation is caught here, before its first use.
    if (!ctx || EVP_MAC_init(ctx.get(), key_bytes, key.size(), params) != 1 ||
        EVP_MAC_update(ctx.get(), bytes_of(data), data.size()) != 1) {
        openssl_failure("HMAC failed");
    }
    // Sized for the largest digest OpenSSL supports, then cut to what was written: 32 bytes for
    // SHA-256, 48 for SHA-384.
    Bytes out(EVP_MAX_MD_SIZE);
    std::size_t length = 0;
    if (EVP_MAC_final(ctx.get(), out.data(), &length, out.size()) != 1) {
        openssl_failure("HMAC failed");
    }
    out.resize(length);
    return out;
}

constexpr char STANDARD_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char URL_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view data, const char* alphabet, bool padding)
{
    std::string out;
    // Rounds up to whole groups of four characters: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // The step through unsigned char matters: where char is signed, a byte above 0x7F would be
    // sign-extended and spill ones into the neighbouring bits of the chunk.
    const auto byte = [&](std::size_t k) {
        return static_cast<unsigned>(static_cast<unsigned char>(data[k]));
    };
    // Written as i + 2 < size because size - 2 would wrap around for texts shorter than two bytes.
    for (; i + 2 < data.size(); i += 3) {
        // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46 and comes out as "TWFu".
        const unsigned chunk = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out.push_back(alphabet[(chunk >> 18) & 63]);
        out.push_back(alphabet[(chunk >> 12) & 63]);
        out.push_back(alphabet[(chunk >> 6) & 63]);
        out.push_back(alphabet[chunk & 63]);
    }
    const std::size_t rest = data.size() - i;
    if (rest == 1) {
        // One byte fills two characters, the missing low bits being zero: "M" gives 19 and 16, so
        // "TQ==" or "TQ" without padding.
        const unsigned chunk = byte(i) << 16;
        out.push_back(alphabet[(chunk >> 18) & 63]);
        out.push_back(alphabet[(chunk >> 12) & 63]);
        if (padding) {
            out.append("==");
        }
    } else if (rest == 2) {
        // Two bytes fill three characters: "Ma" gives "TWE=".
        const unsigned chunk = (byte(i) << 16) | (byte(i + 1) << 8);
        out.push_back(alphabet[(chunk >> 18) & 63]);
        out.push_back(alphabet[(chunk >> 12) & 63]);
        out.push_back(alphabet[(chunk >> 6) & 63]);
        if (padding) {
            out.push_back('=');
        }
    }
    return out;
}

// The two alphabets are not mixed: with url set, '+' and '/' give -1, and without it '-' and '_'
// do.
int decode_char(char c, bool url)
{
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == (url ? '-' : '+')) {
        return 62;
    }
    if (c == (url ? '_' : '/')) {
        return 63;
    }
    return -1;
}

Bytes decode(std::string_view text, bool url)
{
    std::size_t end = text.size();
    std::size_t pad = 0;
    // Strips at most two '='. A third one stays in the body and makes the text fail, by its length
    // or as a character outside the alphabet.
    while (end > 0 && text[end - 1] == '=' && pad < 2) {
        --end;
        ++pad;
    }
    const std::size_t body = end;
    // Padding, where present, must complete a group of four in both forms. Without it only the url
    // form may end in a partial group, so "TQ" passes there and throws in the standard form.
    if (pad > 0 ? (body + pad) % 4 != 0 : (!url && body % 4 != 0)) {
        throw std::invalid_argument("base64: wrong length or padding");
    }
    // A single leftover character carries 6 bits, too few for a byte.
    if (body % 4 == 1) {
        throw std::invalid_argument("base64: wrong length");
    }
    Bytes out;
    out.reserve(body * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < body; ++i) {
        const int value = decode_char(text[i], url);
        if (value < 0) {
            throw std::invalid_argument("base64: character outside the alphabet");
        }
        // Old bits run off the top of the buffer harmlessly, since only the lowest 12 are ever
        // needed. For "TQ", 19 and then 16 give 1232 with 12 bits held; shifting right by 4 yields
        // 77, which is 'M'.
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

Bytes aes_cbc(bool encrypt, const Bytes& key, const Bytes& iv, std::string_view input)
{
    // Checked by hand because OpenSSL receives bare pointers and would read 16 bytes from each
    // whatever the vectors hold.
    if (key.size() != 16 || iv.size() != 16) {
        throw std::invalid_argument("AES-128-CBC needs a 16-byte key and a 16-byte IV");
    }
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data(),
                                  encrypt ? 1 : 0) != 1) {
        openssl_failure("AES-128-CBC init failed");
    }
    // Padding adds 1 to 16 bytes, so a 16-byte input encrypts to 32 and an empty one to 16.
    Bytes out(input.size() + 16);
    int length = 0;
    int final_length = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &length, bytes_of(input), static_cast<int>(input.size())) !=
            1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + length, &final_length) != 1) {
        // The details are discarded and the queue emptied, so a rejected ciphertext leaves no
        // entry for a later openssl_failure to pick up.
        ERR_clear_error();
        throw std::runtime_error(encrypt ? "AES-128-CBC encryption failed" : "AES-128-CBC decryption failed");
    }
    out.resize(static_cast<std::size_t>(length + final_length));
    return out;
}

} // namespace

std::string to_hex(const Bytes& bytes)
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        // High half first: 0xAF becomes "af".
        out.push_back(HEX[byte >> 4]);
        out.push_back(HEX[byte & 0xF]);
    }
    return out;
}

std::string percent_decode_lenient(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the '%', so "%4" at the end of the text is copied as it
        // stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_digit_value(text[i + 1]);
            const int low = hex_digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                // With the loop's own increment this steps over the whole escape. Decoded output
                // is not scanned again: "%2541" becomes "%41", not "A".
                i += 2;
                continue;
            }
        }
        // After a bad escape only the '%' is copied and reading resumes right behind it, so "%%41"
        // becomes "%A".
        out.push_back(text[i]);
    }
    return out;
}

std::string sha1_hex(std::string_view data)
{
    return to_hex(digest(EVP_sha1(), data));
}

std::string sha256_hex(std::string_view data)
{
    return to_hex(digest(EVP_sha256(), data));
}

std::string sha512_hex(std::string_view data)
{
    return to_hex(digest(EVP_sha512(), data));
}

std::string sha3_512_hex(std::string_view data)
{
    return to_hex(digest(EVP_sha3_512(), data));
}

Bytes sha256(std::string_view data)
{
    return digest(EVP_sha256(), data);
}

Bytes hmac_sha256(std::string_view key, std::string_view data)
{
    return hmac("SHA256", key, data);
}

Bytes hmac_sha384(std::string_view key, std::string_view data)
{
    return hmac("SHA384", key, data);
}

std::string hmac_sha256_hex(std::string_view key, std::string_view data)
{
    return to_hex(hmac_sha256(key, data));
}

std::string base64_encode(std::string_view data)
{
    return encode(data, STANDARD_ALPHABET, true);
}

std::string base64_encode(const Bytes& data)
{
    return encode(view_of(data), STANDARD_ALPHABET, true);
}

std::string base64url_encode(std::string_view data, bool padding)
{
    return encode(data, URL_ALPHABET, padding);
}

std::string base64url_encode(const Bytes& data, bool padding)
{
    return encode(view_of(data), URL_ALPHABET, padding);
}

Bytes base64_decode(std::string_view text)
{
    return decode(text, false);
}

Bytes base64url_decode(std::string_view text)
{
    return decode(text, true);
}

Bytes random_bytes(std::size_t count)
{
    Bytes out(count);
    // A count of 0 returns an empty result without calling OpenSSL. On failure this throws, so the
    // zero-filled buffer never reaches the caller as if it were random.
    if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
        openssl_failure("no random bytes");
    }
    return out;
}

// The default 32 bytes give 43 characters: 40 for the first 30 bytes and 3 for the last two.
std::string random_token(std::size_t byte_count)
{
    return base64url_encode(random_bytes(byte_count), false);
}

std::string random_hex(std::size_t byte_count)
{
    return to_hex(random_bytes(byte_count));
}

bool constant_time_equals(std::string_view a, std::string_view b)
{
    // Walks the longer text whatever the contents, so only the lengths can show.
    const std::size_t length = std::max(a.size(), b.size());
    // Starts at 1 for unequal lengths because the shorter text is read as if filled up with zero
    // bytes; otherwise "a" would equal "a" followed by a NUL.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < length; ++i) {
        const auto left = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        const auto right = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        // Differences are gathered instead of returning at the first one, so the number of rounds
        // does not depend on where the texts differ.
        difference |= static_cast<unsigned char>(left ^ right);
    }
    return difference == 0;
}

Bytes aes128_cbc_encrypt(const Bytes& key, const Bytes& iv, std::string_view plain)
{
    return aes_cbc(true, key, iv, plain);
}

Bytes aes128_cbc_decrypt(const Bytes& key, const Bytes& iv, const Bytes& cipher)
{
    return aes_cbc(false, key, iv, view_of(cipher));
}

// Returns the ciphertext with the tag behind it, the layout aes256_gcm_decrypt expects. GCM
// requires that an IV is not reused under the same key; nothing here checks that, so it is up to
// the caller.
Bytes aes256_gcm_encrypt(const Bytes& key, const Bytes& iv, std::string_view plain, std::string_view aad)
{
    if (key.size() != 32 || iv.empty()) {
        throw std::invalid_argument("AES-256-GCM needs a 32-byte key and an IV");
    }
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // Initialisation is split in two because the IV length has to be set before the IV itself is
    // read.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data()) != 1) {
        openssl_failure("AES-256-GCM init failed");
    }
    int length = 0;
    // A null output buffer marks the input as additional data: it is covered by the tag but not
    // written out. It has to go in before the plaintext.
    if (!aad.empty() &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes_of(aad), static_cast<int>(aad.size())) != 1) {
        openssl_failure("AES-256-GCM failed");
    }
    // GCM keeps the length of the text, so the extra 16 bytes are for the tag: 5 bytes of
    // plaintext give 21.
    Bytes out(plain.size() + 16);
    int final_length = 0;
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &length, bytes_of(plain), static_cast<int>(plain.size())) !=
            1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + length, &final_length) != 1) {
        openssl_failure("AES-256-GCM failed");
    }
    const auto cipher_length = static_cast<std::size_t>(length + final_length);
    // The tag exists only once EncryptFinal has run.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + cipher_length) != 1) {
        openssl_failure("AES-256-GCM tag failed");
    }
    out.resize(cipher_length + 16);
    return out;
}

Bytes aes256_gcm_decrypt(const Bytes& key, const Bytes& iv, const Bytes& cipher_and_tag, std::string_view aad)
{
    if (key.size() != 32 || iv.empty()) {
        throw std::invalid_argument("AES-256-GCM needs a 32-byte key and an IV");
    }
    // Exactly 16 bytes is valid: a tag over an empty text.
    if (cipher_and_tag.size() < 16) {
        throw std::runtime_error("AES-256-GCM message too short");
    }
    const std::size_t cipher_length = cipher_and_tag.size() - 16;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data()) != 1) {
        openssl_failure("AES-256-GCM init failed");
    }
    int length = 0;
    if (!aad.empty() &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes_of(aad), static_cast<int>(aad.size())) != 1) {
        openssl_failure("AES-256-GCM failed");
    }
    Bytes out(cipher_length + 16);
    if (EVP_DecryptUpdate(ctx.get(), out.data(), &length, cipher_and_tag.data(),
                          static_cast<int>(cipher_length)) != 1) {
        openssl_failure("AES-256-GCM failed");
    }
    Bytes tag(cipher_and_tag.end() - 16, cipher_and_tag.end());
    int final_length = 0;
    // DecryptFinal does the comparison, so the tag must be set first. Until it succeeds the bytes
    // in `out` are unverified, and the throw discards them.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out.data() + length, &final_length) != 1) {
        ERR_clear_error();
        throw std::runtime_error("AES-256-GCM authentication failed");
    }
    out.resize(static_cast<std::size_t>(length + final_length));
    return out;
}

Bytes hkdf_sha256(const Bytes& key, std::string_view salt, std::string_view info, std::size_t length)
{
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) {
        openssl_failure("HKDF unavailable");
    }
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    static char digest_name[] = "SHA256";
    // Room for the fullest case: digest, key, salt, info and the end marker. An added parameter
    // needs a larger array.
    OSSL_PARAM params[5];
    std::size_t n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key.data()),
                                                    key.size());
    // Empty salt and info are left out, and n advances only for entries in use, so the list has no
    // gaps.
    if (!salt.empty()) {
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()),
                                                        salt.size());
    }
    if (!info.empty()) {
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                                        info.size());
    }
    params[n] = OSSL_PARAM_construct_end();
    Bytes out(length);
    // HKDF yields at most 255 blocks, 8160 bytes with SHA-256; a longer request ends in the
    // exception.
    if (!ctx || EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
        openssl_failure("HKDF failed");
    }
    return out;
}

// n must be a power of two above 1, or OpenSSL refuses and this throws. OpenSSL also refuses when
// the work area exceeds the limit passed in, so the limit grows with the parameters: n = 16384, r
// = 8, p = 1 gives 1024 * 16387 + 1048576 = 17828864 bytes.
Bytes scrypt(std::string_view password, std::string_view salt, std::uint64_t n, std::uint64_t r,
             std::uint64_t p, std::size_t length)
{
    // Room for the work area scrypt needs (128 * r * (n + p) bytes) and a margin.
    const std::uint64_t max_memory = 128 * r * (n + p + 2) + (1u << 20);
    Bytes out(length);
    if (EVP_PBE_scrypt(password.data(), password.size(), bytes_of(salt), salt.size(), n, r, p, max_memory,
                       out.data(), out.size()) != 1) {
        openssl_failure("scrypt failed");
    }
    return out;
}

} // namespace vyx::common
