/*
 * Starts the web program for a test, opens a second connection to its database and offers helpers
 * to seed data and send requests. Rows for events, competitions and starts are written and
 * committed directly, then save() stores a championship whose config refers to them by event id,
 * external competition id and rider and horse names. call() is the path for nearly every request
 * and returns status and parsed body without throwing on refusals. SecondRound builds on this with
 * a ready two-day championship and helpers for the second round's start list; its seed() has to
 * run before the other helpers, which use the ids it stores.
 */
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <regex>
#include <numeric>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../organiser_web_fixture.h"
#include "common/clock.h"
#include "common/files.h"
#include "web/accounts/admin_access.h"
#include "http/client.h"
#include "web/championship/final_day/championship_rounds.h"
#include "web/platform/database.h"
#include "web/platform/record_store.h"
#include "web/platform/settings_store.h"

namespace vyx::web::test
{

namespace http = vyx::http;
using nlohmann::json;

// For a reply that is not JSON, such as an HTML page, body holds the library's discarded value,
// which is neither null nor an object; status is still valid.
struct Answer
{
    int status = 0;
    json body;
};

// The real program in --public-web mode on SQLite or on the run's PostgreSQL cluster, with two
// organisers and their desktop credentials; events, competitions and starts are written straight
// into its database, championships through its routes.
class FinalDayBlackBox : public OrganiserWebTest
{
protected:
    void SetUp() override
    {
        vyx::test::EnvChanges env{{"VYX_ADMIN_TOKEN", "final-admin-token-of-thirty-two-characters"},
                                  {"VYX_SYNC_TOKEN", "final-sync-token"}};
        // Applied after the defaults, so a derived fixture can replace them as well as add to
        // them. admin() sends a fixed token, so replacing VYX_ADMIN_TOKEN would cut it off.
        for (auto& [name, value] : extra_env())
            env[name] = value;
        start_web(env);
        // A skip or fatal failure inside start_web() ends only that function, so it has to be
        // checked here before a database is opened that may not exist.
        if (IsSkipped() || HasFatalFailure())
            return;
        database = Database::open(database_url);
    }

    // After an early return from SetUp() the pointer is still null, and reset() then does nothing.
    void TearDown() override { database.reset(); }

    // More of the program's environment (fakes of outside services, loop periods).
    virtual vyx::test::EnvChanges extra_env() const { return {}; }

    static http::Headers admin()
    {
        http::Headers headers;
        // Must be the same text as VYX_ADMIN_TOKEN in SetUp().
        headers.set("X-Admin-Token", "final-admin-token-of-thirty-two-characters");
        return headers;
    }

    Answer call(const std::string& method, const std::string& path, const json& body = nullptr,
                http::Headers headers = {})
    {
        http::ClientRequest request;
        request.method = method;
        request.url = base + path;
        // A null body, the default, means no body and no content type. The headers are taken by
        // value because this line adds to the caller's set.
        if (!body.is_null()) {
            request.body = body.dump();
            headers.set("Content-Type", "application/json");
        }
        request.headers = std::move(headers);
        // Refusals such as 404 or 409 are results the tests compare, so they must come back as
        // answers and not as exceptions.
        request.throw_on_error_status = false;
        const auto response = http::HttpClient().send(request);
        Answer answer;
        answer.status = response.status;
        // The last argument turns parse exceptions off; unreadable text gives a discarded value.
        answer.body = json::parse(response.body, nullptr, false);
        // No route of these answers a server error; the program's log tells why one did.
        if (answer.status >= 500)
            ADD_FAILURE() << method << " " << path << ": " << response.body << "\n" << child->output();
        return answer;
    }

    static std::string detail(const Answer& answer)
    {
        // A detail that is not plain text, such as a list of validation errors, or a body that is
        // no object comes back dumped whole, so a failed comparison prints what the program really
        // sent.
        return answer.body.is_object() && answer.body["detail"].is_string()
                   ? answer.body["detail"].get<std::string>()
                   : answer.body.dump();
    }

    // --- the data of one championship final, written into the program's database

    void event(const std::string& id, const std::string& owner = "")
    {
        auto s = database->session();
        Record row("events");
        row.set("id", id).set("name", "Verseny " + id).set("championship_final", Value{true});
        // Without an owner the column is not set at all, which differs from storing an empty
        // string.
        if (!owner.empty())
            row.set("owner_license_id", owner);
        insert(s, row);
        // The program reads through its own connection and sees the row only after the commit.
        s.commit();
    }

    // Two ids are in play: the returned one is the database key that start() and the competition
    // routes use, while external_id is what a championship config lists. The scheduled text must
    // be a valid ISO time, as the parsed value is dereferenced at once.
    std::int64_t competition(const std::string& event_id, const std::string& external_id,
                             const std::string& name, const std::string& mode, const std::string& scheduled)
    {
        auto s = database->session();
        Record row("competitions");
        row.set("event_id", event_id)
            .set("external_id", external_id)
            .set("name", name)
            .set("status", "finished")
            .set("result_mode", mode)
            .set("scheduled_at", Value{*common::parse_iso(scheduled)});
        const auto id = insert(s, row).integer("id");
        s.commit();
        return id;
    }

    // An absent faults or time value is stored as null, which is not the same as 0 faults: null
    // stands for a start without a result. The category defaults to Junior.
    std::int64_t start(std::int64_t competition_id, int order, const std::string& rider,
                       const std::string& horse, const std::string& status, std::optional<double> faults,
                       std::optional<double> time, const std::string& category = "Junior")
    {
        auto s = database->session();
        Record row("entries");
        row.set("competition_id", competition_id)
            .set("start_order", order)
            .set("rider_name", rider)
            .set("horse_name", horse)
            .set("category", category)
            .set("status", status)
            .set("faults", faults ? Value{*faults} : Value{})
            .set("time_seconds", time ? Value{*time} : Value{});
        const auto id = insert(s, row).integer("id");
        s.commit();
        return id;
    }

