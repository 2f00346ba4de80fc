/*
 * Exercises the live-event routes end to end: an organiser's desktop or an administrator PUTs live
 * data, and the tests then read it back through the public GET routes and straight from the
 * database. The fixture helpers insert accounts, events, competitions and entries in sessions of
 * their own and commit them, so that the requests sent afterwards can see them. Time moves only
 * where a test advances the fixture's clock, which makes cache lifetimes, activity times and
 * online windows exact. Many tests are sequences in which a later request depends on what an
 * earlier one stored, so their steps can't be reordered freely.
 */
#include "web/live/live_routes.h"

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../access_fixture.h"
#include "web/live/live_contexts.h"
#include "web/live/live_memory.h"
#include "web/live/names.h"
#include "web/platform/organiser_store.h"
#include "web/platform/record_store.h"

namespace vyx::web::live
{
namespace
{

using namespace std::chrono_literals;
using nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The live routes on the backend under test, driven through the router on the test's clock.
class LiveRoutes : public test::AccessTest
{
protected:
    void SetUp() override
    {
        // The base set-up runs first and may skip the test. A skip inside it only returns from
        // that function, so it has to be checked again here before the fixture is used further.
        AccessTest::SetUp();
        if (IsSkipped())
            return;
        // Gives the shared token a known value, so that the access test can send a token that
        // matches the settings and still expect a refusal.
        settings.sync_token = "shared-sync-token";
    }
    // Hook of the base fixture; without it the requests below would find no live route on the
    // application.
    void extra_routes(App& app) override { register_live_routes(app); }

    // An organiser with one desktop credential; the headers its desktop sends.
    Headers organiser(const std::string& license_id)
    {
        // The account goes in before the credential is issued for the same license_id, and one
        // commit stores both. Without the commit the later requests, which don't use this session,
        // would not recognise the token.
        auto session = db->session();
        Record account("organiser_accounts");
        account.set("license_id", license_id).set("email", license_id + "@klub.test").set("name", license_id);
        insert(session, account);
        const auto issued = issue_desktop_credential(session, license_id, "torony");
        session.commit();
        // The machine name is derived from the licence, so two organisers differ in both headers:
        // org-1 sends GEP-org-1, org-2 sends GEP-org-2.
        return {{"X-Sync-Token", issued.token}, {"X-Kavro-Machine", "GEP-" + license_id}};
    }

    static Headers admin() { return {{"X-Admin-Token", "admin-token"}}; }

    // The administration's live-event settings, set directly until they have routes of their own.
    void add_event(const std::string& id, const std::string& owner, bool live_enabled = true)
    {
        // An empty owner means no owner at all. live_enabled is on unless the caller turns it off,
        // and the event is always public; a test that needs a hidden event changes the row
        // afterwards.
        auto session = db->session();
        Record event("events");
        event.set("id", id).set("name", "Verseny " + id);
        // No owner is NULL, as the administration stores it.
        if (owner.empty())
            event.set_null("owner_license_id");
        else
            event.set("owner_license_id", owner);
        event.set("live_enabled", Value{live_enabled}).set("is_public", Value{true});
        insert(session, event);
        session.commit();
    }

    std::int64_t add_competition(const std::string& event_id, const std::string& external_id,
                                 const std::string& name)
    {
        auto session = db->session();
        Record competition("competitions");
        competition.set("event_id", event_id).set("external_id", external_id).set("name", name);
        // The id is taken from the record that insert returns, so the database's own key is known
        // without a second query.
        const auto id = insert(session, competition).integer("id");
        session.commit();
        return id;
    }

    // Stores an entry directly, bypassing the intake. This is how a test gets official results in
    // place before the desktop sends anything.
    void add_entry(std::int64_t competition_id, int order, const std::string& rider, const std::string& horse,
                   const std::string& status, const std::string& source,
                   std::optional<int> rank = std::nullopt, const std::string& category = "")
    {
        auto session = db->session();
        Record entry("entries");
        entry.set("competition_id", competition_id).set("start_order", order).set("rider_name", rider);
        entry.set("horse_name", horse)
            .set("status", status)
            .set("result_source", source)
            .set("category", category);
        // Without a rank the column is not set at all, so an unranked entry is distinct from one
        // ranked 0.
        if (rank)
            entry.set("rank", *rank);
        // The time follows from the start order, so a test can tell whose time it sees: start 3
        // has 60 + 3 = 63.0 seconds.
        entry.set("time_seconds", Value{60.0 + order});
        insert(session, entry);
        session.commit();
    }

    // Sends the body as a desktop would and returns the response unchecked, because callers expect
    // refusals as well as successes.
    http::Response intake(const std::string& event_id, const json& body, const Headers& headers)
    {
        // Works on a copy, so the caller's headers don't collect another Content-Type with each
        // call.
        auto with_type = headers;
        with_type.emplace_back("Content-Type", "application/json");
        return send({"PUT", "/api/admin/sync/events/" + event_id + "/live", with_type, body.dump()});
    }

    // Reads without credentials, as a public visitor. A wrong status is recorded but does not stop
    // the test, and the body is parsed either way, so error answers must be JSON too.
    json get(const std::string& target, int status = 200)
    {
        const auto response = send({"GET", target});
        EXPECT_EQ(response.status(), status) << target << " " << response.body();
        return json::parse(response.body());
    }

