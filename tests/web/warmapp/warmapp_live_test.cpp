/*
 * Tests the WarmApp client without the web program: fetching a status with its short cache and
 * fallback copies, matching it to an event, and turning it into a live payload with clock, ranking
 * and provisional row. The fetch tests talk to a fake server but take the age of cached copies
 * from a fake clock that they move by hand. The clock and ranking tests need no server: they build
 * a record, pass in a chosen moment and compare the payload.
 */
#include "web/warmapp/warmapp_live.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "common/errors.h"
#include "fake_warmapp.h"

namespace vyx::web::warmapp
{
namespace
{

using common::Json;
using namespace std::chrono_literals;

// Turns a Budapest wall-clock date and time into UTC. The result is dereferenced unchecked, so the
// arguments must form a valid date and time.
common::UtcTime budapest(const char* date, const char* time)
{
    return *common::budapest_to_utc(date, time);
}

// Milliseconds since local midnight, the usual form of Start, Finish and Split in these records:
// 10:01:02 gives 36,062,000.
double local_ms(int h, int m, int s)
{
    return ((h * 60.0 + m) * 60.0 + s) * 1000.0;
}

// A small record with rider 3 of event 777 on course and the given Result. mode becomes
// ElbiralasMod; tests add further fields, such as Paused or LastResults, to the returned object.
Json record(Json result, int mode = 0)
{
    return Json{{"Online", true},
                {"Competition",
                 {{"Id", "55"}, {"EventId", "777"}, {"Name", "Kis Körverseny"}, {"ElbiralasMod", mode}}},
                {"Athlete", {{"StartOrder", 3}, {"Name", "Kiss Anna"}, {"HorseName", "Csillag"}}},
                {"Result", std::move(result)}};
}

class WarmAppFetch : public ::testing::Test
{
protected:
    void SetUp() override { fake.start(); }
    // Points at the fixture's clock and cache, so calls within a test share one cache, and its
    // entries age only through clock.advance().
    WarmAppLoadOptions options() { return {&clock, &cache, nullptr}; }
    test::FakeWarmApp fake;
    common::FakeClock clock;
    WarmAppStatusCache cache;
};

TEST_F(WarmAppFetch, MalformedIdsAreRefusedBeforeAnyRequest)
{
    // Letters, a sign, a decimal point and a number of 13 digits are refused with the same
    // message.
    for (const char* id : {"12a", "1234567890123", "", " ", "-5", "1.5"}) {
        try {
            load_warmapp_status(id, fake.base_url(), 1s, options());
            ADD_FAILURE() << id;
        } catch (const UserError& error) {
            EXPECT_STREQ(error.what(), "A WarmApp versenyazonosítója csak szám lehet.") << id;
        }
    }
    // The id is checked before the network is used: the fake has seen no request.
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(WarmAppFetch, FetchesWithHeadersAndServesTheShortCache)
{
    fake.set_record("777", record(Json::object()));
    // The blanks around the id and the two trailing slashes must not matter: the plain spelling
    // below is answered from the same cache entry.
    const auto first = load_warmapp_status(" 777 ", fake.base_url() + "//", 2s, options());
    EXPECT_FALSE(first.fetch_failed);
    EXPECT_EQ(first.status["Competition"]["Name"], "Kis Körverseny");
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0].headers.at("accept"), "application/json");
    EXPECT_EQ(fake.requests()[0].headers.at("user-agent"), "VYX-Kavro/1");

    auto copy = load_warmapp_status("777", fake.base_url(), 2s, options());
    EXPECT_EQ(fake.hits("777"), 1); // 0 s old: from memory
    copy.status["Competition"]["Name"] = "changed";
    // At 340 ms the copy is still served from memory; 20 ms more make 360 ms and bring a second
    // request, so the limit lies between the two.
    clock.advance(340ms);
    EXPECT_EQ(load_warmapp_status("777", fake.base_url(), 2s, options()).status["Competition"]["Name"],
              "Kis Körverseny"); // callers never share the cached object
    EXPECT_EQ(fake.hits("777"), 1);
    clock.advance(20ms);
    load_warmapp_status("777", fake.base_url(), 2s, options());
    EXPECT_EQ(fake.hits("777"), 2);
}

TEST_F(WarmAppFetch, FailuresServeCopiesUpToFourHours)
{
    // null without any cached copy: the caller gets the record message.
    try {
        // No record was set for 778, and there is no earlier copy to fall back on, so the call has
        // to end in a UserError.
        load_warmapp_status("778", fake.base_url(), 2s, options());
        ADD_FAILURE();
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "A WarmApp nem adott élő állapotot ehhez a versenyhez.");
    }

