/*
 * Checks computed championship standings against a seeded database. A test stores competitions and
 * starts, builds a JSON configuration that names those competitions by external id, stores it as a
 * championship and passes the record to run, then reads the returned document by category and row.
 * Seeding has to come before run, and tests that change stored rows call run again to see the
 * effect. order_of gives a compact form of a category's listing, such as "a:1 b:2 e:- ", where the
 * dash marks a row without a rank. The suites are instantiated at the end for the list of
 * backends.
 */
#include "web/championship/standings.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "championship_fixture.h"
#include "web/championship/championship_reads.h"

namespace vyx::web::championship::test
{
namespace
{

using Standings = ChampionshipTest;

// Returns the whole file as text. A file that cannot be opened yields an empty string and no
// error, so a missing golden file shows up as a text mismatch in the comparison.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Three days with a team category, a podium tie decided by a championship jump-off and a tie that
// the final's own jump-off decided.
TEST_P(Standings, ThreeDayChampionshipMatchesItsGoldenDocument)
{
    const auto c1 = competition("101");
    const auto c2 = competition("102");
    const auto c3 = competition("103", "official", "faults_time_jump_off");
    // One rider and horse pair with its result on each of the three days.
    struct Result
    {
        const char* rider;
        const char* horse;
        StartSpec d1, d2, d3;
    };
    // Totals over the three days: Anna 0+4+0 = 4, Béla 4+0+0 = 4, Csilla 4+4+0 = 8, Dóra 0+8+0 =
    // 8. That gives two ties. Anna and Béla are split by the jump-off inside the final, where both
    // have 0 faults and 35.0 s beats 36.5 s. Csilla and Dóra have no such result and need the
    // separate championship jump-off.
    const Result results[] = {
        {"Kiss Anna",
         "Aranyló",
         {.faults = 0, .license = "L-1"},
         {.faults = 4, .license = "L-1"},
         {.faults = 0, .rank = 1, .license = "L-1", .jump_off_faults = 0, .jump_off_time = 35.0}},
        {"Nagy Béla",
         "Bogár",
         {.faults = 4},
         {.faults = 0},
         {.faults = 0, .rank = 2, .jump_off_faults = 0, .jump_off_time = 36.5}},
        {"Tóth Csilla", "Csillag", {.faults = 4}, {.faults = 4}, {.faults = 0, .rank = 3}},
        {"Varga Dóra", "Délibáb", {.faults = 0}, {.faults = 8}, {.faults = 0, .rank = 4}},
        {"Szabó Emese",
         "Eper",
         {.faults = 4},
         {.status = "el", .faults = std::nullopt, .time = std::nullopt},
         {}},
    };
    int order = 0;
    for (const Result& r : results) {
        ++order;
        start(c1, order, r.rider, r.horse, r.d1);
        start(c2, order, r.rider, r.horse, r.d2);
        // Eliminated on day two, Emese gets no start in the final, so her empty d3 entry is never
        // stored.
        if (std::string(r.rider) != "Szabó Emese") {
            start(c3, order, r.rider, r.horse, r.d3);
        }
    }
    Json config = Json::object();
    config["rounds"] = rounds({day("d1", "2026-05-01", {"101"}), day("d2", "2026-05-02", {"102"}),
                               day("d3", "2026-05-03", {"103"}, Json{{"final", true}})});
    // The mode set for Junior lets the stored championship jump-off decide a podium tie by faults,
    // then time. Csapat is scored from the teams below rather than from entrants.
    config["categories"] = list({category("Junior", Json{{"tie_break", "jump_off_faults_time"}}),
                                 category("Csapat", Json{{"team_competition", true}})});
    config["entrants"] = list(
        {entrant("a", "Kiss Anna", "Aranyló", "Junior", "L-1"), entrant("b", "Nagy Béla", "Bogár", "Junior"),
         entrant("c", "Tóth Csilla", "Csillag", "Junior"), entrant("d", "Varga Dóra", "Délibáb", "Junior"),
         entrant("e", "Szabó Emese", "Eper", "Junior")});
    // Team t2 has Emese, who is eliminated, and a third member whose rider and horse match no
    // entrant. That leaves it without a rank, while all three members of t1 have results on each
    // day.
    config["teams"] = Json::parse(R"([
        {"id": "t1", "name": "Kék csapat", "category": "Csapat",
         "members": [{"entrant_id": "a", "leader": true}, {"entrant_id": "b"}, {"entrant_id": "c"}]},
        {"id": "t2", "name": "Piros csapat", "category": "Csapat", "leader_name": "Edző Ede",
         "members": [{"entrant_id": "d"}, {"entrant_id": "e"}, {"rider_name": "Ismeretlen", "horse_name": "Senki"}]}
    ])");
    config["own_key"] = "kept";
    const Record c = championship(config);
    // Filed under the championship id and category name that the configuration uses, which is how
    // run finds it. Csilla's 0 faults beat Dóra's 4 although Dóra was faster, so place 3 goes to c
    // and place 4 to d.
    const auto jump = tie_break("ob2026", "Junior", "finished");
    tie_break_entry(jump, "c", 1, "Tóth Csilla", "Csillag", "finished", 0, 38.2);
    tie_break_entry(jump, "d", 2, "Varga Dóra", "Délibáb", "finished", 4, 37.0);

    const Json result = run(c);
    EXPECT_EQ(order_of(result, "Junior"), "a:1 b:2 c:3 d:4 e:- ");
    EXPECT_EQ(order_of(result, "Csapat"), "t1:1 t2:- ");
    // The flag stays true after the jump-off has been ridden: it records that the category needed
    // one, not that one is outstanding.
    EXPECT_TRUE(category_of(result, "Junior")["jump_off_required"].get<bool>());
    EXPECT_TRUE(result["complete"].get<bool>());

