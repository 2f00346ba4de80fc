/*
 * Checks which events and competitions count as live, online, next or selectable, using rows
 * written to a test database. Each add_ helper opens its own session, inserts one row and commits,
 * so a test seeds first and then reads through a session of its own. A test that needs more rows
 * later closes that session, adds them and opens a new one. The current time is passed in
 * everywhere as now, which lets the cases sit exactly on the edges of the time windows.
 */
#include "web/live/live_contexts.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "../web_database_fixture.h"
#include "web/live/live_memory.h"
#include "web/platform/record_store.h"
#include "web/platform/web_app.h"

namespace vyx::web::live
{
namespace
{

using namespace std::chrono_literals;

// Meant for literals in valid ISO form: the parsed value is used without a check.
common::UtcTime at(const char* iso)
{
    return *common::parse_iso(iso);
}

class LiveContexts : public test::WebDatabaseTest
{
protected:
    Record add_event(const std::string& id, bool live_enabled = true, bool is_public = true)
    {
        auto session = db->session();
        Record event("events");
        event.set("id", id).set("name", "Verseny " + id).set("is_public", Value{is_public});
        event.set("live_enabled", Value{live_enabled});
        auto stored = insert(session, event);
        session.commit();
        return stored;
    }

    // The name doubles as the external id, so names should differ within one event. Without a
    // scheduled time the column is left unset.
    Record add_competition(const std::string& event_id, const std::string& name,
                           std::optional<common::UtcTime> scheduled = std::nullopt)
    {
        auto session = db->session();
        Record competition("competitions");
        competition.set("event_id", event_id).set("external_id", name).set("name", name);
        if (scheduled)
            competition.set("scheduled_at", Value{*scheduled});
        auto stored = insert(session, competition);
        session.commit();
        return stored;
    }

    // The planned start is local wall-clock text such as "13:00", not a UTC time.
    void add_entry(std::int64_t competition_id, int order, const std::string& planned,
                   const std::string& status)
    {
        auto session = db->session();
        Record entry("entries");
        entry.set("competition_id", competition_id).set("start_order", order).set("rider_name", "R");
        entry.set("horse_name", "H").set("planned_start_time", planned).set("status", status);
        insert(session, entry);
        session.commit();
    }

    void add_state(std::int64_t competition_id, common::UtcTime updated)
    {
        auto session = db->session();
        Record state("live_states");
        state.set("competition_id", competition_id).set("updated_at", Value{updated});
        // The session is active and has a rider, so in these tests the age of the update and the
        // event's own flags decide whether it is listed.
        state.set("payload_json", R"({"protocol_session_active":true,"current_rider":"Kiss Anna"})");
        insert(session, state);
        session.commit();
    }

    LiveMemory memory;
};

TEST_P(LiveContexts, TimeWindows)
{
    const auto now = clock.now_utc();
    const struct
    {
        const char* what;
        common::UtcTime time;
        bool online;
        bool available;
    } cases[] = {
        {"now", now, true, true},          {"45 s", now - 45s, true, true},
        {"46 s", now - 46s, false, true},  {"72 h", now - 72h, false, true},
        {"73 h", now - 73h, false, false}, {"future", now + 1s, false, false},
    };
    // Both limits are inclusive: an update 45 s old is still online and one 72 h old still
    // available. One second into the future is neither.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fresh_live_update(c.time, now), c.online);
        EXPECT_EQ(public_live_data_available(c.time, now), c.available);
    }
    EXPECT_FALSE(fresh_live_update(std::nullopt, now));

