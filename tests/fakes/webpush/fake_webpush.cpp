/*
 * Plays both the push service and the browser behind it: a POST to a subscription's endpoint has
 * its VAPID token verified and its body decrypted with the keys subscribe() generated. answer()
 * runs on connection threads, copies the keys under m_mutex, does the cryptography without the
 * lock, then appends a Delivery and wakes wait_for(). A failed check does not change the HTTP
 * answer, which is the scripted status; the outcome is in the Delivery. Subscribe before a push is
 * sent, since an unknown name gets a 404 and leaves no record.
 */
#include "fake_webpush.h"

#include <chrono>
#include <memory>
#include <stdexcept>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>

#include "http/request.h"
#include "http/response.h"

namespace vyx::test
{

namespace
{

using Bytes = common::Bytes;
using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Copies byte for byte, zero bytes included, because the salts, keys and points passed through
// here are binary.
std::string text_of(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Builds a public key from the encoded point alone, for a signature check or as the other side of
// a key agreement. Throws when OpenSSL does not accept the bytes as a point on the curve.
Pkey peer_key(const Bytes& point)
{
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> builder(OSSL_PARAM_BLD_new(),
                                                                            OSSL_PARAM_BLD_free);
    OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(builder.get()),
                                                                   OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), EVP_PKEY_CTX_free);
    // Stays null until EVP_PKEY_fromdata succeeds; from then on the returned Pkey owns the key.
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        throw std::runtime_error("not a P-256 point");
    return Pkey(raw, EVP_PKEY_free);
}

// HKDF-SHA256 written out from RFC 5869 with HMAC, independent of the code under test.
Bytes hkdf(const Bytes& salt, const Bytes& ikm, const std::string& info, std::size_t length)
{
    // Extract step: the salt is the HMAC key and the input key material is the message.
    const auto prk = common::hmac_sha256(text_of(salt), text_of(ikm));
    Bytes out, block;
    // Expand step: each 32-byte block hashes the one before it, the info and a counter that starts
    // at 1. A 32-byte request takes one round; a 12-byte nonce takes one round too and is cut to
    // its first 12 bytes.
    for (unsigned char counter = 1; out.size() < length; ++counter) {
        block = common::hmac_sha256(text_of(prk),
                                    text_of(block) + info + std::string(1, static_cast<char>(counter)));
        out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(length);
    return out;
}

// Checks the VAPID header; gives "" when valid, else what failed.
std::string check_vapid(const std::string& header, const std::string& origin, std::string& key_out,
                        std::string& subject_out)
{
    if (header.rfind("vapid ", 0) != 0)
        return "scheme is not vapid";
    // Splits what follows "vapid " at the commas, so t= and k= may come in either order and other
    // parameters are skipped. "vapid t=a.b.c, k=xyz" gives the token "a.b.c" and the key "xyz",
    // with the blank after the comma dropped.
    std::string token, key;
    std::size_t pos = 6;
    while (pos < header.size()) {
        auto end = header.find(',', pos);
        auto part = header.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        while (!part.empty() && part.front() == ' ')
            part.erase(0, 1);
        if (part.rfind("t=", 0) == 0)
            token = part.substr(2);
        else if (part.rfind("k=", 0) == 0)
            key = part.substr(2);
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    // Handed out before the first check of the token, so a delivery shows the key it came with
    // even when it is refused.
    key_out = key;
    const auto first = token.find('.');
    // With no dot in the token, first + 1 wraps round to 0 and this search finds nothing either,
    // so the test below catches that case as well.
    const auto second = token.find('.', first + 1);
    if (token.empty() || key.empty() || first == std::string::npos || second == std::string::npos)
        return "token or key missing";
    // With exceptions turned off, text that is not JSON parses to a discarded value, which fails
    // is_object() below and so gets a reason instead of a throw.
    const auto header_json =
        nlohmann::json::parse(text_of(common::base64url_decode(token.substr(0, first))), nullptr, false);
    const auto claims = nlohmann::json::parse(
        text_of(common::base64url_decode(token.substr(first + 1, second - first - 1))), nullptr, false);
    if (!header_json.is_object() || header_json.value("alg", "") != "ES256")
        return "alg is not ES256";
    if (!claims.is_object() || claims.value("aud", "") != origin)
        return "aud is not the push service's origin";
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The window is open at now and closed at 24 hours: with now at 1000000, an exp of 1000000 is
    // refused, 1086400 passes and 1086401 is refused.
    if (!claims.contains("exp") || !claims["exp"].is_number_integer() ||
        claims["exp"].get<long long>() <= now || claims["exp"].get<long long>() > now + 24 * 3600)
        return "exp missing, past or more than 24 hours ahead";
    subject_out = claims.value("sub", "");
    if (subject_out.rfind("mailto:", 0) != 0)
        return "sub is not a mailto: address";
    // An ES256 signature in a JWT is the two 32-byte numbers r and s side by side, while OpenSSL
    // verifies the DER form, so the halves are repacked below.
    const auto raw = common::base64url_decode(token.substr(second + 1));
    if (raw.size() != 64)
        return "signature is not 64 bytes";
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> signature(ECDSA_SIG_new(), ECDSA_SIG_free);
    // The signature object takes ownership of both numbers and frees them with itself.
    ECDSA_SIG_set0(signature.get(), BN_bin2bn(raw.data(), 32, nullptr),
                   BN_bin2bn(raw.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    // Given a null pointer, OpenSSL allocates the output buffer itself, which is why it is
    // released with OPENSSL_free after the check.
    const int der_length = i2d_ECDSA_SIG(signature.get(), &der);
    Pkey verifier = peer_key(common::base64url_decode(key));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The signature covers the first two segments with the dot between them, exactly as they were
    // received and still encoded.
    const auto signed_part = token.substr(0, second);
    const bool ok =
        EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, verifier.get()) == 1 &&
        EVP_DigestVerify(ctx.get(), der, static_cast<std::size_t>(der_length),
                         reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
    OPENSSL_free(der);
    return ok ? "" : "signature does not verify";
}

// RFC 8291 from the browser's side; throws when the message does not open.
std::string decrypt(const Bytes& body, const Bytes& private_der, const Bytes& ua_public, const Bytes& auth)
{
    // The fixed part of the header is 21 bytes: 16 of salt, 4 of record size and 1 giving the
    // length of the sender's key that follows.
    if (body.size() < 21)
        throw std::runtime_error("short body");
    const Bytes salt(body.begin(), body.begin() + 16);
    const std::size_t id_length = body[20];
    // The 16 is the GCM tag, so the tag split further down always has enough bytes. With a 65-byte
    // key the cipher text starts at offset 86 and the shortest body let through is 102 bytes.
    if (body.size() < 21 + id_length + 16)
        throw std::runtime_error("short body");
    const Bytes as_public(body.begin() + 21, body.begin() + 21 + static_cast<long>(id_length));
    const Bytes cipher(body.begin() + 21 + static_cast<long>(id_length), body.end());

    // OpenSSL moves this pointer past what it reads, so it gets one of its own.
    const unsigned char* cursor = private_der.data();
    Pkey own(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(private_der.size())), EVP_PKEY_free);
    Pkey sender = peer_key(as_public);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> derive(EVP_PKEY_CTX_new(own.get(), nullptr),
                                                                       EVP_PKEY_CTX_free);
    std::size_t length = 32;
    Bytes shared(32);
    if (EVP_PKEY_derive_init(derive.get()) != 1 ||
        EVP_PKEY_derive_set_peer(derive.get(), sender.get()) != 1 ||
        EVP_PKEY_derive(derive.get(), shared.data(), &length) != 1)
        throw std::runtime_error("key agreement failed");

    // The auth secret salts the first derivation, and the info names the browser's key before the
    // sender's; swapping the two gives another key and the tag check fails. The zero byte is added
    // as a char because a literal would end at it.
    const auto ikm =
        hkdf(auth, shared, std::string("WebPush: info") + '\0' + text_of(ua_public) + text_of(as_public), 32);
    // Key and nonce come from the same salt and key material and differ through their info
    // strings. The nonce is used as derived, which is right for the first record of a message.
    const auto cek = hkdf(salt, ikm, std::string("Content-Encoding: aes128gcm") + '\0', 16);
    const auto nonce = hkdf(salt, ikm, std::string("Content-Encoding: nonce") + '\0', 12);

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    Bytes plain(cipher.size());
    int out_length = 0, final_length = 0;
    // The tag is the last 16 bytes. It is kept out of the decrypted input and must be set before
    // the final call, which compares it.
    Bytes tag(cipher.end() - 16, cipher.end());
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, cek.data(), nonce.data()) != 1 ||
        EVP_DecryptUpdate(ctx.get(), plain.data(), &out_length, cipher.data(),
                          static_cast<int>(cipher.size() - 16)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + out_length, &final_length) != 1)
        throw std::runtime_error("authentication tag mismatch");
    plain.resize(static_cast<std::size_t>(out_length + final_length));
    // Padding runs back to the delimiter: 0x02 closes the last record.
    while (!plain.empty() && plain.back() == 0)
        plain.pop_back();
    // For example "hi" followed by 02 00 00 loses its two zeros, then the 02, and gives "hi". A
    // plaintext of nothing but zeros ends up empty and is refused.
    if (plain.empty() || plain.back() != 2)
        throw std::runtime_error("no last-record delimiter");
    plain.pop_back();
    return text_of(plain);
}

} // namespace

FakePushService::FakePushService()
{
    m_server.options().mode = http::RunMode::thread_per_connection;
    m_server.options().stop_grace = std::chrono::milliseconds(200);
    m_server.router().post("/push/{name}", [this](const http::Request& request) { return answer(request); });
}

FakePushService::~FakePushService()
{
    stop();
}

void FakePushService::start()
{
    m_server.start();
}

void FakePushService::stop()
{
    // The check lets the destructor call this again after a test has stopped the server itself.
    if (m_server.running())
        m_server.stop();
}

// Makes a fresh key pair and auth secret, keeps the private half here and returns what a browser
// would hand to a sender. Subscribing the same name again replaces the keys, so messages encrypted
// for the earlier ones no longer open.
FakePushService::Subscription FakePushService::subscribe(const std::string& name, int answer_status)
{
    Pkey key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    Keys keys;
    // An uncompressed P-256 point: one format byte and two 32-byte coordinates.
    keys.public_point.resize(65);
    std::size_t length = 0;
    EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, keys.public_point.data(), 65,
                                    &length);
    unsigned char* der = nullptr;
    const int der_length = i2d_PrivateKey(key.get(), &der);
    keys.private_der.assign(der, der + der_length);
    OPENSSL_free(der);
    keys.auth = common::random_bytes(16);
    keys.status = answer_status;
    Subscription out{m_server.url("/push/" + name), common::base64url_encode(keys.public_point, false),
                     common::base64url_encode(keys.auth, false)};
    std::lock_guard lock(m_mutex);
    m_keys[name] = std::move(keys);
    return out;
}

