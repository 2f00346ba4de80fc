/*
 * Runs the real web program against a fake WarmApp server and checks both ends, the public live
 * answer and the entries in the database. A test changes the record held by the fake; the
 * program's loop picks it up on its own, so the tests poll /api/live until the wanted state shows.
 * The fixture seeds the database through its own handle, and the tests read the written results
 * through the same one. The order is fixed: the fake runs first because its address goes into the
 * program's environment, then come the seed and the start.
 */
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/temp_dir.h"
#include "../../support/web/real_public_web.h"
#include "../web_database_fixture.h"
#include "fake_warmapp.h"
#include "http/client.h"
#include "web/platform/database.h"
#include "web/platform/record_store.h"

namespace vyx::web
{
namespace
{

namespace http = vyx::http;
using namespace std::chrono_literals;
using nlohmann::json;

// The real program with its WarmApp loop pointed at the fake, on SQLite or PostgreSQL.
class WarmAppBlackBox : public testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        // The skip comes before anything is started, so TearDown then meets a null db, which
        // reset() accepts.
        if (GetParam() == "postgresql" && !test::postgres_url())
            GTEST_SKIP() << "VYX_TEST_POSTGRES_URL is not set";
        fake.start();
        // Start::later only prepares the program: database_url is needed for the seed below, and
        // the event must be stored before the loop first looks for it.
        web = std::make_unique<vyx::test::RealPublicWeb>(
            dir.path(), GetParam(),
            vyx::test::EnvChanges{{"VYX_ADMIN_TOKEN", "warmapp-admin-token-of-thirty-two-characters"},
                                  {"VYX_WARMAPP_FIREBASE_URL", fake.base_url()},
                                  // The worker would ask the real portal for event 777.
                                  {"VYX_OFFICIAL_STARTLIST_FALLBACK", "0"}},
            vyx::test::RealPublicWeb::Start::later);
        database_url = web->database_url;
        // The event, its competition and start list, as the official import leaves them.
        db = Database::open(database_url);
        db->create_schema();
        auto session = db->session();
        Record event("events");
        event.set("id", "777")
            .set("name", "Tavaszi Kupa")
            .set("information", "")
            .set("is_public", Value{true});
        event.set("live_enabled", Value{true}).set("live_source", "warmapp");
        insert(session, event);
        Record competition("competitions");
        // External id 55 and the name are the ones record() puts into its Competition, which ties
        // the fake's record to this row.
        competition.set("event_id", "777").set("external_id", "55").set("name", "Kis Körverseny");
        competition_id = insert(session, competition).integer("id");
        for (int order = 1; order <= 5; ++order) {
            Record entry("entries");
            entry.set("competition_id", competition_id).set("start_order", order);
            entry.set("rider_name", "Lovas " + std::to_string(order))
                .set("horse_name", "Ló " + std::to_string(order));
            insert(session, entry);
        }
        // The program is a separate process and sees the rows only once they are committed.
        session.commit();

        web->start();
        // child is a borrowed pointer: web owns the process, and the pointer is valid only as long
        // as web is.
        child = web->child.get();
        base = web->base;
    }

    // Members are destroyed in reverse order, which would take web before db; the reset closes the
    // test's own handle while web still exists.
    void TearDown() override { db.reset(); }

    // Asks once for the state of event 777. Error statuses come back as ordinary responses and a
    // failed transfer as a default one, so live_until can go on polling through both.
    http::ClientResponse live()
    {
        http::ClientRequest request;
        request.url = base + "/api/live?event_id=777";
        request.throw_on_error_status = false;
        try {
            return client.send(request);
        } catch (const http::HttpError&) {
            return {};
        }
    }

