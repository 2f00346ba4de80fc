// The settlement desk's item table and saved-settlement list at a large event: filling the table with
// 3,000 items while 1,000 settlements hold some of them, rebuilding the list of those settlements,
// one keystroke in the list's search and in the item filter, and the totals and the customer
// display's picture of 500 ticked items.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "app/settings_store.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/settlement/settlement_manager_dialog.h"

namespace
{

namespace fs = std::filesystem;
using vyx::common::Json;
using vyx::gui::settlement::SettlementManagerDialog;

constexpr int ROWS = 1000;        // three items each: box, entry and start
constexpr int SETTLEMENTS = 1000; // one per row; every other one holds its row's items

vyx::payments::PaymentRow row(int index)
{
    // The number goes into the licence, rider and horse alike, so each row stands for a different
    // rider and horse.
    const std::string number = std::to_string(10000 + index);
    vyx::payments::PaymentRow charge;
    charge.license_no = number;
    charge.rider_name = "Lovas Éva " + number;
    charge.horse_no = "H" + number;
    charge.horse_name = "Csillag " + number;
    charge.stable_fee = 30000.0;
    // The entry fee cycles through seven values, 5,000 to 11,000: index 6 gives 11,000 and index 7
    // is back at 5,000.
    charge.entry_fees.set("Nevezés", 5000.0 + index % 7 * 1000.0);
    charge.starts.set("1.) 100 cm", 4000.0);
    // Every third row is already paid, and only those rows carry a payment method.
    charge.paid = index % 3 == 0;
    charge.payment_method = index % 3 == 0 ? "Készpénz" : "";
    return charge;
}

// A desk over the rows with one settlement per row, half of them holding the row's items.
class LargeDesk
{
public:
    LargeDesk()
        : m_root(m_folder.path().toStdString()), m_settings(m_root / "settings.ini"),
          m_screens({vyx::gui::look::ScreenInfo{QStringLiteral("main"), QRect(0, 0, 1600, 1000),
                                                QRect(0, 0, 1600, 1000)}})
    {
        vyx::gui::settlement::SettlementManagerDeps deps;
        deps.settings = &m_settings;
        deps.prompter = &m_prompter;
        deps.screens = &m_screens;
        vyx::gui::settlement::SettlementManagerArgs args;
        for (int index = 0; index < ROWS; ++index)
            args.charges.push_back(row(index));
        args.state_file = m_root / "payments/settlements.json";
        args.embedded = true;
        desk = std::make_unique<SettlementManagerDialog>(std::move(deps), std::move(args));

        // Groups the item ids by the row they came from, so that a settlement can hold all the
        // items of one row. The map is ordered by key, and the settlement numbers below follow
        // that order.
        std::map<std::string, std::vector<std::string>> by_row;
        for (const vyx::billing::PaymentItem& item : desk->items)
            by_row[item.source_key].push_back(item.id);
        int index = 0;
        for (const auto& [key, ids] : by_row) {
            const std::string id = std::to_string(500000 + index);
            // The remainders nest: of every eight settlements, the four odd ones hold items, two
            // of those are paid and one of these has an invoice number. Index 1 has all three,
            // index 5 is paid without an invoice, index 3 only holds items, and even ones are
            // empty and unpaid.
            desk->settlements.push_back(Json{
                {"id", id},
                {"billing_name", "Vevő " + id},
                {"billing_address", "1111 Budapest, Lovarda utca " + std::to_string(index % 90 + 1) + "."},
                {"payment_method", index % 2 ? "Készpénz" : "Átutalás"},
                {"item_ids", index % 2 ? Json(ids) : Json::array()},
                {"paid", index % 4 == 1},
                {"invoice_number", index % 8 == 1 ? Json("E-VYX-2026-" + id) : Json()},
                {"saved_at", "2026-05-01T10:00"}});
            ++index;
        }
        // The notes land on items 0, 15, 30 and so on up to 2985, which needs the full 3,000 items
        // to be present.
        for (int note = 0; note < 200; ++note)
            desk->store.item_notes[desk->items[static_cast<std::size_t>(note * 15)].id] = "Megjegyzés";
        // The settlements and notes were put straight into the desk's fields, so the list and the
        // table are filled again here, before a benchmark starts timing.
        desk->refresh_settlement_list();
        desk->populate_items({});
    }

