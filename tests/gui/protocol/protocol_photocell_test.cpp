/*
 * Drives the photocell bar of the protocol window and its stand-by clock, checking button labels,
 * colours, stored rider times and the journal. Time comes from a fake clock, so a test advances
 * it, then ticks the shared timer or refreshes the bar, and only then reads a label. Beams enter
 * either as hand-made events passed straight to the widget, or as EVENT lines sent over a
 * pseudo-terminal through a LoRaGateway, with the panel choosing the role. A captured reading
 * stays frozen in the stand-by clock until PÓT STOP stores it for the rider, PÓT START goes on
 * from it, a new start beam replaces it, or the selection moves on.
 */
#include "gui/protocol/protocol_widget.h"

#include <chrono>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "../../support/pty_receiver.h"
#include "../../support/temp_dir.h"
#include "app/activity_log.h"
#include "gui/look/screenshot.h"
#include "gui/protocol/protocol_table.h"
#include "gui/screens/photocell_log_dialog.h"
#include "gui/screens/photocell_panel.h"
#include "hardware/lora_gateway.h"
#include "models/rider_status.h"
#include "program_look.h"
#include "protocol_test_support.h"

namespace vyx::gui::protocol
{
namespace
{

using namespace std::chrono_literals;
using test::ProtocolFixture;

// Runs the event loop twice, so that work queued by the first turn can still be handled by the
// second before the test goes on.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// The label holds a state word and a reading: "készen" while the clock is still, "indul" while it
// runs. The stop button pairs "megállt" and "megáll" in the same way.
QString start_text(ProtocolWidget& widget)
{
    return widget.photocell_fallback_start_button()->text();
}

QString stop_text(ProtocolWidget& widget)
{
    return widget.photocell_fallback_stop_button()->text();
}

// Builds a beam whose two base times are microseconds on the receiver's clock: the crossing and
// the arrival of its message. beam(1, 1, 100'000'000, 100'350'000) is thus a crossing reported
// 0.35 s late. Passing 0 for both gives a beam that cannot be timed exactly, although its synced
// flag is still set.
hardware::GateEvent beam(std::int64_t node, std::int64_t sequence, std::int64_t base_us,
                         std::int64_t receive_us)
{
    hardware::GateEvent event;
    event.node_id = node;
    event.sequence = sequence;
    // Depends on the node alone, so successive beams of one gate carry the same boot id and differ
    // in sequence.
    event.boot_id = 40 + node;
    event.node_time_us = 1000 * sequence;
    event.base_time_us = base_us;
    event.base_receive_us = receive_us;
    event.flags = hardware::FLAG_TIME_SYNCED;
    return event;
}

// Says nothing about arming: a test that needs an armed status sets that field on the returned
// copy.
hardware::GateStatus online_gate()
{
    hardware::GateStatus status;
    status.online = true;
    status.battery_mv = 6100;
    status.time_synced = true;
    return status;
}

// The journal goes to a folder of the test.
class JournalFolder
{
public:
    // The member m_dir is constructed before this body runs, so both paths already lie in an
    // existing object's folder. The paths are global to the program; a test therefore creates this
    // object before the fixture, which makes it the last one destroyed.
    JournalFolder()
    {
        app::set_activity_log_paths(app::ActivityLogPaths{m_dir / "main.jsonl", m_dir / "fallback.jsonl"});
    }
    // Runs before m_dir is destroyed, so the journal no longer points into the folder when that
    // goes.
    ~JournalFolder() { app::set_activity_log_paths(std::nullopt); }

