/*
 * Tests how WarmApp results and official data reach the database, the live memory and connected
 * browsers. The fixture builds a real App on a test database, with a fake WarmApp server and a
 * clock moved by hand. A WarmApp pass goes from the fetched record through the match of event and
 * competition to the entries and the live snapshot. Official data comes from functions handed to
 * OfficialDataWorker in place of the real sources. The loop tests replace the wait function, so
 * that periods of up to a minute are checked without waiting for them.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../web_database_fixture.h"
#include "fake_warmapp.h"
#include "web/live/live_memory.h"
#include "web/live/live_payload.h"
#include "web/platform/record_store.h"
#include "web/warmapp/official_worker.h"
#include "web/warmapp/warmapp_results.h"
#include "web/platform/web_app.h"

namespace vyx::web::warmapp
{
namespace
{

using common::Json;
using namespace std::chrono_literals;

class WarmAppPersistence : public test::WebDatabaseTest
{
protected:
    void SetUp() override
    {
        WebDatabaseTest::SetUp();
        // A GTEST_SKIP in the base class returns only from the base SetUp; without this check the
        // code below would run on for a skipped backend.
        if (IsSkipped())
            return;
        std::filesystem::create_directories(dir.path() / "static");
        // The fake has to run before its address is read, and the settings must hold the address
        // before the App is built from them.
        fake.start();
        settings.warmapp_firebase_url = fake.base_url();
        AppOptions options;
        options.web_dir = dir.path();
        // The App and the WarmApp fetches share this clock, so one advance() ages live entries and
        // cached copies together.
        options.clock = &clock;
        app = std::make_unique<App>(settings, *db, options);
    }

    // until and starts fill online_until and starts_at; left out, the event is stored without
    // these times.
    void add_event(const std::string& id, const std::string& source = "warmapp",
                   std::optional<common::UtcTime> until = std::nullopt,
                   std::optional<common::UtcTime> starts = std::nullopt)
    {
        auto session = db->session();
        Record event("events");
        event.set("id", id).set("name", "Verseny " + id).set("venue", "Pálya").set("is_public", Value{true});
        event.set("live_enabled", Value{true}).set("live_source", source).set("information", "");
        if (until)
            event.set("online_until", Value{*until});
        if (starts)
            event.set("starts_at", Value{*starts});
        insert(session, event);
        session.commit();
    }

    // Adds a competition with riders numbered from 1, named like those that status() and
    // result_row() send. Orders 1 to 6 are finished and later ones not started, which makes rider
    // 7 the next to ride. Returns the database id, not the external one.
    std::int64_t add_competition(const std::string& event_id, const std::string& external,
                                 const std::string& name, int starters)
    {
        auto session = db->session();
        Record competition("competitions");
        competition.set("event_id", event_id).set("external_id", external).set("name", name);
        const auto id = insert(session, competition).integer("id");
        for (int order = 1; order <= starters; ++order) {
            Record entry("entries");
            entry.set("competition_id", id).set("start_order", order);
            entry.set("rider_name", "Lovas " + std::to_string(order))
                .set("horse_name", "Ló " + std::to_string(order));
            entry.set("status", order <= 6 ? "finished" : "not_started");
            insert(session, entry);
        }
        session.commit();
        return id;
    }

    // Reads the row through a session of its own, so a test sees the stored entry and not a Record
    // it still holds. A missing start order throws, which fails the test.
    Record entry(std::int64_t competition_id, int order)
    {
        auto session = db->session();
        for (auto& row : competition_entries(session, competition_id))
            if (row.integer("start_order") == order)
                return row;
        throw std::runtime_error("no entry");
    }

    // The log function captures this and locks log_mutex, so the context must not outlive the
    // fixture, and a test that reads logs takes the same lock.
    WarmAppContext context()
    {
        return WarmAppContext{app->settings(),
                              [this](const std::string& line) {
                                  std::lock_guard lock(log_mutex);
                                  logs.push_back(line);
                              },
                              WarmAppLoadOptions{&clock, &cache, nullptr}, this};
    }

    // One LastResults row. Ido1 is 61,000 ms plus the start order, so a stored time tells whose it
    // is: order 1 gives 61.001 s. Only the status EL sets the FinishStatus code 1; another text
    // gives 0.
    static Json result_row(int order, const std::string& status, double faults, int position)
    {
        return {{"Athlete",
                 {{"StartOrder", order},
                  {"Name", "Lovas " + std::to_string(order)},
                  {"HorseName", "Ló " + std::to_string(order)}}},
                {"Alappalya",
                 {{"Hibapont1", faults}, {"Ido1", 61000 + order}, {"FinishStatus", status == "EL" ? 1 : 0}}},
                {"Position", position}};
    }

    // A record with rider 7 of 20 on course and three results: a clear round, one with 4 faults
    // and an elimination. Ids and name are parameters because the tests vary how the record is
    // matched.
    Json status(const std::string& event_id, const std::string& competition_id, const std::string& name)
    {
        return {{"Online", true},
                {"AthleteCount", 20},
                {"Competition", {{"Id", competition_id}, {"EventId", event_id}, {"Name", name}}},
                {"Athlete", {{"StartOrder", 7}, {"Name", "Lovas 7"}, {"HorseName", "Ló 7"}}},
                {"Result", Json::object()},
                {"LastResults",
                 Json::array({result_row(1, "", 0, 1), result_row(2, "", 4, 2), result_row(3, "EL", 0, 3)})}};
    }

    Settings settings;
    std::unique_ptr<App> app;
    vyx::test::FakeWarmApp fake;
    WarmAppStatusCache cache;
    std::mutex log_mutex;
    std::vector<std::string> logs;
};

TEST_P(WarmAppPersistence, SnapshotFollowsTheRecordAndResultsReachTheStartList)
{
    add_event("777");
    const auto competition = add_competition("777", "55", "Kis Körverseny", 20);
    {
        // An official result is never overwritten.
        auto session = db->session();
        // Rider 2 gets 8 official faults, against the 4 that status() reports for him.
        auto official = entry(competition, 2);
        official.set("result_source", "official").set("faults", Value{8.0}).set("status", "finished");
        update(session, official);
        session.commit();
    }
    fake.set_record("777", status("777", "55", "Kis Körverseny"));
    // The count is 3, one per result row, although row 2 keeps its official values.
    EXPECT_EQ(persist_configured_warmapp_event(*app, "777", context()), 3);
    const auto snapshot = live::live_memory(*app).warmapp_live_snapshot("777");
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ((*snapshot)["competition_id"], competition);
    EXPECT_EQ((*snapshot)["server_online"], true);
    const auto& payload = (*snapshot)["payload"];
    EXPECT_EQ(payload["start_position"], 7);
    // Four rows are read below, so a shorter list ends the test here. The status text follows from
    // the place in the list. The rider on course has no estimate; the one three places later has 6
    // minutes.
    ASSERT_GE(payload["upcoming"].size(), 4u);
    EXPECT_EQ(payload["upcoming"][0]["order"], 7);
    EXPECT_EQ(payload["upcoming"][0]["status"], "Versenyzik");
    EXPECT_EQ(payload["upcoming"][1]["status"], "Felkészül");
    EXPECT_EQ(payload["upcoming"][2]["status"], "Kapuban");
    EXPECT_EQ(payload["upcoming"][3]["status"], "Várakozik");
    EXPECT_EQ(payload["upcoming"][3]["estimated_minutes"], 6);
    EXPECT_EQ(payload["upcoming"][0]["estimated_minutes"], nullptr);

    EXPECT_EQ(entry(competition, 1).text("result_source"), "warmapp");
    EXPECT_EQ(entry(competition, 1).optional_real("time_seconds"), 61.001);
    EXPECT_EQ(entry(competition, 2).text("result_source"), "official");
    EXPECT_EQ(entry(competition, 2).optional_real("faults"), 8.0);
    // FinishStatus 1 is stored as the lower-case status el.
    EXPECT_EQ(entry(competition, 3).text("status"), "el");

    // WarmApp moves on: the written results stay.
    auto next = status("777", "56", "Nagy");
    // Competition 56 is not stored and the record brings no results, so there is nothing to write
    // and the snapshot has to go.
    next["LastResults"] = Json::array();
    fake.set_record("777", next);
    // Without the step in time the short cache would return the old record.
    clock.advance(1s);
    EXPECT_EQ(persist_configured_warmapp_event(*app, "777", context()), 0);
    EXPECT_FALSE(live::live_memory(*app).warmapp_live_snapshot("777").has_value()); // unmatched competition
    EXPECT_EQ(entry(competition, 1).text("result_source"), "warmapp");
}

TEST_P(WarmAppPersistence, NameMatchForeignEventAndStaleCopy)
{
    add_event("777");
    const auto competition = add_competition("777", "55", "Kis Körverseny", 8);
    // No competition has the external id 999, so the name decides, with case and extra blanks
    // ignored.
    fake.set_record("777", status("777", "999", "  KIS  körverseny "));
    persist_configured_warmapp_event(*app, "777", context());
    ASSERT_TRUE(live::live_memory(*app).warmapp_live_snapshot("777").has_value());
    EXPECT_EQ((*live::live_memory(*app).warmapp_live_snapshot("777"))["competition_id"], competition);

    // Served from the cache after a failed fetch: last state, timer stopped, server offline.
    fake.set_mode("777", vyx::test::FakeWarmApp::Mode::error);
    // One hour is too old for the short cache but young enough for a copy to be served after a
    // failed fetch.
    clock.advance(1h);
    persist_configured_warmapp_event(*app, "777", context());
    const auto stale = live::live_memory(*app).warmapp_live_snapshot("777");
    ASSERT_TRUE(stale.has_value());
    EXPECT_EQ((*stale)["server_online"], false);
    EXPECT_EQ((*stale)["payload"]["timer_running"], false);
    EXPECT_EQ((*stale)["payload"]["protocol_session_active"], false);

    // The fetch works again, but the record now names event 778. The snapshot of 777 is removed,
    // and the log line gives both ids.
    fake.set_mode("777", vyx::test::FakeWarmApp::Mode::record);
    fake.set_record("777", status("778", "55", "Kis Körverseny"));
    clock.advance(1s);
    persist_configured_warmapp_event(*app, "777", context());
    EXPECT_FALSE(live::live_memory(*app).warmapp_live_snapshot("777").has_value());
    std::lock_guard lock(log_mutex);
    ASSERT_FALSE(logs.empty());
    EXPECT_NE(logs.back().find("VYX=777 WarmApp=778"), std::string::npos) << logs.back();
}

TEST_P(WarmAppPersistence, EventSelectionAndDesktopOnlineWindow)
{
    const auto now = clock.now_utc();
    // The events stand for one rule each: 100 started yesterday, 200 takes its live data from the
    // desktop, ABC123 is not a number, 300 went offline an hour ago and 400 has no dates.
    add_event("100", "warmapp", std::nullopt, now - 24h);
    add_event("200", "desktop", std::nullopt, now);
    add_event("ABC123", "warmapp");
    add_event("300", "warmapp", now - 1h);
    add_event("400", "warmapp");
    {
        auto session = db->session();
        // The latest start comes first and the event without a start last. ABC123 and 300 are in
        // neither list, and 200 is only in the official one.
        EXPECT_EQ(official_event_ids(session, now), (std::vector<std::string>{"200", "100", "400"}));
        EXPECT_EQ(warmapp_official_event_ids(session, now), (std::vector<std::string>{"100", "400"}));
    }
    // Three entries are stored, while the package below brings a single rider; the number of
    // entries therefore shows whether the package was taken.
    add_competition("200", "1", "Futó", 3);
    std::vector<std::string> stored;
    OfficialSources sources;
    // Package 1 has open results, 2 is complete, and 3 has an entry count of 0 and no riders. Only
    // package 1 is held back while the desktop is live.
    sources.startlists = [](const std::string&) {
        return Json::array({
            {{"competition_external_id", "1"},
             {"competition", "Futó"},
             {"results_complete", false},
             {"startlist", Json::array({{{"start_order", 1}, {"rider_name", "Új"}, {"horse_name", "Ló"}}})}},
            {{"competition_external_id", "2"},
             {"competition", "Kész"},
             {"results_complete", true},
             {"startlist", Json::array()}},
            {{"competition_external_id", "3"},
             {"competition", "Üres"},
             {"catalog_entry_count", 0},
             {"startlist", Json::array()}},
        });
    };
    sources.payments = [](Session&, const std::string&) { return Json::array(); };
    OfficialDataWorker worker(*app, sources, [](const std::string&) {});
    // A desktop entry updated 30 s ago counts as live, so the running competition is left to it
    // and 2 of the 3 packages are taken.
    live::DesktopLiveEntry desktop;
    desktop.event_id = "200";
    desktop.updated_at = now - 30s;
    desktop.payload = std::make_shared<const nlohmann::ordered_json>(nlohmann::ordered_json::object());
    live::live_memory(*app).put_desktop(desktop);
    EXPECT_EQ(worker.refresh_official_event("200"), 2);
    {
        auto session = db->session();
        const auto running =
            select(session, "competitions", {{"event_id", Value{"200"}}, {"external_id", Value{"1"}}});
        ASSERT_EQ(running.size(), 1u);
        EXPECT_EQ(competition_entries(session, running[0].integer("id")).size(), 3u); // untouched
    }
    // At 50 s the desktop no longer counts as live, so the limit lies between 30 and 50 s, and
    // package 1 is taken as well.
    clock.advance(20s); // 50 s after the last update
    EXPECT_EQ(worker.refresh_official_event("200"), 3);
    EXPECT_EQ(worker.refresh_official_event("300"), 0); // window closed
}

TEST_P(WarmAppPersistence, OfficialChargesKeepPaidAndLockedRows)
{
    add_event("100");
    auto session = db->session();
    // Adds an invoice in the open session and returns its id. key is the row_key by which the
    // export below finds its invoice.
    auto row = [&](const std::string& key, Json items, bool paid) {
        Record invoice("rider_invoices");
        invoice.set("event_id", "100").set("row_key", key).set("license_no", "L").set("rider_name", "R");
        invoice.set("paid", Value{paid}).set_json("items_json", items);
        return insert(session, invoice).integer("id");
    };
    // The item from the federation portal follows the export; the one added by the office must
    // outlive a refresh.
    const Json official = {{"kind", "entry"}, {"amount", 10000}, {"source", "federation-portal"}};
    const Json extra = {{"kind", "extra"}, {"amount", 2500}, {"source", "office"}};
    const auto mixed = row("a", Json::array({official, extra}), false);
    const auto only_official = row("b", Json::array({official}), false);
    const auto paid = row("c", Json::array({official}), true);
    const auto locked = row("d", Json::array({official}), false);
    const auto paid_twin = row("e", Json::array({official}), true);
    // A payment with the status INIT names invoice d, which locks that invoice.
    Record payment("simplepay_transactions");
    payment.set("reference", "r1").set("provider_transaction_id", "p1").set("event_id", "100");
    payment.set("amount_huf", 1000).set("status", "INIT").set_json("invoice_ids_json", Json::array({locked}));
    insert(session, payment);
    // This payment is FINISHED and lists an id that is not a number; it must neither lock a row
    // nor make the query fail.
    Record broken("simplepay_transactions");
    broken.set("reference", "r2").set("provider_transaction_id", "p2").set("event_id", "100");
    broken.set("amount_huf", 1000).set("status", "FINISHED").set_json("invoice_ids_json", Json::array({"x"}));
    insert(session, broken);
    session.commit();
    EXPECT_EQ(payment_locked_invoice_ids(session, "100"), (std::set<std::int64_t>{locked}));

    // The export names only row e. The unpaid and unlocked rows therefore lose their official
    // items: a keeps its extra of 2,500, which becomes its total, and b, with nothing left, is
    // deleted.
    const Json export_rows = Json::array({{{"row_key", "e"},
                                           {"payer", "Új fizető"},
                                           {"license_no", "L"},
                                           {"rider_name", "R"},
                                           {"items", Json::array({official, official})}}});
    EXPECT_EQ(upsert_official_payments(session, "100", export_rows), 3); // e, a, b
    session.commit();
    const auto a = find(session, "rider_invoices", Value{mixed});
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->json("items_json"), Json::array({extra}));
    EXPECT_EQ(a->real("total_huf"), 2500.0);
    EXPECT_FALSE(find(session, "rider_invoices", Value{only_official}).has_value());
    // c is paid and d is locked, so both keep official items that the export no longer has.
    EXPECT_EQ(find(session, "rider_invoices", Value{paid})->json("items_json"), Json::array({official}));
    EXPECT_EQ(find(session, "rider_invoices", Value{locked})->json("items_json"), Json::array({official}));
    const auto twin = find(session, "rider_invoices", Value{paid_twin});
    // The paid row e takes over the new payer but keeps its single item, although the export lists
    // two: the items of a paid invoice are not rewritten.
    EXPECT_EQ(twin->text("payer"), "Új fizető");
    EXPECT_EQ(twin->json("items_json"), Json::array({official}));
}

TEST_P(WarmAppPersistence, DnsRowsAndJumpOffViewsAreNotWritten)
{
    add_event("777");
    const auto competition = add_competition("777", "55", "Kis Körverseny", 8);
    auto session = db->session();
    const auto stored = *find(session, "competitions", Value{competition});
    // The first row fits entry 7 by name, but DNS is not written. The second has unknown names, so
    // its start order 8 finds the entry, which gets the status in lower case and rank 2.
    Json payload = {
        {"results",
         Json::array(
             {{{"rider", "Lovas 7"}, {"horse", "Ló 7"}, {"status", "DNS"}, {"faults", 0}},
              {{"rider", "Más"}, {"horse", "Más ló"}, {"start_order", 8}, {"status", "RET"}, {"rank", 2}}})}};
    EXPECT_EQ(persist_warmapp_results(session, stored, payload), 1); // matched by start order
    EXPECT_EQ(entry(competition, 7).text("status"), "not_started");
    EXPECT_EQ(entry(competition, 8).text("status"), "ret");
    EXPECT_EQ(entry(competition, 8).optional_integer("rank"), 2);
    // With the jump-off flag set nothing is written, not even the row that is now FINISHED, so a
    // jump-off ranking cannot replace the results of the competition.
    payload["championship_jump_off_active"] = true;
    payload["results"][1]["status"] = "FINISHED";
    EXPECT_EQ(persist_warmapp_results(session, stored, payload), 0);
}

TEST(WarmAppEmbeddedJumpOff, RowsWithJumpOffTimesRankApart)
{
    // B beats A with 0 faults against 4, despite the slower time. C is the fastest but eliminated.
    // D has no jump-off time and does not appear in the view.
    const Json payload = {
        {"competition", "Döntő"},
        {"current_rider", "B"},
        {"current_horse", "Ló"},
        {"faults", 4},
        {"results", Json::array({
                        {{"rider", "A"},
                         {"horse", "Ló"},
                         {"status", "FINISHED"},
                         {"jump_off_faults", 4},
                         {"jump_off_time", 30.0}},
                        {{"rider", "B"},
                         {"horse", "Ló"},
                         {"status", "FINISHED"},
                         {"jump_off_faults", 0},
                         {"jump_off_time", 35.0}},
                        {{"rider", "C"},
                         {"horse", "Ló"},
                         {"status", "EL"},
                         {"jump_off_faults", 0},
                         {"jump_off_time", 20.0}},
                        {{"rider", "D"}, {"horse", "Ló"}, {"status", "FINISHED"}, {"jump_off_time", nullptr}},
                    })}};
    // The second argument, 8, becomes the faults of the view in place of the payload's 4.
    const auto view = warmapp_embedded_jump_off(payload, 8);
    EXPECT_EQ(view["competition"], "Döntő – Összevetés");
    EXPECT_EQ(view["championship_jump_off_active"], true);
    EXPECT_EQ(view["faults"], 8);
    ASSERT_EQ(view["results"].size(), 3u);
    EXPECT_EQ(view["results"][0]["rider"], "B");
    EXPECT_EQ(view["results"][0]["rank"], 1);
    EXPECT_EQ(view["results"][1]["rider"], "A");
    EXPECT_EQ(view["results"][2]["rank"], nullptr); // eliminated: last, no place
    // B is the current rider and leads the view, so the current rank is 1.
    EXPECT_EQ(view["current_rank"], 1);
    // Without a row that has a jump-off time the payload comes back unchanged.
    EXPECT_EQ(warmapp_embedded_jump_off(Json{{"results", Json::array()}}, 0),
              (Json{{"results", Json::array()}}));
}

// A browser on the event's WebSocket, as the hub sees it.
class Listener : public http::WebSocketSession
{
public:
    explicit Listener(const std::string& event_id) : WebSocketSession(upgrade(event_id)) {}
    // Keeps the message as parsed JSON, so a test compares content and not spelling. Text that is
    // not JSON would throw.
    bool send(std::string text) override
    {
        frames.push_back(Json::parse(text));
        return true;
    }
    void close() override {}
    // No socket stands behind this session: it reports itself as open with nothing queued, so its
    // state gives the hub no reason to drop it or to hold messages back.
    bool is_open() const override { return true; }
    std::size_t queued() const override { return 0; }

    std::vector<Json> frames;

private:
    // Static because the constructor calls it to build the base class, before this object exists.
    // The path parameter is filled in by hand, as no router has matched the path.
    static http::Request upgrade(const std::string& event_id)
    {
        http::Request request("GET", "/ws/events/" + event_id);
        request.path_params().emplace_back("event_id", event_id);
        return request;
    }
};

TEST_P(WarmAppPersistence, WorkerCyclesNotifyOnlyWhatTheyStored)
{
    add_event("100");
    const Json charge = {{"kind", "entry"}, {"amount", 10000}, {"source", "federation-portal"}};
    const Json charges = Json::array({{{"row_key", "L1|H1"},
                                       {"license_no", "L1"},
                                       {"rider_name", "Kiss Anna"},
                                       {"payer", "Kiss Anna"},
                                       {"horse_name", "Aranyló"},
                                       {"items", Json::array({charge})}}});
    const Json package = {{"competition_external_id", "5"},
                          {"competition", "5.) 120 cm"},
                          {"results_complete", true},
                          {"startlist", Json::array({{{"start_order", 1},
                                                      {"license_no", "L1"},
                                                      {"rider_name", "Kiss Anna"},
                                                      {"horse_name", "Aranyló"}}})}};
    // The cases build on one another in the same database: the third finds the charge that the
    // second stored, and the last adds a start list to it.
    struct Case
    {
        const char* name;
        Json startlists;
        Json payments;
        // Compared in order as well as content: start lists are announced before payments.
        std::vector<Json> messages;
    };
    const Case cases[] = {
        {"nothing stored", Json::array(), Json::array(), {}},
        {"a new charge",
         Json::array(),
         charges,
         {{{"type", "payments"}, {"updated", 1}, {"source", "federation-portal"}}}},
        // Touched rows are told even when their values stayed.
        {"the same charge again",
         Json::array(),
         charges,
         {{{"type", "payments"}, {"updated", 1}, {"source", "federation-portal"}}}},
        {"a start list",
         Json::array({package}),
         charges,
         {{{"type", "startlists"}, {"updated", 1}, {"source", "federation-portal"}},
          {{"type", "payments"}, {"updated", 1}, {"source", "federation-portal"}}}},
    };
    // The hub gets the same listener the test holds, so the frames can be read here after a cycle.
    const auto listener = std::make_shared<Listener>("100");
    ASSERT_TRUE(app->hub().connect("100", listener));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OfficialSources sources;
        sources.startlists = [&](const std::string&) { return c.startlists; };
        sources.payments = [&](Session&, const std::string&) { return c.payments; };
        listener->frames.clear();
        // The worker is a temporary that runs one cycle and is gone before the case and the
        // sources it uses go out of scope.
        OfficialDataWorker(*app, sources, [](const std::string&) {}).run_cycle();
        EXPECT_EQ(listener->frames, c.messages);
    }
}

TEST_P(WarmAppPersistence, LoopsWaitTheirSettingsPeriodLessTheCycle)
{
    add_event("100");
    // The failing fetch makes the WarmApp cycle log a line, and the log function is where the
    // clock moves on.
    fake.set_mode("100", vyx::test::FakeWarmApp::Mode::error);
    struct Case
    {
        const char* name;
        bool warmapp;
        double period;
        // The first value is the delay before the first cycle. The others are the period less the
        // 1.5 s of the cycle: 2 s leave 500 ms and 60 s leave 58.5 s, while 1 s would give a
        // negative wait and becomes 0.
        std::vector<std::chrono::nanoseconds> waits;
    };
    // Each cycle takes 1.5 s of the test's clock; the third wait ends the loop.
    const Case cases[] = {
        {"WarmApp, 2 s", true, 2.0, {100ms, 500ms, 500ms}},
        {"WarmApp, a period shorter than the cycle", true, 1.0, {100ms, 0ns, 0ns}},
        {"official data, 60 s", false, 60.0, {20s, 58500ms, 58500ms}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The conditional expression below selects the setting itself and not its value, so the
        // assignment changes one of the two periods in this copy.
        auto own = settings;
        (c.warmapp ? own.warmapp_persistence_period_seconds : own.official_data_period_seconds) = c.period;
        AppOptions options;
        options.web_dir = dir.path();
        options.clock = &clock;
        // An App of its own, since the fixture's App was built with the unchanged periods.
        App loop_app(own, *db, options);
        std::vector<std::chrono::nanoseconds> waits;
        // Records the wanted duration without sleeping. true lets the loop go on, so the third
        // call, which returns false, ends it after two cycles.
        const Waiter wait = [&](std::stop_token, std::chrono::nanoseconds duration) {
            waits.push_back(duration);
            return waits.size() < 3;
        };
        // Stands for the work of a WarmApp cycle: one line logged costs 1.5 s of the test's clock.
        const Log spend = [this](const std::string&) { clock.advance(1500ms); };
        if (c.warmapp) {
            // The failing fetch is logged once per cycle.
            WarmAppPersistenceLoop(loop_app, WarmAppLoadOptions{&clock, &cache, nullptr}, spend)
                .run(std::stop_token{}, wait);
        } else {
            OfficialSources sources;
            // This cycle has no failing fetch that would log, so the source itself moves the
            // clock.
            sources.startlists = [&](const std::string&) -> Json {
                clock.advance(1500ms);
                return Json::array();
            };
            sources.payments = [](Session&, const std::string&) { return Json::array(); };
            OfficialDataWorker(loop_app, sources, spend).run(std::stop_token{}, wait);
        }
        EXPECT_EQ(waits, c.waits);
    }
}

TEST_P(WarmAppPersistence, AStopDuringTheFirstWaitEndsTheLoopWithoutACycle)
{
    add_event("100");
    // Set on the worker thread and read on this one, hence atomic.
    std::atomic<bool> cycled{false};
    OfficialSources sources;
    sources.startlists = [&](const std::string&) {
        cycled = true;
        return Json::array();
    };
    sources.payments = [](Session&, const std::string&) { return Json::array(); };
    // Tells this thread that the loop has reached its first wait; a stop sent earlier could arrive
    // before the wait and would test something else. A second set_value() would throw, so the loop
    // may wait only once.
    std::promise<void> waiting;
    const Waiter wait = [&](std::stop_token stop, std::chrono::nanoseconds duration) {
        waiting.set_value();
        return wait_for_stop(stop, duration); // the 20 s of the settings, unless stopped
    };
    // Handing on the thread's own stop token connects request_stop() below with the wait inside
    // the loop.
    std::jthread worker([&](std::stop_token stop) {
        OfficialDataWorker(*app, sources, [](const std::string&) {}).run(stop, wait);
    });
    waiting.get_future().wait();
    worker.request_stop();
    // The join comes before the check, so no cycle can still set cycled after it was read.
    worker.join();
    EXPECT_FALSE(cycled);
}

TEST(OfficialWorkerSwitch, EnvironmentValues)
{
    // nullptr stands for a variable that is not set. The switch is on unless the value reads off,
    // 0, no or false, with case and surrounding blanks ignored.
    const struct
    {
        const char* value;
        bool on;
    } cases[] = {{nullptr, true},  {" OFF ", false}, {"0", false}, {"No", false},
                 {"false", false}, {"yes", true},    {"1", true},  {"", true}};
    for (const auto& c : cases)
        EXPECT_EQ(official_startlist_fallback_enabled(c.value), c.on) << (c.value ? c.value : "unset");
}

// Applies to the TEST_P tests; the two plain TESTs above need no database and run once.
INSTANTIATE_TEST_SUITE_P(Backends, WarmAppPersistence, testing::ValuesIn(test::backends()),
                         test::backend_name);

} // namespace
} // namespace vyx::web::warmapp
