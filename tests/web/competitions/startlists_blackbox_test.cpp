/*
 * Exercises the start-list, demographics, results, statistics and profile routes over HTTP, once
 * against each of two database backends. A test typically makes its own event, uploads packages of
 * rows through applied(), which returns how many packages took effect, and then checks either the
 * stored records, read back by start order, or the JSON of a public route. Some tests first write
 * records straight into the database and commit them before the request that depends on them.
 * Later uploads in a test build on the state left by earlier ones, so the order of the steps
 * matters. Event ids differ from test to test, which keeps their records apart.
 */
#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "public_web_blackbox.h"

namespace vyx::web
{
namespace
{

namespace http = vyx::http;
using namespace std::chrono_literals;
using nlohmann::json;

// A live result belongs to the pair of rider and horse, not to the start order it was recorded
// under. The test records one at order 3, uploads a list in which that pair starts fifth, and
// expects the result to move along while the new starter at order 3 begins with nothing.
TEST_P(StartlistBlackBox, ALiveResultFollowsItsRiderToANewStartOrder)
{
    make_event("700");
    json first = json::array();
    for (int order = 1; order <= 5; ++order)
        first.push_back(row(order, "Lovas " + std::to_string(order), "Ló " + std::to_string(order)));
    // Start orders count from 1 and the array from 0, so index 2 is the row with order 3.
    first[2] = row(3, "Kiss Anna", "Csillag");
    ASSERT_EQ(applied("700", json::array({package("c-1", first)})), 1);
    // Neither list passes a time or faults for this pair, so the 61.5 and 4.0 expected further
    // down can only come from this live result.
    live_result("700", "c-1", 3);

    // Compared with the first list, the pair from order 3 is now at 5, a new pair holds 3, and the
    // former starters of 3 and 5 are gone. The last three rows are the bad ones: order 0, order
    // "x" and a second order 4.
    json second = json::array({row(1, "Lovas 1", "Ló 1"),
                               row(2, "Lovas 2", "Ló 2"),
                               row(3, "Nagy Béla", "Barna"),
                               row(4, "Lovas 4", "Ló 4"),
                               row(5, "Kiss Anna", "Csillag"),
                               // Unreadable and repeated orders are skipped, not refused.
                               row(0, "Senki", "Semmi"),
                               {{"start_order", "x"}, {"rider_name", "Senki"}},
                               row(4, "Ismét", "Ló")});
    ASSERT_EQ(applied("700", json::array({package("c-1", second)})), 1);
    const auto stored = entries("700", "c-1");
    // Eight rows were sent and five are kept. ASSERT stops the test here on a wrong count, before
    // the at() calls below look up orders that might not exist.
    ASSERT_EQ(stored.size(), 5u);
    EXPECT_EQ(stored.at(3).text("rider_name"), "Nagy Béla");
    // The row at order 3 existed before and held a result. Status, source, time and rank must all
    // be back to empty values, or the new starter would inherit the result of the previous one.
    EXPECT_EQ(stored.at(3).text("status"), "not_started");
    EXPECT_EQ(stored.at(3).text("result_source"), "");
    EXPECT_FALSE(stored.at(3).optional_real("time_seconds"));
    EXPECT_FALSE(stored.at(3).optional_integer("rank"));
    EXPECT_EQ(stored.at(5).text("rider_name"), "Kiss Anna");
    EXPECT_EQ(stored.at(5).text("status"), "finished");
    EXPECT_EQ(stored.at(5).text("result_source"), "live");
    EXPECT_EQ(stored.at(5).optional_real("time_seconds"), 61.5);
    EXPECT_EQ(stored.at(5).optional_real("faults"), 4.0);
    // Order 4 was sent twice; the first row wins and the repeated one does not overwrite it.
    EXPECT_EQ(stored.at(4).text("rider_name"), "Lovas 4");

    // A list that has not caught up with the live result keeps it on the same rider.
    ASSERT_EQ(applied("700", json::array({package("c-1", second)})), 1);
    EXPECT_EQ(entries("700", "c-1").at(5).text("result_source"), "live");
    // A shorter list drops the orders it no longer names.
    ASSERT_EQ(applied("700", json::array({package("c-1", json::array({row(1, "Lovas 1", "Ló 1")}))})), 1);
    EXPECT_EQ(entries("700", "c-1").size(), 1u);
}

// Once a list marked results_complete has stored official results, neither a plain list nor an
// official one that still has waiting starts may replace them. Only prizes can still be added, and
// they leave riders, times and ranks as they are.
TEST_P(StartlistBlackBox, AnOfficialResultStaysAgainstLaterLists)
{
    make_event("701");
    // The second row also covers loose input: the status "EL" is stored in lower case as "el", and
    // an empty text as rank does not make the upload fail.
    const json official =
        json::array({row(1, "Kiss Anna", "Csillag",
                         {{"status", "finished"}, {"time_seconds", 50.25}, {"faults", 0}, {"rank", 1}}),
                     row(2, "Nagy Béla", "Barna", {{"status", "EL"}, {"rank", ""}})});
    ASSERT_EQ(applied("701", json::array({package("c-1", official, {{"results_complete", true}})})), 1);
    const auto before = entries("701", "c-1");
    EXPECT_EQ(before.at(1).text("result_source"), "official");
    EXPECT_EQ(before.at(2).text("status"), "el");

    // One later upload that must change nothing. The expected count is 0 because a package that is
    // held back is not counted as applied, although the request itself succeeds.
    struct Case
    {
        const char* name;
        json package;
        int applied;
    };
    // The first case lacks the results_complete flag. The second has it, but its row 2 is still
    // not_started, so the flag alone is not enough to replace the stored results. Both put a
    // different rider at order 1, which would show up at once if the list were taken.
    const std::vector<Case> untouched = {
        {"desktop list", package("c-1", json::array({row(1, "Tóth Csilla", "Villám")})), 0},
        {"official list still waiting",
         package("c-1",
                 json::array({row(1, "Tóth Csilla", "Villám", {{"status", "finished"}}),
                              row(2, "Nagy Béla", "Barna", {{"status", "not_started"}})}),
                 {{"results_complete", true}}),
         0},
    };
    for (const auto& c : untouched) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(applied("701", json::array({c.package})), c.applied);
        const auto after = entries("701", "c-1");
        // The first upload in this loop has one row and the stored list two, so a count of 2 shows
        // that the missing order was not dropped either.
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(after.at(1).text("rider_name"), "Kiss Anna");
        EXPECT_EQ(after.at(1).optional_real("time_seconds"), 50.25);
        EXPECT_EQ(after.at(1).optional_integer("rank"), 1);
    }