    const std::filesystem::path golden =
        std::filesystem::path(VYX_CHAMPIONSHIP_GOLDEN_DIR) / "three_day.json";
    // The comparison is on the exact text, so key order, indentation, number formatting and the
    // final newline all count.
    const std::string text = result.dump(2) + "\n";
    if (std::getenv("VYX_UPDATE_GOLDEN") != nullptr) {
        // The temporary stream is closed at the end of this statement, before the file is read
        // back below. In update mode the comparison therefore sees the text just written and
        // passes, so a rewritten file needs to be checked by its diff.
        std::ofstream(golden) << text;
    }
    EXPECT_EQ(text, read_file(golden)) << "VYX_UPDATE_GOLDEN=1 rewrites " << golden;
}

// Best means lowest for faults and highest for style points. Two of three days count: Hanna's 4,
// 0, 8 give 4+0 = 4 with day three dropped, and Sára's 70, 75, 72 give 75+72 = 147 with day one
// dropped.
TEST_P(Standings, CountedDaysKeepTheBestValuesOfEachScoringMode)
{
    const auto c1 = competition("1");
    const auto c2 = competition("2");
    const auto c3 = competition("3");
    const double faults[] = {4, 0, 8};
    const double style[] = {70, 75, 72};
    int i = 0;
    for (const auto id : {c1, c2, c3}) {
        start(id, 1, "Hibás Hanna", "Hold", {.faults = faults[i], .category = "A"});
        start(id, 2, "Stílus Sára", "Szél", {.faults = 0, .category = "B", .style_total = style[i]});
        ++i;
    }
    Json config = Json::object();
    config["rounds"] = rounds(
        {day("d1", "2026-05-01", {"1"}), day("d2", "2026-05-02", {"2"}), day("d3", "2026-05-03", {"3"})});
    // The number of counted days is given once as a number and once as a string, and both forms
    // have to be read as 2.
    config["categories"] = list({category("Hiba", Json{{"counted_days", 2}}),
                                 category("Stílus", Json{{"counted_days", "2"}, {"scoring", "style_sum"}})});
    config["entrants"] =
        list({entrant("h", "Hibás Hanna", "Hold", "Hiba"), entrant("s", "Stílus Sára", "Szél", "Stílus")});
    const Json result = run(championship(config));
    const Json& h = row_of(result, "Hiba", "h");
    EXPECT_EQ(h["total"], 4.0);
    EXPECT_EQ(h["counted_days"], 2);
    // Dropping a day from the total does not make it optional: all three days are still required.
    EXPECT_EQ(h["required_days"], 3);
    EXPECT_FALSE(h["days"][2]["used_for_total"].get<bool>());
    EXPECT_TRUE(h["days"][0]["used_for_total"].get<bool>() && h["days"][1]["used_for_total"].get<bool>());
    EXPECT_EQ(h["round_totals"]["main"], 4.0);
    const Json& s = row_of(result, "Stílus", "s");
    EXPECT_EQ(s["total"], 147.0);
    EXPECT_FALSE(s["days"][0]["used_for_total"].get<bool>());
}

// A required day without a result is pending while the championship is live and the day has not
// passed. It becomes missing, and costs the row its eligibility, once the championship is closed
// or the day is over.
TEST_P(Standings, RequiredDaysArePendingUntilTheChampionshipIsClosed)
{
    const auto c1 = competition("1");
    competition("2", "scheduled");
    start(c1, 1, "Kiss Anna", "Aranyló");
    Json config = Json::object();
    // The second day is "today" (2026-05-06 in Europe/Budapest): not yet past.
    config["rounds"] = rounds({day("d1", "2026-05-01", {"1"}), day("d2", "2026-05-06", {"2"})});
    // Zero does not lift the requirement: the rows below still report 2 required days, one for
    // each configured day.
    config["categories"] = list({category("Junior", Json{{"required_days", 0}})});
    config["entrants"] = list({entrant("a", "Kiss Anna", "Aranyló", "Junior")});
    struct Case
    {
        const char* status;
        bool eligible;
        const char* pending;
        const char* missing;
    };
    // The data are the same for all three statuses. While live, d2 is merely pending and the row
    // stays eligible; official and provisional both close the championship, so d2 moves to the
    // missing list.
    const Case cases[] = {
        {"live", true, "d2", ""}, {"official", false, "", "d2"}, {"provisional", false, "", "d2"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.status);
        // The passes share one database, so each stores its championship under an id of its own.
        const Record c = championship(config, k.status, std::string("ob-") + k.status);
        const Json result = run(c);
        const Json& row = row_of(result, "Junior", "a");
        EXPECT_EQ(row["eligible"].get<bool>(), k.eligible);
        EXPECT_EQ(row["required_days"], 2);
        EXPECT_EQ(row["pending_required"], k.pending[0] ? strings({k.pending}) : Json::array());
        EXPECT_EQ(row["missing_required"], k.missing[0] ? strings({k.missing}) : Json::array());
        EXPECT_EQ(row["profile_event_id"], "E1");
    }
    // Just before midnight UTC it is already the next day in Budapest: the day has passed.
    clock.set_utc(*common::parse_iso("2026-05-06T22:30:00Z"));
    const Json late_result = run(championship(config, "live", "ob-late"));
    const Json& late = row_of(late_result, "Junior", "a");
    EXPECT_EQ(late["missing_required"], strings({"d2"}));
}

// Two separate reasons for losing eligibility: an eliminated result on a day, and riding another
// horse before the championship horse. The second depends on a configuration switch, the first
// does not.
TEST_P(Standings, InvalidDaysAndHorseOrderMakeRowsIneligible)
{
    const auto c1 = competition("1");
    const auto c2 = competition("2");
    start(c1, 1, "Kiss Anna", "Aranyló");
    start(c2, 1, "Kiss Anna", "Aranyló", {.status = "el", .faults = std::nullopt});
    // Nagy Béla rode his other horse first in the second competition.
    start(c1, 2, "Nagy Béla", "Bogár");
    // Starts 2 and 3 of the second competition belong to the same rider. Bogár is his championship
    // horse and comes after Másik, which is the order violation expected on d2.
    start(c2, 2, "Nagy Béla", "Másik", {.license = "N-2"});
    start(c2, 3, "Nagy Béla", "Bogár", {.license = "N-2"});
    Json config = Json::object();
    // The second day is left out of the totals, yet it still has to be ridden validly and in the
    // right horse order: both findings below are reported for d2.
    config["rounds"] =
        rounds({day("d1", "2026-05-01", {"1"}), day("d2", "2026-05-02", {"2"}, Json{{"counts", false}})});
    config["categories"] = list({category("Junior")});
    config["entrants"] =
        list({entrant("a", "Kiss Anna", "Aranyló", "Junior"), entrant("b", "Nagy Béla", "Bogár", "Junior")});
    for (const bool enforce : {true, false}) {
        SCOPED_TRACE(enforce);
        // With the switch on, b gets a violation on d2 and loses eligibility; with it off, the
        // same starts give an empty list and an eligible row. Row a is ineligible in both passes.
        config["enforce_championship_horse_first"] = enforce;
        const Json result = run(championship(config, "live", enforce ? "ob-1" : "ob-2"));
        const Json& a = row_of(result, "Junior", "a");
        EXPECT_EQ(a["invalid_result"], strings({"d2"}));
        EXPECT_FALSE(a["eligible"].get<bool>());
        const Json& b = row_of(result, "Junior", "b");
        EXPECT_EQ(b["order_violation"], enforce ? strings({"d2"}) : Json::array());
        EXPECT_EQ(b["eligible"].get<bool>(), !enforce);
    }
}

// Stored statuses are compared trimmed and in lower case; a status outside ASCII keeps its letters
// lowered by the Unicode rules rather than being taken for a known one.
TEST_P(Standings, StoredStatusesCompareTrimmedAndInLowerCase)
{
    struct Case
    {
        const char* stored;
        const char* day_status;
        bool eligible;
    };
    // The accented ÉL has to come out as él. Folding accents away, as is done when names are
    // matched, would turn it into el. Both make the row ineligible, so it is the day status that
    // tells the two apart.
    const Case cases[] = {
        {"FINISHED", "finished", true},
        {"  El ", "el", false},
        {"WD\t", "wd", false},
        {"Vk", "vk", true},
        {"ÉL", "él", false},
        {"", "not_started", false},
    };
    const auto c1 = competition("1");
    Json entrants = Json::array();
    int order = 0;
    // Each stored status gets a numbered rider, horse and entrant of its own. The second loop
    // counts in the same way to find the row that belongs to a case, so both loops must walk the
    // table in the same order.
    for (const Case& item : cases) {
        ++order;
        const std::string rider = "Lovas " + std::to_string(order);
        start(c1, order, rider, "Ló " + std::to_string(order), {.status = item.stored});
        entrants.push_back(
            entrant("r" + std::to_string(order), rider, "Ló " + std::to_string(order), "Junior"));
    }
    Json config = Json::object();
    config["rounds"] = rounds({day("d1", "2026-05-01", {"1"})});
    config["categories"] = list({category("Junior")});
    config["entrants"] = entrants;
    const Json result = run(championship(config));
    order = 0;
    for (const Case& item : cases) {
        ++order;
        SCOPED_TRACE(item.stored);
        const Json& row = row_of(result, "Junior", "r" + std::to_string(order));
        EXPECT_EQ(row["days"][0]["status"], item.day_status);
        EXPECT_EQ(row["eligible"].get<bool>(), item.eligible);
    }
}

// Four riders over two days; the final day's result separates equal totals outside podium ties.
class StandingsTies : public ChampionshipTest
{
protected:
    // Seeds both days and stores the championship with the given tie-break mode. The id is also
    // part of the competitions' external ids, so one test can call this twice with different ids
    // without the data colliding. Jump-offs added later must name the same id.
    Record build(const std::string& tie_mode, const std::string& id = "ob2026")
    {
        const auto c1 = competition("1" + id);
        const auto c2 = competition("2" + id);
        // Totals: a 0, b 4, c 4, d 4 (d only at place 4 after b and c share 2).
        start(c1, 1, "Anna", "A", {.faults = 0});
        start(c1, 2, "Béla", "B", {.faults = 4});
        start(c1, 3, "Csilla", "C", {.faults = 0});
        start(c1, 4, "Dóra", "D", {.faults = 4});
        start(c1, 5, "Emese", "E", {.faults = 4});
        // Summed over both days, Anna has 0, Béla 4+0 = 4, Csilla 0+4 = 4, Dóra 4+4 = 8 and Emese
        // 4+4 = 8. Béla and Csilla share a stored rank here but differ in faults, while Dóra and
        // Emese are equal in faults, time and rank, so nothing in the final can separate them.
        start(c2, 1, "Anna", "A", {.faults = 0, .time = 60, .rank = 1});
        start(c2, 2, "Béla", "B", {.faults = 0, .time = 61, .rank = 2});
        start(c2, 3, "Csilla", "C", {.faults = 4, .time = 61, .rank = 2});
        start(c2, 4, "Dóra", "D", {.faults = 4, .time = 70, .rank = 4});
        start(c2, 5, "Emese", "E", {.faults = 4, .time = 70, .rank = 4});
        Json config = Json::object();
        // The id is pasted between JSON quotes as it stands, so it must not contain quotes or
        // backslashes. The pieces yield external ids such as "1ob2026" and "2ob2026", matching the
        // competitions created above.
        config["rounds"] = Json::parse(R"([{"id": "main", "days": [
            {"id": "d1", "date": "2026-05-01", "event_id": "E1", "competitions": ["1)" +
                                       id + R"("]},
            {"id": "d2", "date": "2026-05-02", "event_id": "E1", "final": true, "competitions": ["2)" +
                                       id + R"("]}]}])");
        config["categories"] = list({category("Junior", Json{{"tie_break", tie_mode}})});
        config["entrants"] = list({entrant("a", "Anna", "A", "Junior"), entrant("b", "Béla", "B", "Junior"),
                                   entrant("c", "Csilla", "C", "Junior"), entrant("d", "Dóra", "D", "Junior"),
                                   entrant("e", "Emese", "E", "Junior")});
        return championship(config, "live", id);
    }
};

