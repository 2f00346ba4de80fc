/*
 * Checks how WarmApp's running totals become the final day's own faults, and how long the
 * carried-point markers behind that are cached. SetUp() stores one pair with 8.01 faults from day
 * one and an unstarted entry in the final. The tests then call the WarmApp functions directly on
 * the fixture's session, and move the fixture's clock forward instead of waiting.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "../championship/championship_fixture.h"
#include "web/platform/record_store.h"
#include "web/platform/settings.h"
#include "web/platform/tables.h"
#include "web/warmapp/warmapp_results.h"

namespace vyx::web::championship::test
{
namespace
{

using namespace std::chrono_literals;
using Plain = common::Json;

// Kiss Anna carries 8.01 from day one into the final day, where WarmApp times competition "4".
class WarmAppCarriedPoints : public ChampionshipTest
{
protected:
    void SetUp() override
    {
        ChampionshipTest::SetUp();
        // A skip in the base SetUp() only returns from that function, so it has to be checked here
        // before the database is used.
        if (IsSkipped())
            return;
        day_one = competition("1");
        StartSpec carried;
        carried.faults = 8.01;
        day_one_entry = start(day_one, 1, "Kiss Anna", "Aranyló", carried);
        final_id = competition("4", "live", "faults_time", "E1", "2026-05-04T08:00:00Z");
        // Faults and time are emptied as well as the status, so the final entry begins without a
        // result.
        StartSpec waiting;
        waiting.status = "not_started";
        waiting.faults.reset();
        waiting.time.reset();
        final_entry = start(final_id, 1, "Kiss Anna", "Aranyló", waiting);
        // The rounds refer to competitions by external id, "1" for day one and "4" for the day
        // flagged as final, and the entrant ties the pair to both.
        Json config = Json::object();
        config["rounds"] =
            rounds({day("d1", "2026-05-01", {"1"}), day("d4", "2026-05-04", {"4"}, Json{{"final", true}})});
        config["categories"] = list({category("Junior")});
        config["entrants"] = list({entrant("a", "Kiss Anna", "Aranyló", "Junior")});
        championship(config);
        s().commit();
        final_row = *find(s(), tables::COMPETITIONS, Value{final_id});
    }

    std::int64_t day_one = 0;
    std::int64_t day_one_entry = 0;
    std::int64_t final_id = 0;
    std::int64_t final_entry = 0;
    // An empty record holds the place until SetUp() reads the real row.
    Record final_row{std::string_view("competitions")};
};

TEST_P(WarmAppCarriedPoints, RunningTotalsLoseTheCarriedPointsOnlyWhenTheSettingSaysTheyHoldThem)
{
    struct Case
    {
        // With the setting on, 12.01 less the carried 8.01 shows as 4.0; with it off, 12.01 is
        // taken as the day's own score and left alone.
        bool adds_carried;
        double shown_faults;
        bool converted;
    };
    // One marker-cache identity per case and backend, so none reads another's cached markers.
    static const char engines[2][2] = {};
    // Only the addresses matter: the backend picks the row and index the column, giving four
    // distinct keys. Being static, they stay distinct for the whole run.
    const auto* engine = engines[GetParam() == "sqlite" ? 0 : 1];
    int index = 0;
    for (const Case& c : {Case{true, 4.0, true}, Case{false, 12.01, false}}) {
        SCOPED_TRACE(c.adds_carried ? "setting on" : "setting off");
        Settings settings;
        settings.warmapp_adds_championship_carried_points = c.adds_carried;
        Plain payload = {{"current_rider", "Kiss Anna"},
                         {"current_horse", "Aranyló"},
                         {"current_start_order", 1},
                         {"faults", 12.01},
                         {"results", Plain::array({{{"rider", "Kiss Anna"},
                                                    {"horse", "Aranyló"},
                                                    {"start_order", 1},
                                                    {"status", "FINISHED"},
                                                    {"faults", 12.01},
                                                    {"combined_faults", 12.01},
                                                    {"time", 61.5},
                                                    {"jump_off_faults", nullptr}}})}};
        // The payload is changed in place, both in the result row and in the top-level faults of
        // the current rider.
        warmapp::normalize_warmapp_championship_carried_points(s(), settings, final_row, payload,
                                                               &engine[index++]);
        const auto& row = payload["results"][0];
        // 12.01 - 8.01 need not be exactly 4.0 in binary, hence the comparison with a small
        // tolerance.
        EXPECT_DOUBLE_EQ(row["faults"].get<double>(), c.shown_faults);
        EXPECT_DOUBLE_EQ(row["combined_faults"].get<double>(), c.shown_faults);
        EXPECT_DOUBLE_EQ(payload["faults"].get<double>(), c.shown_faults);
        // The extra fields appear only after a conversion. They keep the original 12.01 and the
        // 8.01 taken off, so the total can still be traced.
        EXPECT_EQ(row.contains("warmapp_championship_total"), c.converted);
        EXPECT_EQ(payload.contains("warmapp_championship_total"), c.converted);
        if (c.converted) {
            EXPECT_DOUBLE_EQ(row["warmapp_championship_total"].get<double>(), 12.01);
            EXPECT_DOUBLE_EQ(row["championship_carried_points"].get<double>(), 8.01);
            EXPECT_EQ(row["warmapp_faults_include_championship_base_points"], true);
            EXPECT_DOUBLE_EQ(payload["championship_carried_points"].get<double>(), 8.01);
        }

        // What is shown is what the start list keeps.
        EXPECT_EQ(warmapp::persist_warmapp_results(s(), final_row, payload), 1);
        const auto stored = *find(s(), tables::ENTRIES, Value{final_entry});
        EXPECT_DOUBLE_EQ(*stored.optional_real("faults"), c.shown_faults);
        EXPECT_EQ(stored.text("result_source"), "warmapp");
    }
}

TEST_P(WarmAppCarriedPoints, MarkersAreReusedForTwoSecondsAndTheCacheEmptiesAtItsBound)
{
    warmapp::MarkerCache cache;
    static const char engine = 0;
    // The first call computes the markers and starts their two seconds.
    EXPECT_DOUBLE_EQ(cache.markers(s(), final_row, &engine).at(0)["carried_points"].get<double>(), 8.01);

    // Day one changes: the cached list stands for 2 s, then the markers are computed again.
    auto changed = *find(s(), tables::ENTRIES, Value{day_one_entry});
    changed.set("faults", Value{4.0});
    update(s(), changed);
    s().commit();
    // At 1.9 s the old 8.01 is still served; 200 ms later the age is 2.1 s and the changed 4.0
    // comes through.
    clock.advance(1900ms);
    EXPECT_DOUBLE_EQ(cache.markers(s(), final_row, &engine).at(0)["carried_points"].get<double>(), 8.01);
    clock.advance(200ms);
    EXPECT_DOUBLE_EQ(cache.markers(s(), final_row, &engine).at(0)["carried_points"].get<double>(), 4.0);

    // 128 keys fill it; renewing a held key keeps them, a 129th key empties it first.
    static const char others[128] = {};
    // These 127 keys and the one for engine make 128, which leaves others[127] as the key that
    // goes over the bound.
    for (int i = 0; i < 127; ++i)
        cache.markers(s(), final_row, &others[i]);
    EXPECT_EQ(cache.size(), 128u);
    // After 3 s the entry for engine has expired, so the next call renews it in a full cache
    // without adding a key.
    clock.advance(3s);
    cache.markers(s(), final_row, &engine);
    EXPECT_EQ(cache.size(), 128u);
    // The new key finds the cache full, so the 128 held entries go and it remains alone.
    cache.markers(s(), final_row, &others[127]);
    EXPECT_EQ(cache.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Backends, WarmAppCarriedPoints, testing::ValuesIn(web::test::backends()),
                         web::test::backend_name);

} // namespace
} // namespace vyx::web::championship::test
