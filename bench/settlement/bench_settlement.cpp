// The settlement desk's store and page return: writing a file of 1,000 settlements (read, merge, write
// under the lock) and re-showing the billing page when nothing changed (a stat and a comparison).
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "app/settings_store.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/settlement/settlement_manager_dialog.h"
#include "gui/settlement/settlement_store.h"

namespace
{

namespace fs = std::filesystem;
using vyx::common::Json;

constexpr int RECORDS = 1000;

Json record(int index)
{
    // Ids start at 100000 and differ per index. The item ids are built from them, so no two
    // settlements claim the same item.
    const std::string id = std::to_string(100000 + index);
    return Json{
        {"id", id},
        {"billing_name", "Lovas " + id},
        {"billing_address", "1111 Budapest, Lovarda utca " + std::to_string(index % 90 + 1) + "."},
        {"payment_method", index % 2 ? "Készpénz" : "Átutalás"},
        {"item_ids", {id + "|H" + id + "|box|", id + "|H" + id + "|entry|1", id + "|H" + id + "|start|2"}},
        {"paid", true},
        {"competitor_pays", 16000.0},
        {"saved_at", "2026-05-01T10:00"},
        {"tower_status", "confirmed"}};
}

void BM_WriteState(benchmark::State& state)
{
    QTemporaryDir folder;
    const fs::path file = fs::path(folder.path().toStdString()) / "payments/settlements.json";
    vyx::gui::settlement::SettlementStore store(file);
    for (int index = 0; index < RECORDS; ++index)
        store.settlements.push_back(record(index));
    for (int index = 0; index < RECORDS; ++index)
        store.item_notes["note-" + std::to_string(index)] = "Megjegyzés " + std::to_string(index);
    // The first write is outside the loop, so every timed write finds a full file to read and
    // merge.
    store.write();
    for (auto _ : state) {
        store.settlements[0]["note"] = std::to_string(state.iterations());
        store.write();
    }
    // Read after the last write, this shows how large a file the timings stand for.
    state.counters["bytes"] = static_cast<double>(fs::file_size(file));
}
BENCHMARK(BM_WriteState)->Unit(benchmark::kMillisecond);

void BM_RefreshUnchanged(benchmark::State& state)
{
    QTemporaryDir folder;
    const fs::path root(folder.path().toStdString());
    vyx::app::SettingsStore settings(root / "settings.ini");
    vyx::gui::look::ScriptedPrompter prompter;
    vyx::gui::look::FixedScreenProvider screens({vyx::gui::look::ScreenInfo{
        QStringLiteral("main"), QRect(0, 0, 1600, 1000), QRect(0, 0, 1600, 1000)}});
    // The seed store puts the file on disk before the dialog is built on the same path.
    vyx::gui::settlement::SettlementStore seed(root / "payments/settlements.json");
    for (int index = 0; index < RECORDS; ++index)
        seed.settlements.push_back(record(index));
    seed.write();

    // The dependencies are plain pointers to the locals above. The desk is declared after them and
    // so destroyed first, which keeps them alive for as long as it needs them.
    vyx::gui::settlement::SettlementManagerDeps deps;
    deps.settings = &settings;
    deps.prompter = &prompter;
    deps.screens = &screens;
    vyx::gui::settlement::SettlementManagerArgs args;
    args.state_file = root / "payments/settlements.json";
    args.embedded = true;
    vyx::gui::settlement::SettlementManagerDialog desk(std::move(deps), std::move(args));
    // Recording the present signature as the last one seen makes the refresh take its unchanged
    // path. Without this the first pass could find a difference and reload.
    desk.workspace_signature = desk.workspace_state_signature();
    for (auto _ : state)
        desk.refresh_workspace_state();
}
BENCHMARK(BM_RefreshUnchanged)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // The platform must be chosen before QApplication is constructed. A value already in the
    // environment is kept, so the run can still be shown on a real display.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Widgets need a living QApplication, which is why main is written out here instead of using
    // BENCHMARK_MAIN.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
