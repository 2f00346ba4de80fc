/*
 * Drives the running web program over HTTP, using the fixture's request helper, and checks
 * championship saving, activation, jump-offs, access rules, answer caching and the printed pages.
 * The tests write events, competitions and starts straight into the program's database and then
 * save a championship through its admin route, because the later requests work on that stored
 * state. Steps inside a test build on one another: ids, version numbers and audit rows from
 * earlier calls are expected by later ones. The suite runs once on SQLite and once on PostgreSQL,
 * except for the print test, which skips PostgreSQL. Refusals are compared by status and mostly by
 * their exact Hungarian text, so rewording a message in the program fails here.
 */
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>
#include <numeric>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "final_day_fixture.h"

namespace vyx::web::test
{
namespace
{

using nlohmann::json;

// One championship is followed from save to delete. The steps can't be reordered freely, because
// the audit list at the end expects exactly the actions taken here, in sequence.
TEST_P(FinalDayBlackBox, SaveActivationAndPublicReads)
{
    // Both days of the config belong to E1 and none to E9, so the two events let the event_id
    // filter be checked for a hit and for a miss.
    event("E1");
    event("E9");
    struct Case
    {
        std::string id;
        int status;
        std::string saved_as;
    };
    // The ids arrive percent-encoded. "x" is one character, below the minimum of two; "ob%202026"
    // decodes to "ob 2026", whose inner space is refused; "%20ob-2026_a%20" has only outer spaces,
    // which are trimmed, so it is saved as "ob-2026_a".
    for (const Case& c :
         {Case{"x", 400, ""}, Case{"ob%202026", 400, ""}, Case{"%20ob-2026_a%20", 200, "ob-2026_a"}}) {
        SCOPED_TRACE(c.id);
        // The body asks for show_on_web but sends neither status nor is_public, so the draft state
        // and the hidden display found further down are the program's own choice. Empty category
        // and entrant lists are accepted at this point.
        const auto answer =
            call("PUT", "/api/admin/championships/" + c.id,
                 {{"name", "OB"}, {"display", {{"show_on_web", true}}}, {"config", final_config({}, {})}},
                 admin());
        ASSERT_EQ(answer.status, c.status) << answer.body;
        if (c.status == 400)
            EXPECT_EQ(detail(answer),
                      "Az azonosító 2–64 betűt, számot, kötőjelet vagy aláhúzást tartalmazhat.");
        else
            EXPECT_EQ(answer.body["id"], c.saved_as);
    }
    // Not public: the display says so whatever the body said, and the public detail does not exist.
    const auto listed = call("GET", "/api/admin/championships", nullptr, admin());
    // A single row also shows that the two refused saves stored nothing. It has to be an ASSERT,
    // since the next lines index the first element.
    ASSERT_EQ(listed.body.size(), 1u);
    EXPECT_EQ(listed.body[0]["display"]["show_on_web"], false);
    EXPECT_EQ(listed.body[0]["status"], "draft");
    EXPECT_EQ(call("GET", "/api/championships/ob-2026_a").status, 404);
    // Without the admin header the same list that was just read answers 401.
    EXPECT_EQ(call("GET", "/api/admin/championships").status, 401);

    // The desktop's switch: on makes a draft live and public, off keeps "live" and hides it.
    auto on =
        call("PATCH", "/api/admin/sync/championships/ob-2026_a/activation", {{"enabled", 1}}, desktops[0]);
    // The switch was sent as the number 1 and must count as true; the call that turns it off sends
    // a real boolean, so both forms are covered.
    ASSERT_EQ(on.status, 200) << on.body;
    EXPECT_EQ(on.body["status"], "live");
    EXPECT_EQ(on.body["is_public"], true);
    EXPECT_EQ(call("GET", "/api/championships/ob-2026_a").status, 200);
    EXPECT_EQ(call("GET", "/api/championships?event_id=E1").body.size(), 1u);
    EXPECT_TRUE(call("GET", "/api/championships?event_id=E9").body.empty());
    auto off = call("PATCH", "/api/admin/sync/championships/ob-2026_a/activation", {{"enabled", false}},
                    desktops[0]);
    EXPECT_EQ(off.body["status"], "live");
    EXPECT_EQ(off.body["is_public"], false);
    EXPECT_EQ(off.body["display"]["show_on_web"], false);
    EXPECT_EQ(call("GET", "/api/championships/ob-2026_a").status, 404);
    // An unknown id is a 404 and must leave no audit row, which the list at the end would show as
    // an extra entry.
    EXPECT_EQ(
        call("PATCH", "/api/admin/sync/championships/nincs/activation", {{"enabled", true}}, desktops[0])
            .status,
        404);

    // Delete: gone, and the audit trail names every step.
    EXPECT_EQ(call("DELETE", "/api/admin/championships/ob-2026_a", nullptr, admin()).body,
              (json{{"deleted", true}}));
    // Deleting a second time reports the championship as missing instead of repeating the success
    // answer.
    EXPECT_EQ(detail(call("DELETE", "/api/admin/championships/ob-2026_a", nullptr, admin())),
              "A bajnokság nem található");
    auto s = database->session();
    std::vector<std::string> actions;
    // Ordering by id returns the audit rows in the order they were inserted, which the comparison
    // below depends on. The entity_type filter keeps out rows written about other things.
    for (const auto& row :
         select(s, "admin_audit_log", {{"entity_type", Value{std::string("championship")}}}, {{"id"}}))
        actions.push_back(row.text("action"));
    // Four rows for four successful changes: one save, two switches, one delete. The two refused
    // saves, the switch on an unknown id and the repeated delete add none.
    EXPECT_EQ(actions, (std::vector<std::string>{"championship.created", "championship.activation_changed",
                                                 "championship.activation_changed", "championship.deleted"}));
}

// Follows one jump-off through its version numbers: creation gives 1, an accepted update raises it
// by one, and a refused update leaves it alone. The literal versions passed to update() therefore
// depend on how many accepted updates come before them.
TEST_P(FinalDayBlackBox, JumpOffCreateUpdateAndDelete)
{
    event("E1");
    const auto day1 = competition("E1", "1", "Szombat", "faults_time", "2026-05-02T08:00:00Z");
    const std::vector<std::pair<std::string, std::string>> pairs = {{"Kiss Anna", "Aranyló"},
                                                                    {"Nagy Béla", "Barna"},
                                                                    {"Tóth Csilla", "Csillag"},
                                                                    {"Szabó Dóra", "Dália"}};
    json entrants = json::array();
    // Pairs 0 to 2 finish with 0 faults in 60 s and pair 3 with 8 faults, so exactly three share
    // the top place. That is where the three jump-off entries expected below come from.
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        start(day1, static_cast<int>(i + 1), pairs[i].first, pairs[i].second, "finished", i == 3 ? 8.0 : 0.0,
              60.0);
        // Each pair is entered twice under keys that differ only in case: i = 0 gives "a" for
        // Junior and "A" for Senior. The lower-case keys in the updates below are thus the Junior
        // entrants.
        entrants.push_back(
            entrant(std::string(1, static_cast<char>('a' + i)), pairs[i].first, pairs[i].second, "Junior"));
        entrants.push_back(
            entrant(std::string(1, static_cast<char>('A' + i)), pairs[i].first, pairs[i].second, "Senior"));
    }
    // Senior has the same three-way tie as Junior, so its refusal below is caused by the single
    // entrant key sent and not by a missing tie.
    const json categories = json::array({{{"name", "Junior"}, {"tie_break", "jump_off_podium"}},
                                         {{"name", "Senior"}, {"tie_break", "jump_off_podium"}}});
    ASSERT_EQ(save("ob", one_day_config(categories, entrants)).status, 200);

