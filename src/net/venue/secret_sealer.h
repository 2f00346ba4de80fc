#pragma once

#include <string>
#include <string_view>

#include "common/crypto.h"

namespace vyx::net::venue
{

// Seals single secret values of shared documents (AES-256-GCM, random 12-byte IV) under a key derived
// from the venue key with HKDF-SHA256, so they rest and travel as "vyx-sealed:v1:<base64url>" texts.
// The field name is bound as associated data: a sealed value moved to another field does not open.
class SecretSealer
{
public:
    static constexpr const char* PREFIX = "vyx-sealed:v1:";

    // venue_key: the venue key as text (VYX_VENUE_KEY); an empty key fails with vyx::UserError.
    explicit SecretSealer(std::string_view venue_key);

    static bool is_sealed(std::string_view value);

    // An empty value stays empty, so "not set" needs no key to read.
    std::string seal(std::string_view plain, std::string_view field) const;
    // Fails with vyx::UserError (OPEN_FAILED) when the value is not sealed under this key for field.
    std::string open(std::string_view sealed, std::string_view field) const;
    // The value's seal opens under this key for field.
    bool opens(std::string_view sealed, std::string_view field) const;

    static constexpr const char* OPEN_FAILED =
        "A számlázási beállítások titkos mezői nem nyithatók ki ezzel a helyszínkulccsal. Ellenőrizd, "
        "hogy a gép ugyanahhoz a központi szerverhez tartozik-e.";

private:
    common::Bytes m_key;
};

} // namespace vyx::net::venue