    std::vector<Record> entries(std::int64_t competition_id)
    {
        // Each call reads the database anew, so a vector taken before an intake does not show that
        // intake's changes.
        auto session = db->session();
        auto rows = competition_entries(session, competition_id);
        // Sorting makes positions meaningful: while the start orders run from 1 without gaps,
        // index i is start i + 1. After a deletion in the middle this no longer holds.
        std::sort(rows.begin(), rows.end(), [](const Record& a, const Record& b) {
            return a.integer("start_order") < b.integer("start_order");
        });
        return rows;
    }

    // Requires that a live state is already stored for the competition, since the lookup result is
    // dereferenced at once. Tests that expect no state call find themselves.
    Record state(std::int64_t competition_id)
    {
        auto session = db->session();
        return *find(session, "live_states", Value{competition_id});
    }

    // The status is always NOT_STARTED, so a finished entry in the database must have got its
    // status from a result row or from an earlier official result.
    static json startlist_row(int order, const std::string& rider, const std::string& horse)
    {
        return {
            {"start_order", order}, {"rider_name", rider}, {"horse_name", horse}, {"status", "NOT_STARTED"}};
    }

    // The rank is taken as JSON rather than as a number, so that tests can also send text or an
    // empty string. Time 61.5 and 4 faults are fixed, and the later expectations rely on the 61.5.
    static json result_row(const std::string& rider, const std::string& horse, json rank,
                           const std::string& status = "FINISHED")
    {
        return {{"rider", rider},   {"horse", horse}, {"rank", rank},
                {"status", status}, {"time", 61.5},   {"faults", 4}};
    }

    // A desktop body for competition c-1 with an open protocol.
    static json body(json payload, json startlist = json::array())
    {
        // The external id stays the same from call to call, so successive intakes for one event
        // reach the same competition. The startlist is empty unless given, which is itself
        // meaningful: it removes starts that have no official final result.
        json out = {{"event_name", "Tavaszi Kupa"},
                    {"competition", "3.) 120 cm"},
                    {"competition_external_id", "c-1"},
                    {"payload", std::move(payload)},
                    {"startlist", std::move(startlist)}};
        return out;
    }