    std::unique_ptr<SettlementManagerDialog> desk;

private:
    // Declaration order matters: m_root is made from the folder's path and m_settings from m_root,
    // and members are initialized in the order they are declared, whatever the initializer list
    // says.
    QTemporaryDir m_folder;
    fs::path m_root;
    vyx::app::SettingsStore m_settings;
    vyx::gui::look::ScriptedPrompter m_prompter;
    vyx::gui::look::FixedScreenProvider m_screens;
};

void BM_PopulateItems(benchmark::State& state)
{
    LargeDesk large;
    std::set<std::string> checked;
    // Takes items 0, 3, 6 and so on, a third of the table, whether or not a settlement holds them.
    for (std::size_t index = 0; index < large.desk->items.size(); index += 3)
        checked.insert(large.desk->items[index].id);
    for (auto _ : state)
        large.desk->populate_items(checked);
    state.counters["items"] = static_cast<double>(large.desk->items.size());
}
BENCHMARK(BM_PopulateItems)->Unit(benchmark::kMillisecond);

void BM_RefreshSettlementList(benchmark::State& state)
{
    LargeDesk large;
    for (auto _ : state)
        large.desk->refresh_settlement_list();
    state.counters["settlements"] = static_cast<double>(large.desk->settlements.size());
}
BENCHMARK(BM_RefreshSettlementList)->Unit(benchmark::kMillisecond);

// The search text grows by one letter each time, as the operator types it.
void BM_SettlementSearchKeystroke(benchmark::State& state)
{
    LargeDesk large;
    const QString typed = QStringLiteral("lovarda utca 4");
    int length = 0;
    for (auto _ : state) {
        // Runs 1, 2, up to 14 and then back to 1. The text therefore differs from the previous one
        // in every pass, which matters because QLineEdit signals a change only when its text
        // really changes.
        length = length % typed.size() + 1;
        // The field's change runs the search.
        large.desk->settlement_search->setText(typed.left(length));
    }
}
BENCHMARK(BM_SettlementSearchKeystroke)->Unit(benchmark::kMillisecond);

void BM_ItemFilterKeystroke(benchmark::State& state)
{
    LargeDesk large;
    // Typed in full, this matches, apart from case, the start of the horse names numbered 10400 to
    // 10499, so the filter narrows from the whole table to 100 rows.
    const QString typed = QStringLiteral("csillag 104");
    int length = 0;
    for (auto _ : state) {
        length = length % typed.size() + 1;
        large.desk->search_input->setText(typed.left(length));
        // Calling the filter directly puts its work inside the timed pass, without relying on the
        // event loop, which does not run here.
        large.desk->apply_item_filter();
    }
}
BENCHMARK(BM_ItemFilterKeystroke)->Unit(benchmark::kMillisecond);

// 500 ticked items that no settlement holds, as the operator would tick them.
std::set<std::string> free_items(const SettlementManagerDialog& desk, std::size_t count)
{
    // Collects the held ids once, so each item below needs only one lookup instead of a scan of
    // all the settlements.
    std::set<std::string> held;
    for (const Json& settlement : desk.settlements)
        for (const Json& id : settlement.value("item_ids", Json::array()))
            held.insert(id.get<std::string>());
    std::set<std::string> ticked;
    // Goes through the items in the desk's order and stops at count. If the free items run out
    // first, the result is smaller; here the even settlements hold nothing, which leaves far more
    // than 500.
    for (const vyx::billing::PaymentItem& item : desk.items) {
        if (ticked.size() == count)
            break;
        if (!held.contains(item.id))
            ticked.insert(item.id);
    }
    return ticked;
}

void BM_UpdateTotals500Ticked(benchmark::State& state)
{
    LargeDesk large;
    // The ticks are set once, outside the loop, so a pass costs only the totals.
    large.desk->populate_items(free_items(*large.desk, 500));
    for (auto _ : state)
        large.desk->update_totals();
    // Counts what the desk reports as ticked, not the number asked for, so a selection that came
    // out smaller shows in the results.
    state.counters["ticked"] = static_cast<double>(large.desk->selected_item_ids().size());
}
BENCHMARK(BM_UpdateTotals500Ticked)->Unit(benchmark::kMillisecond);

void BM_CustomerDisplaySnapshot500Ticked(benchmark::State& state)
{
    LargeDesk large;
    large.desk->populate_items(free_items(*large.desk, 500));
    // The snapshot is otherwise unused; handing it to DoNotOptimize keeps the work of building it.
    for (auto _ : state)
        benchmark::DoNotOptimize(large.desk->customer_display_snapshot());
    state.counters["ticked"] = static_cast<double>(large.desk->selected_item_ids().size());
}
BENCHMARK(BM_CustomerDisplaySnapshot500Ticked)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Set before QApplication reads it, and only when the caller has not chosen a platform.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
