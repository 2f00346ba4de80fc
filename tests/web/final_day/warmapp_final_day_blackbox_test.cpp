/*
 * Plays a whole championship final through the running program, from round one to a decided
 * jump-off, with a fake WarmApp as the timing source. script() replaces the fake's record, the
 * program's loop picks it up, and payload_until() polls the live route until the expected stage
 * shows. Database sessions and other routes then confirm what was stored. The stages must run in
 * order, because each builds on results the program kept from the one before.
 */
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_warmapp.h"
#include "final_day_fixture.h"
#include "web/platform/tables.h"

namespace vyx::web::test
{
namespace
{

using nlohmann::json;

// The real program timing a two-round championship final from the WarmApp fake, its loop every 50 ms.
class WarmAppFinalDay : public FinalDayBlackBox
{
protected:
    void SetUp() override
    {
        // The fake has to be up first, because extra_env() passes its address to the program.
        fake.start();
        FinalDayBlackBox::SetUp();
    }

    vyx::test::EnvChanges extra_env() const override
    {
        return {{"VYX_WARMAPP_FIREBASE_URL", fake.base_url()},
                {"VYX_WARMAPP_PERSISTENCE_PERIOD_SECONDS", "0.05"},
                {"VYX_OFFICIAL_STARTLIST_FALLBACK", "0"}};
    }

    // Event 777: three Junior pairs carried 0, 4 and 8 from day one into the final, not started yet.
    void seed()
    {
        {
            auto s = database->session();
            Record row("events");
            row.set("id", "777").set("name", "Junior OB").set("information", "");
            row.set("is_public", Value{true}).set("live_enabled", Value{true}).set("live_source", "warmapp");
            row.set("championship_final", Value{true});
            insert(s, row);
            s.commit();
        }
        // Both competitions belong to event 777. The final's external id "2" is the one script()
        // sends as the competition being timed.
        const auto day1 = competition("777", "1", "Szombat", "faults_time", "2026-05-02T08:00:00Z");
        final_id = competition("777", "2", "Junior OB döntő", "two_round", "2026-05-03T08:00:00Z");
        json entrants = json::array();
        int order = 0;
        for (const auto& [rider, horse, carried] : pairs) {
            // The counter gives the start order in both competitions and the entrant key: 1
            // becomes "a", 2 "b" and 3 "c".
            ++order;
            start(day1, order, rider, horse, "finished", carried, 60.0);
            entry_ids.push_back(
                start(final_id, order, rider, horse, "not_started", std::nullopt, std::nullopt));
            entrants.push_back(
                entrant(std::string(1, static_cast<char>('a' + order - 1)), rider, horse, "Junior"));
        }
        // With jump_off_podium, a tie for a podium place is settled by a jump-off, which the last
        // part of the test depends on.
        auto config =
            final_config(json::array({{{"name", "Junior"}, {"tie_break", "jump_off_podium"}}}), entrants);
        // The days of the shared configuration are pointed at event 777, where this test keeps its
        // competitions.
        for (auto& day : config["rounds"][0]["days"])
            day["event_id"] = "777";
        // The final names its championship category: a jump-off belongs to one category.
        config["rounds"][0]["days"][1]["competitions"] =
            json::array({{{"external_id", "2"}, {"category", "Junior"}}});
        ASSERT_EQ(save("ob", config).status, 200);
    }

    // Times are in milliseconds, so 52000 is stored as 52.0 seconds. The faults are the total
    // WarmApp shows, carried points included, except in the jump-off.
    static json row(int order, const std::string& rider, const std::string& horse,
                    const std::string& category, double faults, int time_ms)
    {
        return {{"Athlete",
                 {{"StartOrder", order}, {"Name", rider}, {"HorseName", horse}, {"CategoryName", category}}},
                {"Alappalya", {{"Hibapont1", faults}, {"Ido1", time_ms}}},
                {"Position", order}};
    }

