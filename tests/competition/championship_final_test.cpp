/*
 * Tests how a class result is tied to a championship: finding the championship and entrant behind
 * a pair, cutting an excerpt from its standings, adding the live result to the final total,
 * ordering the second round and deciding when a class is complete. Data comes as JSON, either from
 * a source object or as a context value, and riders are linked to standings rows by folded rider
 * and horse names. Small builders make that data, so each case shows only what differs. Rider and
 * horse names must agree between the builders, or nothing matches.
 */
#include "competition/championship_final.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vyx::competition
{
namespace
{

using nlohmann::json;

// One public championship whose final day uses class "C1" of event "E1".
json championship(json entrants, json extra = json::object())
{
    json item = {
        {"id", "ch1"},
        {"name", "Őszi Kupa"},
        {"is_public", true},
        {"config",
         {{"rounds", json::array({{{"days", json::array({{{"id", "d1"},
                                                          {"event_id", "E1"},
                                                          {"competitions", json::array({"C1"})}}})}}})},
          {"entrants", std::move(entrants)}}}};
    // Replaces whole top-level keys and does not merge into them: passing "config" in extra would
    // drop the rounds and entrants built above.
    item.update(extra);
    return item;
}

// An empty licence or horse number stays in the object as an empty string, and the matching then
// goes by the name instead.
json entrant(const char* id, const char* licence, const char* rider, const char* horse_no, const char* horse,
             const char* category = "Nyitott")
{
    return {{"id", id},
            {"license_no", licence},
            {"rider_name", rider},
            {"horse_no", horse_no},
            {"horse_name", horse},
            {"category", category}};
}

// The arguments follow the order of entrant() without the id. The category here is the rider's
// class category, not the championship's.
ChampionshipPair pair(const char* licence, const char* rider, const char* horse_no, const char* horse,
                      const char* category = "")
{
    return {licence, rider, horse_no, horse, category};
}

// Keeps its data in memory and counts reads of the standings, so a test can tell "no result" from
// "never asked".
class FakeSource : public ChampionshipSource
{
public:
    json list = json::array();
    json standings = json::object();
    int standings_reads = 0;

    json championships() override { return list; }
    json championship_standings(const std::string& id) override
    {
        // Counted before the id is checked, so a read that ends in the exception counts too.
        ++standings_reads;
        if (id != "ch1") {
            throw std::runtime_error("unknown championship");
        }
        return standings;
    }
};

// A category of count ranked rows, keys k0.., riders R0.. on horses H0..
json ranked_category(int count)
{
    json rows = json::array();
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        // Key, rank and total all follow from the index: row 4 has key k4, rank 5 and total 16. A
        // test can therefore name an expected row by its number alone.
        rows.push_back({{"key", "k" + n},
                        {"rank", i + 1},
                        {"total", 4 * i},
                        {"rider", "R" + n},
                        {"horse", "H" + n},
                        {"club", "SE"}});
    }
    return {{"name", "Nyitott"}, {"rule", {{"scoring", "faults_sum"}}}, {"rows", rows}};
}

TEST(ChampionshipSpotlightTest, ExcerptKeepsTwoRowsAboveTheTargetAndStaysFullAtTheBottom)
{
    struct Case
    {
        int count;
        int target;
        int first;
        int last;
    };
    // At most six rows are shown. With 10 rows and target 4 the excerpt starts at 4 - 2 = 2 and
    // ends at 7. Target 9 would start at 7 and leave only three rows, so the start moves back to
    // 10 - 6 = 4. Target 0 can't start below 0, and a table of three rows is shown whole.
    const Case cases[] = {{10, 0, 0, 5}, {10, 4, 2, 7}, {10, 9, 4, 9}, {3, 2, 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.target) + " of " + std::to_string(c.count));
        const std::string n = std::to_string(c.target);
        FakeSource source;
        source.list = json::array({championship(
            json::array({entrant(("k" + n).c_str(), "", ("R" + n).c_str(), "", ("H" + n).c_str())}))});
        source.standings = {{"name", "Őszi Kupa 2026"},
                            {"categories", json::array({ranked_category(c.count)})}};

        const auto spotlight = championship_spotlight_for_result(
            source, "E1", "C1", pair("", ("R" + n).c_str(), "", ("H" + n).c_str()), "E1|C1|3");
        ASSERT_TRUE(spotlight.has_value());
        const json& rows = spotlight->at("rows");
        // Stops this test on a wrong size, because front() and back() must not be called on an
        // empty array.
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.last - c.first + 1));
        EXPECT_EQ(rows.front().at("key"), "k" + std::to_string(c.first));
        EXPECT_EQ(rows.back().at("key"), "k" + std::to_string(c.last));
        EXPECT_EQ(spotlight->at("target_key"), "k" + n);
        // The event key is handed through as given. The title comes from the standings, whose name
        // differs here from the one in the championship list.
        EXPECT_EQ(spotlight->at("event_key"), "E1|C1|3");
        EXPECT_EQ(spotlight->at("title"), "Őszi Kupa 2026");
        EXPECT_EQ(spotlight->at("category"), "Nyitott");
        EXPECT_EQ(spotlight->at("scoring"), "faults_sum");
    }
}