    // Returns the actions of one category, matched exactly, in the order read_activities gives
    // them. A category without entries gives an empty vector.
    std::vector<std::string> actions(const std::string& category) const
    {
        std::vector<std::string> out;
        for (const app::ActivityEntry& entry : app::read_activities()) {
            if (entry.category == category) {
                out.push_back(entry.action);
            }
        }
        return out;
    }

private:
    vyx::test::TempDir m_dir;
};

TEST(ProtocolPhotocellBar, StandByButtonsAtRestAndFollowingTheSharedClock)
{
    ProtocolFixture fixture("faults_time");
    ProtocolWidget& widget = fixture.build();
    auto& owner = fixture.owner;
    widget.refresh_protocol_photocell_bar();
    EXPECT_EQ(start_text(widget), QStringLiteral("▶  PÓT START  • készen: 0.00 mp"));
    EXPECT_EQ(stop_text(widget), QStringLiteral("■  PÓT STOP  • megállt: 0.00 mp"));
    EXPECT_FALSE(widget.photocell_fallback_stop_button()->isEnabled());
    // In a QDialog, Enter can press an autoDefault button; here that would stop a rider's clock by
    // a stray key.
    EXPECT_FALSE(widget.photocell_fallback_stop_button()->autoDefault());

    widget.table()->setCurrentCell(0, widget.col("1"));
    widget.start_shared_timer();
    owner.fake_clock.advance(12340ms);
    // Advancing the fake clock changes no label by itself; update() is the tick that carries 12340
    // ms to the buttons as 12.34.
    owner.timer.update();
    EXPECT_EQ(start_text(widget), QStringLiteral("▶  PÓT START  • indul: 12.34 mp"));
    EXPECT_EQ(stop_text(widget), QStringLiteral("■  PÓT STOP  • megáll: 12.34 mp"));
    EXPECT_TRUE(widget.photocell_fallback_stop_button()->isEnabled());

    // With the shared clock running, PÓT STOP ends that clock and stores its reading for the
    // selected rider, here the one in row 0.
    widget.photocell_fallback_stop_button()->click();
    EXPECT_FALSE(owner.timer.running);
    EXPECT_NEAR(fixture.riders()[0]->time.value_or(0), 12.34, 1e-9);
    EXPECT_EQ(stop_text(widget), QStringLiteral("■  PÓT STOP  • megállt: 12.34 mp"));
}

// The stand-by buttons' figures change on every tick of the running clock: the buttons keep their size, so
// a tick repaints them and lays nothing out; a figure that gains a digit resizes them once.
TEST(ProtocolPhotocellBar, ATickOfTheRunningClockLaysNothingOut)
{
    ProtocolFixture fixture("faults_time");
    ProtocolWidget& widget = fixture.build();
    auto& owner = fixture.owner;
    widget.resize(1600, 900);
    widget.show();
    widget.table()->setCurrentCell(0, widget.col("1"));
    widget.start_shared_timer();
    owner.fake_clock.advance(5000ms);
    owner.timer.update();
    // Layout requests are only meaningful once the window is really on screen, so the test gives
    // up here if it never gets exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));

    // Records the class name of each widget of the window that receives a LayoutRequest. It is
    // installed on the application, so it sees the events of other objects too and has to pick out
    // its own.
    struct LayoutWatch : QObject
    {
        QWidget* root = nullptr;
        std::vector<std::string> requested;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            // The type check must come before the static_cast below, since the filter is also
            // handed objects that are not widgets.
            if (event->type() == QEvent::LayoutRequest && watched->isWidgetType()) {
                auto* widget = static_cast<QWidget*>(watched);
                // isAncestorOf() does not count the widget itself, so the root is compared
                // separately.
                if (widget == root || root->isAncestorOf(widget))
                    requested.push_back(watched->metaObject()->className());
            }
            // Returning false lets the event go on to its receiver; the watch observes without
            // changing the layout.
            return false;
        }
    } watch;
    // Must be set before the filter is installed, because eventFilter() dereferences root.
    watch.root = &widget;
    qApp->installEventFilter(&watch);
    // The window's first showing settles its layouts over a few turns: until a while passes without one.
    for (int round = 0; round < 50; ++round) {
        // Each round counts only its own requests. The loop ends at the first 100 ms without one,
        // and after 50 rounds, about 5 s, it gives up with the list still filled, which the
        // assertion below catches.
        watch.requested.clear();
        QTest::qWait(100);
        if (watch.requested.empty())
            break;
    }
    ASSERT_TRUE(watch.requested.empty()) << "the window never settles";
    const QSize start_size = widget.photocell_fallback_start_button()->size();
    // Fifty ticks of 20 ms make one second, from 5.00 to 6.00, so the figure keeps its number of
    // digits all the way.
    for (int step = 0; step < 50; ++step) {
        owner.fake_clock.advance(20ms);
        owner.timer.update();
        // Layout requests are posted events: without this turn of the loop they would not reach
        // the watch and the test would pass for nothing.
        QCoreApplication::processEvents();
    }
    qApp->removeEventFilter(&watch);
    EXPECT_EQ(stop_text(widget), QStringLiteral("■  PÓT STOP  • megáll: 6.00 mp"));
    // The streamed message, with its front(), is evaluated only when the expectation fails, which
    // is when the list has at least one element.
    EXPECT_TRUE(watch.requested.empty())
        << "laid out for " << watch.requested.size() << " ticks, first " << watch.requested.front();
    EXPECT_EQ(widget.photocell_fallback_start_button()->size(), start_size);