    const std::string sync = "/api/admin/sync/championships/ob/tie-breaks";
    auto created =
        call("POST", sync, {{"category", " Junior "}, {"course", {{"obstacles", {"1", "2"}}}}}, desktops[0]);
    ASSERT_EQ(created.status, 200) << created.body;
    // The category was sent as " Junior " with spaces around it; the title shows that it was
    // trimmed and matched to the configured name.
    EXPECT_EQ(created.body["title"], "Junior bajnoki összevetés");
    EXPECT_EQ(created.body["status"], "draft");
    EXPECT_EQ(created.body["version"], 1);
    ASSERT_EQ(created.body["entries"].size(), 3u);
    // The id is a JSON number in the answer but part of the path in later calls, hence the
    // conversion to text.
    const auto id = std::to_string(created.body["id"].get<std::int64_t>());

    // Used by two loops: in the first, body is the whole POST body; in the second it is only the
    // entries list handed to update().
    struct Refusal
    {
        json body;
        int status;
        std::string text;
    };
    // "JUNIOR" collides with the existing "Junior" session, so category names are compared without
    // regard to case. The Senior request names one entrant, below the minimum of two.
    for (const Refusal& r :
         {Refusal{{{"category", "JUNIOR"}}, 409, "Ehhez a kategóriához már tartozik összevetés"},
          Refusal{{{"category", "Senior"}, {"entrant_keys", {"A"}}},
                  400,
                  "Az összevetéshez legalább két, azonos bajnoki helyen álló páros szükséges"}}) {
        const auto answer = call("POST", sync, r.body, desktops[0]);
        EXPECT_EQ(answer.status, r.status);
        EXPECT_EQ(detail(answer), r.text);
    }