    // A prize-complete desktop list gives prizes only, by rider and horse, and none to an "el" start.
    const json prizes = json::array({row(7, "Nagy Béla", "Barna", {{"prize_huf", 3000}}),
                                     row(8, "Kiss Anna", "Csillag", {{"prize_huf", "12500.5"}})});
    // Orders 7 and 8 are not stored, so a match by start order would find nothing or add rows. The
    // package still counts as applied because a prize was written.
    ASSERT_EQ(applied("701", json::array({package("c-1", prizes, {{"prizes_complete", true}})})), 1);
    const auto paid = entries("701", "c-1");
    ASSERT_EQ(paid.size(), 2u);
    // The prize came as the text "12500.5": numeric text is accepted and the half is dropped. The
    // other row was sent 3000 but its stored status is "el", so its prize stays 0.
    EXPECT_EQ(paid.at(1).integer("prize_huf"), 12500);
    EXPECT_EQ(paid.at(2).integer("prize_huf"), 0);
    EXPECT_EQ(paid.at(1).optional_real("time_seconds"), 50.25);
}

// Covers how raw values of a new list are cleaned before they are stored: prizes become whole
// non-negative amounts, unusable ranks become null, and a written day becomes a UTC time. A second
// upload then checks that bad values do not wipe out good stored ones.
TEST_P(StartlistBlackBox, PrizesRanksAndDaysOfAFreshList)
{
    make_event("702");
    // Each row carries its own edge case: a fraction, a negative prize, a prize on a withdrawn
    // start, a rank of 99 in a list of five, and texts that are not numbers.
    json rows =
        json::array({row(1, "A", "a", {{"status", "finished"}, {"prize_huf", 12500.5}, {"rank", 1}}),
                     row(2, "B", "b", {{"status", "finished"}, {"prize_huf", -3}, {"rank", 2}}),
                     row(3, "C", "c", {{"status", "wd"}, {"prize_huf", 5000}}),
                     row(4, "D", "d", {{"status", "finished"}, {"prize_huf", 13500.5}, {"rank", 99}}),
                     row(5, "E", "e", {{"status", "finished"}, {"prize_huf", "sok"}, {"rank", "x"}})});
    ASSERT_EQ(applied("702", json::array({package("c-1", rows,
                                                  {{"prizes_complete", true}, {"day", "2024.05.18."}})})),
              1);
    // Expected prize and rank for one start order. A prize that cannot be used is stored as 0,
    // while a rank that cannot be used is stored as null, hence the optional.
    struct Case
    {
        std::int64_t order;
        std::int64_t prize;
        std::optional<std::int64_t> rank;
    };
    // 12500.5 gives 12500 and 13500.5 gives 13500; rounding halves up would give 12501 and 13501
    // and fail. The -3, the withdrawn start's 5000 and the text "sok" all end as 0. Ranks 99 and
    // "x" become null, and row 3 never had one.
    const std::vector<Case> cases = {
        {1, 12500, 1}, {2, 0, 2}, {3, 0, std::nullopt}, {4, 13500, std::nullopt}, {5, 0, std::nullopt}};
    auto stored = entries("702", "c-1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        EXPECT_EQ(stored.at(c.order).integer("prize_huf"), c.prize);
        EXPECT_EQ(stored.at(c.order).optional_integer("rank"), c.rank);
    }
    // The day was written as "2024.05.18." with dots, one of them at the end, and must be read as
    // midnight UTC on that date. The check for a value comes before the dereference, which would
    // be undefined on an empty optional.
    const auto day = competition("702", "c-1").optional_time("scheduled_at");
    ASSERT_TRUE(day);
    EXPECT_EQ(*day, common::UtcTime(std::chrono::sys_days(std::chrono::year_month_day(
                        std::chrono::year(2024), std::chrono::month(5), std::chrono::day(18)))));

    // A rank outside the list keeps a stored rank inside it; a day without digits keeps the day.
    rows[0]["rank"] = 99;
    // The same rows are sent again, now as official results, with only the first rank and the day
    // spoiled. The rank stays 1 and the time stays equal to the one read above.
    ASSERT_EQ(
        applied("702", json::array({package("c-1", rows, {{"results_complete", true}, {"day", "szombat"}})})),
        1);
    stored = entries("702", "c-1");
    EXPECT_EQ(stored.at(1).optional_integer("rank"), 1);
    EXPECT_EQ(competition("702", "c-1").optional_time("scheduled_at"), day);
}

// A package finds its competition by external id first, and otherwise by the class number at the
// start of the name; if neither fits, a new competition is made. The test puts these rules in
// conflict within one upload.
TEST_P(StartlistBlackBox, PackagesFindTheirCompetitions)
{
    make_event("703");
    {
        // Two competitions are stored directly: one whose id the upload will repeat, and one whose
        // id it does not know but whose name begins with class number 6. The block ends the
        // session before the upload starts.
        auto session = db();
        Record stored("competitions");
        stored.set("event_id", "703")
            .set("external_id", "B")
            .set("name", "5.) 120 cm")
            .set("status", "scheduled");
        insert(session, std::move(stored));
        Record by_number("competitions");
        by_number.set("event_id", "703")
            .set("external_id", "old")
            .set("name", "6.) 130 cm")
            .set("status", "live");
        insert(session, std::move(by_number));
        session.commit();
    }
    // Packages A and B have the same name as the stored competition B. A comes first, yet it must
    // not claim that competition, because a later package in the same list names it by id. The
    // first item has no id and is left out, so four of five packages are applied.
    const json list = json::array({
        {{"competition", "5.) 120 cm"}, {"startlist", json::array({row(1, "X", "x")})}}, // no id: skipped
        package("A", json::array({row(1, "A", "a")}), {{"competition", "5.) 120 cm"}}),
        package("B", json::array({row(1, "B", "b")}), {{"competition", "5.) 120 cm"}}),
        package("C", json::array({row(1, "C", "c")}), {{"competition", "6.) 130 cm"}}),
        package("D", json::array(),
                {{"competition", "Katalógus"}, {"catalog_only", true}, {"venue", " Főpálya "}}),
    });
    ASSERT_EQ(applied("703", list), 4);
    // A was stored as a competition of its own, next to B with the same name, and each holds its
    // own rider.
    EXPECT_EQ(competition("703", "A").text("name"), "5.) 120 cm");
    EXPECT_EQ(entries("703", "A").at(1).text("rider_name"), "A");
    EXPECT_EQ(entries("703", "B").at(1).text("rider_name"), "B");
    // The stored competition of class 6 took package C by its class number.
    EXPECT_EQ(entries("703", "old").at(1).text("rider_name"), "C");
    // The venue was sent with a space on both sides and is stored trimmed. A catalog_only package
    // creates the competition with its details but leaves its start list empty.
    EXPECT_EQ(competition("703", "D").text("venue"), "Főpálya");
    EXPECT_TRUE(entries("703", "D").empty());
}

// Start lists and rider demographics must follow the same access rule, so every case is sent to
// both routes and must get the same status from each.
TEST_P(StartlistBlackBox, OnlyTheOwnerOrAnAdministratorWrites)
{
    // The second argument makes org-1 the owner, which the cases below pair with the first desktop
    // credential; event 711 is left without an owner.
    make_event("710", "org-1");
    make_event("711");
    const json list = json::array({package("c-1", json::array({row(1, "A", "a")}))});
    const json riders = json::array({{{"license_no", "L1"}, {"rider_name", "A"}, {"birth_year", 2001}}});
    struct Case
    {
        const char* name;
        std::string event_id;
        http::Headers headers;
        int status;
    };
    // The cases separate the possible refusals: 401 when there is no credential, 403 when the
    // credential belongs to another organiser, and 404 when the event does not exist. An event
    // without an owner accepts a desktop that was refused on the owned event. The unknown event is
    // tried as administrator, so ownership cannot be the reason for the answer.
    const std::vector<Case> cases = {
        {"owner", "710", desktops[0], 200},
        {"another organiser", "710", desktops[1], 403},
        {"administrator", "710", admin_headers(), 200},
        {"event without owner", "711", desktops[1], 200},
        {"unknown event", "799", admin_headers(), 404},
        {"no credential", "710", {}, 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto startlists = put_startlists(c.event_id, list, c.headers);
        EXPECT_EQ(startlists.status, c.status) << startlists.body;
        const auto demographics =
            call("PUT", "/api/admin/events/" + c.event_id + "/rider-demographics", riders.dump(), c.headers);
        EXPECT_EQ(demographics.status, c.status) << demographics.body;
        if (c.status == 404) {
            EXPECT_EQ(json::parse(startlists.body)["detail"], "A verseny nem található");
        }
    }
    // Two bodies that are valid JSON of the wrong shape: an object in place of the array, and an
    // array whose item is a number. The administrator sends them, so the 422 comes from the shape
    // and not from missing rights.
    for (const auto& body : {json::object(), json::array({1})}) {
        EXPECT_EQ(put_startlists("710", body, admin_headers()).status, 422);
        EXPECT_EQ(
            call("PUT", "/api/admin/events/710/rider-demographics", body.dump(), admin_headers()).status,
            422);
    }
}

// An uploaded birth year is matched to start entries and payment rows by licence number, or by
// rider name when there is no licence. Case and extra spaces do not count in either comparison,
// and implausible or unreadable years are ignored.
TEST_P(StartlistBlackBox, BirthYearsReachEntriesAndPaymentRows)
{
    make_event("720");
    // The second name has two spaces inside. The payment row below writes it in lower case and the
    // upload with a single space, so all three must compare as equal.
    ASSERT_EQ(
        applied("720", json::array({package(
                           "c-1", json::array({row(1, "Kiss Anna", "a", {{"license_no", "L-1"}}),
                                               row(2, "Nagy  Béla", "b"), row(3, "Tóth Csilla", "c")}))})),
        1);
    {
        auto session = db();
        Record invoice("rider_invoices");
        invoice.set("event_id", "720")
            .set("row_key", "r1")
            .set("license_no", "")
            .set("rider_name", "nagy béla");
        insert(session, std::move(invoice));
        session.commit();
    }
    // The year is taken from the clock so that the rider born four years ago stays four years old
    // whenever the test runs; a fixed year would become acceptable with time.
    const int year = static_cast<int>(
        std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()))
            .year());
    // "l-1 " must match the stored "L-1", and the year may be text or a number. The third rider is
    // refused as too young and the fourth because "soha" is not a year.
    const json riders =
        json::array({{{"license_no", "l-1 "}, {"rider_name", ""}, {"birth_year", "2001"}},
                     {{"license_no", ""}, {"rider_name", "Nagy Béla"}, {"birth_year", 1999}},
                     {{"license_no", ""}, {"rider_name", "Tóth Csilla"}, {"birth_year", year - 4}},
                     {{"license_no", "L-9"}, {"rider_name", "X"}, {"birth_year", "soha"}}});
    const auto answer =
        call("PUT", "/api/admin/events/720/rider-demographics", riders.dump(), admin_headers());
    // Two entries get a year, one by licence and one by name, and only the second of these riders
    // has a payment row. Note that riders is 1 here, so it is not the number of entries that were
    // updated.
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(json::parse(answer.body),
              json({{"riders", 1}, {"updated_entries", 2}, {"updated_invoices", 1}}));
    const auto stored = entries("720", "c-1");
    EXPECT_EQ(stored.at(1).optional_integer("birth_year"), 2001);
    EXPECT_EQ(stored.at(2).optional_integer("birth_year"), 1999);
    EXPECT_FALSE(stored.at(3).optional_integer("birth_year"));
}

