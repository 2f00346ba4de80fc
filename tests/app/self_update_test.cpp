/*
 * Tests the update check and the package download against a fake service reached over TLS on
 * loopback. A test sets the manifest and package on the fake, calls check_for_update or
 * download_update with its address, then compares the result with the requests the fake recorded
 * and the files left in the folder. The helpers for version numbers and file names are tested
 * without a server. The fake registers its certificate authority with the client side first, since
 * the handshake depends on it.
 */
#include "app/self_update.h"

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "../support/temp_dir.h"
#include "app/tls_context.h"
#include "common/errors.h"
#include "common/files.h"
#include "loopback_server.h"
#include "http/response.h"

namespace vyx::app
{
namespace
{
namespace fs = std::filesystem;
using Json = nlohmann::json;

// Writes two lower-case hex digits for each byte, so the 32-byte digest becomes 64 characters. The
// leading zero matters: byte 10 must give "0a", not "a". The buffer's third char holds the
// terminating null.
std::string sha256_hex(const std::string& data)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    std::string out;
    for (unsigned char byte : digest) {
        char pair[3];
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        out += pair;
    }
    return out;
}

// The update service and its package host on TLS loopback with a test CA.
class FakeUpdateService
{
public:
    // Both routes capture this, so the object has to stay where it was built while the server
    // runs. Routes and trust are set up before start, so no request can arrive ahead of them.
    FakeUpdateService()
    {
        server.router().get("/api/updates/latest", [this](const http::Request& request) {
            // The lock covers the counter, the query and the manifest, which the handler shares
            // with the rest of the object.
            std::lock_guard lock(mutex);
            ++requests;
            last_query = request.raw_query();
            return http::json_response(manifest);
        });
        server.router().get("/files/{name}", [this](const http::Request&) {
            std::lock_guard lock(mutex);
            ++requests;
            // Served from a file, as a package host would.
            const fs::path file = server.folder() / "package.bin";
            // The package is written on the first request and again when its size no longer
            // matches. Changing the bytes but keeping the length does not rewrite the file.
            if (!fs::exists(file) || fs::file_size(file) != package.size())
                common::write_file_atomic(file, package);
            http::Response response(200, {}, "application/octet-stream");
            response.set_file(file, 0, package.size());
            return response;
        });
        const auto pem = common::read_file(server.ca_file());
        EXPECT_TRUE(pem && add_test_certificate_authority(*pem));
        server.start();
    }
    test::TlsLoopbackServer server;
    std::mutex mutex;
    Json manifest;
    std::string package;
    std::string last_query;
    // Counts requests on both routes, so a test can compare the value before and after a call to
    // see whether anything was sent.
    int requests = 0;
};

TEST(SelfUpdate, NumericVersionTakesTheFirstThreeRunsOfDigits)
{
    using V = std::array<long long, 3>;
    EXPECT_EQ(numeric_version("Lumeryx 1.1.50"), (V{1, 1, 50}));
    EXPECT_EQ(numeric_version("2.0"), (V{2, 0, 0}));
    // The digit runs are 1, 1, 50 and 2; the fourth is dropped. With fewer than three runs the
    // rest are zero, as in "2.0" and the empty string.
    EXPECT_EQ(numeric_version("1.1.50-hotfix2"), (V{1, 1, 50}));
    EXPECT_EQ(numeric_version(""), (V{0, 0, 0}));
}

TEST(SelfUpdate, FileNameIsTheLastComponentAndNeverLeavesTheFolder)
{
    // Percent escapes are decoded in the name, and a trailing slash is skipped, so
    // "/releases/1.2/" yields "1.2". With no component left, the default name is used.
    EXPECT_EQ(update_file_name("https://h/a/setup%20v2.exe"), "setup v2.exe");
    EXPECT_EQ(update_file_name("https://h/releases/1.2/"), "1.2");
    EXPECT_EQ(update_file_name("https://h/"), DEFAULT_UPDATE_FILE_NAME);
    EXPECT_EQ(update_file_name("https://h"), DEFAULT_UPDATE_FILE_NAME);
    // These turn into a parent step or contain a separator once decoded: "..%2F..%2Fx.exe" becomes
    // "../../x.exe" and "%5C" a backslash. A check made before decoding would let them through.
    for (const char* bad :
         {"https://h/..%2F..%2Fx.exe", "https://h/a/%2E%2E", "https://h/a/..", "https://h/x%5Cy.exe"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(update_file_name(bad), UserError);
    }
}

class SelfUpdateDownload : public test::TempDataDirTest
{
protected:
    // Builds a manifest that passes as an available update; tests then spoil one value at a time.
    Json manifest_for(const FakeUpdateService& web, const std::string& path, const std::string& digest)
    {
        return Json{{"available", true},
                    {"latest_version", "1.2.0"},
                    {"download_url", web.server.url(path)},
                    {"sha256", digest}};
    }
};

TEST_F(SelfUpdateDownload, CheckRecomputesAvailabilityFromTheVersion)
{
    FakeUpdateService web;
    // The service claims an update, but 1.1.50 is not newer than the running 1.1.50, so the answer
    // must be false. The next manifest reverses this: it denies an update although 1.1.51 is
    // newer, and the answer must be true.
    web.manifest = Json{{"available", true}, {"latest_version", "1.1.50"}, {"platform", "windows"}};
    Json answer = check_for_update(web.server.url(""), "Lumeryx 1.1.50", "stable");
    EXPECT_FALSE(answer["available"].get<bool>());
    EXPECT_EQ(web.last_query, "platform=windows&channel=stable&current_version=Lumeryx+1.1.50");
    web.manifest = Json{{"available", false}, {"latest_version", "1.1.51"}};
    EXPECT_TRUE(check_for_update(web.server.url(""), "Lumeryx 1.1.50")["available"].get<bool>());
    // A null version cannot be compared and counts as no update rather than as an error.
    web.manifest = Json{{"available", false}, {"latest_version", nullptr}};
    EXPECT_FALSE(check_for_update(web.server.url(""), "Lumeryx 1.1.50")["available"].get<bool>());
}

TEST_F(SelfUpdateDownload, VerifiedPackageArrivesInBlocksUnderItsName)
{
    FakeUpdateService web;
    // Two full blocks and 123 bytes more make the last block a partial one. Progress is therefore
    // reported four times: at 0, after one block, after two, and at the full size.
    web.package = std::string(2 * UPDATE_BLOCK_BYTES + 123, 'k');
    const fs::path folder = data_dir() / "updates";
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    // Upper case with blanks around is still the digest.
    std::string digest = sha256_hex(web.package);
    for (char& c : digest)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const fs::path path = download_update(
        manifest_for(web, "/files/setup.exe", "  " + digest + " "), folder, 60,
        [&](std::uint64_t received, std::uint64_t total) { reports.emplace_back(received, total); });
    EXPECT_EQ(path, folder / "setup.exe");
    EXPECT_EQ(common::read_file(path).value_or(""), web.package);
    // The temporary name must be gone once the verified file stands under its final one.
    EXPECT_FALSE(fs::exists(folder / "setup.exe.download"));
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports.front(), std::make_pair(std::uint64_t{0}, std::uint64_t{web.package.size()}));
    EXPECT_EQ(reports[1].first, UPDATE_BLOCK_BYTES);
    EXPECT_EQ(reports.back().first, web.package.size());
}

TEST_F(SelfUpdateDownload, RefusalsLeaveNoFileAndSendNothing)
{
    FakeUpdateService web;
    web.package = "installer bytes";
    const fs::path folder = data_dir() / "updates";
    struct Case
    {
        const char* name;
        Json manifest;
        std::string message;
    };
    Json http_manifest = manifest_for(web, "/files/a.exe", sha256_hex(web.package));
    // Same host, port and path, but with the plain scheme, so the scheme is what gets refused.
    http_manifest["download_url"] = "http://127.0.0.1:" + std::to_string(web.server.port()) + "/files/a.exe";
    // Dropping the first character leaves 63 hex digits, one short of a SHA-256 value.
    Json short_digest = manifest_for(web, "/files/a.exe", sha256_hex(web.package).substr(1));
    Json not_available = manifest_for(web, "/files/a.exe", sha256_hex(web.package));
    not_available["available"] = false;
    Json mismatch = manifest_for(web, "/files/a.exe", sha256_hex("other bytes"));
    const std::vector<Case> cases = {
        {"http", http_manifest, "A frissítési csomag csak biztonságos HTTPS-címről tölthető le."},
        {"63 hex digits", short_digest, "A frissítési csomag SHA-256 értéke hibás."},
        {"not available", not_available, "Nincs letölthető új verzió."},
        {"digest mismatch", mismatch, "A letöltött frissítés ellenőrzőösszege nem megfelelő."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = web.requests;
        try {
            download_update(c.manifest, folder);
            // Reached when download_update returns normally, which would mean the bad manifest was
            // accepted.
            ADD_FAILURE() << "no error";
        } catch (const UserError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        // A wrong digest shows up only after the bytes have arrived, so this case may send a
        // request. The other three must be refused before any traffic.
        if (std::string(c.name) != "digest mismatch") {
            EXPECT_EQ(web.requests, before);
        }
        EXPECT_FALSE(fs::exists(folder / "a.exe"));
        EXPECT_FALSE(fs::exists(folder / "a.exe.download"));
    }
    // Here the manifest is otherwise valid and the name alone is bad. Joined to the updates
    // folder, "../../x.exe" would land beside the data folder, so both levels above updates are
    // checked.
    EXPECT_THROW(
        download_update(manifest_for(web, "/files/..%2F..%2Fx.exe", sha256_hex(web.package)), folder),
        UserError);
    EXPECT_FALSE(fs::exists(data_dir() / "x.exe"));
    EXPECT_FALSE(fs::exists(folder.parent_path().parent_path() / "x.exe"));
}

} // namespace
} // namespace vyx::app
