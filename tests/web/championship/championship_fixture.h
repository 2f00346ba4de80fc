/*
 * Gives the championship tests short builders for configuration JSON and a fixture that writes
 * matching rows into a test database. A test inserts competitions and starts, describes days,
 * categories and entrants with the free functions, and stores the result with championship(). It
 * then calls the code under test through the shared session s(). Configuration and rows meet
 * through event id E1, which SetUp() inserts and day() writes, and through the external ids of
 * competitions.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../web_database_fixture.h"
#include "web/championship/championship_config.h"
#include "web/championship/standings.h"
#include "web/platform/record_store.h"
#include "web/platform/tables.h"

namespace vyx::web::championship::test
{

// The results of one start, as a test writes them.
struct StartSpec
{
    // The defaults describe a clean finished round of 60 seconds, so a test names just what
    // differs. Designated initializers must follow the declaration order, so moving fields here
    // can break callers such as {.faults = 4, .time = 61.5}.
    std::string status = "finished";
    std::optional<double> faults = 0.0;
    std::optional<double> time = 60.0;
    // The optionals without a default are stored as null, which keeps "no result" apart from a
    // result of zero.
    std::optional<std::int64_t> rank;
    std::string license;
    std::string horse_no;
    std::string category;
    std::optional<double> jump_off_faults;
    std::optional<double> jump_off_time;
    std::optional<double> adjusted_time;
    std::optional<double> style_total;
    std::string club;
};

inline Json strings(const std::vector<std::string>& items)
{
    // Starting from an explicit array makes an empty input come out as [] and not as null.
    Json out = Json::array();
    for (const auto& item : items) {
        out.push_back(item);
    }
    return out;
}

inline Json list(const std::vector<Json>& items)
{
    Json out = Json::array();
    for (const auto& item : items) {
        out.push_back(item);
    }
    return out;
}

// A day of event E1 that feeds every category from the competitions with these external ids.
inline Json day(const std::string& id, const std::string& date, const std::vector<std::string>& competitions,
                Json extra = Json::object())
{
    Json d = Json::object();
    d["id"] = id;
    d["label"] = "Nap " + id;
    d["date"] = date;
    d["event_id"] = "E1";
    d["competitions"] = strings(competitions);
    // Applied last, so extra can replace the fields above as well as add new ones. A test that
    // needs objects in "competitions" passes an empty list and supplies its own through extra.
    for (const auto& [key, value] : extra.items()) {
        d[key] = value;
    }
    return d;
}

// Puts all days into a single round, so tests that need several rounds have to write the JSON
// themselves.
inline Json rounds(const std::vector<Json>& days)
{
    Json round = Json::object();
    round["id"] = "main";
    round["name"] = "Bajnokság";
    round["days"] = list(days);
    return list({round});
}

inline Json category(const std::string& name, Json extra = Json::object())
{
    Json c = Json::object();
    c["name"] = name;
    // Settings such as tie_break, counted_days or team_competition come in here, since a bare
    // category carries just its name.
    for (const auto& [key, value] : extra.items()) {
        c[key] = value;
    }
    return c;
}

// The id given here is the key under which the entrant appears in result rows. Rider and horse
// names have to agree with those passed to start() for the two to be paired when no license is
// given.
inline Json entrant(const std::string& id, const std::string& rider, const std::string& horse,
                    const std::string& category_name, const std::string& license = {})
{
    Json e = Json::object();
    e["id"] = id;
    e["license_no"] = license;
    e["rider_name"] = rider;
    e["horse_name"] = horse;
    e["category"] = category_name;
    return e;
}

class ChampionshipTest : public web::test::WebDatabaseTest
{
protected:
    void SetUp() override
    {
        // Every day of the fixtures lies before "today" unless a test says otherwise.
        clock.set_utc(common::UtcTime{std::chrono::seconds(1778061600)}); // 2026-05-06T10:00:00Z
        WebDatabaseTest::SetUp();
        // A skip raised in the base SetUp() leaves that function but not this one, so without this
        // check the code below would go on to use the database.
        if (IsSkipped()) {
            return;
        }
        // Opened after the base has set up db. The event follows because event() writes through
        // this session.
        session.emplace(db->session());
        event("E1");
    }
    void TearDown() override
    {
        // The session is released before the base class cleans up, so it does not outlive the
        // database it came from. After a skipped SetUp() it is empty and the reset does nothing.
        session.reset();
        WebDatabaseTest::TearDown();
    }

    // Valid between SetUp() and TearDown(); outside that span the optional is empty and must not
    // be dereferenced.
    Session& s() { return *session; }

    void event(const std::string& id, bool championship_final = false)
    {
        Record row(tables::EVENTS);
        row.set("id", id).set("name", "Verseny " + id).set("championship_final", Value{championship_final});
        insert(s(), row);
    }

    // Returns the generated row id, which start() needs. The configuration refers to the
    // competition by external_id instead, so the two must not be swapped.
    std::int64_t competition(const std::string& external_id, const std::string& status = "finished",
                             const std::string& mode = "faults_time", const std::string& event_id = "E1",
                             std::optional<std::string> scheduled = std::nullopt)
    {
        Record row(tables::COMPETITIONS);
        row.set("event_id", event_id)
            .set("external_id", external_id)
            .set("name", "Versenyszám " + external_id)
            .set("status", status)
            .set("result_mode", mode);
        if (scheduled) {
            // The parsed time is dereferenced unchecked, so a test has to pass a valid ISO text.
            row.set("scheduled_at", Value{*common::parse_iso(*scheduled)});
        }
        return insert(s(), row).integer("id");
    }

    std::int64_t start(std::int64_t competition_id, int order, const std::string& rider,
                       const std::string& horse, const StartSpec& spec = {})
    {
        // Turns an absent number into a null Value, so that missing faults are not stored as 0
        // faults.
        auto optional_real = [](const std::optional<double>& v) { return v ? Value{*v} : Value{}; };
        Record row(tables::ENTRIES);
        row.set("competition_id", competition_id)
            .set("start_order", order)
            .set("rider_name", rider)
            .set("horse_name", horse)
            .set("status", spec.status)
            .set("faults", optional_real(spec.faults))
            .set("time_seconds", optional_real(spec.time))
            .set("rank", spec.rank ? Value{*spec.rank} : Value{})
            .set("license_no", spec.license)
            .set("horse_no", spec.horse_no)
            .set("category", spec.category)
            .set("club", spec.club)
            .set("jump_off_faults", optional_real(spec.jump_off_faults))
            .set("jump_off_time", optional_real(spec.jump_off_time))
            .set("adjusted_time", optional_real(spec.adjusted_time))
            .set("style_total", optional_real(spec.style_total));
        return insert(s(), row).integer("id");
    }

    // Returns the inserted record, ready for run() or the lookups. The configuration is serialized
    // here, but display_json is stored exactly as given. Tests that store several championships
    // give each its own id.
    Record championship(const Json& config, const std::string& status = "live",
                        const std::string& id = "ob2026", bool is_public = true,
                        const std::string& display_json = "{}")
    {
        Record row(tables::CHAMPIONSHIPS);
        row.set("id", id)
            .set("name", "Országos bajnokság " + id)
            .set("status", status)
            .set("is_public", Value{is_public})
            .set("config_json", common::dumps(common::Json::parse(config.dump())))
            .set("display_json", display_json);
        return insert(s(), row);
    }

    void setting(const std::string& key, const std::string& value)
    {
        Record row(tables::SYSTEM_SETTINGS);
        row.set("key", key).set("value", value);
        insert(s(), row);
    }

    // The returned id is the session_id that tie_break_entry() expects; it has nothing to do with
    // the database Session.
    std::int64_t tie_break(const std::string& championship_id, const std::string& category_name,
                           const std::string& status)
    {
        Record row(tables::CHAMPIONSHIP_TIE_BREAKS);
        row.set("championship_id", championship_id).set("category", category_name).set("status", status);
        return insert(s(), row).integer("id");
    }

    void tie_break_entry(std::int64_t session_id, const std::string& key, int order, const std::string& rider,
                         const std::string& horse, const std::string& status, std::optional<double> faults,
                         std::optional<double> time)
    {
        Record row(tables::CHAMPIONSHIP_TIE_BREAK_ENTRIES);
        row.set("session_id", session_id)
            .set("entrant_key", key)
            .set("start_order", order)
            .set("rider_name", rider)
            .set("horse_name", horse)
            .set("status", status)
            .set("faults", faults ? Value{*faults} : Value{})
            .set("time_seconds", time ? Value{*time} : Value{});
        insert(s(), row);
    }

    Json run(const Record& c, const LiveResults* live = nullptr, bool display_order = true)
    {
        return standings(s(), c, live, display_order);
    }

    // Matches the name exactly, without folding case or accents. The reference points into result,
    // so the caller must keep that JSON alive while using it. An unknown name throws, which fails
    // the test with the name in the message.
    static const Json& category_of(const Json& result, const std::string& name)
    {
        for (const Json& c : result["categories"]) {
            if (c["name"] == name) {
                return c;
            }
        }
        throw std::runtime_error("no category " + name);
    }
    static const Json& row_of(const Json& result, const std::string& category_name, const std::string& key)
    {
        for (const Json& r : category_of(result, category_name)["rows"]) {
            if (r["key"] == key) {
                return r;
            }
        }
        throw std::runtime_error("no row " + key);
    }
    // The keys of a category's rows in order, with their ranks ("a:1 b:2 c:- ").
    static std::string order_of(const Json& result, const std::string& category_name)
    {
        // Each row ends with a space, the last one too, so expected strings need it as well.
        std::string out;
        for (const Json& r : category_of(result, category_name)["rows"]) {
            out += r["key"].get<std::string>() + ":" +
                   (r["rank"].is_null() ? std::string("-") : std::to_string(r["rank"].get<int>())) + " ";
        }
        return out;
    }

    // Optional because a session can first be opened in SetUp(), once the base fixture has its
    // database.
    std::optional<Session> session;
};

} // namespace vyx::web::championship::test