TEST_P(StandingsTies, FinalDayResultSeparatesEqualTotalsAndEqualResultsShareThePlace)
{
    // b and c: total 4; b wins the final day (0 faults), c has 4 faults: different final values.
    // d and e: total 8 with equal final-day rank, value and time: one shared place, listed in final
    // start order (the later starter first).
    const Json result = run(build(""));
    EXPECT_EQ(order_of(result, "Junior"), "a:1 b:2 c:3 e:4 d:4 ");
    EXPECT_TRUE(row_of(result, "Junior", "d")["tie"].get<bool>());
    // The last argument switches off the reordering by final start. The ranks are the same as
    // before and just the two rows sharing place 4 change position, with d now ahead of e.
    EXPECT_EQ(order_of(run(build("", "ob-computed"), nullptr, false), "Junior"), "a:1 b:2 c:3 d:4 e:4 ");
    EXPECT_FALSE(category_of(result, "Junior")["jump_off_required"].get<bool>());
}

// In these modes the final day no longer splits a podium tie: it stays open, and the category
// incomplete, until a finished jump-off settles it. A tie below the podium does not wait for one.
TEST_P(StandingsTies, JumpOffDecidesAPodiumTieOnceFinishedAndNeverAtPlaceFour)
{
    // In a jump-off mode b and c tie at place 2 whatever their final-day results; d and e at place 4
    // are no podium tie and share their place by equal final-day results.
    const Record c = build("jump_off_faults_time");
    const Json tied = run(c);
    // Csilla is listed before Béla because tied rows appear with the later starter in the final
    // first; both still hold place 2.
    EXPECT_EQ(order_of(tied, "Junior"), "a:1 c:2 b:2 e:4 d:4 ");
    const Json& junior = category_of(tied, "Junior");
    EXPECT_TRUE(junior["jump_off_required"].get<bool>());
    EXPECT_FALSE(junior["complete"].get<bool>());

    struct Case
    {
        const char* status;
        const char* order;
        bool complete;
    };
    // A jump-off still being ridden changes no ranks, although its entries already hold results.
    // Once finished, Csilla's 0 faults beat Béla's 4 despite her slower time, 45.0 s against 40.0
    // s, so b moves to place 3 and the category becomes complete.
    const Case cases[] = {{"live", "a:1 c:2 b:2 e:4 d:4 ", false},
                          {"finished", "a:1 c:2 b:3 e:4 d:4 ", true}};
    const auto jump = tie_break("ob2026", "Junior", "draft");
    tie_break_entry(jump, "b", 1, "Béla", "B", "finished", 4, 40.0);
    tie_break_entry(jump, "c", 2, "Csilla", "C", "finished", 0, 45.0);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.status);
        // There is no WHERE clause, so every stored jump-off is changed. This test has created
        // just one.
        s().execute("UPDATE championship_tie_breaks SET status = :p0", {Value{std::string(k.status)}});
        const Json result = run(c);
        EXPECT_EQ(order_of(result, "Junior"), k.order);
        EXPECT_EQ(category_of(result, "Junior")["complete"].get<bool>(), k.complete);
        EXPECT_EQ(category_of(result, "Junior")["tie_break"]["status"], k.status);
        // The row points to its jump-off even while that is live and has no effect on the rank
        // yet.
        EXPECT_EQ(row_of(result, "Junior", "c")["tie_break_id"], jump);
    }
}

