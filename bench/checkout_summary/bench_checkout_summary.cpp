// One checkout summary update (panel figures, summary list, selection bar) with 500 ticked items over an
// event of 5,500 items, and 1,000 saved settlements applied to its rows.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <QApplication>
#include <QStringList>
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

// Together the counts give the 5,500 items: 1,500 rows with three fees each make 4,500, and the
// 500 second horses add a start and a prize each, 1,000 more.
constexpr int RIDERS = 1000;
constexpr int SECOND_HORSES = 500;
constexpr int TICKED = 500;

// Every row a box fee and two entry fees; the riders' second horses also a start and a prize.
std::vector<vyx::payments::PaymentRow> rows()
{
    std::vector<vyx::payments::PaymentRow> out;
    const auto add = [&](int rider, int horse, bool second) {
        vyx::payments::PaymentRow row;
        row.license_no = std::to_string(100000 + rider);
        row.rider_name = "Lovas " + std::to_string(100000 + rider);
        row.horse_no = "H" + std::to_string(horse);
        row.horse_name = "Csillag " + std::to_string(horse);
        row.stable_fee = 10000;
        row.entry_fees.set("2026.05.01 nevezés", 5000);
        row.entry_fees.set("2026.05.02 nevezés", 5000);
        if (second) {
            row.starts.set("1.) 100 cm", 3000);
            row.prizes.set("1. hely", 4000);
        }
        // The key is computed from the row itself, so this stays after the fields are filled and
        // before the row is moved into the list.
        row.payment_key = vyx::payments::row_key(row);
        out.push_back(std::move(row));
    };
    // Horse numbers 2r and 2r + 1 never collide: rider 3 gets H6 and H7, while rider 500, who has
    // one horse, gets H1000.
    for (int r = 0; r < RIDERS; ++r) {
        add(r, 2 * r, false);
        if (r < SECOND_HORSES)
            add(r, 2 * r + 1, true);
    }
    return out;
}

// Members are destroyed in reverse order. The window holds raw pointers to the settings, secrets,
// prompter and screens, so it is declared after them and goes first; the temporary folder goes
// last.
struct Fixture
{
    QTemporaryDir folder;
    std::unique_ptr<vyx::app::SettingsStore> settings;
    vyx::app::MemorySecretStore secrets;
    vyx::gui::look::ScriptedPrompter prompter;
    vyx::gui::look::FixedScreenProvider screens{{vyx::gui::look::ScreenInfo{
        QStringLiteral("main"), QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), 1.0, true}}};
    std::unique_ptr<vyx::gui::payments_window::PaymentsWindow> window;

    Fixture()
    {
        // Both directory variables are set before the settings store and the window are built, so
        // that whatever reads them from then on lands in the temporary folder.
        const fs::path root = folder.path().toStdString();
        ::setenv("VYX_APP_DATA_DIR", (root / "data").c_str(), 1);
        ::setenv("VYX_OUTPUT_DIR", (root / "output").c_str(), 1);
        settings = std::make_unique<vyx::app::SettingsStore>(root / "settings.ini");
        vyx::gui::payments_window::PaymentsWindowDeps deps;
        deps.settings = settings.get();
        deps.secrets = &secrets;
        deps.prompter = &prompter;
        deps.screens = &screens;
        // A dialog handed to this runner is not shown and counts as rejected (0 is
        // QDialog::Rejected), so no modal loop can stall the run.
        deps.dialog_runner = [](QDialog&) { return 0; };
        window = std::make_unique<vyx::gui::payments_window::PaymentsWindow>(
            deps, nullptr, nullptr, std::string("555"), std::nullopt, nlohmann::json::array(),
            nlohmann::json::array(), false, false);
        QCoreApplication::processEvents();
        window->payment_rows() = rows();
        window->populate_table();
        QStringList ids;
        // Takes the first 500 item ids in list order. This needs the rows in place, as the items
        // are read from the window.
        for (const auto& item : window->checkout_payment_items()) {
            if (ids.size() == TICKED)
                break;
            ids.append(QString::fromStdString(item.id));
        }
        window->checkout_tree->set_items_checked(ids, true);
    }
};

void BM_CheckoutSummaryUpdate(benchmark::State& state)
{
    Fixture fixture;
    for (auto _ : state)
        fixture.window->update_checkout_summary();
    // Read back from the window after the timed loop, so the report shows the sizes really
    // measured.
    state.counters["ticked"] = static_cast<double>(fixture.window->checkout_tree->checked_item_ids().size());
    state.counters["items"] = static_cast<double>(fixture.window->checkout_payment_items().size());
}
// The fixed iteration count spares the library's search for one, which would build the costly
// fixture again for each trial.
BENCHMARK(BM_CheckoutSummaryUpdate)->Unit(benchmark::kMillisecond)->Iterations(20);

// 1,000 paid settlements of five items each over the 5,500 items, the cash mirror included (a transfer
// has no ledger entry, so every walk reads the ledger and writes nothing).
void BM_ApplySettlements(benchmark::State& state)
{
    Fixture fixture;
    std::vector<nlohmann::json> settlements;
    nlohmann::json ids = nlohmann::json::array();
    for (const auto& item : fixture.window->checkout_payment_items()) {
        // Stops after 1,000 groups of five, so 5,000 items are settled and the last 500 stay
        // without a settlement.
        if (settlements.size() == 1000)
            break;
        ids.push_back(item.id);
        if (ids.size() == 5) {
            settlements.push_back({{"id", "s" + std::to_string(settlements.size())},
                                   {"paid", true},
                                   {"payment_method", "Átutalás"},
                                   {"billing_name", "Vevő " + std::to_string(settlements.size())},
                                   {"item_ids", ids}});
            ids = nlohmann::json::array();
        }
    }
    // The rows are not reset between rounds: the first applies the settlements to fresh rows, the
    // other nine repeat them.
    for (auto _ : state)
        fixture.window->apply_settlements_to_payment_rows(settlements, false);
    state.counters["settlements"] = static_cast<double>(settlements.size());
}
BENCHMARK(BM_ApplySettlements)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    // Has to precede QApplication, which picks its platform on construction; a value set by the
    // caller is kept.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
