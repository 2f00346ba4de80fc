/*
 * Checks hashes, MACs, text encodings, ciphers, key derivation and id generation. Where the output
 * is fixed by its input, it is compared with known vectors; where it is random, only its length,
 * alphabet and uniqueness can be tested. Two small helpers turn hex into bytes and bytes into
 * text, because several of the tested functions take text but return bytes. The last two tests
 * draw random ids across threads and across a fork, the two situations in which generator state
 * could be shared by mistake.
 */
#include "common/crypto.h"

#include <cerrno>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/ids.h"

namespace vyx::common
{
namespace
{

// Reads two digits at a time, so "0b0c" gives the bytes 11 and 12, and an unpaired last digit is
// dropped. Writing the bound as i + 1 < size keeps it right for an empty text, where size - 1
// would wrap around.
Bytes bytes_from_hex(const std::string& hex)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Copies by range, so zero bytes inside the data survive; a C string would stop at the first one.
std::string text_of(const Bytes& bytes)
{
    return {bytes.begin(), bytes.end()};
}

TEST(CryptoTest, DigestsAndMacsMatchKnownVectors)
{
    EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(to_hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(
        sha512_hex("abc"),
        "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
        "454d4423643ce80e2a9ac94fa54ca49f");
    // SHA-3-512 and SHA-512 texts are both 128 digits long, so only the digits themselves show
    // which algorithm ran.
    EXPECT_EQ(
        sha3_512_hex("abc"),
        "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e39340"
        "57340b4cf408d5a56592f8274eec53f0");
    const std::string fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(hmac_sha256_hex("key", fox),
              "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
    EXPECT_EQ(
        to_hex(hmac_sha384("key", fox)),
        "d7f4727e2c0b39ae0f1e40cc96f60242d5b7801841cea6fc592c5d3e1ae50700582a96cf35e1e554995fe4e03381c237");
    EXPECT_EQ(hmac_sha256_hex("", ""), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(CryptoTest, Base64StrictAndUrlSafe)
{
    struct Case
    {
        std::string plain;
        const char* standard;
        const char* url;
        const char* url_unpadded;
    };
    // Lengths 0 to 4 cover each padding form. The last case is chosen for its bits: fb ff fe
    // splits into the six-bit values 62, 63, 63, 62, the two places where the standard and URL
    // alphabets differ.
    const Case cases[] = {
        {"", "", "", ""},
        {"f", "Zg==", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg==", "Zm9vYg"},
        {"\xfb\xff\xfe", "+//+", "-__-", "-__-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.standard);
        EXPECT_EQ(base64_encode(c.plain), c.standard);
        EXPECT_EQ(base64url_encode(c.plain), c.url);
        EXPECT_EQ(base64url_encode(c.plain, false), c.url_unpadded);
        EXPECT_EQ(text_of(base64_decode(c.standard)), c.plain);
        EXPECT_EQ(text_of(base64url_decode(c.url)), c.plain);
        // The URL decoder takes padded and unpadded text alike, while the standard one insists on
        // padding.
        EXPECT_EQ(text_of(base64url_decode(c.url_unpadded)), c.plain);
    }
    // These cover missing, short and excess padding, line breaks and spaces, and characters of the
    // URL alphabet. None of them may be skipped over silently.
    for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v\n", "-__-", "Zm 9v", "Z"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(base64_decode(bad), std::invalid_argument);
    }
    // Padding may be left out but not half given: "Zg" and "Zg==" decode, "Zg=" does not. A single
    // character carries six bits, too few for a byte.
    for (const char* bad : {"+//+", "Z", "Zg=", "Zm9v!"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(base64url_decode(bad), std::invalid_argument);
    }
}

TEST(CryptoTest, RandomTokensAndComparison)
{
    const std::string token = random_token();
    EXPECT_EQ(token.size(), 43u); // 32 bytes, unpadded base64url
    EXPECT_TRUE(std::regex_match(token, std::regex("[A-Za-z0-9_-]{43}")));
    EXPECT_NE(random_token(), token);
    // 64 bytes are 21 groups of three, giving 84 characters, and one byte left over, giving 2
    // more.
    EXPECT_EQ(random_token(64).size(), 86u);
    EXPECT_EQ(random_hex(16).size(), 32u);
    EXPECT_TRUE(random_bytes(0).empty());

    EXPECT_TRUE(constant_time_equals("secret", "secret"));
    EXPECT_TRUE(constant_time_equals("", ""));
    EXPECT_FALSE(constant_time_equals("secret", "secreT"));
    // Texts of different length are unequal even when one begins with the other.
    EXPECT_FALSE(constant_time_equals("secret", "secret2"));
    EXPECT_FALSE(constant_time_equals("", "a"));
}

TEST(CryptoTest, AesCbcKnownVectorAndErrors)
{
    // NIST SP 800-38A F.2.1: the first block; PKCS#7 then adds one full block of padding.
    const Bytes key = bytes_from_hex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes iv = bytes_from_hex("000102030405060708090a0b0c0d0e0f");
    const Bytes plain = bytes_from_hex("6bc1bee22e409f96e93d7e117393172a");
    const Bytes cipher = aes128_cbc_encrypt(key, iv, text_of(plain));
    ASSERT_EQ(cipher.size(), 32u);
    // Only the first block is compared with the published vector; the second holds the encrypted
    // padding, which the vector doesn't include.
    EXPECT_EQ(to_hex(Bytes(cipher.begin(), cipher.begin() + 16)), "7649abac8119b246cee98e9b12e9197d");
    EXPECT_EQ(aes128_cbc_decrypt(key, iv, cipher), plain);
    // The accented letters take two bytes each, so these nine letters are 13 bytes and end in the
    // middle of a block.
    EXPECT_EQ(text_of(aes128_cbc_decrypt(key, iv, aes128_cbc_encrypt(key, iv, "árvíztűrő"))), "árvíztűrő");

    Bytes wrong_key = key;
    wrong_key[0] ^= 1;
    // CBC has no integrity check of its own, so a wrong key shows up only through broken padding.
    // Garbage ends in valid padding about once in 256 tries, so this result belongs to these fixed
    // inputs and not to every wrong key.
    EXPECT_THROW(aes128_cbc_decrypt(wrong_key, iv, cipher), std::runtime_error);
    // Ciphertext that isn't whole 16-byte blocks is bad data and gives runtime_error, while a key
    // of the wrong length is the caller's mistake and gives invalid_argument.
    EXPECT_THROW(aes128_cbc_decrypt(key, iv, Bytes(15, 0)), std::runtime_error);
    EXPECT_THROW(aes128_cbc_encrypt(Bytes(15, 0), iv, "x"), std::invalid_argument);
}

TEST(CryptoTest, AesGcmRoundTripAndTamperDetection)
{
    const Bytes key(32, 7);
    // A fixed iv makes the test repeatable. Real messages under one key each need their own iv,
    // because GCM's guarantees fail when one repeats.
    const Bytes iv(12, 1);
    const Bytes sealed = aes256_gcm_encrypt(key, iv, "NAV jelszó", "aad");
    // The 16-byte tag is appended to ciphertext as long as the plaintext: 11 bytes of UTF-8 become
    // 27.
    EXPECT_EQ(sealed.size(), std::string("NAV jelszó").size() + 16);
    EXPECT_EQ(text_of(aes256_gcm_decrypt(key, iv, sealed, "aad")), "NAV jelszó");
    // The extra data isn't stored in the sealed bytes, so the reader must supply the same text
    // again.
    EXPECT_THROW(aes256_gcm_decrypt(key, iv, sealed, "other"), std::runtime_error);
    Bytes tampered = sealed;
    tampered[0] ^= 0x80;
    EXPECT_THROW(aes256_gcm_decrypt(key, iv, tampered), std::runtime_error);
    tampered = sealed;
    // The last byte lies in the tag, so this covers damage to the tag itself as well as to the
    // ciphertext.
    tampered.back() ^= 1;
    EXPECT_THROW(aes256_gcm_decrypt(key, iv, tampered, "aad"), std::runtime_error);
    // Five bytes can't even hold the tag, so the length has to be checked before the tag is split
    // off.
    EXPECT_THROW(aes256_gcm_decrypt(key, iv, Bytes(5, 0)), std::runtime_error);
    EXPECT_EQ(text_of(aes256_gcm_decrypt(key, iv, aes256_gcm_encrypt(key, iv, ""))), "");
}

TEST(CryptoTest, KeyDerivationKnownVectors)
{
    // RFC 5869, test case 1.
    const Bytes ikm(22, 0x0b);
    const Bytes salt = bytes_from_hex("000102030405060708090a0b0c");
    const Bytes info = bytes_from_hex("f0f1f2f3f4f5f6f7f8f9");
    // 42 bytes are more than one 32-byte SHA-256 output, so the expansion has to run a second
    // round and cut it.
    EXPECT_EQ(to_hex(hkdf_sha256(ikm, text_of(salt), text_of(info), 42)),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    // RFC 7914, the second scrypt vector cut to 16 bytes.
    EXPECT_EQ(to_hex(scrypt("password", "NaCl", 1024, 8, 16, 16)), "fd3c2ce8522a9d309bf979817bc61a3c");
}

TEST(IdsTest, Uuids)
{
    EXPECT_EQ(uuid5(UUID_NAMESPACE_DNS, "python.org"), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
    // The name is hashed as its UTF-8 bytes, so a letter outside ASCII must give the same id on
    // every machine.
    EXPECT_EQ(uuid5(UUID_NAMESPACE_URL, "https://example.com/ő"), "4d335a32-8ec0-5599-b51a-96d825bcb6b1");
    // The namespace may be written without dashes and in capitals; it is the DNS namespace again
    // and must give the same id.
    EXPECT_EQ(uuid5("6BA7B8109DAD11D180B400C04FD430C8", "python.org"),
              "886313e1-3b8a-5372-9b90-0c9aee199e5d");
    EXPECT_THROW(uuid5("not-a-uuid", "x"), std::invalid_argument);
    // Surplus digits are refused, not cut off, since cutting would quietly accept a mistyped
    // namespace.
    EXPECT_THROW(uuid5("6ba7b810-9dad-11d1-80b4-00c04fd430c8ff", "x"), std::invalid_argument);

    // The third group starts with the version, 4, and the fourth with the variant bits, which
    // leave only 8, 9, a or b.
    const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string id = uuid4();
        EXPECT_TRUE(std::regex_match(id, v4)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 50u);
}

// Thousands of ids cross many refills of a thread's random bytes; two threads draw at once.
TEST(IdsTest, RandomUuidsFromSeveralThreadsAreWellFormedAndNeverRepeat)
{
    constexpr int PER_THREAD = 3000;
    std::vector<std::string> first;
    std::vector<std::string> second;
    const auto draw = [](std::vector<std::string>& out) {
        for (int i = 0; i < PER_THREAD; ++i)
            out.push_back(uuid4());
    };
    std::thread other(draw, std::ref(second));
    draw(first);
    // The second list belongs to the other thread until this join; reading it earlier would be a
    // data race.
    other.join();

    const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    // Both lists go into one set, so an id repeated between the threads is caught as well as one
    // repeated within a thread.
    for (const auto* ids : {&first, &second}) {
        for (const std::string& id : *ids) {
            EXPECT_TRUE(std::regex_match(id, v4)) << id;
            seen.insert(id);
        }
    }
    EXPECT_EQ(seen.size(), 2u * PER_THREAD);
}

// A child forked while its parent holds unused random bytes must not hand out the same ids.
TEST(IdsTest, AForkedChildDrawsOtherRandomUuidsThanItsParent)
{
    constexpr int COUNT = 20;
    uuid4(); // the parent's bytes are drawn and mostly unused
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_ends[0]);
        std::string ids;
        for (int i = 0; i < COUNT; ++i)
            ids += uuid4();
        // The 20 ids are 720 bytes, little enough for one write to an empty pipe. The child then
        // leaves through _exit, so it doesn't go on running the test program or its exit handlers.
        const bool sent = ::write(pipe_ends[1], ids.data(), ids.size()) == static_cast<ssize_t>(ids.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    std::string from_child;
    char buffer[512];
    // Reading stops at end of file, which comes only when every write end is closed; that is why
    // the parent closes its own first. A read interrupted by a signal is tried again.
    for (ssize_t count; (count = ::read(pipe_ends[0], buffer, sizeof buffer)) != 0;) {
        if (count < 0) {
            ASSERT_EQ(errno, EINTR);
            continue;
        }
        from_child.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(from_child.size(), 36u * COUNT);

    std::set<std::string> seen;
    // The ids arrive without separators, so they are cut apart by their fixed length of 36.
    for (int i = 0; i < COUNT; ++i)
        seen.insert(from_child.substr(36u * static_cast<std::size_t>(i), 36));
    for (int i = 0; i < COUNT; ++i)
        seen.insert(uuid4());
    EXPECT_EQ(seen.size(), 2u * COUNT);
}

} // namespace
} // namespace vyx::common
