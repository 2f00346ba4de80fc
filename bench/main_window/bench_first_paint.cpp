#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QObject>

#include "gui/main_window/main_window.h"
#include "window_fixture.h"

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
    bench::ScratchFolder folder("vyx-bench-main-window");
    bench::WindowServices services(folder.path());
    for (auto _ : state) {
        PaintWatch watch;
        {
            gui::main_window::MainWindow window(std::nullopt, services.deps(folder.path()));
            window.installEventFilter(&watch);
            while (!watch.painted)
                QCoreApplication::processEvents();
            state.PauseTiming();
            window.removeEventFilter(&watch);
            services.settings.remove(QStringLiteral("window/main_geometry"));
        }
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ConstructionToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