TEST_P(StandingsTies, StyleJumpOffRanksMorePointsFirst)
{
    const Record c = build("jump_off_style");
    const auto jump = tie_break("ob2026", "Junior", "official");
    // The first value is style points here, where more is better: 8.0 beats 7.5 and Csilla takes
    // place 2. Read as faults, the same numbers would put Béla first.
    tie_break_entry(jump, "b", 1, "Béla", "B", "finished", 7.5, 40.0);
    tie_break_entry(jump, "c", 2, "Csilla", "C", "finished", 8.0, 45.0);
    EXPECT_EQ(order_of(run(c), "Junior"), "a:1 c:2 b:3 e:4 d:4 ");
}

TEST_P(StandingsTies, ConfirmedJumpOffShowsBeforeTheCategoryFinishes)
{
    const Record c = build("jump_off_faults_time");
    // Reopens the final that build has just stored, named by its external id: the prefix 2
    // followed by the championship id.
    s().execute("UPDATE competitions SET status = 'live' WHERE external_id = '2ob2026'");
    const auto jump = tie_break("ob2026", "Junior", "draft");
    // Equal faults leave the decision to time, so Béla's 40.0 s beats Csilla's 45.0 s once the
    // jump-off is shown.
    tie_break_entry(jump, "b", 1, "Béla", "B", "finished", 0, 40.0);
    tie_break_entry(jump, "c", 2, "Csilla", "C", "finished", 0, 45.0);
    // A draft jump-off stays hidden while the competitions run; an official one shows.
    const Json hidden = run(c);
    EXPECT_TRUE(category_of(hidden, "Junior")["tie_break"].is_null());
    EXPECT_TRUE(row_of(hidden, "Junior", "b")["tie_break_id"].is_null());
    s().execute("UPDATE championship_tie_breaks SET status = 'official'");
    const Json shown = run(c);
    EXPECT_EQ(category_of(shown, "Junior")["tie_break"]["id"], jump);
    EXPECT_EQ(order_of(shown, "Junior"), "a:1 b:2 c:3 e:4 d:4 ");
    // The official jump-off fixes the places, but the category remains incomplete because the
    // final competition is still live.
    EXPECT_FALSE(category_of(shown, "Junior")["complete"].get<bool>());
}

TEST_P(Standings, RowsWithoutTotalsFollowStartOrderWithoutRanks)
{
    competition("1", "scheduled");
    Json config = Json::object();
    config["rounds"] = rounds({day("d1", "2026-05-09", {"1"})});
    config["categories"] = list({category("Junior")});
    Json late = entrant("z", "Zoltán", "Z", "Junior");
    late["start_order"] = 1;
    Json early = entrant("y", "Yvett", "Y", "Junior");
    early["start_order"] = 5;
    // The entrant with start order 5 is configured first, and its key and name also sort first.
    // The expected z before y can therefore come from nothing but the start order.
    config["entrants"] = list({early, late});
    EXPECT_EQ(order_of(run(championship(config)), "Junior"), "z:- y:- ");
}

