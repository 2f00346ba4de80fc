#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../support/free_port.h"
#include "../support/child_process.h"
#include "../support/temp_dir.h"
#include "common/crypto.h"
#include "operations_fixture.h"
#include "web/operations/update_channel.h"

namespace vyx::web
{
namespace
{

using nlohmann::json;
namespace fs = std::filesystem;

TEST(UpdateChannel, VersionKeysCompareNumbersAndIgnoreAFourthOne)
{
    struct Case
    {
        const char* text;
        std::array<std::uint64_t, 3> key;
    };
    for (const auto& c : std::vector<Case>{{"1.2.10", {1, 2, 10}},
                                           {"1.2.50.7", {1, 2, 50}},
                                           {"", {0, 0, 0}},
                                           {"v2", {2, 0, 0}},
                                           {"1.3.0-beta4", {1, 3, 0}}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(version_key(c.text), c.key);
    }
    EXPECT_GT(version_key("1.2.10"), version_key("1.2.9"));
    EXPECT_EQ(version_key("1.2.50.7"), version_key("1.2.50.9"));
}

class UpdateRoutes : public test::OperationsTest
{
protected:
    void SetUp() override
    {
        test::OperationsTest::SetUp();
        settings.releases_dir = (dir.path() / "releases").string();
        settings.max_update_bytes = 4096;
    }

    static std::string multipart(const std::vector<std::pair<std::string, std::string>>& fields,
                                 const std::string& filename, const std::string& package)
    {
        std::string body;
        for (const auto& [name, value] : fields)
            body += "--B\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
        body += "--B\r\nContent-Disposition: form-data; name=\"package\"; filename=\"" + filename +
                "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + package + "\r\n--B--\r\n";
        return body;
    }
    http::Response upload(const std::vector<std::pair<std::string, std::string>>& fields,
                          const std::string& package, const std::string& filename = "x.exe")
    {
        auto headers = developer();
        headers.emplace_back("Content-Type", "multipart/form-data; boundary=B");
        return send({"POST", "/api/admin/updates/upload", headers, multipart(fields, filename, package)});
    }
    json latest(const std::string& query) { return body_of(send({"GET", "/api/updates/latest" + query})); }
    std::vector<std::string> release_files()
    {
        std::vector<std::string> names;
        if (fs::exists(settings.releases_dir)) {
            for (const auto& entry : fs::directory_iterator(settings.releases_dir))
                names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_P(UpdateRoutes, UploadChecksItsFormInOrderAndLeavesNothingBehind)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> fields;
        std::size_t size;
        std::string filename;
        int status;
        const char* detail;
    };
    const std::vector<Case> cases = {
        {"one number", {{"version", "1"}, {"platform", "x"}}, 2000, "a.exe", 400, "Hibás verziószám."},
        {"five numbers", {{"version", "1.2.3.4.5"}}, 2000, "a.exe", 400, "Hibás verziószám."},
        {"one-letter platform",
         {{"version", "1.2"}, {"platform", "x"}},
         2000,
         "a.exe",
         400,
         "Hibás platform."},
        {"bad channel",
         {{"version", "1.2"}, {"channel", "Stab le"}},
         2000,
         "a.exe",
         400,
         "Hibás frissítési csatorna."},
        {"installer package",
         {{"version", "1.2"}},
         2000,
         "a.msi",
         400,
         "Csak Windows .exe frissítőcsomag tölthető fel."},
        {"long notes",
         {{"version", "1.2"}, {"notes", std::string(10001, 'n')}},
         2000,
         "a.exe",
         400,
         "A kiadási megjegyzés túl hosszú."},
        {"one byte over",
         {{"version", "1.2"}},
         4097,
         "a.exe",
         413,
         "A frissítőcsomag meghaladja a megengedett méretet."},
        {"too small", {{"version", "1.2"}}, 1023, "a.exe", 400, "A frissítőcsomag üres vagy sérült."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = upload(c.fields, std::string(c.size, 'p'), c.filename);
        EXPECT_EQ(answer.status(), c.status) << answer.body();
        EXPECT_EQ(body_of(answer)["detail"], c.detail);
        EXPECT_EQ(release_files(), std::vector<std::string>{}) << c.name;
    }
    EXPECT_EQ(body_of(admin("GET", "/api/admin/updates")), json::array());

    const std::string package(4096, 'q');
    const auto accepted = upload({{"version", " 1.2.0 "}, {"platform", " WINDOWS "}, {"active", "true"}},
                                 package, "CSOMAG.EXE");
    ASSERT_EQ(accepted.status(), 200) << accepted.body();
    const auto view = body_of(accepted);
    EXPECT_EQ(view["size"], 4096);
    EXPECT_EQ(view["sha256"], common::sha256_hex(package));
    EXPECT_EQ(view["platform"], "windows");
    EXPECT_EQ(view["download_url"],
              "https://kavro.example.hu/downloads/VYX-Kavro-Manager-Frissites-1.2.0.exe");
    EXPECT_EQ(release_files(), std::vector<std::string>{"VYX-Kavro-Manager-Frissites-1.2.0.exe"});
    struct stat info
    {};
    ASSERT_EQ(
        ::stat((fs::path(settings.releases_dir) / "VYX-Kavro-Manager-Frissites-1.2.0.exe").c_str(), &info),
        0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    const auto audit = body_of(admin("GET", "/api/admin/audit-log?limit=1"))[0];
    EXPECT_EQ(audit["action"], "release.uploaded");
    EXPECT_EQ(audit["entity_id"], "windows/stable/1.2.0");
    EXPECT_EQ(audit["detail"]["size"], 4096);

    const auto unauthorised = send({"POST", "/api/admin/updates/upload", {}, "x"});
    EXPECT_EQ(unauthorised.status(), 401);
}

TEST_P(UpdateRoutes, TheUpdateCheckAnswersTheNewestActiveRelease)
{
    const auto none = latest("?current_version=1.0");
    EXPECT_EQ(none, json({{"available", false},
                          {"platform", "windows"},
                          {"channel", "stable"},
                          {"current_version", "1.0"},
                          {"latest_version", nullptr}}));
    const std::string sha(64, 'A');
    const auto reg = [&](const std::string& version, const json& extra = json::object()) {
        json body = {{"download_url", "https://cdn.example.hu/" + version + ".exe"}, {"sha256", sha}};
        body.update(extra);
        return admin("PUT", "/api/admin/updates/windows/beta/" + version, body.dump());
    };
    ASSERT_EQ(reg("1.2.9").status(), 200);
    // Registering activates by default and deactivates the others of the platform and channel.
    const auto registered = reg("1.2.10");
    ASSERT_EQ(registered.status(), 200) << registered.body();
    EXPECT_EQ(body_of(registered)["sha256"], std::string(64, 'a'));
    EXPECT_EQ(body_of(registered)["active"], true);
    EXPECT_EQ(latest("?channel=beta&current_version=1.2.9")["latest_version"], "1.2.10");
    EXPECT_EQ(latest("?channel=beta&current_version=1.2.9")["available"], true);
    // Both active at once through status changes? Activating 1.2.9 leaves 1.2.10 inactive.
    ASSERT_EQ(admin("PATCH", "/api/admin/updates/Windows/BETA/1.2.9", R"({"active":true,"mandatory":true})")
                  .status(),
              200);
    auto listed = body_of(admin("GET", "/api/admin/updates"));
    int active = 0;
    for (const auto& row : listed)
        active += row["active"].get<bool>() ? 1 : 0;
    EXPECT_EQ(active, 1);
    EXPECT_EQ(latest("?channel=beta")["latest_version"], "1.2.9");
    EXPECT_EQ(latest("?channel=beta")["mandatory"], true);

    struct Case
    {
        const char* version;
        const char* current;
        bool available;
    };
    for (const auto& c : std::vector<Case>{{"1.2.50.7", "1.2.50.3", false},
                                           {"1.2.50.7", "", true},
                                           {"1.2.50.7", "1.2.49", true},
                                           {"1.2.50.7", "1.3", false}}) {
        SCOPED_TRACE(std::string(c.version) + " over " + c.current);
        ASSERT_EQ(reg(c.version).status(), 200);
        EXPECT_EQ(latest(std::string("?channel=beta&current_version=") + c.current)["available"],
                  c.available);
    }
    EXPECT_EQ(send({"GET", "/api/updates/latest?platform=x"}).status(), 400);
    EXPECT_EQ(body_of(send({"GET", "/api/updates/latest?platform=%20WINDOWS%20&channel=beta"}))["platform"],
              "windows");
    EXPECT_EQ(body_of(reg("1"))["detail"], "Hibás verziószám.");
    // The registration checks the version after platform and channel.
    const json hosted = {{"download_url", "https://cdn.example.hu/p.exe"}, {"sha256", sha}};
    EXPECT_EQ(body_of(admin("PUT", "/api/admin/updates/x/beta/1", hosted.dump()))["detail"],
              "Hibás platform.");
    const auto missing =
        admin("PATCH", "/api/admin/updates/windows/beta/9.9.9", R"({"active":true,"mandatory":false})");
    EXPECT_EQ(missing.status(), 404);
    EXPECT_EQ(body_of(missing)["detail"], "A frissítés nem található.");
    // Deactivating the only active release leaves no release.
    ASSERT_EQ(
        admin("PATCH", "/api/admin/updates/windows/beta/1.2.50.7", R"({"active":false,"mandatory":false})")
            .status(),
        200);
    EXPECT_EQ(latest("?channel=beta")["latest_version"], nullptr);
    EXPECT_FALSE(latest("?channel=beta").contains("sha256"));
}

TEST_P(UpdateRoutes, TheInstallerComesOnlyFromTheNewestStableRelease)
{
    const auto none = send({"GET", "/api/downloads/windows-installer"});
    EXPECT_EQ(none.status(), 404);
    EXPECT_EQ(body_of(none)["detail"], "Jelenleg nincs letölthető Windows-telepítő.");

    // A release hosted elsewhere has no file here, even where an earlier upload of the version left one.
    ASSERT_EQ(upload({{"version", "1.3.0"}, {"active", "true"}}, std::string(2048, 'o')).status(), 200);
    const json hosted = {{"download_url", "https://cdn.example.hu/1.3.0.exe"},
                         {"sha256", std::string(64, 'a')}};
    ASSERT_EQ(admin("PUT", "/api/admin/updates/windows/stable/1.3.0", hosted.dump()).status(), 200);
    const auto missing = send({"GET", "/api/downloads/windows-installer"});
    EXPECT_EQ(missing.status(), 404);
    EXPECT_EQ(body_of(missing)["detail"], "A telepítőfájl még nem érhető el.");

    // An uploaded update package is never the installer; the file the host's operator places is.
    ASSERT_EQ(upload({{"version", "1.4.0"}, {"active", "true"}}, std::string(2048, 'u')).status(), 200);
    const auto package_only = send({"GET", "/api/downloads/windows-installer"});
    EXPECT_EQ(package_only.status(), 404);
    EXPECT_EQ(body_of(package_only)["detail"], "A telepítőfájl még nem érhető el.");

    vyx::test::write_text_file(fs::path(settings.releases_dir) / "VYX-Kavro-Manager-Setup-1.4.0.exe",
                               "MZ setup");
    const auto installer = send({"GET", "/api/downloads/windows-installer"});
    ASSERT_EQ(installer.status(), 200);
    EXPECT_EQ(installer.file_path().filename().string(), "VYX-Kavro-Manager-Setup-1.4.0.exe");
    EXPECT_EQ(installer.headers().get("Content-Type"), "application/vnd.microsoft.portable-executable");
    EXPECT_EQ(installer.headers().get("Cache-Control"), "no-store, max-age=0");
    EXPECT_EQ(installer.headers().get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(installer.headers().get("Content-Disposition"),
              "attachment; filename=\"VYX-Kavro-Manager-Setup-1.4.0.exe\"");
}

TEST_P(UpdateRoutes, ConcurrentActivationsLeaveOneActiveRelease)
{
    if (GetParam() == "sqlite_memory")
        GTEST_SKIP() << "one shared connection serialises everything already";
    EXPECT_EQ(latest("")["latest_version"], nullptr);
    std::vector<std::thread> threads;
    std::vector<int> statuses(8, 0);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([this, i, &statuses] {
            const json body = {{"download_url", "https://cdn.example.hu/p.exe"},
                               {"sha256", std::string(64, 'b')}};
            statuses[static_cast<std::size_t>(i)] =
                admin("PUT", "/api/admin/updates/windows/stable/2.0." + std::to_string(i), body.dump())
                    .status();
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (const int status : statuses)
        EXPECT_EQ(status, 200);
    int active = 0;
    for (const auto& row : body_of(admin("GET", "/api/admin/updates")))
        active += row["active"].get<bool>() ? 1 : 0;
    EXPECT_EQ(active, 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, UpdateRoutes, testing::ValuesIn(test::backends()), test::backend_name);

using vyx::test::free_port;

class UpdateChannelProgram : public vyx::test::TempDataDirTest
{};

TEST_F(UpdateChannelProgram, CurlUploadThenTheUpdateCheckAnswersIt)
{
    const auto releases = data_dir() / "releases";
    const auto port = free_port();
    vyx::test::ChildProcess child(vyx::test::program_path(), {"--public-web"},
                                  {{"VYX_ADMIN_TOKEN", "admin-token-of-thirty-two-characters"},
                                   {"VYX_PUBLIC_WEB_PORT", std::to_string(port)},
                                   {"VYX_DATABASE_URL", std::nullopt},
                                   {"VYX_RELEASES_DIR", releases.string()},
                                   {"VYX_MAX_UPDATE_BYTES", "2000000"},
                                   {"VYX_PUBLIC_BASE_URL", "https://kavro.example.hu"},
                                   {"VYX_APP_DATA_DIR", data_dir().string()},
                                   {"VYX_OUTPUT_DIR", output_dir().string()}});
    const auto base = "http://127.0.0.1:" + std::to_string(port);
    const auto curl = [&](const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {"-sS", "--max-time", "60", "-w", "\n%{http_code}"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return vyx::test::run_program("/usr/bin/curl", all).output;
    };
    std::string health;
    for (int i = 0; i < 500 && child.running(); ++i) {
        health = curl({base + "/api/health"});
        if (health.ends_with("200"))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(health.ends_with("200")) << child.output();

    const auto write_package = [&](const std::string& name, std::size_t size) {
        const auto path = data_dir() / name;
        std::ofstream out(path, std::ios::binary);
        for (std::size_t i = 0; i < size; ++i)
            out.put(static_cast<char>('A' + i % 26));
        return path;
    };
    const auto package = write_package("x.exe", 1500000);
    const auto uploaded = curl({"-H", "X-Admin-Token: admin-token-of-thirty-two-characters", "-F",
                                "package=@" + package.string(), "-F", "version=1.3.0", "-F", "active=true",
                                base + "/api/admin/updates/upload"});
    ASSERT_TRUE(uploaded.ends_with("200")) << uploaded;
    std::ifstream in(package, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto manifest_text = curl({base + "/api/updates/latest?current_version=1.2.0"});
    ASSERT_TRUE(manifest_text.ends_with("200")) << manifest_text;
    const auto manifest = json::parse(manifest_text.substr(0, manifest_text.rfind('\n')));
    EXPECT_EQ(manifest["available"], true);
    EXPECT_EQ(manifest["latest_version"], "1.3.0");
    EXPECT_EQ(manifest["sha256"], common::sha256_hex(bytes));
    EXPECT_EQ(manifest["download_url"],
              "https://kavro.example.hu/downloads/VYX-Kavro-Manager-Frissites-1.3.0.exe");

    const auto over = write_package("over.exe", 2000001);
    const auto refused =
        curl({"-H", "X-Admin-Token: admin-token-of-thirty-two-characters", "-F", "package=@" + over.string(),
              "-F", "version=1.4.0", base + "/api/admin/updates/upload"});
    EXPECT_TRUE(refused.ends_with("413")) << refused;
    EXPECT_NE(refused.find("A frissítőcsomag meghaladja a megengedett méretet."), std::string::npos)
        << refused;
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(releases))
        files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"VYX-Kavro-Manager-Frissites-1.3.0.exe"});
    EXPECT_EQ(child.stop(), 0) << child.output();
}

} // namespace
} // namespace vyx::web