    // Turns short rows into full entries. The protocol is the same for every row, 4 faults at
    // obstacle "1", even where the row's own faults are 0, so the ranks checked below follow the
    // faults field and not the protocol.
    auto entries_with =
        [&](const std::vector<std::tuple<std::string, int, std::string, double, double>>& rows) {
            json list = json::array();
            for (const auto& [key, order, status, faults, time] : rows)
                list.push_back({{"entrant_key", key},
                                {"start_order", order},
                                {"rider_name", "Lovas " + key},
                                {"horse_name", "Ló " + key},
                                {"status", status},
                                {"faults", faults},
                                {"time_seconds", time},
                                {"protocol", {{"faults", {{"1", 4}}}}}});
            return list;
        };
    // The version argument is the one the client claims to have read; the program compares it with
    // the stored one before accepting the entries. The status sent is "live" in every update,
    // including the one named finished.
    const auto update = [&](int version, const json& entries) {
        return call("PUT", sync + "/" + id, {{"version", version}, {"status", "live"}, {"entries", entries}},
                    desktops[0]);
    };
    // Swapping two start orders in one update works; the unique order holds at every step.
    ASSERT_EQ(update(1, entries_with({{"a", 2, "not_started", 0, 0},
                                      {"b", 1, "not_started", 0, 0},
                                      {"c", 3, "not_started", 0, 0}}))
                  .status,
              200);
    // Faults decide before time: a is fastest with 40.1 s but has 4 faults, while b and c have
    // none and the same 45.2 s.
    const auto third = update(2, entries_with({{"a", 1, "finished", 4, 40.1},
                                               {"b", 2, "finished", 0, 45.2},
                                               {"c", 3, "finished", 0, 45.2}}));
    ASSERT_EQ(third.status, 200) << third.body;
    EXPECT_EQ(third.body["version"], 3);
    // Equal results share a rank and the following rank is skipped: b and c are both 1, and a is
    // 3, not 2.
    std::map<std::string, json> ranks;
    for (const auto& entry : third.body["entries"])
        ranks[entry["entrant_key"]] = entry["rank"];
    EXPECT_EQ(ranks, (std::map<std::string, json>{{"a", 3}, {"b", 1}, {"c", 1}}));

    // Two clients from version 3: the first wins, the second learns the current version.
    const auto finished = entries_with(
        {{"a", 1, "finished", 4, 40.1}, {"b", 2, "finished", 0, 45.2}, {"c", 3, "finished", 0, 45.0}});
    EXPECT_EQ(update(3, finished).body["version"], 4);
    const auto stale = update(3, finished);
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(detail(stale), "Az összevetés közben megváltozott (aktuális verzió: 4)");