TEST_P(StartlistBlackBox, TheProgrammeListsCompetitionsByDayAndClassNumber)
{
    make_event("730", "org-1");
    // Returns the new id, or 0 after a failed request so that an error body is not searched for an
    // id. EXPECT is used because ASSERT returns without a value and would not compile in a lambda
    // that returns one.
    const auto add = [&](const std::string& event_id, const std::string& external_id, const std::string& name,
                         const json& scheduled_at) {
        const auto answer =
            call("POST", "/api/admin/events/" + event_id + "/competitions",
                 json{{"external_id", external_id}, {"name", name}, {"scheduled_at", scheduled_at}}.dump(),
                 desktops[0]);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.status == 200 ? json::parse(answer.body)["id"].get<std::int64_t>() : 0;
    };
    const auto listed = [&](const std::string& event_id) {
        const auto answer = call("GET", "/api/events/" + event_id + "/competitions");
        EXPECT_EQ(answer.status, 200) << answer.body;
        std::vector<std::string> names;
        for (const auto& item : json::parse(answer.body))
            names.push_back(item["name"]);
        return names;
    };
    // This entry is left out of the list as soon as the event has other competitions. Event 731
    // shows that it is listed when it is alone.
    add("730", "live", "Élő versenyszám", nullptr);
    add("730", "c-none", "1.) 90 cm", nullptr);
    add("730", "c-free", "Díjugratás", "2026-05-02T07:00:00Z");
    const auto tenth = add("730", "c-10", "10.) 120 cm", "2026-05-02T08:00:00Z");
    add("730", "c-2", "2.) 100 cm", "2026-05-02T12:00:00Z");
    add("730", "c-sun", "1.) 80 cm", "2026-05-03T08:00:00Z");
    // Within 2 May the class number decides and the time of day does not: class 2 at 12:00
    // precedes class 10 at 08:00, and the unnumbered one at 07:00 comes last. Numbers are compared
    // as numbers, since as text "10" would precede "2". The next day follows, and a competition
    // without a day closes the list even though it is class 1.
    EXPECT_EQ(listed("730"), (std::vector<std::string>{"2.) 100 cm", "10.) 120 cm", "Díjugratás", "1.) 80 cm",
                                                       "1.) 90 cm"}));
    make_event("731");
    add("731", "live", "Élő versenyszám", nullptr);
    EXPECT_EQ(listed("731"), (std::vector<std::string>{"Élő versenyszám"}));
    make_event("732");
    // An id of "LIVE" does not hide a competition that has a proper class name, even with another
    // competition beside it.
    add("732", "LIVE", "3.) 110 cm", nullptr);
    add("732", "c-1", "4.) 120 cm", nullptr);
    EXPECT_EQ(listed("732"), (std::vector<std::string>{"3.) 110 cm", "4.) 120 cm"}));
    // For an unknown event this route answers 200 with an empty array; the helper has already
    // checked the status.
    EXPECT_TRUE(listed("799").empty());

    // Results, counts and the first planned start of one competition.
    const std::string startlist = "/api/admin/competitions/" + std::to_string(tenth) + "/startlist";
    struct Case
    {
        const char* name;
        json rows;
        bool has_results;
        std::string first_planned;
    };
    // A start with dns does not count as a result, while one with el does. In the second case the
    // row planned for 09:00 is sent after the one for 09:30, so taking the time from the first
    // uploaded row would fail.
    const std::vector<Case> cases = {
        {"dns alone",
         json::array(
             {row(1, "A", "a", {{"status", "dns"}}), row(2, "B", "b", {{"planned_start_time", "09:10"}})}),
         false, "09:10"},
        {"an el start",
         json::array({row(3, "A", "a", {{"status", "el"}, {"planned_start_time", "09:30"}}),
                      row(1, "B", "b", {{"planned_start_time", "09:00"}})}),
         true, "09:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This route takes a bare array of rows and replaces the whole list, so the second case
        // does not add to the rows of the first. The answer holds the stored rows.
        const auto replaced = call("PUT", startlist, c.rows.dump(), desktops[0]);
        ASSERT_EQ(replaced.status, 200) << replaced.body;
        EXPECT_EQ(json::parse(replaced.body).size(), c.rows.size());
        const auto all = json::parse(call("GET", "/api/events/730/competitions").body);
        const auto item =
            std::find_if(all.begin(), all.end(), [&](const json& i) { return i["id"] == tenth; });
        // The iterator must be checked before it is dereferenced below; if the competition were
        // missing from the list, it would point past the end.
        ASSERT_NE(item, all.end());
        EXPECT_EQ((*item)["has_results"], c.has_results);
        EXPECT_EQ((*item)["entry_count"], c.rows.size());
        EXPECT_EQ((*item)["first_planned_start_time"], c.first_planned);
        EXPECT_EQ((*item)["second_round_configured"], false);
        EXPECT_EQ((*item)["second_round"]["version"], 0);
    }
    // These are the rows of the last case, which were sent with order 3 first. The read must sort
    // them by start order, so order 1 comes first.
    const auto rows =
        json::parse(call("GET", "/api/competitions/" + std::to_string(tenth) + "/startlist").body);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["start_order"], 1);
    EXPECT_EQ(rows[0]["result_source"], "");
    // With no live data for the competition, the route answers with both fields present and null,
    // not with an error.
    EXPECT_EQ(json::parse(call("GET", "/api/competitions/" + std::to_string(tenth) + "/current").body),
              json({{"live", nullptr}, {"entry", nullptr}}));
    EXPECT_EQ(call("GET", "/api/competitions/999999/startlist").status, 404);

    // The older writing routes keep the owner rule too.
    EXPECT_EQ(call("PUT", startlist, "[]", desktops[1]).status, 403);
    EXPECT_EQ(call("POST", "/api/admin/events/730/competitions",
                   json{{"external_id", "x"}, {"name", "x"}}.dump(), desktops[1])
                  .status,
              403);
    // The same empty array that another desktop was refused with 403 is accepted from the owner
    // and clears the list, so the refusal depended on the sender alone.
    ASSERT_EQ(call("PUT", startlist, "[]", desktops[0]).status, 200);
    EXPECT_TRUE(
        json::parse(call("GET", "/api/competitions/" + std::to_string(tenth) + "/startlist").body).empty());
}

