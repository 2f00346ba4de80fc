/*
 * Checks the schedule badge, the advice button and the explanation dialog against a clock the test
 * moves by hand. window() sets up two competitions of one day, with 501 selected and loaded, and
 * remote_state() builds another machine's live state with a chosen delay.
 * observe_schedule_advisor_state() keeps a reduced copy of an open protocol and evaluates it,
 * while evaluate_schedule_advisor() works from a given state or, without one, from the kept copy.
 * The outcome is read from schedule_advice, the badge and the button. Advice also needs a
 * confirmed server connection, which window() sets.
 */
#include <string>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QGraphicsEffect>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "common/clock.h"
#include "competition/local_time.h"
#include "gui/look/screenshot.h"
#include "gui/main_window/competition_selector.h"
#include "gui/main_window/main_window.h"
#include "main_window_fixture.h"
#include "timer/live_timer.h"

namespace vyx::gui::main_window
{
namespace
{

using json = nlohmann::json;

// The window on a clock only the test moves, with the selected competition "501" on the fake clock's day.
class ScheduleAdviceWindow : public vyx::test::MainWindowFixture
{
protected:
    // The state goes into the competition's data and into the selector's state role, so both
    // sources agree. The first test shows its effect: 4 gives the finished badge, 0 the start
    // time.
    MainWindow& window(json state = 2)
    {
        MainWindowDeps d = deps();
        d.clock = &fake_clock;
        d.result_workbook_writer = [](const auto&, const auto&, const auto&, const auto*, bool) {};
        // Stands in for showing a dialog: it keeps the text of the first plain text field and
        // returns 0, which Qt reads as rejected, so no test blocks on a modal window.
        d.dialog_runner = [this](QDialog& dialog) {
            if (auto* text = dialog.findChild<QPlainTextEdit*>())
                shown_details = text->toPlainText();
            return 0;
        };
        MainWindow& w = build(std::nullopt, std::move(d));
        const std::string now = competition::format_local_iso(competition::current_local_time(fake_clock));
        // The first ten characters of an ISO time are the date: "2026-05-01T10:07:00" gives
        // "2026-05-01". Taking the day from the fake clock keeps the competitions on the current
        // day.
        day = now.substr(0, 10);
        w.session().current_event_id = QStringLiteral("4321");
        // The second competition is on the same court and starts at 23:00, so a delay of the first
        // has a later start to act on; the explanation lists it.
        w.session().online_competitions = json::array({
            {{"id", "501"},
             {"title", "A1 100 cm"},
             {"day", day},
             {"start_time", "08:00"},
             {"end_time", "12:00"},
             {"court", "A"},
             {"state", state},
             {"starts", 3}},
            {{"id", "502"},
             {"title", "A2 110 cm"},
             {"day", day},
             {"start_time", "23:00"},
             {"end_time", "23:50"},
             {"court", "A"},
             {"starts", 20}},
        });
        w.event_competition_combo->clear();
        w.event_competition_combo->addItem(QStringLiteral("A1 100 cm"), QStringLiteral("501"));
        // A state that is not a number is stored as 0 in the selector.
        w.event_competition_combo->setItemData(0, state.is_number() ? state.get<int>() : 0,
                                               COMPETITION_STATE_ROLE);
        w.event_competition_combo->setCurrentIndex(0);
        // Matches the id in remote_state(), so the observed protocol belongs to the loaded
        // competition.
        w.session().loaded_online_competition_id = QStringLiteral("501");
        w.venue_link_state.server_connection_ok = true;
        return w;
    }

    // Another machine's live state: the second rider, planned `minutes_ago` before now, on the clock.
    json remote_state(int minutes_late, bool open = true) const
    {
        const auto now = competition::current_local_time(fake_clock);
        // The plan is counted back from the fake clock: at 10:07 a delay of 12 minutes gives a
        // planned start of 09:55.
        const auto planned = now - std::chrono::minutes(minutes_late);
        // Characters 11 to 15 of the ISO time are hours and minutes; the seconds are dropped.
        const std::string hhmm = competition::format_local_iso(planned).substr(11, 5);
        // Only the second rider carries a planned time. That rider is current and the running time
        // is 0.0, so the delay is simply now minus the plan.
        return json{{"protocol_session_active", open},
                    {"competition_id", "501"},
                    {"current_order", 2},
                    {"timer_running", true},
                    {"time_seconds", 0.0},
                    {"startlist", json::array({{{"start_order", 1}, {"status", "FINISHED"}},
                                               {{"start_order", 2}, {"planned_start_time", hhmm}},
                                               {{"start_order", 3}}})}};
    }