    // From 6.00 to 10.00 the figure grows from four characters to five, the one case in which the
    // button has to widen.
    owner.fake_clock.advance(4000ms);
    owner.timer.update();
    QCoreApplication::processEvents();
    EXPECT_EQ(stop_text(widget), QStringLiteral("■  PÓT STOP  • megáll: 10.00 mp"));
    EXPECT_GT(widget.photocell_fallback_start_button()->width(), start_size.width()) << "room for the digit";
}

// While the shared clock runs, the bar's status refresh keeps the gates current and leaves the running
// figures to the clock's tick; with the clock stopped it refreshes both.
TEST(ProtocolPhotocellBar, TheStatusRefreshKeepsTheGatesAndTheTickTheRunningFigures)
{
    ProtocolFixture fixture("faults_time");
    ProtocolWidget& widget = fixture.build();
    auto& owner = fixture.owner;
    screens::PhotocellPanel& panel = *owner.panel;
    widget.table()->setCurrentCell(0, widget.col("1"));
    widget.start_shared_timer();
    owner.fake_clock.advance(5000ms);
    owner.timer.update();
    EXPECT_EQ(stop_text(widget), QStringLiteral("■  PÓT STOP  • megáll: 5.00 mp"));

    // The clock moves by 10 ms without a tick, so a refresh that touched the figures would show
    // itself as 5.01 instead of 5.00.
    owner.fake_clock.advance(10ms);
    panel.update_gate_status(3, online_gate());
    widget.refresh_photocell_status();
    EXPECT_TRUE(widget.protocol_gate_buttons().at(3)->styleSheet().contains(QStringLiteral("#09253d")))
        << "a gate's state shows while the clock runs";
    EXPECT_EQ(stop_text(widget), QStringLiteral("■  PÓT STOP  • megáll: 5.00 mp"))
        << "the figure waits for a tick";
    owner.timer.update();
    EXPECT_EQ(stop_text(widget), QStringLiteral("■  PÓT STOP  • megáll: 5.01 mp"));

    widget.photocell_fallback_stop_button()->click();
    ASSERT_FALSE(owner.timer.running);
    // With the clock stopped, the refresh may write the figures again; it must come to the same
    // 5.01 and the "megállt" wording.
    widget.refresh_photocell_status();
    EXPECT_EQ(stop_text(widget), QStringLiteral("■  PÓT STOP  • megállt: 5.01 mp"));
}

TEST(ProtocolPhotocellBar, GateButtonsShowArmingLinkAndLamp)
{
    ProtocolFixture fixture("faults_time");
    ProtocolWidget& widget = fixture.build();
    screens::PhotocellPanel& panel = *fixture.owner.panel;
    // Gate 1 is armed and offline, gate 2 unarmed and offline, gate 3 unarmed and online.
    panel.update_gate_status(3, online_gate());
    widget.refresh_protocol_photocell_bar();

    // One gate with its expected look. The background follows arming and link, with armed green
    // winning even when the gate is offline; the lamp follows the link, but only while monitoring
    // is on.
    struct Case
    {
        int gate;
        bool checked;
        const char* background;
        const char* lamp_unmonitored;
        const char* lamp_monitored;
    };
    const Case cases[] = {{1, true, "#137333", "neutral", "red"},
                          {2, false, "#9b2c2c", "neutral", "red"},
                          {3, false, "#09253d", "neutral", "green"}};
    // Runs the table twice, so that switching monitoring on is seen to change the lamp and leave
    // check state and background alone.
    for (const bool monitoring : {false, true}) {
        panel.set_monitoring_active(monitoring);
        widget.refresh_protocol_photocell_bar();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.gate) + (monitoring ? " monitored" : ""));
            QToolButton* button = widget.protocol_gate_buttons().at(c.gate);
            EXPECT_EQ(button->isChecked(), c.checked);
            EXPECT_TRUE(button->isEnabled());
            EXPECT_TRUE(button->styleSheet().contains(
                QStringLiteral("background: %1;").arg(QLatin1String(c.background))))
                << button->styleSheet().toStdString();
            EXPECT_EQ(button->property("photocellIndicator").toString(),
                      QLatin1String(monitoring ? c.lamp_monitored : c.lamp_unmonitored));
            // The bar repeats the panel's own summary text, so the two displays of a gate cannot
            // differ.
            EXPECT_EQ(button->text(), panel.gate_summary_labels().value(c.gate)->text());
        }
    }

    // The judge arms gate 2 from the bar.
    widget.protocol_gate_buttons().at(2)->click();
    EXPECT_TRUE(panel.is_gate_active(2));
    EXPECT_TRUE(widget.protocol_gate_buttons().at(2)->styleSheet().contains(QStringLiteral("#137333")));
    EXPECT_EQ(widget.protocol_photocell_mode()->text(), QStringLiteral("✋  KÉZI"));
    widget.protocol_photocell_mode()->click();
    EXPECT_TRUE(panel.automatic_mode());
    EXPECT_EQ(widget.protocol_photocell_mode()->text(), QStringLiteral("⚡  AUTOMATA"));
}

