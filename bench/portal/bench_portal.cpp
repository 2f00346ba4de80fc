/*
 * Times the portal's readers on generated input: an event catalogue, PDF text, an official prize
 * list, a result list and the prize rebuild of a whole event. Each benchmark writes its input to a
 * shared temporary folder or builds it in memory before the timed loop, so generation is not
 * measured. class_of() makes matching riders, result pages and prize pages, which the result and
 * rebuild benchmarks turn into files. Where a reader reports how much it recognised, the loop
 * checks the count and marks the run as failed if it falls short.
 */
#include <filesystem>
#include <set>
#include <string>

#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include "models/rider.h"
#include "pdf/pdf_text.h"
#include "portal/event_catalog.h"
#include "portal/prize_readers.h"
#include "portal/prize_sync.h"
#include "portal/published_results.h"
#include "tiny_pdf.h"

namespace
{

using namespace vyx;

// A fixed day keeps the 14-day window independent of the date of the run. The generated events
// start on 1 to 14 May.
const portal::Date TODAY{std::chrono::year(2025), std::chrono::month(5), std::chrono::day(1)};

std::filesystem::path bench_folder()
{
    // Created on the first call and reused afterwards; the benchmarks keep apart by using
    // different file names in it.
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
    // The text opens with a UTF-8 byte order mark, which the parser has to cope with. The last hex
    // escape ends at the "<" because that is not a hex digit.
    std::string xml = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><Result><Rows>";
    for (int i = 0; i < 200; ++i) {
        // Start days run from 1 to 14 and repeat: i = 13 gives day 14, i = 14 gives day 1 again.
        // Days below 10 get a leading zero to keep the date form, and the common end on the 15th
        // is later than every start.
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
    // Lines are numbered through the whole document: page index 29, line index 39 gives 29 * 40 +
    // 39 + 1 = 1200.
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
    // Row i goes to page i / 40, so pages 0 to 5 hold 40 rows and page 6 the last 10. The printed
    // rider and horse names differ from those in the start list; only the licence and horse
    // numbers agree, so these must carry the match. The amount has a space as thousands separator:
    // row 0 reads "10 000 HUF", row 249 "259 000 HUF".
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
        // A fresh list for each pass, so that issues from an earlier pass cannot fail a later one.
        std::vector<portal::PrizeSourceIssue> issues;
        auto awards = portal::read_official_prize_pdf(path, riders, issues);
        // A partial reading would be quicker and give a misleading time, so it is reported as an
        // error.
        if (awards.size() != 250 || !issues.empty())
            state.SkipWithError("the prize list was not read whole");
        benchmark::DoNotOptimize(awards);
    }
    state.SetItemsProcessed(state.iterations() * 250);
}
BENCHMARK(BM_ReadOfficialPrizePdf250)->Unit(benchmark::kMillisecond);

// Rows of one class: 250 pairs, 40 to a page.
struct ClassFixture
{
    models::RiderList riders;
    std::vector<test::PdfPage> result_pages;
    // One page with the prizes of the first ten riders, or of all of them in a smaller class.
    std::vector<test::PdfPage> prize_pages;
};

// Expects at least one rider: the heading is pushed onto result page 0, and a count of 0 would
// make no page at all.
ClassFixture class_of(int riders_count)
{
    ClassFixture fixture;
    // Rounds up to whole pages: 250 riders give 289 / 40 = 7 pages, 40 riders give 79 / 40 = 1.
    fixture.result_pages.resize(static_cast<std::size_t>((riders_count + 39) / 40));
    fixture.prize_pages.resize(1);
    fixture.result_pages[0].push_back("Eredménylista Hely Pont Lovas Ló Egyesület Hiba Idő");
    for (int i = 0; i < riders_count; ++i) {
        const std::string license = "L-" + std::to_string(1000 + i);
        const std::string horse = "H-" + std::to_string(5000 + i);
        fixture.riders.push_back(
            models::make_rider(i + 1, license, "Lovas " + std::to_string(i), horse, "Ló", "", ""));
        // Numbers use a decimal comma. For i = 5 the faults are 5 % 3 * 4 = 8, printed "8,00", and
        // the time is "65,25".
        fixture.result_pages[static_cast<std::size_t>(i / 40)].push_back(
            std::to_string(i + 1) + " 12,5 Kovács Ödön (" + license + ") Szellő (" + horse + ") Győri LK " +
            std::to_string(i % 3 * 4) + ",00 " + std::to_string(60 + i % 30) + ",25");
        // Prizes fall by 5 000 a place, from "100 000 HUF" for i = 0 to "55 000 HUF" for i = 9.
        if (i < 10)
            fixture.prize_pages[0].push_back(std::to_string(i + 1) + " " + std::to_string(i + 3) +
                                             " Kovács Ödön (" + license + ") Szellő (" + horse + ") " +
                                             std::to_string(100 - i * 5) + " 000 HUF");
    }
    return fixture;
}

// The federation's start-list layout: information in A2-A7, headings in row 8, riders from row 9.
void write_startlist(const std::filesystem::path& path, const models::RiderList& riders)
{
    // libxlsxwriter counts rows and columns from 0, so row 1, column 0 below is cell A2, and row 7
    // is the heading row 8 of the sheet.
    lxw_workbook* book = workbook_new(path.c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Startlista");
    worksheet_write_string(sheet, 1, 0, "Tavaszi díjugrató verseny", nullptr);
    worksheet_write_string(sheet, 4, 0, "238.2.1 Hiba-idő", nullptr);
    const char* headings[] = {"Kezdet", "#",         "Igazolási szám", "Lovas",   "Rajtszám",
                              "Ló",     "Egyesület", "Kategória",      "Startdíj"};
    for (int c = 0; c < 9; ++c)
        worksheet_write_string(sheet, 7, static_cast<lxw_col_t>(c), headings[c], nullptr);
    for (std::size_t r = 0; r < riders.size(); ++r) {
        // Index 8 is sheet row 9, directly under the headings. Columns 0, 6 and 7 (start time,
        // club and category) stay empty.
        const auto row = static_cast<lxw_row_t>(8 + r);
        worksheet_write_number(sheet, row, 1, riders[r]->order, nullptr);
        worksheet_write_string(sheet, row, 2, riders[r]->license_no.c_str(), nullptr);
        worksheet_write_string(sheet, row, 3, riders[r]->rider_name.c_str(), nullptr);
        worksheet_write_string(sheet, row, 4, riders[r]->horse_no.c_str(), nullptr);
        worksheet_write_string(sheet, row, 5, riders[r]->horse_name.c_str(), nullptr);
        worksheet_write_number(sheet, row, 8, 4000, nullptr);
    }
    // Closing is what writes the file and frees the workbook, so it must come before anything
    // opens the path; book and sheet are invalid afterwards.
    workbook_close(book);
}

// A published result list of 250 riders over 7 pages, restored straight into the start list.
void BM_ReadResultPdf250(benchmark::State& state)
{
    ClassFixture fixture = class_of(250);
    const auto path = bench_folder() / "results-250.pdf";
    test::write_tiny_pdf(path, fixture.result_pages);
    for (auto _ : state) {
        // Every pass gets the same rider list. The size check catches a pass that adds riders
        // instead of matching the 250 already there.
        const int restored = portal::read_result_pdf(path, fixture.riders);
        if (restored != 250 || fixture.riders.size() != 250)
            state.SkipWithError("the result list was not read whole");
    }
    state.SetItemsProcessed(state.iterations() * 250);
}
BENCHMARK(BM_ReadResultPdf250)->Unit(benchmark::kMillisecond);

// An event of 30 classes of 40 riders: half with an official prize list, half calculated from a
// schedule and the result list.
void BM_RebuildCachedPrizes30Classes(benchmark::State& state)
{
    const auto data = bench_folder() / "rebuild-data";
    // The input has to lie in the folder that event_storage_dir() gives for event "555", the same
    // event that the rebuild is asked for.
    const auto startlists = portal::event_storage_dir(data, "555") / "startlists";
    std::filesystem::create_directories(startlists);
    nlohmann::json competitions = nlohmann::json::array();
    std::set<std::string> ids;
    const ClassFixture fixture = class_of(40);
    for (int c = 1; c <= 30; ++c) {
        const std::string id = std::to_string(c);
        // The files of a class share this stem and differ by suffix: competition-2.xlsx,
        // competition-2.results.pdf and competition-2.prizes.pdf.
        const std::string stem = (startlists / ("competition-" + id)).string();
        write_startlist(stem + ".xlsx", fixture.riders);
        test::write_tiny_pdf(stem + ".results.pdf", fixture.result_pages);
        nlohmann::json competition = {{"id", id}, {"title", id + ".) 120 cm"}, {"state", 4}, {"results", 40}};
        // Even classes get a prize PDF, odd ones a schedule for the first three places, which
        // makes 15 of each kind.
        if (c % 2 == 0)
            test::write_tiny_pdf(stem + ".prizes.pdf", fixture.prize_pages);
        else
            competition["prize_schedule"] = {{"1", 50000}, {"2", 30000}, {"3", 20000}};
        competitions.push_back(competition);
        ids.insert(id);
    }
    for (auto _ : state) {
        // The lock is taken before the rebuild and held to the end of the pass, so taking and
        // releasing it is part of the measured time.
        const auto lock = portal::prize_file_lock(data);
        const portal::PrizeAudit audit = portal::rebuild_cached_prizes(data, "555", competitions, ids);
        if (audit.status != "ok" || audit.competitions.size() != 30)
            state.SkipWithError("the classes were not all verified");
    }
    state.SetItemsProcessed(state.iterations() * 30);
}
BENCHMARK(BM_RebuildCachedPrizes30Classes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
