// The checkout tree's refresh path: every change of rows, items or settlements rebuilds it, and every
// keystroke in the search field re-filters it.
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>

#include <benchmark/benchmark.h>

#include "gui/checkout/checkout_tree_owner.h"
#include "gui/checkout/payment_checkout_tree.h"

namespace
{

using vyx::payments::CheckoutItem;
using vyx::payments::PaymentRow;

struct Event
{
    std::vector<PaymentRow> rows;
    std::vector<CheckoutItem> items;
    // Ids of the paid items, as QString although the items keep theirs as std::string.
    std::set<QString> paid;
};

// rows payment rows over rows / 3 riders, items spread evenly, every seventh item paid.
Event event(int rows, int items)
{
    // Start is listed twice, so it comes up twice in every seven items. Index 3 is the box, hence
    // the paid items picked below are all boxes.
    static const char* kinds[] = {"entry", "start", "start", "box", "extra", "prize", "facility"};
    Event out;
    for (int r = 0; r < rows; ++r) {
        PaymentRow row;
        row.rider_name = "Lovas " + std::to_string(r / 3);
        row.license_no = "L" + std::to_string(r / 3);
        row.horse_no = "H" + std::to_string(r);
        row.horse_name = "Ló " + std::to_string(r);
        row.age = "2001";
        row.payer = "lovas" + std::to_string(r / 3) + "@example.com";
        out.rows.push_back(row);
    }
    for (int i = 0; i < items; ++i) {
        // Deals the items out in turn, so rows must not be 0. With 1,000 rows, item 1003 goes to
        // row 3 and gets the key "L1|H3", the same text that Owner::row_key makes for that row.
        const int r = i % rows;
        CheckoutItem item;
        item.source_key = "L" + std::to_string(r / 3) + "|H" + std::to_string(r);
        item.kind = kinds[i % 7];
        item.id = item.source_key + "|" + item.kind + "|" + std::to_string(i);
        item.label = "Tétel " + std::to_string(i);
        item.amount = item.kind == "prize" ? 5000.0 : -1500.0 - i % 100;
        if (i % 7 == 3)
            out.paid.insert(QString::fromStdString(item.id));
        out.items.push_back(item);
    }
    return out;
}

class Owner final : public vyx::gui::checkout::CheckoutTreeOwner
{
public:
    std::optional<std::string> row_key(const PaymentRow& row) const override
    {
        return row.license_no + "|" + row.horse_no;
    }
};

void BM_Rebuild(benchmark::State& state)
{
    // The tree is given a pointer to owner, so owner is declared first and destroyed last.
    Owner owner;
    vyx::gui::checkout::PaymentCheckoutTree tree(&owner);
    tree.resize(1400, 800);
    tree.show();
    const Event data = event(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state)
        tree.rebuild(data.rows, data.items, data.paid);
}
BENCHMARK(BM_Rebuild)->Args({1000, 10000})->Unit(benchmark::kMillisecond);

void BM_ApplySearch(benchmark::State& state)
{
    Owner owner;
    vyx::gui::checkout::PaymentCheckoutTree tree(&owner);
    tree.resize(1400, 800);
    tree.show();
    // Ten items for each row, the same proportion as in BM_Rebuild.
    const Event data = event(static_cast<int>(state.range(0)), static_cast<int>(state.range(0)) * 10);
    tree.rebuild(data.rows, data.items, data.paid);
    // Two of the queries leave out the accents that "Tétel" and "Ló" have in the data, and the
    // last one is empty. Taking them in turn means that no call repeats the query before it.
    const QString queries[] = {QStringLiteral("lovas 12"), QStringLiteral("tetel 5"),
                               QStringLiteral("lo 999"), QString()};
    int next = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(tree.apply_search(queries[next++ % 4]));
}
BENCHMARK(BM_ApplySearch)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

// Written out instead of BENCHMARK_MAIN because a QApplication must exist before the first widget
// is made.
int main(int argc, char** argv)
{
    // Has to come before the QApplication, which picks its platform plugin when it is constructed.
    // A value set by the caller is kept; otherwise no display is needed.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