    // Each call replaces the full record, so rows that should still be visible have to be sent
    // again.
    void script(const json& athlete, const json& result, const json& rows)
    {
        fake.set_record("777",
                        {{"Online", true},
                         {"AthleteCount", 3},
                         {"Competition", {{"Id", "2"}, {"EventId", "777"}, {"Name", "Junior OB döntő"}}},
                         {"Athlete", athlete},
                         {"Result", result},
                         {"LastResults", rows}});
    }

    // The loop runs every 50 ms: reads the live answer until it shows the wanted state (until the
    // first snapshot the route answers that there is none yet).
    json payload_until(const std::function<bool(const json&)>& wanted)
    {
        json last;
        // At 20 ms a turn, 1500 turns allow at least 30 seconds; the loop ends early if the
        // program stops running.
        for (int i = 0; i < 1500 && child->running(); ++i) {
            http::ClientRequest request;
            request.url = base + "/api/live?event_id=777";
            request.throw_on_error_status = false;
            const auto response = client.send(request);
            if (response.status == 200) {
                last = json::parse(response.body)["payload"];
                if (wanted(last))
                    return last;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A timeout is recorded with the last payload, the championship and the program's output.
        // The test itself goes on with a null value.
        ADD_FAILURE() << "last payload: " << last.dump() << "\n"
                      << call("GET", "/api/championships/ob").body.dump() << "\n"
                      << child->output();
        return {};
    }

    // The third value is the points carried from day one. It sets the standing before the final:
    // Anna 0, Béla 4, Csilla 8.
    std::vector<std::tuple<std::string, std::string, double>> pairs = {
        {"Kiss Anna", "Aranyló", 0}, {"Nagy Béla", "Barna", 4}, {"Tóth Csilla", "Csillag", 8}};
    std::int64_t final_id = 0;
    std::vector<std::int64_t> entry_ids;
    vyx::test::FakeWarmApp fake;
};

TEST_P(WarmAppFinalDay, RoundOneFrozenRoundTwoTiedPodiumAndJumpOff)
{
    seed();
    // Round one: WarmApp's rows hold the championship totals, carried points included.
    script({}, json::object(),
           json::array({row(1, "Kiss Anna", "Aranyló", "Junior", 0, 51000),
                        row(2, "Nagy Béla", "Barna", "Junior", 4, 52000),
                        row(3, "Tóth Csilla", "Csillag", "Junior", 8, 53000)}));
    // The totals 0, 4 and 8 equal the carried points, so all three pairs rode clear and the
    // standing is unchanged.
    auto payload = payload_until([](const json& p) { return p.value("second_round_ready", false); });
    EXPECT_EQ(payload["timer_status"], "A 2. forduló kezdésére várunk");
    EXPECT_EQ(payload["second_round_started"], false);
    EXPECT_EQ(payload["competition"], "Junior OB döntő – 2. forduló");
    {
        // The start list keeps the day's own score: the carried points are taken out.
        auto s = database->session();
        const auto bela = *find(s, "entries", Value{entry_ids[1]});
        EXPECT_EQ(bela.text("status"), "finished");
        EXPECT_EQ(bela.text("result_source"), "warmapp");
        // WarmApp's 4 less the 4 carried leaves 0 for the day.
        EXPECT_DOUBLE_EQ(*bela.optional_real("faults"), 0.0);
        EXPECT_DOUBLE_EQ(*bela.optional_real("time_seconds"), 52.0);
    }
    auto round = call("GET", "/api/competitions/" + std::to_string(final_id) + "/second-round-startlist");
    ASSERT_EQ(round.status, 200);
    ASSERT_EQ(round.body["rows"].size(), 3u);
    // The start order is the standing reversed: Csilla with 8 opens the round and Anna with 0
    // closes it.
    EXPECT_EQ(round.body["rows"][0]["rider_name"], "Tóth Csilla");
    EXPECT_EQ(round.body["rows"][2]["rider_name"], "Kiss Anna");

    // Round two begins with the last of the standing in a second-round category, the clock running.
    script({{"StartOrder", 3},
            {"Name", "Tóth Csilla"},
            {"HorseName", "Csillag"},
            {"CategoryName", "Junior második forduló"}},
           {{"Start", 50'000'000}}, json::array());
    payload = payload_until([](const json& p) { return p.value("second_round_started", false); });
    EXPECT_EQ(payload["current_rider"], "Tóth Csilla");
    // WarmApp still calls Csilla number 3, her round-one order, but the answer shows her place in
    // the frozen list, which is 1.
    EXPECT_EQ(payload["current_order"], 1);

    // Round two's totals 8, 4 and 4: 0, 0 and 4 course faults; first place is tied.
    const std::string second = "Junior második forduló";
    // Csilla stays on 8 and Béla on 4 after clear rounds, while Anna moves from 0 to 4 and so
    // draws level with Béla.
    script({}, json::object(),
           json::array({row(3, "Tóth Csilla", "Csillag", second, 8, 49000),
                        row(2, "Nagy Béla", "Barna", second, 4, 50000),
                        row(1, "Kiss Anna", "Aranyló", second, 4, 48000)}));
    // The candidates come from the standings, which see round two once its results are stored.
    payload = payload_until([](const json& p) { return p.value("championship_jump_off_waiting", false); });
    EXPECT_EQ(payload["timer_status"], "Az összevetés kezdésére várunk");
    EXPECT_EQ(payload["competition"], "Junior OB döntő – Összevetés");
    // Only Anna and Béla, tied on 4, are called to the jump-off; Csilla on 8 is not.
    EXPECT_EQ(payload["upcoming"].size(), 2u);
    round = call("GET", "/api/competitions/" + std::to_string(final_id) + "/second-round-startlist");
    EXPECT_EQ(round.body["completed"], true);
    EXPECT_EQ(round.body["rows"][2]["jump_off_faults"], 4.0); // Anna's course faults alone

    // The jump-off: one of two finished leaves its record running, both finish it.
    const std::string jump_off = "Junior összevetés";
    // Anna's row is kept in a variable because the next script must repeat it, or her result would
    // be gone from the record.
    const json anna = row(1, "Kiss Anna", "Aranyló", jump_off, 0, 38000);
    script({{"StartOrder", 2}, {"Name", "Nagy Béla"}, {"HorseName", "Barna"}, {"CategoryName", jump_off}},
           {{"Start", 51'000'000}}, json::array({anna}));
    // Waiting for the result count as well as the active flag avoids catching a payload from
    // before Anna's row was read.
    payload = payload_until([](const json& p) {
        return p.value("championship_jump_off_active", false) && p["results"].size() == 1;
    });
    EXPECT_EQ(payload["results"][0]["rider"], "Kiss Anna");
    EXPECT_EQ(payload["results"][0]["rank"], 1);
    // A fresh session on each call shows the latest committed status. With no record it returns an
    // empty string, so records[0] is not touched.
    const auto record_status = [&] {
        auto s = database->session();
        const auto records = select(s, tables::CHAMPIONSHIP_TIE_BREAKS, {{"championship_id", Value{"ob"}}});
        EXPECT_EQ(records.size(), 1u);
        return records.empty() ? std::string() : records[0].text("status");
    };
    // Anna has finished but Béla is still riding, so her first rank is provisional and the record
    // stays open.
    EXPECT_EQ(record_status(), "running");

    script({}, json::object(), json::array({anna, row(2, "Nagy Béla", "Barna", jump_off, 4, 40000)}));
    payload = payload_until([](const json& p) {
        return p.value("championship_jump_off_active", false) && p["results"].size() == 2;
    });
    EXPECT_EQ(payload["results"][1]["rider"], "Nagy Béla");
    // Béla's 4 faults put him behind Anna's 0, so time does not come into it.
    EXPECT_EQ(payload["results"][1]["rank"], 2);
    // Both tied pairs now have a jump-off result, and that closes the record.
    EXPECT_EQ(record_status(), "finished");
}

INSTANTIATE_TEST_SUITE_P(Backends, WarmAppFinalDay, testing::Values("sqlite", "postgresql"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
} // namespace vyx::web::test
