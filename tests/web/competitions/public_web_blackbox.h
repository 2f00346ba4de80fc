/*
 * Starts the web program for a test and offers two ways to work with it: HTTP requests through
 * call, and direct rows through db. The helpers that write rows commit before returning, so that a
 * following request can see them. row and package build the JSON that applied sends and
 * put_startlists carries, while competition and entries read back what was stored.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <map>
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
#include "http/client.h"
#include "http/request.h"
#include "web/platform/database.h"
#include "web/platform/record_store.h"

namespace vyx::web
{

using nlohmann::json;

// The real program in --public-web mode on SQLite or on the test run's PostgreSQL cluster, with two
// organisers and their desktop credentials.
class StartlistBlackBox : public test::OrganiserWebTest
{
protected:
    void SetUp() override
    {
        vyx::test::EnvChanges env{{"VYX_ADMIN_TOKEN", "sl-admin-token-of-thirty-two-characters"},
                                  {"VYX_SYNC_TOKEN", "sl-sync-token"}};
        // Applied last, so a derived fixture can replace the defaults above. Replacing the admin
        // token would make admin_headers fail, since it repeats the same text.
        for (auto& [name, value] : extra_env())
            env[name] = value;
        start_web(env);
    }

    // Settings a derived fixture adds to the program's environment.
    virtual vyx::test::EnvChanges extra_env() { return {}; }

    static http::Headers admin_headers()
    {
        http::Headers headers;
        headers.set("X-Admin-Token", "sl-admin-token-of-thirty-two-characters");
        return headers;
    }

    // The program's database, for the fixture's own rows and for reading what a route stored.
    Session db()
    {
        // Opened on first use and then kept, so all later sessions of the test share one Database.
        if (!m_database)
            m_database = Database::open(database_url);
        return m_database->session();
    }

    void make_event(const std::string& event_id, const std::string& owner = {})
    {
        auto session = db();
        Record event("events");
        event.set("id", event_id)
            .set("name", "Tavaszi Kupa")
            .set("information", "")
            .set("is_public", Value{false});
        // Without an owner the column is left unset instead of being filled with an empty id.
        if (!owner.empty())
            event.set("owner_license_id", owner);
        insert(session, std::move(event));
        session.commit();
    }

    http::ClientResponse put_startlists(const std::string& event_id, const json& body,
                                        const http::Headers& headers)
    {
        return call("PUT", "/api/admin/events/" + event_id + "/startlists", body.dump(), headers);
    }

    // The answer's count, failing the test on any other answer.
    int applied(const std::string& event_id, const json& body)
    {
        // After a failed request the answer may not be the expected JSON, so it is not parsed. The
        // -1 then fails the caller's comparison with a count.
        const auto answer = put_startlists(event_id, body, admin_headers());
        EXPECT_EQ(answer.status, 200) << answer.body << child->output();
        return answer.status == 200 ? json::parse(answer.body)["startlists"].get<int>() : -1;
    }

    Record competition(const std::string& event_id, const std::string& external_id)
    {
        auto session = db();
        auto found = select(session, "competitions",
                            {{"event_id", Value{event_id}}, {"external_id", Value{external_id}}});
        // This check does not stop the test. With no match, at(0) throws and ends it; with
        // several, the first is returned after the failure is recorded.
        EXPECT_EQ(found.size(), 1u) << external_id;
        return found.at(0);
    }

    std::map<std::int64_t, Record> entries(const std::string& event_id, const std::string& external_id)
    {
        // The lookup finishes its own session before this one is opened.
        const auto id = competition(event_id, external_id).integer("id");
        auto session = db();
        std::map<std::int64_t, Record> out;
        // Keyed by start order, so at(2) is the entry starting second. If two entries shared an
        // order, emplace would keep the first.
        for (auto& entry : competition_entries(session, id))
            out.emplace(entry.integer("start_order"), entry);
        return out;
    }

    // A live result written as the live intake leaves it.
    void live_result(const std::string& event_id, const std::string& external_id, std::int64_t order)
    {
        // The entry must already exist, as at throws for an unknown order.
        auto entry = entries(event_id, external_id).at(order);
        entry.set("status", "finished").set("result_source", "live");
        entry.set("time_seconds", Value{61.5}).set("faults", Value{4.0}).set("rank", 1);
        auto session = db();
        update(session, entry);
        session.commit();
    }

private:
    std::unique_ptr<Database> m_database;
};

inline json row(int order, const std::string& rider, const std::string& horse, json extra = json::object())
{
    // Set after the extra fields, so the named arguments win over equal keys in extra.
    extra["start_order"] = order;
    extra["rider_name"] = rider;
    extra["horse_name"] = horse;
    return extra;
}

inline json package(const std::string& external_id, json rows, json flags = json::object())
{
    flags["competition_external_id"] = external_id;
    // Unlike the other two keys, a competition name given in flags is kept; \"1.) 100 cm\" only
    // fills the gap.
    if (!flags.contains("competition"))
        flags["competition"] = "1.) 100 cm";
    flags["startlist"] = std::move(rows);
    return flags;
}

} // namespace vyx::web