    // Both updates send the current version 4, so the version check passes and the entries
    // themselves are refused. The first list leaves out c; the second keeps the three participants
    // but gives start order 1 twice.
    for (const Refusal& r :
         {Refusal{entries_with({{"a", 1, "finished", 0, 1}, {"b", 2, "finished", 0, 1}}), 400,
                  "Az összevetés rögzített résztvevőlistája nem módosítható"},
          Refusal{entries_with(
                      {{"a", 1, "finished", 0, 1}, {"b", 1, "finished", 0, 1}, {"c", 3, "finished", 0, 1}}),
                  400, "Az indulási sorrend nem tartalmazhat ismétlést"}}) {
        const auto answer = update(4, r.body);
        EXPECT_EQ(answer.status, r.status);
        EXPECT_EQ(detail(answer), r.text);
    }
    // "abc" is not a number and fails as a malformed path value with 422, while 999 is well formed
    // and gets the message for a jump-off that does not exist.
    EXPECT_EQ(call("PUT", sync + "/abc", {{"version", 4}, {"entries", json::array()}}, desktops[0]).status,
              422);
    EXPECT_EQ(detail(call("PUT", sync + "/999", {{"version", 4}, {"entries", json::array()}}, desktops[0])),
              "A bajnoki összevetés nem található");

    // Listed by category, with protocols; the standings see the decided jump-off.
    const auto listed = call("GET", "/api/admin/championships/ob/tie-breaks", nullptr, admin());
    // One session in the list means that the refused creations, JUNIOR and Senior, left nothing
    // behind.
    ASSERT_EQ(listed.body.size(), 1u);
    // The protocol comes back exactly as it was sent, so it passes through storage unchanged.
    EXPECT_EQ(listed.body[0]["entries"][0]["protocol"], (json{{"faults", {{"1", 4}}}}));