    // A case stores one good copy, makes the fake answer badly and lets the copy age. An HTTP 500,
    // a null and an object without content count alike as failures. The copy is served at 240
    // minutes and refused at 241.
    struct Case
    {
        const char* name;
        test::FakeWarmApp::Mode mode;
        Json later; // what the fake answers after the first fetch
        std::chrono::minutes age;
        bool served;
    };
    const Case cases[] = {
        {"500, 3 h", test::FakeWarmApp::Mode::error, record(Json::object()), 180min, true},
        {"null, 4 h", test::FakeWarmApp::Mode::record, Json(), 240min, true},
        {"empty object, 1 h", test::FakeWarmApp::Mode::record, Json::object(), 60min, true},
        {"500, 5 h", test::FakeWarmApp::Mode::error, record(Json::object()), 300min, false},
        {"null, 4 h 1 min", test::FakeWarmApp::Mode::record, Json(), 241min, false},
    };
    for (const auto& c : cases) {
        // A fresh cache per case, so the only copy it can serve is the one fetched in this round.
        WarmAppStatusCache own;
        WarmAppLoadOptions opts{&clock, &own, nullptr};
        // The mode is put back first, since the case before may have left the fake answering with
        // errors.
        fake.set_mode("777", test::FakeWarmApp::Mode::record);
        fake.set_record("777", record(Json::object()));
        load_warmapp_status("777", fake.base_url(), 2s, opts);
        fake.set_mode("777", c.mode);
        fake.set_record("777", c.later);
        clock.advance(c.age);
        if (c.served) {
            const auto stale = load_warmapp_status("777", fake.base_url(), 2s, opts);
            EXPECT_TRUE(stale.fetch_failed) << c.name;
            EXPECT_EQ(stale.status["Competition"]["Name"], "Kis Körverseny") << c.name;
            // A failed fetch never refreshes the entry: the copy keeps ageing.
            EXPECT_TRUE(load_warmapp_status("777", fake.base_url(), 2s, opts).fetch_failed) << c.name;
        } else {
            // The exception type is left open because the two cases that end here fail
            // differently, one with an HTTP error and one with a null record.
            EXPECT_ANY_THROW(load_warmapp_status("777", fake.base_url(), 2s, opts)) << c.name;
        }
    }
}

TEST_F(WarmAppFetch, AHeldAnswerTimesOutAndFallsBackToTheCopy)
{
    fake.set_record("777", record(Json::object()));
    load_warmapp_status("777", fake.base_url(), 2s, options());
    fake.set_mode("777", test::FakeWarmApp::Mode::held);
    // One second is past the short cache, so the next call has to go to the server.
    clock.advance(1s);
    // Nothing moves the fake clock during the call, so the 150 ms run out in real time.
    const auto stale = load_warmapp_status("777", fake.base_url(), 150ms, options());
    EXPECT_TRUE(stale.fetch_failed);
    // Lets the held answer go before the fixture is torn down.
    fake.release();
}

