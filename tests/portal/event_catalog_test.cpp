/*
 * Covers two sources of event data: the portal's XML catalogue, filtered by date window,
 * discipline and cancellation, and the class catalogue cached on disk for each event. The XML
 * tests build small documents with the two helpers and pass in the current day, so results do not
 * depend on the clock. The cache tests share a temporary folder and go through saving, loading,
 * rebuilding from start list file names, and copying agenda fields back into a fresh class list.
 */
#include "portal/event_catalog.h"

#include <fstream>

#include <gtest/gtest.h>

#include "common/errors.h"
#include "common/files.h"
#include "portal/event_sources.h"
#include "../support/temp_dir.h"

namespace vyx::portal
{
namespace
{

using nlohmann::json;

Date day(int y, unsigned m, unsigned d)
{
    return Date{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
}

// An empty start or end leaves its element out altogether, which differs from an empty element.
// Passing extra replaces the default discipline, so a caller that still wants ShowJumping has to
// repeat it.
std::string event_xml(const std::string& id, const std::string& start, const std::string& end,
                      const std::string& extra = "<Discipline>ShowJumping</Discipline>")
{
    std::string xml = "<EventInfo><Id>" + id + "</Id><Name>Tavaszi Díjugrató " + id + "</Name>";
    if (!start.empty())
        xml += "<StartDate>" + start + "</StartDate>";
    if (!end.empty())
        xml += "<EndDate>" + end + "</EndDate>";
    return xml + "<City>Győr</City>" + extra + "</EventInfo>";
}

std::string catalogue(const std::string& events)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><ArrayOfEventInfo xmlns:i=\"urn:x\"><Rows>" + events +
           "</Rows></ArrayOfEventInfo>";
}

TEST(EventCatalog, TheFourteenDayWindowAndRunningFlag)
{
    const std::string xml = catalogue(event_xml("500", "2025-05-01T00:00:00", "2025-05-03T00:00:00"));
    // For an event on May 1 to 3, April 17 is exactly 14 days before the start and is still
    // listed, while April 16 is 15 days before and is not. The last day counts as running; on May
    // 4 the event is gone.
    const struct
    {
        Date today;
        bool listed;
        bool running;
    } cases[] = {
        {day(2025, 5, 2), true, true},   {day(2025, 5, 3), true, true},    {day(2025, 5, 4), false, false},
        {day(2025, 4, 17), true, false}, {day(2025, 4, 16), false, false}, {day(2025, 5, 1), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(format_date(c.today));
        const auto items = parse_event_catalog(xml, c.today, 14);
        ASSERT_EQ(items.size(), c.listed ? 1u : 0u);
        if (c.listed) {
            EXPECT_EQ(items[0].running, c.running);
        }
    }
}

TEST(EventCatalog, ItemsCarryTheSourceAndTheirDates)
{
    // The event_url field is built from the configured endpoints, so they must be set before
    // parsing.
    configure_portal_endpoints({"https://dij.test/", "https://ifi.test/", ""});
    const std::string xml =
        "\xEF\xBB\xBF" + catalogue(event_xml("77", "2025-05-02", "", "<Discipline>Szlv</Discipline>"));
    // No discipline set is passed, so the source decides: utanpotlas accepts Szlv. The event has
    // no end date, so end_date repeats the start, and running is false because today is the day
    // before.
    const auto items = parse_event_catalog(xml, day(2025, 5, 1), 14, std::nullopt, "utanpotlas");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(json(items[0]), json({{"id", "77"},
                                    {"name", "Tavaszi Díjugrató 77"},
                                    {"venue", "Győr"},
                                    {"start_date", "2025-05-02"},
                                    {"end_date", "2025-05-02"},
                                    {"running", false},
                                    {"source", "utanpotlas"},
                                    {"source_label", "Utánpótlás"},
                                    {"source_short_label", "UTÁNPÓTLÁS"},
                                    {"event_url", "https://ifi.test/#/Event/Info?eventId=77"}}));
    // The endpoints outlive this test, so they are reset here to keep the test hosts out of later
    // ones.
    configure_portal_endpoints({});
}

TEST(EventCatalog, SkippedEvents)
{
    // The dates given lie next to the "today" of May 1, well inside the window, so each event is
    // dropped for the reason in its name and not for its distance. An end date alone does not
    // stand in for a missing start.
    const struct
    {
        const char* name;
        std::string event;
    } cases[] = {
        {"cancelled",
         event_xml("1", "2025-05-02", "", "<Discipline>ShowJumping</Discipline><Cancelled>True</Cancelled>")},
        {"cancelled upper",
         event_xml("1", "2025-05-02", "", "<Discipline>ShowJumping</Discipline><Cancelled>TRUE</Cancelled>")},
        {"letter in id", event_xml("12a", "2025-05-02", "")},
        {"other discipline", event_xml("2", "2025-05-02", "", "<Discipline>Dressage</Discipline>")},
        {"no start date", event_xml("3", "", "2025-05-03")},
        {"unreadable start date", event_xml("4", "május 2.", "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(parse_event_catalog(catalogue(c.event), day(2025, 5, 1)).empty());
    }
    // Malformed XML yields an empty list, not an exception.
    EXPECT_TRUE(parse_event_catalog("<not xml", day(2025, 5, 1)).empty());
    // An empty set of disciplines accepts them all.
    EXPECT_EQ(
        parse_event_catalog(catalogue(event_xml("2", "2025-05-02", "", "<Discipline>Dressage</Discipline>")),
                            day(2025, 5, 1), 14, std::set<std::string>{})
            .size(),
        1u);
}

class CatalogCache : public testing::Test
{
protected:
    test::TempDir dir;
    std::filesystem::path data() const { return dir.path(); }
    // Makes a start list file for event 900. The folder is created first because ofstream does not
    // create missing directories.
    void touch(const std::string& name)
    {
        std::filesystem::create_directories(event_storage_dir(data(), "900") / "startlists");
        std::ofstream(event_storage_dir(data(), "900") / "startlists" / name) << "PK";
    }
};

TEST_F(CatalogCache, EventFoldersTakeDigitIdsOnly)
{
    // Asking for the path also creates the folder, as the next check shows, so a bad id has to be
    // refused before it is joined to the path.
    EXPECT_EQ(event_storage_dir(data(), "900"), data() / "events" / "900");
    EXPECT_TRUE(std::filesystem::is_directory(data() / "events" / "900"));
    for (const char* id : {"", "..", "9/0", "12a"}) {
        SCOPED_TRACE(id);
        EXPECT_THROW(event_storage_dir(data(), id), UserError);
    }
}

TEST_F(CatalogCache, SavedClassesComeBackInOrder)
{
    // Class 12 stands before class 5 on purpose: the saved order has to survive, with no sorting
    // by id.
    const json competitions =
        json::parse(R"([{"id": "12", "title": "Ló és lovas 120 cm", "prize_schedule": {"1": 50000}},
                                              {"id": "5", "title": "Kettő"}])");
    const auto path = save_cached_event_catalog(data(), "900", competitions);
    EXPECT_EQ(path, data() / "events" / "900" / "competition-catalog.json");
    // No .tmp file may be left beside the catalogue once saving returns.
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
    const auto text = common::read_file(path).value();
    EXPECT_NE(text.find("\"title\": \"Ló és lovas 120 cm\""), std::string::npos);
    // A find result of 0 means the file begins with this text. It pins the key order too: a plain
    // nlohmann::json sorts its keys, which would put event_id before version.
    EXPECT_EQ(text.find("{\n  \"version\": 1,\n  \"event_id\": \"900\",\n  \"saved_at\": \""), 0u);
    EXPECT_EQ(load_cached_event_catalog(data(), "900"), competitions);
}

TEST_F(CatalogCache, RebuildsFromCachedStartListsWhenTheCacheHasNothing)
{
    // Of these four files only competition-5.xlsx and competition-12.xlsx count. The unfinished
    // .download and the name without a class number must be ignored.
    touch("competition-5.xlsx");
    touch("competition-12.xlsx");
    touch("competition-7.xlsx.download");
    touch("notes.xlsx");
    std::ofstream(event_storage_dir(data(), "900") / "event-information.txt") << "Helyszín: Győr";
    // Each text is a different way for the cache to hold no usable class: no file at all, an empty
    // list, a root that is not an object, entries without an id or of the wrong type, and broken
    // JSON.
    for (const std::string cache :
         {"", "{\"competitions\": []}", "[1, 2]", "{\"competitions\": [{\"id\": \"\"}, 3]}", "{broken"}) {
        SCOPED_TRACE(cache);
        const auto cache_path = event_catalog_cache_path(data(), "900");
        // Clears the previous round's cache, so the empty string really tests a missing file.
        std::filesystem::remove(cache_path);
        if (!cache.empty())
            std::ofstream(cache_path) << cache;
        const json list = load_cached_event_catalog(data(), "900");
        ASSERT_EQ(list.size(), 2u);
        // Class 12 comes before 5, which is text order, not numeric order.
        EXPECT_EQ(list[0]["title"], "12. versenyszám (helyi mentés)");
        EXPECT_EQ(list[1]["title"], "5. versenyszám (helyi mentés)");
        // Only the id can be recovered from a file name, so title and event name are made from the
        // ids and the counts are 0. The information text is read back from the event folder.
        EXPECT_EQ(list[0], json({{"id", "12"},
                                 {"state", 0},
                                 {"title", "12. versenyszám (helyi mentés)"},
                                 {"starts", 0},
                                 {"entries", 0},
                                 {"day", "Helyi startlisták"},
                                 {"start_time", ""},
                                 {"event_name", "Verseny 900"},
                                 {"venue", ""},
                                 {"event_information", "Helyszín: Győr"},
                                 {"prize_schedule", json::object()}}));
    }
    // With neither a cache nor start lists there is nothing to rebuild, and the result is an empty
    // list.
    EXPECT_TRUE(load_cached_event_catalog(data(), "901").empty());
}

TEST_F(CatalogCache, RestoresAgendaFieldsOfTheSameDayOnly)
{
    // Class 4 has no day, which does not count as a conflict with the cached Friday. Class 5 has
    // no cached entry of its own; the entry with an empty id must not attach to it.
    json competitions = json::parse(R"([
        {"id": "1", "day": "Szombat"}, {"id": "2", "day": "Szombat"}, {"id": "3", "day": "Vasárnap"},
        {"id": "4"}, {"id": "5", "day": "Szombat"}])");
    const json cached = json::parse(R"([
        {"id": "1", "day": "Szombat", "start_time": "09:00", "end_time": "10:30", "gap_after_minutes": 15,
         "height_cm": 120, "next_height_cm": null, "course_build_after": true, "title": "nem másolódik"},
        {"id": "2", "day": "Szombat", "end_time": "11:00"},
        {"id": "3", "day": "Szombat", "start_time": "12:00"},
        {"id": "4", "day": "Péntek", "start_time": "13:00"},
        {"id": "", "start_time": "14:00"}])");
    // The result counts the classes that were filled in, here 1 and 4.
    EXPECT_EQ(restore_cached_schedule(competitions, cached), 2);
    // Agenda fields are copied, including an explicit null, but the cached title is not.
    EXPECT_EQ(competitions[0], json::parse(R"({"id": "1", "day": "Szombat", "start_time": "09:00",
        "end_time": "10:30", "gap_after_minutes": 15, "height_cm": 120, "next_height_cm": null,
        "course_build_after": true})"));
    // The cached entry has an end time but no start time, so nothing is taken from it.
    EXPECT_FALSE(competitions[1].contains("end_time"));
    // Saturday's times must not reach a class that is now on Sunday.
    EXPECT_FALSE(competitions[2].contains("start_time"));
    EXPECT_EQ(competitions[3]["start_time"], "13:00");
    EXPECT_FALSE(competitions[4].contains("start_time"));
}

} // namespace
} // namespace vyx::portal