    EXPECT_EQ(call("DELETE", sync + "/" + id, nullptr, desktops[0]).body, (json{{"deleted", true}}));
    // The same delete again is a 404, unlike the first, which confirmed the removal.
    EXPECT_EQ(call("DELETE", sync + "/" + id, nullptr, desktops[0]).status, 404);
}

// The event belongs to org-2. The desktop at index 0 may read the championship and its jump-offs
// but gets 403 on both kinds of change, while the desktop at index 1 may change it.
TEST_P(FinalDayBlackBox, OrganiserDesktopsChangeOnlyChampionshipsOfTheirEvents)
{
    event("E1", "org-2");
    const auto day1 = competition("E1", "1", "Szombat", "faults_time", "2026-05-02T08:00:00Z");
    start(day1, 1, "Kiss Anna", "Aranyló", "finished", 0.0, 60.0);
    start(day1, 2, "Nagy Béla", "Barna", "finished", 0.0, 60.0);
    ASSERT_EQ(save("ob", one_day_config(json::array({{{"name", "Junior"}, {"tie_break", "jump_off_podium"}}}),
                                        json::array({entrant("a", "Kiss Anna", "Aranyló", "Junior"),
                                                     entrant("b", "Nagy Béla", "Barna", "Junior")})))
                  .status,
              200);
    const std::string path = "/api/admin/sync/championships/ob";
    EXPECT_EQ(call("GET", path, nullptr, desktops[0]).status, 200);
    EXPECT_EQ(call("GET", path + "/tie-breaks", nullptr, desktops[0]).status, 200);
    EXPECT_EQ(call("PATCH", path + "/activation", {{"enabled", true}}, desktops[0]).status, 403);
    EXPECT_EQ(call("POST", path + "/tie-breaks", {{"category", "Junior"}}, desktops[0]).status, 403);
    // The body is the one just refused for the other desktop, so the caller makes the difference.
    // A 200 also shows that the refused request created no session, since a second one for the
    // category would be a 409.
    EXPECT_EQ(call("POST", path + "/tie-breaks", {{"category", "Junior"}}, desktops[1]).status, 200);
    // No credentials at all give 401, as distinct from the 403 for a known desktop without the
    // right.
    EXPECT_EQ(call("GET", path).status, 401);
}

// A team jump-off is ridden by one chosen member per team. The cases cover a team without a
// choice, a choice from the wrong team, and a valid choice written loosely.
TEST_P(FinalDayBlackBox, TeamJumpOffsNeedAMemberOfEachTeam)
{
    event("E1");
    const auto day1 = competition("E1", "1", "Szombat", "faults_time", "2026-05-02T08:00:00Z");
    json entrants = json::array();
    json teams = json::array();
    for (int t = 0; t < 2; ++t) {
        json members = json::array();
        for (int m = 0; m < 3; ++m) {
            const auto key = "t" + std::to_string(t) + "m" + std::to_string(m);
            // Orders run from 1 to 6 without repeats: t = 1, m = 2 gives the key "t1m2" and order
            // 1 * 3 + 2 + 1 = 6. With 0 faults and 60 s for everyone, the two teams end level.
            start(day1, t * 3 + m + 1, "Lovas " + key, "Ló " + key, "finished", 0.0, 60.0, "Egyéni");
            entrants.push_back(entrant(key, "Lovas " + key, "Ló " + key, "Egyéni"));
            members.push_back({{"entrant_id", key}});
        }
        // The ids "team0" and "team1" are the keys under which the requests below name their
        // representatives, whereas the error texts use the team name, such as "Csapat 1".
        teams.push_back({{"id", "team" + std::to_string(t)},
                         {"name", "Csapat " + std::to_string(t)},
                         {"category", "Csapat"},
                         {"members", members}});
    }
    // Riders are entered in the individual category, and the team category refers to them through
    // the members lists. Only the team category has a tie_break.
    json config = one_day_config(
        json::array({{{"name", "Egyéni"}},
                     {{"name", "Csapat"}, {"team_competition", true}, {"tie_break", "jump_off_podium"}}}),
        entrants);
    config["teams"] = teams;
    ASSERT_EQ(save("ob", config).status, 200);
    const auto representative = [](const std::string& rider, const std::string& horse) {
        return json{{"rider_name", rider}, {"horse_name", horse}};
    };
    const std::string path = "/api/admin/championships/ob/tie-breaks";
    struct Case
    {
        json representatives;
        int status;
        std::string text;
    };
    // The first case leaves out team1, and the second gives it a rider of team0. The third matches
    // in spite of different letter case and outer spaces, and team1 uses the shorter keys rider
    // and horse. It comes last because it is the one that creates the session.
    for (const Case& c : {Case{{{"team0", representative("Lovas t0m0", "Ló t0m0")}},
                               400,
                               std::string("Csapat 1: válaszd ki az összevető lovast")},
                          Case{{{"team0", representative("Lovas t0m0", "Ló t0m0")},
                                {"team1", representative("Lovas t0m0", "Ló t0m0")}},
                               400,
                               std::string("Csapat 1: az összevetőnek csapattagnak kell lennie")},
                          Case{{{"team0", representative(" lovas T0M1 ", "ló t0m1")},
                                {"team1", {{"rider", "Lovas t1m0"}, {"horse", "Ló t1m0"}}}},
                               200,
                               ""}}) {
        SCOPED_TRACE(c.representatives.dump());
        const auto answer = call(
            "POST", path, {{"category", "Csapat"}, {"course", {{"team_representatives", c.representatives}}}},
            admin());
        EXPECT_EQ(answer.status, c.status) << answer.body;
        if (c.status == 200) {
            // The request named only the representatives, so the obstacles and the podium order
            // are values filled in by the program.
            EXPECT_EQ(answer.body["course"]["obstacles"], (json{"1", "2", "3", "4", "5", "6"}));
            EXPECT_EQ(answer.body["course"]["podium_tie_order"], (json{3, 2, 1}));
            // The name is stored as typed apart from the outer spaces: " lovas T0M1 " becomes
            // "lovas T0M1" and is not replaced by the registered "Lovas t0m1".
            EXPECT_EQ(answer.body["entries"][0]["rider_name"], "lovas T0M1");
        } else {
            EXPECT_EQ(detail(answer), c.text);
        }
    }
}

// Shows both sides of the stored public answer: a change made directly in the database stays
// unseen at first, and a live intake for the event makes it visible.
TEST_P(FinalDayBlackBox, ThePublicDetailIsBuiltOnceAndALiveIntakeRebuildsIt)
{
    event("E1");
    const auto day1 = competition("E1", "1", "Szombat", "faults_time", "2026-05-02T08:00:00Z");
    const auto anna = start(day1, 1, "Kiss Anna", "Aranyló", "finished", 0.0, 60.0);
    ASSERT_EQ(save("ob", one_day_config(json::array({{{"name", "Junior"}}}),
                                        json::array({entrant("a", "Kiss Anna", "Aranyló", "Junior")})))
                  .status,
              200);
    const auto total = [&] {
        return call("GET", "/api/championships/ob").body["categories"][0]["rows"][0]["total"];
    };
    // The clock starts before the first request, so the time measured later is at least the age of
    // the stored answer. A slow machine then skips the check below and does not fail it.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(total(), 0.0);
    {
        // Writing through the test's own session bypasses the program's routes, so nothing tells
        // the program that its stored answer is out of date.
        auto s = database->session();
        auto entry = *find(s, "entries", Value{anna});
        entry.set("faults", Value{4.0});
        update(s, entry);
        s.commit();
    }
    const auto cached = total();
    // Within the answer's lifetime the stored answer is served; past it the check says nothing.
    if (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(2500)) {
        EXPECT_EQ(cached, 0.0);
    }
    // The intake is for competition "9", with no results and no start list, so it can't carry the
    // 4 faults itself. The new total can only come from reading the changed entry again.
    const json intake = {{"event_name", "Verseny E1"},
                         {"competition", "Bemelegítő"},
                         {"competition_external_id", "9"},
                         {"payload", {{"timer_running", false}, {"results", json::array()}}},
                         {"startlist", json::array()}};
    ASSERT_EQ(call("PUT", "/api/admin/sync/events/E1/live", intake, admin()).status, 200);
    EXPECT_EQ(total(), 4.0);
}

// Prints a page with the Debian Chromium to PDF; once more when Chromium itself crashed.
std::string print_to_pdf(const std::string& url, const std::filesystem::path& pdf,
                         const std::filesystem::path& profile)
{
    // The profile directory comes from the caller, which lets separate pages use separate
    // profiles. Chromium's own header and footer are switched off so that they don't mix into the
    // text searched later.
    const std::vector<std::string> arguments = {"--headless",
                                                "--no-sandbox",
                                                "--disable-gpu",
                                                "--no-first-run",
                                                "--user-data-dir=" + profile.string(),
                                                "--no-pdf-header-footer",
                                                "--print-to-pdf=" + pdf.string(),
                                                url};
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Removing an old PDF first means that the existence check below proves this attempt wrote
        // it; the output directory may still hold one from an earlier run. A missing file is no
        // error for remove().
        std::filesystem::remove(pdf);
        const auto result =
            vyx::test::run_program("/usr/bin/chromium", arguments, {}, std::chrono::minutes(10));
        // Exit code and file must both be right. The empty string means success; other text is the
        // failure message.
        if (result.exit_code == 0 && std::filesystem::exists(pdf))
            return {};
        if (attempt == 1)
            return "chromium: " + std::to_string(result.exit_code) + " " + result.output;
    }
    return {};
}

