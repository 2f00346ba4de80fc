/*
 * Tests fetching a whole event, from small text helpers up to the complete run against a
 * FakePortal. fetch_event reads the class tree, the event information and the agenda, and for a
 * chosen class also its prize information, start list and result list, and stores them under
 * data/events/<id>. The tests then compare the returned classes with the files on disk and use the
 * portal's hit counters to tell a download from a cached file. The endpoints are process-wide, so
 * the fixture sets them before building any URL and resets them afterwards.
 */
#include "portal/event_download.h"

#include <gtest/gtest.h>

#include "../support/excel_fixtures.h"
#include "../support/temp_dir.h"
#include "common/errors.h"
#include "common/files.h"
#include "fake_portal.h"
#include "portal/event_sources.h"
#include "portal/portal_request.h"
#include "tiny_pdf.h"

namespace vyx::portal
{
namespace
{

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakePortal;
using V = std::vector<excel::test::FixtureValue>;

TEST(EventDownload, HeightsAndMinutes)
{
    // A range gives its upper end, with a plain hyphen or with the en dash written as bytes two
    // lines below. 1200 is no height, and its last digits must not be read as 200.
    EXPECT_EQ(competition_height("3.) 100-110 cm"), 110);
    EXPECT_EQ(competition_height("4.) Kezdő 80cm"), 80);
    EXPECT_EQ(competition_height("5.) 120 \xE2\x80\x93 125 CM"), 125);
    EXPECT_EQ(competition_height("6.) Nyitott"), std::nullopt);
    EXPECT_EQ(competition_height("7.) 1200 cm"), std::nullopt);
    EXPECT_EQ(minutes_between("08:00", "10:25"), 145);
    // An end before the start is taken as the next day: 24 * 60 - 10 = 1430. Equal times give 0,
    // not a full day.
    EXPECT_EQ(minutes_between("10:00", "09:50"), 1430);
    EXPECT_EQ(minutes_between("10:00", "10:00"), 0);
}

TEST(EventDownload, AgendaRowsGiveGapsAndCourseBuilds)
{
    // Classes 1 to 3 share a day and a court, so the gap after class 1 depends on the next listed
    // class there. Class 9 is on another day and has no number in its title.
    const auto classes = [](const std::string& second_title) {
        return json::array({{{"id", "1"}, {"title", "1.) 100 cm"}, {"day", "Péntek"}, {"court", "Fő"}},
                            {{"id", "2"}, {"title", second_title}, {"day", "Péntek"}, {"court", "Fő"}},
                            {{"id", "3"}, {"title", "3.) 130 cm"}, {"day", "Péntek"}, {"court", "Fő"}},
                            {{"id", "9"}, {"title", "Nyitott"}, {"day", "Szombat"}, {"court", "Fő"}}});
    };
    // From 10:00 to 10:25 is 25 minutes, which means a course build only if the height changes. At
    // 30 minutes the height no longer matters, and the 1430 of the wrapped gap passes that limit
    // too. In the last case "2 a.)" in the agenda has to match "2a.)" in the title despite the
    // blank.
    const struct
    {
        const char* name;
        std::string agenda;
        std::string second_title;
        int gap;
        bool build;
    } cases[] = {
        {"height changes after 25 minutes", "08:00-10:00 1.) 100 cm 10:25-12:00 2.) 110 cm", "2.) 110 cm", 25,
         true},
        {"same height after 25 minutes", "08:00-10:00 1.) 100 cm 10:25-12:00 2.) 100 cm", "2.) 100 cm", 25,
         false},
        {"30 minutes whatever the heights", "08:00-10:00 1.) 100 cm 10:30-12:00 2.) 100 cm", "2.) 100 cm", 30,
         true},
        {"the next one starts earlier", "08:00-10:00 1.) 100 cm 09:50-12:00 2 a.) x", "2a.) 100 cm", 1430,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json competitions = classes(c.second_title);
        // Every agenda ends with a row for class 9, written "9 .)", so the blank before the dot
        // has to be tolerated.
        enrich_with_agenda_text(competitions, "Időrend " + c.agenda + " 13:00-14:00 9 .)");
        EXPECT_EQ(competitions[0]["start_time"], "08:00");
        EXPECT_EQ(competitions[0]["end_time"], "10:00");
        EXPECT_EQ(competitions[0]["gap_after_minutes"], c.gap);
        EXPECT_EQ(competitions[0]["course_build_after"], c.build);
        EXPECT_EQ(competitions[0]["height_cm"], 100);
        // Class 2 is the last listed class of its day and court; the later row of class 9 belongs
        // to another day, so it gives neither a gap nor a next height.
        EXPECT_EQ(competitions[1]["gap_after_minutes"], 0);
        EXPECT_TRUE(competitions[1]["next_height_cm"].is_null());
        // A class the agenda does not list.
        EXPECT_EQ(competitions[2]["start_time"], "");
        EXPECT_FALSE(competitions[2].contains("gap_after_minutes"));
        // A title without a number uses the class id.
        EXPECT_EQ(competitions[3]["start_time"], "13:00");
    }
}

TEST(EventDownload, InformationVenueAndName)
{
    // Script and style contents must vanish with their tags, including the <p> inside the script
    // string. List items become bullets, entities are decoded, and the run of three line breaks
    // shrinks to one empty line.
    const std::string html = "<div><script>var x = '<p>';</script><style>p{}</style>"
                             "<ul><li style=\"font-weight:bold;\">Kincsem Park, Budapest</li>"
                             "<li>Nevezési zárás</li></ul><p>Első&amp;bekezdés&nbsp;</p>"
                             "<br><br/><br /><p>Második</p></div>";
    EXPECT_EQ(event_information_text(html),
              "• Kincsem Park, Budapest\n• Nevezési zárás\nElső&bekezdés\n\nMásodik");
    // The venue is the text of the bold list item; the same item in normal weight gives nothing.
    EXPECT_EQ(event_venue(html), "Kincsem Park, Budapest");
    EXPECT_EQ(event_venue("<li style=\"font-weight:normal;\">x</li>"), "");
    // The text is cut at 100000 characters, so a huge page cannot swell the stored information.
    EXPECT_EQ(event_information_text(std::string(150000, 'a')).size(), 100000u);
    // The outer node's data is an object, so the name comes from its child, whose data is plain
    // text, with the blanks trimmed.
    EXPECT_EQ(event_tree_name(json::array(
                  {{{"data", {{"title", "nem szöveg"}}}, {"children", {{{"data", "  Tavaszi Kupa "}}}}}})),
              "Tavaszi Kupa");
    EXPECT_EQ(event_tree_name(json::array()), "");
}

class FetchEvent : public testing::Test
{
protected:
    void SetUp() override
    {
        portal.start();
        configure_portal_endpoints({portal.base_url(), "https://ifi.portal.test/", portal.origin()});
        transport.ca_file = portal.ca_file();
        // Needs the endpoints configured above, since the event page URL starts with the source's
        // base URL.
        event_url = event_url_for_source("dijugratas", "555");
        // Class 7 is finished, with state 4 and two results, and class 8 is not. Tests rely on
        // this difference for the choice between cached and fresh workbooks.
        portal.set_competition_tree(
            R"([{"data": "Tavaszi Kupa", "children": [{"data": "Péntek", "attr": {"id": "day1"},
            "children": [{"data": "5.) 120 cm", "metadata": {"competitionId": 7, "state": 4, "results": 2}},
                         {"data": "6.) 130 cm", "metadata": {"competitionId": 8, "state": 0, "entries": 4}}]}]}])");
        portal.set_event_info("<ul><li style=\"font-weight:bold;\">Kincsem Park</li></ul><p>Üdvözlünk</p>");
        // The two amounts use a dot and a blank between thousands; both must parse, giving 50000
        // and 30000.
        portal.set_competition_info(
            "<h3>Díjazás</h3><p>1. helyezés: 50.000 Ft</p><p>2. hely - 30 000 Ft</p>");
        // Class 7 ends at 10:00 and class 8 starts at 10:30, so the gap is 30 minutes and a course
        // build is expected.
        portal.set_file("AgendaPdf",
                        test::tiny_pdf({{"Időrend", "08:00-10:00 5.) 120 cm 10:30-12:00 6.) 130 cm"}}));
        // The licence and horse numbers matter here: the result list repeats them, and together
        // they form the keys in prizes.json, such as "L-2002|H-88".
        excel::test::StartlistFixture fixture;
        fixture.rows = {
            V{std::string("10:00"), 1.0, std::string("L-1001"), std::string("Kovács Ödön"),
              std::string("H-77"), std::string("Szellő"), std::string("Győri LK"), std::string(""), 0.0},
            V{std::string("10:02"), 2.0, std::string("L-2002"), std::string("Szűcs Erzsébet"),
              std::string("H-88"), std::string("Főnix"), std::string("Tatai LK"), std::string(""), 0.0}};
        // The workbook is written to disk only to get its bytes for the portal. It lies outside
        // data(), which is why the folder check in a later test lets fixture.xlsx pass.
        excel::test::write_startlist_fixture(dir / "fixture.xlsx", fixture);
        portal.set_file("EntryXls", common::read_file(dir / "fixture.xlsx").value_or(""));
        // The placing is the reverse of the start order, so prizes handed out by start order would
        // go to the wrong riders.
        portal.set_file("ResultPdf",
                        test::tiny_pdf({{"Eredmény", "1 0 Szűcs Erzsébet (L-2002) Főnix (H-88) 0,00 61,00",
                                         "2 0 Kovács Ödön (L-1001) Szellő (H-77) 4,00 60,00"}}));
        // No prize list: an HTML page is dropped silently and the prizes are calculated.
        portal.set_mode("Event/ResultpPdf", FakePortal::Mode::html_instead);
        // The portal is told to demand the event page as Referer on these routes, so the downloads
        // have to send it.
        for (const char* route : {"EntryXls", "ResultPdf", "ResultpPdf"})
            portal.set_required_referer(route, event_url);
    }
    void TearDown() override { configure_portal_endpoints({}); }

    // A subfolder of the temporary directory, not the directory itself, so a file written outside
    // the data folder can still be noticed.
    fs::path data() const { return dir.path() / "data"; }
    fs::path folder() const { return data() / "events" / "555"; }

    FakePortal portal;
    vyx::test::TempDir dir;
    PortalTransport transport;
    std::string event_url;
};

