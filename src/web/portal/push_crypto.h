#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/crypto.h"

namespace vyx::web::portal
{

// The public web's own key pair on P-256: the public key as the 65-byte uncompressed point, the
// private key as unencrypted PKCS#8 DER.
struct VapidKeyPair
{
    common::Bytes public_point;
    common::Bytes private_pkcs8;
};

VapidKeyPair make_vapid_key_pair();
// The uncompressed point of a PKCS#8 private key; throws std::runtime_error when it is none.
common::Bytes vapid_public_point(const common::Bytes& private_pkcs8);

// The VAPID token: an ES256-signed JWT with aud, exp and sub, as the Authorization header's value
// "vapid t=<jwt>, k=<public key>".
std::string vapid_authorization(const VapidKeyPair& keys, const std::string& audience,
                                const std::string& subject, std::int64_t expires_unix);

// The "aes128gcm" message body for a subscription's p256dh and auth (both Base64url): salt, record
// size, the sender's ephemeral public key and the one encrypted record. Throws std::runtime_error
// for unusable subscription keys.
common::Bytes encrypt_push_payload(std::string_view plaintext, std::string_view p256dh_b64,
                                   std::string_view auth_b64);

} // namespace vyx::web::portal
