#include <filesystem>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include "excel/result_workbook.h"
#include "excel/startlist_reader.h"

namespace
{

using namespace vyx;

constexpr int ROWS = 2000;

// Ranks by faults and time within each category; enough to drive the writer.
class BenchRules : public excel::ResultRules
{
public:
    std::string mode() const override { return "faults_time"; }
    void assign_result_ranks(const models::RiderList& started, bool) const override
    {
        std::map<std::string, std::vector<models::Rider*>> groups;
        for (const auto& rider : started)
            if (rider->status == "FINISHED")
                groups[rider->category].push_back(rider.get());
        for (auto& [category, riders] : groups) {
            std::stable_sort(riders.begin(), riders.end(),
                             [](const models::Rider* a, const models::Rider* b) {
                                 return std::make_pair(a->total_faults, a->time.value_or(1e9)) <
                                        std::make_pair(b->total_faults, b->time.value_or(1e9));
                             });
            for (std::size_t i = 0; i < riders.size(); ++i)
                riders[i]->rank = static_cast<int>(i) + 1;
        }
    }
    bool is_rev_practical_exam(const models::Rider&) const override { return false; }
    std::string normalize_exam_result(const nlohmann::json&) const override { return {}; }
    std::string exam_result_label(const std::string&) const override { return {}; }
};

// A start list of ROWS riders in the federation's layout, with a result sheet holding old rows.
const std::filesystem::path& fixture()
{
    static const std::filesystem::path file = [] {
        const auto folder = std::filesystem::temp_directory_path() / "vyx-bench-excel";
        std::filesystem::create_directories(folder);
        const auto path = folder / "startlist-2000.xlsx";
        lxw_workbook* book = workbook_new(path.c_str());
        lxw_worksheet* list = workbook_add_worksheet(book, "Startlista");
        lxw_worksheet* result = workbook_add_worksheet(book, "Eredmény");
        worksheet_write_string(list, 1, 0, "Tavaszi díjugrató verseny", nullptr);
        worksheet_write_string(list, 2, 0, "110 cm Nyitott", nullptr);
        worksheet_write_string(list, 3, 0, "Pálya 420 m, Iram: 350 m/perc", nullptr);
        worksheet_write_string(list, 4, 0, "238.2.1 Hiba-idő", nullptr);
        const char* headings[] = {"Kezdet", "#",         "Igazolási szám", "Lovas",   "Rajtszám",
                                  "Ló",     "Egyesület", "Kategória",      "Startdíj"};
        for (int c = 0; c < 9; ++c)
            worksheet_write_string(list, 7, static_cast<lxw_col_t>(c), headings[c], nullptr);
        lxw_format* bordered = workbook_add_format(book);
        format_set_border(bordered, LXW_BORDER_THIN);
        for (int i = 0; i < ROWS; ++i) {
            const auto row = static_cast<lxw_row_t>(8 + i);
            const std::string time =
                std::to_string(8 + i / 60) + ":" + (i % 60 < 10 ? "0" : "") + std::to_string(i % 60);
            worksheet_write_string(list, row, 0, time.c_str(), nullptr);
            worksheet_write_number(list, row, 1, i + 1, nullptr);
            worksheet_write_number(list, row, 2, 10000 + i, nullptr);
            worksheet_write_string(list, row, 3, ("Lovas " + std::to_string(i)).c_str(), nullptr);
            worksheet_write_number(list, row, 4, 500 + i, nullptr);
            worksheet_write_string(list, row, 5, ("Ló " + std::to_string(i)).c_str(), nullptr);
            worksheet_write_string(list, row, 6, "Lovas Sport Egyesület", nullptr);
            worksheet_write_string(list, row, 7, i % 3 == 0 ? "Nyitott" : "Amatőr", nullptr);
            worksheet_write_number(list, row, 8, 5000, nullptr);
            for (int c = 1; c < 16; ++c)
                worksheet_write_string(result, static_cast<lxw_row_t>(12 + i), static_cast<lxw_col_t>(c),
                                       "régi", bordered);
        }
        workbook_close(book);
        return path;
    }();
    return file;
}

void BM_ReadStartlist(benchmark::State& state)
{
    const auto& file = fixture();
    for (auto _ : state) {
        auto [riders, info] = excel::read_startlist_and_info(file);
        benchmark::DoNotOptimize(riders.data());
    }
    state.SetItemsProcessed(state.iterations() * ROWS);
}
BENCHMARK(BM_ReadStartlist)->Unit(benchmark::kMillisecond);

void BM_PatchResultSheet(benchmark::State& state)
{
    const auto& file = fixture();
    auto [riders, info] = excel::read_startlist_and_info(file);
    for (std::size_t i = 0; i < riders.size(); ++i) {
        riders[i]->status = i % 17 == 0 ? "EL" : "FINISHED";
        riders[i]->total_faults = static_cast<double>((i % 4) * 4);
        riders[i]->time = 60.0 + static_cast<double>(i % 97) / 10.0;
    }
    const auto target = file.parent_path() / "result-2000.xlsx";
    const BenchRules rules;
    for (auto _ : state)
        excel::export_results(file, target, riders, rules);
    state.SetItemsProcessed(state.iterations() * ROWS);
}
BENCHMARK(BM_PatchResultSheet)->Unit(benchmark::kMillisecond);

void BM_ReadExistingResults(benchmark::State& state)
{
    const auto& file = fixture();
    auto [riders, info] = excel::read_startlist_and_info(file);
    for (auto& rider : riders) {
        rider->status = "FINISHED";
        rider->time = 61.5;
    }
    const auto target = file.parent_path() / "restore-2000.xlsx";
    const BenchRules rules;
    excel::export_results(file, target, riders, rules);
    for (auto _ : state)
        benchmark::DoNotOptimize(excel::read_existing_results(target, riders, rules));
    state.SetItemsProcessed(state.iterations() * ROWS);
}
BENCHMARK(BM_ReadExistingResults)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