TEST_F(FetchEvent, AWholeEventFillsTheFolderAndRebuildsTheClassPrizes)
{
    const FetchedEvent event = fetch_event(data(), event_url, std::string("7"), transport);
    EXPECT_EQ(event.event_id, "555");
    ASSERT_EQ(event.competitions.size(), 2u);
    const json& selected = event.competitions[0];
    EXPECT_EQ(selected["event_name"], "Tavaszi Kupa");
    EXPECT_EQ(selected["venue"], "Kincsem Park");
    EXPECT_EQ(selected["event_information"], "• Kincsem Park\nÜdvözlünk");
    EXPECT_EQ(selected["prize_schedule"], json({{"1", 50000}, {"2", 30000}}));
    EXPECT_EQ(selected["start_time"], "08:00");
    EXPECT_EQ(selected["gap_after_minutes"], 30);
    EXPECT_EQ(selected["course_build_after"], true);
    // The prize schedule is filled in for the class that was asked for; class 8 keeps an empty
    // object.
    EXPECT_EQ(event.competitions[1]["prize_schedule"], json::object());
    EXPECT_EQ(event.startlist_path, (folder() / "startlists" / "competition-7.xlsx").string());

    for (const char* file :
         {"event-info.html", "event-information.txt", "competition-catalog.json", "agenda.pdf",
          "startlists/competition-7.xlsx", "startlists/competition-7.results.pdf", "prizes.json"})
        EXPECT_TRUE(fs::exists(folder() / file)) << file;
    // The HTML page served in place of the prize list must not be stored under the PDF's name.
    EXPECT_FALSE(fs::exists(folder() / "startlists" / "competition-7.prizes.pdf"));
    // Partial downloads carry the .download extension, and none may remain after a successful run.
    for (const auto& entry : fs::recursive_directory_iterator(folder()))
        EXPECT_NE(entry.path().extension(), ".download") << entry.path();
    // The schedule was found before the cache was saved, so the cache holds it.
    const json catalog = common::read_json_or_empty(folder() / "competition-catalog.json");
    EXPECT_NE(catalog.dump().find("50000"), std::string::npos);

    // Calculated from the schedule and the result list.
    const json prizes = common::read_json_or_empty(folder() / "prizes.json");
    // First place takes 50000 and second place 30000, joined to the riders by licence and horse
    // number and filed under class 7.
    EXPECT_EQ(prizes["L-2002|H-88"]["details"]["7"]["amount"], 50000.0);
    EXPECT_EQ(prizes["L-1001|H-77"]["details"]["7"]["amount"], 30000.0);

    // A second call within 300 s takes the cached agenda; an HTML agenda leaves it in use.
    const int agenda_hits = portal.hits("Event/AgendaPdf");
    fetch_event(data(), event_url, std::nullopt, transport);
    EXPECT_EQ(portal.hits("Event/AgendaPdf"), agenda_hits);
    // Setting the file time ten minutes back makes the agenda older than 300 s without any
    // waiting, so the next call has to ask the portal again.
    fs::last_write_time(folder() / "agenda.pdf", fs::file_time_type::clock::now() - std::chrono::minutes(10));
    portal.set_mode("Event/AgendaPdf", FakePortal::Mode::html_instead);
    const FetchedEvent without_class = fetch_event(data(), event_url, std::nullopt, transport);
    // The counter proves that the request was made, while the start time below still comes from
    // the older PDF.
    EXPECT_EQ(portal.hits("Event/AgendaPdf"), agenda_hits + 1);
    EXPECT_EQ(without_class.competitions[0]["start_time"], "08:00");
    // Without a chosen class no start list is fetched, so the path stays empty.
    EXPECT_FALSE(without_class.startlist_path.has_value());
    EXPECT_TRUE(common::read_file(folder() / "agenda.pdf").value_or("").starts_with("%PDF"));
}

