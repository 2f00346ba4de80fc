/*
 * Drives the real main window with receiver lines written to a pseudo-terminal and checks what it
 * makes of them: the running clock, the riders' times, the journal, the stored settings and the
 * open protocol. Two time sources meet in a round, the fake clock, which stands still until a test
 * advances it, and the microsecond stamps inside the beam lines, so a test can set them apart on
 * purpose and see which one is recorded. GateWindow gives the window with two riders,
 * GateWindowWithProtocol puts a protocol widget beside it, and GateSession opens the protocol
 * through the session's own dialogs and runs the test body inside it. A beam that starts or
 * finishes a round disarms its gate, so a further round needs the gates armed again.
 */
#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QTableWidget>
#include <QTest>

#include "../../support/excel_fixtures.h"
#include "common/clock.h"
#include "excel/startlist_reader.h"
#include "fake_protocol_owner.h"
#include "gui/main_window/main_window.h"
#include "gui/protocol/protocol_table.h"
#include "gui/protocol/protocol_widget.h"
#include "gui/screens/course_data_widget.h"
#include "gui/screens/photocell_panel.h"
#include "gui/screens/unit_line_edit.h"
#include "main_window_fixture.h"
#include "models/rule_profile.h"
#include "rules/rule_engine.h"
#include "timer/live_timer.h"

namespace vyx::gui::main_window
{
namespace
{

using namespace std::chrono_literals;

// Both flags are plain ints so that a case can join them with | and beam() can print the sum. A
// line that carries SYNCED has a usable time on the receiver's clock, which is what lets beams of
// two different gates be subtracted.
constexpr int SYNCED = static_cast<int>(hardware::FLAG_TIME_SYNCED);
// Marks an event delivered again later instead of live. The cases below show the difference it
// makes: a replayed finish may replace the clock's reading, a live one does not.
constexpr int REPLAYED = static_cast<int>(hardware::FLAG_REPLAYED);

// A receiver's EVENT line: gate, sequence, boot, the gate's own clock, the receiver's clock at the beam
// break and at the packet's arrival (microseconds), flags.
std::string beam(int gate, int sequence, long long boot, long long node_us, long long base_us,
                 long long receive_us, int flags = SYNCED)
{
    // The fields 4010, -70 and 8 are the same in each line; no test here depends on them. For
    // example, beam(1, 11, 7, 5'000'000, 10'000'000, 10'150'000) begins
    // "EVENT,1,11,7,5000000,10000000,10150000,4010,".
    return "EVENT," + std::to_string(gate) + "," + std::to_string(sequence) + "," + std::to_string(boot) +
           "," + std::to_string(node_us) + "," + std::to_string(base_us) + "," + std::to_string(receive_us) +
           ",4010," + std::to_string(flags) + ",-70,8";
}

// The real window with a LoRa receiver on a pseudo-terminal, a clock that only the test moves, two riders
// and a time allowed of 90 s. Gate 1 starts, gate 3 finishes; both armed, manual mode.
class GateWindow : public vyx::test::MainWindowFixture
{
protected:
    // The settings go in before build(), so the window comes up with its gate roles already in
    // place. A test passes "start+finish" to give gate 1 both roles, or monitoring = false to see
    // the monitoring commands from the beginning.
    MainWindow& gate_window(const QString& gate_one_roles = QStringLiteral("start"), bool monitoring = true)
    {
        EXPECT_TRUE(pty.ready()) << "openpty failed";
        receiver = &pty;
        settings->set_value(QStringLiteral("lora/gate_1_roles"), gate_one_roles);
        settings->set_value(QStringLiteral("lora/gate_3_roles"), QStringLiteral("finish"));
        settings->set_value(QStringLiteral("lora/gate_3_enabled"), true);
        MainWindowDeps d = deps();
        d.clock = &fake_clock;
        // Stands in for the workbook writer and just counts, so the tests on this window check
        // that a save was asked for, not what a file holds.
        d.result_workbook_writer = [this](const auto&, const auto&, const auto&, const auto*, bool) {
            ++saves;
        };
        MainWindow& w = build(std::nullopt, std::move(d));
        w.session().round().state().imported_file =
            QString::fromStdString((data_dir() / "loaded.xlsx").string());
        w.session().files().named_result_excel_file = data_dir() / "named_result.xlsx";
        w.course_data_widget->time_allowed_input()->setText(QStringLiteral("90"));
        // Text set from code is not a user's edit to Qt (no textEdited signal), so the
        // recalculation is called directly with the field that changed.
        w.course_data_widget->recalculate(w.course_data_widget->time_allowed_input());
        first = models::make_rider(1, "L-1", "Kovács Ödön", "H-1", "Szellő", "Klub", "");
        second = models::make_rider(2, "L-2", "Szűcs Erzsébet", "H-2", "Főnix", "Klub", "");
        w.competition.load_startlist({first, second});
        // The window announces its monitoring state to the receiver once at start. That line, and
        // the one for switching on, are read here so that a later receive_lines in a test gets the
        // answer to its own step.
        EXPECT_EQ(pty.terminal().receive_lines(1), "MONITOR,0\n");
        if (monitoring) {
            w.session().gates().set_competition_monitoring(true);
            EXPECT_EQ(pty.terminal().receive_lines(1), "MONITOR,1\n");
        }
        return w;
    }

