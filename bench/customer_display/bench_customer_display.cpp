// Rendering a full snapshot on the customer display: what every pushed selection costs the GUI thread.
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "app/settings_store.h"
#include "gui/checkout/payment_customer_display.h"

namespace
{

using vyx::common::Json;

Json snapshot(int items)
{
    Json list = Json::array();
    const char* kinds[] = {"box", "extra", "facility", "entry", "start", "prize"};
    for (int i = 0; i < items; ++i) {
        // Seven horses in turn, which agrees with the subtitle's three names and four more once
        // there are at least seven items.
        const std::string horse = "Ló " + std::to_string(i % 7);
        // Every sixth item is a prize with a positive amount, the rest are negative costs: item 5
        // is 5000, item 6 is -1506.
        list.push_back(
            Json{{"label", "Tétel " + std::to_string(i) + " 2025.05.0" + std::to_string(1 + i % 3)},
                 {"kind", kinds[i % 6]},
                 {"day", ""},
                 {"horse", horse},
                 {"detail", "Kovács Éva · " + horse},
                 {"amount", i % 6 == 5 ? 5000.0 : -1500.0 - i}});
    }
    // The totals are fixed and not summed from the items; payable is 120000 - 40000 = 80000 for
    // any item count.
    return Json{
        {"stage", "Tételkiválasztás"},
        {"customer", "Kovács Éva"},
        {"subtitle", "Ló 0 · Ló 1 · Ló 2 · +4 ló"},
        {"items", list},
        {"billing", {{"name", "Lovas Kft."}, {"address", "Budapest"}, {"tax_number", "12345678-2-41"}}},
        {"payment_method", "Bankkártya"},
        {"costs", 120000.0},
        {"prizes", 40000.0},
        {"setoff", 80000.0},
        {"payable", 80000.0}};
}

void BM_RenderSnapshot(benchmark::State& state)
{
    QTemporaryDir folder;
    // Settings and screens are declared before the display that is built on them, so they outlive
    // it.
    vyx::app::SettingsStore settings(std::filesystem::path(folder.path().toStdString()) / "settings.ini");
    vyx::gui::look::FixedScreenProvider screens{{}};
    vyx::gui::checkout::PaymentCustomerDisplay display(settings, screens);
    display.resize(560, 920);
    // A hidden widget is not painted, so the display is shown before timing for painting to count.
    display.show();
    const Json document = snapshot(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The first round fills an empty display, later ones replace its rows. Calling
        // processEvents() alone here would leave deferred deletions waiting, and old rows would
        // pile up.
        display.update_snapshot(document);
        // The old rows go with the event loop; their deletion belongs to the cost of a render.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_RenderSnapshot)->Arg(50)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Widgets need the application object, so it exists before any benchmark runs; it also takes
    // Qt's own arguments out before the benchmark library reads the rest.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