    // Two payloads built with different clock values differ only in time_seconds and time_display,
    // which is what makes an intake clock-only. The current rider and horse are fixed as well; the
    // official override test relies on finding that pair among its entries.
    static json payload(double clock, bool running = false)
    {
        return {{"protocol_session_active", true},
                {"timer_running", running},
                {"time_seconds", clock},
                {"time_display", std::to_string(clock)},
                {"current_order", "1"},
                {"current_rider", "Kiss Anna"},
                {"current_horse", "Csillag"},
                {"results", json::array()},
                {"upcoming", json::array({{{"order", 2}}})}};
    }
};

// Follows one competition through four intakes while the clock moves by small steps. The version
// counts every intake, whereas the activity time and the cached answer change only for meaningful
// ones, so the amounts by which the clock advances matter.
TEST_P(LiveRoutes, ClockOnlyIntakesRaiseTheVersionButKeepActivityAndTheCachedAnswer)
{
    auto desktop = organiser("org-1");
    add_event("100", "org-1");
    const auto rows =
        json::array({startlist_row(1, "Kiss Anna", "Csillag"), startlist_row(2, "Nagy Béla", "Villám")});

    auto first = intake("100", body(payload(10.0), rows), desktop);
    ASSERT_EQ(first.status(), 200) << first.body();
    const auto answer = json::parse(first.body());
    EXPECT_EQ(answer["event_id"], "100");
    EXPECT_EQ(answer["version"], 1);
    const auto competition_id = answer["competition_id"].get<std::int64_t>();
    // This read fills the cache. It has to come before the second intake, or there would be no
    // older answer to compare with.
    const auto live = get("/api/live?event_id=100");
    // The activity time is kept inside the stored payload text, not in a column, so it is read by
    // parsing that text.
    const auto activity = json::parse(state(competition_id).text("payload_json"))["_activity_at"];

    // One second keeps the cached answer within its 2 s, so an unchanged answer below proves that
    // the intake did not discard it.
    clock.advance(1s);
    auto second = intake("100", body(payload(11.0), rows), desktop);
    ASSERT_EQ(second.status(), 200);
    EXPECT_EQ(json::parse(second.body())["version"], 2);
    EXPECT_EQ(json::parse(state(competition_id).text("payload_json"))["_activity_at"], activity);
    // The clock alone leaves the cached answer in place.
    EXPECT_EQ(get("/api/live?event_id=100"), live);

    // The cached answer is now 1.5 s old and would still be served. A new server_time can
    // therefore only come from the intake that started the timer.
    clock.advance(500ms);
    auto running = intake("100", body(payload(12.0, true), rows), desktop);
    EXPECT_EQ(json::parse(running.body())["version"], 3);
    // Timer_running is part of the signature, so this one is meaningful as well.
    const auto after = get("/api/live?event_id=100");
    // server_time is set when an answer is built, so comparing it tells a rebuilt answer from a
    // cached one.
    EXPECT_NE(after["server_time"], live["server_time"]);
    EXPECT_NE(json::parse(state(competition_id).text("payload_json"))["_activity_at"], activity);
    EXPECT_EQ(after["payload"]["time_seconds"], 12.0);

    // Only the clock value differs from the previous intake. The version goes to 4 and the
    // activity time moves because the timer runs, yet the 0.3 s old answer is still served.
    clock.advance(300ms);
    auto ticking = intake("100", body(payload(13.0, true), rows), desktop);
    EXPECT_EQ(json::parse(ticking.body())["version"], 4);
    // A running clock moves the activity time even when nothing else changed.
    EXPECT_EQ(json::parse(state(competition_id).text("payload_json"))["_activity_at"],
              common::utc_iso(clock.now_utc()));
    EXPECT_EQ(get("/api/live?event_id=100")["server_time"], after["server_time"]);
    // ... until the 2 s are over.
    clock.advance(2100ms);
    EXPECT_EQ(get("/api/live?event_id=100")["payload"]["time_seconds"], 13.0);

    // The without-championship answer lives 0.75 s under its own key.
    const auto bare = get("/api/live?event_id=100&include_championship=false");
    // Leaving the part out must remove the key itself, not send it empty or null.
    EXPECT_FALSE(bare.contains("championship"));
    // 800 ms is just past the 0.75 s of this answer but well within the 2 s of the full one, so
    // the two lifetimes can't be mixed up.
    clock.advance(800ms);
    EXPECT_NE(get("/api/live?event_id=100&include_championship=false")["server_time"], bare["server_time"]);
}

// The cases share one valid body, so a differing status can only come from the event and the
// credentials. A recognised credential without rights to the event gets 403, whereas no credential
// at all gets 401.
TEST_P(LiveRoutes, AccessRuleOfTheIntake)
{
    auto own = organiser("org-1");
    auto other = organiser("org-2");
    add_event("100", "org-1");
    // An event without an owner belongs to no organiser, so a valid desktop credential is refused
    // there as well.
    add_event("200", "");
    const json plain = body(payload(1.0));
    const struct
    {
        const char* what;
        std::string event_id;
        Headers headers;
        int status;
    } cases[] = {
        {"own event", "100", own, 200},
        {"another organiser's event", "100", other, 403},
        {"event without owner", "200", own, 403},
        {"unknown event", "300", own, 403},
        {"shared sync token", "100", {{"X-Sync-Token", "shared-sync-token"}}, 403},
        {"no credential", "100", {}, 401},
        {"administrator, unknown event", "301", admin(), 200},
    };
    for (const auto& c : cases) {
        // Names the case in a failure message, since the check below is the same line for all of
        // them.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(intake(c.event_id, plain, c.headers).status(), c.status);
    }

    // The administrator's unknown event is created public, with the fallback names.
    auto response = intake("302", json{{"payload", {{"event_source", "other"}}}}, admin());
    // The body held only a payload, so every name checked from here on is a fallback. It uses
    // event 302 because 301 was already created by the last case above.
    ASSERT_EQ(response.status(), 200);
    auto session = db->session();
    const auto event = find(session, "events", Value{std::string("302")});
    ASSERT_TRUE(event);
    EXPECT_EQ(event->text("name"), "Verseny 302");
    EXPECT_TRUE(event->boolean("is_public"));
    // The payload asked for "other", but the source stored for the new event is the default: the
    // intake does not take it over from there.
    EXPECT_EQ(event->text("event_source"), "dijugratas");
    const auto competition =
        competition_or_404(session, json::parse(response.body())["competition_id"].get<std::int64_t>());
    EXPECT_EQ(competition.text("name"), "Élő versenyszám");
    EXPECT_EQ(competition.text("external_id"), "live");
    EXPECT_EQ(competition.text("status"), "live");
}

// The external ids differ, portal-5 against desktop-77, so the match can only come from the class
// number 5 at the start of both names. A failed match would create a second competition with
// another id.
TEST_P(LiveRoutes, CompetitionFoundByClassNumberKeepsItsStartCount)
{
    auto desktop = organiser("org-1");
    add_event("100", "org-1");
    const auto id = add_competition("100", "portal-5", "5.) 120 cm (32)");
    json request = body(payload(1.0));
    request["competition"] = "5.) 120 cm";
    request["competition_external_id"] = "desktop-77";
    const auto response = intake("100", request, desktop);
    ASSERT_EQ(json::parse(response.body())["competition_id"], id);
    auto session = db->session();
    // The desktop sent the name without a start count; the stored (32) is carried over and
    // appended to the new name directly, with no space before the bracket.
    EXPECT_EQ(competition_or_404(session, id).text("name"), "5.) 120 cm(32)");
    EXPECT_EQ(competition_or_404(session, id).text("status"), "live");
}

// One rider and horse occur twice both in the results and in the startlist, so matching by name
// alone is not enough: the first result goes to the first such start, the second to the next one.
TEST_P(LiveRoutes, ResultRowsAreRankedAndPairedInPayloadOrder)
{
    auto desktop = organiser("org-1");
    add_event("100", "org-1");
    auto p = payload(1.0);
    p["results"] =
        json::array({result_row("Kiss Anna", "Csillag", 0), result_row("Nagy Béla", "Villám", "abc"),
                     result_row("Tóth Cili", "Szellő", 9), result_row("Kiss Anna", "Csillag", 2),
                     result_row("Szabó Dóra", "Bogár", "")});
    // Start 4 repeats the pair of start 1 in other letter case. It must still match and take the
    // second Kiss Anna result, the one with rank 2.
    const auto rows =
        json::array({startlist_row(1, "Kiss Anna", "Csillag"), startlist_row(2, "Nagy Béla", "Villám"),
                     startlist_row(3, "Tóth Cili", "Szellő"), startlist_row(4, "KISS ANNA", "csillag"),
                     startlist_row(5, "Szabó Dóra", "Bogár")});
    const auto response = intake("100", body(p, rows), desktop);
    ASSERT_EQ(response.status(), 200) << response.body();
    const auto stored = entries(json::parse(response.body())["competition_id"]);
    // Stops the test on a wrong count, because the loop below indexes five entries.
    ASSERT_EQ(stored.size(), 5u);
    // rank 0, "abc" and 9 (above 5 rows) take their position; 2 stays; an empty rank stays empty.
    const std::optional<std::int64_t> ranks[] = {1, 2, 3, 2, std::nullopt};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stored[i].optional_integer("rank"), ranks[i]);
        EXPECT_EQ(stored[i].text("status"), "finished");
        EXPECT_EQ(stored[i].text("result_source"), "live");
    }
}

