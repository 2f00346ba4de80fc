/*
 * Checks the download of official start lists, results, prizes and charges against a fake portal,
 * up to the JSON handed to the caller. The fixture loads the fake with three competitions: 901
 * with results for both riders and a prize list, 902 with a result for one of two, and 903 without
 * entries. Tests then swap files, switch a path of the fake to a failing mode or move the fake
 * clock, and look at the packages and at the number of requests. Clock and cache live as long as
 * the fixture, so a second fetch in a test depends on the first.
 */
#include <gtest/gtest.h>

#include "common/clock.h"
#include "../../support/child_process.h"
#include "common/errors.h"
#include "fake_portal.h"
#include "official_fixtures.h"
#include "tiny_pdf.h"
#include "web/official/official_payments.h"
#include "web/official/official_startlists.h"

namespace vyx::web
{
namespace
{

using test::FakePortal;
using test::StartRow;

const std::string PROGRAM_KEY = "00112233445566778899AABBCCDDEEFF";

// One day, two courts, three competitions. For 901 the entries field says 2 while the title text
// speaks of 3 starts; catalog_entry_count is expected to be the 3.
const char* TREE = R"([
  {"attr": {"id": "day_1"}, "data": {"title": "2025.05.17. szombat"}, "children": [
    {"attr": {"id": "courtday_1"}, "data": {"title": "Főpálya"}, "children": [
      {"metadata": {"competitionId": 901, "entries": 2, "state": 4, "results": 2},
       "data": {"title": "1.) 110 cm", "attr": {"title": "Nevezések: 2, Startok száma: 3"}}},
      {"metadata": {"competitionId": 902, "entries": 2, "state": 1, "results": 1},
       "data": {"title": "2.) 120 cm"}}
    ]},
    {"attr": {"id": "courtday_2"}, "data": {"title": "Melegítő"}, "children": [
      {"metadata": {"competitionId": 903, "entries": 0, "state": 0, "results": 0}, "data": {"title": "3.) Póni"}}
    ]}
  ]}
])";

// Copies TREE and changes the result count of 902 alone. The searched text has to match TREE to
// the letter: if it is not found, find gives npos and replace throws std::out_of_range.
std::string tree_with_results(int results_of_902)
{
    std::string tree = TREE;
    const std::string from = R"("competitionId": 902, "entries": 2, "state": 1, "results": 1)";
    tree.replace(tree.find(from), from.size(),
                 R"("competitionId": 902, "entries": 2, "state": 1, "results": )" +
                     std::to_string(results_of_902));
    return tree;
}

class OfficialFetch : public testing::Test
{
protected:
    void SetUp() override
    {
        fake.start();
        portal = OfficialPortal{fake.base_url(),
                                fake.base_url(),
                                fake.origin() + "/event/EventChargesXls",
                                fake.ca_file(),
                                {vyx::test::program_path(), {}, {}}};
        fake.set_competition_tree(TREE);
        // "C szabály" in the adjudication cell is what leads to result_mode table_c.
        fake.set_competition_file(
            "EntryXls", "901",
            test::startlist_xlsx("Tavaszi Kupa", "1.) 110 cm C szabály", "C szabály",
                                 {{"09:00:00", 1, "L1", "Kovács Éva", "H1", "Bella", "", "Nyitott", ""},
                                  {"09:02:00", 2, "L2", "Szőke Űrsula", "H2", "Szellő", "", "Nyitott", ""}}));
        // "238.2.2" leads to faults_time_jump_off. The empty times leave the time cells out of the
        // sheet.
        fake.set_competition_file(
            "EntryXls", "902",
            test::startlist_xlsx("Tavaszi Kupa", "2.) 120 cm", "Elbírálás: 238.2.2",
                                 {{"", 1, "L3", "Tóth Ábel", "H3", "Dió", "", "Junior", ""},
                                  {"", 2, "L4", "Kiss Ödön", "H4", "Csillag", "", "Junior", ""}}));
        fake.set_competition_file("ResultPdf", "901",
                                  test::tiny_pdf({{"Eredménylista – 1.) 110 cm",
                                                   "1 0 Kovács Éva (L1) Bella (H1) Nyitott 65,40 8,00",
                                                   "2 0 Szőke Űrsula (L2) Szellő (H2) Nyitott 70,00 4,00"}}));
        // Only L4 has a result; L3 is left for the check that a rider without one stays
        // not_started.
        fake.set_competition_file(
            "ResultPdf", "902",
            test::tiny_pdf({{"1 0 Kiss Ödön (L4) Csillag (H4) Junior 0,00 58,30 0,00 40,00"}}));
        // The prize list is ResultpPdf, one letter away from the result list ResultPdf; hits are
        // counted separately for the two. Only L1 is on it.
        fake.set_competition_file(
            "ResultpPdf", "901",
            test::tiny_pdf({{"Díjlista", "1 1 Kovács Éva (L1) Bella (H1) 100 000 HUF"}}));
        // The options hold pointers to members of this fixture, so fetches share one clock and one
        // cache. Tests change options before they call fetch().
        options.clock = &clock;
        options.cache = &cache;
        options.current_year = 2025;
    }

