#pragma once

// What the main-window benchmarks share: a scratch folder for the program's files and journal, the
// services a MainWindow takes by pointer, and its dependencies with nothing leaving the machine.
#include <filesystem>
#include <string>

#include "app/secret_store.h"
#include "app/settings_store.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/main_window/main_window.h"

namespace vyx::bench
{

// A folder under the temporary directory, emptied when made, with the activity journal in its logs/;
// removed, and the journal's paths cleared, when done.
class ScratchFolder
{
public:
    explicit ScratchFolder(const std::string& name);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // Points VYX_APP_DATA_DIR at data and VYX_OUTPUT_DIR at output/ of this folder.
    void use_as_program_folders(const std::filesystem::path& data) const;

private:
    std::filesystem::path m_path;
};

// The services a benchmarked window takes by pointer: settings in the folder's settings.ini, secrets
// in memory, a scripted prompter, one 1920 × 1040 working area.
struct WindowServices
{
    explicit WindowServices(const std::filesystem::path& folder);

    // The dependencies over these services, with no serial ports and data_dir as the window's folder.
    gui::main_window::MainWindowDeps deps(const std::filesystem::path& data_dir);

    app::SettingsStore settings;
    app::MemorySecretStore secrets;
    gui::look::ScriptedPrompter prompter;
    const gui::look::FixedScreenProvider screens;
};

// The portal's event import refused.
void without_portal(gui::main_window::MainWindowDeps& deps);
// No portal, no venue server search, no event catalogue, updates asked of a closed port.
void offline(gui::main_window::MainWindowDeps& deps);

} // namespace vyx::bench
