// The schedule badge's texts, the running rider's reference and the official start time from a roster.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "gui/event_session/schedule_status.h"

namespace vyx::gui::event_session
{
namespace
{

using json = nlohmann::json;

TEST(ScheduleStatus, LifecycleBadges)
{
    struct Case
    {
        json state;
        const char* start;
        bool protocol_active;
        bool has_started;
        bool all_finished;
        const char* badge_state;
        const char* text;
    };
    const Case cases[] = {
        {4, "09:30", false, false, false, "finished", "VÉGE"},
        {"4", "09:30", true, true, false, "finished", "VÉGE"},
        {0, "09:30", false, false, true, "finished", "VÉGE"},
        {2, "09:30", false, false, false, "on_time", "TERV SZERINT"},
        {0, "09:30", true, false, false, "on_time", "TERV SZERINT"},
        {0, "09:30", false, true, false, "on_time", "TERV SZERINT"},
        {0, "09:30:00", false, false, false, "upcoming", "KEZDÉS IDEJE: 09:30"},
        {nullptr, " 14:05 ", false, false, false, "upcoming", "KEZDÉS IDEJE: 14:05"},
        {"kettő", "9:30:00", false, false, false, "upcoming", "KEZDÉS IDEJE: 9:30:00"},
        {2.5, "", false, false, false, "upcoming", "KEZDÉS IDEJE: –"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto [state, text] = competition_lifecycle_badge(
            c.state, QString::fromUtf8(c.start), c.protocol_active, c.has_started, c.all_finished);
        EXPECT_EQ(state, QString::fromUtf8(c.badge_state));
        EXPECT_EQ(text, QString::fromUtf8(c.text));
    }
}

TEST(ScheduleStatus, DelayAndLeadLabels)
{
    struct Case
    {
        const char* direction;
        std::optional<long long> minutes;
        const char* text;
    };
    const Case cases[] = {
        {"delay", 12, "12 PERC KÉSÉS"},
        {"delay", 59, "59 PERC KÉSÉS"},
        {"delay", 60, "1 ÓRA KÉSÉS"},
        {"early", 125, "2 ÓRA 5 PERC ELŐNY"},
        {"", 5, "5 PERC ELŐNY"},
        {"delay", -3, "0 PERC KÉSÉS"},
        {"delay", std::nullopt, "0 PERC KÉSÉS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(schedule_difference_label(c.direction, c.minutes), QString::fromUtf8(c.text));
    }
}

TEST(ScheduleStatus, RunningRidersReference)
{
    const json rows = json::array({
        {{"start_order", 1}, {"status", "FINISHED"}, {"planned_start_time", "10:00"}},
        {{"start_order", 2}, {"status", "EL"}, {"planned_start_time", "10:02"}},
        {{"start_order", 3}, {"planned_start_time", "10:04"}},
        {{"start_order", 4}, {"status", "FINISHED"}, {"planned_start_time", "10:06"}},
    });
    struct Case
    {
        const char* name;
        json payload;
        long long position;
        std::string planned;
        double elapsed;
    };
    const Case cases[] = {
        {"clock running on the second rider",
         {{"startlist", rows}, {"current_order", "2"}, {"timer_running", true}, {"time_seconds", 31.5}},
         1,
         "10:02",
         31.5},
        {"paused keeps the reading",
         {{"startlist", rows}, {"current_order", 1}, {"timer_paused", true}, {"time_seconds", 12.0}},
         0,
         "10:00",
         12.0},
        {"between riders: the next one not yet done, as if it started now",
         {{"startlist", rows}, {"current_order", 1}, {"time_seconds", 70.0}},
         2,
         "10:04",
         0.0},
        {"nobody left: the last reading",
         {{"startlist", rows}, {"current_order", 4}, {"time_seconds", 55.0}},
         3,
         "10:06",
         55.0},
        {"not a record: the fallback", json::array({1, 2}), 5, "09:58", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScheduleReference reference = schedule_reference_from_payload(c.payload, 5, "09:58");
        EXPECT_EQ(reference.position, c.position);
        EXPECT_EQ(reference.planned_start, c.planned);
        EXPECT_DOUBLE_EQ(reference.elapsed_seconds, c.elapsed);
    }
    EXPECT_EQ(schedule_reference_from_payload(json::object(), -4).position, 0);
}

TEST(ScheduleStatus, OfficialStartTimeFromTheRoster)
{
    struct Case
    {
        const char* planned;
        const char* id;
        std::optional<std::string> start;
    };
    const Case cases[] = {
        {"8:45:00", "501", "8:45"},      {" 09:05 ", "501", "09:05"},   {"9:5", "501", std::nullopt},
        {"reggel", "501", std::nullopt}, {"8:45", "999", std::nullopt}, {"10:15", "502", "10:15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.planned);
        portal::PortalCompetitionList competitions =
            json::array({{{"id", 501}, {"start_time", "08:00"}}, {{"id", "502"}, {"start_time", "11:00"}}});
        const auto rider = models::make_rider(1, "L-1", "Kovács Ödön", "H-1", "Szellő", "Klub", "");
        rider->planned_start_time = c.planned;
        const auto record =
            apply_official_competition_start_time(competitions, QString::fromUtf8(c.id), {rider});
        ASSERT_EQ(record.has_value(), c.start.has_value());
        if (record) {
            EXPECT_EQ((*record)["start_time"], *c.start);
            const auto& stored = competitions[std::string(c.id) == "501" ? 0 : 1];
            EXPECT_EQ(stored["start_time"], *c.start);
        }
    }
    portal::PortalCompetitionList competitions = json::array({{{"id", 501}}});
    EXPECT_FALSE(apply_official_competition_start_time(competitions, QStringLiteral("501"), {}));
}

} // namespace
} // namespace vyx::gui::event_session
