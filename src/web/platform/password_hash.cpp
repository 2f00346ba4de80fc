/*
 * Turns passwords into self-describing scrypt texts and checks passwords against them. The
 * parameters, salt and key travel in one text separated by "$", so hashes made with older
 * parameters still verify after the constants change. Checking splits the text, bounds each
 * number, derives a key of the stored length and compares the two in constant time.
 */
#include "web/platform/password_hash.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "common/crypto.h"
#include "web/platform/request_model.h"

namespace vyx::web
{
namespace
{

constexpr std::uint64_t MAX_SCRYPT_MEMORY = 32ULL * 1024 * 1024;

// Empty pieces are kept, so "a$$b" gives three fields, and the views point into the caller's text.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        out.push_back(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return out;
        start = end + 1;
    }
}

bool parse_positive(std::string_view text, std::uint64_t& out)
{
    // Twelve digits fit easily in 64 bits. from_chars takes no sign or blank here, and the end
    // check refuses trailing characters.
    if (text.empty() || text.size() > 12)
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size() && out > 0;
}

} // namespace

std::string password_hash(std::string_view password)
{
    // Length counts characters, not bytes: ten "á" take 20 bytes and are accepted.
    const auto length = utf8_length(password);
    if (length < 10)
        throw PasswordLengthError("A jelszó legalább 10 karakter hosszú legyen.");
    if (length > 200)
        throw PasswordLengthError("A jelszó legfeljebb 200 karakter hosszú lehet.");
    const auto salt = common::random_bytes(16);
    const std::string salt_text(salt.begin(), salt.end());
    const auto key =
        common::scrypt(password, salt_text, PASSWORD_SCRYPT_N, PASSWORD_SCRYPT_R, PASSWORD_SCRYPT_P, 32);
    return "scrypt$" + std::to_string(PASSWORD_SCRYPT_N) + "$" + std::to_string(PASSWORD_SCRYPT_R) + "$" +
           std::to_string(PASSWORD_SCRYPT_P) + "$" + common::base64url_encode(salt, false) + "$" +
           common::base64url_encode(key, false);
}

bool password_valid(std::string_view password, std::string_view encoded)
{
    try {
        const auto fields = split(encoded, '$');
        if (fields.size() != 6 || fields[0] != "scrypt")
            return false;
        std::uint64_t n = 0;
        std::uint64_t r = 0;
        std::uint64_t p = 0;
        if (!parse_positive(fields[1], n) || !parse_positive(fields[2], r) || !parse_positive(fields[3], p))
            return false;
        // N must be a power of two above 1; the memory bound is checked before any work.
        if (n < 2 || (n & (n - 1)) != 0 || r > MAX_SCRYPT_MEMORY / 128 || 128 * r > MAX_SCRYPT_MEMORY / n ||
            p > 16)
            return false;
        // An empty key is refused because an empty derived key would equal it for every password.
        // With the default N and r the bound above compares 1024 with 2048 and passes; N = 65536
        // gives 512 and is refused.
        const auto salt = common::base64url_decode(fields[4]);
        const auto key = common::base64url_decode(fields[5]);
        if (key.empty() || key.size() > 1024)
            return false;
        const auto derived =
            common::scrypt(password, std::string(salt.begin(), salt.end()), n, r, p, key.size());
        return common::constant_time_equals(
            std::string_view(reinterpret_cast<const char*>(derived.data()), derived.size()),
            std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    } catch (...) {
        return false;
    }
}

} // namespace vyx::web