    // Needs a window built before, since the line is handed over together with that window's
    // gateway.
    bool send(const std::string& line) { return pty.send_events(*window->lora_gateway, line); }

    // Both gates armed again for the next round, as the operator does in manual mode.
    void next_round(MainWindow& w)
    {
        // The beams of the last round left their gates disarmed. Without the two arming calls the
        // next start beam would be journalled as ignored and the clock would stay at rest.
        w.session().round().reset_timer(true);
        w.photocell_panel->set_gate_active(1, true);
        w.photocell_panel->set_gate_active(3, true);
    }

    // Picks one category out of the journal in journal order, so a test can compare the whole
    // sequence of steps and not just their presence.
    std::vector<std::string> actions(const std::string& category) const
    {
        std::vector<std::string> found;
        for (const auto& entry : journal())
            if (entry.category == category)
                found.push_back(entry.action);
        return found;
    }
    std::string last_action() const
    {
        // An empty journal gives an empty string, so a comparison fails with a readable message
        // where back() on an empty vector would be undefined.
        const auto all = actions("Fotocella");
        return all.empty() ? std::string() : all.back();
    }
    // Looks through the whole journal of the test, so once one correction has been rejected this
    // stays true. rfind with position 0 is a starts-with check, since the entry goes on with the
    // two times.
    bool rejected() const
    {
        for (const auto& action : actions("Fotocella"))
            if (action.rfind("Hibás időkorrekció elutasítva", 0) == 0)
                return true;
        return false;
    }