    auto event = add_event("1");
    EXPECT_TRUE(live_event_window_open(event, now));
    // The change stays in memory and is not saved, because the window functions judge the record
    // they are handed.
    event.set("online_until", Value{now - 1s});
    EXPECT_FALSE(live_event_window_open(event, now));
    EXPECT_FALSE(event_access_window_open(event, now));
    auto open = add_event("2", false);
    EXPECT_TRUE(payment_event_window_open(open, now));
    // The only difference from the line before is the owner: with one set and live_enabled false,
    // the payment window is closed.
    open.set("owner_license_id", "org-1");
    EXPECT_FALSE(payment_event_window_open(open, now));
    EXPECT_FALSE(payment_event_window_open(std::nullopt, now));
}

TEST_P(LiveContexts, PlannedStartsAndTheNextCompetition)
{
    // Summer time: 08:30 in Budapest is 06:30 UTC.
    add_event("x");
    const auto day = add_competition("x", "1.) 100 cm", at("2024-06-01T00:00:00Z"));
    const auto now = at("2024-06-01T05:00:00Z");
    // The scheduled date supplies the day and the text only the time of day.
    EXPECT_EQ(competition_planned_start(day, "08:30", now), at("2024-06-01T06:30:00Z"));
    // The words before the time and the seconds after it are ignored.
    EXPECT_EQ(competition_planned_start(day, "kb. 8:30:15", now), at("2024-06-01T06:30:00Z"));
    EXPECT_EQ(competition_planned_start(day, "", now), std::nullopt);
    // An hour of 25 gives no start at all and does not roll over into the next day.
    EXPECT_EQ(competition_planned_start(day, "25:10", now), std::nullopt);

    add_event("e");
    const auto today = at("2024-06-01T00:00:00Z");
    const auto four = add_competition("e", "4.) 110 cm", today).integer("id");
    const auto six = add_competition("e", "6.) 120 cm", today).integer("id");
    const auto seven = add_competition("e", "7.) 125 cm", today).integer("id");
    add_entry(six, 1, "13:00", "not_started");
    add_entry(seven, 1, "16:00", "not_started");
    const auto afternoon = at("2024-06-01T12:00:00Z"); // 14:00 in Budapest
    auto session = db->session();
    // Competition 6 was due at 13:00 in Budapest, 11:00 UTC. At 12:00 UTC none of its riders has
    // started, so it is still the next one, but late.
    auto next = next_competition_context(session, "e", afternoon, four);
    EXPECT_EQ(next.name, "6.) 120 cm");
    EXPECT_TRUE(next.delayed);
    EXPECT_EQ(next.start, at("2024-06-01T11:00:00Z"));

    session.close();
    // One finished rider means that competition 6 is under way, so the next is 7, whose 16:00
    // start is still two hours off.
    add_entry(six, 2, "13:02", "finished");
    session = db->session();
    next = next_competition_context(session, "e", afternoon, four);
    EXPECT_EQ(next.name, "7.) 125 cm");
    EXPECT_FALSE(next.delayed);
}

TEST_P(LiveContexts, ActiveEventsAndSelection)
{
    const auto now = clock.now_utc();
    add_event("a");
    const auto older = add_competition("a", "1.) 100 cm").integer("id");
    const auto newer = add_competition("a", "2.) 110 cm").integer("id");
    // Both states are recent enough, but an event is listed once, with its latest competition.
    add_state(older, now - 2h);
    add_state(newer, now - 1h);
    add_event("hidden", true, false);
    // This state is the freshest of all, so only the missing public flag can keep it out; the one
    // below is public but 73 h old.
    add_state(add_competition("hidden", "1.) 100 cm").integer("id"), now);
    add_event("stale");
    add_state(add_competition("stale", "1.) 100 cm").integer("id"), now - 73h);
    add_event("offline", true);
    // With no live state, the choice falls on the schedule: one hour away beats 48 hours away.
    add_competition("offline", "far", now + 48h);
    add_competition("offline", "near", now - 1h);

    auto session = db->session();
    const auto contexts = active_event_contexts(session, memory, now);
    ASSERT_EQ(contexts.size(), 1u);
    EXPECT_EQ(contexts[0].competition_id, newer);
    EXPECT_EQ(contexts[0].current_rider, "Kiss Anna");
    EXPECT_EQ(selected_active_context(session, memory, std::nullopt, now).event_id, "a");
    // The spaces around the id are ignored, and an event that is not online can still be selected
    // by name.
    const auto offline = selected_active_context(session, memory, std::string(" offline "), now);
    EXPECT_EQ(offline.competition, "near");
    EXPECT_FALSE(offline.server_online);
    try {
        selected_active_context(session, memory, std::string("hidden"), now);
        // Reached only if nothing was thrown, so a missing error cannot pass unnoticed.
        FAIL() << "no 404";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.status(), 404);
        EXPECT_EQ(error.detail(), "A kiválasztott verseny online időablaka nem aktív");
    }

    // A desktop entry of a public event that is not live-enabled is not listed.
    session.close();
    add_event("quiet", false);
    const auto quiet = add_competition("quiet", "1.) 100 cm").integer("id");
    DesktopLiveEntry entry{"quiet", "Verseny quiet",
                           quiet,   "1.) 100 cm",
                           now,     std::make_shared<const OrderedJson>(OrderedJson::object())};
    memory.put_desktop(entry);
    // A new session is needed to see the event and the competition just added.
    session = db->session();
    EXPECT_EQ(active_event_contexts(session, memory, now).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Backends, LiveContexts, testing::ValuesIn(test::backends()), test::backend_name);

} // namespace
} // namespace vyx::web::live