TEST_F(FetchEvent, AFinishedClassWithoutScheduleOpensItsCachedWorkbook)
{
    fetch_event(data(), event_url, std::string("7"), transport);
    // Taken after the first fetch, so the checks below count only the downloads that follow.
    const int downloads = portal.hits("Event/EntryXls");
    fetch_event(data(), event_url, std::string("7"), transport);
    EXPECT_EQ(portal.hits("Event/EntryXls"), downloads + 1)
        << "a class with a prize schedule downloads again";

    // Without prizes on the page, finished class 7 has no schedule, so the workbook stored by the
    // earlier calls is used and the counter stays where it was.
    portal.set_competition_info("<h2>Információ</h2>");
    fetch_event(data(), event_url, std::string("7"), transport);
    EXPECT_EQ(portal.hits("Event/EntryXls"), downloads + 1);
}

TEST_F(FetchEvent, Failures)
{
    // Returns the UserError text, or a marker when the fetch succeeds, so both outcomes can be
    // compared as strings.
    const auto error_of = [&](const std::string& url, const std::optional<std::string>& cid) {
        try {
            fetch_event(data(), url, cid, transport);
        } catch (const UserError& error) {
            return std::string(error.what());
        }
        return std::string("(no error)");
    };
    EXPECT_EQ(error_of("https://portal.test/", std::nullopt), "A linkből nem olvasható ki az eventId.");
    EXPECT_EQ(error_of(event_url, std::string("99")),
              "A kiválasztott versenyszám már nem található az eseményben.");
    // Class 8 has no stored workbook yet, so an HTML answer has to surface as an error, and no
    // file may be left under the workbook's name.
    portal.set_mode("Event/EntryXls", FakePortal::Mode::html_instead);
    EXPECT_EQ(error_of(event_url, std::string("8")), "A szerver nem XLSX-startlistát adott vissza.");
    EXPECT_FALSE(fs::exists(folder() / "startlists" / "competition-8.xlsx"));
    // Information and agenda failures are tolerated.
    portal.set_mode("Event/EntryXls", FakePortal::Mode::normal);
    // Unlike the start list, these two sources are optional: the fetch goes on, and the venue
    // stays empty because it comes from the information page.
    portal.set_mode("Event/EventInfo", FakePortal::Mode::error_html);
    portal.set_mode("Event/AgendaPdf", FakePortal::Mode::error_html);
    const FetchedEvent event = fetch_event(data(), event_url, std::string("8"), transport);
    EXPECT_EQ(event.competitions[1]["venue"], "");
}

