#pragma once

#include <filesystem>

namespace vyx::app {

// Read-only folder with the data files delivered with the program (web_mvp, branding, pages).
std::filesystem::path resource_root();

// Private, per-user, always writable; VYX_APP_DATA_DIR moves it. Created on every call.
std::filesystem::path app_data_dir();

// User-visible exports; VYX_OUTPUT_DIR moves it. Created on every call.
std::filesystem::path output_root();

// "~" at the start of an environment value stands for the home folder.
std::filesystem::path expand_home(const std::string& value);

} // namespace vyx::app
