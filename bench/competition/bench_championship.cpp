/*
 * Times the search for a class's riders among the entrants of many championships, in its longest
 * case. One builder makes the championships and another the start list, and the two are matched to
 * each other: their numbers and names differ everywhere except for one last rider and one last
 * entrant. Changing either builder alone can end the search early or leave it without a hit, and
 * the loop reports the latter as an error.
 */
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "competition/championship_final.h"

namespace
{

using nlohmann::json;
using vyx::competition::ChampionshipPair;

// Twenty public championships that all use the class, 400 accented entrants each; only the last
// rider of the start list is an entrant, of the last championship: the whole search runs.
json make_championships()
{
    json list = json::array();
    for (int c = 0; c < 20; ++c) {
        json entrants = json::array();
        for (int i = 0; i < 400; ++i) {
            const std::string n = std::to_string(c) + "-" + std::to_string(i);
            // Blank numbers vary the ways to match: entrant 1 has both, entrant 2 only a licence,
            // entrant 3 only a horse number, and every sixth from 0 on has names alone.
            entrants.push_back({{"id", "e" + n},
                                {"license_no", i % 3 == 0 ? "" : "L" + n},
                                {"rider_name", "Kovács Éva " + n},
                                {"horse_no", i % 2 == 0 ? "" : "H" + n},
                                {"horse_name", "Szélvész " + n},
                                {"category", i % 2 == 0 ? "Ifjúsági" : "Nyitott"}});
        }
        if (c == 19) {
            entrants.push_back({{"id", "last"},
                                {"rider_name", "Utolsó Lovas"},
                                {"horse_name", "Villám"},
                                {"category", "Nyitott"}});
        }
        // The class asked for, C1, stands in the object form, after a plain string entry that
        // names another class.
        json days =
            json::array({{{"id", "d1"},
                          {"event_id", "E1"},
                          {"competitions", json::array({"C0", {{"external_id", "C1"}, {"category", ""}}})},
                          {"competition_external_ids", json::array({"C2"})}}});
        list.push_back({{"id", "ch" + std::to_string(c)},
                        {"name", "Kupa " + std::to_string(c)},
                        {"is_public", true},
                        {"config", {{"rounds", json::array({{{"days", days}}})}, {"entrants", entrants}}}});
    }
    return list;
}

std::vector<ChampionshipPair> make_riders()
{
    std::vector<ChampionshipPair> riders;
    for (int i = 0; i < 249; ++i) {
        const std::string n = std::to_string(i);
        // Filled by position: licence, rider, horse number, horse, category. The prefixes R and X
        // keep these numbers apart from the entrants' L and H.
        riders.push_back({"R" + n, "Nagy Péter " + n, "X" + n, "Bátor " + n, i % 2 == 0 ? "Ifjúsági" : ""});
    }
    // Without numbers, this rider can match by names only, and only once case, the double space
    // and the missing accent are evened out.
    riders.push_back({"", "UTOLSÓ  lovas", "", "villam", "Nyitott"});
    return riders;
}

void BM_ChampionshipParticipation(benchmark::State& state)
{
    const json championships = make_championships();
    const std::vector<ChampionshipPair> riders = make_riders();
    for (auto _ : state) {
        const auto answer =
            vyx::competition::championship_participation_for_competition(championships, "E1", "C1", riders);
        // Guards the measurement: a search that finds nobody would still yield a time, but not of
        // the work meant here.
        if (!answer.available) {
            state.SkipWithError("the last rider was not found");
        }
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_ChampionshipParticipation)->Unit(benchmark::kMillisecond);

} // namespace