void FakePushService::set_answer(const std::string& name, int answer_status)
{
    // Changes the status and leaves the keys, so an existing subscription can turn to 410, say,
    // and its messages still decrypt. A request that has already copied its keys answers with the
    // status it found.
    std::lock_guard lock(m_mutex);
    m_keys[name].status = answer_status;
}

std::vector<FakePushService::Delivery> FakePushService::deliveries() const
{
    std::lock_guard lock(m_mutex);
    return m_deliveries;
}

void FakePushService::wait_for(std::size_t count) const
{
    std::unique_lock lock(m_mutex);
    // There is no time limit: the caller sleeps until the total since construction reaches count,
    // and returns at once if it already has.
    m_arrived.wait(lock, [&] { return m_deliveries.size() >= count; });
}

http::Response FakePushService::answer(const http::Request& request)
{
    const auto name = request.param("name");
    Keys keys;
    {
        // The copy lets several pushes be checked at the same time and keeps the lock short.
        std::lock_guard lock(m_mutex);
        const auto it = m_keys.find(name);
        if (it == m_keys.end())
            return http::text_response("unknown subscription", 404);
        keys = it->second;
    }
    Delivery delivery;
    delivery.subscription = name;
    delivery.answered = keys.status;
    delivery.ttl = request.header("TTL").value_or("");
    try {
        // Errors arrive in two ways: a returned reason, or an exception from the JSON, key or
        // decoding calls. Both end up in vapid_error, and vapid_valid stays false after a throw.
        const auto error = check_vapid(request.header("Authorization").value_or(""), m_server.url(""),
                                       delivery.vapid_public_key, delivery.subject);
        delivery.vapid_valid = error.empty();
        delivery.vapid_error = error;
    } catch (const std::exception& e) {
        delivery.vapid_error = e.what();
    }
    // Runs whatever the VAPID result was, so one delivery can report both failures.
    try {
        if (request.header("Content-Encoding").value_or("") != "aes128gcm")
            throw std::runtime_error("not aes128gcm");
        const auto body = request.body_text();
        delivery.plaintext =
            decrypt(Bytes(body.begin(), body.end()), keys.private_der, keys.public_point, keys.auth);
        delivery.decrypted = true;
    } catch (const std::exception& e) {
        // Holds the error text when the body did not open, so read decrypted before taking this as
        // the message.
        delivery.plaintext = e.what();
    }
    {
        // Recorded before the response is returned, so a sender that has its answer finds the
        // delivery already in deliveries().
        std::lock_guard lock(m_mutex);
        m_deliveries.push_back(delivery);
    }
    m_arrived.notify_all();
    return http::text_response("", keys.status);
}

} // namespace vyx::test
