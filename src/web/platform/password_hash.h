#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace vyx::web
{

inline constexpr std::uint64_t PASSWORD_SCRYPT_N = 16384;
inline constexpr std::uint64_t PASSWORD_SCRYPT_R = 8;
inline constexpr std::uint64_t PASSWORD_SCRYPT_P = 1;

// A password outside 10..200 characters; the text says which end.
class PasswordLengthError : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

// "scrypt$N$r$p$salt$key" with a fresh 16-byte salt and a 32-byte key, both unpadded base64url.
// Throws PasswordLengthError.
std::string password_hash(std::string_view password);

// True only when the password derives the stored key with the stored parameters. Malformed texts and
// parameters needing more than 32 MiB of scrypt memory give false; never throws.
bool password_valid(std::string_view password, std::string_view encoded);

} // namespace vyx::web
