/*
 * Runs apply_warmapp_round on hand-written WarmApp payloads against a frozen second round and
 * checks two outcomes: the live payload it returns and the state document it changes in place. The
 * fixture supplies the competition row and the builders for state and payloads. Within a test the
 * same state goes from call to call, so the calls build on each other: a start, a merged result or
 * a jump-off flag set by one is there for the next. A plain table test covers the fault arithmetic
 * on its own.
 */
#include <cmath>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "../championship/championship_fixture.h"
#include "web/championship/final_day/championship_rounds.h"
#include "web/platform/record_store.h"
#include "web/platform/settings_store.h"
#include "web/platform/tables.h"

namespace vyx::web::championship::test
{
namespace
{

using Plain = common::Json;

TEST(WarmAppCourseFaults, TheCarriedScoreIsTakenOutAndRoundedHalfUp)
{
    struct Case
    {
        std::optional<double> total;
        std::optional<double> carried;
        std::optional<double> faults;
    };
    // The carried score is subtracted, the rest is rounded half up and held at zero or above: 5.09
    // - 4.0 = 1.09 gives 1, 4.5 gives 5, and 2.0 - 3.5 gives 0. A missing total gives no faults at
    // all, while a missing carried score counts as zero. The double just below 4.0 must still give
    // 4, where cutting off the fraction would give 3.
    for (const Case& c : {Case{3.10, 2.01, 1.0}, Case{2.0, 3.5, 0.0}, Case{std::nullopt, 2.0, std::nullopt},
                          Case{5.09, 4.0, 1.0}, Case{4.49, std::nullopt, 4.0}, Case{4.5, 0.0, 5.0},
                          Case{std::nextafter(4.0, 0.0), 0.0, 4.0}, Case{12.3, 4.3, 8.0}}) {
        SCOPED_TRACE(c.total ? std::to_string(*c.total) : "null");
        EXPECT_EQ(warmapp_current_course_faults(c.total, c.carried), c.faults);
    }
}

// A frozen second round of one category, written as the stored state document: rows in start order
// of round two, with their round-one results and the standing they bring.
class WarmAppRound : public ChampionshipTest
{
protected:
    void SetUp() override
    {
        ChampionshipTest::SetUp();
        // A skip in the base SetUp ends that function alone, so this one has to stop by itself
        // before it touches the database.
        if (IsSkipped())
            return;
        final_id = competition("2", "live", "two_round", "E1", "2026-05-03T08:00:00Z");
        competition_row = *find(s(), tables::COMPETITIONS, Value{final_id});
    }

    // (rider, horse, carried total, round-one faults, round-one time, operator status)
    using RowSpec = std::tuple<std::string, std::string, double, double, double, std::string>;
    // Row ids count up from 101 and both order fields from 1, following the sequence of the list,
    // so the first rider's result is found under the key "101". Every row is in category Junior,
    // which the payloads have to fit.
    Json state_of(const std::vector<RowSpec>& rows)
    {
        Json state = Json::object();
        state["ready"] = true;
        state["started"] = false;
        Json list = Json::array();
        std::int64_t id = 100;
        for (const auto& [rider, horse, carried, faults, time, status] : rows) {
            Json row = Json::object();
            row["id"] = ++id;
            row["start_order"] = id - 100;
            row["rider_name"] = rider;
            row["horse_name"] = horse;
            row["category"] = "Junior";
            row["status"] = status;
            row["second_round_order"] = id - 100;
            row["first_round_faults"] = faults;
            row["first_round_time"] = time;
            row["championship_start_total"] = carried;
            list.push_back(row);
        }
        state["rows"] = list;
        // Results are keyed by the row id as text; an empty object means that no second result has
        // been merged yet.
        state["second_results"] = Json::object();
        state["version"] = 1;
        return state;
    }

    static Plain row(const std::string& rider, const std::string& horse, double faults, double time,
                     const std::string& category = "Junior", const std::string& status = "FINISHED")
    {
        return {{"rider", rider}, {"horse", horse},       {"faults", faults},
                {"time", time},   {"category", category}, {"status", status}};
    }

