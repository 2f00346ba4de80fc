/*
 * Checks the three outputs made from payment rows: the HTML summary report, the printable start
 * list and the organizer workbook. A summary test either fills SummaryFigures by hand, which pins
 * one amount or threshold, or builds rows and SummaryInputs and lets summary_figures work the
 * figures out. The HTML is then searched as plain text, often with a position carried forward so
 * that order counts as well as presence, while workbook rows are looked up by their first cell.
 * SummaryInputs holds a pointer to the rows, so the rows have to stay alive until the figures are
 * made.
 */
#include <regex>

#include <gtest/gtest.h>

#include "../support/excel_fixtures.h"
#include "../support/temp_dir.h"
#include "common/files.h"
#include "excel/new_workbook.h"
#include "payments/organizer_summary.h"
#include "payment_test_rows.h"

namespace vyx::payments
{
namespace
{

using common::Json;

// A fixed time keeps the printed texts comparable. The single-digit month, day, minute and second
// show the zero padding: "2026. 05. 03. 18:07" in the summary, "2026-05-03 18:07:09" in the start
// list and the workbook.
const auto NOW = competition::make_local_time(2026, 5, 3, 18, 7, 9);

// Counts matches that do not overlap, since the search resumes behind the match found. The part
// must not be empty: an empty part is found again at the same place and the loop would not end.
std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// The text of the element after the given label, tags stripped.
std::string cell_after(const std::string& html, const std::string& label)
{
    const auto at = html.find(label);
    if (at == std::string::npos)
        return {};
    const std::regex cell(R"(<(?:td|div) class="(?:money|card-value)[^"]*">([^<]*)<)");
    std::smatch match;
    // The match keeps iterators into the searched string, so the substring needs a name of its own
    // and must live until the captured text is copied out.
    const std::string rest = html.substr(at);
    return std::regex_search(rest, match, cell) ? match[1].str() : std::string();
}

PaymentRow row(std::string licence, std::string horse_no, double stable_fee = 0.0,
               std::vector<std::pair<std::string, double>> entries = {},
               std::vector<std::pair<std::string, double>> starts = {})
{
    return PaymentRow(test::charge(licence, "Lovas " + licence, horse_no, "Ló " + horse_no, stable_fee,
                                   std::move(entries), std::move(starts)));
}

TEST(OrganizerReport, AmountsRoundOnlyAsText)
{
    // The figures are set directly so that fractions reach the formatting untouched. Halves go to
    // the even neighbour, 2.5 to "2 Ft" and 3.5 to "4 Ft". The sign follows the unrounded value,
    // so -0.3 prints as a minus (U+2212) before a zero, in the card and in the table alike.
    SummaryFigures f;
    f.cash_difference = -0.3;
    f.planned_gross = 2.5;
    f.cashflow.received = 3.5;
    const std::string html = summary_html(f, false, {}, NOW);
    EXPECT_EQ(cell_after(html, "PÉNZFORGALMI ELTÉRÉS"), "\u2212 0 Ft");
    EXPECT_EQ(cell_after(html, "TERVEZETT DÍJBEVÉTEL"), "2 Ft");
    EXPECT_EQ(cell_after(html, "TÉNYLEGESEN BEÉRKEZETT"), "4 Ft");
    EXPECT_EQ(cell_after(html, ">Eltérés<"), "\u2212 0 Ft");
}

TEST(OrganizerReport, EmptyEventShowsOnlyTheFixedParts)
{
    const std::vector<PaymentRow> rows;
    SummaryInputs inputs;
    inputs.charges = &rows;
    const std::string html = summary_html(summary_figures(inputs), false, {}, NOW);
    for (const char* part :
         {"VYX KAVRO MANAGER · PÉNZÜGY", "Aktuális verseny", "Adatállapot: 2026. 05. 03. 18:07", "LOVAS",
          "FIZETETLEN", "Pénzügyi áttekintés", "TERVEZETT DÍJBEVÉTEL", "TÉNYLEGESEN BEÉRKEZETT",
          "TÉNYLEGES NETTÓ PÉNZMOZGÁS", "PÉNZFORGALMI ELTÉRÉS", "Valós pénzforgalmi egyeztetés",
          "sztornózott és visszavont", "screen-report"})
        EXPECT_NE(html.find(part), std::string::npos) << part;
    // These parts need data of their own: the two payout cards, for instance, stay out while
    // nothing was paid out or awarded, and the image is missing because no logo path is given.
    for (const char* part : {"Figyelmet igényel", "Nyeremények állapota", "TÉNYLEGESEN KIFIZETETT",
                             "MEGÍTÉLT NYEREMÉNY", "fizetési mód szerint", "Bizonylatok", "kibocsátó cég",
                             "Házipénztár", "Díjbevételek állapota", "Részletes bevételi bontás", "<img"})
        EXPECT_EQ(html.find(part), std::string::npos) << part;
    EXPECT_EQ(occurrences(html, "<td class=\"card\""), 4U);
}

TEST(OrganizerReport, CardsThreePerRowOnScreenAllInOneRowInPrint)
{
    // Two non-zero amounts bring in the payout and the awarded prize cards beside the four fixed
    // ones. Six cards fill two rows of three on screen, a third of the width apiece, and one row
    // in print, where 100 / 6 gives 16.67%.
    SummaryFigures f;
    f.cashflow.paid_out = 1000;
    f.awarded_prize = 2000;
    const std::string screen = summary_html(f, false, {}, NOW);
    const std::string print = summary_html(f, true, "/logo.png", NOW);
    const auto cards = [](const std::string& html) {
        const auto begin = html.find("class=\"cards\"");
        return html.substr(begin, html.find("</table>", begin) - begin);
    };
    EXPECT_EQ(occurrences(cards(screen), "<tr>"), 2U);
    EXPECT_EQ(occurrences(cards(screen), "width=\"33.33%\""), 6U);
    EXPECT_EQ(occurrences(cards(print), "<tr>"), 1U);
    EXPECT_EQ(occurrences(cards(print), "width=\"16.67%\""), 6U);
    const std::vector<std::string> order = {
        "TERVEZETT",       "TÉNYLEGESEN BEÉRKEZETT", "TÉNYLEGESEN KIFIZETETT",
        "TÉNYLEGES NETTÓ", "MEGÍTÉLT NYEREMÉNY",     "PÉNZFORGALMI ELTÉRÉS"};
    std::size_t at = 0;
    for (const auto& label : order) {
        // The search goes on from the last label found, which proves the order. Once a label is
        // missing, the position is npos and the labels after it are reported as missing too.
        at = cards(print).find(label, at);
        EXPECT_NE(at, std::string::npos) << label;
    }
    EXPECT_NE(print.find("<img src=\"/logo.png\" width=\"104\">"), std::string::npos);
    EXPECT_NE(print.find("print-report"), std::string::npos);
}

TEST(OrganizerReport, DifferenceColourAtHalfAFiller)
{
    // The limit lies between 0.004 and 0.006 Ft on both sides of zero, so tiny remainders of
    // floating-point sums do not turn the figure into a warning. The card and the table row must
    // agree on the class.
    for (const auto& [difference, cls] : std::vector<std::pair<double, std::string>>{
             {0.004, "positive"}, {-0.004, "positive"}, {0.006, "warning"}, {-0.006, "warning"}}) {
        SummaryFigures f;
        f.cash_difference = difference;
        const std::string html = summary_html(f, false, {}, NOW);
        const auto card = html.find("PÉNZFORGALMI ELTÉRÉS");
        EXPECT_NE(html.find("<div class=\"card-value " + cls + "\">", card), std::string::npos) << difference;
        EXPECT_NE(html.find("<td class=\"money " + cls + "\">", html.find(">Eltérés<")), std::string::npos)
            << difference;
    }
}

TEST(OrganizerReport, DetailTablesSortedAndEscaped)
{
    // The rows come in an order that sorting has to change: the 12 000 Ft box and the later day
    // are first. Class numbers are compared as numbers, since as text "10." would precede "2.". A
    // day label without a date and a class without a number go to the end.
    std::vector<PaymentRow> rows = {
        row("1", "H1", 12000, {{"2025.06.15 nevezés", 5000}, {"Nevezés <dátum nélkül>", 1000}},
            {{"10. 130 cm", 6000}, {"Díjugratás & társai", 500}}),
        row("2", "H2", 10000, {{"2025.06.14 nevezés", 5000}}, {{"2. 110 cm", 4000}}),
    };
    SummaryInputs inputs;
    inputs.charges = &rows;
    const std::string html = summary_html(summary_figures(inputs), false, {}, NOW);
    const auto order = [&](std::vector<std::string> parts) {
        // Starts at the detail heading, so the same words higher up on the page prove nothing. A
        // missing heading gives npos, from which no part is found, and the result is false.
        std::size_t at = html.find("Részletes bevételi bontás");
        for (const auto& part : parts) {
            const auto next = html.find(part, at);
            if (next == std::string::npos)
                return false;
            at = next;
        }
        return true;
    };
    EXPECT_TRUE(order({"Boxdíj – 10 000 Ft nettó/db", "Boxdíj – 12 000 Ft nettó/db"}));
    EXPECT_TRUE(order({"2025.06.14 nevezés", "2025.06.15 nevezés", "Nevezés &lt;dátum nélkül&gt;"}));
    EXPECT_TRUE(order({"2. 110 cm", "10. 130 cm", "Díjugratás &amp; társai"}));

    // With both boxes at 10 000 Ft a single price is left and the table by price disappears. The
    // inputs point at this vector, so the changed fee is seen without setting them up again.
    rows[0].stable_fee = 10000;
    EXPECT_EQ(summary_html(summary_figures(inputs), false, {}, NOW).find("Boxdíjbevételek áranként"),
              std::string::npos);
}

TEST(OrganizerReport, AlertsInTheirOrder)
{
    SummaryFigures f;
    f.outstanding_fees = 1500;
    // 0.004 Ft of unsettled prize is too small for an alert, so its line must be absent at the end
    // even though the figure is not zero.
    f.outstanding_prize = 0.004;
    f.undocumented_fees = 2500;
    f.documents.pending = 2;
    f.documents.errors = 1;
    f.unassigned_company_fees = 700;
    const std::string html = summary_html(f, false, {}, NOW);
    std::size_t at = html.find("Figyelmet igényel");
    for (const std::string line :
         {"• <b>1 500 Ft</b> díjtétel még nincs rendezve.",
          "• <b>2 500 Ft</b> rendezett díjbevételhez nincs aktív bizonylat.",
          "• 2 bizonylat elkészítése még folyamatban van.", "• <b>1 bizonylati hibát</b> ellenőrizni kell.",
          "• <b>700 Ft</b> még nincs egyértelműen valamelyik kibocsátó céghez rendelve."}) {
        at = html.find(line, at);
        EXPECT_NE(at, std::string::npos) << line;
    }
    EXPECT_EQ(html.find("megítélt nyeremény még nincs rendezve"), std::string::npos);
}

TEST(StartList, ColumnsByStateAndTheEmptyList)
{
    // One row for each state: the first is marked paid below, the second partially paid, and the
    // third stays unmarked, which makes it unpaid. Each state's list therefore has exactly one
    // body row.
    std::vector<PaymentRow> rows = {row("1", "H1", 0, {{"2025.06.14 nevezés", 5000}}, {{"3.) 120 cm", 4000}}),
                                    row("2", "H2"), row("3", "H3")};
    rows[0].paid = true;
    rows[0].payment_method = "Készpénz";
    // The count is shown in front of the class and does not multiply the fee: two starts still
    // read 4 000 Ft. The label's "3.)" is printed as "3.".
    rows[0].start_counts.set("3.) 120 cm", 2);
    rows[0].prizes.set("3.) 120 cm", 10000);
    rows[0].rider_name = "Kiss <Anna>";
    rows[1].partially_paid = true;
    rows[2].payer = "c@example.hu";
    for (const auto& [state, columns] :
         std::vector<std::pair<std::string, std::size_t>>{{"paid", 10}, {"partial", 10}, {"unpaid", 8}}) {
        const std::string html = start_list_html(rows, state, NOW);
        EXPECT_EQ(occurrences(html, "<th>"), columns) << state;
        EXPECT_EQ(occurrences(html, "<tr><td>"), 1U) << state;
        EXPECT_NE(html.find("Nyomtatás időpontja: 2026-05-03 18:07:09"), std::string::npos);
    }
    const std::string paid = start_list_html(rows, "paid", NOW);
    EXPECT_NE(paid.find("<h2>Fizetett startok</h2>"), std::string::npos);
    EXPECT_NE(paid.find("Kiss &lt;Anna&gt;"), std::string::npos);
    EXPECT_NE(paid.find("2× 3. 120 cm: 4 000 Ft"), std::string::npos);
    EXPECT_NE(paid.find("<b>\u2212 1 000 Ft</b>"), std::string::npos); // 4 000 + 5 000 − 10 000
    EXPECT_NE(start_list_html(rows, "partial", NOW).find("\u2212 0 Ft"), std::string::npos);
    EXPECT_NE(start_list_html(rows, "unpaid", NOW).find("c@example.hu"), std::string::npos);

    // Leaves the paid row alone, so the other two lists are empty. The message then spans the full
    // table, 8 columns for unpaid and 10 for partial, and its colspan has to follow when a column
    // is added.
    rows.resize(1);
    EXPECT_NE(start_list_html(rows, "unpaid", NOW).find("<td colspan=\"8\">Nincs ilyen start.</td>"),
              std::string::npos);
    EXPECT_NE(start_list_html(rows, "partial", NOW).find("<td colspan=\"10\">Nincs ilyen start.</td>"),
              std::string::npos);
}

// Workbook rows.

std::vector<std::string> first_cells(const excel::OrganizerWorkbook& book)
{
    // Keeps one entry per row, with an empty string for a first cell that is not text, so that
    // neighbours in the result are neighbours in the workbook.
    std::vector<std::string> cells;
    for (const auto& line : book.rows)
        if (const auto* text = std::get_if<std::string>(&line.cells[0]))
            cells.push_back(*text);
        else
            cells.push_back({});
    return cells;
}

std::vector<std::string> section_titles(const excel::OrganizerWorkbook& book)
{
    std::vector<std::string> titles;
    for (const auto& line : book.rows)
        if (line.style == excel::SummaryRowStyle::title)
            titles.push_back(std::get<std::string>(line.cells[0]));
    return titles;
}

const excel::SummaryRow* line_of(const excel::OrganizerWorkbook& book, const std::string& label)
{
    for (const auto& line : book.rows)
        if (const auto* text = std::get_if<std::string>(&line.cells[0]); text && *text == label)
            return &line;
    return nullptr;
}

TEST(OrganizerWorkbook, RowsCountsAndEmptySections)
{
    // Rows 1 and 2 share a box price and row 3 has no box. The partially paid row counts as not
    // paid, which gives 2 unpaid rows and 1 paid.
    std::vector<PaymentRow> rows = {row("1", "H1", 10000), row("2", "H2", 10000), row("3", "H3")};
    rows[0].paid = true;
    rows[1].partially_paid = true;
    SummaryInputs inputs;
    inputs.charges = &rows;
    const auto book = organizer_workbook(summary_figures(inputs), NOW);
    EXPECT_EQ(book.made, "Készült: 2026-05-03 18:07:09");
    EXPECT_EQ(std::get<double>(line_of(book, "Nem fizetett sorok")->cells[1]), 2.0);
    EXPECT_EQ(std::get<double>(line_of(book, "Fizetett sorok")->cells[1]), 1.0);
    EXPECT_EQ(line_of(book, "Létesítményhasználati díj bevétel"), nullptr);
    EXPECT_FALSE(line_of(book, "Startok száma összesen")->money[1]);
    EXPECT_TRUE(line_of(book, "Startdíj bevétel")->money[1]);
    // One box price: no box section; no entry fees: "Nincs adat" under the day section's header.
    EXPECT_EQ(section_titles(book),
              (std::vector<std::string>{"Összesítés", "Tényleges pénzmozgás fizetési mód szerint",
                                        "Nevezési díjak naponta", "Startdíjak versenyszámonként",
                                        "Extra bevételek tételenként"}));
    const auto cells = first_cells(book);
    const auto day = std::find(cells.begin(), cells.end(), "Nevezési díjak naponta");
    ASSERT_NE(day, cells.end());
    EXPECT_EQ(*(day + 1), "Nap");
    EXPECT_EQ(*(day + 2), "Nincs adat");
}

// An event with every section: a receipt, two box prices, a frozen issuer and a cash drawer.
struct FullEvent
{
    std::vector<PaymentRow> rows;
    SummaryInputs inputs;

    // inputs.charges points at the event's own rows, so an event must be used where it was built;
    // a copy would still refer to the rows of the original. The flag adds a second box price and a
    // receipt with its claim. The 19 000 Ft are row 1's fees: 10 000 + 5 000 + 4 000.
    FullEvent(const std::filesystem::path& folder, bool documents_and_boxes)
    {
        rows = {row("1", "H1", 10000, {{"2025.06.14 nevezés", 5000}}, {{"1. 100 cm", 4000}}),
                row("2", "H2", documents_and_boxes ? 12000 : 10000, {}, {{"1. 100 cm", 4000}})};
        rows[1].extras.set("Parkolás", 1500);
        rows[0].paid = true;
        inputs.charges = &rows;
        Json settlement = {{"paid", true},
                           {"payment_method", "Készpénz"},
                           {"competitor_pays", 19000},
                           {"issuer_company",
                            {{"id", "12345678"}, {"name", "Rendező Kft."}, {"tax_number", "12345678-2-13"}}},
                           {"item_ids", Json::array()}};
        if (documents_and_boxes) {
            settlement["organizer_claim"] = 19000;
            settlement["receipt_number"] = "NY-1";
        }
        inputs.settlements = {settlement};
        const auto drawer = folder / "cash_drawer.json";
        common::write_file_atomic(
            drawer,
            Json{{"version", 1}, {"entries", {{{"id", "a"}, {"type", "income"}, {"amount", 19000}}}}}.dump());
        inputs.cash_drawer_path = drawer;
        prepare_summary_items(inputs);
    }
};

TEST(OrganizerWorkbook, SectionOrder)
{
    vyx::test::TempDir dir;
    const std::vector<std::string> head = {"Összesítés", "Tényleges pénzmozgás fizetési mód szerint"};
    {
        FullEvent event(dir.path(), true);
        const auto titles = section_titles(organizer_workbook(summary_figures(event.inputs), NOW));
        EXPECT_EQ(titles, (std::vector<std::string>{"Összesítés", "Tényleges pénzmozgás fizetési mód szerint",
                                                    "Bizonylatok", "Boxdíjbevételek áranként",
                                                    "Elszámolás kibocsátó cég szerint", "Házipénztár",
                                                    "Nevezési díjak naponta", "Startdíjak versenyszámonként",
                                                    "Extra bevételek tételenként"}));
    }
    {
        // Without the receipt and the second price two sections drop out, and the day section
        // moves up before the company section, so the order is not simply the longer list with
        // gaps. The cash drawer file of the first event is replaced in the same folder.
        FullEvent event(dir.path(), false);
        const auto titles = section_titles(organizer_workbook(summary_figures(event.inputs), NOW));
        EXPECT_EQ(titles, (std::vector<std::string>{
                              "Összesítés", "Tényleges pénzmozgás fizetési mód szerint",
                              "Nevezési díjak naponta", "Elszámolás kibocsátó cég szerint", "Házipénztár",
                              "Startdíjak versenyszámonként", "Extra bevételek tételenként"}));
    }
}

// The saved workbook read back by a spreadsheet program.
TEST(OrganizerWorkbook, ReadBackHoldsSectionsAndNumbers)
{
    vyx::test::TempDir dir;
    FullEvent event(dir.path(), true);
    const auto target = dir.path() / "rendezoi_osszesito.xlsx";
    excel::write_organizer_workbook(organizer_workbook(summary_figures(event.inputs), NOW), target);
    const auto sheets = vyx::test::libreoffice_csv(target);
    // The workbook has been written by this point, so an exception while writing still fails the
    // test where LibreOffice is absent.
    if (!sheets)
        GTEST_SKIP() << "LibreOffice is not installed; the workbook is not read back";
    const auto& sheet = sheets->at("Rendezői összesítő");
    ASSERT_GE(sheet.size(), 5U);
    EXPECT_EQ(sheet[0][0], "Versenyrendezői összesítő");
    EXPECT_EQ(sheet[1][0], "Készült: 2026-05-03 18:07:09");
    EXPECT_EQ(sheet[3][0], "Összesítés");
    std::vector<std::string> labels;
    std::map<std::string, std::vector<std::string>> by_label;
    for (const auto& line : sheet)
        if (!line.empty()) {
            labels.push_back(line[0]);
            // emplace keeps the first row of a label that occurs again further down.
            by_label.emplace(line[0], line);
        }
    std::size_t at = 0;
    for (const std::string title :
         {"Tényleges pénzmozgás fizetési mód szerint", "Bizonylatok", "Boxdíjbevételek áranként",
          "Elszámolás kibocsátó cég szerint", "Házipénztár", "Nevezési díjak naponta",
          "Startdíjak versenyszámonként", "Extra bevételek tételenként"}) {
        const auto found = std::find(labels.begin() + static_cast<long>(at), labels.end(), title);
        ASSERT_NE(found, labels.end()) << title;
        at = static_cast<std::size_t>(found - labels.begin());
    }
    // Amounts are stored as plain numbers; the sheet only formats them.
    const auto& box = by_label.at("Box bevétel");
    ASSERT_GE(box.size(), 3U);
    EXPECT_EQ(box[1], "22000");
    EXPECT_EQ(box[2], "22000");
    EXPECT_EQ(by_label.at("Lovasok száma")[1], "2");
    EXPECT_EQ(by_label.at("Ténylegesen beérkezett pénz")[1], "19000");
    EXPECT_EQ(by_label.at("Bevétel")[2], "19000");
}

TEST(OrganizerWorkbook, FailedWriteKeepsTheFormerFile)
{
    vyx::test::TempDir dir;
    const auto target = dir.path() / "osszesito.xlsx";
    common::write_file_atomic(target, "former");
    // The temporary name is taken by a folder, so the workbook cannot be built.
    std::filesystem::create_directory(dir.path() / ".osszesito.tmp.xlsx");
    excel::OrganizerWorkbook book;
    book.title = "Versenyrendezői összesítő";
    // The folder's name has to match the writer's temporary name: a dot, the stem, ".tmp" and the
    // extension. With another name the write would go through and nothing would throw.
    EXPECT_ANY_THROW(excel::write_organizer_workbook(book, target));
    EXPECT_EQ(vyx::test::read_text_file(target), "former");
}

} // namespace
} // namespace vyx::payments