    // The loop runs every 2 s: waits for the live answer to reach the wanted state.
    json live_until(const std::function<bool(int, const json&)>& wanted)
    {
        // 1500 rounds with 20 ms pauses give at least 30 s before the wait is given up; a program
        // that has exited ends it early.
        for (int i = 0; i < 1500 && child->running(); ++i) {
            const auto response = live();
            // The body is parsed for status 200 only, so a predicate has to test the status before
            // it looks into the body, which is null otherwise.
            json body = response.status == 200 ? json::parse(response.body) : json();
            if (wanted(response.status, body))
                return body;
            std::this_thread::sleep_for(20ms);
        }
        // ADD_FAILURE does not stop the test; the null value returned next is what the callers'
        // check for an object catches.
        ADD_FAILURE() << child->output();
        return {};
    }

    // Builds a record with rider 3 of 5 on course. result describes the current round and
    // last_results the ranked list; event_id is a parameter so that a record can belong to another
    // event.
    json record(const std::string& event_id, json result, json last_results) const
    {
        return {{"Online", true},
                {"AthleteCount", 5},
                {"Competition", {{"Id", "55"}, {"EventId", event_id}, {"Name", "Kis Körverseny"}}},
                {"Athlete", {{"StartOrder", 3}, {"Name", "Lovas 3"}, {"HorseName", "Ló 3"}}},
                {"Result", std::move(result)},
                {"LastResults", std::move(last_results)}};
    }

    vyx::test::TempDir dir;
    std::string database_url;
    std::unique_ptr<Database> db;
    std::int64_t competition_id = 0;
    vyx::test::FakeWarmApp fake;
    std::unique_ptr<vyx::test::RealPublicWeb> web;
    std::string base;
    vyx::test::ChildProcess* child = nullptr;
    http::HttpClient client;
};

TEST_P(WarmAppBlackBox, LiveFollowsTheRecordsAndResultsStay)
{
    // Rider 1 is the ranked row: his 65,432 ms are expected as 65.432 s in the database.
    const json finished = {{"Athlete", {{"StartOrder", 1}, {"Name", "Lovas 1"}, {"HorseName", "Ló 1"}}},
                           {"Alappalya", {{"Hibapont1", 4}, {"Ido1", 65432}}},
                           {"Position", 1}};
    // Rider 3 has finished, WarmApp has not ranked him yet: a provisional row.
    fake.set_record("777",
                    record("777", {{"Start", 36'000'000}, {"Finish", 36'061'500}}, json::array({finished})));
    // Two rows mean that the ranked row and the provisional one have both arrived.
    auto body = live_until(
        [](int status, const json& b) { return status == 200 && b["payload"]["results"].size() == 2; });
    ASSERT_TRUE(body.is_object());
    EXPECT_EQ(body["live_source"], "warmapp");
    EXPECT_EQ(body["payload"]["competition"], "Kis Körverseny");
    // Clear in 61.5 s: ranked ahead of the 4 faults.
    EXPECT_EQ(body["payload"]["results"][0]["rider"], "Lovas 3");
    EXPECT_EQ(body["payload"]["results"][0]["provisional"], true);
    EXPECT_EQ(body["payload"]["results"][0]["rank"], 1);
    EXPECT_EQ(body["payload"]["results"][0]["time"], 61.5);
    EXPECT_EQ(body["payload"]["results"][1]["rank"], 2);
    EXPECT_EQ(body["payload"]["upcoming"][0]["order"], 3);
    // The local copy keeps the headers reference on the next line valid.
    const auto requests = fake.requests();
    const auto& headers = requests.front().headers;
    EXPECT_EQ(headers.at("user-agent"), "VYX-Kavro/1");

    {
        // The block ends this session before the polling below starts.
        auto session = db->session();
        const auto entries = competition_entries(session, competition_id);
        ASSERT_EQ(entries.size(), 5u);
        EXPECT_EQ(entries[0].text("result_source"), "warmapp");
        EXPECT_EQ(entries[0].optional_real("time_seconds"), 65.432);
        EXPECT_EQ(entries[2].text("result_source"), "warmapp"); // the provisional row is written too
    }

    // A record of another event gives no snapshot; the written results stay.
    fake.set_record("777", record("778", json::object(), json::array()));
    // The returned body is not needed: a timeout is already reported inside live_until.
    live_until([](int status, const json&) { return status != 200; });
    auto session = db->session();
    EXPECT_EQ(competition_entries(session, competition_id)[0].text("result_source"), "warmapp");
}

