/*
 * Builds the two parts of a Web Push request that need cryptography: the VAPID Authorization value
 * and the encrypted message body. Key pairs travel between calls as plain bytes and become OpenSSL
 * objects, owned by smart pointers, only inside a call. The token is signed with the long-lived
 * private key, while each body uses a fresh key pair, ECDH, HKDF and AES-128-GCM. Failed checks go
 * through one helper that throws std::runtime_error.
 */
#include "web/portal/push_crypto.h"

#include <memory>
#include <stdexcept>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include "common/json.h"

namespace vyx::web::portal
{

namespace
{

// These deleters let unique_ptr own OpenSSL handles, so a throw from fail halfway through a
// sequence still releases them.
struct PkeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree
{
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct CipherCtxFree
{
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Does not return, so the code after a check may rely on the check having held.
[[noreturn]] void fail(const char* what)
{
    throw std::runtime_error(std::string("web push: ") + what);
}

Pkey generate_p256()
{
    Pkey key(EVP_EC_gen("P-256"));
    if (!key)
        fail("key generation failed");
    return key;
}

common::Bytes public_point_of(EVP_PKEY* key)
{
    // An uncompressed P-256 point is the byte 0x04 followed by X and Y of 32 bytes each, 65 in
    // total. A compressed point has 33 bytes and fails the length test.
    common::Bytes point(65);
    std::size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length) !=
            1 ||
        length != 65 || point[0] != 0x04)
        fail("public key unreadable");
    return point;
}

Pkey public_key_from_point(const common::Bytes& point)
{
    // The size is tested first, so point[0] is not read from an empty vector.
    if (point.size() != 65 || point[0] != 0x04)
        fail("subscription key is not an uncompressed P-256 point");
    // The builder holds only pointers to the pushed values until OSSL_PARAM_BLD_to_param copies
    // them, so point must stay alive and unchanged up to that call.
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> builder(OSSL_PARAM_BLD_new(),
                                                                            OSSL_PARAM_BLD_free);
    // "prime256v1" is OpenSSL's name for the curve generate_p256 asks for as "P-256"; both sides
    // of the key agreement must be on the same curve.
    OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(builder.get()),
                                                                   OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    // EVP_PKEY_fromdata allocates the key into raw, and the returned Pkey takes over ownership.
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        fail("subscription key rejected");
    return Pkey(raw);
}

Pkey private_key_from_pkcs8(const common::Bytes& der)
{
    // The d2i functions advance the pointer they are given, so they get a copy instead of the
    // buffer's own pointer.
    const unsigned char* cursor = der.data();
    Pkey key(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(der.size())));
    // d2i_AutoPrivateKey also reads other key types such as RSA, so a parsed key must still prove
    // to be an EC key.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC)
        fail("private key unreadable");
    return key;
}

common::Bytes ecdh(EVP_PKEY* own, EVP_PKEY* peer)
{
    // The first derive call has no output buffer and only reports the size needed. The second
    // writes the secret and may lower length, hence the final resize.
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(own, nullptr));
    std::size_t length = 0;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1 ||
        EVP_PKEY_derive(ctx.get(), nullptr, &length) != 1)
        fail("key agreement failed");
    common::Bytes secret(length);
    if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1)
        fail("key agreement failed");
    secret.resize(length);
    return secret;
}

std::string as_text(const common::Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Returns the ciphertext with its 16-byte tag appended, so 100 bytes of plaintext give 116. The
// key must hold 16 bytes: the cipher reads that many from the pointer and is told no length.
common::Bytes aes128_gcm(const common::Bytes& key, const common::Bytes& nonce, std::string_view plain)
{
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    common::Bytes out(plain.size() + 16);
    int length = 0, final_length = 0;
    // The order matters: the cipher is chosen without a key, the nonce length is set next, and
    // only then are key and nonce given. The tag can be fetched only after EVP_EncryptFinal_ex has
    // finished the message.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) !=
            1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &length,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + length, &final_length) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + length + final_length) != 1)
        fail("encryption failed");
    out.resize(static_cast<std::size_t>(length + final_length) + 16);
    return out;
}

} // namespace

VapidKeyPair make_vapid_key_pair()
{
    auto key = generate_p256();
    VapidKeyPair pair;
    pair.public_point = public_point_of(key.get());
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(EVP_PKEY2PKCS8(key.get()),
                                                                                   PKCS8_PRIV_KEY_INFO_free);
    // With der null, the encoder allocates the buffer itself, so it has to be released with
    // OPENSSL_free after the copy.
    unsigned char* der = nullptr;
    const int length = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der) : -1;
    if (length <= 0)
        fail("private key not encodable");
    pair.private_pkcs8.assign(der, der + length);
    OPENSSL_free(der);
    return pair;
}