// A licence tells riders apart only where both rows hold one; otherwise the name does.
TEST_P(Standings, HorseCountsJoinRowsByLicenceOnlyWhereBothHoldOne)
{
    competition("1", "scheduled");
    Json config = Json::object();
    config["rounds"] = rounds({day("d1", "2026-05-09", {"1"})});
    config["categories"] = list({category("Junior")});
    config["entrants"] =
        list({entrant("a", "Kiss Anna", "A", "Junior", "L1"), entrant("b", "Kiss Anna", "B", "Junior", "L1"),
              entrant("c", "Kiss Anna", "C", "Junior", "L2"), entrant("d", "Kiss Anna", "D", "Junior"),
              entrant("e", "Nagy Béla", "E", "Junior", "L1"), entrant("f", "Tóth Ede", "F", "Junior")});
    const Json result = run(championship(config));
    const struct
    {
        const char* key;
        std::int64_t horses;
    } cases[] = {{"a", 4}, {"b", 4}, {"c", 2}, {"d", 4}, {"e", 3}, {"f", 1}};
    // The relation is not transitive. Row a joins b and e by licence L1 and d by name, which makes
    // 4 horses with its own. Row c shares the name but holds another licence, so it joins just d
    // and counts 2. Row d has no licence and joins a, b and c by name. Row e joins a and b through
    // L1 although the names differ, giving 3.
    for (const auto& expected : cases) {
        const Json& row = row_of(result, "Junior", expected.key);
        EXPECT_EQ(row["horse_count"], expected.horses) << expected.key;
        EXPECT_EQ(row["multiple_horses"].get<bool>(), expected.horses > 1) << expected.key;
    }
}

// Live rows are matched to stored starts by rider and horse regardless of case, accents and
// spacing. The result replaces what is stored for the computation, and the stored entries
// themselves stay unchanged.
TEST_P(Standings, LiveRowsOverlayCopiesOfTheFirstStartOfAPair)
{
    const auto c1 = competition("1", "live");
    const auto first =
        start(c1, 1, "Kiss Anna", "Aranyló", {.status = "not_started", .faults = std::nullopt});
    start(c1, 2, "Nagy Béla", "Bogár", {.faults = 4});
    // The same pair as start 1 in another spelling. It shows that a live row is applied to the
    // first start of a pair and not to later ones.
    start(c1, 3, "Kiss  ANNA", "aranyló", {.status = "not_started", .faults = std::nullopt});
    Json config = Json::object();
    config["rounds"] = rounds({day("d1", "2026-05-01", {"1"})});
    config["categories"] = list({category("Junior")});
    config["entrants"] =
        list({entrant("a", "Kiss Anna", "Aranyló", "Junior"), entrant("b", "Nagy Béla", "Bogár", "Junior")});
    const Record c = championship(config);
    EXPECT_EQ(order_of(run(c), "Junior"), "b:1 a:- ");

    // Live rows are keyed by the competition's database id, not its external id. The two rows also
    // use different field names, rider and rider_name, and both forms have to be understood.
    LiveResults live;
    live[c1] = {common::Json{{"rider", "KISS ANNA"},
                             {"horse", "Aranylo"},
                             {"status", "FINISHED"},
                             {"faults", 0},
                             {"time", 58.1}},
                common::Json{{"rider_name", "Nagy Béla"}, {"horse_name", "Bogár"}, {"status", "finished"}}};
    const Json result = run(c, &live);
    // The places turn round: Anna now has 0 faults and leads, while Béla's stored 4 faults are
    // gone and he has no total to rank by.
    EXPECT_EQ(order_of(result, "Junior"), "a:1 b:- ");
    EXPECT_EQ(row_of(result, "Junior", "a")["days"][0]["time"], 58.1);
    // The live row without faults clears them.
    EXPECT_TRUE(row_of(result, "Junior", "b")["days"][0]["faults"].is_null());

    // Calls the overlay directly, because the standings document does not show which of a pair's
    // two starts received the live result.
    TextFolder folder;
    std::vector<Start> stored;
    auto records = load_start_records(s(), {c1});
    for (const auto& record : records[c1]) {
        stored.push_back(Start::from_record(record, folder));
    }
    const auto overlaid = entries_with_live_results(stored, live[c1], folder);
    EXPECT_EQ(overlaid[0].status, "finished");
    EXPECT_EQ(overlaid[0].result_source, "live");
    EXPECT_EQ(overlaid[2].status, "not_started"); // the pair's second start keeps its stored state
    // The overlay returns new entries. The input vector still holds the first start in its stored
    // state, so it can be used again with other live rows.
    EXPECT_EQ(stored[0].id, first);
    EXPECT_EQ(stored[0].status, "not_started");
}

// The first day scores half the time, rounded to two decimals, less the same figure for the
// fastest rider; the second day scores plain faults. Lili's 4 faults on day one are not added to
// her 1.60.
TEST_P(Standings, YouthCategoryScoresTheFirstDayBySection217InDecimal)
{
    const auto c1 = competition("1");
    const auto c2 = competition("2");
    start(c1, 1, "Győztes Gréta", "G", {.faults = 0, .time = 61.25, .rank = 1});
    start(c1, 2, "Lassú Lili", "L", {.faults = 4, .time = 64.45, .rank = 2});
    // The adjusted time replaces the measured one, both for the score and for the time shown. The
    // raw 90.0 s would give 45.00 - 30.63 = 14.37 instead of 4.37.
    start(c1, 3, "Igazított Ildi", "I", {.faults = 0, .time = 90.0, .rank = 3, .adjusted_time = 70.005});
    for (int i = 1; i <= 3; ++i) {
        start(c2, i,
              i == 1   ? "Győztes Gréta"
              : i == 2 ? "Lassú Lili"
                       : "Igazított Ildi",
              i == 1   ? "G"
              : i == 2 ? "L"
                       : "I",
              {.faults = i == 1 ? 4.0 : 0.0});
    }
    Json config = Json::object();
    config["rounds"] = rounds({day("d1", "2026-05-01", {"1"}), day("d2", "2026-05-02", {"2"})});
    config["categories"] = list({category("Ifjúsági lovasok", Json{{"scoring", "style_sum"}})});
    config["entrants"] = list({entrant("g", "Győztes Gréta", "G", "Ifjúsági lovasok"),
                               entrant("l", "Lassú Lili", "L", "Ifjúsági lovasok"),
                               entrant("i", "Igazított Ildi", "I", "Ifjúsági lovasok")});
    const Json result = run(championship(config));
    // The configured style_sum is set aside: this category reports its own scoring rule.
    EXPECT_EQ(category_of(result, "Ifjúsági lovasok")["rule"]["scoring"], "time_penalty_217");
    struct Case
    {
        const char* key;
        double day1;
        double total;
    };
    // 30.63 baseline (61.25 s); 64.45 s gives 32.23, so 1.60; the adjusted 70.005 s gives 35.00, so 4.37.
    const Case cases[] = {{"g", 0.0, 4.0}, {"l", 1.6, 1.6}, {"i", 4.37, 4.37}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key);
        const Json& row = row_of(result, "Ifjúsági lovasok", k.key);
        EXPECT_EQ(row["scoring"], "time_penalty_217");
        EXPECT_EQ(row["days"][0]["scoring"], "time_penalty_217");
        EXPECT_EQ(row["days"][1]["scoring"], "faults_sum");
        EXPECT_EQ(row["days"][0]["value"], k.day1);
        EXPECT_EQ(row["total"], k.total);
    }
    EXPECT_EQ(row_of(result, "Ifjúsági lovasok", "i")["days"][0]["time"], 70.005);
    EXPECT_EQ(order_of(result, "Ifjúsági lovasok"), "l:1 g:2 i:3 ");
}