    nlohmann::json fetch(std::string_view event_id = "555")
    {
        return fetch_official_startlists(portal, event_id, options);
    }

    // Turns the exception into its text. A fetch that succeeds gives "(no error)", so a failure
    // that does not happen shows up as a mismatch instead of passing.
    std::string fetch_error(std::string_view event_id = "555")
    {
        try {
            fetch(event_id);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "(no error)";
    }

    FakePortal fake;
    OfficialPortal portal;
    common::FakeClock clock;
    // GoogleTest builds a new fixture for each test, so no entry carries over from one test to the
    // next.
    ResultRefreshCache cache;
    OfficialFetchOptions options;
};

TEST_F(OfficialFetch, GivesOnePackagePerCompetitionInTreeOrder)
{
    const auto packages = fetch();
    ASSERT_EQ(packages.size(), 3u);
    EXPECT_TRUE(fake.refusals().empty()) << testing::PrintToString(fake.refusals());

    const auto& first = packages[0];
    EXPECT_EQ(first["competition_external_id"], "901");
    EXPECT_EQ(first["event_name"], "Tavaszi Kupa");
    // The title is the one in the workbook; the tree has only "1.) 110 cm" for this competition.
    EXPECT_EQ(first["competition"], "1.) 110 cm C szabály");
    EXPECT_EQ(first["day"], "2025.05.17. szombat");
    EXPECT_EQ(first["kavro"], "Főpálya");
    EXPECT_EQ(first["result_mode"], "table_c");
    EXPECT_EQ(first["catalog_entry_count"], 3);
    EXPECT_EQ(first["results_complete"], true);
    EXPECT_EQ(first["prizes_complete"], true);
    ASSERT_EQ(first["startlist"].size(), 2u);
    const auto& winner = first["startlist"][0];
    EXPECT_EQ(winner["rider_name"], "Kovács Éva");
    EXPECT_EQ(winner["status"], "finished");
    // The list says 65,40 and the expected time is 59.4, 6 seconds less: in table_c the printed
    // figure is not taken over as it stands. The division into tenths is inexact in binary, hence
    // the tolerance.
    EXPECT_NEAR(winner["time_seconds"].get<double>(), 59.4, 1e-9);
    EXPECT_EQ(winner["prize_huf"], 100000);
    EXPECT_EQ(first["startlist"][1]["rider_name"], "Szőke Űrsula");
    // She is missing from a prize list that was read, which means a prize of 0.
    EXPECT_EQ(first["startlist"][1]["prize_huf"], 0);

    // Results of a competition still running are laid over the whole start list.
    const auto& second = packages[1];
    EXPECT_EQ(second["kavro"], "Főpálya");
    EXPECT_EQ(second["result_mode"], "faults_time_jump_off");
    EXPECT_EQ(second["results_complete"], false);
    EXPECT_EQ(second["prizes_complete"], false);
    ASSERT_EQ(second["startlist"].size(), 2u);
    // The rows keep the order of the start list: L3 without a result comes first, L4 with one
    // second.
    EXPECT_EQ(second["startlist"][0]["status"], "not_started");
    EXPECT_EQ(second["startlist"][1]["status"], "finished");
    EXPECT_DOUBLE_EQ(second["startlist"][1]["jump_off_time"].get<double>(), 40.0);

    const auto& third = packages[2];
    EXPECT_EQ(third["kavro"], "Melegítő");
    // Without a workbook the title falls back to the one in the tree.
    EXPECT_EQ(third["competition"], "3.) Póni");
    EXPECT_EQ(third["adjudication"], "");
    EXPECT_EQ(third["result_mode"], "faults_time");
    EXPECT_TRUE(third["startlist"].empty());
    // With 0 entries no start list is asked for, so the two requests counted below belong to 901
    // and 902.
    EXPECT_EQ(fake.hits("Event/EntryXls", "903"), 0);
    EXPECT_EQ(fake.hits("Event/EntryXls"), 2);
}

TEST_F(OfficialFetch, AskForNoResultListWithinTheRefreshTimeAtTheSameCount)
{
    fetch();
    EXPECT_EQ(fake.hits("Event/ResultPdf"), 2);

    // One second short of the 300 after which a list is asked for again.
    clock.advance(std::chrono::seconds(299));
    const auto again = fetch();
    EXPECT_EQ(fake.hits("Event/ResultPdf"), 2);
    // The cache only holds back the request and does not supply the earlier results: the package
    // comes as if there were none, and the caller sees that from results_complete.
    EXPECT_EQ(again[0]["results_complete"], false);
    EXPECT_EQ(again[0]["startlist"][0]["status"], "not_started");
    // Prizes are not cached.
    EXPECT_EQ(fake.hits("Event/ResultpPdf", "901"), 2);

    // The count of 902 goes from 1 to 2, which outweighs the refresh time; 901 has the same count
    // and is left alone.
    fake.set_competition_tree(tree_with_results(2));
    fetch();
    EXPECT_EQ(fake.hits("Event/ResultPdf", "902"), 2);
    EXPECT_EQ(fake.hits("Event/ResultPdf", "901"), 1);

    // The clock is now at 300. 901 was last asked at 0 and is due; 902 was last asked at 299, is
    // one second old and waits.
    clock.advance(std::chrono::seconds(1));
    fetch();
    EXPECT_EQ(fake.hits("Event/ResultPdf", "901"), 2);
    EXPECT_EQ(fake.hits("Event/ResultPdf", "902"), 2);
}

TEST_F(OfficialFetch, WithoutResultsAsksForNoResultOrPrizeList)
{
    options.include_results = false;
    const auto packages = fetch();
    EXPECT_EQ(packages.size(), 3u);
    EXPECT_EQ(fake.hits("Event/ResultPdf"), 0);
    EXPECT_EQ(fake.hits("Event/ResultpPdf"), 0);
    // No entry is left behind, so nothing holds back a later fetch that does want results.
    EXPECT_FALSE(cache.find("555", "901").has_value());
}

TEST_F(OfficialFetch, ABrokenResultListLeavesOnlyItsCompetitionWithoutResults)
{
    // Begins like a PDF but cannot be read as one, so the failure comes from reading the list and
    // not from the request.
    fake.set_competition_file("ResultPdf", "902", "%PDF-1.7 this is no document");
    const auto packages = fetch();
    ASSERT_EQ(packages.size(), 3u);
    EXPECT_EQ(packages[0]["startlist"][0]["status"], "finished");
    EXPECT_EQ(packages[0]["results_complete"], true);
    EXPECT_EQ(packages[1]["results_complete"], false);
    for (const auto& row : packages[1]["startlist"])
        EXPECT_EQ(row["status"], "not_started");
    // A failed list leaves no cache entry, so the next cycle asks again.
    fetch();
    // The clock has not moved: 902 is asked again because its list failed, 901 is not because its
    // list was read.
    EXPECT_EQ(fake.hits("Event/ResultPdf", "902"), 2);
    EXPECT_EQ(fake.hits("Event/ResultPdf", "901"), 1);

    fake.set_mode("Event/ResultPdf", FakePortal::Mode::error_html);
    fake.set_mode("Event/ResultpPdf", FakePortal::Mode::html_instead);
    // Makes 901 due again. Without the step its request would be held back and the failing mode
    // never reached.
    clock.advance(std::chrono::seconds(300));
    const auto failing = fetch();
    EXPECT_EQ(failing[0]["results_complete"], false);
    EXPECT_EQ(failing[0]["prizes_complete"], false);
    // After a failed prize list the key is absent, which keeps "not known" apart from the 0 of a
    // rider without a prize.
    EXPECT_FALSE(failing[0]["startlist"][0].contains("prize_huf"));
}

// The steps are broken from last to first: workbook, then tree, then start page. The broken
// workbook and tree stay in place, and each new message shows that the earlier step fails before
// the later one is reached.
TEST_F(OfficialFetch, FailuresOfTheSessionTreeOrWorkbooksEndTheFetch)
{
    EXPECT_EQ(fetch_error("12a"), "A 127.0.0.1 versenyazonosítója csak szám lehet.");
    // Digits only, but 13 of them: too long a number is refused with the same message.
    EXPECT_EQ(fetch_error("1234567890123"), "A 127.0.0.1 versenyazonosítója csak szám lehet.");
    // Both ids are turned down before any request goes out.
    EXPECT_EQ(fake.hits(""), 0);

    fake.set_mode("Event/EntryXls", FakePortal::Mode::html_instead);
    EXPECT_EQ(fetch_error(), "A 127.0.0.1 nem XLSX-startlistát adott vissza.");
    fake.set_mode("Event/EntryXls", FakePortal::Mode::error_empty);
    EXPECT_EQ(fetch_error(), "A 127.0.0.1 hibával válaszolt (HTTP 500).");
    // Back to normal, so the next error comes from the content of the file: a valid workbook whose
    // sheet is Munka1 and not Startlista.
    fake.set_mode("Event/EntryXls", FakePortal::Mode::normal);

    fake.set_competition_file("EntryXls", "902", test::xlsx_bytes({{"Munka1", {{1, 1, "x"}}}}));
    EXPECT_EQ(fetch_error(), "A 127.0.0.1 fájlban nincs Startlista munkalap.");

    fake.set_competition_tree("<html>nem JSON</html>");
    EXPECT_EQ(fetch_error(), "A 127.0.0.1 versenyszámfája nem olvasható JSON.");

    fake.set_start_page("<html>karbantartás</html>");
    EXPECT_EQ(fetch_error(), "A 127.0.0.1 munkamenetkulcsa nem található.");
}

TEST_F(OfficialFetch, EveryRequestHasItsOwnTimeOut)
{
    fake.set_mode("Event/CompetitionTree", FakePortal::Mode::slow, std::chrono::milliseconds(800));
    options.timeout = std::chrono::milliseconds(200);
    // The answer takes 800 ms against a limit of 200 ms. Only the start of the message is
    // compared, since the text after the colon comes from the failed request.
    EXPECT_EQ(fetch_error().rfind("A 127.0.0.1 nem érhető el: ", 0), 0u);
}

class OfficialCharges : public OfficialFetch
{
protected:
    void SetUp() override
    {
        OfficialFetch::SetUp();
        // Row 1 holds the headings and row 2 the single charge. The amount is written as 10000.0
        // because a cell holds either a string or a double.
        test::XlsxSheetSpec sheet{"Fizetés",
                                  {{1, 1, "Igszám"},
                                   {1, 2, "Lovas neve"},
                                   {1, 6, "Startszám"},
                                   {1, 7, "Ló neve"},
                                   {1, 8, "Boxdíj"},
                                   {2, 1, "L1"},
                                   {2, 2, "Kovács Éva"},
                                   {2, 6, "H1"},
                                   {2, 7, "Bella"},
                                   {2, 8, 10000.0}}};
        fake.set_charges(PROGRAM_KEY, test::xlsx_bytes({sheet}));
    }

