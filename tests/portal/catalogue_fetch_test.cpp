/*
 * Fetches event lists from two fake HTTPS portals and checks how they are merged, sorted and
 * filtered, and what happens when a portal fails. The fixture fills and starts both portals,
 * points the endpoints at them and prepares a request that trusts their certificates. Tests then
 * break one list or one portal and compare the remaining events or the exact error text.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "common/errors.h"
#include "fake_portal.h"
#include "portal/event_catalog.h"
#include "portal/event_sources.h"
#include "../support/temp_dir.h"

namespace vyx::portal
{
namespace
{

using test::FakePortal;

// The start is given as a plain date such as "2025-05-02"; the midnight time is added here.
std::string event(const std::string& id, const std::string& name, const std::string& start,
                  const std::string& discipline)
{
    return "<EventInfo><Id>" + id + "</Id><Name>" + name + "</Name><StartDate>" + start +
           "T00:00:00</StartDate><Venue>Kaposvár</Venue><Discipline>" + discipline +
           "</Discipline></EventInfo>";
}

// The optional byte order mark lets a test check that a list starting with one is still parsed.
std::string list(const std::string& events, bool bom = false)
{
    return std::string(bom ? "\xEF\xBB\xBF" : "") +
           "<?xml version=\"1.0\" encoding=\"utf-8\"?><Result><Rows>" + events + "</Rows></Result>";
}

// The source is part of the text because both portals use the id 100 for different events.
std::vector<std::string> ids(const std::vector<EventCatalogItem>& items)
{
    std::vector<std::string> out;
    for (const auto& item : items)
        out.push_back(item.source + ":" + item.id + ":" + item.name);
    return out;
}

std::string error_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const UserError& error) {
        return error.what();
    }
    return "(no error)";
}

class CatalogueFetch : public testing::Test
{
protected:
    void SetUp() override
    {
        // The first list is the live one and the second the upcoming one. Event 100 stands in both
        // under different names, 103 has another discipline and should be left out, and the
        // upcoming list starts with a byte order mark.
        jumping.set_catalogue(list(event("100", "Őszi Kupa", "2025-05-02", "ShowJumping") +
                                   event("101", "Ügető nap", "2025-05-01", "ShowJumping")),
                              list(event("100", "Őszi Kupa (frissítve)", "2025-05-02", "ShowJumping") +
                                       event("102", "ábécé verseny", "2025-05-05", "ShowJumping") +
                                       event("103", "Díjlovaglás", "2025-05-05", "Dressage"),
                                   true));
        youth.set_discipline_mask(2048);
        youth.set_catalogue(list(event("100", "Ifjúsági nap", "2025-05-02", "Szlv")),
                            list(event("200", "Sűrű erdő kupa", "2025-05-03", "Szlv")));
        jumping.start();
        youth.start();
        configure_portal_endpoints({jumping.base_url(), youth.base_url(), ""});
        // Both fakes are signed by their own test CA; the request trusts one bundle of both.
        bundle = folder.path() / "bundle.pem";
        std::ofstream out(bundle);
        out << std::ifstream(jumping.ca_file()).rdbuf() << std::ifstream(youth.ca_file()).rdbuf();
        // Closing writes out what is still buffered; otherwise the request could read an
        // incomplete bundle.
        out.close();
        request.today = Date{std::chrono::year(2025), std::chrono::month(5), std::chrono::day(1)};
        request.ca_file = bundle;
    }
    // Resets the endpoints, which are set outside the fixture and would otherwise still point at
    // stopped portals.
    void TearDown() override { configure_portal_endpoints({}); }

    FakePortal jumping;
    FakePortal youth{"FEDCBA9876543210"};
    test::TempDir folder;
    std::filesystem::path bundle;
    CatalogRequest request;
};

TEST_F(CatalogueFetch, BothSourcesMergeAndAnEventOfBothListsComesOnce)
{
    const auto items = fetch_selectable_events(request);
    // Events come by start date, from 1 May to 5 May, and on 2 May the jumping event stands before
    // the youth one. Event 100 of the jumping portal appears once, with its name from the upcoming
    // list, while the youth event with the same id is kept as a separate one.
    EXPECT_EQ(ids(items),
              (std::vector<std::string>{"dijugratas:101:Ügető nap", "dijugratas:100:Őszi Kupa (frissítve)",
                                        "utanpotlas:100:Ifjúsági nap", "utanpotlas:200:Sűrű erdő kupa",
                                        "dijugratas:102:ábécé verseny"}));
    EXPECT_TRUE(items[0].running);
    EXPECT_EQ(items[0].event_url, jumping.base_url() + "#/Event/Info?eventId=101");
    EXPECT_EQ(items[0].venue, "Kaposvár");
    // The text after the check is evaluated on failure alone, so front() is not called on an empty
    // list.
    EXPECT_TRUE(jumping.refusals().empty()) << jumping.refusals().front();
    EXPECT_TRUE(youth.refusals().empty()) << youth.refusals().front();
    // Each portal has its own session key, and each must get back the one it issued.
    EXPECT_EQ(jumping.last_header("Event/GetUpcomingEvents", "progKey"), jumping.session_key());
    EXPECT_EQ(youth.last_header("Event/GetLiveEvents", "progKey"), youth.session_key());

    CatalogRequest one = request;
    one.source = "utanpotlas";
    EXPECT_EQ(ids(fetch_selectable_events(one)),
              (std::vector<std::string>{"utanpotlas:100:Ifjúsági nap", "utanpotlas:200:Sűrű erdő kupa"}));
}

TEST_F(CatalogueFetch, AYouthPortalThatIsDownIsDroppedSilently)
{
    youth.stop();
    const auto items = fetch_selectable_events(request);
    // The three are 101, 100 and 102 from the jumping portal; nothing in the result tells that the
    // other portal was missing.
    EXPECT_EQ(items.size(), 3u);
    for (const auto& item : items)
        EXPECT_EQ(item.source, "dijugratas");
}

TEST_F(CatalogueFetch, BothDownFailNamingBoth)
{
    // Both jumping lists fail in different ways, and the message carries the status and body of
    // the HTML one. The youth portal answers, but its start page has no key, so the error names
    // the key and not the connection.
    jumping.set_mode("Event/GetLiveEvents", FakePortal::Mode::error_empty);
    jumping.set_mode("Event/GetUpcomingEvents", FakePortal::Mode::error_html);
    youth.set_start_page("<html>nincs kulcs</html>");
    EXPECT_EQ(error_of([&] { fetch_selectable_events(request); }),
              "A hivatalos versenylisták nem tölthetők be: A Díjugratás versenylistája nem tölthető be: "
              "HTTP 500: Internal Server Error; <html><body><h1>Szerverhiba</h1></body></html>; "
              "A Utánpótlás munkamenetkulcsa nem található.");
    // Once stopped, the youth portal gives a connection error instead. Just its beginning is
    // compared, because the rest depends on the system.
    youth.stop();
    const std::string message = error_of([&] { fetch_selectable_events(request); });
    EXPECT_NE(message.find("; A hivatalos versenyforrás nem érhető el: "), std::string::npos) << message;
}

// Event 101 is missing because it stands in the live list alone. Event 100 is still found through
// the upcoming list.
TEST_F(CatalogueFetch, OneFailedListStillGivesTheOther)
{
    jumping.set_mode("Event/GetLiveEvents", FakePortal::Mode::error_empty);
    CatalogRequest one = request;
    one.source = "dijugratas";
    EXPECT_EQ(
        ids(fetch_selectable_events(one)),
        (std::vector<std::string>{"dijugratas:100:Őszi Kupa (frissítve)", "dijugratas:102:ábécé verseny"}));
}

TEST_F(CatalogueFetch, ASlowPortalRunsIntoTheRequestTimeout)
{
    // The portal delays by 1.5 seconds and the request allows 0.3, so the timeout has to end the
    // call and be reported like an unreachable portal. Searching backwards from position 0 makes
    // this a test of how the message starts.
    youth.set_mode("", FakePortal::Mode::slow, std::chrono::milliseconds(1500));
    CatalogRequest quick = request;
    quick.source = "utanpotlas";
    quick.timeout_seconds = 0.3;
    EXPECT_EQ(
        error_of([&] {
            fetch_selectable_events(quick);
        }).rfind("A hivatalos versenylisták nem tölthetők be: A hivatalos versenyforrás nem érhető el: ", 0),
        0u);
}

} // namespace
} // namespace vyx::portal
