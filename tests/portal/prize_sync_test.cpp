/*
 * Runs the prize synchronisation of one event against a fake portal, the rebuild of the prize
 * cache from files already on disk, and the lock that guards the cache between threads and
 * processes. A sync fetches the class tree and the files of its classes and leaves two files in
 * the event folder: prizes.json with the awards and prizes-sync.json, the marker that lets a later
 * call answer without requests. The tests compare these files before and after a change on the
 * portal and count the requests sent. The rebuild and lock tests need no portal.
 */
#include "portal/prize_sync.h"

#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "../support/excel_fixtures.h"
#include "../support/child_process.h"
#include "../support/temp_dir.h"
#include "common/errors.h"
#include "common/files.h"
#include "fake_portal.h"
#include "portal/event_catalog.h"
#include "tiny_pdf.h"

namespace vyx::portal
{
namespace
{

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakePortal;
using V = std::vector<excel::test::FixtureValue>;

// An unreadable file gives an empty string instead of an exception, so a comparison with real
// content fails normally.
std::string bytes_of(const fs::path& path)
{
    return common::read_file(path).value_or("");
}

// Writes the workbook into the folder, leaves it there and returns its bytes. Its licence and
// horse numbers must match those in the prize and result PDFs, since pairs are matched by them.
std::string startlist_bytes(const fs::path& folder)
{
    excel::test::StartlistFixture fixture;
    fixture.rows = {
        V{std::string("10:00"), 1.0, std::string("L-1001"), std::string("Kovács Ödön"), std::string("H-77"),
          std::string("Szellő"), std::string("Győri LK"), std::string(""), 4000.0},
        V{std::string("10:02"), 2.0, std::string("L-2002"), std::string("Szűcs Erzsébet"),
          std::string("H-88"), std::string("Főnix"), std::string("Tatai LK"), std::string(""), 4000.0},
        V{std::string("10:04"), 3.0, std::string("L-3003"), std::string("Nagy Ádám"), std::string("H-99"),
          std::string("Betyár"), std::string(""), std::string(""), 4000.0},
    };
    const fs::path file = folder / "fixture.xlsx";
    excel::test::write_startlist_fixture(file, fixture);
    return bytes_of(file);
}

// The first row is fixed and the caller chooses the second pair. With a pair from the start list
// the sum is 150 000 + 100 000 = 250 000.
std::string prize_list(const std::string& second_pair)
{
    return test::tiny_pdf({{"Pénzdíjlista - 5.) 120 cm", "Hely Rajtszám Lovas Ló Összeg",
                            "1 12 Szűcs Erzsébet (L-2002) Tatai LK Főnix (H-88) 150 000 HUF",
                            "2 3 " + second_pair + " 100 000 HUF"}});
}

// Class 7 has entries and results, class 8 has neither. Only class 7 is therefore expected in the
// marker, with the signature "4:3" made from its state and its number of results.
const char* TREE = R"([{"data": "Nap 1", "children": [
    {"data": "5.) 120 cm", "metadata": {"competitionId": 7, "state": 4, "results": 3, "entries": 3}},
    {"data": "6.) 130 cm", "metadata": {"competitionId": 8, "state": 0, "entries": 0}}]}])";

class PrizeSync : public testing::Test
{
protected:
    void SetUp() override
    {
        portal.start();
        configure_portal_endpoints({portal.base_url(), "https://ifi.portal.test/", portal.origin()});
        transport.ca_file = portal.ca_file();
        portal.set_competition_tree(TREE);
        // This page has no prize heading and so no schedule; the prizes in these tests can come
        // only from the official list.
        portal.set_competition_info("<h2>Információ</h2>");
        portal.set_file("EntryXls", startlist_bytes(dir.path()));
        portal.set_file(
            "ResultPdf",
            test::tiny_pdf({{"Eredmény", "1 0 Szűcs Erzsébet (L-2002) Főnix (H-88) 0,00 61,00"}}));
        portal.set_file("ResultpPdf", prize_list("Kovács Ödön (L-1001) Szellő (H-77)"));
        event_url = event_url_for_source("dijugratas", "555");
    }
    void TearDown() override { configure_portal_endpoints({}); }

