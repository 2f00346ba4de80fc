// Extra items on a payments window over 1,500 riders: one addition to 200 recipients (rows changed,
// state saved, 200 operations queued and journalled, checkout rebuilt), and a fee-editor save that
// deletes an item every row holds, beside the same save over 10 rows and the bare write of the state
// file it leaves.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <xlsxwriter.h>

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "app/activity_log.h"
#include "app/secret_store.h"
#include "app/settings_store.h"
#include "common/files.h"
#include "gui/checkout/bulk_extra_dialog.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/payments_window/extra_items_controller.h"
#include "gui/payments_window/extra_settings_dialog.h"
#include "gui/payments_window/payments_window.h"

namespace
{

namespace fs = std::filesystem;

constexpr int RIDERS = 1500;

void write_charges(const fs::path& file, int riders)
{
    fs::create_directories(file.parent_path());
    lxw_workbook* book = workbook_new(file.string().c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Fizetés");
    const char* headings[] = {"Igszám", "Lovas neve", "Startszám", "Ló neve", "Boxdíj", "Összesen"};
    for (int c = 0; c < 6; ++c)
        worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), headings[c], nullptr);
    for (int r = 1; r <= riders; ++r) {
        const std::string id = std::to_string(100000 + r);
        worksheet_write_string(sheet, static_cast<lxw_row_t>(r), 0, id.c_str(), nullptr);
        worksheet_write_string(sheet, static_cast<lxw_row_t>(r), 1, ("Lovas " + id).c_str(), nullptr);
        worksheet_write_string(sheet, static_cast<lxw_row_t>(r), 2, ("H" + id).c_str(), nullptr);
        worksheet_write_string(sheet, static_cast<lxw_row_t>(r), 3, ("Ló " + id).c_str(), nullptr);
        worksheet_write_number(sheet, static_cast<lxw_row_t>(r), 4, 30000.0, nullptr);
        worksheet_write_number(sheet, static_cast<lxw_row_t>(r), 5, 30000.0, nullptr);
    }
    workbook_close(book);
}

// A window over the fixture event; nothing it synchronises with listens.
struct Desk
{
    QTemporaryDir folder;
    fs::path root = folder.path().toStdString();
    std::unique_ptr<vyx::app::SettingsStore> settings;
    vyx::app::MemorySecretStore secrets;
    vyx::gui::look::ScriptedPrompter prompter;
    vyx::gui::look::FixedScreenProvider screens{{vyx::gui::look::ScreenInfo{
        QStringLiteral("main"), QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), 1.0, true}}};
    std::unique_ptr<vyx::gui::payments_window::PaymentsWindow> window;

    explicit Desk(int riders = RIDERS)
    {
        ::setenv("VYX_APP_DATA_DIR", (root / "data").c_str(), 1);
        ::setenv("VYX_OUTPUT_DIR", (root / "output").c_str(), 1);
        vyx::app::set_activity_log_paths(
            vyx::app::ActivityLogPaths{root / "data/logs/activity-log.jsonl", root / "fallback.jsonl"});
        write_charges(root / "data/events/555/payments_cache/charges.xlsx", riders);
        settings = std::make_unique<vyx::app::SettingsStore>(root / "settings.ini");
        settings->set_value(QStringLiteral("network/server_url"), QStringLiteral("http://127.0.0.1:1"));
        settings->set_value(QStringLiteral("network/public_web_url"), QStringLiteral("http://127.0.0.1:1"));
        vyx::gui::payments_window::PaymentsWindowDeps deps;
        deps.settings = settings.get();
        deps.secrets = &secrets;
        deps.prompter = &prompter;
        deps.screens = &screens;
        deps.dialog_runner = [](QDialog&) { return 0; };
        window = std::make_unique<vyx::gui::payments_window::PaymentsWindow>(
            deps, nullptr, nullptr, std::string("555"), std::nullopt, nlohmann::json::array(),
            nlohmann::json::array(), false, false);
        while (window->payment_rows().size() < static_cast<std::size_t>(riders))
            QCoreApplication::processEvents();
    }
    ~Desk()
    {
        window.reset();
        vyx::app::set_activity_log_paths(std::nullopt);
    }
};

void BM_AddExtraTo200Recipients(benchmark::State& state)
{
    Desk desk;
    vyx::gui::checkout::ExtraItemRequest request;
    for (int i = 0; i < 200; ++i)
        request.row_indices.push_back(i * 7);
    request.label = QStringLiteral("Kis széna");
    request.unit_price = 1500.0;
    request.target = QStringLiteral("horse");
    for (auto _ : state) {
        desk.window->extra_items().apply_extra_request(request);
        state.PauseTiming();
        desk.window->book().pending_extra_operations.clear();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AddExtraTo200Recipients)->Unit(benchmark::kMillisecond)->Iterations(10);

// Arg: rows; 10 rows are the reference for what a save costs whatever the event's size.
void BM_EditorDeletesALabelFromEveryRow(benchmark::State& state)
{
    Desk desk(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        desk.window->book().pending_extra_operations.clear();
        for (auto& row : desk.window->payment_rows())
            row.extras.set("Áram", 2000.0);
        desk.window->book().settings.extra_prices.set("Áram", 2000.0);
        std::unique_ptr<vyx::gui::payments_window::ExtraSettingsDialog> editor(
            desk.window->create_extra_settings_editor());
        desk.prompter.answer_question(true);
        editor->remove_extra_row(QStringLiteral("Áram"));
        QCoreApplication::processEvents();
        state.ResumeTiming();
        benchmark::DoNotOptimize(desk.window->apply_extra_settings_editor(*editor));
    }
}
BENCHMARK(BM_EditorDeletesALabelFromEveryRow)
    ->Arg(RIDERS)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// The floor of that save at 1,500 rows: the state file it leaves, written again as it writes it
// (text, temporary file, flush to disk, rename).
void BM_WriteTheSavedStateFile(benchmark::State& state)
{
    Desk desk;
    for (auto& row : desk.window->payment_rows())
        row.extras.set("Áram", 2000.0);
    desk.window->book().settings.extra_prices.set("Áram", 2000.0);
    std::unique_ptr<vyx::gui::payments_window::ExtraSettingsDialog> editor(
        desk.window->create_extra_settings_editor());
    desk.prompter.answer_question(true);
    editor->remove_extra_row(QStringLiteral("Áram"));
    desk.window->apply_extra_settings_editor(*editor);
    const fs::path file = *desk.window->book().state_file_path();
    const auto saved = nlohmann::ordered_json::parse(*vyx::common::read_file(file));
    for (auto _ : state)
        vyx::common::write_json_atomic(file, saved, vyx::common::DumpOptions{.spaced = true, .indent = 2});
    state.counters["bytes"] = static_cast<double>(fs::file_size(file));
}
BENCHMARK(BM_WriteTheSavedStateFile)->Unit(benchmark::kMillisecond)->Iterations(10);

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
