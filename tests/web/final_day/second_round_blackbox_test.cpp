/*
 * Exercises the second round of a championship final through the HTTP routes, while direct
 * database sessions change or inspect rows behind them. Each test calls seed() first, because
 * final_id and entry_ids are used right after it. Reading a ready round freezes its start list as
 * version 1. An accepted override raises that version, and an override quoting an older version is
 * refused. The suite runs once for SQLite and once for PostgreSQL.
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

TEST_P(SecondRound, FreezesInReverseStandingAndTakesOperatorChanges)
{
    seed();
    // The first read does the freezing, so everything checked below belongs to version 1.
    const auto frozen = view();
    ASSERT_EQ(frozen.status, 200) << frozen.body;
    EXPECT_TRUE(frozen.body["ready"]);
    EXPECT_EQ(riders(frozen.body), (std::vector<std::string>{"Tóth Csilla", "Nagy Béla", "Kiss Anna"}));
    EXPECT_EQ(frozen.body["start_time"], "2026-05-03T14:30");
    EXPECT_EQ(frozen.body["version"], 1);
    // The first starter is Csilla with the highest total, 8 points. Faults count against a pair,
    // so the worst placed goes first and the leader last.
    EXPECT_EQ(frozen.body["rows"][0]["championship_start_total"], 8.0);
    // The ids follow seeding order, Anna, Béla, Csilla, which is the opposite of the frozen order.
    const auto anna = entry_ids[0], bela = entry_ids[1], csilla = entry_ids[2];

    struct Refusal
    {
        // Each tuple holds an entry id, its new start position and a status; an empty status
        // leaves the pair without a mark such as "wd".
        std::vector<std::tuple<std::int64_t, int, std::string>> rows;
        std::string category;
        std::string start_time;
        std::string text;
    };
    // Each case breaks one rule: a pair left out, Anna listed twice in place of Béla (the count is
    // still three), a gap in the positions (1, 2, 4), a category that is not there, and a time
    // without its date.
    for (const Refusal& r : {Refusal{{{anna, 1, ""}, {bela, 2, ""}},
                                     "Junior",
                                     "",
                                     "A befagyasztott pároslista résztvevői nem módosíthatók"},
                             Refusal{{{anna, 1, ""}, {anna, 2, ""}, {csilla, 3, ""}},
                                     "Junior",
                                     "",
                                     "A befagyasztott pároslista résztvevői nem módosíthatók"},
                             Refusal{{{anna, 1, ""}, {bela, 2, ""}, {csilla, 4, ""}},
                                     "Junior",
                                     "",
                                     "A startsorrendnek 1-től folyamatosnak kell lennie"},
                             Refusal{{{anna, 1, ""}, {bela, 2, ""}, {csilla, 3, ""}},
                                     "Senior",
                                     "",
                                     "A kiválasztott kategória nem található"},
                             Refusal{{{anna, 1, ""}, {bela, 2, ""}, {csilla, 3, ""}},
                                     "Junior",
                                     "14:30",
                                     "A kezdési idő formátuma hibás"}}) {
        SCOPED_TRACE(r.text);
        // The quoted version 1 is the current one, so the refusal must come from the content and
        // not from a version conflict.
        const auto answer = override_round(1, r.rows, r.category, r.start_time);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(detail(answer), r.text);
    }
    // Five refused overrides have left the version where it was.
    EXPECT_EQ(view().body["version"], 1);

    // Version 1 is quoted and accepted, which makes version 2. Béla is withdrawn but keeps the
    // second row; a withdrawal marks a pair and does not take it off the list.
    auto first =
        override_round(1, {{anna, 1, ""}, {bela, 2, "wd"}, {csilla, 3, ""}}, "Junior", "2026-05-03T15:00");
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(riders(first.body), (std::vector<std::string>{"Kiss Anna", "Nagy Béla", "Tóth Csilla"}));
    EXPECT_EQ(first.body["rows"][1]["status"], "wd");
    EXPECT_EQ(first.body["start_time"], "2026-05-03T15:00");
    EXPECT_TRUE(first.body["manual_authoritative"]);
    // Quoting version 2 is right here and produces version 3, with the order turned round again.
    ASSERT_EQ(override_round(2, {{anna, 3, ""}, {bela, 2, ""}, {csilla, 1, ""}}).status, 200);
    // The same version 2 is now out of date. The 409 text names version 3, so the operator knows
    // what to reload.
    const auto stale = override_round(2, {{anna, 1, ""}, {bela, 2, ""}, {csilla, 3, ""}});
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(detail(stale), "A lista időközben megváltozott (aktuális verzió: 3)");

    // The entries are empty in this request and the next, yet the answers speak of the
    // competition: it is checked before the list is.
    EXPECT_EQ(detail(call("PUT", "/api/admin/competitions/" + std::to_string(day1) + "/second-round-control",
                          {{"version", 1}, {"category", "Junior"}, {"entries", json::array()}}, admin())),
              "Ez nem kétfordulós bajnoki versenyszám");
    EXPECT_EQ(detail(call("PUT", "/api/admin/competitions/99999/second-round-control",
                          {{"version", 1}, {"category", "Junior"}, {"entries", json::array()}}, admin())),
              "A versenyszám nem található");
    // Without the admin() argument the request is turned away as unauthenticated, although the
    // competition exists.
    EXPECT_EQ(call("PUT", "/api/admin/competitions/" + std::to_string(final_id) + "/second-round-control",
                   {{"version", 1}, {"category", "Junior"}, {"entries", json::array()}})
                  .status,
              401);

    // The day-one competition has no second round until the setting switches it on.
    const auto plain = call("GET", "/api/competitions/" + std::to_string(day1) + "/second-round-startlist");
    // Version 0 stands for a round with no frozen state; the first freeze gives 1.
    EXPECT_EQ(plain.body["ready"], false);
    EXPECT_EQ(plain.body["version"], 0);
    // An unknown competition is an error, unlike a known one without a second round, which gets a
    // normal answer with ready false.
    EXPECT_EQ(call("GET", "/api/competitions/99999/second-round-startlist").status, 404);
}

TEST_P(SecondRound, RepairsRefreshedStartsAndDiscardsAfterADeletedEntry)
{
    seed();
    // The freeze has to happen before the entry is damaged, since the repair needs a kept copy of
    // the first-round result.
    ASSERT_TRUE(view().body["ready"]);
    // A start-list refresh rewrote one pair without its result: the next read writes it back.
    {
        auto s = database->session();
        auto entry = *find(s, "entries", Value{entry_ids[1]});
        // Status, faults and time are wiped from Béla's row, so the values found again below
        // cannot have come from the row itself.
        entry.set("status", "not_started").set_null("faults").set_null("time_seconds");
        update(s, entry);
        s.commit();
    }
    // A plain GET is enough to trigger the repair; the new session below then reads what it
    // stored.
    ASSERT_EQ(view().status, 200);
    {
        auto s = database->session();
        const auto entry = *find(s, "entries", Value{entry_ids[1]});
        EXPECT_EQ(entry.text("status"), "finished");
        EXPECT_EQ(entry.optional_real("faults"), 0.0);
        EXPECT_EQ(entry.optional_real("time_seconds"), 52.0);
        EXPECT_EQ(entry.text("result_source"), "warmapp");
    }
    // The override lifts the version to 2. Without it, the version 1 expected after the deletion
    // would not tell a new state from the old one.
    ASSERT_EQ(override_round(1, {{entry_ids[0], 1, ""}, {entry_ids[1], 2, ""}, {entry_ids[2], 3, ""}}).status,
              200);
    // Deleting a frozen entry discards the state; the remaining pairs freeze again from version 1.
    {
        auto s = database->session();
        remove(s, "entries", Value{entry_ids[0]});
        s.commit();
    }
    // The manual order had Béla ahead of Csilla. Seeing Csilla first again shows that the override
    // went away with the discarded state.
    const auto again = view();
    EXPECT_EQ(again.body["version"], 1);
    EXPECT_EQ(riders(again.body), (std::vector<std::string>{"Tóth Csilla", "Nagy Béla"}));
}

TEST_P(SecondRound, OfficialSecondResultsStartTheRoundAndWarmAppLeavingIsRemembered)
{
    seed();
    ASSERT_TRUE(view().body["ready"]);
    {
        auto s = database->session();
        auto entry = *find(s, "entries", Value{entry_ids[2]});
        // The jump_off columns of a two-round competition hold the second-round result. Csilla is
        // entry_ids[2] but starts first, so her result appears in rows[0].
        entry.set("result_source", "official")
            .set("jump_off_faults", Value{4.0})
            .set("jump_off_time", Value{48.5});
        update(s, entry);
        s.commit();
    }
    const auto started = view();
    // One stored second-round result out of three is enough for the round to count as started.
    EXPECT_TRUE(started.body["started"]);
    EXPECT_EQ(started.body["rows"][0]["status"], "finished");
    EXPECT_EQ(started.body["rows"][0]["jump_off_faults"], 4.0);

    // WarmApp timing another competition of the event marks a frozen, unstarted state; naming it again
    // leaves the mark.
    const auto other = competition("E1", "3", "Másik", "two_round", "2026-05-03T12:00:00Z");
    {
        // The result stored above made the round count as started, and a started round would not
        // be marked. The flag is therefore set back in the JSON text kept under the competition's
        // setting key.
        auto s = database->session();
        auto state = json::parse(setting_text(s, championship::setting_key(final_id)));
        state["started"] = false;
        set_setting_text(s, championship::setting_key(final_id), state.dump());
        s.commit();
    }
    // The rest of the test stays in one session, so the checks see the observed changes without a
    // commit.
    auto s = database->session();
    const auto final_row = *find(s, "competitions", Value{final_id});
    const auto other_row = *find(s, "competitions", Value{other});
    // The sequence is final, other, final: the first call records the final as the event's source,
    // the second moves away from it and the third comes back.
    championship::observe_warmapp_competition(s, final_row);
    championship::observe_warmapp_competition(s, other_row);
    championship::observe_warmapp_competition(s, final_row);
    const auto state = json::parse(setting_text(s, championship::setting_key(final_id)));
    EXPECT_EQ(state["source_switched_away"], true);
    // The source key follows the latest observed competition, so it names the final again even
    // though source_switched_away remains true.
    EXPECT_EQ(setting_text(s, championship::warmapp_source_key("E1")), std::to_string(final_id));
}

TEST_P(SecondRound, FinalDayControlRoutes)
{
    seed();
    const std::string base_path = "/api/admin/championships/ob";
    // No view() comes before this call, so the control route itself brings the round to ready.
    const auto control = call("GET", "/api/admin/championship-sunday-control", nullptr, admin());
    ASSERT_EQ(control.status, 200) << control.body;
    ASSERT_EQ(control.body["second_rounds"].size(), 1u);
    EXPECT_EQ(control.body["second_rounds"][0]["round"]["ready"], true);
    ASSERT_EQ(control.body["championship_categories"].size(), 1u);
    const auto& junior = control.body["championship_categories"][0];
    EXPECT_EQ(junior["second_round_competition_id"], final_id);
    // The category shows only the time of day, while the round keeps the full "2026-05-03T14:30".
    EXPECT_EQ(junior["second_round_start_time"], "14:30");
    EXPECT_EQ(junior["standings"]["rows"].size(), 3u);

    struct Case
    {
        std::string path;
        json body;
        int status;
        std::string text;
    };
    // "Senior" gives 400 on the course route but 404 on the plan route. A one-digit hour is
    // refused. Entrant "zz" is unknown, whereas "a" exists and already has a result, so its
    // withdrawal conflicts with that result.
    for (const Case& c :
         {Case{"/tie-break-course", {{"category", "Senior"}}, 400, "Ez nem összevetéses bajnoki kategória"},
          Case{
              "/sunday-category-control", {{"category", "Senior"}}, 404, "A bajnoki kategória nem található"},
          Case{"/sunday-category-control",
               {{"category", "Junior"}, {"start_time", "9:00"}},
               400,
               "A kezdési időt óra:perc formában add meg"},
          Case{"/sunday-status",
               {{"category", "Junior"}, {"entrant_key", "zz"}, {"status", "wd"}},
               404,
               "A bajnoki résztvevő nem található"},
          Case{"/sunday-status",
               {{"category", "Junior"}, {"entrant_key", "a"}, {"status", "wd"}},
               409,
               "Visszalépés csak nem létező eredménynél adható meg"}}) {
        SCOPED_TRACE(c.path + " " + c.body.dump());
        const auto answer = call("PUT", base_path + c.path, c.body, admin());
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_EQ(detail(answer), c.text);
    }
    // The same body succeeds for "ob" just below, so the 404 can only come from the championship
    // id in the path.
    EXPECT_EQ(call("PUT", "/api/admin/championships/nincs/sunday-status",
                   {{"category", "Junior"}, {"entrant_key", "a"}}, admin())
                  .status,
              404);

    // Clearing a withdrawal never set succeeds and leaves no category behind.
    const auto cleared =
        call("PUT", base_path + "/sunday-status", {{"category", "Junior"}, {"entrant_key", "a"}}, admin());
    // Leaving out the status is how a withdrawal is cleared. Entrant "a" has a result and was
    // refused "wd" above, but clearing is allowed.
    ASSERT_EQ(cleared.status, 200) << cleared.body;
    EXPECT_EQ(cleared.body["name"], "Junior");
    {
        auto s = database->session();
        EXPECT_EQ(setting_text(s, "championship_sunday_status:ob"), "{}");
    }

    // The category plan moves the round's start time; a finished record's course stays closed.
    const json course = {{"obstacles", {"1", "2", "3"}}, {"time_allowed", "45"}};
    // The plan gives only hours and minutes; the round keeps its date and becomes
    // "2026-05-03T15:45". The change counts like an override, so the version goes from 1 to 2.
    const auto plan =
        call("PUT", base_path + "/sunday-category-control",
             {{"category", "Junior"}, {"start_time", "15:45"}, {"tie_break_course", course}}, admin());
    ASSERT_EQ(plan.status, 200) << plan.body;
    EXPECT_EQ(plan.body["second_round"]["start_time"], "2026-05-03T15:45");
    EXPECT_EQ(plan.body["second_round"]["jump_off_course"], course);
    EXPECT_EQ(plan.body["second_round"]["version"], 2);
    {
        auto s = database->session();
        // The record is stored under "junior" in lower case, and the requests below still find it
        // with "Junior".
        Record record("championship_tie_breaks");
        record.set("championship_id", "ob")
            .set("category", "junior")
            .set("status", "finished")
            .set_json("course_json", course);
        insert(s, record);
        s.commit();
    }
    // An empty course differs from the stored one, so this is a real change to a finished record
    // and is refused.
    const auto closed = call("PUT", base_path + "/tie-break-course",
                             {{"category", "Junior"}, {"course", json::object()}}, admin());
    EXPECT_EQ(closed.status, 409);
    EXPECT_EQ(detail(closed), "A lezárt vagy hivatalos összevetés pályája már nem módosítható");
    // Resending the identical course is no change, so the new start time goes through and the
    // operator can submit the whole plan again.
    const auto same =
        call("PUT", base_path + "/sunday-category-control",
             {{"category", "Junior"}, {"start_time", "16:00"}, {"tie_break_course", course}}, admin());
    ASSERT_EQ(same.status, 200) << same.body;
    EXPECT_EQ(same.body["start_time"], "16:00");
    // Reading the time back through the other route shows that it was stored and not merely
    // echoed.
    EXPECT_EQ(call("GET", "/api/admin/championship-sunday-control", nullptr, admin())
                  .body["championship_categories"][0]["second_round_start_time"],
              "16:00");

    // The markers are public: no admin() argument is passed, and one comes back for each of the
    // three pairs.
    const auto markers =
        call("GET", "/api/competitions/" + std::to_string(final_id) + "/championship-entrants");
    ASSERT_EQ(markers.status, 200);
    EXPECT_EQ(markers.body.size(), 3u);
}

TEST_P(SecondRound, AFinalDayWithdrawalLetsTheRoundFreezeWithoutTheMissingStart)
{
    // Seeded with true, the round stays unready until entrant "c" is dealt with.
    seed("two_round", true);
    EXPECT_FALSE(view().body["ready"]);
    // The same request was refused for "a" in the routes test because a result existed; "c" has
    // none, so the withdrawal is accepted.
    const auto withdrawn = call("PUT", "/api/admin/championships/ob/sunday-status",
                                {{"category", "Junior"}, {"entrant_key", "c"}, {"status", "wd"}}, admin());
    ASSERT_EQ(withdrawn.status, 200) << withdrawn.body;
    const auto frozen = view();
    EXPECT_TRUE(frozen.body["ready"]);
    EXPECT_EQ(riders(frozen.body), (std::vector<std::string>{"Nagy Béla", "Kiss Anna"}));
}

TEST_P(SecondRound, AFaultsTimeFinalHasASecondRoundOnlyWhenSwitchedOn)
{
    seed("faults_time");
    // Version 0 and an empty second_rounds list show that being a final is not enough for a
    // faults_time competition.
    EXPECT_EQ(view().body["version"], 0);
    EXPECT_TRUE(call("GET", "/api/admin/championship-sunday-control", nullptr, admin())
                    .body["second_rounds"]
                    .empty());
    {
        auto s = database->session();
        // The switch belongs to a single competition, since its id ends the key. The running
        // program picks up the value on the next request.
        set_setting_text(s, "championship_round2_enabled:" + std::to_string(final_id), "true");
        s.commit();
    }
    const auto control = call("GET", "/api/admin/championship-sunday-control", nullptr, admin());
    ASSERT_EQ(control.body["second_rounds"].size(), 1u);
    EXPECT_EQ(control.body["second_rounds"][0]["competition_id"], final_id);
    EXPECT_TRUE(control.body["second_rounds"][0]["round"]["ready"]);
    EXPECT_EQ(riders(view().body), (std::vector<std::string>{"Tóth Csilla", "Nagy Béla", "Kiss Anna"}));
}

// On PostgreSQL: reads and overrides of one final from many threads at once, against writers that hold
// row locks on the same competition's entries, all come to an end.
TEST_P(SecondRound, ConcurrentReadsOverridesAndRowLockHoldersAllFinish)
{
    if (GetParam() != "postgresql")
        GTEST_SKIP() << "row locks are a PostgreSQL matter";
    seed();
    // Freezing before the threads start gives each override a version to build on.
    ASSERT_TRUE(view().body["ready"]);
    constexpr int THREADS = 6;
    constexpr int ROUNDS = 8;
    // Thread t writes only to failures[t], so the counters need no lock, and they are summed after
    // the joins.
    std::vector<int> failures(THREADS * 2, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                // Even threads read and odd ones override, three of each, next to six lock
                // holders: twelve threads in all.
                if (t % 2 == 0) {
                    if (view().status != 200)
                        ++failures[t];
                } else {
                    // Another thread may override between this read and the request below. The 409
                    // that follows is a correct outcome, so only other statuses count as failures.
                    const auto current = view().body["version"].get<int>();
                    const auto answer = override_round(
                        current, {{entry_ids[0], 3, ""}, {entry_ids[1], 2, ""}, {entry_ids[2], 1, ""}});
                    if (answer.status != 200 && answer.status != 409)
                        ++failures[t];
                }
            }
        });
        threads.emplace_back([&, t] {
            // A separate Database keeps the row locks on connections of this thread's own.
            auto own = Database::open(database_url);
            for (int round = 0; round < ROUNDS; ++round) {
                auto s = own->session();
                // Locking the rows in id order keeps these writers from deadlocking one another.
                // The locks are held over the update until the commit.
                s.query("SELECT \"id\" FROM \"entries\" WHERE \"competition_id\" = :p0 ORDER BY \"id\" FOR "
                        "UPDATE",
                        {Value{final_id}}, {ColumnKind::integer});
                s.execute("UPDATE \"entries\" SET \"club\" = :p0 WHERE \"competition_id\" = :p1",
                          {Value{"Klub " + std::to_string(round)}, Value{final_id}});
                s.commit();
            }
            (void)t;
        });
    }
    // A join returns only when its thread has finished, so a lasting deadlock would show up as a
    // hang here and not as a failed expectation.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(std::accumulate(failures.begin(), failures.end(), 0), 0);
    EXPECT_TRUE(view().body["ready"]);
}

INSTANTIATE_TEST_SUITE_P(Backends, SecondRound, testing::Values("sqlite", "postgresql"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
} // namespace vyx::web::test