    // Sums the hits of the routes a sync uses, the start page included. An unchanged sum shows
    // that a call was answered locally, so a route missing here would go unnoticed.
    int requests() const
    {
        int total = 0;
        for (const char* route : {"", "Event/CompetitionTree", "Event/CompetitionInfo", "Event/EntryXls",
                                  "Event/ResultPdf", "Event/ResultpPdf"})
            total += portal.hits(route);
        return total;
    }
    fs::path folder() const { return dir.path() / "data" / "events" / "555"; }
    // A missing cache reads as an empty JSON value, not as an error.
    json cache() const { return common::read_json_or_empty(folder() / "prizes.json"); }

    FakePortal portal;
    test::TempDir dir;
    PortalTransport transport;
    std::string event_url;
};

TEST_F(PrizeSync, OfficialListFillsTheCacheAndTheMarkerAnswersWithinItsAge)
{
    // There is no marker yet, so this first call runs in full despite the 60 seconds allowed.
    const auto [event_id, summary] = sync_event_prizes(dir.path() / "data", event_url, 60, transport);
    EXPECT_EQ(event_id, "555");
    EXPECT_EQ(summary.count, 2);
    EXPECT_EQ(summary.total, 250000.0);
    EXPECT_EQ(summary.audit_status, "ok");
    const json prizes = cache();
    // The cache is keyed by licence and horse number joined with "|", and its details by class id.
    EXPECT_EQ(prizes["L-2002|H-88"]["total"], 150000.0);
    EXPECT_EQ(prizes["L-2002|H-88"]["details"]["7"],
              json({{"name", "5.) 120 cm (1. hely)"}, {"amount", 150000.0}, {"rank", 1}}));
    // The temporary file must not remain once the cache is written.
    EXPECT_FALSE(fs::exists(folder() / "prizes.tmp"));

    const json marker = common::read_json_or_empty(folder() / "prizes-sync.json");
    EXPECT_EQ(marker["version"], 7);
    EXPECT_EQ(marker["competition_ids"], json({"7"}));
    EXPECT_EQ(marker["startlist_competition_ids"], json({"7"}));
    EXPECT_EQ(marker["result_signatures"], json({{"7", "4:3"}}));
    EXPECT_EQ(marker["audit_competitions"][0]["status"], "verified");
    EXPECT_EQ(marker["audit_competitions"][0]["source"], "official_prize_pdf");
    // Two, like the rows of the prize list, although the result PDF names only one pair.
    EXPECT_EQ(marker["audit_competitions"][0]["restored_results"], 2);

    const int sent = requests();
    EXPECT_GT(sent, 0);
    const auto [again_id, again] = sync_event_prizes(dir.path() / "data", "555", 60, transport);
    EXPECT_EQ(requests(), sent) << "a marker younger than 60 s answers without a request";
    EXPECT_EQ(again.count, 2);
    EXPECT_EQ(again.audit_status, "ok");

    // A bare event id takes the show-jumping source.
    sync_event_prizes(dir.path() / "data", " 555 ", 0, transport);
    // The id was passed with spaces around it, which must not matter.
    EXPECT_GT(requests(), sent) << "age 0 always runs in full";

    // A marker of another version is never reused.
    json old = common::read_json_or_empty(folder() / "prizes-sync.json");
    old["version"] = 6;
    std::ofstream(folder() / "prizes-sync.json") << old.dump();
    // The counter keeps running through the test, so each step takes a new starting value just
    // before its call.
    const int before = requests();
    sync_event_prizes(dir.path() / "data", event_url, 60, transport);
    EXPECT_GT(requests(), before);

    // A changed cache (another writer) makes the next call run in full.
    json changed = cache();
    // Only one amount inside the details changes, while the total and the number of awards stay
    // the same. The check must therefore notice the content and not just the sums.
    changed["L-2002|H-88"]["details"]["7"]["amount"] = 1.0;
    std::ofstream(folder() / "prizes.json") << changed.dump();
    const int before_change = requests();
    sync_event_prizes(dir.path() / "data", event_url, 60, transport);
    EXPECT_GT(requests(), before_change);
}