// When the upload completes the results of a two-round championship final, the starting data of
// the second round must be fixed within that same request. The competitions are uploaded first,
// then the championship that refers to them is saved, and only then are the final's results sent.
TEST_P(StartlistBlackBox, ACompletedTwoRoundFinalFreezesItsSecondRoundInTheSameRequest)
{
    make_event("E1");
    std::int64_t final_id = 0;
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"Kiss Anna", "Aranyló"}, {"Nagy Béla", "Barna"}, {"Tóth Csilla", "Csillag"}};
    json day1 = json::array(), waiting = json::array(), done = json::array(), entrants = json::array();
    // Builds four arrays from one list of pairs, so rider, horse and category agree between both
    // days and the entrants. On day one the faults are 0, 4 and 8 at equal times; in the final
    // everyone is clear and the times are 50, 51 and 52. The entrants get the ids a, b and c.
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto& [rider, horse] = pairs[i];
        const int order = static_cast<int>(i) + 1;
        const json common = {{"category", "Junior"}};
        day1.push_back(
            row(order, rider, horse,
                {{"category", "Junior"}, {"status", "finished"}, {"faults", 4.0 * i}, {"time_seconds", 60}}));
        waiting.push_back(row(order, rider, horse, common));
        done.push_back(
            row(order, rider, horse,
                {{"category", "Junior"}, {"status", "finished"}, {"faults", 0}, {"time_seconds", 50 + i}}));
        entrants.push_back({{"id", std::string(1, static_cast<char>('a' + i))},
                            {"rider_name", rider},
                            {"horse_name", horse},
                            {"category", "Junior"}});
    }
    const json day_one = package(
        "1", day1, {{"competition", "1.) Szombat"}, {"day", "2026-05-02"}, {"results_complete", true}});
    // Day one arrives complete, while the final has only its starters and no results_complete
    // flag, so there is nothing to freeze yet.
    ASSERT_EQ(applied("E1", json::array({day_one, package("2", waiting,
                                                          {{"competition", "2.) Junior OB döntő"},
                                                           {"day", "2026-05-03"},
                                                           {"result_mode", "two_round"}})})),
              2);
    final_id = competition("E1", "2").integer("id");
    // The days name their competitions by the external ids "1" and "2" used in the uploads,
    // together with the event id. Day d2 is marked as the final.
    const json config = {
        {"rounds", json::array({{{"id", "main"},
                                 {"name", "Bajnokság"},
                                 {"days", json::array({{{"id", "d1"},
                                                        {"label", "Szombat"},
                                                        {"date", "2026-05-02"},
                                                        {"event_id", "E1"},
                                                        {"competitions", json::array({"1"})}},
                                                       {{"id", "d2"},
                                                        {"label", "Vasárnap"},
                                                        {"date", "2026-05-03"},
                                                        {"event_id", "E1"},
                                                        {"final", true},
                                                        {"competitions", json::array({"2"})}}})}}})},
        {"categories", json::array({{{"name", "Junior"}, {"tie_break", "jump_off_podium"}}})},
        {"entrants", entrants}};
    const auto saved =
        call("PUT", "/api/admin/championships/ob",
             json{{"name", "Junior OB"}, {"status", "live"}, {"is_public", true}, {"config", config}}.dump(),
             admin_headers());
    // Integer division accepts any 2xx status, so a 200 and a 201 both pass.
    ASSERT_EQ(saved.status / 100, 2) << saved.body;
    // Looks for the setting that holds the frozen round, keyed by the database id of the final.
    // Each call opens a new session, so it sees what the last request committed. The lambda reads
    // final_id by reference, and the id must be set before the first call.
    const auto frozen = [&] {
        auto session = db();
        return !session
                    .query("SELECT value FROM system_settings WHERE key = :p0",
                           {Value{"championship_round2:" + std::to_string(final_id)}}, {ColumnKind::text})
                    .empty();
    };
    EXPECT_FALSE(frozen());
    // This package repeats neither the day nor the result mode; what was stored by the first
    // upload still makes it the two-round final.
    ASSERT_EQ(
        applied("E1", json::array({package(
                          "2", done, {{"competition", "2.) Junior OB döntő"}, {"results_complete", true}})})),
        1);
    // No read of the round came in between: the upload itself froze it.
    EXPECT_TRUE(frozen());
}