    common::FakeClock fake_clock;
    std::string day;
    QString shown_details;
};

TEST_F(ScheduleAdviceWindow, TheBadgeFollowsTheCompetitionsLife)
{
    {
        // Each block builds its own window, so no state is carried from one stage of the badge to
        // the next.
        MainWindow& w = window(4);
        w.session().schedule_advisor().refresh_schedule_lifecycle_status();
        EXPECT_EQ(w.schedule_status_label->text(), "VÉGE");
        EXPECT_EQ(w.schedule_status_label->property("scheduleState").toString(), "finished");
    }
    {
        MainWindow& w = window(0);
        // The start time is given with seconds, and the badge must show hours and minutes only.
        w.session().online_competitions[0]["start_time"] = "09:30:00";
        const auto rider = models::make_rider(1, "L-1", "Kovács Ödön", "H-1", "Szellő", "Klub", "");
        w.competition.load_startlist({rider});
        w.session().schedule_advisor().refresh_schedule_lifecycle_status();
        EXPECT_EQ(w.schedule_status_label->text(), "KEZDÉS IDEJE: 09:30");
        // Starting the clock on the first rider puts it on plan at once.
        ASSERT_TRUE(w.session().round().start_timer());
        EXPECT_EQ(w.schedule_status_label->text(), "TERV SZERINT");
        EXPECT_EQ(w.schedule_status_label->property("scheduleState").toString(), "on_time");
    }
    {
        // A published result ends it, even without local riders.
        MainWindow& w = window(2);
        // No time or status is set on this rider, and no start list is loaded: a published list
        // that is not empty is enough.
        w.session().published_result_riders =
            models::RiderList{models::make_rider(1, "L-1", "K", "H-1", "Sz", "", "")};
        w.session().schedule_advisor().refresh_schedule_lifecycle_status();
        EXPECT_EQ(w.schedule_status_label->text(), "VÉGE");
    }
}

TEST_F(ScheduleAdviceWindow, AnotherMachinesOpenProtocolGivesAdviceWhileItIsFresh)
{
    MainWindow& w = window();
    w.session().schedule_advisor().observe_schedule_advisor_state(remote_state(12));
    // Stops the test here if there is no advice, as the checks below describe its text.
    ASSERT_TRUE(w.session().schedule_advisor().schedule_advice);
    EXPECT_EQ(w.schedule_status_label->text(), "12 PERC KÉSÉS");
    EXPECT_EQ(w.schedule_status_label->property("scheduleState").toString(), "delay");
    EXPECT_FALSE(w.schedule_advisor_button->isHidden());
    EXPECT_EQ(w.schedule_advisor_button->text(), "⚠ Napirend-frissítés javasolt: 12 perc késés – részletek");
    EXPECT_TRUE(journalled("Kezdésiidő-frissítés javasolt"));

    // The badge opens the explanation (the event card with the button is not on the dashboard).
    QTest::mouseClick(w.schedule_status_label, Qt::LeftButton);
    EXPECT_TRUE(shown_details.contains(QStringLiteral("• Eltérés: 12 perces késés.")));
    // The new start time after the arrow is left open; the check covers the competition's name and
    // its old start.
    EXPECT_TRUE(shown_details.contains(QStringLiteral("• A2 110 cm: 23:00 → ")));
    EXPECT_TRUE(shown_details.endsWith(QStringLiteral(
        "A program csak javaslatot készít, a hivatalos napirendet nem módosítja automatikusan.")));

    w.resize(1600, 1000);
    w.show();
    // This wait passes real time for painting and the fade-in. The fake clock stands still, so the
    // stored state does not age.
    QTest::qWait(300);
    look::save_screenshot(w, QStringLiteral("main-window-schedule-advice"));

    // The stored live state ages out after 25 s.
    fake_clock.advance(std::chrono::seconds(25));
    // The limit is inclusive: at an age of exactly 25.0 s the state still counts, at 25.1 s it
    // does not.
    EXPECT_TRUE(w.session().schedule_advisor().schedule_advisor_source_payload());
    fake_clock.advance(std::chrono::milliseconds(100));
    EXPECT_FALSE(w.session().schedule_advisor().schedule_advisor_source_payload());

    // A live state reporting the protocol closed forgets it at once; one without the key changes nothing.
    w.session().schedule_advisor().observe_schedule_advisor_state(remote_state(12));
    w.session().schedule_advisor().observe_schedule_advisor_state(json{{"competition_id", "501"}});
    EXPECT_TRUE(w.session().schedule_advisor().schedule_advisor_source_payload());
    w.session().schedule_advisor().observe_schedule_advisor_state(remote_state(12, false));
    EXPECT_FALSE(w.session().schedule_advisor().schedule_advisor_source_payload());

    // Back on time: the advice of this competition is cleared.
    w.session().schedule_advisor().evaluate_schedule_advisor(remote_state(1));
    EXPECT_FALSE(w.session().schedule_advisor().schedule_advice);
    EXPECT_TRUE(w.schedule_advisor_button->isHidden());
    EXPECT_EQ(w.schedule_status_label->text(), "TERV SZERINT");
}

// A class late in its day: another machine's state carries 195 results, but what is kept of it and what
// each look does stays the size of the start list, and the same advice is not dressed again.
TEST_F(ScheduleAdviceWindow, EachLookKeepsOnlyWhatTheAdviceReadsAndRedressesNothing)
{
    MainWindow& w = window();
    json state = remote_state(12);
    json results = json::array();
    for (int i = 0; i < 195; ++i)
        results.push_back({{"start_order", i + 1}, {"rider", "Lovas"}, {"faults", 4}, {"time", 61.5}});
    state["results"] = results;
    state["upcoming"] = json::array({{{"order", 2}, {"rider", "Lovas"}}});
    // An extra key inside a start list row, to show that the rows are reduced too and not just the
    // top level.
    state["startlist"][1]["rider_name"] = "Második Lovas";

    w.session().schedule_advisor().observe_schedule_advisor_state(state);
    ASSERT_TRUE(w.session().schedule_advisor().schedule_advice);
    EXPECT_EQ(w.schedule_status_label->text(), "12 PERC KÉSÉS");
    ASSERT_TRUE(w.session().schedule_advisor().remote_protocol_payload);
    // A reference into the stored payload, valid only until another state is observed; it is read
    // before that happens.
    const json& kept = *w.session().schedule_advisor().remote_protocol_payload;
    EXPECT_FALSE(kept.contains("results"));
    EXPECT_FALSE(kept.contains("upcoming"));
    EXPECT_EQ(kept["startlist"].size(), 3u);
    EXPECT_FALSE(kept["startlist"][1].contains("rider_name"));
    EXPECT_EQ(kept["current_order"], 2);

    // The kept part gives the advice the whole state gives.
    const auto advice = *w.session().schedule_advisor().schedule_advice;
    // Without an argument the evaluation falls back on the kept payload, so leaving out a field
    // the advice reads would show up here.
    w.session().schedule_advisor().evaluate_schedule_advisor(std::nullopt);
    ASSERT_TRUE(w.session().schedule_advisor().schedule_advice);
    EXPECT_EQ(w.session().schedule_advisor().schedule_advice->difference_minutes, advice.difference_minutes);
    EXPECT_EQ(w.session().schedule_advisor().schedule_advice->direction, advice.direction);

    // The next look with the same advice leaves the shown button as it is (no new fade-in).
    const QGraphicsEffect* fade = w.schedule_advisor_button->graphicsEffect();
    ASSERT_NE(fade, nullptr);
    w.session().schedule_advisor().observe_schedule_advisor_state(state);
    // The same effect object is still on the button, so no new fade was installed.
    EXPECT_EQ(w.schedule_advisor_button->graphicsEffect(), fade);
    EXPECT_FALSE(w.schedule_advisor_button->isHidden());
}

TEST_F(ScheduleAdviceWindow, NoAdviceWithoutAConfirmedServerConnection)
{
    MainWindow& w = window();
    w.venue_link_state.server_connection_ok = false;
    // The delay of 30 minutes is well above the 12 that give advice elsewhere, so the missing
    // connection is what holds it back.
    w.session().schedule_advisor().observe_schedule_advisor_state(remote_state(30));
    EXPECT_FALSE(w.session().schedule_advisor().schedule_advice);
    EXPECT_EQ(w.schedule_status_label->text(), "TERV SZERINT");
    EXPECT_TRUE(w.schedule_advisor_button->isHidden());
}

} // namespace
} // namespace vyx::gui::main_window