TEST(ProtocolPhotocellBar, PotStartTwiceHandsTheReadingToTheSharedClock)
{
    ProtocolFixture fixture("faults_time");
    ProtocolWidget& widget = fixture.build();
    auto& owner = fixture.owner;
    // The stand-by clock works for the selected row, so the row is chosen, and the selection
    // allowed to settle, before the first press.
    widget.table()->setCurrentCell(2, widget.col("1"));
    settle();

    // The first press starts the stand-by clock alone: the rider of row 2 becomes the current one
    // while the shared clock stays still.
    widget.photocell_fallback_start_button()->click();
    EXPECT_TRUE(widget.photocell_fallback_running());
    EXPECT_FALSE(owner.timer.running);
    EXPECT_EQ(owner.competition_state.current_rider(), fixture.riders()[2]);
    owner.fake_clock.advance(8250ms);
    widget.refresh_protocol_photocell_bar();
    EXPECT_EQ(start_text(widget), QStringLiteral("▶  PÓT START  • indul: 8.25 mp"));

    // The second press starts the shared clock from the stand-by reading of 8.25 rather than from
    // zero. Both then run on together, which gives 9.25 a second later.
    widget.photocell_fallback_start_button()->click();
    EXPECT_TRUE(owner.timer.running);
    EXPECT_EQ(owner.count("start_timer"), 1);
    owner.fake_clock.advance(1000ms);
    // Unlike refresh_photocell_status(), this refresh also writes the figures while the shared
    // clock runs, so no tick is needed here.
    widget.refresh_protocol_photocell_bar();
    EXPECT_DOUBLE_EQ(owner.timer.elapsed(), widget.photocell_fallback().reading(owner.timer.counter_now()));
    EXPECT_EQ(start_text(widget), QStringLiteral("▶  PÓT START  • indul: 9.25 mp"));
    EXPECT_EQ(stop_text(widget), QStringLiteral("■  PÓT STOP  • megáll: 9.25 mp"));
}

TEST(ProtocolPhotocellBar, AnArmedFinishIsShownAndHandedOverAgain)
{
    ProtocolFixture fixture("faults_time");
    ProtocolWidget& widget = fixture.build();
    auto& owner = fixture.owner;
    widget.table()->setCurrentCell(1, widget.col("1"));
    widget.start_shared_timer();
    owner.fake_clock.advance(48760ms);
    // The finish is captured once while the clock runs and once after the result is saved. The
    // second call must leave the same 48.76 on display.
    widget.capture_photocell_fallback_finish(owner.timer.elapsed());
    owner.stop_and_save_result();
    widget.capture_photocell_fallback_finish(owner.timer.elapsed());
    EXPECT_EQ(stop_text(widget), QStringLiteral("■  PÓT STOP  • megállt: 48.76 mp"));
    EXPECT_EQ(start_text(widget), QStringLiteral("▶  PÓT START  • készen: 48.76 mp"));

    // Overwrites the saved time, so that the 48.76 found afterwards can only have come from the
    // stand-by clock handing its value over again.
    fixture.riders()[1]->time = 50.0;
    widget.stop_photocell_fallback();
    EXPECT_NEAR(fixture.riders()[1]->time.value_or(0), 48.76, 1e-9);
    EXPECT_TRUE(widget.photocell_fallback().idle());
}

