#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vyx::app
{

// Read-only folder with the data files delivered with the program (web_mvp, branding, pages).
std::filesystem::path resource_root();

// Private, per-user, always writable; VYX_APP_DATA_DIR moves it. Created on every call; a folder that
// can't be created throws std::filesystem::filesystem_error.
std::filesystem::path app_data_dir();

// User-visible exports; VYX_OUTPUT_DIR moves it. Created on every call, throws like app_data_dir.
std::filesystem::path output_root();

// The name some callers know the output folder by.
inline std::filesystem::path output_dir()
{
    return output_root();
}

// "VYX Kavro Manager": the output folder's name inside the user's Documents folder.
inline constexpr const char* PRODUCT_DIR = "VYX Kavro Manager";

// Per-event output folders: <output folder>/<folder name>/<event id or "local">. Only the path is built;
// the writer creates the folder. An event id that is not a single path component throws
// std::invalid_argument, so an id from outside can never lead out of the output folder.
std::filesystem::path results_dir(const std::optional<std::string>& event_id = std::nullopt);
std::filesystem::path protocols_dir(const std::optional<std::string>& event_id = std::nullopt);
std::filesystem::path payments_dir(const std::optional<std::string>& event_id = std::nullopt);
std::filesystem::path accounting_dir(const std::optional<std::string>& event_id = std::nullopt);

// <output folder>/downloads (not created).
std::filesystem::path downloads_dir();

// <application data folder>/events/<event id>: the event's portal downloads, caches and finance state
// (not created). The id must be a non-empty single path component, else std::invalid_argument.
std::filesystem::path event_dir(const std::string& event_id);

// <application data folder>/logs (created).
std::filesystem::path logs_dir();

// "~" at the start of an environment value stands for the home folder.
std::filesystem::path expand_home(const std::string& value);

// What the folder rules depend on; the functions above use the running system's.
struct FolderInputs
{
    bool windows = false;
    std::map<std::string, std::string> environment;
    std::filesystem::path home;
};

FolderInputs current_folder_inputs();

// The rules behind app_data_dir and output_root, without creating anything.
std::filesystem::path app_data_dir_for(const FolderInputs& inputs);
std::filesystem::path output_root_for(const FolderInputs& inputs);

} // namespace vyx::app
