#include "common/ids.h"

#include <stdexcept>

#include <openssl/evp.h>

#include "common/crypto.h"

namespace vyx::common
{

namespace
{

std::string format_uuid(const Bytes& bytes)
{
    const std::string hex = to_hex(bytes);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
           "-" + hex.substr(20, 12);
}

void stamp(Bytes& bytes, std::uint8_t version)
{
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | (version << 4));
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
}

// 32 hex digits, hyphens anywhere between them allowed (as Python's uuid.UUID reads them).
Bytes parse_uuid(std::string_view text)
{
    Bytes out;
    out.reserve(16);
    int high = -1;
    for (const char c : text) {
        if (c == '-') {
            continue;
        }
        const int value = hex_digit_value(c);
        if (value < 0 || out.size() == 16) {
            throw std::invalid_argument("not a UUID: " + std::string(text));
        }
        if (high < 0) {
            high = value;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + value));
            high = -1;
        }
    }
    if (out.size() != 16 || high >= 0) {
        throw std::invalid_argument("not a UUID: " + std::string(text));
    }
    return out;
}

} // namespace

std::string uuid4()
{
    Bytes bytes = random_bytes(16);
    stamp(bytes, 4);
    return format_uuid(bytes);
}

std::string uuid5(std::string_view namespace_uuid, std::string_view name)
{
    const Bytes space = parse_uuid(namespace_uuid);
    std::string input(reinterpret_cast<const char*>(space.data()), space.size());
    input.append(name);
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1) {
        throw std::runtime_error("SHA-1 failed");
    }
    digest.resize(16);
    stamp(digest, 5);
    return format_uuid(digest);
}

} // namespace vyx::common
