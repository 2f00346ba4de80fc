// The checkout's rebuild after a change of rows (items, settlements file, tree, filters) and one search
// keystroke over it: 1,000 riders, 1,500 rows, 5,000 items.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "app/secret_store.h"
#include "app/settings_store.h"
#include "gui/checkout/payment_checkout_tree.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/payments_window/payments_window.h"

namespace
{

namespace fs = std::filesystem;

constexpr int RIDERS = 1000;

// Every row a box fee and two entry fees; the first half of the riders have a second horse with a
// start too: at 1,000 riders 1,500 rows and 5,000 items, at 7 riders 10 rows.
std::vector<vyx::payments::PaymentRow> rows(int riders)
{
    std::vector<vyx::payments::PaymentRow> out;
    const auto add = [&](int rider, int horse, bool start) {
        vyx::payments::PaymentRow row;
        row.license_no = std::to_string(100000 + rider);
        row.rider_name = "Lovas " + std::to_string(100000 + rider);
        row.horse_no = "H" + std::to_string(horse);
        row.horse_name = "Csillag " + std::to_string(horse);
        row.stable_fee = 10000;
        row.entry_fees.set("2026.05.01 nevezés", 5000);
        row.entry_fees.set("2026.05.02 nevezés", 5000);
        if (start)
            row.starts.set("1.) 100 cm", 3000);
        row.payment_key = vyx::payments::row_key(row);
        out.push_back(std::move(row));
    };
    for (int r = 0; r < riders; ++r) {
        add(r, 2 * r, false);
        if (r < riders / 2)
            add(r, 2 * r + 1, true);
    }
    return out;
}

struct Fixture
{
    QTemporaryDir folder;
    std::unique_ptr<vyx::app::SettingsStore> settings;
    vyx::app::MemorySecretStore secrets;
    vyx::gui::look::ScriptedPrompter prompter;
    vyx::gui::look::FixedScreenProvider screens{{vyx::gui::look::ScreenInfo{
        QStringLiteral("main"), QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), 1.0, true}}};
    std::unique_ptr<vyx::gui::payments_window::PaymentsWindow> window;

    explicit Fixture(int riders = RIDERS)
    {
        const fs::path root = folder.path().toStdString();
        ::setenv("VYX_APP_DATA_DIR", (root / "data").c_str(), 1);
        ::setenv("VYX_OUTPUT_DIR", (root / "output").c_str(), 1);
        settings = std::make_unique<vyx::app::SettingsStore>(root / "settings.ini");
        vyx::gui::payments_window::PaymentsWindowDeps deps;
        deps.settings = settings.get();
        deps.secrets = &secrets;
        deps.prompter = &prompter;
        deps.screens = &screens;
        deps.dialog_runner = [](QDialog&) { return 0; };
        window = std::make_unique<vyx::gui::payments_window::PaymentsWindow>(
            deps, nullptr, nullptr, std::string("555"), std::nullopt, nlohmann::json::array(),
            nlohmann::json::array(), false, false);
        QCoreApplication::processEvents();
        window->payment_rows() = rows(riders);
        window->populate_table();
    }
};

// Arg: riders; 7 riders (10 rows) are the reference for what the table costs whatever its size.
void BM_PopulateTable(benchmark::State& state)
{
    Fixture fixture(static_cast<int>(state.range(0)));
    for (auto _ : state)
        fixture.window->populate_table();
    state.counters["rows"] = static_cast<double>(fixture.window->payment_rows().size());
    state.counters["items"] = static_cast<double>(fixture.window->checkout_payment_items().size());
}
BENCHMARK(BM_PopulateTable)->Arg(RIDERS)->Arg(7)->Unit(benchmark::kMillisecond)->Iterations(10);

// The item list alone: build, settlements file, notes and tooltips, maps.
void BM_CheckoutItems(benchmark::State& state)
{
    Fixture fixture;
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture.window->checkout_payment_items(true).size());
}
BENCHMARK(BM_CheckoutItems)->Unit(benchmark::kMillisecond)->Iterations(10);

// Typing the "g" of "Csilag": a one-edit match of every horse name ("Csillag <n>").
void BM_SearchKeystroke(benchmark::State& state)
{
    Fixture fixture;
    for (auto _ : state) {
        state.PauseTiming();
        fixture.window->apply_filters(QStringLiteral("Csila"));
        state.ResumeTiming();
        fixture.window->apply_filters(QStringLiteral("Csilag"));
    }
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