// One long sequence on the same eight starts; each intake works on what the one before it left, so
// the expected counts 8, 7 and 5 only hold in this order.
TEST_P(LiveRoutes, OfficialResultsSurviveTheDesktopUnlessCleared)
{
    auto desktop = organiser("org-1");
    add_event("100", "org-1");
    const auto id = add_competition("100", "c-1", "3.) 120 cm");
    // Eight finished official entries, while the desktop will send only seven rows, all
    // NOT_STARTED. Either a changed status or a missing eighth entry would show that the list was
    // applied.
    for (int order = 1; order <= 8; ++order)
        add_entry(id, order, "Lovas " + std::to_string(order), "Ló " + std::to_string(order), "finished",
                  "official", order);
    json rows = json::array();
    for (int order = 1; order <= 7; ++order)
        rows.push_back(startlist_row(order, "Lovas " + std::to_string(order), "Ló " + std::to_string(order)));
    // Every entry official and final: the desktop's list is ignored, entry 8 stays.
    ASSERT_EQ(intake("100", body(payload(1.0), rows), desktop).status(), 200);
    auto stored = entries(id);
    ASSERT_EQ(stored.size(), 8u);
    EXPECT_EQ(stored[0].text("status"), "finished");
    EXPECT_EQ(stored[0].text("result_source"), "official");

    // Order 7 cleared: the list applies again; 7 takes the desktop's values, the others keep their
    // official results, and 8 (no longer sent) goes.
    auto p = payload(2.0);
    // Only the 7 takes effect. The unreadable "x" and the negative "-1" are passed over without
    // the request being refused.
    p["explicitly_cleared_result_orders"] = json::array({7, "x", "-1"});
    ASSERT_EQ(intake("100", body(p, rows), desktop).status(), 200);
    stored = entries(id);
    ASSERT_EQ(stored.size(), 7u);
    // Index 6 is start 7. Its result is gone, and with it the official mark, so from now on the
    // desktop's list governs this start.
    EXPECT_EQ(stored[6].text("status"), "not_started");
    EXPECT_EQ(stored[6].text("result_source"), "");
    EXPECT_EQ(stored[0].text("result_source"), "official");
    EXPECT_EQ(stored[0].optional_integer("rank"), 1);

    // Another rider at an official start order overwrites it.
    rows[1] = startlist_row(2, "Új Lovas", "Új Ló");
    ASSERT_EQ(intake("100", body(p, rows), desktop).status(), 200);
    stored = entries(id);
    EXPECT_EQ(stored[1].text("rider_name"), "Új Lovas");
    EXPECT_EQ(stored[1].text("result_source"), "");

    // An empty list removes the live starts but never an official final result.
    ASSERT_EQ(intake("100", body(payload(3.0), json::array()), desktop).status(), 200);
    stored = entries(id);
    // Of the seven starts, 2 and 7 lost their official mark in the steps above and are removed; 1,
    // 3, 4, 5 and 6 remain.
    ASSERT_EQ(stored.size(), 5u);
    for (const auto& entry : stored)
        EXPECT_EQ(entry.text("result_source"), "official");
}