// pdftotext needs "-" to write to standard output, and -layout to keep the text placed as on the
// page; the other tool takes just the file. Only the output is returned, so callers judge a run by
// what they find in it.
std::string pdf_tool(const std::string& tool, const std::filesystem::path& pdf)
{
    return vyx::test::run_program(tool, tool == "/usr/bin/pdftotext"
                                            ? std::vector<std::string>{"-layout", pdf.string(), "-"}
                                            : std::vector<std::string>{pdf.string()})
        .output;
}

TEST_P(FinalDayBlackBox, PrintPagesOpenAsTheirAccessRuleSaysAndPrintMarkupLiterally)
{
    if (GetParam() != "sqlite")
        GTEST_SKIP() << "the pages read what the routes read; one backend shows them";
    event("E1");
    const auto day1 = competition("E1", "1", "Szombat", "faults_time", "2026-05-02T08:00:00Z");
    // Holds angle brackets, an ampersand and quotes, so a missing escape for one of them would
    // show in the HTML or in the PDF.
    const std::string marked = "<b>Kiss</b> & \"Anna\"";
    // The first two pairs have 0 faults and differ only in time, 60 against 61 s, yet still share
    // a place and can be given a jump-off. The third, with 8 faults, stays outside it.
    start(day1, 1, marked, "Aranyló", "finished", 0.0, 60.0);
    start(day1, 2, "Nagy Béla", "Barna", "finished", 0.0, 61.0);
    start(day1, 3, "Tóth Csilla", "Csillag", "finished", 8.0, 58.0);
    // Saved with is_public false so that the access cases can run first; the activation further
    // down makes the pages public. The championship name carries markup too, for the check of the
    // page title.
    ASSERT_EQ(save("ob",
                   one_day_config(json::array({{{"name", "Junior"}, {"tie_break", "jump_off_podium"}}}),
                                  json::array({entrant("a", marked, "Aranyló", "Junior"),
                                               entrant("b", "Nagy Béla", "Barna", "Junior"),
                                               entrant("c", "Tóth Csilla", "Csillag", "Junior")})),
                   false, "Junior <i>OB</i>")
                  .status,
              200);
    const auto created =
        call("POST", "/api/admin/championships/ob/tie-breaks",
             {{"category", "Junior"},
              {"course", {{"obstacles", {"1", "2", "", "3"}}, {"kavro", "Főpálya"}, {"time_allowed", "45"}}}},
             admin());
    ASSERT_EQ(created.status, 200) << created.body;
    const auto session_id = std::to_string(created.body["id"].get<std::int64_t>());
    json entries = json::array();
    // The participant list is fixed, so keys, orders and names are copied back from the creation
    // answer. Start order 1 gets 4 faults, the other 0, both in 40.5 s, so faults alone decide.
    for (const auto& entry : created.body["entries"])
        entries.push_back({{"entrant_key", entry["entrant_key"]},
                           {"start_order", entry["start_order"]},
                           {"rider_name", entry["rider_name"]},
                           {"horse_name", entry["horse_name"]},
                           {"status", "finished"},
                           {"faults", entry["start_order"] == 1 ? 4.0 : 0.0},
                           {"time_seconds", 40.5},
                           {"protocol", {{"faults", {{"1", entry["start_order"] == 1 ? 4 : 0}}}}}});
    ASSERT_EQ(call("PUT", "/api/admin/championships/ob/tie-breaks/" + session_id,
                   {{"version", 1},
                    {"status", "finished"},
                    {"course", created.body["course"]},
                    {"entries", entries}},
                   admin())
                  .status,
              200);

    const std::string results = "/championship/ob/results";
    const std::string protocol = "/championship/ob/tie-break/" + session_id + "/protocol";
    // The session token is made from the same admin token the fixture starts the program with, and
    // the two must stay equal for the cookie to be accepted. Its last argument is the current time
    // plus 3600 seconds.
    http::Headers cookie;
    cookie.set("Cookie",
               std::string(ADMIN_SESSION_COOKIE) + "=" +
                   admin_session_token("final-admin-token-of-thirty-two-characters", "admin", "org-1",
                                       std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                               .count() +
                                           3600));
    // An empty text marks a case that must open the page, where only the status is compared. The
    // header differs between cases because the session cookie opens these pages and the token
    // header does not.
    struct Case
    {
        std::string path;
        http::Headers headers;
        int status;
        std::string text;
    };
    // Neither the loopback client nor the token header opens a page of a championship that is not public.
    for (const Case& c :
         {Case{results, {}, 404, "A bajnokság nem nyilvános"},
          Case{results, admin(), 404, "A bajnokság nem nyilvános"},
          Case{protocol, admin(), 404, "A bajnokság nem nyilvános"},
          Case{"/championship/nincs/results", cookie, 404, "A bajnokság nem található"},
          Case{"/championship/ob/tie-break/999/protocol", cookie, 404, "A bajnoki összevetés nem található"},
          Case{results, cookie, 200, ""}, Case{protocol, cookie, 200, ""}}) {
        SCOPED_TRACE(c.path);
        const auto answer = call("GET", c.path, nullptr, c.headers);
        EXPECT_EQ(answer.status, c.status);
        if (!c.text.empty()) {
            EXPECT_EQ(detail(answer), c.text);
        }
    }
    const auto openapi = call("GET", "/openapi.json");
    // The HTML page must stay out of the published API description, so its path template may not
    // appear there.
    EXPECT_EQ(openapi.body["paths"].count("/championship/{championship_id}/results"), 0u);

    // Public now: Chromium prints both pages; the rider's markup comes out as text.
    ASSERT_EQ(
        call("PATCH", "/api/admin/sync/championships/ob/activation", {{"enabled", true}}, admin()).status,
        200);
    // Sent directly and not through call(), which parses the body as JSON and would lose the HTML.
    // No credentials are attached, so the request also depends on the championship now being
    // public.
    http::ClientRequest page;
    page.url = base + results;
    page.throw_on_error_status = false;
    const auto html = client.send(page).body;
    // The escaped form must be present and the raw tag absent; either check alone would miss a
    // page that prints the name both ways.
    EXPECT_NE(html.find("&lt;b&gt;Kiss&lt;/b&gt; &amp; &quot;Anna&quot;"), std::string::npos);
    EXPECT_EQ(html.find("<b>Kiss</b>"), std::string::npos);
    EXPECT_NE(html.find("<title>Junior &lt;i&gt;OB&lt;/i&gt; – eredménylista</title>"), std::string::npos);
    EXPECT_NE(html.find("<th>Szombat</th>"), std::string::npos);
    EXPECT_NE(html.find("<strong>0 + 0</strong>"), std::string::npos) << html;
    // These are the figures given to the pair with start order 1 in the update above.
    EXPECT_NE(html.find("4.0 HP / 40.5 mp"), std::string::npos);

    // With the variable set the PDFs are kept there for viewing; otherwise they go under the
    // test's own directory.
    const char* shots = std::getenv("VYX_SCREENSHOT_DIR");
    const auto out_dir = shots ? std::filesystem::path(shots) : dir.path() / "shots";
    std::filesystem::create_directories(out_dir);
    for (const auto& [name, path] :
         {std::pair<std::string, std::string>{"championship-results", results},
          std::pair<std::string, std::string>{"championship-tie-break-protocol", protocol}}) {
        SCOPED_TRACE(name);
        const auto pdf = out_dir / (name + ".pdf");
        // Chromium gets a plain URL without cookie or token, so printing works only after the
        // activation above.
        const auto failure = print_to_pdf(base + path, pdf, dir.path() / ("chromium-" + name));
        ASSERT_TRUE(failure.empty()) << failure;
        const auto info = pdf_tool("/usr/bin/pdfinfo", pdf);
        // A4 across: about 842 x 595 points.
        std::smatch size;
        // The match object points into info, which therefore has to be a named string that
        // outlives it. The groups hold width and height in points.
        ASSERT_TRUE(
            std::regex_search(info, size, std::regex(R"(Page size:\s+([0-9.]+) x ([0-9.]+) pts \(A4\))")))
            << info;
        // pdfinfo prints "(A4)" for both orientations, so the comparison is what proves landscape:
        // 842 is greater than 595.
        EXPECT_GT(std::stod(size[1]), std::stod(size[2]));
        const auto text = pdf_tool("/usr/bin/pdftotext", pdf);
        // The PDF must show the name with its tags as typed, which means the browser displayed the
        // markup and did not interpret it.
        EXPECT_NE(text.find(marked), std::string::npos) << text;
        EXPECT_NE(text.find("Versenybíróság"), std::string::npos);
        // This line is found on the protocol page only and is built from the course sent at
        // creation: "Főpálya" and the time allowed, 45.
        if (name == "championship-tie-break-protocol") {
            EXPECT_NE(text.find("Főpálya · Alapidő: 45 mp"), std::string::npos) << text;
        }
    }
}

// The parameter is the backend that the tests read with GetParam(), and it also ends the test
// name. GoogleTest allows only letters, digits and underscores there, so a new value must keep to
// them.
INSTANTIATE_TEST_SUITE_P(Backends, FinalDayBlackBox, testing::Values("sqlite", "postgresql"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
} // namespace vyx::web::test
