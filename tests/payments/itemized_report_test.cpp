/*
 * Renders report rows with checkout_itemized_report_html and picks single cells out of the HTML
 * with regular expressions. The row helper builds an item, paid turns it into a settled one, and
 * report renders the list with a fixed time so that the heading is the same on each run. The
 * patterns repeat class names, widths and column spans literally, so a change to the report's
 * markup has to be carried over here; otherwise the helpers find nothing.
 */
#include "payments/itemized_report.h"

#include <regex>

#include <gtest/gtest.h>

namespace vyx::payments
{
namespace
{

// The defaults describe one unpaid item of a single horse and rider, so rows made without further
// arguments fall into the same group of the report.
ItemizedReportRow row(std::string kind, std::string label, double amount, std::string horse = "Villám",
                      std::string rider = "Kovács Anna", std::string source = "101|H1", bool paid = false,
                      common::Json settlement = common::Json::object())
{
    ItemizedReportRow result;
    result.item.kind = std::move(kind);
    result.item.label = std::move(label);
    result.item.amount = amount;
    result.item.horse = std::move(horse);
    result.item.rider = std::move(rider);
    result.item.source_key = std::move(source);
    // Reads the fields of result, because the parameters have already been moved from at this
    // point.
    result.item.id = result.item.source_key + "|" + result.item.kind + "|" + result.item.label;
    result.paid = paid;
    result.settlement = std::move(settlement);
    return result;
}

// Works on a copy and returns it. The default settlement is an empty object, which means paid at
// an unknown time.
ItemizedReportRow paid(ItemizedReportRow value, common::Json settlement = common::Json::object())
{
    value.paid = true;
    value.settlement = std::move(settlement);
    return value;
}

std::string report(const std::vector<ItemizedReportRow>& rows, std::optional<std::string> event = "555")
{
    // The seconds are given but do not show: the heading ends in 09:05.
    return checkout_itemized_report_html(rows, event, competition::make_local_time(2026, 5, 2, 9, 5, 30));
}

// Returns the first capture group of each match in document order, so a pattern needs one pair of
// capturing parentheses. No match gives an empty vector.
std::vector<std::string> matches(const std::string& html, const std::string& pattern)
{
    std::vector<std::string> found;
    // Kept in a named variable because the iterator refers to the expression and does not copy it.
    const std::regex expression(pattern);
    for (auto it = std::sregex_iterator(html.begin(), html.end(), expression); it != std::sregex_iterator();
         ++it)
        found.push_back((*it)[1].str());
    return found;
}

// The label cells of the item lines, in document order.
std::vector<std::string> item_labels(const std::string& html)
{
    // The non-greedy group ends at the first closing tag; a greedy one could run on into later
    // cells of the same line.
    return matches(html, R"(<tr class="item"><td width="58%">(.*?)</td>)");
}

std::vector<std::string> horse_titles(const std::string& html)
{
    return matches(html, R"(<td class="horse" colspan="4">(.*?)</td>)");
}

std::vector<std::string> status_cells(const std::string& html)
{
    return matches(html, R"(<td class="status" width="12%">(.*?)</td>)");
}

std::string grand_total(const std::string& html)
{
    const auto found = matches(html, R"(<table class="grand"[^>]*><tr>(.*?)</tr>)");
    // A missing table gives an empty string, so the comparison in the test fails instead of
    // front() being called on an empty vector.
    return found.empty() ? std::string() : found.front();
}

bool contains(const std::string& html, const std::string& text)
{
    return html.find(text) != std::string::npos;
}

TEST(ItemizedReport, NoRowsGiveTheHeadingTheMetaLineAnEmptyNoteAndAZeroTotal)
{
    // Without an event the heading shows a dash in its place, and the grand total is still
    // printed, with 0 Ft and an empty prize cell.
    const std::string html = report({}, std::nullopt);
    EXPECT_TRUE(contains(html, "<h1>Tételes fizetési összesítő</h1>"));
    EXPECT_TRUE(contains(html, "Verseny: – · Készült: 2026. 05. 02. 09:05 · Kijelölt tételek: 0 db"));
    EXPECT_TRUE(contains(html, "Nincs kiválasztott tétel."));
    EXPECT_EQ(grand_total(html), "<td width=\"58%\">Összesen</td><td class=\"amount\" width=\"13%\">0 Ft</td>"
                                 "<td class=\"amount\" width=\"17%\"></td><td width=\"12%\"></td>");
    EXPECT_FALSE(contains(html, "class=\"summary\""));
    EXPECT_TRUE(horse_titles(html).empty());
}

// A list of one payment state carries no status in its lines and says so once below.
TEST(ItemizedReport, AListOfOneStateHasNoStatusCellsAndOneSummaryLine)
{
    struct Case
    {
        bool paid;
        const char* summary;
    } cases[] = {{true, "A listában szereplő minden tétel fizetve van."},
                 {false, "A listában szereplő tételek nincsenek fizetve."}};
    for (const Case& check : cases) {
        std::vector<ItemizedReportRow> rows = {row("entry", "1. 100 cm nevezés", -5000),
                                               row("prize", "1. 100 cm díj", 12000)};
        // Both rows get the same state, which is the condition for leaving the status out of the
        // lines.
        for (auto& value : rows)
            value.paid = check.paid;
        const std::string html = report(rows);
        // The two status cells are still there but empty, so the columns keep their number.
        EXPECT_EQ(status_cells(html), (std::vector<std::string>{"", ""})) << check.summary;
        EXPECT_TRUE(contains(html, std::string("<b>") + check.summary + "</b>")) << check.summary;
        EXPECT_FALSE(contains(html, "Fizetetlen:"));
        EXPECT_TRUE(contains(html, "Kijelölt tételek: 2 db"));
    }
}

TEST(ItemizedReport, AMixedListShowsEachStateWithTheSettlementTimeOrADash)
{
    // The time shown is saved_at if the settlement has it, else paid_at, else a dash. The first
    // row has both and shows 10:15 of 1 May, not 08:00 of 30 April.
    const std::vector<ItemizedReportRow> rows = {
        paid(row("box", "Boxdíj", -20000),
             {{"saved_at", "2026-05-01T10:15:00"}, {"paid_at", "2026-04-30T08:00:00"}}),
        paid(row("facility", "Létesítményhasználat", -3000), {{"paid_at", "2026-05-01T11:30:00"}}),
        paid(row("extra", "Parkolás", -1500)),
        row("entry", "1. 100 cm nevezés", -5000),
        row("prize", "1. 100 cm díj", 12000),
    };
    const std::string html = report(rows);
    EXPECT_EQ(
        status_cells(html),
        (std::vector<std::string>{
            "<span class=\"paid\">Fizetve</span><br/><span class=\"paid-time\">2026. 05. 01. 10:15</span>",
            "<span class=\"paid\">Fizetve</span><br/><span class=\"paid-time\">2026. 05. 01. 11:30</span>",
            "<span class=\"paid\">Fizetve</span><br/><span class=\"paid-time\">–</span>",
            "<span class=\"unpaid\">Nincs fizetve</span>",
            "<span class=\"unpaid\">Nincs fizetve</span>",
        }));
    // Paid 24 500 of costs; unpaid 5 000 of costs less 12 000 of prize.
    EXPECT_TRUE(
        contains(html, "<b>Fizetve:</b> 3 db · 24 500 Ft&nbsp;&nbsp;<b>Fizetetlen:</b> 2 db · -7 000 Ft"));
    // The grand total keeps costs and prizes apart: 24,500 paid plus 5,000 unpaid make 29,500, and
    // the 12,000 of prize stands in its own cell. Only the summary line sets them off against each
    // other.
    EXPECT_TRUE(contains(grand_total(html), ">29 500 Ft<"));
    EXPECT_TRUE(contains(grand_total(html), ">− 12 000 Ft<"));
    EXPECT_EQ(item_labels(html),
              (std::vector<std::string>{"Boxdíj", "Létesítményhasználat", "Extra: Parkolás",
                                        "1. 100 cm nevezés", "Nyer. 1. 100 cm díj"}));
}

TEST(ItemizedReport, GroupsFollowTheHorseSoTwoRidersShareOneAndHorselessRowsStayApart)
{
    // The three spellings of the horse differ in case and outer blanks and still form one group,
    // titled with the first spelling after trimming. Rows without a horse are kept apart by their
    // source, here "202|" and "404|", instead of being merged under the shared title.
    const std::vector<ItemizedReportRow> rows = {
        row("entry", "Nevezés A", -1000, "villám ", "Kovács Anna", "101|H1"),
        row("entry", "Nevezés B", -2000, "", "Nagy Béla", "202|"),
        row("entry", "Nevezés C", -3000, " Villám", "Szabó Cecília", "303|H1"),
        row("entry", "Nevezés D", -4000, "", "Tóth Dóra", "404|"),
        row("entry", "Nevezés E", -5000, "Aranyos", "", "505|H5"),
        row("entry", "Nevezés F", -6000, "Villám", "Kovács Anna", "101|H1"),
    };
    const std::string html = report(rows);
    // Groups are ordered by title, not by their first appearance in the list.
    EXPECT_EQ(horse_titles(html), (std::vector<std::string>{"Aranyos", "Ló nélkül", "Ló nélkül", "villám"}));
    const auto riders = matches(html, R"(<td class="riders" colspan="4">(.*?)</td>)");
    // A rider with two rows in the group is named once, and a group with no rider name shows a
    // dash.
    EXPECT_EQ(riders, (std::vector<std::string>{"Lovas: –", "Lovas: Nagy Béla", "Lovas: Tóth Dóra",
                                                "Lovas: Kovács Anna, Szabó Cecília"}));
    EXPECT_EQ(item_labels(html), (std::vector<std::string>{"Nevezés E", "Nevezés B", "Nevezés D", "Nevezés A",
                                                           "Nevezés C", "Nevezés F"}));
    const auto totals = matches(html, R"(<tr class="total"><td width="58%">Összesen</td>(.*?)</tr>)");
    // Guards the index 3 below, which is the group of "villám" with 1,000 + 3,000 + 6,000.
    ASSERT_EQ(totals.size(), 4u);
    EXPECT_EQ(totals[3], "<td class=\"amount\" width=\"13%\">10 000 Ft</td><td class=\"amount\" "
                         "width=\"17%\"></td><td width=\"12%\"></td>")
        << "a group without prizes leaves its prize cell empty";
}

TEST(ItemizedReport, APrizeFollowsTheDayOfItsCompetitionAndUndatedPrizesGoLast)
{
    // The rows share one horse, so only the order inside a group is tested. A prize without a date
    // takes the day of the entry or start with the same competition: "2. 110 cm helyezés" goes
    // with 3 May because its entry is dated so. The Derby prize carries its own date. "3. Nyitott
    // díj" has no dated partner and ends up last with "Különdíj", both in list order. Within a day
    // the entry comes before the start and the prize after them, and the undated box line leads.
    const std::vector<ItemizedReportRow> rows = {
        row("prize", "Különdíj", 5000),
        row("prize", "2. 110 cm helyezés", 8000),
        row("start", "2. 110 cm 2025/05/03", -4000),
        row("entry", "2. 110 cm 2025.05.03 nevezés", -6000),
        row("prize", "1. 100 cm helyezés", 10000),
        row("box", "Boxdíj", -20000),
        row("prize", "3. Nyitott díj", 3000),
        row("entry", "1. 100 cm 2025-05-02 nevezés", -5000),
        row("prize", "4) Derby 2025.05.02", 7000),
    };
    const std::string html = report(rows);
    EXPECT_EQ(item_labels(html),
              (std::vector<std::string>{"Boxdíj", "1. 100 cm 2025-05-02 nevezés", "Nyer. 1. 100 cm helyezés",
                                        "Nyer. 4) Derby 2025.05.02", "2. 110 cm 2025.05.03 nevezés",
                                        "Start: 2. 110 cm 2025/05/03", "Nyer. 2. 110 cm helyezés",
                                        "Nyer. Különdíj", "Nyer. 3. Nyitott díj"}));
}

TEST(ItemizedReport, TextsFromTheDataAreShownAsTyped)
{
    // Special characters are put into the label, horse, rider and event, as each of them reaches
    // the HTML as text.
    const std::string html =
        report({row("extra", "Zab <2 zsák> & széna", -1200, "Ló & <Társa>", "Kis <b>", "9|X"),
                row("extra", "", -100)},
               "ev<1>&");
    // The empty label becomes a dash and does not get the "Extra: " prefix.
    EXPECT_EQ(item_labels(html), (std::vector<std::string>{"Extra: Zab &lt;2 zsák&gt; &amp; széna", "–"}));
    EXPECT_TRUE(contains(html, "Lovas: Kis &lt;b&gt;"));
    EXPECT_TRUE(contains(html, ">Ló &amp; &lt;Társa&gt;<"));
    EXPECT_TRUE(contains(html, "Verseny: ev&lt;1&gt;&amp; ·"));
    // Would be found if the label "Zab <2 zsák>" had reached the page unescaped.
    EXPECT_FALSE(contains(html, "<2"));
    EXPECT_TRUE(contains(html, ">1 200 Ft<"));
}

} // namespace
} // namespace vyx::payments