// The start-list upsert, the live intake and a second-round read of one competition, side by side.
TEST_P(StartlistBlackBox, TheUpsertTheLiveIntakeAndARoundReadEndTogether)
{
    // Three threads work on the same competition, and each of their requests must succeed. The
    // final check covers only what holds in whatever order the writes happen to land.
    make_event("740");
    json rows = json::array();
    for (int order = 1; order <= 12; ++order)
        rows.push_back(
            row(order, "Lovas " + std::to_string(order), "Ló " + std::to_string(order),
                {{"status", order <= 6 ? "finished" : "not_started"}, {"faults", 0}, {"time_seconds", 50}}));
    const json list =
        json::array({package("c-1", rows, {{"competition", "3.) 120 cm"}, {"result_mode", "two_round"}})});
    ASSERT_EQ(applied("740", list), 1);
    const auto id = competition("740", "c-1").integer("id");
    // The live message names the same competition and carries the same rows, with order 7 as the
    // current start, so it writes to the very entries that the upload is replacing.
    const json live = {{"event_name", "Tavaszi Kupa"},
                       {"competition", "3.) 120 cm"},
                       {"competition_external_id", "c-1"},
                       {"payload",
                        {{"protocol_session_active", true},
                         {"timer_running", false},
                         {"time_seconds", 12.5},
                         {"current_order", "7"},
                         {"current_rider", "Lovas 7"},
                         {"results", json::array()}}},
                       {"startlist", rows}};
    // Every call has its own client, so the threads share no connection state. Throwing on an
    // error status is switched off because an exception leaving a thread function would end the
    // whole process; the status is returned and compared later on the main thread.
    const auto send = [&](const std::string& method, const std::string& path, const std::string& body) {
        http::HttpClient own;
        http::ClientRequest request;
        request.method = method;
        request.url = base + path;
        request.body = body;
        request.headers = admin_headers();
        if (!body.empty())
            request.headers.set("Content-Type", "application/json");
        request.throw_on_error_status = false;
        return own.send(request).status;
    };
    constexpr int rounds = 15;
    // One vector for each thread, so the threads can append without a lock.
    std::vector<int> statuses[3];
    {
        // The threads join when this vector is destroyed at the end of the block. Reading the
        // statuses inside the block would be a data race.
        std::vector<std::jthread> writers;
        writers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                // Each round works on its own copy and flips the flag, so even rounds send an
                // official list and odd rounds a plain one. The shared list itself is only read.
                json upload = list;
                upload[0]["results_complete"] = i % 2 == 0;
                statuses[0].push_back(send("PUT", "/api/admin/events/740/startlists", upload.dump()));
            }
        });
        writers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i)
                statuses[1].push_back(send("PUT", "/api/admin/sync/events/740/live", live.dump()));
        });
        writers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i)
                statuses[2].push_back(
                    send("GET", "/api/competitions/" + std::to_string(id) + "/second-round-startlist", ""));
        });
    }
    // Fifteen answers of 200 are required from each thread; a single request that failed on a lock
    // or a conflict would show here.
    for (const auto& each : statuses)
        EXPECT_EQ(each, std::vector<int>(rounds, 200));
    const auto stored = entries("740", "c-1");
    // All twelve orders must still be there with their riders, with none lost or doubled. Results
    // are not compared, because which write came last differs between runs.
    ASSERT_EQ(stored.size(), 12u);
    for (int order = 1; order <= 12; ++order)
        EXPECT_EQ(stored.at(order).text("rider_name"), "Lovas " + std::to_string(order));
}