// With no entrants configured, the rows come from the first day's starts. A pair is taken once
// even if it starts in both competitions, and a withdrawn start is left out without using up a
// number.
TEST_P(Standings, AutomaticSeedingNumbersFirstDayPairsWithStableIds)
{
    const auto c1 = competition("1");
    const auto c2 = competition("2");
    start(c1, 1, "Kiss Anna", "Aranyló", {.license = "L-1"});
    start(c1, 2, "Visszalépő Vilma", "V", {.status = "wd"});
    start(c1, 3, "Nagy Béla", "Bogár", {.horse_no = "H-9"});
    // The same pair as the first start of the other competition, written in different case. It
    // must not produce a second row.
    start(c2, 1, "KISS ANNA", "aranyló", {.license = "l-1"});
    start(c2, 2, "Tóth Csilla", "Csillag");
    Json config = Json::object();
    config["automatic_qualification"] = true;
    config["rounds"] = rounds({day("d1", "2026-05-01", {"1", "2"})});
    config["categories"] = list({category("Junior")});
    const Json result = run(championship(config));
    const Json& rows = category_of(result, "Junior")["rows"];
    // Stops the test here on a wrong count, since rows[2] is read below.
    ASSERT_EQ(rows.size(), 3U);
    // The id is "auto-" and the first 24 hex digits of a hash over category, rider and horse. The
    // rider part uses the licence if there is one, otherwise the name; the horse part uses the
    // horse number if there is one, otherwise the name. These parts are folded to lower case
    // without accents, while the category stays as written. Changing this format changes the ids
    // of seeded rows.
    const std::string expected_id =
        "auto-" + common::sha256_hex("Junior|license:l-1|name:aranylo").substr(0, 24);
    EXPECT_EQ(row_of(result, "Junior", expected_id)["start_order"], 1);
    const std::string bela = "auto-" + common::sha256_hex("Junior|name:nagy bela|number:h-9").substr(0, 24);
    // Béla started third, but the withdrawn Vilma takes no number, so he gets 2. Csilla follows
    // with 3 from the second competition.
    EXPECT_EQ(row_of(result, "Junior", bela)["start_order"], 2);
    EXPECT_EQ(rows[2]["start_order"], 3);
    EXPECT_EQ(rows[2]["rider"], "Tóth Csilla");
}

// Once the final has starts, an entrant missing from it is either dropped or marked. A rider's
// other horse disappears when that rider starts the final on a different one; a rider absent
// altogether stays listed with a status.
TEST_P(Standings, FinalStartListDecidesHorsesWithdrawalsAndDisqualifications)
{
    const auto c1 = competition("1");
    const auto c2 = competition("2", "scheduled");
    start(c1, 1, "Két Lovas", "Első");
    start(c1, 2, "Két Lovas", "Második");
    start(c1, 3, "Hiányzó Hedvig", "H");
    start(c1, 4, "Kizárt Kata", "K", {.status = "el", .faults = std::nullopt});
    start(c1, 5, "Maradó Mari", "M");
    Json config = Json::object();
    config["rounds"] =
        rounds({day("d1", "2026-05-01", {"1"}), day("d2", "2026-05-09", {"2"}, Json{{"final", true}})});
    config["categories"] = list({category("Junior")});
    config["entrants"] =
        list({entrant("k1", "Két Lovas", "Első", "Junior"), entrant("k2", "Két Lovas", "Második", "Junior"),
              entrant("h", "Hiányzó Hedvig", "H", "Junior"), entrant("x", "Kizárt Kata", "K", "Junior"),
              entrant("m", "Maradó Mari", "M", "Junior")});
    const Record c = championship(config);
    // Before the final start list is published nobody drops out or is marked.
    const Json before = run(c);
    EXPECT_EQ(category_of(before, "Junior")["rows"].size(), 5U);
    EXPECT_EQ(row_of(before, "Junior", "h")["championship_status"], "");

    // Adding starts to the final is what publishes its list. Két Lovas appears with the second
    // horse, so k2 stays and k1 goes.
    start(c2, 1, "Két Lovas", "Második", {.status = "not_started", .faults = std::nullopt});
    start(c2, 2, "Maradó Mari", "M", {.status = "not_started", .faults = std::nullopt});
    const Json after = run(c);
    const Json& rows = category_of(after, "Junior")["rows"];
    ASSERT_EQ(rows.size(), 4U);
    // row_of throws when no row has the key, which is how the test confirms that k1 has been
    // dropped.
    EXPECT_THROW(row_of(after, "Junior", "k1"), std::runtime_error);
    const Json& hedvig = row_of(after, "Junior", "h");
    // Hedvig is missing from the final and counts as withdrawn, which also makes d2 an invalid
    // result for her.
    EXPECT_EQ(hedvig["championship_status"], "wd");
    EXPECT_EQ(hedvig["days"][1]["status"], "wd");
    EXPECT_EQ(hedvig["invalid_result"], strings({"d2"}));
    const Json& kata = row_of(after, "Junior", "x");
    // Kata is absent from the final as well, but her elimination on day one takes precedence over
    // a plain withdrawal.
    EXPECT_EQ(kata["championship_status"], "el");
    EXPECT_EQ(row_of(after, "Junior", "m")["championship_status"], "");
    EXPECT_TRUE(row_of(after, "Junior", "m")["eligible"].get<bool>());
}