// The current start is given as a text number whose meaning depends on the round. In the second
// round it is a position in second_round_order, otherwise a start order.
TEST_P(LiveRoutes, JumpOffAndSecondRoundKeepTheListAndPickTheCurrentStart)
{
    auto desktop = organiser("org-1");
    add_event("100", "org-1");
    json rows = json::array();
    for (int order = 1; order <= 4; ++order) {
        auto row = startlist_row(order, "Lovas " + std::to_string(order), "Ló " + std::to_string(order));
        // Reverses the order for the second round: starts 1, 2, 3, 4 get positions 4, 3, 2, 1.
        // Position 3 is thus start 2, and confusing the two numbers would give a different entry.
        row["second_round_order"] = 5 - order;
        rows.push_back(row);
    }
    const auto first = intake("100", body(payload(1.0), rows), desktop);
    const auto id = json::parse(first.body())["competition_id"].get<std::int64_t>();
    // Turns a start order into the entry's database id. The index works only because the four
    // starts stay without gaps, which the size check in the loop confirms for each case.
    const auto by_order = [&](int order) { return entries(id)[order - 1].integer("id"); };
    EXPECT_EQ(state(id).optional_integer("current_entry_id"), by_order(1));

    const struct
    {
        const char* what;
        json flags;
        json current;
        // No value means that the state must point to no entry. These cases come after the
        // jump-off, which set entry 4, so they also show that an old reference is cleared.
        std::optional<int> entry_order;
    } cases[] = {
        {"second round: position 3 is start order 2", {{"second_round_active", true}}, "3", 2},
        {"jump-off", {{"championship_jump_off", true}}, "4", 4},
        {"empty current order", json::object(), "", std::nullopt},
        {"not digits", json::object(), "x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = payload(2.0);
        p.update(c.flags);
        p["current_order"] = c.current;
        // A shorter list: nothing is deleted during a jump-off or a second round.
        const auto shorter = json::array({rows[0], rows[1]});
        // Cases without a flag get the full list. Outside a jump-off or second round the two-row
        // list would delete starts 3 and 4.
        const auto response = intake("100", body(p, c.flags.empty() ? rows : shorter), desktop);
        ASSERT_EQ(response.status(), 200) << response.body();
        EXPECT_EQ(entries(id).size(), 4u);
        if (c.entry_order)
            EXPECT_EQ(state(id).optional_integer("current_entry_id"), by_order(*c.entry_order));
        else
            EXPECT_FALSE(state(id).optional_integer("current_entry_id"));
    }
}

// The first intake is good and leaves version 1 with one start. Each refused request is then
// measured against exactly that state.
TEST_P(LiveRoutes, UnreadableNumbersAreRefusedAndNothingIsStored)
{
    auto desktop = organiser("org-1");
    add_event("100", "org-1");
    const auto good = intake("100", body(payload(1.0), json::array({startlist_row(1, "A", "B")})), desktop);
    const auto id = json::parse(good.body())["competition_id"].get<std::int64_t>();
    // The first case puts a valid row before the bad one, so storing row by row would be noticed.
    // The other two send an empty startlist, which would remove the existing start if it were
    // applied before the number is checked.
    const struct
    {
        const char* what;
        json request;
        const char* field;
    } cases[] = {
        {"start order",
         body(payload(2.0), json::array({startlist_row(1, "A", "B"), {{"start_order", "2.5"}}})),
         "start_order"},
        {"time", body(json{{"time_seconds", "fél perc"}}), "time_seconds"},
        {"faults", body(json{{"faults", json::array()}}), "faults"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto response = intake("100", c.request, desktop);
        ASSERT_EQ(response.status(), 422);
        // The last element of loc names the field at fault, whatever path leads to it.
        EXPECT_EQ(json::parse(response.body())["detail"][0]["loc"].back(), c.field);
        EXPECT_EQ(state(id).integer("version"), 1);
        EXPECT_EQ(entries(id).size(), 1u);
    }
}

// A body is refused with the request model's own detail however it is broken, whether it is read in
// one go or (NaN, a nesting past the limit) the slower way.
TEST_P(LiveRoutes, BrokenBodiesAreRefusedWithTheirDetail)
{
    auto desktop = organiser("org-1");
    add_event("100", "org-1");
    // These bodies go out as raw text instead of through intake, because a JSON value could not
    // express a cut-off document or NaN. The header therefore has to be added here.
    desktop.emplace_back("Content-Type", "application/json");
    // Builds one entry of the expected detail. The loc mixes names and list indexes, as in body,
    // startlist, 1 for the second start.
    const auto failure = [](const char* type, json loc, const char* msg) {
        return json{{"type", type}, {"loc", std::move(loc)}, {"msg", msg}};
    };
    // When several fields are wrong, all are reported in the model's order, not the order sent:
    // startlist, competition, event_name comes back as event_name, competition, payload,
    // startlist. A broken start does not hide the next one either. NaN adds no error of its own
    // beside the wrong field, and the text of 100001 characters is just one over its limit.
    const struct
    {
        const char* what;
        std::string text;
        json detail;
    } cases[] = {
        {"no body", "", json::array({failure("missing", {"body"}, "Kötelező mező.")})},
        {"not JSON", R"({"payload": {})",
         json::array({failure("json_invalid", {"body"}, "A kérés törzse nem olvasható JSON.")})},
        {"a list", "[]",
         json::array({failure("model_attributes_type", {"body"},
                              "A kérés törzsének JSON objektumnak kell lennie.")})},
        {"payload a list", R"({"payload": []})",
         json::array({failure("dict_type", {"body", "payload"}, "Objektumot kell megadni.")})},
        {"a start that is no object", R"({"payload": {}, "startlist": [{"start_order": 1}, 7, "x"]})",
         json::array({failure("dict_type", {"body", "startlist", 1}, "Objektumot kell megadni."),
                      failure("dict_type", {"body", "startlist", 2}, "Objektumot kell megadni.")})},
        {"every field wrong, in the model's order",
         R"({"startlist": {}, "competition": 3, "event_name": null})",
         json::array({failure("string_type", {"body", "event_name"}, "Szöveget kell megadni."),
                      failure("string_type", {"body", "competition"}, "Szöveget kell megadni."),
                      failure("missing", {"body", "payload"}, "Kötelező mező."),
                      failure("list_type", {"body", "startlist"}, "Listát kell megadni.")})},
        {"NaN beside a wrong field", R"({"event_venue": 1, "payload": {"time_seconds": NaN}})",
         json::array({failure("string_type", {"body", "event_venue"}, "Szöveget kell megadni.")})},
        {"information past its limit",
         R"({"payload": {}, "event_information": ")" + std::string(100001, 'i') + "\"}",
         json::array({failure("string_too_long", {"body", "event_information"},
                              "Legfeljebb 100000 karakter lehet.")})},
        {"nested past the limit",
         R"({"payload": {"deep": )" + std::string(70, '[') + std::string(70, ']') + "}}",
         json::array({failure("json_invalid", {"body"}, "A keres torzse tul melyen egymasba agyazott.")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto response = send({"PUT", "/api/admin/sync/events/100/live", desktop, c.text});
        ASSERT_EQ(response.status(), 422) << response.body();
        // The whole detail is compared, so an additional, missing or differently ordered error
        // fails the case.
        EXPECT_EQ(json::parse(response.body())["detail"], c.detail);
    }
}

// The stored payload is the desktop's text read once: its key order, the last value of a repeated
// key in the place of the first, numbers as written.
TEST_P(LiveRoutes, TheStoredPayloadKeepsTheDesktopsKeysAsSent)
{
    auto desktop = organiser("org-1");
    add_event("100", "org-1");
    desktop.emplace_back("Content-Type", "application/json");
    // Written as text on purpose: a json value would sort the keys and keep only one of each
    // repeated pair. Here zeta comes before alpha and occurs twice, and event_name occurs twice at
    // the top level.
    const std::string text =
        R"({"event_name": "Első", "payload": {"zeta": 1, "alpha": {"y": 2, "b": -0, "f": 2.50},)"
        R"( "zeta": [3, "három"], "time_seconds": 1.5}, "startlist": [{"start_order": 1, "rider_name": "Kiss Anna",)"
        R"( "horse_name": "Csillag", "club": "Első"}], "event_name": "Második", "competition_external_id": "c-1"})";
    const auto response = send({"PUT", "/api/admin/sync/events/100/live", desktop, text});
    ASSERT_EQ(response.status(), 200) << response.body();
    const auto id = json::parse(response.body())["competition_id"].get<std::int64_t>();
    const auto stored = state(id).text("payload_json");
    // The comparison stops before _activity_at, which the server appends and whose value depends
    // on the clock. zeta keeps its first place with its last value, and the numbers come back in
    // short form: -0 as 0 and 2.50 as 2.5.
    EXPECT_EQ(stored.substr(0, stored.find(",\"_activity_at\"")),
              R"({"zeta":[3,"három"],"alpha":{"y":2,"b":0,"f":2.5},"time_seconds":1.5)");
    // The elapsed time is taken from the payload's time_seconds.
    EXPECT_EQ(state(id).real("elapsed_seconds"), 1.5);
    auto session = db->session();
    // The last value wins for a repeated key outside the payload too.
    EXPECT_EQ(find(session, "events", Value{std::string("100")})->text("name"), "Második");
    ASSERT_EQ(entries(id).size(), 1u);
    EXPECT_EQ(entries(id)[0].text("club"), "Első");
}

// Intake after intake, a start is stored again exactly when what the desktop sends for it changed:
// a result that goes, comes back or changes, a text that changes; the others stay as stored.
TEST_P(LiveRoutes, EachIntakeLeavesEveryStartAsTheDesktopSentIt)
{
    auto desktop = organiser("org-1");
    add_event("100", "org-1");
    // Takes the payload by value and returns the changed copy, so the results can be set within
    // one expression.
    const auto with_result = [](json p, json results) {
        p["results"] = std::move(results);
        return p;
    };
    auto club_row = [](int order, const std::string& rider, const std::string& horse,
                       const std::string& club) {
        auto row = startlist_row(order, rider, horse);
        row["club"] = club;
        return row;
    };
    // The steps build on each other and must run in this order: "the same again" means nothing
    // without its predecessor, and "the result back" needs the step that removed it. The result
    // always concerns the first start and the club the second, so a change of one start must not
    // disturb the other.
    const struct
    {
        const char* what;
        json results;
        std::string second_club;
        std::optional<double> first_time;
        const char* first_status;
        const char* second_club_stored;
    } steps[] = {
        {"a result", json::array({result_row("Kiss Anna", "Csillag", 1)}), "Klub", 61.5, "finished", "Klub"},
        {"the same again", json::array({result_row("Kiss Anna", "Csillag", 1)}), "Klub", 61.5, "finished",
         "Klub"},
        {"the result gone, a club changed", json::array(), "Másik Klub", std::nullopt, "not_started",
         "Másik Klub"},
        {"the same again", json::array(), "Másik Klub", std::nullopt, "not_started", "Másik Klub"},
        {"the result back", json::array({result_row("Kiss Anna", "Csillag", 1)}), "Másik Klub", 61.5,
         "finished", "Másik Klub"},
        {"another time", json::array({[] {
             // Same rider, horse and rank, with only the time changed from 61.5 to 62.75. This
             // step also empties the club, which must clear the stored text rather than leave the
             // old one.
             auto row = result_row("Kiss Anna", "Csillag", 1);
             row["time"] = 62.75;
             return row;
         }()}),
         "", 62.75, "finished", ""},
    };
    std::int64_t id = 0;
    double clock_value = 1.0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const auto rows = json::array(
            {startlist_row(1, "Kiss Anna", "Csillag"), club_row(2, "Nagy Béla", "Villám", step.second_club)});
        // The clock value rises with every step, so even a step that repeats its rows is a new
        // intake with a different payload.
        const auto response =
            intake("100", body(with_result(payload(clock_value++), step.results), rows), desktop);
        ASSERT_EQ(response.status(), 200) << response.body();
        id = json::parse(response.body())["competition_id"].get<std::int64_t>();
        const auto stored = entries(id);
        ASSERT_EQ(stored.size(), 2u);
        EXPECT_EQ(stored[0].optional_real("time_seconds"), step.first_time);
        EXPECT_EQ(stored[0].text("status"), step.first_status);
        EXPECT_EQ(stored[0].text("rider_name"), "Kiss Anna");
        EXPECT_EQ(stored[1].text("club"), step.second_club_stored);
        // The second start never has a result, so a time here would mean that the first start's
        // result was assigned to the wrong entry.
        EXPECT_FALSE(stored[1].optional_real("time_seconds"));
    }
}

TEST_P(LiveRoutes, PlainLiveRouteChecksTheEntry)
{
    auto desktop = organiser("org-1");
    add_event("100", "org-1");
    const auto a = add_competition("100", "a", "1.) 100 cm");
    const auto b = add_competition("100", "b", "2.) 110 cm");
    add_entry(b, 1, "Kiss Anna", "Csillag", "not_started", "");
    // This entry belongs to b. The same id is foreign to a and valid for b, so the two requests
    // below differ only in the competition they address.
    const auto foreign = entries(b).front().integer("id");
    const auto put = [&](std::int64_t competition, const json& body_json) {
        auto headers = desktop;
        headers.emplace_back("Content-Type", "application/json");
        return send({"PUT", "/api/admin/competitions/" + std::to_string(competition) + "/live", headers,
                     body_json.dump()});
    };
    auto refused = put(a, {{"current_entry_id", foreign}});
    EXPECT_EQ(refused.status(), 400);
    EXPECT_EQ(json::parse(refused.body())["detail"], "A nevezés nem ehhez a versenyszámhoz tartozik");
    auto session = db->session();
    // The refusal must come before anything is stored: competition a has no live state at all
    // afterwards.
    EXPECT_FALSE(find(session, "live_states", Value{a}));
    // Ends this read before the next request writes.
    session.close();

    auto accepted = put(b, {{"current_entry_id", foreign}, {"elapsed_seconds", 5.5}, {"message", "Kapuban"}});
    ASSERT_EQ(accepted.status(), 200) << accepted.body();
    EXPECT_EQ(json::parse(accepted.body()), (json{{"type", "live"}, {"competition_id", b}, {"version", 1}}));
    // An empty object is a valid update and still raises the version, here from 1 to 2.
    EXPECT_EQ(put(b, json::object()).status(), 200);
    EXPECT_EQ(state(b).integer("version"), 2);
    EXPECT_EQ(put(999, json::object()).status(), 404);
}

// A single intake ages step by step, with no further contact from the desktop. The advances add
// up: 46 s, then 31 min 46 s, then a further 73 h.
TEST_P(LiveRoutes, WindowsOfTheDesktopEntry)
{
    auto desktop = organiser("org-1");
    add_event("100", "org-1");
    ASSERT_EQ(intake("100", body(payload(1.0)), desktop).status(), 200);
    EXPECT_TRUE(get("/api/active?event_id=100")["server_online"]);

    clock.advance(46s);
    EXPECT_FALSE(get("/api/active?event_id=100")["server_online"]);
    // Being offline alone does not take the event off the active list; that happens only after the
    // far longer wait below.
    EXPECT_EQ(get("/api/active-events").size(), 1u);
    // 31 min without activity: no longer live, with the reason.
    clock.advance(31min);
    const auto idle = get("/api/live?event_id=100");
    // The request still succeeds here with the last data, only marked as not live. It turns into a
    // 404 after the 73 h.
    EXPECT_FALSE(idle["live_active"]);
    EXPECT_EQ(idle["inactive_reason"], "inactive");

    clock.advance(73h);
    EXPECT_EQ(get("/api/active-events").size(), 0u);
    EXPECT_EQ(get("/api/live?event_id=100", 404)["detail"], "Nincs megnyitott verseny a szerverprogramban");
    // The event stays selectable offline.
    EXPECT_FALSE(get("/api/active?event_id=100")["server_online"]);
}

// The same official entries stay stored throughout; whether the answer shows them or the desktop's
// own rows depends on the protocol being open or closed.
TEST_P(LiveRoutes, LiveAnswerReasonsAndTheOfficialOverride)
{
    auto desktop = organiser("org-1");
    add_event("100", "org-1");
    const auto id = add_competition("100", "c-1", "3.) 120 cm");
    // The five entries are chosen for sorting: a vk entry with rank 1, an unranked one in the
    // category "2. start", two ranked ones stored out of order, and an el entry without rank.
    add_entry(id, 1, "Vendég", "Ló V", "vk", "official", 1);
    add_entry(id, 2, "Második", "Ló M", "finished", "official", std::nullopt, "2. start");
    add_entry(id, 3, "Kiss Anna", "Csillag", "finished", "official", 2);
    add_entry(id, 4, "Rang Nélkül", "Ló R", "el", "official");
    add_entry(id, 5, "Első", "Ló E", "finished", "official", 1);

    auto open = payload(1.0);
    // This rider is not among the official entries, so seeing the name proves that the rows came
    // from the desktop.
    open["results"] = json::array({result_row("Asztali", "Sor", 1)});
    ASSERT_EQ(intake("100", body(open), desktop).status(), 200);
    // An open protocol shows the desktop's rows.
    auto live = get("/api/live?event_id=100&include_championship=false");
    EXPECT_EQ(live["payload"]["results"][0]["rider"], "Asztali");
    EXPECT_EQ(live["inactive_reason"], "");
    EXPECT_TRUE(live["live_active"]);

    auto closed = payload(2.0);
    closed["protocol_session_active"] = false;
    ASSERT_EQ(intake("100", body(closed), desktop).status(), 200);
    // The clock has not moved since the previous read, so the cached answer has not expired.
    // Closing the protocol must itself cause a new one.
    live = get("/api/live?event_id=100&include_championship=false");
    EXPECT_EQ(live["inactive_reason"], "protocol_closed");
    // Refers into live, so live must not be assigned again while results is in use.
    const auto& results = live["payload"]["results"];
    std::vector<std::string> riders;
    for (const auto& row : results)
        riders.push_back(row["rider"]);
    // Ranks 1 and 2 lead, then the unranked el entry, then the "2. start" category. The vk entry
    // comes last although it also has rank 1, so sorting by rank alone would fail.
    EXPECT_EQ(riders, (std::vector<std::string>{"Első", "Kiss Anna", "Rang Nélkül", "Második", "Vendég"}));
    EXPECT_EQ(results[2]["result_status"], "Kizárva");
    EXPECT_EQ(results[2]["status"], "EL");
    // The payload's current rider and horse, Kiss Anna with Csillag, are looked up among the
    // official entries. That is start 3 with rank 2 and time 60 + 3 = 63.0, which replaces the
    // desktop clock of 2.0.
    EXPECT_EQ(live["payload"]["current_rank"], 2);
    EXPECT_EQ(live["payload"]["time_seconds"], 63.0);
    // The payload sent one upcoming start, which must not be shown beside official results.
    EXPECT_EQ(live["payload"]["upcoming"], json::array());
    EXPECT_EQ(live["payload"]["result_source"], "official");
}

// Four events that differ in one property each: 100 gets a competition dated yesterday, 200 and
// 300 another source, and 400 is hidden.
TEST_P(LiveRoutes, DirectoryAndEvents)
{
    add_event("100", "");
    add_event("200", "");
    add_event("300", "");
    add_event("400", "");
    {
        auto session = db->session();
        auto young = *find(session, "events", Value{std::string("200")});
        young.set("event_source", "utanpotlas");
        update(session, young);
        auto other = *find(session, "events", Value{std::string("300")});
        other.set("event_source", "other").set("logo_filename", "logo.jpg");
        update(session, other);
        auto hidden = *find(session, "events", Value{std::string("400")});
        hidden.set("is_public", Value{false});
        update(session, hidden);
        session.commit();
    }
    const auto yesterday = add_competition("100", "y", "1.) 100 cm");
    {
        auto session = db->session();
        auto competition = competition_or_404(session, yesterday);
        // A full day back on the test's clock puts the only competition of event 100 in the past,
        // which makes that event not current. Events without any competition count as current.
        competition.set("scheduled_at", Value{clock.now_utc() - 24h});
        update(session, competition);
        session.commit();
    }
    const auto directory = get("/api/event-directory");
    // Three of the four: the hidden event must not appear, and the lookup by id below would throw
    // if it did.
    ASSERT_EQ(directory.size(), 3u);
    const std::map<std::string, std::pair<bool, std::string>> expected{
        {"100", {false, "Díjugratás"}}, {"200", {true, "Utánpótlás"}}, {"300", {true, "Egyéb"}}};
    for (const auto& row : directory) {
        SCOPED_TRACE(row.dump());
        const auto& [current, type] = expected.at(row["event_id"]);
        EXPECT_EQ(row["current"], current);
        EXPECT_EQ(row["event_type"], type);
        // No desktop has sent anything in this test, so none of the events can be live.
        EXPECT_FALSE(row["live"]);
        // Only event 300 has a logo file name; the others answer an empty text rather than a link
        // that leads nowhere.
        EXPECT_EQ(row["logo_url"], row["event_id"] == "300" ? "/api/events/300/logo" : "");
    }
    EXPECT_EQ(get("/api/events").size(), 3u);
    EXPECT_EQ(get("/api/events/200")["event_source"], "utanpotlas");
    // A hidden event is answered as not found, without revealing that it exists.
    EXPECT_EQ(get("/api/events/400", 404)["detail"], "A verseny nem található");
    EXPECT_EQ(get("/api/active?event_id=400", 404)["detail"],
              "A kiválasztott verseny online időablaka nem aktív");
    // The event id becomes part of a path, so characters such as a space must be escaped.
    EXPECT_EQ(event_logo_url("a b", "logo.jpg"), "/api/events/a%20b/logo");
}

// live_enabled decides whether an event is listed, not whether its data can be read: event 150
// accepts the intake and answers a direct request but stays off the active list.
TEST_P(LiveRoutes, SourcesOfTheLiveAnswer)
{
    auto desktop = organiser("org-1");
    // Not live-enabled: the desktop's data is still answered on request, but the event is not listed.
    add_event("150", "org-1", false);
    ASSERT_EQ(intake("150", body(payload(1.0)), desktop).status(), 200);
    EXPECT_EQ(get("/api/live?event_id=150")["event_id"], "150");
    EXPECT_EQ(get("/api/active-events").size(), 0u);

    // WarmApp-fed before its first fetch.
    add_event("160", "");
    {
        auto session = db->session();
        auto event = *find(session, "events", Value{std::string("160")});
        // From here on the event takes its live data from a fetched snapshot and not from a
        // desktop intake. With nothing fetched yet, the answer is a 503, not a 404.
        event.set("live_source", "warmapp");
        update(session, event);
        session.commit();
    }
    EXPECT_EQ(get("/api/live?event_id=160", 503)["detail"],
              "A WarmApp élő adata vagy a hivatalos startlista még nem érhető el");
    json snapshot = {{"event_id", "160"},         {"event_name", "Verseny 160"},
                     {"competition_id", nullptr}, {"updated_at", common::utc_iso(clock.now_utc())},
                     {"server_online", true},     {"payload", {{"protocol_session_active", true}}}};
    // Puts the snapshot straight into the application's live memory, which stands in for a
    // completed fetch and needs no outside connection.
    live_memory(app()).put_warmapp("160", snapshot);
    const auto warm = get("/api/live?event_id=160");
    EXPECT_EQ(warm["event_name"], "Verseny 160");
    // The snapshot has no server_time, so its presence shows that it is added when the answer is
    // built.
    EXPECT_TRUE(warm.contains("server_time"));
    EXPECT_EQ(get("/api/active?event_id=160")["live_source"], "warmapp");
}

// Runs each test above once for every backend that test::backends() returns, so an expectation
// must hold on all of them.
INSTANTIATE_TEST_SUITE_P(Backends, LiveRoutes, testing::ValuesIn(test::backends()), test::backend_name);

} // namespace
} // namespace vyx::web::live
