/*
 * Works out where the program keeps its private data, exports, logs and delivered resources.
 * current_folder_inputs gathers the platform, environment and home folder; app_data_dir_for and
 * output_root_for turn them into paths without touching the disk, and app_data_dir and output_root
 * create the result. Nothing is cached, so a changed environment variable counts from the next
 * call. An event id is checked to be a single path component before it joins a path.
 */
#include "app/paths.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include "common/safe_names.h"

namespace vyx::app
{
namespace
{

std::string env_value(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string lookup(const FolderInputs& inputs, const std::string& name)
{
    auto it = inputs.environment.find(name);
    return it == inputs.environment.end() ? std::string() : it->second;
}

// Tries the environment first, then the user database outside Windows, and as a last resort the
// current folder, so the result then depends on where the program was started.
std::filesystem::path home_dir()
{
#ifdef _WIN32
    std::string home = env_value("USERPROFILE");
    if (home.empty() && !env_value("HOMEDRIVE").empty())
        home = env_value("HOMEDRIVE") + env_value("HOMEPATH");
#else
    std::string home = env_value("HOME");
    if (home.empty()) {
        if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
            home = entry->pw_dir;
    }
#endif
    return home.empty() ? std::filesystem::current_path() : std::filesystem::path(home);
}

std::filesystem::path expand_home_in(const std::string& value, const std::filesystem::path& home)
{
    if (value == "~")
        return home;
    // Cuts off the separator along with the tilde: joining "/data" would discard home, as an
    // absolute right side replaces the left. With home /home/u, "~/data" gives /home/u/data, while
    // "~name/data" stays as written.
    if (value.size() > 1 && value[0] == '~' && (value[1] == '/' || value[1] == '\\'))
        return home / value.substr(2);
    return std::filesystem::path(value);
}

// Another thread creating the same folder at the same moment is not an error; anything else is.
std::filesystem::path created(std::filesystem::path path)
{
    std::error_code error;
    std::filesystem::create_directories(path, error);
    // The folder's existence decides, not the error code, so losing a race to create it still
    // succeeds. If something other than a folder is there and no error was reported,
    // not_a_directory is thrown instead.
    if (!std::filesystem::is_directory(path)) {
        throw std::filesystem::filesystem_error(
            "create_directories", path, error ? error : std::make_error_code(std::errc::not_a_directory));
    }
    return path;
}

std::string event_folder_name(const std::optional<std::string>& event_id)
{
    // A missing and an empty id both mean the "local" folder, so the component check sees only
    // non-empty ids.
    if (!event_id || event_id->empty())
        return "local";
    if (!common::is_single_component(*event_id))
        throw std::invalid_argument("event id is not a single path component");
    return *event_id;
}

} // namespace

std::filesystem::path expand_home(const std::string& value)
{
    // The home folder is looked up only for values that start with a tilde.
    if (value.empty() || value[0] != '~')
        return std::filesystem::path(value);
    return expand_home_in(value, home_dir());
}

FolderInputs current_folder_inputs()
{
    FolderInputs inputs;
#ifdef _WIN32
    inputs.windows = true;
#endif
    for (const char* name : {"VYX_APP_DATA_DIR", "VYX_OUTPUT_DIR", "LOCALAPPDATA"}) {
        // Unset variables are left out of the map; lookup returns an empty string for them, so
        // unset and empty lead to the same default.
        if (const char* value = std::getenv(name))
            inputs.environment[name] = value;
    }
    inputs.home = home_dir();
    return inputs;
}

std::filesystem::path app_data_dir_for(const FolderInputs& inputs)
{
    const std::string configured = lookup(inputs, "VYX_APP_DATA_DIR");
    if (!configured.empty())
        return expand_home_in(configured, inputs.home);
    // The platform comes from the inputs, not the preprocessor, so the Windows rule can be
    // evaluated on any system. With LOCALAPPDATA unset, the base is AppData/Local under home.
    if (inputs.windows) {
        const std::string local = lookup(inputs, "LOCALAPPDATA");
        const std::filesystem::path base =
            local.empty() ? inputs.home / "AppData" / "Local" : std::filesystem::path(local);
        return base / "VYX" / "KavroManager";
    }
    return inputs.home / ".local" / "share" / "vyx-kavro-manager";
}

std::filesystem::path output_root_for(const FolderInputs& inputs)
{
    const std::string configured = lookup(inputs, "VYX_OUTPUT_DIR");
    if (!configured.empty())
        return expand_home_in(configured, inputs.home);
    // Deliberately not the platform's (possibly redirected) documents folder.
    return inputs.home / "Documents" / PRODUCT_DIR;
}

std::filesystem::path resource_root()
{
#if VYX_PACKAGED_BUILD
    // The package puts its data files in share/vyx-kavro-manager beside the bin folder.
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // Two steps up from the binary: /opt/app/bin/vyx gives /opt/app/share/vyx-kavro-manager. If
    // the link can't be read, the source folder set at build time is used.
    if (!error)
        return executable.parent_path().parent_path() / "share" / "vyx-kavro-manager";
#endif
    return std::filesystem::path(VYX_SOURCE_ROOT);
}

std::filesystem::path app_data_dir()
{
    return created(app_data_dir_for(current_folder_inputs()));
}

std::filesystem::path output_root()
{
    return created(output_root_for(current_folder_inputs()));
}

std::filesystem::path results_dir(const std::optional<std::string>& event_id)
{
    // Calling this creates the output root, through output_root, but not the two folders below it;
    // the three functions that follow work the same way.
    return output_root() / "eredmenyek_feltolteshez" / event_folder_name(event_id);
}

std::filesystem::path protocols_dir(const std::optional<std::string>& event_id)
{
    return output_root() / "jegyzokonyvek" / event_folder_name(event_id);
}

std::filesystem::path payments_dir(const std::optional<std::string>& event_id)
{
    return output_root() / "fizetesek" / event_folder_name(event_id);
}

std::filesystem::path accounting_dir(const std::optional<std::string>& event_id)
{
    return output_root() / "konyveles" / event_folder_name(event_id);
}

std::filesystem::path downloads_dir()
{
    return output_root() / "downloads";
}

std::filesystem::path event_dir(const std::string& event_id)
{
    // Unlike the output folders, there is no "local" fallback here: the id is a plain string and
    // is checked as it stands.
    if (!common::is_single_component(event_id))
        throw std::invalid_argument("event id is not a single path component");
    return app_data_dir() / "events" / event_id;
}

std::filesystem::path logs_dir()
{
    return created(app_data_dir() / "logs");
}

} // namespace vyx::app