TEST(ProtocolPhotocellBar, TheLogOpensOnTheCompetitionAndTheSelectedRider)
{
    JournalFolder journal;
    ProtocolFixture fixture("faults_time");
    ProtocolWidget& widget = fixture.build();
    const QString class_name = fixture.options.class_name;
    // The elements of the braced list must share one type, hence std::string for the competition
    // in each pair. "Lovas 3" occurs under both competitions, so a rider's name alone does not
    // settle which entries belong.
    for (const auto& [competition, rider] :
         {std::pair{class_name.toStdString(), "Lovas 3"}, std::pair{std::string("C-17"), "Lovas 3"},
          std::pair{std::string("C-17"), "Lovas 5"}}) {
        app::log_activity(screens::RAW_PHOTOCELL_CATEGORY, "1. kapu eseménycsomagja", "", "info", "",
                          nlohmann::json{{"competition_id", competition},
                                         {"rider", {{"rider_name", rider}}},
                                         {"event", {{"node_id", 1}}}});
    }
    std::vector<std::pair<QString, QString>> opened;
    // The runner stands in for showing the dialog, so nothing blocks. The filters are read inside
    // the call, while the dialog is certain to exist; any other dialog is passed over.
    widget.set_dialog_runner([&opened](QDialog& dialog) {
        auto* log = dynamic_cast<screens::PhotocellLogDialog*>(&dialog);
        if (log != nullptr) {
            opened.emplace_back(log->competition_filter()->currentData().toString(),
                                log->rider_filter()->currentData().toString());
        }
        return 0;
    });
    widget.table()->setCurrentCell(2, widget.col("1"));
    widget.photocell_log_button()->click();
    // Until this id is set the log opens on the class name; from here on it opens on the id. The
    // row changes too, so the second opening has to pick up both new values.
    fixture.owner.state.current_competition_id = QStringLiteral("C-17");
    widget.table()->setCurrentCell(4, widget.col("1"));
    widget.photocell_log_button()->click();
    EXPECT_EQ(opened, (std::vector<std::pair<QString, QString>>{
                          {class_name, QStringLiteral("Lovas 3")},
                          {QStringLiteral("C-17"), QStringLiteral("Lovas 5")}}));

    int settings_opened = 0;
    // The settings dialog goes through the panel's runner, not the widget's, so the panel needs
    // one of its own.
    fixture.owner.panel->set_dialog_runner([&settings_opened](QDialog&) {
        ++settings_opened;
        return 0;
    });
    widget.protocol_settings_button()->click();
    EXPECT_EQ(settings_opened, 1);
}

TEST(ProtocolPhotocellFallback, MovingOnFromAFinishedRiderClearsTheStandByClock)
{
    ProtocolFixture fixture("faults_time");
    ProtocolWidget& widget = fixture.build();
    auto& owner = fixture.owner;
    widget.table()->setCurrentCell(0, widget.col("1"));
    widget.start_shared_timer();
    owner.fake_clock.advance(44s);
    widget.capture_photocell_fallback_finish(owner.timer.elapsed(), "finish");
    owner.stop_and_save_result();
    ASSERT_TRUE(widget.photocell_fallback().frozen());

    // Selecting another row is the only action between the frozen 44 s and the cleared clock, and
    // no PÓT STOP is pressed: value, boundary and label all have to go back to the empty state.
    widget.table()->setCurrentCell(1, widget.col("1"));
    EXPECT_TRUE(widget.photocell_fallback().idle());
    EXPECT_EQ(widget.photocell_fallback().value(), 0.0);
    EXPECT_FALSE(widget.photocell_fallback().boundary().has_value());
    EXPECT_EQ(stop_text(widget), QStringLiteral("■  PÓT STOP  • megállt: 0.00 mp"));
}

TEST(ProtocolPhotocellFallback, AFrozenDisplayStartsAgainFromTheValueShown)
{
    ProtocolFixture fixture("faults_time");
    ProtocolWidget& widget = fixture.build();
    auto& owner = fixture.owner;
    widget.table()->setCurrentCell(0, widget.col("1"));
    settle();
    widget.start_photocell_fallback();
    owner.fake_clock.advance(20s);
    // A beam that cannot be timed exactly freezes the display at the stand-by reading ...
    EXPECT_FALSE(widget.handle_inactive_photocell_event("finish", beam(3, 1, 0, 0)));
    EXPECT_TRUE(widget.photocell_fallback().frozen());
    // These 5 s pass while the display is frozen and must not count, neither in the value shown
    // nor in the later restart.
    owner.fake_clock.advance(5s);
    // ... a second one keeps what is shown ...
    widget.handle_inactive_photocell_event("finish", beam(3, 2, 0, 0));
    EXPECT_EQ(stop_text(widget), QStringLiteral("■  PÓT STOP  • megállt: 20.00 mp"));
    EXPECT_EQ(start_text(widget), QStringLiteral("▶  PÓT START  • készen: 20.00 mp"));
    // ... and PÓT START goes on from it.
    widget.start_photocell_fallback();
    // 20.00 held plus 1.5 s of new running gives 21.50; had the frozen 5 s been counted it would
    // be 26.50.
    owner.fake_clock.advance(1500ms);
    widget.refresh_protocol_photocell_bar();
    EXPECT_EQ(start_text(widget), QStringLiteral("▶  PÓT START  • indul: 21.50 mp"));
}

