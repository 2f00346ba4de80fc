/*
 * Checks the two readers behind the prize data: one turns the text of an official prize list into
 * awards and issues, the other turns an event page into a schedule of amounts by place. The list
 * reader matches each row to the start list by licence and horse number, writes the rank into the
 * matched rider and reports anomalies through the issue list passed in. The schedule parser
 * returns JSON, either flat or grouped by category.
 */
#include "portal/prize_readers.h"

#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "tiny_pdf.h"

namespace vyx::portal
{
namespace
{

using nlohmann::json;

// Builds new riders on each call. Reading a prize list sets ranks on them, so sharing one list
// between cases would carry ranks over.
models::RiderList start_list()
{
    return {models::make_rider(1, "L-1001", "Kovács Ödön", "H-77", "Szellő", "Győri LK", ""),
            models::make_rider(2, "L-2002", "Szűcs Erzsébet", "H-88", "Főnix", "Tatai LK", ""),
            models::make_rider(3, "L-3003", "Nagy Ádám", "H-99", "Betyár", "", "")};
}

// Keeps order and repeats, so comparing the result also checks how many issues there are.
std::vector<std::string> kinds(const std::vector<PrizeSourceIssue>& issues)
{
    std::vector<std::string> out;
    for (const auto& issue : issues)
        out.push_back(issue.kind);
    return out;
}

TEST(OfficialPrizeList, RowsAwardTheirPairsAndRanks)
{
    test::TempDir dir;
    const auto path = dir / "competition-7.prizes.pdf";
    test::write_tiny_pdf(
        path, {{"Pénzdíjlista - 5.) 120 cm", "Hely Rajtszám Lovas Ló Összeg",
                "1 12 Szűcs Erzsébet (L-2002) Tatai LK Főnix (H-88) magyar 150 000 HUF"},
               {"2 3 Kovács Ödön (L-1001) Szellő (H-77) 1.250.000 HUF", "Összesen: 1 400 000 HUF"}});
    const auto riders = start_list();
    // The rows are spread over two pages and group their thousands with spaces or dots. The
    // closing total has an amount but no pair, so it must yield no award.
    std::vector<PrizeSourceIssue> issues;
    const auto awards = read_official_prize_pdf(path, riders, issues);
    EXPECT_TRUE(issues.empty());
    ASSERT_EQ(awards.size(), 2u);
    // Awards follow the order of the prize list, not of the start list.
    EXPECT_EQ(awards[0].rider, riders[1]);
    EXPECT_EQ(awards[0].amount, 150000.0);
    EXPECT_EQ(awards[1].rider, riders[0]);
    EXPECT_EQ(awards[1].amount, 1250000.0);
    EXPECT_EQ(riders[1]->rank, 1);
    EXPECT_EQ(riders[0]->rank, 2);
    // A rider the list does not mention keeps an empty rank.
    EXPECT_FALSE(riders[2]->rank.has_value());
}

TEST(OfficialPrizeList, AnomaliesOfTheList)
{
    // Text that mentions HUF but has no readable row gives one issue for the whole list, while
    // text without HUF means no prizes and gives none. "900 HUF" does not count as an amount
    // because it has no thousands group. A repeated pair keeps its first award and adds an issue.
    const struct
    {
        const char* name;
        std::string text;
        std::vector<std::string> kinds;
        std::size_t awards;
    } cases[] = {
        {"empty text", "", {ISSUE_PRIZE_PDF_UNREADABLE}, 0},
        {"small amounts without groups",
         "1 12 Kovács Ödön (L-1001) Szellő (H-77) 900 HUF 2 3 Nagy (L-3003) B (H-99) 500 HUF",
         {ISSUE_PRIZE_ROWS_UNREADABLE},
         0},
        {"pairs not in the start list",
         "1 4 Idegen (L-9) Ló (H-9) 10 000 HUF 2 5 Másik (L-8) Ló (H-8) 5 000 HUF",
         {ISSUE_PAIR_NOT_IN_STARTLIST, ISSUE_PAIR_NOT_IN_STARTLIST},
         0},
        {"pair listed twice",
         "1 12 Kovács (L-1001) Szellő (H-77) 20 000 HUF 1 12 Kovács (L-1001) Szellő (H-77) 20 000 HUF",
         {ISSUE_DUPLICATE_PAIR},
         1},
        {"no HUF and no rows", "Pénzdíjlista: nincs díjazás", {}, 0},
        {"licence is matched trimmed", "3 9 Nagy Ádám ( L-3003 ) Betyár (H-99 ) 30.000 huf", {}, 1},
        {"amount glued to a word is no amount",
         "1 12 Kovács (L-1001) Szellő (H-77) ab10 000 HUF",
         {ISSUE_PRIZE_ROWS_UNREADABLE},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PrizeSourceIssue> issues;
        const auto awards = read_official_prize_text(c.text, start_list(), issues);
        EXPECT_EQ(kinds(issues), c.kinds);
        EXPECT_EQ(awards.size(), c.awards);
    }
}

TEST(OfficialPrizeList, IssuesNameTheirPairAndReason)
{
    // The two rows differ in place and amount, yet count as duplicates because only licence and
    // horse number identify a pair.
    std::vector<PrizeSourceIssue> issues;
    read_official_prize_text(
        "1 12 Kovács (L-1001) Szellő (H-77) 20 000 HUF 2 13 Kovács (L-1001) Szellő (H-77) 10 000 HUF",
        start_list(), issues);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(json(issues[0]),
              json({{"kind", "duplicate_official_prize_pair"},
                    {"reason", "A hivatalos pénzdíj-PDF ugyanazt a párost többször tartalmazza."},
                    {"license_no", "L-1001"},
                    {"horse_no", "H-77"}}));
    std::vector<PrizeSourceIssue> unreadable;
    test::TempDir dir;
    // A missing file is reported as an issue and does not throw.
    read_official_prize_pdf(dir / "missing.pdf", start_list(), unreadable);
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_EQ(unreadable[0].reason, "A hivatalos pénzdíj-PDF szövege nem olvasható.");
}

TEST(PrizeSchedule, PagesAndTheirSchedules)
{
    // Place cells may read "1.", "2. hely" or "3". The row with "-" and the row without a second
    // cell give no entry, so only places 1 and 2 remain.
    const std::string table =
        "<table><tr><th>Helyez&eacute;s</th><th>&Ouml;sszeg</th></tr>"
        "<tr><td>1.</td><td>100.000 Ft</td></tr><tr><td>2. hely</td><td>60 000 Ft</td></tr>"
        "<tr><td>3</td><td>-</td></tr><tr><td>4</td></tr></table>";
    // Place 1 appears twice and the later row wins: 45000, not 40000.
    const std::string other = "<table><tr><th>Helyezés</th><th>Összeg</th></tr>"
                              "<tr><td>1</td><td>40 000</td></tr><tr><td>1</td><td>45 000</td></tr></table>";
    // A single category gives a flat schedule; two give one object per category, named without the
    // colon and outer spaces. Plain text is read when there is no table, and there an amount needs
    // Ft or HUF as a whole word, so "Ftx" gives nothing. Dot, space and comma all separate
    // thousands.
    const struct
    {
        const char* name;
        std::string html;
        json expected;
    } cases[] = {
        {"no Díjazás heading", "<h2>Információ</h2>" + table, json::object()},
        {"one bold category",
         "<h3>D&iacute;jaz&aacute;s</h3><ul><li> <b>Felnőtt:</b></li></ul>" + table,
         {{"1", 100000}, {"2", 60000}}},
        {"two bold categories",
         "<h3>Díjazás</h3><ul><li><strong>Ifjúsági lovasok :</strong> " + table + "</li><li><b>Amatőr</b>" +
             other + "</li></ul>",
         {{"Ifjúsági lovasok", {{"1", 100000}, {"2", 60000}}}, {"Amatőr", {{"1", 45000}}}}},
        {"tables without categories", "<p>DÍJAZÁS</p>" + table, {{"1", 100000}, {"2", 60000}}},
        {"text fallback",
         "<h3>Díjazás</h3><p>1. helyezés: 50.000 Ft</p><p>2. hely - 30 000 Ft</p><p>3.: 10,000 HUF</p>",
         {{"1", 50000}, {"2", 30000}, {"3", 10000}}},
        {"text fallback in capitals",
         "<p>DÍJAZÁS</p><p>1. HELYEZÉS: 50.000 FT, 2. HELY - 30 000 FT</p>",
         {{"1", 50000}, {"2", 30000}}},
        {"fallback needs a currency word", "<h3>Díjazás</h3><p>1. hely 50000 Ftx</p>", json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_prize_schedule(c.html), c.expected);
    }
}

} // namespace
} // namespace vyx::portal