TEST_F(PrizeSync, AClassIdThatIsNotDigitsWritesNoFileAnywhere)
{
    // The id becomes part of a file name. Used as it stands, the first one would climb from
    // startlists/competition-9 five levels up to the temporary folder, which is why the scan below
    // starts there.
    for (const char* id : {"9/../../../../../escaped", "..", "7/x"}) {
        SCOPED_TRACE(id);
        portal.set_competition_tree(
            json::array({json{{"data", "Nap 1"},
                              {"children",
                               json::array({json{{"data", "Rossz"},
                                                 {"metadata", {{"competitionId", id}, {"entries", 2}}}},
                                            json{{"data", "5.) 120 cm"},
                                                 {"metadata", {{"competitionId", 7}, {"entries", 2}}}}})}}})
                .dump());
        sync_event_prizes(dir.path() / "data", event_url, 0, transport);
        // The valid class of the same tree is still processed: a bad id drops its own class and
        // does not stop the sync.
        EXPECT_TRUE(fs::exists(folder() / "startlists" / "competition-7.xlsx"));
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find("escaped"), std::string::npos) << entry.path();
    // This folder would be left behind if the part of the id before the slash were used.
    EXPECT_FALSE(fs::exists(folder() / "startlists" / "competition-9"));
}

TEST_F(PrizeSync, AClassNamingAPairOutsideTheStartListKeepsItsPrizes)
{
    // The first sync fills the cache, so that there are prizes to keep.
    sync_event_prizes(dir.path() / "data", event_url, 0, transport);
    const json before = cache();
    portal.set_file("ResultpPdf", prize_list("Idegen Lovas (L-9999) Vándor (H-00)"));
    const auto [event_id, summary] = sync_event_prizes(dir.path() / "data", event_url, 0, transport);
    EXPECT_EQ(summary.audit_status, "warning");
    ASSERT_EQ(summary.warnings.size(), 1u);
    const auto& warning = summary.warnings[0];
    EXPECT_EQ(warning.competition_id, "7");
    EXPECT_EQ(warning.kind, "prize_audit_rejected");
    EXPECT_EQ(warning.reason, "A hivatalos eredményben lovas–ló párosítási eltérés van.");
    // The details carry the issues found while reading the list, here the pair that is not in the
    // start list.
    ASSERT_TRUE(warning.details.is_array());
    EXPECT_EQ(warning.details[0]["kind"], "official_prize_pair_not_in_startlist");
    // The class is rejected as a whole, and its earlier awards stay, including the one for the
    // pair no longer listed.
    EXPECT_EQ(cache(), before);
    // The marker is written after a rejection too, with the warning in it.
    const json marker = common::read_json_or_empty(folder() / "prizes-sync.json");
    EXPECT_EQ(marker["audit_status"], "warning");
    EXPECT_EQ(marker["audit_warnings"][0]["reason"], warning.reason);
}

TEST_F(PrizeSync, AListWithoutHufLeavesTheKnownClassesAndClearsTheClass)
{
    sync_event_prizes(dir.path() / "data", event_url, 0, transport);
    // Without HUF the list counts as a valid statement that there are no prizes, not as an
    // unreadable file. The awards of the class are therefore removed, unlike after a rejection.
    portal.set_file("ResultpPdf", test::tiny_pdf({{"Pénzdíjlista", "Ebben a versenyszámban nincs díjazás"}}));
    const auto [event_id, summary] = sync_event_prizes(dir.path() / "data", event_url, 0, transport);
    EXPECT_EQ(summary.audit_status, "ok");
    EXPECT_EQ(summary.count, 0);
    EXPECT_EQ(cache(), json::object());
    const json marker = common::read_json_or_empty(folder() / "prizes-sync.json");
    // A class without awards leaves this list but still appears in the audit as verified.
    EXPECT_EQ(marker["competition_ids"], json::array());
    EXPECT_EQ(marker["audit_competitions"][0]["status"], "verified");
}

TEST_F(PrizeSync, AWrongFileFailsTheSyncAndKeepsTheMarker)
{
    sync_event_prizes(dir.path() / "data", event_url, 0, transport);
    const std::string marker = bytes_of(folder() / "prizes-sync.json");
    portal.set_mode("Event/ResultPdf", FakePortal::Mode::html_instead);
    try {
        sync_event_prizes(dir.path() / "data", event_url, 0, transport);
        // Reached only if the call did not throw.
        ADD_FAILURE() << "no error";
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "A szerver hibás fájlt adott vissza: competition-7.results.pdf");
    }
    // The marker must be the same byte for byte, so a failed run cannot pass for a recent good
    // one.
    EXPECT_EQ(bytes_of(folder() / "prizes-sync.json"), marker);
    try {
        // The link contains no event id, so the call must fail with its own message.
        sync_event_prizes(dir.path() / "data", "https://portal.test/nincs-azonosito", 0, transport);
        ADD_FAILURE() << "no error";
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "A linkből nem olvasható ki az eventId.");
    }
}

