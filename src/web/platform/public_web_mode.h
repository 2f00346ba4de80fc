#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vyx::web
{

struct Settings;
class DesktopEventBridge;

// What the packaged program adds to the mode. The web links no desktop code of its own.
struct PublicWebExtensions
{
    // The desktop program's portal importer and public web push for the championship import; asked
    // for only when the web runs as the server desktop's local web (VYX_LOCAL_WEB).
    std::function<std::shared_ptr<DesktopEventBridge>(const Settings&)> desktop_bridge;
};

// The --public-web process mode: web_mvp under the resource root becomes the working folder,
// VYX_DATABASE_URL defaults to the SQLite file web/vyx_web.db in the data folder, and the service is
// served on 0.0.0.0 and VYX_PUBLIC_WEB_PORT (default 8000) until SIGTERM or SIGINT. Any failure is
// appended to logs/public-web-crash.log and gives a non-zero exit code.
// An administrator token shorter than this can be guessed: the mode refuses to start with it, says so
// on standard error and exits with PUBLIC_WEB_EXIT_WEAK_ADMIN_TOKEN.
inline constexpr std::size_t MIN_ADMIN_TOKEN_LENGTH = 32;
inline constexpr int PUBLIC_WEB_EXIT_WEAK_ADMIN_TOKEN = 78;
int run_public_web_mode(const PublicWebExtensions& extensions = {});

// VYX_PUBLIC_WEB_PORT as a whole number (blanks around it allowed); throws std::invalid_argument.
std::uint16_t parse_public_web_port(const std::string& text);

// "sqlite:///" and the path of web/vyx_web.db in data_dir, with forward slashes.
std::string default_public_web_database_url(const std::filesystem::path& data_dir);

// The failure's trace: each nested error's type and message, outermost first.
std::string failure_trace(const std::exception_ptr& error);

// Appends "\n[<local time>] [PID <pid>]\n<trace>\n" to the file (folder created) and flushes it.
void append_public_web_crash(const std::filesystem::path& log_file, const std::string& trace);

} // namespace vyx::web
