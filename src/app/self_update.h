#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_identity.h"

namespace vyx::app
{

// The update service: the public web's built-in address (the network/public_web_url setting is not used).
inline constexpr const char* UPDATE_SERVICE_URL = "https://kavro.vyx.hu";
inline constexpr const char* DEFAULT_UPDATE_FILE_NAME = "VYX-Kavro-Manager-Update.exe";
inline constexpr std::size_t UPDATE_BLOCK_BYTES = 1048576;

// The runs of digits of a version text, padded with zeros and cut to three: "Lumeryx 1.1.50" is 1, 1, 50.
std::array<long long, 3> numeric_version(const std::string& value);

// GET <base>/api/updates/latest over verified HTTPS; available is recomputed from latest_version.
// Network, HTTP and decoding failures are thrown to the caller.
nlohmann::json check_for_update(const std::string& base_url, const std::string& current_version = APP_VERSION,
                                const std::string& channel = "stable", double timeout = 5);

using UpdateProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// <application data folder>/updates.
std::filesystem::path updates_dir();

// Streams the package to "<name>.download" in 1 MiB blocks, hashing as it writes, and moves it to its name
// only when the SHA-256 matches; any failure leaves no file behind. Throws vyx::UserError with the
// operator's message. target_dir empty: updates_dir().
std::filesystem::path download_update(const nlohmann::json& manifest,
                                      const std::filesystem::path& target_dir = {}, double timeout = 60,
                                      const UpdateProgress& progress = {});

// The package's file name from its address: the last path component after decoding; empty gives the default.
// A name that is "." or "..", or that holds a separator once decoded, is refused (vyx::UserError).
std::string update_file_name(const std::string& url);

// Starts the installer (elevated on Windows); replaced by a test double in tests.
class InstallerLauncher
{
public:
    virtual ~InstallerLauncher() = default;
    virtual bool launch(const std::filesystem::path& path) = 0;
};

// Windows: ShellExecute "runas" in the installer's folder; elsewhere a detached process without arguments.
class SystemInstallerLauncher final : public InstallerLauncher
{
public:
    bool launch(const std::filesystem::path& path) override;
};

bool launch_update_installer(const std::filesystem::path& path);

} // namespace vyx::app