TEST_F(FetchEvent, AClassIdThatIsNotDigitsNamesNoFileAndIsNoClass)
{
    // The ids include path steps, a slash and a decimal point. An id becomes part of a file name,
    // so anything except digits has to be turned away.
    const char* hostile[] = {"9/../../../../../escaped", "..", "7/x", "7.5"};
    for (const char* id : hostile) {
        SCOPED_TRACE(id);
        // A valid class 7 stands beside the bad one, so the test also shows that one bad node does
        // not cost the rest of the list.
        portal.set_competition_tree(
            json::array({json{{"data", "Tavaszi Kupa"},
                              {"children",
                               json::array({json{{"data", "Rossz"},
                                                 {"metadata", {{"competitionId", id}, {"entries", 2}}}},
                                            json{{"data", "5.) 120 cm"},
                                                 {"metadata", {{"competitionId", 7}, {"entries", 2}}}}})}}})
                .dump());
        const FetchedEvent event = fetch_event(data(), event_url, std::nullopt, transport);
        ASSERT_EQ(event.competitions.size(), 1u);
        EXPECT_EQ(event.competitions[0]["id"], "7");
        // The bad id was dropped from the list, so asking for it must fail like any unknown class,
        // with the same message.
        try {
            fetch_event(data(), event_url, std::string(id), transport);
            ADD_FAILURE() << "a class the tree does not hold was fetched";
        } catch (const UserError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "A kiválasztott versenyszám már nem található az eseményben.");
        }
    }
    // Checked after all rounds: every entry in the temporary folder has to lie under data(), apart
    // from the workbook the fixture wrote.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        const auto name = entry.path().filename().string();
        EXPECT_TRUE(entry.path().string().starts_with(data().string()) || name == "fixture.xlsx")
            << entry.path();
        EXPECT_EQ(name.find("escaped"), std::string::npos) << entry.path();
    }
}

TEST(PortalDownload, ATargetThatWalksOutOfItsFolderIsRefusedBeforeAnythingIsWritten)
{
    vyx::test::TempDir dir;
    // The four ".." steps undo competition-9, startlists, 555 and events, so the path would end up
    // as escaped.xlsx directly in the temporary folder.
    const auto outside = dir.path() / "events" / "555" / "startlists" / "competition-9" / ".." / ".." / ".." /
                         ".." / "escaped.xlsx";
    EXPECT_THROW(download_event_file({"curl", "https://127.0.0.1:9/x"}, outside, "PK", PortalTransport{}),
                 UserError);
    // The missing events folder shows that the target was refused before any parent directories
    // were created.
    EXPECT_FALSE(fs::exists(dir.path() / "events"));
}

} // namespace
} // namespace vyx::portal