TEST(ProtocolPhotocellFallback, ANewStartBeamRestartsFromItsOwnDelay)
{
    ProtocolFixture fixture("faults_time");
    ProtocolWidget& widget = fixture.build();
    auto& owner = fixture.owner;
    widget.table()->setCurrentCell(0, widget.col("1"));
    settle();
    ASSERT_TRUE(widget.handle_inactive_photocell_event("start", beam(1, 1, 100'000'000, 100'350'000)));
    owner.fake_clock.advance(3s);
    widget.handle_inactive_photocell_event("finish", beam(3, 1, 0, 0));
    ASSERT_TRUE(widget.photocell_fallback().frozen());
    // The crossing was 0.12 s before its message arrived (200.12 - 200.00), so the clock restarts
    // at 0.12. The earlier run, frozen after 3 s, adds nothing to it, and its finish event is
    // dropped.
    ASSERT_TRUE(widget.handle_inactive_photocell_event("start", beam(1, 2, 200'000'000, 200'120'000)));
    EXPECT_TRUE(widget.photocell_fallback_running());
    EXPECT_EQ(start_text(widget), QStringLiteral("▶  PÓT START  • indul: 0.12 mp"));
    ASSERT_TRUE(widget.photocell_fallback().start_event().has_value());
    EXPECT_EQ(widget.photocell_fallback().start_event()->sequence, 2);
    EXPECT_FALSE(widget.photocell_fallback().finish_event().has_value());
}

// A LoRa receiver on a pseudo-terminal, its events routed the way the owner routes a beam of a gate
// that is not armed.
class GateFeed
{
public:
    // Connects before start(), so that no event can be emitted without a handler. The handler
    // keeps references to the widget, panel and clock as well as this object, so a feed is created
    // after them and goes away first.
    GateFeed(ProtocolWidget& widget, screens::PhotocellPanel& panel, const timer::LiveTimer& clock)
    {
        m_gateway = std::make_unique<hardware::LoRaGateway>(common::SystemClock::instance(), m_dir.path(),
                                                            m_receiver.gateway_parts());
        QObject::connect(m_gateway.get(), &hardware::LoRaGateway::event_received,
                         [this, &widget, &panel, &clock](const hardware::GateEvent& event) {
                             const int gate = static_cast<int>(event.node_id);
                             // Either clock counts as running when the role is chosen, since a
                             // beam may belong to a run that only the stand-by clock is timing.
                             const bool role_timer = clock.running || widget.photocell_fallback_running();
                             const QString role = panel.next_role_for_gate(gate, {}, role_timer);
                             // Beams of armed gates are not recorded. The tests using this class
                             // disarm gate 1 first; otherwise its start beam would leave m_handled
                             // empty and send() would return false.
                             if (!panel.is_gate_active(gate)) {
                                 m_handled.push_back(
                                     widget.handle_inactive_photocell_event(role.toStdString(), event));
                             }
                         });
        m_gateway->start();
    }

    bool ready() const { return m_receiver.ready(); }

    // One EVENT line; returns what the window answered.
    bool send(const std::string& line)
    {
        // A line that could not be delivered gives false, just like a beam the widget declined.
        if (!m_receiver.send_events(*m_gateway, line))
            return false;
        return !m_handled.empty() && m_handled.back();
    }

private:
    // Declared before m_gateway, which is built on this receiver's parts and on m_dir. Members are
    // destroyed in reverse order, so the gateway goes before the two things it uses.
    vyx::test::PtyReceiver m_receiver;
    vyx::test::TempDir m_dir;
    std::unique_ptr<hardware::LoRaGateway> m_gateway;
    std::vector<bool> m_handled;
};