// Covers the rider list and the weekend statistics, which are open without a credential for a
// public event only. Payment rows supply birth years and boxes, and the start list supplies the
// rest.
TEST_P(StartlistBlackBox, RidersAndWeekendStatisticsOfAPublicEvent)
{
    make_event("750");
    make_event("751");
    {
        auto session = db();
        auto event = *find(session, "events", Value{"750"});
        // The start date in 2024 is what the expected reference year rests on; the ages of horses
        // are counted from it and not from today.
        event.set("is_public", Value{true})
            .set("starts_at", Value{*common::parse_iso("2024-05-18T08:00:00Z")});
        update(session, event);
        // Adds one payment row in the caller's session, so the rows and the change to the event
        // are committed together. A missing year is stored as null.
        const auto invoice = [&](const std::string& key, const std::string& rider, std::optional<int> year,
                                 const json& items) {
            Record row("rider_invoices");
            row.set("event_id", "750").set("row_key", key).set("license_no", "").set("rider_name", rider);
            row.set("birth_year", year ? Value{std::int64_t{*year}} : Value{}).set_json("items_json", items);
            insert(session, std::move(row));
        };
        invoice("r1", "Kiss Anna", 2005, json::array({{{"label", "Boxdíj (3 éj)"}, {"kind", "fee"}}}));
        invoice("r2", "Kiss Anna", 2006, json::array({{{"kind", "box"}}, {{"kind", "box"}}}));
        invoice("r3", "Nagy Béla", 2005, json::array({{{"label", "Nevezés"}}}));
        session.commit();
    }
    // Two riders tie at 20 points, a third has 18, and the last two rows repeat one rider and
    // horse with starts that were not completed. The trainer field of the third row holds two
    // names separated by a semicolon.
    const json rows = json::array(
        {row(1, "Kiss Anna", "Aranyló",
             {{"status", "finished"},
              {"qualification_points", 20},
              {"rank", 1},
              {"horse_details", "2015 kanca"}}),
         row(2, "Nagy Béla", "Barna", {{"status", "finished"}, {"qualification_points", 20}, {"rank", 2}}),
         row(3, "Tóth Ádám", "Csillag",
             {{"status", "finished"},
              {"qualification_points", 18},
              {"rank", 3},
              {"trainer", "Minta Béla; Példa Anna"}}),
         row(4, "Példa X", "Dió", {{"status", "wd"}}), row(5, "Példa X", "Dió", {{"status", "dns"}})});
    ASSERT_EQ(applied("750", json::array({package("c-1", rows, {{"results_complete", true}})})), 1);

    const auto riders = call("GET", "/api/events/750/riders");
    ASSERT_EQ(riders.status, 200) << riders.body;
    std::vector<std::pair<std::string, bool>> listed;
    for (const auto& item : json::parse(riders.body))
        listed.emplace_back(item["rider_name"], item["birth_year_required"]);
    // The rider with two rows appears once, and the list is sorted by name: the starter of rows 4
    // and 5 comes before the starter of row 3.
    EXPECT_EQ(listed,
              (std::vector<std::pair<std::string, bool>>{
                  {"Kiss Anna", false}, {"Nagy Béla", true}, {"Példa X", false}, {"Tóth Ádám", false}}));

    const auto answer = call("GET", "/api/events/750/weekend-statistics");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto stats = json::parse(answer.body);
    EXPECT_EQ(stats["reference_year"], 2024);
    // Five rows give four riders and four horses because one pair is repeated. Withdrawn and dns
    // starts are not completed, which leaves 3, and the points are 20 + 20 + 18 = 58. The 3 in the
    // box fee label is not taken as a number of boxes, or the total would be above 2.
    EXPECT_EQ(stats["summary"], json({{"riders", 4},
                                      {"horses", 4},
                                      {"total_starts", 5},
                                      {"reserved_boxes", 2},
                                      {"completed_starts", 3},
                                      {"evaluated_results", 3},
                                      {"qualification_points", 58.0}}));
    std::vector<std::pair<std::string, int>> ranked;
    for (const auto& row : stats["riders"])
        ranked.emplace_back(row["name"], row["rank"]);
    // Equal points: the win decides the order, not the rank.
    EXPECT_EQ(ranked, (std::vector<std::pair<std::string, int>>{
                          {"Kiss Anna", 1}, {"Nagy Béla", 1}, {"Tóth Ádám", 2}}));
    EXPECT_EQ(stats["most_starts"].size(), 3u);
    // The birth years from the payment rows are used for the statistics but must not appear in the
    // public answer.
    EXPECT_FALSE(stats["riders"][0].contains("birth_year"));
    // No upload or payment row states a gender, so it is inferred from the names; the name that
    // gives no hint is counted as unknown.
    EXPECT_EQ(stats["demographics"]["gender"],
              json({{"male", 2}, {"female", 1}, {"other", 0}, {"unknown", 1}}));
    // Both values come from the text "2015 kanca": the word gives a mare, and 2024 - 2015 = 9
    // years falls in the prime group.
    EXPECT_EQ(stats["horse_demographics"]["gender"]["mare"], 1);
    EXPECT_EQ(stats["horse_demographics"]["age_groups"]["prime"], 1);
    EXPECT_EQ(stats["trainers"].size(), 2u);

    // An event that is not public gives the same 404 as one that does not exist, so the answer
    // does not reveal that it is there.
    for (const char* path : {"/api/events/751/riders", "/api/events/751/weekend-statistics",
                             "/api/events/799/weekend-statistics"})
        EXPECT_EQ(call("GET", path).status, 404) << path;
}