// The final start list decides each category over the entrants the categories before it left.
TEST_P(Standings, FinalStartListDropsOtherHorsesInEveryCategory)
{
    const auto c1 = competition("1");
    const auto c2 = competition("2", "scheduled");
    const std::vector<std::array<std::string, 4>> entrants = {
        {"k1", "Két Lovas", "Első", "Junior"},  {"k2", "Két Lovas", "Második", "Junior"},
        {"m", "Maradó Mari", "M", "Junior"},    {"s1", "Sok Lovas", "Egy", "Senior"},
        {"s2", "Sok Lovas", "Kettő", "Senior"}, {"t", "Tóth Teri", "T", "Senior"}};
    Json configured = Json::array();
    int order = 0;
    for (const auto& [id, rider, horse, category_name] : entrants) {
        start(c1, ++order, rider, horse);
        configured.push_back(entrant(id, rider, horse, category_name));
    }
    order = 0;
    // One rider keeps the second configured horse and the other the first, so the outcome cannot
    // come from the order of the entrants. Junior is left with k2 and m, Senior with s1 and t.
    for (const auto& [rider, horse] : std::vector<std::pair<std::string, std::string>>{
             {"Két Lovas", "Második"}, {"Maradó Mari", "M"}, {"Sok Lovas", "Egy"}, {"Tóth Teri", "T"}}) {
        start(c2, ++order, rider, horse, {.status = "not_started", .faults = std::nullopt});
    }
    Json config = Json::object();
    config["rounds"] =
        rounds({day("d1", "2026-05-01", {"1"}), day("d2", "2026-05-09", {"2"}, Json{{"final", true}})});
    config["categories"] = list({category("Junior"), category("Senior")});
    config["entrants"] = configured;
    const Json result = run(championship(config));
    const std::map<std::string, std::set<std::string>> expected = {{"Junior", {"k2", "m"}},
                                                                   {"Senior", {"s1", "t"}}};
    for (const auto& [category_name, keys] : expected) {
        SCOPED_TRACE(category_name);
        std::set<std::string> listed;
        for (const Json& row : category_of(result, category_name)["rows"]) {
            listed.insert(row["key"].get<std::string>());
            // Each remaining row must stay in its own category and carry no status, since every
            // remaining rider is on the final list.
            EXPECT_EQ(row["category"], category_name);
            EXPECT_EQ(row["championship_status"], "");
        }
        EXPECT_EQ(listed, keys);
    }
}

TEST_P(Standings, ManualWithdrawalAndSavedSecondRoundState)
{
    const auto c1 = competition("1", "finished", "two_round");
    start(c1, 1, "Kiss Anna", "Aranyló", {.faults = 4, .time = 60.0});
    start(c1, 2, "Nagy Béla", "Bogár", {.faults = 0, .time = 61.0, .jump_off_faults = 4});
    start(c1, 3, "Tóth Csilla", "Csillag", {.faults = 0, .time = 62.0});
    Json config = Json::object();
    config["rounds"] = rounds({day("d1", "2026-05-01", {"1"}, Json{{"final", true}})});
    config["categories"] = list({category("Junior")});
    config["entrants"] =
        list({entrant("a", "Kiss Anna", "Aranyló", "Junior"), entrant("b", "Nagy Béla", "Bogár", "Junior"),
              entrant("c", "Tóth Csilla", "Csillag", "Junior")});
    const Record c = championship(config);
    // This setting is keyed by the competition's database id, while the one below uses the
    // championship id. It supplies a second-round result for Anna, whose stored start has none,
    // and a retirement for Csilla. The names are again matched without regard to case and accents.
    setting("championship_round2:" + std::to_string(c1), R"({"faults_basis": "championship_total_v1",
        "manual_authoritative": true, "rows": [{"rider_name": "Tóth Csilla", "horse_name": "Csillag", "status": "RET"}],
        "second_results": {"x": {"rider": "kiss anna", "horse": "Aranylo", "faults": 4, "time": 60.0,
        "jump_off_faults": 8, "jump_off_time": 44.0}}})");
    setting("championship_sunday_status:ob2026", R"({"Junior": {"b": "WD"}})");
    const Json result = run(c);
    const Json& a = row_of(result, "Junior", "a");
    // Both courses are added: 4 faults from the stored first round and 8 from the saved second one
    // give 12.
    EXPECT_EQ(a["days"][0]["value"], 12.0);
    EXPECT_EQ(a["days"][0]["round_values"], list({4.0, 8.0}));
    EXPECT_EQ(result["days"][0]["two_course"], true);
    // A start with its own result is not turned into a withdrawal.
    EXPECT_EQ(row_of(result, "Junior", "b")["days"][0]["status"], "finished");
    const Json& cs = row_of(result, "Junior", "c");
    // The saved status overrides the stored start, although that start has a result of 0 faults.
    // It also becomes her championship status and ends her eligibility.
    EXPECT_EQ(cs["days"][0]["status"], "ret");
    EXPECT_EQ(cs["championship_status"], "ret");
    EXPECT_FALSE(cs["eligible"].get<bool>());
}