TEST(ProtocolPhotocellFallback, ASplitHandOverStartsPhaseTwoFromTheCrossing)
{
    JournalFolder journal;
    ProtocolFixture fixture("two_phase", 3);
    // Set before build(), so that the widget is created with both phases already named.
    fixture.options.jump_off_labels = {"1", "2"};
    ProtocolWidget& widget = fixture.build();
    auto& owner = fixture.owner;
    const models::RiderList& riders = fixture.riders();
    owner.panel->set_gate_active(1, false);
    widget.table()->setCurrentCell(0, widget.col("1"));
    settle();
    GateFeed feed(widget, *owner.panel, owner.timer);
    ASSERT_TRUE(feed.ready()) << "openpty failed";

    // The crossing is at 10.00 s and the arrival at 10.05 s on the receiver's clock. The split at
    // 40.00 s is measured against the crossing, giving 30.00, not the 30.05 that the stand-by
    // clock has reached.
    ASSERT_TRUE(feed.send("EVENT,1,11,7,5000000,10000000,10050000,4010,4,-70,8"));
    owner.fake_clock.advance(30s);
    // The split reached the receiver 0.2 s after its crossing, 30 s after the start beam.
    ASSERT_TRUE(feed.send("EVENT,2,12,8,9000,40000000,40200000,4010,4,-70,8"));
    EXPECT_TRUE(widget.photocell_fallback().frozen());
    EXPECT_EQ(stop_text(widget), QStringLiteral("■  PÓT STOP  • megállt: 30.00 mp"));
    owner.fake_clock.advance(1s);

    // Accepting the split stores 30.00 for phase one and starts phase two at the crossing, not at
    // the press: 0.2 s of message delay plus 1 s of waiting gives 1.2 s. The rider stays the same
    // and the stand-by clock is emptied.
    widget.photocell_fallback_stop_button()->click();
    EXPECT_NEAR(riders[0]->time.value_or(0), 30.0, 1e-9);
    EXPECT_TRUE(owner.competition_state.jump_off_active);
    EXPECT_EQ(owner.competition_state.current_rider(), riders[0]);
    EXPECT_TRUE(owner.timer.running);
    EXPECT_NEAR(owner.timer.elapsed(), 1.2, 1e-9);
    EXPECT_TRUE(widget.photocell_fallback().idle());
    EXPECT_EQ(widget.photocell_fallback().value(), 0.0);
    EXPECT_EQ(journal.actions("Fotocella"),
              std::vector<std::string>{"PÓT STOP köztes idő elfogadva; második fázis folytatva 1.20 s-ról"});
}

TEST(ProtocolPhotocellFallback, ARefusedSplitLeavesTheSharedClockAsItWas)
{
    ProtocolFixture fixture("two_phase", 3);
    fixture.options.jump_off_labels = {"1", "2"};
    ProtocolWidget& widget = fixture.build();
    auto& owner = fixture.owner;
    owner.panel->set_gate_active(1, false);
    widget.table()->setCurrentCell(0, widget.col("1"));
    settle();
    GateFeed feed(widget, *owner.panel, owner.timer);
    ASSERT_TRUE(feed.ready()) << "openpty failed";
    feed.send("EVENT,1,11,7,5000000,10000000,10050000,4010,4,-70,8");
    owner.fake_clock.advance(30s);
    ASSERT_TRUE(feed.send("EVENT,2,12,8,9000,40000000,40200000,4010,4,-70,8"));
    // Gives the shared clock a held value of 7.5 without running, so that an unwanted start or
    // reset would be visible.
    owner.timer.synchronize(7.5, false);
    // Meanwhile another machine's live state named another row.
    widget.set_active_timing_key(TimingKey{fixture.riders()[1], false});

    // Copies taken before the call, to compare the clock's state field by field and not only by
    // its displayed reading.
    const bool running = owner.timer.running;
    const std::optional<double> started = owner.timer.start_time;
    const double held = owner.timer.elapsed_before_start;
    EXPECT_FALSE(widget.accept_two_phase_split_fallback());
    EXPECT_EQ(owner.timer.running, running);
    EXPECT_EQ(owner.timer.start_time, started);
    EXPECT_EQ(owner.timer.elapsed_before_start, held);
    EXPECT_FALSE(owner.timer.timer->isActive());
    EXPECT_FALSE(owner.competition_state.jump_off_active);
    // The refused split stays frozen instead of being thrown away.
    EXPECT_TRUE(widget.photocell_fallback().frozen());
}