common::Bytes vapid_public_point(const common::Bytes& private_pkcs8)
{
    auto key = private_key_from_pkcs8(private_pkcs8);
    return public_point_of(key.get());
}

std::string vapid_authorization(const VapidKeyPair& keys, const std::string& audience,
                                const std::string& subject, std::int64_t expires_unix)
{
    const std::string header = common::base64url_encode(std::string(R"({"typ":"JWT","alg":"ES256"})"), false);
    // The ordered object writes the claims in the order they are set here. The signature covers
    // exactly the bytes of signing_input, so header and claims must not be serialised again for
    // the token.
    nlohmann::ordered_json claims;
    claims["aud"] = audience;
    claims["exp"] = expires_unix;
    claims["sub"] = subject;
    const std::string signing_input = header + "." + common::base64url_encode(claims.dump(), false);

    auto key = private_key_from_pkcs8(keys.private_pkcs8);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    std::size_t length = 0;
    // Called without an output buffer, EVP_DigestSign reports only the largest possible DER size.
    // The second call sets length to the real size, which varies with r and s, and the decoder
    // below must use that one.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length,
                       reinterpret_cast<const unsigned char*>(signing_input.data()),
                       signing_input.size()) != 1)
        fail("signing failed");
    common::Bytes der(length);
    if (EVP_DigestSign(ctx.get(), der.data(), &length,
                       reinterpret_cast<const unsigned char*>(signing_input.data()),
                       signing_input.size()) != 1)
        fail("signing failed");
    // JWS wants r and s as two 32-byte big-endian numbers, not the DER sequence.
    const unsigned char* cursor = der.data();
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> signature(
        d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(length)), ECDSA_SIG_free);
    if (!signature)
        fail("signature unreadable");
    // BN_bn2binpad pads on the left with zeros, so a 31-byte r still fills bytes 0 to 31 and s
    // starts at byte 32.
    common::Bytes raw(64);
    if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), raw.data(), 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), raw.data() + 32, 32) != 32)
        fail("signature too long");
    // The k value is taken from the pair as given, so public_point must belong to private_pkcs8 or
    // a receiver checking against k rejects the token.
    const std::string jwt = signing_input + "." + common::base64url_encode(raw, false);
    return "vapid t=" + jwt + ", k=" + common::base64url_encode(keys.public_point, false);
}

common::Bytes encrypt_push_payload(std::string_view plaintext, std::string_view p256dh_b64,
                                   std::string_view auth_b64)
{
    const auto ua_public = common::base64url_decode(p256dh_b64);
    const auto auth_secret = common::base64url_decode(auth_b64);
    if (auth_secret.empty())
        fail("subscription auth secret missing");
    auto peer = public_key_from_point(ua_public);
    // A new pair for each message; its public half travels in the body so that the receiver can
    // compute the same shared secret.
    auto ephemeral = generate_p256();
    const auto as_public = public_point_of(ephemeral.get());
    const auto shared = ecdh(ephemeral.get(), peer.get());

    // The zero byte is added as a char, because inside the literal it would end the C string. The
    // subscription's key comes before the sender's, and the receiver must use the same order to
    // derive the same keys.
    std::string key_info = std::string("WebPush: info") + '\0' + as_text(ua_public) + as_text(as_public);
    const auto ikm = common::hkdf_sha256(shared, as_text(auth_secret), key_info, 32);
    // The fresh salt gives each message its own key and nonce. Only the salt is sent; the receiver
    // derives both from it again.
    const auto salt = common::random_bytes(16);
    const auto cek =
        common::hkdf_sha256(ikm, as_text(salt), std::string("Content-Encoding: aes128gcm") + '\0', 16);
    const auto nonce =
        common::hkdf_sha256(ikm, as_text(salt), std::string("Content-Encoding: nonce") + '\0', 12);

    // One record, closed by the last-record delimiter and no padding.
    std::string record(plaintext);
    record.push_back('\x02');
    const auto cipher = aes128_gcm(cek, nonce, record);

    // The header takes 16 bytes of salt, 4 of record size, 1 of key length and 65 of key, 86 in
    // all. A 100-byte plaintext gives 101 bytes with the delimiter, 117 with the tag and a body of
    // 203.
    common::Bytes body(salt);
    const std::uint32_t record_size = 4096;
    // Writes the record size high byte first: 4096 becomes 00 00 10 00.
    for (int shift = 24; shift >= 0; shift -= 8)
        body.push_back(static_cast<std::uint8_t>((record_size >> shift) & 0xff));
    body.push_back(static_cast<std::uint8_t>(as_public.size()));
    body.insert(body.end(), as_public.begin(), as_public.end());
    body.insert(body.end(), cipher.begin(), cipher.end());
    return body;
}

} // namespace vyx::web::portal