TEST(ChampionshipSpotlightTest, NoSpotlightWithoutARankedTargetOrAPublicChampionship)
{
    const json entrants = json::array({entrant("k1", "", "R1", "", "H1")});
    struct Case
    {
        const char* name;
        json championship;
        bool total_set;
    };
    const Case cases[] = {
        {"target without total", championship(entrants), false},
        {"not public", championship(entrants, {{"is_public", false}}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSource source;
        source.list = json::array({c.championship});
        json category = ranked_category(4);
        if (!c.total_set) {
            // Row 1 is k1, the target itself. It keeps its rank of 2, so the missing total alone
            // must suppress the spotlight.
            category["rows"][1]["total"] = nullptr;
        }
        source.standings = {{"categories", json::array({category})}};
        EXPECT_FALSE(championship_spotlight_for_result(source, "E1", "C1", pair("", "R1", "", "H1"), "key"));
    }

    // Another class of the same event: the standings are never read.
    FakeSource source;
    source.list = json::array({championship(entrants)});
    EXPECT_FALSE(championship_spotlight_for_result(source, "E1", "C2", pair("", "R1", "", "H1"), "key"));
    // The empty result above is not proof enough, since this source's standings are empty and
    // would give no spotlight even if they were read.
    EXPECT_EQ(source.standings_reads, 0);
}

TEST(ChampionshipFinalTest, EntrantMatchingFollowsTheEntrantsSide)
{
    struct Case
    {
        const char* name;
        json entrant;
        ChampionshipPair rider;
        bool matches;
    };
    // The entrant's fields choose what is compared. If it has a licence number, the rider's name
    // is ignored; if not, the folded names must agree, even when the rider has a licence. Horse
    // number and horse name work the same way. Numbers are compared without regard to case or
    // outer blanks, and a licence stored as a JSON number equals its text form.
    const Case cases[] = {
        {"no licence: folded names, accents and case aside", entrant("e", "", "Kovács  Éva", "", "Szélvész"),
         pair("12345", "KOVACS EVA", "H9", "szelvesz"), true},
        {"licence decides over the name", entrant("e", "12345", "Someone Else", "", "Szélvész"),
         pair(" 12345 ", "Kovács Éva", "", "Szélvész"), true},
        {"another licence, same name", entrant("e", "12345", "Kovács Éva", "", "Szélvész"),
         pair("54321", "Kovács Éva", "", "Szélvész"), false},
        {"horse number decides over the horse name", entrant("e", "", "Kovács Éva", "h-7", "Other"),
         pair("", "Kovács Éva", "H-7", "Szélvész"), true},
        {"another horse number", entrant("e", "", "Kovács Éva", "H-7", "Szélvész"),
         pair("", "Kovács Éva", "H-8", "Szélvész"), false},
        {"number licence on the web", json{{"license_no", 12345}, {"rider_name", "X"}, {"horse_name", "Y"}},
         pair("12345", "A", "", "Y"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(championship_entrant_matches(c.entrant, c.rider), c.matches);
    }
}

TEST(ChampionshipFinalTest, ParticipationTakesTheFirstActiveMatchingEntrant)
{
    // The names would match, so only the inactive flag can keep this entrant out. Entrants built
    // without the flag count as active.
    json inactive = entrant("e1", "", "Kovács Éva", "", "Szélvész", "Ifjúsági");
    inactive["active"] = false;
    const json list =
        json::array({championship(json::array({inactive}), {{"id", "first"}}),
                     championship(json::array({entrant("e2", "", "KOVÁCS ÉVA", "", "szélvész", "")}),
                                  {{"id", "second"}, {"name", ""}})});
    // The first pair is entered nowhere, so the search must go on to the second.
    const std::vector<ChampionshipPair> riders = {pair("", "Nagy Péter", "", "Villám"),
                                                  pair("", "kovacs eva", "", "Szelvesz")};

    const ChampionshipParticipation found =
        championship_participation_for_competition(list, "E1", "C1", riders);
    EXPECT_TRUE(found.available);
    EXPECT_EQ(found.championship_id, "second"); // the inactive entrant never counts
    // The second championship has an empty name, which is replaced by this default. Its entrant's
    // empty category is reported as it is and doesn't make the participation unavailable.
    EXPECT_EQ(found.championship_name, "Bajnokság");
    EXPECT_EQ(found.championship_category, "");

    EXPECT_FALSE(championship_participation_for_competition(list, "E1", "C9", riders).available);

    // An entrant with a licence number is found by it alone, whatever the names say.
    const json by_licence =
        json::array({championship(json::array({entrant("e3", "L-7", "Kovács Éva", "", "Szélvész")}))});
    EXPECT_FALSE(championship_participation_for_competition(by_licence, "E1", "C1",
                                                            {pair("L-8", "Kovács Éva", "", "Szélvész")})
                     .available);
    EXPECT_TRUE(championship_participation_for_competition(by_licence, "E1", "C1",
                                                           {pair("l-7", "Someone Else", "", "szelvesz")})
                    .available);
    // With only the first championship left, its sole entrant is inactive and nothing is found.
    EXPECT_FALSE(
        championship_participation_for_competition(json::array({list[0]}), "E1", "C1", riders).available);
}

TEST(ChampionshipFinalTest, ParticipationKeepsToTheReferencesCategories)
{
    json item = championship(json::array({entrant("e1", "", "Kovács Éva", "", "Szélvész", "Ifjúsági"),
                                          entrant("e2", "", "Kovács Éva", "", "Szélvész", "")}));
    // A competition may be listed as an object instead of a bare id. Its "category" limits which
    // riders it applies to, and "championship_category" names the category they enter in the
    // championship.
    item["config"]["rounds"][0]["days"][0]["competitions"] =
        json::array({{{"external_id", "C1"}, {"category", "Junior"}, {"championship_category", "Ifjúsági"}}});

    // A rider of another class category finds no fitting reference.
    EXPECT_FALSE(championship_participation_for_competition(
                     json::array({item}), "E1", "C1", {pair("", "Kovács Éva", "", "Szélvész", "Senior")})
                     .available);
    // "JUNIOR" folds to the reference's "Junior". Both entrants match by name, but the reported
    // category is the one the reference names.
    const ChampionshipParticipation found = championship_participation_for_competition(
        json::array({item}), "E1", "C1", {pair("", "Kovács Éva", "", "Szélvész", "JUNIOR")});
    ASSERT_TRUE(found.available);
    EXPECT_EQ(found.championship_category, "Ifjúsági");
}

TEST(ChampionshipFinalTest, StandingsForCategory)
{
    const json standings = {{"name", "Kupa"},
                            {"categories", json::array({{{"name", "Ifjúsági"}, {"rows", json::array()}},
                                                        {{"name", "Nyitott"}}})}};
    // The name is matched with accents, case and outer blanks ignored. The result keeps the other
    // fields of the standings but only the one category.
    const auto found = championship_standings_for_category(standings, " IFJUSAGI ");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->at("name"), "Kupa");
    ASSERT_EQ(found->at("categories").size(), 1U);
    EXPECT_EQ(found->at("categories")[0].at("name"), "Ifjúsági");

    // Without a name the choice between two categories is open, so nothing is returned. Once only
    // one is left, as at the end of this test, the empty name is enough.
    EXPECT_FALSE(championship_standings_for_category(standings, ""));
    EXPECT_FALSE(championship_standings_for_category(standings, "Senior"));
    json single = standings;
    single["categories"].erase(1);
    EXPECT_TRUE(championship_standings_for_category(single, ""));
}

TEST(ChampionshipFinalTest, FinalDayTotalKeepsTheBestCountedDays)
{
    struct Case
    {
        const char* name;
        json row_counted_days;
        json rule;
        json live;
        std::optional<double> total;
    };
    // The live figure replaces the stored value 1 of day d4, and d5 does not count. With live 4
    // the days are 4, 8, 0 and 4: the best three give 0 + 4 + 4 = 8, the best two 4, and all four
    // 16. A missing live figure gives 0 + 0 + 4 = 4. A rule without "scoring" is accepted, while
    // another scoring gives no total.
    const Case cases[] = {
        {"three counted days", 3, {{"scoring", "faults_sum"}}, 4, 8.0},
        {"counted days from the rule", nullptr, {{"counted_days", 2}}, 4, 4.0},
        {"no counted days anywhere", nullptr, json::object(), 4, 16.0},
        {"missing live figure counts 0", 3, json::object(), nullptr, 4.0},
        {"live figure not a number", 3, json::object(), "sok", std::nullopt},
        {"decimals", 3, json::object(), 0.1 + 0.2, 4.3},
        {"another scoring", 3, {{"scoring", "points"}}, 4, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json row = {{"rider", "Kovács Éva"},
                    {"horse", "Szélvész"},
                    {"days", json::array({{{"id", "d1"}, {"value", 4}},
                                          {{"id", "d2"}, {"value", 8}},
                                          {{"id", "d3"}, {"value", 0}},
                                          {{"id", "d4"}, {"value", 1}},
                                          {{"id", "d5"}, {"value", 0}, {"counts", false}}})}};
        // The key is left out, not set to null, when the case wants the count from the rule or
        // from nowhere.
        if (!c.row_counted_days.is_null()) {
            row["counted_days"] = c.row_counted_days;
        }
        const json context = {
            {"championship_results_only", true},
            {"day", {{"id", "d4"}}},
            {"standings", {{"categories", json::array({{{"rule", c.rule}, {"rows", json::array({row})}}})}}}};
        // Spelt without accents and with a double blank, so the row is found only if names are
        // folded.
        const auto rider = models::make_rider(1, "", "KOVACS  EVA", "", "szelvesz", "", "");
        const std::optional<double> total = championship_final_live_faults(&context, rider.get(), c.live);
        // Must be fatal: if a total came back where none is expected, the lines below would
        // dereference an empty optional.
        ASSERT_EQ(total.has_value(), c.total.has_value());
        if (total) {
            EXPECT_DOUBLE_EQ(*total, *c.total);
        }
    }
}

TEST(ChampionshipFinalTest, FinalDayTotalOnlyOnResultsOnlyFinals)
{
    const json context = {
        {"championship_results_only", false},
        {"standings",
         {{"categories", json::array({{{"rows", json::array({{{"rider", "A"}, {"horse", "B"}}})}}})}}}};
    const auto rider = models::make_rider(1, "", "A", "", "B", "", "");
    EXPECT_FALSE(championship_final_live_faults(&context, rider.get(), 4));
    EXPECT_FALSE(championship_final_live_faults(nullptr, rider.get(), 4));
    json results_only = context;
    results_only["championship_results_only"] = true;
    EXPECT_FALSE(championship_final_live_faults(&results_only, nullptr, 4));
    // This row has no days and no rule, so the total is the live figure alone. The same data gave
    // nothing above while the flag was false.
    EXPECT_EQ(championship_final_live_faults(&results_only, rider.get(), 4), 4.0);
}

// The horse name is derived from the rider name in the same way as in row_of(), which is what lets
// a rider find its standings row.
models::RiderPtr rider_with(const std::string& name, const char* status)
{
    auto rider = models::make_rider(1, "", name, "", "Ló " + name, "", "");
    rider->status = status;
    return rider;
}

// The rank is passed as JSON so that a test can give null for an unranked row.
json row_of(const std::string& name, json rank)
{
    return {{"key", name}, {"rank", std::move(rank)}, {"rider", name}, {"horse", "Ló " + name}};
}

std::vector<std::string> names(const std::vector<ChampionshipSecondRoundRow>& rows)
{
    std::vector<std::string> out;
    for (const auto& row : rows) {
        out.push_back(row.rider->rider_name);
        // Checks that each rider was joined to its own row, which the list of names alone would
        // not show. It can't be a fatal assertion, because those need a function returning void.
        EXPECT_EQ(row.standing_row.at("rider"), row.rider->rider_name);
    }
    return out;
}

TEST(ChampionshipSecondRoundTest, CategoryByCategoryFromTheLastRankedPairToTheLeader)
{
    // The start order is mixed on purpose, since the result must follow the ranks. X has no rank
    // and Y was eliminated, so both drop out, while A2 with "VK" stays in.
    const models::RiderList riders = {rider_with("A1", "FINISHED"), rider_with("B1", "finished"),
                                      rider_with("A2", "VK"),       rider_with("A3", "FINISHED"),
                                      rider_with("B2", "FINISHED"), rider_with("A4", "FINISHED"),
                                      rider_with("X", "FINISHED"),  rider_with("Y", "EL")};
    const json standings = {
        {"categories",
         json::array({{{"name", "A"},
                       {"rows", json::array({row_of("A1", 1), row_of("A2", 2), row_of("A3", 3),
                                             row_of("A4", 4), row_of("X", nullptr), row_of("Y", 6)})}},
                      {{"name", "B"}, {"rows", json::array({row_of("B1", 1), row_of("B2", 2)})}},
                      {{"name", "C"}, {"rows", json::array({row_of("B1", 1)})}}})}};
    // The names are folded, so "a" and " B " select A and B, and the empty entry selects nothing.
    // Category C is left out.
    const json context = {{"standings", standings},
                          {"championship_categories", json::array({"a", " B ", ""})}};
    EXPECT_EQ(names(championship_second_round_rows(context, riders)),
              (std::vector<std::string>{"A4", "A3", "A2", "A1", "B2", "B1"}));

    // Naming no category uses them all.
    const json all = {{"standings", standings}};
    // B1 is ranked in both B and C and appears once for each, so a rider listed in several
    // categories is not reduced to one row.
    EXPECT_EQ(names(championship_second_round_rows(all, riders)),
              (std::vector<std::string>{"A4", "A3", "A2", "A1", "B2", "B1", "B1"}));
}

TEST(ChampionshipSecondRoundTest, RoundOneOverWithAnEliminationStartsWithTheLastRanked)
{
    // P5 still has rank 5 in the standings, but its "EL" status keeps it out, so P4 opens the
    // round although it is not in last place.
    const models::RiderList riders = {rider_with("P1", "FINISHED"), rider_with("P2", "FINISHED"),
                                      rider_with("P3", "FINISHED"), rider_with("P4", "VK"),
                                      rider_with("P5", "EL")};
    const json context = {
        {"standings",
         {{"categories",
           json::array({{{"name", "Nyitott"},
                         {"rows", json::array({row_of("P1", 1), row_of("P2", 2), row_of("P3", 3),
                                               row_of("P4", 4), row_of("P5", 5)})}}})}}}};
    EXPECT_EQ(names(championship_second_round_rows(context, riders)),
              (std::vector<std::string>{"P4", "P3", "P2", "P1"}));
}

TEST(ChampionshipFinalTest, AllResultsComplete)
{
    struct Case
    {
        const char* name;
        const char* mode;
        const char* status;
        const char* jump_off_status;
        bool jump_off_time;
        bool jump_off_active;
        bool candidates;
        bool complete;
    };
    // The mode decides what is still owed after the first round. Jump-off modes wait only if there
    // are candidates, whereas the two-round and two-phase modes need a second result even without
    // them. A finished second part needs a time; an eliminated one does not. The two-phase row
    // that is complete never sets the active flag, so the second phase does not depend on it.
    const Case cases[] = {
        {"plain class finished", "faults_time", "FINISHED", "NOT_STARTED", false, false, false, true},
        {"a rider still running", "faults_time", "RUNNING", "NOT_STARTED", false, false, false, false},
        {"jump-off due but not begun", "faults_time_jump_off", "FINISHED", "NOT_STARTED", false, false, true,
         false},
        {"no jump-off candidates", "faults_time_jump_off", "FINISHED", "NOT_STARTED", false, false, false,
         true},
        {"jump-off ridden", "style_jump_off", "FINISHED", "FINISHED", true, true, true, true},
        {"jump-off finished without a time", "style_jump_off", "FINISHED", "FINISHED", false, true, true,
         false},
        {"second round eliminated", "two_round", "VK", "EL", false, true, false, true},
        {"second round not active", "two_round", "FINISHED", "NOT_STARTED", false, false, false, false},
        {"second phase missing", "two_phase", "FINISHED", "NOT_STARTED", false, false, false, false},
        {"second phase ridden", "two_phase_continuous", "FINISHED", "VK", true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        models::Competition competition;
        auto rider = rider_with("A", c.status);
        rider->jump_off_status = c.jump_off_status;
        if (c.jump_off_time) {
            rider->jump_off_time = 40.5;
        }
        // The same rider pointer goes into the start list, the jump-off list and the candidates,
        // so the fields set above are seen through each of them.
        competition.startlist = {rider};
        competition.jump_off_active = c.jump_off_active;
        if (c.jump_off_active) {
            competition.jump_off_startlist = {rider};
        }
        const models::RiderList candidates = c.candidates ? models::RiderList{rider} : models::RiderList{};
        EXPECT_EQ(all_led_riders_finished(competition, c.mode, candidates), c.complete);
    }
    // A competition with no riders must not count as complete, though a plain "all riders are
    // done" loop would say so.
    EXPECT_FALSE(all_led_riders_finished(models::Competition{}, "faults_time", {}));
}

} // namespace
} // namespace vyx::competition