    vyx::test::PtyReceiver pty;
    // Advancing this clock is how a test lets time pass for the live timer; the waits with
    // qWaitFor run on real time and do not move it.
    common::FakeClock fake_clock;
    // Counted on the worker that writes the result workbooks.
    std::atomic<int> saves = 0;
    // The start list shares these riders with the window, so a status or time recorded there can
    // be read straight from here.
    models::RiderPtr first;
    models::RiderPtr second;
};

TEST_F(GateWindow, ABellAStartBeamAndAFinishBeamTimeTheRoundFromTheBeamBreak)
{
    MainWindow& w = gate_window();
    EXPECT_EQ(w.status_label->text(),
              QString::fromStdString("LoRa vevő: csatlakozva (" + pty.name() + ")   Éles fotocellák: 1, 3"));
    w.session().round().ring_bell();
    ASSERT_TRUE(w.session().round().state().countdown_active);

    // The start packet reached the receiver 0.150 s after the beam broke.
    ASSERT_TRUE(send(beam(1, 11, 7, 5'000'000, 10'000'000, 10'150'000)));
    // The fake clock has not moved since the bell, so the 0.150 s expected below is purely the
    // correction: 10.150 s at arrival less 10.000 s at the break.
    EXPECT_FALSE(w.session().round().state().countdown_active);
    ASSERT_TRUE(w.live_timer->running);
    EXPECT_NEAR(w.live_timer->elapsed(), 0.150, 1e-9);
    EXPECT_EQ(first->status, "RUNNING");
    EXPECT_FALSE(w.photocell_panel->is_gate_active(1));
    // The default is true, so a missing entry would fail here; the gate's disarming after its beam
    // really was written to the settings.
    EXPECT_FALSE(settings->flag(QStringLiteral("lora/gate_1_enabled"), true)) << "stored as the operator's";

    fake_clock.advance(61s);
    // Gate 3 has another boot number and an unrelated clock of its own (777), so the receiver's
    // clock is the common one. It gives 71.150 - 10.000 = 61.150 s, and the live timer agrees with
    // 0.150 + 61 s.
    ASSERT_TRUE(send(beam(3, 4, 9, 777, 71'150'000, 71'200'000)));
    EXPECT_FALSE(w.live_timer->running);
    EXPECT_NEAR(first->time.value_or(0.0), 61.15, 1e-9);
    EXPECT_NE(first->status, "RUNNING");
    EXPECT_EQ(w.timer_label->text(), "61.15");
    // The writer runs on a worker thread, so the count may still be zero right after the finish.
    // qWaitFor keeps the event loop turning while it waits.
    EXPECT_TRUE(QTest::qWaitFor([&] { return saves > 0; }, 30000)) << "the result workbook is written";

    // Pins the order as well as the texts: the gate is disarmed first, then its role is
    // journalled. The start carries its correction in the entry, the finish has none.
    EXPECT_EQ(actions("Fotocella"), (std::vector<std::string>{"Aktív sugárfigyelés", "1. kapu inaktiválva",
                                                              "1. kapu: START (0.150 s korrekció)",
                                                              "3. kapu inaktiválva", "3. kapu: CÉL"}));
    std::vector<nlohmann::json> raw;
    for (const auto& entry : journal())
        if (entry.category == "Fotocella nyers esemény")
            raw.push_back(entry.metadata);
    // One raw entry for each beam, holding the state as the beam found it. That is why gate_active
    // is true and timer_running false for the start, although both had changed by the time the
    // test looks.
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(raw[0]["event"]["node_id"], 1);
    EXPECT_EQ(raw[0]["event"]["base_receive_us"], 10'150'000);
    EXPECT_EQ(raw[0]["competition_monitoring"], true);
    EXPECT_EQ(raw[0]["gate_active"], true);
    EXPECT_EQ(raw[0]["timer_running"], false);
    EXPECT_EQ(raw[0]["roles_passed"], nlohmann::json::array());
    EXPECT_EQ(raw[0]["rider"]["license_no"], "L-1");
    EXPECT_EQ(raw[1]["timer_running"], true);
    EXPECT_EQ(raw[1]["roles_passed"], nlohmann::json::array({"start"}));
}

// One window serves the whole table, and each row runs a full round with a start from gate 1 and a
// finish from gate 3. The radio time and the clock's run are given separately, so the expected
// time tells which source was taken.
TEST_F(GateWindow, TheFinishTakesTheClocksReadingUnlessARadioTimeCameReplayed)
{
    struct Case
    {
        const char* name;
        int gate;
        std::chrono::milliseconds run;
        // Differs from run on purpose: 61'500'000 against 60 s makes the radio 1.5 s longer than
        // the clock.
        long long radio_us; // finish minus start on the receiver's clock
        int flags;
        double time;
        bool rejected;
    };
    // Even inside the tolerance a live finish keeps the clock's 60.0 s, not the radio's 61.5 s;
    // the radio time serves as a check. A replayed finish arrives late, so there the radio's
    // 71.234 s replaces the clock's 75 s, unless the gates share no clock or the result is
    // implausible, as with 3,600 s.
    const Case cases[] = {
        {"a live finish 1.5 s off at 60 s is within 6 s", 3, 60s, 61'500'000, SYNCED, 60.0, false},
        {"a live finish 2.5 s off at 12 s is beyond 2 s", 3, 12s, 14'500'000, SYNCED, 12.0, true},
        {"a replayed finish", 3, 75s, 71'234'000, SYNCED | REPLAYED, 71.234, false},
        {"a replayed finish of another gate without a shared clock", 3, 75s, 71'234'000, REPLAYED, 75.0,
         false},
        {"a replayed finish an hour after the start", 3, 75s, 3'600'000'000, SYNCED | REPLAYED, 75.0, false},
    };
    MainWindow& w = gate_window();
    int sequence = 20;
    long long base = 10'000'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        next_round(w);
        // Taken before the beams because rejected() covers the earlier rows too; the check at the
        // end of the row must allow for a rejection that was already there.
        const auto rejections_before = rejected();
        ASSERT_TRUE(send(beam(1, ++sequence, 7, base, base, base)));
        ASSERT_TRUE(w.live_timer->running);
        fake_clock.advance(c.run);
        const long long finish = base + c.radio_us;
        // The packet arrives 5 s after the break in each row. The expected times contain none of
        // that delay, so it must not leak into a result.
        ASSERT_TRUE(send(beam(3, ++sequence, 9, 777, finish, finish + 5'000'000, c.flags)));
        EXPECT_FALSE(w.live_timer->running);
        EXPECT_NEAR(first->time.value_or(0.0), c.time, 1e-9);
        EXPECT_NEAR(w.live_timer->elapsed(), c.time, 1e-9);
        if (c.rejected) {
            EXPECT_FALSE(rejections_before);
            // Third from the end: the rejection is journalled first, then the gate's disarming,
            // then the finish itself. The times are 14.5 s by radio against 12 s on the clock, a
            // gap of 2.5 s where 2 s is allowed.
            EXPECT_EQ(actions("Fotocella").rbegin()[2],
                      "Hibás időkorrekció elutasítva: rádió 14.500 s, helyi óra 12.000 s");
        }
        EXPECT_EQ(rejected(), c.rejected || rejections_before);
        EXPECT_EQ(last_action(), "3. kapu: CÉL");
        // Moves 4,000 s on along the receiver's clock, more than the longest radio time in the
        // table (3,600 s), so a round starts after the previous finish on that clock.
        base += 4'000'000'000;
    }
}

// The fake clock is never advanced in this test, so what the timer shows after the beam is the
// start correction and nothing else.
TEST_F(GateWindow, AStartCountsFromTheBeamBreakOnlyForAPlausibleDelay)
{
    struct Case
    {
        const char* name;
        long long delay_us;
        int flags;
        double elapsed;
        const char* action;
    };
    // The same 2.5 s delay is dropped for a live packet and taken for a replayed one, which may
    // well be late. Beyond an hour even a replayed delay is dropped, and without SYNCED the two
    // receiver stamps are not compared. A dropped correction still starts the clock, from zero,
    // and leaves the correction out of the journal text.
    const Case cases[] = {
        {"a synchronised start 0.15 s late", 150'000, SYNCED, 0.150, "1. kapu: START (0.150 s korrekció)"},
        {"a live start 2.5 s late", 2'500'000, SYNCED, 0.0, "1. kapu: START"},
        {"a replayed start 2.5 s late", 2'500'000, SYNCED | REPLAYED, 2.5,
         "1. kapu: START (2.500 s korrekció)"},
        {"a replayed start 3,600.5 s late", 3'600'500'000, SYNCED | REPLAYED, 0.0, "1. kapu: START"},
        {"a start without the receiver's clock", 150'000, 0, 0.0, "1. kapu: START"},
    };
    MainWindow& w = gate_window();
    int sequence = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        next_round(w);
        // Uses the sequence before the next line raises it, so the first base is 10,000 s + 40 x
        // 1,000 s = 50,000 s. The LL suffix matters: 40 x 1'000'000'000 does not fit a 32-bit int.
        const long long base = 10'000'000'000 + sequence * 1'000'000'000LL;
        ASSERT_TRUE(send(beam(1, ++sequence, 7, 5'000'000, base, base + c.delay_us, c.flags)));
        ASSERT_TRUE(w.live_timer->running);
        EXPECT_NEAR(w.live_timer->elapsed(), c.elapsed, 1e-9);
        EXPECT_EQ(last_action(), c.action);
        ASSERT_TRUE(w.session().round().state().hardware_start_event.has_value());
        // The sequence number ties the stored start to this row's beam, so an event left over from
        // the row before would be noticed.
        EXPECT_EQ(w.session().round().state().hardware_start_event->sequence, sequence);
    }
}

TEST_F(GateWindow, AGateOfTwoRolesStartsThenFinishesOnItsOwnClock)
{
    // The beams below carry zeros for the receiver's clock and no SYNCED flag, which leaves the
    // gate's own clock as the one radio source.
    MainWindow& w = gate_window(QStringLiteral("start+finish"));
    // The gate's own clock needs no synchronisation between the two beams of one boot.
    ASSERT_TRUE(send(beam(1, 11, 7, 5'000'000, 0, 0, 0)));
    ASSERT_TRUE(w.live_timer->running);
    // The start has just disarmed the gate, and the same gate must now report the finish.
    w.photocell_panel->set_gate_active(1, true);
    fake_clock.advance(45s);
    ASSERT_TRUE(send(beam(1, 12, 7, 50'500'000, 0, 0, REPLAYED)));
    EXPECT_FALSE(w.live_timer->running);
    // Both beams come from boot 7, so the gate's own stamps can be subtracted: 50.5 - 5.0 = 45.5
    // s. The finish is replayed, so this replaces the clock's 45 s.
    EXPECT_NEAR(first->time.value_or(0.0), 45.5, 1e-9);

    // Started by hand, the same gate's first crossing is the finish.
    next_round(w);
    ASSERT_TRUE(w.session().round().start_timer());
    fake_clock.advance(30s);
    ASSERT_TRUE(send(beam(1, 13, 7, 90'000'000, 0, 0, 0)));
    EXPECT_FALSE(w.live_timer->running);
    // A hand start leaves no beam to subtract from, so the clock's 30 s is the result whatever the
    // gate's own stamp of 90 s says.
    EXPECT_NEAR(first->time.value_or(0.0), 30.0, 1e-9);
    EXPECT_EQ(last_action(), "1. kapu: CÉL");
}

// The beam after a pause is a new radio start, so the time ridden before it has to be added to the
// radio difference; otherwise the first 10 s would be lost.
TEST_F(GateWindow, AStartWhilePausedResumesAndTheRadioTimeCarriesTheTimeBeforeThePause)
{
    MainWindow& w = gate_window();
    ASSERT_TRUE(w.session().round().start_timer());
    fake_clock.advance(10s);
    ASSERT_TRUE(w.session().round().pause_timer());
    fake_clock.advance(5s);
    ASSERT_TRUE(send(beam(1, 11, 7, 5'000'000, 100'000'000, 100'000'000)));
    ASSERT_TRUE(w.live_timer->running);
    EXPECT_FALSE(w.session().round().state().timer_paused);
    // The 5 s spent in the pause do not count, and the beam arrived without delay, so the clock
    // goes on from exactly 10 s.
    EXPECT_NEAR(w.live_timer->elapsed(), 10.0, 1e-9);
    fake_clock.advance(25s);
    ASSERT_TRUE(send(beam(3, 4, 9, 777, 120'500'000, 130'000'000, SYNCED | REPLAYED)));
    // Radio time since the resume is 120.5 - 100.0 = 20.5 s, plus the 10 s before the pause gives
    // 30.5 s. The clock stands at 35 s, so the result must come from the replayed beam.
    EXPECT_NEAR(first->time.value_or(0.0), 30.5, 1e-9);
}

// Each row must leave a journal entry that names the reason and change nothing else: no running
// clock, no stored start event, no passed role.
TEST_F(GateWindow, BeamsTheClockCannotUseAreOnlyJournalled)
{
    struct Case
    {
        const char* name;
        bool competition;
        bool test;
        bool riders;
        std::string line;
        const char* action;
    };
    // The reasons, in turn: neither mode on, test mode alone, gate 2 never armed by gate_window(),
    // an empty start list, and a finish before a start.
    const Case cases[] = {
        {"power saving", false, false, true, beam(1, 1, 7, 1, 1, 1),
         "1. kapu eseménye – takarékos módban figyelmen kívül hagyva"},
        {"a gate test", false, true, true, beam(1, 2, 7, 1, 1, 1), "1. kapu eseménye – teszt rendben"},
        {"a gate not armed", true, false, true, beam(2, 3, 7, 1, 1, 1),
         "2. kapu eseménye figyelmen kívül hagyva"},
        {"a start without a rider", true, false, false, beam(1, 4, 7, 1, 1, 1),
         "1. START jel, de nincs aktuális lovas"},
        {"a finish with the clock stopped", true, false, true, beam(3, 5, 9, 1, 1, 1),
         "3. cél jel, de az óra nem fut"},
    };
    MainWindow& w = gate_window();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both modes and the start list are set anew for each row, because the rows share one
        // window and would otherwise inherit the state of the row before.
        w.session().gates().set_test_monitoring(c.test);
        w.session().gates().set_competition_monitoring(c.competition);
        w.competition.load_startlist(c.riders ? models::RiderList{first, second} : models::RiderList{});
        ASSERT_TRUE(send(c.line));
        EXPECT_EQ(last_action(), c.action);
        EXPECT_FALSE(w.live_timer->running);
        EXPECT_FALSE(w.session().round().state().hardware_start_event.has_value());
        // A role remembered from an ignored beam would change how the next crossing is read, so
        // the list must stay empty.
        EXPECT_TRUE(w.session().round().photocell_roles_passed.empty());
    }
}

TEST_F(GateWindow, MonitoringFollowsEitherModeOnThePanelAndTheReceiver)
{
    MainWindow& w = gate_window(QStringLiteral("start"), false);
    const vyx::test::PseudoTerminal& terminal = pty.terminal();
    EXPECT_FALSE(w.photocell_panel->monitoring_active());
    w.session().gates().set_test_monitoring(true);
    EXPECT_EQ(terminal.receive_lines(1), "MONITOR,1\n");
    w.session().gates().set_competition_monitoring(true);
    EXPECT_EQ(terminal.receive_lines(1), "MONITOR,1\n");
    w.session().gates().set_test_monitoring(false);
    EXPECT_EQ(terminal.receive_lines(1), "MONITOR,1\n") << "the competition still monitors";
    EXPECT_TRUE(w.photocell_panel->monitoring_active());
    w.session().gates().set_competition_monitoring(false);
    EXPECT_EQ(terminal.receive_lines(1), "MONITOR,0\n");
    EXPECT_FALSE(w.photocell_panel->monitoring_active());
    EXPECT_EQ(actions("Fotocella"),
              (std::vector<std::string>{"Aktív sugárfigyelés", "Aktív sugárfigyelés", "Aktív sugárfigyelés",
                                        "Takarékos mód – sugárfigyelés szünetel"}));
}

TEST_F(GateWindow, AnOnlineGateShowsArmedAgainAfterItsBeamAndAnOfflineOneStaysAsItWas)
{
    MainWindow& w = gate_window();
    ASSERT_TRUE(send(beam(1, 11, 7, 5'000'000, 10'000'000, 10'000'000)));
    ASSERT_EQ(w.session().gates().gate_states[1].value("online", false), true);
    // The fallback given to value() is the opposite of what is expected, so a missing key fails
    // the check and cannot pass for the right state.
    EXPECT_EQ(w.session().gates().gate_states[1].value("armed", true), false);
    // The gate returns to armed on its own some time after the beam; the wait runs on the event
    // loop and real time, with 30 s as the limit.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return w.session().gates().gate_states[1].value("armed", false); }, 30000));
    EXPECT_EQ(w.photocell_panel->gate_state(1).value("armed", false), true);

    w.session().gates().gate_states[2] = {{"online", false}, {"armed", false}};
    // Called directly for a gate that is offline: the call must not show it as armed, because
    // nothing has been heard from it.
    w.session().gates().mark_gate_rearmed(2);
    EXPECT_EQ(w.session().gates().gate_states[2].value("armed", true), false);
}

TEST_F(GateWindow, TheOperatorsArmingIsStoredAndAnAutomaticOneIsNot)
{
    MainWindow& w = gate_window();
    w.photocell_panel->set_gate_active(2, true);
    EXPECT_TRUE(settings->flag(QStringLiteral("lora/gate_2_enabled"), false));
    EXPECT_EQ(last_action(), "2. kapu élesítve");
    // The third argument marks the change as automatic. The gate goes off for now, but the stored
    // choice stays true and the journal gets no new entry, so the operator's own setting survives.
    w.photocell_panel->set_gate_active(2, false, true);
    EXPECT_TRUE(settings->flag(QStringLiteral("lora/gate_2_enabled"), false));
    EXPECT_EQ(last_action(), "2. kapu élesítve");
}

// A protocol window over the window's own start list; its owner for everything else is a fake.
class GateWindowWithProtocol : public GateWindow
{
protected:
    // The widget is neither shown nor run here; setting round().protocol is what makes the window
    // pass times on to it. It works on a pointer to the window's start list, so both see the same
    // riders.
    protocol::ProtocolWidget& open_protocol(MainWindow& w)
    {
        protocol::ProtocolWidgetOptions options;
        options.riders = &w.competition.startlist;
        options.rule_engine = &engine;
        options.jump_labels = {"1", "2", "3"};
        options.photocell_controller = &owner;
        widget = std::make_unique<protocol::ProtocolWidget>(options, prompter, screens);
        w.session().round().protocol = widget.get();
        return *widget;
    }
    // The order matters: the window's pointer to the widget is cleared first, then the widget goes
    // while the window, whose start list it points to, still stands. The check covers a test that
    // ended before it built a window.
    void TearDown() override
    {
        if (window)
            window->session().round().protocol = nullptr;
        widget.reset();
        GateWindow::TearDown();
    }

    vyx::test::FakeProtocolOwner owner;
    // The lambda is called on the spot, because a member initialiser needs an expression and the
    // profile's mode has to be set before the engine takes it.
    rules::RuleEngine engine{std::string("test"), [] {
                                 models::RuleProfile profile;
                                 profile.mode = "faults_time";
                                 return profile;
                             }()};
    std::unique_ptr<protocol::ProtocolWidget> widget;
};

TEST_F(GateWindowWithProtocol, TheFinishReachesTheOpenProtocolAndAnUnarmedGateFeedsItsStandByClock)
{
    MainWindow& w = gate_window();
    protocol::ProtocolWidget& protocol = open_protocol(w);
    ASSERT_TRUE(send(beam(1, 11, 7, 5'000'000, 10'000'000, 10'000'000)));
    fake_clock.advance(50s);
    ASSERT_TRUE(send(beam(3, 4, 9, 777, 60'000'000, 60'100'000)));
    EXPECT_NEAR(first->time.value_or(0.0), 50.0, 1e-9);
    // The finish also stops the protocol's stand-by clock at the official time, 60.0 - 10.0 = 50.0
    // s, so the two cannot disagree afterwards.
    EXPECT_TRUE(protocol.photocell_fallback().frozen());
    EXPECT_NEAR(protocol.photocell_fallback().value(), 50.0, 1e-9);

    // With the start gate disarmed the main clock stays; the protocol's stand-by clock runs.
    next_round(w);
    // Switched off after next_round(), which had armed it. The beam below is then ignored for the
    // main clock and journalled so, yet still starts the stand-by clock.
    w.photocell_panel->set_gate_active(1, false);
    ASSERT_TRUE(send(beam(1, 12, 7, 9'000'000, 100'000'000, 100'350'000)));
    EXPECT_FALSE(w.live_timer->running);
    EXPECT_TRUE(protocol.photocell_fallback_running());
    EXPECT_EQ(last_action(), "1. kapu eseménye figyelmen kívül hagyva");
}

// The real protocol session over a start list imported from a file, no event open: the window's dialog
// runner stands for the judge, who accepts the setup, answers IGEN to the start preview and, inside the
// protocol window, lets the test's beams time the rounds. Gate 1 starts, gate 2 splits, gate 3 finishes.
class GateSession : public GateWindow
{
protected:
    // Built apart from gate_window() because it needs its own dialog runner and the writer from
    // deps(): these tests read the result workbook back. The judging text decides the
    // competition's mode, and riders may be at most 3, the number of names below.
    MainWindow& session_window(const std::string& judging, int riders = 3)
    {
        EXPECT_TRUE(pty.ready()) << "openpty failed";
        receiver = &pty;
        settings->set_value(QStringLiteral("lora/gate_1_roles"), QStringLiteral("start"));
        settings->set_value(QStringLiteral("lora/gate_2_roles"), QStringLiteral("split"));
        settings->set_value(QStringLiteral("lora/gate_2_enabled"), true);
        settings->set_value(QStringLiteral("lora/gate_3_roles"), QStringLiteral("finish"));
        settings->set_value(QStringLiteral("lora/gate_3_enabled"), true);
        MainWindowDeps d = deps();
        d.clock = &fake_clock;
        d.dialog_runner = [this](QDialog& dialog) { return run(dialog); };
        MainWindow& w = build(std::nullopt, std::move(d));

        excel::test::StartlistFixture fixture;
        fixture.judging = judging;
        const char* names[] = {"Kovács Ödön", "Szűcs Erzsébet", "Tóth Áron"};
        for (int i = 0; i < riders; ++i)
            fixture.rows.push_back({std::string("10:00"), double(i + 1), "L-" + std::to_string(i + 1),
                                    std::string(names[i]), "H-" + std::to_string(i + 1), std::string("Ló"),
                                    std::string("Tatai LK"), std::string(""), 0.0});
        const std::filesystem::path file = data_dir() / "import" / "startlista.xlsx";
        std::filesystem::create_directories(file.parent_path());
        excel::test::write_startlist_fixture(file, fixture);
        // The empty record stands for a list with no online competition behind it, which is why
        // the first test can expect that no protocol lock is asked for.
        w.session().load_startlist_file(file, nlohmann::json::object(), false);
        w.course_data_widget->time_allowed_input()->setText(QStringLiteral("90"));
        w.course_data_widget->recalculate(w.course_data_widget->time_allowed_input());
        return w;
    }

    // Called in place of showing a dialog. For the protocol window the test's body runs here,
    // while the session is open, and Rejected then closes it; another dialog falls through to
    // Accepted.
    int run(QDialog& dialog)
    {
        if (auto* protocol = qobject_cast<protocol::ProtocolWidget*>(&dialog)) {
            ++protocol_runs;
            // A test may leave the body unset, and calling an empty std::function throws.
            if (inside_protocol)
                inside_protocol(*protocol);
            return QDialog::Rejected;
        }
        // The setup as the dialog proposes it, and IGEN to the start preview.
        return QDialog::Accepted;
    }

    // The judge picks the rider's first obstacle cell; the gates are armed again for the round.
    void next_round(MainWindow& w, protocol::ProtocolWidget& dialog, int row)
    {
        // Selecting the cell decides whose time the next start beam begins. Queued events from
        // that selection are worked off before the gates are armed, so the beams find the rider
        // already chosen.
        w.session().round().reset_timer(false);
        dialog.table()->setCurrentCell(row, dialog.col("1"));
        QCoreApplication::processEvents();
        for (int gate : {1, 2, 3})
            w.photocell_panel->set_gate_active(gate, true);
    }

    static QString grid_text(protocol::ProtocolWidget& dialog, int row, std::string_view key)
    {
        QTableWidgetItem* item = dialog.table()->item(row, dialog.col(key));
        // The placeholder keeps a missing cell apart from an empty one in a failure message.
        return item ? item->text() : QStringLiteral("<none>");
    }

    // The time of a row as the result workbook holds it now.
    std::optional<double> saved_time(MainWindow& w, std::size_t row) const
    {
        // Reads the file afresh into new riders, so the value comes from the workbook and not from
        // the window's memory. A missing file, a missing row or a file that cannot be read yet
        // gives nullopt, which lets a caller poll while the worker is still writing.
        const std::filesystem::path file = w.session().files().named_result_excel_file;
        std::error_code error;
        if (file.empty() || !std::filesystem::exists(file, error))
            return std::nullopt;
        try {
            auto [fresh, info] = excel::read_startlist_and_info(file);
            excel::read_existing_results(file, fresh, &w.rule_engine);
            return row < fresh.size() ? fresh[row]->time : std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // Compares just the beginning of an entry, for texts that may go on with further details.
    bool journalled_prefix(const std::string& prefix) const
    {
        for (const auto& action : actions("Fotocella"))
            if (action.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    // Counts the protocol windows opened. The tests check for 1 at the end, since the assertions
    // inside the body would be skipped unnoticed if the protocol did not open.
    int protocol_runs = 0;
    std::function<void(protocol::ProtocolWidget&)> inside_protocol;
};

TEST_F(GateSession, BeamsTimeTheRoundsOfTheOpenProtocol)
{
    MainWindow& w = session_window("238.2.1 Hiba-idő");
    ASSERT_FALSE(w.session().current_event_id.has_value() && !w.session().current_event_id->isEmpty());
    ASSERT_EQ(w.competition.startlist.size(), 3u);
    // A copy of the list with the same shared riders, so the body can follow each rider by the row
    // of the import.
    const models::RiderList riders = w.competition.startlist;
    // A failed ASSERT in here leaves just this lambda; the checks after open_protocol() still run.
    inside_protocol = [&](protocol::ProtocolWidget& dialog) {
        ASSERT_TRUE(w.session().round().session_active);
        ASSERT_EQ(w.session().round().protocol, &dialog);
        ASSERT_TRUE(w.session().gates().competition_monitoring())
            << "IGEN in the start preview starts the competition";

        // The bell, a start beam that reached the receiver 0.150 s after the break, a finish 61 s later.
        next_round(w, dialog, 0);
        w.session().round().ring_bell();
        ASSERT_TRUE(w.session().round().state().countdown_active);
        ASSERT_TRUE(send(beam(1, 11, 7, 5'000'000, 10'000'000, 10'150'000)));
        ASSERT_TRUE(w.live_timer->running);
        EXPECT_NEAR(w.live_timer->elapsed(), 0.150, 1e-9);
        EXPECT_EQ(last_action(), "1. kapu: START (0.150 s korrekció)");
        fake_clock.advance(61s);
        ASSERT_TRUE(send(beam(3, 4, 9, 777, 71'150'000, 71'200'000)));
        EXPECT_FALSE(w.live_timer->running);
        EXPECT_EQ(riders[0]->status, "FINISHED");
        EXPECT_NEAR(riders[0]->time.value_or(0.0), 61.15, 1e-9);
        EXPECT_EQ(grid_text(dialog, 0, "time"), QStringLiteral("61.15"));
        // The workbook is written in the background, so the file is polled until it holds the
        // time. A value not there yet counts as 0.0 and keeps the wait going.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return std::abs(saved_time(w, 0).value_or(0.0) - 61.15) < 1e-6; }, 30000))
            << "the result workbook holds the finished round";

        // A replayed finish brings the radio running time in place of the clock's 75 s.
        next_round(w, dialog, 1);
        ASSERT_TRUE(send(beam(1, 12, 7, 6'000'000, 100'000'000, 100'000'000)));
        ASSERT_TRUE(w.live_timer->running);
        ASSERT_EQ(w.competition.current_rider(), riders[1]) << "the start times the protocol's selection";
        fake_clock.advance(75s);
        ASSERT_TRUE(send(beam(3, 5, 9, 778, 171'234'000, 176'234'000, SYNCED | REPLAYED)));
        EXPECT_NEAR(riders[1]->time.value_or(0.0), 71.234, 1e-9);
        // The grid shows two decimals while the rider keeps 71.234; the workbook check at the end
        // expects the full value as well.
        EXPECT_EQ(grid_text(dialog, 1, "time"), QStringLiteral("71.23"));

        // A live finish whose radio time is 2.5 s off at 12 s: journalled, the clock's reading stands.
        next_round(w, dialog, 2);
        ASSERT_TRUE(send(beam(1, 13, 7, 7'000'000, 200'000'000, 200'000'000)));
        ASSERT_EQ(w.competition.current_rider(), riders[2]);
        fake_clock.advance(12s);
        ASSERT_TRUE(send(beam(3, 6, 9, 779, 214'500'000, 214'600'000)));
        EXPECT_NEAR(riders[2]->time.value_or(0.0), 12.0, 1e-9);
        EXPECT_TRUE(journalled_prefix("Hibás időkorrekció elutasítva: rádió 14.500 s, helyi óra 12.000 s"));
        EXPECT_EQ(grid_text(dialog, 2, "time"), QStringLiteral("12.00"));
    };
    // Returns once the dialog runner has closed the protocol, so the lines below see the session
    // after its end.
    w.session().protocol_session().open_protocol();

    EXPECT_EQ(protocol_runs, 1);
    EXPECT_TRUE(prompter.calls_of(look::PromptKind::Critical).empty());
    EXPECT_FALSE(w.session().round().session_active);
    EXPECT_EQ(fake->count("acquire_protocol_lock"), 0) << "a start list from a file is this machine's alone";
    // The rows of the second and third rounds are read without polling, so pending writes have to
    // finish first.
    ASSERT_TRUE(wait_for_result_workbooks(w));
    const std::optional<double> replayed = saved_time(w, 1);
    const std::optional<double> rejected_live = saved_time(w, 2);
    EXPECT_NEAR(replayed.value_or(0.0), 71.234, 1e-6);
    EXPECT_NEAR(rejected_live.value_or(0.0), 12.0, 1e-6);
}

// A split beam in a two-phase competition hands the round over to the second phase in the protocol.
TEST_F(GateSession, ASplitBeamHandsTheTwoPhaseRoundToTheSecondPhase)
{
    // The mode comes from the judging text of the imported file; the check below stops the test at
    // once if the text was not understood as two phases.
    MainWindow& w = session_window("274.1.5.3 Kétfázisos", 2);
    ASSERT_EQ(w.rule_engine.mode(), "two_phase");
    const models::RiderList riders = w.competition.startlist;
    inside_protocol = [&](protocol::ProtocolWidget& dialog) {
        ASSERT_EQ(dialog.mode(), "two_phase");
        next_round(w, dialog, 0);
        ASSERT_TRUE(send(beam(1, 11, 7, 5'000'000, 10'000'000, 10'000'000)));
        ASSERT_TRUE(w.live_timer->running);
        fake_clock.advance(30s);
        // The split gate's crossing on the receiver's clock, 30.4 s after the start beam.
        ASSERT_TRUE(send(beam(2, 3, 8, 9'000, 40'400'000, 40'500'000)));
        // For the split the radio time is recorded even from a live beam: 40.4 - 10.0 = 30.4 s,
        // where the clock stands at 30 s.
        EXPECT_NEAR(riders[0]->intermediate_time.value_or(0.0), 30.4, 1e-9);
        EXPECT_TRUE(w.competition.jump_off_active) << "the second phase runs";
        EXPECT_EQ(w.competition.current_rider(), riders[0]);
        ASSERT_TRUE(w.live_timer->running);
        // The second phase begins at zero from the split, with the same rider still current and no
        // new start beam.
        EXPECT_NEAR(w.live_timer->elapsed(), 0.0, 1e-9);
        EXPECT_TRUE(riders[0]->time.has_value()) << "phase one has its time";
        EXPECT_TRUE(journalled_prefix("2. kapu: köztes idő 30.40 s"));
        EXPECT_FALSE(journalled_prefix("A köztes jel rögzült, de a második fázis nem indult el"));

        fake_clock.advance(20s);
        ASSERT_TRUE(send(beam(3, 4, 9, 777, 70'000'000, 70'000'000)));
        EXPECT_FALSE(w.live_timer->running);
        // Counted from the split: the clock ran 20 s since then. The receiver's clock would give
        // 70.0 - 40.4 = 29.6 s, so the live finish again takes the clock's reading.
        EXPECT_NEAR(riders[0]->jump_off_time.value_or(0.0), 20.0, 1e-9);
    };
    w.session().protocol_session().open_protocol();
    EXPECT_EQ(protocol_runs, 1);
}

} // namespace
} // namespace vyx::gui::main_window