TEST(PrizeRebuild, CalculatedPrizesShareTiedPlaces)
{
    test::TempDir dir;
    const fs::path data = dir.path() / "data";
    const fs::path startlists = event_storage_dir(data, "555") / "startlists";
    fs::create_directories(startlists);
    std::ofstream(startlists / "competition-7.xlsx", std::ios::binary) << startlist_bytes(dir.path());
    // One rider is first and two share second place. There is no prize PDF, so the amounts have to
    // be calculated from these places and the schedule.
    test::write_tiny_pdf(
        startlists / "competition-7.results.pdf",
        {{"Eredmény Hely Pont Lovas Ló Hiba Idő", "1 0 Nagy Ádám (L-3003) Betyár (H-99) 0,00 60,00",
          "2 0 Kovács Ödön (L-1001) Szellő (H-77) 4,00 61,00",
          "2 0 Szűcs Erzsébet (L-2002) Főnix (H-88) 4,00 61,00"}});
    // An older award of another class stays.
    common::write_json_atomic(event_storage_dir(data, "555") / "prizes.json",
                              json{{"L-1001|H-77", {{"total", 500}, {"details", {{"3", 500}}}}}});
    // Class 8 is completed as well, but has neither files nor a schedule.
    const json competitions =
        json::array({{{"id", "7"},
                      {"title", "5.) 120 cm"},
                      {"state", 4},
                      {"results", 3},
                      {"prize_schedule", {{"1", 50000}, {"2", 30000}, {"3", 20000}}}},
                     {{"id", "8"}, {"title", "6.) 130 cm"}, {"state", 4}, {"results", 3}}});
    const PrizeAudit audit = rebuild_cached_prizes(data, "555", competitions, {"7", "8"});
    EXPECT_EQ(audit.status, "ok");
    ASSERT_EQ(audit.competitions.size(), 1u) << "class 8 has no files and is skipped";
    EXPECT_EQ(audit.competitions[0].source, "calculated");
    EXPECT_EQ(audit.competitions[0].restored_results, 3);
    EXPECT_EQ(audit.competitions[0].awards, 3);
    // The tied riders share the money of places 2 and 3: (30000 + 20000) / 2 = 25000 each. With
    // 50000 for the winner the class adds up to 100000.
    EXPECT_EQ(audit.competitions[0].total, 100000.0);
    const json cache = common::read_json_or_empty(event_storage_dir(data, "555") / "prizes.json");
    EXPECT_EQ(cache["L-3003|H-99"]["details"]["7"]["amount"], 50000.0);
    EXPECT_EQ(cache["L-1001|H-77"]["details"]["7"]["amount"], 25000.0);
    // The older 500 from class 3 stays and the total is summed again: 500 + 25000. The old detail
    // is a bare number, not an object, and must be accepted in that form.
    EXPECT_EQ(cache["L-1001|H-77"]["total"], 25500.0);
    EXPECT_EQ(cache["L-2002|H-88"]["details"]["7"]["rank"], 2);
    const auto summary = prize_file_summary(event_storage_dir(data, "555") / "prizes.json");
    // Counts awards, not pairs: three from class 7 and the older one, 100000 + 500 in total.
    EXPECT_EQ(summary.count, 4);
    EXPECT_EQ(summary.total, 100500.0);
    EXPECT_EQ(prize_file_summary(dir / "missing.json").count, 0);

    // A schedule with money but a result list that names nobody is rejected.
    test::write_tiny_pdf(startlists / "competition-7.results.pdf", {{"Eredmény", "nincs sor"}});
    // The cache now holds the awards of the run above, so the last check can show that a rejected
    // class leaves them untouched.
    const PrizeAudit rejected = rebuild_cached_prizes(data, "555", competitions, {"7"});
    EXPECT_EQ(rejected.status, "warning");
    ASSERT_EQ(rejected.warnings.size(), 1u);
    EXPECT_EQ(rejected.warnings[0].reason,
              "A díjazási tábla tartalmaz összeget, de egyetlen hivatalos eredménysor "
              "sem volt azonosítható.");
    // No reader issue stands behind this rejection, so there are no details to pass on.
    EXPECT_TRUE(rejected.warnings[0].details.is_null());
    EXPECT_EQ(common::read_json_or_empty(event_storage_dir(data, "555") / "prizes.json"), cache);
}