    // The entrant holds no id of a start; the rider and horse names are what links the two, so
    // tests pass the same texts to start() and here. The id serves as the entrant key in
    // jump-offs.
    static json entrant(const std::string& id, const std::string& rider, const std::string& horse,
                        const std::string& category)
    {
        return {{"id", id}, {"rider_name", rider}, {"horse_name", horse}, {"category", category}};
    }

    // Day 1 in competition "1", the final day in competition "2" (a two-round final) of event E1.
    json final_config(const json& categories, const json& entrants)
    {
        // Lists are spelled out with json::array because a bare brace list made up of name and
        // value pairs would turn into an object. "1" and "2" must equal the external ids given to
        // competition().
        return {{"rounds", json::array({{{"id", "main"},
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
                {"categories", categories},
                {"entrants", entrants}};
    }

    // Only the day in competition "1": every entrant with a result there is ranked.
    json one_day_config(const json& categories, const json& entrants)
    {
        json config = final_config(categories, entrants);
        // Index 1 is the second day, the one marked final, so only "d1" with competition "1" is
        // left.
        config["rounds"][0]["days"].erase(1);
        return config;
    }

    // By default the championship is live and public at once; a test of the hidden state passes
    // false. The status is returned unchecked, so callers assert it.
    Answer save(const std::string& id, const json& config, bool is_public = true,
                const std::string& name = "Junior OB")
    {
        return call("PUT", "/api/admin/championships/" + id,
                    {{"name", name}, {"status", "live"}, {"is_public", is_public}, {"config", config}},
                    admin());
    }

    // Null until SetUp() has opened it; the seeding helpers need it open.
    std::unique_ptr<Database> database;
    http::HttpClient client;
};

// Three Junior entrants carried 0, 4 and 8 into a two-round final whose first round they all finished.
class SecondRound : public FinalDayBlackBox
{
protected:
    // Returns nothing because ASSERT needs a void function, so the ids are left in members. With
    // last_waits the third pair gets a start without a result in the final. Call it once per test,
    // since entry_ids is only appended to.
    void seed(const std::string& final_mode = "two_round", bool last_waits = false)
    {
        event("E1");
        day1 = competition("E1", "1", "Szombat", "faults_time", "2026-05-02T08:00:00Z");
        final_id = competition("E1", "2", "Junior OB döntő", final_mode, "2026-05-03T08:00:00Z");
        const std::vector<std::tuple<std::string, std::string, double>> pairs = {
            {"Kiss Anna", "Aranyló", 0}, {"Nagy Béla", "Barna", 4}, {"Tóth Csilla", "Csillag", 8}};
        json entrants = json::array();
        int order = 0;
        for (const auto& [rider, horse, carried] : pairs) {
            ++order;
            start(day1, order, rider, horse, "finished", carried, 60.0);
            if (last_waits && order == 3) {
                entry_ids.push_back(
                    start(final_id, order, rider, horse, "not_started", std::nullopt, std::nullopt));
            } else {
                // First-round times rise with the order: 51, 52 and 53 s, all without faults. The
                // totals therefore stay at the carried 0, 4 and 8.
                entry_ids.push_back(start(final_id, order, rider, horse, "finished", 0.0, 50.0 + order));
            }
            // The order was already raised at the top of the loop, so 1 is taken off again: order
            // 1 gives "a" and order 3 gives "c".
            entrants.push_back(
                entrant(std::string(1, static_cast<char>('a' + order - 1)), rider, horse, "Junior"));
        }
        // A failed ASSERT leaves only seed(), not the calling test.
        ASSERT_EQ(save("ob", final_config(json::array({{{"name", "Junior"},
                                                        {"tie_break", "jump_off_podium"},
                                                        {"second_round_start_time", "14:30"}}}),
                                          entrants))
                      .status,
                  200);
    }

    // Sent without credentials, as a public visitor would read it.
    Answer view()
    {
        return call("GET", "/api/competitions/" + std::to_string(final_id) + "/second-round-startlist");
    }

    // Keeps the order of the rows, so comparing the result with a list of names also checks the
    // starting order.
    static std::vector<std::string> riders(const json& round)
    {
        std::vector<std::string> out;
        for (const auto& row : round["rows"])
            out.push_back(row["rider_name"]);
        return out;
    }

    // The ids in rows are those of the final's entries, as kept in entry_ids. An empty status is
    // sent as "not_started", and an empty start time is sent as an empty string, not left out.
    Answer override_round(int version, const std::vector<std::tuple<std::int64_t, int, std::string>>& rows,
                          const std::string& category = "Junior", const std::string& start_time = "")
    {
        json entries = json::array();
        for (const auto& [id, order, status] : rows)
            entries.push_back({{"id", id},
                               {"second_round_order", order},
                               {"status", status.empty() ? "not_started" : status}});
        return call(
            "PUT", "/api/admin/competitions/" + std::to_string(final_id) + "/second-round-control",
            {{"version", version}, {"category", category}, {"start_time", start_time}, {"entries", entries}},
            admin());
    }

    std::int64_t day1 = 0;
    std::int64_t final_id = 0;
    // Holds the final's entries, not those of the first day, in seeding order: index 0 belongs to
    // entrant "a", index 2 to "c".
    std::vector<std::int64_t> entry_ids;
};

} // namespace vyx::web::test