TEST(ProtocolPhotocellFallback, UnarmedGateBeamsFromTheReceiverDriveTheStandByClock)
{
    ProtocolFixture fixture("faults_time");
    ProtocolWidget& widget = fixture.build();
    auto& owner = fixture.owner;
    screens::PhotocellPanel& panel = *owner.panel;
    panel.set_gate_active(1, false);
    widget.table()->setCurrentCell(0, widget.col("1"));
    settle();
    GateFeed feed(widget, panel, owner.timer);
    ASSERT_TRUE(feed.ready()) << "openpty failed";

    // The start beam reached the receiver 0.35 s after its crossing.
    EXPECT_TRUE(feed.send("EVENT,1,11,7,5000000,100000000,100350000,4010,4,-70,8"));
    EXPECT_TRUE(widget.photocell_fallback_running());
    EXPECT_FALSE(owner.timer.running);
    EXPECT_EQ(start_text(widget), QStringLiteral("▶  PÓT START  • indul: 0.35 mp"));

    // A finish on gate 3 is timed exactly against that start on the receiver's clock.
    owner.fake_clock.advance(50s);
    EXPECT_TRUE(feed.send("EVENT,3,4,9,777,145210000,145300000,4010,4,-75,6"));
    EXPECT_TRUE(widget.photocell_fallback().frozen());
    EXPECT_EQ(stop_text(widget), QStringLiteral("■  PÓT STOP  • megállt: 45.21 mp"));
    EXPECT_FALSE(owner.timer.running) << "a captured value is no official time yet";

    // Only this press makes the captured value the rider's time.
    widget.photocell_fallback_stop_button()->click();
    EXPECT_NEAR(fixture.riders()[0]->time.value_or(0), 45.21, 1e-9);
}

TEST(ProtocolPhotocellFallback, AFinishWithoutAKnownStartWaitsForItsStartBeam)
{
    ProtocolFixture fixture("faults_time");
    ProtocolWidget& widget = fixture.build();
    auto& owner = fixture.owner;
    screens::PhotocellPanel& panel = *owner.panel;
    panel.set_gate_active(1, false);
    widget.table()->setCurrentCell(1, widget.col("1"));
    settle();
    GateFeed feed(widget, panel, owner.timer);
    ASSERT_TRUE(feed.ready()) << "openpty failed";

    // The widget answers false because there is no start to time against, yet it keeps the finish
    // together with its role.
    EXPECT_FALSE(feed.send("EVENT,3,21,9,777,361500000,361600000,4010,4,-75,6"));
    EXPECT_TRUE(widget.photocell_fallback().idle());
    ASSERT_TRUE(widget.photocell_fallback().finish_event().has_value());
    EXPECT_EQ(widget.photocell_fallback().finish_event()->role, "finish");

    // Its start's message comes late; the finish is timed at once.
    EXPECT_TRUE(feed.send("EVENT,1,31,7,5000000,300000000,300400000,4010,4,-70,8"));
    EXPECT_TRUE(widget.photocell_fallback().frozen());
    EXPECT_FALSE(widget.photocell_fallback().finish_event().has_value());
    EXPECT_EQ(stop_text(widget), QStringLiteral("■  PÓT STOP  • megállt: 61.50 mp"));
}

// The bar as the judge meets it, in the program's look: every text on it reads, the orange pause too.
TEST(ProtocolPhotocellBar, Screenshot)
{
    vyx::test::ProgramLook program_look;
    ProtocolFixture fixture("faults_time");
    ProtocolWidget& widget = fixture.build();
    // setParent() hides the widget, so show() has to follow later; Qt::Window keeps it a window of
    // its own.
    widget.setParent(&program_look.main_window(), Qt::Window);
    auto& owner = fixture.owner;
    screens::PhotocellPanel& panel = *owner.panel;
    hardware::GateStatus gate_one = online_gate();
    // Set on a copy, so gate 3 below still gets the plain online status.
    gate_one.armed = true;
    panel.update_gate_status(1, gate_one);
    panel.update_gate_status(3, online_gate());
    panel.set_monitoring_active(true);
    widget.resize(1500, 700);
    widget.show();
    widget.table()->setCurrentCell(0, widget.col("1"));
    widget.start_shared_timer();
    owner.fake_clock.advance(23470ms);
    owner.timer.update();
    settle();
    EXPECT_TRUE(widget.protocol_gate_buttons().at(1)->isChecked());
    EXPECT_TRUE(widget.protocol_gate_buttons().at(2)->styleSheet().contains(QStringLiteral("#9b2c2c")));
    EXPECT_TRUE(widget.pause_button()->isVisible());
    const auto faint = vyx::test::low_contrast_texts(widget);
    EXPECT_TRUE(faint.empty()) << vyx::test::describe(faint);
    look::save_screenshot(*widget.photocell_bar(), QStringLiteral("protocol-photocell-bar"));
    widget.hide();
    // A Qt parent deletes its children, so the widget is taken off the main window before the
    // local objects are destroyed.
    widget.setParent(nullptr);
}

} // namespace
} // namespace vyx::gui::protocol