// Covers two values the results route works out when it is read: the distance from an ideal time
// that nobody uploaded, inferred from times and ranks, and a prize taken from a payment row.
TEST_P(StartlistBlackBox, ResultsInferTheIdealTimeAndTakePrizesFromPaymentRows)
{
    make_event("760");
    struct Case
    {
        const char* name;
        std::vector<double> times;
        json deltas;
    };
    // The ideal time must put the riders in the order of their ranks. With 72 the distances are 0,
    // 1 and 1.5, which fits; 71 gives 1, 2 and 0.5, and 73 gives 1, 0 and 2.5, which do not. In
    // the second case 70 gives 0, 1 and 5 and 68 gives 2, 3 and 7, so many values fit, none can be
    // chosen, and the distances stay null.
    const std::vector<Case> cases = {
        {"one candidate fits", {72.0, 73.0, 70.5}, json::array({0.0, 1.0, 1.5})},
        {"every candidate up to 70 fits", {70.0, 71.0, 75.0}, json::array({nullptr, nullptr, nullptr})},
    };
    // The counter gives each case its own external id and class number, so the second upload does
    // not land on the competition of the first.
    int external = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = "i-" + std::to_string(++external);
        json rows = json::array();
        for (std::size_t i = 0; i < c.times.size(); ++i)
            rows.push_back(
                row(static_cast<int>(i) + 1, "Lovas " + std::to_string(i), "Ló",
                    {{"status", "finished"}, {"rank", i + 1}, {"faults", 0}, {"time_seconds", c.times[i]}}));
        // Not started and withdrawn rows: only the withdrawn one is a result.
        rows.push_back(row(8, "Várakozó", "Ló"));
        rows.push_back(row(9, "Visszalépő", "Ló", {{"status", "wd"}}));
        ASSERT_EQ(
            applied("760",
                    json::array({package(id, rows,
                                         {{"result_mode", "ideal_time"},
                                          {"competition", std::to_string(external) + ".) Ideálidős"}})})),
            1);
        const auto answer = call(
            "GET", "/api/competitions/" + std::to_string(competition("760", id).integer("id")) + "/results");
        ASSERT_EQ(answer.status, 200) << answer.body;
        const auto results = json::parse(answer.body);
        // Three finished rows and the withdrawn one make four; the waiting row is left out. The
        // withdrawn row is listed last and its distance is not compared.
        ASSERT_EQ(results.size(), 4u);
        EXPECT_EQ(results[3]["rider_name"], "Visszalépő");
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(results[i]["ideal_delta"], c.deltas[i]) << i;
    }

    {
        auto session = db();
        Record invoice("rider_invoices");
        // The name has two spaces and the horse is in capitals, unlike in the start list below, so
        // the match must ignore both differences.
        invoice.set("event_id", "760")
            .set("row_key", "r1")
            .set("license_no", "")
            .set("rider_name", "Kiss  Anna");
        invoice.set("horse_name", "CSILLAG")
            .set_json("items_json",
                      json::array({{{"label", "Nyeremény: 3.) 120 cm (2. hely)"}, {"amount", -25000}},
                                   {{"label", "Nyeremény: 4.) 130 cm"}, {"amount", 9000}},
                                   {{"label", "Boxdíj"}, {"amount", 15000}}}));
        insert(session, std::move(invoice));
        session.commit();
    }
    const json finished = {{"status", "finished"}, {"rank", 1}};
    // The row is uploaded without a prize, so the amount can only come from the payment row. Class
    // number 3 picks the first item; the prize of class 4 and the box fee are passed over.
    ASSERT_EQ(
        applied("760", json::array({package("p-3", json::array({row(1, "Kiss Anna", "Csillag", finished)}),
                                            {{"competition", "3.) 120 cm"}})})),
        1);
    const auto results =
        json::parse(call("GET", "/api/competitions/" +
                                    std::to_string(competition("760", "p-3").integer("id")) + "/results")
                        .body);
    ASSERT_EQ(results.size(), 1u);
    // The payment row holds the prize as a credit of -25000, and the route shows it as a positive
    // amount.
    EXPECT_EQ(results[0]["prize_huf"], 25000);
    EXPECT_EQ(call("GET", "/api/competitions/999999/results").status, 404);
}

