#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "models/rider.h"
#include "pdf/pdf_text.h"
#include "portal/event_catalog.h"
#include "portal/prize_readers.h"
#include "tiny_pdf.h"

namespace
{

using namespace vyx;

const portal::Date TODAY{std::chrono::year(2025), std::chrono::month(5), std::chrono::day(1)};

std::filesystem::path bench_folder()
{
    static const auto folder = [] {
        auto path = std::filesystem::temp_directory_path() / "vyx-bench-portal";
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

// A catalogue answer of 200 show-jumping events, all inside the window.
std::string catalogue_of_200()
{
    std::string xml = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><Result><Rows>";
    for (int i = 0; i < 200; ++i) {
        const int day = 1 + i % 14;
        xml +=
            "<EventInfo><Id>" + std::to_string(20000 + i) + "</Id><Name>Őszi Díjugrató Kupa " +
            std::to_string(i) + "</Name><StartDate>2025-05-" + (day < 10 ? "0" : "") + std::to_string(day) +
            "T00:00:00</StartDate><EndDate>2025-05-15T00:00:00</EndDate><Venue>Kaposvár, Lovaspálya</Venue>"
            "<City>Kaposvár</City><Discipline>ShowJumping</Discipline><Cancelled>false</Cancelled></"
            "EventInfo>";
    }
    return xml + "</Rows></Result>";
}

void BM_ParseEventCatalog200(benchmark::State& state)
{
    const std::string xml = catalogue_of_200();
    for (auto _ : state) {
        auto items = portal::parse_event_catalog(xml, TODAY, 14);
        benchmark::DoNotOptimize(items);
    }
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_ParseEventCatalog200)->Unit(benchmark::kMillisecond);

// A result list of 30 pages, 40 lines each.
void BM_ExtractPdfText30Pages(benchmark::State& state)
{
    std::vector<test::PdfPage> pages(30);
    for (int p = 0; p < 30; ++p)
        for (int line = 0; line < 40; ++line)
            pages[static_cast<std::size_t>(p)].push_back(
                std::to_string(p * 40 + line + 1) + ". 17 Szűcs Erzsébet (L-" + std::to_string(line) +
                ") Győri Lovasklub Főnix (H-" + std::to_string(p) + ") 0/0   62,45   Ő");
    const auto path = bench_folder() / "list-30.pdf";
    test::write_tiny_pdf(path, pages);
    for (auto _ : state) {
        auto text = pdf::extract_pdf_text(path);
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations() * 30);
}
BENCHMARK(BM_ExtractPdfText30Pages)->Unit(benchmark::kMillisecond);

// An official prize list of 250 rows over 7 pages, every pair in the start list.
void BM_ReadOfficialPrizePdf250(benchmark::State& state)
{
    models::RiderList riders;
    std::vector<test::PdfPage> pages(7);
    for (int i = 0; i < 250; ++i) {
        const std::string license = "L-" + std::to_string(1000 + i);
        const std::string horse = "H-" + std::to_string(5000 + i);
        riders.push_back(
            models::make_rider(i + 1, license, "Lovas " + std::to_string(i), horse, "Ló", "", ""));
        pages[static_cast<std::size_t>(i / 40)].push_back(
            std::to_string(i + 1) + " " + std::to_string(i + 3) + " Kovács Ödön (" + license +
            ") Győri LK Szellő (" + horse + ") magyar " + std::to_string(10 + i) + " 000 HUF");
    }
    const auto path = bench_folder() / "prizes-250.pdf";
    test::write_tiny_pdf(path, pages);
    for (auto _ : state) {
        std::vector<portal::PrizeSourceIssue> issues;
        auto awards = portal::read_official_prize_pdf(path, riders, issues);
        if (awards.size() != 250 || !issues.empty())
            state.SkipWithError("the prize list was not read whole");
        benchmark::DoNotOptimize(awards);
    }
    state.SetItemsProcessed(state.iterations() * 250);
}
BENCHMARK(BM_ReadOfficialPrizePdf250)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
