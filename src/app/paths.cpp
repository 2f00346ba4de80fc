#include "app/paths.h"

#include <cstdlib>
#include <string>

namespace vyx::app {
namespace {

std::string env_value(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::filesystem::path home_dir()
{
#ifdef _WIN32
    std::string home = env_value("USERPROFILE");
#else
    std::string home = env_value("HOME");
#endif
    return home.empty() ? std::filesystem::current_path() : std::filesystem::path(home);
}

std::filesystem::path created(std::filesystem::path path)
{
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
    return path;
}

} // namespace

std::filesystem::path expand_home(const std::string& value)
{
    if (value == "~")
        return home_dir();
    if (value.size() > 1 && value[0] == '~' && (value[1] == '/' || value[1] == '\\'))
        return home_dir() / value.substr(2);
    return std::filesystem::path(value);
}

std::filesystem::path resource_root()
{
#if VYX_PACKAGED_BUILD
    // The package puts its data files in share/vyx-kavro-manager beside the bin folder.
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        return executable.parent_path().parent_path() / "share" / "vyx-kavro-manager";
#endif
    return std::filesystem::path(VYX_SOURCE_ROOT);
}

std::filesystem::path app_data_dir()
{
    const std::string configured = env_value("VYX_APP_DATA_DIR");
    if (!configured.empty())
        return created(expand_home(configured));
#ifdef _WIN32
    std::string local = env_value("LOCALAPPDATA");
    std::filesystem::path base = local.empty() ? home_dir() / "AppData" / "Local" : std::filesystem::path(local);
    return created(base / "VYX" / "KavroManager");
#else
    return created(home_dir() / ".local" / "share" / "vyx-kavro-manager");
#endif
}

std::filesystem::path output_root()
{
    const std::string configured = env_value("VYX_OUTPUT_DIR");
    if (!configured.empty())
        return created(expand_home(configured));
    return created(home_dir() / "Documents" / "VYX Kavro Manager");
}

} // namespace vyx::app
