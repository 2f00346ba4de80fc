/*
 * Checks the lookups that tie stored championships to events, competitions and starts: tie-break
 * candidates, category mappings, entrant markers, the championship of an event, payment entries
 * and second-round settings. Each test stores rows through the fixture and a configuration that
 * refers to them by event and external id, then compares what a lookup returns. The tests are
 * parameterized, and the instantiation at the end runs them against the database backends.
 */
#include "web/championship/lookups.h"

#include <gtest/gtest.h>

#include "championship_fixture.h"
#include "web/platform/record_store.h"

namespace vyx::web::championship::test
{
namespace
{

using Lookups = ChampionshipTest;

// Keeps the order of the rows, since the candidate order is part of what is tested. A space
// follows each key, so expected strings end in one.
std::string keys_of(const std::vector<Json>& rows)
{
    std::string out;
    for (const Json& row : rows) {
        out += row["key"].get<std::string>() + " ";
    }
    return out;
}

TEST_P(Lookups, TieBreakCandidatesAreTheTiedPodiumGroups)
{
    const auto c1 = competition("1");
    // Totals: a 0; b, c, d 4 (three tied at 2); e, f 8 (tied at 5: no candidates).
    const double faults[] = {0, 4, 4, 4, 8, 8};
    const char* keys[] = {"a", "b", "c", "d", "e", "f"};
    Json entrants = Json::array();
    // Entrant and start get the same rider and horse names; with no license given, these are what
    // links a result to its key.
    for (int i = 0; i < 6; ++i) {
        start(c1, i + 1, std::string("Lovas ") + keys[i], std::string("Ló ") + keys[i],
              {.faults = faults[i]});
        entrants.push_back(
            entrant(keys[i], std::string("Lovas ") + keys[i], std::string("Ló ") + keys[i], "Junior"));
    }
    Json config = Json::object();
    config["rounds"] = rounds({day("d1", "2026-05-01", {"1"})});
    // Junior asks for a jump-off on podium places. Senior has neither that setting nor entrants,
    // so it must give no candidates.
    config["categories"] =
        list({category("Junior", Json{{"tie_break", "jump_off_podium"}}), category("Senior")});
    config["entrants"] = entrants;
    const Record c = championship(config);
    // The category is found despite the spaces and lower case. Entrant a holds place 1 alone, b, c
    // and d share place 2, and the next tie starts at place 5, below the podium.
    EXPECT_EQ(keys_of(tie_break_candidates(s(), c, " junior ")), "b c d ");
    EXPECT_TRUE(tie_break_candidates(s(), c, "Senior").empty());
    EXPECT_TRUE(tie_break_candidates(s(), c, "Ismeretlen").empty());
}

TEST_P(Lookups, TeamCandidatesListTheLowestTiedPlaceFirst)
{
    const auto c1 = competition("1");
    Json entrants = Json::array();
    Json teams = Json::array();
    const double faults[] = {0, 0, 8, 8, 8};
    for (int t = 0; t < 5; ++t) {
        Json members = Json::array();
        for (int m = 0; m < 3; ++m) {
            const std::string key = "t" + std::to_string(t) + "m" + std::to_string(m);
            // The first member carries the team's faults and the other two ride clear, so a team's
            // total equals faults[t]. Start orders run from 1 to 15 without a gap: team 1 begins
            // at 1 * 3 + 0 + 1 = 4.
            start(c1, t * 3 + m + 1, "Lovas " + key, "Ló " + key, {.faults = m == 0 ? faults[t] : 0.0});
            entrants.push_back(entrant(key, "Lovas " + key, "Ló " + key, "Egyéni"));
            Json member = Json::object();
            member["entrant_id"] = key;
            members.push_back(member);
        }
        Json team = Json::object();
        team["id"] = "team" + std::to_string(t);
        team["category"] = "Csapat";
        team["members"] = members;
        teams.push_back(team);
    }
    Json config = Json::object();
    config["rounds"] = rounds({day("d1", "2026-05-01", {"1"})});
    // Members belong to the individual category, while the teams compete in one of their own. The
    // tie_break setting stands on the team category, the one asked for below.
    config["categories"] =
        list({category("Egyéni"),
              category("Csapat", Json{{"team_competition", true}, {"tie_break", "jump_off_podium"}})});
    config["entrants"] = entrants;
    config["teams"] = teams;
    // Totals 0, 0, 8, 8, 8: the tie at place 1 and the three-way tie at place 3.
    EXPECT_EQ(keys_of(tie_break_candidates(s(), championship(config), "Csapat")),
              "team2 team3 team4 team0 team1 ");
}

TEST_P(Lookups, CategoryMapListsEachMappingOnce)
{
    Json config = Json::object();
    // Competition 7 appears five times but has three distinct mappings: without a category, as
    // Junior, and on d2 from Ifi to Ifjúsági. Repeats on d1 collapse, and the reference to 8 must
    // not show up.
    config["rounds"] = Json::parse(R"([{"days": [
        {"id": "d1", "event_id": "E1", "competitions": ["7", "7", {"external_id": "7", "category": "Junior"},
         {"external_id": "7", "category": "Junior"}, {"external_id": "8"}]},
        {"id": "d2", "event_id": "E1", "final": true, "competitions": [{"external_id": "7", "category": "Ifi",
         "championship_category": "Ifjúsági"}]}]}])");
    const Record c = championship(config);
    const auto mappings = competition_category_map(c, "E1", "7");
    ASSERT_EQ(mappings.size(), 3U);
    // Comparing the dump pins the names and the order of the keys as well as their values.
    EXPECT_EQ(to_json(mappings[0]).dump(),
              R"({"source_category":"","championship_category":"","day_id":"d1","final":false})");
    EXPECT_EQ(mappings[1].championship_category, "Junior");
    EXPECT_EQ(mappings[2].source_category, "Ifi");
    EXPECT_EQ(mappings[2].championship_category, "Ifjúsági");
    EXPECT_TRUE(mappings[2].final);
    EXPECT_TRUE(competition_category_map(c, "E2", "7").empty());
}

