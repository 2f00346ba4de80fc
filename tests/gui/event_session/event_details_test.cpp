/*
 * Checks the two functions that turn a JSON list of competitions into display texts: the start of
 * a day's last rider, and the event summary with its tooltip and the details of one selected
 * competition. Both take plain JSON values, so no window, session or file is needed. The
 * last-rider time that the first test checks alone turns up again in the second test, inside the
 * tooltip's line for a day.
 */
#include "gui/event_session/event_details.h"

#include <gtest/gtest.h>

namespace vyx::gui::event_session
{
namespace
{

using json = nlohmann::json;

TEST(EventDetails, LastRiderStartOfADay)
{
    struct Case
    {
        const char* name;
        json competitions;
        const char* expected;
    };
    // The result is the end less one rider's share of the slot: 120 minutes for 40 starts is 3
    // each, so 10:57. Over midnight the span is still 120 minutes, and 4 starts give 00:30.
    // Without an end time or starts there is no share to take, and the text is empty.
    const Case cases[] = {
        {"forty starts in two hours",
         json::array({{{"start_time", "09:00"}, {"end_time", "11:00"}, {"starts", 40}}}), "10:57"},
        {"entries stand in for starts",
         json::array({{{"start_time", "09:00"}, {"end_time", "10:00"}, {"entries", 4}}}), "09:45"},
        {"latest of several",
         json::array({{{"start_time", "08:00"}, {"end_time", "09:00"}, {"starts", 2}},
                      {{"start_time", "13:00"}, {"end_time", "14:00"}, {"starts", 3}}}),
         "13:40"},
        {"end after midnight", json::array({{{"start_time", "23:00"}, {"end_time", "01:00"}, {"starts", 4}}}),
         "00:30"},
        {"no end time", json::array({{{"start_time", "09:00"}, {"starts", 10}}}), ""},
        {"no starts", json::array({{{"start_time", "09:00"}, {"end_time", "10:00"}, {"starts", 0}}}), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(day_last_rider_start(c.competitions).toStdString(), c.expected);
    }
}

TEST(EventDetails, SummarisesStartsPerDayAndTheSelectedCompetition)
{
    const json competitions = json::array({
        {{"id", "1"}, {"day", "Péntek"}, {"starts", 40}, {"start_time", "09:00"}, {"end_time", "11:00"}},
        {{"id", "2"}, {"day", "Péntek"}, {"entries", 12}},
        {{"id", "3"}, {"title", "x"}},
        {{"id", "4"},
         {"day", "Szombat"},
         {"starts", 8},
         {"course_build_after", true},
         {"gap_after_minutes", 20},
         {"height_cm", 110},
         {"next_height_cm", 120}},
    });
    const auto text = event_details_text(competitions, competitions[3]);
    // Friday adds 40 starts and the 12 entries that stand in for starts, 52 in all. The days keep
    // the order in which they first appear, and a competition without a day gets a heading of its
    // own.
    EXPECT_EQ(text.summary.toStdString(),
              "Startok: Péntek: 52  •  Ismeretlen nap: 0  •  Szombat: 8  •  Összesen: 60");
    EXPECT_EQ(text.tooltip.toStdString(),
              "Péntek: 52 start, utolsó lovas kezdése: 10:57\nIsmeretlen nap: 0 start\nSzombat: 8 start");
    EXPECT_EQ(text.competition_start.value_or(QString()).toStdString(), "nincs a napirendben");
    EXPECT_EQ(text.course_build.value_or(QString()).toStdString(),
              "Pályaépítés utána: igen (20 perc szünet, 110→120 cm)");

    const auto plain = event_details_text(competitions, competitions[0]);
    EXPECT_EQ(plain.competition_start.value_or(QString()).toStdString(), "09:00");
    EXPECT_EQ(plain.course_build.value_or(QString()).toStdString(), "Pályaépítés utána: nem");
    EXPECT_EQ(event_details_text(json::array(), std::nullopt).summary.toStdString(), "Napi startok: –");
    EXPECT_FALSE(event_details_text(json::array(), std::nullopt).competition_start);
}

} // namespace
} // namespace vyx::gui::event_session
