#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QObject>

#include "app/activity_log.h"
#include "app/secret_store.h"
#include "app/settings_store.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/main_window/main_window.h"

namespace
{

using namespace vyx;

// Notes the first paint of the window.
class PaintWatch : public QObject
{
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

// From the constructor to the window's first paint: the dashboard, the designer form, the timers, the
// receiver search and the placement on a 1920 × 1040 working area; no network work runs in that time.
void BM_ConstructionToFirstPaint(benchmark::State& state)
{
    const auto folder = std::filesystem::temp_directory_path() / "vyx-bench-main-window";
    std::filesystem::create_directories(folder / "logs");
    app::set_activity_log_paths(
        app::ActivityLogPaths{folder / "logs" / "activity-log.jsonl", folder / "fallback.jsonl"});
    app::SettingsStore settings(folder / "settings.ini");
    app::MemorySecretStore secrets;
    gui::look::ScriptedPrompter prompter;
    const gui::look::FixedScreenProvider screens(
        {gui::look::ScreenInfo{QStringLiteral("bench"), {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true}});
    for (auto _ : state) {
        gui::main_window::MainWindowDeps deps;
        deps.settings = &settings;
        deps.secrets = &secrets;
        deps.prompter = &prompter;
        deps.screens = &screens;
        deps.gateway_parts.list_ports = [] { return std::vector<hardware::SerialPortInfo>{}; };
        deps.data_dir = folder;
        PaintWatch watch;
        {
            gui::main_window::MainWindow window(std::nullopt, std::move(deps));
            window.installEventFilter(&watch);
            while (!watch.painted)
                QCoreApplication::processEvents();
            state.PauseTiming();
            window.removeEventFilter(&watch);
            settings.remove(QStringLiteral("window/main_geometry"));
        }
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ConstructionToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