TEST_P(Lookups, EntrantMarkersCarryTheBestEarlierDaysIntoTheFinal)
{
    const auto c1 = competition("1");
    const auto c2 = competition("2");
    const auto c3 = competition("3");
    // The scheduled date has to equal that of day d4, or the competition would not count as that
    // day's and no markers would come back.
    const auto final = competition("4", "live", "faults_time", "E1", "2026-05-04T08:00:00Z");
    const double prior[] = {0, 4, 8};
    int i = 0;
    for (const auto id : {c1, c2, c3}) {
        // The increment pairs the values with the loop order: 0 faults in competition 1, 4 in 2
        // and 8 in 3.
        start(id, 1, "Kiss Anna", "Aranyló", {.faults = prior[i++]});
    }
    const auto anna = start(final, 1, "Kiss Anna", "Aranyló", {.faults = 4, .time = 61.5});
    const auto other = start(final, 2, "Vendég Vera", "V");
    Json config = Json::object();
    config["rounds"] =
        rounds({day("d1", "2026-05-01", {"1"}), day("d2", "2026-05-02", {"2"}),
                day("d3", "2026-05-03", {"3"}), day("d4", "2026-05-04", {"4"}, Json{{"final", true}})});
    config["categories"] = list({category("Junior", Json{{"counted_days", 3}}), category("Senior")});
    // The same pair is entered in two categories: one marker each; listed twice in one: one marker.
    config["entrants"] =
        list({entrant("a", "Kiss Anna", "Aranyló", "Junior"), entrant("a2", "Kiss Anna", "Aranyló", "Senior"),
              entrant("a3", "Kiss Anna", "Aranyló", "junior")});
    championship(config, "live", "ob", true, R"({"show_entrant_badge": false})");

    Record competition_row = *find(s(), tables::COMPETITIONS, Value{final});
    const auto markers = competition_entrant_markers(s(), competition_row);
    // Entrant a3 says "junior", which is the same category as Junior, so it adds no marker. Vendég
    // Vera has a start but no entrant and gets none either.
    ASSERT_EQ(markers.size(), 2U);
    const Json& m = markers[0];
    EXPECT_EQ(m["entry_id"], anna);
    EXPECT_NE(m["entry_id"], other);
    EXPECT_EQ(m["category"], "Junior");
    // The marker takes this from the display_json stored with the championship, not from the
    // configuration.
    EXPECT_EQ(m["show_entrant_badge"], false);
    EXPECT_EQ(m["championship_final"], true);
    // Counted 3 with one final day: the two best earlier days, 0 and 4, are carried.
    EXPECT_EQ(m["carried_points"], 4.0);
    ASSERT_EQ(m["carried_day_values"].size(), 2U);
    EXPECT_EQ(m["carried_day_values"][0]["id"], "d1");
    EXPECT_EQ(m["carried_day_values"][1]["label"], "Nap d2");
    EXPECT_EQ(m["final_day_value"], 4.0);
    EXPECT_EQ(m["final_day_values"], list({4.0}));
    // The carried 0 + 4 plus the 4 faults of the final; the 8 from d3 is left out.
    EXPECT_EQ(m["championship_total"], 8.0);
    EXPECT_EQ(m["championship_final_time"], 61.5);
    EXPECT_EQ(m["scoring"], "faults_sum");
    EXPECT_EQ(markers[1]["category"], "Senior");

    // A competition on another date than the configured day is not marked for it.
    const auto elsewhere = competition("9", "live", "faults_time", "E1", "2026-05-05T08:00:00Z");
    start(elsewhere, 1, "Kiss Anna", "Aranyló");
    // Copies the configuration so that entrants and categories stay valid. Event, external id,
    // rider and horse all match, which leaves the date, May 4 against May 5, as the reason for the
    // empty result.
    Json moved = config;
    moved["rounds"] = rounds({day("d9", "2026-05-04", {"9"})});
    championship(moved, "live", "ob-moved");
    EXPECT_TRUE(competition_entrant_markers(s(), *find(s(), tables::COMPETITIONS, Value{elsewhere})).empty());
}