TEST(WarmAppMatch, EventIdsCompareTrimmed)
{
    // A record without EventId is accepted for the event asked for. Otherwise blanks on either
    // side are ignored, and the number 777 compares like the text.
    const struct
    {
        Json competition;
        const char* event;
        bool match;
    } cases[] = {
        {Json::object(), "777", true},          {{{"EventId", " 777 "}}, "777", true},
        {{{"EventId", " 777 "}}, "778", false}, {{{"EventId", 777}}, " 777", true},
        {{{"EventId", ""}}, "778", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(warmapp_status_matches_event(Json{{"Competition", c.competition}}, c.event), c.match)
            << c.competition.dump() << " " << c.event;
}

TEST(WarmAppClock, MidnightCountdownAndPhases)
{
    const auto day2 = [](const char* time) { return budapest("2026-05-02", time); };
    // The same moment as in the first case, but as epoch milliseconds, to show that both forms of
    // Start give 15 s.
    const double start_epoch =
        std::chrono::duration<double, std::milli>(budapest("2026-05-01", "23:59:50").time_since_epoch())
            .count();
    struct Case
    {
        const char* name;
        Json record;
        common::UtcTime now;
        double shown;
        bool running;
    };
    // From 23:59:50 to 00:00:05 is 15 s; 45,000 means 00:00:45, so 00:01:00 gives 15 s too. In
    // mode 10 the clock stands at FinalTime1, 39.5 s, between the phases, not at the 40 s up to
    // Split. The second phase counts from Split, 10:00:40 to 10:01:00, less Szunet2 of 2,000 ms:
    // 18 s. In mode 6 without a Split, 11 s less Szunet1 of 1,000 ms leave 10 s.
    const Case cases[] = {
        {"start before midnight", record({{"Start", local_ms(23, 59, 50)}}), day2("00:00:05"), 15.0, true},
        {"start as epoch number", record({{"Start", start_epoch}}), day2("00:00:05"), 15.0, true},
        {"start below one day", record({{"Start", 45000}}), day2("00:01:00"), 15.0, true},
        {"start as local text", record({{"Start", "2026-05-01 23:59:50"}}), day2("00:00:05"), 15.0, true},
        {"countdown over midnight", record({{"Csengo", true}}), budapest("2026-05-01", "23:59:50"), 40.0,
         true},
        {"countdown 13 h ahead is over", record({{"Csengo", true}}), day2("10:00:00"), 0.0, false},
        {"finished", record({{"Start", local_ms(10, 0, 0)}, {"Finish", local_ms(10, 1, 2)}}),
         day2("10:05:00"), 62.0, false},
        {"eliminated", record({{"Start", local_ms(10, 0, 0)}, {"FinishStatus", 1}}), day2("10:00:30"), 30.0,
         false},
        {"code 10 between phases",
         record({{"Start", local_ms(10, 0, 0)}, {"Split", local_ms(10, 0, 40)}, {"FinalTime1", 39500}}, 10),
         day2("10:00:50"), 39.5, false},
        {"code 10 second phase",
         record({{"Start", local_ms(10, 0, 0)},
                 {"Split", local_ms(10, 0, 40)},
                 {"FinalTime1", 39500},
                 {"MasodikFazisFolytatas", "yes"},
                 {"Szunet2", 2000}},
                10),
         day2("10:01:00"), 18.0, true},
        {"code 6 without split", record({{"Start", local_ms(10, 0, 0)}, {"Szunet1", 1000}}, 6),
         day2("10:00:11"), 10.0, true},
    };
    for (const auto& c : cases) {
        auto status = c.record;
        // CsengoEndTime belongs to the record and not to Result, so it is added here: 00:00:30,
        // which is 40 s after 23:59:50 on the evening before.
        if (c.record["Result"].value("Csengo", false))
            status["CsengoEndTime"] = local_ms(0, 0, 30);
        const auto payload = warmapp_live_payload(status, c.now);
        EXPECT_DOUBLE_EQ(payload["time_seconds"].get<double>(), c.shown) << c.name;
        EXPECT_EQ(payload["timer_running"], c.running) << c.name;
    }
    // Paused: the clock stands at PauseStart.
    auto paused = record({{"Start", local_ms(10, 0, 0)}});
    // The flag is given as text and still counts as true, like the "yes" of the second phase
    // above.
    paused["Paused"] = "1";
    paused["PauseStart"] = local_ms(10, 0, 20);
    const auto payload = warmapp_live_payload(paused, day2("10:05:00"));
    EXPECT_DOUBLE_EQ(payload["time_seconds"].get<double>(), 20.0);
    EXPECT_EQ(payload["timer_running"], false);
    EXPECT_EQ(payload["timer_paused"], true);
    // WarmApp's clock offset at the last write shifts the server's time.
    auto offset = record({{"Start", local_ms(10, 0, 0)}});
    const auto written = day2("10:00:10");
    offset["FirebaseTimestamp"] =
        std::chrono::duration<double, std::milli>(written.time_since_epoch()).count();
    offset["AppTime"] = "2026-05-02T08:00:13Z"; // WarmApp runs 3 s ahead (10:00:13 local)
    // 10:00:20 plus the 3 s offset is 10:00:23, hence 23 s since the start; without the offset it
    // would be 20.
    EXPECT_DOUBLE_EQ(warmapp_live_payload(offset, day2("10:00:20"))["time_seconds"].get<double>(), 23.0);
    EXPECT_EQ(payload["timer_status"], "");
    // A code in FinishStatus2 alone is enough to give a status text.
    EXPECT_EQ(warmapp_live_payload(record({{"Start", local_ms(10, 0, 0)}, {"FinishStatus2", 2}}),
                                   day2("10:00:30"))["timer_status"],
              "FELADTA");
}

// One LastResults row. base becomes Alappalya; extra is merged in at the top level, where
// Position, PositionText and Osszevetes belong, and would replace a key of the same name.
Json item(int order, const char* rider, Json base, Json extra = Json::object())
{
    Json result = {{"Athlete", {{"StartOrder", order}, {"Name", rider}, {"HorseName", "Ló"}, {"Club", "SE"}}},
                   {"Alappalya", std::move(base)}};
    result.update(extra);
    return result;
}

TEST(WarmAppRanking, RowsRanksAndProvisionalRow)
{
    // FinishStatus 4 beside a Finish still gives a provisional row with the status FINISHED, while
    // the same code in list row D comes out as "4".
    auto status =
        record({{"Start", local_ms(10, 0, 0)}, {"Finish", local_ms(10, 1, 0)}, {"FinishStatus", 4}});
    status["AthleteCount"] = 30;
    // A place comes from Position if it is in range, else from the digits of PositionText, else
    // from the place in the list. 2026 is refused for A and B: A takes 3 from "3.", B its list
    // place 2. B and D thus share 2, and B comes first. The string at the end is dropped.
    status["LastResults"] = Json::array({
        item(1, "A", {{"Hibapont1", 4}, {"Hibapont2", ""}, {"Ido1", 61234}},
             {{"Position", 2026}, {"PositionText", "3."}}),
        item(2, "B", {{"Hibapont1", 0}, {"Ido1", 60000}, {"Ido2", "x"}}, {{"Position", 2026}}),
        item(3, "C", {{"FinishStatus", 1}}, {{"Position", 1}}),
        item(4, "D", {{"Hibapont1", 0}, {"FinishStatus", 4}, {"StiluspontOsszesitve", "7.5"}},
             {{"Position", 2}, {"Osszevetes", {{"Hibapont1", 4}, {"Ido1", 40000}}}}),
        "not an object",
    });
    const auto payload = warmapp_live_payload(status, budapest("2026-05-02", "10:02:00"));
    const auto& rows = payload["results"];
    // Four usable list rows plus the rider on course. Row C has the same start order, 3, but
    // another rider and horse, so it does not stand in for the provisional row.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0]["rider"], "C");
    EXPECT_EQ(rows[0]["status"], "EL");
    EXPECT_EQ(rows[0]["result_status"], "Kizárva");
    EXPECT_EQ(rows[1]["rider"], "B"); // 2026 out of range, no text: place in the list
    // Ido2 cannot be read as a number, and Ido1 is not used in its place: the time stays unknown.
    EXPECT_EQ(rows[1]["time"], nullptr);
    EXPECT_EQ(rows[2]["rider"], "D");
    EXPECT_EQ(rows[2]["status"], "4");
    EXPECT_EQ(rows[2]["combined_faults"], 4.0);
    EXPECT_EQ(rows[2]["jump_off_time"], 40.0);
    EXPECT_EQ(rows[2]["style_total"], 7.5);
    EXPECT_EQ(rows[3]["rider"], "A"); // the digits of the text
    EXPECT_EQ(rows[3]["rank"], 3);
    EXPECT_EQ(rows[3]["time"], 61.234);
    EXPECT_EQ(rows[3]["club"], "SE");
    EXPECT_EQ(rows[4]["provisional"], true);
    EXPECT_EQ(rows[4]["status"], "FINISHED");
    EXPECT_EQ(rows[4]["rank"], nullptr);
    EXPECT_EQ(payload["start_total"], 30);
    EXPECT_EQ(payload["start_position"], 3);
}

TEST(WarmAppRanking, ProvisionalRankingSharesPlaces)
{
    // The row without a rank equals the leader in faults and time, which is the tie under test.
    // The EL row has the shortest time and no faults, and still must not lead.
    Json payload = {
        {"results",
         Json::array({
             {{"rank", 1}, {"status", "FINISHED"}, {"faults", 0}, {"time", 61.2}, {"start_order", 2}},
             {{"rank", 2}, {"status", "FINISHED"}, {"faults", 4}, {"time", 58.0}, {"start_order", 1}},
             {{"rank", 3}, {"status", "EL"}, {"faults", 0}, {"time", 20.0}, {"start_order", 4}},
             {{"rank", nullptr},
              {"provisional", true},
              {"status", "FINISHED"},
              {"faults", 0},
              {"time", 61.2},
              {"start_order", 5}},
         })}};
    // The function changes its argument, so the first call gets a copy. With table_a the rows come
    // back as they were.
    Json unchanged = payload;
    EXPECT_EQ(rank_provisional_warmapp_results(unchanged, "table_a"), payload["results"]);
    const auto rows = rank_provisional_warmapp_results(payload, "faults_time");
    ASSERT_EQ(rows.size(), 4u);
    // The tied rows both get place 1, in start order, and the next place is 3 because 2 is used
    // up.
    EXPECT_EQ(rows[0]["rank"], 1);
    EXPECT_EQ(rows[0]["start_order"], 2);
    EXPECT_EQ(rows[1]["rank"], 1);
    EXPECT_EQ(rows[1]["start_order"], 5);
    EXPECT_EQ(rows[2]["rank"], 3);
    EXPECT_EQ(rows[3]["rank"], 4);
    // The ranking is written back into the payload as well as returned.
    EXPECT_EQ(payload["results"], rows);
}

} // namespace
} // namespace vyx::web::warmapp