TEST_P(Standings, TeamsScoreTheBestThreeAndNeedAValidRoster)
{
    const auto c1 = competition("1");
    const char* riders[] = {"R1", "R2", "R3", "R4", "R5", "R6", "R7", "R8", "R9", "R10", "R11", "R12"};
    Json entrants = Json::array();
    for (int i = 0; i < 12; ++i) {
        // R4, R7 and R8 are eliminated. The others get 0, 4 or 8 faults in turn by index, so R1 to
        // R3 have 0, 4 and 8, and R5 and R6 have 4 and 8.
        const bool eliminated = i == 3 || i == 6 || i == 7;
        start(c1, i + 1, riders[i], std::string("H") + riders[i],
              eliminated ? StartSpec{.status = "el", .faults = std::nullopt}
                         : StartSpec{.faults = double(i % 3) * 4});
        entrants.push_back(entrant(riders[i], riders[i], std::string("H") + riders[i], "Egyéni"));
    }
    Json config = Json::object();
    config["rounds"] = rounds({day("d1", "2026-05-01", {"1"})});
    // Csapat OB is not given the team flag here, yet it is expected to be reported as a team
    // competition below.
    config["categories"] = list({category("Egyéni"), category("Csapat OB")});
    config["team_championship"] = true;
    config["entrants"] = entrants;
    // The team five lists five members, among them R1, who also rides for the team four, and it
    // spells the category in lower case. It must still be listed under Csapat OB, but as not
    // eligible.
    config["teams"] = Json::parse(R"([
        {"id": "four", "category": "Csapat OB", "members": [{"entrant_id": "R1"}, {"entrant_id": "R2"}, {"entrant_id": "R3"}, {"entrant_id": "R4"}]},
        {"id": "two_out", "category": "Csapat OB", "members": [{"entrant_id": "R5"}, {"entrant_id": "R6"}, {"entrant_id": "R7"}, {"entrant_id": "R8"}]},
        {"id": "five", "category": "csapat ob", "members": [{"entrant_id": "R9"}, {"entrant_id": "R10"}, {"entrant_id": "R11"}, {"entrant_id": "R12"}, {"entrant_id": "R1"}]}
    ])");
    const Json result = run(championship(config));
    EXPECT_TRUE(category_of(result, "Csapat OB")["team_competition"].get<bool>());
    const Json& four = row_of(result, "Csapat OB", "four");
    // R1 0, R2 4, R3 8 count; R4 is eliminated.
    EXPECT_EQ(four["days"][0]["value"], 12.0);
    EXPECT_EQ(four["days"][0]["counted_members"], strings({"R1", "R2", "R3"}));
    EXPECT_TRUE(four["eligible"].get<bool>());
    const Json& two_out = row_of(result, "Csapat OB", "two_out");
    // Just R5 and R6 have results, one fewer than the three a team needs, so the day is invalid
    // for the team.
    EXPECT_EQ(two_out["invalid_result"], strings({"d1"}));
    EXPECT_FALSE(two_out["eligible"].get<bool>());
    EXPECT_EQ(two_out["days"][0]["value"], 12.0); // the two that rode still give a partial sum
    EXPECT_FALSE(row_of(result, "Csapat OB", "five")["eligible"].get<bool>());
    EXPECT_EQ(order_of(result, "Csapat OB"), "four:1 five:- two_out:- ");
}

TEST_P(Standings, RankedTiesAreListedInFinalStartOrder)
{
    const auto c1 = competition("1");
    const auto c2 = competition("2", "scheduled");
    start(c1, 1, "Első", "E", {.faults = 0});
    // Computed order lists Alfa before Béta (by name); Béta starts later in the final.
    start(c1, 2, "Alfa", "O", {.faults = 4});
    start(c1, 3, "Béta", "K", {.faults = 4});
    start(c2, 5, "Alfa", "O", {.status = "not_started", .faults = std::nullopt});
    start(c2, 9, "Béta", "K", {.status = "not_started", .faults = std::nullopt});
    // Első starts last in the final but is still listed first. The start order moves rows within a
    // shared place and not across places.
    start(c2, 12, "Első", "E", {.status = "not_started", .faults = std::nullopt});
    Json config = Json::object();
    config["rounds"] =
        rounds({day("d1", "2026-05-01", {"1"}), day("d2", "2026-05-09", {"2"}, Json{{"final", true}})});
    config["categories"] = list({category("Junior")});
    config["entrants"] = list({entrant("e", "Első", "E", "Junior"), entrant("o", "Alfa", "O", "Junior"),
                               entrant("k", "Béta", "K", "Junior")});
    const Record c = championship(config);
    // Alfa and Béta both have 4 faults and the final has no results yet, so they share place 2.
    // Béta starts ninth and Alfa fifth, which puts k before o.
    EXPECT_EQ(order_of(run(c), "Junior"), "e:1 k:2 o:2 ");
    const Json shown = run(c);
    // The tie flag is set on the second of the tied rows too, not just on the first.
    EXPECT_TRUE(category_of(shown, "Junior")["rows"][2]["tie"].get<bool>());
    EXPECT_EQ(order_of(run(c, nullptr, false), "Junior"), "e:1 o:2 k:2 ");
}

// Guards against queries issued per entrant or per day: one day with two riders must cost as many
// reads as five days with thirty.
TEST_P(Standings, ReadsStayFixedWhateverTheNumberOfEntrantsAndDays)
{
    // Seeds a championship of the given size and returns how many queries one run takes. The id
    // prefixes the external ids, so both sizes can live in one database. The dates are built with
    // a single digit, which limits the number of days to 9.
    auto reads_for = [&](int days, int riders, const std::string& id) {
        std::vector<Json> day_list;
        Json entrants = Json::array();
        for (int d = 1; d <= days; ++d) {
            const std::string external = id + "-" + std::to_string(d);
            const auto comp = competition(external, "finished", d == 1 ? "two_phase" : "faults_time");
            for (int r = 1; r <= riders; ++r) {
                start(comp, r, "Lovas " + std::to_string(r), "Ló " + std::to_string(r),
                      {.faults = double(r % 3)});
            }
            day_list.push_back(day("d" + std::to_string(d), "2026-05-0" + std::to_string(d), {external}));
        }
        for (int r = 1; r <= riders; ++r) {
            entrants.push_back(entrant("e" + std::to_string(r), "Lovas " + std::to_string(r),
                                       "Ló " + std::to_string(r), "Junior"));
        }
        Json config = Json::object();
        config["rounds"] = rounds(day_list);
        config["categories"] = list({category("Junior")});
        config["entrants"] = entrants;
        const Record c = championship(config, "live", id);
        // Read after seeding, so the inserts are not counted and the difference covers run alone.
        const std::size_t before = query_count();
        run(c);
        return query_count() - before;
    };
    const std::size_t small = reads_for(1, 2, "small");
    EXPECT_EQ(small, reads_for(5, 30, "large"));
    // Equality alone would also accept a large constant, so the count itself is limited as well.
    EXPECT_LE(small, 4U);
}

// Runs the suite once for each backend and names the runs after it. The tests above are
// parameterised and would not run without this.
INSTANTIATE_TEST_SUITE_P(Backends, Standings, testing::ValuesIn(web::test::backends()),
                         web::test::backend_name);
// StandingsTies is a suite of its own, although it derives from the same fixture, and needs a
// separate instantiation.
INSTANTIATE_TEST_SUITE_P(Backends, StandingsTies, testing::ValuesIn(web::test::backends()),
                         web::test::backend_name);

} // namespace
} // namespace vyx::web::championship::test