TEST_P(Lookups, ForEventPrefersTheNewestPublicChampionship)
{
    Json config = Json::object();
    config["rounds"] = rounds({day("d1", "2026-05-01", {"7"})});
    championship(config, "live", "old");
    // Moves time on between the two inserts, because "new" can win by age just if their timestamps
    // differ. "hidden" is stored after it but is not public, so it must not be chosen.
    clock.advance(std::chrono::hours(1));
    championship(config, "live", "new");
    championship(config, "live", "hidden", false);
    Json day_only = Json::object();
    // This day names event E2 but lists no competitions. That is enough for references_event() but
    // not for for_event(), which finds nothing for E2 below.
    day_only["rounds"] = Json::parse(R"([{"days": [{"event_id": "E2"}]}])");
    championship(day_only, "live", "day-only");
    clock.advance(std::chrono::hours(1));
    EXPECT_EQ(for_event(s(), "E1")->text("id"), "new");
    EXPECT_EQ(for_event(s(), "E1", std::string("7"))->text("id"), "new");
    // An external id narrows the search: the championships of E1 refer to 7, so asking for 8 gives
    // none.
    EXPECT_FALSE(for_event(s(), "E1", std::string("8")));
    EXPECT_FALSE(for_event(s(), "E2"));
}

TEST_P(Lookups, PaymentEntriesListCountingStartsOnce)
{
    const auto c7 = competition("7");
    const auto c8 = competition("8");
    const auto junior = start(c7, 1, "Kiss Anna", "Aranyló", {.category = "Junior"});
    const auto senior = start(c7, 2, "Nagy Béla", "Bogár", {.category = "Senior"});
    start(c8, 1, "Tóth Csilla", "Csillag");
    Json config = Json::object();
    Json counted = Json::object();
    counted["external_id"] = "7";
    counted["category"] = "junior";
    // Two days and two championships name the same competition and category, so Kiss Anna's start
    // is reached four times and must still be listed once. The start in competition 8 stays out
    // because d3 does not count.
    config["rounds"] = rounds({day("d1", "2026-05-01", {}, Json{{"competitions", list({counted})}}),
                               day("d2", "2026-05-02", {}, Json{{"competitions", list({counted})}}),
                               day("d3", "2026-05-03", {"8"}, Json{{"counts", false}})});
    championship(config, "live", "one");
    championship(config, "live", "two");
    // The event id is trimmed before use, and "junior" in the configuration matches the start's
    // "Junior". Nagy Béla rides in the same competition but as Senior, so he is not listed.
    const auto entries = payment_entries(s(), " E1 ");
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].integer("id"), junior);
    EXPECT_NE(entries[0].integer("id"), senior);
    EXPECT_TRUE(payment_entries(s(), "").empty());
}

TEST_P(Lookups, SecondRoundsAreOnOnlyForTheExactTextTrue)
{
    // One valid setting among near misses: a capitalised value, a suffix that is not a number, an
    // empty suffix and a key in upper case. Each of these must be ignored without an error and
    // without hiding 12.
    setting("championship_round2_enabled:12", "true");
    setting("championship_round2_enabled:13", "True");
    setting("championship_round2_enabled:x14", "true");
    setting("championship_round2_enabled:", "true");
    setting("CHAMPIONSHIP_ROUND2_ENABLED:15", "true");
    EXPECT_EQ(configured_second_rounds(s()), std::set<std::int64_t>{12});
}

// Tests written with TEST_P do not run until they are instantiated; backend_name labels the runs
// so that a failure shows which backend it came from.
INSTANTIATE_TEST_SUITE_P(Backends, Lookups, testing::ValuesIn(web::test::backends()),
                         web::test::backend_name);

} // namespace
} // namespace vyx::web::championship::test