    // HttpError is caught before std::exception because only it has a body, which is copied out
    // while the exception still exists. For other errors body stays as it was.
    std::string charges_error(std::string_view key, std::string* body = nullptr)
    {
        try {
            fetch_official_payments(portal, "555", key, {std::chrono::seconds(30), nullptr, &clock});
        } catch (const http::HttpError& error) {
            if (body)
                *body = error.body();
            return error.what();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "(no error)";
    }
};

TEST_F(OfficialCharges, ReadsTheExportWithTheProgramKey)
{
    const auto rows =
        fetch_official_payments(portal, "555", PROGRAM_KEY, {std::chrono::seconds(30), nullptr, &clock});
    ASSERT_EQ(rows.size(), 1u);
    // Licence number and horse number joined by a bar, from columns 1 and 6.
    EXPECT_EQ(rows[0]["row_key"], "L1|H1");
    // The 10000 of the Boxdíj column plus 27 percent: 10000 + 2700 = 12700.
    EXPECT_EQ(rows[0]["total_huf"], 12700);
    EXPECT_TRUE(fake.refusals().empty()) << testing::PrintToString(fake.refusals());
    EXPECT_EQ(fake.last_header("event/EventChargesXls", "Referer"), portal.base_url);
}

TEST_F(OfficialCharges, FailsWithoutLeakingTheKey)
{
    EXPECT_EQ(charges_error(""),
              "A hivatalos fizetési export programkulcsa nincs beállítva; a letöltés nem indítható.");
    // The missing key is noticed before anything is sent.
    EXPECT_EQ(fake.hits("event/EventChargesXls"), 0);

    // The fake echoes a refused key in its answer; nothing the caller gets may carry it.
    const std::string wrong = "FFEEDDCCBBAA99887766554433221100";
    std::string body;
    const std::string refused = charges_error(wrong, &body);
    EXPECT_EQ(refused, "HTTP 403");
    EXPECT_EQ(body.find(wrong), std::string::npos);
    // Also shows that the body was filled at all; an empty one would pass the check before it.
    EXPECT_NE(body.find("***"), std::string::npos);

    fake.set_mode("event/EventChargesXls", FakePortal::Mode::html_instead);
    EXPECT_EQ(charges_error(PROGRAM_KEY), "A 127.0.0.1 nem XLSX fizetési fájlt adott vissza.");
    fake.set_mode("event/EventChargesXls", FakePortal::Mode::error_html);
    // An error status arrives as HttpError with the bare status, while HTML in a successful answer
    // gets a message of its own.
    EXPECT_EQ(charges_error(PROGRAM_KEY), "HTTP 500");
}

} // namespace
} // namespace vyx::web