    // The fixed faults 4 and time 12.5 at the end are the running figures of the current athlete,
    // separate from the listed results.
    static Plain payload(const Plain& results, const std::string& current_rider = "",
                         const std::string& current_horse = "", const std::string& current_category = "",
                         bool running = false)
    {
        return {{"current_rider", current_rider},
                {"current_horse", current_horse},
                {"current_category", current_category},
                {"timer_running", running},
                {"results", results},
                {"faults", 4},
                {"time_seconds", 12.5}};
    }

    std::int64_t final_id = 0;
    // A Record is constructed with its table name; SetUp replaces this placeholder with the stored
    // row.
    Record competition_row{std::string_view("competitions")};
};

TEST_P(WarmAppRound, RoundOneRowsMergeNothingUntilRoundTwoReallyStarts)
{
    std::optional<Json> state = state_of({{"Tóth Csilla", "Csillag", 8, 0, 51, "not_started"},
                                          {"Nagy Béla", "Barna", 4, 0, 52, "not_started"}});
    // WarmApp still lists round one: the same faults (or the championship total) and the same time.
    auto out = apply_warmapp_round(
        s(), competition_row,
        payload(Plain::array({row("Tóth Csilla", "Csillag", 0, 51), row("Nagy Béla", "Barna", 4, 52)})),
        Plain::object(), state);
    // Csilla's row repeats her round-one faults 0 and Béla's his championship total 4, both with
    // their old times 51 and 52, so neither may pass for a second result.
    EXPECT_FALSE((*state)["started"]);
    EXPECT_TRUE((*state)["second_results"].empty());
    EXPECT_EQ(out["timer_status"], "A 2. forduló kezdésére várunk");
    EXPECT_EQ(out["competition"], "Versenyszám 2 – 2. forduló");
    EXPECT_EQ(out["upcoming"].size(), 2u);

    // The current athlete, an active row, in a "második forduló" category with the clock running.
    out = apply_warmapp_round(
        s(), competition_row,
        payload(Plain::array(), "TÓTH  Csilla", "Csillag", "Junior Második Forduló", true), Plain::object(),
        state);
    // The rider was found although the payload writes the name in capitals with a doubled space.
    // The flag stays set in state for the next call.
    EXPECT_TRUE((*state)["started"]);
    EXPECT_EQ(out["current_jump_off_faults"], 4.0);
    // The payload's 4 belongs to round two and is reported above as it came, without the carried 8
    // being taken off; faults shows 0, Csilla's figure from round one.
    EXPECT_EQ(out["faults"], 0.0);
    EXPECT_EQ(out["upcoming"][0]["status"], "Versenyzik");

    // A genuine second result: WarmApp's championship total 12.3 holds 4 course faults over the 8 carried.
    out = apply_warmapp_round(s(), competition_row,
                              payload(Plain::array({row("Tóth Csilla", "Csillag", 12.3, 49.5)})),
                              Plain::object(), state);
    // 12.3 - 8 = 4.3 rounds to 4 course faults. The combined faults are then 0 + 4 = 4, and the
    // championship total is kept as 8 + 4 = 12, without the fraction.
    const Json& result = (*state)["second_results"]["101"];
    EXPECT_EQ(result["jump_off_faults"], 4.0);
    EXPECT_EQ(result["jump_off_time"], 49.5);
    EXPECT_EQ(result["combined_faults"], 4.0);
    EXPECT_EQ(result["warmapp_championship_total"], 12.0);
    EXPECT_EQ(result["faults"], 0.0);
    EXPECT_EQ((*state)["faults_basis"], "championship_total_v1");
    EXPECT_EQ(out["results"].size(), 1u);
    // Saved as it was merged.
    const auto stored = Json::parse(setting_text(s(), setting_key(final_id)));
    EXPECT_EQ(stored["second_results"]["101"]["jump_off_faults"], 4.0);
}

TEST_P(WarmAppRound, ACompletedRoundTwoWaitsForAJumpOffOnlyWhenThePodiumIsTied)
{
    struct Case
    {
        std::vector<double> totals;
        bool tied;
    };
    // The first case ties for first place and the second ties third with fourth, which still
    // leaves the podium open. In the last case all four totals differ, so the round is simply
    // over.
    for (const Case& c : {Case{{4, 4, 8, 12}, true}, Case{{0, 4, 8, 8}, true}, Case{{0, 4, 8, 12}, false}}) {
        SCOPED_TRACE(::testing::PrintToString(c.totals));
        std::vector<RowSpec> rows;
        // Round-one faults and times are the same for everyone, so the carried totals alone
        // separate the riders. The status "finished" is what marks the round as complete, since
        // second_results is empty and the payload lists nothing.
        for (std::size_t i = 0; i < c.totals.size(); ++i)
            rows.emplace_back("Lovas " + std::to_string(i), "Ló " + std::to_string(i), c.totals[i], 0, 50,
                              "finished");
        std::optional<Json> state = state_of(rows);
        const auto out =
            apply_warmapp_round(s(), competition_row, payload(Plain::array()), Plain::object(), state);
        EXPECT_EQ(out["championship_jump_off_waiting"], c.tied);
        EXPECT_EQ(out["timer_status"],
                  c.tied ? "Az összevetés kezdésére várunk" : "A 2. forduló befejeződött");
        // With nobody left to ride, the position stands at the last of the four rows and no rider
        // is named.
        EXPECT_EQ(out["start_position"], 4);
        EXPECT_EQ(out["current_rider"], "");
    }
}

TEST_P(WarmAppRound, TheJumpOffTakesOverACompletedRoundAndPlacesEqualResultsApart)
{
    // Without a resolvable championship the jump-off leaves WarmApp's payload as it came.
    std::optional<Json> state = state_of(
        {{"Kiss Anna", "Aranyló", 0, 0, 50, "finished"}, {"Nagy Béla", "Barna", 0, 0, 51, "finished"}});
    const auto incoming = payload(Plain::array(), "Kiss Anna", "Aranyló", "Junior összevetés");
    // The payload comes back unchanged, yet the state is marked: the flag is set even when the
    // jump-off itself cannot be handled.
    EXPECT_EQ(apply_warmapp_round(s(), competition_row, incoming, Plain::object(), state), incoming);
    EXPECT_TRUE((*state)["jump_off_started"]);

    // A final day that feeds Junior from this competition, with a jump-off record of two entries.
    Json config = Json::object();
    Json final_day = day("d2", "2026-05-03", {}, Json{{"final", true}});
    // This ties the final day to the competition made in SetUp: the id "2" and the category name
    // have to match it, or the jump-off would again find no championship.
    final_day["competitions"] = Json::array({Json{{"external_id", "2"}, {"category", "Junior"}}});
    config["rounds"] = rounds({final_day});
    config["categories"] = list({category("Junior", Json{{"tie_break", "jump_off_podium"}})});
    championship(config);
    const auto session_id = tie_break("ob2026", "junior", "ready");
    // Rider and horse are the same as in the state and in the payload below, which is how the
    // three can be brought together.
    tie_break_entry(session_id, "a", 1, "Kiss Anna", "Aranyló", "not_started", std::nullopt, std::nullopt);
    tie_break_entry(session_id, "b", 2, "Nagy Béla", "Barna", "not_started", std::nullopt, std::nullopt);
    s().commit();

    auto out =
        apply_warmapp_round(s(), competition_row,
                            payload(Plain::array({row("Kiss Anna", "Aranyló", 0, 38.2, "Junior összevetés"),
                                                  row("Nagy Béla", "Barna", 0, 38.2, "Junior összevetés")}),
                                    "Nagy Béla", "Barna", "Junior összevetés"),
                            Plain::object(), state);
    EXPECT_TRUE(out["championship_jump_off_active"]);
    EXPECT_EQ(out["competition"], "Versenyszám 2 – Összevetés");
    ASSERT_EQ(out["results"].size(), 2u);
    // Both have 0 faults in 38.2, yet they get places 1 and 2 instead of sharing the first. Béla
    // is the current rider, so the current rank is his 2.
    EXPECT_EQ(out["results"][0]["rank"], 1);
    EXPECT_EQ(out["results"][1]["rank"], 2);
    EXPECT_EQ(out["current_rank"], 2);
    EXPECT_TRUE(out["upcoming"].empty());
    // The jump-off record in the database went from "ready" to "finished" through this one
    // payload, because both of its entries now have a result.
    const auto record = *find(s(), tables::CHAMPIONSHIP_TIE_BREAKS, Value{session_id});
    EXPECT_EQ(record.text("status"), "finished");
    EXPECT_EQ(record.integer("version"), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, WarmAppRound, testing::ValuesIn(web::test::backends()),
                         web::test::backend_name);

} // namespace
} // namespace vyx::web::championship::test