// One public route serves profiles of four kinds of entity from the same start list and payment
// rows. The test covers how loosely the name is matched, which rows belong to each profile, and
// how bad requests are answered.
TEST_P(StartlistBlackBox, ProfilesOfRidersHorsesClubsAndTrainers)
{
    make_event("770");
    make_event("771");
    {
        auto session = db();
        auto event = *find(session, "events", Value{"770"});
        event.set("is_public", Value{true});
        update(session, event);
        Record invoice("rider_invoices");
        invoice.set("event_id", "770")
            .set("row_key", "r1")
            .set("license_no", "L-1")
            .set("rider_name", "Kiss Anna");
        invoice.set("horse_name", "Villám")
            .set_json("items_json", json::array({{{"label", "Startdíj: 5.) 130 cm"}, {"kind", "start"}},
                                                 {{"label", "Startdíj: 1.) 100 cm"}, {"kind", "start"}},
                                                 {{"label", "Boxdíj"}, {"kind", "box"}}}));
        insert(session, std::move(invoice));
        session.commit();
    }
    // Rows 1, 2 and 4 belong to one rider: row 2 has a longer form of the name but the same
    // licence in lower case. The club is written in two ways, and one trainer stands alone in row
    // 3 and beside another in row 1.
    const json rows =
        json::array({row(1, "Kiss Anna", "Villám",
                         {{"license_no", "L-1"},
                          {"club", "Lovas SE"},
                          {"trainer", "Minta Béla; Példa Éva"},
                          {"status", "finished"},
                          {"rank", 1},
                          {"qualification_points", 10}}),
                     row(2, "KISS Anna Mária", "Csillag",
                         {{"license_no", "l-1"}, {"club", "Lovas SE"}, {"status", "el"}, {"rank", 2}}),
                     row(3, "Nagy Béla", "Barna",
                         {{"club", "lovas  se"},
                          {"trainer", "Minta Béla"},
                          {"status", "finished"},
                          {"rank", 2},
                          {"qualification_points", 8}}),
                     row(4, "Kiss Anna", "Villám", {{"status", "dns"}})});
    ASSERT_EQ(applied("770", json::array({package("c-1", rows,
                                                  {{"results_complete", true}, {"day", "2024-05-18"}})})),
              1);
    // The value must be percent-encoded because names contain spaces and accented letters, which
    // cannot stand in a query string as they are.
    const auto profile = [&](const std::string& event_id, const std::string& type, const std::string& value) {
        return call("GET", "/api/events/" + event_id + "/entity-profile?entity_type=" + type +
                               "&value=" + http::percent_encode(value));
    };

    const auto rider = profile("770", "Rider", "kiss anna");
    ASSERT_EQ(rider.status, 200) << rider.body;
    const auto r = json::parse(rider.body);
    // The type was sent as "Rider" and the name in lower case; the answer returns the type in
    // lower case and the name as it is stored.
    EXPECT_EQ(r["entity"], json({{"type", "rider"}, {"label", "Lovas"}, {"name", "Kiss Anna"}}));
    // The licence brings the other written form of the name along; the payment start of class 5 is
    // added, the one of class 1 is already a start.
    ASSERT_EQ(r["entries"].size(), 4u);
    EXPECT_EQ(r["entries"][3]["status"], "payment_start");
    EXPECT_EQ(r["entries"][3]["competition"], "5.) 130 cm");
    // The added payment start is listed among the entries but not counted here, so 4 entries give
    // a count of 3. The finished and the el start are completed and the dns start is not.
    EXPECT_EQ(r["summary"]["entries"], 3);
    EXPECT_EQ(r["summary"]["completed_starts"], 2);
    EXPECT_EQ(r["summary"]["wins"], 1);
    // Both spellings of the licence are shown as stored, although they are treated as one when
    // rows are matched.
    EXPECT_EQ(r["profile_details"]["license_numbers"], json::array({"L-1", "l-1"}));
    EXPECT_EQ(r["profile_details"]["weekend_rank"], 1);
    EXPECT_EQ(r["profile_details"]["ranked_riders"], 2);
    EXPECT_EQ(r["profile_details"]["box_reservation"], true);
    EXPECT_EQ(r["profile_details"]["best_horses"][0]["name"], "Villám");
    // The groups do not overlap and add up to the three counted entries: the win, the el start
    // that still has rank 2, and the dns start.
    EXPECT_EQ(r["charts"]["outcomes"],
              json({{"wins", 1}, {"other_placements", 1}, {"other_completed", 0}, {"not_completed", 1}}));

    // Capitals and the double space in row 3 make no difference, so both riders of the club are
    // found and ranked together.
    const auto club = json::parse(profile("770", "club", "LOVAS SE").body);
    EXPECT_EQ(club["profile_details"]["wins"], 1);
    EXPECT_EQ(club["profile_details"]["top_riders"][0]["name"], "Kiss Anna");
    EXPECT_EQ(club["profile_details"]["top_riders"][1]["rank"], 2);
    // The name is found without its accent and returned with it. Its two entries are row 3 and row
    // 1, where the field must be split to find it.
    const auto trainer = json::parse(profile("770", "trainer", "minta bela").body);
    EXPECT_EQ(trainer["entity"]["name"], "Minta Béla");
    EXPECT_EQ(trainer["summary"]["entries"], 2);
    const auto horse = json::parse(profile("770", "horse", "villám").body);
    EXPECT_EQ(horse["profile_details"]["best_rank"], 1);
    // The dns start in row 4 is counted as well, so the rider appears twice with this horse.
    EXPECT_EQ(horse["related"]["riders"], json::array({{{"name", "Kiss Anna"}, {"count", 2}}}));

    struct Refusal
    {
        std::string event_id, type, value;
        int status;
    };
    // An unknown type and a blank value are bad requests and give 400, while a well-formed search
    // without a match gives 404. The event that is not public also gives 404.
    for (const auto& c : std::vector<Refusal>{{"770", "lo", "Villám", 400},
                                              {"770", "horse", "  ", 400},
                                              {"770", "horse", "Senki", 404},
                                              {"771", "rider", "Kiss Anna", 404}}) {
        SCOPED_TRACE(c.type + "/" + c.value);
        EXPECT_EQ(profile(c.event_id, c.type, c.value).status, c.status);
    }
    // A value that is missing altogether fails with 422, unlike the blank one above, which gives
    // 400.
    EXPECT_EQ(call("GET", "/api/events/770/entity-profile?entity_type=rider").status, 422);
}

// Runs every test of the suite once for each backend. The lambda uses the backend name as the
// suffix of the test name in place of a number, so a failure shows which database it came from;
// such suffixes may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, StartlistBlackBox, testing::Values("sqlite", "postgresql"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
} // namespace vyx::web
