#include "common/ids.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <openssl/evp.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "common/crypto.h"

namespace vyx::common
{

namespace
{

// 8-4-4-4-12 lower-case hex digits of the first 16 bytes.
std::string format_uuid(const std::uint8_t* bytes)
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out(36, '-');
    std::size_t at = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            ++at;
        out[at++] = HEX[bytes[i] >> 4];
        out[at++] = HEX[bytes[i] & 0xF];
    }
    return out;
}

void stamp(std::uint8_t* bytes, std::uint8_t version)
{
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | (version << 4));
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
}

// Random bytes drawn from the CSPRNG a few KB at a time, as one RAND_bytes call per id is most of an
// id's cost. Bytes handed out are never handed out again: each thread has its own pool, and a forked
// child (same pool, new process) draws afresh rather than repeat what its parent still holds.
class RandomPool
{
public:
    void take16(std::uint8_t* out)
    {
        const long owner = process_id();
        if (m_used + 16 > m_bytes.size() || owner != m_owner) {
            m_bytes = random_bytes(BATCH);
            m_used = 0;
            m_owner = owner;
        }
        std::memcpy(out, m_bytes.data() + m_used, 16);
        std::memset(m_bytes.data() + m_used, 0, 16);
        m_used += 16;
    }

private:
    static long process_id()
    {
#ifndef _WIN32
        return static_cast<long>(::getpid());
#else
        return 0; // no fork
#endif
    }

    static constexpr std::size_t BATCH = 4096;
    Bytes m_bytes;
    std::size_t m_used = 0;
    long m_owner = -1;
};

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
    thread_local RandomPool pool;
    std::uint8_t bytes[16];
    pool.take16(bytes);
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
    stamp(digest.data(), 5);
    return format_uuid(digest.data());
}

} // namespace vyx::common
