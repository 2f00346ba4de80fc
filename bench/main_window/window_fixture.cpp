/*
 * Gives a main-window benchmark its surroundings. The scratch folder takes the activity journal,
 * the services object holds what the window needs, and the dependencies point back into that
 * object, so it must outlive them. The last two functions overwrite single callbacks in finished
 * dependencies and so have to run after deps().
 */
#include "window_fixture.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "app/activity_log.h"
#include "common/errors.h"

namespace vyx::bench
{

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder(const std::string& name) : m_path(fs::temp_directory_path() / name)
{
    // Clears what a run that ended early left under the same name, so that old files can't affect
    // the figures; a failure here throws.
    fs::remove_all(m_path);
    fs::create_directories(m_path / "logs");
    app::set_activity_log_paths(
        app::ActivityLogPaths{m_path / "logs" / "activity-log.jsonl", m_path / "fallback.jsonl"});
}

ScratchFolder::~ScratchFolder()
{
    // The journal's paths go first, so that they never point into a folder already removed.
    app::set_activity_log_paths(std::nullopt);
    // The error_code overload doesn't throw; an exception leaving a destructor would end the
    // program.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

void ScratchFolder::use_as_program_folders(const fs::path& data) const
{
    ::setenv("VYX_APP_DATA_DIR", data.c_str(), 1);
    ::setenv("VYX_OUTPUT_DIR", (m_path / "output").c_str(), 1);
}

WindowServices::WindowServices(const fs::path& folder)
    : settings(folder / "settings.ini"),
      screens(
          {gui::look::ScreenInfo{QStringLiteral("bench"), {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true}})
{}

gui::main_window::MainWindowDeps WindowServices::deps(const fs::path& data_dir)
{
    gui::main_window::MainWindowDeps deps;
    deps.settings = &settings;
    deps.secrets = &secrets;
    deps.prompter = &prompter;
    deps.screens = &screens;
    deps.gateway_parts.list_ports = [] { return std::vector<hardware::SerialPortInfo>{}; };
    deps.data_dir = data_dir;
    return deps;
}

void without_portal(gui::main_window::MainWindowDeps& deps)
{
    deps.event_import = [](const fs::path&, const std::string&, const std::optional<std::string>&,
                           const std::optional<net::client::SyncConfig>&,
                           bool) -> gui::main_window::EventImportResult {
        throw std::runtime_error("no portal in the benchmark");
    };
}

void offline(gui::main_window::MainWindowDeps& deps)
{
    without_portal(deps);
    deps.startup_context_job = [](net::client::SyncConfig) -> gui::main_window::StartupContext {
        throw UserError("no venue server in the benchmark");
    };
    deps.fetch_events = [] { return std::vector<portal::EventCatalogItem>{}; };
    deps.update_service_url = "http://127.0.0.1:9";
}

} // namespace vyx::bench