TEST(PrizeRefreshPlan, CompletedClassesAndSignatures)
{
    // Class 2 is included with state 2 and five results, so state 4 is not required. Class 3 has
    // no results and the last entry has no id; both are left out.
    const json competitions = json::array({{{"id", "1"}, {"state", 4}, {"results", 23}},
                                           {{"id", "2"}, {"state", 2}, {"results", 5}},
                                           {{"id", "3"}, {"state", 0}, {"results", 0}},
                                           {{"id", ""}, {"state", 4}, {"results", 1}}});
    const auto [ids, signatures] = result_pdf_refresh_plan(competitions);
    EXPECT_EQ(ids, (std::set<std::string>{"1", "2"}));
    EXPECT_EQ(signatures, (std::map<std::string, std::string>{{"1", "4:23"}, {"2", "2:5"}}));
}

// Run only as the child of PrizeLock.AnotherProcessWaitsForTheLock.
TEST(PrizeLockChild, DISABLED_WritesUnderTheLock)
{
    // The parent test passes the folder in the environment. The DISABLED_ prefix keeps this test
    // out of normal runs, where the variable is not set.
    const char* data = std::getenv("VYX_PRIZE_LOCK_TEST_DIR");
    ASSERT_NE(data, nullptr);
    std::printf("child: taking the lock\n");
    // Output to a pipe is buffered, and the parent waits for this line. Without the flush it could
    // arrive only when the child exits.
    std::fflush(stdout);
    // Waits here until the parent releases the lock, so the file written afterwards shows when the
    // lock was obtained.
    const auto lock = prize_file_lock(data);
    ASSERT_TRUE(lock.taken());
    std::ofstream(fs::path(data) / "prizes.json") << "{}";
}

TEST(PrizeLock, AnotherProcessWaitsForTheLock)
{
    test::TempDir dir;
    // Held in an optional so that the test can release the lock at a chosen moment with reset().
    std::optional<PrizeFileLock> lock;
    lock.emplace(dir.path());
    ASSERT_TRUE(lock->taken());
    {
        // The second argument asks not to wait. The inner lock ends with this block, and the
        // checks below also show that its release does not free the outer one.
        const auto again = prize_file_lock(dir.path(), false);
        EXPECT_TRUE(again.taken()) << "re-entrant in the thread that holds it";
    }
    // Starts as true, so the check passes only if the thread really stored a refusal. The join
    // comes before the value is read.
    bool other_thread = true;
    std::thread([&] { other_thread = prize_file_lock(dir.path(), false).taken(); }).join();
    EXPECT_FALSE(other_thread);

    // Starts this same test program again, found through Linux's /proc, with a filter that selects
    // only the child test.
    test::ChildProcess child(fs::read_symlink("/proc/self/exe").string(),
                             {"--gtest_filter=PrizeLockChild.*", "--gtest_also_run_disabled_tests"},
                             {{"VYX_PRIZE_LOCK_TEST_DIR", dir.path().string()}});
    // Also ends when the child exits early, so a crash there cannot make the loop run forever.
    while (child.running() && child.output().find("child: taking the lock") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The message comes just before the child asks for the lock; the pause gives it time to get
    // there and to write the file if nothing held it back.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(fs::exists(dir / "prizes.json")) << "the child writes only once the lock is free";
    EXPECT_TRUE(child.running());
    // Frees the lock while the child is still waiting; only now can it write and exit with code 0.
    lock.reset();
    EXPECT_EQ(child.wait(std::chrono::seconds(60)), 0) << child.output();
    EXPECT_TRUE(fs::exists(dir / "prizes.json"));
}

} // namespace
} // namespace vyx::portal
