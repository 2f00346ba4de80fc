#pragma once

#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/errors.h"
#include "web/platform/settings.h"

namespace vyx::web
{

// Stored secrets are the empty text or this prefix followed by an authenticated token.
inline constexpr std::string_view SECRET_PREFIX = "enc:v1:";

// No usable key source: the secret cannot be written or read.
class SecretConfigError : public UserError
{
public:
    SecretConfigError();
};

// A stored value that is not a secret of this store, or one that does not decrypt.
class SecretValueError : public UserError
{
public:
    using UserError::UserError;
};

// The key source: secret_encryption_key when set, else admin_token.
std::string secret_key_source(const Settings& settings);

// Empty gives empty; anything else gives the prefix and a fresh token (a new IV every time).
std::string encrypt_secret(const Settings& settings, std::string_view value,
                           const common::Clock& clock = common::SystemClock::instance());

// Empty gives empty; anything else gives the clear text or throws SecretValueError / SecretConfigError.
std::string decrypt_secret(const Settings& settings, std::string_view value);

} // namespace vyx::web