TEST_P(WarmAppBlackBox, ClockAcrossMidnightPhasesAndOfficialEntries)
{
    {
        // The federation's published result of pair 1 outranks anything WarmApp says about it.
        auto session = db->session();
        // Stored before the fake gets its first record, so the loop meets the official result from
        // its first write on.
        auto official = competition_entries(session, competition_id)[0];
        official.set("result_source", "official").set("status", "finished").set("faults", Value{8.0});
        update(session, official);
        session.commit();
    }
    // Rider 1 appears here with 0 faults against the official 8. Rider 2 is the counter-check: his
    // 4 faults must still be written.
    const json ranked =
        json::array({{{"Athlete", {{"StartOrder", 1}, {"Name", "Lovas 1"}, {"HorseName", "Ló 1"}}},
                      {"Alappalya", {{"Hibapont1", 0}, {"Ido1", 60000}}},
                      {"Position", 1}},
                     {{"Athlete", {{"StartOrder", 2}, {"Name", "Lovas 2"}, {"HorseName", "Ló 2"}}},
                      {"Alappalya", {{"Hibapont1", 4}, {"Ido1", 62000}}},
                      {"Position", 2}}});
    // shown is the expected time in seconds. The three values differ, so an answer left from the
    // case before cannot end the wait, and they are exact in binary, which lets the predicate
    // compare with ==.
    const struct
    {
        const char* name;
        // Goes into ElbiralasMod. With code 10, MasodikFazisFolytatas picks the phase: false
        // stands at FinalTime1, 29,500 ms or 29.5 s; true shows FinalTime2, 12,250 ms or 12.25 s,
        // with the timer running.
        int judging_mode;
        // Start and Finish are milliseconds of the day, so the first case has a Finish below its
        // Start: 86,400,000 - 86,390,000 + 20,000 = 30,000 ms.
        json result;
        double shown;
        bool running;
    } cases[] = {
        // 23:59:50 to 00:00:20.
        {"a start before midnight", 0, {{"Start", 86'390'000}, {"Finish", 20'000}}, 30.0, false},
        {"code 10 between the phases",
         10,
         {{"Start", 36'000'000},
          {"Split", 36'029'500},
          {"FinalTime1", 29'500},
          {"MasodikFazisFolytatas", false}},
         29.5,
         false},
        {"code 10 in the second phase",
         10,
         {{"Start", 36'000'000},
          {"Split", 36'029'500},
          {"FinalTime1", 29'500},
          {"FinalTime2", 12'250},
          {"MasodikFazisFolytatas", true}},
         12.25,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto status = record("777", c.result, ranked);
        status["Competition"]["ElbiralasMod"] = c.judging_mode;
        fake.set_record("777", status);
        const auto body = live_until(
            [&](int code, const json& b) { return code == 200 && b["payload"]["time_seconds"] == c.shown; });
        ASSERT_TRUE(body.is_object());
        EXPECT_EQ(body["payload"]["timer_running"], c.running);
    }
    auto session = db->session();
    const auto entries = competition_entries(session, competition_id);
    EXPECT_EQ(entries[0].text("result_source"), "official");
    EXPECT_EQ(entries[0].optional_real("faults"), 8.0);
    EXPECT_EQ(entries[1].text("result_source"), "warmapp");
    EXPECT_EQ(entries[1].optional_real("faults"), 4.0);
}

// The names reach the fixture through GetParam(), so the tests above run once per backend,
// PostgreSQL being skipped where no server is configured.
INSTANTIATE_TEST_SUITE_P(Backends, WarmAppBlackBox, testing::Values("sqlite", "postgresql"),
                         test::backend_name);

} // namespace
} // namespace vyx::web
